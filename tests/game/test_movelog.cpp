// The move logger through the fake game: the command-table setters, the action setter, the do-action
// function (which puts the hunter in the action it is given) and the hunter's input update are
// contract-form stand-ins, so the logger's own action calls run its "do" hook; snapshots into a temporary
// file read back record by record; sweeps on the fake clock; the switch in a child each.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "devtools_world.h"
#include "game/devtools.h"
#include "game/enhance_input.h"
#include "nvn/vulkan/renderer.h"
#include "shell/startup_deps.h"
#include "support/child.h"

namespace {
constexpr uint32_t SET_CMDTBL = 0x4E9B7C, SET_CMDTBL2 = 0x4E9C50, SET_ACTION = 0x4831E0, DO_ACTION = 0x4AB670,
                   PL_INPUT = 0x47CA28;
const char *const k_vars[] = {"VORN_LOG_MOVES", "VORN_PLSNAP"};
// The switch test clears and counts exactly this list, so a hook added to the logger must be added
// here too, or its expected count of 5 no longer covers it.
const uint32_t k_hooked[] = {SET_CMDTBL, SET_CMDTBL2, SET_ACTION, DO_ACTION, PL_INPUT};

std::string start(dv_env env) { return dv_start(movelog_init, movelog_reset, k_hooked, env); }

class MoveLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(dv_suite_start(nullptr, 0), ""); }
  guest_cpu cpu;
  uint32_t hunter = 0;
  temp_dir dir;
  void SetUp() override {
    // The fake clock starts at 5 s, which is where the "5.000 s" in the expected lines comes from.
    hunter = dv_case_start(k_vars, &cpu, 5000000000ull);
    // Log lines begin with the presented-frame count, so it is pinned to 100 for each case.
    __atomic_store_n(&g_present_count, 100, __ATOMIC_RELAXED);
    // The hunter starts in state 1 (+0x2506), action 3 (+0x250A). Log lines print the state in hex
    // and the action in decimal, here 0001:003.
    game_wr16(hunter + 0x2506, 0x0001), game_wr16(hunter + 0x250A, 3);
  }
  void TearDown() override { dv_case_end(k_vars, k_hooked, movelog_reset); }
  // Runs one input update of the hunter and returns what it logged. The frame count goes up only
  // afterwards, so a case's first update logs as frame 100 and its second as 101.
  std::string input() {
    std::string log = fakegame_logged([&] { fakegame_call(&cpu, PL_INPUT, hunter); });
    __atomic_fetch_add(&g_present_count, 1, __ATOMIC_RELAXED);
    return log;
  }
  // n input updates, 100 ms apart.
  std::string inputs(int n) {
    std::string log;
    // The clock moves before the update, so the n-th update runs n * 100 ms after the call began.
    for (int i = 0; i < n; i++) enh_sleep_ns(100000000ull), log += input();
    return log;
  }
};

TEST_F(MoveLog, CommandTables) {
  EXPECT_EQ(start({{"VORN_LOG_MOVES", "1"}}), "[moves] logging command table changes\n");
  // The rows depend on their order, since a hunter's table is logged only when its id differs from
  // the last one. Row 2 repeats 500 through the other setter and stays silent. Ids from 1000 are
  // common tables and from 2000 weapon tables, less that base: 1005 is common 5, 2003 is weapon 3.
  const struct {
    uint32_t fn, id, frame;
    const char *line;
  } rows[] = {
      {SET_CMDTBL, 500, 7, "[moves] 100 pl 08260000 no table (500)\n"},
      {SET_CMDTBL2, 500, 8, ""},
      {SET_CMDTBL2, 9999, 8, "[moves] 100 pl 08260000 no table (9999)\n"},
      {SET_CMDTBL, 1005, 9, "[moves] 100 pl 08260000 common table 5 (frame 9)\n"},
      {SET_CMDTBL, 2003, 4, "[moves] 100 pl 08260000 weapon table 3 (frame 4)\n"},
      {SET_CMDTBL, 1999, 4, "[moves] 100 pl 08260000 common table 999 (frame 4)\n"},
  };
  uint32_t runs = 0;
  for (const auto &r : rows) {
    EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, r.fn, hunter, r.id, r.frame); }), r.line) << r.id;
    // The game's own setter must run each time, also when the logger prints nothing.
    EXPECT_EQ(fge.table_runs, ++runs);
  }
  // The first hunter already has table 1999, so a line here shows that the last id is kept per
  // hunter.
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, SET_CMDTBL, fakegame_hunter_at(1), 1999, 4); }),
            "[moves] 100 pl 08268000 common table 999 (frame 4)\n")
      << "another hunter";
}

