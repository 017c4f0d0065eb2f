// Host input events on real SDL2 (the dummy video driver, virtual controllers, pushed events) with a fake
// clock: controllers opened, switched, skipped and removed with their log lines, the key and mouse
// state, the program's own keys, the mods' share, the default mapping and scripted steps.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "game/enhance_input.h"
#include "input/host_input.h"
#include "input/menuptr.h"
#include "sdl_fixture.h"
#include "nvn/vulkan/passes/passes.h"
#include "os/services/swkbd.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include "shell/config.h"
#include "shell/pause.h"
#include "shell/textinput.h"
#include "support/child.h"

namespace {

TEST_F(HostInput, ControllersInUseSwitchAndRemoval) {
  std::string log = captured_log([&] {
    virtual_pad a = attach(0x1234, 1, "Virtual pad 1");
    pump();
    virtual_pad b = attach(0x1234, 2, "Virtual pad 2");
    pump();
    EXPECT_EQ(host_input_pad_count(), 2);
    // A press on the second within 500 ms of its opening does not switch; later it does.
    fake_now += 499000000ull;
    button(b, 0, true);
    button(b, 0, false);
    EXPECT_EQ(SDL_GameControllerGetJoystick(host_input_pad()), SDL_JoystickFromInstanceID(SDL_JoystickInstanceID(a.js)));
    fake_now += 2000000ull;
    button(b, 0, true);
    button(b, 0, false);
    EXPECT_EQ(host_input_last_device(), 0);
    // The one in use removed: the first remaining one is in use.
    detach(b);
    pump();
    EXPECT_EQ(host_input_pad_count(), 1);
    EXPECT_NE(host_input_pad(), nullptr);
    // A removal of a controller never opened changes nothing.
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    e.cdevice.which = 9999;
    push(e);
    EXPECT_EQ(host_input_pad_count(), 1);
    // The same added event again opens nothing twice.
    SDL_zero(e);
    e.type = SDL_CONTROLLERDEVICEADDED;
    e.cdevice.which = 0;
    push(e);
    EXPECT_EQ(host_input_pad_count(), 1);
    detach(a);
    pump();
    EXPECT_EQ(host_input_pad(), nullptr);
  });
  const char *lines[] = {
      "[input] gamepad in use: Virtual pad 1 (1234:0001), SDL mapping known, rumble NO (SDL can't rumble it)\n",
      "[input] gamepad open too (a button pressed on it makes it the one in use): Virtual pad 2 (1234:0002), SDL mapping known, rumble NO (SDL can't rumble it)\n",
      "[input] gamepad in use (a button pressed on it): Virtual pad 2 (1234:0002), SDL mapping known, rumble NO (SDL can't rumble it)\n",
      "[input] gamepad removed (it was in use): Virtual pad 2\n",
      "[input] gamepad in use: Virtual pad 1 (1234:0001), SDL mapping known, rumble NO (SDL can't rumble it)\n",
      "[input] gamepad removed (it was in use): Virtual pad 1\n",
  };
  size_t at = 0;
  for (const char *l : lines) {
    size_t found = log.find(l, at);
    EXPECT_NE(found, std::string::npos) << l << "\n" << log;
    if (found != std::string::npos) at = found + 1;
  }
  EXPECT_EQ(log.find("gamepad in use (a button pressed on it): Virtual pad 2", 0),
            log.rfind("gamepad in use (a button pressed on it): Virtual pad 2"));  // once
}

TEST_F(HostInput, NinthControllerAndTheVornPadFilter) {
  std::string log = captured_log([&] {
    for (int i = 0; i < 9; i++) attach(0x1234, (uint16_t)(10 + i), "Virtual pad 1");
    pump();
  });
  EXPECT_EQ(host_input_pad_count(), 8);
  EXPECT_NE(log.find("[input] gamepad skipped (too many): Virtual pad 1 (1234:0012), SDL mapping known\n"),
            std::string::npos)
      << log;
  TearDown();
  struct row {
    const char *filter;
    int opened;  // of the three below
  };
  const row rows[] = {{"045e:028e", 1}, {"DUAL", 1}, {"zz:yy", 0}, {"", 3}, {"pad", 3}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.filter);
    setenv("VORN_PAD", r.filter, 1);
    log = captured_log([&] {
      attach(0x045e, 0x028e, "Box pad");
      attach(0x1234, 3, "Dual pad");
      attach(0x1234, 4, "Other pad");
      pump();
    });
    EXPECT_EQ(host_input_pad_count(), r.opened) << log;
    if (r.opened < 3) {
      EXPECT_NE(log.find("gamepad skipped (VORN_PAD)"), std::string::npos) << log;
    }
    TearDown();
  }
}

