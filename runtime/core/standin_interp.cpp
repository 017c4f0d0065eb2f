// Stand-ins for the interpreter's entries that guest code execution calls, until the interpreter lands.
#include <mutex>

#include "core/contract.h"
#include "core/exit.h"
#include "core/guest_cpu.h"
#include "core/owners.h"
#include "shell/log.h"
#include "shell/plat.h"

// stand-in until interp lands
thread_local uint32_t g_ip_pc;

namespace {
struct standin_range {
  uint32_t first, end;
};
standin_range s_ranges[64];
std::atomic<uint32_t> s_nranges{0};
std::mutex s_range_lock;
}  // namespace

// stand-in until interp lands: a plain list of code ranges.
void interp_add_range(uint32_t first, uint32_t end) {
  std::lock_guard<std::mutex> g(s_range_lock);
  uint32_t n = s_nranges.load(std::memory_order_relaxed);
  if (n < 64 && first < end) {
    s_ranges[n] = {first, end};
    s_nranges.store(n + 1, std::memory_order_release);
  }
}
// stand-in until interp lands
bool interp_owns(uint32_t address) {
  uint32_t n = s_nranges.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++)
    if (address >= s_ranges[i].first && address < s_ranges[i].end) return true;
  return false;
}
// stand-in until interp lands: runs only "mov r0, #imm8" and "bx lr", enough for the stand-in's own
// interpreted function; anything else is fatal.
void interp_run(guest_cpu *ctx) {
  for (uint32_t pc = ctx->target;; pc += 4) {
    uint32_t w = *(const uint32_t *)(g_guest_base + pc);
    if ((w & 0xFFFFFF00u) == 0xE3A00000u) {
      ctx->r[0] = w & 0xFF;
    } else if (w == 0xE12FFF1Eu) {
      if (ctx->r[GUEST_LR] == 0) return;
      ctx->target = ctx->r[GUEST_LR];
      return rt_dispatch(ctx);
    } else {
      log_printf("FATAL: interp: stand-in cannot run %08x at %08x\n", w, pc);
      rt_fatal_trace();
    }
  }
}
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
