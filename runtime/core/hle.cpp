// Host-replacement registry, host functions at guest addresses, the host-allocated guest area, and the
// host-to-guest index used by crash reports and backtraces.
#include "core/hle.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>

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
  uint32_t nmain = t && t->main_count ? *t->main_count : 0;
  uint32_t nsdk = t && t->sdk_count ? *t->sdk_count : 0;
  if (nmain == 0) return;
  host_pair *pairs = (host_pair *)malloc(sizeof(host_pair) * ((size_t)nmain + nsdk));
  if (!pairs) return;
  size_t n = 0;
  for (uint32_t i = 0; i < nmain; i++) pairs[n++] = {(uint64_t)(uintptr_t)t->main_fns[i], 0, t->main_addrs[i]};
  for (uint32_t i = 0; i < nsdk; i++) pairs[n++] = {(uint64_t)(uintptr_t)t->sdk_fns[i], 0, t->sdk_addrs[i]};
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
