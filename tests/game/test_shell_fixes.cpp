// The mashing, shell, arrow, carry and stage-view fixes through the fake game: its mash check, shell and
// arrow updates and the patch calls' callers, at 30 fps (step 2.0), at 60 fps (step 1.0), and with steps
// the fixes leave to the game.
#include <gtest/gtest.h>

#include <limits>

#include "fakegame_enh_fixture.h"
#include "game/shell_addrs.h"
#include "game/shell_fixes.h"
#include "nvn/vulkan/renderer.h"

namespace {
namespace sa = shell_addr;

// Runs the mash, shell, arrow, carry and stage-view fixes on fake game objects. Objects differ
// mainly in their step, which decides whether a fix acts, and g_present_count is moved by hand
// where a fix counts presented frames.
class ShellFixes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    for (const char *v : {"VORN_NO_MASHRATE", "VORN_NO_SHELLSTEP", "VORN_NO_PLCARRY", "VORN_NO_STAGEVIEW"}) unsetenv(v);
    // Level 1 logs hits and holds, which the shell and arrow tests compare word for word. It has
    // to be set before shellstep_init.
    setenv("VORN_LOG_SHELLSTEP", "1", 1);
    mashrate_init();
    shellstep_init();
  }
  guest_cpu cpu;
  // Also called inside loops, so that each row begins with fresh objects, counters and fix state.
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    shell_fixes_reset();
    g_present_count = 1000;
  }
  // The variables go first and the reset follows, so the switches are not carried into the next
  // test.
  void TearDown() override {
    unsetenv("VORN_NO_PLCARRY");
    unsetenv("VORN_NO_STAGEVIEW");
    shell_fixes_reset();
  }
  uint32_t object(uint32_t i, float step) {
    uint32_t o = fakegame_object_at(i);
    game_wrf(o + sa::step, step);
    return o;
  }
  // Gives the buttons held now and returns the check's answer, 1 for a counted press. The previous
  // buttons are left to the fix or the game.
  uint32_t mash(uint32_t o, uint32_t buttons) {
    game_wr32(o + sa::mash_buttons, buttons);
    return fakegame_call(&cpu, sa::mash_check, o);
  }
  uint32_t mash_object(uint32_t i, float step) {
    uint32_t o = object(i, step);
    game_wr8(o + sa::mash_enable, 1);
    return o;
  }
};

// ---- Mashing ----

TEST_F(ShellFixes, AMashIsCountedAtMostOncePerTwoPresentedFrames) {
  uint32_t o = mash_object(0, 1.0f);
  uint32_t counted = 0;
  // Ten different bits that all lie inside the mask, so each frame brings a button that would
  // count if it were evaluated.
  const uint32_t bits[] = {0x10, 0x20, 0x40, 0x80, 0x100, 0x400, 0x10000, 0x20000, 0x40000, 0x80000};
  for (int f = 0; f < 10; f++) {
    g_present_count++;
    uint32_t buttons = bits[f];  // a new button every presented frame
    uint32_t first = mash(o, buttons);
    EXPECT_EQ(mash(o, buttons), first) << "one evaluation per presented frame";
    counted += first;
  }
  // The 1st, 3rd, 5th, 7th and 9th frames are evaluated and the ones between are skipped: 5 of 10,
  // the rate of a game running at 30 fps.
  EXPECT_EQ(counted, 5u);
  EXPECT_EQ(fge.mash_runs, 0u) << "the fix stands in for the game's check";
  // At 30 fps the game's own check counts every frame.
  uint32_t slow = mash_object(1, 2.0f);
  counted = 0;
  for (int f = 0; f < 10; f++) {
    g_present_count++;
    counted += mash(slow, bits[f]);
  }
  EXPECT_EQ(counted, 10u);
  EXPECT_EQ(fge.mash_runs, 10u);
}

