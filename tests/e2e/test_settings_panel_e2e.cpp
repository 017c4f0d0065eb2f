// The settings panel end to end: vornrecomp runs the test title in the contract form, whose frame update
// builds the overlay's frames, on an X server of the test's own; keys go in only as a user gives them
// (xdotool through XTEST to the focused window). F1 opens the panel, "Reset this tab" and the save shortcut
// write the settings file, Right on "Window mode" and the shortcut again store the next mode, a click on the
// Misc tab and the Rebalanced HP preset store its factors, Escape closes it; screenshots show the panel
// where it must be and nowhere else.
// A window close brings the panel back on its exit dialog, whose "Exit game" ends the program with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mods/mods_fixture.h"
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

// The hunter theme's colours the panel alone draws: the tab bar's, the frame's red band and its gold.
bool panel_colour(uint32_t p) { return p == 0x6C2E2E || p == 0xB0221E || p == 0xDEBE28; }

struct Shot {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  // Where the first pixel of the panel's colours outside (inside) the rectangle is, for a failure's message.
  std::string first(int x0, int y0, int x1, int y1, bool inside) const {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        uint32_t p = px[(size_t)y * w + x];
        if (in == inside && panel_colour(p)) {
          char t[64];
          snprintf(t, sizeof t, "%06X at %d,%d", p, x, y);
          return t;
        }
      }
    return "none";
  }
  // Kept as a PPM picture to look at.
  void save(const std::string &path) const {
    std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint32_t p : px) out += {(char)(p >> 16), (char)(p >> 8), (char)p};
    write_file(path, out);
  }
  int count(int x0, int y0, int x1, int y1, bool inside) const {
    int n = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        if (in == inside && panel_colour(px[(size_t)y * w + x])) n++;
      }
    return n;
  }
};

