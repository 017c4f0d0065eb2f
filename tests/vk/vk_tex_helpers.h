// Texture fixtures for the renderer-image tests: a guest texture record over guest memory from the
// graphics API tests' scratch area, and the read-back of one level and layer of its renderer image.
#pragma once
#include <cmath>
#include <cstring>
#include <vector>

#include <stb/stb_dxt.h>

#include "nvn/nvn_fixture.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/textures/textures.h"
#include "vk/vk_fixture.h"

// A 2D (or other target) texture record whose texels live in fresh guest memory; block height -1 keeps
// the layout's own choice.
inline nvn_texture *tex_make(uint32_t format, uint32_t w, uint32_t h, uint32_t levels = 1, int bh = -1,
                             uint32_t target = 1, uint32_t depth = 1, uint32_t layers = 1) {
  nvn_texture *t = (nvn_texture *)calloc(1, sizeof(nvn_texture));
  t->target = target;
  t->format = format;
  t->width = w;
  t->height = h;
  t->depth = target == 2 ? depth : layers;
  t->levels = levels;
  t->samples = 0;
  t->layout.width = w;
  t->layout.height = h;
  t->layout.depth = target == 2 ? depth : 1;
  t->layout.layers = layers;
  t->layout.levels = levels;
  t->layout.format = nvn_format_info(format);
  tegra_layout_init(&t->layout);
  if (bh >= 0) t->layout.block_height_log2 = (uint32_t)bh;
  t->storage = galloc((uint32_t)tegra_total_size(&t->layout), 512);
  return t;
}

// Bytes of one level and layer of an image, `texel` bytes per texel (per block for compressed formats,
// whose width and height are then in texels and rounded up to blocks).
inline std::vector<uint8_t> tex_read(const vk_image *im, uint32_t level, uint32_t layer, uint32_t texel,
                                     uint32_t block = 1, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
  uint32_t w = std::max(1u, im->width >> level), h = std::max(1u, im->height >> level);
  uint32_t d = std::max(1u, im->depth >> level);
  uint64_t size = (uint64_t)((w + block - 1) / block) * ((h + block - 1) / block) * d * texel;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  vk_span rb = vk_readback(size);
  VkBufferImageCopy c = {};
  c.imageSubresource = {aspect, level, layer, 1};
  c.imageExtent = {w, h, d};
  vkCmdCopyImageToBuffer(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &c);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
  return std::vector<uint8_t>(rb.ptr, rb.ptr + size);
}

// Fills guest bytes with a fixed pseudo-random pattern.
inline void tex_fill(uint64_t address, uint64_t n, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (uint64_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    g_guest_base[address + i] = (uint8_t)(x >> 16);
  }
}

// A smooth RGBA8 picture for the BC tests (gradients in red and green, a wave in blue, opaque).
inline std::vector<uint8_t> bc_picture(uint32_t w, uint32_t h, uint32_t step) {
  std::vector<uint8_t> pic((size_t)w * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t *p = &pic[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(x * step), p[1] = (uint8_t)(y * step), p[2] = (uint8_t)(128 + 60 * sin(x * 0.1 * (step / 4.0)));
      p[3] = 255;
    }
  return pic;
}

// The picture compressed by stb_dxt into BC1 (alpha false) or BC3 blocks, row by row.
inline std::vector<uint8_t> bc_compress(const std::vector<uint8_t> &pic, uint32_t w, uint32_t h, bool alpha) {
  uint32_t bs = alpha ? 16 : 8;
  std::vector<uint8_t> blocks((size_t)(w / 4) * (h / 4) * bs);
  for (uint32_t by = 0; by < h / 4; by++)
    for (uint32_t bx = 0; bx < w / 4; bx++) {
      uint8_t src[64];
      for (uint32_t j = 0; j < 4; j++) memcpy(src + j * 16, &pic[((size_t)(by * 4 + j) * w + bx * 4) * 4], 16);
      stb_compress_dxt_block(&blocks[((size_t)by * (w / 4) + bx) * bs], src, alpha, STB_DXT_HIGHQUAL);
    }
  return blocks;
}

inline double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); i++) se += (double)(a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * log10(255.0 * 255.0 * (double)a.size() / se);
}

// The platform's write watch, faked (for vk_written_pages_fn): it reports the pages the test lists since
// the last query.
inline std::vector<uintptr_t> g_fake_written;
inline int fake_pages(void *address, size_t length, uintptr_t *pages, size_t capacity, size_t *granularity) {
  *granularity = 4096;
  size_t n = 0;
  for (uintptr_t p : g_fake_written)
    if (p >= (uintptr_t)address && p < (uintptr_t)address + length && n < capacity) pages[n++] = p;
  g_fake_written.clear();
  return (int)n;
}

// A renderer run whose guest writes are watched by the fake tracker: the body runs under the renderer
// lock, and the run waits for the GPU before it ends.
inline child_result vk_run_tracked(const temp_dir &dir, const std::function<int()> &body) {
  return vk_run(dir, {}, [&] {
    nvn_boot();
    vk_lock();
    vk_written_pages_fn = fake_pages;
    int rc = body();
    vk_unlock();
    renderer_sync();
    return rc;
  });
}
