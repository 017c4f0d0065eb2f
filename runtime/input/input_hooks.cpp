// Hooks on the game's own menu code: its initialiser, until it is built. Each
// logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void menuptr_init() { log_standin("menuptr_init"); }
