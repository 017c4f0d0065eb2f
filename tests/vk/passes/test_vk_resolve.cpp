// The resolve of a multisampled colour target: a 4x companion cleared in a pass of its own is resolved
// into the target's single-sample image when the target is marked dirty, and not otherwise; read back on
// lavapipe under the validation layer.
#include <gtest/gtest.h>

#include <cstring>

#include "nvn/nvn_live.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "nvn/nvn_fixture.h"
#include "vk/exec_lists.h"
#include "vk/vk_draw.h"
#include "vk/vk_fixture.h"
#include "vk/vk_tex_helpers.h"

namespace {


// Fills the 4x companion with `rgba` through a clearing pass, as a multisampled game pass leaves it.
void clear_companion(vk_image *ms, const float rgba[4]) {
  VkFormat format = (VkFormat)ms->format;
  VkRenderPass rp = vk_test_colour_pass(format, (VkSampleCountFlagBits)ms->samples,
                                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = ms->image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view;
  vkCreateImageView(g_vk.dev, &vi, NULL, &view);
  VkFramebufferCreateInfo fi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = rp;
  fi.attachmentCount = 1;
  fi.pAttachments = &view;
  fi.width = ms->width;
  fi.height = ms->height;
  fi.layers = 1;
  VkFramebuffer fb;
  vkCreateFramebuffer(g_vk.dev, &fi, NULL, &fb);
  VkClearValue cv;
  memcpy(cv.color.float32, rgba, 16);
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = rp;
  bi.framebuffer = fb;
  bi.renderArea = {{0, 0}, {ms->width, ms->height}};
  bi.clearValueCount = 1;
  bi.pClearValues = &cv;
  vk_full_barrier(vk_cmd());
  vkCmdBeginRenderPass(vk_cmd(), &bi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdEndRenderPass(vk_cmd());
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  vk_unlock();
  renderer_sync();
  vk_lock();
  vkDestroyFramebuffer(g_vk.dev, fb, NULL);
  vkDestroyImageView(g_vk.dev, view, NULL);
  vkDestroyRenderPass(g_vk.dev, rp, NULL);
}

// Every texel of the 32x32 target equal to `want` (RGBA8 as a little-endian word).
bool target_is(vk_image *im, uint32_t want) {
  std::vector<uint8_t> px = tex_read(im, 0, 0, 4);
  for (size_t k = 0; k + 4 <= px.size(); k += 4) {
    uint32_t got;
    memcpy(&got, px.data() + k, 4);
    if (got != want) {
      log_printf("texel %zu: %08x, not %08x\n", k / 4, got, want);
      return false;
    }
  }
  return px.size() == 32 * 32 * 4;
}

TEST(VkResolve, DirtyCompanionIsResolvedIntoTheTarget) {
  VK_NEED_DISPLAY();
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    uint64_t tex = make_texture_record(32, 32, 37);
    vk_rt rt;
    CHILD_CHECK(rt_image(tex, &rt) && rt.width == 32 && rt.format == VK_FORMAT_R8G8B8A8_UNORM);
    vk_image *im = rt.image;
    vk_lock();
    CHILD_CHECK(vk_ms_resolve != nullptr);
    VkClearColorValue blue = {{0, 0, 1, 1}};
    VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_full_barrier(vk_cmd());
    vkCmdClearColorImage(vk_cmd(), im->image, VK_IMAGE_LAYOUT_GENERAL, &blue, 1, &range);
    vk_image *ms = vk_tex_ms(im, 4);
    CHILD_CHECK(ms && ms->samples == 4);
    const float magenta[4] = {1, 0, 1, 1};
    clear_companion(ms, magenta);
    struct row {
      uint8_t dirty;
      uint32_t want;
    } rows[] = {
        {0, 0xFFFF0000u},  // clean: the companion's contents are not taken
        {1, 0xFFFF00FFu},  // dirty: resolved
    };
    for (const row &c : rows) {
      im->ms_dirty = c.dirty;
      vk_ms_resolve(im);
      CHILD_CHECK(im->ms_dirty == 0);
      CHILD_CHECK(target_is(im, c.want));
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A depth target's 4x companion holds a different depth (and stencil) in sample 0 than in the others: a
// clear leaves (0.25, 0x42) everywhere, then a draw masked to samples 1-3 writes 0.75 (and stencil 0)
// there. The resolve takes sample 0 only, where an average would give 0.625.
TEST(VkResolve, DepthResolveTakesSampleZero) {
  VK_NEED_DISPLAY();
  const uint32_t formats[] = {51, 53};  // D32F, D24S8 (held as D24S8 or D32S8)
  for (uint32_t nvn_format : formats) {
    nvn_boot();
    temp_dir dir;
    child_result r = vk_run(dir, {}, [&] {
      vk_rt rt;
      CHILD_CHECK(rt_depth_image(make_texture_record(32, 32, nvn_format), &rt));
      vk_image *im = rt.image;
      vk_lock();
      vk_image *ms = vk_tex_ms(im, 4);
      CHILD_CHECK(ms && ms->samples == 4);
      test_image c;
      c.img = ms->image;
      c.fmt = (VkFormat)ms->format;
      c.w = ms->width;
      c.h = ms->height;
      c.samples = VK_SAMPLE_COUNT_4_BIT;
      c.aspect = ms->aspect;
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = ms->image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = c.fmt;
      vi.subresourceRange = {ms->aspect, 0, 1, 0, 1};
      VK_CHECK(vkCreateImageView(g_vk.dev, &vi, nullptr, &c.view));
      test_pass p = make_pass({}, {}, &c, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
      test_pipe pipe = make_pipe(p, "clear.vert", "clear.frag.none", VK_SAMPLE_COUNT_4_BIT, 0xE, true);
      VkClearValue clear = {};
      clear.depthStencil = {0.25f, 0x42};
      const float push[12] = {0, 0, 0, 0, 0.75f};
      vk_full_barrier(vk_cmd());
      draw_fullscreen(p, pipe, VK_NULL_HANDLE, push, &clear, 1);
      im->ms_dirty = 1;
      vk_ms_resolve(im);
      CHILD_CHECK(!im->ms_dirty);
      bool d24 = im->format == VK_FORMAT_D24_UNORM_S8_UINT;
      std::vector<uint8_t> depth = tex_read(im, 0, 0, 4, 1, VK_IMAGE_ASPECT_DEPTH_BIT);
      bool stencil = (im->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) && g_vk.stencil_export;
      std::vector<uint8_t> st8 = stencil ? tex_read(im, 0, 0, 1, 1, VK_IMAGE_ASPECT_STENCIL_BIT) : std::vector<uint8_t>();
      vk_unlock();
      float quarter = 0.25f;
      uint32_t want;
      memcpy(&want, &quarter, 4);
      if (d24) want = 4194304;  // 0.25 in 24-bit UNORM
      for (size_t k = 0; k < 32 * 32; k++) {
        uint32_t v;
        memcpy(&v, &depth[4 * k], 4);
        if (d24) v &= 0xFFFFFF;
        if (v != want) log_printf("depth %zu: %#x, want %#x\n", k, v, want);
        CHILD_CHECK(v == want);
        if (stencil) CHILD_CHECK(st8[k] == 0x42);
      }
      return 0;
    });
    SCOPED_TRACE(nvn_format);
    EXPECT_VK_OK(r);
  }
}

}  // namespace
