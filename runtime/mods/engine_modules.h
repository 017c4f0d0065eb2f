// Native engine modules: host libraries that extend the runtime, and the records they are handed.
#pragma once
#include <cstddef>
#include <cstdint>

// Built by the runtime, valid for the life of the process.
struct engine_module_host {
  uint32_t version;  // the interface version, 1
  uint8_t pad[4];
  void (*log)(const char *format, ...);                        // to the error stream, as given
  bool (*setting)(const char *name, char *buf, size_t size);  // a setting's value as the settings file shows it
  const char *folder;                                          // the module's folder (real path)
  const char *runtime_version;
};
static_assert(offsetof(engine_module_host, version) == 0, "engine_module_host.version");
static_assert(offsetof(engine_module_host, log) == 8, "engine_module_host.log");
static_assert(offsetof(engine_module_host, setting) == 16, "engine_module_host.setting");
static_assert(offsetof(engine_module_host, folder) == 24, "engine_module_host.folder");
static_assert(offsetof(engine_module_host, runtime_version) == 32, "engine_module_host.runtime_version");
static_assert(sizeof(engine_module_host) == 40, "engine_module_host is 40 bytes");

// Filled by the module's entry (zeroed before the call).
struct engine_module_out {
  const char *name;   // display name, or null
  void (*shutdown)();  // or null
};
static_assert(offsetof(engine_module_out, shutdown) == 8, "engine_module_out.shutdown");

const char *engine_modules_dir();  // VORN_ENGINE_MODULES_DIR when set and not empty, else "engine_modules"
void engine_modules_make_dir();
void engine_modules_init(const char *version);
void engine_modules_shutdown();
int engine_modules_loaded(const char **out, int max);
int engine_module_at(const void *address);
void engine_modules_report();
