// Minimal forms of guest_call and hle_register for the kernel, start-up and tests: host functions get
// addresses from 0x3000000 in 16-byte steps, and guest_call runs only those.
#include "os/standin_guest.h"

#include <cstring>
#include <mutex>

#include "core/exit.h"
#include "shell/log.h"

namespace {
struct standin_slot {
  char name[128];
  hle_fn fn;
};
standin_slot s_slots[8192];
uint32_t s_count;
std::mutex s_lock;
}  // namespace

// stand-in until hle lands
uint32_t hle_register(const char *name, hle_fn fn) {
  std::lock_guard<std::mutex> g(s_lock);
  for (uint32_t i = 0; i < s_count; i++)
    if (strcmp(s_slots[i].name, name) == 0) return 0x3000000 + 16 * i;
  if (s_count == 8192) {
    log_printf("FATAL: too many HLE stubs\n");
    rt_fatal_trace();
  }
  snprintf(s_slots[s_count].name, sizeof s_slots[s_count].name, "%s", name);
  __atomic_store_n(&s_slots[s_count].fn, fn, __ATOMIC_RELEASE);
  return 0x3000000 + 16 * s_count++;
}

// stand-in until the dispatcher lands
void guest_call(guest_cpu *ctx, uint32_t address) {
  uint32_t slot = (address - 0x3000000) >> 4;
  hle_fn fn = nullptr;
  if ((address & 0xFFF00000) == 0x3000000 && slot < __atomic_load_n(&s_count, __ATOMIC_ACQUIRE))
    fn = __atomic_load_n(&s_slots[slot].fn, __ATOMIC_ACQUIRE);
  if (!fn) {
    log_printf("FATAL: no function at %x (lr=%x ?+%x)\n", address, ctx->r[GUEST_LR], ctx->r[GUEST_LR]);
    rt_fatal_trace();
  }
  uint32_t lr = ctx->r[GUEST_LR];
  ctx->r[GUEST_LR] = 0;
  ctx->target = address;
  fn(ctx);
  ctx->r[GUEST_LR] = lr;
}
