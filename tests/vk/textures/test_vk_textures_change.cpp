// When renderer images are refilled from guest memory: the stagger of static textures, a change making a
// texture dynamic, images the GPU writes never refilled, the periodic full hash and its per-frame budget,
// page-write tracking (a fake platform tracker), deferred destruction waiting for the GPU, and a finalized
// texture leaving no pool slot, hook or image behind.
#include <cstring>
#include <vector>

#include "nvn/vulkan/renderer.h"
#include "vk/vk_tex_helpers.h"

namespace {

// First frame at or after `from` on which a static texture at this record address is checked.
uint64_t stagger_frame(const nvn_texture *t, uint64_t from) {
  uint64_t f = from;
  while ((f + ((uint64_t)(uintptr_t)t >> 6)) % 8) f++;
  return f;
}

uint32_t first_texel(const vk_image *im) {
  std::vector<uint8_t> got = tex_read(im, 0, 0, 4);
  uint32_t v;
  memcpy(&v, got.data(), 4);
  return v;
}

TEST(VkTexturesChange, StaticTexturesAreCheckedOnTheirStaggerFrameThenEveryFrame) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    g_present_count = 1000;
    nvn_texture *t = tex_make(37, 16, 16, 1, 0);
    gput32((uint32_t)t->storage, 0x11111111);
    vk_image *im = vk_tex(t, 0);
    CHILD_CHECK(im->uploaded && !im->dynamic && first_texel(im) == 0x11111111);
    gput32((uint32_t)t->storage, 0x22222222);
    uint64_t due = stagger_frame(t, 1001);
    for (g_present_count = 1001; g_present_count < due; g_present_count++) {
      vk_tex(t, 0);
      CHILD_CHECK(first_texel(im) == 0x11111111);
    }
    vk_tex(t, 0);
    CHILD_CHECK(first_texel(im) == 0x22222222 && im->dynamic);
    // Dynamic from now on: the next frame sees the next change, a second look in the same frame does not.
    g_present_count++;
    gput32((uint32_t)t->storage, 0x33333333);
    vk_tex(t, 0);
    CHILD_CHECK(first_texel(im) == 0x33333333);
    gput32((uint32_t)t->storage, 0x44444444);
    vk_tex(t, 0);
    CHILD_CHECK(first_texel(im) == 0x33333333);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkTexturesChange, ImagesTheGpuWritesAreNeverRefilled) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    nvn_texture *t = tex_make(37, 16, 16, 1, 0);
    gput32((uint32_t)t->storage, 0x11111111);
    vk_image *im = vk_tex(t, 0);
    CHILD_CHECK(vk_tex(t, 1) == im && im->gpu_owned);
    VkClearColorValue c = {};
    c.uint32[0] = 0x55;
    VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(vk_cmd(), im->image, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &all);
    uint32_t gpu = first_texel(im);
    for (int i = 0; i < 20; i++) {
      gput32((uint32_t)t->storage, 0x1000 + i);
      g_present_count++;
      vk_tex(t, 0);
    }
    CHILD_CHECK(first_texel(im) == gpu && gpu != 0x11111111);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

