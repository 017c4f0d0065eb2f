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
