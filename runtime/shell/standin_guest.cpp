// Stand-ins for start-up's calls into guest execution, until the dispatcher, profiler, tables loader and
// host-replacement registry land.
#include "shell/log.h"
#include "shell/startup_deps.h"

void fnprof_init() { log_standin("fnprof_init"); }  // stand-in until the profiler lands
void dispatch_init() { log_standin("dispatch_init"); }  // stand-in until the dispatcher lands
