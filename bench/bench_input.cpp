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
#include "input/host_input.h"
#include "input/input_pub.h"
#include <SDL.h>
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

// One pass of the main loop's input work: 100 queued events (keys and motion) through host_input_event
// and the update with one virtual controller and a typical profile, beside draining the same events with
// SDL_PollEvent and SDL_GameControllerUpdate alone.
static void queue_events() {
  for (int i = 0; i < 100; i++) {
    SDL_Event e;
    SDL_zero(e);
    if (i % 2) {
      e.type = SDL_MOUSEMOTION;
      e.motion.xrel = 1;
    } else {
      e.type = i % 4 ? SDL_KEYUP : SDL_KEYDOWN;
      e.key.keysym.scancode = SDL_SCANCODE_W;
    }
    SDL_PushEvent(&e);
  }
}

static void sdl_ready() {
  static bool done = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    host_input_attach_vpad(0x1234, 1, "Virtual pad 1", nullptr, nullptr);
    static action_profile p;
    act_parse("[Actions.Kbm]\nDodge = key:Space | key:Left Shift\nAttackX = mouse:left\nInteract = key:E\n"
              "[Actions.Pad]\nMenuConfirm = pad:east\nDash = pad:rshoulder\n",
              &p);
    act_use_profile(&p);
    return true;
  }();
  (void)done;
}

static void BM_host_input_pass(benchmark::State &state) {
  sdl_ready();
  SDL_Event e;
  while (SDL_PollEvent(&e)) host_input_event(&e);
  for (auto _ : state) {
    state.PauseTiming();
    queue_events();
    state.ResumeTiming();
    SDL_GameControllerUpdate();
    while (SDL_PollEvent(&e)) host_input_event(&e);
    host_input_update();
  }
}
BENCHMARK(BM_host_input_pass)->Unit(benchmark::kMicrosecond);

static void BM_bare_event_drain(benchmark::State &state) {
  sdl_ready();
  SDL_Event e;
  for (auto _ : state) {
    state.PauseTiming();
    queue_events();
    state.ResumeTiming();
    SDL_GameControllerUpdate();
    while (SDL_PollEvent(&e)) benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_bare_event_drain)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
