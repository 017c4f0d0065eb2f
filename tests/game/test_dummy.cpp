// The training dummy, the summon mode and the collision, shape, player-collision and attack tracers
// through the fake game: its collision step, hit, damage, shape and attack functions are contract-form
// stand-ins, the hold function the dummy calls is real ARM code built from C at the game's address; the
// switches in a child process per configuration; times on the fake clock.
#include <gtest/gtest.h>

#include <string>

#include "core/hle.h"
#include "devtools_world.h"
#include "game/devtools.h"
#include "game/enhance_input.h"
#include "shell/startup_deps.h"

namespace {
namespace da = dev_addr;
// Guest memory where the hold function leaves its record: word 0 counts the calls, word 1 is the
// r0 it was given and word 2 the raw bits of s0.
constexpr uint32_t REC = FGE_SCRATCH;
// Handed to the start and the end of each case. A switch that a new case sets belongs in this list
// too.
const char *const k_vars[] = {"VORN_PLCOLL", "VORN_COLLTRACE", "VORN_COLLTRACE_PL", "VORN_ATKTRACE", "VORN_SUMMON",
                              "VORN_SUMMON_KEEPHP", "VORN_SUMMON_STICK", "VORN_SUMMON_HP", "VORN_SUMMON_NOPIN",
                              "VORN_SUMMON_WALK", "VORN_DUMMY", "VORN_DUMMY_SLOT", "VORN_DUMMY_FACE",
                              "VORN_DUMMY_SCALE", "VORN_DUMMY_AIM"};
// The guest addresses the switches can hook. The switch test clears and checks exactly these nine,
// so a newly hooked address has to be added for it to be covered.
const uint32_t k_hooked[] = {da::collision, da::damage, da::pl_collision, da::hit, da::attack_collision,
                             da::shape_sphere, da::shape_capsule, da::shape_three, da::attack_update};

// The hold function: its calls, r0, the bits of s0 it saw; it clobbers r12 and s0.
const fakegame_callee k_callees[] = {
    {da::hold_monster,
     "void fn(u32 m) { u32 s; __asm__ volatile(\".fpu vfpv3\\n vmov %0, s0\" : \"=r\"(s));"
     " REC[0]++; REC[1] = m; REC[2] = s;"
     " __asm__ volatile(\".fpu vfpv3\\n vmov s0, %0\\n mov r12, #55\" :: \"r\"(0x40400000u) : \"r12\", \"s0\"); }"},
};
// Reads word i of the record at four bytes each: rec(2) is at REC + 8.
uint32_t rec(int i) { return game_rd32(REC + 4 * (uint32_t)i); }

// Runs dummy_init with the given switches and returns what it logged. Cases that need a switch
// during later steps set it again with setenv afterwards.
std::string start(dv_env env) { return dv_start(dummy_init, dummy_reset, k_hooked, env); }

class Dummy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(dv_suite_start(k_callees, 1), "");
  }
  guest_cpu cpu;
  uint32_t hunter = 0, monster = 0;
  // The fake clock starts at 10 s, which is why the expected lines say 10000.0 ms. The zone lists
  // the other monster first, so finding the large one means passing over an entry.
  void SetUp() override {
    hunter = dv_case_start(k_vars, &cpu, 10000000000ull);
    monster = dv_make_monster(0, 7, 9);
    fakegame_set_zone({dv_make_monster(1, 10500), monster});
  }
  void TearDown() override { dv_case_end(k_vars, k_hooked, dummy_reset); }
  // One collision step of the game, as the game runs it for an object.
  std::string step() {
    return fakegame_logged([&] { fakegame_call(&cpu, da::collision, monster); });
  }
  // A monster's position is read from its separate body record, a hunter's from the hunter object
  // itself; x, y and z are consecutive floats.
  float bx() { return dv_f(dv_body(0) + da::pos); }
  float by() { return dv_f(dv_body(0) + da::pos + 4); }
  float bz() { return dv_f(dv_body(0) + da::pos + 8); }
  float hx() { return dv_f(hunter + da::pos); }
  float hz() { return dv_f(hunter + da::pos + 8); }
  // Read as signed 16 bits, the way the health tables declare their values.
  int16_t hp() { return (int16_t)game_rd16(hunter + da::hp_now); }
};

