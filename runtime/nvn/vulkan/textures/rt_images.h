// Render targets: a texture the game renders or clears into, seen through the texture stage's image of
// it (made on first use and owned by the GPU from then on) and an attachment view of its first level.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "nvn/nvn_records.h"
#include "nvn/vulkan/textures/textures.h"

struct vk_rt {
  vk_image *image;  // the texture stage's record; null when the texture is no render target
  VkImageView view;
  VkFormat format;
  uint32_t width, height;  // of the image as created (render targets follow the render scale)
  uint8_t depth;           // a depth or stencil format
  uint32_t level, layer;   // of the image the attachment view shows (width and height are that level's)
  nvn_texture *texture;    // the live record it was found through
};

// The render target of a live texture record, its image made on first use; false when the address is no
// live texture record or the texture is not a colour target the passes draw into.
bool rt_image(uint64_t texture, vk_rt *out);
// The depth (or stencil) target of a live texture record of a depth format, its image made on first use;
// false for anything else, a colour texture included.
bool rt_depth_image(uint64_t texture, vk_rt *out);
// A colour (depth false) or depth target seen through a view description of the state: the view's level,
// layer and (for colour) format override; false as rt_image and rt_depth_image are.
bool rt_target(uint64_t texture, const nvn_view_copy *view, bool use_view, bool depth, vk_rt *out);
// The render target of a texture record that already has an image (the upscaler's substitutes too).
bool rt_record(nvn_texture *texture, vk_rt *out);
// The same for a texture that already has an image, without making one.
bool rt_image_existing(uint64_t texture, vk_rt *out);
