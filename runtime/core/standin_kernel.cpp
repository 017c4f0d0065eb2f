// Stand-ins for the kernel's entries that the interpreter calls, until the kernel lands on main (the
// lead deletes this file at merge).
#include "core/exit.h"
#include "core/interp_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

// stand-in until kernel lands
extern "C" void rt_svc(guest_cpu *, uint32_t number, uint32_t pc) {
  log_printf("FATAL: svc 0x%x at %x (no kernel)\n", number, pc);
  rt_fatal_trace();
}

// stand-in until kernel lands
extern "C" uint64_t rt_ticks(void) {
  uint64_t ns = plat_now_ns();
  return (ns / 625) * 12 + ((ns % 625) * 12) / 625;
}

// stand-in until kernel lands
uint32_t kernel_heap_size() { return 0; }

// stand-in until kernel lands
bool kernel_mapped(uint32_t, uint32_t) { return false; }
