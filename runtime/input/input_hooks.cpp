// Hooks on the game's own input and menu code: their initialisers, until they are built.
// Each logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void mousecam_init() { log_standin("mousecam_init"); }
void itembar_init() { log_standin("itembar_init"); }
void menuptr_init() { log_standin("menuptr_init"); }
void prompts_init() { log_standin("prompts_init"); }
void input_view_init() { log_standin("input_view_init"); }
