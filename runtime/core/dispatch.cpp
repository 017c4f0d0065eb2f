// Dispatcher of indirect branches and calls into guest code. Every transfer is a host tail call on the
// same context, so chains of dispatches add no frames; the core is built at -O2 in every build type for
// that reason. Nothing here keeps an object with a destructor alive across a call into guest code:
// guest threads may leave for good by longjmp.
#include "core/dispatch.h"

#include <cstdio>

#include "core/exit.h"
#include "core/fnhook.h"
#include "core/gamelib.h"
#include "core/guest_cpu.h"
#include "core/hle.h"
#include "core/owners.h"
#include "shell/log.h"

namespace {
struct fn_table {
  const uint32_t *addrs = nullptr;
  const host_fn *fns = nullptr;
  uint32_t count = 0;
  uint32_t first = 0xFFFFFFFFu, last = 0;  // an empty table matches no address
};
fn_table s_tables[2];  // main, sdk

enum { DCACHE_SIZE = 4096 };
// Entries are atomics read with relaxed order (plain loads on this host) so that another thread may
// drop an entry when an override is added.
struct dcache_entry {
  std::atomic<uint32_t> addr;
  std::atomic<host_fn> fn;
};
// A thread's cache is a plain thread-local array (constant-initialised: no TLS wrapper on the hit path);
// it joins the list of caches the first time the thread stores into it, and leaves it at thread exit.
__attribute__((tls_model("initial-exec"))) thread_local dcache_entry t_dcache[DCACHE_SIZE];
struct dcache_reg {
  dcache_entry *cache = nullptr;
  dcache_reg *next = nullptr, *prev = nullptr;
  ~dcache_reg();
};
std::mutex s_caches_lock;
dcache_reg *s_caches;
thread_local dcache_reg t_reg;

dcache_reg::~dcache_reg() {
  if (!cache) return;
  std::lock_guard<std::mutex> g(s_caches_lock);
  if (prev) prev->next = next;
  else s_caches = next;
  if (next) next->prev = prev;
}

void dcache_join() {
  std::lock_guard<std::mutex> g(s_caches_lock);
  t_reg.cache = t_dcache;
  t_reg.next = s_caches;
  if (s_caches) s_caches->prev = &t_reg;
  s_caches = &t_reg;
}
}  // namespace

static const uint32_t k_hle_branches[] = {
#define CONTRACT_HLE_ADDRESS(address, name) address,
    CONTRACT_HLE_BRANCHES(CONTRACT_HLE_ADDRESS)
#undef CONTRACT_HLE_ADDRESS
};

bool contract_is_hle_branch(uint32_t address) {
  for (uint32_t a : k_hle_branches)
    if (a == address) return true;
  return false;
}

void dispatch_init() {
  const game_tables *t = gamelib_tables();
  s_tables[0] = fn_table{};
  s_tables[1] = fn_table{};
  if (!t) return;
  host_fn_index_build(t);  // the loader built it already for these tables; built here for any others
  const uint32_t *addrs[2] = {t->main_addrs, t->sdk_addrs};
  const host_fn *fns[2] = {t->main_fns, t->sdk_fns};
  const uint32_t counts[2] = {*t->main_count, *t->sdk_count};
  for (int i = 0; i < 2; i++) {
    if (!counts[i]) continue;
    s_tables[i] = fn_table{addrs[i], fns[i], counts[i], addrs[i][0], addrs[i][counts[i] - 1]};
  }
}

// Lower bound: the index of address in the table, or -1.
static int64_t table_find(const fn_table &t, uint32_t a) {
  uint32_t lo = 0, hi = t.count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t.addrs[mid] < a) lo = mid + 1;
    else hi = mid;
  }
  return lo < t.count && t.addrs[lo] == a ? (int64_t)lo : -1;
}

static bool in_table(const fn_table &t, uint32_t a) { return t.first <= a && a <= t.last; }

host_fn dispatch_lookup(uint32_t a) {
  for (const fn_table &t : s_tables) {
    if (!in_table(t, a)) continue;
    int64_t i = table_find(t, a);
    if (i >= 0) return t.fns[i];
  }
  return nullptr;
}

host_fn dispatch_entry_fn(uint32_t a) {
  if (in_table(s_tables[0], a)) {
    int64_t i = table_find(s_tables[0], a);
    if (i >= 0) return s_tables[0].fns[i];  // null: the sdk table is not searched
  }
  if (in_table(s_tables[1], a)) {
    int64_t i = table_find(s_tables[1], a);
    if (i >= 0) return s_tables[1].fns[i];
  }
  return nullptr;
}

