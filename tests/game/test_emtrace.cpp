// The monster-action tracer through the fake game: its per-frame function, hate rate and command
// interpreter are contract-form stand-ins; the set-action function, which the tracer both hooks and calls,
// is a contract-form stand-in with an ARM twin at the same address, so a forced action runs the hook;
// requests, sweeps, placements, dumps and hate rates on the fake clock; switches in a child each.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/hle.h"
#include "devtools_world.h"
#include "game/devtools.h"
#include "game/enhance_input.h"
#include "shell/startup_deps.h"
#include "support/child.h"

namespace {
namespace da = dev_addr;
// Result words of the set-action twin: word 0 counts its calls, words 1 to 4 hold the monster,
// group, index and mode of the last call.
constexpr uint32_t REC = FGE_SCRATCH;
// Each variable that a fixture test sets is listed here, since the list goes to both dv_case_start
// and dv_case_end. A test that uses a new switch should add it.
const char *const k_vars[] = {"VORN_EMTRACE", "VORN_EMTRACE_ZAKO", "VORN_EMTRACE_CMD", "VORN_EMTRACE_POS",
                              "VORN_EMACT_SPECIES", "VORN_HB_BLACK", "VORN_HB_RAGE", "VORN_EMACT_PLACE", "VORN_HOME"};
const uint32_t k_hooked[] = {da::monster_frame, da::set_action, da::hate_rate};

// The set-action twin: its calls and arguments; it sets the monster's action word; it clobbers r12.
const fakegame_callee k_callees[] = {
    {da::set_action,
     "void fn(u32 m, u32 g, u32 i, u32 mode) { REC[0]++; REC[1] = m; REC[2] = g; REC[3] = i; REC[4] = mode;"
     " *(volatile u32 *)(m + 0x73E0) = (g & 0xFF) | (i & 0xFF) << 8; __asm__ volatile(\"mov r12, #55\" ::: \"r12\"); }"},
};
uint32_t rec(int i) { return game_rd32(REC + 4 * (uint32_t)i); }

std::string start(dv_env env) { return dv_start(emtrace_init, emtrace_reset, k_hooked, env); }

// Each case begins with one large and one small monster and a tracer started at level 1. Tests
// that need other switches call start again, or reset the tracer and set the variable themselves.
class EmTrace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(dv_suite_start(k_callees, 1), "");
  }
  guest_cpu cpu;
  uint32_t hunter = 0, monster = 0;
  void SetUp() override {
    // The clock begins at 20 s, which the position lines print as 20000 ms. It moves only when a
    // test sleeps, so the times in the expected logs are exact.
    hunter = dv_case_start(k_vars, &cpu, 20000000000ull);
    monster = dv_make_monster(0, 7);
    // The small monster comes first in the zone list, so the tracer has to pass over it to find
    // the large one.
    fakegame_set_zone({dv_make_monster(1, 10500), monster});
    game_wr32(monster + da::action, 0x0101);
    start({{"VORN_EMTRACE", "1"}});
  }
  void TearDown() override { dv_case_end(k_vars, k_hooked, emtrace_reset); }
  std::string frame() {
    return fakegame_logged([&] { fakegame_call(&cpu, da::monster_frame); });
  }
  // n frames, 100 ms apart.
  std::string frames(int n) {
    std::string log;
    for (int i = 0; i < n; i++) {
      // The sleep comes before the frame, so the last of n frames runs exactly n * 100 ms after
      // the call began.
      enh_sleep_ns(100000000ull);
      log += frame();
    }
    return log;
  }
};

TEST_F(EmTrace, FollowsActionsOfLargeMonsters) {
  EXPECT_EQ(frame(), "[em] 08300000 (vtable 01a00000) in the zone, action 00000101\n") << "the small one is not followed";
  game_wrf(dv_body(0) + da::pos + 4, 120.0f);
  frames(5);
  game_wrf(dv_body(0) + da::pos + 4, 0.0f);
  // Height is back at 0 before the action changes, so "rose 120.0" must be the peak, not the final
  // height. "moved" is the level distance: 30 along x and 40 along z give 50.
  game_wrf(dv_body(0) + da::pos, 30.0f), game_wrf(dv_body(0) + da::pos + 8, 40.0f);
  frame();
  game_wr32(monster + da::action, 0x0304);
  // The clock moved only in the five frames of 100 ms, hence 500 ms. The sixth update is the frame
  // after them, run without a sleep.
  EXPECT_EQ(frame(), "[em] 08300000 action 00000101 -> 00000304 after 500 ms, 6 updates (step 1.000), rose 120.0, moved 50.0\n");
  EXPECT_EQ(fge.frame_runs, 8u) << "the game's function runs each frame";
  game_wr32(frame_addr::monster_list_word, 0);
  // A changed action is left waiting here, so the empty log comes from the missing list and not
  // from a lack of news.
  game_wr32(monster + da::action, 0x0505);
  EXPECT_EQ(frame(), "") << "nothing without a monster list";
}

