// Host input events on the main thread: the raw and the game's key and mouse state, the controllers
// (up to 8 open, one in use), the program's own keys, the mods' mouse and key share, and the scripted
// button steps. SDL2 stands in for the SDL3 calls the design assumes through the few helpers below.
#include "input/host_input.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "game/enhance_input.h"
#include "nvn/vulkan/passes/pass_dump.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/pause.h"
#include "shell/plat.h"
#include "shell/textinput.h"
#include "shell/ui.h"
#include "ui/overlay.h"

// The ui_ fields are filled from each event before anything can swallow it; keys, taken and
// mouse_held change only for events that the overlay, the chat box and the text entry let through.
// Reading the wrong set would let typing in a text field act in the game.
host_keys g_keys;
host_mouse_mode g_mouse;
menu_ptr_host g_menu_ptr_host = {false, false, -1};
std::atomic<int32_t> g_last_dev{-1};

static uint64_t (*clock_fn)() = plat_now_ns;
// Null puts the platform clock back. The wheel windows and the controllers' half-second guard both
// read this clock, so a replaced clock moves them together.
void host_input_set_clock(uint64_t (*now_ns)()) { clock_fn = now_ns ? now_ns : plat_now_ns; }
uint64_t host_input_now() { return clock_fn(); }

// ---- SDL2 in place of SDL3 ----

// SDL2 reports some controllers' face buttons by label unless told not to; the input codes number them
// by position.
static void sdl_pad_hints() {
  static bool done;
  if (done) return;
  // Has to be in place before a controller is opened, so open_pad_at calls this first; later calls
  // return at once.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  done = true;
}

// The instance id stays with a controller while it is connected, whereas device indices shift as
// others come and go. The open list is therefore searched by this id.
static SDL_JoystickID pad_id(SDL_GameController *gc) { return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gc)); }

static bool pad_known(SDL_GameController *gc) {
  // SDL hands over an allocated string, or null when it has no mapping; the caller frees it, and
  // SDL_free accepts null.
  char *mapping = SDL_GameControllerMapping(gc);
  bool known = mapping != nullptr;
  SDL_free(mapping);
  return known;
}

// SDL2 has no label query: the console maker's own controllers are labelled by position (south B, east
// A, west Y, north X); every other controller is labelled south A, east B, west X, north Y.
static bool pad_labels_by_position(SDL_GameController *gc) {
  switch (SDL_GameControllerGetType(gc)) {
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
#if SDL_VERSION_ATLEAST(2, 24, 0)
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
#endif
      return true;
    default: return false;
  }
}

// ---- Controllers ----

struct open_pad_rec {
  SDL_GameController *gc;
  // Start of the half second in which a button press can't yet make this controller the one in
  // use.
  uint64_t opened_ns;
};
// Entries 0 to npads - 1 are open, in no lasting order since close_pad fills gaps from the end.
// The pad pointer below is null exactly when the list is empty; otherwise it equals the gc of one
// entry.
static open_pad_rec pads[HOST_PADS];
static int npads;
static SDL_GameController *pad;

SDL_GameController *host_input_pad() { return pad; }
int host_input_pad_count() { return npads; }

static int pad_index(SDL_JoystickID id) {
  for (int i = 0; i < npads; i++)
    if (pad_id(pads[i].gc) == id) return i;
  return -1;
}

// A null gc logs "?" and zero ids. Rumble is asked about only when open is true, which log_pad
// passes only for a controller found in the list.
static void log_controller(SDL_GameController *gc, const char *message, bool open) {
  const char *name = gc ? SDL_GameControllerName(gc) : nullptr;
  unsigned vendor = gc ? SDL_GameControllerGetVendor(gc) : 0, product = gc ? SDL_GameControllerGetProduct(gc) : 0;
  const char *rumble = "";
  if (open) rumble = SDL_GameControllerHasRumble(gc) ? ", rumble yes" : ", rumble NO (SDL can't rumble it)";
  log_printf("[input] %s: %s (%04x:%04x), SDL mapping %s%s\n", message, name ? name : "?", vendor, product,
             gc && pad_known(gc) ? "known" : "NONE (SDL guesses the buttons)", rumble);
}

void log_pad(SDL_JoystickID id, const char *message) {
  int i = pad_index(id);
  SDL_GameController *gc = i >= 0 ? pads[i].gc : SDL_GameControllerFromInstanceID(id);
  log_controller(gc, message, i >= 0);
}

