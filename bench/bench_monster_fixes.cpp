// The monster hate gate's cost on the fake game: one hate update through "hatestep:hate", through a
// pass-through hook (only the game's own function) and unhooked, and a frame of ten monsters' gated hate
// and notice updates. Each case sets the hook it measures on the update.
#include <benchmark/benchmark.h>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/monster_addrs.h"
#include "game/monster_fixes.h"
#include "nvn/vulkan/renderer.h"

namespace {
namespace ma = monster_addr;

void passthrough(guest_cpu *ctx) { fnhook_call_original(ctx, ma::hate_update); }

uint32_t g_gate_target, g_notice_target, g_pass_target;
bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    hatestep_init();
    g_gate_target = fnhook_get(ma::hate_update);
    g_notice_target = fnhook_get(ma::notice_update);
    g_pass_target = hle_register("bench:passthrough", passthrough);
    return g_gate_target && g_notice_target;
  }();
  return ok;
}

// One hate update a presented frame of one monster at the 60-fps step, with `target` on the update.
void run_update(benchmark::State &state, uint32_t target) {
  if (!started()) return state.SkipWithError("fake game not started");
  fnhook_set(ma::hate_update, target);
  fakegame_enh_reset();
  monster_fixes_reset();
  uint32_t m = fakegame_monster(0, 1.0f);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  for (auto _ : state) {
    g_present_count++;
    cpu.r[0] = m;
    guest_call(&cpu, ma::hate_update);
  }
  benchmark::DoNotOptimize(fge.hate_runs);
  fnhook_set(ma::hate_update, g_gate_target);
}

void BM_HateThroughGate(benchmark::State &state) { run_update(state, g_gate_target); }
void BM_HateThroughPassthroughHook(benchmark::State &state) { run_update(state, g_pass_target); }
void BM_HateUnhooked(benchmark::State &state) { run_update(state, 0); }

// A frame of ten monsters: each one's hate and notice update, both gated.
void BM_TenMonstersGatedFrame(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  fnhook_set(ma::hate_update, g_gate_target);
  fnhook_set(ma::notice_update, g_notice_target);
  fakegame_enh_reset();
  monster_fixes_reset();
  uint32_t ms[10];
  for (uint32_t i = 0; i < 10; i++) ms[i] = fakegame_monster(i, 1.0f);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  for (auto _ : state) {
    g_present_count++;
    for (uint32_t m : ms) {
      cpu.r[0] = m;
      guest_call(&cpu, ma::hate_update);
      cpu.r[0] = m;
      guest_call(&cpu, ma::notice_update);
    }
  }
  benchmark::DoNotOptimize(fge.notice_runs);
}

BENCHMARK(BM_HateThroughGate);
BENCHMARK(BM_HateThroughPassthroughHook);
BENCHMARK(BM_HateUnhooked);
BENCHMARK(BM_TenMonstersGatedFrame);
}  // namespace

BENCHMARK_MAIN();