// A change at a byte the sampled hash skips is found only by the periodic full hash: after 120 frames, and
// only while the frame's budget holds the texture's size.
TEST(VkTexturesChange, PeriodicFullHashesKeepToTheBudget) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    g_present_count = 0;
    nvn_texture *small = tex_make(37, 256, 256, 1);    // 256 KiB: fits the budget
    nvn_texture *big = tex_make(37, 2048, 1024, 1);    // 8 MiB: never fits
    CHILD_CHECK(tegra_total_size(&big->layout) > VK_FULL_HASH_BUDGET);
    vk_image *si = vk_tex(small, 0), *bi = vk_tex(big, 0);
    uint64_t s0 = si->hash, b0 = bi->hash;
    g_guest_base[small->storage + 1] ^= 0xff;  // byte 1: between two sampled bytes
    g_guest_base[big->storage + 1] ^= 0xff;
    uint64_t seen = 0;
    for (g_present_count = 1; g_present_count < 300 && !seen; g_present_count++) {
      vk_tex(small, 0);
      vk_tex(big, 0);
      if (si->hash != s0) seen = g_present_count;
    }
    CHILD_CHECK(seen >= 120 && seen < 128);
    for (; g_present_count < 400; g_present_count++) vk_tex(big, 0);
    CHILD_CHECK(bi->hash == b0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

TEST(VkTexturesChange, PageTrackingSkipsUnwrittenTextures) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run_tracked(dir, [] {
    nvn_texture *t = tex_make(37, 16, 16, 1, 0);
    t->flags |= NVN_TEXTURE_FLAG_LINEAR;  // linear storage: dynamic, looked at every frame
    t->stride = 64;
    gput32((uint32_t)t->storage, 0x11111111);
    vk_image *im = vk_tex(t, 0);
    CHILD_CHECK(im->dynamic && first_texel(im) == 0x11111111);
    gput32((uint32_t)t->storage, 0x22222222);  // written, but the tracker was not told
    g_present_count++;
    vk_tex(t, 0);
    CHILD_CHECK(first_texel(im) == 0x11111111);
    g_fake_written.push_back((uintptr_t)(g_guest_base + (t->storage & ~4095ull)));
    g_present_count++;
    vk_tex(t, 0);
    CHILD_CHECK(first_texel(im) == 0x22222222);
    CHILD_CHECK(vk_page_gen(t->storage) == im->page_gen && im->page_gen > 1);
    CHILD_CHECK(vk_pages_changed(0x1000, 16, 0, nullptr) == -1);  // below the window
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_EQ(r.output.find("no page write tracking"), std::string::npos) << r.output;
}

TEST(VkTexturesChange, DeferredObjectsWaitForTheirSubmission) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    vk_lock();
    nvn_texture *t = tex_make(37, 16, 16, 1, 0);
    vk_image *im = vk_tex(t, 0);
    uint32_t before = vk_dead_count();
    destroy_image(im);
    CHILD_CHECK(vk_dead_count() == before + 1 && !im->image);
    vk_collect_dead();  // the submission that used it is still being recorded
    CHILD_CHECK(vk_dead_count() == before + 1);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
    renderer_sync();
    vk_lock();
    vk_collect_dead();
    CHILD_CHECK(vk_dead_count() == 0);
    vk_unlock();
    return 0;
  });
  EXPECT_VK_OK(r);
}

nvn_texture *g_forgotten;
void forget(nvn_texture *t) { g_forgotten = t; }

TEST(VkTexturesChange, AFinalizedTextureLeavesNoReferenceBehind) {
  VK_NEED_DISPLAY();
  temp_dir dir;
  child_result r = vk_run(dir, {}, [] {
    nvn_boot();
    nvn_desc_pool *pool = (nvn_desc_pool *)nvn_live_alloc(NVN_KIND_TEXTURE_POOL);
    auto *entries = (nvn_texture_pool_entry *)calloc(4, sizeof(nvn_texture_pool_entry));
    pool->count = 4;
    pool->entries = (uint64_t)(uintptr_t)entries;
    CHILD_CHECK(nvn_pool_table_add(g_texture_pools, (uint64_t)(uintptr_t)pool));
    CHILD_CHECK(vk_on_texture_destroyed(forget));
    vk_lock();
    nvn_texture *t = tex_make(37, 16, 16, 1, 0);
    nvn_texture *other = tex_make(37, 16, 16, 1, 0);
    CHILD_CHECK(vk_tex(t, 0));
    entries[1].texture = entries[3].texture = (uint64_t)(uintptr_t)t;
    entries[2].texture = (uint64_t)(uintptr_t)other;
    vk_unlock();
    backend_texture_destroyed(t);
    CHILD_CHECK(entries[1].texture == 0 && entries[3].texture == 0 && entries[2].texture != 0);
    CHILD_CHECK(g_forgotten == t && t->image == 0);
    backend_texture_destroyed(other);  // a second one: the line is logged once
    return 0;
  });
  EXPECT_VK_OK(r);
  size_t at = r.output.find("[tex] a texture finalized while in 2 texture pool slot(s): emptied (logged once)\n");
  EXPECT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("a texture finalized", at + 10), std::string::npos) << r.output;
}

}  // namespace
