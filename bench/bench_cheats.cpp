// cheats_frame: µs per frame for 50 cheats of about 10 operations each and for one runaway cheat (its
// 1,048,576-operation budget), over real guest memory with kernel regions (each access takes the
// kernel's lock), beside the same operation loop with the accessibility test a plain range compare.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "mods/cheats.h"
#include "os/kernel/kernel.h"
#include "shell/plat.h"

extern uint64_t g_present_count;

namespace {

void setup(const std::string &text) {
  static bool ready = [] {
    plat_reserve_guest(g_guest_base, 1ull << 32);
    kernel_map_region(0x200000, 0x10000, MEM_DATA, PERM_RW);
    return true;
  }();
  (void)ready;
  for (int i = 0; i < g_ncheats.load(); i++) cheats_free(g_cheats[i]);
  g_ncheats.store(0);
  int saved = dup(2), null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  cheats_parse_text("bench.txt", text.data(), text.size());
  dup2(saved, 2);
  close(saved);
  close(null);
}

void frames(benchmark::State &state) {
  int saved = dup(2), null = open("/dev/null", O_WRONLY);
  dup2(null, 2);  // the runaway's line each frame
  for (auto _ : state) {
    __atomic_add_fetch(&g_present_count, 1, __ATOMIC_RELEASE);
    cheats_frame();
  }
  dup2(saved, 2);
  close(saved);
  close(null);
}

// About 10 operations: a load, a compare block, arithmetic, stores.
std::string fifty() {
  std::string t;
  for (int i = 0; i < 50; i++) {
    char one[400];
    snprintf(one, sizeof one,
             "[C%d]\n54000000 %08X\n14050000 %08X 00000000\n74000000 00000001\nA4000400 %08X\n20000000\n"
             "40010000 00000000 00000007\n94021010\nA4200400 %08X\n04000000 %08X 0000002A\n",
             i, 0x100 + 16 * i, 0x2000 + 16 * i, 0x100 + 16 * i, 0x104 + 16 * i, 0x108 + 16 * i);
    t += one;
  }
  return t;
}

void BM_fifty_cheats(benchmark::State &state) {
  setup(fifty());
  frames(state);
}

// The loop reloads its counter from main+0x100 each pass, so it never ends while that holds more than 1:
// the cheat stores 7 there first, and runs away whatever ran before it.
void BM_runaway(benchmark::State &state) {
  setup("[Run]\n04000000 00000100 00000007\n30000000 FFFFFFFF\n54000000 00000100\n31000000\n");
  frames(state);
}

// The same operations with the accessibility test a plain range compare: one 4-byte load from
// memory and a store per operation in a loop of 1,048,576.
void BM_loop_plain_compare(benchmark::State &state) {
  setup("");
  uint64_t r[16] = {};
  for (auto _ : state) {
    for (int k = 0; k < 0x100000 / 2; k++) {
      uint64_t a = 0x200100;
      if (a + 4 <= 0x210000 && a >= 0x200000) memcpy(&r[0], g_guest_base + a, 4);
      r[1] = r[1] ? r[1] - 1 : 0;
    }
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

BENCHMARK(BM_fifty_cheats)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_runaway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_loop_plain_compare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
