// The Vulkan renderer: its start-up calls, until it is built.
// Each logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void backend_init() { log_standin("backend_init"); }
void backend_loading_screen(int) { log_standin("backend_loading_screen"); }
