// The overlay's menu state and the input that reaches it: window-system events become records queued on
// the main thread, and the frame builder drains them into ImGui together with the controller state.
#include <SDL.h>

#include <cstring>
#include <vector>

#include "input/act_live.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/mainq.h"
#include "shell/ui.h"
#include "ui/imgui_compat.h"
#include "ui/overlay_internal.h"
#include "ui/settings_panel.h"

// Window events go through overlay_event, which offers them first to a running capture in the
// settings panel, then to the menu keys, and only then, with a menu open, turns them into queued
// records. For each frame apply_input takes the whole queue and the latest pad sample, drain_into
// applies as many records as one frame can show, the rest go back to the front, and apply_pad
// writes the navigation inputs. Opening or closing a menu goes through set_open, which derives
// g_open and queues a reset. g_in_lock guards the queue and the pad sample; the menu flags are
// atomics.
std::atomic<bool> g_enabled, g_open, g_settings_open, g_forge_open, g_forge_over, g_wants_text;
std::atomic<int32_t> g_menu_key;
std::mutex g_frame_lock;

// Indexed by button label in the order A, B, X, Y; the value is a physical position: 0 south, 1
// east, 2 west, 3 north.
static std::atomic<uint32_t> g_face_positions[4] = {1, 0, 3, 2};  // A east, B south, X north, Y west
static std::mutex g_in_lock;
static std::vector<Ev> g_in;
static OverlayPad g_pad;
// Set by overlay_pad and cleared when a frame takes the sample, so it tells a new sample from one
// already used.
static bool g_pad_fresh;

// The pad mapping's statics (frame builder only).
static int32_t last_policy = -1;
static int was_owner;  // 0 none, 1 settings panel, 2 plugin menu
// While set, A and B are withheld from the menu until a new sample shows both released.
static bool wait_release;

// ---- Menu state ----

// SDL allows cursor calls only on the main thread: the latest wish is applied there by one posted task.
static std::atomic<bool> s_cursor_wish, s_cursor_posted;

static void apply_cursor(void *) {
  // Cleared before the wish is read: a wish stored after the read then posts a new task. Cleared
  // afterwards, a wish arriving in between would be lost.
  s_cursor_posted.store(false);
  bool show = s_cursor_wish.load();
  SDL_Window *w = ui_window();
  // The cursor is hidden only over a fullscreen window; in a windowed one it is left as it is.
  if (show)
    SDL_ShowCursor(SDL_ENABLE);
  else if (w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN))
    SDL_ShowCursor(SDL_DISABLE);
}

// The argument is the wanted state of the plugin menu alone. The settings panel's state is read
// from g_settings_open, so a caller that changes it must store it first.
void set_open(bool forge) {
  g_forge_open.store(forge);
  // A flag left set after the plugin menu closes would keep the settings panel from owning the pad
  // in apply_pad.
  if (!forge) g_forge_over.store(false);
  bool open = forge || g_settings_open.load();
  g_open.store(open);
  s_cursor_wish.store(open);
  // Only the first wish posts a task; later ones just overwrite the value until that task runs.
  if (!s_cursor_posted.exchange(true)) mainq_post(apply_cursor, nullptr);
  // Events are not queued while no menu is open, so a key held across the change might never get
  // its release record. The reset lifts everything instead.
  Ev reset{};
  reset.kind = EV_RESET;
  queue(reset);
  log_printf("[overlay] forge %s, settings %s\n", forge ? "open" : "closed", g_settings_open.load() ? "open" : "closed");
}

void overlay_toggle_settings() {
  if (!g_enabled.load()) return;
  if (g_forge_over.load()) {
    set_open(false);
  } else if (g_settings_open.load()) {
    // The flag stays set here: the panel is only asked to go back one step.
    settings_panel_request_back();
  } else {
    g_settings_open.store(true);
    set_open(g_forge_open.load());
  }
}

// Differs from the toggle in one case: with only the plugin menu open it closes that menu, where
// the toggle would open the settings panel as well.
void overlay_menu_chord() {
  if (!g_enabled.load()) return;
  if (g_forge_open.load() && !g_settings_open.load())
    set_open(false);
  else
    overlay_toggle_settings();
}

void overlay_request_close() {
  settings_panel_request_close();
  g_forge_over.store(false);
  // The panel is brought up, not closed, so that it can handle the request itself; the plugin menu
  // keeps its state.
  g_settings_open.store(true);
  set_open(g_forge_open.load());
}

