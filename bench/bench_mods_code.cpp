// mods_code_word on the interpreter's fetch path: ns per fetch with an empty moved-word table and with
// 10,000 entries, beside the same fetch without the call. (For instruction counts run it under
// `valgrind --tool=callgrind --toggle-collect='*BM_*'`.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <random>
#include <vector>

#include "mods/mods_patch.h"
#include "os/loader/loader.h"
#include "shell/plat.h"

namespace {

const uint32_t k_base = 0x200000, k_words = 10000;

void guest() {
  static bool ready = [] {
    plat_reserve_guest(g_guest_base, 1ull << 32);
    plat_commit(g_guest_base + k_base, 0x20000);
    return true;
  }();
  (void)ready;
}

uint32_t fetch(uint32_t a) {
  uint32_t w;
  memcpy(&w, g_guest_base + a, 4);
  return w;
}

std::vector<uint32_t> addresses() {
  std::mt19937 rng(5);
  std::vector<uint32_t> a(4096);
  for (uint32_t &x : a) x = k_base + 4 * (rng() % k_words);
  return a;
}

// The interpreter's fetch with its mods_code_word, over a fixed mix of word addresses.
void fetch_through_mods(benchmark::State &state) {
  std::vector<uint32_t> a = addresses();
  size_t i = 0;
  for (auto _ : state) {
    uint32_t w = fetch(a[i & 4095]);
    mods_code_word(a[i++ & 4095], &w);
    benchmark::DoNotOptimize(w);
  }
}

void BM_fetch_without_the_call(benchmark::State &state) {
  guest();
  std::vector<uint32_t> a = addresses();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fetch(a[i++ & 4095]));
}

void BM_fetch_empty_table(benchmark::State &state) {
  guest();
  fetch_through_mods(state);
}

void BM_fetch_10000_entries(benchmark::State &state) {
  guest();
  static bool filled = [] {
    g_modules[0] = guest_module{};
    snprintf(g_modules[0].name, 64, "main");
    g_modules[0].base = k_base, g_modules[0].image_size = 0x20000, g_modules[0].text_size = 0x10000;
    g_modules[2] = guest_module{};
    snprintf(g_modules[2].name, 64, "subsdk0");
    g_modules[2].base = 0x1100000, g_modules[2].image_size = 0x4000, g_modules[2].text_size = 0x4000;
    g_modules[2].moved_from = 0x1000000;
    g_nexefs = 3;
    std::vector<uint32_t> words(k_words);
    for (uint32_t i = 0; i < k_words; i++)
      words[i] = 0xEB000000u | (((0x1000000u - (k_base + 4 * i + 8)) >> 2) & 0xFFFFFF);
    int saved = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    mods_queue_code(&g_modules[0], 0, k_words * 4, (const uint8_t *)words.data(), "M", "m.ips");
    mods_patch_code();
    dup2(saved, 2);
    return true;
  }();
  (void)filled;
  fetch_through_mods(state);
}

}  // namespace

// The empty table first: the other fills it for the process.
BENCHMARK(BM_fetch_without_the_call);
BENCHMARK(BM_fetch_empty_table);
BENCHMARK(BM_fetch_10000_entries);
BENCHMARK_MAIN();
