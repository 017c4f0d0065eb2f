// The action translators against the fake game: one game input frame runs the primary update with both
// translations, the player's update and no-input step, the town update and the town pad; the actions
// arrive through the delivered record as host input publishes it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "act_fixture.h"
#include "fakegame_fixture.h"
#include "input/actions.h"
#include "input/host_input.h"
#include "input/input_pub.h"
#include "input/input_view.h"

namespace {
namespace iv = input_view_addr;

// Runs fn with stderr redirected and returns what it wrote. GoogleTest allows a single stderr
// capture at a time, so fn must not call captured itself.
std::string captured(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// The 64-bit one matters: the Hunter Art tests use actions 54 to 56, and shifting a plain int that
// far is undefined.
constexpr uint64_t bit(int action) { return 1ull << action; }

// The fake game and the hooks are set up once for the suite, so the translators' own state lives
// on from test to test. SetUp therefore resets the game, goes back to the default profile and runs
// idle frames before each test.
class Translators : public ::testing::Test {
 protected:
  // Filled while the suite is set up, because the hooks are installed there, before a test body
  // could capture the output. InstalledOnce reads it later.
  static inline std::string s_install_log;
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_start());
    setenv("VORN_ACTION_KCLOG", "", 1);
    use("");
    s_install_log = captured([] {
      input_view_init();
      input_view_apply();  // already hooked: nothing more
    });
  }
  guest_cpu cpu;
  std::unique_ptr<action_profile> profile;
  // Makes a profile the active one. act_use_profile gets a raw pointer, so the static p keeps the
  // profile alive after the return. The extra text lands inside [Actions]; it can add keys there
  // and then open a section of its own, such as [Actions.Pad].
  static void use(const std::string &extra) {
    static std::unique_ptr<action_profile> p;
    p = profile_of("[Actions]\nEnable=1\nManageMenus=1\n" + extra);
    act_use_profile(p.get());
  }
  void SetUp() override {
    fakegame_reset();
    fakegame_fresh_cpu(&cpu);
    use("");
    for (int i = 0; i < 6; i++) frame(0, 0);  // every context stamp runs out
  }
  // Publishes the actions (held in the base table and every class table) as host input does.
  static void actions(uint64_t held, uint64_t pressed = 0) {
    act_record r{};
    // With the same bits in each table, the result does not depend on which weapon class is
    // current. Callers here pass held alone, so pressed stays 0 and a new press shows only as a
    // change in held between frames.
    for (int t = 0; t < ACT_TABLES; t++) r.held[t] = held, r.pressed[t] = pressed;
    input_act_stage(&r);
    input_set(0, 0, 0, 0, 0);
  }
  // One game frame: the game's controller poll (which delivers the published actions), then its input
  // update.
  void frame(uint32_t player, bool town = false) {
    // Scratch space at the top of the fake heap: 0x80 bytes for the controller state, then the
    // controller id in the upper 0x80.
    const uint32_t state = FG_HEAP + FG_HEAP_SIZE - 0x100, id = state + 0x80;
    game_wr32(id, 0);
    cpu.r[0] = state, cpu.r[1] = id;
    fill_state(&cpu);
    // The poll took its arguments in r0 and r1, so both are loaded again for the frame call: the
    // player (0 for none) and whether the town update runs.
    cpu.r[1] = town;
    cpu.r[0] = player;
    guest_call(&cpu, FG_FRAME);
  }
};

TEST_F(Translators, InstalledOnce) {
  size_t first = s_install_log.find("[actions] translators hooked\n");
  EXPECT_NE(first, std::string::npos) << s_install_log;
  // Searching from first + 1 finds a second copy of the line, which the repeated input_view_apply
  // would have written had it hooked again.
  EXPECT_EQ(s_install_log.find("[actions] translators hooked\n", first + 1), std::string::npos);
  EXPECT_EQ(s_install_log.find("[hook]"), std::string::npos) << "every address has a function: " << s_install_log;
}

