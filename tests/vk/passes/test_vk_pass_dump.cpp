// A one-frame render-pass dump on lavapipe: a depth-only pass is saved as grey levels spread over the
// range of its depths below 1.0 (and as raw floats), a colour pass as its picture and its alpha, with the
// dump's log lines; the files are read back with stb_image and the dump ends after its frame.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "nvn/vulkan/draw/hud.h"
#include "nvn/vulkan/passes/pass_dump.h"
#include "nvn/vulkan/renderer.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"

namespace {

// Column bands of the depth pass: the depth each clears and the grey level that depth is saved as.
struct band {
  int x0, x1;
  float depth;
  int grey;
};
const band k_bands[] = {{0, 8, 0.25f, 0}, {8, 16, 0.5f, 127}, {16, 24, 0.75f, 254}, {24, 32, 1.0f, 255}};

TEST(VkPassDump, OneFrameOfPassesIsSaved) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    uint64_t color = make_texture_record(32, 32, 37), depth = make_texture_record(32, 32, 51);
    g_dump_request = 1;
    backend_present((void *)(uintptr_t)color);  // takes the request: the next frame is dumped
    CHILD_CHECK(g_dump_active && g_dump_request == 0);
    rt_lister d;
    d.targets(0, depth);
    d.clear_ds(1, 0, 0, 1.0f);
    for (const band &b : k_bands) {
      d.scissor(b.x0, 0, b.x1 - b.x0, 32);
      d.clear_ds(1, 0, 0, b.depth);
    }
    d.run();
    rt_lister c;
    c.targets(color, 0);
    c.scissor(0, 0, 32, 32);
    c.clear_color(0, 0xF, {1, 0, 0, 1});
    c.scissor(0, 0, 16, 32);
    c.clear_color(0, 0xF, {0, 1, 0, 0});
    c.run();
    backend_present((void *)(uintptr_t)color);
    CHILD_CHECK(!g_dump_active);
    rt_lister after;
    after.targets(color, 0);
    after.clear_color(0, 0xF, {0, 0, 1, 1});
    after.run();
    return 0;
  });
  EXPECT_VK_OK(r);
  const std::string &out = r.output;
  EXPECT_NE(out.find("[dump] pass 000: depth only, 0 draws, range 0.25..0.75 | \n"), std::string::npos) << out;
  EXPECT_NE(out.find("[dump]   clear -1 mask 0 depth 1 stencil 0 (after 0 draws)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 32x32 f0x7e\n"), std::string::npos) << out;  // the depth pass's begin line
  EXPECT_NE(out.find("[dump] pass 001: 0 draws, nvn fmt 0x25, max value 1 | \n"), std::string::npos) << out;
  size_t done = out.find("[dump] frame 0 done\n");
  ASSERT_NE(done, std::string::npos) << out;
  EXPECT_EQ(out.find("[dump]", done + 1), std::string::npos) << "the dump ended after its frame:\n" << out;

  int w, h, n;
  unsigned char *p = stbi_load((dir / "shots/pass_000_depth_32x32.png").c_str(), &w, &h, &n, 4);
  ASSERT_NE(p, nullptr) << out;
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 32);
  std::ifstream raw(dir / "shots/pass_000_depth.raw", std::ios::binary);
  std::vector<char> floats((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  ASSERT_EQ(floats.size(), 32u * 32 * 4);
  for (int y = 0; y < 32; y++)
    for (const band &b : k_bands)
      for (int x = b.x0; x < b.x1; x++) {
        const unsigned char *q = p + 4 * (y * 32 + x);
        EXPECT_EQ(q[0], b.grey) << x << "," << y;
        EXPECT_TRUE(q[0] == q[1] && q[1] == q[2] && q[3] == 255);
        float v;
        memcpy(&v, &floats[4 * (y * 32 + x)], 4);
        EXPECT_EQ(v, b.depth);
      }
  stbi_image_free(p);

  unsigned char *rgb = stbi_load((dir / "shots/pass_001_f37_32x32.png").c_str(), &w, &h, &n, 4);
  unsigned char *alpha = stbi_load((dir / "shots/pass_001_alpha.png").c_str(), &w, &h, &n, 4);
  ASSERT_TRUE(rgb && alpha) << out;
  int bad = 0;
  for (int k = 0; k < 32 * 32; k++) {
    bool green = k % 32 < 16;
    uint32_t got, want = green ? 0xFF00FF00u : 0xFF0000FFu;
    memcpy(&got, rgb + 4 * k, 4);
    bad += got != want;
    bad += alpha[4 * k] != (green ? 0 : 255) || alpha[4 * k + 3] != 255;
  }
  EXPECT_EQ(bad, 0);
  stbi_image_free(rgb);
  stbi_image_free(alpha);
}

// A HUD-trace request is taken at the next present and then covers two frames.
TEST(VkPassDump, AHudTraceCoversTwoFrames) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    uint64_t color = make_texture_record(32, 32, 37);
    g_hudtrace_request = 1;
    for (int k = 0; k < 4; k++) backend_present((void *)(uintptr_t)color);
    CHILD_CHECK(g_hudtrace_request == 0 && g_hudtrace_active == 0);
    return 0;
  });
  EXPECT_VK_OK(r);
  size_t lines = 0;
  for (size_t at = 0; (at = r.output.find("[hud] frame done\n", at)) != std::string::npos; at++) lines++;
  EXPECT_EQ(lines, 2u) << r.output;
}

}  // namespace
