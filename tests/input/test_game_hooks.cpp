// The hooks on the game's item bars and hunt camera against the fake game: its functions at the game's
// addresses, its records at valid heap addresses, and a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "fakegame_fixture.h"
#include "input/actions.h"
#include "input/host_input.h"
#include "input/itembar.h"
#include "input/mousecam.h"
#include "shell/config.h"

namespace {
namespace ib = itembar_addr;
namespace mc = mousecam_addr;

// Simulated time in nanoseconds. SetUp leaves it alone, so it only moves forward across the suite,
// and so do the item queue and the gathered mouse motion. That is why tests begin with an update
// and a drain, or with a 250 ms jump, instead of assuming a fresh state.
uint64_t s_now = 1000000000ull;
uint64_t fake_now() { return s_now; }
constexpr uint64_t MS = 1000000ull;

// Only stderr is captured, which is where the status line compared by the camera tests is printed.
std::string captured(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

class GameHooks : public ::testing::Test {
 protected:
  // Runs once for the suite. The clock is replaced before the two inits so that no time from the
  // real clock can mix with s_now; a later comparison between the two would be meaningless.
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_start());
    host_input_set_clock(fake_now);
    itembar_init();
    mousecam_init();
  }
  guest_cpu cpu;
  // Restores the fake game, the registers and the settings before each test, but not the clock or
  // what the hooks themselves remember.
  void SetUp() override {
    fakegame_reset();
    fakegame_fresh_cpu(&cpu);
    settings(1.0f, 1.0f, 0.0f, 0);
  }
  // Publishes a full config built from the defaults. Wheel codes are first removed from every
  // binding, so that the two item actions are the only ones on the wheel and a turn of it can't be
  // claimed by another action.
  static void settings(float sens, float sens_y, float smoothing, int invert) {
    Config c = config_defaults();
    c.MouseSensitivity = sens, c.MouseSensitivityY = sens_y, c.MouseSmoothing = smoothing, c.MouseInvertY = invert;
    for (auto &pair : c.Keybinds)
      for (int32_t &code : pair)
        if (code == (int32_t)IN_WHEEL_UP || code == (int32_t)IN_WHEEL_DOWN) code = 0;
    c.Keybinds[21][0] = IN_WHEEL_DOWN;  // ItemLeft
    c.Keybinds[22][0] = IN_WHEEL_UP;    // ItemRight
    config_store_loaded(&c);
  }
  // One update of a bar 16 ms after the last one; a long pause first makes the queue stale.
  void bar(uint32_t object, uint32_t fn = ib::item_bar, uint64_t after = 16 * MS) {
    // The clock moves before the call, so the hook sees the whole gap. Passing 0 for the gap gives
    // an update at the current instant.
    s_now += after;
    fakegame_call(&cpu, fn, object);
  }
  // Empties the queue by having the game refuse the turn, which drops all queued steps without
  // moving the slot or counting a turn. The player must be the local one here: with another local
  // player an update keeps the queue and this loop would not end.
  void drain() {
    while (itembar_pending()) {
      fg.may_turn = 0;
      bar(FG_PLAYER);
      fg.may_turn = 1;
    }
  }
};

// ---- Item bar ----

TEST_F(GameHooks, ItemBarQueueAndTurns) {
  bar(FG_PLAYER);  // the bar is seen: requests are taken from now on
  drain();
  for (int i = 0; i < 5; i++) itembar_scroll(1);
  EXPECT_EQ(itembar_pending(), 4) << "five steps in one burst queue four";
  // Starting at slot 3, the four queued steps must take four separate updates to reach 7.
  game_wr16(FG_PLAYER + ib::hunter_slot, 3);
  for (int i = 0; i < 4; i++) bar(FG_PLAYER);
  EXPECT_EQ(game_rd16(FG_PLAYER + ib::hunter_slot), 7) << "one item per update";
  EXPECT_EQ(fg.turn_calls, 4u);
  EXPECT_EQ(fg.turn_fn, ib::hunter_turn);
  EXPECT_EQ(fg.may_arg, ib::hunter_may_arg);
  EXPECT_EQ(game_rd32(FG_PLAYER + ib::hunter_flags), 2u) << "turned right";
  EXPECT_EQ(itembar_pending(), 0);
  bar(FG_PLAYER);
  EXPECT_EQ(fg.turn_calls, 4u) << "nothing queued, nothing turned";

  // Steps add up with their sign: 0 + 2 - 3 leaves a single step to the left, not five separate
  // turns.
  itembar_scroll(2);
  itembar_scroll(-3);
  EXPECT_EQ(itembar_pending(), -1);
  bar(FG_PLAYER);
  EXPECT_EQ(fg.turn_left, 1u);
  EXPECT_EQ(game_rd16(FG_PLAYER + ib::hunter_slot), 6);
  // The flags word still holds 2 from the right turns, and the left turn adds 4 to it: 2 | 4 = 6.
  EXPECT_EQ(game_rd32(FG_PLAYER + ib::hunter_flags), 6u) << "turned left as well";
}

