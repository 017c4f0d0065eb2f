// The equipment check's two patch calls per call beside a function that only reads the class, and the
// reward-box and title-menu hooks on the fake game (A held on the reward box, the title's Main Menu shown)
// beside pass-through hooks (only the game's functions).
#include <benchmark/benchmark.h>

#include "core/contract.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/quest_addrs.h"
#include "game/quest_fixes.h"
#include "input/input_pub.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace qa = quest_addr;

enum : uint32_t {
  HUNTER = 0x8204000 + 0x2000 * 10,
  PAD = FGE_SCRATCH + 0x200,
  PAD_HOLDER = FGE_SCRATCH + 0x7000,
  SCREEN = FGE_SCRATCH + 0x8000,
  SLOTS = FGE_SCRATCH + 0x9000,
  MENU = 0x8204000 + 0x2000 * 21,
};
const uint32_t k_fns[2] = {qa::reward_update, qa::title_update};
uint32_t g_hook[2], g_pass[2];

bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    fakegame_page(qa::pad_word);
    fakegame_page(qa::class_table);
    static Config defaults = config_defaults();
    config_store_loaded(&defaults);
    rewardbox_init();
    title_exit_init();
    host_fn pass[2] = {fakegame_passthrough<qa::reward_update>, fakegame_passthrough<qa::title_update>};
    const char *names[2] = {"bench:pass_reward", "bench:pass_title"};
    for (int i = 0; i < 2; i++) g_hook[i] = fnhook_get(k_fns[i]), g_pass[i] = hle_register(names[i], pass[i]);
    return true;
  }();
  return ok;
}

void set_up() {
  fakegame_enh_reset();
  equipcheck_reset();
  questconv_reset();
  for (uint32_t c = 0; c < 16; c++) game_wr32(qa::class_table + 4 * c, 0x475C00 + 0x40 * c);
  game_wr8(HUNTER + qa::hunter_class, 6);
}

__attribute__((noinline)) uint32_t class_only(uint32_t hunter) { return game_rd8(hunter + qa::hunter_class); }

void patch_call(benchmark::State &state, uint32_t (*fn)(uint32_t)) {
  if (!started()) return state.SkipWithError("fake game not started");
  set_up();
  for (auto _ : state) {
    uint32_t hunter = HUNTER;
    benchmark::DoNotOptimize(hunter);
    benchmark::DoNotOptimize(fn(hunter));
  }
}
void BM_EquipcheckClass(benchmark::State &state) { patch_call(state, equipcheck_class); }
void BM_EquipcheckPanelClass(benchmark::State &state) { patch_call(state, equipcheck_panel_class); }
void BM_ClassOnly(benchmark::State &state) { patch_call(state, class_only); }

// The reward screen choosing items with A held (no item sent: the cursor's slot is empty), and the title's
// Main Menu without Back: each hook runs its checks and the game's update every call.
void hooked(benchmark::State &state, int which, const uint32_t *targets) {
  if (!started()) return state.SkipWithError("fake game not started");
  set_up();
  fnhook_set(k_fns[which], targets[which]);
  memset(g_guest_base + FGE_SCRATCH, 0, 0x10000);
  game_wr32(qa::pad_word, PAD_HOLDER);
  game_wr32(PAD_HOLDER, PAD);
  game_wr32(PAD + qa::pad_held, qa::pad_a);
  game_wr32(SCREEN + qa::rb_state, qa::rb_choosing);
  game_wr8(SCREEN + qa::rb_cols, 4), game_wr8(SCREEN + qa::rb_rows, 3);
  game_wr32(SCREEN + qa::rb_slots[0], SLOTS);
  game_wr8(MENU + qa::title_page, 0x10);
  input_set(0, 0, 0, 0, 0);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  uint32_t object = which == 0 ? (uint32_t)SCREEN : (uint32_t)MENU;
  for (auto _ : state) {
    cpu.r[0] = object, cpu.r[1] = 0;
    guest_call(&cpu, k_fns[which]);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  fnhook_set(k_fns[which], g_hook[which]);
  game_wr32(qa::pad_word, 0);
}
void BM_RewardBoxHook(benchmark::State &state) { hooked(state, 0, g_hook); }
void BM_RewardBoxPassthrough(benchmark::State &state) { hooked(state, 0, g_pass); }
void BM_TitleUpdateHook(benchmark::State &state) { hooked(state, 1, g_hook); }
void BM_TitleUpdatePassthrough(benchmark::State &state) { hooked(state, 1, g_pass); }

}  // namespace

BENCHMARK(BM_EquipcheckClass);
BENCHMARK(BM_EquipcheckPanelClass);
BENCHMARK(BM_ClassOnly);
BENCHMARK(BM_RewardBoxHook);
BENCHMARK(BM_RewardBoxPassthrough);
BENCHMARK(BM_TitleUpdateHook);
BENCHMARK(BM_TitleUpdatePassthrough);
BENCHMARK_MAIN();