// Whether a controller not yet opened passes VORN_PAD: "vvvv:pppp" in hexadecimal, else a part of its
// name in any case.
static bool pad_wanted(int device_index) {
  const char *want = getenv("VORN_PAD");
  if (!want || !*want) return true;
  unsigned vendor, product;
  char rest;
  // The trailing %c makes the form exact: "1234:abcd" converts two values and is compared as ids,
  // while "1234:abcde" converts three and is searched for as a name. Once the id form is
  // recognised, a mismatch rejects the controller without trying the name.
  if (sscanf(want, "%4x:%4x%c", &vendor, &product, &rest) == 2)
    return SDL_JoystickGetDeviceVendor(device_index) == vendor && SDL_JoystickGetDeviceProduct(device_index) == product;
  const char *name = SDL_GameControllerNameForIndex(device_index);
  if (!name) return false;
  size_t n = strlen(want);
  // Tries the wanted text at every start position, so "pro" accepts "Some Pro Pad".
  for (const char *p = name; *p; p++)
    if (strncasecmp(p, want, n) == 0) return true;
  return false;
}

// Works from the device index because a skipped controller is never opened and so has no
// SDL_GameController to ask.
static void log_skipped(int device_index, const char *message) {
  const char *name = SDL_GameControllerNameForIndex(device_index);
  char *mapping = SDL_GameControllerMappingForDeviceIndex(device_index);
  log_printf("[input] %s: %s (%04x:%04x), SDL mapping %s\n", message, name ? name : "?",
             SDL_JoystickGetDeviceVendor(device_index), SDL_JoystickGetDeviceProduct(device_index),
             mapping ? "known" : "NONE (SDL guesses the buttons)");
  SDL_free(mapping);
}

void open_pad_at(int device_index) {
  sdl_pad_hints();
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  // A controller already in the list is left alone, so asking twice for the same one neither opens
  // it again nor uses up a second slot.
  if (id < 0 || pad_index(id) >= 0) return;
  if (!pad_wanted(device_index)) {
    log_skipped(device_index, "gamepad skipped (VORN_PAD)");
    return;
  }
  if (npads == HOST_PADS) {
    log_skipped(device_index, "gamepad skipped (too many)");
    return;
  }
  SDL_GameController *gc = SDL_GameControllerOpen(device_index);
  if (!gc) {
    log_printf("[input] gamepad %u failed to open: %s\n", (unsigned)id, SDL_GetError());
    return;
  }
  // Listed before log_pad runs, which finds the controller by its place in the list and only then
  // reports its rumble.
  pads[npads++] = {gc, host_input_now()};
  if (pad) {
    log_pad(id, "gamepad open too (a button pressed on it makes it the one in use)");
  } else {
    pad = gc;
    log_pad(id, "gamepad in use");
  }
}

// Turns an instance id into the device index that opening needs. An id no longer connected, or a
// joystick SDL doesn't treat as a game controller, opens nothing.
void open_pad(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == id && SDL_IsGameController(i)) open_pad_at(i);
}

void close_pad(SDL_JoystickID id) {
  int i = pad_index(id);
  // Controllers that were skipped or failed to open also send removals; they aren't in the list
  // and end here.
  if (i < 0) return;
  SDL_GameController *gc = pads[i].gc;
  bool in_use = gc == pad;
  const char *name = SDL_GameControllerName(gc);
  // Logged before the close, since the name string belongs to the open controller.
  log_printf("[input] gamepad removed%s: %s\n", in_use ? " (it was in use)" : "", name ? name : "?");
  SDL_GameControllerClose(gc);
  // The last entry fills the gap. With three open and entry 0 removed, entry 2 moves to 0 and
  // npads becomes 2; if the removed one was in use, that moved controller takes over.
  pads[i] = pads[--npads];
  if (!in_use) return;
  pad = npads ? pads[0].gc : nullptr;
  if (pad) log_pad(pad_id(pad), "gamepad in use");
}

// Answers 0 for a controller and 1 for keyboard or mouse. Until the first key, button or click is
// seen the stored value is -1, and an open controller decides.
int host_input_last_device() {
  int dev = g_last_dev.load(std::memory_order_relaxed);
  if (dev >= 0) return dev;
  return pad ? 0 : 1;
}

// ---- The mods' share ----