TEST_F(GameHooks, ItemBarWindowAndStaleness) {
  bar(FG_PLAYER);
  drain();
  s_now += 250 * MS;
  EXPECT_FALSE(itembar_active());
  itembar_scroll(1);
  EXPECT_EQ(itembar_pending(), 0) << "a step 250 ms after the last update is dropped";
  // An update with no time passed reopens the window, so the 199 ms that follow are measured from
  // exactly here.
  bar(FG_PLAYER, ib::item_bar, 0);
  s_now += 199 * MS;
  EXPECT_TRUE(itembar_active());
  itembar_scroll(3);
  EXPECT_EQ(itembar_pending(), 3);
  bar(FG_PLAYER, ib::item_bar, 250 * MS);
  EXPECT_EQ(fg.turn_calls, 0u) << "an update after a pause clears what was queued before it";
  EXPECT_EQ(itembar_pending(), 0);
}

TEST_F(GameHooks, ItemBarGameAnswers) {
  // Each row starts with two queued steps, so left tells the outcome: 2 means untouched, 1 with
  // one turn means a step was used, 0 without a turn means the queue was thrown away. The
  // companion bar row has busy set and still turns, unlike the hunter's.
  const struct {
    const char *what;
    uint32_t object, fn, local, busy, may, vt;
    int left;  // steps left queued after the update
    uint32_t turns;
  } rows[] = {
      {"turned", FG_PLAYER, ib::item_bar, FG_PLAYER, 0, 1, FG_PLAYER_VT, 1, 1},
      {"not the local player: kept", FG_PLAYER, ib::item_bar, 0, 0, 1, FG_PLAYER_VT, 2, 0},
      {"busy: cleared", FG_PLAYER, ib::item_bar, FG_PLAYER, 1, 1, FG_PLAYER_VT, 0, 0},
      {"refused: the queue dropped", FG_PLAYER, ib::item_bar, FG_PLAYER, 0, 0, FG_PLAYER_VT, 0, 0},
      {"unaligned object: kept", FG_PLAYER + 2, ib::item_bar, FG_PLAYER + 2, 0, 1, FG_PLAYER_VT, 2, 0},
      {"object below the heap: kept", 0x7FFFFFC, ib::item_bar, 0x7FFFFFC, 0, 1, FG_PLAYER_VT, 2, 0},
      {"object at 0xF0000000: kept", 0xF0000000, ib::item_bar, 0xF0000000, 0, 1, FG_PLAYER_VT, 2, 0},
      {"companion on the hunter bar: left to its own hook", FG_SIDEKIN, ib::item_bar, FG_SIDEKIN, 0, 1,
       FG_SIDEKIN_VT, 2, 0},
      {"companion bar", FG_SIDEKIN, ib::sidekin_bar, FG_SIDEKIN, 1, 1, FG_SIDEKIN_VT, 1, 1},
      {"companion without a virtual table: cleared", FG_SIDEKIN, ib::sidekin_bar, FG_SIDEKIN, 0, 1, 0, 0, 0},
      {"hunter without a virtual table, not busy: no may-turn, cleared", FG_PLAYER, ib::item_bar, FG_PLAYER, 0, 1,
       0, 0, 0},
  };
  // The valid update comes first because steps are accepted only shortly after one. The row's
  // conditions are set after the drain, which relies on the normal ones.
  for (const auto &row : rows) {
    fakegame_reset();
    bar(FG_PLAYER);
    drain();
    fg.local_player = row.local, fg.busy = row.busy, fg.may_turn = row.may;
    // Only the two real records get a virtual table; the other rows use addresses the hook must
    // reject without touching them.
    if (row.object == FG_PLAYER || row.object == FG_SIDEKIN) game_wr32(row.object, row.vt);
    itembar_scroll(2);
    // Marker values: the hook calls game functions of its own on this cpu, and the registers and
    // stack pointer must come back as they were.
    cpu.r[4] = 0x44, cpu.r[12] = 0x1212;
    uint32_t sp = cpu.r[GUEST_SP];
    bar(row.object, row.fn);
    EXPECT_EQ(itembar_pending(), row.left) << row.what;
    EXPECT_EQ(fg.turn_calls, row.turns) << row.what;
    EXPECT_EQ(cpu.r[4], 0x44u) << row.what;
    EXPECT_EQ(cpu.r[12], 0x1212u) << row.what;
    EXPECT_EQ(cpu.r[GUEST_SP], sp) << row.what;
    if (row.fn == ib::sidekin_bar && row.turns) {
      EXPECT_EQ(fg.turn_fn, ib::sidekin_turn);
      EXPECT_EQ(fg.may_arg, ib::sidekin_may_arg);
      EXPECT_EQ(game_rd32(FG_SIDEKIN + ib::sidekin_flags), 2u);
      EXPECT_EQ(game_rd16(FG_SIDEKIN + ib::sidekin_slot), 1);
    }
    // Puts the normal answers back so that the drain can finish after rows that keep their steps.
    fg.local_player = FG_PLAYER, fg.busy = 0;
    game_wr32(FG_PLAYER, FG_PLAYER_VT);
    drain();
  }
}