TEST_F(ShellFixes, OnlyButtonsNewSinceTheLastEvaluationUnderTheMaskCount) {
  // Evaluation falls on every second presented frame, and a press counts if a masked bit is set
  // that was clear at the last evaluation. The table therefore pairs its rows: the left one is
  // evaluated, the right one skipped.
  uint32_t o = mash_object(0, 1.0f);
  const struct {
    uint32_t buttons, counted;
  } frames[] = {
      {0x10, 1}, {0x10, 0},   // evaluated, then skipped
      {0x10, 0}, {0x10, 0},   // held: not new
      {0x30, 1}, {0x30, 0},   // 0x20 is new
      {0x31, 0}, {0x31, 0},   // bit 0 is outside the mask
      {0x0, 0},  {0x10, 0},   // 0x10 was released and pressed between evaluations: not seen
      {0x1000000, 0}, {0, 0},  // bit 24 is outside the mask
      {0x800000, 1},
  };
  int n = 0;
  for (const auto &f : frames) {
    g_present_count++;
    EXPECT_EQ(mash(o, f.buttons), f.counted) << "frame " << n++;
  }
  // Without the enable bit nothing counts.
  game_wr8(o + sa::mash_enable, 0);
  // Two frames after an evaluated one it is the object's turn again, and 0x40 is new, so the 0 can
  // come only from the enable byte.
  g_present_count += 2;
  EXPECT_EQ(mash(o, 0x40), 0u);
}

TEST_F(ShellFixes, AMashSlotNotEvaluatedForAPresentedFrameIsReclaimed) {
  uint32_t o = mash_object(0, 1.0f);
  g_present_count++;
  EXPECT_EQ(mash(o, 0x10), 1u);
  g_present_count++;
  EXPECT_EQ(mash(o, 0), 0u);
  // The slot was last used at frame 1002; at 1005 it is too old to trust its remembered buttons.
  g_present_count += 3;  // not evaluated for two presented frames
  // The old slot remembers 0x10 and would count 0x20 as new. A slot set up again starts from the
  // game's own previous buttons, where 0x20 is already held.
  game_wr32(o + sa::mash_prev, 0x20);
  EXPECT_EQ(mash(o, 0x20), 0u) << "set up again: the game's previous buttons hold 0x20";
  // Four slots: a fifth object takes the last one over.
  shell_fixes_reset();
  uint32_t os[5];
  // Objects 1 to 5 are used, so none of them shares memory with object 0 above.
  for (uint32_t i = 0; i < 5; i++) os[i] = mash_object(i + 1, 1.0f);
  g_present_count++;
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(mash(os[i], 0x10), 1u) << i;
  EXPECT_EQ(mash(os[4], 0x10), 1u);
  g_present_count++;
  EXPECT_EQ(mash(os[2], 0x20), 0u) << "slot 2 kept: its second frame";
  EXPECT_EQ(mash(os[3], 0x20), 1u) << "slot 3 went to the fifth object: set up again, evaluated at once";
}

