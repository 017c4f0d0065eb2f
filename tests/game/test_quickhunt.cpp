// The quick hunt through the fake game: the quest update, quest event, town departure and town idle are
// contract-form stand-ins; the damage function, which the kill both calls and the training dummy hooks, is
// a contract-form stand-in with an ARM twin at the same address; the A presses go into the host input's
// step table; the switches in a child each.
#include <gtest/gtest.h>

#include <string>

#include "core/hle.h"
#include "devtools_world.h"
#include "game/devtools.h"
#include "game/enhance_input.h"
#include "game/game_constants.h"
#include "game/villagehub_addrs.h"
#include "input/host_input.h"
#include "nvn/vulkan/renderer.h"
#include "shell/startup_deps.h"
#include "support/child.h"

namespace {
namespace da = dev_addr;
namespace va = villagehub_addr;
constexpr uint32_t QUEST_UPDATE = 0x59F8B8, QUEST_EVENT = 0x34CAD8, TOWN_MOVE = 0x8BDFD0, TOWN_IDLE = 0x8BD0FC;
constexpr uint32_t REC = FGE_SCRATCH, SELECTOR = FGE_SCRATCH + 0x1000, TOWN = FGE_SCRATCH + 0x3000,
                   EVENT = FGE_SCRATCH + 0x3400;
// VORN_DUMMY is listed although the quick hunt has its own variables, because one test also starts
// the training dummy; a variable missing here would not be cleared by the switch test's children.
const char *const k_vars[] = {"VORN_QUICKHUNT", "VORN_KILL_AFTER", "VORN_FORCE_EVENT", "VORN_START_AREA", "VORN_DUMMY"};
// The collision function is here for the dummy, which learns its monster through it. The switch
// test also walks this list to find hooks at addresses where none is expected.
const uint32_t k_hooked[] = {QUEST_UPDATE, QUEST_EVENT, TOWN_MOVE, TOWN_IDLE, da::damage, da::collision};

// The damage function takes r2 off the body's HP (not below 0); the dummy's hold function does nothing.
const fakegame_callee k_callees[] = {
    {da::damage,
     "void fn(u32 m, u32 part, u32 dmg, u32 kind) { REC[0]++; REC[1] = part; REC[2] = dmg; REC[3] = kind;"
     " volatile int *hp = (volatile int *)(*(volatile u32 *)(m + 0x1428) + 0x370); *hp = *hp > (int)dmg ? *hp - (int)dmg : 0;"
     " __asm__ volatile(\"mov r12, #55\" ::: \"r12\"); }"},
    {da::hold_monster, "void fn(u32 m) { (void)m; }"},
};
uint32_t rec(int i) { return game_rd32(REC + 4 * (uint32_t)i); }

std::string start(dv_env env) { return dv_start(quickhunt_init, quickhunt_reset, k_hooked, env); }

class QuickHunt : public ::testing::Test {
 protected:
  // The 2 has to match the number of entries in k_callees. The two extra pages must be mapped here
  // because SetUp writes to both.
  static void SetUpTestSuite() {
    ASSERT_EQ(dv_suite_start(k_callees, 2), "");
    fakegame_page(VORN_CONTROL_QUEST_SELECTOR_WORD);
    fakegame_page(va::cutscenes);
  }
  guest_cpu cpu;
  uint32_t hunter = 0, monster = 0;
  // Some tests call this again halfway through to begin a second case, so it has to restore the
  // whole starting state by itself.
  void SetUp() override {
    hunter = dv_case_start(k_vars, &cpu, 7000000000ull);
    monster = dv_make_monster(0, 7);
    fakegame_set_zone({monster});
    // A null selector pointer is the default; a test that wants a selector object stores its
    // address after start.
    game_wr32(VORN_CONTROL_QUEST_SELECTOR_WORD, 0);
    memset(g_guest_base + va::cutscenes, 0, va::cutscene_count * va::cutscene_size);
    host_input_steps_reset();
    host_input_steps_begin();
    // A fixed frame count makes the frames of the presses predictable: the first one is expected
    // at 1001.
    __atomic_store_n(&g_present_count, 1000, __ATOMIC_RELAXED);
  }
  void TearDown() override {
    dv_case_end(k_vars, k_hooked, quickhunt_reset);
    dummy_reset();
    host_input_steps_reset();
  }
  // Returns only the text logged during the call, so an empty string means that the hook stayed
  // quiet.
  std::string call(uint32_t fn, uint32_t r0 = 0, uint32_t r1 = 0) {
    return fakegame_logged([&] { fakegame_call(&cpu, fn, r0, r1); });
  }
  // The A presses so far: their first frames.
  std::vector<uint64_t> presses() {
    int n = 0;
    const input_step *steps = host_input_steps(&n);
    std::vector<uint64_t> first;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(steps[i].frames, 8u);
      EXPECT_EQ(steps[i].buttons, 1u) << "A";
      first.push_back(steps[i].first);
    }
    return first;
  }
  // Polls before it advances the count, so the first poll sees the count as SetUp left it.
  void poll_frames(int n) {
    for (int i = 0; i < n; i++) {
      quickhunt_poll();
      __atomic_fetch_add(&g_present_count, 1, __ATOMIC_RELAXED);
    }
  }
};

