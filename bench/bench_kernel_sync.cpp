// Contended guest synchronisation through the kernel: a token passed round N guest threads with a guest
// mutex and condition variable (hand-offs per second, p50/p99 wake latency) against the same ring on a
// pthread mutex and condition variable, the two run in turn in each iteration; plain contention (4
// threads x 10,000 increments of one mutex) against a pthread mutex likewise; the cost of SignalEvent
// while unrelated threads wait; and kernel_mapped from several threads at once.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../tests/os/kernel/guest_sync.h"
#include "core/dispatch.h"
#include "core/hle.h"
#include "shell/plat.h"

static void boot() {
  static bool ok = [] {
    plat_reserve_guest(g_guest_base, 1ull << 32);
    kernel_init();
    return true;
  }();
  (void)ok;
}

typedef void (*body_fn)(guest_cpu *, uint32_t index);
static body_fn s_body;

static guest_thread *spawn(body_fn body, uint32_t index) {
  static uint32_t entry = hle_register("<bench entry>", [](guest_cpu *ctx) { s_body(ctx, ctx->r[0]); });
  s_body = body;
  guest_thread *t = thread_new(entry, index, 0xE0000000, 44, 0);
  t->handle = kernel_new_handle(t);
  thread_start(t);
  return t;
}

// ---- Token ring ----

static const uint32_t RING_M = 0x7F10000, RING_KEY = 0x7F10004, RING_TURN = 0x7F10008;
static std::atomic<uint32_t> s_ring_n, s_ring_left, s_ring_done;
static std::atomic<uint64_t> s_passed_at;
static std::vector<uint64_t> s_latency;

static void ring_body(guest_cpu *ctx, uint32_t i) {
  uint32_t tag = kernel_current_thread_handle();
  uint32_t n = s_ring_n;
  for (;;) {
    guest_lock(ctx, RING_M, tag);
    while (kmem_read32(RING_TURN) != i && s_ring_left) guest_cv_wait(ctx, RING_M, RING_KEY, tag);
    if (!s_ring_left) {
      guest_svc(ctx, 0x1D, {RING_KEY, 0});
      guest_unlock(ctx, RING_M, tag);
      break;
    }
    uint64_t now = plat_now_ns();
    s_latency.push_back(now - s_passed_at);
    s_ring_left--;
    kmem_write32(RING_TURN, (i + 1) % n);
    s_passed_at = plat_now_ns();
    guest_svc(ctx, 0x1D, {RING_KEY, 0});
    guest_unlock(ctx, RING_M, tag);
  }
  s_ring_done++;
}

struct ring_result {
  double seconds;
  double p50, p99;
};

static ring_result finish_ring(uint64_t t0) {
  ring_result r;
  r.seconds = (double)(plat_now_ns() - t0) / 1e9;
  std::sort(s_latency.begin(), s_latency.end());
  r.p50 = (double)s_latency[s_latency.size() / 2];
  r.p99 = (double)s_latency[s_latency.size() * 99 / 100];
  return r;
}

static const uint32_t k_handoffs = 20000;

static ring_result guest_ring(uint32_t n) {
  s_latency.clear();
  s_latency.reserve(k_handoffs);
  kmem_write32(RING_M, 0);
  kmem_write32(RING_TURN, 0);
  s_ring_n = n;
  s_ring_left = k_handoffs;
  s_ring_done = 0;
  s_passed_at = plat_now_ns();
  uint64_t t0 = plat_now_ns();
  for (uint32_t i = 0; i < n; i++) spawn(ring_body, i);
  while (s_ring_done != n) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return finish_ring(t0);
}

static ring_result pthread_ring(uint32_t n) {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t turn = 0, left = k_handoffs;
  s_latency.clear();
  s_latency.reserve(k_handoffs);
  s_passed_at = plat_now_ns();
  uint64_t t0 = plat_now_ns();
  std::vector<std::thread> ts;
  for (uint32_t i = 0; i < n; i++)
    ts.emplace_back([&, i] {
      std::unique_lock<std::mutex> g(mu);
      for (;;) {
        cv.wait(g, [&] { return turn == i || !left; });
        if (!left) break;
        s_latency.push_back(plat_now_ns() - s_passed_at);
        left--;
        turn = (i + 1) % n;
        s_passed_at = plat_now_ns();
        cv.notify_all();
      }
      cv.notify_all();
    });
  for (auto &t : ts) t.join();
  return finish_ring(t0);
}

// The guest ring and the pthread ring one after the other in each iteration, so both see the same
// machine; the time counted is the guest ring's.
static void BM_Rings(benchmark::State &state) {
  boot();
  const uint32_t n = (uint32_t)state.range(0);
  double guest_s = 0, pthread_s = 0;
  ring_result g{}, p{};
  for (auto _ : state) {
    g = guest_ring(n);
    p = pthread_ring(n);
    guest_s += g.seconds, pthread_s += p.seconds;
    state.SetIterationTime(g.seconds);
  }
  double it = (double)state.iterations();
  state.counters["guest_handoffs/s"] = k_handoffs * it / guest_s;
  state.counters["pthread_handoffs/s"] = k_handoffs * it / pthread_s;
  state.counters["guest_over_pthread_time"] = guest_s / pthread_s;
  state.counters["guest_p50_ns"] = g.p50, state.counters["guest_p99_ns"] = g.p99;
  state.counters["pthread_p50_ns"] = p.p50, state.counters["pthread_p99_ns"] = p.p99;
}
BENCHMARK(BM_Rings)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Plain contention: 4 threads x 10,000 increments of one mutex ----

