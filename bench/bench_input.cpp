// The game's controller poll under contention: host input publishing at about 1 kHz while four game
// threads poll, beside an uncontended std::mutex lock and unlock with three 272-byte copies (what the
// poll's lock guards) measured in the same run. Counters: p50 and p99 ns of single polls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/guest_cpu.h"
#include "input/input_pub.h"
#include "shell/plat.h"
#include "support/arm_guest.h"

extern uint8_t *g_guest_base;

static void percentiles(benchmark::State &state, std::vector<double> &ns) {
  std::sort(ns.begin(), ns.end());
  // Averaged over the threads (the default sums them).
  state.counters["p50_ns"] = benchmark::Counter(ns.empty() ? 0 : ns[ns.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_ns"] = benchmark::Counter(ns.empty() ? 0 : ns[ns.size() * 99 / 100], benchmark::Counter::kAvgThreads);
}

static void BM_fill_state_contended(benchmark::State &state) {
  arm_guest_window();
  const uint32_t base = 0x8100000 + 0x1000 * (uint32_t)state.thread_index();
  plat_commit(g_guest_base + base, 0x1000);
  memset(g_guest_base + base + 64, 0, 4);
  static std::atomic<bool> stop;
  static std::thread publisher;
  if (state.thread_index() == 0) {
    stop = false;
    publisher = std::thread([] {
      act_record r;
      memset(&r, 0, sizeof r);
      for (uint64_t i = 0; !stop.load(); i++) {
        r.pressed[i % 16] = 1;
        input_act_stage(&r);
        input_set(i, 1, 2, 3, 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  guest_cpu cpu;
  memset(&cpu, 0, sizeof cpu);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    cpu.r[0] = base;
    cpu.r[1] = base + 64;
    auto t0 = std::chrono::steady_clock::now();
    fill_state(&cpu);
    auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  percentiles(state, ns);
  if (state.thread_index() == 0) {
    stop = true;
    publisher.join();
  }
}
BENCHMARK(BM_fill_state_contended)->Threads(4)->UseRealTime();

// The reference: what the poll's lock guards, without anyone else wanting the lock.
static void BM_mutex_and_three_copies(benchmark::State &state) {
  static std::mutex m;
  static act_record a, b, c, d;
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    m.lock();
    memcpy(&b, &a, sizeof a);
    memcpy(&c, &b, sizeof a);
    memcpy(&d, &c, sizeof a);
    m.unlock();
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(d);
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  percentiles(state, ns);
}
BENCHMARK(BM_mutex_and_three_copies);

// How long the publisher holds the lock: input_set alone.
static void BM_input_set(benchmark::State &state) {
  act_record r;
  memset(&r, 0, sizeof r);
  uint64_t i = 0;
  for (auto _ : state) {
    input_act_stage(&r);
    input_set(i++, 1, 2, 3, 4);
  }
}
BENCHMARK(BM_input_set);

BENCHMARK_MAIN();
