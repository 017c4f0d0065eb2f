// Menu learning end to end: vornrecomp (every guest function but the list update in the interpreter) on
// the test title's menu variant (tests/guest/menu_cases.c, menu2d.h). The title draws a five-row list as
// the game draws its 2D menus, one draw per piece with its 2D matrix in a uniform block at vertex slot 0,
// depth test off, at the render height the settings give; its list update sits at the game's
// list-update address, under the menu pointer's widget hook, and moves the cursor one row every 24
// frames. The control channel's `pieces` command logs a frame's pieces as the binding stage reported
// them, and the bar's moves against the widget's cursor are learned into menus_learned.txt in the user
// folder (beside the settings file) on the second consistent sighting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "guest/menu2d.h"
#include "support/child.h"

namespace {

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The piece line the binding stage's report logs for a piece of the title.
std::string piece_line(float x, float y, float z, float sx, float sy) {
  char t[160];
  snprintf(t, sizeof t, "[pieces] z %.1f pos %.1f,%.1f m0 %.2f m1 0.00 m4 0.00 m5 %.2f\n", z, x, y, sx, sy);
  return t;
}

TEST(MenuE2E, TheTitlesPiecesReachMenuLearningAndItsListIsLearnedOnTheSecondSighting) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work, game;
  const std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
  mkdir((game / "exefs").c_str(), 0755);
  write_file(game / "exefs/main", read_file(guest + "/main_menu.nso"));
  for (const char *f : {"sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(guest + "/exefs/" + f));
  mkdir((saves / "sdcard").c_str(), 0755);
  // 200 frames, the cursor one row down at frames 24, 48 and 72.
  write_file(saves / "sdcard/menu_case.txt", "200 24 3\n");
  // The game renders at the title's picture size, so that its draws are the 2D pieces of the interface.
  const std::string user = home / "VORNRecomp";
  mkdir(user.c_str(), 0755);
  write_file(user + "/vornrecomp.ini", "[Display]\nMode = Windowed\nResolution = 640x360\nRenderResolution = 320x180\n"
                                       "[Performance]\nLoadingIndicator = Off\n");
  std::string control = work / "control.txt", log = user + "/log.txt";
  write_file(control, "");
  chmod(control.c_str(), 0600);
  child_result r;
  std::thread runner([&] {
    r = run_program({VORN_BINARY, game.path},
                    {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                     "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1", "VORN_CONTROL=" + control, "VORN_MENULEARN_LOG=1",
                     "VORN_VK_VALIDATION=1",
                     "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_menu.so"},
                    work.path, 150);
  });
  // The pieces of one frame once the menu draws; then the learned line.
  bool drawing = wait_for_text(log, "[guest] ok menu_setup\n", 90);
  if (drawing) std::ofstream(control, std::ios::app) << "pieces\n";
  bool logged = drawing && wait_for_text(log, "[pieces] frame done: ", 30);
  bool learned = drawing && wait_for_text(log, "[menuptr] learned menu ", 60);
  runner.join();
  std::string out = r.output + read_file(log);
  ASSERT_TRUE(drawing) << out;
  EXPECT_FALSE(r.timed_out) << out;
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_NE(out.find("[guest] ok menu_frames_presented\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[guest] ok menu_cursor_row\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[guest] ok all_cases\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("[guest] FAIL"), std::string::npos) << out;
  EXPECT_EQ(out.find("VUID-"), std::string::npos) << out;

  // One frame's pieces: every piece the title drew, as its matrix had it, and nothing else.
  ASSERT_TRUE(logged) << out;
  size_t done = out.find("[pieces] frame done: ");
  EXPECT_EQ(out.substr(done, out.find('\n', done) - done), "[pieces] frame done: " + std::to_string(MENU_PIECES) + " pieces");
  std::string frame = out.substr(0, done);
  frame = frame.substr(frame.rfind("[pieces] z " + std::to_string((int)MENU_PANEL_Z)));
  EXPECT_EQ(count_of(frame, "[pieces] z "), MENU_PIECES) << frame;
  EXPECT_NE(frame.find(piece_line(MENU_PANEL_X, MENU_PANEL_Y, MENU_PANEL_Z, MENU_PANEL_SX, MENU_PANEL_SY)), std::string::npos)
      << frame;
  for (int row = 0; row < MENU_ROWS; row++)
    EXPECT_NE(frame.find(piece_line(MENU_LABEL_X, MENU_LABEL_Y + row * MENU_ROW_STEP, MENU_LABEL_Z, MENU_LABEL_SX, MENU_LABEL_SY)),
              std::string::npos)
        << frame;
  int bars = 0;
  for (int row = 0; row < MENU_ROWS; row++)
    bars += count_of(frame, piece_line(MENU_BAR_X, MENU_BAR_Y + row * MENU_ROW_STEP, MENU_BAR_Z, MENU_BAR_SX, MENU_BAR_SY));
  EXPECT_EQ(bars, 1) << frame;

  // The geometry: learned after the second step that was found, not the first, and stored as one line.
  ASSERT_TRUE(learned) << out;
  size_t at = out.find("[menuptr] learned menu ");
  EXPECT_EQ(count_of(out.substr(0, at), "[menulearn]   row step: found +0.0,+40.0 at "), 2) << out;
  unsigned id = 0;
  ASSERT_EQ(sscanf(out.c_str() + at, "[menuptr] learned menu %x:", &id), 1);
  EXPECT_GE(id, 0x200000u) << "the widget's id is its caller's return address in the title";
  EXPECT_LT(id, (unsigned)MENU_LIST_FN);
  char want[200];
  snprintf(want, sizeof want, "%08x %.1f %.1f %.1f %.1f 0.0 %.1f %.1f %.2f %.2f 0.0 0.0 0.0 0.0 1 ", id, MENU_BAR_X,
           MENU_BAR_Y, 2 * MENU_BAR_SX, 2 * MENU_BAR_SY, MENU_ROW_STEP, MENU_BAR_Z, MENU_BAR_SX, MENU_BAR_SY);
  std::string learned_file = read_file(user + "/menus_learned.txt");
  EXPECT_EQ(learned_file.find(want), 0u) << learned_file;
  EXPECT_EQ(count_of(learned_file, "\n"), 1) << learned_file;
}

}  // namespace
