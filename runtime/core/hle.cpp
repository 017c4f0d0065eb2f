// Stand-in until the host-replacement registry lands: no generated functions are known.
#include "core/hle.h"

const char *rt_host_fn_name(uintptr_t, uintptr_t *) { return nullptr; }
