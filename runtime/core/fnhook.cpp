// Function hooks: the hook bitmap the generated prologue tests. The hook table is not built yet: every
// entry with a set bit runs its own body.
#include "core/contract.h"

extern "C" {
uint8_t g_fnhook[FNHOOK_BYTES];

// Until the hook table lands: no hook ever runs in a function's place.
uint32_t fnhook_enter(guest_cpu *, uint32_t) { return 0; }
}
