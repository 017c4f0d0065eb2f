// Texture copies and the buffer-texture copy records on lavapipe, driven through the executor's records
// 45-48 and read back from the images: each `wide` mode round-tripped and its read-back conversions, a 2x
// resolution-scaled target seen at guest size both ways, resolves, depth copies, level, layer and region
// clipping (negative, oversize, outside the window), compressed images filled through the decoder (BC
// against the device's own decoding), and the kept picture copy.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nvn/nvn_frame.h"
#include "nvn/vulkan/textures/copies.h"
#include "nvn/vulkan/draw/exec.h"
#include "shell/config.h"
#include "vk/exec_lists.h"
#include "vk/vk_tex_helpers.h"

namespace {

// A live texture record (the copy records name textures by their host record, looked up live) with its
// texels in fresh guest memory.
nvn_texture *live_tex(uint32_t format, uint32_t w, uint32_t h, uint32_t flags = 0, uint32_t samples = 0,
                      uint32_t target = 1, uint32_t layers = 1) {
  nvn_texture *made = tex_make(format, w, h, 1, -1, target, 1, layers);
  nvn_texture *t = (nvn_texture *)nvn_live_alloc(NVN_KIND_TEXTURE);
  memcpy(t, made, sizeof *t);
  free(made);
  t->flags = flags;
  t->samples = samples;
  return t;
}

struct region {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

nvn_tex_ref ref_of(nvn_texture *t, region r = {}, int level = -1, int layer = -1) {
  nvn_tex_ref ref = {};
  ref.texture = (uint64_t)(uintptr_t)t;
  ref.region[0] = r.x, ref.region[1] = r.y, ref.region[3] = r.w, ref.region[4] = r.h;
  if (level >= 0 || layer >= 0) {
    ref.has_view = 1;
    ref.view.mask = (level >= 0 ? 1 : 0) | (layer >= 0 ? 2 : 0);
    ref.view.base_level = (uint16_t)std::max(level, 0);
    ref.view.base_layer = (uint16_t)std::max(layer, 0);
  }
  return ref;
}

std::vector<uint8_t> refs(std::initializer_list<nvn_tex_ref> list) {
  std::vector<uint8_t> out;
  for (const nvn_tex_ref &r : list) {
    const uint8_t *p = (const uint8_t *)&r;
    out.insert(out.end(), p, p + sizeof r);
  }
  return out;
}

// Runs a list of the given records through the executor and waits for the GPU.
void run(const std::function<void(list_builder &)> &build) {
  static uint64_t list = galloc(0x10000);
  list_builder b(list);
  build(b);
  b.end();
  exec_list(list, 0);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
}
void to_texture(uint64_t source, const nvn_tex_ref &dst) {
  run([&](list_builder &b) { b.rec(NVN_OP_COPY_BUFFER_TO_TEXTURE, {source}, refs({dst})); });
}
void to_buffer(const nvn_tex_ref &src, uint64_t dest) {
  run([&](list_builder &b) { b.rec(NVN_OP_COPY_TEXTURE_TO_BUFFER, {0, 0, 0, dest}, refs({src})); });
}
void tex_to_tex(const nvn_tex_ref &src, const nvn_tex_ref &dst, uint32_t op = NVN_OP_COPY_TEXTURE_TO_TEXTURE) {
  run([&](list_builder &b) { b.rec(op, {0, 0, 0, 0, 0, 0, 0}, refs({src, dst})); });
}

// Writes the whole of level 0, layer 0 of an image (texel bytes as the image holds them).
void img_put(vk_image *im, const std::vector<uint8_t> &bytes, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
  VkCommandBuffer cb = vk_cmd();
  vk_span s = vk_transient_copy(bytes.data(), bytes.size(), 16);
  vk_full_barrier(cb);
  VkBufferImageCopy c = {};
  c.bufferOffset = s.offset;
  c.imageSubresource = {aspect, 0, 0, 1};
  c.imageExtent = {im->width, im->height, 1};
  vkCmdCopyBufferToImage(cb, s.buf, im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  vk_full_barrier(cb);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t &b : v) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
  return v;
}

// Runs a case's body on lavapipe with the guest window up, under the renderer lock.
child_result copies_run(int (*body)(), std::vector<std::string> env = {}) {
  temp_dir dir;
  vk_case c;
  c.env = std::move(env);
  return vk_run(dir, c, [body] {
    nvn_boot();
    vk_lock();
    int rc = body();
    vk_unlock();
    return rc;
  });
}

float half_value(const uint8_t *p) {
  _Float16 h;
  memcpy(&h, p, 2);
  return (float)h;
}

// ---- Records 45 and 46 for each widening of an RGBA8 target ----

TEST(VkCopies, BufferCopiesRoundTripInEachWideMode) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    for (int wide : {0, 1, 2}) {
      const uint32_t W = 16, H = 8, N = W * H * 4;
      nvn_texture *t = live_tex(37, W, H);
      t->storage = 0;  // no guest texels: only the copies fill it
      vk_rt_widen(t, wide);
      vk_image *im = vk_tex(t, 1);
      CHILD_CHECK(im->wide == wide);
      std::vector<uint8_t> src = pattern(N, (uint32_t)wide + 1);
      src[0] = 0, src[1] = 255, src[2] = 1, src[3] = 254;
      uint64_t from = galloc(N), back = galloc(N);
      gbytes((uint32_t)from, src);
      to_texture(from, ref_of(t));
      std::vector<uint8_t> img = tex_read(im, 0, 0, wide ? 8 : 4);
      for (uint32_t i = 0; i < N; i++) {
        if (wide == 0) {
          CHILD_CHECK(img[i] == src[i]);
          continue;
        }
        uint16_t v;
        memcpy(&v, &img[i * 2], 2);
        if (wide == 1) CHILD_CHECK(v == src[i] * 257);
        if (wide == 2) CHILD_CHECK(fabsf(half_value(&img[i * 2]) - src[i] / 255.0f) <= 1.0f / 2048);
      }
      to_buffer(ref_of(t), back);
      CHILD_CHECK(gread((uint32_t)back, N) == src);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// GPU-side values no guest byte maps to come back as the nearest guest byte.
TEST(VkCopies, WideReadBackConvertsToGuestBytes) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    struct value_case {
      int wide;
      uint16_t stored;
      uint8_t guest;
    };
    const uint16_t h_half = 0x3800, h_one = 0x3C00, h_two = 0x4000, h_minus = 0xBC00, h_nan = 0x7E00,
                   h_inf = 0x7C00, h_tiny = 0x1C00 /* 1/256 */;
    const value_case cases[] = {
        {1, 0, 0},        {1, 128, 0},     {1, 129, 1},     {1, 385, 1},      {1, 386, 2},      {1, 257, 1},
        {1, 65535, 255},  {1, 65406, 254}, {1, 65407, 255}, {1, 32767, 127},  {1, 32768, 128},  {1, 514, 2},
        {2, h_half, 128}, {2, h_one, 255}, {2, h_two, 255}, {2, h_minus, 0},  {2, h_nan, 0},    {2, 0x2C00, 16},
        {2, h_inf, 255},  {2, h_tiny, 1},  {2, 0, 0},       {2, 0x8000, 0},   {2, 0x3BFF, 255}, {2, 0x3C01, 255},
    };
    for (int wide : {1, 2}) {
      std::vector<uint16_t> stored;
      std::vector<uint8_t> want;
      for (const value_case &c : cases)
        if (c.wide == wide) stored.push_back(c.stored), want.push_back(c.guest);
      uint32_t n = (uint32_t)stored.size();  // one texel per four values
      CHILD_CHECK(n % 4 == 0);
      nvn_texture *t = live_tex(37, n / 4, 1);
      t->storage = 0;
      vk_rt_widen(t, wide);
      vk_image *im = vk_tex(t, 1);
      img_put(im, bytes_of(stored));
      uint64_t back = galloc(n);
      to_buffer(ref_of(t), back);
      std::vector<uint8_t> got = gread((uint32_t)back, n);
      for (uint32_t i = 0; i < n; i++)
        if (got[i] != want[i]) {
          log_printf("wide %d: stored %#x read back %u, want %u\n", wide, stored[i], got[i], want[i]);
          return 1;
        }
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// ---- Resolution-scaled targets ----

TEST(VkCopies, ScaledTargetIsSeenAtGuestSize) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    g_rscale[0] = g_rscale[1] = 2.0f;
    g_render_size[0] = 32, g_render_size[1] = 16;
    nvn_texture *t = live_tex(37, 32, 16, 8);
    t->storage = 0;
    vk_image *im = vk_tex(t, 1);
    CHILD_CHECK(im->width == 64 && im->height == 32);
    const uint8_t C[4] = {10, 200, 30, 250};
    uint64_t from = galloc(8 * 4 * 4), back = galloc(32 * 16 * 4);
    for (uint32_t i = 0; i < 8 * 4; i++) memcpy(g_guest_base + from + i * 4, C, 4);
    // The guest's 8x4 region at (4, 2) covers 16x8 image pixels at (8, 4).
    to_texture(from, ref_of(t, {4, 2, 8, 4}));
    std::vector<uint8_t> img = tex_read(im, 0, 0, 4);
    for (uint32_t y = 0; y < 32; y++)
      for (uint32_t x = 0; x < 64; x++) {
        bool in = x >= 8 && x < 24 && y >= 4 && y < 12;
        for (int c = 0; c < 4; c++) CHILD_CHECK(img[(y * 64 + x) * 4 + c] == (in ? C[c] : 0));
      }
    to_buffer(ref_of(t), back);
    for (uint32_t y = 0; y < 16; y++)
      for (uint32_t x = 0; x < 32; x++) {
        bool in = x >= 4 && x < 12 && y >= 2 && y < 6;
        for (int c = 0; c < 4; c++) CHILD_CHECK(g_guest_base[back + (y * 32 + x) * 4 + c] == (in ? C[c] : 0));
      }

    // A copy out of the scaled target into a guest-size texture: a linear blit of the scaled region, so
    // columns alternating 0 and 200 in the image average to 100.
    std::vector<uint8_t> stripes(64 * 32 * 4);
    for (uint32_t i = 0; i < 64 * 32; i++) memset(&stripes[i * 4], (i % 2) ? 200 : 0, 4);
    img_put(im, stripes);
    nvn_texture *g = live_tex(37, 32, 16);
    g->storage = 0;
    tex_to_tex(ref_of(t, {2, 2, 16, 8}), ref_of(g, {0, 0, 16, 8}));
    std::vector<uint8_t> out = tex_read(vk_tex(g, 1), 0, 0, 4);
    for (uint32_t y = 0; y < 16; y++)
      for (uint32_t x = 0; x < 32; x++) {
        uint8_t want = x < 16 && y < 8 ? 100 : 0;
        CHILD_CHECK(std::abs(out[(y * 32 + x) * 4] - want) <= 1);
      }
    return 0;
  });
  EXPECT_VK_OK(r);
  EXPECT_TRUE(r.has_line("[vk] guest-size readback of a scaled 64x32 target (region 32x16)\n")) << r.output;
}

// ---- Texture copies between two textures: a table of regions, levels and layers ----

struct copy_case {
  const char *name;
  nvn_tex_ref (*src)(nvn_texture *);
  nvn_tex_ref (*dst)(nvn_texture *);
  region copied;  // of both textures (the same place in each); w 0: nothing copied
};
const copy_case k_copies[] = {
    {"whole", [](nvn_texture *t) { return ref_of(t); }, [](nvn_texture *t) { return ref_of(t); }, {0, 0, 16, 16}},
    {"width 0 to the end of the level", [](nvn_texture *t) { return ref_of(t, {5, 3, 0, 4}); },
     [](nvn_texture *t) { return ref_of(t, {5, 3, 0, 4}); }, {5, 3, 11, 4}},
    {"oversize region clipped", [](nvn_texture *t) { return ref_of(t, {10, 12, 100, 100}); },
     [](nvn_texture *t) { return ref_of(t, {10, 12, 100, 100}); }, {10, 12, 6, 4}},
    {"negative x", [](nvn_texture *t) { return ref_of(t, {-4, 0, 8, 8}); },
     [](nvn_texture *t) { return ref_of(t, {0, 0, 8, 8}); }, {}},
    {"negative y at the destination", [](nvn_texture *t) { return ref_of(t, {0, 0, 8, 8}); },
     [](nvn_texture *t) { return ref_of(t, {0, -1, 8, 8}); }, {}},
    {"start past the edge", [](nvn_texture *t) { return ref_of(t, {16, 0, 4, 4}); },
     [](nvn_texture *t) { return ref_of(t, {0, 0, 4, 4}); }, {}},
    {"level beyond the image", [](nvn_texture *t) { return ref_of(t, {}, 3); },
     [](nvn_texture *t) { return ref_of(t); }, {}},
    {"layer beyond the image", [](nvn_texture *t) { return ref_of(t); },
     [](nvn_texture *t) { return ref_of(t, {}, -1, 2); }, {}},
};

TEST(VkCopies, TextureCopyRegionsLevelsAndLayers) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    for (const copy_case &c : k_copies) {
      nvn_texture *s = live_tex(37, 16, 16), *d = live_tex(37, 16, 16);
      std::vector<uint8_t> pic = pattern(16 * 16 * 4, 5);
      gbytes((uint32_t)s->storage, pic);
      d->storage = 0;
      vk_image *si = vk_tex(s, 0);  // uploaded from guest memory
      (void)si;
      tex_to_tex(c.src(s), c.dst(d));
      std::vector<uint8_t> got = tex_read(vk_tex(d, 1), 0, 0, 4);
      std::vector<uint8_t> want = tex_read(vk_tex(s, 0), 0, 0, 4);
      for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 16; x++) {
          const region &k = c.copied;
          bool in = x >= k.x && x < k.x + k.w && y >= k.y && y < k.y + k.h;
          for (int ch = 0; ch < 4; ch++)
            if (got[(y * 16 + x) * 4 + ch] != (in ? want[(y * 16 + x) * 4 + ch] : 0)) {
              log_printf("%s: pixel %d,%d differs\n", c.name, x, y);
              return 1;
            }
        }
    }
    // Downsample: the same copy, filtered: 2x2 pixels of the source average into one.
    nvn_texture *s = live_tex(37, 16, 16), *d = live_tex(37, 8, 8);
    std::vector<uint8_t> quad(16 * 16 * 4);
    for (uint32_t y = 0; y < 16; y++)
      for (uint32_t x = 0; x < 16; x++) memset(&quad[(y * 16 + x) * 4], ((x + y) % 2) ? 240 : 40, 4);
    gbytes((uint32_t)s->storage, quad);
    d->storage = 0;
    g_dump_active = 1;  // a running frame dump names each copy's textures
    log_printf("dump line wanted: [dump] copy %p -> %p\n", (void *)s, (void *)d);
    tex_to_tex(ref_of(s), ref_of(d), NVN_OP_DOWNSAMPLE);
    g_dump_active = 0;
    std::vector<uint8_t> small = tex_read(vk_tex(d, 1), 0, 0, 4);
    for (uint8_t v : small) CHILD_CHECK(std::abs(v - 140) <= 1);
    return 0;
  });
  EXPECT_VK_OK(r);
  size_t at = r.output.find("dump line wanted: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  std::string line = r.output.substr(at + 18, r.output.find('\n', at) - at - 17);
  EXPECT_NE(r.output.find("\n" + line), std::string::npos) << line << r.output;  // a line of its own
}

