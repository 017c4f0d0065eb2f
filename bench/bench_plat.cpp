// Platform-layer costs: first-touch commit of guest chunks against a plain anonymous mapping, and the
// overshoot of plat_sleep_until_ns against clock_nanosleep with an absolute deadline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "shell/plat.h"

static const size_t kGiB = 1ull << 30;
// One write per chunk is enough to touch a whole GiB, so this is both the loop bound and the
// figure behind the chunks/s counters.
static const size_t kChunks = kGiB / PLAT_CHUNK;

// Writes one byte at the start of every step-th chunk from first up to count, which is an end
// index and not a length. The volatile store keeps the compiler from dropping writes that nothing
// reads back.
static void touch_chunks(uint8_t *base, size_t first, size_t count, size_t step) {
  for (size_t i = first; i < count; i += step) ((volatile uint8_t *)base)[i * PLAT_CHUNK] = 1;
}

// Chunks are dealt out in turn: with 8 threads, thread 3 touches chunks 3, 11, 19 and so on, so
// neighbouring chunks are first touched by different threads. Starting and joining the threads is
// part of the time measured.
static void touch_parallel(uint8_t *base, int threads) {
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; t++) ts.emplace_back(touch_chunks, base, (size_t)t, kChunks, (size_t)threads);
  for (auto &t : ts) t.join();
}

// Each run uses a fresh GiB of the window; the window holds four.
static void BM_GuestFirstTouch1GiB(benchmark::State &state) {
  static bool reserved = plat_reserve_guest(g_guest_base, 1ull << 32);
  // Kept across runs, because a chunk can be touched for the first time only once in the process.
  static int next_gib = 0;
  if (!reserved || next_gib >= 4) {
    state.SkipWithError("no fresh GiB left in the window");
    return;
  }
  for (auto _ : state) {
    uint8_t *base = g_guest_base + (size_t)next_gib++ * kGiB;
    touch_parallel(base, (int)state.range(0));
  }
  state.counters["chunks/s"] = benchmark::Counter((double)kChunks, benchmark::Counter::kIsRate);
}
// One iteration per run matches the check above, which is made once before the loop, and the rate,
// which counts a single GiB. Real time is used because the work happens on other threads, whose
// CPU time the main thread's clock would miss.
BENCHMARK(BM_GuestFirstTouch1GiB)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_PlainFirstTouch1GiB(benchmark::State &state) {
  for (auto _ : state) {
    // Mapping and unmapping stay outside the timing, so what remains is the faults and the
    // threads.
    state.PauseTiming();
    uint8_t *base = (uint8_t *)mmap(nullptr, kGiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    state.ResumeTiming();
    touch_parallel(base, (int)state.range(0));
    state.PauseTiming();
    munmap(base, kGiB);
    state.ResumeTiming();
  }
  state.counters["chunks/s"] = benchmark::Counter((double)kChunks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFirstTouch1GiB)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

static uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Overshoot past a deadline 1 ms ahead, reported as mean and worst.
template <bool Plat>
static void BM_SleepOvershoot(benchmark::State &state) {
  std::vector<uint64_t> over;
  for (auto _ : state) {
    // The argument is the distance to the deadline in nanoseconds: 1000000 is 1 ms and 16666666
    // about one frame at 60 Hz.
    uint64_t deadline = now_ns() + (uint64_t)state.range(0);
    if (Plat) {
      plat_sleep_until_ns(deadline);
    } else {
      timespec ts = {(time_t)(deadline / 1000000000ull), (long)(deadline % 1000000000ull)};
      // The deadline is absolute and on the clock now_ns reads, so time spent before this call
      // does not lengthen the sleep.
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    over.push_back(now_ns() - deadline);
  }
  // The percentile and the maximum are read by position and need sorted samples: with 200 of them,
  // 200 * 99 / 100 picks index 198, the second largest.
  std::sort(over.begin(), over.end());
  double sum = 0;
  for (uint64_t o : over) sum += (double)o;
  state.counters["mean_over_us"] = sum / (double)over.size() / 1000.0;
  state.counters["p99_over_us"] = (double)over[over.size() * 99 / 100] / 1000.0;
  state.counters["max_over_us"] = (double)over.back() / 1000.0;
}
BENCHMARK_TEMPLATE(BM_SleepOvershoot, true)->Arg(1000000)->Arg(16666666)->Iterations(200)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SleepOvershoot, false)->Arg(1000000)->Arg(16666666)->Iterations(200)->UseRealTime();

BENCHMARK_MAIN();
