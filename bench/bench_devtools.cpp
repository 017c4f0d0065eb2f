// One fake-game frame with the training dummy and the monster-action tracer on (VORN_DUMMY=1,
// VORN_EMTRACE=1): the game's collision step under "dummy:collision" and its per-frame monster function
// under "emtrace:frame" with ten large monsters in the zone, beside the same frame under pass-through
// hooks. The dummy's hold function is real ARM code built from C.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/devtools_addrs.h"
#include "shell/startup_deps.h"

namespace {
namespace da = dev_addr;
constexpr uint32_t WORLD = 0x8300000;
uint32_t g_hooks[2], g_pass[2];

bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    static const fakegame_callee hold[] = {{da::hold_monster, "void fn(u32 m) { REC[0] += m != 0; }"}};
    if (!fakegame_arm_callees(hold, 1).empty()) return false;
    plat_commit(g_guest_base + WORLD, 0x140000);
    fakegame_set_step(1.0f);
    fakegame_set_hunters(1, 0);
    uint32_t h = fakegame_hunter_at(0);
    game_wrf(h + da::rot + 12, 1.0f);
    game_wr8(h + da::area, 3);
    game_wr32(frame_addr::monster_list_word, FGE_MONSTER_LIST);
    for (uint32_t i = 0; i < 10; i++) {
      uint32_t m = WORLD + 0x20000 * i;
      game_wr32(m + frame_addr::monster_body, m + 0x10000);
      game_wr16(m + 0x10000 + frame_addr::body_kind, (uint16_t)(10 + i));
      game_wr32(FGE_MONSTER_LIST + frame_addr::monster_list_slots + 4 * i, m);
    }
    setenv("VORN_DUMMY", "1", 1), setenv("VORN_EMTRACE", "1", 1);
    fakegame_logged([] { dummy_init(), emtrace_init(); });
    unsetenv("VORN_DUMMY"), unsetenv("VORN_EMTRACE");
    g_hooks[0] = fnhook_get(da::collision), g_hooks[1] = fnhook_get(da::monster_frame);
    g_pass[0] = hle_register("bench:pass_collision", fakegame_passthrough<da::collision>);
    g_pass[1] = hle_register("bench:pass_frame", fakegame_passthrough<da::monster_frame>);
    return g_hooks[0] && g_hooks[1];
  }();
  return ok;
}

void frame(benchmark::State &state, const uint32_t *hooks) {
  if (!started()) return state.SkipWithError("fake game not started");
  fnhook_set(da::collision, hooks[0]), fnhook_set(da::monster_frame, hooks[1]);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  fakegame_logged([&] { fakegame_call(&cpu, da::collision, WORLD), fakegame_call(&cpu, da::monster_frame); });
  for (auto _ : state) {
    fakegame_call(&cpu, da::collision, WORLD);
    fakegame_call(&cpu, da::monster_frame);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  fnhook_set(da::collision, g_hooks[0]), fnhook_set(da::monster_frame, g_hooks[1]);
}
void BM_DummyAndTracerFrame(benchmark::State &state) { frame(state, g_hooks); }
void BM_PassthroughFrame(benchmark::State &state) {
  started();
  frame(state, g_pass);
}

}  // namespace

BENCHMARK(BM_DummyAndTracerFrame);
BENCHMARK(BM_PassthroughFrame);
BENCHMARK_MAIN();
