// The hunter-side frame-rate fixes through the fake game: its attack update, buff step and combination
// check, each run at 30 fps (step 2.0) and at 60 fps (step 1.0); a fix must give at 60 fps what the fake
// game gives at 30 and leave 30 fps, a step of 0 and NaN as the game has them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "fakegame_enh_fixture.h"
#include "game/hunter_addrs.h"
#include "game/hunter_fixes.h"
#include "shell/config.h"

namespace {
namespace ha = hunter_addr;

constexpr uint32_t ATTACKS = FGE_SCRATCH;       // attack objects, 0x80 apart
constexpr uint32_t OWNER = FGE_SCRATCH + 0xF000;  // an attack owner
constexpr uint32_t BUFF = FGE_SCRATCH + 0xFF00;
uint32_t attack_at(uint32_t i) { return ATTACKS + 0x80 * i; }

void combo_setting(int strict) {
  Config c = config_defaults();
  c.ComboInputWindow = strict;
  config_store_loaded(&c);
}

class HunterFixes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    unsetenv("VORN_NO_ATKSTEP");
    setenv("VORN_LOG_ATKSTEP", "1", 1);
    atkstep_init();
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    hunter_fixes_reset();
    combo_setting(0);
  }
  // A kind-2 attack, alive, with its delay and open window.
  uint32_t attack(uint32_t i, float delay, float open, uint8_t flags = 0, float owner_speed = 0) {
    uint32_t a = attack_at(i);
    game_wr8(a + ha::atk_kind, 2);
    game_wr8(a + ha::atk_alive, 1);
    game_wr8(a + ha::atk_flags, flags);
    game_wrf(a + ha::atk_delay, delay);
    game_wrf(a + ha::atk_open, open);
    game_wr32(a + ha::atk_owner, owner_speed > 0 ? OWNER : 0);
    game_wrf(OWNER + ha::owner_speed, owner_speed);
    return a;
  }
  std::string update(uint32_t a) {
    return fakegame_logged([&] { fakegame_call(&cpu, ha::attack_update, a); });
  }
  // Runs an attack until its window closes: the game time (scaled by the owner's speed) it closed at.
  float lifetime(float step, float delay, float open, uint8_t flags = 0, float speed = 0) {
    fakegame_enh_reset();
    hunter_fixes_reset();
    fakegame_set_step(step);
    uint32_t a = attack(0, delay, open, flags, speed);
    for (int n = 0; n < 100 && game_rd8(a + ha::atk_alive); n++) update(a);
    return fge.atk_closed_at;
  }
};

// ---- Attack windows ----

TEST_F(HunterFixes, AttackWindowsEndOnWholeThirtyFpsFrames) {
  const struct {
    float step, delay, open;
    uint8_t flags;
    float speed;
    const char *line;  // the level-1 line of the first update, "" for none
  } rows[] = {
      {1.0f, 3.0f, 4.5f, 0, 0, "[atkstep] attack %08x (kind 2, +0x38 00000000, +0x31 00): delay 3.00, open 4.50 -> 5.00 (speed 1.000)\n"},
      {2.0f, 3.0f, 4.5f, 0, 0, ""},
      {0.0f, 3.0f, 4.5f, 0, 0, ""},
      {std::numeric_limits<float>::quiet_NaN(), 3.0f, 4.5f, 0, 0, ""},
      // 8.0005 is within the 0.001 tolerance: left as it is.
      {1.0f, 3.0f, 5.0005f, 0, 0, "[atkstep] attack %08x (kind 2, +0x38 00000000, +0x31 00): delay 3.00, open 5.00 -> 5.00 (speed 1.000)\n"},
      // The owner's speed counts only with flag bit 1 and an owner.
      {1.0f, 3.0f, 4.5f, 2, 1.5f, "[atkstep] attack %08x (kind 2, +0x38 00000000, +0x31 02): delay 3.00, open 4.50 -> 6.00 (speed 1.500)\n"},
      {1.0f, 3.0f, 4.5f, 0, 1.5f, "[atkstep] attack %08x (kind 2, +0x38 00000000, +0x31 00): delay 3.00, open 4.50 -> 5.00 (speed 1.000)\n"},
      {1.0f, 3.0f, 4.5f, 2, 0, "[atkstep] attack %08x (kind 2, +0x38 00000000, +0x31 02): delay 3.00, open 4.50 -> 5.00 (speed 1.000)\n"},
      // A period of 0.01 or less changes nothing.
      {1.0f, 3.0f, 4.5f, 2, 0.005f, ""},
      // A negative delay counts as 0.
      {1.0f, -1.0f, 3.0f, 0, 0, "[atkstep] attack %08x (kind 2, +0x38 00000000, +0x31 00): delay -1.00, open 3.00 -> 4.00 (speed 1.000)\n"},
  };
  for (const auto &r : rows) {
    SetUp();
    fakegame_set_step(r.step);
    uint32_t a = attack(1, r.delay, r.open, r.flags, r.speed);
    char want[256] = "";
    if (r.line[0]) snprintf(want, sizeof want, r.line, a);
    EXPECT_EQ(update(a), want) << r.step << " " << r.open << " " << (int)r.flags << " " << r.speed;
  }
  // Other kinds, a dead attack and an empty window are the game's.
  fakegame_set_step(1.0f);
  uint32_t a = attack(2, 3.0f, 4.5f);
  game_wr8(a + ha::atk_kind, 1);
  EXPECT_EQ(update(a), "");
  a = attack(3, 3.0f, 4.5f);
  game_wr8(a + ha::atk_alive, 0);
  EXPECT_EQ(update(a), "");
  EXPECT_EQ(game_rdf(a + ha::atk_open), 4.5f);
}