// Shortest distance between two 16-bit angles. For 65535 and 0 the plain difference is 65535,
// which is over half a turn and becomes 1, so rounding across the wrap point still passes.
uint32_t circular(uint32_t a, uint32_t b) {
  uint32_t d = (a - b) & 0xFFFF;
  return d > 0x8000 ? 0x10000 - d : d;
}

TEST_F(Dummy, StandsInFrontFacingTheHunterAtEachHeading) {
  // A VORN_DUMMY value of 1 selects the default distance, 240 cm; 500 in a later case is taken as
  // the distance itself.
  start({{"VORN_DUMMY", "1"}, {"VORN_DUMMY_FACE", "1"}});
  const struct {
    float degrees, fx, fz;
    // A full turn is 65536, and the dummy looks back at the hunter, half a turn from the hunter's
    // heading. For 90 degrees that is 270 / 360 * 65536 = 49152; for 180 it is a whole turn, which
    // wraps to 0.
    uint32_t yaw;
  } rows[] = {{0, 0, 1, 32768}, {90, 1, 0, 49152}, {180, 0, -1, 0}, {270, -1, 0, 16384}};
  for (const auto &r : rows) {
    dv_hunter(100.0f, 50.0f, 200.0f, r.degrees);
    float f[2];
    dummy_forward(hunter, f);
    EXPECT_NEAR(f[0], r.fx, 1e-5) << r.degrees;
    EXPECT_NEAR(f[1], r.fz, 1e-5) << r.degrees;
    step();
    EXPECT_NEAR(bx(), 100.0f + 240.0f * r.fx, 1e-3) << r.degrees;
    EXPECT_NEAR(by(), 50.0f, 1e-3) << "the hunter's height";
    EXPECT_NEAR(bz(), 200.0f + 240.0f * r.fz, 1e-3) << r.degrees;
    uint32_t yaw = game_rd32(dv_body(0) + da::body_yaw);
    EXPECT_LE(yaw, 0xFFFFu) << "masked to 16 bits";
    EXPECT_LE(circular(yaw, r.yaw), 1u) << r.degrees << ": " << yaw;
    EXPECT_EQ(game_rd8(monster + da::area), 3) << "the hunter's area";
  }
  EXPECT_EQ(fge.collision_runs, 4u) << "the game's collision step still runs";
}

TEST_F(Dummy, HoldsTheMonsterThroughTheGameWithS0ZeroAndTheCallersRegistersKept) {
  EXPECT_EQ(start({{"VORN_DUMMY", "500"}, {"VORN_DUMMY_SCALE", "1.5"}, {"VORN_DUMMY_AIM", "0.25"}}),
            "[dummy] the zone's large monster stands 500 cm in front of the hunter, outside the camp\n");
  // Distinct values in the registers show which one was lost if the hook fails to restore it; r12
  // expects 0x7000 + 12 = 0x700C.
  for (int i = 0; i < 13; i++) cpu.r[i] = 0x7000 + (uint32_t)i;
  cpu.r[GUEST_LR] = 0x123456;
  cpu_set_s(&cpu, 0, 7.5f);
  cpu.r[0] = monster;
  std::string log = fakegame_logged([&] { guest_call(&cpu, da::collision); });
  // The line shows the scale found on the monster, 1.0, although the 1.5 from the switch is in
  // place once the step has ended.
  EXPECT_EQ(log, "[dummy] holding 08300000: scale 1.0000 1.0000 1.0000\n");
  EXPECT_EQ(rec(0), 1u);
  EXPECT_EQ(rec(1), monster);
  EXPECT_EQ(rec(2), 0u) << "s0 = 0.0";
  // The hold function overwrites r12 and s0, so these values survive only if the hook saves them
  // around its call into the game.
  EXPECT_EQ(cpu.r[12], 0x700Cu);
  EXPECT_EQ(cpu.r[GUEST_LR], 0x123456u);
  EXPECT_EQ(cpu_s(&cpu, 0), 7.5f);
  EXPECT_EQ(dummy_current(), monster);
  EXPECT_NEAR(bz(), 700.0f, 1e-3) << "500 cm";
  EXPECT_EQ(dv_f(monster + da::scale + 8), 1.5f);
  EXPECT_EQ(dv_f(hunter + da::aim), 0.25f);
  EXPECT_EQ(dv_f(hunter + da::aim + 4), 0.25f);
  EXPECT_EQ(step(), "") << "the same monster: no second line";
  // No hunter area, no monster list or no large monster: no dummy.
  for (int c = 0; c < 3; c++) {
    // Each round begins from a fresh world and then removes one condition: the hunter's area, the
    // monster list, or the large monster.
    SetUp();
    start({{"VORN_DUMMY", "1"}});
    if (c == 0) game_wr8(hunter + da::area, 0);
    if (c == 1) game_wr32(frame_addr::monster_list_word, 0);
    if (c == 2) fakegame_set_zone({dv_make_monster(1, 10500)});
    step();
    EXPECT_EQ(dummy_current(), 0u) << c;
    // The body still has its initial position, so the dummy code has not moved it.
    EXPECT_EQ(bz(), 0.0f) << c;
  }
}

