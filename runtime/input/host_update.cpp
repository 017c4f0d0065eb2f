// The per-pass host input update on the main thread: scripted steps, rumble, the menu pointer's requests,
// the control channel, the keyboard's buttons and stick, mouse capture and the mouse stick, the controller
// in use, the overlay's share while its menu is open, text-entry keys, action sampling, and publishing the
// console buttons and sticks for the game's next poll.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/enhance_input.h"
#include "input/host_input.h"
#include "input/input_pub.h"
#include "input/update_deps.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/standin_stages.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/textinput.h"
#include "shell/ui.h"

// Mouse speed fed in by the control channel. mouse_update adds it to the real motion while the
// clock is before `until`, so the zero start means none.
control_motion g_control_motion;
// While `on`, this pointer overwrites the one in the action record after sampling, so it wins over
// the real mouse.
test_pointer g_test_ptr;

static const uint64_t MS = 1000000ull;

// ---- Seams ----

static SDL_Window *test_window;
// Kept apart from the pointer so that a null window can be given on purpose: null with this set
// means no window, not the program's window.
static bool window_given;
void host_input_set_window(SDL_Window *window) {
  test_window = window;
  window_given = true;
}
SDL_Window *host_input_window() { return window_given ? test_window : ui_window(); }

static int sdl_relative_mode(SDL_bool on) { return SDL_SetRelativeMouseMode(on); }
static int (*relative_mode)(SDL_bool) = sdl_relative_mode;
// Null puts SDL's own switch back.
void host_input_set_relative_mode(int (*set)(SDL_bool on)) { relative_mode = set ? set : sdl_relative_mode; }

// ---- 1. Scripted input from the environment ----

static void read_script_env() {
  int count;
  host_input_steps(&count);
  // The count is -1 only until the environment has been read, so this parse happens once per start
  // or host_input_steps_reset.
  if (count >= 0) return;
  // Must come before the early return below: with VORN_INPUT unset the count still becomes 0, and
  // later passes stop at the check above.
  host_input_steps_begin();
  const char *env = getenv("VORN_INPUT");
  if (!env) return;
  const char *p = env;
  while (*p) {
    const char *end = strchr(p, ',');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    char piece[128];
    // The precision stops the copy at the comma, since the piece is not terminated in the
    // environment string. A piece over 127 characters is cut and then parsed as cut.
    snprintf(piece, sizeof piece, "%.*s", (int)(n < sizeof piece - 1 ? n : sizeof piece - 1), p);
    if (!input_step_piece(piece)) log_printf("[input] bad VORN_INPUT step '%s'\n", piece);
    if (!end) break;
    p = end + 1;
  }
  host_input_steps(&count);
  log_printf("[input] scripted input: %d steps\n", count);
}

// ---- 2. Rumble ----

struct rumble_state {
  // Last strength handed to SDL, packed like input_rumble: low band in the upper 16 bits, high
  // band in the lower 16.
  uint32_t sent_word;
  uint64_t sent_ns;
  SDL_GameController *sent_to;
  bool wireless;
  // `running` lasts from the first non-zero word to the next zero one. `sent_in_rumble` tells
  // whether that run has reached a controller yet, which lets its first strength skip the rate
  // limit.
  bool running, sent_in_rumble;
  uint64_t start_ns;
  uint32_t peak_low, peak_high, sends;
  // Never cleared, so a controller without rumble gives one log line and not one per send.
  bool failure_logged;
};
static rumble_state rumble;

// SDL2 cannot tell how a controller is connected: one that reports a battery level counts as wireless.
static bool pad_wireless(SDL_GameController *gc) {
  SDL_JoystickPowerLevel level = SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(gc));
  return level != SDL_JOYSTICK_POWER_WIRED && level != SDL_JOYSTICK_POWER_UNKNOWN;
}

