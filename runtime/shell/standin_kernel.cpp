// Stand-ins for start-up's and the main loop's calls into the kernel, until it lands.
#include "shell/log.h"

#include "shell/startup_deps.h"
#include "shell/ui.h"

// With no guest main thread there is nothing to run: the main loop ends the program at its first pass.
void startup_start_main_thread(uint32_t, uint32_t, int, uint32_t, uint32_t) {  // needs the kernel's threads
  log_standin("kernel_create_main_thread");
  ui_request_action(false);
}