TEST_F(Dummy, PinStates) {
  start({{"VORN_DUMMY", "1"}});
  game_wr16(hunter + da::hp_now, 1200);
  step();
  dv_hunter(900.0f, 50.0f, 900.0f, 0.0f);
  step();
  EXPECT_EQ(hx(), 900.0f) << "state 0: the hunter goes where it likes";
  EXPECT_EQ(hp(), 1200);
  // Calling dummy_set is what starts the pin. Until then the hunter's position and health are left
  // alone, as the checks above show.
  std::string log = fakegame_logged([] { dummy_set(300.0f, 90.0f); });
  EXPECT_EQ(log, "[dummy] now 300 cm in front, turned 90 degrees from the hunter's heading\n");
  step();  // state 1 takes the hunter's position and becomes 2
  // The hunter is moved away after the pin took (900, 900), and the next step has to bring it back
  // and refill the health from 1200 to 5000.
  dv_hunter(-40.0f, 50.0f, 10.0f, 0.0f);
  step();  // state 2 holds it
  EXPECT_EQ(hx(), 900.0f);
  EXPECT_EQ(hz(), 900.0f);
  EXPECT_EQ(hp(), 5000);
  EXPECT_EQ((int16_t)game_rd16(hunter + da::hp_copy), 5000);
  // 900 + 300 along the hunter's heading. The 90 degrees turn the dummy on the spot and do not
  // move it around the hunter.
  EXPECT_NEAR(bz(), 1200.0f, 1e-3) << "300 cm";
  fakegame_logged([] { dummy_set(0.0f, 0.0f); });
  step();
  EXPECT_NEAR(bz(), 1200.0f, 1e-3) << "a distance of 0 keeps the last";
}

TEST_F(Dummy, StandsBeforeTheHunterOfItsSlot) {
  start({{"VORN_DUMMY", "1"}, {"VORN_DUMMY_SLOT", "5"}});  // masked to 1
  // Two hunters with index 0 as the local one, so slot 1 is somebody else's.
  fakegame_set_hunters(2, 0);
  uint32_t other = fakegame_hunter_at(1);
  game_wrf(other + da::pos, -500.0f), game_wrf(other + da::pos + 8, 0.0f);
  // The rotation's last component is 1 and the rest is left alone: no turn, so this hunter faces
  // along +z and the dummy belongs at z = 0 + 100.
  game_wrf(other + da::rot + 12, 1.0f);
  // Differs from the local hunter's area 3, so the check below tells whose area was copied.
  game_wr8(other + da::area, 6);
  fakegame_logged([] { dummy_set(100.0f, 0.0f); });
  step();
  EXPECT_NEAR(bx(), -500.0f, 1e-3);
  EXPECT_NEAR(bz(), 100.0f, 1e-3);
  EXPECT_EQ(game_rd8(monster + da::area), 6);
  EXPECT_EQ(hp(), 0) << "the pin is the local hunter's only";
}

