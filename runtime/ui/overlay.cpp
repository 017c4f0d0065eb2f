// The overlay: its early set-up, until it is built.
// Each logs that it is not built yet, so the start-up order can be read from the log.
#include "shell/log.h"
#include "shell/startup_deps.h"

void overlay_init_early() { log_standin("overlay_init_early"); }
