// Passes and clears through test-built lists on lavapipe under the validation layer: clears of some
// channels and drawn clears change exactly the channels asked for, clears share the pass of their
// targets until a render-target record changes them, a pass without targets is 16x16, and with MSAA 4x a
// pass over the 3D picture whose targets the next records clear whole is drawn multisampled without any
// fill from the picture, leaving the depth it never wrote unresolved; a models pass over a finished picture
// fills its companions from the picture (expand pipelines) so that resolving them gives the picture back.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>

#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "shell/config.h"
#include "nvn/vulkan/frame/shots.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"
#include "vk/vk_tex_helpers.h"

namespace {

enum : uint32_t { FMT_RGBA8 = 37, FMT_D32F = 51, SIZE = 32 };

child_result run_case(const vk_case &c, const std::function<int()> &body) {
  nvn_boot();
  temp_dir dir;
  return vk_run(dir, c, body);
}

// The cases of multisampled pictures run with this.
vk_case msaa_4x() {
  vk_case c;
  c.ini += "[Anti-aliasing]\nMSAA = 4x\n";
  return c;
}

// A colour and a depth-stencil record of the 3D picture's size.
struct picture_targets {
  uint64_t color, depth;
};
picture_targets make_picture_targets(uint32_t depth_format = FMT_D32F) {
  uint32_t w = g_render_host[0], h = g_render_host[1];
  return {make_texture_record(w, h, FMT_RGBA8), make_texture_record(w, h, depth_format)};
}

// One list over both targets: scissor 0 when `scissor` has a width, colour target 0 cleared to `rgba`,
// then depth (with stencil value and mask).
void clear_both(const picture_targets &t, std::vector<float> rgba, float depth, std::array<int32_t, 4> scissor = {},
                uint64_t stencil = 0, uint64_t stencil_mask = 0) {
  rt_lister l;
  l.targets(t.color, t.depth);
  if (scissor[2]) l.scissor(scissor[0], scissor[1], scissor[2], scissor[3]);
  l.clear_color(0, 0xF, rgba);
  l.clear_ds(1, stencil, stencil_mask, depth);
  l.run();
}

// Every texel of a 32x32 RGBA8 target: `inside` within rect, `outside` elsewhere.
bool rgba_is(uint64_t texture, const int rect[4], uint32_t inside, uint32_t outside) {
  vk_rt rt;
  if (!rt_image_existing(texture, &rt)) return false;
  vk_lock();
  std::vector<uint8_t> px = tex_read(rt.image, 0, 0, 4);
  vk_unlock();
  int bad = 0;
  for (int y = 0; y < (int)SIZE; y++)
    for (int x = 0; x < (int)SIZE; x++) {
      uint32_t got;
      memcpy(&got, &px[(y * SIZE + x) * 4], 4);
      bool in = x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] && y < rect[1] + rect[3];
      uint32_t want = in ? inside : outside;
      if (got != want && bad++ < 4) log_printf("texel %d,%d: %08x, want %08x\n", x, y, got, want);
    }
  return bad == 0;
}

