// The camera tracer through the fake game: its fourteen hooked functions are contract-form stand-ins; the
// monster's cut-in (a virtual function) and the ledge command function are real ARM code built from C, so
// the ledge command's float is read from the guest stack where a compiled callee finds it; the timed tests
// on the fake clock; the switches in a child each.
#include <gtest/gtest.h>

#include <string>

#include "core/hle.h"
#include "devtools_world.h"
#include "game/devtools.h"
#include "shell/startup_deps.h"
#include "support/child.h"

namespace {
namespace da = dev_addr;
namespace fa = frame_addr;
// Parts of one scratch block, spaced so that they don't overlap: the callees' records at its
// start, then the monster's function table, the ledge list and the one ledge. The expected logs
// below carry these addresses as text (08280800 is VT, 08282000 is LEDGE), so moving a part means
// changing the strings too. CUT_IN is different: it is the address at which the cut-in's code is
// built.
constexpr uint32_t REC = FGE_SCRATCH, VT = FGE_SCRATCH + 0x800, LIST = FGE_SCRATCH + 0x1000,
                   LEDGE = FGE_SCRATCH + 0x2000, CUT_IN = 0x2B2000;
// A variable that a case sets must be listed here, because the child of the switch test unsets
// exactly this list before each row, and the fixture hands the same list to its start and end
// helpers.
const char *const k_vars[] = {"VORN_CAMTRACE", "VORN_CAMTRACE_MONTAGE", "VORN_CAMTRACE_LEDGE", "VORN_START_AREA",
                              "VORN_CAMTRACE_LEDGE_HUNTER", "VORN_CAMTRACE_LEDGE_MONSTER", "VORN_CAMTRACE_SCAN",
                              "VORN_CAMTRACE_HUNTER_AT"};
// The switch test counts the hooks over this table, so a new hook needs an entry here as well as
// new numbers in that test's rows.
const uint32_t k_hooked[] = {da::area_load, da::em_ledge, da::town_move, da::cam_move, da::cam_play,
                             da::cam_stop,  da::cam_stop_type, da::em_play, da::em_stop, da::pl_play,
                             da::scd_push,  da::scd_pop, da::cam_acc, da::cam_470};

// A callee may destroy r12 under the ARM calling convention, but the tracer calls these functions
// from inside a hook, where the interrupted game code still needs its registers. Spoiling r12 on
// purpose lets the cases see whether it is put back.
#define CLOBBER " __asm__ volatile(\"mov r12, #55\" ::: \"r12\");"
// The ledge command fills words 0 to 5 and the cut-in words 8 to 10, so both can run in one case
// without mixing. Word 0 and word 8 count the calls. The union keeps the float's raw bits, so that
// the test can compare them as an integer.
const fakegame_callee k_callees[] = {
    {da::ledge_command,
     "void fn(u32 l, u32 a, u32 i, u32 c, float f) { union { float f; u32 u; } v; v.f = f;"
     " REC[0]++; REC[1] = l; REC[2] = a; REC[3] = i; REC[4] = c; REC[5] = v.u;" CLOBBER " }"},
    {CUT_IN, "void fn(u32 m, u32 b) { REC[8]++; REC[9] = m; REC[10] = b;" CLOBBER " }"},
};
uint32_t rec(int i) { return game_rd32(REC + 4 * (uint32_t)i); }

// Returns what init logged. The variables given here are in place before camtrace_init runs; those
// a case sets with setenv afterwards must be found later, during the frames.
std::string start(dv_env env) { return dv_start(camtrace_init, camtrace_reset, k_hooked, env); }

class CamTrace : public ::testing::Test {
 protected:
  // The callees are built once for the suite. The ledge list word gets its page here because SetUp
  // writes to it before each case.
  static void SetUpTestSuite() {
    ASSERT_EQ(dv_suite_start(k_callees, 2), "");
    fakegame_page(da::ledge_list_word);
  }
  guest_cpu cpu;
  uint32_t hunter = 0, monster = 0;
  // Leaves an empty ledge list and one monster in the zone. The monster's first word points to VT,
  // where the entry at vt_cut_in leads to CUT_IN, so a virtual call through the monster ends in
  // the recording callee.
  void SetUp() override {
    hunter = dv_case_start(k_vars, &cpu, 30000000000ull);
    game_wr32(da::ledge_list_word, 0);
    monster = dv_make_monster(0, 7, 4);
    game_wr32(monster, VT);
    game_wr32(VT + da::vt_cut_in, CUT_IN);
    fakegame_set_zone({monster});
  }
  void TearDown() override { dv_case_end(k_vars, k_hooked, camtrace_reset); }
  // Runs one hooked function and returns what was logged meanwhile. fakegame_call takes three
  // arguments, so the fourth goes into r3 by hand before it.
  std::string call(uint32_t fn, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0) {
    cpu.r[3] = r3;
    return fakegame_logged([&] { fakegame_call(&cpu, fn, r0, r1, r2); });
  }
  // n camera frames, 10 ms apart.
  std::string moves(int n, uint64_t ms = 10) {
    std::string log;
    for (int i = 0; i < n; i++) {
      log += call(da::cam_move);
      // The clock moves after the frame, so n frames starting at time t run at t up to t + (n - 1)
      // * ms, and the next call sees t + n * ms. The times in the expected logs depend on this:
      // after moves(49) from 0.00 the last frame was at 0.48 and the next is at 0.49.
      enh_sleep_ns(ms * 1000000ull);
    }
    return log;
  }
  // Puts one ledge into the list: the list word leads to LIST, which holds a count of 1 and the
  // pointer to LEDGE. The ledge log line shows what the offsets mean to the tracer, for example
  // 300 at 0x17E as the limit in "damage 0/300".
  void ledge(uint8_t area, uint8_t id) {
    game_wr32(da::ledge_list_word, LIST);
    game_wr32(LIST + da::ledge_count, 1);
    game_wr32(LIST + da::ledge_ptrs, LEDGE);
    game_wr8(LEDGE + 0x182, area), game_wr8(LEDGE + 0x188, id), game_wr8(LEDGE + 0x189, 2);
    game_wr16(LEDGE + 0x17E, 300), game_wrf(LEDGE + 0x15C, 1.5f), game_wr32(LEDGE + 0x158, 0x77);
    // The height comes first here: the log prints this ledge "at 500 10 600", so 0x58 is the
    // middle number and 0x5C and 0x60 are the outer two.
    game_wrf(LEDGE + 0x58, 10.0f), game_wrf(LEDGE + 0x5C, 500.0f), game_wrf(LEDGE + 0x60, 600.0f);
  }
};

// The rows must stay in this order, since the tracer's count of stage views runs on from row to
// row: two pushes give 1 and 2, a refused push stays at 2, a pop gives 1, another push 2, and
// popping all gives 0.
TEST_F(CamTrace, EachHookLogsItsLineAndRunsTheGame) {
  start({{"VORN_CAMTRACE", "1"}});
  cpu.r[GUEST_LR] = 0;
  fge.cam_answer = 1;
  game_wr32(cpu.r[GUEST_SP], 9);  // the cut of the play call
  const struct {
    uint32_t fn, r0, r1, r2, r3;
    uint32_t answer;
    const char *line;
  } rows[] = {
      {da::cam_play, 0, 3, 0x8123400, 0x8200000, 1, "[camtrace] 0.00 play type 3 owner 08123400 list 08200000 cut 9 -> playing"},
      {da::cam_play, 0, 3, 0x8123400, 0x8200000, 0, "[camtrace] 0.00 play type 3 owner 08123400 list 08200000 cut 9 -> refused"},
      {da::cam_stop, 0, 3, 0x8123400, 1, 0, "[camtrace] 0.00 stop type 3 owner 08123400 now (lr "},
      {da::cam_stop, 0, 3, 0x8123400, 0, 0, "[camtrace] 0.00 stop type 3 owner 08123400 (lr "},
      {da::cam_stop_type, 0, 5, 1, 0, 0, "[camtrace] 0.00 stop type 5, any owner now (lr "},
      {da::em_play, dv_monster(0), 2, 4, 0, 0, "[camtrace] 0.00 monster 08300000 (vt 08280800, action 00000000, cut-in 0 left 0) plays type 2 cut 4 (lr "},
      {da::em_stop, dv_monster(0), 2, 0, 0, 0, "[camtrace] 0.00 monster 08300000 (action 00000000) stops type 2 (lr "},
      {da::pl_play, 0x8260000, 6, 0, 0, 0, "[camtrace] 0.00 hunter 08260000 plays cut-in 6 (lr "},
      {da::scd_push, 0, 1, 0, 0, 1, "[camtrace] 0.00 stage view pushed (kind 1, blend 0.5) -> 1 views (lr "},
      {da::scd_push, 0, 1, 0, 0, 1, "[camtrace] 0.00 stage view pushed (kind 1, blend 0.5) -> 2 views (lr "},
      {da::scd_push, 0, 1, 0, 0, 0, "[camtrace] 0.00 stage view pushed (kind 1, blend 0.5) -> 2 views (refused) (lr "},
      {da::scd_pop, 0, 0, 0, 0, 0, "[camtrace] 0.00 stage view popped -> 1 views (lr "},
      {da::scd_push, 0, 1, 0, 0, 1, "[camtrace] 0.00 stage view pushed (kind 1, blend 0.5) -> 2 views (lr "},
      {da::scd_pop, 0, 1, 0, 0, 0, "[camtrace] 0.00 stage view popped (all) -> 0 views (lr "},
      {da::cam_acc, 0, 8, 0, 0, 0, "[camtrace] 0.00 camera mode acc kind 8 asked (lr "},
      {da::cam_470, 0, 0, 0, 0, 0, "[camtrace] 0.00 camera mode 470 asked (lr "},
  };
  // The pushes take their blend from s0, which is why their lines say 0.5.
  cpu_set_s(&cpu, 0, 0.5f);
  uint32_t runs = 0;
  for (const auto &r : rows) {
    fge.cam_answer = r.answer;
    std::string log = call(r.fn, r.r0, r.r1, r.r2, r.r3);
    // Compared only up to the length of the expected text, because most lines go on with the
    // caller's address after "(lr ".
    EXPECT_EQ(log.substr(0, strlen(r.line)), r.line) << log;
    // A hook must run the game's own function exactly once, also when the answer is a refusal.
    EXPECT_EQ(fge.cam_runs, ++runs);
    EXPECT_EQ(fge.cam_last, r.fn);
  }
}

// Lines appear on a change, not on each call, while the game's functions run every time.
TEST_F(CamTrace, AreaLoadsDeparturesAndTheHuntersArea) {
  start({{"VORN_CAMTRACE", "1"}});
  enum : uint32_t { LOADER = FGE_SCRATCH + 0x3000 };
  game_wr32(LOADER + 0xDC, 2);
  // The bytes are 0x10 to 0x17. The log prints the first two in decimal, as stage 16 and area 17,
  // and the others in hex after their offset, as in "+4a 12".
  for (uint32_t i = 0; i < 8; i++) game_wr8(FGE_SLOT_OBJECT + 0x48 + i, (uint8_t)(0x10 + i));
  EXPECT_EQ(call(da::area_load, LOADER),
            "[camtrace] 0.00 area loader 08283000 state 2 | stage 16 area 17 +4a 12 +4b 13 +4c 14 +4d 15 +4e 16 +4f 17\n");
  EXPECT_EQ(call(da::area_load, LOADER), "") << "unchanged";
  enh_sleep_ns(1500000000ull);
  game_wr32(LOADER + 0xDC, 3);
  EXPECT_EQ(call(da::area_load, LOADER).rfind("[camtrace] 1.50 area loader 08283000 state 3 |", 0), 0u);
  enum : uint32_t { TOWN = FGE_SCRATCH + 0x3400 };
  game_wr8(TOWN + 0xC9, 6);
  EXPECT_EQ(call(da::town_move, TOWN), "");
  // The start area 6 was already there in the silent call above; it is this word becoming 2 that
  // makes the departure line appear.
  game_wr32(TOWN + 0xCC, 2);
  EXPECT_EQ(call(da::town_move, TOWN), "[camtrace] 1.50 departing: start area 6\n");
  EXPECT_EQ(moves(1), "[camtrace] 1.50 hunter in area 3 sub 0 at 100 50 200\n");
  EXPECT_EQ(moves(1), "");
  game_wr8(hunter + da::sub_area, 2);
  EXPECT_EQ(moves(1), "[camtrace] 1.52 hunter in area 3 sub 2 at 100 50 200\n");
  // Three loader calls, two town calls and three camera frames make 8, the silent ones included.
  EXPECT_EQ(fge.cam_runs, 8u);
}

// The montage variable is a time in seconds. The first frame is at 0.00 and the fifty after it run
// from 0.01 to 0.50, so the cut-in starts in the last of them.
TEST_F(CamTrace, TheCutInTestCallsTheMonstersVirtualFunction) {
  EXPECT_EQ(start({{"VORN_CAMTRACE", "1"}, {"VORN_CAMTRACE_MONTAGE", "0.5"}}),
            "[camtrace] tracing the hunt camera's takeovers (with a test cut-in)\n");
  moves(1);
  // Known values in r0 to r12 show whether the guest call made inside the frame leaks into the
  // registers. The stack pointer is left alone, as the call needs it.
  for (int i = 0; i < 13; i++) cpu.r[i] = 0x7000 + (uint32_t)i;
  std::string log = moves(50);
  EXPECT_NE(log.find("[camtrace] 0.50 test: monster 08300000 starts its cut-in\n"), std::string::npos) << log;
  EXPECT_EQ(rec(8), 1u) << "once";
  EXPECT_EQ(rec(9), monster);
  EXPECT_EQ(rec(10), 0u);
  EXPECT_EQ(cpu.r[4], 0x7004u);
  EXPECT_EQ(cpu.r[12], 0x700Cu);
  EXPECT_EQ(game_rd8(monster + da::area), 3) << "the hunter's area";
  game_wr8(hunter + da::area, 8);
  moves(1);
  EXPECT_EQ(game_rd8(monster + da::area), 8) << "copied every frame";
}

// The spec is area, id, command, time and count. Without a time nothing is sent, and without a
// count one command is. With a time of 0.2 and a count of 3 the "sent" line comes at 0.22, two
// frames after the first possible one.
TEST_F(CamTrace, LedgeCommandsPushTheirFloatOnTheStack) {
  const struct {
    const char *spec;
    uint32_t commands;
  } rows[] = {{"4:2:0x10", 0}, {"4:2:0x10:0.2", 1}, {"4:2:0x10:0.2:3", 3}};
  for (const auto &r : rows) {
    // Each row gets a fresh case by calling SetUp and TearDown by hand, inside the pair the
    // framework runs around the whole test, so both must bear being repeated.
    SetUp();
    start({{"VORN_CAMTRACE", "1"}, {"VORN_CAMTRACE_LEDGE", r.spec}});
    ledge(4, 2);
    // The expected float is 0.0, whose bits are all zero, and an untouched stack could hold zeros
    // too. Filling the 64 words below the stack pointer with a pattern means the callee reads 0
    // only if the tracer really stored it there.
    for (uint32_t i = 1; i <= 64; i++) game_wr32(cpu.r[GUEST_SP] - 4 * i, 0xAAAAAAAAu);
    for (int i = 0; i < 13; i++) cpu.r[i] = 0x7000 + (uint32_t)i;
    uint32_t sp = cpu.r[GUEST_SP];
    std::string log = moves(40);
    EXPECT_EQ(rec(0), r.commands) << r.spec;
    EXPECT_EQ(log.find("test: ledge commands sent") != std::string::npos, r.commands > 0) << log;
    if (r.commands) {
      EXPECT_NE(log.find("[camtrace] 0.2" + std::to_string(r.commands - 1) + " test: ledge commands sent\n"), std::string::npos)
          << log;
      EXPECT_EQ(rec(1), LIST);
      EXPECT_EQ(rec(2), 4u);
      EXPECT_EQ(rec(3), 2u);
      EXPECT_EQ(rec(4), 0x10u);
      EXPECT_EQ(rec(5), 0u) << "the float 0.0, from the stack";
    }
    EXPECT_EQ(cpu.r[GUEST_SP], sp);
    EXPECT_EQ(cpu.r[12], 0x700Cu);
    TearDown();
  }
}

// A new ledge gives two lines, its state and its model with the position. Later changes of damage
// or state repeat the state line; the exact comparison at 0.02 shows that the model line doesn't
// come again.
TEST_F(CamTrace, LedgesLoggedWhenTheyChange) {
  start({{"VORN_CAMTRACE", "1"}});
  ledge(4, 2);
  std::string log = moves(1);
  EXPECT_NE(log.find("[camtrace] 0.00 ledge 08282000 area 4 id 2 type 2: state 0 kind 0 damage 0/300 cooldown 1.5\n"
                     "[camtrace]   ledge 08282000 model 00000077 at 500 10 600, 0 pieces\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(moves(1).find("ledge"), std::string::npos);
  game_wr16(LEDGE + 0x180, 40);
  EXPECT_EQ(moves(1), "[camtrace] 0.02 ledge 08282000 area 4 id 2 type 2: state 0 kind 0 damage 40/300 cooldown 1.5\n");
  game_wr8(LEDGE + 0x184, 1);
  EXPECT_NE(moves(1).find("state 1 kind 0 damage 40/300"), std::string::npos);
}

// The spec's time of 1.5 is the reference for the moves: hunter and monster are put onto the ledge
// one second before it, at 0.50. The count of 0 keeps the ledge commands themselves out of this
// case.
TEST_F(CamTrace, HunterAndMonsterOntoTheLedge) {
  start({{"VORN_CAMTRACE", "1"}, {"VORN_CAMTRACE_LEDGE", "4:2:1:1.5:0"}});
  setenv("VORN_CAMTRACE_LEDGE_HUNTER", "2", 1);
  setenv("VORN_CAMTRACE_LEDGE_MONSTER", "1", 1);
  ledge(4, 2);
  std::string log = moves(49);  // to 0.48 s: before the tests' windows
  EXPECT_EQ(log.find("test:"), std::string::npos) << log;
  log = moves(120);  // to 1.68 s
  EXPECT_NE(log.find("[camtrace] 0.50 test: hunter onto the ledge (area 4 sub 2 now)\n"), std::string::npos) << log;
  // The ledge lies at height 10 and the hunter is at 60, so he is placed 50 above it, while the
  // monster is put at the ledge's own height.
  EXPECT_NE(log.find("[camtrace] 1.50 hunter area 4 sub 2 at 500 60 600\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[camtrace] 0.50 test: monster 08300000 onto ledge 08282000 at 500 10 600\n"), std::string::npos) << log;
  EXPECT_EQ(dv_f(dv_body(0) + da::pos), 500.0f);
  // The monster's fall with the ledge: it gets the ledge's area and id before the game's function and is
  // logged once.
  game_wr8(dv_body(0) + 0x91B, 1);
  log = call(da::em_ledge, monster);
  EXPECT_EQ(log.rfind("[camtrace] 1.69 monster 08300000 falls with a ledge: to area 4 (", 0), 0u) << log;
  EXPECT_EQ(game_rd8(monster + da::sub_area), 2);
  EXPECT_EQ(game_rd8(monster + da::own_state), 1);
  EXPECT_EQ(game_rd8(dv_body(0) + 0x3AB), 0x10);
  EXPECT_EQ(call(da::em_ledge, monster), "");
  // Three fields: no tests at all.
  SetUp();
  start({{"VORN_CAMTRACE", "1"}, {"VORN_CAMTRACE_LEDGE", "4:2:1"}});
  setenv("VORN_CAMTRACE_LEDGE_HUNTER", "2", 1);
  ledge(4, 2);
  // 200 frames reach 1.99 s, well past both times of the first half, so silence here comes from
  // the missing time field and not from stopping too early.
  EXPECT_EQ(moves(200).find("test:"), std::string::npos);
}

// The grid is 31 by 31 points around the hunter's place at 100, 200. The logged ends of the centre
// line, -5800 and 6200, are 6000 to either side of 200, which makes the step 400.
TEST_F(CamTrace, TheScanVisits961PointsAndReturns) {
  start({{"VORN_CAMTRACE", "1"}});
  setenv("VORN_CAMTRACE_SCAN", "0.1", 1);
  moves(10);
  std::string log;
  uint32_t points = 0;
  float last_x = -1, last_z = -1;
  // The bound allows five frames for each point and a few more, so a scan that never finishes
  // fails the test instead of hanging it.
  for (int i = 0; i < 961 * 5 + 10 && log.find("scan done") == std::string::npos; i++) {
    // The game puts the hunter in a sub-area at the grid's centre line.
    game_wr8(hunter + da::sub_area, dv_f(hunter + da::pos) == 100.0f ? 1 : 0);
    log += moves(1, 1);
    float x = dv_f(hunter + da::pos), z = dv_f(hunter + da::pos + 8);
    if (x != last_x || z != last_z) points++, last_x = x, last_z = z;
    if (points == 1) {
      // The hunter stood at height 50, so the scan holds him 300 higher.
      EXPECT_EQ(dv_f(hunter + da::pos + 4), 350.0f);
    }
  }
  EXPECT_NE(log.find("[camtrace] scan done\n"), std::string::npos);
  EXPECT_EQ(points, 962u) << "961 points and the way back";
  EXPECT_EQ(dv_f(hunter + da::pos), 100.0f);
  EXPECT_EQ(dv_f(hunter + da::pos + 4), 50.0f);
  EXPECT_EQ(dv_f(hunter + da::pos + 8), 200.0f);
  EXPECT_NE(log.find("[camtrace] scan: area 3 sub 1 at 100 -5800\n"), std::string::npos);
  EXPECT_NE(log.find("[camtrace] scan: area 3 sub 1 at 100 6200\n"), std::string::npos);
  size_t lines = 0;
  // Counts "scan: " with the colon, which leaves out "scan done". Only the 31 points of the centre
  // line were given a sub-area other than 0, and only those are logged.
  for (size_t p = log.find("scan: "); p != std::string::npos; p = log.find("scan: ", p + 1)) lines++;
  EXPECT_EQ(lines, 31u);
}

// The fields are x, z and time. The height isn't given: it becomes 350, 300 above the hunter's 50,
// as in the scan.
TEST_F(CamTrace, TheHunterPutOnceAtItsTime) {
  start({{"VORN_CAMTRACE", "1"}});
  setenv("VORN_CAMTRACE_HUNTER_AT", "-300:450:0.05", 1);
  std::string log = moves(20);
  EXPECT_NE(log.find("[camtrace] 0.05 test: hunter put at -300 450\n"), std::string::npos) << log;
  EXPECT_EQ(dv_f(hunter + da::pos), -300.0f);
  EXPECT_EQ(dv_f(hunter + da::pos + 4), 350.0f);
  EXPECT_EQ(dv_f(hunter + da::pos + 8), 450.0f);
}

// Each row runs in its own child, as the hooks set by init would otherwise carry over to the next
// row. The child's exit code is the number of hooks; 100 and 101 mark a wrong log and a wrong town
// hook, and lie outside the possible counts of 0 to 14. A start area takes away the town hook
// alone, and an empty one counts as unset.
TEST(CamTraceSwitch, HooksAndTheStartArea) {
  ASSERT_TRUE(fakegame_enh_start());
  const struct {
    const char *on, *start_area;
    int hooks;
    bool town;
  } rows[] = {{nullptr, nullptr, 0, false}, {"0", nullptr, 0, false}, {"1", nullptr, 14, true},
              {"1", "5", 13, false},        {"1", "", 14, true}};
  for (const auto &r : rows) {
    child_result c = run_child([&] {
      // Hooks and variables are cleared first, so that the count below holds nothing but what this
      // init has set.
      for (uint32_t a : k_hooked) fnhook_set(a, 0);
      for (const char *v : k_vars) unsetenv(v);
      if (r.on) setenv("VORN_CAMTRACE", r.on, 1);
      if (r.start_area) setenv("VORN_START_AREA", r.start_area, 1);
      std::string log = fakegame_logged(camtrace_init);
      if (log != (r.hooks ? "[camtrace] tracing the hunt camera's takeovers\n" : "")) return 100;
      if ((fnhook_get(da::town_move) != 0) != r.town) return 101;
      int n = 0;
      for (uint32_t a : k_hooked) n += fnhook_get(a) != 0;
      return n;
    });
    EXPECT_EQ(c.exit_code, r.hooks) << (r.on ? r.on : "-") << (r.start_area ? r.start_area : "-") << c.output;
  }
}

}  // namespace