TEST_F(GameHooks, WheelTurnRouting) {
  bar(FG_PLAYER);
  drain();
  wheel_turn(3);
  EXPECT_EQ(itembar_pending(), 3) << "ItemRight holds wheel up";
  // 3 - 9 is -6, which the queue limits to -4.
  wheel_turn(-9);
  EXPECT_EQ(itembar_pending(), -4) << "ItemLeft holds wheel down; clamped";
  drain();
  // Another binding on the wheel is held by it for 70 ms.
  Config c = config_defaults();
  for (auto &pair : c.Keybinds)
    for (int32_t &code : pair)
      if (code == (int32_t)IN_WHEEL_UP || code == (int32_t)IN_WHEEL_DOWN) code = 0;
  c.Keybinds[5][1] = IN_WHEEL_UP;
  config_store_loaded(&c);
  // Cleared first, so the time checked below can only come from this turn.
  g_keys.wheel_until[0] = 0;
  wheel_turn(1);
  EXPECT_EQ(g_keys.wheel_until[0], s_now + 70 * MS);
  EXPECT_EQ(itembar_pending(), 0);
}

// ---- Mouse camera ----

TEST_F(GameHooks, TurnStepSmoothingAndCarry) {
  mousecam_take_turn(0);  // a recent step: motion counts from now on
  s_now += 16 * MS;
  settings(1.0f, 1.0f, 0.0f, 0);
  mousecam_add(1, 0);
  mousecam_turn t = mousecam_take_turn(0);
  EXPECT_TRUE(t.turned);
  EXPECT_EQ(t.yaw, -14) << "1 pixel at sensitivity 1";
  s_now += 16 * MS;
  mousecam_add(1, 0);
  EXPECT_EQ(mousecam_take_turn(0).yaw, -15) << "the 0.56 carried";
  s_now += 16 * MS;
  mousecam_add(1, 0);
  // The carry survives a change of direction: about -0.13 + 14.56 is 14.43, cut to 14.
  EXPECT_EQ(mousecam_take_turn(2).yaw, 14) << "flags bit 1 inverts yaw (carry -0.12 + 14.56)";

  // Smoothing 0.5: 10 pixels give 5, 2.5, 1.25 ... until both fall below 0.01.
  settings(1000.0f / 14.563556f, 1.0f, 0.5f, 0);
  // This sensitivity makes one pixel worth 1000 units, so ten pixels are 10000 and the first
  // smoothed step is half of that.
  s_now += 250 * MS;
  mousecam_take_turn(0);  // clears trails and carries
  mousecam_add(-10, 0);
  float expect = 5000;
  int turned = 0;
  for (int i = 0; i < 20; i++) {
    s_now += 16 * MS;
    t = mousecam_take_turn(0);
    if (!t.turned) break;
    turned++;
    EXPECT_NEAR(t.yaw, expect, 1.5) << "step " << i;
    expect /= 2;
  }
  // After nine halvings 10 pixels are down to 0.0195, still a turn; the tenth gives 0.0098, below
  // 0.01, and ends the trail.
  EXPECT_EQ(turned, 9);

  // A pause of 250 ms drops what was gathered during it.
  settings(1.0f, 1.0f, 0.0f, 0);
  mousecam_add(50, 50);
  s_now += 250 * MS;
  EXPECT_FALSE(mousecam_active());
  // The first step after a pause turns nothing but restarts the window, so the check after it
  // finds the camera active again.
  EXPECT_FALSE(mousecam_take_turn(0).turned);
  EXPECT_TRUE(mousecam_active());
  // Pitch: sensitivity Y, the invert setting and flags bit 0.
  const struct { float sens_y; int invert; uint32_t flags; int32_t pitch; } rows[] = {
      {1, 0, 0, -145}, {2, 0, 0, -291}, {1, 1, 0, 145}, {1, 0, 1, 145}, {1, 1, 1, -145}};
  // Ten pixels are 145.6 units, cut to 145, or 291 at double sensitivity. The invert setting and
  // flags bit 0 each flip the sign, so both together cancel out.
  for (const auto &row : rows) {
    settings(1.0f, row.sens_y, 0.0f, row.invert);
    // The pause clears the carry; otherwise the 0.6 left by one row would change the next row's
    // result.
    s_now += 250 * MS;
    mousecam_take_turn(0);
    s_now += 16 * MS;
    mousecam_add(0, 10);
    EXPECT_EQ(mousecam_take_turn(row.flags).pitch, row.pitch) << row.sens_y << " " << row.invert << " " << row.flags;
  }
}