// Compares one band of two packed words: shift 16 picks the low band, 0 the high. 0x40000000
// against 0x30000000 gives 4096 with shift 16 and 0 with shift 0.
static int half_diff(uint32_t a, uint32_t b, int shift) {
  return abs((int)((a >> shift) & 0xFFFF) - (int)((b >> shift) & 0xFFFF));
}

// Tracks one rumble from start to stop for the log, then decides whether to send. SDL is called
// for a new strength or to keep a steady one alive, not on every pass.
static void rumble_update(uint64_t now) {
  rumble_state &r = rumble;
  SDL_GameController *pad = host_input_pad();
  uint32_t w = input_rumble();
  if (w && !r.running) {
    r.running = true;
    r.sent_in_rumble = false;
    r.start_ns = now;
    r.sends = 0;
    r.peak_low = w >> 16;
    r.peak_high = w & 0xFFFF;
  } else if (w && r.running) {
    if ((w >> 16) > r.peak_low) r.peak_low = w >> 16;
    if ((w & 0xFFFF) > r.peak_high) r.peak_high = w & 0xFFFF;
  } else if (!w && r.running) {
    log_printf("[input] rumble %.0f ms, low %u high %u, %u strength(s) sent%s\n", (double)(now - r.start_ns) / 1e6,
               r.peak_low, r.peak_high, r.sends, !pad ? " (no controller)" : r.wireless ? " (wireless)" : "");
    r.running = false;
  }
  if (!pad) {
    // Forgetting the controller makes the next one start from a sent word of 0, even if it has the
    // same address.
    r.sent_to = nullptr;
    return;
  }
  if (pad != r.sent_to) {
    r.sent_word = 0;
    r.wireless = pad_wireless(pad);
    r.sent_to = pad;
  }
  bool due_new;
  // Within a rumble a new strength needs a change above 3071 in either band and 50 ms since the
  // last send, 100 ms when wireless. From a sent low of 16384, 19455 waits and 19456 goes. Outside
  // that, any difference counts, so the first strength and the final zero go out at once.
  if (r.running && r.sent_in_rumble)
    due_new = (half_diff(w, r.sent_word, 16) > 3071 || half_diff(w, r.sent_word, 0) > 3071) &&
              now - r.sent_ns >= (r.wireless ? 100 : 50) * MS;
  else
    due_new = w != r.sent_word;
  // Each non-zero send lasts 200 ms, so a steady strength has to be repeated before it runs out.
  bool refresh = !due_new && r.running && now - r.sent_ns >= 100 * MS;
  if (!due_new && !refresh) return;
  // A refresh repeats the old strength and not the current one, so changes are still measured from
  // it and a slow drift adds up until it passes 3071.
  uint32_t value = due_new ? w : r.sent_word;
  if (SDL_GameControllerRumble(pad, (uint16_t)(value >> 16), (uint16_t)(value & 0xFFFF), value ? 200 : 0) != 0 &&
      !r.failure_logged) {
    log_printf("[input] rumble not sent: %s\n", SDL_GetError());
    r.failure_logged = true;
  }
  if (due_new && r.running) r.sends++;
  if (r.running) r.sent_in_rumble = true;
  // Recorded even when SDL refused, so a failing controller is not tried again on every pass.
  r.sent_word = value;
  r.sent_ns = now;
}

// ---- 3. The menu pointer's requests ----

static uint64_t last_nudge_ns, nudge_wait_ns = 60 * MS;

static void menu_pointer_requests(uint64_t now) {
  // Clicks reach the game as scripted button steps. They start at the next presented frame, so the
  // step covers its full 12 frames whenever in the current frame this runs.
  if (menuptr_take_confirm()) add_step("A", g_present_count + 1, 12);
  if (now - last_nudge_ns <= nudge_wait_ns) return;
  bool fast = false;
  const char *key = menuptr_nudge_key(&fast);
  if (!key) return;
  // The step is held for 3 or 6 frames, and the wait set below, 60 or 200 ms, must pass before
  // another nudge is asked for.
  add_step(key, g_present_count + 1, fast ? 3 : 6);
  last_nudge_ns = now;
  nudge_wait_ns = (fast ? 60 : 200) * MS;
  if (fast) menuptr_nudged();
}