TEST_F(HostInput, KeysMouseAndTheModsShare) {
  key(SDL_SCANCODE_A, true);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_A], 1);
  EXPECT_EQ(g_keys.ui_keys[SDL_SCANCODE_A], 1);
  EXPECT_EQ(host_input_last_device(), 1);
  key(SDL_SCANCODE_B, true);  // the first code since the last take is kept
  EXPECT_EQ(host_input_key_take(), SDL_SCANCODE_A);
  EXPECT_EQ(host_input_key_take(), 0);
  key(SDL_SCANCODE_F8, true);  // the program's own key: never handed
  key(SDL_SCANCODE_F8, false);
  EXPECT_EQ(host_input_key_take(), 0);
  key(SDL_SCANCODE_ESCAPE, true);  // Escape is
  EXPECT_EQ(host_input_key_take(), SDL_SCANCODE_ESCAPE);
  key(SDL_SCANCODE_C, true, 0, true);  // a repeat is not
  EXPECT_EQ(host_input_key_take(), 0);
  key((SDL_Scancode)600, true);  // beyond the key range
  EXPECT_EQ(host_input_key_take(), 0);
  wheel(0, false);
  EXPECT_EQ(host_input_key_take(), 0);
  wheel(2, true);  // flipped: down
  EXPECT_EQ(host_input_key_take(), (int32_t)IN_WHEEL_DOWN);
  EXPECT_GT(g_keys.ui_wheel_until[1], fake_now);
  click(7, true);  // beyond button 5: the mods' share ignores it
  EXPECT_EQ(host_input_key_take(), 0);
  // Losing the focus clears both key sets.
  window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_A], 0);
  EXPECT_EQ(g_keys.ui_keys[SDL_SCANCODE_A], 0);
  EXPECT_TRUE(g_mouse.released);
}

TEST_F(HostInput, TheFirstClickOnlyGrabsAndAModMayHoldTheMouse) {
  std::string log = captured_log([&] {
    click(1, true);
    click(1, false);
  });
  EXPECT_EQ(log, "[input] capturing the mouse\n");
  EXPECT_TRUE(g_mouse.grab);
  EXPECT_EQ(g_keys.mouse_held, 0u);
  mod_mouse m;
  host_input_mouse_take(&m);
  EXPECT_EQ(m.buttons, 1u);  // the mod saw the press
  host_input_mouse_take(&m);
  EXPECT_EQ(m.buttons, 0u);
  // Captured: clicks are the game's buttons.
  g_mouse.captured = true;
  click(3, true);
  EXPECT_EQ(g_keys.mouse_held, 1u << 3);
  EXPECT_TRUE(act_phys_held(nullptr, IN_MOUSE_RIGHT));
  click(3, false);
  EXPECT_FALSE(act_phys_held(nullptr, IN_MOUSE_RIGHT));
  // A mod holding the mouse: the game sees nothing, the mod sees it.
  host_input_mouse_take(&m);
  EXPECT_EQ(m.buttons, 1u << 2);
  log = captured_log([&] { host_input_set_mouse_free(1); });
  EXPECT_EQ(log, "[input] the mouse is free for a mod\n");
  click(1, true);
  EXPECT_EQ(g_keys.mouse_held, 0u);
  host_input_mouse_take(&m);
  EXPECT_EQ(m.buttons, 1u);
  click(1, false);
  log = captured_log([&] {
    host_input_set_mouse_free(0);
    host_input_set_mouse_free(0);
  });
  EXPECT_EQ(log, "[input] the mouse is the game's again\n");
  // Escape releases the mouse.
  log = captured_log([&] { key(SDL_SCANCODE_ESCAPE, true); });
  EXPECT_EQ(log, "[input] mouse released\n");
  EXPECT_FALSE(g_mouse.grab);
}