TEST_F(HunterFixes, AtSixtyFpsAnAttackClosesWhenItDoesAtThirty) {
  for (float total_open : {4.5f, 3.5f, 4.2f, 5.0f}) {
    float at30 = lifetime(2.0f, 3.0f, total_open);
    EXPECT_EQ(lifetime(1.0f, 3.0f, total_open), at30) << total_open;
    EXPECT_EQ(lifetime(1.0f, 3.0f, total_open, 2, 1.5f), lifetime(2.0f, 3.0f, total_open, 2, 1.5f)) << total_open;
  }
  EXPECT_EQ(lifetime(2.0f, 3.0f, 3.5f), 8.0f) << "3 + 3.5 ends within the fourth 30-fps frame";
}

TEST_F(HunterFixes, AnAttackSeenAgainWithALargerDelayIsANewAttack) {
  fakegame_set_step(1.0f);
  uint32_t a = attack(0, 3.0f, 4.5f);
  EXPECT_NE(update(a), "");
  EXPECT_EQ(update(a), "") << "the same attack counting down";
  game_wrf(a + ha::atk_delay, 5.0f);
  game_wrf(a + ha::atk_open, 4.5f);
  EXPECT_NE(update(a), "") << "a larger delay: started again";
}

TEST_F(HunterFixes, TheTwoHundredFiftySeventhAttackReplacesTheOldest) {
  fakegame_set_step(1.0f);
  for (uint32_t i = 0; i < 257; i++) update(attack(i, 3.0f, 4.5f));
  EXPECT_NE(update(attack_at(0)), "") << "attack 0's entry went to attack 256: it looks new";
  EXPECT_EQ(update(attack_at(2)), "") << "attack 2 kept its entry";
}

TEST_F(HunterFixes, LevelTwoLogsEveryUpdateOfAnOpenAttack) {
  setenv("VORN_LOG_ATKSTEP", "2", 1);
  atkstep_init();
  fakegame_set_step(1.0f);
  uint32_t a = attack(0, 1.0f, 1.0f);
  std::string first = update(a);
  char want[200];
  snprintf(want, sizeof want, "[atkstep] %08x delay 1.00 open 1.00 alive 1 start 1 step 1.00\n", a);
  EXPECT_EQ(first.find(want), 0u) << first;
  snprintf(want, sizeof want, "[atkstep] %08x delay 0.00 open 1.00 alive 1 start 0 step 1.00\n", a);
  EXPECT_EQ(update(a), want);
  setenv("VORN_LOG_ATKSTEP", "1", 1);
  atkstep_init();
}

// ---- Buff timer ----

