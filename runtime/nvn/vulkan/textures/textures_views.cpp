// Image views of renderer images, cached by image, type, format, range and component mapping, the views of
// the game's textures with their texture views and swizzles applied, and the placeholder views that stand
// in for missing or mismatched textures.
#include <algorithm>
#include <cstring>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

void (*vk_view_dropped)(VkImageView view);

namespace {

enum : uint32_t { VIEW_SLOTS = 16384, VIEW_PROBES = 16 };
struct view_slot {
  vk_image *image;
  uint64_t k1, k2;
  VkImageView view;
};
view_slot view_tab[VIEW_SLOTS];

void drop_view(VkImageView v) {
  if (!v) return;
  if (vk_view_dropped) vk_view_dropped(v);
  vk_defer_view(v);
}

}  // namespace

VkImageView vk_image_view(vk_image *im, uint32_t type, uint32_t format, uint32_t base_level, uint32_t level_count,
                          uint32_t base_layer, uint32_t layer_count, uint64_t rg, uint64_t ba, uint32_t aspect) {
  static int failures;
  if (!im || !im->image) return VK_NULL_HANDLE;
  uint32_t r = (uint32_t)rg, g = (uint32_t)(rg >> 32), b = (uint32_t)ba, a = (uint32_t)(ba >> 32);
  uint64_t k1 = type | (uint64_t)format << 8 | (uint64_t)(base_level & 0xff) << 40 |
                (uint64_t)(level_count & 0xff) << 48 | (uint64_t)(aspect & 0xff) << 56;
  uint64_t k2 = (base_layer & 0xffff) | (uint64_t)(layer_count & 0xffff) << 16 | (uint64_t)(r & 0xff) << 32 |
                (uint64_t)(g & 0xff) << 40 | (uint64_t)(b & 0xff) << 48 | (uint64_t)(a & 0xff) << 56;
  uint64_t m = ((uint64_t)(uintptr_t)im * 0x9e3779b97f4a7c15ull) ^ (k1 * 0xc2b2ae3d27d4eb4full) ^
               (k2 * 0x165667b19e3779f9ull);
  uint32_t slot = (uint32_t)((m ^ (m >> 32)) & (VIEW_SLOTS - 1));
  view_slot *end = nullptr;
  for (uint32_t i = 0; i < VIEW_PROBES; i++) {
    view_slot &s = view_tab[(slot + i) & (VIEW_SLOTS - 1)];
    if (!s.view) {
      end = &s;
      break;
    }
    if (s.image == im && s.k1 == k1 && s.k2 == k2) return s.view;
    end = &s;
  }
  VkImageViewCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = im->image;
  ci.viewType = (VkImageViewType)type;
  ci.format = (VkFormat)format;
  ci.components = {(VkComponentSwizzle)r, (VkComponentSwizzle)g, (VkComponentSwizzle)b, (VkComponentSwizzle)a};
  ci.subresourceRange = {aspect, base_level, level_count, base_layer, layer_count};
  VkImageView v;
  if (vkCreateImageView(g_vk.dev, &ci, nullptr, &v) != VK_SUCCESS) {
    if (failures++ < 20)
      log_printf("[vk] view failed: type %d fmt %d (image fmt %d) levels %u+%u layers %u+%u\n", (int)type, (int)format,
                 (int)im->format, base_level, level_count, base_layer, layer_count);
    return VK_NULL_HANDLE;
  }
  if (end->view) drop_view(end->view);
  *end = {im, k1, k2, v};
  return v;
}

void views_forget(vk_image *im) {
  if (!im) return;
  for (view_slot &s : view_tab)
    if (s.view && s.image == im) {
      drop_view(s.view);
      s = {};
    }
}

// ---- Placeholder views ----

namespace {

// The shader's texture type to a Vulkan view type.
uint32_t view_type_of(int type) {
  static const uint32_t map[] = {VK_IMAGE_VIEW_TYPE_1D,       VK_IMAGE_VIEW_TYPE_2D,   VK_IMAGE_VIEW_TYPE_3D,
                                 VK_IMAGE_VIEW_TYPE_CUBE,     VK_IMAGE_VIEW_TYPE_2D_ARRAY,
                                 VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_VIEW_TYPE_1D_ARRAY};
  return type >= 0 && type <= 6 ? map[type] : (uint32_t)VK_IMAGE_VIEW_TYPE_2D;
}

vk_image dummies[10];
VkImageView dummy_views[10];

}  // namespace

VkImageView vk_dummy_view(int type) {
  int slot = type >= 0 && type <= 9 ? type : 1;
  if (dummy_views[slot]) return dummy_views[slot];
  uint32_t vt = view_type_of(slot);
  bool cube = slot == 3 || slot == 5;
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  // A 1D array view needs a 1D image as much as a 1D view does.
  ci.imageType = slot == 0 || slot == 6 ? VK_IMAGE_TYPE_1D : slot == 2 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {1, 1, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = cube ? 6 : 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (cube) ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  vk_image &d = dummies[slot];
  VK_CHECK(vmaCreateImage(g_vk.vma, &ci, &ai, &d.image, &d.mem, nullptr));
  d.format = ci.format;
  d.view_type = vt;
  d.width = d.height = d.depth = d.levels = d.samples = 1;
  d.layers = ci.arrayLayers;
  d.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  d.gpu_owned = 1;
  VkCommandBuffer cb = vk_upload_cmd();
  vk_image_init_layout(cb, d.image, VK_IMAGE_ASPECT_COLOR_BIT);
  VkClearColorValue zero = {};
  VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, ci.arrayLayers};
  vkCmdClearColorImage(cb, d.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &all);
  vk_full_barrier(cb);
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = d.image;
  vi.viewType = (VkImageViewType)vt;
  vi.format = ci.format;
  vi.subresourceRange = all;
  VK_CHECK(vkCreateImageView(g_vk.dev, &vi, nullptr, &dummy_views[slot]));
  return dummy_views[slot];
}

