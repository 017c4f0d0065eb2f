// The second display through the real vornrecomp on the test title under Xvfb: with SecondDisplay on and
// a test window, the main loop opens the bottom window, and a capture of that window (xwd, decoded by
// FFmpeg) shows the empty picture's Dark background over the whole window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/child.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

TEST(SecondDisplayE2E, TheMainLoopOpensTheBottomWindowWithTheBackground) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens real windows: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work;
  write_file(work / "vornrecomp.ini", "[Dual Screen]\nSecondDisplay = On\nBackground = Dark\n");
  std::string log_path = home.path + "/VORNRecomp/log.txt";
  child_result r;
  std::atomic<bool> ended{false};
  std::thread title([&] {
    r = run_program({VORN_BINARY, k_guest},
                    {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                     "VORN_CONFIG=" + (work / "vornrecomp.ini"), "VORN_INFLATE=game",
                     "VORN_SECOND_DISPLAY_WINDOW=320x214",
                     "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_interp.so"},
                    "", 120);
    ended = true;
  });
  // The window line, then a moment for the window to be mapped and drawn; the title runs for about two
  // seconds (longer on a loaded machine), so the capture is retried until it holds the whole picture or
  // the program has ended.
  std::string log, rgb;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log.find("[second-display] window on") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = read_file(log_path);
  }
  while (!ended && rgb.size() != 320 * 214 * 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child_result x = run_program({"xwd", "-name", "VORN Recomp bottom screen", "-nobdrs", "-silent", "-out",
                                  work / "bottom.xwd"});
    if (x.exit_code != 0) continue;
    child_result f = run_program({"ffmpeg", "-v", "error", "-y", "-i", work / "bottom.xwd", "-f", "rawvideo",
                                  "-pix_fmt", "rgb24", work / "bottom.rgb"});
    if (f.exit_code == 0) rgb = read_file(work / "bottom.rgb");
    size_t off = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      off += (uint8_t)rgb[i] != 0x29 || (uint8_t)rgb[i + 1] != 0x2D || (uint8_t)rgb[i + 2] != 0x29;
    if (off) rgb.clear();  // not drawn yet
  }
  title.join();
  log = read_file(log_path);
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  EXPECT_NE(log.find("[second-display] test: a 320x214 window\n"), std::string::npos) << log;
  EXPECT_NE(log.find("picture 320x214: the panels' HUD parts leave the main screen\n"), std::string::npos) << log;
  EXPECT_EQ(rgb.size(), 320u * 214 * 3) << "no capture of the bottom window showed the Dark background\n" << log;
}

}  // namespace