TEST_F(ShellFixes, MashStepsTheFixLeavesToTheGame) {
  // Steps of 2.0 and more need no correction, and 0 or a negative step cannot be scaled. NaN
  // compares false with everything, so it is tried separately to show that it also ends up with
  // the game.
  for (float step : {2.0f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    fge.mash_runs = 0;
    uint32_t o = mash_object(0, step);
    for (int f = 0; f < 4; f++) {
      g_present_count++;
      mash(o, (f & 1) ? 0x20 : 0x10);
    }
    // One run per frame shows that the game's check was called each time and no frame was skipped.
    EXPECT_EQ(fge.mash_runs, 4u) << step;
  }
}

// ---- Shells ----

uint32_t shell(uint32_t i, float step) {
  // With a velocity of 1 the position equals the frames moved, so a hold shows up as a position
  // that does not change.
  uint32_t o = fakegame_object_at(i);
  game_wrf(o + sa::step, step);
  game_wrf(o + FGE_SHELL_VEL, 1.0f);
  return o;
}

// The game is shown the age rounded up to the next even frame plus 0.001. The true ages 1, 2, 3, 3
// (held), 4, 5, 6 are thus seen as 2, 2, 4, 4, 4, 6, 6, the ages a step of 2.0 would have
// produced.
TEST_F(ShellFixes, AShellsAgeLandsOnEvenFramesAndAHitHoldsItOnePresentedFrame) {
  uint32_t s = shell(0, 1.0f);
  // Seen as 4.001, the true age 3 passes this on the third update. The hold that follows makes the
  // hit last two presented frames, as long as one frame at 30 fps.
  fge.shell_hit_at = 4.0f;
  const struct {
    float seen, pos;
    const char *line;
  } frames[] = {
      {2.001f, 1.0f, ""},
      {2.001f, 2.0f, ""},
      {4.001f, 3.0f, "[shellstep] %08x hit 1: held 1.000 more frames\n"},
      {4.001f, 3.0f, "[shellstep] %08x held 1.000 of step 1.000, 0.000 left\n"},  // stands still
      {4.001f, 4.0f, ""},
      {6.001f, 5.0f, ""},
      {6.001f, 6.0f, ""},
  };
  int n = 0;
  for (const auto &f : frames) {
    std::string log = fakegame_logged([&] { fakegame_call(&cpu, sa::shell_update, s); });
    char want[160] = "";
    // The row's line is a format string; the shell's address fills its %08x.
    if (f.line[0]) snprintf(want, sizeof want, f.line, s);
    EXPECT_NEAR(fge.shell_age_seen, f.seen, 1e-5f) << "frame " << n;
    EXPECT_EQ(game_rdf(s + sa::pos), f.pos) << "frame " << n;
    EXPECT_EQ(log, want) << "frame " << n;
    n++;
  }
  // Later updates also see ages past 4, but the hit must not be taken twice.
  EXPECT_EQ(game_rd16(s + sa::shell_hits), 1);
}

TEST_F(ShellFixes, AtThirtyFpsAndWithoutAStepTheShellIsTheGames) {
  for (float step : {2.0f, 0.0f}) {
    // Age and position add up over updates, so the second step needs a clean start.
    SetUp();
    uint32_t s = shell(0, step);
    fge.shell_hit_at = 4.0f;
    for (int f = 1; f <= 4; f++) {
      std::string log = fakegame_logged([&] { fakegame_call(&cpu, sa::shell_update, s); });
      // The exact age, without the 0.001 and the rounding, shows that the fix did not touch it;
      // with step 2.0 the hit at age 4 also passes without a log line.
      EXPECT_EQ(fge.shell_age_seen, step * f) << step;
      EXPECT_EQ(game_rdf(s + sa::age), step * f);
      EXPECT_EQ(game_rdf(s + sa::pos), step * f);
      EXPECT_EQ(log, "");
    }
  }
}

// Holds are kept in 16 entries. A 17th shell takes entry 0, and the shell that had it loses its
// hold but otherwise flies on.
TEST_F(ShellFixes, MoreThanSixteenShellsReuseEntryZero) {
  uint32_t s[17];
  for (uint32_t i = 0; i < 17; i++) s[i] = shell(i, 1.0f);
  // The first update already shows the age as 2.001, so all 17 shells are hit on it, each at
  // position 1.
  fge.shell_hit_at = 2.0f;
  fakegame_logged([&] {
    for (uint32_t i = 0; i < 17; i++) fakegame_call(&cpu, sa::shell_update, s[i]);  // all hit at once
  });
  for (uint32_t i = 0; i < 17; i++) ASSERT_EQ(game_rd16(s[i] + sa::shell_hits), 1) << i;
  // In this second round a shell that still has its hold stays at 1, and one without it moves on
  // to 2.
  fakegame_logged([&] {
    for (uint32_t i = 0; i < 17; i++) fakegame_call(&cpu, sa::shell_update, s[i]);
  });
  EXPECT_EQ(game_rdf(s[0] + sa::pos), 2.0f) << "shell 0's hold went to shell 16: it moves";
  EXPECT_EQ(game_rdf(s[1] + sa::pos), 1.0f) << "held";
  EXPECT_EQ(game_rdf(s[16] + sa::pos), 1.0f) << "held";
}

TEST_F(ShellFixes, LevelTwoLogsEveryShellAndArrowUpdate) {
  setenv("VORN_LOG_SHELLSTEP", "2", 1);
  // The level is read by the init call, so changing the variable alone would have no effect.
  shellstep_init();
  uint32_t s = shell(0, 2.0f);
  // The field is 16 bits wide and logged as signed: -3 must not appear as 65533.
  game_wr16(s + sa::mv, (uint16_t)-3);
  char want[200];
  snprintf(want, sizeof want, "[shellstep] %08x at 2.0 0.0 0.0, moved 2.00, step 2.000, hits 0, age 2.000, was 0.000, mv -3\n", s);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, sa::shell_update, s); }), want);
  uint32_t a = fakegame_object_at(1);
  game_wrf(a + sa::step, 2.0f);
  // Ten per frame over a step of 2.0 gives the 20.00 moved in the expected line.
  game_wrf(a + sa::arrow_vel, 10.0f);
  game_wr16(a + sa::mv, 5);
  snprintf(want, sizeof want, "[shellstep] arrow %08x at 20.0 0.0 0.0, moved 20.00, step 2.000, timer 0.000, age 2.000, mv 5\n", a);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, sa::arrow_update, a); }), want);
  // Back to level 1: the suite sets it once, and level 2 would add lines to the logs that the
  // arrow tests compare.
  setenv("VORN_LOG_SHELLSTEP", "1", 1);
  shellstep_init();
}