TEST_F(Translators, OffPassesEverythingUnchanged) {
  use("");
  frame(FG_PLAYER);
  // Static because the active profile is held by raw pointer and stays in use after this body
  // ends, until the next SetUp replaces it.
  static auto off = profile_of("[Actions]\nEnable=0\n");
  act_use_profile(off.get());
  actions(bit(0));
  fg.buttons = 0x12345678, fg.buttons2 = 0x0BADF00D, fg.kc_mask = 0x80;
  game_wr32(FG_MANAGER + iv::mgr_town, 0x11);
  frame(FG_PLAYER, true);
  EXPECT_EQ(fg.tr1_in, 0x12345678u);
  EXPECT_EQ(fg.tr1_out, 0x12345678u);
  EXPECT_EQ(fg.tr2_in, 0x0BADF00Du);
  EXPECT_EQ(fg.town_seen[0], 0x11u);
  EXPECT_EQ(fakegame_call(&cpu, FG_WEAPON_KC), 0x80u);
  EXPECT_EQ(fg.mb_runs, 8u) << "six frames of the set-up, two here";
}

TEST_F(Translators, DodgeGivesBInTheHuntView) {
  // The weapon must be out before the frame that first sees the player, since that frame decides
  // the view used by the next one.
  game_wr8(FG_PLAYER + iv::pl_drawn, 1);
  frame(FG_PLAYER);  // the player is seen: hunt with the weapon out from the next frame
  actions(bit(ACT_DODGE));
  fg.buttons = act_button_bit(BTN_Y);
  frame(FG_PLAYER);
  // The exact word is compared with act_view for view 0, the hunt view with the weapon out. The
  // next line checks B by itself, so an act_view that gave no B could not make the test pass.
  EXPECT_EQ(fg.tr1_in, act_view(0, act_button_bit(BTN_Y), bit(ACT_DODGE), false));
  EXPECT_TRUE(fg.tr1_in & act_button_bit(BTN_B));
  EXPECT_STREQ(input_view_context(), "FIELD");
}

TEST_F(Translators, ContextsEndFourFramesAfterTheirHook) {
  // One town update with no player. The loop then counts the frames since: 1 to 3 still give TOWN,
  // and the 4th gives MENU, the answer when neither town nor player was seen lately.
  frame(0, true);
  for (int ago = 1; ago <= 4; ago++) {
    frame(0);
    // The context is asked before the next frame's hooks: a town update 3 frames ago still counts.
    EXPECT_STREQ(input_view_context(), ago < 4 ? "TOWN" : "MENU") << ago;
  }
  // The weapon table of a class stays 3 frames after its mapper and falls back on the 4th.
  frame(FG_PLAYER);
  fakegame_call(&cpu, iv::mappers[5], FG_PLAYER);
  EXPECT_EQ(input_view_weapon(), 5);
  for (int after = 1; after <= 4; after++) {
    frame(FG_PLAYER);
    EXPECT_EQ(input_view_weapon(), after < 4 ? 5 : -1) << after;
  }
  // The weapon has already fallen back to -1 here, so a mapper call wrongly accepted would show as
  // 5.
  fakegame_call(&cpu, iv::mappers[5], FG_SIDEKIN);  // not the local player
  EXPECT_EQ(input_view_weapon(), -1);
  fakegame_call(&cpu, iv::mappers[5], FG_PLAYER + 2);  // unaligned
  EXPECT_EQ(input_view_weapon(), -1);
  EXPECT_EQ(fg.mapper_runs, 3u) << "every call continues into the game";
}

TEST_F(Translators, AClassTableUntilTheFourthFrame) {
  game_wr8(FG_PLAYER + iv::pl_drawn, 1);
  act_record r{};
  // Table 0 is the base table, so the table of class n is n + 1: class 5 uses held[6]. B can then
  // appear only while that class table is in use.
  r.held[6] = bit(ACT_DODGE);  // only class 5's table holds Dodge
  input_act_stage(&r);
  input_set(0, 0, 0, 0, 0);
  frame(FG_PLAYER);
  fakegame_call(&cpu, iv::mappers[5], FG_PLAYER);
  const uint32_t b = act_button_bit(BTN_B);
  for (int after = 1; after <= 4; after++) {
    frame(FG_PLAYER);
    EXPECT_EQ((fg.tr1_in & b) != 0, after < 4) << after << " frames after the mapper";
  }
}