// ---- 7, 8. Keyboard buttons and stick ----

static const int bind_buttons[23] = {-1, -1, -1, -1, -1, 0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 13, 15, 12, 14, 4, 5, -2, -2};
static bool item_latch[2];

// Looks at both slots of a bind, in the held keys and mouse buttons only. A wheel code matches
// neither range, so it does not count here.
static bool item_key_down(int index) {
  for (int slot = 0; slot < 2; slot++) {
    int32_t c = config_live_bind(index, slot);
    if (c >= 1 && c <= 511 && g_keys.keys[c]) return true;
    if (c >= (int32_t)IN_MOUSE_LEFT && c <= (int32_t)IN_MOUSE_X2 && (g_keys.mouse_held >> (c - IN_MOUSE) & 1)) return true;
  }
  return false;
}

static uint64_t keyboard_buttons() {
  uint64_t s = 0;
  for (int i = 5; i <= 20; i++)
    if (bind_held(i, true)) s |= 1ull << bind_buttons[i];
  for (int k = 0; k < 2; k++) {
    bool down = item_key_down(21 + k);
    // Scrolls on the press and not while held: the latch keeps the previous pass's state. Bind 21
    // scrolls by -1, bind 22 by 1.
    if (down && !item_latch[k]) itembar_scroll(k ? 1 : -1);
    item_latch[k] = down;
  }
  return s;
}

static void keyboard_stick(int32_t *lx, int32_t *ly) {
  // Held as 0 or 1 so that opposite directions cancel in the subtraction below.
  int up = bind_held(0, true), down = bind_held(1, true), left = bind_held(2, true), right = bind_held(3, true);
  int32_t m = bind_held(4, true) ? 16000 : 32767;
  // Only a true diagonal is shortened, to keep its length equal to a straight push: 32767 becomes
  // 23169 on each axis, and 16000 becomes 11313.
  if (left != right && up != down) m = m * 7071 / 10000;
  *lx = (right - left) * m;
  *ly = (up - down) * m;
}

// ---- 9. The mouse ----

struct mouse_state {
  // Last time the mouse camera was active. Brief gaps are bridged by comparing against it, with
  // 400 ms for the hunt menu and 500 ms for a released mouse.
  uint64_t cam_ns;
  // `warp` is a request that stays until the mouse is no longer captured. `cursor_known` is false
  // until the first call, so that call always reaches SDL.
  bool menu_tree, warp, cursor_known, cursor_shown;
  uint64_t last_ns;
  bool have_last;
  float vx, vy;
};
static mouse_state mouse;

static void show_cursor(bool show) {
  if (mouse.cursor_known && mouse.cursor_shown == show) return;
  SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
  mouse.cursor_known = true;
  mouse.cursor_shown = show;
}

