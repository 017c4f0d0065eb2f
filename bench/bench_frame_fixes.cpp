// The hunter-side frame-rate fixes' cost on the fake game at 60 fps: each hooked update through its fix
// beside the same update through a pass-through hook (only the game's own function), the attack fix with
// a full 256-entry table that misses every time, and a busy frame of 64 attack updates, 16 shells, 16
// arrows and 4 mash checks. Each case sets the hooks it measures.
#include <benchmark/benchmark.h>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/hunter_addrs.h"
#include "game/hunter_fixes.h"
#include "game/shell_addrs.h"
#include "game/shell_fixes.h"
#include "nvn/vulkan/renderer.h"

namespace {
namespace ha = hunter_addr;
namespace sa = shell_addr;

template <uint32_t A>
void passthrough(guest_cpu *ctx) {
  fnhook_call_original(ctx, A);
}

const uint32_t k_fns[4] = {ha::attack_update, sa::mash_check, sa::shell_update, sa::arrow_update};
uint32_t g_fix[4], g_pass[4];

bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    unsetenv("VORN_LOG_ATKSTEP");
    unsetenv("VORN_LOG_SHELLSTEP");
    atkstep_init();
    mashrate_init();
    shellstep_init();
    g_pass[0] = hle_register("bench:pass_attack", passthrough<ha::attack_update>);
    g_pass[1] = hle_register("bench:pass_mash", passthrough<sa::mash_check>);
    g_pass[2] = hle_register("bench:pass_shell", passthrough<sa::shell_update>);
    g_pass[3] = hle_register("bench:pass_arrow", passthrough<sa::arrow_update>);
    for (int i = 0; i < 4; i++) g_fix[i] = fnhook_get(k_fns[i]);
    return g_fix[0] && g_fix[1] && g_fix[2] && g_fix[3];
  }();
  return ok;
}

void use(const uint32_t targets[4]) {
  for (int i = 0; i < 4; i++) fnhook_set(k_fns[i], targets[i]);
}

constexpr uint32_t ATTACKS = FGE_SCRATCH;  // 0x80 apart
uint32_t rearm_attack(uint32_t i) {
  uint32_t a = ATTACKS + 0x80 * i;
  game_wr8(a + ha::atk_kind, 2);
  game_wr8(a + ha::atk_alive, 1);
  game_wrf(a + ha::atk_delay, 3.0f);
  game_wrf(a + ha::atk_open, 4.5f);
  return a;
}
void fresh(guest_cpu *cpu) {
  fakegame_enh_reset();
  hunter_fixes_reset();
  shell_fixes_reset();
  fakegame_set_step(1.0f);
  fakegame_fresh_cpu(cpu);
}

// One attack update; with 300 attacks in turn every update misses the full table.
void run_attack(benchmark::State &state, const uint32_t *targets) {
  if (!started()) return state.SkipWithError("fake game not started");
  use(targets);
  guest_cpu cpu;
  fresh(&cpu);
  uint32_t i = 0;
  for (auto _ : state) {
    cpu.r[0] = rearm_attack(i);
    guest_call(&cpu, ha::attack_update);
    i = (i + 1) % 300;
  }
  use(g_fix);
}
void BM_AttackFixFullTableMiss(benchmark::State &state) { run_attack(state, g_fix); }
void BM_AttackPassthrough(benchmark::State &state) { run_attack(state, g_pass); }

// One update of a shell, an arrow or a mash object a presented frame.
void run_object(benchmark::State &state, const uint32_t *targets, uint32_t fn) {
  if (!started()) return state.SkipWithError("fake game not started");
  use(targets);
  guest_cpu cpu;
  fresh(&cpu);
  uint32_t o = fakegame_object_at(0);
  game_wrf(o + sa::step, 1.0f);
  game_wr8(o + sa::mash_enable, 1);
  uint32_t n = 0;
  for (auto _ : state) {
    g_present_count++;
    game_wr32(o + sa::mash_buttons, ++n);
    if (fn == sa::shell_update && game_rdf(o + sa::age) > 1000.0f) game_wrf(o + sa::age, 0.0f);
    cpu.r[0] = o;
    guest_call(&cpu, fn);
  }
  use(g_fix);
}
void BM_MashFix(benchmark::State &state) { run_object(state, g_fix, sa::mash_check); }
void BM_MashPassthrough(benchmark::State &state) { run_object(state, g_pass, sa::mash_check); }
void BM_ShellFix(benchmark::State &state) { run_object(state, g_fix, sa::shell_update); }
void BM_ShellPassthrough(benchmark::State &state) { run_object(state, g_pass, sa::shell_update); }
void BM_ArrowFix(benchmark::State &state) { run_object(state, g_fix, sa::arrow_update); }
void BM_ArrowPassthrough(benchmark::State &state) { run_object(state, g_pass, sa::arrow_update); }

// A busy presented frame: 64 attacks, 16 shells, 16 arrows and 4 mash checks.
void run_frame(benchmark::State &state, const uint32_t *targets) {
  if (!started()) return state.SkipWithError("fake game not started");
  use(targets);
  guest_cpu cpu;
  fresh(&cpu);
  for (uint32_t i = 0; i < 36; i++) {
    uint32_t o = fakegame_object_at(i);
    game_wrf(o + sa::step, 1.0f);
    game_wr8(o + sa::mash_enable, 1);
  }
  for (auto _ : state) {
    g_present_count++;
    for (uint32_t i = 0; i < 64; i++) {
      cpu.r[0] = rearm_attack(i);
      guest_call(&cpu, ha::attack_update);
    }
    for (uint32_t i = 0; i < 16; i++) {
      cpu.r[0] = fakegame_object_at(i);
      guest_call(&cpu, sa::shell_update);
      cpu.r[0] = fakegame_object_at(16 + i);
      guest_call(&cpu, sa::arrow_update);
    }
    for (uint32_t i = 0; i < 4; i++) {
      cpu.r[0] = fakegame_object_at(32 + i);
      guest_call(&cpu, sa::mash_check);
    }
  }
  use(g_fix);
}
void BM_BusyFrameFixes(benchmark::State &state) { run_frame(state, g_fix); }
void BM_BusyFramePassthrough(benchmark::State &state) { run_frame(state, g_pass); }

BENCHMARK(BM_AttackFixFullTableMiss);
BENCHMARK(BM_AttackPassthrough);
BENCHMARK(BM_MashFix);
BENCHMARK(BM_MashPassthrough);
BENCHMARK(BM_ShellFix);
BENCHMARK(BM_ShellPassthrough);
BENCHMARK(BM_ArrowFix);
BENCHMARK(BM_ArrowPassthrough);
BENCHMARK(BM_BusyFrameFixes);
BENCHMARK(BM_BusyFramePassthrough);
}  // namespace

BENCHMARK_MAIN();
