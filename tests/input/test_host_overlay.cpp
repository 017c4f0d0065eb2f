// The update's hand-over to the overlay while its menu is open (this program links an overlay of its own
// whose menu the test opens and closes), and the keys a controller sends to the text entry.
#include <atomic>

#include "act_fixture.h"
#include "game/standin_record.h"
#include "input/input_pub.h"
#include "sdl_fixture.h"
#include "shell/textinput.h"
#include "ui/overlay_internal.h"

// The overlay's menu is the real one, opened and closed as its menu key does; the pad record it is handed
// is caught here.
static uint8_t g_pad_record[20];
static int g_pad_records;
void overlay_pad(const uint8_t *record) {
  memcpy(g_pad_record, record, 20);
  g_pad_records++;
}

namespace {


class HostOverlay : public HostInput {};

TEST_F(HostOverlay, TheMenuTakesTheControllerAndItsClosingPressStaysAway) {
  virtual_pad p = attach(0x1234, 1, "Virtual pad 1");
  pump();
  pass();
  button(p, SDL_CONTROLLER_BUTTON_B, true);  // east: console A by position
  axis(p, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  set_open(true);
  published q = pass();
  EXPECT_EQ(q.buttons, 0u);
  EXPECT_EQ(q.s[0], 0);
  ASSERT_EQ(g_pad_records, 1);
  EXPECT_EQ(g_pad_record[0], 1);  // A
  float x;
  memcpy(&x, g_pad_record + 12, 4);
  EXPECT_EQ(x, 1.0f);
  // The menu closes while A is still held: the game does not see that A until it is released.
  set_open(false);
  EXPECT_EQ(pass().buttons, 0u);
  button(p, SDL_CONTROLLER_BUTTON_B, false);
  pass();
  button(p, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(pass().buttons, 1u << BTN_A);
  button(p, SDL_CONTROLLER_BUTTON_B, false);
  axis(p, SDL_CONTROLLER_AXIS_LEFTX, 0);
}

TEST_F(HostOverlay, TextEntryKeysFromAController) {
  virtual_pad p = attach(0x1234, 1, "Virtual pad 1");
  pump();
  Config c = config_defaults();
  c.MenuConfirm = 2;  // East confirms, so south cancels
  publish_live(&c, true);
  pass();
  button(p, SDL_CONTROLLER_BUTTON_A, true);  // a controller press makes it the last device
  button(p, SDL_CONTROLLER_BUTTON_A, false);
  textinput_begin("abc", 10);
  pass();
  button(p, SDL_CONTROLLER_BUTTON_A, true);  // south: console B by position, the cancel here
  EXPECT_EQ(pass().buttons & (1u << BTN_B), 0u);  // the game does not see it
  char text[32];
  int chars;
  EXPECT_EQ(textinput_poll(text, sizeof text, &chars), TEXT_CANCELLED);
  button(p, SDL_CONTROLLER_BUTTON_A, false);
  pass();
  textinput_end();
}

}  // namespace