static SDL_SpinLock mods_lock;
// SDL's spin lock lives in a library ThreadSanitizer does not see into: tell it what the lock orders.
#if defined(__SANITIZE_THREAD__)
#define MODS_LOCKED() __tsan_acquire(&mods_lock)
#define MODS_UNLOCKING() __tsan_release(&mods_lock)
#else
#define MODS_LOCKED() (void)0
#define MODS_UNLOCKING() (void)0
#endif
// The annotation follows the real lock here and precedes the real unlock in mods_lock_give, so
// both run while the lock is held.
static void mods_lock_take() {
  SDL_AtomicLock(&mods_lock);
  MODS_LOCKED();
}
static void mods_lock_give() {
  MODS_UNLOCKING();
  SDL_AtomicUnlock(&mods_lock);
}
static mod_mouse mods_mouse;     // position, inside and motion as handed out
// Bit 0 is button 1 here, unlike g_keys.ui_mouse and g_keys.mouse_held, where bit 1 is button 1.
static uint32_t mods_held;       // buttons held now
static uint32_t mods_pressed;    // buttons pressed since the last take
// A mailbox for one key code; 0 means empty.
static std::atomic<int32_t> mods_key{0};
static std::atomic<int32_t> mods_free{0};

// Motion and presses are used up by the read, while position and inside stay. Two movements of 3
// and 4 give dx 7 once, then 0. Joining in mods_pressed keeps a click that began and ended between
// two reads from being lost.
void host_input_mouse_take(mod_mouse *out) {
  mods_lock_take();
  *out = mods_mouse;
  out->buttons = mods_held | mods_pressed;
  mods_pressed = 0;
  mods_mouse.dx = mods_mouse.dy = 0;
  mods_lock_give();
}

int32_t host_input_key_take() { return mods_key.exchange(0); }

void host_input_set_mouse_free(int flag) {
  int32_t v = flag ? 1 : 0;
  // The exchange returns the old value, so a repeated call with the same meaning logs nothing.
  if (mods_free.exchange(v) != v)
    log_printf("[input] %s\n", v ? "the mouse is free for a mod" : "the mouse is the game's again");
}

bool host_input_mouse_free() { return mods_free.load() != 0; }

// Sees each event before the overlay and the chat box can swallow it, so these values follow the
// mouse even while one of those has it.
static void mods_mouse_event(const SDL_Event *e) {
  mods_lock_take();
  switch (e->type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e->button.button >= 1 && e->button.button <= 5) {
        mods_held |= 1u << (e->button.button - 1);
        mods_pressed |= 1u << (e->button.button - 1);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e->button.button >= 1 && e->button.button <= 5) mods_held &= ~(1u << (e->button.button - 1));
      break;
    case SDL_MOUSEMOTION:
      mods_mouse.x = (float)e->motion.x;
      mods_mouse.y = (float)e->motion.y;
      mods_mouse.inside = 1;
      mods_mouse.dx += (float)e->motion.xrel;
      mods_mouse.dy += (float)e->motion.yrel;
      break;
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_ENTER) mods_mouse.inside = 1;
      if (e->window.event == SDL_WINDOWEVENT_LEAVE) mods_mouse.inside = 0;
      // The release may go to another window, which would leave the button held for good. Presses
      // not yet read are kept.
      if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) mods_held = 0;
      break;
    default: break;
  }
  mods_lock_give();
}

static bool key_for_mods(int32_t code) {
  // The program's own keys F1, Insert and F7-F12 never reach mods; Escape does.
  return code == 41 || !config_key_reserved(code);
}

static void offer_key(int32_t code) {
  int32_t empty = 0;
  // Stores only into an empty slot: the first key waits until it is taken, and keys arriving
  // meanwhile are dropped.
  mods_key.compare_exchange_strong(empty, code);
}

// Brings both scroll settings to one sign, positive for up: y = -1 marked as flipped becomes 1.
// Purely horizontal scrolling gives 0, which callers ignore.
static int wheel_notches(const SDL_MouseWheelEvent &w) { return w.direction == SDL_MOUSEWHEEL_FLIPPED ? -w.y : w.y; }

// Keys typed into a text field (the host text entry or an overlay field) or into the overlay's menu are
// not the mods' to read.
static bool text_owner_active() { return textinput_active() || overlay_wants_text() || overlay_menu_open(); }