bool overlay_settings_dirty() { return settings_panel_dirty(); }
bool overlay_wants_text() { return g_wants_text.load(); }
bool overlay_menu_open() { return g_open.load(); }
bool overlay_enabled() { return g_enabled.load(); }

void overlay_face_positions(const uint32_t positions[4]) {
  for (int i = 0; i < 4; i++) g_face_positions[i].store(positions[i]);
}
// The mask keeps the index in range: label 5 reads entry 1.
uint32_t overlay_face_position(uint32_t label) { return g_face_positions[label & 3].load(); }

// ---- Queue ----

void queue(const Ev &e) {
  std::lock_guard<std::mutex> g(g_in_lock);
  // At the bound the new record is dropped and the older ones keep their order.
  if (g_in.size() >= k_queue_max) return;
  g_in.push_back(e);
}

size_t overlay_queued() {
  std::lock_guard<std::mutex> g(g_in_lock);
  return g_in.size();
}

void overlay_pad(const OverlayPad *pad) {
  std::lock_guard<std::mutex> g(g_in_lock);
  g_pad = *pad;
  g_pad_fresh = true;
}

void overlay_input_reset_for_test() {
  std::lock_guard<std::mutex> g(g_in_lock);
  g_in.clear();
  g_pad = {};
  g_pad_fresh = false;
  last_policy = -1;
  was_owner = 0;
  wait_release = false;
  const uint32_t initial[4] = {1, 0, 3, 2};
  for (int i = 0; i < 4; i++) g_face_positions[i].store(initial[i]);
}

// ---- Events ----

// Window pixels per window point (1 without a window).
static float pixel_density() {
  SDL_Window *w = ui_window();
  if (!w) return 1;
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(w, &ww, &wh);
  SDL_GetWindowSizeInPixels(w, &pw, &ph);
  // Mouse events come in points and ImGui is fed pixels: 2560 pixels over 1280 points gives 2, so
  // an event at x = 100 lands at 200. A zero width falls back to 1 and avoids the division.
  return ww > 0 && pw > 0 ? (float)pw / (float)ww : 1;
}

static Ev make(int kind) {
  Ev e{};
  e.kind = kind;
  return e;
}

// Returns true when the overlay has taken the event. Some events are both queued for ImGui and
// reported as not taken, so the caller still sees them.
bool overlay_event(const SDL_Event *e) {
  if (!g_enabled.load()) return false;
  // Repeats are left out, or a held menu key would open and close the menu over and over.
  bool key_press = e->type == SDL_KEYDOWN && !e->key.repeat;
  int scancode = e->type == SDL_KEYDOWN || e->type == SDL_KEYUP ? (int)e->key.keysym.scancode : 0;
  // 1-3. A running capture of the settings panel takes keys, buttons and wheel steps first.
  if (key_press && settings_panel_key(scancode)) return true;
  if (e->type == SDL_MOUSEBUTTONDOWN && settings_panel_mouse(e->button.button)) return true;
  if (e->type == SDL_MOUSEWHEEL) {
    // SDL negates the values of a flipped wheel; this undoes it, so a capture sees the direction
    // the wheel really turned.
    int steps = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
    if (settings_panel_wheel(steps)) return true;
  }
  // 4. The menu keys.
  if (key_press && scancode == SDL_SCANCODE_F1) {
    overlay_toggle_settings();
    return true;
  }
  int32_t menu_key = g_menu_key.load();
  // A menu key of 0 means none is set; it would otherwise match events whose scancode is 0.
  if (key_press && menu_key != 0 && scancode == menu_key) {
    set_open(!g_forge_open.load());
    return true;
  }
  // 5-6. An open menu takes the rest.
  if (!g_open.load()) return false;
  switch (e->type) {
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        Ev r = make(EV_FOCUS);
        r.down = e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        queue(r);
      }
      return false;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Ev r = make(EV_KEY);
      r.down = e->type == SDL_KEYDOWN;
      r.key = key_of(scancode, e->key.keysym.sym);
      r.mods = e->key.keysym.mod;
      queue(r);
      // Alt+Enter reaches ImGui but is still passed on; plain Enter is kept. F1 to F12 below are
      // passed on in the same way.
      if (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) return (r.mods & KMOD_ALT) == 0;
      if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return false;
      return true;
    }
    case SDL_TEXTINPUT: {
      Ev r = make(EV_TEXT);
      size_t n = strnlen(e->text.text, sizeof e->text.text);
      // At most 31 bytes are copied, so the last byte keeps the zero from make() and ends the
      // string.
      if (n > sizeof r.text - 1) n = sizeof r.text - 1;
      memcpy(r.text, e->text.text, n);
      queue(r);
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      static const int imgui_button[6] = {-1, 0, 2, 1, 3, 4};  // SDL 1-5: left, middle, right, X1, X2
      int b = e->button.button;
      // Further buttons are swallowed without a record, which also keeps the table index in range.
      if (b < 1 || b > 5) return true;
      float d = pixel_density();
      Ev r = make(EV_BUTTON);
      r.down = e->type == SDL_MOUSEBUTTONDOWN;
      r.button = (uint32_t)imgui_button[b];
      r.x = (float)e->button.x * d;
      r.y = (float)e->button.y * d;
      queue(r);
      return true;
    }
    case SDL_MOUSEMOTION: {
      float d = pixel_density();
      Ev r = make(EV_POS);
      r.x = (float)e->motion.x * d;
      r.y = (float)e->motion.y * d;
      queue(r);
      return true;
    }
    case SDL_MOUSEWHEEL: {
      Ev r = make(EV_WHEEL);
      // The precise values keep fractions of a step, and a flipped direction is left alone here,
      // unlike for a capture.
      r.x = -e->wheel.preciseX;
      r.y = e->wheel.preciseY;
      queue(r);
      return true;
    }
    default: return false;
  }
}

