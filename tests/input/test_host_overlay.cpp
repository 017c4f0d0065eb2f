// Host input and the real overlay in one process: SDL events pushed on the main thread and read back by
// SDL_PollEvent go through host_input_event into the overlay's queue, the controller chord opens its
// menu, and while the menu is open the update's pad record drives ImGui's navigation in a built frame;
// and the keys a controller sends to the text entry.
#include <atomic>

#include "act_fixture.h"
#include "input/input_pub.h"
#include "sdl_fixture.h"
#include "shell/textinput.h"
#include "ui/overlay_fixture.h"

namespace {

class HostOverlay : public HostInput {
 protected:
  static void SetUpTestSuite() {
    HostInput::SetUpTestSuite();
    if (!ImGui::GetCurrentContext()) overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
  }
  void SetUp() override {
    HostInput::SetUp();
    g_enabled = true;
    g_menu_key = SDL_SCANCODE_INSERT;
    close_menus();
    overlay_test_frame([] {});
    overlay_input_reset_for_test();
  }
  void TearDown() override {
    close_menus();
    pass();  // host input sees the menu closed
    HostInput::TearDown();
  }
  static void close_menus() {
    g_settings_open = false;
    set_open(false);
  }
  // One built overlay frame; `body` runs between NewFrame and Render, where the navigation inputs live.
  template <class F>
  static void frame(F body) {
    overlay_test_frame(body);
  }
  static float nav(int input) { return ImGui::GetIO().NavInputs[input]; }
};

TEST_F(HostOverlay, EventsPushedThroughHostInputReachTheOverlay) {
  // Closed: F1 opens the settings and is consumed; a key afterwards belongs to the menu, not the game.
  key(SDL_SCANCODE_F1, true);
  EXPECT_TRUE(g_settings_open.load());
  EXPECT_TRUE(overlay_menu_open());
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_F1], 0);
  key(SDL_SCANCODE_F1, false);
  pass();
  frame([] {});  // the opening's reset record ends a frame of its own
  size_t before = overlay_queued();
  key(SDL_SCANCODE_W, true);
  EXPECT_EQ(overlay_queued(), before + 1);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_W], 0);
  EXPECT_EQ(pass().s[1], 0);  // no keyboard stick
  SDL_Event t;
  SDL_zero(t);
  t.type = SDL_TEXTINPUT;
  strcpy(t.text.text, "h\xc3\xa9");
  push(t);
  click(SDL_BUTTON_LEFT, true);
  frame([] {
    ImGuiIO &io = ImGui::GetIO();
    EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_W]);
    ASSERT_EQ(io.InputQueueCharacters.Size, 2);
    EXPECT_EQ(io.InputQueueCharacters[1], 0xe9);
    EXPECT_TRUE(io.MouseDown[0]);
  });
  click(SDL_BUTTON_LEFT, false);
  EXPECT_FALSE(g_mouse.grab);  // the click never reached host input: it did not grab the mouse
  // F2 is queued for the menu and still reaches host input.
  before = overlay_queued();
  key(SDL_SCANCODE_F2, true);
  EXPECT_EQ(overlay_queued(), before + 1);
  key(SDL_SCANCODE_F2, false);
  key(SDL_SCANCODE_W, false);
  // The menu key opens the plugin menu beside the panel; once both are closed keys go to the game again.
  key(SDL_SCANCODE_INSERT, true);
  EXPECT_TRUE(g_forge_open.load());
  key(SDL_SCANCODE_INSERT, false);
  close_menus();
  before = overlay_queued();
  key(SDL_SCANCODE_W, true);
  EXPECT_EQ(overlay_queued(), before);
  EXPECT_EQ(pass().s[1], 32767);
  key(SDL_SCANCODE_W, false);
}