static void mods_key_event(const SDL_Event *e) {
  switch (e->type) {
    case SDL_KEYDOWN:
      // The text owner is checked before the overlay or text entry handles this event, so the key
      // that closes a text field still counts as typed into it. Mouse buttons and the wheel below
      // are offered regardless.
      if (!e->key.repeat && e->key.keysym.scancode < 512 && !text_owner_active() && key_for_mods(e->key.keysym.scancode))
        offer_key(e->key.keysym.scancode);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e->button.button >= 1 && e->button.button <= 5) offer_key(0x1000 + e->button.button);
      break;
    case SDL_MOUSEWHEEL: {
      int n = wheel_notches(e->wheel);
      if (n) offer_key(n > 0 ? 0x1010 : 0x1011);
      break;
    }
    default: break;
  }
}

// ---- Event handling ----

static void reset_menu_pointer() { g_menu_ptr_host = {false, false, -1}; }

// Runs first for each event, whoever takes it later, so the device last used and the ui_ state
// stay true to the hardware.
static void raw_state(const SDL_Event *e) {
  uint64_t now = host_input_now();
  switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (e->type == SDL_KEYDOWN && !e->key.repeat) g_last_dev = 1;
      if (e->key.keysym.scancode < 512) g_keys.ui_keys[e->key.keysym.scancode] = e->type == SDL_KEYDOWN;
      break;
    case SDL_MOUSEBUTTONDOWN:
      g_last_dev = 1;
      if (e->button.button < 32) g_keys.ui_mouse |= 1u << e->button.button;
      break;
    case SDL_MOUSEBUTTONUP:
      if (e->button.button < 32) g_keys.ui_mouse &= ~(1u << e->button.button);
      break;
    case SDL_MOUSEWHEEL: {
      int n = wheel_notches(e->wheel);
      // A wheel notch has no release, so it counts as held for 150 ms; a further notch the same
      // way restarts the window.
      if (n) g_keys.ui_wheel_until[n > 0 ? 0 : 1] = now + 150000000ull;
      break;
    }
    case SDL_CONTROLLERBUTTONDOWN: {
      g_last_dev = 0;
      reset_menu_pointer();
      int i = pad_index(e->cbutton.which);
      // A press within 500 ms of opening doesn't switch controllers: at 200 ms the old one stays
      // in use, at 600 ms the new one takes over. The press still marks a controller as the last
      // device.
      if (i >= 0 && pads[i].gc != pad && now - pads[i].opened_ns >= 500000000ull) {
        pad = pads[i].gc;
        log_pad(e->cbutton.which, "gamepad in use (a button pressed on it)");
      }
      break;
    }
    case SDL_CONTROLLERAXISMOTION:
      // About half of the axis range, so slight stick drift doesn't drop the menu pointer.
      if (e->caxis.value > 16000 || e->caxis.value < -16000) reset_menu_pointer();
      break;
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        memset(g_keys.ui_keys, 0, sizeof g_keys.ui_keys);
        g_keys.ui_mouse = 0;
      }
      break;
    default: break;
  }
}

// The chat box takes the mouse while it is open.
static bool chat_drag;
// Mouse position at the last drag step, in window coordinates; each motion moves the box by the
// difference from it.
static float chat_last_x, chat_last_y;

// Answers true when the chat box takes the event. While chat is active that covers clicks and
// motion outside the box too, so none reach the game. Positions are passed as fractions of the
// window: 64 across a width of 1280 is 0.05. A missing or zero-sized window ends the drag before
// any division.
static bool chat_mouse(const SDL_Event *e) {
  int w = 0, h = 0;
  if (ui_window()) SDL_GetWindowSize(ui_window(), &w, &h);
  if (!chat_active() || w <= 0 || h <= 0) {
    chat_drag = false;
    return false;
  }
  switch (e->type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e->button.button == SDL_BUTTON_LEFT && chat_in_box((float)e->button.x / w, (float)e->button.y / h)) {
        chat_drag = true;
        chat_last_x = (float)e->button.x;
        chat_last_y = (float)e->button.y;
      }
      return true;
    case SDL_MOUSEMOTION:
      if (chat_drag) {
        chat_move(((float)e->motion.x - chat_last_x) / w, ((float)e->motion.y - chat_last_y) / h);
        chat_last_x = (float)e->motion.x;
        chat_last_y = (float)e->motion.y;
      }
      return true;
    case SDL_MOUSEBUTTONUP:
      if (e->button.button == SDL_BUTTON_LEFT && chat_drag) {
        chat_drag = false;
        chat_save_position();
      }
      return true;
    case SDL_MOUSEWHEEL: return true;
    default: return false;
  }
}

// Added to the file name so that shots taken within the same second don't share one.
static unsigned shot_counter;

