// The bottom-screen developer test through the real vornrecomp on the test title: VORN_BOTTOM_HUD_TEST
// turns the panels on without a second window and writes the empty picture at once; a size of 0 is refused.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <string>

#include "support/child.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

struct title_run {
  temp_dir home, saves;
  child_result r;
  std::string log;
};

// The title through vornrecomp with VORN_BOTTOM_HUD_TEST=size; the log is the user folder's.
void run_title(title_run &t, const std::string &size) {
  const temp_dir &home = t.home, &saves = t.saves;
  t.r = run_program({VORN_BINARY, k_guest},
                               {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                "VORN_INFLATE=game", "VORN_BOTTOM_HUD_TEST=" + size,
                                "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_interp.so"},
                               "", 120);
  t.log = read_file(home.path + "/VORNRecomp/log.txt");
  EXPECT_EQ(t.r.exit_code, 0) << t.r.output << t.log;
}

#define NEED_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)"

TEST(BottomHudE2E, TheTestWritesTheEmptyPictureInTheBackgroundColour) {
  NEED_DISPLAY();
  title_run t;
  run_title(t, "64x48");
  const std::string &log = t.log;
  EXPECT_NE(log.find("[bottom-hud] test: 64x48 without a panel, saved in shots/\n"), std::string::npos) << log;
  std::string png = t.home.path + "/VORNRecomp/shots/bottom_empty.png";
  int w = 0, h = 0, n = 0;
  unsigned char *px = stbi_load(png.c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr) << png << "\n" << log;
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  // The default Background is Dark, without a wallpaper: (0x29, 0x2D, 0x29), opaque, everywhere.
  int off = 0;
  for (int i = 0; i < w * h; i++)
    off += px[4 * i] != 0x29 || px[4 * i + 1] != 0x2D || px[4 * i + 2] != 0x29 || px[4 * i + 3] != 0xFF;
  EXPECT_EQ(off, 0);
  stbi_image_free(px);
}

TEST(BottomHudE2E, ASizeOfZeroStartsNothing) {
  NEED_DISPLAY();
  title_run t;
  run_title(t, "0x600");
  const std::string &log = t.log;
  EXPECT_EQ(log.find("[bottom-hud] test:"), std::string::npos) << log;
  EXPECT_NE(log.find("[exit] code 0"), std::string::npos) << log;
  EXPECT_FALSE(read_file(t.home.path + "/VORNRecomp/shots/bottom_empty.png").size()) << log;
}

}  // namespace
