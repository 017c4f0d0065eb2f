// The monster frame-rate fixes through the fake game: its jump, launch, stall and turn steps calling the
// patch calls as the generated code does, and its hate and notice updates under the 30-fps gate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fakegame_enh_fixture.h"
#include "game/monster_addrs.h"
#include "game/monster_fixes.h"
#include "nvn/vulkan/renderer.h"

namespace {
namespace ma = monster_addr;
namespace fa = frame_addr;

constexpr uint32_t JUMP = FGE_SCRATCH + 0x1000;  // a jump record

uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

struct axes {
  float v[3], a[3], p[3];
};
void put_jump(const axes &j) {
  for (int i = 0; i < 3; i++) {
    game_wrf(JUMP + ma::jump_vel + 4 * i, j.v[i]);
    game_wrf(JUMP + ma::jump_acc + 4 * i, j.a[i]);
    game_wrf(JUMP + ma::jump_pos + 4 * i, j.p[i]);
  }
}
axes get_jump() {
  axes j;
  for (int i = 0; i < 3; i++) {
    j.v[i] = game_rdf(JUMP + ma::jump_vel + 4 * i);
    j.a[i] = game_rdf(JUMP + ma::jump_acc + 4 * i);
    j.p[i] = game_rdf(JUMP + ma::jump_pos + 4 * i);
  }
  return j;
}

class MonsterFixes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    for (const char *v : {"VORN_NO_HATESTEP", "VORN_NO_NOTICESTEP", "VORN_NO_EMJUMP", "VORN_NO_EMSTALL", "VORN_NO_EMTURN"})
      unsetenv(v);
    hatestep_init();
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    monster_fixes_reset();
    g_present_count = 100;
  }
  void TearDown() override {
    for (const char *v : {"VORN_NO_EMJUMP", "VORN_NO_EMSTALL", "VORN_NO_EMTURN"}) unsetenv(v);
    monster_fixes_reset();
  }
  void jump_frame(uint32_t fn) { fakegame_call(&cpu, fn, JUMP); }
  float turn(uint32_t key, float a, float b, float f) {
    cpu.r[4] = key;
    cpu_set_s(&cpu, 6, a);
    cpu_set_s(&cpu, 0, b);
    cpu_set_s(&cpu, 2, f);
    fakegame_call(&cpu, ma::turn_step);
    return fge.turn_q;
  }
  // One presented frame: the hate or notice update of each monster, as the game's monster loop runs it.
  void frame(uint32_t fn, std::initializer_list<uint32_t> monsters) {
    g_present_count++;
    for (uint32_t m : monsters) fakegame_call(&cpu, fn, m);
  }
};

// ---- Jumps ----

// Two frames at 60 fps land where one frame at 30 fps does (the sums are exact for fractional c), over
// random velocities, accelerations and the falling jerk.
TEST_F(MonsterFixes, TwoHalfFramesMatchOneWholeFrame) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> d(-100.0f, 100.0f);
  for (int n = 0; n < 500; n++) {
    axes start;
    for (int i = 0; i < 3; i++) start.v[i] = d(rng), start.a[i] = d(rng), start.p[i] = d(rng);
    for (uint32_t fn : {ma::jump_step, ma::jump_step_jerk}) {
      put_jump(start);
      fakegame_set_step(2.0f);
      jump_frame(fn);
      axes whole = get_jump();
      put_jump(start);
      fakegame_set_step(1.0f);
      jump_frame(fn);
      jump_frame(fn);
      axes halves = get_jump();
      for (int i = 0; i < 3; i++) {
        float scale = std::max({std::fabs(start.p[i]), std::fabs(start.v[i]), std::fabs(start.a[i]), 1.0f});
        float tol = 8 * scale * std::numeric_limits<float>::epsilon();
        EXPECT_NEAR(halves.p[i], whole.p[i], tol) << n << " axis " << i;
        EXPECT_NEAR(halves.v[i], whole.v[i], tol) << n << " axis " << i;
        EXPECT_NEAR(halves.a[i], whole.a[i], tol) << n << " axis " << i;
      }
    }
  }
}

