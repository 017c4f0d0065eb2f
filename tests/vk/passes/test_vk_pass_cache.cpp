// The render-pass cache and the framebuffer table, on lavapipe under the validation layer: passes differ
// by sample count (and slot layout), a full probe window replaces its last slot and the replacement is
// found again, and dropping a view frees every framebuffer made with it.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "nvn/nvn_fixture.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"

namespace {

// The pass/fail check sits in here, so a failing case is reported at this helper's line and told
// apart by the name of the running test.
void run_case(const std::function<int()> &body) {
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run(dir, {}, body);
  EXPECT_VK_OK(r);
}

TEST(VkPassCache, PassesDifferBySampleCountAndSlots) {
  VK_NEED_DISPLAY();
  run_case([] {
    const VkFormat rgba = VK_FORMAT_R8G8B8A8_UNORM, none = VK_FORMAT_UNDEFINED;
    // VK_FORMAT_UNDEFINED marks an unused colour slot. Both two-slot layouts hold one RGBA8
    // attachment but at different indices, and a fragment output writes to a slot by index, so the
    // two must not share a pass.
    const VkFormat one[1] = {rgba}, first_unused[2] = {none, rgba}, second_unused[2] = {rgba, none};
    struct row {
      const VkFormat *formats;
      uint32_t count;
      VkFormat depth;
      uint32_t samples;
    } rows[] = {
        {one, 1, none, 1},          {one, 1, none, 4}, {one, 1, VK_FORMAT_D32_SFLOAT, 1},
        {one, 1, VK_FORMAT_D32_SFLOAT, 4}, {first_unused, 2, none, 1}, {second_unused, 2, none, 1},
        {nullptr, 0, VK_FORMAT_D32_SFLOAT, 1},
    };
    std::vector<VkRenderPass> got;
    for (const row &r : rows) {
      VkRenderPass rp = vk_render_pass(r.formats, r.count, r.depth, r.samples);
      CHILD_CHECK(rp != VK_NULL_HANDLE);
      CHILD_CHECK(vk_render_pass(r.formats, r.count, r.depth, r.samples) == rp);  // cached
      // Comparing with the earlier rows makes the seven passes pairwise distinct, so a key that
      // ignored depth, samples or slot position would fail here.
      for (VkRenderPass other : got) CHILD_CHECK(other != rp);
      got.push_back(rp);
    }
    return 0;
  });
}

// The table slot of a framebuffer as the hash of the table defines it.
uint32_t fb_slot(VkRenderPass rp, VkImageView view, uint32_t w, uint32_t h) {
  // Must stay the same as the table's own hash: otherwise the sizes picked with it would not
  // collide, and the seventeenth framebuffer would add an entry instead of replacing one. Width
  // goes in the high half, so 8x4 and 4x8 give different keys.
  uint64_t k = (uint64_t)rp * 0x9e3779b97f4a7c15ull ^ ((uint64_t)w << 32 | h);
  k = (k ^ (uint64_t)view) * 0xc2b2ae3d27d4eb4full;
  return (uint32_t)(((k >> 32) ^ k) & 1023);
}

VkImageView own_view(VkImage image) {
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8G8B8A8_UNORM;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // The result of the create call is not looked at; a failed creation shows as this null handle,
  // which callers check.
  VkImageView v = VK_NULL_HANDLE;
  vkCreateImageView(g_vk.dev, &vi, nullptr, &v);
  return v;
}

TEST(VkPassCache, AFullProbeWindowReplacesItsLastSlot) {
  VK_NEED_DISPLAY();
  run_case([] {
    vk_rt rt;
    CHILD_CHECK(rt_image(make_texture_record(256, 256, 37), &rt));
    vk_lock();
    const VkFormat f = VK_FORMAT_R8G8B8A8_UNORM;
    VkRenderPass rp = vk_render_pass(&f, 1, VK_FORMAT_UNDEFINED, 1);
    VkImageView view = own_view(rt.image->image);
    // The table has to start empty, or older entries could occupy part of the probe window and
    // shift which framebuffer gets replaced.
    CHILD_CHECK(view && vk_framebuffer_count() == 0);
    // Seventeen sizes whose framebuffers all hash to one slot.
    std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> by_slot;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    // Sizes stop at 256 because a framebuffer may not exceed its 256x256 attachment. The search
    // must succeed: 1024 slots with 16 sizes each take 16384 sizes, so the 16385th at the latest,
    // 65x1, gives some slot its seventeenth. The inner break leaves only the height loop; the
    // filled `sizes` ends the outer one.
    for (uint32_t w = 1; w <= 256 && sizes.empty(); w++)
      for (uint32_t h = 1; h <= 256; h++) {
        auto &v = by_slot[fb_slot(rp, view, w, h)];
        v.push_back({w, h});
        if (v.size() == 17) {
          sizes = v;
          break;
        }
      }
    CHILD_CHECK(sizes.size() == 17);
    auto fb = [&](int i) { return vk_framebuffer(rp, &view, 1, sizes[i].first, sizes[i].second); };
    std::vector<VkFramebuffer> made;
    // Made in order, these fill the 16-slot window from the hashed slot on, which leaves number 15
    // in the last slot.
    for (int i = 0; i < 16; i++) made.push_back(fb(i));
    for (int i = 0; i < 16; i++) CHILD_CHECK(fb(i) == made[i]);
    CHILD_CHECK(vk_framebuffer_count() == 16);
    VkFramebuffer last = fb(16);
    for (VkFramebuffer m : made) CHILD_CHECK(last != m);
    CHILD_CHECK(vk_framebuffer_count() == 16);
    CHILD_CHECK(fb(16) == last);      // the replacement is found again
    CHILD_CHECK(fb(15) != made[15]);  // the one it replaced is made anew
    // Remaking number 15 pushed number 16 out of that same last slot, so the first fifteen still
    // have their original handles.
    for (int i = 0; i < 15; i++) CHILD_CHECK(fb(i) == made[i]);
    vk_framebuffers_forget_view(view);
    CHILD_CHECK(vk_framebuffer_count() == 0);
    // Vulkan forbids destroying a view that pending commands use, so recorded work is submitted
    // and waited for first.
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
    renderer_sync();
    vkDestroyImageView(g_vk.dev, view, nullptr);
    return 0;
  });
}

TEST(VkPassCache, ForgettingAViewFreesEveryFramebufferThatUsedIt) {
  VK_NEED_DISPLAY();
  run_case([] {
    vk_rt rt;
    CHILD_CHECK(rt_image(make_texture_record(64, 64, 37), &rt));
    vk_lock();
    const VkFormat two[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    VkRenderPass rp1 = vk_render_pass(two, 1, VK_FORMAT_UNDEFINED, 1), rp2 = vk_render_pass(two, 2, VK_FORMAT_UNDEFINED, 1);
    VkImageView a = own_view(rt.image->image), b = own_view(rt.image->image);
    CHILD_CHECK(a && b);
    const VkImageView ab[2] = {a, b}, ba[2] = {b, a};
    vk_framebuffer(rp1, &a, 1, 64, 64);
    vk_framebuffer(rp1, &a, 1, 32, 16);
    vk_framebuffer(rp2, ab, 2, 64, 64);
    // Here `a` is the second attachment, so forgetting it has to search beyond the first view of a
    // framebuffer.
    vk_framebuffer(rp2, ba, 2, 8, 8);
    vk_framebuffer(rp1, &b, 1, 64, 64);
    CHILD_CHECK(vk_framebuffer_count() == 5);
    vk_framebuffers_forget_view(a);
    // Four of the five framebuffers contain `a`; only the one made with `b` alone is left.
    CHILD_CHECK(vk_framebuffer_count() == 1);
    vk_framebuffer(rp1, &a, 1, 64, 64);  // made anew
    CHILD_CHECK(vk_framebuffer_count() == 2);
    vk_framebuffers_forget_view(a);
    vk_framebuffers_forget_view(b);
    CHILD_CHECK(vk_framebuffer_count() == 0);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
    renderer_sync();
    vkDestroyImageView(g_vk.dev, a, nullptr);
    vkDestroyImageView(g_vk.dev, b, nullptr);
    return 0;
  });
}

}  // namespace