TEST_F(EmTrace, ARequestForcesTheActionThroughTheHookedSetAction) {
  frame();
  // Each register gets its own value, so one that is not restored shows up. r12 matters most,
  // because the twin overwrites it with 55.
  for (int i = 0; i < 13; i++) cpu.r[i] = 0x7000 + (uint32_t)i;
  cpu.r[GUEST_LR] = 0x445566;
  emtrace_request(3, 5, 0);
  std::string log = frame();
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "[em] emact 08300000 3:5 mode 0 (status 00000101, scale 1.0000)\n");
  // This second line comes from the hook on set-action, which the forced call passes through as
  // well. Its return address is not fixed, so the match stops at "lr".
  EXPECT_NE(log.find("[em] 08300000 set action 3:5 mode 0 (was 00000101) lr "), std::string::npos) << log;
  EXPECT_EQ(rec(0), 1u);
  EXPECT_EQ(rec(1), monster);
  EXPECT_EQ(rec(2), 3u);
  EXPECT_EQ(rec(3), 5u);
  EXPECT_EQ(rec(4), 0u);
  EXPECT_EQ(fge.set_action_runs, 1u);
  EXPECT_EQ(cpu.r[4], 0x7004u);
  EXPECT_EQ(cpu.r[12], 0x700Cu);
  EXPECT_EQ(cpu.r[GUEST_LR], 0x445566u);
  // The twin stored 3 | 5 << 8 = 0x0503 in the action word, and the next frame reports that as an
  // ordinary change.
  EXPECT_EQ(frame(), "[em] 08300000 action 00000101 -> 00000503 after 0 ms, 1 updates (step 1.000), rose 0.0, moved 0.0\n");
  // A request posted twice before the game takes it: the last one, whole.
  emtrace_request(1, 2, 3);
  emtrace_request(4, 6, 1);
  log = frame();
  EXPECT_NE(log.find("[em] emact 08300000 4:6 mode 1 "), std::string::npos) << log;
  EXPECT_EQ(frame().find("emact"), std::string::npos) << "taken once";
  // The game's own calls of set-action are logged too, with their return address.
  cpu.r[3] = 2;
  fge.call_fn = da::set_action, fge.call_lr = 0x2A0010;
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, FGE_CALL_AS, monster, 7, 1); }),
            "[em] 08300000 set action 7:1 mode 2 (was 00000604) lr 002a0010\n");
}

TEST_F(EmTrace, ARequestWithoutALargeMonsterOnlyLogs) {
  fakegame_set_zone({dv_make_monster(1, 10500)});
  emtrace_request(3, 5, 0);
  EXPECT_EQ(frame(), "[em] emact: no large monster in the zone\n");
  EXPECT_EQ(rec(0), 0u);
  // With VORN_EMACT_SPECIES the monster of that species takes it, large or not.
  emtrace_reset();
  // The value is read as hexadecimal: "1f4" matches the species word 0x1F4 written below.
  setenv("VORN_EMACT_SPECIES", "1f4", 1);
  game_wr32(dv_monster(1) + da::species, 0x1F4);
  emtrace_request(2, 1, 0);
  EXPECT_NE(frame().find("[em] emact 08320000 2:1 mode 0"), std::string::npos);
  EXPECT_EQ(rec(1), dv_monster(1));
}

