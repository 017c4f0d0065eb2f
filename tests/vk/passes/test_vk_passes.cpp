// Clears into render-target images and their picture in the window: a test-built list clears a
// texture (ClearTexture) and then part of it as a bound target under a scissor (ClearColor); the
// image read back holds exactly those colours (clears naming dead records or unbound targets do nothing), and the screenshot of the presented frame shows the
// picture letterboxed with exact black bars.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <cstring>

#include "nvn/nvn_live.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "nvn/vulkan/frame/shots.h"
#include "nvn/nvn_fixture.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"
#include "vk/vk_tex_helpers.h"

namespace {


std::vector<uint8_t> f32s(std::vector<float> v) { return bytes_of(v); }

// Builds: ClearTexture(tex, red); SetRenderTargets(tex); SetScissor(10, 10, 20, 20); ClearColor(0, green).
uint64_t clear_list(uint64_t tex) {
  uint64_t start = galloc(4096, 8);
  list_builder b(start);
  nvn_tex_ref ref = {};
  ref.texture = tex;
  std::vector<uint8_t> payload(sizeof ref);
  memcpy(payload.data(), &ref, sizeof ref);
  std::vector<uint8_t> red = f32s({1, 0, 0, 1});
  payload.insert(payload.end(), red.begin(), red.end());
  b.rec(NVN_OP_CLEAR_TEXTURE, {0, 0, 0, 0, 0, 0, 0}, payload);
  nvn_rt_block rt = {};
  rt.color[0] = tex;
  std::vector<uint8_t> block(sizeof rt);
  memcpy(block.data(), &rt, sizeof rt);
  b.rec(NVN_OP_SET_RENDER_TARGETS, {1}, block);
  b.rec(NVN_OP_SET_SCISSORS, {0, 1}, bytes_of(std::vector<int32_t>{10, 10, 20, 20}));
  b.rec(NVN_OP_CLEAR_COLOR, {0, 0, 15, 0, 0, 0}, f32s({0, 1, 0, 1}));
  // Clears naming no live texture, or a target that is not bound, change nothing.
  ref.texture = tex + 8;
  memcpy(payload.data(), &ref, sizeof ref);
  b.rec(NVN_OP_CLEAR_TEXTURE, {0, 0, 0, 0, 0, 0, 0}, payload);
  b.rec(NVN_OP_CLEAR_COLOR, {7, 0, 15, 0, 0, 0}, f32s({0, 0, 1, 1}));
  b.rec(NVN_OP_CLEAR_COLOR, {1ull << 40, 0, 15, 0, 0, 0}, f32s({0, 0, 1, 1}));
  b.rec(NVN_OP_CLEAR_COLOR, {0, 0, 15, 0, 0, 0});  // no colour in the payload
  b.end();
  return start;
}

TEST(VkPasses, ClearsLandExactlyAndThePictureIsLetterboxed) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run_shown(dir, {}, [] {
    uint64_t tex = make_texture_record(90, 90, 37);
    backend_execute(clear_list(tex));
    vk_rt rt;
    CHILD_CHECK(rt_image_existing(tex, &rt) && rt.width == 90 && rt.format == VK_FORMAT_R8G8B8A8_UNORM);
    vk_image *im = rt.image;
    vk_lock();
    std::vector<uint8_t> texels = tex_read(im, 0, 0, 4);
    vk_unlock();
    CHILD_CHECK(texels.size() == 90 * 90 * 4);
    for (int y = 0; y < 90; y++)
      for (int x = 0; x < 90; x++) {
        bool in = x >= 10 && x < 30 && y >= 10 && y < 30;
        uint32_t want = in ? 0xFF00FF00u : 0xFF0000FFu, got;
        memcpy(&got, texels.data() + 4 * (y * 90 + x), 4);
        if (got != want) log_printf("texel %d,%d: %08x\n", x, y, got);
        CHILD_CHECK(got == want);
      }
    CHILD_CHECK(vk_request_shot("frame.png"));
    backend_present((void *)(uintptr_t)tex);
    vk_wait_for_file("shots/frame.png");
    return 0;
  });
  EXPECT_VK_OK(r);
  // 90x90 in 320x180: scale 2, at x = 70; the square (10..30) lands at 90..130 in x and, with the
  // device's default lower-left window origin (the picture is flipped), at 120..160 in y.
  int w, h, n;
  unsigned char *p = stbi_load((dir / "shots/frame.png").c_str(), &w, &h, &n, 4);
  ASSERT_NE(p, nullptr) << r.output;
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 180);
  int bad = 0;
  for (int y = 0; y < 180; y++)
    for (int x = 0; x < 320; x++) {
      const unsigned char *q = p + 4 * (y * 320 + x);
      uint32_t px = q[0] | q[1] << 8 | q[2] << 16 | (uint32_t)q[3] << 24;
      bool bar = x < 70 || x >= 250;
      bool square = x >= 90 && x < 130 && y >= 120 && y < 160;
      bool edge = (x >= 89 && x <= 130 && y >= 119 && y <= 160) && !square;  // sampled across the square's edge
      bool square_inner = x >= 91 && x < 129 && y >= 121 && y < 159;
      if (bar) bad += px != 0xFF000000u;
      else if (square_inner) bad += px != 0xFF00FF00u;
      else if (!square && !edge) bad += px != 0xFF0000FFu;
    }
  stbi_image_free(p);
  EXPECT_EQ(bad, 0);
}

}  // namespace
