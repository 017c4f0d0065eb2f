// Screenshots of presented frames: names from plugins and keys are plain file names under shots/; a
// requested shot, a burst and VORN_SHOT_AT frames are written as PNG files of the window picture, read
// back here with stb_image and with FFmpeg; an unwritable shots folder is reported and leaves no file.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include "vk/vk_fixture.h"

namespace {

TEST(VkShots, NamesAreFileNamesOnly) {
  struct row {
    const char *name;
    bool ok;
  } rows[] = {
      {"one.png", true},      {"frame 2.png", true}, {"../one.png", false},  {"a/b.png", false},
      {"a\\b.png", false},    {"..", false},         {"a..b.png", false},    {"", false},
      {"/etc/passwd", false}, {nullptr, false},
  };
  for (const row &r : rows) EXPECT_EQ(shot_name_ok(r.name), r.ok) << (r.name ? r.name : "(null)");
  std::string long_name(250, 'a');
  EXPECT_FALSE(shot_name_ok(long_name.c_str()));
}

// Every pixel of a decoded PNG of the expected size is opaque black (the window's clear; nothing is
// drawn into it yet).
bool black_png_stb(const std::string &path, int w, int h) {
  int pw, ph, n;
  unsigned char *p = stbi_load(path.c_str(), &pw, &ph, &n, 4);
  if (!p) return false;
  bool ok = pw == w && ph == h;
  for (int k = 0; ok && k < w * h; k++) ok = p[4 * k] == 0 && p[4 * k + 1] == 0 && p[4 * k + 2] == 0 && p[4 * k + 3] == 255;
  stbi_image_free(p);
  return ok;
}
bool black_png_ffmpeg(const std::string &path, int w, int h) {
  child_result r = run_program({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  if (r.exit_code != 0 || r.output.size() != (size_t)w * h * 4) return false;
  for (size_t k = 0; k < r.output.size(); k++)
    if ((uint8_t)r.output[k] != (k % 4 == 3 ? 255 : 0)) return false;
  return true;
}

TEST(VkShots, RequestedBurstAndNumberedShotsArePngFiles) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  vk_case c;
  c.env.push_back("VORN_SHOT_AT=2,x");
  child_result r = vk_run(dir, c, [] {
    SDL_ShowWindow(ui_window());
    SDL_PumpEvents();
    CHILD_CHECK(!vk_request_shot("../escape.png"));
    CHILD_CHECK(vk_request_shot("one.png"));
    backend_present(nullptr);  // frame 1: the requested shot
    backend_present(nullptr);  // frame 2: VORN_SHOT_AT
    CHILD_CHECK(vk_request_burst("b", 2));
    for (int k = 0; k < 3; k++) backend_present(nullptr);
    CHILD_CHECK(vk_wait_for_file("shots/one.png") && vk_wait_for_file("shots/frame_00002.png"));
    CHILD_CHECK(vk_wait_for_file("shots/b_0.png") && vk_wait_for_file("shots/b_1.png"));
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] screenshot name refused")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] saved shots/one.png (320x180)")) << r.output;
  for (const char *f : {"shots/one.png", "shots/frame_00002.png", "shots/b_0.png", "shots/b_1.png"}) {
    EXPECT_TRUE(black_png_stb(dir / f, 320, 180)) << f;
    EXPECT_TRUE(black_png_ffmpeg(dir / f, 320, 180)) << f;
  }
  struct stat sb;
  EXPECT_NE(stat((dir / "shots/b_2.png").c_str(), &sb), 0);
  EXPECT_NE(stat((dir / "escape.png").c_str(), &sb), 0);
  EXPECT_NE(stat((dir / "shots/frame_00003.png").c_str(), &sb), 0);
}

TEST(VkShots, AnUnwritableFolderIsReportedAndLeavesNoFile) {
  temp_dir dir;
  write_file(dir / "shots", "a file where the folder should be\n");
  child_result r = run_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 99;
    const uint8_t px[16] = {};
    CHILD_CHECK(!vk_save_png("shots/one.png", px, 2, 2));
    CHILD_CHECK(vk_save_png("two.png", px, 2, 2));
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[vk] saving shots/one.png failed: ")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] saved two.png (2x2)")) << r.output;
  EXPECT_EQ(read_file(dir / "shots"), "a file where the folder should be\n");
  struct stat sb;
  EXPECT_NE(stat((dir / "two.png.tmp").c_str(), &sb), 0);
}

}  // namespace

namespace {

// The exit path waits for the shots still being encoded, so that the shot of one of the last frames
// before the program ends is written; with none in flight the wait returns at once.
TEST(VkShots, AShotStillBeingWrittenIsWaitedForAtExit) {
  temp_dir dir;
  child_result r = run_child([&] {
    if (chdir(dir.path.c_str()) != 0 || mkdir("shots", 0755) != 0) return 99;
    shots_wait_written(0);
    std::vector<uint8_t> px(1920 * 1080 * 4);
    for (size_t k = 0; k < px.size(); k++) px[k] = (uint8_t)(k * 7 + k / 4093);  // slow to compress
    shot_start("shots/last.png", px.data(), 1920, 1080, false);
    shots_wait_written(30000000000ull);
    struct stat sb;
    CHILD_CHECK(stat("shots/last.png", &sb) == 0);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[vk] saved shots/last.png (1920x1080)")) << r.output;
}

}  // namespace
