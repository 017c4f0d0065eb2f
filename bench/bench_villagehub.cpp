// The hub's quest counter on the fake game: one counter-screen frame (the UI update without a switch,
// with its prompt kept in the button-help bar, the draw wrapper and a category get) through the village
// quests' hooks beside the same calls through pass-through hooks (only the game's functions), and a list
// reload (a switch) on the real clock with a list that loads at once and one that loads 1 ms later.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/enhance_input.h"
#include "game/hpscale.h"
#include "game/villagehub.h"
#include "game/villagehub_addrs.h"
#include "input/input_pub.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace va = villagehub_addr;

enum : uint32_t { REC = FGE_SCRATCH, BAR = 0x828C000, LIST = 0x828D000, ENTRIES = 0x828E000, UI = 0x828F000 };
const uint32_t k_fns[3] = {va::ui_update, va::ui_draw, va::category_get};
uint32_t g_hook[3], g_pass[3];

// The button-help calls and the rebuild as ARM code: the bar at REC[0], the add writes the first free slot.
const fakegame_callee k_callees[] = {
    {va::help_bar, "u32 fn(void) { return REC[0]; }"},
    {va::help_add,
     "void fn(u32 e, u32 t) { volatile u32 *s = (volatile u32 *)(REC[0] + 0x228);"
     " for (u32 j = 0; j < 4; j++) if (s[2 * j] == 0xFFFFFFFFu) { s[2 * j] = e; s[2 * j + 1] = t; return; } }"},
    {va::help_refresh, "void fn(void) { REC[1]++; }"},
    {va::list_rebuild, "void fn(void) { REC[2]++; }"},
};

// The log lines go nowhere while a benchmark runs.
int quiet() {
  int keep = dup(2), devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  close(devnull);
  return keep;
}
void loud(int keep) {
  dup2(keep, 2);
  close(keep);
}

bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    for (uint32_t w : {va::manager_word, va::online_word, va::cutscenes}) fakegame_page(w);
    if (!fakegame_arm_callees(k_callees, sizeof k_callees / sizeof k_callees[0]).empty()) return false;
    static Config defaults = config_defaults();  // VillageQuestsInHub on
    config_store_loaded(&defaults);
    int keep = quiet();
    villagehub_init();
    loud(keep);
    host_fn pass[3] = {fakegame_passthrough<va::ui_update>, fakegame_passthrough<va::ui_draw>,
                       fakegame_passthrough<va::category_get>};
    const char *names[3] = {"bench:pass_ui_update", "bench:pass_ui_draw", "bench:pass_category_get"};
    for (int i = 0; i < 3; i++) g_hook[i] = fnhook_get(k_fns[i]), g_pass[i] = hle_register(names[i], pass[i]);
    return true;
  }();
  return ok;
}

void counter_screen() {
  fakegame_enh_reset();
  villagehub_reset();
  hpscale_reset();
  fakegame_set_area(0);
  hpscale_tick();
  memset(g_guest_base + REC, 0, 0x10000);
  game_wr32(REC, BAR);
  for (uint32_t j = 0; j < 4; j++) game_wr32(BAR + va::bar_slots + 8 * j, 0xFFFFFFFFu);
  game_wr32(va::counter_list_word, LIST);
  game_wr32(LIST + va::list_entries, ENTRIES);
  game_wr8(UI + va::ui_state, 1);
  fge.vq_ui_shows = 1;
  input_set(0, 0, 0, 0, 0);
}

void frame(benchmark::State &state, const uint32_t *targets) {
  if (!started()) return state.SkipWithError("fake game not started");
  for (int i = 0; i < 3; i++) fnhook_set(k_fns[i], targets[i]);
  counter_screen();
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  for (auto _ : state) {
    for (uint32_t fn : k_fns) {
      cpu.r[0] = UI;
      guest_call(&cpu, fn);
    }
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  for (int i = 0; i < 3; i++) fnhook_set(k_fns[i], g_hook[i]);
  game_wr32(va::counter_list_word, 0);
}
void BM_CounterFrame(benchmark::State &state) { frame(state, g_hook); }
void BM_CounterFramePassthrough(benchmark::State &state) { frame(state, g_pass); }

// A switch each iteration (L pressed, then let go): the reload through the list-load hook, its polling and
// the rebuild, and one counter update without a switch.
void reload(benchmark::State &state, int32_t list_ms) {
  if (!started()) return state.SkipWithError("fake game not started");
  counter_screen();
  fge.vq_list_ms = list_ms;
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  int keep = quiet();
  for (auto _ : state) {
    for (uint64_t buttons : {1u << 6, 0u}) {
      input_set(buttons, 0, 0, 0, 0);
      cpu.r[0] = UI;
      guest_call(&cpu, va::ui_update);
    }
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  loud(keep);
  game_wr32(va::counter_list_word, 0);
}
void BM_ReloadLoadedAtOnce(benchmark::State &state) { reload(state, 0); }
void BM_ReloadLoadedAfter1ms(benchmark::State &state) { reload(state, 1); }

}  // namespace

BENCHMARK(BM_CounterFrame);
BENCHMARK(BM_CounterFramePassthrough);
BENCHMARK(BM_ReloadLoadedAtOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReloadLoadedAfter1ms)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
