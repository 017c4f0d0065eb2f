// End to end with the fake game: a virtual SDL2 controller's press goes through host input's update and
// publication, the game's controller poll (the replaced GetNpadState), the latch in the primary update
// and the first translation, whose game function receives the rewritten word.
#include <gtest/gtest.h>

#include <memory>

#include "act_fixture.h"
#include "core/hle.h"
#include "fakegame_fixture.h"
#include "input/input_view.h"
#include "sdl_fixture.h"

namespace {
namespace iv = input_view_addr;

class TranslatorsE2E : public HostInput {
 protected:
  static void SetUpTestSuite() {
    HostInput::SetUpTestSuite();
    ASSERT_TRUE(fakegame_start());
    testing::internal::CaptureStderr();
    input_view_init();
    testing::internal::GetCapturedStderr();
  }
  guest_cpu cpu;
  // One game frame: the game polls its controller through the replaced GetNpadState and hands the
  // buttons it read to its input update, with the drawn-weapon player.
  void game_frame() {
    static host_fn poll = hle_lookup_impl("_ZN2nn3hid12GetNpadStateEPNS0_16NpadFullKeyStateERKj");
    ASSERT_NE(poll, nullptr);
    const uint32_t state = FG_HEAP + FG_HEAP_SIZE - 0x100, id = state + 0x80;
    game_wr32(id, 0);
    cpu.r[0] = state, cpu.r[1] = id;
    poll(&cpu);
    fg.buttons = game_rd32(state + 8);
    cpu.r[0] = FG_PLAYER, cpu.r[1] = 0;
    guest_call(&cpu, FG_FRAME);
  }
};

TEST_F(TranslatorsE2E, WestPressGivesDodge) {
  auto profile = profile_of("[Actions]\nEnable=1\nManageMenus=1\nScheme=Controller\n\n[Actions.Pad]\nDodge = pad:west\n");
  act_use_profile(profile.get());
  fakegame_reset();
  fakegame_fresh_cpu(&cpu);
  game_wr8(FG_PLAYER + iv::pl_drawn, 1);
  virtual_pad p = attach(0x045E, 0x028E, "Virtual Xbox pad");
  pass();
  game_frame();  // the player is seen
  const uint32_t b = act_button_bit(BTN_B), y = act_button_bit(BTN_Y);
  button(p, SDL_CONTROLLER_BUTTON_X, true);  // west by position
  pass();
  int frames_with_b = 0;
  game_frame();
  EXPECT_TRUE(fg.tr1_in & b) << std::hex << fg.tr1_in;
  EXPECT_FALSE(fg.tr1_in & y) << std::hex << fg.tr1_in;
  frames_with_b += (fg.tr1_in & b) != 0;
  button(p, SDL_CONTROLLER_BUTTON_X, false);
  pass();
  for (int i = 0; i < 3; i++) {
    game_frame();
    frames_with_b += (fg.tr1_in & b) != 0;
  }
  EXPECT_EQ(frames_with_b, 1) << "a press held for one host frame arrives in one translator frame";
}
}  // namespace