// Depth copies go only between equal formats; a 4x multisampled colour texture into a single-sampled one
// of its format is a resolve.
TEST(VkCopies, DepthFormatsAndResolves) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    auto depth_tex = [](uint32_t format, float value) {
      nvn_texture *t = live_tex(format, 8, 8);
      t->storage = 0;
      vk_image *im = vk_tex(t, 1);
      VkClearDepthStencilValue v = {value, 0};
      VkImageSubresourceRange all = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
      vk_full_barrier(vk_cmd());
      vkCmdClearDepthStencilImage(vk_cmd(), im->image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &all);
      return t;
    };
    nvn_texture *d16 = depth_tex(50, 0.5f), *d32 = depth_tex(51, 0.0f), *d16b = depth_tex(50, 0.0f);
    tex_to_tex(ref_of(d16), ref_of(d32));
    std::vector<uint8_t> got = tex_read(vk_tex(d32, 1), 0, 0, 4, 1, VK_IMAGE_ASPECT_DEPTH_BIT);
    for (size_t i = 0; i < got.size(); i += 4) {
      float v;
      memcpy(&v, &got[i], 4);
      CHILD_CHECK(v == 0.0f);  // not copied
    }
    tex_to_tex(ref_of(d16), ref_of(d16b));
    got = tex_read(vk_tex(d16b, 1), 0, 0, 2, 1, VK_IMAGE_ASPECT_DEPTH_BIT);
    for (size_t i = 0; i < got.size(); i += 2) {
      uint16_t v;
      memcpy(&v, &got[i], 2);
      CHILD_CHECK(v >= 32767 && v <= 32768);
    }

    nvn_texture *ms = live_tex(37, 16, 16, 0, 4), *one = live_tex(37, 16, 16);
    ms->storage = one->storage = 0;
    vk_image *mi = vk_tex(ms, 1);
    CHILD_CHECK(mi->samples == 4);
    VkClearColorValue colour = {{0.2f, 0.4f, 0.6f, 1.0f}};
    VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_full_barrier(vk_cmd());
    vkCmdClearColorImage(vk_cmd(), mi->image, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &all);
    tex_to_tex(ref_of(ms), ref_of(one));
    got = tex_read(vk_tex(one, 1), 0, 0, 4);
    const int want[4] = {51, 102, 153, 255};
    for (size_t i = 0; i < got.size(); i++) CHILD_CHECK(std::abs(got[i] - want[i % 4]) <= 1);
    return 0;
  });
  EXPECT_VK_OK(r);
}

