// Function profiler: the flag the generated prologue tests. The profiler modes are not built yet.
#include "core/contract.h"

extern "C" {
uint32_t g_fnprof;

// Until the profiler lands: entry reports are dropped.
void fnprof_hit(uint32_t, uint32_t, uint32_t) {}
}