TEST_F(EmTrace, ASweepWaitsForEachActionOrTwelveSecondsThenOneAndAHalf) {
  frame();
  // Group 2, indexes 1 to 3, both ends included: three forced actions in all.
  emtrace_sweep(2, 1, 3);
  std::string log = frame();
  EXPECT_NE(log.find("[em] emact 08300000 2:1 mode 0"), std::string::npos) << log;
  // Action 2:1 runs for 3 s, then ends: 1.5 s later 2:2 is asked for.
  log = frames(30);
  EXPECT_EQ(log.find("emact"), std::string::npos);
  // 2:1 left 0x0102 in the action word, so another value there means that the action has ended.
  game_wr32(monster + da::action, 0x0909);
  frame();
  log = frames(14);
  EXPECT_EQ(log.find("emact"), std::string::npos) << "still waiting";
  // The 14 frames before made 1.4 s since the end was seen; these two take it to 1.6 s, past the
  // 1.5 s pause.
  log = frames(2);
  EXPECT_NE(log.find("[em] emact 08300000 2:2 mode 0"), std::string::npos) << log;
  // 2:2 never ends: after 12 s the sweep moves on.
  log = frames(118);
  EXPECT_EQ(log.find("still running"), std::string::npos);
  log = frames(3);
  EXPECT_NE(log.find("[em] sweep: 2:2 still running after 12 s, next\n"), std::string::npos) << log;
  // The pause of 1.5 s also follows a timeout, so 2:3 needs these 16 frames to appear.
  log = frames(16);
  EXPECT_NE(log.find("[em] emact 08300000 2:3 mode 0"), std::string::npos) << log;
  game_wr32(monster + da::action, 0x0909);
  log = frames(17);
  EXPECT_NE(log.find("[em] sweep done\n"), std::string::npos) << log;
  // 20 s is longer than a full timeout and pause together (13.5 s), so a fourth action would show.
  EXPECT_EQ(frames(200).find("emact"), std::string::npos) << "the sweep has ended";
  EXPECT_EQ(rec(0), 3u);
}

TEST_F(EmTrace, PlacementEntriesTakenRoundRobinAndTheBlackTail) {
  // Distance and angle may be parted by an underscore or a space, and a missing angle means 0. The
  // empty and unreadable entries take no turn, so the fourth request is back at the first entry.
  setenv("VORN_EMACT_PLACE", "300_90;500 45;;bad;200", 1);
  frame();
  // The hunter stands at z 200, so a distance of 300 gives z 500. A full turn is 65536: yaw 32768
  // faces the hunter from there, and 90 degrees off is 32768 - 16384 = 16384.
  const struct {
    const char *line;
    float z;
    uint32_t yaw;
  } rows[] = {{"[em] emact: placed 300 cm from the hunter, hunter 90 degrees off its facing\n", 500.0f, 16384},
              {"[em] emact: placed 500 cm from the hunter, hunter 45 degrees off its facing\n", 700.0f, 24576},
              {"[em] emact: placed 200 cm from the hunter, hunter 0 degrees off its facing\n", 400.0f, 32768},
              {"[em] emact: placed 300 cm from the hunter, hunter 90 degrees off its facing\n", 500.0f, 16384}};
  for (const auto &r : rows) {
    emtrace_request(1, 1, 0);
    std::string log = frame();
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
    EXPECT_EQ(dv_f(dv_body(0) + da::pos), 100.0f);
    EXPECT_EQ(dv_f(dv_body(0) + da::pos + 4), 50.0f);
    EXPECT_EQ(dv_f(dv_body(0) + da::pos + 8), r.z);
    uint32_t yaw = game_rd32(dv_body(0) + da::body_yaw);
    // Accepts one unit of rounding either way, also across the wrap: differences of -1, 0 and 1
    // become 0, 1 and 2, while anything else is larger.
    EXPECT_LE((yaw - r.yaw + 1) & 0xFFFF, 2u) << yaw;
  }
  unsetenv("VORN_EMACT_PLACE");
  // VORN_HB_RAGE is the only switch set here, yet the black tail is expected along with the rage.
  // The timer of 100 is low enough to be raised to 3600.
  setenv("VORN_HB_RAGE", "1", 1);
  game_wr32(monster + da::black_countdown, 0xABCD);
  game_wrf(dv_body(0) + da::body_rage_timer, 100.0f);
  emtrace_request(1, 1, 0);
  EXPECT_NE(frame().find("[em] emact: black tail set (08, countdown 0000abcd)\n"), std::string::npos);
  EXPECT_EQ(game_rd8(dv_body(0) + da::body_black), 0x08);
  EXPECT_EQ(game_rd8(monster + da::black_copy), 0x08);
  EXPECT_EQ(game_rd8(dv_body(0) + da::body_rage), 1);
  EXPECT_EQ(dv_f(dv_body(0) + da::body_rage_timer), 3600.0f);
  game_wrf(dv_body(0) + da::body_rage_timer, 700.0f);
  emtrace_request(1, 1, 0);
  frame();
  EXPECT_EQ(dv_f(dv_body(0) + da::body_rage_timer), 700.0f) << "above 600 it stays";
}

