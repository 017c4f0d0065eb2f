// The Forge plugin host: plugin discovery, loading and start, its log with the guest-varargs formatter,
// Forge's own settings file, and the game singletons that plugins look up.
#pragma once
#include <cstddef>
#include <cstdint>

struct guest_cpu;
struct guest_module;

// ---- Logging ----
enum { FORGE_DEBUG = 0, FORGE_INFO = 1, FORGE_WARN = 2, FORGE_ERROR = 3 };
// "[forge] [LEVEL] message\n" when level is not below the level in force; the message is cut at 511 bytes.
void flog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int forge_level();                 // the level in force (info until forge_init settles it)
void forge_set_level(int level);   // for start-up and tests
// Reads VORN_FORGE_LOG ("debug", "info", "warn", "error", any case): true when it chose the level.
bool forge_env_level();

// ---- Guest memory ----
// Copies the guest text at address into out (room for limit characters and the NUL): stops at the NUL,
// after limit characters or before the first unmapped byte; null or unmapped gives "". Returns the length.
size_t forge_gstr(char *out, size_t limit, uint32_t address);
// The word at a guest address, 0 when it is not mapped.
uint32_t forge_gword(uint32_t address);

// ---- The guest-varargs formatter ----
// Arguments as a variadic guest call lays them out: core registers r[next..3], then stack words from
// stack; a 64-bit value takes an even register pair or the next 8-aligned stack slot, after which no
// register is used.
struct forge_args {
  uint32_t r[4];
  int next;
  uint32_t stack;
};
// Formats into out (size bytes, always terminated); an unknown conversion ends the text. Returns the length.
size_t gformat(char *out, size_t size, const char *format, forge_args *args);
char *forge_format(char *out, size_t size, const char *format, const uint32_t *registers, int first, uint32_t stack);

// ---- Forge's settings file (nativeNX/forge/config.ini) ----
struct forge_config {
  int level;        // 0 debug .. 3 error
  int menu_key;     // SDL scancode
  float font_size;
};
void forge_config_defaults(forge_config *config);
// Reads the file's text; false (with the defaults in config) when it is malformed.
bool forge_config_parse(const char *text, size_t length, forge_config *config);

// ---- The plugin host ----
enum {
  FORGE_MAX_PLUGINS = 126,
  FORGE_TRAMP_AREA = 0x3E00000,
  FORGE_STUB_AREA = 0x3F00000,
  FORGE_AREA_SIZE = 0x100000,
};

struct forge_plugin {
  char name[256];
  guest_module *module;
  uint32_t on_load, on_init, on_update;
  uint32_t on_imgui[3];  // forge_onImGuiInit, forge_onImGuiRender, forge_onImGuiFreeRender
  uint32_t on_nvn_init, on_nvn_ready, on_nvn_render;
  uint8_t nvn_started;
  uint32_t info;
  uint8_t started;
};

// The game functions the host hooks, as offsets from main's code (game_constants.h gives them; tests
// point them at their own fixture's functions before forge_init).
struct forge_game_fns {
  uint32_t frame_update, system_ctor, system_dtor, app_run;
};
extern forge_game_fns g_forge_game;

extern forge_plugin g_forge_plugins[FORGE_MAX_PLUGINS];
extern int g_forge_nplugins;
extern uint32_t g_forge_main_text;

void forge_init();
void forge_plugins_imgui(guest_cpu *ctx, int which, uint32_t a0, uint32_t a1, uint32_t a2);
bool forge_plugins_have(int which);
int forge_plugin_titles(const char **out, int max);
uint32_t forge_frame_no();
bool forge_plugins_started();  // acquire

// The caller's plugin: "file (display name)", "file", or "a plugin (called from %08x)". buf: 200 bytes.
char *caller_plugin(const guest_cpu *ctx, char *buf);
// Whether a guest address lies in the code of main or sdk.
bool forge_in_game_code(uint32_t address);
// The game's exported symbol, 0 (with a log line) when missing.
uint32_t gsym(const char *name);
// rel below base, each component matched ignoring case; out gets the path as the folders spell it.
bool ci_path(const char *base, const char *rel, char *out, size_t size);

// The trampoline and stub areas: mapped once as code (the stub area interpreted); bump allocation under
// forge_lock, 0 when the area's end would be passed.
void forge_map_areas();
uint32_t forge_tramp_alloc(uint32_t size);
uint32_t forge_stub_alloc(uint32_t size);
void forge_lock();
void forge_unlock();
// Gives back the last block taken from the stub area (when it still is the last one).
void forge_stub_give_back(uint32_t address, uint32_t size);

// Test hooks read by forge_init (filled by the hook API).
void forge_test_hooks_from_env();

// ---- Game singletons ----
uint32_t forge_class_id(const char *name);
uint32_t singleton(guest_cpu *ctx, uint32_t id);
void singletons_resolve(guest_cpu *ctx, bool force);
void forge_singletons_reset();  // tests

// ---- Hooks ----
// Hooks target with detour; with want, *tramp gets an address that runs what the hook replaced.
bool hook_install(uint32_t target, uint32_t detour, bool want, uint32_t *tramp);
void forge_test_hook(uint32_t address);