TEST_F(Dummy, HitsOnTheDummyDealOne) {
  start({{"VORN_DUMMY", "1"}});
  game_wrf(hunter + da::aim, 0.5f);
  step();
  // The call passes three arguments, r0 to r2, so the damage kind in r3 is planted by hand.
  cpu.r[3] = 4;
  std::string log = fakegame_logged([&] { fakegame_call(&cpu, da::damage, monster, 2, 250); });
  EXPECT_EQ(log, "[dummy] hit: part 2, damage 250, kind 4, update 1, 10000.0 ms, aim 0.50, scale 1.000\n");
  // The log keeps the real damage of 250, while the game's function receives 1.
  EXPECT_EQ(fge.damage_r2, 1u);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, da::damage, dv_monster(1), 2, 250); }), "");
  EXPECT_EQ(fge.damage_r2, 250u) << "another monster keeps its damage";
  EXPECT_EQ(fge.damage_runs, 2u);
}

TEST_F(Dummy, SummonRefillsOrRestoresTheHuntersHealth) {
  // With no mode set, health goes to 5000 in the rows where the current and the regainable value
  // differ; equal values mean no hit and stay at 3000. Mode m raises health to the regainable
  // value when that is higher, 3000 to 4000, and otherwise leaves it. Mode 0 changes and logs
  // nothing.
  const struct {
    const char *mode;
    int16_t now, regain, after;
    const char *line;
  } rows[] = {
      {nullptr, 3000, 4000, 5000, "[dummy] hunter hit: HP -1000 at 100.0 50.0 200.0, update 1\n"},
      {nullptr, 3000, 2000, 5000, "[dummy] hunter hit: HP -2000 at 100.0 50.0 200.0, update 1\n"},
      {nullptr, 3000, 3000, 3000, ""},
      {"m", 3000, 4000, 4000, "[dummy] hunter hit: HP -1000 at 100.0 50.0 200.0, update 1\n"},
      {"m", 3000, 2000, 3000, ""},
      {"0", 1000, 4000, 1000, ""},
  };
  for (const auto &r : rows) {
    SetUp();
    // Puts the monster in the hunter's area from the start, so the two do not count as apart.
    game_wr8(monster + da::area, 3);
    start({{"VORN_SUMMON", "400"}, {"VORN_SUMMON_NOPIN", "1"}});
    setenv("VORN_SUMMON_NOPIN", "1", 1);
    if (r.mode) setenv("VORN_SUMMON_HP", r.mode, 1);
    game_wr16(hunter + da::hp_now, (uint16_t)r.now), game_wr16(hunter + da::hp_regain, (uint16_t)r.regain);
    std::string log = step();
    unsetenv("VORN_SUMMON_HP");
    // Other lines may follow the hit line in the same step, so just the first line is compared,
    // and then only if a hit was logged.
    std::string first = log.substr(0, log.find('\n') + 1);
    EXPECT_EQ(log.find("[dummy] hunter hit") == std::string::npos ? "" : first, r.line) << (r.mode ? r.mode : "-") << r.now;
    EXPECT_EQ(hp(), r.after) << (r.mode ? r.mode : "-") << r.now << "/" << r.regain;
  }
}

TEST_F(Dummy, SummonsOnceAndAgainAfterFifteenSecondsApart) {
  start({{"VORN_SUMMON", "400"}});
  setenv("VORN_SUMMON_NOPIN", "1", 1);
  game_wr16(hunter + da::hp_now, 5000);
  EXPECT_EQ(step(), "[dummy] summoned the large monster 400 cm in front of the hunter, zone 3 (hunter 08260000)\n");
  // The hunter's z of 200 plus the 400 asked for.
  EXPECT_NEAR(bz(), 600.0f, 1e-3);
  EXPECT_EQ(game_rd8(monster + da::area), 3);
  EXPECT_EQ(step(), "");
  // Moving the monster to another area starts the time apart, which the next step notices and logs
  // once.
  game_wr8(monster + da::area, 5);
  EXPECT_EQ(step(), "[dummy] apart: monster in zone 5, hunter in zone 3\n");
  enh_sleep_ns(14900000000ull);
  EXPECT_EQ(step(), "") << "not yet 15 s";
  // 14.9 s and 0.1 s make exactly 15 s, which is already enough for a new summon.
  enh_sleep_ns(100000000ull);
  EXPECT_EQ(step(), "[dummy] summoned the large monster 400 cm in front of the hunter, zone 3 (hunter 08260000)\n");
  // Back together before 15 s: the time apart starts again.
  game_wr8(monster + da::area, 5);
  // This step sees the two apart and starts the count that the reunion below has to cancel.
  step();
  enh_sleep_ns(10000000000ull);
  game_wr8(monster + da::area, 3);
  step();
  game_wr8(monster + da::area, 5);
  EXPECT_EQ(step(), "[dummy] apart: monster in zone 5, hunter in zone 3\n");
  enh_sleep_ns(10000000000ull);
  EXPECT_EQ(step(), "");
  // A hunter in no area brings nothing.
  game_wr8(hunter + da::area, 255);
  // The two have now been apart for 20 s, past the limit, so the hunter's area of 255 is what
  // holds the summon back.
  enh_sleep_ns(10000000000ull);
  EXPECT_EQ(step(), "");
}

