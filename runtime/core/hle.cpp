// Host-replacement registry, host functions at guest addresses, the host-allocated guest area, and the
// host-to-guest index used by crash reports and backtraces.
#include "core/hle.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <cstring>
#include <link.h>
#include <mutex>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/guest_cpu.h"
#include "core/owners.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {
struct host_pair {
  uint64_t host;  // host function address
  uint64_t end;   // first host address no longer attributed to it
  uint32_t guest; // guest entry address
};
constexpr uint64_t HOST_FN_MAX_DISTANCE = 0x100000;
std::atomic<host_pair *> s_index{nullptr};
std::atomic<size_t> s_index_len{0};
}  // namespace

static int cmp_host(const host_pair &a, const host_pair &b) { return a.host < b.host ? -1 : a.host > b.host ? 1 : 0; }

// Size of the symbol that starts at fn, 0 when the dynamic symbol table does not say.
static uint64_t symbol_size(const void *fn) {
  Dl_info di;
  const ElfW(Sym) *sym = nullptr;
  if (!dladdr1(fn, &di, (void **)&sym, RTLD_DL_SYMENT) || !sym || di.dli_saddr != fn) return 0;
  return sym->st_size;
}

void host_fn_index_build(const game_tables *t) {
  static const game_tables *indexed;
  if (t == indexed) return;
  indexed = t;
  uint32_t nmain = t && t->main_count ? *t->main_count : 0;
  uint32_t nsdk = t && t->sdk_count ? *t->sdk_count : 0;
  if (nmain == 0) return;
  host_pair *pairs = (host_pair *)malloc(sizeof(host_pair) * ((size_t)nmain + nsdk));
  if (!pairs) return;
  size_t n = 0;
  for (uint32_t i = 0; i < nmain; i++)
    if (t->main_fns[i]) pairs[n++] = {(uint64_t)(uintptr_t)t->main_fns[i], 0, t->main_addrs[i]};
  for (uint32_t i = 0; i < nsdk; i++)
    if (t->sdk_fns[i]) pairs[n++] = {(uint64_t)(uintptr_t)t->sdk_fns[i], 0, t->sdk_addrs[i]};
  std::stable_sort(pairs, pairs + n, [](const host_pair &a, const host_pair &b) { return cmp_host(a, b) < 0; });
  // A host pc past the generated code (runtime code linked after it) must never be blamed on the game:
  // bound every function by the next distinct generated function, and the last by its own symbol.
  for (size_t g1 = n; g1 > 0;) {
    size_t g0 = g1 - 1;
    while (g0 > 0 && pairs[g0 - 1].host == pairs[g1 - 1].host) g0--;  // aliases share one extent
    uint64_t start = pairs[g0].host, cap = start + HOST_FN_MAX_DISTANCE + 1, end;
    if (g1 < n) {
      end = std::min(pairs[g1].host, cap);
    } else {
      uint64_t size = symbol_size((const void *)(uintptr_t)start);
      end = size ? std::min(start + size, cap) : cap;
    }
    for (size_t i = g0; i < g1; i++) pairs[i].end = end;
    g1 = g0;
  }
  // Length before pointer: a concurrent reader sees no index or a complete one.
  host_pair *old = s_index.exchange(nullptr, std::memory_order_acq_rel);
  s_index_len.store(n, std::memory_order_release);
  s_index.store(pairs, std::memory_order_release);
  (void)old;  // kept: a crash report on another thread may still be reading it
}

uint32_t host_fn_lookup(uintptr_t host_addr, uintptr_t *offset) {
  size_t n = s_index_len.load(std::memory_order_acquire);
  const host_pair *idx = s_index.load(std::memory_order_acquire);
  if (!idx || n == 0) return 0;
  size_t lo = 0, hi = n;  // upper bound: first pair whose host address is above host_addr
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (idx[mid].host <= host_addr) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return 0;
  const host_pair &p = idx[lo - 1];
  if (host_addr >= p.end) return 0;
  if (offset) *offset = (uintptr_t)(host_addr - p.host);
  return p.guest;
}

uint32_t rt_host_fn_addr(uintptr_t host_addr) { return host_fn_lookup(host_addr, nullptr); }

const char *rt_host_fn_name(uintptr_t host_addr, uintptr_t *offset) {
  static thread_local char t_name[32];
  uint32_t guest = host_fn_lookup(host_addr, offset);
  if (!guest) return nullptr;
  // Formatted by hand: this runs inside the crash handler.
  char digits[8];
  int nd = 0;
  for (uint32_t v = guest; v; v >>= 4) digits[nd++] = "0123456789abcdef"[v & 15];
  int k = 0;
  t_name[k++] = 'f';
  t_name[k++] = '_';
  while (nd) t_name[k++] = digits[--nd];
  t_name[k] = 0;
  return t_name;
}

// ---------------------------------------------------------------------------------------------------
// The link-time replacement table.

extern "C" {
extern const hle_impl __start_hle_impls[] __attribute__((weak));
extern const hle_impl __stop_hle_impls[] __attribute__((weak));
}