static void take_screenshot(bool burst) {
  char name[96];
  unsigned long long seconds = (unsigned long long)time(nullptr);
  int n = (int)shot_counter++;
  if (burst) {
    snprintf(name, sizeof name, "burst_%llu_%d", seconds, n);
    vk_request_burst(name, 8);
  } else {
    snprintf(name, sizeof name, "shot_%llu_%d.png", seconds, n);
    vk_request_shot(name);
  }
}

// VORN_CLEAR_DRAW decides the renderer's first reading of the flag; F9 must start from the same value.
static int clear_draw_now() {
  int v = g_clear_draw.load();
  // Negative means the flag has not been decided yet, so the environment is consulted; without
  // this the first F9 could set the value already in effect.
  if (v < 0) {
    const char *env = getenv("VORN_CLEAR_DRAW");
    v = env && *env && atoi(env) != 0 ? 1 : 0;
  }
  return v;
}

// Reached only by fresh presses that no fullscreen, pause or chat shortcut took, as the last step
// of key_event.
static void debug_key(SDL_Scancode sc, uint16_t mod) {
  switch (sc) {
    case SDL_SCANCODE_ESCAPE:
      if (g_mouse.grab || g_mouse.captured) log_printf("[input] mouse released\n");
      g_mouse.grab = false;
      g_mouse.released = true;
      break;
    case SDL_SCANCODE_F7: vk_cycle_msaa(); break;
    case SDL_SCANCODE_F8: {
      // Steps through 0, 1, 2 and back to 0.
      int mode = (g_shadow_scissor_mode.load() + 1) % 3;
      g_shadow_scissor_mode.store(mode);
      log_printf("[input] F8: shadow scissor mode %d\n", mode);
      break;
    }
    case SDL_SCANCODE_F9: {
      int on = clear_draw_now() ? 0 : 1;
      g_clear_draw.store(on);
      log_printf("[input] F9: colour clears as %s\n", on ? "draws" : "vkCmdClearAttachments");
      break;
    }
    case SDL_SCANCODE_F10: g_dump_request.store(2); break;
    case SDL_SCANCODE_F11: ui_toggle_fullscreen(); break;
    case SDL_SCANCODE_F12: take_screenshot((mod & KMOD_SHIFT) != 0); break;
    default: break;
  }
}

static bool is_enter(SDL_Scancode sc) { return sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER; }

// A key the program takes on its press stays out of the game until it is released: its auto-repeats
// would set it again, and the game would see Enter held after Alt+Enter or after resuming a pause.
static void take_key(int sc) {
  if (sc < 0 || sc >= 512) return;
  g_keys.keys[sc] = 0;
  g_keys.taken[sc] = 1;
}

// Updates the game's key state first, then tries the shortcuts in order: Alt+Enter, pause, resume,
// chat, debug keys. A shortcut that acts calls take_key to undo the press just recorded.
static void key_event(const SDL_Event *e) {
  SDL_Scancode sc = e->key.keysym.scancode;
  if (sc < 512) {
    bool down = e->type == SDL_KEYDOWN;
    if (!down || !e->key.repeat) g_keys.taken[sc] = 0;  // a release, or a press of its own
    // For a taken key, auto-repeats leave taken set and this stays 0; the release clears taken,
    // and the next real press counts again.
    g_keys.keys[sc] = down && !g_keys.taken[sc];
  }
  if (e->type != SDL_KEYDOWN || e->key.repeat) return;
  // The modifier bits are needed as well: after one Alt+Enter a still held Alt is taken and reads
  // 0 in keys, yet a second Enter must toggle again.
  bool alt = g_keys.keys[SDL_SCANCODE_LALT] || g_keys.keys[SDL_SCANCODE_RALT] || (e->key.keysym.mod & KMOD_ALT);
  if (alt && is_enter(sc)) {
    ui_toggle_fullscreen();
    take_key(sc);
    // Only an Alt that is held is taken: one already up has nothing left to release.
    for (SDL_Scancode a : {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT})
      if (g_keys.keys[a]) take_key(a);
    return;
  }
  int pause_key = config_live_pause_key();
  if (pause_key > 0 && (int)sc == pause_key) {
    pause_toggle();
    take_key(sc);
    return;
  }
  if ((is_enter(sc) || sc == SDL_SCANCODE_ESCAPE) && pause_wanted()) {
    // When nothing is resumed the key goes on to the steps below, so Escape can still release the
    // mouse.
    if (pause_resume()) {
      take_key(sc);
      return;
    }
  }
  int chat_key = config_live_chat_key();
  if (chat_key > 0 && (int)sc == chat_key) {
    chat_open(chat_key);
    take_key(sc);
    return;
  }
  debug_key(sc, e->key.keysym.mod);
}