// Resolves a colour and a depth target (when marked) and reads colour, depth and, when `stencil`, the
// stencil back.
struct target_bytes {
  std::vector<uint8_t> colour, depth, stencil;
};
target_bytes resolve_and_read(vk_image *c, vk_image *d, bool stencil = false) {
  target_bytes out;
  vk_lock();
  vk_ms_resolve(c);
  vk_ms_resolve(d);
  out.colour = tex_read(c, 0, 0, 4);
  out.depth = tex_read(d, 0, 0, 4, 1, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (stencil) out.stencil = tex_read(d, 0, 0, 1, 1, VK_IMAGE_ASPECT_STENCIL_BIT);
  vk_unlock();
  return out;
}

TEST(VkClears, ClearsOfSomeChannelsChangeOnlyThose) {
  VK_NEED_DISPLAY();
  // RGBA8 texels as little-endian words (0xAABBGGRR): the first clear leaves blue, alpha 0; the second
  // clears yellow with alpha 1 through the mask.
  struct row {
    uint32_t mask;
    bool drawn;     // VORN_CLEAR_DRAW: even whole clears are drawn
    uint32_t want;  // inside the scissor
  } rows[] = {
      {0x7, false, 0x0000FFFFu},  // red, green, blue: alpha kept
      {0x1, false, 0x00FF00FFu},
      {0x8, false, 0xFFFF0000u},  // alpha only
      {0xA, false, 0xFFFFFF00u},
      {0xF, true, 0xFF00FFFFu},
  };
  for (const row &c : rows) {
    vk_case vc;
    if (c.drawn) vc.env.push_back("VORN_CLEAR_DRAW=1");
    child_result r = run_case(vc, [&] {
      uint64_t tex = make_texture_record(SIZE, SIZE, FMT_RGBA8);
      rt_lister l;
      l.targets(tex, 0);
      l.clear_color(0, 0xF, {0, 0, 1, 0});
      l.scissor(4, 6, 10, 12);
      l.clear_color(0, c.mask, {1, 1, 0, 1});
      l.run();
      const int rect[4] = {4, 6, 10, 12};
      CHILD_CHECK(rgba_is(tex, rect, c.want, 0x00FF0000u));
      return 0;
    });
    SCOPED_TRACE(c.mask);
    EXPECT_VK_OK(r);
  }
}

TEST(VkClears, ClearsShareThePassOfTheirTargets) {
  VK_NEED_DISPLAY();
  child_result r = run_case({}, [] {
    uint64_t a = make_texture_record(SIZE, SIZE, FMT_RGBA8), b = make_texture_record(SIZE, SIZE, FMT_RGBA8);
    struct row {
      bool other;  // a render-target record naming other targets between the clears
      uint64_t passes;
    } rows[] = {{false, 1}, {true, 2}};
    for (const row &c : rows) {
      rt_lister l;
      l.targets(a, 0);
      l.clear_color(0, 0xF, {1, 0, 0, 1});
      l.targets(c.other ? b : a, 0);  // the same targets again change nothing
      l.clear_color(0, 0xF, {0, 1, 0, 1});
      uint64_t before = stat_passes;
      l.run();
      CHILD_CHECK(stat_passes - before == c.passes);
    }
    // A pass without targets still has a size.
    rt_lister empty;
    empty.targets(0, 0);
    empty.clear_color(0, 0xF, {1, 1, 1, 1});
    empty.run();
    CHILD_CHECK(g_pass.w == 16 && g_pass.h == 16 && g_pass.natt == 0);
    return 0;
  });
  EXPECT_VK_OK(r);
}

// With MSAA 4x, targets of the 3D picture's size, cleared whole by the records right after the one that
// begins the pass, are drawn through their 4x companions; nothing is filled from the picture.
TEST(VkClears, AFullyClearedPictureIsDrawnMultisampledWithoutAFill) {
  VK_NEED_DISPLAY();
  child_result r = run_case(msaa_4x(), [] {
    CHILD_CHECK(g_vk.msaa == 4);
    uint32_t w = g_render_host[0], h = g_render_host[1];
    CHILD_CHECK(w && h);
    picture_targets t = make_picture_targets();
    clear_both(t, {0, 0, 1, 1}, 0.25f);
    vk_rt c, d;
    CHILD_CHECK(rt_image_existing(t.color, &c) && rt_image_existing(t.depth, &d));
    CHILD_CHECK(c.image->ms && c.image->ms->samples == 4 && d.image->ms && d.image->ms->samples == 4);
    CHILD_CHECK(c.image->ms_dirty && d.image->ms_dirty && c.image->ms_current && d.image->ms_current);
    target_bytes got = resolve_and_read(c.image, d.image);
    const std::vector<uint8_t> &px = got.colour, &dv = got.depth;
    for (size_t k = 0; k < (size_t)w * h; k++) {
      uint32_t p, z;
      memcpy(&p, &px[4 * k], 4);
      memcpy(&z, &dv[4 * k], 4);
      CHILD_CHECK(p == 0xFFFF0000u);
      float f = 0.25f;
      CHILD_CHECK(memcmp(&z, &f, 4) == 0);
    }
    // A second pass over the same targets clears only colour: the depth companion is current, so the
    // pass is multisampled again, and its depth, never written, is not marked for a resolve.
    rt_lister again;
    again.targets(t.color, t.depth);
    again.clear_color(0, 0xF, {0, 1, 0, 1});
    again.run();
    CHILD_CHECK(c.image->ms_dirty && !d.image->ms_dirty);
    // A clear under a partial scissor leaves the picture single-sampled.
    picture_targets plain = make_picture_targets();
    clear_both(plain, {0, 0, 1, 1}, 0.25f, {0, 0, (int32_t)w / 2, (int32_t)h});
    vk_rt pc;
    CHILD_CHECK(rt_image_existing(plain.color, &pc) && !pc.image->ms && !pc.image->ms_dirty);
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_EQ(r.output.find("for 3D models drawn over a finished"), std::string::npos) << r.output;
}

// A models pass (colour target 0 stamped as this frame's finished 3D picture, the game's FXAA pass seen,
// a depth clear beginning it) is drawn multisampled over the finished picture: the companions are filled
// from the single-sample images, so resolving them gives back the picture and the depth it had, with only
// what the multisampled pass cleared changed.
TEST(VkClears, AModelsPassFillsItsCompanionsFromThePicture) {
  VK_NEED_DISPLAY();
  const uint32_t depth_formats[] = {FMT_D32F, 53};  // D24S8: the fill then copies the stencil too
  for (uint32_t depth_format : depth_formats) {
    child_result r = run_case(msaa_4x(), [&] {
      if (!g_vk.sample_shading) return 0;  // models passes need sample-rate shading
      uint32_t w = g_render_host[0], h = g_render_host[1];
      picture_targets t = make_picture_targets(depth_format);
      backend_present((void *)(uintptr_t)t.color);  // a frame number above 0 to stamp the picture with
      // A partial scissor: the finished picture is drawn single-sampled.
      clear_both(t, {1, 0, 0, 1}, 0.25f, {0, 0, (int32_t)w, (int32_t)h - 1}, 0x3C, 0xFF);
      vk_rt ct, dt;
      CHILD_CHECK(rt_image_existing(t.color, &ct) && rt_image_existing(t.depth, &dt) && !ct.image->ms);
      bool d24 = dt.image->format == VK_FORMAT_D24_UNORM_S8_UINT;
      bool stencil = (dt.image->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && g_vk.stencil_export;
      target_bytes before = resolve_and_read(ct.image, dt.image, stencil);
      vk_lock();
      ct.image->ms_present = g_present_count;
      aa_pass_frame = g_present_count;
      vk_unlock();
      rt_lister models;
      models.targets(0, 0);
      models.targets(t.color, t.depth);
      models.scissor(0, 0, 8, 8);
      models.clear_ds(1, 0, 0, 0.5f);
      models.run();
      CHILD_CHECK(ct.image->ms && dt.image->ms && ct.image->ms_dirty && dt.image->ms_dirty);
      target_bytes after = resolve_and_read(ct.image, dt.image, stencil);
      CHILD_CHECK(after.colour == before.colour);
      CHILD_CHECK(after.stencil == before.stencil);
      float half = 0.5f;
      uint32_t half_bits;
      memcpy(&half_bits, &half, 4);
      for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
          size_t k = 4 * ((size_t)y * w + x);
          uint32_t got, old;
          memcpy(&got, &after.depth[k], 4);
          memcpy(&old, &before.depth[k], 4);
          if (d24) got &= 0xFFFFFF, old &= 0xFFFFFF;
          if (!(x < 8 && y < 8)) CHILD_CHECK(got == old);
          else if (d24) CHILD_CHECK(got >= 0x7FFFFF && got <= 0x800000);
          else CHILD_CHECK(got == half_bits);
        }
      return 0;
    });
    SCOPED_TRACE(depth_format);
    EXPECT_VK_OK(r);
    EXPECT_NE(r.output.find("[vk] MSAA 4x for 3D models drawn over a finished"), std::string::npos) << r.output;
  }
}

// A picture drawn multisampled is presented from its resolved image: the screenshot shows the clear.
TEST(VkClears, AMultisampledPictureIsResolvedForThePresent) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run_shown(dir, msaa_4x(), [] {
    picture_targets t = make_picture_targets();
    clear_both(t, {0, 1, 0, 1}, 1.0f);
    vk_rt rt;
    CHILD_CHECK(rt_image_existing(t.color, &rt) && rt.image->ms_dirty);
    CHILD_CHECK(vk_request_shot("msaa.png"));
    backend_present((void *)(uintptr_t)t.color);
    CHILD_CHECK(!rt.image->ms_dirty);
    vk_wait_for_file("shots/msaa.png");
    return 0;
  });
  EXPECT_VK_OK(r);
  int w, h, n;
  unsigned char *p = stbi_load((dir / "shots/msaa.png").c_str(), &w, &h, &n, 4);
  ASSERT_NE(p, nullptr) << r.output;
  const unsigned char *mid = p + 4 * ((h / 2) * w + w / 2);
  EXPECT_EQ(mid[0] | mid[1] << 8 | mid[2] << 16, 0x00FF00) << (int)mid[0] << "," << (int)mid[1] << "," << (int)mid[2];
  stbi_image_free(p);
}

}  // namespace