// ---- Arrows ----

uint32_t arrow(uint32_t i, float step, float vx) {
  uint32_t o = fakegame_object_at(i);
  game_wrf(o + sa::step, step);
  game_wrf(o + sa::arrow_vel, vx);
  return o;
}

// The timer in the log is the game's plus one step. The next hit is that rounded up to an even
// frame, and the slowing starts two frames earlier: 4.5 + 1.0 = 5.5 gives a hit at 6 and slowing
// from 4. At step 2.0 the fix says nothing.
TEST_F(ShellFixes, AnArrowsSlowWindowFollowsItsHitTimer) {
  const struct {
    float step, timer;
    const char *line;
  } rows[] = {
      {1.0f, 5.0f, "[shellstep] arrow %08x hit: timer 6.000 frames, slowed from frame 4.000, next hit at 6.000\n"},
      {1.0f, 4.5f, "[shellstep] arrow %08x hit: timer 5.500 frames, slowed from frame 4.000, next hit at 6.000\n"},
      {1.0f, 2.5f, "[shellstep] arrow %08x hit: timer 3.500 frames, slowed from frame 2.000, next hit at 4.000\n"},
      {1.0f, 1.0f, "[shellstep] arrow %08x hit: timer 2.000 frames, slowed from frame 0.000, next hit at 2.000\n"},
      {0.5f, 3.0f, "[shellstep] arrow %08x hit: timer 3.500 frames, slowed from frame 2.000, next hit at 4.000\n"},
      {2.0f, 5.0f, ""},
  };
  for (const auto &r : rows) {
    SetUp();
    uint32_t a = arrow(0, r.step, 10.0f);
    fge.arrow_hit_at = 2.0f;  // the age the game sees after its first update
    fge.arrow_hit_timer = r.timer;
    std::string log = fakegame_logged([&] { fakegame_call(&cpu, sa::arrow_update, a); });
    char want[200] = "";
    if (r.line[0]) snprintf(want, sizeof want, r.line, a);
    EXPECT_EQ(log, want) << r.step << " " << r.timer;
  }
}

