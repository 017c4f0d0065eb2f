// Stand-ins for the host main loop, until it lands: no window, and the loop ends the program at once.
#include "core/exit.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

void ui_init() { log_standin("ui_init"); }  // stand-in until the main loop lands
void ui_run() {                             // stand-in until the main loop lands
  log_standin("ui_run");
  rt_exit(0);
}
