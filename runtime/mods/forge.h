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
