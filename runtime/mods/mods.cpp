// The plugin host's start-up call, until it is built: it logs that it is not built yet, so the start-up
// order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void forge_init() { log_standin("forge_init"); }

// The plugin host's part of an abort report: no plugins are loaded until it is built.
#include "shell/abort.h"
const char *forge_abort_context() { return nullptr; }
int forge_stack_plugins(uint32_t, char *names, size_t size) {
  if (size) names[0] = 0;
  return 0;
}
int forge_log_open_files(const char *) { return 0; }