// ---- Record 45 and 46 regions: a table of hostile and edge regions ----

struct buffer_case {
  const char *name;
  region r;
  int level;
  uint64_t row_stride;  // opcode 58 before the copy (0: packed)
  bool outside;         // the guest range is at the top of the window
  region written;       // w 0: nothing
};
const buffer_case k_buffer[] = {
    {"packed region", {2, 3, 5, 4}, -1, 0, false, {2, 3, 5, 4}},
    {"whole texture by default", {}, -1, 0, false, {0, 0, 16, 16}},
    {"oversize region clipped to the image", {12, 14, 100, 100}, -1, 0, false, {12, 14, 4, 2}},
    {"row stride of the state", {0, 0, 8, 4}, -1, 160, false, {0, 0, 8, 4}},
    {"negative x", {-1, 0, 8, 8}, -1, 0, false, {}},
    {"negative y", {0, -3, 8, 8}, -1, 0, false, {}},
    {"level beyond the image", {}, 2, 0, false, {}},
    {"source range past the window", {0, 0, 16, 16}, -1, 0, true, {}},
};

TEST(VkCopies, BufferCopyRegionsAreClipped) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    for (const buffer_case &c : k_buffer) {
      nvn_texture *t = live_tex(37, 16, 16);
      t->storage = 0;
      vk_image *im = vk_tex(t, 1);
      std::vector<uint8_t> src = pattern(100 * 100 * 4, 9);
      uint64_t from = c.outside ? 0xFFFFFF00ull : galloc((uint32_t)src.size());
      if (!c.outside) gbytes((uint32_t)from, src);
      nvn_tex_ref ref = ref_of(t, c.r, c.level);
      run([&](list_builder &b) {
        b.rec(NVN_OP_COPY_STRIDES, {c.row_stride, 0});
        b.rec(NVN_OP_COPY_BUFFER_TO_TEXTURE, {from}, refs({ref}));
      });
      std::vector<uint8_t> img = tex_read(im, 0, 0, 4);
      uint64_t row = c.row_stride ? c.row_stride : (uint64_t)(c.r.w ? c.r.w : 16) * 4;
      const region &k = c.written;
      for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 16; x++) {
          bool in = x >= k.x && x < k.x + k.w && y >= k.y && y < k.y + k.h;
          for (int ch = 0; ch < 4; ch++) {
            uint8_t want = in ? src[(y - k.y) * row + (x - k.x) * 4 + ch] : 0;
            if (img[(y * 16 + x) * 4 + ch] != want) {
              log_printf("%s: pixel %d,%d differs\n", c.name, x, y);
              return 1;
            }
          }
        }
      // The same region read back: written where the copy wrote, guest memory untouched elsewhere.
      if (c.outside) continue;
      uint64_t back = galloc((uint32_t)src.size());
      memset(g_guest_base + back, 0xEE, src.size());
      run([&](list_builder &b) {
        b.rec(NVN_OP_COPY_STRIDES, {c.row_stride, 0});
        b.rec(NVN_OP_COPY_TEXTURE_TO_BUFFER, {0, 0, 0, back}, refs({ref}));
      });
      for (int32_t y = 0; y < k.h; y++)
        CHILD_CHECK(!memcmp(g_guest_base + back + y * row, &src[y * row], (size_t)k.w * 4));
      if (!k.w) CHILD_CHECK(g_guest_base[back] == 0xEE && g_guest_base[back + src.size() - 1] == 0xEE);
    }
    // A read-back whose guest range leaves the window writes nothing (and reaches no host memory).
    nvn_texture *t = live_tex(37, 16, 16);
    to_buffer(ref_of(t), 0xFFFFFF00ull);
    return 0;
  });
  EXPECT_VK_OK(r);
}

