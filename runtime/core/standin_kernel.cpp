// Stand-ins for the kernel's entries that guest code execution calls, until the kernel lands.
#include <cstdio>

#include "core/contract.h"
#include "core/owners.h"
#include "shell/log.h"
#include "shell/plat.h"

// stand-in until kernel lands: tests set it to give the calling thread a guest context.
thread_local guest_cpu *standin_current_cpu;

// stand-in until kernel lands
guest_cpu *kernel_current_cpu() { return standin_current_cpu; }
// stand-in until kernel lands
uint32_t kernel_current_thread_handle() { return standin_current_cpu ? 0x100 : 0; }
// stand-in until kernel lands: nothing ever unwinds the guest threads here.
uint32_t rt_unwind_point(uint32_t value) { return value; }

// stand-in until kernel lands
extern "C" void rt_svc(guest_cpu *, uint32_t number, uint32_t pc) {
  log_printf("[svc] stand-in: svc 0x%x at %x ignored\n", number, pc);
}

// stand-in until kernel lands: the guest counter at 19.2 MHz, without the pause correction.
extern "C" uint64_t rt_ticks(void) { return (uint64_t)((unsigned __int128)plat_now_ns() * 12 / 625); }
