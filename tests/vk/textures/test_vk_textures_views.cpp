// Views of renderer images on lavapipe: the type conversions and mismatches as a table, swizzles giving
// views of their own, multisampled textures and 3D attachments, clamped ranges, and the placeholder views.
#include <cstring>

#include "vk/vk_tex_helpers.h"

namespace {

enum expect { VIEW, DUMMY, LOGGED_DUMMY, NONE };
struct view_case {
  const char *what;
  uint32_t target, w, h, depth, layers, samples;
  int type, written;
  expect want;
};
const view_case k_views[] = {
    {"2D as 2D", 1, 16, 16, 1, 1, 0, 1, 0, VIEW},
    {"2D as a one-layer array", 1, 16, 16, 1, 1, 0, 4, 0, VIEW},
    {"2D array as 2D", 4, 16, 16, 1, 3, 0, 1, 0, VIEW},
    {"cube as 2D", 8, 16, 16, 1, 1, 0, 1, 0, VIEW},
    {"cube as cube", 8, 16, 16, 1, 1, 0, 3, 0, VIEW},
    {"cube as an array", 8, 16, 16, 1, 1, 0, 4, 0, VIEW},
    {"square 6-layer array as cube", 4, 16, 16, 1, 6, 0, 3, 0, VIEW},
    {"1D as 1D array", 0, 16, 1, 1, 1, 0, 6, 0, VIEW},
    {"3D as 3D", 2, 8, 8, 4, 1, 0, 2, 0, VIEW},
    {"3D as 2D", 2, 8, 8, 4, 1, 0, 1, 0, LOGGED_DUMMY},
    {"2D as 3D", 1, 16, 16, 1, 1, 0, 2, 0, LOGGED_DUMMY},
    {"non-square 6-layer array as cube", 4, 16, 8, 1, 6, 0, 3, 0, LOGGED_DUMMY},
    {"multisampled 2D", 1, 16, 16, 1, 1, 4, 1, 0, DUMMY},
    {"3D written", 2, 8, 8, 4, 1, 0, 2, 1, NONE},
    {"2D array written", 4, 16, 16, 1, 3, 0, 1, 1, VIEW},
};

TEST(VkTexturesViews, TypesConvertOrFallToTheDummy) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    for (const view_case &c : k_views) {
      nvn_texture *t = tex_make(37, c.w, c.h, 1, -1, c.target, c.depth, c.layers);
      t->samples = c.samples;
      if (c.target == 8) t->layout.layers = 6;
      log_printf("case %s\n", c.what);
      VkImageView v = vk_view(t, nullptr, 0, c.written, c.type);
      bool dummy = v && v == vk_dummy_view(c.type);
      CHILD_CHECK((c.want == NONE) == (v == VK_NULL_HANDLE));
      CHILD_CHECK((c.want == DUMMY || c.want == LOGGED_DUMMY) == dummy);
      if (c.want == VIEW) CHILD_CHECK(vk_view(t, nullptr, 0, c.written, c.type) == v);  // cached
    }
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
  // Mismatches are logged; a multisampled texture is not.
  EXPECT_TRUE(r.has_line("case 3D as 2D\n[tex] type mismatch: want 1 have 2 (8x8x4 target 2 fmt 0x25 layers 1)\n")) << r.output;
  EXPECT_TRUE(r.has_line("case 2D as 3D\n[tex] type mismatch: want 2 have 1 (16x16x1 target 1 fmt 0x25 layers 1)\n")) << r.output;
  EXPECT_TRUE(r.has_line("case multisampled 2D\ncase 3D written\n")) << r.output;
}

TEST(VkTexturesViews, SwizzlesRangesAndFormats) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    nvn_texture *t = tex_make(37, 32, 32, 4);
    VkImageView plain = vk_view(t, nullptr, 0, 0, 1);
    nvn_view_copy v = {};
    v.mask = 8;
    memcpy(v.swizzle, "\x05\x04\x03\x02", 4);  // alpha, blue, green, red
    VkImageView swapped = vk_view(t, &v, 1, 0, 1);
    CHILD_CHECK(plain && swapped && plain != swapped);
    CHILD_CHECK(vk_view(t, &v, 0, 0, 1) == plain);  // the view is not used
    memcpy(v.swizzle, "\x09\x09\x09\x09", 4);     // out of range: each component its own
    CHILD_CHECK(vk_view(t, &v, 1, 0, 1) != swapped);
    // Bases past the end are clamped to the last level and layer.
    nvn_view_copy far = {};
    far.mask = 3;
    far.base_level = 99, far.levels = 7, far.base_layer = 40, far.layers = 0;
    CHILD_CHECK(vk_view(t, &far, 1, 0, 1) != VK_NULL_HANDLE);
    // A view format of the same texel size is used; one of another size would be invalid and is not.
    nvn_view_copy fmt = {};
    fmt.mask = 4;
    fmt.format = 56;  // RGBA8 sRGB
    VkImageView srgb = vk_view(t, &fmt, 1, 0, 1);
    CHILD_CHECK(srgb && srgb != plain);
    fmt.format = 41;  // RGBA16F
    CHILD_CHECK(vk_view(t, &fmt, 1, 0, 1) == plain);
    // A depth texture is viewed by its depth alone; a destroyed image's views go with it.
    nvn_texture *d = tex_make(53, 16, 16);
    CHILD_CHECK(vk_view(d, nullptr, 0, 0, 1) != VK_NULL_HANDLE);
    CHILD_CHECK(vk_view(d, nullptr, 0, 1, 1) != VK_NULL_HANDLE);
    uint32_t dead = vk_dead_count();
    destroy_image((vk_image *)(uintptr_t)t->image);
    CHILD_CHECK(vk_dead_count() >= dead + 5);  // four views and the image
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkTexturesViews, PlaceholdersForEveryType) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    vk_lock();
    for (int type = 0; type <= 9; type++) CHILD_CHECK(vk_dummy_view(type) != VK_NULL_HANDLE);
    CHILD_CHECK(vk_dummy_view(7) != vk_dummy_view(1));
    CHILD_CHECK(vk_dummy_view(42) == vk_dummy_view(1) && vk_dummy_view(-3) == vk_dummy_view(1));
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
    renderer_sync();
    return 0;
  });
  EXPECT_VK_OK(r);
}

}  // namespace
