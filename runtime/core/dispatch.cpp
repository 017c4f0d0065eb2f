// Dispatcher of indirect branches. Until the full resolution order lands: exact entries of the loaded
// tables only, anything else is fatal.
#include <cstdio>

#include "core/contract.h"
#include "core/exit.h"
#include "core/gamelib.h"
#include "core/guest_cpu.h"
#include "core/interp_deps.h"
#include "core/owners.h"
#include "shell/log.h"

static host_fn find(const uint32_t *addrs, const host_fn *fns, uint32_t n, uint32_t a) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (addrs[mid] < a) lo = mid + 1;
    else hi = mid;
  }
  return lo < n && addrs[lo] == a ? fns[lo] : nullptr;
}

extern "C" void rt_dispatch(guest_cpu *ctx) {
  const game_tables *t = gamelib_tables();
  uint32_t a = ctx->target;
  host_fn fn = nullptr;
  if (t) {
    fn = find(t->main_addrs, t->main_fns, *t->main_count, a);
    if (!fn) fn = find(t->sdk_addrs, t->sdk_fns, *t->sdk_count, a);
  }
  if (!fn) fn = dispatch_lookup(a);
  if (fn) return fn(ctx);
  if (interp_owns(a)) return interp_run(ctx);
  rt_blame(EXIT_RUNTIME);
  log_printf("FATAL: no function at %x (lr=%x ?+0)\n", a, ctx->r[GUEST_LR]);
  rt_fatal_trace();
}