TEST_F(Translators, TargetCategoryKeptThreeFrames) {
  use("TargetLog=1\n");
  game_wr32(FG_PLAYER + iv::pl_target, 13);
  std::string log = captured([&] {
    frame(FG_PLAYER);
    frame(FG_PLAYER);
  });
  // Two frames with the same target give one line, as the category is logged when it changes.
  EXPECT_EQ(log, "[target] category 13\n");
  // With no target the last category is kept for three frames, which log nothing; the 4th drops to
  // 0 and logs that change.
  game_wr32(FG_PLAYER + iv::pl_target, 0);
  for (int after = 1; after <= 4; after++) {
    log = captured([&] { frame(FG_PLAYER); });
    EXPECT_EQ(log, after < 4 ? "" : "[target] category 0\n") << after;
  }
}

TEST_F(Translators, TownPadWordsOverwrittenForTheCallAndRestored) {
  frame(0, true);
  actions(bit(ACT_TOWN_INTERACT));
  // Mixed patterns, so that a word left changed, or a bit touched outside the managed mask, shows
  // up in the comparisons.
  const uint32_t before[4] = {0xA5A5A5A5, 0x5A5A5A5A, 0x01010101, 0xFFFFFFFF};
  for (int i = 0; i < 4; i++) game_wr32(FG_MANAGER + iv::mgr_town + 4 * i, before[i]);
  frame(0, true);
  for (int i = 0; i < 4; i++) EXPECT_EQ(game_rd32(FG_MANAGER + iv::mgr_town + 4 * i), before[i]) << i;
  // View 2 is the town view. The mask holds the buttons the actions manage there; bits outside it
  // must reach the game as they were.
  uint32_t mask = act_view_managed(2, false), a = act_button_bit(BTN_A);
  ASSERT_TRUE(mask & a);
  EXPECT_EQ(fg.town_seen[0] & a, a) << "current";
  EXPECT_EQ(fg.town_seen[1] & a, 0u) << "previous";
  EXPECT_EQ(fg.town_seen[2] & a, a) << "went down";
  EXPECT_EQ(fg.town_seen[0] & ~mask, before[0] & ~mask);
  // Nothing changed by the actions: still restored byte for byte.
  actions(0);
  // The first frame after the release still carries a change; the second has none, and the four
  // words must come back intact there too.
  frame(0, true);
  frame(0, true);
  for (int i = 0; i < 4; i++) EXPECT_EQ(game_rd32(FG_MANAGER + iv::mgr_town + 4 * i), before[i]) << i;
  EXPECT_EQ(fg.town_seen[3] & mask, 0u);
  // In the field the town pad is the game's own.
  frame(FG_PLAYER, true);
  frame(FG_PLAYER, true);
  EXPECT_EQ(fg.town_seen[0], before[0]);
}

TEST_F(Translators, HunterArtsInjectedOnce) {
  use("HunterArtKeys=1\n");
  frame(FG_PLAYER);
  // Actions 54, 55 and 56 set request bits 1, 2 and 4, so 54 with 56 gives 5.
  actions(bit(54) | bit(56));
  frame(FG_PLAYER);
  EXPECT_EQ(game_rd32(FG_PLAYER + iv::pl_arts), 5u);
  // Cleared by hand so that a second injection from the keys still held would be visible.
  game_wr32(FG_PLAYER + iv::pl_arts, 0);
  frame(FG_PLAYER);
  EXPECT_EQ(game_rd32(FG_PLAYER + iv::pl_arts), 0u) << "held over frames: injected once";
  actions(bit(55));
  fg.clear_requests = 1;
  frame(FG_PLAYER);
  EXPECT_EQ(game_rd32(FG_PLAYER + iv::pl_arts), 0u) << "the game cleared the requests in the call";
  fg.clear_requests = 0;
  // A frame without the key makes the next hold a new press; without it the following 0 would
  // prove nothing about blocking.
  actions(0);
  frame(FG_PLAYER);
  actions(bit(55));
  fg.arts_blocked = 1;
  frame(FG_PLAYER);
  EXPECT_EQ(game_rd32(FG_PLAYER + iv::pl_arts), 0u) << "arts blocked";
  fg.arts_blocked = 0;
  actions(0);
  frame(FG_PLAYER);
  actions(bit(55));
  // arts_blocked is read through this object. With the word 0 the question is skipped and the
  // request goes in: action 55 gives 2.
  game_wr32(iv::arts_object_word, 0);
  frame(FG_PLAYER);
  EXPECT_EQ(game_rd32(FG_PLAYER + iv::pl_arts), 2u) << "no arts object: not asked";
}

