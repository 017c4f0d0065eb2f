// Render targets over the texture stage's images: the record is found live before anything of it is
// read, and the image is the one the texture's sampling uses, so what a pass draws is what a later draw
// samples.
#include "nvn/vulkan/textures/rt_images.h"

#include <algorithm>

#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/fsr/fsr.h"

static bool rt_fill(nvn_texture *t, vk_image *im, vk_rt *out, const nvn_view_copy *v = nullptr, bool use_view = false) {
  *out = {};
  if (!im || !im->image) return false;
  out->depth = (im->aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0;
  out->view = vk_view(t, v, use_view && v, 1, 1);
  if (!out->view) return false;
  out->image = im;
  out->texture = t;
  out->format = (VkFormat)im->format;
  // The level and layer the attachment view takes, chosen as the view stage chooses them.
  if (use_view && v && (v->mask & 1)) out->level = std::min<uint32_t>(v->base_level, im->levels - 1);
  if (use_view && v && (v->mask & 2)) out->layer = std::min<uint32_t>(v->base_layer, im->layers - 1);
  // A format override the view stage takes for a colour view: the view's format when the image holds
  // the texture's own format and the two are view-compatible.
  if (use_view && v && (v->mask & 4) && !out->depth && !im->wide && im->format == (uint32_t)vk_format(t->format)) {
    VkFormat want = vk_format(v->format);
    if (want && vk_format_bytes(want) && vk_format_bytes(want) == vk_format_bytes((VkFormat)im->format))
      out->format = want;
  }
  out->width = std::max(1u, im->width >> out->level);
  out->height = std::max(1u, im->height >> out->level);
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

bool rt_target(uint64_t texture, const nvn_view_copy *view, bool use_view, bool depth, vk_rt *out) {
  *out = {};
  nvn_texture *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, texture);
  if (!t || !t->width || !t->height || renderer_format_is_depth(t->format) != depth) return false;
  // After the upscaler's HUD start the rest of the frame draws into output-size substitutes (their pass
  // scale is their image's: output size over the target's).
  nvn_texture *m = vk_fsr_map(t, depth);
  if (m != t) return rt_fill(m, vk_tex(m, 1), out) && out->depth == depth;
  return rt_fill(t, vk_tex(t, 1), out, view, use_view) && out->depth == depth;
}

bool rt_record(nvn_texture *t, vk_rt *out) {
  *out = {};
  if (!t || !t->image) return false;
  return rt_fill(t, (vk_image *)(uintptr_t)t->image, out);
}

bool rt_image_existing(uint64_t texture, vk_rt *out) {
  *out = {};
  nvn_texture *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, texture);
  if (!t || !t->image) return false;
  return rt_fill(t, (vk_image *)(uintptr_t)t->image, out);
}