// Settles in turn who owns the mouse, whether it is captured, and whether the cursor shows, then
// spends the gathered motion. With the camera active the motion goes there; otherwise it becomes a
// right stick deflection.
static void mouse_update(uint64_t now, int32_t *rx, int32_t *ry) {
  SDL_Window *window = host_input_window();
  bool cam = mousecam_active();
  // A release by the player survives short camera gaps and is forgotten only after more than 500
  // ms without the camera.
  if (cam)
    mouse.cam_ns = now;
  else if (now - mouse.cam_ns > 500 * MS)
    g_mouse.released = false;
  bool recent = cam || now - mouse.cam_ns <= 400 * MS;
  bool hunt_menu = recent && input_view_hunt_menu_open();
  if (!recent) input_view_hunt_menu_reset();
  bool want_cam = config_live_mouse_capture() == 1 && cam && !hunt_menu && !g_mouse.released && !g_mouse.no_capture;
  if (want_cam && !g_mouse.captured && !g_mouse.grab) log_printf("[input] capturing the mouse (a hunt)\n");

  // Once a menu has been open, the flag also holds while the hunt menu is still up, and clears
  // when neither is.
  if (menuptr_open())
    mouse.menu_tree = true;
  else if (!hunt_menu)
    mouse.menu_tree = false;
  bool overlay_open = overlay_menu_open(), chat = chat_active(), mod_mouse = host_input_mouse_free();
  bool pointer = mouse.menu_tree && config_live_menu_mouse() && !overlay_open && !chat && !mod_mouse;
  bool want = false;
  if (pointer) {
    // Runs only on the pass where the pointer takes over. If the mouse was captured and in use,
    // the cursor is made live at once and a warp to the current row is requested.
    if (!g_mouse.menu_ptr) {
      g_menu_ptr_host.anchor = false;
      g_menu_ptr_host.hovered = -1;
      if (g_mouse.captured && host_input_last_device() == 1) {
        g_menu_ptr_host.live = true;
        mouse.warp = true;
      }
    }
  } else {
    if (g_mouse.menu_ptr) {
      g_menu_ptr_host = {false, false, -1};
      mouse.warp = false;
    }
    want = (want_cam || g_mouse.grab) && !overlay_open && !chat && !mod_mouse;
  }
  g_mouse.menu_ptr = pointer;

  if (want != g_mouse.captured && window) {
    // A failed capture sets no_capture, which turns want_cam off; without it the switch would be
    // tried and logged on every pass. Grab is dropped for the same reason.
    if (relative_mode(want ? SDL_TRUE : SDL_FALSE) != 0 && want) {
      log_printf("[input] mouse capture failed: %s (no mouse look; clicks are buttons)\n", SDL_GetError());
      g_mouse.grab = false;
      g_mouse.no_capture = true;
    } else {
      g_mouse.captured = want;
    }
    // Motion gathered under the previous mode is thrown away, so the switch itself does not turn
    // the view.
    g_mouse.dx = g_mouse.dy = 0;
  }

  // Waits for capture to end, because the cursor has no visible position in relative mode. No
  // current row means row 0, and the request is dropped even if the geometry is not available.
  if (mouse.warp && !g_mouse.captured && window) {
    int row = menuptr_row();
    float gx, gy, x0, y0, sx, sy;
    menuptr_row_centre(row < 0 ? 0 : row, &gx, &gy);
    if (menu_ptr_geometry(window, &x0, &y0, &sx, &sy)) SDL_WarpMouseInWindow(window, (int)(gx * sx + x0), (int)(gy * sy + y0));
    mouse.warp = false;
  }

  bool show = chat || mod_mouse || (pointer && g_menu_ptr_host.live) || overlay_open;
  // In a window the cursor stays visible by default. A menu pointer that is not live keeps it
  // hidden.
  if (!show && !pointer) show = window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
  show_cursor(show);

  float dt = mouse.have_last ? (float)(now - mouse.last_ns) / 1e9f : 0.0f;
  // After a stall the step counts as at most 0.1 s, which bounds the control channel's motion: 300
  // pixels per second adds no more than 30 pixels in one pass.
  if (dt > 0.1f) dt = 0.1f;
  mouse.last_ns = now;
  mouse.have_last = true;
  bool control = now < g_control_motion.until;
  if (control) {
    g_mouse.dx += g_control_motion.vx * dt;
    g_mouse.dy += g_control_motion.vy * dt;
  }
  if (cam) {
    if (g_mouse.dx != 0 || g_mouse.dy != 0) mousecam_add(g_mouse.dx, g_mouse.dy);
    // Clearing the smoothed speed keeps old motion from leaking into the stick when the camera
    // stops.
    mouse.vx = mouse.vy = 0;
    g_mouse.dx = g_mouse.dy = 0;
    return;
  }
  if (dt > 0) {
    // Exponential smoothing with a 25 ms time constant, so the result hardly depends on the pass
    // rate. A 25 ms step closes about 63% of the gap to the current speed.
    float a = 1.0f - expf(dt / -0.025f);
    mouse.vx += (g_mouse.dx / dt - mouse.vx) * a;
    mouse.vy += (g_mouse.dy / dt - mouse.vy) * a;
  }
  g_mouse.dx = g_mouse.dy = 0;
  // Without capture the mouse is only a pointer and must not push the stick, unless the control
  // channel is driving it.
  if (!g_mouse.captured && !control) mouse.vx = mouse.vy = 0;
  float k = config_live_mouse_sensitivity() / 1500.0f;
  // Screen y grows downwards and stick y upwards, hence the sign.
  float sx = mouse.vx * k, sy = -mouse.vy * k;
  float m = sqrtf(sx * sx + sy * sy);
  if (m < 0.02f) return;
  // Keeps the direction and maps the length to between about 0.4 and 1 of full deflection, so that
  // slow motion still registers. A length of 0.5 gives 0.7, or about 22936; 1 and above give
  // 32767.
  float scale = (0.4f + 0.6f * fminf(m, 1.0f)) / m * 32767.0f;
  *rx = (int32_t)(sx * scale);
  *ry = (int32_t)(sy * scale);
}

