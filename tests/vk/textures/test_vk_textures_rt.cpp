// Render-target images on lavapipe: resolution-scaled targets at the render size divided by powers of two
// (rounded either way), multisampled companions kept while they match, and RGBA8 targets widened to 16
// bits with their contents carried over.
#include <cstring>

#include "shell/config.h"
#include "vk/vk_tex_helpers.h"

namespace {

struct scale_case {
  uint32_t w, h, flags;
  bool scaled;
};
const scale_case k_scale[] = {
    {322, 182, 8, true},  {161, 91, 8, true}, {81, 46, 8, true},  {80, 45, 8, true},  // quarter, both roundings
    {81, 45, 8, true},    {100, 50, 8, false}, {161, 91, 0, false},                  // not a target
};

TEST(VkTexturesRt, RenderTargetsFollowTheRenderScale) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    g_rscale[0] = g_rscale[1] = 2.0f;
    g_render_size[0] = 322, g_render_size[1] = 182;
    for (const scale_case &c : k_scale) {
      nvn_texture *t = (nvn_texture *)calloc(1, sizeof(nvn_texture));
      t->target = 1, t->format = 37, t->width = c.w, t->height = c.h, t->levels = 1, t->flags = c.flags;
      vk_image *im = vk_tex(t, 1);
      uint32_t f = c.scaled ? 2 : 1;
      CHILD_CHECK(im->width == c.w * f && im->height == c.h * f);
      CHILD_CHECK(im->scale_x == (float)f && im->scale_y == (float)f);
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] render target 81x46 (format 0x25) made 162x92 (resolution scaling)\n")) << r.output;
}

TEST(VkTexturesRt, CompanionsAndWidening) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    nvn_texture *t = (nvn_texture *)calloc(1, sizeof(nvn_texture));
    t->target = 1, t->format = 37, t->width = 32, t->height = 16, t->levels = 1;
    vk_image *im = vk_tex(t, 1);
    vk_image *m = vk_tex_ms(im, 4);
    CHILD_CHECK(m && m->samples == 4 && m->gpu_owned && vk_tex_ms(im, 4) == m);
    CHILD_CHECK(vk_tex_ms(im, 2) == nullptr);  // lavapipe has 1 and 4 samples only
    // A guest texture asking for a count the device lacks gets the next one below it.
    nvn_texture *odd = (nvn_texture *)calloc(1, sizeof(nvn_texture));
    odd->target = 1, odd->format = 37, odd->width = 8, odd->height = 8, odd->levels = 1, odd->samples = 7;
    CHILD_CHECK(vk_tex(odd, 1)->samples == 4);
    nvn_texture *d = (nvn_texture *)calloc(1, sizeof(nvn_texture));
    d->target = 1, d->format = 51, d->width = 32, d->height = 16, d->levels = 1;
    vk_image *dm = vk_tex_ms(vk_tex(d, 1), 4);
    vk_image *readable = vk_tex_ms_readable(dm);
    CHILD_CHECK(dm && readable && readable->samples == 4);
    destroy_image(readable);
    free(readable);
    // Widening keeps the contents, at 16 bits a channel.
    VkClearColorValue c = {};
    c.float32[0] = 1.0f, c.float32[3] = 1.0f;
    VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(vk_cmd(), im->image, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &all);
    vk_rt_widen(t, 1);
    CHILD_CHECK(im->format == VK_FORMAT_R16G16B16A16_UNORM && im->wide == 1 && !im->ms);
    std::vector<uint8_t> got = tex_read(im, 0, 0, 8);
    uint16_t px[4];
    memcpy(px, got.data(), 8);
    CHILD_CHECK(px[0] == 0xFFFF && px[1] == 0 && px[3] == 0xFFFF);
    vk_rt_widen(t, 0);
    CHILD_CHECK(im->format == VK_FORMAT_R8G8B8A8_UNORM && im->wide == 0);
    got = tex_read(im, 0, 0, 4);
    CHILD_CHECK(got[0] == 255 && got[1] == 0 && got[3] == 255);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] MSAA image 32x16 x2 failed (-11)\n")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] render target 32x16 (1 levels) wide\n")) << r.output;
  EXPECT_TRUE(r.has_line("[vk] render target 32x16 (1 levels) RGBA8\n")) << r.output;
}

// CPU pixels handed to a texture go to level 0 at the next use (clipped to the image) and end guest uploads.
TEST(VkTexturesRt, PendingPixelsUploadOnce) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    nvn_texture *t = tex_make(37, 4, 4, 1, 0);
    vk_image *im = vk_tex(t, 0);
    uint8_t px[8 * 6 * 4];
    for (size_t i = 0; i < sizeof px; i++) px[i] = (uint8_t)(i + 1);
    renderer_upload_rgba(t, px, 8, 6, 32);  // larger than the image
    CHILD_CHECK(im->gpu_owned && im->pending);
    vk_tex(t, 0);
    CHILD_CHECK(!im->pending);
    std::vector<uint8_t> got = tex_read(im, 0, 0, 4);
    for (uint32_t y = 0; y < 4; y++) CHILD_CHECK(memcmp(&got[y * 16], px + y * 32, 16) == 0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

}  // namespace
