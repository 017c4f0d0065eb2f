// The plugin host's fault warnings once they have been given: a faulting instruction seen again (the
// lock and a scan of the module's reported addresses), a muted module, and the game's own code (no lock),
// beside a bare lock and unlock of a mutex, the floor of the first two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "mods/forge.h"
#include "mods/forge_api.h"
#include "os/loader/loader.h"

namespace {

constexpr uint32_t kPlugin = 0x3200000, kMuted = 0x3300000;

// main, sdk, a plugin that has warned for `seen` instructions and one that is muted.
void modules(uint32_t seen) {
  static bool once = [] {
    const struct { const char *name; uint32_t base; } layout[4] = {
        {"main", 0x200000}, {"sdk", 0x2400000}, {"p.nro", kPlugin}, {"q.nro", kMuted}};
    for (int i = 0; i < 4; i++) {
      snprintf(g_modules[i].name, sizeof g_modules[i].name, "%s", layout[i].name);
      g_modules[i].base = layout[i].base, g_modules[i].image_size = 0x10000;
    }
    g_nmodules = 4;
    for (int i = 0; i < 2; i++) {
      snprintf(g_forge_plugins[i].name, sizeof g_forge_plugins[i].name, "%s", layout[2 + i].name);
      g_forge_plugins[i].module = &g_modules[2 + i];
    }
    g_forge_nplugins = 2;
    for (uint32_t k = 0; k < 20; k++) forge_guest_fault(kMuted + 4 * k, 0x10, 4, 0, "null page");
    return true;
  }();
  (void)once;
  static uint32_t warned = 0;
  for (; warned < seen; warned++) forge_guest_fault(kPlugin + 4 * warned, 0x10, 4, 0, "null page");
}

void BM_fault_seen_again(benchmark::State &state) {
  modules((uint32_t)state.range(0));
  uint32_t pc = kPlugin + 4 * (uint32_t)(state.range(0) - 1);  // the last one stored: the longest scan
  for (auto _ : state) forge_guest_fault(pc, 0x10, 4, 0, "null page");
}
BENCHMARK(BM_fault_seen_again)->Arg(1)->Arg(19);

void BM_fault_muted(benchmark::State &state) {
  modules(1);
  uint32_t pc = kMuted + 0x800;
  for (auto _ : state) forge_guest_fault(pc++, 0x10, 4, 0, "null page");
}
BENCHMARK(BM_fault_muted);

void BM_fault_game_code(benchmark::State &state) {
  modules(1);
  for (auto _ : state) forge_guest_fault(0x200100, 0x10, 4, 0, "null page");
}
BENCHMARK(BM_fault_game_code);

void BM_mutex_floor(benchmark::State &state) {
  static std::mutex mu;
  for (auto _ : state) {
    mu.lock();
    benchmark::ClobberMemory();
    mu.unlock();
  }
}
BENCHMARK(BM_mutex_floor);

}  // namespace

BENCHMARK_MAIN();