// ---- 10. The controller in use ----

struct pad_state {
  // -1 until the first read, so the first mode seen is not taken for a change.
  int face_mode = -1;
  bool wait_release;
  // Controllers already plugged in are looked for once, on the first pass without one.
  bool enumerated;
  int debug = -1;
  uint8_t last_buttons[SDL_CONTROLLER_BUTTON_MAX];
  int16_t last_axes[SDL_CONTROLLER_AXIS_MAX];
};
static pad_state pads;
static uint32_t face_positions[4] = {1, 0, 3, 2};  // by console button A, B, X, Y

// A plain cut with no rescaling: 2999 gives 0 and 3000 stays 3000.
static int32_t dead_zone(int v) { return v >= -2999 && v <= 2999 ? 0 : v; }

static void pad_debug(SDL_GameController *pad) {
  if (pads.debug < 0) pads.debug = getenv("VORN_PAD_DEBUG") ? 1 : 0;
  if (!pads.debug) return;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++) {
    uint8_t v = SDL_GameControllerGetButton(pad, (SDL_GameControllerButton)b);
    if (v == pads.last_buttons[b]) continue;
    const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)b);
    log_printf("[paddebug] %s %s\n", name ? name : "?", v ? "down" : "up");
    pads.last_buttons[b] = v;
  }
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
    int16_t v = SDL_GameControllerGetAxis(pad, (SDL_GameControllerAxis)a);
    int16_t old = pads.last_axes[a];
    if (v == old) continue;
    // Logs when either the old or the new value is beyond 500, so the return to centre is seen but
    // jitter around it is not.
    if (v < -500 || v > 500 || old < -500 || old > 500) {
      const char *name = SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)a);
      log_printf("[paddebug] axis %s %d\n", name ? name : "?", v);
    }
    pads.last_axes[a] = v;
  }
}