TEST_F(Dummy, KeepsTheMonstersHealthAboveHalf) {
  start({{"VORN_SUMMON", "400"}, {"VORN_SUMMON_KEEPHP", "1"}});
  setenv("VORN_SUMMON_NOPIN", "1", 1);
  game_wr16(hunter + da::hp_now, 5000);
  uint32_t b = dv_body(0);
  // The refill needs this state to be non-zero; the end of the case clears it and expects no
  // refill.
  game_wr8(monster + da::own_state, 1);
  game_wr32(b + da::body_hp_max, 1000);
  // Half of the maximum of 1000 is the limit: 500 stays, 499 goes up to 1000. A monster at 0 is
  // dead and must not be revived.
  const struct {
    int32_t hp, after;
  } rows[] = {{600, 600}, {500, 500}, {499, 1000}, {0, 0}};
  for (const auto &r : rows) {
    game_wr32(b + da::body_hp, (uint32_t)r.hp);
    std::string log = step();
    EXPECT_EQ((int32_t)game_rd32(b + da::body_hp), r.after) << r.hp;
    EXPECT_EQ(log.find("[dummy] keephp: monster HP 499 -> 1000\n") != std::string::npos, r.hp == 499) << log;
  }
  game_wr8(monster + da::own_state, 0);
  game_wr32(b + da::body_hp, 100);
  // Two seconds on, the periodic status line is due. It reports 100 of 1000 unchanged, because
  // this client does not run the monster.
  enh_sleep_ns(2000000000ull);
  EXPECT_EQ(step(), "[dummy] keephp: HP 100/1000, runs it 0, hate 0 0 0 0\n") << "not while it is not running";
}

TEST_F(Dummy, StickPullsTheHunterBackWithinAThousand) {
  start({{"VORN_SUMMON", "400"}, {"VORN_SUMMON_STICK", "300"}});
  game_wr16(hunter + da::hp_now, 5000);
  step();  // summoned at z 600; the anchor is (100, 50, 200)
  // The summon put the monster at z 600 facing the hunter, so 300 before it is 600 - 300 = 300.
  EXPECT_NEAR(hz(), 300.0f, 1e-3) << "300 in front of the monster";
  // The monster walks off 2000 along x: the hunter follows to the circle of 1000 around the anchor.
  game_wrf(dv_body(0) + da::pos, 2100.0f);
  game_wrf(dv_body(0) + da::pos + 4, 90.0f);
  // The spot before the monster is now farther than 1000 from the anchor at (100, 200), so the
  // hunter is placed on the circle's edge. Its height comes from the anchor, 50, and not from the
  // monster's 90.
  step();
  float dx = hx() - 100.0f, dz = hz() - 200.0f;
  EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 1000.0f, 1e-2);
  EXPECT_EQ(dv_f(hunter + da::pos + 4), 50.0f) << "the recorded height once pulled back";
}