TEST_F(HunterFixes, TheBuffTimerRunsOutAfterTheSameGameTime) {
  const struct {
    bool timing;
    float step;
    uint32_t tick, ticks;
  } rows[] = {{true, 2.0f, 65536, 20}, {true, 1.0f, 32768, 40}, {false, 1.0f, 65536, 20},
              {true, 0.0f, 65536, 20}, {true, std::numeric_limits<float>::quiet_NaN(), 65536, 20}};
  for (const auto &r : rows) {
    fakegame_enh_reset();
    if (r.timing) fakegame_set_step(r.step);
    EXPECT_EQ(buffcycle_tick(), r.tick) << r.step;
    fakegame_call(&cpu, ha::buff_step, BUFF);
    ASSERT_EQ(fge.buff_reloads, 1u);
    EXPECT_EQ(game_rd32(BUFF + ha::buff_timer), 0x140000u);
    uint32_t ticks = 0;
    while (fge.buff_reloads == 1 && ticks < 100) {
      fakegame_call(&cpu, ha::buff_step, BUFF);
      ticks += fge.buff_reloads == 1;
    }
    EXPECT_EQ(ticks, r.ticks) << r.step;
  }
}

// ---- Combination window ----

constexpr uint32_t HUNTER = FGE_HUNTERS, OTHER = FGE_HUNTERS + 0x8000;
struct frame_row {
  uint32_t hunter;
  uint16_t held, trigger;
  uint32_t state;
  uint16_t seen;  // the trigger word the check saw
  float tick;
};

void run_script(guest_cpu *cpu, std::initializer_list<frame_row> frames, const char *name) {
  int n = 0;
  for (const frame_row &f : frames) {
    game_wr8(f.hunter + ha::hn_combo_enable, 1);
    game_wr16(f.hunter + ha::hn_held, f.held);
    game_wr16(f.hunter + ha::hn_trigger, f.trigger);
    game_wr32(f.hunter + ha::hn_combo_state, f.state);
    fakegame_call(cpu, ha::combo_check, f.hunter);
    EXPECT_EQ(fge.combo_seen, f.seen) << name << " frame " << n;
    EXPECT_EQ(fge.combo_tick, f.tick) << name << " frame " << n;
    EXPECT_EQ(game_rd16(f.hunter + ha::hn_trigger), f.trigger) << name << " frame " << n << ": restored";
    n++;
  }
}

// B = 0x40 (no trio object): the trio 0x40, 0x20, 0x100; 0x10 and 0x80 end a wait.
TEST_F(HunterFixes, CombinationScripts) {
  fakegame_set_step(1.0f);
  run_script(&cpu,
             {{HUNTER, 0, 0, 0, 0, 0.5f},
              {HUNTER, 0x60, 0x60, 0, 0, 0.0f},           // a pair of the trio: held back, the timer stands
              {HUNTER, 0x160, 0x100, 0, 0x160, 0.5f}},    // the third: one three-button combination
             "trio over two frames");
  hunter_fixes_reset();
  run_script(&cpu,
             {{HUNTER, 0, 0, 0, 0, 0.5f},
              {HUNTER, 0x60, 0x60, 0, 0, 0.0f},
              {HUNTER, 0x60, 0x60, 0, 0, 0.0f},           // waited 1
              {HUNTER, 0x60, 0x60, 0, 0x60, 0.5f}},       // waited 2: the pair is let through
             "pair without its third");
  hunter_fixes_reset();
  run_script(&cpu,
             {{HUNTER, 0, 0, 0, 0, 0.5f},
              {HUNTER, 0x60, 0x60, 0, 0, 0.0f},
              {HUNTER, 0x70, 0x10, 0, 0x70, 0.5f}},       // an O button ends the wait
             "other button");
  hunter_fixes_reset();
  run_script(&cpu,
             {{HUNTER, 0, 0, 0, 0, 0.5f},
              {HUNTER, 0x60, 0x60, 0, 0, 0.0f},
              {OTHER, 0x60, 0x60, 0, 0x60, 0.5f},         // another hunter: reset, its word untouched
              {HUNTER, 0x160, 0x100, 0, 0x100, 0.5f}},    // and the first one's pair is gone
             "another hunter");
  hunter_fixes_reset();
  fakegame_set_step(2.0f);
  run_script(&cpu,
             {{HUNTER, 0, 0, 0, 0, 1.0f}, {HUNTER, 0x60, 0x60, 0, 0x60, 1.0f}, {HUNTER, 0x160, 0x100, 0, 0x100, 1.0f}},
             "30 fps");
  hunter_fixes_reset();
  fakegame_set_step(1.0f);
  combo_setting(1);
  run_script(&cpu,
             {{HUNTER, 0, 0, 0, 0, 1.0f}, {HUNTER, 0x60, 0x60, 0, 0x60, 1.0f}, {HUNTER, 0x160, 0x100, 0, 0x100, 1.0f}},
             "Strict");
}