static void mouse_button_down(const SDL_Event *e) {
  int b = e->button.button;
  // Checked before any use of the click, so while a mod has the mouse a click neither captures it
  // nor reaches the game.
  if (b < 1 || b > 5 || host_input_mouse_free()) return;
  if (g_mouse.menu_ptr && !g_mouse.captured) {
    menu_ptr_click(b, e->button.clicks, (float)e->button.x, (float)e->button.y);
  } else if (!g_mouse.captured && !g_mouse.no_capture) {
    if (!g_mouse.grab) log_printf("[input] capturing the mouse\n");
    // The click that asks for capture is spent on that and isn't recorded as held, so it doesn't
    // also act in the game.
    g_mouse.grab = true;
    g_mouse.released = false;
  } else {
    g_keys.mouse_held |= 1u << b;
  }
}

static bool mute_in_background() { return config_editable().MuteInBackground != 0; }

// The raw state and the mods' share come first because the three handlers after them may each end
// the event. Whatever they pass on updates the game's own state below.
void host_input_event(const SDL_Event *e) {
  raw_state(e);
  mods_mouse_event(e);
  mods_key_event(e);
  if (overlay_event(e)) return;
  if (chat_mouse(e)) return;
  if (textinput_event(e)) return;
  switch (e->type) {
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        config_window_focus(true);
        if (mute_in_background()) log_printf("[input] window focused: sound back\n");
      } else if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // Releases made in another window may never arrive, so held keys and buttons are dropped
        // and the mouse is let go.
        memset(g_keys.keys, 0, sizeof g_keys.keys);
        g_keys.mouse_held = 0;
        g_mouse.grab = false;
        g_mouse.released = true;
        config_window_focus(false);
        if (mute_in_background()) log_printf("[input] window in the background: sound muted\n");
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: key_event(e); break;
    case SDL_MOUSEMOTION:
      if (g_mouse.captured) {
        // Added up, since several motions can arrive before the sum is read. Capture uses relative
        // motion; the menu pointer uses the position in the window.
        g_mouse.dx += (float)e->motion.xrel;
        g_mouse.dy += (float)e->motion.yrel;
      } else if (g_mouse.menu_ptr) {
        menu_ptr_move((float)e->motion.x, (float)e->motion.y);
      }
      break;
    case SDL_MOUSEBUTTONDOWN: mouse_button_down(e); break;
    case SDL_MOUSEBUTTONUP:
      // Done in whatever mode the mouse now is, so a button pressed during capture can still be
      // let go after capture has ended.
      if (e->button.button < 32) g_keys.mouse_held &= ~(1u << e->button.button);
      if (e->button.button == 1) g_mouse.menu_ptr_drag = false;
      break;
    case SDL_MOUSEWHEEL: {
      int n = wheel_notches(e->wheel);
      if (!n) break;
      if (g_mouse.captured)
        wheel_turn(n);
      else if (g_mouse.menu_ptr)
        menu_ptr_wheel(n);
      break;
    }
    case SDL_CONTROLLERDEVICEADDED: open_pad_at(e->cdevice.which); break;  // SDL2: a device index
    case SDL_CONTROLLERDEVICEREMOVED: close_pad(e->cdevice.which); break;  // an instance id
    default: break;
  }
}

// ---- Held inputs ----

static bool pad_held(input_code code) {
  if (!pad) return false;
  // Triggers are axes from 0 to 32767 in SDL; past 8000, about a quarter of the pull, counts as
  // pressed.
  if (code == IN_PAD_LTRIGGER) return SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 8000;
  if (code == IN_PAD_RTRIGGER) return SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 8000;
  // The remaining codes are IN_PAD plus SDL's button number; numbers beyond SDL's range read as
  // not held.
  int b = (int)(code - IN_PAD);
  return b < SDL_CONTROLLER_BUTTON_MAX && SDL_GameControllerGetButton(pad, (SDL_GameControllerButton)b);
}