TEST_F(Translators, SplitKeyCodeAndThePatchCalls) {
  use("SplitDashWeaponR=1\n");
  frame(FG_PLAYER);
  fg.kc_mask = 0x80;
  // With the split on, the weapon's caller gets the separate bit 0x8000 while the dash caller
  // keeps the game's own 0x80.
  EXPECT_EQ(fakegame_call(&cpu, FG_WEAPON_KC), 0x8000u);
  EXPECT_EQ(fakegame_call(&cpu, FG_DASH_KC), 0x80u);
  // The separate bit is folded back for the window: 0x8001 becomes 0x81, and a word without it
  // passes unchanged.
  EXPECT_EQ(input_view_window_press(0x8001), 0x81u);
  EXPECT_EQ(input_view_window_press(0x0001), 0x01u);
  game_wr8(FG_PLAYER + iv::pl_held_bits, 1);
  game_wr8(FG_PLAYER + iv::pl_drawn, 1);
  // With the weapon out, the plain 0x80 is removed and 0x8000 takes its place, so 0x8081 gives
  // 0x81 and 0x81 gives 1. Sheathed, 0x81 stays as it is.
  EXPECT_EQ(input_view_weapon_held(FG_PLAYER, 0x8000 | 0x80 | 1), 0x81u);
  EXPECT_EQ(input_view_weapon_held(FG_PLAYER, 0x80 | 1), 1u);
  game_wr8(FG_PLAYER + iv::pl_drawn, 0);
  EXPECT_EQ(input_view_weapon_held(FG_PLAYER, 0x80 | 1), 0x81u);
  use("");
  frame(FG_PLAYER);
  EXPECT_EQ(fakegame_call(&cpu, FG_WEAPON_KC), 0x80u) << "no split";
}

TEST_F(Translators, TestPointerSlots) {
  use("Pointer=1\n");
  // Slots 0 to 7 are valid. 8 is the first one past the end, and 0xFFFFFFFF would index far
  // outside the manager.
  const struct { uint32_t slot; bool written; } rows[] = {{0, true}, {7, true}, {8, false}, {0xFFFFFFFF, false}};
  for (const auto &row : rows) {
    // Each row starts from a reset game, otherwise the coordinates written for slot 7 would still
    // be there when slot 8 expects 0.
    fakegame_reset();
    fg.pointer_slot = row.slot;
    act_record r{};
    r.ptr_active = 1, r.ptr_pressed = 1, r.ptr_x = 640, r.ptr_y = 360;
    input_act_stage(&r);
    input_set(0, 0, 0, 0, 0);
    frame(0);
    EXPECT_EQ(game_rd32(FG_MANAGER + iv::mgr_ptr_x), row.written ? 640u : 0u) << row.slot;
    EXPECT_EQ(game_rd32(FG_MANAGER + iv::mgr_ptr_y), row.written ? 360u : 0u) << row.slot;
    if (row.written)
      EXPECT_EQ(game_rd32(FG_MANAGER + row.slot * iv::mgr_slot_size + iv::mgr_slot_word), 0x1000000u) << row.slot;
  }
  // A manager word that is not a valid pointer: the game runs, the translators do nothing.
  for (uint32_t bad : {0u, FG_MANAGER + 2, 0x7FFF000u, 0xF0000000u}) {
    fakegame_reset();
    game_wr32(iv::manager_word, bad);
    fg.pointer_slot = 0;
    uint32_t runs = fg.mb_runs;
    cpu.r[0] = FG_MANAGER + iv::mgr_command;
    guest_call(&cpu, iv::mb_update);
    EXPECT_EQ(fg.mb_runs, runs + 1) << std::hex << bad;
    EXPECT_EQ(game_rd32(FG_MANAGER + iv::mgr_ptr_x), 0u) << std::hex << bad;
  }
}