static const uint32_t COUNT_M = 0x7F30000, COUNT_V = 0x7F30004;
static const uint32_t k_threads = 4, k_increments = 10000;

static void count_body(guest_cpu *ctx, uint32_t) {
  uint32_t tag = kernel_current_thread_handle();
  for (uint32_t k = 0; k < k_increments; k++) {
    guest_lock(ctx, COUNT_M, tag);
    kmem_write32(COUNT_V, kmem_read32(COUNT_V) + 1);
    guest_unlock(ctx, COUNT_M, tag);
  }
  s_ring_done++;
}

static double guest_counting() {
  kmem_write32(COUNT_M, 0);
  kmem_write32(COUNT_V, 0);
  s_ring_done = 0;
  uint64_t t0 = plat_now_ns();
  for (uint32_t i = 0; i < k_threads; i++) spawn(count_body, i);
  while (s_ring_done != k_threads) std::this_thread::sleep_for(std::chrono::microseconds(50));
  double s = (double)(plat_now_ns() - t0) / 1e9;
  if (kmem_read32(COUNT_V) != k_threads * k_increments) fprintf(stderr, "guest count lost increments\n");
  return s;
}

static double pthread_counting() {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  uint32_t value = 0;
  uint64_t t0 = plat_now_ns();
  std::vector<std::thread> ts;
  for (uint32_t i = 0; i < k_threads; i++)
    ts.emplace_back([&] {
      for (uint32_t k = 0; k < k_increments; k++) {
        pthread_mutex_lock(&mu);
        value++;
        pthread_mutex_unlock(&mu);
      }
    });
  for (auto &t : ts) t.join();
  benchmark::DoNotOptimize(value);
  return (double)(plat_now_ns() - t0) / 1e9;
}

// The guest mutex's hand-off to a waiter is what the kernel prescribes; this shows what it costs beside
// a pthread mutex under the same contention, both in each iteration.
static void BM_Contention(benchmark::State &state) {
  boot();
  double guest_s = 0, pthread_s = 0;
  for (auto _ : state) {
    double g = guest_counting(), p = pthread_counting();
    guest_s += g, pthread_s += p;
    state.SetIterationTime(g);
  }
  double it = (double)state.iterations();
  state.counters["guest_ns_per_increment"] = guest_s / it / (k_threads * k_increments) * 1e9;
  state.counters["pthread_ns_per_increment"] = pthread_s / it / (k_threads * k_increments) * 1e9;
  state.counters["guest_over_pthread_time"] = guest_s / pthread_s;
}
BENCHMARK(BM_Contention)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- SignalEvent with unrelated waiters ----

// Each row makes its own unrelated event and exactly its number of waiters on it, and wakes them at the
// end, so that no row inherits the waiters of another (whatever order or repetitions are asked for).
static uint32_t s_unrelated;  // readable handle of the current row's unrelated event
static std::atomic<uint32_t> s_waiting, s_woken;

static void unrelated_waiter(guest_cpu *ctx, uint32_t index) {
  uint32_t arr = 0x7F20000 + 4 * index;
  kmem_write32(arr, s_unrelated);
  s_waiting++;
  guest_svc(ctx, 0x18, {0xFFFFFFFF, arr, 1, 0xFFFFFFFF});
  s_woken++;
}

static void BM_SignalEventUnrelatedWaiters(benchmark::State &state) {
  boot();
  static uint32_t w_target, r_target;
  static bool made = [] {
    kernel_create_event_pair(&w_target, &r_target);
    return true;
  }();
  (void)made;
  const uint32_t n = (uint32_t)state.range(0);
  uint32_t w_unrelated;
  kernel_create_event_pair(&w_unrelated, &s_unrelated);
  s_waiting = 0;
  s_woken = 0;
  for (uint32_t i = 0; i < n; i++) spawn(unrelated_waiter, i);
  while (s_waiting < n) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the last one reach its wait
  guest_cpu host{};
  for (auto _ : state) {
    guest_svc(&host, 0x11, {w_target});
    guest_svc(&host, 0x12, {w_target});
  }
  state.counters["waiters"] = (double)(s_waiting - s_woken);
  guest_svc(&host, 0x11, {w_unrelated});  // wake this row's waiters; their threads end
  while (s_woken < n) std::this_thread::yield();
}
BENCHMARK(BM_SignalEventUnrelatedWaiters)->Arg(0)->Arg(1)->Arg(8)->Arg(32);

// ---- kernel_mapped under the kernel lock, as the plugin host calls it for every guest pointer ----

static void BM_KernelMapped(benchmark::State &state) {
  boot();
  for (auto _ : state) benchmark::DoNotOptimize(kernel_mapped(0x4001000, 64));
}
BENCHMARK(BM_KernelMapped)->Threads(1)->Threads(4)->Threads(8);

BENCHMARK_MAIN();
