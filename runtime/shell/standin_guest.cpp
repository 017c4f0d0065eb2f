// Stand-ins for start-up's calls into guest execution, until the dispatcher, profiler, tables loader and
// host-replacement registry land.
#include "shell/log.h"
#include "shell/startup_deps.h"

void fnprof_init() { log_standin("fnprof_init"); }  // stand-in until the profiler lands
bool gamelib_load(char *reason, size_t size) {      // stand-in until the tables loader lands
  log_standin("gamelib_load");
  return true;
}
void dispatch_init() { log_standin("dispatch_init"); }  // stand-in until the dispatcher lands
uint32_t hle_register(const char *name, void (*)(guest_cpu *)) {  // stand-in until the registry lands
  static uint32_t slots;
  log_standin("hle_register");
  return 0x3000000 + 16 * slots++;
}
