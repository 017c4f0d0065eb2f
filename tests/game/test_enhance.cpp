// What the enhancements share, against the fake game: the frame factor, the fix switches, the local
// hunter and the zone's large monster, the guest calls that leave the caller's registers as they were
// (checked against a function a real ARM compiler built), and the clock tests replace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fakegame_enh_fixture.h"
#include "game/enhance.h"
#include "input/game_call.h"

namespace {
float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}
uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

class Enhance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(fakegame_enh_start()); }
  void SetUp() override { fakegame_enh_reset(); }
};

TEST_F(Enhance, FrameFactorBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    bool timing;
    float step;
    uint32_t want;
  } rows[] = {
      {true, 1.0f, bits(0.5f)},  {true, 0.5f, bits(0.25f)},     {true, 2.0f, bits(1.0f)},  {true, 0.0f, bits(1.0f)},
      {true, -0.0f, bits(1.0f)}, {true, -1.0f, bits(1.0f)},     {true, 3.0f, bits(1.0f)},  {true, nan, bits(1.0f)},
      {true, inf, bits(1.0f)},   {true, from_bits(2), 1u},      // a denormal step halves exactly
      {true, 1.9999999f, bits(1.9999999f * 0.5f)}, {false, 1.0f, bits(1.0f)},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(bits(enh_factor_of(r.timing ? (uint32_t)FGE_TIMING : 0u, r.step)), r.want) << r.step << " " << r.timing;
    if (r.timing) {
      fakegame_set_step(r.step);
    } else {
      fakegame_no_timing();
    }
    EXPECT_EQ(bits(enh_frame_factor()), r.want) << "from the timing object: " << r.step;
    float step = -7.0f;
    EXPECT_EQ(enh_frame_step(&step), r.timing);
    if (r.timing) {
      EXPECT_EQ(bits(step), bits(r.step));
    }
  }
  // Read afresh at every call.
  fakegame_set_step(2.0f);
  EXPECT_EQ(enh_frame_factor(), 1.0f);
  fakegame_set_step(1.0f);
  EXPECT_EQ(enh_frame_factor(), 0.5f);
}

TEST_F(Enhance, FractionalStep) {
  for (float s : {0.0f, -1.0f, 2.0f, 3.0f, std::numeric_limits<float>::quiet_NaN()}) EXPECT_FALSE(enh_fractional_step(s)) << s;
  for (float s : {1.0f, 0.5f, 1.9999f, from_bits(1)}) EXPECT_TRUE(enh_fractional_step(s)) << s;
}

TEST_F(Enhance, SwitchesTurnAFixOffOnlyWithALeadingOne) {
  const struct {
    const char *value;
    bool off;
  } rows[] = {{"1", true}, {"1x", true}, {"0", false}, {"", false}, {"yes", false}, {nullptr, false}};
  enh_switch sw = {"VORN_NO_ENHANCE_TEST", {-1}};
  for (const auto &r : rows) {
    if (r.value) setenv(sw.name, r.value, 1);
    else unsetenv(sw.name);
    EXPECT_EQ(enh_switch_value(r.value), r.off) << (r.value ? r.value : "(unset)");
    EXPECT_EQ(enh_switch_off(sw.name), r.off);
    enh_switch_forget(&sw);
    EXPECT_EQ(enh_switch_cached(&sw), r.off);
    // Kept once read: a later change of the variable is not seen.
    setenv(sw.name, r.off ? "0" : "1", 1);
    EXPECT_EQ(enh_switch_cached(&sw), r.off);
  }
  unsetenv(sw.name);
}

TEST_F(Enhance, LocalHunter) {
  EXPECT_EQ(enh_local_hunter(), 0u) << "no lists yet";
  fakegame_set_hunters(4, 2);
  EXPECT_EQ(enh_local_hunter(), fakegame_hunter_at(2));
  fakegame_set_hunters(4, 4);
  EXPECT_EQ(enh_local_hunter(), 0u) << "slot 4 and above: none";
  fakegame_set_hunters(1, 3);
  EXPECT_EQ(enh_local_hunter(), 0u) << "an empty slot";
  fakegame_set_hunters(4, 0);
  game_wr32(frame_addr::hunter_list_word, 0);
  EXPECT_EQ(enh_local_hunter(), 0u);
}

TEST_F(Enhance, LargeMonsterOfTheZone) {
  EXPECT_EQ(enh_large_monster(), 0u) << "no monster list";
  uint32_t small = fakegame_monster(0, 1.0f, 10000), bodiless = fakegame_monster(1, 1.0f, -1),
           large = fakegame_monster(2, 1.0f, 9999), second = fakegame_monster(3, 1.0f, 0);
  fakegame_set_zone({0, small, bodiless, large, second});
  EXPECT_EQ(enh_large_monster(), large);
  fakegame_set_zone({small, bodiless});
  EXPECT_EQ(enh_large_monster(), 0u);
  fakegame_set_zone({0, 0, 0, 0, 0, 0, 0, 0, 0, second});
  EXPECT_EQ(enh_large_monster(), second) << "the tenth slot counts";
}

