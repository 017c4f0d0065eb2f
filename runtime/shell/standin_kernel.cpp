// Stand-ins for start-up's calls into the kernel, until it lands.
#include "shell/log.h"
#include "shell/startup_deps.h"

void kernel_init() { log_standin("kernel_init"); }  // stand-in until the kernel lands
void startup_start_main_thread(uint32_t, uint32_t, int, uint32_t, uint32_t) {  // needs the kernel's threads
  log_standin("kernel_create_main_thread");
}