TEST_F(ShellFixes, ASlowedArrowTakesBackWhatItFlewTooFast) {
  uint32_t a = arrow(0, 1.0f, 10.0f);
  fge.arrow_hit_at = 2.0f;
  fge.arrow_hit_timer = 3.0f;  // window from frame 2 to 4
  fge.arrow_slow = 0.5f;
  char want[3][200];
  snprintf(want[0], sizeof want[0], "[shellstep] arrow %08x hit: timer 4.000 frames, slowed from frame 2.000, next hit at 4.000\n", a);
  snprintf(want[1], sizeof want[1], "[shellstep] arrow %08x slowed at frame 3.000: factor 0.500, took back 0.500 frames\n", a);
  snprintf(want[2], sizeof want[2], "[shellstep] arrow %08x frame 3.000: moved 1.000 of its step 1.000\n", a);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, sa::arrow_update, a); }), want[0]);
  // The position after the hit's own update is the base for the distances below.
  float x = game_rdf(a + sa::pos);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, sa::arrow_update, a); }), "") << "frame 1: before the window";
  EXPECT_EQ(game_rdf(a + sa::pos), x + 10.0f);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, sa::arrow_update, a); }), "") << "frame 2: in the window, not slowed yet";
  EXPECT_EQ(game_rdf(a + sa::pos), x + 20.0f);
  // The timer runs out: the frame's flight at the old speed, less half a frame of it.
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, sa::arrow_update, a); }), std::string(want[1]) + want[2]);
  // Two full frames and a third of 10 would make 30; less the 5 taken back it is 25.
  EXPECT_EQ(game_rdf(a + sa::pos), x + 25.0f);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, sa::arrow_update, a); }), "") << "the window is over";
  // From here on the arrow flies at half speed, 5 units per frame, with nothing more to correct.
  EXPECT_EQ(game_rdf(a + sa::pos), x + 30.0f);
}

// ---- Carrying and the stage view ----

TEST_F(ShellFixes, CarryPushScalesWithTheStep) {
  uint32_t o = object(0, 2.0f);
  const struct {
    float step, push;
  } rows[] = {{2.0f, 2.5f}, {1.0f, 1.25f}, {0.0f, 2.5f}, {0.5f, 0.625f}, {-1.0f, 2.5f},
              {std::numeric_limits<float>::quiet_NaN(), 2.5f}};
  for (const auto &r : rows)
    for (uint32_t fn : {sa::carry_a, sa::carry_b}) {
      game_wrf(o + sa::step, r.step);
      // Both callers find the object in r4 rather than in an argument register, and the push must
      // come back in s6.
      cpu.r[4] = o;
      fakegame_call(&cpu, fn);
      EXPECT_EQ(fge.carry_push, r.push) << r.step;
      EXPECT_EQ(cpu_s(&cpu, 6), r.push);
    }
  setenv("VORN_NO_PLCARRY", "1", 1);
  // The switch takes effect after a reset; then even step 1.0 gets the unscaled push.
  shell_fixes_reset();
  game_wrf(o + sa::step, 1.0f);
  EXPECT_EQ(plcarry_push(o), 2.5f);
}

TEST_F(ShellFixes, TheStageViewSkipsKindTen) {
  const uint32_t kind = FGE_SCRATCH + 0x100;
  const struct {
    uint16_t kind;
    bool skipped;
  } rows[] = {{9, false}, {10, true}, {11, false}, {0, false}};
  for (const auto &r : rows) {
    game_wr16(kind, r.kind);
    EXPECT_EQ(stageview_skip_push(kind), r.skipped ? 1u : 0u) << r.kind;
    // The counter runs on over the rows, so the difference is what this call pushed.
    uint32_t before = fge.stage_pushes;
    fakegame_call(&cpu, sa::stage_view, kind);
    EXPECT_EQ(fge.stage_pushes - before, r.skipped ? 0u : 1u);
  }
  setenv("VORN_NO_STAGEVIEW", "1", 1);
  shell_fixes_reset();
  // Kind 10 is the one the fix would skip, so a 0 here shows that the switch turned it off.
  game_wr16(kind, 10);
  EXPECT_EQ(stageview_skip_push(kind), 0u);
}
}  // namespace