TEST_F(Dummy, PinnedHunterWalksForThreeSecondsAndResets) {
  start({{"VORN_SUMMON", "400"}});
  setenv("VORN_SUMMON_WALK", "60", 1);
  game_wr16(hunter + da::hp_now, 5000);
  step();
  // Ten rounds of 0.25 s reach 2.5 s, inside the 3 s walking time. One centimetre for each, plus
  // one from the summoning step, gives 100 + 1 + 10 = 111.
  for (int i = 1; i <= 10; i++) {
    enh_sleep_ns(250000000ull);
    step();  // a frame step of 1: 1 cm a call
  }
  EXPECT_NEAR(hx(), 111.0f, 1e-3) << "ten calls and the summon's own";
  // Eight more rounds bring the time to 4.5 s, past the end of the walk, so the position read
  // below must no longer change.
  for (int i = 0; i < 8; i++) enh_sleep_ns(250000000ull), step();
  EXPECT_LT(hx(), 121.0f) << "only during the first 3 s";
  float stopped = hx();
  step();
  EXPECT_EQ(hx(), stopped);
  // Pushed away along z, across the walking direction, to show that the pin also works after the
  // walk has ended.
  game_wrf(hunter + da::pos + 8, 999.0f);
  step();
  EXPECT_EQ(hz(), 200.0f) << "held at its anchor";
  // Puts the hunter back at the anchor at once, without waiting for a step, and starts the walking
  // time again.
  dummy_walk_reset(hunter);
  EXPECT_EQ(hx(), 100.0f);
  step();
  EXPECT_NEAR(hx(), 101.0f, 1e-3) << "the walk restarts from the anchor";
  setenv("VORN_SUMMON_NOPIN", "1", 1);
}

TEST_F(Dummy, PlayerHitsTracedAndDroppedWithTwo) {
  // A made-up attack object in guest scratch memory, well clear of the hold function's record at
  // the start of that area.
  enum : uint32_t { ATTACK = FGE_SCRATCH + 0x1000 };
  game_wr32(ATTACK + da::atk_owner, hunter);
  game_wrf(ATTACK + da::atk_open, 3.0f);
  // Value 1 only traces: the hit runs and the answer is 1. Value 2 traces too, but the hit
  // function is not run and the game gets 0.
  for (const char *value : {"1", "2"}) {
    start({{"VORN_PLCOLL", value}});
    setenv("VORN_PLCOLL", value, 1);
    fge.hit_runs = 0;
    std::string log = fakegame_logged([&] { fakegame_call(&cpu, da::pl_collision, 0, ATTACK, monster); });
    EXPECT_EQ(log, "[plcoll] 10000.0 ms step 1.00 attack 08281000 delay 0.00 open 3.00 +38 00000000\n"
                   "[plcoll] hit: attack 08281000 open 3.00\n");
    bool dropped = value[0] == '2';
    EXPECT_EQ(fge.plcoll_answer, dropped ? 0u : 1u) << value;
    EXPECT_EQ(fge.hit_runs, dropped ? 0u : 1u) << value;
    // Another's attack: not traced, the hit lands.
    game_wr32(ATTACK + da::atk_owner, dv_monster(0));
    EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, da::pl_collision, 0, ATTACK, monster); }), "");
    EXPECT_EQ(fge.plcoll_answer, 1u);
    // Gives the attack back to the local hunter, so the next value of the loop is traced again.
    game_wr32(ATTACK + da::atk_owner, hunter);
  }
}

