// The settings panel's binding captures end to end: vornrecomp runs the test title in the contract form on an
// X server of the test's own, keys go in through xdotool and a virtual controller through the debug control
// channel. Controls, Game actions, the Simple layout and the controller set, a row's Set: a press of the
// virtual controller binds it; a Keybinds capture takes a typed key; the save shortcut writes both, read
// back by the action layer's and the settings layer's own loaders.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "input/act_live.h"
#include "e2e/forge_title_run.h"
#include "input/actions.h"
#include "shell/config.h"
#include "support/child.h"
#include "support/xvfb.h"
#include "support/xwin.h"

namespace {

bool wait_until(const std::function<bool()> &cond, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

TEST(SettingsBindingsE2E, AControllerPressAndATypedKeyAreBoundAndSaved) {
  own_xvfb x("1600x900x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  forge_title_run title({});
  temp_dir home, work;
  mkdirs(title.saves / "sdcard");
  write_file(title.saves / "sdcard/panel_frames.txt", "6000\n");  // about 100 s of frames
  const std::string user = home / "VORNRecomp", ini = user + "/vornrecomp.ini", log = user + "/log.txt";
  mkdirs(user);
  write_file(ini, "[Display]\nMode = Windowed\nResolution = 1280x720\n[Performance]\nLoadingIndicator = Off\n"
                  "[Controls]\nBackgroundInput = On\n");
  const std::string control = work / "control.txt";
  write_file(control, "vpad\n");
  chmod(control.c_str(), 0600);
  child_result run;
  std::thread program([&] {
    std::vector<std::string> env = title.env();
    for (std::string e : {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "DISPLAY=" + x.display,
                          "VORN_CONTROL=" + control, std::string("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1")})
      env.push_back(e);
    run = run_program({VORN_BINARY, title.game.path}, env, home.path, 180);
  });
  auto logged = [&](const std::string &line, double s = 30) {
    return wait_until([&] { return read_file(log).find(line) != std::string::npos; }, s);
  };
  bool playing = logged("[guest] forge: more frames", 90) && logged("[control] vpad 1: attached\n", 20);
  unsigned long win = playing ? x_find_window(x.display, "VORN Recomp") : 0;
  auto keys = [&](const std::vector<std::string> &names) {
    for (const std::string &k : names) {
      child_result r = run_program({"xdotool", "windowfocus", "--sync", std::to_string(win), "key", "--delay", "120", k},
                                   {"DISPLAY=" + x.display}, "", 20);
      if (r.exit_code != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a few frames between a user's keys
    }
    return true;
  };
  // A press and release of a virtual controller button, each held for some frames; the channel is only ever
  // appended to, as it is tailed.
  auto pad = [&](int button) {
    for (int state : {1, 0}) {
      FILE *f = fopen(control.c_str(), "a");
      if (!f) return false;
      fprintf(f, "vpad 0 %d %d\n", button, state);
      fclose(f);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return true;
  };
  std::vector<std::string> downs10(10, "Down");
  // F1; R1 twice to the Controls tab; its eleventh row opens the game actions; Layout: Simple; Control scheme:
  // Controller; five rows down the first action row, Attack X; Set; the controller's B.
  bool opened = win && keys({"F1"}) && logged("settings open\n", 10);
  bool on_controls = opened && pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) && pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  bool in_actions = on_controls && keys(downs10) && keys({"Down", "Return"});
  bool simple = in_actions && keys({"Down", "Down", "Return", "Home", "Return"});
  bool controller = simple && keys({"Down", "Return", "Home", "Return"});
  bool capturing = controller && keys({"Down", "Down", "Down", "Down", "Down", "Return", "Return"});
  bool pressed = capturing && pad(SDL_CONTROLLER_BUTTON_B);
  // Escape back to the Controls tab at its game actions row: the row above opens the keybinds; Move forward:
  // Set key; K; Escape; the save shortcut.
  bool key_captured = pressed && keys({"Escape", "Up", "Return", "Return", "Return", "k"});
  action_profile saved;
  memset(&saved, 0, sizeof saved);
  ActBinding row{};
  int state = -1;
  bool written = key_captured && keys({"Escape", "ctrl+s"}) &&
                 wait_until([&] { return read_file(ini).find("MoveUp = K") != std::string::npos; }, 15);
  bool actions_saved = written && act_load(ini.c_str(), &saved) && (state = act_row_state(&saved, 0, 0, &row)) == 1;
  // Escape closes the panel; the window's close brings it back on its exit dialog: Down to "Exit game", Enter.
  bool exited = written && keys({"Escape"}) && logged("settings closed\n", 10) && x_close_window(x.display, win) &&
                wait_until([&] {
                  std::string l = read_file(log);
                  return l.rfind("settings open\n") > l.find("settings closed\n");
                }, 10) &&
                keys({"Down", "Return"});
  if (!exited && win) {  // a case that failed ends the program as a user who gave up would: two closes
    x_close_window(x.display, win);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x_close_window(x.display, win);
  }
  program.join();
  std::string text = read_file(log);
  ASSERT_TRUE(playing) << text;
  ASSERT_TRUE(opened) << text;
  ASSERT_TRUE(capturing) << text;
  ASSERT_TRUE(written) << read_file(ini) << text;
  ASSERT_TRUE(actions_saved) << "row state " << state << "\n" << read_file(ini) << text;
  EXPECT_EQ(saved.Layout, 1);
  EXPECT_EQ(saved.Scheme, 1);
  EXPECT_EQ(saved.Enable, 1) << "a binding turns the rebinding on";
  ASSERT_EQ(row.count, 1u);
  EXPECT_EQ(row.alt[0].n, 1u);
  EXPECT_EQ(row.alt[0].codes[0], (input_code)IN_PAD + (input_code)SDL_CONTROLLER_BUTTON_B);
  setenv("VORN_CONFIG", ini.c_str(), 1);
  config_load();
  unsetenv("VORN_CONFIG");
  EXPECT_EQ(config_editable().Keybinds[0][0], SDL_SCANCODE_K);
  EXPECT_EQ(config_editable().Keybinds[0][1], 0);
  EXPECT_TRUE(exited) << text;
  EXPECT_EQ(run.exit_code, 0) << text;
}

}  // namespace