// Adds the controller to what the keyboard and mouse gave. Stick sums can pass 32767 here;
// host_input_update clamps them when publishing. SDL's y axes point down, so they are subtracted.
static void controller(uint64_t *s, int32_t *lx, int32_t *ly, int32_t *rx, int32_t *ry) {
  SDL_GameController *pad = host_input_pad();
  if (!pad) {
    if (!pads.enumerated) {
      pads.enumerated = true;
      for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_IsGameController(i)) open_pad_at(i);
    }
    return;
  }
  static const struct {
    SDL_GameControllerButton b;
    int button;
  } plain[] = {{SDL_CONTROLLER_BUTTON_LEFTSHOULDER, BTN_L}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, BTN_R},
               {SDL_CONTROLLER_BUTTON_START, BTN_PLUS},     {SDL_CONTROLLER_BUTTON_BACK, BTN_MINUS},
               {SDL_CONTROLLER_BUTTON_DPAD_UP, BTN_UP},     {SDL_CONTROLLER_BUTTON_DPAD_DOWN, BTN_DOWN},
               {SDL_CONTROLLER_BUTTON_DPAD_LEFT, BTN_LEFT}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, BTN_RIGHT},
               {SDL_CONTROLLER_BUTTON_LEFTSTICK, BTN_LSTICK}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, BTN_RSTICK}};
  for (const auto &p : plain)
    if (SDL_GameControllerGetButton(pad, p.b)) *s |= 1ull << p.button;
  int mode = config_live_face_buttons();
  // A face button held across a change of FaceButtons would turn into a different console button.
  // None of the four count until all are up.
  if (pads.face_mode >= 0 && mode != pads.face_mode) pads.wait_release = true;
  pads.face_mode = mode;
  bool any = false;
  for (int position = 0; position < 4; position++) {
    int b = host_face_button(position);
    if (b >= 0 && b < 4) face_positions[b] = (uint32_t)position;
  }
  overlay_face_positions(face_positions);
  for (int position = 0; position < 4; position++) {
    // Positions 0 to 3 equal SDL's A, B, X and Y button numbers, so the cast is direct.
    if (!SDL_GameControllerGetButton(pad, (SDL_GameControllerButton)position)) continue;
    any = true;
    if (!pads.wait_release) *s |= 1ull << host_face_button(position);
  }
  if (!any) pads.wait_release = false;
  if (SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 8000) *s |= 1ull << BTN_ZL;
  if (SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 8000) *s |= 1ull << BTN_ZR;
  *lx += dead_zone(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
  *ly -= dead_zone(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
  *rx += dead_zone(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX));
  *ry -= dead_zone(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY));
  pad_debug(pad);
}

// ---- 11. Scripted steps ----

static void scripted_steps(uint64_t *s, uint64_t *e, int32_t *lx, int32_t *ly, int32_t *rx, int32_t *ry) {
  int count;
  const input_step *steps = host_input_steps(&count);
  uint64_t frame = g_present_count;
  for (int i = 0; i < count; i++) {
    const input_step &st = steps[i];
    // Active for frames first to first + frames - 1: 100 and 3 cover 100, 101 and 102. Subtracting
    // avoids an overflow of the sum with very long steps.
    if (frame < st.first || frame - st.first >= st.frames) continue;
    *s |= st.buttons;
    *e |= st.buttons;
    // A scripted stick replaces the real one, and the last active step wins. Buttons are merged
    // instead.
    if (st.stick == 0) {
      *lx = st.x;
      *ly = st.y;
    } else if (st.stick == 1) {
      *rx = st.x;
      *ry = st.y;
    }
  }
}

// ---- 12-15. The chord, the overlay's share, face release, text-entry keys ----

static const uint64_t PLUS = 1ull << BTN_PLUS, MINUS = 1ull << BTN_MINUS;
static const uint64_t FACE = (1ull << BTN_A) | (1ull << BTN_B) | (1ull << BTN_X) | (1ull << BTN_Y);
static bool chord_latched, overlay_was_open, face_release, swallow;
static bool typing_before;
// Buttons of the previous pass, for finding new presses during text entry.
static uint64_t prev_s;

// Opens or closes the settings menu once per press of both buttons, then hides both until both are
// up. If Plus is let go first, Minus alone still does not reach the game.
static void settings_chord(uint64_t *s, bool typing) {
  if (!config_menu_chord()) return;
  bool both = (*s & PLUS) && (*s & MINUS);
  if (both) {
    // During text entry a new chord is not latched, so Plus stays in the word for text_keys.
    if (!typing) {
      if (!chord_latched) overlay_menu_chord();
      chord_latched = true;
    }
    if (chord_latched) *s &= ~(PLUS | MINUS);
    return;
  }
  if (!chord_latched) return;
  if (*s & (PLUS | MINUS))
    *s &= ~(PLUS | MINUS);
  else
    chord_latched = false;
}