TEST_F(Translators, BarQueryThroughTheVirtualTable) {
  fg.bar_answer = 0x101;
  frame(FG_PLAYER);
  std::string log = captured([&] {
    use("Log=1\n");
    frame(FG_PLAYER);
  });
  EXPECT_NE(log.find(" bar 101\n"), std::string::npos) << log;
  // An empty table entry has to be reported as answer 0 instead of being called.
  game_wr32(FG_PLAYER_VT + iv::vt_bar_query, 0);
  frame(FG_PLAYER);
  log = captured([&] { frame(FG_PLAYER); });
  EXPECT_NE(log.find(" bar 0\n"), std::string::npos) << log;
  game_wr32(FG_PLAYER, 0);  // no virtual table at all
  log = captured([&] { frame(FG_PLAYER); frame(FG_PLAYER); });
  EXPECT_NE(log.find(" bar 0\n"), std::string::npos) << log;
}
TEST_F(Translators, StickDirectionDropsInteractInTheSheathedView) {
  use("Scheme=Controller\n\n[Actions.Pad]\nInteract = pad:south\nItemUse = pad:south\n");
  // Checks the premise first: both actions sit on the same pad button, so Item Use must be in
  // Interact's share.
  const uint64_t share = act_interact_share(0);
  ASSERT_TRUE(share & bit(ACT_ITEM_USE)) << std::hex << share;
  frame(FG_PLAYER);  // weapon away: view 3
  actions(bit(ACT_INTERACT) | bit(ACT_ITEM_USE));
  fg.buttons = 0x10000;  // a left-stick direction
  frame(FG_PLAYER);
  // Interact would give A and Item Use gives Y. With a stick direction in the word only the Y half
  // of the shared button remains.
  EXPECT_FALSE(fg.tr1_in & act_button_bit(BTN_A)) << "Interact dropped while moving: " << std::hex << fg.tr1_in;
  EXPECT_TRUE(fg.tr1_in & act_button_bit(BTN_Y)) << std::hex << fg.tr1_in;
}

TEST_F(Translators, KeyCodeCallersLoggedOnceUpTo256) {
  use("SplitDashWeaponR=1\n");
  frame(FG_PLAYER);
  fg.kc_mask = 0x40;
  host_fn kc = dispatch_lookup(iv::kc_r);
  ASSERT_NE(kc, nullptr);
  // Calls the hooked function directly with a chosen return address, because the answer depends on
  // who called. Bit 0 of the link register may be set, as for Thumb callers.
  auto call_from = [&](uint32_t ret) {
    cpu.r[GUEST_LR] = ret;
    kc(&cpu);
    return cpu.r[0];
  };
  std::string log = captured([&] {
    // The split answer is the fixed bit 0x8000 and not a shifted mask: the game's mask is 0x40
    // here.
    EXPECT_EQ(call_from(0x47D2FC + 1), 0x8000u) << "a weapon caller's address + 1";
    EXPECT_EQ(call_from(0x13A0000), 0x8000u) << "weapon class code";
    EXPECT_EQ(call_from(0x13F0000), 0x40u) << "past the weapon classes' code";
    // A caller already logged adds no second line.
    call_from(0x13A0000);
  });
  EXPECT_EQ(log, "[actions] kcr caller 0047d2fd: weapon R-action (mask 40)\n"
                 "[actions] kcr caller 013a0000: weapon R-action (mask 40)\n"
                 "[actions] kcr caller 013f0000: dash / other (mask 40)\n");
  log = captured([&] {
    // 300 different callers, 8 bytes apart. Three of the 256 places are taken above, leaving 253,
    // or 251 if the fixture's weapon and dash callers were logged by an earlier test.
    for (uint32_t i = 0; i < 300; i++) call_from(0x600000 + 8 * i);
  });
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  // Up to 256 callers in all (earlier tests in this process may have logged the fixture's two).
  EXPECT_LE(lines, 253u);
  EXPECT_GE(lines, 251u);
  // Beyond the last address of the loop, 0x600958, so this caller is new and its silence comes
  // from the full list.
  EXPECT_EQ(captured([&] { call_from(0x700000); }), "") << "the 257th caller";
  EXPECT_EQ(call_from(0x700000), 0x40u) << "still answered";
}
}  // namespace
