// Depth and stencil targets: test-built lists bind a depth (or depth-stencil) texture beside or without
// a colour target and clear it under scissors; the images read back hold exactly the cleared values,
// aspects the clear did not name keep theirs, and depth target records that name no depth texture
// take no attachment and change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "nvn/nvn_fixture.h"
#include "nvn/nvn_live.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/rt_images.h"
#include "vk/exec_lists.h"
#include "vk/vk_fixture.h"
#include "vk/vk_tex_helpers.h"

namespace {

enum : uint32_t { FMT_RGBA8 = 37, FMT_D32F = 51, FMT_D24S8 = 53, SIZE = 32 };

uint64_t make_texture(uint32_t format) { return make_texture_record(SIZE, SIZE, format); }

// One aspect of a render target's image, `texel` bytes a texel.
std::vector<uint8_t> read_aspect(uint64_t texture, VkImageAspectFlags aspect, uint32_t texel) {
  vk_rt rt;
  if (!rt_image_existing(texture, &rt)) return {};
  vk_lock();
  std::vector<uint8_t> got = tex_read(rt.image, 0, 0, texel, 1, aspect);
  vk_unlock();
  return got;
}

bool in_rect(int x, int y, const int r[4]) { return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]; }

// Every texel of `got` is `inside` within rect and `outside` elsewhere (4-byte texels under `mask`).
bool texels_are(const std::vector<uint8_t> &got, const int rect[4], uint32_t inside, uint32_t outside,
                uint32_t texel = 4, uint32_t mask = ~0u) {
  if (got.size() != (size_t)SIZE * SIZE * texel) return false;
  int bad = 0;
  for (int y = 0; y < (int)SIZE; y++)
    for (int x = 0; x < (int)SIZE; x++) {
      uint32_t v = 0;
      memcpy(&v, &got[(y * SIZE + x) * texel], texel);
      uint32_t want = in_rect(x, y, rect) ? inside : outside;
      if ((v & mask) != (want & mask) && bad++ < 4) log_printf("texel %d,%d: %#x, want %#x\n", x, y, v, want);
    }
  return bad == 0;
}

// Runs a case's body in a renderer child; the body's checks and the validation layer's silence decide.
void run_case(const std::function<int()> &body) {
  nvn_boot();
  temp_dir dir;
  child_result r = vk_run(dir, {}, body);
  EXPECT_VK_OK(r);
}

uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

TEST(VkDepth, ColourAndFloatDepthPassClearsExactly) {
  VK_NEED_DISPLAY();
  run_case([] {
    uint64_t color = make_texture(FMT_RGBA8), depth = make_texture(FMT_D32F);
    rt_lister l;
    l.targets(color, depth);
    l.b.rec(NVN_OP_CLEAR_COLOR, {0, 0, 15, 0, 0, 0}, bytes_of(std::vector<float>{0, 0, 1, 1}));
    l.clear_ds(1, 0, 0, 0.375f);
    l.scissor(4, 8, 12, 6);
    l.clear_ds(1, 0, 0xFF, 0.75f);  // a stencil mask on a format without stencil clears depth only
    l.scissor(20, 20, 4, 4);
    l.clear_ds(0, 0, 0xFF, 0.125f);  // neither depth nor any stencil to clear: nothing
    l.scissor(0, 0, 0, 0);
    l.clear_ds(1, 0, 0, 0.5f);  // an empty scissor clears nothing
    l.run();
    const int rect[4] = {4, 8, 12, 6}, none[4] = {0, 0, 0, 0};
    CHILD_CHECK(texels_are(read_aspect(depth, VK_IMAGE_ASPECT_DEPTH_BIT, 4), rect, bits(0.75f), bits(0.375f)));
    CHILD_CHECK(texels_are(read_aspect(color, VK_IMAGE_ASPECT_COLOR_BIT, 4), none, 0, 0xFFFF0000u));
    return 0;
  });
}