static const input_code pad_capture_codes[16] = {0x2000, 0x2001, 0x2002, 0x2003, 0x2009, 0x200a, 0x2040, 0x2041,
                                                 0x2007, 0x2008, 0x200b, 0x200c, 0x200d, 0x200e, 0x2006, 0x2004};
// The previous states mean something only once `capture_started` is set.
static bool capture_prev[16], capture_started;

static bool pad_anything_down() {
  for (input_code c : pad_capture_codes)
    if (act_phys_held(nullptr, c)) return true;
  return false;
}

static void pad_capture_poll() {
  if (!settings_panel_pad_capture()) {
    capture_started = false;
  } else {
    bool given = false;
    for (int i = 0; i < 16; i++) {
      bool held = act_phys_held(nullptr, pad_capture_codes[i]);
      // The first pass of a capture only records what is down, so the button that started it is
      // not taken as the answer. At most one code is given per pass, the earliest in the table.
      if (capture_started && held && !capture_prev[i] && !given) {
        settings_panel_pad(pad_capture_codes[i]);
        swallow = true;
        given = true;
      }
      capture_prev[i] = held;
    }
    capture_started = true;
  }
  // The captured button stays hidden from the menu until everything in the table is up, or the
  // controller is gone.
  if (swallow && (!host_input_pad() || !pad_anything_down())) swallow = false;
}

static float unit(int32_t v) {
  if (v > 32767) v = 32767;
  if (v < -32767) v = -32767;
  return (float)v / 32767.0f;
}

// True when the overlay's menu has the input this pass (S, E and the sticks are then zero).
static bool overlay_share(uint64_t *s, uint64_t *e, int32_t *lx, int32_t *ly, int32_t *rx, int32_t *ry) {
  bool open = overlay_menu_open();
  if (open != overlay_was_open) {
    // Keys held across the change would otherwise stay down for the side that did not see them
    // pressed.
    memset(g_keys.keys, 0, sizeof g_keys.keys);
    g_keys.mouse_held = 0;
    // The face button that closed the menu must not act in the game as well; host_input_update
    // hides the face buttons until all are released.
    if (!open) face_release = true;
    overlay_was_open = open;
  }
  if (!open) return false;
  auto held = [&](int button) -> uint8_t { return (*s >> button & 1) ? 1 : 0; };
  OverlayPad pad = {held(BTN_A),    held(BTN_B),     held(BTN_X), held(BTN_Y), held(BTN_UP),   held(BTN_DOWN),
                    held(BTN_LEFT), held(BTN_RIGHT), held(BTN_L), held(BTN_R), held(BTN_PLUS), held(BTN_MINUS),
                    unit(*lx),      unit(*ly)};
  // Runs before the test below, so a press captured in this pass is already hidden from the menu.
  pad_capture_poll();
  if (settings_panel_pad_capture() || swallow) pad = {};
  overlay_pad(&pad);
  *s = *e = 0;
  *lx = *ly = *rx = *ry = 0;
  return true;
}

static void text_keys(uint64_t *s, bool typing) {
  if (!typing || chat_active()) {
    // Kept up to date outside text entry too, so a button already held when it begins is not a new
    // press.
    prev_s = *s;
    return;
  }
  int cancel = BTN_B;
  if (host_input_last_device() != 1) {
    int policy = act_menu_confirm_policy();
    if (policy == -1) policy = config_live_menu_confirm();
    // Picks the physical position that cancels, then the console button sitting there. With A at
    // position 1 and policy 1, the cancel button is A; with policy 2 it is B.
    uint32_t position = policy == 1 ? 1 : policy == 2 ? 0 : overlay_face_position(BTN_B);
    cancel = overlay_face_position(BTN_A) == position ? BTN_A : BTN_B;
  }
  uint64_t cancel_bit = 1ull << cancel;
  if ((*s & PLUS) && !(prev_s & PLUS))
    textinput_key(2);
  else if ((*s & cancel_bit) && !(prev_s & cancel_bit))
    textinput_key(3);
  // Stored before the bits are removed; otherwise a held button would look newly pressed on every
  // pass.
  prev_s = *s;
  *s &= ~(PLUS | cancel_bit);
}

