// The guest-varargs formatter beside host snprintf with the same values, over a mixed table of formats
// (integers, a 64-bit value, a double, a guest string).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "core/contract.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"
#include "shell/plat.h"

namespace {

constexpr uint32_t kText = 0x210000;

void ready() {
  // The library may call a benchmark function several times; the static initialiser keeps the
  // reservation and mapping to one run.
  static bool once = [] {
    plat_reserve_guest(g_guest_base, 1ull << 32);
    kernel_map_region(0x210000, 0x10000, MEM_DATA, PERM_RW);
    // Seven bytes include the terminating zero that ends the %s argument.
    memcpy(g_guest_base + kText, "hunter", 7);
    return true;
  }();
  (void)once;
}

void BM_gformat(benchmark::State &state) {
  ready();
  double d = 2.5;
  uint64_t bits;
  memcpy(&bits, &d, 8);
  char out[256];
  for (auto _ : state) {
    // 2.5 is 0x4004000000000000, so the low word is 0 and the high word 0x40040000, placed after
    // the words for %d and %x.
    forge_args a{{42, 0xBEEF, (uint32_t)bits, (uint32_t)(bits >> 32)}, 0, 0x210100};
    gformat(out, sizeof out, "frame %d of %x: %.2f", &a);
    // The 0 after the string address is padding: a 64-bit argument starts at an even word, so %lld
    // takes 5 and 0 as its halves.
    forge_args b{{kText, 0, 5, 0}, 0, 0x210100};
    gformat(out, sizeof out, "[%-8s] %lld items", &b);
    forge_args c{{7, 8, 9, 10}, 0, 0x210100};
    gformat(out, sizeof out, "%u %u %u %u", &c);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_gformat);

void BM_snprintf(benchmark::State &state) {
  char out[256];
  // Volatile makes each pass reload the value instead of folding it as a constant.
  volatile int i = 42;
  for (auto _ : state) {
    snprintf(out, sizeof out, "frame %d of %x: %.2f", (int)i, 0xBEEFu, 2.5);
    snprintf(out, sizeof out, "[%-8s] %lld items", "hunter", 5ll);
    snprintf(out, sizeof out, "%u %u %u %u", 7u, 8u, 9u, 10u);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_snprintf);

}  // namespace

BENCHMARK_MAIN();
