// Render-target images of the graphics API's texture records: the few texture record fields the
// renderer reads (kept in one place, by byte offset), and the image, view and format of a texture the
// game renders or clears into.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "nvn/vulkan/vk_alloc.h"

// What the renderer reads of a live texture record.
struct tex_fields {
  uint32_t target, format, width, height, depth, levels, samples;
};
// The fields of the texture record at that host address; false when it is not a live texture record.
bool tex_read(uint64_t texture, tex_fields *out);

struct vk_image {
  VkImage image;
  VmaAllocation alloc;
  VkImageView view;
  VkFormat format;
  uint32_t width, height;
  uint8_t depth;  // a depth or stencil format
};

// The Vulkan format of an NVN format value.
VkFormat rt_format(uint32_t nvn_format);
// The render-target image of a live texture record, made on first use (in the GENERAL layout, zeroed);
// null when the address is no live texture record or the texture is not a 2D target the renderer draws.
vk_image *rt_image(uint64_t texture);
// The image a texture already has, without making one.
vk_image *rt_image_existing(uint64_t texture);