uint32_t dispatch_function_at(uint32_t a, uint32_t *next) {
  const fn_table &t = s_tables[a >= 0x2400000 ? 1 : 0];
  if (next) *next = 0;
  if (t.count == 0 || a < t.first) return 0;
  uint32_t lo = 0, hi = t.count;  // upper bound: first entry above a
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t.addrs[mid] <= a) lo = mid + 1;
    else hi = mid;
  }
  if (next && lo < t.count) *next = t.addrs[lo];
  return t.addrs[lo - 1];
}

bool dispatch_is_interpreted(uint32_t a) {
  uint32_t n = n_interp_fns.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++)
    if (interp_fns[i] == a) return true;
  return false;
}

void interp_entry(guest_cpu *ctx) { return interp_run(ctx); }

void dispatch_cache_forget(uint32_t a) {
  std::lock_guard<std::mutex> g(s_caches_lock);
  for (dcache_reg *c = s_caches; c; c = c->next) {
    dcache_entry &e = c->cache[(a >> 2) & (DCACHE_SIZE - 1)];
    if (e.addr.load(std::memory_order_relaxed) == a) {
      e.fn.store(nullptr, std::memory_order_relaxed);
      e.addr.store(0, std::memory_order_relaxed);
    }
  }
}

// A dispatcher failure blames the runtime even when the branch came from the game: the game's code
// cannot branch to nothing by itself, so the runtime's view of it is what is wrong.
static uint32_t dispatch_blame(uint32_t lr) {
  uint32_t b = rt_blame_guest(lr, EXIT_RUNTIME);
  return b == EXIT_GAME ? (uint32_t)EXIT_RUNTIME : b;
}

[[noreturn]] static void dispatch_thumb(guest_cpu *ctx, uint32_t a) {
  uint32_t lr = ctx->r[GUEST_LR];
  rt_blame(dispatch_blame(lr));
  log_printf("FATAL: jump to Thumb code at %x (lr=%x)\n", a, lr);
  rt_fatal_trace();
}

[[noreturn]] static void dispatch_nothing(guest_cpu *ctx, uint32_t a) {
  uint32_t lr = ctx->r[GUEST_LR], off = 0;
  const char *sym = loader_symbol_at(lr, &off);
  char note[400];
  bool noted = mods_jump_note(a, note, sizeof note) != 0;
  rt_blame(noted ? (uint32_t)EXIT_MOD : dispatch_blame(lr));
  log_printf("FATAL: no function at %x (lr=%x %s+%x)%s%s\n", a, lr, sym ? sym : "?", off, noted ? "\n  " : "",
             noted ? note : "");
  rt_fatal_trace();
}

__attribute__((noinline)) static void dispatch_slow(guest_cpu *ctx, uint32_t a) {
  if ((a & 0xFFF00000u) == 0x3000000u) {
    rt_unwind_point(a);
    uint32_t slot = (a - 0x3000000u) >> 4;
    if (slot < hle_count()) {
      if (host_fn fn = hle_slot_fn(slot)) return fn(ctx);
      hle_set_unimplemented_pc(a);
      return hle_unimplemented(ctx);
    }
  }
  uint32_t overrides = hle_override_count();
  if (host_fn fn = hle_override_find(a)) return fn(ctx);
  if (a & 1) dispatch_thumb(ctx, a);
  host_fn fn = dispatch_entry_fn(a);
  if (!fn && interp_owns(a)) fn = interp_entry;
  if (!fn && (a & 0xFFF00000u) == 0x3E00000u) fn = trampoline;
  if (!fn) dispatch_nothing(ctx, a);
  if (!t_reg.cache) dcache_join();
  dcache_entry &e = t_dcache[(a >> 2) & (DCACHE_SIZE - 1)];
  e.fn.store(fn, std::memory_order_relaxed);
  e.addr.store(a, std::memory_order_relaxed);
  // An override added while this thread resolved a: its forget may have run before the store above.
  if (hle_override_count() != overrides) e.addr.store(0, std::memory_order_relaxed);
  return fn(ctx);
}

extern "C" void rt_dispatch(guest_cpu *ctx) {
  uint32_t a = ctx->target;
  dcache_entry &e = t_dcache[(a >> 2) & (DCACHE_SIZE - 1)];
  if (e.addr.load(std::memory_order_relaxed) == a) {
    host_fn fn = e.fn.load(std::memory_order_relaxed);
    if (fn) return fn(ctx);
  }
  return dispatch_slow(ctx, a);
}

void guest_call(guest_cpu *ctx, uint32_t address) {
  uint32_t lr = ctx->r[GUEST_LR];
  ctx->r[GUEST_LR] = 0;
  ctx->target = address;
  rt_dispatch(ctx);
  ctx->r[GUEST_LR] = lr;
}
