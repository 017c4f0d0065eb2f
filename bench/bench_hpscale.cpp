// Monster HP scaling's row hook on the fake game, with 256 per-quest entries: a kind-2 lookup (its factor
// cached for the frame) and a kind-0 lookup (after the quest's first, so counted, not logged), beside the
// same lookup through a pass-through hook (only the game's own function).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/hpscale.h"
#include "game/hpscale_addrs.h"
#include "shell/config.h"

namespace {
namespace hp = hpscale_addr;

void passthrough(guest_cpu *ctx) { fnhook_call_original(ctx, hp::row_lookup); }
uint32_t g_hook, g_pass;

bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    hpscale_init();
    g_hook = fnhook_get(hp::row_lookup);
    g_pass = hle_register("bench:pass_row", passthrough);
    return g_hook != 0;
  }();
  return ok;
}

void run(benchmark::State &state, uint32_t target, uint32_t kind) {
  if (!started()) return state.SkipWithError("fake game not started");
  fnhook_set(hp::row_lookup, target);
  fakegame_enh_reset();
  hpscale_reset();
  auto c = std::make_unique<Config>(config_defaults());
  for (float &f : c->hp.players) f = 1.5f;
  c->hp.count = 256;
  for (uint32_t e = 0; e < 256; e++) c->hp.quests[e] = {30000 + e, {1.25f, 1.5f, 1.75f, 2.0f}};
  config_store_loaded(c.get());
  fakegame_set_difficulty(8, 2.0f, 3.0f);
  fakegame_set_area(0);
  fakegame_set_quest(30200, 2);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  fge.row_index = 3;
  // The quest's first kind-0 lookup writes its line.
  fakegame_logged([&] { fakegame_call(&cpu, hp::row_lookup, 0, 0); });
  for (auto _ : state) {
    cpu.r[0] = 0, cpu.r[1] = kind;
    guest_call(&cpu, hp::row_lookup);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  fnhook_set(hp::row_lookup, g_hook);
}
void BM_RowKind2Hook(benchmark::State &state) { run(state, g_hook, 2); }
void BM_RowKind0Hook(benchmark::State &state) { run(state, g_hook, 0); }
void BM_RowPassthrough(benchmark::State &state) { run(state, g_pass, 2); }

BENCHMARK(BM_RowKind2Hook);
BENCHMARK(BM_RowKind0Hook);
BENCHMARK(BM_RowPassthrough);
}  // namespace

BENCHMARK_MAIN();