// ---- Views of textures ----

namespace {

// Whether a view of `view` format may be taken of an image of `image` format: the device allows views of
// another format only within the same texel size (and compressed only with compressed).
bool view_format_fits(VkFormat image, VkFormat view) {
  auto compressed = [](VkFormat f) {
    return (f >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK);
  };
  uint32_t a = vk_format_bytes(image), b = vk_format_bytes(view);
  return a && a == b && compressed(image) == compressed(view);
}

uint64_t pack2(uint32_t lo, uint32_t hi) { return lo | (uint64_t)hi << 32; }

}  // namespace

VkImageView vk_view(nvn_texture *t, const nvn_view_copy *tv, int use_view, int written, int type) {
  static int wide_logs, mismatch_logs;
  vk_image *im = vk_tex(t, written);
  if (!im || !im->image) return VK_NULL_HANDLE;
  const nvn_view_copy *v = use_view ? tv : nullptr;
  uint32_t format = im->format;
  if (v && (v->mask & 4) && im->aspect == VK_IMAGE_ASPECT_COLOR_BIT) {
    VkFormat want = vk_format(v->format);
    if (im->wide) {
      if (want != VK_FORMAT_R8G8B8A8_UNORM && wide_logs++ < 10)
        log_printf("[vk] wide render target %ux%u read as nvn fmt %#x: as RGBA16 instead\n", im->width, im->height,
                   v->format);
    } else if (im->format == (uint32_t)vk_format(t->format) && view_format_fits((VkFormat)im->format, want)) {
      format = want;
    }
  }
  uint32_t base_level = 0, levels = im->levels, base_layer = 0, layers = im->layers;
  if (v && (v->mask & 1)) base_level = v->base_level, levels = v->levels ? v->levels : im->levels;
  if (v && (v->mask & 2)) base_layer = v->base_layer, layers = v->layers ? v->layers : im->layers;
  base_level = std::min(base_level, im->levels - 1);
  base_layer = std::min(base_layer, im->layers - 1);
  levels = std::max(1u, std::min(levels, im->levels - base_level));
  layers = std::max(1u, std::min(layers, im->layers - base_layer));
  const uint64_t ident = pack2(VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY);
  if (written) {
    if (im->view_type == VK_IMAGE_VIEW_TYPE_3D) return VK_NULL_HANDLE;
    return vk_image_view(im, VK_IMAGE_VIEW_TYPE_2D, format, base_level, 1, base_layer, 1, ident, ident, im->aspect);
  }
  if (im->samples > 1) return vk_dummy_view(type);
  uint32_t comp[4] = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                      VK_COMPONENT_SWIZZLE_IDENTITY};
  uint32_t aspect = im->aspect;
  if (im->aspect == VK_IMAGE_ASPECT_COLOR_BIT) {
    const uint8_t *sw = v && (v->mask & 8) ? v->swizzle : t->swizzle;
    bool alpha_one = fmt_of(t->format) & VK_FMT_ALPHA_ONE;
    if (sw[0] || sw[1] || sw[2] || sw[3]) {
      for (int i = 0; i < 4; i++) {
        uint32_t c = sw[i] <= 5 ? sw[i] + 1u : (uint32_t)VK_COMPONENT_SWIZZLE_R + i;  // 0 zero .. 5 alpha
        if (alpha_one && c == VK_COMPONENT_SWIZZLE_A) c = VK_COMPONENT_SWIZZLE_ONE;
        comp[i] = c;
      }
    } else if (alpha_one) {
      comp[3] = VK_COMPONENT_SWIZZLE_ONE;
    }
  } else if (im->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) {
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  }
  uint32_t want = view_type_of(type), have = im->view_type;
  if (want != have) {
    if (want == VK_IMAGE_VIEW_TYPE_2D_ARRAY && (have == VK_IMAGE_VIEW_TYPE_2D || have == VK_IMAGE_VIEW_TYPE_CUBE)) {
      if (have == VK_IMAGE_VIEW_TYPE_CUBE) base_layer = 0, layers = im->layers;
    } else if (want == VK_IMAGE_VIEW_TYPE_2D &&
               (have == VK_IMAGE_VIEW_TYPE_2D_ARRAY || have == VK_IMAGE_VIEW_TYPE_CUBE)) {
      layers = 1;
    } else if (want == VK_IMAGE_VIEW_TYPE_CUBE && have == VK_IMAGE_VIEW_TYPE_2D_ARRAY && im->layers >= 6 &&
               im->width == im->height) {
      if (im->layers - base_layer < 6) base_layer = 0;
      layers = 6;
    } else if (want == VK_IMAGE_VIEW_TYPE_1D_ARRAY && have == VK_IMAGE_VIEW_TYPE_1D) {
      layers = 1;
    } else {
      if (mismatch_logs++ < 30)
        log_printf("[tex] type mismatch: want %d have %d (%ux%ux%u target %u fmt %#x layers %u)\n", (int)want, (int)have,
                   t->width, t->height, t->depth, t->target, t->format, im->layers);
      return vk_dummy_view(type);
    }
  } else if (want == VK_IMAGE_VIEW_TYPE_CUBE) {
    if (im->layers - base_layer < 6) base_layer = 0;
    layers = 6;
  }
  return vk_image_view(im, want, format, base_level, levels, base_layer, layers, pack2(comp[0], comp[1]),
                       pack2(comp[2], comp[3]), aspect);
}