// ---- Draining ----

static void release_all(ImGuiIO &io) {
  io.ClearInputKeys();
  ovc_keys_raw_clear();
  memset(io.MouseDown, 0, sizeof io.MouseDown);
  io.MouseWheel = io.MouseWheelH = 0;
  memset(io.NavInputs, 0, sizeof io.NavInputs);
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

// Applies records in order until one would change a key or button a second time (1.86 keeps only the
// state a frame ends with, so a press and its release in one frame would be lost): that record and every
// later one wait for the next frame. A reset is applied only as a frame's first change, and ends it.
// Returns how many records were applied.
static size_t drain_into(ImGuiIO &io, const std::vector<Ev> &in, OverlayPad &pad, bool &fresh) {
  bool key_changed[512] = {};
  bool button_changed[5] = {};
  bool changed = false;
  size_t i = 0;
  // With a press and a release of the same key queued, the press is applied, the release stops the
  // loop and 1 is returned; the release comes in the next frame. Position, wheel, text and focus
  // records do not count as changes, so many fit into one frame.
  for (; i < in.size(); i++) {
    const Ev &r = in[i];
    if (r.kind == EV_KEY && r.key > 0 && r.key < 512 && key_changed[r.key]) break;
    if (r.kind == EV_BUTTON && r.button < 5 && button_changed[r.button]) break;
    if (r.kind == EV_RESET && changed) break;
    switch (r.kind) {
      case EV_POS: io.MousePos = ImVec2(r.x, r.y); break;
      case EV_BUTTON:
        // A click carries its own position, so it lands where it happened.
        io.MousePos = ImVec2(r.x, r.y);
        if (r.button < 5) {
          io.MouseDown[r.button] = r.down;
          button_changed[r.button] = changed = true;
        }
        break;
      case EV_WHEEL:
        io.MouseWheelH += r.x;
        io.MouseWheel += r.y;
        break;
      case EV_KEY:
        io.KeyCtrl = (r.mods & KMOD_CTRL) != 0;
        io.KeyShift = (r.mods & KMOD_SHIFT) != 0;
        io.KeyAlt = (r.mods & KMOD_ALT) != 0;
        io.KeySuper = (r.mods & KMOD_GUI) != 0;
        if (r.key > 0 && r.key < 512) {
          io.KeysDown[r.key] = r.down;
          ovc_key_event(r.key, r.down);
          key_changed[r.key] = changed = true;
        }
        break;
      case EV_TEXT: io.AddInputCharactersUTF8(r.text); break;
      case EV_FOCUS: io.AddFocusEvent(r.down != 0); break;
      case EV_RESET:
        release_all(io);
        {
          // Both the shared sample and this frame's copy are cleared; otherwise a button held
          // during the menu change would come back right after the reset.
          std::lock_guard<std::mutex> g(g_in_lock);
          g_pad = {};
          g_pad_fresh = false;
        }
        pad = {};
        fresh = false;
        return i + 1;
      default: break;
    }
  }
  return i;
}

static void apply_pad(ImGuiIO &io, OverlayPad pad, bool fresh) {
  // The settings panel owns the pad when open, unless the plugin menu lies over it; then the
  // plugin menu does.
  int owner = g_settings_open.load() && !g_forge_over.load() ? 1 : g_forge_open.load() ? 2 : 0;
  int32_t policy = 0;
  if (owner != 0) {
    policy = act_menu_confirm_policy();
    // A negative answer means there is no live policy, and the configured one is used.
    if (policy < 0) policy = config_live_menu_confirm();
    uint32_t pos_a = overlay_face_position(0);
    // The face position the confirm button must have: 0 South, 1 East, "Original" keeps the label's.
    uint32_t wanted = policy == 1 ? 0 : policy == 2 ? 1 : pos_a;
    // With A at east (1), policy 1 wants south (0), so A and B trade places and the south button
    // confirms. Policy 2 wants east and changes nothing.
    if (pos_a != wanted) std::swap(pad.a, pad.b);
    // The button that opened or left a menu may still be down and would act at once in the new
    // owner.
    if (owner != was_owner) wait_release = true;
  }
  was_owner = owner;
  if (last_policy >= 0 && last_policy != policy) wait_release = true;
  last_policy = policy;
  if (wait_release) {
    // Only a new sample counts: the zeros left by a reset would otherwise end the wait with the
    // button still held.
    if (fresh && !pad.a && !pad.b) wait_release = false;
    pad.a = pad.b = 0;
  }
  // Done after the wait logic, so owner and policy are tracked even while no menu is open.
  if (!g_open.load()) pad = {};

  // Gives one half of an axis: 0.2 and below, and any negative value, become 0, 0.5 stays 0.5 and
  // 1.2 becomes 1. The opposite half is read by passing the negated value.
  auto stick = [](float v) { return v > 0.2f ? (v > 1 ? 1.0f : v) : 0.0f; };
  const bool down[OVC_PAD_COUNT] = {pad.a != 0,        pad.b != 0,         pad.x != 0,        pad.y != 0,
                                    pad.up != 0,       pad.down != 0,      pad.left != 0,     pad.right != 0,
                                    pad.l != 0,        pad.r != 0,         pad.plus != 0,     pad.minus != 0,
                                    stick(pad.ly) > 0, stick(-pad.ly) > 0, stick(-pad.lx) > 0, stick(pad.lx) > 0};
  ovc_pad_set(down);
  float *nav = io.NavInputs;
  nav[ImGuiNavInput_Activate] = pad.a ? 1.0f : 0.0f;
  nav[ImGuiNavInput_Cancel] = pad.b ? 1.0f : 0.0f;
  nav[ImGuiNavInput_Input] = pad.x ? 1.0f : 0.0f;
  nav[ImGuiNavInput_Menu] = pad.y ? 1.0f : 0.0f;
  nav[ImGuiNavInput_DpadUp] = pad.up ? 1.0f : 0.0f;
  nav[ImGuiNavInput_DpadDown] = pad.down ? 1.0f : 0.0f;
  nav[ImGuiNavInput_DpadLeft] = pad.left ? 1.0f : 0.0f;
  nav[ImGuiNavInput_DpadRight] = pad.right ? 1.0f : 0.0f;
  nav[ImGuiNavInput_FocusPrev] = pad.l ? 1.0f : 0.0f;
  nav[ImGuiNavInput_FocusNext] = pad.r ? 1.0f : 0.0f;
  nav[ImGuiNavInput_LStickLeft] = stick(-pad.lx);
  nav[ImGuiNavInput_LStickRight] = stick(pad.lx);
  nav[ImGuiNavInput_LStickUp] = stick(pad.ly);
  nav[ImGuiNavInput_LStickDown] = stick(-pad.ly);
}

void apply_input(ImGuiIO &io) {
  std::vector<Ev> in;
  OverlayPad pad;
  bool fresh;
  {
    std::lock_guard<std::mutex> g(g_in_lock);
    // Swapping keeps the lock short: new events can be queued while the taken ones are applied.
    in.swap(g_in);
    pad = g_pad;
    fresh = g_pad_fresh;
    g_pad_fresh = false;
  }
  size_t used = drain_into(io, in, pad, fresh);
  if (used < in.size()) {
    // Put the rest back in front of whatever arrived meanwhile, within the queue's bound.
    std::lock_guard<std::mutex> g(g_in_lock);
    in.erase(in.begin(), in.begin() + (ptrdiff_t)used);
    // Leftovers are older and take precedence. With 4000 left and 200 newly arrived, room is 96
    // and the newest 104 are dropped.
    size_t room = k_queue_max > in.size() ? k_queue_max - in.size() : 0;
    if (g_in.size() > room) g_in.resize(room);
    in.insert(in.end(), g_in.begin(), g_in.end());
    g_in.swap(in);
  }
  apply_pad(io, pad, fresh);
}
