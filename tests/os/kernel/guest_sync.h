// The guest library's side of a guest mutex, as the game's own code does it: take a free word with CAS, mark
// waiters with bit 30 and ask the kernel only under contention. Shared by the kernel tests and benchmarks.
#pragma once
#include <vector>

#include "os/kernel/kernel.h"

inline uint32_t guest_svc(guest_cpu *ctx, uint32_t number, const std::vector<uint32_t> &args) {
  int i = 0;
  for (uint32_t a : args) ctx->r[i++] = a;
  rt_svc(ctx, number, 0x200100);
  return ctx->r[0];
}

inline void guest_lock(guest_cpu *ctx, uint32_t m, uint32_t tag) {
  const uint32_t waiters = 0x40000000;
  for (;;) {
    uint32_t w = kmem_load_acquire(m);
    if (w == 0) {
      if (kmem_cas(m, 0, tag)) return;
      continue;
    }
    if ((w & ~waiters) == tag) return;  // handed to us
    if (!(w & waiters) && !kmem_cas(m, w, w | waiters)) continue;
    guest_svc(ctx, 0x1A, {w & ~waiters, m, tag});
    if ((kmem_load_acquire(m) & ~waiters) == tag) return;
  }
}

inline void guest_unlock(guest_cpu *ctx, uint32_t m, uint32_t tag) {
  if (kmem_cas(m, tag, 0)) return;
  guest_svc(ctx, 0x1B, {m});
}

// Waits on a condition variable and holds the mutex again afterwards (a timed-out or cancelled wait leaves
// taking it back to the library).
inline void guest_cv_wait(guest_cpu *ctx, uint32_t m, uint32_t key, uint32_t tag) {
  guest_svc(ctx, 0x1C, {m, key, tag, 0xFFFFFFFF, 0xFFFFFFFF});
  guest_lock(ctx, m, tag);
}