TEST_F(MoveLog, ActionsSetAndDoneWithTheirCaller) {
  start({{"VORN_LOG_MOVES", "yes"}});
  // FGE_CALL_AS makes the fake game call call_fn with this return address, which the logger prints
  // as the caller.
  fge.call_lr = 0x4A1234;
  cpu.r[3] = 2;
  fge.call_fn = SET_ACTION;
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, FGE_CALL_AS, hunter, 0x40, 26); }),
            "[moves] 100 pl 08260000 set 0040:026 param 2 (from 004a1234)\n");
  fge.call_fn = DO_ACTION;
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, FGE_CALL_AS, hunter, 1, 7); }),
            "[moves] 100 pl 08260000 do 0001:007 param 2 (from 004a1234)\n");
  EXPECT_EQ(fge.pl_set_runs, 1u);
  EXPECT_EQ(fge.do_runs, 1u);
  // The input update logs each new action, and while stunned the rounds left.
  EXPECT_EQ(input(), "[moves] 100 pl 08260000 is 0001:007 (5.000 s)\n");
  EXPECT_EQ(input(), "");
  // Action 0x1A is 26 in the log, and the byte at +7 holds the stun rounds left.
  game_wr16(hunter + 0x2506, 0x40), game_wr16(hunter + 0x250A, 0x1A), game_wr8(hunter + 7, 3);
  EXPECT_EQ(input(), "[moves] 102 pl 08260000 is 0040:026 (5.000 s)\n[moves] 102 pl 08260000 stun: 3 round(s) left (5.000 s)\n");
  EXPECT_EQ(input(), "");
  game_wr8(hunter + 7, 2);
  enh_sleep_ns(250000000ull);
  EXPECT_EQ(input(), "[moves] 104 pl 08260000 stun: 2 round(s) left (5.250 s)\n");
}

TEST_F(MoveLog, SnapshotsAppendedAndReadBackRecordByRecord) {
  std::string path = dir / "snaps.bin";
  // Four bytes already in the file show that opening it appends, and they shift the first record
  // to offset 4.
  write_file(path, "OLD!");
  start({{"VORN_LOG_MOVES", "1"}, {"VORN_PLSNAP", path.c_str()}});
  // Each word holds its own offset, so a record that is shifted or cut short shows in its first or
  // last word. The fill also overwrites the state and action, so the next update logs more than
  // the snapshot line.
  for (uint32_t i = 0; i < 0x3800; i += 4) game_wr32(hunter + i, 0xA5000000u + i);
  fakegame_set_step(1.0f);
  movelog_snap(3);
  EXPECT_NE(input().find("[moves] 100 pl 08260000: 3 snapshots\n"), std::string::npos);
  movelog_snap(2);  // waits for the run to end
  // The first update took record 1 and these two take records 2 and 3. The waiting request must
  // not start yet, or its line would appear here.
  EXPECT_EQ(inputs(2), "");
  std::string bytes = read_file(path);
  // A record is a 16-byte header (tag, frame, step bits, hunter address) and then the hunter's
  // first 0x3800 bytes.
  const size_t rec = 16 + 0x3800;
  ASSERT_EQ(bytes.size(), 4 + 3 * rec) << "appended, flushed after the run's last record";
  for (uint32_t k = 0; k < 3; k++) {
    const char *r = bytes.data() + 4 + k * rec;
    uint32_t w[4];
    memcpy(w, r, 16);
    EXPECT_EQ(std::string(r, 4), "PSNP");
    EXPECT_EQ(w[1], 100 + k) << "the presented frame";
    EXPECT_EQ(w[2], 0x3F800000u) << "the frame step's bits";
    EXPECT_EQ(w[3], hunter);
    uint32_t first, last;
    memcpy(&first, r + 16, 4), memcpy(&last, r + 16 + 0x3800 - 4, 4);
    EXPECT_EQ(first, 0xA5000000u);
    EXPECT_EQ(last, 0xA5000000u + 0x37FC);
  }
  EXPECT_NE(input().find(": 2 snapshots\n"), std::string::npos) << "the waiting request's run";
  // 0, a negative number and a "do" of state 1, action 85 or 86 ask for 900.
  for (int n : {0, -3}) {
    // Lets a short run finish; a run of 900 is still going here and is dropped by the reset.
    inputs(2);
    movelog_reset();
    start({{"VORN_LOG_MOVES", "1"}, {"VORN_PLSNAP", path.c_str()}});
    movelog_snap(n);
    EXPECT_NE(input().find(": 900 snapshots\n"), std::string::npos) << n;
  }
  // Action 84 is the counterexample: it must not start a run.
  for (uint32_t action : {85u, 86u, 84u}) {
    movelog_reset();
    start({{"VORN_LOG_MOVES", "1"}, {"VORN_PLSNAP", path.c_str()}});
    fakegame_call(&cpu, DO_ACTION, hunter, 1, action);
    EXPECT_EQ(input().find(": 900 snapshots\n") != std::string::npos, action != 84) << action;
  }
}

