// The menu pointer's costs: a list widget update through its hook while the hook steers a target (a new
// cell every update), beside the same fake widget with the hook removed; and a hit test over a full
// table of 512 geometry records.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "fakegame_fixture.h"
#include "core/fnhook.h"
#include "input/host_input.h"
#include "input/menuptr.h"
#include "input/menuptr_addrs.h"

namespace {
namespace mp = menuptr_addr;
constexpr uint32_t LIST_OBJ = FG_WIDGETS, MENU = 0x00a10010;
uint64_t s_now = 1000000000ull;
uint64_t fake_now() { return s_now; }

bool started() {
  static bool ok = [] {
    if (!fakegame_start()) return false;
    host_input_set_clock(fake_now);
    fakegame_menuptr_init();
    return true;
  }();
  return ok;
}

void widget_updates(benchmark::State &state, bool hooked) {
  if (!started()) return state.SkipWithError("fake game not started");
  if (!hooked) fnhook_set(mp::list_fn, 0);
  guest_cpu cpu;
  fakegame_reset();
  fakegame_fresh_cpu(&cpu);
  menuptr_cursors_reset();
  geoms_line("00a10010 100 100 300 30 0 36");
  game_wr8(LIST_OBJ + 0x0E, 8), game_wr16(LIST_OBJ + 0x12, 1), game_wr16(LIST_OBJ + 0x14, 8);
  fg.call_fn = mp::list_fn, fg.call_lr = MENU;
  int n = 0;
  for (auto _ : state) {
    s_now += 16000000ull;
    if (hooked) g_target_lr.store(MENU), g_target.store((n++ & 1) ? 6 : 1);
    fakegame_call(&cpu, FG_WIDGET_CALL, LIST_OBJ, 0, 0);
    benchmark::DoNotOptimize(fg.widget_bits);
  }
}
void BM_ListUpdateSteering(benchmark::State &state) { widget_updates(state, true); }
void BM_ListUpdateUnhooked(benchmark::State &state) { widget_updates(state, false); }

void BM_HitTestFullTable(benchmark::State &state) {
  if (!started()) return state.SkipWithError("fake game not started");
  setenv("VORN_MENUPTR_NO_BUILTIN", "1", 1);
  menuptr_load();
  unsetenv("VORN_MENUPTR_NO_BUILTIN");
  char line[128];
  for (int i = 0; menuptr_geom_count() < MENU_GEOMS; i++) {
    snprintf(line, sizeof line, "%08x %d 100 300 30 0 36 %d 150 17 0 0 0 0 1 %d", 0xa10000 + i / 4 * 8, 100 + i, 90 + i % 4,
             i % 4 ? 6 : 0);
    geoms_line(line);
  }
  guest_cpu cpu;
  fakegame_reset();
  fakegame_fresh_cpu(&cpu);
  menuptr_cursors_reset();
  game_wr8(LIST_OBJ + 0x0E, 6), game_wr16(LIST_OBJ + 0x12, 1), game_wr16(LIST_OBJ + 0x14, 6);
  fg.call_fn = mp::list_fn, fg.call_lr = MENU;
  fakegame_call(&cpu, FG_WIDGET_CALL, LIST_OBJ, 0, 0);
  int hits = 0;
  for (auto _ : state) hits += menuptr_hit(1000, 700);  // below every cell: all of them are tested
  benchmark::DoNotOptimize(hits);
}

BENCHMARK(BM_ListUpdateSteering);
BENCHMARK(BM_HitTestFullTable);
BENCHMARK(BM_ListUpdateUnhooked);  // last: it takes the list's hook away
}  // namespace

BENCHMARK_MAIN();
