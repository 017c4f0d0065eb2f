// Costs of guest-code transfers: a dispatch that hits the per-thread cache against a plain C indirect
// call over the same targets (1, 64, 4,096 and 8,192 distinct ones; 8,192 collide in the 4,096-entry
// cache), fnhook_enter with 1, 128 and 1,024 hooks (the hooked address last), and hle_register of
// 8,192 names in a fresh process each time.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/gamelib.h"
#include "core/guest_cpu.h"
#include "core/hle.h"

namespace {
enum : uint32_t { kEntries = 8192 };
uint32_t s_addrs[kEntries];
host_fn s_fns[kEntries];
const uint32_t s_count = kEntries, s_none = 0;
game_tables s_tables;

__attribute__((noinline)) void leaf(guest_cpu *c) { c->r[0]++; }

// A fake generated module of 8,192 entries 4 bytes apart, all running leaf.
void tables_once() {
  static bool done = [] {
    for (uint32_t i = 0; i < kEntries; i++) s_addrs[i] = 0x200000 + 4 * i, s_fns[i] = leaf;
    s_tables = {1, gamelib_runtime_hash(), s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_none};
    g_tables = &s_tables;
    dispatch_init();
    return true;
  }();
  (void)done;
}
}  // namespace

static void BM_DispatchCacheHit(benchmark::State &state) {
  tables_once();
  const uint32_t n = (uint32_t)state.range(0);
  guest_cpu cpu{};
  uint32_t i = 0;
  for (auto _ : state) {
    cpu.target = s_addrs[i];
    rt_dispatch(&cpu);
    if (++i == n) i = 0;
  }
  benchmark::DoNotOptimize(cpu.r[0]);
}
BENCHMARK(BM_DispatchCacheHit)->Arg(1)->Arg(64)->Arg(4096)->Arg(8192);

static void BM_PlainIndirectCall(benchmark::State &state) {
  tables_once();
  const uint32_t n = (uint32_t)state.range(0);
  host_fn *volatile table = s_fns;  // opaque to the compiler, like the dispatcher's tables
  guest_cpu cpu{};
  uint32_t i = 0;
  for (auto _ : state) {
    table[i](&cpu);
    if (++i == n) i = 0;
  }
  benchmark::DoNotOptimize(cpu.r[0]);
}
BENCHMARK(BM_PlainIndirectCall)->Arg(1)->Arg(64)->Arg(4096)->Arg(8192);

static void BM_FnhookEnter(benchmark::State &state) {
  tables_once();
  static uint32_t hook = hle_register("bench:hook", leaf);
  static uint32_t hooked = 0;
  const uint32_t n = (uint32_t)state.range(0);
  for (; hooked < n; hooked++) fnhook_set(s_addrs[hooked], hook);
  guest_cpu cpu{};
  for (auto _ : state) benchmark::DoNotOptimize(fnhook_enter(&cpu, s_addrs[n - 1]));
}
BENCHMARK(BM_FnhookEnter)->Arg(1)->Arg(128)->Arg(1024);

// Filling the slot table can happen only once per process, so every iteration runs in a fresh child:
// the child registers the names until the table is full, then every one of them again (the lookup of
// names already registered), and reports its own time and count through a pipe.
static void BM_HleRegister8192Names(benchmark::State &state) {
  static std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < kEntries; i++) v.push_back("bench:registered-name-" + std::to_string(i));
    return v;
  }();
  double names_seen = 0;
  for (auto _ : state) {
    int fd[2];
    if (pipe(fd) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(fd[0]);
      auto t0 = std::chrono::steady_clock::now();
      uint32_t added = 0;
      for (; hle_count() < HLE_MAX_SLOTS && added < kEntries; added++) hle_register(names[added].c_str(), leaf);
      for (uint32_t i = 0; i < added; i++) benchmark::DoNotOptimize(hle_register(names[i].c_str(), leaf));
      double result[2] = {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                          (double)hle_count()};
      ssize_t unused = write(fd[1], result, sizeof result);
      (void)unused;
      _exit(0);
    }
    close(fd[1]);
    double result[2] = {0, 0};
    bool ok = pid > 0 && read(fd[0], result, sizeof result) == (ssize_t)sizeof result;
    close(fd[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the registering child failed");
      break;
    }
    state.SetIterationTime(result[0]);
    names_seen = result[1];
  }
  state.counters["names"] = names_seen;
}
BENCHMARK(BM_HleRegister8192Names)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