// ---- 17. Actions ----

static void wheel_queue(uint64_t now) {
  for (int d = 0; d < 2; d++) {
    // Each queued notch becomes a 70 ms hold, with starts at least 140 ms apart, so fast notches
    // read as separate presses. Three queued together start at 0, 140 and 280 ms at the earliest.
    if (!g_keys.act_wheel_pending[d] || now < g_keys.act_wheel_next[d]) continue;
    g_keys.act_wheel_pending[d]--;
    g_keys.act_wheel_until[d] = now + 70 * MS;
    g_keys.act_wheel_next[d] = now + 140 * MS;
  }
}

static void sample_actions(uint64_t now, uint64_t s, uint64_t e, bool suppress) {
  wheel_queue(now);
  act_sample_ctx ctx{};
  ctx.held = act_phys_held;
  ctx.sources = act_sw_sources;
  ctx.sw_held = s;
  ctx.sw_extra = e;
  ctx.suppress = suppress;
  ctx.dash_zr = input_view_dash_zr();
  ctx.frame = g_present_count;
  act_record record;
  memset(&record, 0, sizeof record);
  act_sample(&ctx, &record);
  // Clicks are cleared only after sampling has read them, so a press and release between two
  // passes is still seen.
  g_keys.mouse_clicked = 0;
  // Stamps the confirm press when the actions manage the menus; input_set does it from the A
  // button otherwise.
  if (act_flag(&act_profile()->ManageMenus) == 1 && (record.pressed[0] >> ACT_MENU_CONFIRM & 1))
    g_a_pressed_ns.store(now, std::memory_order_relaxed);
  if (g_test_ptr.on) {
    record.ptr_x = g_test_ptr.x;
    record.ptr_y = g_test_ptr.y;
    record.ptr_pressed = g_test_ptr.pressed;
    record.ptr_active = 1;
  }
  input_act_stage(&record);
}

static int32_t clamp_stick(int32_t v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }

// The order matters: requests and control lines come first so their steps and motion count in this
// pass, all sources are merged before the chord and the menu take their share, and the action
// record is staged before input_set publishes it.
void host_input_update() {
  uint64_t now = host_input_now();
  read_script_env();
  rumble_update(now);
  menu_pointer_requests(now);
  control_poll();
  quickhunt_poll();
  textinput_update();
  bool typing = textinput_active();
  // Keys held when text entry starts or ends are forgotten, so typed letters do not act in the
  // game.
  if (typing != typing_before) {
    typing_before = typing;
    memset(g_keys.keys, 0, sizeof g_keys.keys);
  }
  uint64_t s = keyboard_buttons(), e = 0;
  int32_t lx, ly, rx = 0, ry = 0;
  keyboard_stick(&lx, &ly);
  mouse_update(now, &rx, &ry);
  controller(&s, &lx, &ly, &rx, &ry);
  scripted_steps(&s, &e, &lx, &ly, &rx, &ry);
  settings_chord(&s, typing);
  bool overlay = overlay_share(&s, &e, &lx, &ly, &rx, &ry);
  if (!overlay && face_release) {
    if (s & FACE)
      s &= ~FACE;
    else
      face_release = false;
  }
  text_keys(&s, typing);
  if (g_bottom_hud_on) {
    uint64_t touched = s;
    bottom_hud_touch_input(&touched, &rx, &ry);
    // Buttons that only the touch display added are also marked as extra for the sampling, as
    // scripted buttons are.
    e |= touched & ~s;
    s = touched;
  }
  if (act_enabled()) sample_actions(now, s, e, overlay || (typing && !chat_active()));
  input_set(s, clamp_stick(lx), clamp_stick(ly), clamp_stick(rx), clamp_stick(ry));
}