TEST_F(HunterFixes, TheThirdTrioButtonFollowsTheTrioObject) {
  // With the object's byte set, B is 0x800: the trio is 0x800, 0x20, 0x100.
  const uint32_t trio = FGE_SCRATCH + 0xE000;
  fakegame_page(ha::trio_word);
  game_wr32(ha::trio_word, trio);
  game_wr8(trio + ha::trio_choice, 1);
  fakegame_set_step(1.0f);
  run_script(&cpu, {{HUNTER, 0, 0, 0, 0, 0.5f}, {HUNTER, 0x820, 0x820, 0, 0, 0.0f}, {HUNTER, 0x920, 0x100, 0, 0x920, 0.5f}},
             "B = 0x800");
  game_wr32(ha::trio_word, 0);
}

TEST_F(HunterFixes, EndWritesOnlyTheWordOfTheHunterUnderCheck) {
  fakegame_set_step(1.0f);
  game_wr8(HUNTER + ha::hn_combo_enable, 1);
  auto begin = [&](uint32_t hunter, uint16_t held, uint16_t trigger) {
    game_wr8(hunter + ha::hn_combo_enable, 1);
    game_wr16(hunter + ha::hn_held, held);
    game_wr16(hunter + ha::hn_trigger, trigger);
    combowin_begin(hunter);
  };
  begin(HUNTER, 0, 0);
  combowin_end(HUNTER);
  begin(HUNTER, 0x60, 0x60);
  EXPECT_EQ(game_rd16(HUNTER + ha::hn_trigger), 0) << "the pair is held back";
  game_wr16(OTHER + ha::hn_trigger, 0x1234);
  combowin_end(OTHER);
  EXPECT_EQ(game_rd16(OTHER + ha::hn_trigger), 0x1234);
  EXPECT_EQ(game_rd16(HUNTER + ha::hn_trigger), 0) << "not the hunter under check: nothing restored";
  EXPECT_EQ(combowin_tick(), 0.5f) << "and the stop flag is cleared";
  // Without the enable bit begin does nothing.
  hunter_fixes_reset();
  game_wr8(HUNTER + ha::hn_combo_enable, 0);
  game_wr16(HUNTER + ha::hn_trigger, 0x60);
  combowin_begin(HUNTER);
  combowin_begin(HUNTER);
  EXPECT_EQ(game_rd16(HUNTER + ha::hn_trigger), 0x60);
}

// Two guest threads each in their own check: the second's end leaves the first's saved word for it.
TEST_F(HunterFixes, TwoThreadsEachRestoreTheirOwnWord) {
  fakegame_set_step(1.0f);
  std::mutex m;
  std::condition_variable cv;
  int phase = 0;
  auto wait_for = [&](int p) {
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return phase >= p; });
  };
  auto move_to = [&](int p) {
    std::lock_guard<std::mutex> hold(m);
    phase = p;
    cv.notify_all();
  };
  auto prime_and_begin = [](uint32_t hunter) {
    game_wr8(hunter + ha::hn_combo_enable, 1);
    game_wr16(hunter + ha::hn_held, 0);
    game_wr16(hunter + ha::hn_trigger, 0);
    combowin_begin(hunter);
    combowin_end(hunter);
    game_wr16(hunter + ha::hn_held, 0x60);
    game_wr16(hunter + ha::hn_trigger, 0x60);
    combowin_begin(hunter);
  };
  uint16_t first_during = 0xFFFF;
  std::thread a([&] {
    prime_and_begin(HUNTER);
    first_during = game_rd16(HUNTER + ha::hn_trigger);
    move_to(1);
    wait_for(2);
    combowin_end(HUNTER);
  });
  std::thread b([&] {
    wait_for(1);
    prime_and_begin(OTHER);
    EXPECT_EQ(game_rd16(OTHER + ha::hn_trigger), 0);
    combowin_end(OTHER);
    move_to(2);
  });
  a.join();
  b.join();
  EXPECT_EQ(first_during, 0);
  EXPECT_EQ(game_rd16(HUNTER + ha::hn_trigger), 0x60);
  EXPECT_EQ(game_rd16(OTHER + ha::hn_trigger), 0x60);
}
}  // namespace
