// The plugin API's input calls: one snapshot per game frame of the console controller, the host keyboard
// and mouse and a touch position in the console screen's 1280 x 720 coordinates, the twenty queries over
// it, and the plugins' overrides of the keyboard bindings of the console buttons.
#include <SDL.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "game/enhance_input.h"
#include "input/host_input.h"
#include "input/input_pub.h"
#include "mods/forge.h"
#include "mods/forge_api.h"
#include "mods/forge_deps.h"
#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/textinput.h"
#include "shell/ui.h"
#include "ui/overlay.h"

bool forge_guest_ok(uint32_t address, uint64_t length) {
  if (!address || length > 0xFFFFFFFFull - address + 1) return false;
  return kernel_mapped(address, (uint32_t)length) || hle_allocated(address, (uint32_t)length);
}

namespace {

const uint8_t *sdl_keyboard(int *count) { return SDL_GetKeyboardState(count); }
bool sdl_window_size(int *w, int *h) {
  SDL_Window *window = ui_window();
  if (!window) return false;
  SDL_GetWindowSize(window, w, h);
  return true;
}
bool sdl_relative() { return SDL_GetRelativeMouseMode() == SDL_TRUE; }
bool typing() { return textinput_active() || overlay_wants_text() || chat_active(); }

forge_input_state in;

}  // namespace

forge_input_sources g_forge_input = {input_npad_state, sdl_keyboard,          sdl_window_size,   sdl_relative,
                                     host_input_mouse_take, host_input_key_take, overlay_menu_open, typing};

const forge_input_state *forge_input_state_now() { return &in; }
void forge_input_reset() { memset(&in, 0, sizeof in); }

bool window_to_screen(int w, int h, float x, float y, float *sx, float *sy) {
  if (w <= 0 || h <= 0) return false;
  float a = g_render_aspect > 0 ? g_render_aspect : 16.0f / 9.0f;
  float pw = (float)w, ph = (float)h;
  if ((float)w / (float)h > a) pw = a * (float)h;
  else ph = (float)w / a;
  float u = (x - ((float)w - pw) / 2) / pw, v = (y - ((float)h - ph) / 2) / ph;
  if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) return false;
  float b = g_ui_anchor_aspect > 0 && g_ui_anchor_aspect < a ? g_ui_anchor_aspect : a;
  float k = b / a;
  float cu = (u - (1 - k) / 2) / k;
  cu = cu < 0 ? 0 : cu > 1 ? 1 : cu;
  *sx = fminf(floorf(cu * 1280), 1279);
  *sy = fminf(floorf(v * 720), 719);
  return true;
}

void forge_input_snapshot() {
  const forge_input_sources &src = g_forge_input;
  in.in_prev = in.in_now;
  in.in_now = src.npad(in.in_sticks);
  in.in_connected = 1;
  // Keys typed into a text field or into an open menu are not the plugins' to read (hotkeys would fire
  // on typed letters, and a typed secret would be readable).
  bool menu = src.menu_open(), masked = menu || src.typing();
  memcpy(in.keys_prev, in.keys_now, sizeof in.keys_now);
  memset(in.keys_now, 0, sizeof in.keys_now);
  int count = 0;
  const uint8_t *keys = src.keyboard(&count);
  if (keys && !masked) memcpy(in.keys_now, keys, count < 0 ? 0 : count > 256 ? 256 : (size_t)count);
  int w = 0, h = 0;
  bool window = src.window_size(&w, &h), relative = src.relative();
  mod_mouse m{};
  src.mouse_take(&m);
  // Touch is the left button on the record: held now, or pressed since the last frame (a click shorter
  // than a frame still touches).
  float sx, sy;
  bool on_screen = window && !menu && !relative && window_to_screen(w, h, m.x, m.y, &sx, &sy);
  in.touch_down = on_screen && (m.buttons & 1);
  if (in.touch_down) in.touch_x = sx, in.touch_y = sy;
  in.mouse_on = on_screen && m.inside;
  if (in.mouse_on) in.mouse_x = sx, in.mouse_y = sy;
  in.mouse_dx = menu ? 0 : m.dx;
  in.mouse_dy = menu ? 0 : m.dy;
  in.mouse_buttons = m.buttons;
  int32_t key = src.key_take();
  in.pressed_key = masked ? 0 : key;
}

