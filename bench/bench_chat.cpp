// The chat box's per-frame tick on the fake game while nothing is composed: online, with the game's
// connection check (ARM code run in the interpreter) called on every 30th poll, beside an empty tick; and
// the guide's show through the chat's hook (its label already in place) beside a hook that only passes on.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/chat.h"
#include "game/chat_addrs.h"
#include "game/enhance_input.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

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

// The fake game fresh, online in a town, with a thread's registers.
void online(guest_cpu *cpu) {
  fakegame_enh_reset();
  chat_reset();
  game_wr32(ca::network_word, 0x8281000);
  fakegame_set_area(0);
  fakegame_fresh_cpu(cpu);
}

void run(benchmark::State &state, void (*tick)(guest_cpu *)) {
  if (!started()) return state.SkipWithError("fake game not started");
  guest_cpu cpu;
  online(&cpu);
  for (auto _ : state) {
    tick(&cpu);
    benchmark::DoNotOptimize(cpu.r[0]);
  }
  game_wr32(ca::network_word, 0);
}
void BM_ChatTickIdle(benchmark::State &state) { run(state, chat_tick); }
void BM_EmptyTick(benchmark::State &state) { run(state, empty_tick); }

// The guide world: a message table with the label's text, the icon-code function, a guide that offers
// the chat's message; one tick puts the label in its slot.
enum : uint32_t { MSGS = 0x8288000, TEXTS = 0x8288400, WORDS = 0x8288C00, ICONS = 0x8289000, GUIDE = 0x828A000 };

void guide_world(guest_cpu *cpu) {
  game_wr32(ca::msg_root, MSGS);
  game_wr32(MSGS + ca::msg_holder, MSGS + 0x100);
  game_wr32(MSGS + 0x100, MSGS + 0x200);
  game_wr32(MSGS + 0x200 + ca::msg_table + ca::msg_count, 143);
  game_wr32(MSGS + 0x200 + ca::msg_table + ca::msg_texts, TEXTS);
  memcpy(g_guest_base + WORDS, "Chat", 5);
  game_wr32(TEXTS + 4 * ca::label_msg, WORDS);
  game_wr32(ca::icon_root, ICONS);
  game_wr32(ICONS, ICONS + 0x100);
  game_wr32(ICONS + 0x100 + ca::icon_fn, FGE_ICON_CODE);
  fge.guide_object = GUIDE;
  game_wr32(GUIDE + ca::guide_entries, ca::kind_a);
  game_wr16(GUIDE + ca::guide_entries + 4, (uint16_t)ca::label_msg);
  for (uint32_t j = 0; j < 4; j++) game_wr32(GUIDE + ca::guide_slots + 8 * j, 0xFFFFFFFF);
  chat_tick(cpu);
}

void pass_on(guest_cpu *ctx) { fnhook_call_original(ctx, ca::fn_guide_show); }

void guide(benchmark::State &state, bool chats) {
  if (!started()) return state.SkipWithError("fake game not started");
  static uint32_t chat_hook = [] {
    chat_init();
    return fnhook_get(ca::fn_guide_show);
  }();
  static uint32_t plain = hle_register("bench:pass_on", pass_on);
  Config c = config_defaults();  // the chat key "/"
  publish_live(&c, true);
  guest_cpu cpu;
  online(&cpu);
  guide_world(&cpu);
  if (chat_key_prompt() == 0) return state.SkipWithError("the label did not get its slot");
  fnhook_set(ca::fn_guide_show, chats ? chat_hook : plain);
  for (auto _ : state) {
    cpu.r[0] = GUIDE, cpu.r[1] = 0, cpu.r[2] = 0, cpu.r[3] = 0;
    guest_call(&cpu, ca::fn_guide_show);
    benchmark::DoNotOptimize(cpu.r[3]);
  }
  fnhook_set(ca::fn_guide_show, chat_hook);
  for (uint32_t w : {ca::network_word, ca::msg_root, ca::icon_root}) game_wr32(w, 0);
}
void BM_GuideShowChatHook(benchmark::State &state) { guide(state, true); }
void BM_GuideShowPassThroughHook(benchmark::State &state) { guide(state, false); }

}  // namespace

BENCHMARK(BM_ChatTickIdle);
BENCHMARK(BM_EmptyTick);
BENCHMARK(BM_GuideShowChatHook);
BENCHMARK(BM_GuideShowPassThroughHook);
BENCHMARK_MAIN();