TEST_F(QuickHunt, PressesAEveryNinetyFramesUntilTheTown) {
  EXPECT_EQ(start({{"VORN_QUICKHUNT", "town"}}), "[quickhunt] pressing A to the town\n");
  poll_frames(200);
  // 200 polls see frames 1000 to 1199. Presses start one frame after the poll at 1000, 1090 and
  // 1180; a fourth would need the poll at 1270.
  EXPECT_EQ(presses(), (std::vector<uint64_t>{1001, 1091, 1181}));
  EXPECT_EQ(call(TOWN_IDLE), "[quickhunt] in town\n");
  EXPECT_EQ(call(TOWN_IDLE), "") << "once";
  EXPECT_EQ(fge.idle_runs, 2u);
  // These polls cover frames 1200 to 1399, where presses at 1271 and 1361 would have followed had
  // the town not ended them.
  poll_frames(200);
  EXPECT_EQ(presses().size(), 3u) << "no presses once in the town";
}

TEST_F(QuickHunt, OrdersTheQuestInTheSelector) {
  EXPECT_EQ(start({{"VORN_QUICKHUNT", "105000"}}), "[quickhunt] quest 105000: pressing A to the town, then departing\n");
  game_wr32(VORN_CONTROL_QUEST_SELECTOR_WORD, SELECTOR);
  game_wr8(SELECTOR + VORN_CONTROL_QUEST_STATE_OFFSET, 0x40);
  EXPECT_EQ(call(TOWN_IDLE), "[quickhunt] in town: ordered quest 105000, departing\n");
  EXPECT_EQ(game_rd32(SELECTOR + VORN_CONTROL_QUEST_OFFSET), 105000u);
  // 0x40 with bits 0 and 3 added is 0x40 + 0x01 + 0x08 = 0x49, so the bit that was already set
  // must survive.
  EXPECT_EQ(game_rd8(SELECTOR + VORN_CONTROL_QUEST_STATE_OFFSET), 0x49) << "bits 0 and 3";
  // Without a selector object: one line.
  SetUp();
  start({{"VORN_QUICKHUNT", "7"}});
  EXPECT_EQ(call(TOWN_IDLE), "[quickhunt] in town, but there is no quest selector for quest 7\n");
  EXPECT_EQ(call(TOWN_IDLE), "");
}

TEST_F(QuickHunt, KillsTheLargeMonsterAfterItsTimeThroughTheDamageFunction) {
  start({{"VORN_KILL_AFTER", "2"}});
  game_wr32(dv_body(0) + 0x370, 5000);
  // Marks r4 to r6, so that the check of r5 after the kill shows that the nested guest call gave
  // the caller's registers back.
  for (int i = 0; i < 3; i++) cpu.r[4 + i] = 0x7004 + (uint32_t)i;
  EXPECT_EQ(call(QUEST_UPDATE), "") << "the deadline noted";
  enh_sleep_ns(1900000000ull);
  EXPECT_EQ(call(QUEST_UPDATE), "");
  // Together with the 1.9 s before, this reaches the 2 s counted from the first update, not from
  // start.
  enh_sleep_ns(100000000ull);
  EXPECT_EQ(call(QUEST_UPDATE), "[quickhunt] killed monster 08300000: HP now 0\n");
  EXPECT_EQ(rec(0), 1u);
  EXPECT_EQ(rec(1), 0u);
  EXPECT_EQ(rec(2), 100u);
  EXPECT_EQ(rec(3), 0u);
  EXPECT_EQ(cpu.r[5], 0x7005u);
  EXPECT_EQ(call(QUEST_UPDATE), "") << "once";
  EXPECT_EQ(fge.quest_runs, 4u) << "the game's update runs each time";
  // No large monster.
  SetUp();
  start({{"VORN_KILL_AFTER", "0"}});
  fakegame_set_zone({});
  // Even with a time of 0 the first update just notes the deadline; the second acts on it.
  call(QUEST_UPDATE);
  EXPECT_EQ(call(QUEST_UPDATE), "[quickhunt] kill: no large monster\n");
}

TEST_F(QuickHunt, TheKillsDamageRunsTheDummysHook) {
  start({{"VORN_KILL_AFTER", "0"}});
  // Both addresses are emptied before dummy_init, so the hooks that run below are the dummy's own.
  for (uint32_t a : {da::damage, da::collision}) fnhook_set(a, 0);
  dv_init(dummy_init, {{"VORN_DUMMY", "1"}}, {});
  dummy_reset();
  // A collision call makes the monster the dummy's current one; without it the dummy has no target
  // to recognise when the kill arrives.
  fakegame_call(&cpu, da::collision, monster);
  ASSERT_EQ(dummy_current(), monster);
  game_wr32(dv_body(0) + 0x370, 5000);
  call(QUEST_UPDATE);
  std::string log = call(QUEST_UPDATE);
  EXPECT_NE(log.find("[dummy] hit: part 0, damage 100, kind 0, "), std::string::npos) << log;
  EXPECT_NE(log.find("[quickhunt] killed monster 08300000: HP now 0\n"), std::string::npos) << "1 from 1" << log;
  // With the damage cut to 1, HP still ends at 0, which holds only if it was no more than 1 before
  // the call.
  EXPECT_EQ(rec(2), 1u) << "the dummy's hook made it 1";
}

