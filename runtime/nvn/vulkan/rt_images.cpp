// Render targets over the texture stage's images: the record is found live before anything of it is
// read, and the image is the one the texture's sampling uses, so what a pass draws is what a later draw
// samples.
#include "nvn/vulkan/rt_images.h"

#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"

static bool rt_fill(nvn_texture *t, vk_image *im, vk_rt *out) {
  *out = {};
  if (!im || !im->image) return false;
  out->depth = (im->aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0;
  out->view = vk_view(t, nullptr, 0, 1, 1);
  if (!out->view) return false;
  out->image = im;
  out->format = (VkFormat)im->format;
  out->width = im->width;
  out->height = im->height;
  return true;
}

bool rt_image(uint64_t texture, vk_rt *out) {
  *out = {};
  nvn_texture *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, texture);
  // Colour targets only here: depth targets come with the depth passes.
  if (!t || !t->width || !t->height || renderer_format_is_depth(t->format)) return false;
  return rt_fill(t, vk_tex(t, 1), out);
}

bool rt_depth_image(uint64_t texture, vk_rt *out) {
  *out = {};
  nvn_texture *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, texture);
  if (!t || !t->width || !t->height || !renderer_format_is_depth(t->format)) return false;
  // The texture stage falls back to a colour image when it cannot make the depth one: that is no depth
  // attachment, whatever the record's format says.
  return rt_fill(t, vk_tex(t, 1), out) && out->depth;
}

bool rt_image_existing(uint64_t texture, vk_rt *out) {
  *out = {};
  nvn_texture *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, texture);
  if (!t || !t->image) return false;
  return rt_fill(t, (vk_image *)(uintptr_t)t->image, out);
}
