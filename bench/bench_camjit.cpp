// One frame's camera work through the camera hooks on the fake game (two main cameras, view and projection
// each) beside the same calls through pass-through hooks (only the game's functions), with a renderer
// thread calling camjit_get and camjit_latest eight times a frame. The renderer calls' longest time is
// reported as a counter (its wait for the capture lock and the copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/camjit.h"
#include "game/camjit_addrs.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace ca = camjit_addr;

// The order here is a contract: g_hook, g_pass, the pass and names tables in started, and the
// targets given to run are all indexed the same way, so an entry added or moved must change in
// each of them.
const uint32_t k_fns[4] = {ca::lookat, ca::projection, ca::event_lookat, ca::event_projection};
uint32_t g_hook[4], g_pass[4];

// The static's initializer runs once per process and its result is kept, so a failed start makes
// each later benchmark skip with an error instead of trying again.
bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    g_config.FSR = 1;
    fakegame_logged(camjit_init);
    host_fn pass[4] = {fakegame_passthrough<ca::lookat>, fakegame_passthrough<ca::projection>,
                      fakegame_passthrough<ca::event_lookat>, fakegame_passthrough<ca::event_projection>};
    const char *names[4] = {"bench:pass_lookat", "bench:pass_projection", "bench:pass_event_lookat",
                            "bench:pass_event_projection"};
    // The current hooks are read after camjit_init and before run first swaps any, so g_hook holds
    // the values to put back later.
    for (int i = 0; i < 4; i++) g_hook[i] = fnhook_get(k_fns[i]), g_pass[i] = hle_register(names[i], pass[i]);
    return g_hook[0] != 0;
  }();
  return ok;
}

void run(benchmark::State &state, const uint32_t *targets) {
  if (!started()) return state.SkipWithError("fake game not started");
  for (int i = 0; i < 4; i++) fnhook_set(k_fns[i], targets[i]);
  fakegame_enh_reset();
  camjit_set(true, 1280, 720, 8);
  const uint32_t out = FGE_SCRATCH, cams[2] = {FGE_SCRATCH + 0x100, FGE_SCRATCH + 0x200};
  for (uint32_t c : cams) game_wrf(c + ca::cam_aspect, 16.0f / 9.0f);
  for (int i = 0; i < 16; i++) fge.view[i] = (float)i, fge.proj[i] = 1.0f;
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  std::atomic<uint64_t> frames{0};
  std::atomic<bool> done{false};
  std::atomic<int64_t> longest_ns{0};
  std::thread render([&] {
    uint64_t seen = 0;
    while (!done.load(std::memory_order_relaxed)) {
      uint64_t f = frames.load(std::memory_order_relaxed);
      // Spins until the frame count moves. Frames that pass while the eight rounds below run are
      // not made up for, so a slow round means fewer calls per frame.
      if (f == seen) continue;
      seen = f;
      for (int k = 0; k < 8; k++) {
        camjit_capture c;
        auto t0 = std::chrono::steady_clock::now();
        // Asks for the newest capture, then the one before it: seq 5 leads to a request for 4,
        // while seq 1 asks for 1 again. Both calls fall within one timed span, so the counter is
        // the longest pair.
        if (camjit_latest(&c)) camjit_get(c.seq > 1 ? c.seq - 1 : c.seq, &c);
        int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        // A separate load and store is enough because only this thread writes the maximum.
        if (ns > longest_ns.load(std::memory_order_relaxed)) longest_ns.store(ns, std::memory_order_relaxed);
      }
    }
  });
  for (auto _ : state) {
    fakegame_call(&cpu, ca::lookat, out, cams[0]);
    fakegame_call(&cpu, ca::projection, out, cams[0]);
    fakegame_call(&cpu, ca::event_lookat, out, cams[1]);
    fakegame_call(&cpu, ca::event_projection, out, cams[1]);
    frames.fetch_add(1, std::memory_order_relaxed);
  }
  // The flag must be set before the join or the thread would spin forever, and the join must come
  // before longest_ns is read so that the last round is counted.
  done = true;
  render.join();
  state.counters["renderer_longest_ns"] = (double)longest_ns.load();
  // Puts the camera hooks back, whichever set was measured.
  for (int i = 0; i < 4; i++) fnhook_set(k_fns[i], g_hook[i]);
}
void BM_CameraFrameHooks(benchmark::State &state) { run(state, g_hook); }
void BM_CameraFramePassthrough(benchmark::State &state) { run(state, g_pass); }

BENCHMARK(BM_CameraFrameHooks);
BENCHMARK(BM_CameraFramePassthrough);
}  // namespace

BENCHMARK_MAIN();