namespace {

bool bit(uint64_t v, uint32_t b) { return b < 64 && (v >> b & 1); }
uint8_t key(const uint8_t *keys, uint32_t code) { return code < 256 ? keys[code] != 0 : 0; }

// Stores the floats at the addresses that are not 0; false when one of them is not writable (that one is
// skipped, and a call that answers a flag answers 0).
bool store_pair(uint32_t ax, uint32_t ay, float x, float y) {
  bool ok = true;
  if (ax) {
    if (forge_guest_ok(ax, 4)) memcpy(g_guest_base + ax, &x, 4);
    else ok = false;
  }
  if (ay) {
    if (forge_guest_ok(ay, 4)) memcpy(g_guest_base + ay, &y, 4);
    else ok = false;
  }
  return ok;
}

float stick(int32_t v) {
  float f = (float)v / 32767.0f;
  return f < -1 ? -1 : f > 1 ? 1 : f;
}

void f_in_down(guest_cpu *ctx) { ctx->r[0] = bit(in.in_now, ctx->r[0]); }
void f_in_pressed(guest_cpu *ctx) { ctx->r[0] = bit(in.in_now, ctx->r[0]) && !bit(in.in_prev, ctx->r[0]); }
void f_in_released(guest_cpu *ctx) { ctx->r[0] = !bit(in.in_now, ctx->r[0]) && bit(in.in_prev, ctx->r[0]); }
void f_in_connected(guest_cpu *ctx) { ctx->r[0] = in.in_connected; }
void f_in_stick_l(guest_cpu *ctx) { store_pair(ctx->r[0], ctx->r[1], stick(in.in_sticks[0]), stick(in.in_sticks[1])); }
void f_in_stick_r(guest_cpu *ctx) { store_pair(ctx->r[0], ctx->r[1], stick(in.in_sticks[2]), stick(in.in_sticks[3])); }

void f_in_touch(guest_cpu *ctx) {
  if (!in.touch_down) {
    ctx->r[0] = 0;
    return;
  }
  ctx->r[0] = store_pair(ctx->r[0], ctx->r[1], in.touch_x, in.touch_y);
}

void f_in_mouse(guest_cpu *ctx) {
  if (!in.mouse_on) {
    ctx->r[0] = 0;
    return;
  }
  bool ok = store_pair(ctx->r[0], ctx->r[1], in.mouse_x, in.mouse_y);
  if (uint32_t ab = ctx->r[2]) {
    if (forge_guest_ok(ab, 4)) memcpy(g_guest_base + ab, &in.mouse_buttons, 4);
    else ok = false;
  }
  ctx->r[0] = ok;
}

void f_in_mouse_move(guest_cpu *ctx) { store_pair(ctx->r[0], ctx->r[1], in.mouse_dx, in.mouse_dy); }
void f_in_mouse_free(guest_cpu *ctx) { host_input_set_mouse_free(ctx->r[0] & 0xFF); }

void f_key_down(guest_cpu *ctx) { ctx->r[0] = key(in.keys_now, ctx->r[0]); }
void f_key_pressed(guest_cpu *ctx) { ctx->r[0] = key(in.keys_now, ctx->r[0]) && !key(in.keys_prev, ctx->r[0]); }
void f_key_released(guest_cpu *ctx) { ctx->r[0] = !key(in.keys_now, ctx->r[0]) && key(in.keys_prev, ctx->r[0]); }
void f_shift(guest_cpu *ctx) { ctx->r[0] = key(in.keys_now, 225) || key(in.keys_now, 229); }
void f_ctrl(guest_cpu *ctx) { ctx->r[0] = key(in.keys_now, 224) || key(in.keys_now, 228); }
void f_alt(guest_cpu *ctx) { ctx->r[0] = key(in.keys_now, 226) || key(in.keys_now, 230); }

// Copies text into the guest buffer of `size` bytes (cut to size - 1); false when the bytes it would
// write are not writable. A null buffer or a size of 0 copies nothing and succeeds.
bool copy_out(uint32_t buffer, uint32_t size, const char *text) {
  if (!buffer || !size) return true;
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  if (!forge_guest_ok(buffer, n + 1)) return false;
  memcpy(g_guest_base + buffer, text, n);
  g_guest_base[buffer + n] = 0;
  return true;
}

void f_in_key_pressed(guest_cpu *ctx) {
  const char *name = config_key_name(in.pressed_key);
  ctx->r[0] = in.pressed_key && *name && copy_out(ctx->r[0], ctx->r[1], name);
}

// The key-binding setting a plugin names: the settings store's name matching over the 23 of [Keybinds]
// only, so that no setting of another section with the same name shadows one of them.
int bind_index(uint32_t name_address) {
  char name[64], norm[64];
  if (!forge_gstr(name, 63, name_address)) return -1;
  config_normalize(name, norm, 63);
  if (!norm[0]) return -1;
  for (int i = 0; i < CONFIG_BINDINGS; i++) {
    const setting_def *row = config_bind_setting(i);
    if (row && config_match_name(row->key, norm) >= 0) return i;
  }
  return -1;
}

void f_in_set_keybind(guest_cpu *ctx) {
  int i = bind_index(ctx->r[0]);
  uint32_t keys_address = ctx->r[1];
  ctx->r[0] = 0;
  if (i < 0) return;
  if (!keys_address) {
    config_mod_bind(i, nullptr);
    ctx->r[0] = 1;
    return;
  }
  char text[256];
  forge_gstr(text, 255, keys_address);
  int32_t pair[2] = {0, 0};
  if (!config_parse_keys(text, pair)) return;
  if (!pair[0]) {
    const char *t = text + strspn(text, " \t");
    if (strncasecmp(t, "none", 4) != 0) return;
  }
  int32_t chat = config_live_chat_key(), pause = config_live_pause_key();
  for (int32_t k : pair)
    if (k && (k == chat || k == pause)) return;
  config_mod_bind(i, pair);
  ctx->r[0] = 1;
}

void answer_keys(guest_cpu *ctx, const int32_t pair[2]) {
  char text[128];
  config_format_keys(pair, text, sizeof text);
  ctx->r[0] = copy_out(ctx->r[1], ctx->r[2], text);
}

void f_in_get_keybind(guest_cpu *ctx) {
  int i = bind_index(ctx->r[0]);
  if (i < 0) {
    ctx->r[0] = 0;
    return;
  }
  int32_t pair[2] = {config_player_bind(i, 0), config_player_bind(i, 1)};
  answer_keys(ctx, pair);
}

void f_in_get_mod_keybind(guest_cpu *ctx) {
  int i = bind_index(ctx->r[0]);
  if (i < 0 || !config_mod_bound(i)) {
    ctx->r[0] = 0;
    return;
  }
  int32_t pair[2] = {config_live_bind(i, 0), config_live_bind(i, 1)};
  answer_keys(ctx, pair);
}

}  // namespace