TEST_F(MoveLog, ASnapshotFileThatCannotBeOpened) {
  EXPECT_EQ(start({{"VORN_LOG_MOVES", "1"}, {"VORN_PLSNAP", "/nonexistent-folder/snaps.bin"}}),
            "[moves] logging command table changes\n[moves] can't open /nonexistent-folder/snaps.bin\n");
  movelog_snap(5);
  EXPECT_EQ(input().find("snapshots"), std::string::npos);
}

TEST_F(MoveLog, RequestsAndSweepsRunThroughTheGamesActionFunction) {
  start({{"VORN_LOG_MOVES", "1"}});
  // Uses up the line for the starting action, so the request below runs on frame 101.
  input();
  movelog_request(0x40, 26, 7);
  std::string log = input();
  // The "do" line follows because the logger's own call passes through its hook on the action
  // function.
  EXPECT_NE(log.find("[moves] plact 08260000 0040:026 param 7\n[moves] 101 pl 08260000 do 0040:026 param 7 (from "),
            std::string::npos)
      << log;
  EXPECT_EQ(fge.do_r[0], hunter);
  EXPECT_EQ(fge.do_r[1], 0x40u);
  EXPECT_EQ(fge.do_r[2], 26u);
  EXPECT_EQ(fge.do_r[3], 7u);
  EXPECT_EQ(input().find("plact"), std::string::npos) << "once";
  // Another hunter's update leaves a request to the local hunter's.
  movelog_request(0x40, 27, 0);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, PL_INPUT, fakegame_hunter_at(1)); }).find("plact"), std::string::npos);
  EXPECT_NE(input().find("[moves] plact 08260000 0040:027 param 0\n"), std::string::npos);
  // A sweep of 1:10-12: 10 ends after 2 s, 11 never does (15 s), then 12, then done.
  movelog_sweep(1, 10, 12);
  log = input();
  EXPECT_NE(log.find(" do 0001:010 param 0 "), std::string::npos) << log;
  EXPECT_EQ(inputs(20).find(" sweep "), std::string::npos);
  // Leaving action 10 by hand ends its turn. 20 updates have passed, so the next one sees it at
  // 2.1 s.
  game_wr16(hunter + 0x250A, 99);
  EXPECT_NE(inputs(1).find("[moves] sweep 0001:010 lasted 2.10 s\n"), std::string::npos);
  log = inputs(14);
  EXPECT_EQ(log.find(" do 0001:011"), std::string::npos) << "1.5 s of waiting: " << log;
  log = inputs(1);
  EXPECT_NE(log.find(" do 0001:011 param 0 "), std::string::npos) << log;
  // 150 updates are exactly 15.0 s, which is not yet over the limit; the next one, at 15.1 s,
  // gives up on action 11.
  EXPECT_EQ(inputs(150).find("lasted"), std::string::npos);
  log = inputs(1);
  EXPECT_NE(log.find("[moves] sweep 0001:011 lasted 15.10 s (still in it)\n"), std::string::npos) << log;
  // The 1.5 s pause takes 15 updates, and the sixteenth is spare.
  log = inputs(16);
  EXPECT_NE(log.find(" do 0001:012 param 0 "), std::string::npos) << log;
  game_wr16(hunter + 0x250A, 5);
  log = inputs(17);
  EXPECT_NE(log.find("[moves] sweep done\n"), std::string::npos) << log;
  // Two requests and the three actions of the sweep.
  EXPECT_EQ(fge.do_runs, 5u);
}

TEST(MoveLogSwitch, OnlyAValueNotEmptyAndNotBeginningWithZero) {
  ASSERT_TRUE(fakegame_enh_start());
  const struct {
    const char *value;
    int hooks;
  } rows[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"01", 0}, {"1", 5}, {"on", 5}};
  for (const auto &r : rows) {
    child_result c = run_child([&] {
      // Hooks left from earlier cases would be counted too, so they are cleared before the logger
      // starts.
      for (uint32_t a : k_hooked) fnhook_set(a, 0);
      if (r.value) setenv("VORN_LOG_MOVES", r.value, 1);
      else unsetenv("VORN_LOG_MOVES");
      std::string log = fakegame_logged(movelog_init);
      // The exit code carries the hook count, 0 to 5, so 100 can only mean a wrong log.
      if (log != (r.hooks ? "[moves] logging command table changes\n" : "")) return 100;
      int n = 0;
      for (uint32_t a : k_hooked) n += fnhook_get(a) != 0;
      return n;
    });
    EXPECT_EQ(c.exit_code, r.hooks) << (r.value ? r.value : "(unset)") << c.output;
  }
}

}  // namespace
