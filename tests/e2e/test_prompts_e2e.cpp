// The button prompts end to end: the windowed runner on the test title, with a synthetic game-data folder
// in its romfs. The title draws a texture holding a button sheet's bytes; a key pressed through the
// control channel makes the keyboard the last device, and the title then finds the sheet's cells rewritten
// in its own texture memory while the screenshot shows key caps and mouse icons; a virtual controller's
// press brings back the pristine bytes exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/child.h"
#include "support/prompts_files.h"

std::vector<uint8_t> vk_read_png(const std::string &path, int *w, int *h);

namespace {

void append(const std::string &path, const std::string &lines) { std::ofstream(path, std::ios::app) << lines; }

// Pixels of quad 0 (the sheet's quad, window pixels 24-151 by 26-153 of the 320 x 180 picture) whose every
// channel is above 195: the key caps' faces and the mouse body. The sheet's own colours never are.
int bright_in_sheet_quad(const std::string &png) {
  int w = 0, h = 0;
  std::vector<uint8_t> px = vk_read_png(png, &w, &h);
  if (px.empty()) return -1;
  double s = std::min(w / 320.0, h / 180.0), bx = (w - s * 320) / 2, by = (h - s * 180) / 2;
  int n = 0;
  for (int y = (int)(by + s * 27); y < (int)(by + s * 153); y++)
    for (int x = (int)(bx + s * 25); x < (int)(bx + s * 151); x++) {
      const uint8_t *p = &px[((size_t)y * w + x) * 4];
      n += p[0] > 195 && p[1] > 195 && p[2] > 195;
    }
  return n;
}

TEST(PromptsE2E, KeyboardRedrawsTheTitlesSheetAndAControllerRestoresIt) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work, game;
  const std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
  mkdir((game / "exefs").c_str(), 0755);
  for (const char *f : {"main", "sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(guest + "/exefs/" + f));
  prompts_game_data data = prompts_write_game_data(game / "romfs");
  mkdir((saves / "sdcard").c_str(), 0755);
  write_file(saves / "sdcard/prompts_case.bin", data.sheet[0]);
  std::string control = work / "control.txt", log = work / "out.log";
  write_file(control, "vpad\n");
  chmod(control.c_str(), 0600);
  child_result r;
  std::thread runner([&] {
    r = run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" > out.log 2>&1", guest + "/guest_runner_window", game.path},
                    {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                     "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1", "VORN_CONTROL=" + control,
                     "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1"},
                    work.path, 150);
  });
  // Each step waits for the title's line before the channel gets the next input. Without a controller
  // in use the keyboard counts as the last device: the title waits for a press of the virtual one.
  bool textured = wait_for_text(log, "[guest] ok prompts_sheet_texture\n", 90);
  if (textured) append(control, "vpad 0 0 1\n");
  bool pristine = textured && wait_for_text(log, "[guest] ok prompts_controller_pressed\n", 30);
  if (pristine) append(control, "vpad 0 0 0\n");
  pristine = pristine && wait_for_text(log, "[guest] ok prompts_sheet_pristine\n", 30);
  if (pristine) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    append(control, "shot prompts_plain\n");
    wait_for_text(work / "shots/prompts_plain.png", "", 20);
    append(control, "sdlkey G\n");
  }
  bool rewritten = pristine && wait_for_text(log, "[guest] ok prompts_sheet_rewritten\n", 30);
  if (rewritten) {
    // The renderer sees the changed texture within a few frames; the shot a moment later shows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    append(control, "shot prompts_keys\n");
    wait_for_text(work / "shots/prompts_keys.png", "", 20);
    append(control, "vpad 0 0 1\n");
  }
  runner.join();
  std::string out = read_file(log);
  ASSERT_TRUE(textured) << out;
  ASSERT_TRUE(pristine) << out;
  ASSERT_TRUE(rewritten) << out;
  EXPECT_FALSE(r.timed_out) << out;
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_NE(out.find("[prompts] 5 button sheets read, 10 letters (font 48 px, RGBA8)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[prompts] ui/font/button_glyph.tex (eng): a copy at "), std::string::npos) << out;
  EXPECT_NE(out.find("button glyphs drawn for keyboard and mouse\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[guest] ok prompts_sheet_restored\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[guest] ok all_cases\n"), std::string::npos) << out;
  EXPECT_EQ(bright_in_sheet_quad(work / "shots/prompts_plain.png"), 0);
  EXPECT_GT(bright_in_sheet_quad(work / "shots/prompts_keys.png"), 40) << "no key caps or mouse icons in the shot";
}

}  // namespace