TEST_F(GameHooks, CameraStickTurnsAndClampsThePitch) {
  s_now += 250 * MS;
  fakegame_call(&cpu, mc::camera_stick, FG_CAMERA, 0);
  // Both pitch words start close enough to the limit that adding 582 passes it: 0x3E00 + 582 is
  // 0x4046.
  game_wr32(FG_CAMERA + mc::cam_pitch_target, 0x3E00);
  game_wr32(FG_CAMERA + mc::cam_pitch_now, 0x3E80);
  game_wr32(FG_CAMERA + mc::cam_yaw_target, 0x0005);
  game_wr32(FG_CAMERA + mc::cam_yaw_now, 0x0004);
  mousecam_add(1, -40);  // yaw -14, pitch +582 (carry 0.54)
  s_now += 16 * MS;
  fakegame_call(&cpu, mc::camera_stick, FG_CAMERA, 0);
  EXPECT_EQ(fg.stick_runs, 2u);
  EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_yaw_target), 0xFFF7u) << "5 - 14, kept to 16 bits";
  EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_yaw_now), 0xFFF6u);
  EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_pitch_target), 0x3F00u) << "stops at 0x3F00";
  EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_pitch_now), 0x3F00u);
  // The carry was cleared: -1.3 alone gives -1 (a kept +0.54 would have left 0).
  mousecam_add(0, 1.3f / 14.563556f);
  s_now += 16 * MS;
  fakegame_call(&cpu, mc::camera_stick, FG_CAMERA, 0);
  EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_pitch_target), 0x3EFFu);
  EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_pitch_now), 0x3EFFu);
  EXPECT_EQ(game_rd32(FG_PLAYER + mc::hunter_yaw), 0u) << "not aiming: the hunter stays";
  std::string log = captured(mousecam_status);
  EXPECT_EQ(log, "[mousecam] camera 08130000 active 1 yaw fff7 (now fff6) pitch 3eff (now 3eff) aim-last 0\n");
}

