// The debug control channel driving the windowed runner (the title with the window, the renderer and the
// host main loop) under Xvfb: a virtual controller attached and pressed through the channel reaches the
// title's own controller poll, and the channel's screenshot and peek commands answer in the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "support/child.h"

namespace {

TEST(ControlE2E, AVirtualPadPressReachesTheTitlesPoll) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "the runner opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work;
  std::string control = work / "control.txt";
  // South on a virtual controller is console B with FaceButtons on Position.
  write_file(control, "vpad\nvpad 0 0 1\nshot control_test\npeek 200000 4\nframe\n");
  chmod(control.c_str(), 0600);
  child_result r = run_program({std::string(VORN_BUILD_DIR) + "/guest/guest_runner_window", std::string(VORN_BUILD_DIR) + "/guest"},
                               {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1", "VORN_CONTROL=" + control,
                                "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1"},
                               work.path, 120);
  ASSERT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[control] vpad 1: attached\n")) << r.output;
  EXPECT_TRUE(r.has_line("[input] gamepad in use: Virtual pad 1 (1234:0001)")) << r.output;
  EXPECT_TRUE(r.has_line("[guest] npad buttons 00000002\n")) << r.output;
  EXPECT_TRUE(r.has_line("[peek] 00200000:")) << r.output;
  EXPECT_TRUE(r.has_line("[control] frame ")) << r.output;
  struct stat st;
  EXPECT_EQ(stat((work / "shots/control_test.png").c_str(), &st), 0) << r.output;
}

}  // namespace