TEST_F(HostInput, PauseChatAndFocus) {
  // The chat key ([Controls] ChatKey "/") opens the chat and never reaches the game.
  ASSERT_FALSE(chat_active());
  key(SDL_SCANCODE_SLASH, true);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_SLASH], 0);
  EXPECT_TRUE(chat_active());
  EXPECT_TRUE(textinput_active());
  textinput_end();
  chat_close();
  // The pause key toggles the pause; Enter resumes it and is taken.
  key(SDL_SCANCODE_PAUSE, true);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_PAUSE], 0);
  EXPECT_TRUE(pause_wanted());
  key(SDL_SCANCODE_RETURN, true);
  EXPECT_FALSE(pause_wanted());
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_RETURN], 0);
  key(SDL_SCANCODE_RETURN, true);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_RETURN], 1);
  // Focus, with MuteInBackground on in the editable settings.
  Config c = config_defaults();
  c.MuteInBackground = 1;
  config_store_loaded(&c);
  std::string log = captured_log([&] {
    window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
  });
  EXPECT_EQ(log, "[input] window in the background: sound muted\n[input] window focused: sound back\n");
  c.MuteInBackground = 0;
  config_store_loaded(&c);
  log = captured_log([&] { window_event(SDL_WINDOWEVENT_FOCUS_LOST); });
  EXPECT_EQ(log, "");
}

TEST_F(HostInput, MotionWheelAndThePointerMode) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = 3;
  e.motion.yrel = -2;
  e.motion.x = 100;
  e.motion.y = 50;
  g_mouse.captured = true;
  push(e);
  EXPECT_EQ(g_mouse.dx, 3.0f);
  EXPECT_EQ(g_mouse.dy, -2.0f);
  wheel(1, false);  // captured: the item bar's wheel routing
  g_mouse.captured = false;
  g_mouse.menu_ptr = true;
  menu_ptr_host_reset();
  push(e);
  EXPECT_TRUE(g_menu_ptr_host.anchor) << "the menu pointer took the motion: its first one anchors";
  EXPECT_FALSE(g_menu_ptr_host.live);
  wheel(-1, false);
  click(1, true);
  EXPECT_TRUE(g_menu_ptr_host.live) << "and the click";
  EXPECT_FALSE(g_keys.mouse_held & 2) << "a pointer click is no held button";
  wheel(0, false);
  mod_mouse m;
  host_input_mouse_take(&m);
  EXPECT_EQ(m.x, 100.0f);
  EXPECT_EQ(m.dx, 6.0f);
  EXPECT_EQ(m.inside, 1);
  host_input_mouse_take(&m);
  EXPECT_EQ(m.dx, 0.0f);
}

TEST_F(HostInput, AltEnterNeverReachesTheGame) {
  key(SDL_SCANCODE_LALT, true);
  key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_RETURN], 0);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_LALT], 0);
  key(SDL_SCANCODE_RETURN, true);
  EXPECT_EQ(g_keys.keys[SDL_SCANCODE_RETURN], 1);
}