// D24S8 is held as D24_UNORM_S8_UINT where the device renders it, else as D32_SFLOAT_S8_UINT: the depth
// read back is compared in the format the image has.
TEST(VkDepth, DepthStencilClearsTouchOnlyTheNamedAspects) {
  VK_NEED_DISPLAY();
  run_case([] {
    uint64_t ds = make_texture(FMT_D24S8);
    rt_lister l;
    l.targets(0, ds);  // a pass of the depth-stencil target alone
    l.clear_ds(1, 0x15A, 0xFF, 1.0f);  // the stencil value's low 8 bits
    l.scissor(2, 3, 10, 9);
    l.clear_ds(1, 0x33, 0, 0.0f);  // depth only
    l.scissor(16, 4, 8, 20);
    l.clear_ds(0, 0x33, 0xFF, 0.0f);  // stencil only
    l.scissor(26, 26, 4, 4);
    l.clear_ds(1, 0x77, 0x0F, 0.0f);  // stencil under a partial mask: drawn, only the mask's bits change
    l.run();
    vk_rt rt;
    CHILD_CHECK(rt_image_existing(ds, &rt));
    bool d24 = rt.format == VK_FORMAT_D24_UNORM_S8_UINT;
    CHILD_CHECK(d24 || rt.format == VK_FORMAT_D32_SFLOAT_S8_UINT);
    uint32_t one = d24 ? 0xFFFFFFu : bits(1.0f), mask = d24 ? 0xFFFFFFu : ~0u;
    const int depth_rect[4] = {2, 3, 10, 9}, stencil_rect[4] = {16, 4, 8, 20}, masked_rect[4] = {26, 26, 4, 4};
    std::vector<uint8_t> depth = read_aspect(ds, VK_IMAGE_ASPECT_DEPTH_BIT, 4);
    std::vector<uint8_t> stencil = read_aspect(ds, VK_IMAGE_ASPECT_STENCIL_BIT, 1);
    CHILD_CHECK(depth.size() == SIZE * SIZE * 4 && stencil.size() == SIZE * SIZE);
    for (int y = 0; y < (int)SIZE; y++)
      for (int x = 0; x < (int)SIZE; x++) {
        uint32_t d;
        memcpy(&d, &depth[(y * SIZE + x) * 4], 4);
        bool zero = in_rect(x, y, depth_rect) || in_rect(x, y, masked_rect);
        CHILD_CHECK((d & mask) == (zero ? 0 : one));
        uint8_t want = in_rect(x, y, stencil_rect) ? 0x33 : in_rect(x, y, masked_rect) ? 0x57 : 0x5A;
        CHILD_CHECK(stencil[y * SIZE + x] == want);
      }
    return 0;
  });
}

// Depth values outside [0, 1] (and NaN) are clamped where the attachment clear needs them in range.
TEST(VkDepth, OutOfRangeDepthValuesAreClamped) {
  VK_NEED_DISPLAY();
  run_case([] {
    uint64_t depth = make_texture(FMT_D32F);
    rt_lister l;
    l.targets(0, depth);
    l.clear_ds(1, 0, 0, 2.5f);
    l.scissor(0, 0, 8, 8);
    l.clear_ds(1, 0, 0, -3.0f);
    l.scissor(8, 8, 8, 8);
    l.clear_ds(1, 0, 0, NAN);
    l.run();
    std::vector<uint8_t> got = read_aspect(depth, VK_IMAGE_ASPECT_DEPTH_BIT, 4);
    CHILD_CHECK(got.size() == (size_t)SIZE * SIZE * 4);
    for (int y = 0; y < (int)SIZE; y++)
      for (int x = 0; x < (int)SIZE; x++) {
        uint32_t v;
        memcpy(&v, &got[(y * SIZE + x) * 4], 4);
        bool zero = (x < 8 && y < 8) || (x >= 8 && x < 16 && y >= 8 && y < 16);
        CHILD_CHECK(v == (zero ? bits(0.0f) : bits(1.0f)));
      }
    return 0;
  });
}

// Depth target fields naming a dead record, a colour texture or nothing give a pass without depth (the
// clear does nothing), and a depth texture in a colour slot takes no colour attachment; a later good
// record still works.
TEST(VkDepth, HostileDepthTargetRecordsAreRefused) {
  VK_NEED_DISPLAY();
  run_case([] {
    uint64_t color = make_texture(FMT_RGBA8), depth = make_texture(FMT_D32F);
    rt_lister first;
    first.targets(color, depth);
    first.clear_ds(1, 0, 0, 0.25f);
    first.b.rec(NVN_OP_CLEAR_COLOR, {0, 0, 15, 0, 0, 0}, bytes_of(std::vector<float>{0, 1, 0, 1}));
    first.run();
    struct {
      uint64_t color, depth;
    } rows[] = {
        {color, depth + 8},          // inside the record, not its start
        {color, color},              // a colour texture as depth
        {color, 0x1000},             // a guest address, no record
        {depth, 0},                  // a depth texture as colour, no depth
        {0, (uint64_t)(uintptr_t)&first},  // a host address that is no record
    };
    for (auto &row : rows) {
      rt_lister l;
      l.targets(row.color, row.depth);
      l.clear_ds(1, 0, 0xFF, 0.875f);
      l.b.rec(NVN_OP_CLEAR_COLOR, {0, 0, 15, 0, 0, 0}, bytes_of(std::vector<float>{1, 0, 0, 1}));
      l.run();
      const int none[4] = {0, 0, 0, 0};
      CHILD_CHECK(texels_are(read_aspect(depth, VK_IMAGE_ASPECT_DEPTH_BIT, 4), none, 0, bits(0.25f)));
    }
    rt_lister last;
    last.targets(color, depth);
    last.clear_ds(1, 0, 0, 0.5f);
    last.run();
    const int none[4] = {0, 0, 0, 0};
    CHILD_CHECK(texels_are(read_aspect(depth, VK_IMAGE_ASPECT_DEPTH_BIT, 4), none, 0, bits(0.5f)));
    return 0;
  });
}

}  // namespace
