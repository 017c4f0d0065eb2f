// The second display window: checks the monitors every second, opens a borderless window on a monitor
// other than the main window's when the SecondDisplay setting asks for it, shows the composed panel
// picture through an SDL 2D renderer and hands its touches and left clicks to the panels.
// SDL2 has no window that never takes focus: the window skips the task bar, is shown without
// activation where the window system honours the hint, and the main window is raised again.
#include "ui/second_display.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shell/config.h"
#include "shell/log.h"
#include "shell/ui.h"
#include "ui/bottom_hud.h"

// ---- The monitors through SDL ----

static int sdl_count() { return SDL_GetNumVideoDisplays(); }
static bool sdl_get(int i, second_display_monitor *out) {
  const char *name = SDL_GetDisplayName(i);
  snprintf(out->name, sizeof out->name, "%s", name ? name : "");
  return SDL_GetDisplayBounds(i, &out->bounds) == 0;
}
static int sdl_main_index() {
  SDL_Window *w = ui_window();
  return w ? SDL_GetWindowDisplayIndex(w) : -1;
}
static uint64_t sdl_clock() { return SDL_GetTicks64(); }

second_display_source second_display_monitors = {sdl_count, sdl_get, sdl_main_index};
uint64_t (*second_display_clock)() = sdl_clock;
bool (*second_display_take)(void (*)(const uint32_t *, uint32_t, uint32_t, void *), void *, uint64_t *) =
    bottom_hud_take;
void (*second_display_touch)(bool, float, float) = bottom_hud_touch;

// ---- State ----

namespace {

SDL_Window *bw;
uint32_t bw_id;
SDL_Renderer *br;
SDL_Texture *bt;
uint32_t *frame;
uint32_t pic_w, pic_h;
bool on_display;  // the window is open on `on` (name and bounds: SDL2's indices move when a monitor goes)
second_display_monitor on;
uint64_t next_check, next_frame;
bool dismissed, fresh;
second_display_state st;
bool tracking;  // a finger is tracked (SDL2 finger ids may be 0)
SDL_FingerID finger;
bool mouse_down;
int test_w, test_h;
bool test_read;

bool same(const second_display_monitor &a, const second_display_monitor &b) {
  return strcmp(a.name, b.name) == 0 && SDL_RectEquals(&a.bounds, &b.bounds);
}

// The monitor the window belongs on, and its index; false when there is none.
bool find_target(second_display_monitor *out, int *index) {
  int n = second_display_monitors.count();
  int main = second_display_monitors.main_index();
  if (test_w) {
    *index = main >= 0 && main < n ? main : 0;
    return n > 0 && second_display_monitors.get(*index, out);
  }
  int first = -1;
  second_display_monitor first_m = {};
  for (int i = 0; i < n; i++) {
    second_display_monitor m;
    if (i == main || !second_display_monitors.get(i, &m)) continue;
    if (bw && on_display && same(m, on)) {
      *out = m, *index = i;
      return true;
    }
    if (first < 0) first = i, first_m = m;
  }
  if (first < 0) return false;
  *out = first_m, *index = first;
  return true;
}

void destroy(bool told) {
  if (bt) SDL_DestroyTexture(bt);
  if (br) SDL_DestroyRenderer(br);
  if (bw) SDL_DestroyWindow(bw);
  bt = nullptr, br = nullptr, bw = nullptr;
  bw_id = 0;
  on_display = false;
  if (told) log_printf("[second-display] off: the HUD is all on the main screen\n");
}

void close_window() {
  g_bottom_hud_on.store(false);
  second_display_touch(false, 0, 0);
  tracking = false;
  mouse_down = false;
  destroy(true);
}

void open_window(const second_display_monitor &m, int index) {
  const SDL_Rect &b = m.bounds;
  SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
  const char *driver = SDL_GetCurrentVideoDriver();
  uint32_t flags = SDL_WINDOW_SHOWN;
  int x = b.x, y = b.y, w = b.w, h = b.h;
  if (test_w) {
    flags |= SDL_WINDOW_RESIZABLE;
    x = y = (int)SDL_WINDOWPOS_UNDEFINED;
    w = test_w, h = test_h;
  } else if (driver && strcmp(driver, "wayland") == 0) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_SKIP_TASKBAR;
    x = y = (int)SDL_WINDOWPOS_CENTERED_DISPLAY(index);
  } else {
    flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR;
  }
  bw = SDL_CreateWindow("VORN Recomp bottom screen", x, y, w, h, flags);
  if (!bw) {
    log_printf("[second-display] no window: %s\n", SDL_GetError());
    return;
  }
  // The game keeps the focus (a test window is the developer's own and stays in front).
  if (!test_w && ui_window()) SDL_RaiseWindow(ui_window());
  br = SDL_CreateRenderer(bw, -1, 0);
  if (!br) {
    log_printf("[second-display] no renderer: %s\n", SDL_GetError());
    destroy(false);
    return;
  }
  if (!frame) {
    double r = std::fmin(1280.0 / std::max(w, h), 1.0);
    uint32_t pw = (uint32_t)std::lround(w * r), ph = (uint32_t)std::lround(h * r);
    frame = pw && ph ? (uint32_t *)calloc((size_t)pw * ph, 4) : nullptr;
    if (!frame) {
      log_printf("[second-display] no memory for a %ux%u picture\n", pw, ph);
      destroy(false);
      return;
    }
    pic_w = pw, pic_h = ph;
    bottom_hud_set_size(pic_w, pic_h);
  }
  bt = SDL_CreateTexture(br, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, (int)pic_w, (int)pic_h);
  if (!bt) {
    log_printf("[second-display] no texture: %s\n", SDL_GetError());
    destroy(false);
    return;
  }
  SDL_SetTextureScaleMode(bt, SDL_ScaleModeLinear);
  bw_id = SDL_GetWindowID(bw);
  on = m;
  on_display = true;
  fresh = true;
  st.empty = false;
  SDL_RendererInfo info = {};
  SDL_GetRendererInfo(br, &info);
  int ww, wh, wx, wy;
  SDL_GetWindowSize(bw, &ww, &wh);
  SDL_GetWindowPosition(bw, &wx, &wy);
  log_printf("[second-display] window on %s (%dx%d at %d,%d, %s), picture %ux%u: the panels' HUD parts leave the "
             "main screen\n",
             m.name[0] ? m.name : "?", ww, wh, wx, wy, info.name ? info.name : "?", pic_w, pic_h);
  g_bottom_hud_on.store(true);
}

