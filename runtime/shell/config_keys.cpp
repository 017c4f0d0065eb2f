// Key names of the settings file (SDL's scancode names plus a few of the program's own, in one code space
// with the mouse buttons and the wheel), the keys value kind, and the 23 bindings with their plugin
// overrides as live words the input layer reads.
#include "shell/config.h"
#include "shell/config_internal.h"

#include <SDL.h>
#include <atomic>
#include <cstring>
#include <strings.h>

struct own_name {
  int32_t code;
  const char *name;
};

// SDL's names of these keys hold "," ";" or "#", which separate or end values in the settings file.
static const own_name OWN_NAMES[] = {
    {51, "Semicolon"},       {54, "Comma"},          {133, "Keypad Comma"}, {204, "Keypad Hash"},
    {KEY_MOUSE_LEFT, "Mouse Left"}, {KEY_MOUSE_MIDDLE, "Mouse Middle"}, {KEY_MOUSE_RIGHT, "Mouse Right"},
    {KEY_MOUSE_4, "Mouse 4"},  {KEY_MOUSE_5, "Mouse 5"},  {KEY_WHEEL_UP, "Wheel Up"},
    {KEY_WHEEL_DOWN, "Wheel Down"},
};

const key_reserved_def key_reserved[] = {
    {41, "Release mouse"}, {58, "Settings"}, {73, "Forge menu"},  {64, "Debug"},      {65, "Debug"},
    {66, "Debug"},         {67, "Debug"},    {68, "Full screen"}, {69, "Screenshot"},
};
const int key_reserved_count = sizeof key_reserved / sizeof key_reserved[0];

const char *config_key_reserved(int32_t code) {
  for (const key_reserved_def &k : key_reserved)
    if (k.code == code) return k.label;
  return nullptr;
}

const char *config_key_name(int32_t code) {
  for (const own_name &n : OWN_NAMES)
    if (n.code == code) return n.name;
  if (code < 1 || code > 511) return "";
  const char *name = SDL_GetScancodeName((SDL_Scancode)code);
  if (!name || !*name || strpbrk(name, ",;#")) return "";
  // SDL2 gives some codes the name of another key (158 is a second "Return", which reads back as 40);
  // such a code could never be read back from the file, so it counts as unnamed.
  if (SDL_GetScancodeFromName(name) != (SDL_Scancode)code) return "";
  return name;
}

int32_t config_key_code(const char *name) {
  if (!name || !*name) return 0;
  for (const own_name &n : OWN_NAMES)
    if (strcasecmp(n.name, name) == 0) return n.code;
  int32_t code = (int32_t)SDL_GetScancodeFromName(name);
  if (code <= 0 || !*config_key_name(code)) return 0;
  return code;
}

static bool bindable(int32_t code) { return code != 0 && *config_key_name(code) && !config_key_reserved(code); }

bool config_keys_valid(const int32_t pair[2]) {
  for (int i = 0; i < 2; i++)
    if (pair[i] != 0 && (!*config_key_name(pair[i]) || config_key_reserved(pair[i]))) return false;
  return true;
}

bool config_parse_keys(const char *text, int32_t pair[2]) {
  if (!text || !pair) return false;
  char norm[256];
  config_normalize(text, norm, 255);
  // Normalising drops "-", which is also the name of a key: only a text of white space alone is empty.
  bool blank = text[strspn(text, " \t\r\n\v\f")] == 0;
  if (blank || strcmp(norm, "none") == 0) {
    pair[0] = pair[1] = 0;
    return true;
  }
  int32_t codes[2] = {0, 0};
  int n = 0;
  const char *p = text;
  for (;;) {
    const char *end = p + strcspn(p, ",");
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    const char *last = end;
    while (last > p && (last[-1] == ' ' || last[-1] == '\t' || last[-1] == '\r' || last[-1] == '\n')) last--;
    size_t len = (size_t)(last - p);
    if (len == 0 || len > 63) return false;  // no key name is longer
    char piece[64];
    memcpy(piece, p, len);
    piece[len] = 0;
    int32_t code = config_key_code(piece);
    if (!bindable(code)) return false;
    if (n == 2) return false;
    if (!(n == 1 && code == codes[0])) codes[n++] = code;
    if (!*end) break;
    p = end + 1;
  }
  pair[0] = codes[0];
  pair[1] = codes[1];
  return true;
}

void config_format_keys(const int32_t pair[2], char *buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = 0;
  size_t used = 0;
  for (int i = 0; i < 2 && pair; i++) {
    if (i == 1 && pair[1] == 0) break;
    const char *name = config_key_name(pair[i]);
    if (!*name) continue;
    int n = snprintf(buffer + used, capacity - used, "%s%s", used ? ", " : "", name);
    if (n < 0) return;
    used += (size_t)n;
    if (used >= capacity) return;
  }
  if (used == 0) snprintf(buffer, capacity, "None");
}

// ---- Bindings ----

static std::atomic<int32_t> player_bind[CONFIG_BINDINGS][2];
static std::atomic<int32_t> mod_bind[CONFIG_BINDINGS][2];
static std::atomic<uint32_t> mod_set[CONFIG_BINDINGS];

static bool bind_index_ok(int index) { return index >= 0 && index < CONFIG_BINDINGS; }

const setting_def *config_bind_setting(int index) {
  if (!bind_index_ok(index)) return nullptr;
  uint32_t field = (uint32_t)(offsetof(Config, Keybinds) + 8 * index);
  for (int i = 0; i < g_nsettings; i++)
    if (g_settings[i].kind == KIND_KEYS && g_settings[i].field == field) return &g_settings[i];
  return nullptr;
}

void config_mod_bind(int index, const int32_t *pair) {
  if (!bind_index_ok(index)) return;
  if (!pair) {
    mod_set[index].store(0, std::memory_order_release);
    return;
  }
  mod_bind[index][0].store(pair[0], std::memory_order_relaxed);
  mod_bind[index][1].store(pair[1], std::memory_order_relaxed);
  mod_set[index].store(1, std::memory_order_release);
}

bool config_mod_bound(int index) {
  return bind_index_ok(index) && mod_set[index].load(std::memory_order_acquire) != 0;
}

int32_t config_player_bind(int index, int slot) {
  if (!bind_index_ok(index) || slot < 0 || slot > 1) return 0;
  return player_bind[index][slot].load(std::memory_order_relaxed);
}

int32_t config_live_bind(int index, int slot) {
  if (!bind_index_ok(index) || slot < 0 || slot > 1) return 0;
  if (mod_set[index].load(std::memory_order_acquire)) return mod_bind[index][slot].load(std::memory_order_relaxed);
  return player_bind[index][slot].load(std::memory_order_relaxed);
}

void config_publish_bind(int index, const int32_t pair[2]) {
  if (!bind_index_ok(index)) return;
  player_bind[index][0].store(pair[0], std::memory_order_relaxed);
  player_bind[index][1].store(pair[1], std::memory_order_relaxed);
}