// Layers of an array texture from z on, at the state's image stride, and three-byte texels (alpha 255 in
// the image, dropped again on the way back); the copy is logged with VORN_TEX_LOG.
TEST(VkCopies, BufferCopiesOfLayersAndThreeByteTexels) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    const uint32_t W = 8, H = 4, STRIDE = 200;  // bytes between layers in the guest buffer
    nvn_texture *t = live_tex(37, W, H, 0, 0, 4, 3);
    t->storage = 0;
    vk_image *im = vk_tex(t, 1);
    CHILD_CHECK(im->layers == 3);
    std::vector<uint8_t> src = pattern(STRIDE * 2, 3);
    uint64_t from = galloc(STRIDE * 2), back = galloc(STRIDE * 2);
    gbytes((uint32_t)from, src);
    nvn_tex_ref ref = ref_of(t, {0, 0, 8, 4});
    ref.region[2] = 1, ref.region[5] = 2;
    run([&](list_builder &b) {
      b.rec(NVN_OP_COPY_STRIDES, {0, STRIDE});
      b.rec(NVN_OP_COPY_BUFFER_TO_TEXTURE, {from}, refs({ref}));
    });
    for (uint32_t layer = 0; layer < 3; layer++) {
      std::vector<uint8_t> img = tex_read(im, 0, layer, 4);
      for (uint32_t i = 0; i < W * H * 4; i++) CHILD_CHECK(img[i] == (layer ? src[(layer - 1) * STRIDE + i] : 0));
    }
    memset(g_guest_base + back, 0xEE, STRIDE * 2);
    run([&](list_builder &b) {
      b.rec(NVN_OP_COPY_STRIDES, {0, STRIDE});
      b.rec(NVN_OP_COPY_TEXTURE_TO_BUFFER, {0, 0, 0, back}, refs({ref}));
    });
    for (uint32_t k = 0; k < 2; k++) {
      CHILD_CHECK(!memcmp(g_guest_base + back + k * STRIDE, &src[k * STRIDE], W * H * 4));
      CHILD_CHECK(g_guest_base[back + k * STRIDE + W * H * 4] == 0xEE);  // the gap between layers untouched
    }

    nvn_texture *rgb = live_tex(25, 5, 3);
    rgb->storage = 0;
    vk_image *ri = vk_tex(rgb, 1);
    std::vector<uint8_t> texels = pattern(5 * 3 * 3, 4);
    uint64_t rgb_from = galloc(5 * 3 * 3), rgb_back = galloc(5 * 3 * 3);
    gbytes((uint32_t)rgb_from, texels);
    to_texture(rgb_from, ref_of(rgb));
    std::vector<uint8_t> img = tex_read(ri, 0, 0, 4);
    for (uint32_t i = 0; i < 15; i++)
      CHILD_CHECK(!memcmp(&img[i * 4], &texels[i * 3], 3) && img[i * 4 + 3] == 255);
    to_buffer(ref_of(rgb), rgb_back);
    CHILD_CHECK(gread((uint32_t)rgb_back, 5 * 3 * 3) == texels);
    return 0;
  }, {"VORN_TEX_LOG=1"});
  EXPECT_VK_OK(r);
  // The source address is the guest allocator's; the rest of the line is fixed.
  size_t at = r.output.find(" -> tex fmt 0x25 8x4 region 0,0 8x4 lv 0 row 32 img 200 (strides set 0/200)\n");
  EXPECT_TRUE(at != std::string::npos && r.output.rfind("[copy] buffer ", at) != std::string::npos &&
              r.output.find('\n', r.output.rfind("[copy] buffer ", at)) > at)
      << r.output;
}