// Tests any input code against the game's filtered state, so a key taken by a shortcut reads as
// up. Clicks in mouse_clicked and both wheel windows count too; the first argument is ignored, and
// unknown codes answer false.
bool act_phys_held(void *, input_code code) {
  if (code >= 1 && code <= 511) return g_keys.keys[code] != 0;
  if (code >= IN_MOUSE_LEFT && code <= IN_MOUSE_X2)
    return ((g_keys.mouse_held | g_keys.mouse_clicked) >> (code - IN_MOUSE)) & 1;
  if (code == IN_WHEEL_UP || code == IN_WHEEL_DOWN) {
    int d = code == IN_WHEEL_UP ? 0 : 1;
    uint64_t now = host_input_now();
    return now < g_keys.wheel_until[d] || now < g_keys.act_wheel_until[d];
  }
  if (code >= IN_PAD && code < IN_PAD + 0x80) return pad_held(code);
  return false;
}

// Narrower than act_phys_held: it leaves out mouse_clicked, act_wheel_until and controller codes,
// and reads the wheel only on request.
static bool key_code_held(int32_t code, bool with_wheel) {
  if (code >= 1 && code <= 511) return g_keys.keys[code] != 0;
  if (code >= (int32_t)IN_MOUSE_LEFT && code <= (int32_t)IN_MOUSE_X2) return (g_keys.mouse_held >> (code - IN_MOUSE)) & 1;
  if (with_wheel && (code == (int32_t)IN_WHEEL_UP || code == (int32_t)IN_WHEEL_DOWN))
    return host_input_now() < g_keys.wheel_until[code == (int32_t)IN_WHEEL_UP ? 0 : 1];
  return false;
}

bool bind_held(int index, bool with_wheel) {
  return key_code_held(config_live_bind(index, 0), with_wheel) || key_code_held(config_live_bind(index, 1), with_wheel);
}

// Also the order of reporting: host_input_held lists these before keys and mouse, so controller
// inputs are the last to be dropped when the array is small.
static const input_code pad_capture_codes[16] = {0x2000, 0x2001, 0x2002, 0x2003, 0x2009, 0x200a, 0x2040, 0x2041,
                                                 0x2007, 0x2008, 0x200b, 0x200c, 0x200d, 0x200e, 0x2006, 0x2004};

// Keys, mouse and wheel come from the ui_ state, so inputs the overlay swallowed are still listed.
// Codes beyond capacity are dropped and the answer counts only those written.
int host_input_held(input_code *out, int capacity) {
  int n = 0;
  auto add = [&](input_code c) {
    if (n < capacity) out[n++] = c;
  };
  for (input_code c : pad_capture_codes)
    if (act_phys_held(nullptr, c)) add(c);
  for (input_code k = 1; k <= 511; k++)
    if (g_keys.ui_keys[k]) add(k);
  for (int b = 1; b <= 5; b++)
    if (g_keys.ui_mouse >> b & 1) add(IN_MOUSE + (input_code)b);
  uint64_t now = host_input_now();
  if (now < g_keys.ui_wheel_until[0]) add(IN_WHEEL_UP);
  if (now < g_keys.ui_wheel_until[1]) add(IN_WHEEL_DOWN);
  return n;
}

// [Keybinds] index to console button: the four move keys and Walk none, the item keys none either.
static const int bind_buttons[23] = {-1, -1, -1, -1, -1, 0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 13, 15, 12, 14, 4, 5, -2, -2};

// Buttons whose place is the same on every controller; the four face buttons are missing because
// host_face_button decides them.
static const struct {
  int button;
  input_code code;
} fixed_pad[12] = {{BTN_L, 0x2009},     {BTN_R, 0x200a},    {BTN_PLUS, 0x2006},   {BTN_MINUS, 0x2004},
                   {BTN_UP, 0x200b},    {BTN_DOWN, 0x200c}, {BTN_LEFT, 0x200d},   {BTN_RIGHT, 0x200e},
                   {BTN_LSTICK, 0x2007}, {BTN_RSTICK, 0x2008}, {BTN_ZL, 0x2040}, {BTN_ZR, 0x2041}};

// By position south, east, west, north: the console's own layout, and that of controllers labelled
// A, B, X, Y from south.
static const int switch_at[4] = {BTN_B, BTN_A, BTN_Y, BTN_X};
static const int xbox_at[4] = {BTN_A, BTN_B, BTN_X, BTN_Y};

int host_face_button(int position) {
  if (position < 0 || position > 3) return -1;
  // With the setting at 1 and a controller labelled A from south, position 0 gives BTN_A;
  // otherwise, and with no controller in use, it gives BTN_B. Positions outside 0 to 3 give -1.
  if (config_live_face_buttons() == 1 && pad && !pad_labels_by_position(pad)) return xbox_at[position];
  return switch_at[position];
}

