// The KO tracer through the fake game: its five hooks on the game's KO functions (scripted in the fake
// game: hits add pending KO, the buildup stuns at the threshold or is held back at it, the stun starts,
// the threshold rises, the buildup decays and the stun ends), on the fake clock; the switch in a child
// process per value.
#include <gtest/gtest.h>

#include <string>

#include "core/fnhook.h"
#include "fakegame_enh_fixture.h"
#include "game/kotrace.h"
#include "shell/startup_deps.h"

namespace {
enum : uint32_t { MONSTER = FGE_SCRATCH, BODY = FGE_SCRATCH + 0x8000, SMALL = FGE_SCRATCH + 0x4000 };
constexpr uint32_t HIT = 0x29DB54, APPLY = 0x2A2E18, START = 0x2A2F0C, RAISE = 0x2A2F80, DECAY = 0x2A398C;

class KoTrace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    setenv("VORN_KOTRACE", "1", 1);
    std::string log = fakegame_logged(kotrace_init);
    unsetenv("VORN_KOTRACE");
    ASSERT_EQ(log, "[ko] tracing KO (stun) events of large monsters\n");
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    memset(g_guest_base + FGE_SCRATCH, 0, 0x10000);
    kotrace_reset();
    enh_clock_fake(true, 60000000000ull);
    fakegame_set_step(1.0f);
    game_wr32(MONSTER + 0x1428, BODY);
    game_wr16(BODY + 0x1B6, 52);  // a large monster
    game_wr8(MONSTER + 0x7420, 1);
    game_wr16(BODY + 0x5D78, 100);  // the threshold
  }
  void TearDown() override {
    enh_clock_fake(false);
    kotrace_reset();
  }
  std::string run(uint32_t fn, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0, uint32_t monster = MONSTER) {
    return fakegame_logged([&] {
      cpu.r[3] = r3;
      fakegame_call(&cpu, fn, monster, r1, r2);
    });
  }
};

TEST_F(KoTrace, TheApplyHooksFourBranches) {
  const std::string head = "[ko]     0.00 s step 1.000 08280000 own 1 ";
  game_wr16(BODY + 0x5D76, 40);
  EXPECT_EQ(run(APPLY, 30), head + "apply 30: buildup 40 -> 70 / 100\n");
  EXPECT_EQ(run(APPLY, 0), "") << "no amount";
  fge.ko_hold = 1;
  game_wr8(BODY + 0x3A2, 1), game_wr8(BODY + 0x3A3, 0), game_wr8(BODY + 0x3A4, 7);
  EXPECT_EQ(run(APPLY, 50), head + "apply 50: buildup 70 -> 100 / 100: HELD BACK at the threshold (flags 1 0 7)\n");
  fge.ko_hold = 0;
  game_wr16(BODY + 0x5D76, 90);
  EXPECT_EQ(run(APPLY, 0x10000 | 25), head + "apply 25: buildup 90 -> 115 / 100: KO\n") << "the low 16 bits";
  EXPECT_EQ(run(APPLY, 5), head + "apply 5: ignored, already stunned (buildup 0 / 100)\n");
  game_wr8(BODY + 0x5E08, 0);
  EXPECT_EQ(run(APPLY, 0xFFF6), head + "apply -10: buildup 0 -> -10 / 100\n") << "signed";
}

TEST_F(KoTrace, HitsStartsRaisesDecaysAndTheStunsEnd) {
  game_wr16(BODY + 0x4D2, 5);
  EXPECT_EQ(run(HIT, 2, 3, 12), "[ko]     0.00 s step 1.000 08280000 own 1 hit: KO 12 on part 3 (type 2) -> pending 17 (+12)\n");
  EXPECT_EQ(run(HIT, 2, 3, 0), "") << "no KO";
  enh_sleep_ns(1500000000ull);
  fge.ko_frames = 600.0f;
  EXPECT_EQ(run(START), "[ko]     1.50 s step 1.000 08280000 own 1 KO started: 600 frames (60 fps) stunned, KO count 1\n");
  fge.ko_raise = 50;
  EXPECT_EQ(run(RAISE), "[ko]     1.50 s step 1.000 08280000 own 1 threshold 100 -> 150 (KO count 1)\n");
  // Stunned: the decay notes when, and logs the end once the bit clears.
  game_wr8(BODY + 0x5E08, 0x10);
  game_wr16(BODY + 0x5D76, 30);
  fge.ko_decay = 4;
  EXPECT_EQ(run(DECAY), "[ko]     1.50 s step 1.000 08280000 own 1 decay: buildup 30 -> 26 / 150\n");
  fge.ko_decay = 0;
  EXPECT_EQ(run(DECAY), "") << "no fall, still stunned";
  enh_sleep_ns(9250000000ull);
  fge.ko_wake = 1;
  EXPECT_EQ(run(DECAY), "[ko]    10.75 s step 1.000 08280000 own 1 KO ended after 9.2 s\n");
  EXPECT_EQ(run(DECAY), "") << "once";
  // Small monsters and no timing object.
  game_wr32(SMALL + 0x1428, BODY + 0x40);
  game_wr16(BODY + 0x40 + 0x1B6, 10500);
  EXPECT_EQ(run(HIT, 1, 1, 9, SMALL), "");
  fakegame_no_timing();
  EXPECT_NE(run(HIT, 1, 1, 9).find(" step 0.000 "), std::string::npos);
}

TEST_F(KoTrace, TenMonstersAreFollowedThroughTheirStun) {
  // Eleven large monsters stunned at once: the eleventh has no entry, so its end is not logged.
  plat_commit(g_guest_base + 0x8300000, 0x8000 * 12);
  for (uint32_t i = 0; i < 11; i++) game_wr32(fakegame_monster_at(i) + 0x1428, 0x8300000 + 0x8000 * i);
  for (uint32_t i = 0; i < 11; i++) {
    uint32_t body = 0x8300000 + 0x8000 * i;
    game_wr16(body + 0x1B6, 3);
    game_wr8(body + 0x5E08, 0x10);
    run(DECAY, 0, 0, 0, fakegame_monster_at(i));
  }
  enh_sleep_ns(2000000000ull);
  fge.ko_wake = 1;
  int ended = 0;
  for (uint32_t i = 0; i < 11; i++) ended += run(DECAY, 0, 0, 0, fakegame_monster_at(i)).find("KO ended after 2.0 s") != std::string::npos;
  EXPECT_EQ(ended, 10);
}

TEST(KoTraceSwitch, ZeroInstallsNothingAndOneAllFiveHooks) {
  ASSERT_TRUE(fakegame_enh_start());
  const struct {
    const char *value;
    int hooks;
  } rows[] = {{nullptr, 0}, {"0", 0}, {"", 0}, {"1", 5}, {"3", 5}};
  for (const auto &r : rows) {
    child_result c = run_child([&] {
      for (uint32_t a : {HIT, APPLY, START, RAISE, DECAY}) fnhook_set(a, 0);
      if (r.value) setenv("VORN_KOTRACE", r.value, 1);
      else unsetenv("VORN_KOTRACE");
      kotrace_init();
      int n = 0;
      for (uint32_t a : {HIT, APPLY, START, RAISE, DECAY}) n += fnhook_get(a) != 0;
      return n;
    });
    EXPECT_EQ(c.exit_code, r.hooks) << (r.value ? r.value : "(unset)") << c.output;
  }
}

}  // namespace