TEST_F(Dummy, ShapeTestsOfLargeMonsterAttacksLoggedAndForcedToMiss) {
  enum : uint32_t { ATTACK = FGE_SCRATCH + 0x1000, OWNER = FGE_SCRATCH + 0x2000, A = FGE_SCRATCH + 0x3000,
                    B = FGE_SCRATCH + 0x3100 };
  game_wr32(ATTACK + da::atk_owner, OWNER);
  // The first word of the owner object identifies its class, and the tracer decides by it whether
  // the attack belongs to a large monster.
  game_wr32(OWNER, da::class_large_attack);
  game_wr8(ATTACK + da::atk_kind, 2);
  // Each float has its own value, so the expected line proves which offsets are printed. In shape
  // A the eighth, 8.0, is left out and the ninth is the radius.
  for (uint32_t i = 0; i < 9; i++) game_wrf(A + 4 * i, (float)(i + 1));
  for (uint32_t i = 0; i < 9; i++) game_wrf(B + 4 * i, (float)(10 * (i + 1)));
  // Tells the fake attack function which shape test to call and with which two shapes, so the test
  // runs inside a traced attack.
  fge.shape_fn = da::shape_capsule, fge.shape_a = A, fge.shape_b = B;
  for (const char *value : {"1", "2"}) {
    start({{"VORN_COLLTRACE", value}});
    setenv("VORN_COLLTRACE", value, 1);
    std::string log = fakegame_logged([&] { fakegame_call(&cpu, da::attack_collision, 0, ATTACK, hunter); });
    // With value 2 the shape test's result is replaced by 0, a miss, and the log shows the
    // replaced result.
    int result = value[0] == '2' ? 0 : 1;
    EXPECT_EQ(log, "[coll] 10000.0 ms step 1.00 attack 08281000 open 0.00 target 08260000 +13cc 00 atk+30 00000000 +34 "
                   "00000000 +38 00000000 kind 2\n"
                   "[shape] capsule " + std::to_string(result) +
                       ": 1.0 2.0 3.0 w 4.0 / 5.0 6.0 7.0 r 9.0 | hunter 10.0 20.0 30.0 - 50.0 60.0 70.0 r 90.0\n");
    EXPECT_EQ(fge.shape_answer, (uint32_t)result);
  }
  // Outside a traced attack the shape tests are the game's.
  fge.shape_answer = 0;
  // Called directly, with no attack around it: value 2 is still set, yet nothing is logged and the
  // game's answer of 1 comes back.
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, da::shape_capsule, A, B); }), "");
  EXPECT_EQ(cpu.r[0], 1u);
  game_wr32(OWNER, 0x1234);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, da::attack_collision, 0, ATTACK, hunter); }), "");
  EXPECT_EQ(fge.shape_answer, 1u) << "another class: not traced, the game's answer";
}

TEST_F(Dummy, AttackTracerLogsOwnersOnceAndItsClassEachUpdate) {
  start({{"VORN_ATKTRACE", "1"}});
  enum : uint32_t { ATTACKS = FGE_SCRATCH + 0x1000 };
  // Gives the hunter the class whose attacks get a line on each update. An owner of another class,
  // such as the monster below, gets just the line for a new owner.
  game_wr32(hunter, da::class_attack_owner);
  uint32_t a = ATTACKS;
  game_wr32(a + da::atk_owner, hunter);
  game_wr8(a + 0x05, 1);
  game_wrf(a + da::atk_delay, 4.0f), game_wrf(a + da::atk_open, 6.0f);
  game_wr8(a + da::atk_kind, 2), game_wr32(a + da::atk_w30, 0x1F);
  std::string log = fakegame_logged([&] { fakegame_call(&cpu, da::attack_update, a); });
  EXPECT_EQ(log, "[atkobj] 08281000 10000.0 ms step 1.000 windows 4.00 6.00\n"
                 "[atk] attack 08281000 owner 08260000 (vt 019f3104) = our hunter kind 2 type 0x1f windows 4.00 6.00\n");
  EXPECT_EQ(fge.atk_runs, 1u);
  // The owner is already known, so its line is not repeated. The first window has dropped from 4
  // to 3 because the update before this one took off a step of 1.
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, da::attack_update, a); }),
            "[atkobj] 08281000 10000.0 ms step 1.000 windows 3.00 6.00\n");
  game_wr32(a + da::atk_owner, monster);
  EXPECT_EQ(fakegame_logged([&] { fakegame_call(&cpu, da::attack_update, a); }),
            "[atk] attack 08281000 owner 08300000 (vt 01a00000) = large monster kind 2 type 0x1f windows 2.00 6.00\n");
  // At most 64 owners are logged.
  int logged = 0;
  // The hunter and the monster already used two of the 64 places, so of these 66 new owners 62 are
  // logged.
  for (uint32_t i = 0; i < 66; i++) {
    game_wr32(a + da::atk_owner, FGE_SCRATCH + 0x4000 + 0x10 * i);
    logged += fakegame_logged([&] { fakegame_call(&cpu, da::attack_update, a); }).find("[atk] ") != std::string::npos;
  }
  EXPECT_EQ(logged, 62);
}

// ---- Switches, one child each ----
uint32_t label(const char *name) { return hle_register(name, nullptr); }