TEST_F(HostOverlay, TheChordOpensTheMenuAndThePadDrivesIt) {
  virtual_pad p = attach(0x1234, 1, "Virtual pad 1");
  pump();
  pass();
  button(p, SDL_CONTROLLER_BUTTON_START, true);
  button(p, SDL_CONTROLLER_BUTTON_BACK, true);
  EXPECT_EQ(pass().buttons, 0u);
  EXPECT_TRUE(g_settings_open.load());
  EXPECT_TRUE(overlay_menu_open());
  frame([] {
    EXPECT_FALSE(ovc_pad_down(OVC_PAD_START));  // the chord's own buttons stay away from the menu
    EXPECT_FALSE(ovc_pad_down(OVC_PAD_BACK));
  });
  button(p, SDL_CONTROLLER_BUTTON_START, false);
  button(p, SDL_CONTROLLER_BUTTON_BACK, false);
  pass();
  frame([] {});
  // The d-pad, a shoulder and the stick, as the pad record carries them.
  button(p, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  button(p, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  axis(p, SDL_CONTROLLER_AXIS_LEFTY, -32767);  // up
  EXPECT_EQ(pass().buttons, 0u);
  frame([] {
    EXPECT_EQ(nav(ImGuiNavInput_DpadDown), 1);
    EXPECT_EQ(nav(ImGuiNavInput_FocusNext), 1);
    EXPECT_EQ(nav(ImGuiNavInput_LStickUp), 1);
    EXPECT_EQ(nav(ImGuiNavInput_LStickDown), 0);
  });
  button(p, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  button(p, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
  axis(p, SDL_CONTROLLER_AXIS_LEFTY, 0);
  // East is console A by position: with "Original" it activates. South confirming: host input published
  // A at east, so the overlay exchanges A and B and the south button (console B) activates, once it has
  // been let go after the change of confirm button.
  const struct {
    int confirm, sdl_button;
  } confirms[] = {{0, SDL_CONTROLLER_BUTTON_B}, {1, SDL_CONTROLLER_BUTTON_A}};
  for (const auto &c : confirms) {
    SCOPED_TRACE(c.confirm);
    set_confirm(c.confirm);
    pass();
    frame([] {});
    button(p, c.sdl_button, true);
    pass();
    frame([] {
      EXPECT_EQ(nav(ImGuiNavInput_Activate), 1);
      EXPECT_EQ(nav(ImGuiNavInput_Cancel), 0);
    });
    button(p, c.sdl_button, false);
  }
  set_confirm(0);
}

TEST_F(HostOverlay, TheMenuTakesTheControllerAndItsClosingPressStaysAway) {
  virtual_pad p = attach(0x1234, 1, "Virtual pad 1");
  pump();
  pass();
  button(p, SDL_CONTROLLER_BUTTON_B, true);  // east: console A by position
  axis(p, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  set_open(true);
  frame([] {});  // the opening's reset record ends a frame of its own
  published q = pass();
  EXPECT_EQ(q.buttons, 0u);
  EXPECT_EQ(q.s[0], 0);
  frame([] {
    EXPECT_EQ(nav(ImGuiNavInput_Activate), 0);  // held when the menu opened: released until let go
    EXPECT_EQ(nav(ImGuiNavInput_LStickRight), 1);
  });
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

// A key typed into a text field or the overlay's menu is not offered to the mods; once the owner is gone,
// the next one is.
TEST_F(HostOverlay, KeysOwnedByTextOrTheMenuAreNotTheMods) {
  struct owner {
    const char *what;
    void (*take)();
    void (*give_back)();
  } owners[] = {
      {"the host text entry", [] { textinput_begin("", 10); }, [] { textinput_end(); }},
      {"an overlay text field", [] { g_wants_text = true; }, [] { g_wants_text = false; }},
      {"the overlay's menu", [] { g_settings_open = true, set_open(false); }, [] { close_menus(); }},
  };
  for (const owner &o : owners) {
    host_input_key_take();
    o.take();
    key(SDL_SCANCODE_K, true);
    key(SDL_SCANCODE_K, false);
    EXPECT_EQ(host_input_key_take(), 0) << o.what;
    o.give_back();
    pass();
    key(SDL_SCANCODE_K, true);
    key(SDL_SCANCODE_K, false);
    EXPECT_EQ(host_input_key_take(), SDL_SCANCODE_K) << "after " << o.what;
  }
}

TEST_F(HostOverlay, TextEntryKeysFromAController) {
  virtual_pad p = attach(0x1234, 1, "Virtual pad 1");
  pump();
  set_confirm(2);  // East confirms, so south cancels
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