// A game function of six word arguments (two on the stack) that records what it received, including s0,
// changes r12 and s0 and answers a mix of its arguments.
constexpr uint32_t PROBE_AT = 0x2A00000;
const char *const k_probe = R"(
typedef unsigned u32;
#define REC ((volatile u32 *)0x8280000)
u32 probe(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
  u32 s0;
  __asm__ volatile(".fpu vfpv3-d16\n vmov %0, s0" : "=r"(s0));
  REC[0] = a, REC[1] = b, REC[2] = c, REC[3] = d, REC[4] = e, REC[5] = f, REC[6] = s0, REC[7]++;
  __asm__ volatile(".fpu vfpv3-d16\n vmov s0, %0\n mov r12, #99" :: "r"(0x40490FDBu) : "r12");
  return a * 3 + b + c + d + e + f * 5;
}
)";

TEST_F(Enhance, GuestCallsLeaveTheCallersRegistersAsTheyWere) {
  static arm_elf img;
  static std::string built = fakegame_arm_fn(k_probe, PROBE_AT, &img);
  ASSERT_EQ(built, "");
  uint32_t probe = img.sym("probe");
  ASSERT_NE(probe, 0u);
  auto rec = [](int i) { return game_rd32(FGE_SCRATCH + 4 * i); };
  for (uint32_t sp : {(uint32_t)FG_STACK_TOP - 0x100, (uint32_t)FG_STACK_TOP - 0x104}) {
    guest_cpu cpu, before;
    fakegame_fresh_cpu(&cpu);
    for (int i = 0; i < 15; i++) cpu.r[i] = 0x1000 + i;
    cpu.r[GUEST_SP] = sp;
    cpu_set_s(&cpu, 0, -4.0f);
    before = cpu;
    // Four in registers, two on the stack below sp, 8-byte aligned, and a float in s0.
    const uint32_t r[4] = {1, 2, 3, 4}, stack[2] = {50, 60};
    float s0_in = 2.5f, s0_out = 0;
    EXPECT_EQ(game_call_full(&cpu, probe, r, stack, 2, &s0_in, &s0_out), 3u + 2 + 3 + 4 + 50 + 300);
    EXPECT_EQ(rec(0), 1u);
    EXPECT_EQ(rec(3), 4u);
    EXPECT_EQ(rec(4), 50u) << "the fifth argument where the compiler looks for it";
    EXPECT_EQ(rec(5), 60u);
    EXPECT_EQ(rec(6), bits(2.5f));
    EXPECT_EQ(bits(s0_out), 0x40490FDBu);
    uint32_t low = (sp - 8) & ~7u;
    EXPECT_EQ(game_rd32(low), 50u);
    EXPECT_EQ(game_rd32(low + 4), 60u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(cpu.r[i], before.r[i]) << "r" << i;
    EXPECT_EQ(cpu_s(&cpu, 0), -4.0f) << "s0 passed and answered: restored";
    // call4 and call1: r1-r3 of call1 are 0; s0 and the registers come back as they were.
    uint32_t got = call4(&cpu, probe, 7, 8, 9, 10);
    EXPECT_EQ(got, 21u + 8 + 9 + 10 + rec(4) + rec(5) * 5);
    EXPECT_EQ(rec(3), 10u);
    call1(&cpu, probe, 11);
    EXPECT_EQ(rec(0), 11u);
    EXPECT_EQ(rec(1), 0u);
    EXPECT_EQ(rec(2), 0u);
    EXPECT_EQ(rec(3), 0u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(cpu.r[i], before.r[i]) << "r" << i;
    // game_call with an answer in s0: r3 as the caller left it, s0 as it was before the call.
    cpu_set_s(&cpu, 0, -4.0f);
    float answer = 0;
    game_call(&cpu, probe, 1, 1, 1, &answer);
    EXPECT_EQ(rec(3), before.r[3]);
    EXPECT_EQ(bits(answer), 0x40490FDBu);
    EXPECT_EQ(cpu_s(&cpu, 0), -4.0f);
  }
}

TEST_F(Enhance, TheFakeClockMovesOnlyWhenTheCodeSleeps) {
  enh_clock_fake(true, 5000);
  EXPECT_EQ(enh_now_ns(), 5000u);
  EXPECT_EQ(enh_now_ns(), 5000u);
  enh_sleep_ns(1000000);
  EXPECT_EQ(enh_now_ns(), 1005000u);
  enh_clock_fake(false);
  uint64_t a = enh_now_ns();
  enh_sleep_ns(1000000);
  EXPECT_GE(enh_now_ns(), a + 1000000);
}

TEST(EnhanceFakeGame, OneTablesRecordOfBothPartsWithNoAddressTwice) {
  EXPECT_EQ(fakegame_shared_address(), 0u);
  const game_tables *t = vorngame_tables();
  ASSERT_EQ(*t->main_count, fakegame_input_count + fakegame_enh_count);
  for (uint32_t i = 1; i < *t->main_count; i++) EXPECT_LT(t->main_addrs[i - 1], t->main_addrs[i]);
  for (uint32_t i = 0; i < fakegame_enh_count; i++) EXPECT_EQ(fakegame_fn_at(fakegame_enh_fns[i].address), fakegame_enh_fns[i].fn);
}
}  // namespace
