// Hooks on the game's button prompts: their initialiser, until they are built. It logs that it is not
// built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void prompts_init() { log_standin("prompts_init"); }