TEST_F(QuickHunt, ForcesTheEventOnceWhereTheAreaMatches) {
  start({{"VORN_FORCE_EVENT", "5"}});
  uint32_t entry = va::cutscenes + 5 * va::cutscene_size;
  // Byte 0 is the entry's type, byte 1 its event number and byte 3 the area it belongs to.
  game_wr8(entry, 2), game_wr8(entry + 1, 17), game_wr8(entry + 3, 9);
  // The second argument picks the area byte from 73 on: 0 reads area 4, which does not match the
  // entry's 9, and 1 reads area 9, which does.
  game_wr8(FGE_SLOT_OBJECT + 73, 4), game_wr8(FGE_SLOT_OBJECT + 74, 9);
  EXPECT_EQ(call(QUEST_EVENT, EVENT, 0), "") << "area 4 asked";
  EXPECT_EQ(fge.event_runs, 1u);
  EXPECT_EQ(call(QUEST_EVENT, EVENT, 1), "[quickhunt] forced event table entry 5 (type 2, event 017)\n");
  EXPECT_EQ(cpu.r[0], 1u);
  // A forced event is handed over in the event object: the table index at 40 and the type at 36,
  // with 1 returned in r0.
  EXPECT_EQ(game_rd32(EVENT + 40), 5u);
  EXPECT_EQ(game_rd8(EVENT + 36), 2);
  EXPECT_EQ(fge.event_runs, 1u) << "the hook answered instead of the game";
  EXPECT_EQ(call(QUEST_EVENT, EVENT, 1), "") << "once";
  EXPECT_EQ(cpu.r[0], 0u);
}

TEST_F(QuickHunt, TheStartAreaWrittenAtDeparture) {
  EXPECT_EQ(start({{"VORN_START_AREA", "300"}}), "[quickhunt] hunts start in area 300\n");
  game_wr8(TOWN + 0xC9, 3);
  EXPECT_EQ(call(TOWN_MOVE, TOWN), "");
  // The word at 0xCC decides: the call before this left the area alone, and with 2 there the same
  // call counts as the departure.
  game_wr32(TOWN + 0xCC, 2);
  EXPECT_EQ(call(TOWN_MOVE, TOWN), "[quickhunt] departing: start area 3, now 300\n");
  // The area is stored in one byte, so 300 becomes 44, while the log line shows the number as
  // given.
  EXPECT_EQ(game_rd8(TOWN + 0xC9), 300 & 0xFF);
}

TEST(QuickHuntSwitch, EachVariableByItself) {
  ASSERT_TRUE(fakegame_enh_start());
  const struct {
    const char *name, *value;
    // The one address that should be hooked, or 0 where the value leaves the feature off.
    uint32_t hooked;
    const char *line;
  } rows[] = {{"VORN_QUICKHUNT", "0", 0, ""},
              {"VORN_QUICKHUNT", "town", TOWN_IDLE, "[quickhunt] pressing A to the town\n"},
              {"VORN_KILL_AFTER", "30", QUEST_UPDATE, ""},
              {"VORN_FORCE_EVENT", "3", QUEST_EVENT, ""},
              {"VORN_START_AREA", "", 0, ""},
              {"VORN_START_AREA", "2", TOWN_MOVE, "[quickhunt] hunts start in area 2\n"}};
  for (const auto &r : rows) {
    // A child process keeps the environment, hooks and input steps of one row away from the next;
    // its exit code carries the result.
    child_result c = run_child([&] {
      for (uint32_t a : k_hooked) fnhook_set(a, 0);
      for (const char *v : k_vars) unsetenv(v);
      setenv(r.name, r.value, 1);
      host_input_steps_begin();
      if (fakegame_logged(quickhunt_init) != r.line) return 100;
      quickhunt_poll();
      int steps = 0;
      host_input_steps(&steps);
      // One poll is enough to tell: the town row has queued its first press, the others none.
      if (steps != (r.hooked == TOWN_IDLE ? 1 : 0)) return 101;
      int n = 0;
      // The expected hook adds 1 and any other adds 10, so a missing hook gives 0 and a stray one
      // beside the right one gives 11.
      for (uint32_t a : k_hooked) n += fnhook_get(a) != 0 && a == r.hooked ? 1 : fnhook_get(a) != 0 ? 10 : 0;
      return n;
    });
    EXPECT_EQ(c.exit_code, r.hooked ? 1 : 0) << r.name << "=" << r.value << c.output;
  }
}

}  // namespace