int act_sw_sources(void *, int button, int scheme, input_code *out, int capacity) {
  int n = 0;
  // Scheme 1 lists keyboard and mouse binds, up to two codes for each matching entry: button 13
  // matches only index 15 and yields its two slots. Unset slots are passed over. Any other scheme
  // lists controller codes.
  if (scheme == 1) {
    for (int i = 0; i < 23; i++) {
      if (bind_buttons[i] != button) continue;
      for (int slot = 0; slot < 2; slot++) {
        int32_t c = config_live_bind(i, slot);
        if (c > 0 && n < capacity) out[n++] = (input_code)c;
      }
    }
    return n;
  }
  for (const auto &f : fixed_pad)
    if (f.button == button && n < capacity) out[n++] = f.code;
  for (int position = 0; position < 4; position++)
    if (host_face_button(position) == button && n < capacity) out[n++] = IN_PAD + (input_code)position;
  return n;
}

int host_input_sw_sources(int button, int scheme, input_code *out, int capacity) {
  return act_sw_sources(nullptr, button, scheme, out, capacity);
}

// ---- Scripted steps ----

static input_step script[INPUT_STEPS];
// -1 means no script was begun, 0 one begun but still empty; host_input_steps hands this
// difference to its caller.
static int nscript = -1;

const input_step *host_input_steps(int *count) {
  *count = nscript;
  // The live array, not a copy: add_step may append to it or move entries within it.
  return script;
}

void host_input_steps_begin() {
  if (nscript < 0) nscript = 0;
}

void host_input_steps_reset() { nscript = -1; }

// A name's index is its bit in the step's buttons: "ZL" is entry 8 and sets 0x100.
static const char *const step_names[16] = {"A",  "B",  "X",  "Y",    "LSTICK", "RSTICK", "L",     "R",
                                           "ZL", "ZR", "PLUS", "MINUS", "LEFT", "UP",     "RIGHT", "DOWN"};

bool add_step(const char *name, uint64_t first, uint64_t frames) {
  if (!name) return false;
  // Stick 255 marks a step that moves no stick; a stick step replaces it with 0 or 1 and leaves
  // buttons at 0.
  input_step s = {first, frames, 0, 255, 0, 0};
  int stick = strncmp(name, "STICK_", 6) == 0 ? 0 : strncmp(name, "RSTICK_", 7) == 0 ? 1 : -1;
  if (stick >= 0) {
    const char *rest = name + (stick ? 7 : 6);
    int x = strstr(rest, "LEFT") ? -1 : strstr(rest, "RIGHT") ? 1 : 0;
    int y = strstr(rest, "DOWN") ? -1 : strstr(rest, "UP") ? 1 : 0;
    // 23170 is 32767 divided by the square root of 2, so a diagonal tilts as far as a straight
    // push: "STICK_UPLEFT" gives x -23170 and y 23170. With no direction in the name, both axes
    // are 0.
    int32_t amount = x && y ? 23170 : 32767;
    s.stick = (uint8_t)stick;
    s.x = x * amount;
    s.y = y * amount;
  } else {
    int b = -1;
    for (int i = 0; i < 16; i++)
      if (strcmp(name, step_names[i]) == 0) b = i;
    if (b < 0) return false;
    s.buttons = 1ull << b;
  }
  if (nscript < 0) nscript = 0;
  // When full, steps already over are squeezed out in order: one with first 100 and frames 5 goes
  // once the present count reaches 105. If none is over, the new step is refused.
  if (nscript == INPUT_STEPS) {
    int kept = 0;
    for (int i = 0; i < nscript; i++)
      if (g_present_count < script[i].first + script[i].frames) script[kept++] = script[i];
    nscript = kept;
    if (nscript == INPUT_STEPS) return false;
  }
  script[nscript++] = s;
  return true;
}

// Starts at the next present, since the current count has already been reached.
bool host_input_press(const char *name, uint64_t frames) { return add_step(name, g_present_count + 1, frames); }

bool input_step_piece(const char *piece) {
  unsigned long long first, frames;
  char name[32], extra;
  // "120:A:3" holds A for 3 frames from frame 120. Exactly three conversions are required:
  // anything after the last number fills extra and makes four, which is refused, as is a name
  // add_step doesn't know.
  return sscanf(piece, "%llu:%31[^:]:%llu%c", &first, name, &frames, &extra) == 3 && add_step(name, first, frames);
}