TEST(SettingsPanelE2E, ResetSaveCloseAndExitThroughTheKeyboard) {
  own_xvfb x("1600x900x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  temp_dir home, saves, game;
  const std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
  mkdirs(game / "exefs");
  write_file(game / "exefs/main", read_file(guest + "/main_forge.nso"));
  for (const char *f : {"sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(guest + "/exefs/" + f));
  mkdirs(saves / "sdcard");
  write_file(saves / "sdcard/panel_frames.txt", "6000\n");  // about 100 s of frames
  const std::string user = home / "VORNRecomp", ini = user + "/vornrecomp.ini", log = user + "/log.txt";
  mkdirs(user);
  write_file(ini, "[Display]\nMode = Windowed\nResolution = 1280x720\nFOV = 1.5\n[Performance]\nLoadingIndicator = Off\n"
                  "[Anti-aliasing]\nFXAA = Off\n");
  child_result run;
  std::thread program([&] {
    run = run_program({VORN_BINARY, game.path},
                      {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                       "DISPLAY=" + x.display, "VORN_INFLATE=game",
                       "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_title.so"},
                      home.path, 180);
  });
  auto logged = [&](const std::string &line, double s = 30) {
    return wait_until([&] { return read_file(log).find(line) != std::string::npos; }, s);
  };
  bool playing = logged("[guest] forge: more frames", 90);
  unsigned long win = playing ? x_find_window(x.display, "VORN Recomp") : 0;
  x_rect wr;
  bool placed = win && x_window_rect(x.display, win, &wr);
  auto keys = [&](const std::vector<std::string> &names) {
    for (const std::string &k : names) {
      child_result r = run_program({"xdotool", "windowfocus", "--sync", std::to_string(win), "key", "--delay", "120", k},
                                   {"DISPLAY=" + x.display}, "", 20);
      if (r.exit_code != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a few frames between a user's keys
    }
    return true;
  };
  auto shot = [&] {
    Shot s;
    s.px = x_screenshot(x.display, wr);
    s.w = wr.w, s.h = wr.h;
    return s;
  };
  // The panel's computed place (mode 0): 56 of the overlay's fonts wide (12 pixels at 720 lines and below)
  // within the margins, centred, the margin below the top; its height follows its rows, so its bottom is
  // found by the frame's red band along the bottom edge (inside the 2-pixel border).
  auto panel_rect = [](const Shot &s, int *x0, int *y0, int *x1, int *y1) {
    float font = 12 * std::max(s.h / 720.0f, 1.0f), margin = std::min(s.w * 0.025f, 16.0f);
    float width = std::min(s.w - 2 * margin, 56 * font);
    *x0 = (int)((s.w - width) / 2), *x1 = *x0 + (int)width, *y0 = (int)margin, *y1 = -1;
    for (int y = 0; y < s.h; y++)
      if (s.px[(size_t)y * s.w + s.w / 2] == 0xB0221E) *y1 = y + 1 + 2;
    return *y1 > *y0 + 40;
  };
  bool opened = placed && keys({"F1"}) && logged("settings open\n", 30);
  Shot open_shot;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool found = false;
  if (opened) {
    found = wait_until([&] {
      open_shot = shot();
      return panel_rect(open_shot, &x0, &y0, &x1, &y1);
    }, 30);
  }
  // End, Enter: "Reset this tab" asks; Down, Enter: reset; Ctrl+S saves; Escape closes.
  bool typed = found && keys({"End", "Return", "Down", "Return", "ctrl+s"});
  bool saved = typed && wait_until([&] { return read_file(ini).find("FOV = 1.5") == std::string::npos; }, 30);
  // Home to "Window mode", Right: the mode after the default one; Ctrl+S.
  static const char *const modes[3] = {"Windowed", "Fullscreen", "Borderless"};
  const int next_mode = (config_defaults().Mode + 1) % 3;
  bool moded = saved && keys({"Home", "Right", "ctrl+s"}) &&
               wait_until([&] { return read_file(ini).find(std::string("Mode = ") + modes[next_mode] + "\n") !=
                                       std::string::npos; }, 30);
  // The Misc tab by a click on its label (the first of the tab bar's second row: the label's first pixel
  // that is not the bar's colour, on that row's middle line), then the Rebalanced preset: Home to the
  // first switch, Tab past the other five and "Original", Enter; Ctrl+S.
  bool misc_clicked = false;
  if (moded) {
    Shot bar = shot();
    int bx = x0 + 4, by = y0 + 30;
    while (by + 1 < bar.h && bar.px[(size_t)(by + 1) * bar.w + bx] == 0x6C2E2E) by++;
    int row_y = by - 12, label_x = -1;
    for (int x = bx; x < x1 - 4 && label_x < 0; x++)
      if (bar.px[(size_t)row_y * bar.w + x] != 0x6C2E2E) label_x = x;
    if (label_x > 0) {
      auto xdo = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, {"DISPLAY=" + x.display}, "", 20).exit_code == 0;
      };
      misc_clicked = xdo({"mousemove", "--window", std::to_string(win), std::to_string(label_x + 3), std::to_string(row_y)});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      misc_clicked = misc_clicked && xdo({"click", "1"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  bool preset = misc_clicked && keys({"Home", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return", "ctrl+s"}) &&
                wait_until([&] { return read_file(ini).find("1Player = 0.74") != std::string::npos; }, 30);
  bool closed = preset && keys({"Escape"}) && logged("settings closed\n", 30);
  Shot closed_shot;
  if (closed) {
    wait_until([&] {
      closed_shot = shot();
      return closed_shot.count(0, 0, 0, 0, false) == 0;
    }, 30);
  }
  // The window's close: the panel shows its exit dialog; Down to "Exit game", Enter.
  bool asked = closed && x_close_window(x.display, win) &&
               wait_until([&] { return read_file(log).rfind("settings open\n") > read_file(log).find("settings closed\n"); }, 30);
  bool exited = asked && keys({"Down", "Return"});
  if (!exited && win) {  // a case that failed ends the program as a user who gave up would: two closes
    x_close_window(x.display, win);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x_close_window(x.display, win);
  }
  program.join();
  int code = run.exit_code;
  std::string text = read_file(log);
  ASSERT_TRUE(playing) << text;
  ASSERT_TRUE(placed) << text;
  ASSERT_TRUE(opened) << text;
  std::string keep = std::string(VORN_BUILD_DIR) + "/tests/settings_panel_e2e";
  mkdirs(keep);
  open_shot.save(keep + "/open.ppm");
  closed_shot.save(keep + "/closed.ppm");
  ASSERT_TRUE(found) << "no panel in the screenshot\n" << text;
  // Where the panel is: centred, 16 pixels down; its colours inside, none outside.
  EXPECT_GT(open_shot.count(x0, y0, x1, y1, true), 100);
  EXPECT_EQ(open_shot.px[(size_t)(y0 + 3) * open_shot.w + (x0 + x1) / 2], 0xB0221Eu) << "the red band at the top";
  EXPECT_EQ(open_shot.px[(size_t)(y0 + 30) * open_shot.w + x0 + 4], 0x6C2E2Eu) << "the tab bar";
  // (c0 over the title's picture: #321918 at alpha 0xEC, beside the rows)
  uint32_t back = open_shot.px[(size_t)(y0 + 100) * open_shot.w + x0 + 4];
  EXPECT_TRUE(back == 0x2E1716 || back == 0x2E1816) << std::hex << back;
  EXPECT_EQ(open_shot.count(x0, y0, x1, y1, false), 0)
      << open_shot.first(x0, y0, x1, y1, false) << "; the panel at " << x0 << "," << y0 << " - " << x1 << "," << y1;
  ASSERT_TRUE(typed);
  ASSERT_TRUE(saved) << read_file(ini) << text;
  ASSERT_TRUE(moded) << read_file(ini) << text;
  ASSERT_TRUE(misc_clicked) << "no Misc tab found in the tab bar";
  ASSERT_TRUE(preset) << read_file(ini) << text;
  EXPECT_TRUE(closed) << text;
  EXPECT_EQ(closed_shot.count(0, 0, 0, 0, false), 0) << "the panel still shows after Escape";
  // The file read back by the real loader: the Display tab's defaults, the other lines kept.
  std::string file = read_file(ini);
  EXPECT_NE(file.find("FXAA = Off"), std::string::npos) << file;
  EXPECT_NE(file.find("LoadingIndicator = Off"), std::string::npos) << file;
  setenv("VORN_CONFIG", ini.c_str(), 1);
  config_load();
  unsetenv("VORN_CONFIG");
  Config want = config_defaults();
  EXPECT_EQ(config_editable().Mode, next_mode);
  EXPECT_EQ(config_editable().FOV, want.FOV);
  const float rebalanced[4] = {0.74f, 1.0f, 1.26f, 1.48f};
  for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(config_editable().hp.players[k], rebalanced[k]) << k;
  EXPECT_TRUE(asked) << text;
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("[exit] code 0 (closed normally)\n"), std::string::npos) << text;
}

}  // namespace
