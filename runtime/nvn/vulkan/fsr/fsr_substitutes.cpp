// The output-size substitutes the rest of the frame draws into after the HUD start: the full-screen
// image, the depth target and the window texture at render size each get an image of the output size,
// made on first use and kept while the texture keeps its format and size.
#include <cstdio>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/fsr/fsr_internal.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

using namespace fsr_in;

static const char *kind_name(const substitute *s) {
  return s == &st_h ? "full-screen image" : s == &st_p ? "window texture" : "depth target";
}

namespace fsr_in {
// The substitute of `t` at output size: reused while the texture keeps its format and size, else made
// anew (the old image destroyed once the GPU is done with it). Null when it cannot be made.
nvn_texture *stand(substitute *s, nvn_texture *t) {
  vk_image *src = t ? (vk_image *)(uintptr_t)t->image : nullptr;
  if (!src || !src->image) return nullptr;
  if (s->exists && s->format == t->format && s->width == t->width && s->height == t->height) return &s->rec;
  if (s->exists) {
    vk_views_forget(&s->img);
    vk_defer_image(s->img.image, s->img.mem);
    s->exists = false;
  }
  bool depth = (src->aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0;
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.flags = depth ? 0 : VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = (VkFormat)src->format;
  ii.extent = {ow, oh, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  // FSR's output: written as storage through a UNORM view where the format is sRGB, which has no storage
  // use of its own, so the usage is checked against the formats of the views.
  if (s == &st_h) {
    ii.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    ii.flags |= VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
  }
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  vk_image im = {};
  if (vmaCreateImage(g_vk.vma, &ii, &ai, &im.image, &im.mem, nullptr) != VK_SUCCESS) {
    log_printf("[fsr] could not create a %ux%u image (format %d)\n", ow, oh, (int)src->format);
    return nullptr;
  }
  im.format = src->format;
  im.view_type = VK_IMAGE_VIEW_TYPE_2D;
  im.width = ow, im.height = oh, im.depth = 1, im.layers = 1, im.levels = 1, im.samples = 1;
  im.scale_x = (float)ow / (float)t->width;
  im.scale_y = (float)oh / (float)t->height;
  im.aspect = src->aspect;
  im.gpu_owned = im.uploaded = 1;
  VkCommandBuffer cb = vk_upload_cmd();
  vk_image_init_layout(cb, im.image, im.aspect);
  VkImageSubresourceRange r = {im.aspect, 0, 1, 0, 1};
  if (depth) {
    VkClearDepthStencilValue one = {1.0f, 0};
    vkCmdClearDepthStencilImage(cb, im.image, VK_IMAGE_LAYOUT_GENERAL, &one, 1, &r);
  } else {
    VkClearColorValue zero = {};
    vkCmdClearColorImage(cb, im.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &r);
  }
  s->img = im;
  s->rec = *t;
  s->rec.width = ow;
  s->rec.height = oh;
  s->rec.levels = 1;
  s->rec.storage = 0;
  s->rec.pool = 0;
  s->rec.image = (uint64_t)(uintptr_t)&s->img;
  snprintf(s->rec.label, sizeof s->rec.label, "fsr stand-in");
  s->format = t->format, s->width = t->width, s->height = t->height;
  s->exists = true;
  log_printf("[fsr] %ux%u stand-in for the %ux%u %s (format %d)\n", ow, oh, t->width, t->height, kind_name(s),
             (int)src->format);
  return &s->rec;
}

bool window_texture(const nvn_texture *t) {
  const vk_image *im = t ? (const vk_image *)(uintptr_t)t->image : nullptr;
  return im && im->presented;
}

}  // namespace fsr_in

nvn_texture *vk_fsr_map(nvn_texture *t, int depth) {
  if (!g_fsr_on || !fsr_redirect || !t) return t;
  if (t == fsr_full_screen) return st_h.exists ? &st_h.rec : t;
  if (t->width != rw || t->height != rh) return t;
  nvn_texture *s = nullptr;
  if (depth && renderer_format_is_depth(t->format))
    s = stand(&st_d, t);
  else if (!depth && window_texture(t))
    s = stand(&st_p, t);
  return s ? s : t;
}

bool vk_fsr_input(const nvn_texture *t) { return g_fsr_on && t && t == fsr_full_screen; }

