// Texture copies (CopyTextureToTexture, Downsample), the kept copy of a finished picture, and the scaled
// blits the buffer-texture copies go through. Every copy works in each image's own pixels: a render target
// drawn above the guest's resolution has its regions scaled, so a copy between a scaled and a guest-size
// image becomes a (linear) blit. What the game asks for is checked against what Vulkan allows before it is
// recorded (sample counts, formats, block alignment, blit support), since the records are guest input.
#include "nvn/vulkan/textures/copies.h"

#include <algorithm>
#include <cmath>

#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

namespace {

const uint32_t DEPTH_STENCIL = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// The integer colour formats, which are never filtered.
bool nvn_integer_format(uint32_t nvn) {
  static const uint8_t k_int[] = {3,  8,  11, 15, 20, 23, 27, 32, 35, 39, 44, 47, 62,
                                  4,  9,  12, 16, 21, 24, 28, 33, 36, 40, 45, 48};
  return std::find(std::begin(k_int), std::end(k_int), nvn) != std::end(k_int);
}

// 0 float or normalised, 1 unsigned integer, 2 signed integer: a blit may not cross between them.
int vk_numeric_class(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UINT: case VK_FORMAT_R16_UINT: case VK_FORMAT_R32_UINT: case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R16G16_UINT: case VK_FORMAT_R32G32_UINT: case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R16G16B16A16_UINT: case VK_FORMAT_R32G32B32A32_UINT: case VK_FORMAT_A2B10G10R10_UINT_PACK32:
      return 1;
    case VK_FORMAT_R8_SINT: case VK_FORMAT_R16_SINT: case VK_FORMAT_R32_SINT: case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R16G16_SINT: case VK_FORMAT_R32G32_SINT: case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16G16B16A16_SINT: case VK_FORMAT_R32G32B32A32_SINT:
      return 2;
    default: return 0;
  }
}

VkFormatFeatureFlags features(uint32_t format) {
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(g_vk.phys, (VkFormat)format, &p);
  return p.optimalTilingFeatures;
}

bool compressed(uint32_t f) {
  return (f >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK);
}

// Whether a box of an image in a compressed format starts on a block and ends on one or at the level's edge.
bool block_aligned(const vk_image *im, const copy_box &b, uint32_t level) {
  if (!compressed(im->format)) return true;
  int32_t lw = (int32_t)std::max(1u, im->width >> level), lh = (int32_t)std::max(1u, im->height >> level);
  return b.x % 4 == 0 && b.y % 4 == 0 && (b.w % 4 == 0 || b.x + b.w == lw) && (b.h % 4 == 0 || b.y + b.h == lh);
}

struct copy_end {
  vk_image *im;
  copy_box box;
  uint32_t level, layer;
};

// One end of a texture copy: level and layer from the view description when it names them, the region in
// the image's own pixels. False when nothing of it is in the image.
bool end_of(vk_image *im, const nvn_tex_ref &ref, copy_end *e) {
  e->im = im;
  e->level = ref.has_view && (ref.view.mask & 1) ? ref.view.base_level : 0;
  e->layer = ref.has_view && (ref.view.mask & 2) ? ref.view.base_layer : 0;
  if (e->level >= im->levels || e->layer >= im->layers) return false;
  return copy_end_box(ref.region, im->scale_x, im->scale_y, im->width, im->height, e->level, &e->box);
}

bool overlap(const copy_end &a, const copy_end &b) {
  return a.im == b.im && a.level == b.level && a.layer == b.layer && a.box.x < b.box.x + b.box.w &&
         b.box.x < a.box.x + a.box.w && a.box.y < b.box.y + b.box.h && b.box.y < a.box.y + a.box.h;
}

VkImageSubresourceLayers layers_of(uint32_t aspect, const copy_end &e) { return {aspect, e.level, e.layer, 1}; }

void record_blit(const copy_end &s, const copy_end &d, uint32_t aspect, VkFilter filter) {
  VkImageBlit b = {};
  b.srcSubresource = layers_of(aspect, s);
  b.dstSubresource = layers_of(aspect, d);
  b.srcOffsets[0] = {s.box.x, s.box.y, 0};
  b.srcOffsets[1] = {s.box.x + s.box.w, s.box.y + s.box.h, 1};
  b.dstOffsets[0] = {d.box.x, d.box.y, 0};
  b.dstOffsets[1] = {d.box.x + d.box.w, d.box.y + d.box.h, 1};
  vkCmdBlitImage(vk_cmd(), s.im->image, VK_IMAGE_LAYOUT_GENERAL, d.im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b, filter);
}

