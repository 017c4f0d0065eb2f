// The action translators' cost per game input update: one fake-game frame (the controller poll, the
// primary update with both translations, the player's update and no-input step, the town pad and a
// weapon mapper) with a typical profile, beside the same frame with the action layer off.
#include <benchmark/benchmark.h>

#include <memory>

#include "fakegame_fixture.h"
#include "input/act_live.h"
#include "input/actions.h"
#include "input/input_pub.h"
#include "input/input_view.h"

namespace {
bool started() {
  static bool ok = [] {
    if (!fakegame_start()) return false;
    input_view_init();
    return true;
  }();
  return ok;
}

void run_frames(benchmark::State &state, const char *ini) {
  if (!started()) return state.SkipWithError("fake game not started");
  auto p = std::make_unique<action_profile>();
  act_parse(ini, p.get());
  act_use_profile(p.get());
  guest_cpu cpu;
  fakegame_reset();
  fakegame_fresh_cpu(&cpu);
  game_wr8(FG_PLAYER + input_view_addr::pl_drawn, 1);
  const uint32_t poll_state = FG_HEAP + FG_HEAP_SIZE - 0x100, id = poll_state + 0x80;
  uint64_t n = 0;
  for (auto _ : state) {
    act_record r{};
    r.held[0] = r.held[3] = (n++ & 4) ? 1ull << ACT_DODGE : 0;
    input_act_stage(&r);
    input_set(0, 0, 0, 0, 0);
    cpu.r[0] = poll_state, cpu.r[1] = id;
    fill_state(&cpu);
    cpu.r[0] = FG_PLAYER, cpu.r[1] = 0;
    guest_call(&cpu, FG_FRAME);
    cpu.r[0] = FG_PLAYER;
    guest_call(&cpu, input_view_addr::mappers[2]);
    benchmark::DoNotOptimize(fg.tr1_in);
  }
}

void BM_TranslatorFrame(benchmark::State &state) { run_frames(state, "[Actions]\nEnable=1\nManageMenus=1\n"); }
void BM_TranslatorFrameLayerOff(benchmark::State &state) { run_frames(state, "[Actions]\nEnable=0\n"); }
BENCHMARK(BM_TranslatorFrame);
BENCHMARK(BM_TranslatorFrameLayerOff);
}  // namespace

BENCHMARK_MAIN();
