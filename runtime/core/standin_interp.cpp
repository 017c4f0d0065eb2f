// Stand-ins for the interpreter's entries that guest code execution calls, until the interpreter lands.
#include "core/contract.h"
#include "core/exit.h"
#include "core/owners.h"
#include "shell/log.h"

// stand-in until interp lands
thread_local uint32_t g_ip_pc;

// stand-in until interp lands: no guest code is interpreted.
bool interp_owns(uint32_t) { return false; }
// stand-in until interp lands
void interp_run(guest_cpu *) {
  log_printf("FATAL: interp: not built\n");
  rt_fatal_trace();
}
// stand-in until interp lands
void interp_add_range(uint32_t, uint32_t) {}
// stand-in until interp lands: nothing can be moved to the interpreter.
int dispatch_interpret(uint32_t, uint32_t) { return -1; }

// stand-in until interp lands (the AES steps of the NEON routines)
extern "C" void neon_aese(guest_cpu *, uint32_t, uint32_t) {}
// stand-in until interp lands
extern "C" void neon_aesd(guest_cpu *, uint32_t, uint32_t) {}
// stand-in until interp lands
extern "C" void neon_aesmc(guest_cpu *, uint32_t, uint32_t) {}
// stand-in until interp lands
extern "C" void neon_aesimc(guest_cpu *, uint32_t, uint32_t) {}
