// The second display through the real vornrecomp on the test title under Xvfb: with SecondDisplay on and
// a test window, the main loop opens the bottom window, and a capture of that window (xwd, decoded by
// FFmpeg), taken while the pause holds the title, shows the empty picture's Dark background over the
// whole window. The title runs on an X server of its own: on the suite's shared display another test's
// window may lie over the bottom window, and a capture of a covered window shows what covers it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "support/child.h"
#include "support/xvfb.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

TEST(SecondDisplayE2E, TheMainLoopOpensTheBottomWindowWithTheBackground) {
  own_xvfb xs("1920x1080x24");
  ASSERT_FALSE(xs.display.empty()) << "Xvfb did not start";
  temp_dir home, saves, work;
  write_file(work / "vornrecomp.ini", "[Dual Screen]\nSecondDisplay = On\nBackground = Dark\n");
  std::string control = work / "control.txt";
  write_file(control, "");
  chmod(control.c_str(), 0600);
  std::string log_path = home.path + "/VORNRecomp/log.txt";
  child_result r;
  std::atomic<bool> ended{false};
  std::thread title([&] {
    r = run_program({VORN_BINARY, k_guest},
                    {"DISPLAY=" + xs.display, "HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                     "VORN_CONFIG=" + (work / "vornrecomp.ini"), "VORN_INFLATE=game", "VORN_CONTROL=" + control,
                     "VORN_SECOND_DISPLAY_WINDOW=320x214",
                     "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_interp.so"},
                    "", 180);
    ended = true;
  });
  auto append = [&](const std::string &line) {
    FILE *f = fopen(control.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs(line.c_str(), f);
    fclose(f);
  };
  // Each wait is for a line or the window's pixels, until the program ends or a deadline passes.
  auto wait_for_line = [&](const char *line, std::chrono::steady_clock::time_point until) {
    std::string log = read_file(log_path);
    while (log.find(line) == std::string::npos && !ended && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = read_file(log_path);
    }
    return log.find(line) != std::string::npos;
  };
  wait_for_line("[second-display] window on", std::chrono::steady_clock::now() + std::chrono::seconds(60));
  // The title runs for about two seconds: the pause holds it while the window is photographed, however
  // slowly the captures run on a loaded machine.
  append("sdlkey Pause\n");
  bool paused = wait_for_line("[pause] paused\n", std::chrono::steady_clock::now() + std::chrono::seconds(30));
  std::string rgb;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && rgb.size() != 320 * 214 * 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child_result x = run_program({"xwd", "-name", "VORN Recomp bottom screen", "-nobdrs", "-silent", "-out",
                                  work / "bottom.xwd"},
                                 {"DISPLAY=" + xs.display});
    if (x.exit_code != 0) continue;
    child_result f = run_program({"ffmpeg", "-v", "error", "-y", "-i", work / "bottom.xwd", "-f", "rawvideo",
                                  "-pix_fmt", "rgb24", work / "bottom.rgb"});
    if (f.exit_code == 0) rgb = read_file(work / "bottom.rgb");
    size_t off = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      off += (uint8_t)rgb[i] != 0x29 || (uint8_t)rgb[i + 1] != 0x2D || (uint8_t)rgb[i + 2] != 0x29;
    if (off) rgb.clear();  // not drawn yet
  }
  if (paused) append("sdlkey Pause\n");  // the same key resumes
  title.join();
  std::string log = read_file(log_path);
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  EXPECT_NE(log.find("[second-display] test: a 320x214 window\n"), std::string::npos) << log;
  EXPECT_NE(log.find("picture 320x214: the panels' HUD parts leave the main screen\n"), std::string::npos) << log;
  EXPECT_EQ(rgb.size(), 320u * 214 * 3) << "no capture of the bottom window showed the Dark background\n" << log;
}

}  // namespace
