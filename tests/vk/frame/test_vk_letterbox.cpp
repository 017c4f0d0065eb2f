// The letterbox as the window shows it: a 1280x720 picture cleared to one colour is presented into
// windows wider, squarer and of its own shape, on an X server of the test's own whose screen holds the
// widest of them (the shared one is only 1920x1080). The screenshot of each frame, the window's whole
// picture with its bars, is decoded by stb_image and by FFmpeg; both must give exactly the picture's
// rectangle in its colour and black everywhere else.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <string>
#include <vector>

#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/frame/shots.h"
#include "support/xvfb.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"

namespace {

// Room for a 2560x1080 window with the frame the start-up keeps free around it; a size no other test's
// server has, so a child that reached another server on the same display number can tell.
const int SCREEN_W = 2600, SCREEN_H = 1200;
const int WRONG_SERVER = 3;

// The picture's colour: each channel an exact 8-bit value, all three different so that swapped channels show.
const uint8_t COLOUR[4] = {51, 102, 204, 255};

struct size_row {
  uint32_t W, H;   // the window
  int x0, y0, x1, y1;  // the pixels the picture covers, end exclusive
};
// 1280x720 scaled by min(W/1280, H/720). In 1000x1000 it spans y = 218.75 .. 781.25: the rows whose
// centres lie inside are 219 .. 780.
const size_row k_sizes[] = {
    {2560, 1080, 320, 0, 2240, 1080},
    {1000, 1000, 0, 219, 1000, 781},
    {1280, 720, 0, 0, 1280, 720},
};

// RGBA pixels of a PNG, by each decoder; empty when it could not be read.
std::vector<uint8_t> decode_ffmpeg(const std::string &path) {
  child_result r = run_program({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  if (r.exit_code != 0) return {};
  return std::vector<uint8_t>(r.output.begin(), r.output.end());
}

// The number of pixels that are not what the letterbox asks, with the first of them described.
size_t letterbox_faults(const std::vector<uint8_t> &px, const size_row &s, std::string *first) {
  size_t bad = 0;
  for (uint32_t y = 0; y < s.H; y++)
    for (uint32_t x = 0; x < s.W; x++) {
      bool in = (int)x >= s.x0 && (int)x < s.x1 && (int)y >= s.y0 && (int)y < s.y1;
      const uint8_t *q = &px[4 * ((size_t)y * s.W + x)];
      bool ok = true;
      for (int c = 0; c < 4; c++) ok &= q[c] == (in ? COLOUR[c] : (c == 3 ? 255 : 0));
      if (ok) continue;
      if (!bad++)
        *first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(q[0]) + " " +
                 std::to_string(q[1]) + " " + std::to_string(q[2]) + " " + std::to_string(q[3]);
    }
  return bad;
}

// Opens the window at the row's size, clears a 1280x720 render target, presents it with a screenshot.
child_result present_into(const temp_dir &dir, const own_xvfb &x, const size_row &s) {
  vk_case c;
  c.ini = "[Display]\nMode = Windowed\nResolution = " + std::to_string(s.W) + "x" + std::to_string(s.H) + "\n";
  c.env.push_back("DISPLAY=" + x.display);
  return vk_run(dir, c, [&] {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) != 0 || m.w != SCREEN_W || m.h != SCREEN_H) {
      log_printf("another server on %s (%dx%d)\n", x.display.c_str(), m.w, m.h);
      return WRONG_SERVER;
    }
    SDL_ShowWindow(ui_window());
    SDL_PumpEvents();
    int ww = 0, wh = 0;
    SDL_GetWindowSize(ui_window(), &ww, &wh);
    CHILD_CHECK(ww == (int)s.W && wh == (int)s.H);
    uint64_t tex = make_texture_record(1280, 720, 37);
    rt_lister l;
    l.targets(tex, 0);
    l.scissor(0, 0, 1280, 720);
    l.clear_color(0, 15, {COLOUR[0] / 255.0f, COLOUR[1] / 255.0f, COLOUR[2] / 255.0f, 1});
    l.run();
    CHILD_CHECK(vk_request_shot("letterbox.png"));
    backend_present((void *)(uintptr_t)tex);
    CHILD_CHECK(g_vk.width == s.W && g_vk.height == s.H);
    vk_wait_for_file("shots/letterbox.png");
    return 0;
  });
}

TEST(VkLetterbox, ThePictureAndItsBarsInLargeWindows) {
  nvn_boot();
  for (const size_row &s : k_sizes) {
    std::string size = std::to_string(s.W) + "x" + std::to_string(s.H);
    temp_dir dir;
    child_result r;
    // Other suites' X servers (in their own folders) can hold the display number's abstract socket: a
    // child that reaches one of those tries again with a fresh server.
    for (int attempt = 0; attempt < 4; attempt++) {
      own_xvfb x((std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24").c_str());
      ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
      r = present_into(dir, x, s);
      if (r.exit_code != WRONG_SERVER) break;
    }
    EXPECT_VK_OK(r);
    EXPECT_TRUE(r.has_line("[vk] swapchain " + size + ", ")) << r.output;
    EXPECT_TRUE(r.has_line("[vk] saved shots/letterbox.png (" + size + ")")) << r.output;
    int w = 0, h = 0;
    std::vector<uint8_t> stb = vk_read_png(dir / "shots/letterbox.png", &w, &h);
    std::vector<uint8_t> ff = decode_ffmpeg(dir / "shots/letterbox.png");
    ASSERT_EQ(w, (int)s.W) << size;
    ASSERT_EQ(h, (int)s.H) << size;
    ASSERT_EQ(stb.size(), (size_t)s.W * s.H * 4) << size;
    ASSERT_EQ(ff.size(), stb.size()) << size;
    std::string first;
    EXPECT_EQ(letterbox_faults(stb, s, &first), 0u) << size << " (stb_image): " << first;
    EXPECT_EQ(letterbox_faults(ff, s, &first), 0u) << size << " (FFmpeg): " << first;
    EXPECT_TRUE(stb == ff) << size;
  }
}

}  // namespace