TEST_F(EmTrace, RisingUnderAForcedActionDumpsFourTimesAtMost) {
  temp_dir dir;
  // The second folder does not exist: the log lines and the limit of four must be the same when no
  // file can be written.
  for (const char *home : {dir.path.c_str(), "/nonexistent-folder"}) {
    // Called by hand so that each folder gets a fresh monster and tracer. The framework also calls
    // SetUp before the test and TearDown after it, so both must bear being repeated.
    SetUp();
    start({{"VORN_EMTRACE", "3"}});
    setenv("VORN_HOME", home, 1);
    frame();
    emtrace_request(4, 2, 0);
    frame();
    frame();  // the forced action starts
    game_wrf(dv_body(0) + da::pos + 4, 150.0f);
    EXPECT_EQ(frame().find("emair"), std::string::npos) << "not above 200";
    game_wrf(dv_body(0) + da::pos + 4, 250.0f);
    // A mark to find in the dump: the byte 0x5A is the letter Z. It lies 0x100 into the monster
    // and is looked for 0x100 into the file, so the dump must start at the monster's address.
    game_wr32(monster + 0x100, 0x5A5A5A5A);
    std::string log = frames(10);
    for (int i = 0; i < 4; i++)
      EXPECT_NE(log.find("[em] " + std::string(home) + "/emair_" + std::to_string(i) + ".bin: 08300000 at height 250.0, step 1.000\n"),
                std::string::npos)
          << log;
    EXPECT_EQ(log.find("emair_4"), std::string::npos) << "four at most";
    std::ifstream f(dir.path + "/emair_3.bin", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Compares pointers, not text, which works because dir.path is not changed during the loop. On
    // the second pass emair_3.bin is still the first pass's file, so its content is not checked
    // again.
    if (home == dir.path.c_str()) {
      ASSERT_EQ(bytes.size(), 0xD000u);
      EXPECT_EQ(bytes.substr(0x100, 4), "ZZZZ");
    }
    TearDown();
  }
}

TEST_F(EmTrace, HateRatesOfSmallMonstersAndAFullTable) {
  start({{"VORN_EMTRACE_ZAKO", "1"}});
  uint32_t small = dv_monster(1);
  fge.rate_answer = 40;
  const uint32_t sp = cpu.r[GUEST_SP];
  auto rate = [&](uint32_t m, uint32_t which) {
    // The hate-rate function finds which rate is asked for on the stack, at sp, while the monster
    // goes in as a register argument. 1 is logged as "pl" and 2 as "ot".
    game_wr32(sp, which);
    fakegame_call(&cpu, da::hate_rate, m);
  };
  rate(small, 1);
  fge.rate_answer = 7;
  rate(small, 2);
  rate(small, 3);  // neither: not recorded
  EXPECT_NE(frame().find("[ems] 08320000 rate pl 40 ot 7\n"), std::string::npos);
  EXPECT_EQ(frame().find("[ems]"), std::string::npos) << "every 500 ms";
  // Thirty-two other monsters fill the table: a new one records nothing.
  emtrace_reset();
  // The fillers are made-up addresses outside the zone, so they take up entries without printing
  // lines of their own.
  for (uint32_t i = 0; i < 32; i++) rate(0x8500000 + 0x100 * i, 1);
  rate(small, 1);
  // 600 ms is past the 500 ms interval, so the silence that follows comes from the full table and
  // not from the timing.
  enh_sleep_ns(600000000ull);
  EXPECT_EQ(frame().find("[ems]"), std::string::npos);
  // The small monsters' set-action line gives the distance to the first hunter.
  game_wrf(dv_body(1) + da::pos, 130.0f), game_wrf(dv_body(1) + da::pos + 8, 240.0f);
  cpu.r[3] = 0;
  // The monster is 30 and 40 away from the hunter at 100, 200, which gives the "d 50" in the line.
  fge.call_fn = da::set_action, fge.call_lr = 0x300000;
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, FGE_CALL_AS, small, 1, 2); }),
            "[ems] 08320000 set action 1:2 mode 0 (was 00000000) d 50 lr 00300000\n");
}