TEST_F(MonsterFixes, JumpNumbers) {
  // At 30 fps a frame adds exactly the velocity to the position, then the acceleration to the velocity.
  fakegame_set_step(2.0f);
  put_jump({{3.3f, 1.0f, 0.0f}, {-2.0f, 0.5f, 0.0f}, {1.1f, 7.0f, 0.0f}});
  jump_frame(ma::jump_step);
  axes j = get_jump();
  EXPECT_EQ(j.p[0], 1.1f + 3.3f);
  EXPECT_EQ(j.v[0], 3.3f + -2.0f);
  EXPECT_EQ(j.a[0], -2.0f) << "no jerk: the acceleration stays";
  // At 60 fps: c = 0.5, v 4, a -2 adds 2.25.
  fakegame_set_step(1.0f);
  put_jump({{4.0f, 0, 0}, {-2.0f, 0, 0}, {10.0f, 0, 0}});
  jump_frame(ma::jump_step);
  EXPECT_EQ(get_jump().p[0], 12.25f);
  EXPECT_EQ(get_jump().v[0], 3.0f);
  // The falling jerk reaches axis 1's acceleration scaled by c.
  put_jump({{0, 0, 0}, {0, 1.0f, 0}, {0, 0, 0}});
  jump_frame(ma::jump_step_jerk);
  EXPECT_EQ(get_jump().a[1], std::fmaf(0.5f, -0.2f, 1.0f));
  // No timing object: as at 30 fps.
  fakegame_no_timing();
  put_jump({{4.0f, 0, 0}, {-2.0f, 0, 0}, {10.0f, 0, 0}});
  jump_frame(ma::jump_step);
  EXPECT_EQ(get_jump().p[0], 14.0f);
}

TEST_F(MonsterFixes, JumpSwitchedOffIntegratesWholeFrames) {
  setenv("VORN_NO_EMJUMP", "1", 1);
  fakegame_set_step(1.0f);
  put_jump({{4.0f, 0, 0}, {-2.0f, 0, 0}, {10.0f, 0, 0}});
  jump_frame(ma::jump_step);
  EXPECT_EQ(get_jump().p[0], 14.0f);
  EXPECT_EQ(get_jump().v[0], 2.0f);
}

TEST_F(MonsterFixes, Launch) {
  const float launch = 12.5f, a = -3.0f;
  uint32_t monster = fakegame_monster(0, 2.0f);
  auto run = [&](float step) {
    game_wrf(monster + fa::monster_step, step);
    game_wrf(JUMP + ma::jump_acc + 4, a);
    game_wrf(JUMP + ma::jump_vel + 4, -99.0f);
    cpu.r[4] = monster;
    cpu_set_s(&cpu, 0, launch);
    fakegame_call(&cpu, ma::jump_launch, JUMP);
    return game_rdf(JUMP + ma::jump_vel + 4);
  };
  EXPECT_EQ(run(2.0f), launch) << "at 30 fps the game's own speed";
  EXPECT_EQ(run(0.0f), launch);
  EXPECT_EQ(run(std::numeric_limits<float>::quiet_NaN()), launch);
  EXPECT_EQ(run(1.0f), std::fmaf(1.0f * (1.0f * -0.5f), a, 2.0f * launch + (a + a)) / 1.0f);
  EXPECT_FLOAT_EQ(run(1.0f), 2 * launch + 1.5f * a);
  setenv("VORN_NO_EMJUMP", "1", 1);
  monster_fixes_reset();
  EXPECT_EQ(run(1.0f), launch);
}

// ---- Stalls ----

TEST_F(MonsterFixes, StallTimersAdvanceByTheMonsterStep) {
  uint32_t monster = fakegame_monster(0, 1.0f);
  fakegame_call(&cpu, ma::stall_step, monster);
  EXPECT_EQ(fge.stall_scale, 0.5f);
  EXPECT_EQ(game_rdf(monster + FGE_STALL_TIMER0), 0.5f);
  EXPECT_EQ(game_rdf(monster + FGE_STALL_TIMER1), 0.5f);
  game_wrf(monster + fa::monster_step, 3.0f);
  fakegame_call(&cpu, ma::stall_step, monster);
  EXPECT_EQ(fge.stall_scale, 1.5f) << "not clamped";
  setenv("VORN_NO_EMSTALL", "1", 1);
  monster_fixes_reset();
  fakegame_call(&cpu, ma::stall_step, monster);
  EXPECT_EQ(fge.stall_scale, 1.0f);
}

// ---- Turns ----

TEST_F(MonsterFixes, TurnCarriesTheTruncatedFraction) {
  EXPECT_EQ(turn(0x8300000, 10.3f, 1.0f, 0.5f), 2.575f);
  EXPECT_EQ(fge.turn_whole, 2);
  EXPECT_FLOAT_EQ(turn(0x8300000, 10.3f, 1.0f, 0.5f), 3.15f);
  EXPECT_EQ(fge.turn_whole, 3);
  EXPECT_FLOAT_EQ(turn(0x8300000, 20.6f, 2.0f, 0.5f), 2.575f + 0.15f) << "the carry is now 0.15";
}

TEST_F(MonsterFixes, ANinthMonsterTakesTheRoundRobinsSlot) {
  for (uint32_t k = 1; k <= 8; k++) turn(k, 10.3f, 1.0f, 0.5f);  // each keeps a carry of 0.575
  EXPECT_EQ(turn(9, 10.3f, 1.0f, 0.5f), 2.575f) << "a new key starts with no carry";
  EXPECT_EQ(turn(1, 10.3f, 1.0f, 0.5f), 2.575f) << "key 1's slot went to key 9";
  EXPECT_FLOAT_EQ(turn(3, 10.3f, 1.0f, 0.5f), 3.15f) << "key 3 kept its carry";
  EXPECT_FLOAT_EQ(turn(2, 10.3f, 1.0f, 0.5f), 2.575f) << "key 1 took key 2's slot next";
}

