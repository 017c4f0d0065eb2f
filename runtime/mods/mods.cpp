#include "shell/log.h"
#include "shell/startup_deps.h"


// The plugin host's part of an abort report: no plugins are loaded until it is built.
#include "shell/abort.h"
const char *forge_abort_context() { return nullptr; }
int forge_stack_plugins(uint32_t, char *names, size_t size) {
  if (size) names[0] = 0;
  return 0;
}
int forge_log_open_files(const char *) { return 0; }
