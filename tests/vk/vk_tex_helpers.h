// Texture fixtures for the renderer-image tests: a guest texture record over guest memory from the
// graphics API tests' scratch area, and the read-back of one level and layer of its renderer image.
#pragma once
#include <cstring>
#include <vector>

#include "nvn/nvn_fixture.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/textures.h"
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
