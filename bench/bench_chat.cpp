// The chat box's per-frame tick on the fake game while nothing is composed: online, with the game's
// connection check (ARM code run in the interpreter) called on every 30th poll, beside an empty tick.
#include <benchmark/benchmark.h>

#include "fakegame_enh_fixture.h"
#include "game/chat.h"
#include "game/chat_addrs.h"
#include "game/enhance_input.h"

namespace {
namespace ca = chat_addr;

bool started() {
  static bool ok = [] {
    if (!fakegame_enh_start()) return false;
    for (uint32_t w : {ca::network_word, ca::msg_root, ca::icon_root}) fakegame_page(w);
    static temp_dir dir;
    std::string log;
    std::string elf = arm_build_c(dir.path, "bench_chat_connected", ".global _start\n_start:\n  b fn\n",
                                  "unsigned fn(unsigned a) { return a != 0; }", ca::fn_connected, &log);
    if (elf.empty()) return false;
    static arm_elf img = arm_load(elf);
    if (!img.ok) return false;
    interp_add_range(img.text_lo, img.text_hi);
    return true;
  }();
  return ok;
}

void empty_tick(guest_cpu *) {}

void run(benchmark::State &state, void (*tick)(guest_cpu *)) {
  if (!started()) return state.SkipWithError("fake game not started");
  fakegame_enh_reset();
  chat_reset();
  game_wr32(ca::network_word, 0x8281000);
  fakegame_set_area(0);
  guest_cpu cpu;
  fakegame_fresh_cpu(&cpu);
  for (auto _ : state) {
    tick(&cpu);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  game_wr32(ca::network_word, 0);
}
void BM_ChatTickIdle(benchmark::State &state) { run(state, chat_tick); }
void BM_EmptyTick(benchmark::State &state) { run(state, empty_tick); }

}  // namespace

BENCHMARK(BM_ChatTickIdle);
BENCHMARK(BM_EmptyTick);
BENCHMARK_MAIN();