TEST_F(GameHooks, AimingTurnsTheHunterAndTheAim) {
  const struct {
    const char *what;
    uint32_t mode;
    float limit;
    float dy;
    int32_t mode1_pitch, eye_pitch;
    float aim_pitch;
  } rows[] = {
      // 10 px down: pitch units -145; mode 1 moves the hunter's own pitch word.
      {"mode 1", 1, 30, 10, -145, 0, 0},
      // Limits 30 + 30 degrees: range 10922, d 54.61; -145 / 54.61 = -2.655 of the aim's 200.
      {"limits", 0, 30, 10, 0, -145, -2.6551},
      {"no range", 0, 0, 10, 0, 0, 0},
      // 1000 px: -14563 units give -266.7, kept at -100; moved d x -100 = -5461.
      {"kept within -100", 0, 30, 1000, 0, -5461, -100},
  };
  // The aim-turn call comes before the pause so that the hunter's mode is known, and the stick run
  // after the pause discards old motion. The aim-camera call then marks the camera as aiming,
  // which makes the next stick run send the motion to the hunter instead of the orbiting camera.
  for (const auto &row : rows) {
    fakegame_reset();
    fg.pitch_limit[0] = fg.pitch_limit[1] = row.limit;
    fakegame_call(&cpu, mc::aim_turn, FG_PLAYER, row.mode);  // the game's mode
    s_now += 250 * MS;
    fakegame_call(&cpu, mc::camera_stick, FG_CAMERA, 0);
    fakegame_call(&cpu, mc::aim_camera, FG_CAMERA);
    mousecam_add(2, row.dy);
    s_now += 16 * MS;
    fakegame_call(&cpu, mc::camera_stick, FG_CAMERA, 0);
    // Two pixels are 29.1 units to the left, stored as a 16-bit angle: -29 becomes 0xFFE3.
    EXPECT_EQ(game_rd32(FG_PLAYER + mc::hunter_yaw), (uint32_t)-29 & 0xFFFF) << row.what;
    EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_aim_yaw), (uint32_t)-29 & 0xFFFF) << row.what;
    EXPECT_EQ((int16_t)game_rd16(FG_PLAYER + mc::hunter_mode1_pitch), row.mode1_pitch) << row.what;
    EXPECT_EQ((int32_t)(int16_t)game_rd32(FG_CAMERA + mc::cam_eye_pitch), row.eye_pitch) << row.what;
    EXPECT_NEAR(game_rdf(FG_PLAYER + mc::hunter_aim_pitch), row.aim_pitch, 1e-3) << row.what;
    EXPECT_EQ(game_rdf(FG_PLAYER + mc::hunter_aim_pitch2), game_rdf(FG_PLAYER + mc::hunter_aim_pitch)) << row.what;
    EXPECT_EQ(game_rd32(FG_CAMERA + mc::cam_pitch_target), 0u) << row.what << ": aiming leaves the camera pitch";
  }
}

// The first aim turn follows a stick run and leaves the mouse to it. The second has had no stick
// run since, so it takes the motion itself and turns the hunter by -29. The game's own function
// runs both times.
TEST_F(GameHooks, AimTurnActsOnlyWithoutAStickRun) {
  s_now += 250 * MS;
  fakegame_call(&cpu, mc::camera_stick, FG_CAMERA, 0);
  fakegame_call(&cpu, mc::aim_turn, FG_PLAYER, 1);  // a stick run came before: the stick hook handles it
  mousecam_add(2, 0);
  s_now += 16 * MS;
  fakegame_call(&cpu, mc::aim_turn, FG_PLAYER, 1);
  EXPECT_EQ(game_rd32(FG_PLAYER + mc::hunter_yaw), (uint32_t)-29 & 0xFFFF);
  EXPECT_EQ(fg.aimturn_runs, 2u);
  // Another hunter than the camera's, or an invalid one: nothing.
  mousecam_add(2, 0);
  s_now += 16 * MS;
  // Motion is waiting for both calls, so a hunter yaw still at 0 shows that the companion was
  // passed over, not that there was nothing to apply.
  fakegame_call(&cpu, mc::aim_turn, FG_SIDEKIN, 1);
  fakegame_call(&cpu, mc::aim_turn, FG_PLAYER + 1, 1);
  EXPECT_EQ(game_rd32(FG_SIDEKIN + mc::hunter_yaw), 0u);
  std::string log = captured(mousecam_status);
  EXPECT_NE(log.find("aim-last 1"), std::string::npos) << log;
}
}  // namespace