// The blit branch of a texture copy: single-sampled images the device can blit, depth only between equal
// formats and never filtered, no crossing between integer and other formats.
void blit_copy(const copy_end &s, const copy_end &d, uint32_t src_nvn, bool linear) {
  const vk_image *si = s.im, *di = d.im;
  bool depth = (si->aspect | di->aspect) & DEPTH_STENCIL;
  if (depth && si->format != di->format) return;
  if (si->samples != 1 || di->samples != 1) return;  // Vulkan blits single-sampled images only
  if (vk_numeric_class((VkFormat)si->format) != vk_numeric_class((VkFormat)di->format)) return;
  VkFormatFeatureFlags sf = features(si->format);
  if (!(sf & VK_FORMAT_FEATURE_BLIT_SRC_BIT) || !(features(di->format) & VK_FORMAT_FEATURE_BLIT_DST_BIT)) return;
  bool scaled = fabsf(si->scale_x - di->scale_x) > 0.001f || fabsf(si->scale_y - di->scale_y) > 0.001f;
  bool filter = (scaled || linear) && !depth && !nvn_integer_format(src_nvn) &&
                (sf & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
  // A stencil-only image has no depth aspect to blit: its stencil is what there is.
  uint32_t aspect = !depth ? VK_IMAGE_ASPECT_COLOR_BIT
                    : (si->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
  record_blit(s, d, aspect, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

}  // namespace

void copy_resolve(vk_image *im) {
  if (im && im->ms && vk_ms_resolve) vk_ms_resolve(im);
}

void copy_texture(const nvn_tex_ref &src, const nvn_tex_ref &dst, bool linear) {
  draw_snapshots_stale();
  nvn_texture *st_tex = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, src.texture);
  nvn_texture *dt_tex = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, dst.texture);
  if (!st_tex || !dt_tex) return;
  if (g_dump_active) log_printf("[dump] copy %p -> %p\n", (void *)st_tex, (void *)dt_tex);
  vk_end_pass();
  st.targets_changed = 1;
  vk_image *si = vk_tex(st_tex, 0);
  vk_image *di = vk_tex(dt_tex, 1);
  if (!si || !di || !si->image || !di->image) return;
  copy_resolve(si);
  copy_resolve(di);
  di->ms_current = 0;
  copy_end s, d;
  if (!end_of(si, src, &s) || !end_of(di, dst, &d)) return;
  if (overlap(s, d)) return;  // one subresource may not be both read and written by a copy or blit
  bool equal_extent = s.box.w == d.box.w && s.box.h == d.box.h, equal_format = si->format == di->format;
  vk_full_barrier(vk_cmd());
  if (si->samples > 1 && di->samples == 1 && equal_extent && equal_format && si->aspect == VK_IMAGE_ASPECT_COLOR_BIT) {
    if (!(features(di->format) & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) return;  // what a resolve writes
    VkImageResolve r = {};
    r.srcSubresource = layers_of(VK_IMAGE_ASPECT_COLOR_BIT, s);
    r.dstSubresource = layers_of(VK_IMAGE_ASPECT_COLOR_BIT, d);
    r.srcOffset = {s.box.x, s.box.y, 0};
    r.dstOffset = {d.box.x, d.box.y, 0};
    r.extent = {(uint32_t)s.box.w, (uint32_t)s.box.h, 1};
    vkCmdResolveImage(vk_cmd(), si->image, VK_IMAGE_LAYOUT_GENERAL, di->image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  } else if (si->samples == di->samples && equal_extent && equal_format) {
    if (!block_aligned(si, s.box, s.level) || !block_aligned(di, d.box, d.level)) return;
    VkImageCopy c = {};
    c.srcSubresource = layers_of(si->aspect, s);
    c.dstSubresource = layers_of(di->aspect, d);
    c.srcOffset = {s.box.x, s.box.y, 0};
    c.dstOffset = {d.box.x, d.box.y, 0};
    c.extent = {(uint32_t)s.box.w, (uint32_t)s.box.h, 1};
    vkCmdCopyImage(vk_cmd(), si->image, VK_IMAGE_LAYOUT_GENERAL, di->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  } else if (si->samples == di->samples) {
    blit_copy(s, d, st_tex->format, linear);
  }
}

bool picture_copy(vk_image *im, vk_image *kept) {
  // A copy is a transfer: colour level 0 of a single-sampled image is all it can take.
  if (!im || !im->image || !kept || im->samples != 1 || im->aspect != VK_IMAGE_ASPECT_COLOR_BIT) return false;
  if (kept->image && (kept->width != im->width || kept->height != im->height || kept->format != im->format)) {
    views_forget(kept);
    vk_defer_image(kept->image, kept->mem);
    kept->image = VK_NULL_HANDLE;
    kept->mem = nullptr;
  }
  if (vk_in_pass()) {
    // Transfers cannot be recorded inside a render pass; the next draw begins it again.
    vk_end_pass();
    st.targets_changed = 1;
  }
  VkCommandBuffer cb = vk_cmd();
  if (!kept->image) {
    VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = (VkFormat)im->format;
    ci.extent = {im->width, im->height, 1};
    ci.mipLevels = ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Sampled by the rule that keeps it; also a transfer source, so that it can be read back like any
    // other image of the renderer (dumps, tests).
    ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    if (vmaCreateImage(g_vk.vma, &ci, &ai, &kept->image, &kept->mem, nullptr) != VK_SUCCESS) {
      kept->image = VK_NULL_HANDLE;
      kept->mem = nullptr;
      return false;
    }
    kept->format = im->format;
    kept->view_type = VK_IMAGE_VIEW_TYPE_2D;
    kept->width = im->width;
    kept->height = im->height;
    kept->depth = kept->layers = kept->levels = kept->samples = 1;
    kept->scale_x = kept->scale_y = 1.0f;
    kept->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    kept->gpu_owned = 1;
    vk_image_init_layout(cb, kept->image, VK_IMAGE_ASPECT_COLOR_BIT);
  }
  vk_full_barrier(cb);
  VkImageCopy c = {};
  c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.extent = {im->width, im->height, 1};
  vkCmdCopyImage(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, kept->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  vk_full_barrier(cb);
  return true;
}

VkImage scale_temp(const vk_image *im, uint32_t width, uint32_t height) {
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = (VkFormat)im->format;
  ci.extent = {std::max(width, 1u), std::max(height, 1u), 1};
  ci.mipLevels = ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  VkImage image;
  VmaAllocation mem;
  if (vmaCreateImage(g_vk.vma, &ci, &ai, &image, &mem, nullptr) != VK_SUCCESS) return VK_NULL_HANDLE;
  vk_image_init_layout(vk_cmd(), image, im->aspect);
  // Deferred at once: destroyed when the submission being recorded, the only one that uses it, completes.
  vk_defer_image(image, mem);
  return image;
}

bool scale_blit(VkCommandBuffer cb, const vk_image *im, uint32_t nvn_format, VkImage src, uint32_t src_level,
                const VkOffset3D src_box[2], VkImage dst, uint32_t dst_level, const VkOffset3D dst_box[2]) {
  uint32_t aspect = im->aspect == VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_ASPECT_COLOR_BIT
                    : (im->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
  VkFormatFeatureFlags f = features(im->format);
  if (!(f & VK_FORMAT_FEATURE_BLIT_SRC_BIT) || !(f & VK_FORMAT_FEATURE_BLIT_DST_BIT)) return false;
  bool linear = aspect == VK_IMAGE_ASPECT_COLOR_BIT && !nvn_integer_format(nvn_format) &&
                (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
  vk_full_barrier(cb);
  VkImageBlit b = {};
  b.srcSubresource = {aspect, src_level, 0, 1};
  b.dstSubresource = {aspect, dst_level, 0, 1};
  b.srcOffsets[0] = src_box[0];
  b.srcOffsets[1] = src_box[1];
  b.dstOffsets[0] = dst_box[0];
  b.dstOffsets[1] = dst_box[1];
  vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_GENERAL, 1, &b,
                 linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  vk_full_barrier(cb);
  return true;
}
