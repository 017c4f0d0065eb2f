// The Dear ImGui 1.86 compatibility layer: key index space, menu pad, separator text, atlas scale.
#include "ui/imgui_compat.h"

#include <SDL.h>

#include <atomic>
#include <cstring>

// Scancodes the overlay passes to ImGui (letters and the rest); every other scancode is no key.
static bool known_scancode(int sc) {
  // The ranges rest on SDL's scancode order, which follows the USB key table: A to Z, then 1 to 9,
  // then 0.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_0) return true;                // letters, digits
  if (sc >= SDL_SCANCODE_RETURN && sc <= SDL_SCANCODE_SLASH && sc != SDL_SCANCODE_NONUSHASH) return true;
  if (sc >= SDL_SCANCODE_CAPSLOCK && sc <= SDL_SCANCODE_KP_PERIOD) return true;  // F1-F12 .. keypad
  if (sc == SDL_SCANCODE_APPLICATION || sc == SDL_SCANCODE_KP_EQUALS) return true;
  if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return true;
  return false;
}

int key_of(int scancode, int keycode) {
  // Tested before the scancode so that letters follow the layout: on AZERTY the key at the US Q
  // position has scancode 20 but keycode 'a', which gives SDL_SCANCODE_A + 0 = 4. Keycodes outside
  // a to z, as on a Cyrillic layout, fall through to the key's position.
  if (keycode >= 'a' && keycode <= 'z') return SDL_SCANCODE_A + (keycode - 'a');
  if (scancode <= 0 || scancode >= 512) return 0;
  return known_scancode(scancode) ? scancode : 0;
}

void ovc_keymap_init(ImGuiIO &io) {
  static const int map[][2] = {
      {ImGuiKey_Tab, SDL_SCANCODE_TAB},         {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
      {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
      {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
      {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
      {ImGuiKey_End, SDL_SCANCODE_END},           {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
      {ImGuiKey_Delete, SDL_SCANCODE_DELETE},     {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
      {ImGuiKey_Space, SDL_SCANCODE_SPACE},       {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
      {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},     {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
      {ImGuiKey_A, SDL_SCANCODE_A},               {ImGuiKey_C, SDL_SCANCODE_C},
      {ImGuiKey_V, SDL_SCANCODE_V},               {ImGuiKey_X, SDL_SCANCODE_X},
      {ImGuiKey_Y, SDL_SCANCODE_Y},               {ImGuiKey_Z, SDL_SCANCODE_Z},
  };
  static_assert(sizeof map / sizeof map[0] == ImGuiKey_COUNT, "every named key of 1.86 is mapped");
  // ImGui finds its named keys in KeysDown through KeyMap, so KeysDown has to be written with the
  // same indexes that key_of returns.
  for (const auto &m : map) io.KeyMap[m[0]] = m[1];
}

// Index 0 is refused because key_of returns it for a key with no place in this space.
bool ovc_key_down(int key) { return key > 0 && key < 512 && ImGui::GetIO().KeysDown[key]; }
// With repeat off this is true only in the frame the key went down, while ovc_key_down stays true
// as long as it is held.
bool ovc_key_pressed(int key) { return key > 0 && key < 512 && ImGui::IsKeyPressed(key, false); }

// The raw keys and the pad are the frame builder's own (one thread builds frames).
static bool s_keys_raw[512];
void ovc_key_event(int key, bool down) {
  if (key > 0 && key < 512) s_keys_raw[key] = down;
}
bool ovc_key_raw(int key) { return key > 0 && key < 512 && s_keys_raw[key]; }
void ovc_keys_raw_clear() { memset(s_keys_raw, 0, sizeof s_keys_raw); }


static bool s_pad[OVC_PAD_COUNT], s_pad_prev[OVC_PAD_COUNT];

void ovc_pad_set(const bool down[OVC_PAD_COUNT]) {
  for (int i = 0; i < OVC_PAD_COUNT; i++) {
    // The old state is saved before it is overwritten. A second call in the same frame with the
    // button still held would set both arrays, and ovc_pad_pressed would miss the press.
    s_pad_prev[i] = s_pad[i];
    s_pad[i] = down[i];
  }
}
bool ovc_pad_down(int b) { return b >= 0 && b < OVC_PAD_COUNT && s_pad[b]; }
bool ovc_pad_pressed(int b) { return b >= 0 && b < OVC_PAD_COUNT && s_pad[b] && !s_pad_prev[b]; }

void ovc_separator_text(const char *text) {
  ImGui::Separator();
  // Passed through %s so that a percent sign in the text is printed and not read as a format.
  ImGui::TextDisabled("%s", text);
}

static float s_atlas_size;
static std::atomic<unsigned> s_atlas_gen;

bool ovc_atlas_build() {
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  // A failed build leaves the recorded size and the generation as they were.
  if (!atlas->Build()) return false;
  if (!atlas->ConfigData.empty()) s_atlas_size = atlas->ConfigData[0].SizePixels;
  s_atlas_gen.fetch_add(1);
  return true;
}

bool ovc_atlas_set_size(float size_px) {
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  if (atlas->ConfigData.empty()) return false;
  float was = atlas->ConfigData[0].SizePixels;
  for (ImFontConfig &c : atlas->ConfigData) c.SizePixels = size_px;
  if (ovc_atlas_build()) return true;
  for (ImFontConfig &c : atlas->ConfigData) c.SizePixels = was;
  // When this rebuild succeeds it raises the generation although the function returns false: the
  // texture was made again and needs a new upload.
  ovc_atlas_build();
  return false;
}

float ovc_atlas_size() { return s_atlas_size; }
unsigned ovc_atlas_generation() { return s_atlas_gen.load(); }