HLE_IMPL_NAMED("forge_input_isDown", f_in_down);
HLE_IMPL_NAMED("forge_input_isPressed", f_in_pressed);
HLE_IMPL_NAMED("forge_input_isReleased", f_in_released);
HLE_IMPL_NAMED("forge_input_isConnected", f_in_connected);
HLE_IMPL_NAMED("forge_input_getStickL", f_in_stick_l);
HLE_IMPL_NAMED("forge_input_getStickR", f_in_stick_r);
HLE_IMPL_NAMED("forge_input_getTouch", f_in_touch);
HLE_IMPL_NAMED("forge_input_getMouse", f_in_mouse);
HLE_IMPL_NAMED("forge_input_getMouseMove", f_in_mouse_move);
HLE_IMPL_NAMED("forge_input_setMouseFree", f_in_mouse_free);
HLE_IMPL_NAMED("forge_input_isKeyDown", f_key_down);
HLE_IMPL_NAMED("forge_input_isKeyPressed", f_key_pressed);
HLE_IMPL_NAMED("forge_input_isKeyReleased", f_key_released);
HLE_IMPL_NAMED("forge_input_isShiftDown", f_shift);
HLE_IMPL_NAMED("forge_input_isCtrlDown", f_ctrl);
HLE_IMPL_NAMED("forge_input_isAltDown", f_alt);
HLE_IMPL_NAMED("forge_input_getKeyPressed", f_in_key_pressed);
HLE_IMPL_NAMED("forge_input_setKeybind", f_in_set_keybind);
HLE_IMPL_NAMED("forge_input_getKeybind", f_in_get_keybind);
HLE_IMPL_NAMED("forge_input_getModKeybind", f_in_get_mod_keybind);