void check_monitors() {
  second_display_monitor target;
  int index = -1;
  bool available = find_target(&target, &index);
  if (available != config_second_display_available())
    log_printf("[second-display] %s\n", available ? "a second monitor is there" : "no second monitor");
  config_set_second_display_available(available);
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  bool wanted = available && s.second_display && !dismissed && !getenv("VORN_BOTTOM_HUD_TEST");
  if (bw && !(wanted && on_display && same(on, target))) close_window();
  if (!bw && wanted && target.bounds.w > 0 && target.bounds.h > 0) open_window(target, index);
}

void present() {
  SDL_UpdateTexture(bt, nullptr, frame, (int)pic_w * 4);
  SDL_RenderClear(br);
  SDL_RenderCopy(br, bt, nullptr, nullptr);
  SDL_RenderPresent(br);
}

// A position in the window to the picture's pixels.
void touch_at(bool down, float x, float y) {
  int ww = 1, wh = 1;
  SDL_GetWindowSize(bw, &ww, &wh);
  float px = std::fmax((float)pic_w * x / (float)std::max(ww, 1), 0.0f);
  float py = std::fmax((float)pic_h * y / (float)std::max(wh, 1), 0.0f);
  second_display_touch(down, px, py);
}

}  // namespace

void second_display_tick() {
  if (!test_read) {
    test_read = true;
    const char *v = getenv("VORN_SECOND_DISPLAY_WINDOW");
    int w, h;
    char end;
    if (v && sscanf(v, "%dx%d%c", &w, &h, &end) == 2 && w >= 1 && h >= 1) {
      test_w = w, test_h = h;
      log_printf("[second-display] test: a %dx%d window\n", w, h);
    }
  }
  uint64_t now = second_display_clock();
  bool asked = config_second_display_take_request();
  if (asked) dismissed = false;
  if (asked || now >= next_check) {
    next_check = now + 1000;
    check_monitors();
  }
  if (bw && now >= next_frame) {
    next_frame = now + 16;
    bool changed = second_display_compose(frame, pic_w, pic_h, &st);
    if (changed || fresh) {
      fresh = false;
      present();
    }
  }
}

bool second_display_window_open() { return bw != nullptr; }

void second_display_apply() { config_second_display_request(); }

void second_display_picture(uint32_t *w, uint32_t *h, const uint32_t **f) {
  *w = pic_w, *h = pic_h, *f = frame;
}

bool second_display_event(SDL_Event *e) {
  if (!bw) return false;
  uint32_t id;
  switch (e->type) {
    case SDL_DISPLAYEVENT:
      if (e->display.event == SDL_DISPLAYEVENT_CONNECTED || e->display.event == SDL_DISPLAYEVENT_DISCONNECTED)
        next_check = 0;
      return false;
    case SDL_WINDOWEVENT: id = e->window.windowID; break;
    case SDL_MOUSEMOTION: id = e->motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = e->button.windowID; break;
    case SDL_MOUSEWHEEL: id = e->wheel.windowID; break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: id = e->tfinger.windowID; break;
    // Keys are never the bottom window's: SDL2's window can take the keyboard focus (shown, or clicked
    // under a click-to-focus window manager), so key events aimed at it go on to the main window's
    // handling, or Pause, Insert, F1 and the game's keys would do nothing until the main window is
    // focused again.
    default: return false;
  }
  if (id != bw_id) return false;
  switch (e->type) {
    case SDL_WINDOWEVENT:
      switch (e->window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED: fresh = true; break;
        case SDL_WINDOWEVENT_CLOSE:
          dismissed = true;
          close_window();
          break;
        default: break;
      }
      break;
    case SDL_MOUSEMOTION:
      if (mouse_down && e->motion.which != SDL_TOUCH_MOUSEID) touch_at(true, (float)e->motion.x, (float)e->motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e->button.button == SDL_BUTTON_LEFT && e->button.which != SDL_TOUCH_MOUSEID) {
        mouse_down = e->type == SDL_MOUSEBUTTONDOWN;
        touch_at(mouse_down, (float)e->button.x, (float)e->button.y);
      }
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
      if (!tracking) tracking = true, finger = e->tfinger.fingerId;
      if (e->tfinger.fingerId == finger) {
        int ww = 1, wh = 1;
        SDL_GetWindowSize(bw, &ww, &wh);
        touch_at(true, e->tfinger.x * (float)ww, e->tfinger.y * (float)wh);
      }
      break;
    case SDL_FINGERUP:
      if (tracking && e->tfinger.fingerId == finger) {
        tracking = false;
        second_display_touch(false, 0, 0);
      }
      break;
    default: break;
  }
  return true;
}