// A key the program takes on its press stays out of the game while it is held: its auto-repeats set
// nothing until it is released, and a press after the release is the game's again.
TEST_F(HostInput, TakenKeysStayOutOfTheGameUntilReleased) {
  struct row {
    const char *what;
    std::function<void()> before;  // what leads up to the taking press
    SDL_Scancode sc;
    uint16_t mod;
    bool next_press_is_the_games;
  };
  const row rows[] = {
      {"Alt+Enter", [&] { key(SDL_SCANCODE_LALT, true); }, SDL_SCANCODE_RETURN, KMOD_LALT, true},
      {"Alt+keypad Enter", [&] { key(SDL_SCANCODE_RALT, true); }, SDL_SCANCODE_KP_ENTER, KMOD_RALT, true},
      {"the pause key", [] {}, SDL_SCANCODE_PAUSE, 0, false},
      {"Enter resuming a pause", [&] { key(SDL_SCANCODE_PAUSE, true), key(SDL_SCANCODE_PAUSE, false); },
       SDL_SCANCODE_RETURN, 0, true},
      {"Escape resuming a pause", [&] { key(SDL_SCANCODE_PAUSE, true), key(SDL_SCANCODE_PAUSE, false); },
       SDL_SCANCODE_ESCAPE, 0, true},
      {"the chat key", [] {}, SDL_SCANCODE_SLASH, 0, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    key(r.sc, true, r.mod);
    for (int i = 0; i < 3; i++) {
      key(r.sc, true, r.mod, true);
      EXPECT_EQ(g_keys.keys[r.sc], 0) << "repeat " << i;
    }
    if (r.mod) {
      SDL_Scancode alt = r.mod == KMOD_LALT ? SDL_SCANCODE_LALT : SDL_SCANCODE_RALT;
      EXPECT_EQ(g_keys.keys[alt], 0);
      key(alt, true, r.mod, true);
      EXPECT_EQ(g_keys.keys[alt], 0) << "Alt's repeat";
      key(alt, false);
    }
    key(r.sc, false);
    EXPECT_EQ(g_keys.keys[r.sc], 0);
    if (r.next_press_is_the_games) {
      key(r.sc, true);
      EXPECT_EQ(g_keys.keys[r.sc], 1);
      key(r.sc, true, 0, true);
      EXPECT_EQ(g_keys.keys[r.sc], 1);
      key(r.sc, false);
    }
    if (pause_wanted()) pause_resume();
    EXPECT_FALSE(pause_wanted());
  }
}

TEST_F(HostInput, DebugKeys) {
  temp_dir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  g_shadow_scissor_mode.store(2);
  std::string log = captured_log([&] { key(SDL_SCANCODE_F8, true); });
  EXPECT_EQ(log, "[input] F8: shadow scissor mode 0\n");
  // F9 starts from what the renderer would read first.
  setenv("VORN_CLEAR_DRAW", "1", 1);
  g_clear_draw.store(-1);
  log = captured_log([&] { key(SDL_SCANCODE_F9, true); });
  EXPECT_EQ(log, "[input] F9: colour clears as vkCmdClearAttachments\n");
  EXPECT_EQ(g_clear_draw.load(), 0);
  unsetenv("VORN_CLEAR_DRAW");
  g_clear_draw.store(-1);
  log = captured_log([&] { key(SDL_SCANCODE_F9, true); });
  EXPECT_EQ(log, "[input] F9: colour clears as draws\n");
  // F12, then Shift+F12: one counter over both.
  char path[256];
  key(SDL_SCANCODE_F12, true);
  ASSERT_TRUE(shot_decide(1, path, sizeof path));
  std::string shot = path;
  EXPECT_EQ(shot.rfind("shots/shot_", 0), 0u) << shot;
  // The counter runs for the process: the burst takes the number after the shot's.
  size_t end = shot.rfind(".png"), at = shot.rfind('_', end);
  ASSERT_TRUE(end != std::string::npos && at != std::string::npos) << shot;
  int number = atoi(shot.c_str() + at + 1);
  key(SDL_SCANCODE_F12, true, KMOD_LSHIFT);
  int shots = 0;
  std::string first;
  while (shot_decide(2, path, sizeof path)) {
    if (!shots) first = path;
    shots++;
  }
  EXPECT_EQ(shots, 8);
  EXPECT_EQ(first.rfind("shots/burst_", 0), 0u) << first;
  EXPECT_NE(first.find("_" + std::to_string(number + 1) + "_0.png"), std::string::npos) << shot << " " << first;
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(HostInput, DefaultMappingAndFaceButtons) {
  input_code codes[16];
  // [Keybinds] B is Space; the keyboard scheme has it, the controller's B is south by position.
  int n = host_input_sw_sources(BTN_B, 1, codes, 16);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(codes[0], 44u);
  n = host_input_sw_sources(BTN_B, 0, codes, 16);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(codes[0], 0x2000u);
  n = host_input_sw_sources(BTN_ZL, 0, codes, 16);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(codes[0], 0x2040u);
  EXPECT_EQ(host_input_sw_sources(BTN_R, 1, codes, 16), 1);  // R on E
  EXPECT_EQ(host_input_sw_sources(BTN_Y, 1, codes, 16), 2);  // Y on R and the middle button
  EXPECT_EQ(host_input_sw_sources(BTN_Y, 1, codes, 1), 1);   // cut at the capacity
  // FaceButtons on Label: a controller labelled A at south gives A there; the console maker's own
  // controller (its SDL2 type) keeps the positions.
  Config c = config_defaults();
  c.FaceButtons = 1;
  publish_live(&c, true);
  virtual_pad box = attach(0x045e, 0x028e, "Box pad");
  pump();
  EXPECT_EQ(host_face_button(0), BTN_A);
  EXPECT_EQ(host_face_button(3), BTN_Y);
  detach(box);
  pump();
  virtual_pad pro = attach(0x057e, 0x2009, "Pro pad");
  pump();
  EXPECT_EQ(SDL_GameControllerGetType(host_input_pad()), SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO);
  EXPECT_EQ(host_face_button(0), BTN_B);
  EXPECT_EQ(host_face_button(3), BTN_X);
  (void)pro;
}

TEST_F(HostInput, ControllerButtonsAndTriggers) {
  virtual_pad p = attach(0x1234, 1, "Virtual pad 1");
  pump();
  g_menu_ptr_host = {true, true, 3};
  button(p, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_TRUE(act_phys_held(nullptr, 0x2001));
  EXPECT_FALSE(act_phys_held(nullptr, 0x2000));
  EXPECT_FALSE(g_menu_ptr_host.anchor);  // a controller press resets the menu pointer
  EXPECT_EQ(g_menu_ptr_host.hovered, -1);
  button(p, SDL_CONTROLLER_BUTTON_B, false);
  // A virtual trigger maps -32768..32767 onto 0..32767: about -16768 is the 8000 threshold.
  axis(p, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -16700);
  EXPECT_TRUE(act_phys_held(nullptr, IN_PAD_LTRIGGER));
  axis(p, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -16800);
  EXPECT_FALSE(act_phys_held(nullptr, IN_PAD_LTRIGGER));
  g_menu_ptr_host = {true, true, 3};
  axis(p, SDL_CONTROLLER_AXIS_LEFTX, 15000);
  EXPECT_TRUE(g_menu_ptr_host.anchor);
  axis(p, SDL_CONTROLLER_AXIS_LEFTX, 17000);
  EXPECT_FALSE(g_menu_ptr_host.anchor);
  // The capture list: the controller's held codes first.
  button(p, SDL_CONTROLLER_BUTTON_A, true);
  key(SDL_SCANCODE_Q, true);
  input_code codes[8];
  int n = host_input_held(codes, 8);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(codes[0], 0x2000u);
  EXPECT_EQ(codes[1], 20u);
  EXPECT_FALSE(act_phys_held(nullptr, 0x2015));  // beyond SDL2's 21 buttons: never held
}

TEST(HostInputSteps, Names) {
  host_input_steps_reset();
  struct row {
    const char *name;
    bool ok;
    uint64_t buttons;
    uint8_t stick;
    int32_t x, y;
  };
  const row rows[] = {
      {"A", true, 1, 255, 0, 0},
      {"DOWN", true, 1 << 15, 255, 0, 0},
      {"a", false, 0, 0, 0, 0},
      {"START", false, 0, 0, 0, 0},
      {"STICK_UPLEFT", true, 0, 0, -23170, 23170},
      {"RSTICK_RIGHT", true, 0, 1, 32767, 0},
      {"STICK_DOWN", true, 0, 0, 0, -32767},
      {"STICK_", true, 0, 0, 0, 0},
  };
  for (const row &r : rows) {
    int before;
    host_input_steps(&before);
    EXPECT_EQ(add_step(r.name, 100, 10), r.ok) << r.name;
    int count;
    const input_step *steps = host_input_steps(&count);
    if (!r.ok) continue;
    const input_step &s = steps[count - 1];
    EXPECT_EQ(s.buttons, r.buttons) << r.name;
    EXPECT_EQ(s.stick, r.stick) << r.name;
    EXPECT_EQ(s.x, r.x) << r.name;
    EXPECT_EQ(s.y, r.y) << r.name;
    EXPECT_EQ(s.first, 100u);
    EXPECT_EQ(s.frames, 10u);
  }
  // A full table keeps the steps that have not ended.
  g_present_count = 1000;
  int count;
  host_input_steps(&count);
  while (count < INPUT_STEPS) {
    ASSERT_TRUE(add_step("B", count % 2 ? 0 : 2000, 10));
    host_input_steps(&count);
  }
  ASSERT_TRUE(add_step("X", 1001, 5));
  host_input_steps(&count);
  EXPECT_LT(count, INPUT_STEPS);
  EXPECT_GT(count, INPUT_STEPS / 2 - 20);
  while (count < INPUT_STEPS) {
    ASSERT_TRUE(add_step("B", 5000, 10));
    host_input_steps(&count);
  }
  EXPECT_FALSE(add_step("B", 5000, 10));  // nothing has ended: full
  EXPECT_FALSE(host_input_press("Y", 3));
}

TEST(HostInputSteps, PressFromTheNextFrame) {
  host_input_steps_reset();
  g_present_count = 77;
  ASSERT_TRUE(host_input_press("Y", 3));
  int count;
  const input_step *steps = host_input_steps(&count);
  EXPECT_EQ(steps[count - 1].first, 78u);
  EXPECT_EQ(steps[count - 1].buttons, 1u << BTN_Y);
}

}  // namespace