host_fn hle_lookup_impl(const char *symbol) {
  if (!symbol) return nullptr;
  const char *skip = getenv("VORN_HLE_SKIP");
  if (skip && skip[0] && strstr(symbol, skip)) return nullptr;
  for (const hle_impl *r = __start_hle_impls; r && r < __stop_hle_impls; r++)
    if (r->name && strcmp(r->name, symbol) == 0) return r->fn;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Named slots. Names are found through a hash index (same first-registration-wins answers as a walk
// of the slots in order, without 33 million compares when 8,192 names are registered).

namespace {
struct hle_slot {
  char *name;
  host_fn fn;
};
enum : uint32_t { NAME_INDEX_SIZE = 16384 };
hle_slot s_slots[HLE_MAX_SLOTS];
std::atomic<uint32_t> s_count{0};
uint16_t s_name_index[NAME_INDEX_SIZE];  // slot + 1, 0 = empty; under hle_lock
std::mutex hle_lock;
std::atomic<uint32_t> s_unimpl_counts[HLE_MAX_SLOTS];
thread_local uint32_t unimpl_pc;
}  // namespace

static uint32_t name_hash(const char *s) {
  uint32_t h = 2166136261u;
  for (; *s; s++) h = (h ^ (uint8_t)*s) * 16777619u;
  return h;
}

uint32_t hle_register(const char *name, host_fn fn) {
  std::unique_lock<std::mutex> g(hle_lock);
  uint32_t n = s_count.load(std::memory_order_relaxed);
  uint32_t i = name_hash(name) & (NAME_INDEX_SIZE - 1);
  for (; s_name_index[i]; i = (i + 1) & (NAME_INDEX_SIZE - 1)) {
    uint32_t slot = s_name_index[i] - 1u;
    if (strcmp(s_slots[slot].name, name) == 0) return HLE_STUB_BASE + 16 * slot;
  }
  if (n >= HLE_MAX_SLOTS) {
    g.unlock();
    log_printf("FATAL: too many HLE stubs\n");
    rt_fatal_trace();
  }
  s_slots[n].name = strdup(name);
  s_slots[n].fn = fn;
  s_name_index[i] = (uint16_t)(n + 1);
  s_count.store(n + 1, std::memory_order_release);  // the slot is complete before the count covers it
  return HLE_STUB_BASE + 16 * n;
}

uint32_t hle_count() { return s_count.load(std::memory_order_acquire); }

host_fn hle_slot_fn(uint32_t slot) { return slot < HLE_MAX_SLOTS ? s_slots[slot].fn : nullptr; }

void hle_set_unimplemented_pc(uint32_t address) { unimpl_pc = address; }

void hle_unimplemented(guest_cpu *ctx) {
  uint32_t slot = (unimpl_pc - HLE_STUB_BASE) >> 4;
  if (slot < HLE_MAX_SLOTS && s_unimpl_counts[slot].fetch_add(1, std::memory_order_relaxed) < 3)
    log_printf("[hle] UNIMPLEMENTED %s (r0=%x r1=%x r2=%x lr=%x) -> returning 0\n", s_slots[slot].name, ctx->r[0],
               ctx->r[1], ctx->r[2], ctx->r[GUEST_LR]);
  ctx->r[0] = 0;
  ctx->r[1] = 0;
}

// ---------------------------------------------------------------------------------------------------
// Overrides: appended under a lock, read by the dispatcher without one.

namespace {
enum { MAX_OVERRIDES = 1024 };
struct override_entry {
  uint32_t address;
  host_fn fn;
  uint64_t word;  // the caller's, never read here
};
override_entry s_overrides[MAX_OVERRIDES];
std::atomic<uint32_t> s_override_count{0};
std::mutex s_override_lock;
}  // namespace

void hle_override(uint32_t address, host_fn fn, uint64_t word) {
  std::unique_lock<std::mutex> g(s_override_lock);
  uint32_t n = s_override_count.load(std::memory_order_relaxed);
  if (n >= MAX_OVERRIDES) {
    g.unlock();
    log_printf("FATAL: too many overrides\n");
    rt_fatal_trace();
  }
  s_overrides[n] = {address, fn, word};
  s_override_count.store(n + 1, std::memory_order_release);
  g.unlock();
  dispatch_cache_forget(address);
}

uint32_t hle_override_count() { return s_override_count.load(std::memory_order_acquire); }

host_fn hle_override_find(uint32_t address) {
  uint32_t n = s_override_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++)
    if (s_overrides[i].address == address) return s_overrides[i].fn;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Guest symbols. The cache keys on a private copy of the name: callers may pass reused buffers.

namespace {
enum { SYM_CACHE_SIZE = 64 };
struct sym_entry {
  char *name;
  uint32_t address;
};
sym_entry s_syms[SYM_CACHE_SIZE];
std::mutex s_sym_lock;
}  // namespace

uint32_t guest_sym(const char *name) {
  {
    std::lock_guard<std::mutex> g(s_sym_lock);
    for (int i = 0; i < SYM_CACHE_SIZE && s_syms[i].name; i++)
      if (strcmp(s_syms[i].name, name) == 0) return s_syms[i].address;
  }
  uint32_t address = loader_find_symbol(name);
  if (!address) {
    log_printf("FATAL: guest symbol %s not found\n", name);
    rt_fatal_trace();
  }
  std::lock_guard<std::mutex> g(s_sym_lock);
  for (int i = 0; i < SYM_CACHE_SIZE; i++)
    if (!s_syms[i].name) {
      s_syms[i] = {strdup(name), address};
      break;
    }
  return address;
}

// ---------------------------------------------------------------------------------------------------
// The host-allocated guest area, in 64-bit arithmetic: a huge length is fatal, never a wrap that would
// then zero the guest window from the bottom.

namespace {
enum : uint64_t { HLE_AREA_START = 0x4000000, HLE_AREA_END = 0x8000000, GRANULE = 64 };
enum { HOLES_MAX = 256 };
uint64_t s_hle_next = HLE_AREA_START;
// Ranges given back below the end, sorted by address, never touching each other.
struct hle_hole {
  uint64_t start, length;
};
hle_hole s_holes[HOLES_MAX];
uint32_t s_nholes;
std::mutex s_alloc_lock;

uint64_t granules(uint32_t length) { return ((uint64_t)length + GRANULE - 1) & ~(uint64_t)(GRANULE - 1); }

// Under the lock: the start of `size` bytes (a first fit among the holes, else at the end), 0 when the
// area has no room for them.
uint64_t take_range(uint64_t size) {
  for (uint32_t i = 0; i < s_nholes; i++) {
    hle_hole &h = s_holes[i];
    if (h.length < size) continue;
    uint64_t start = h.start;
    h.start += size;
    h.length -= size;
    if (!h.length) {
      memmove(&s_holes[i], &s_holes[i + 1], (s_nholes - i - 1) * sizeof s_holes[0]);
      s_nholes--;
    }
    return start;
  }
  uint64_t start = s_hle_next;
  if (start + size > HLE_AREA_END) return 0;
  s_hle_next = start + size;
  return start;
}

uint32_t commit_zeroed(uint64_t start, uint32_t length) {
  if (length) {
    plat_commit(g_guest_base + start, length);
    memset(g_guest_base + start, 0, length);
  }
  return (uint32_t)start;
}
}  // namespace

uint32_t hle_try_alloc(uint32_t length) {
  uint64_t start;
  {
    std::lock_guard<std::mutex> g(s_alloc_lock);
    start = length ? take_range(granules(length)) : s_hle_next;
  }
  return start ? commit_zeroed(start, length) : 0;
}

uint32_t hle_alloc(uint32_t length) {
  uint32_t start = hle_try_alloc(length);
  if (!start) {
    log_printf("FATAL: HLE heap exhausted\n");
    rt_fatal_trace();
  }
  return start;
}

void hle_free(uint32_t address, uint32_t length) {
  uint64_t size = granules(length), start = address;
  if (!size || start < HLE_AREA_START || start % GRANULE) return;
  std::lock_guard<std::mutex> g(s_alloc_lock);
  if (start + size > s_hle_next) return;  // never handed out
  uint32_t at = 0;
  while (at < s_nholes && s_holes[at].start < start) at++;
  bool joins_before = at > 0 && s_holes[at - 1].start + s_holes[at - 1].length == start;
  bool joins_after = at < s_nholes && start + size == s_holes[at].start;
  if (joins_before && joins_after) {
    s_holes[at - 1].length += size + s_holes[at].length;
    memmove(&s_holes[at], &s_holes[at + 1], (s_nholes - at - 1) * sizeof s_holes[0]);
    s_nholes--;
  } else if (joins_before) {
    s_holes[at - 1].length += size;
  } else if (joins_after) {
    s_holes[at].start = start;
    s_holes[at].length += size;
  } else if (s_nholes < HOLES_MAX) {
    memmove(&s_holes[at + 1], &s_holes[at], (s_nholes - at) * sizeof s_holes[0]);
    s_holes[at] = {start, size};
    s_nholes++;
  } else {
    static std::atomic<bool> told;
    if (!told.exchange(true)) log_printf("[hle] more than %d free ranges in the host-allocated area: one stays taken\n", HOLES_MAX);
    return;
  }
  // A hole that reaches the end moves the end back.
  if (s_nholes && s_holes[s_nholes - 1].start + s_holes[s_nholes - 1].length == s_hle_next) {
    s_hle_next = s_holes[s_nholes - 1].start;
    s_nholes--;
  }
}

uint64_t hle_room() {
  std::lock_guard<std::mutex> g(s_alloc_lock);
  uint64_t room = HLE_AREA_END - s_hle_next;
  for (uint32_t i = 0; i < s_nholes; i++) room += s_holes[i].length;
  return room;
}

bool hle_allocated(uint32_t address, uint32_t length) {
  std::lock_guard<std::mutex> g(s_alloc_lock);
  return address >= HLE_AREA_START && (uint64_t)address + length <= s_hle_next;
}