TEST_F(EmTrace, CommandsOfTheLargeMonsterLoggedWithTheSwitch) {
  // Placed well past the five words that the twin writes from REC, in the same scratch memory. Its
  // address is the "pc" in the expected line.
  enum : uint32_t { CMD = FGE_SCRATCH + 0x200 };
  game_wr32(CMD, 0x11223344), game_wr32(CMD + 4, 0x55667788);
  // The monster a command belongs to is taken from r8; the command's address is the call's
  // argument.
  cpu.r[8] = monster;
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, FGE_COMMAND, CMD); }), "") << "off without VORN_EMTRACE_CMD";
  // Only a reset, with no new start: what start installed goes on working, and the switch set next
  // takes effect.
  emtrace_reset();
  setenv("VORN_EMTRACE_CMD", "1", 1);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, FGE_COMMAND, CMD); }),
            "[cmd] 08300000 act 00000101 pc 08280200 op 11223344 55667788\n");
  cpu.r[8] = dv_monster(1);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, FGE_COMMAND, CMD); }), "") << "a small monster";
}

TEST_F(EmTrace, PositionLinesEveryTenthOfASecond) {
  setenv("VORN_EMTRACE_POS", "1", 1);
  game_wr32(dv_body(0) + da::body_yaw, 1234);
  std::string log = frame();
  EXPECT_NE(log.find("[emp] 20000 08300000 z 3 act 00000101 pos 0 0 yaw 1234 hunter 100 200 hz 3 at 0 0 t 0/0/0 mask 00 step 1.000\n"),
            std::string::npos)
      << log;
  int lines = 0;
  // Ten frames 50 ms apart cover 500 ms. With a line due every 100 ms, every second frame prints
  // one, which makes five.
  for (int i = 0; i < 10; i++) {
    enh_sleep_ns(50000000ull);
    lines += frame().find("[emp]") != std::string::npos;
  }
  EXPECT_EQ(lines, 5);
}

TEST(EmTraceSwitch, LevelsAndTheSmallMonsters) {
  ASSERT_TRUE(fakegame_enh_start());
  // A level of "0" leaves the tracer off, but VORN_EMTRACE_ZAKO turns it on by being set at all,
  // even to "0", and adds the third hook.
  const struct {
    const char *level, *zako;
    int hooks;
    const char *line;
  } rows[] = {{nullptr, nullptr, 0, ""},
              {"0", nullptr, 0, ""},
              {"1", nullptr, 2, "[em] tracing large monster actions (level 1)\n"},
              {"3", nullptr, 2, "[em] tracing large monster actions (level 3)\n"},
              {nullptr, "0", 3, "[em] tracing large monster actions (level 0)\n"},
              {"2", "5", 3, "[em] tracing large monster actions (level 2)\n"}};
  for (const auto &r : rows) {
    child_result c = run_child([&] {
      // The child inherits the hooks left by earlier tests, so they are cleared first; otherwise
      // the count below would include them.
      for (uint32_t a : k_hooked) fnhook_set(a, 0);
      unsetenv("VORN_EMTRACE"), unsetenv("VORN_EMTRACE_ZAKO");
      if (r.level) setenv("VORN_EMTRACE", r.level, 1);
      if (r.zako) setenv("VORN_EMTRACE_ZAKO", r.zako, 1);
      // 10 cannot be mistaken for a hook count, which is 3 at most, so the exit code tells a wrong
      // log line from a wrong number of hooks.
      if (fakegame_logged(emtrace_init) != r.line) return 10;
      int n = 0;
      for (uint32_t a : k_hooked) n += fnhook_get(a) != 0;
      return n;
    });
    EXPECT_EQ(c.exit_code, r.hooks) << (r.level ? r.level : "-") << (r.zako ? r.zako : "-") << c.output;
  }
}

}  // namespace
