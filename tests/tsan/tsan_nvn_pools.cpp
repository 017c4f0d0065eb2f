// Game threads make texture and sampler pools, textures and samplers at once while the renderer walks
// the pool tables: the table slots, the debug id counter and the registry are shared and must not race,
// every pool gets a slot of its own until the 64 are taken, and a reader sees only complete records.
#include <sys/mman.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/hle.h"
#include "nvn/nvn_frame.h"
#include "nvn/nvn_texture.h"

// ---- The neighbours these sources call, as plain stand-ins ----
extern "C" uint8_t *g_guest_base;
uint8_t *g_guest_base;
void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
void plat_commit(void *, size_t) {}
void kernel_log_guest_stack(const char *, const guest_cpu *) {}
#include "../nvn/nvn_neighbour_stubs.h"

#include "tsan/nvn_calls.h"

int main() {
  void *w = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (w == MAP_FAILED) return 1;
  g_guest_base = static_cast<uint8_t *>(w);
  host_fn tpool = lookup("nvnTexturePoolInitialize"), spool = lookup("nvnSamplerPoolInitialize"),
          tb_defaults = lookup("nvnTextureBuilderSetDefaults"), tex = lookup("nvnTextureInitialize"),
          reg = lookup("nvnTexturePoolRegisterTexture"), sb_defaults = lookup("nvnSamplerBuilderSetDefaults"),
          smp = lookup("nvnSamplerInitialize"), debug_id = lookup("nvnTextureGetDebugID");
  const int threads = 4, per_thread = 20;  // 80 pools of each kind: more than the 64 slots
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // The renderer's side: walk both tables until the first empty slot, reading each record's count.
  std::thread reader([&] {
    while (!done.load()) {
      for (auto *table : {g_texture_pools, g_sampler_pools})
        for (int i = 0; i < NVN_POOL_TABLE_SLOTS; i++) {
          uint64_t r = table[i].load(std::memory_order_acquire);
          if (!r) break;
          if (reinterpret_cast<const nvn_desc_pool *>((uintptr_t)r)->count != 8) bad++;
        }
    }
  });
  std::vector<std::thread> workers;
  std::vector<std::vector<uint64_t>> ids(threads);
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([&, t] {
      uint32_t base = 0x20000000u + (uint32_t)t * 0x01000000u;
      for (int k = 0; k < per_thread; k++) {
        uint32_t at = base + (uint32_t)k * 0x1000;
        call(tpool, {at, 0, 0, 8});
        call(spool, {at + 0x40, 0, 0, 8});
        call(tb_defaults, {at + 0x100});
        call(tex, {at + 0x200, at + 0x100});
        call(reg, {at, (uint32_t)k % 8, at + 0x200, 0});
        call(sb_defaults, {at + 0x300});
        call(smp, {at + 0x400, at + 0x300});
        guest_cpu c = call(debug_id, {at + 0x200});
        ids[t].push_back(c.r[0] | (uint64_t)c.r[1] << 32);
      }
    });
  }
  for (auto &th : workers) th.join();
  done = true;
  reader.join();
  std::set<uint64_t> unique, listed;
  for (auto &v : ids) unique.insert(v.begin(), v.end());
  for (auto &slot : g_texture_pools) listed.insert(slot.load());
  if (unique.size() != (size_t)threads * per_thread) {
    fprintf(stderr, "debug ids repeat\n");
    return 1;
  }
  if (listed.size() != NVN_POOL_TABLE_SLOTS || listed.count(0)) {
    fprintf(stderr, "the texture pool table holds %zu distinct pools\n", listed.size());
    return 1;
  }
  if (bad) {
    fprintf(stderr, "the reader saw %d incomplete pools\n", bad.load());
    return 1;
  }
  return 0;
}