TEST(DummySwitch, WhichLabelsAreHookedWhere) {
  ASSERT_TRUE(fakegame_enh_start());
  struct row {
    dv_env env;
    std::initializer_list<std::pair<uint32_t, const char *>> hooks;  // the rest are unhooked
    const char *line;
  };
  // With both VORN_SUMMON and VORN_DUMMY set, summoning wins: the damage function stays unhooked
  // and the dummy's line is not logged. Zero values count as off.
  const row rows[] = {
      {{}, {}, ""},
      {{{"VORN_DUMMY", "0"}, {"VORN_SUMMON", "0"}, {"VORN_ATKTRACE", "0"}}, {}, ""},
      {{{"VORN_ATKTRACE", "1"}}, {{da::attack_update, "dummy:atk"}}, ""},
      {{{"VORN_DUMMY", "1"}},
       {{da::collision, "dummy:collision"}, {da::damage, "dummy:damage"}},
       "[dummy] the zone's large monster stands 240 cm in front of the hunter, outside the camp\n"},
      {{{"VORN_DUMMY", "500"}},
       {{da::collision, "dummy:collision"}, {da::damage, "dummy:damage"}},
       "[dummy] the zone's large monster stands 500 cm in front of the hunter, outside the camp\n"},
      {{{"VORN_SUMMON", "300"}, {"VORN_DUMMY", "1"}}, {{da::collision, "dummy:collision"}}, ""},
      {{{"VORN_COLLTRACE", "1"}},
       {{da::attack_collision, "dummy:coll"}, {da::shape_sphere, "dummy:sphere"}, {da::shape_capsule, "dummy:capsule"},
        {da::shape_three, "dummy:three"}},
       ""},
      {{{"VORN_PLCOLL", "1"}}, {{da::pl_collision, "dummy:plcoll"}}, ""},
  };
  for (const row &r : rows) {
    // Each row runs in its own child process, so hooks, environment and anything set up once by
    // the init functions cannot leak into the next row.
    child_result c = run_child([&] {
      for (uint32_t a : k_hooked) fnhook_set(a, 0);
      // This switch must be absent, because the check below expects the attack-step hook to be in
      // place by default.
      unsetenv("VORN_NO_ATKSTEP");
      // The attack-step hook goes in first, and the attack tracer takes its place at the same
      // address when that switch is on.
      std::string log = dv_init([] { atkstep_init(); dummy_init(); }, r.env, {});
      // A wrong log gives 10, which cannot be mistaken for a count of wrong hooks, as there are
      // nine addresses.
      if (log != r.line) return 10;
      int bad = 0;
      for (uint32_t a : k_hooked) {
        // Unlisted addresses must be unhooked, except the attack update, which then still carries
        // the attack-step hook.
        uint32_t want = a == da::attack_update ? label("atkstep:update") : 0;
        for (const auto &h : r.hooks)
          if (h.first == a) want = label(h.second);
        bad += fnhook_get(a) != want;
      }
      return bad;
    });
    EXPECT_EQ(c.exit_code, 0) << (r.env.size() ? r.env.begin()->first : "(none)") << c.output;
  }
}

TEST(DummySwitch, PlayerCollisionSetsAnOuterHookOnTheHitFunction) {
  ASSERT_TRUE(fakegame_enh_start());
  child_result c = run_child([] {
    fakegame_enh_reset();
    dv_world_start();
    fakegame_set_hunters(1, 0);
    enum : uint32_t { ATTACK = FGE_SCRATCH + 0x1000 };
    game_wr32(ATTACK + da::atk_owner, fakegame_hunter_at(0));
    setenv("VORN_PLCOLL", "1", 1);
    dummy_init();
    // Installed after dummy_init, to show that the tracer leaves the ordinary hook place free and
    // works around whatever sits there. The hook runs the game's function and then answers 77, a
    // value the game's own hit does not give in the cases above.
    fnhook_set(da::hit, hle_register("test:inner_hit", [](guest_cpu *ctx) { fnhook_call_original(ctx, da::hit), ctx->r[0] = 77; }));
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    std::string log = fakegame_logged([&] { fakegame_call(&cpu, da::pl_collision, 0, ATTACK, FGE_SCRATCH + 0x2000); });
    // The outer hook logs, then the inner hook and the game's function run.
    return log.find("[plcoll] hit: attack 08281000") != std::string::npos && fge.hit_runs == 1 && fge.plcoll_answer == 77
               ? 0
               : 1;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
}

}  // namespace