// ---- Compressed textures filled by record 45 ----

TEST(VkCopies, CompressedTexturesAreFilledThroughTheDecoder) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    // ASTC 4x4 (never native on lavapipe): constant-colour blocks decode to (255, 128, 0, 255) exactly,
    // only in the copied 8x8 region at (4, 4).
    nvn_texture *a = live_tex(121, 16, 16);
    a->storage = 0;
    vk_image *ai = vk_tex(a, 1);
    CHILD_CHECK(ai->astc_w == 4);
    const uint8_t block[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};
    uint64_t blocks = galloc(4 * 16);
    for (int i = 0; i < 4; i++) memcpy(g_guest_base + blocks + i * 16, block, 16);
    to_texture(blocks, ref_of(a, {4, 4, 8, 8}));
    std::vector<uint8_t> img = tex_read(ai, 0, 0, 4);
    for (uint32_t y = 0; y < 16; y++)
      for (uint32_t x = 0; x < 16; x++) {
        bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
        const uint8_t *p = &img[(y * 16 + x) * 4];
        CHILD_CHECK(in ? (p[0] == 255 && p[1] == 128 && p[2] == 0 && p[3] == 255) : (p[0] == 0 && p[3] == 0));
      }
    // A region that does not start on a block is refused.
    nvn_texture *a2 = live_tex(121, 16, 16);
    a2->storage = 0;
    to_texture(blocks, ref_of(a2, {2, 0, 8, 8}));
    for (uint8_t v : tex_read(vk_tex(a2, 1), 0, 0, 4)) CHILD_CHECK(v == 0);
    // Decoded texels cannot be read back as blocks: the guest buffer is left alone.
    uint64_t back = galloc(256);
    memset(g_guest_base + back, 0xEE, 256);
    to_buffer(ref_of(a), back);
    CHILD_CHECK(g_guest_base[back] == 0xEE && g_guest_base[back + 255] == 0xEE);

    // BC1 and BC3 from stb_dxt: decoded by the runtime (native BC off) against the device's own decoding of
    // the native image, blitted to RGBA8.
    const uint32_t W = 32, H = 32;
    std::vector<uint8_t> pic = bc_picture(W, H, 8);
    for (uint32_t f : {65u, 68u}) {
      std::vector<uint8_t> comp = bc_compress(pic, W, H, f == 68);
      uint64_t at = galloc((uint32_t)comp.size());
      gbytes((uint32_t)at, comp);
      std::vector<uint8_t> out[2];
      for (int decoded = 0; decoded < 2; decoded++) {
        g_vk.bc = (uint8_t)!decoded;
        nvn_texture *t = live_tex(f, W, H);
        t->storage = 0;
        vk_image *im = vk_tex(t, 1);
        CHILD_CHECK((im->bc_kind != 0) == (decoded != 0));
        to_texture(at, ref_of(t));
        if (decoded) {
          out[1] = tex_read(im, 0, 0, 4);
          continue;
        }
        nvn_texture *plain = live_tex(37, W, H);
        plain->storage = 0;
        vk_image *dst = vk_tex(plain, 1);
        VkImageBlit b = {};
        b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        b.srcOffsets[1] = b.dstOffsets[1] = {(int32_t)W, (int32_t)H, 1};
        vk_full_barrier(vk_cmd());
        vkCmdBlitImage(vk_cmd(), im->image, VK_IMAGE_LAYOUT_GENERAL, dst->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b,
                       VK_FILTER_NEAREST);
        out[0] = tex_read(dst, 0, 0, 4);
      }
      double agree = psnr(out[0], out[1]);
      log_printf("format %u: native vs decoded %.1f dB\n", f, agree);
      CHILD_CHECK(agree > 40);
    }
    return 0;
  });
  EXPECT_VK_OK(r);
}