TEST_F(MonsterFixes, TurnOutsideTheFractionalFactorFlushesACarryOnce) {
  turn(5, 10.3f, 1.0f, 0.5f);
  for (float f : {1.0f, 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    monster_fixes_reset();
    turn(5, 10.3f, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(turn(5, 10.3f, 1.0f, f), 10.3f + 0.575f) << f;
    EXPECT_EQ(turn(5, 10.3f, 1.0f, f), 10.3f) << "cleared: " << f;
  }
  EXPECT_EQ(turn(6, 7.0f, 2.0f, 1.0f), 3.5f) << "no slot: the plain quotient";
}

TEST_F(MonsterFixes, TurnSwitchedOffIsThePlainQuotient) {
  setenv("VORN_NO_EMTURN", "1", 1);
  EXPECT_EQ(turn(5, 10.3f, 1.0f, 0.5f), 10.3f);
  EXPECT_EQ(turn(5, 10.3f, 1.0f, 0.5f), 10.3f) << "no carry stored";
}

// ---- Hate and notice at the 30-fps rate ----

TEST_F(MonsterFixes, HateRunsEverySecondFrameWithTheStepItExpects) {
  uint32_t m = fakegame_monster(0, 1.0f);
  for (int f = 1; f <= 10; f++) {
    frame(ma::hate_update, {m});
    EXPECT_EQ(fge.hate_runs, (uint32_t)(f + 1) / 2) << "frame " << f << ": runs on frames 1, 3, 5 ...";
    EXPECT_EQ(game_rdf(m + fa::monster_step), 1.0f) << "the step is put back";
  }
  EXPECT_EQ(fge.hate_step, 2.0f);
  // At an uneven rate the time gathers: steps of 0.5 run every fourth frame.
  fakegame_enh_reset();
  monster_fixes_reset();
  m = fakegame_monster(1, 0.5f);
  for (int f = 1; f <= 9; f++) frame(ma::hate_update, {m});
  EXPECT_EQ(fge.hate_runs, 3u) << "frames 1, 5, 9";
}

TEST_F(MonsterFixes, NoticeGatedUnlessTheBodyExemptsIt) {
  uint32_t gated = fakegame_monster(0, 1.0f), exempt = fakegame_monster(1, 1.0f);
  game_wr8(game_rd32(exempt + fa::monster_body) + ma::body_notice_exempt, 1);
  for (int f = 0; f < 6; f++) frame(ma::notice_update, {gated, exempt});
  uint32_t ran_gated = 0, ran_exempt = 0;
  for (uint32_t i = 0; i < fge.notice_runs; i++) (fge.notice_log[i] == gated ? ran_gated : ran_exempt)++;
  EXPECT_EQ(ran_gated, 3u);
  EXPECT_EQ(ran_exempt, 6u) << "every frame";
  EXPECT_EQ(fge.notice_step, 1.0f) << "the exempt one runs at its own step";
  EXPECT_EQ(fge.hate_runs, 0u) << "one table per update";
}

TEST_F(MonsterFixes, StepsOutsideTheFractionalRangePassThrough) {
  for (float step : {0.0f, 2.0f, 3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    fakegame_enh_reset();
    uint32_t m = fakegame_monster(0, step);
    for (int f = 0; f < 4; f++) frame(ma::hate_update, {m});
    EXPECT_EQ(fge.hate_runs, 4u) << step;
    EXPECT_EQ(bits_of(fge.hate_step), bits_of(step)) << "untouched: " << step;
  }
}

TEST_F(MonsterFixes, AThirtyThirdMonsterReplacesTheLeastRecentlyUsed) {
  uint32_t ms[34];
  for (uint32_t i = 0; i < 34; i++) ms[i] = fakegame_monster(i, 1.0f);
  for (uint32_t i = 0; i < 33; i++) frame(ma::hate_update, {ms[i]});  // each first seen: runs at once
  ASSERT_EQ(fge.hate_runs, 33u);
  // The 33rd took monster 0's entry (frame 1, the least recent): monster 0 is new again and runs at once,
  // taking monster 1's entry; monster 2 still has its entry and waits for its second frame.
  frame(ma::hate_update, {ms[0]});
  EXPECT_EQ(fge.hate_runs, 34u);
  frame(ma::hate_update, {ms[2]});
  EXPECT_EQ(fge.hate_runs, 34u);
  frame(ma::hate_update, {ms[1]});
  EXPECT_EQ(fge.hate_runs, 35u) << "monster 1 lost its entry to monster 0";
}
}  // namespace