// ---- The kept picture copy ----

TEST(VkCopies, PictureCopyRemakesItsKeptImageWhenTheSizeChanges) {
  VK_NEED_DISPLAY();
  child_result r = copies_run([] {
    vk_image kept = {};
    VkImage first = VK_NULL_HANDLE;
    struct size_case {
      uint32_t w, h;
      bool remade;
    };
    const size_case sizes[] = {{16, 8, true}, {16, 8, false}, {8, 8, true}};
    uint32_t seed = 1;
    for (const size_case &c : sizes) {
      nvn_texture *t = live_tex(37, c.w, c.h);
      gbytes((uint32_t)t->storage, pattern(c.w * c.h * 4, seed++));
      vk_image *im = vk_tex(t, 0);
      VkImage before = kept.image;
      uint32_t dead = vk_dead_count();
      CHILD_CHECK(picture_copy(im, &kept));
      CHILD_CHECK(kept.width == c.w && kept.height == c.h && kept.format == im->format);
      CHILD_CHECK((kept.image != before) == c.remade);
      if (before && c.remade) CHILD_CHECK(vk_dead_count() > dead);  // the old one waits for its submission
      if (!first) first = kept.image;
      vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
      renderer_sync();
      CHILD_CHECK(tex_read(&kept, 0, 0, 4) == tex_read(im, 0, 0, 4));
    }
    destroy_image(&kept);
    return 0;
  });
  EXPECT_VK_OK(r);
}

}  // namespace
