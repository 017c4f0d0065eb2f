// Render-target images. The image record's address is kept in the texture record's renderer-image
// field: texture records are host records (the game cannot write them), and a freed record's slot is
// zero-filled when it is reused, so a stale image is never taken for a new texture.
#include "nvn/vulkan/rt_images.h"

#include <cstdlib>
#include <cstring>

#include "nvn/nvn_live.h"
#include "nvn/nvn_records.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

// Byte offsets in the texture record (after its 40-byte layout record).
enum : uint32_t {
  TEX_TARGET = 40, TEX_FORMAT = 44, TEX_FLAGS = 48, TEX_WIDTH = 52, TEX_HEIGHT = 56, TEX_DEPTH = 60,
  TEX_LEVELS = 64, TEX_SAMPLES = 68, TEX_RENDERER_IMAGE = 112,
};
static_assert(TEX_RENDERER_IMAGE + 8 <= NVN_TEXTURE_RECORD_BYTES);

static uint32_t u32_at(const uint8_t *rec, uint32_t offset) {
  uint32_t v;
  memcpy(&v, rec + offset, 4);
  return v;
}

bool tex_read(uint64_t texture, tex_fields *out) {
  const uint8_t *rec = (const uint8_t *)nvn_live_find(NVN_KIND_TEXTURE, texture);
  if (!rec) return false;
  out->target = u32_at(rec, TEX_TARGET);
  out->format = u32_at(rec, TEX_FORMAT);
  out->width = u32_at(rec, TEX_WIDTH);
  out->height = u32_at(rec, TEX_HEIGHT);
  out->depth = u32_at(rec, TEX_DEPTH);
  out->levels = u32_at(rec, TEX_LEVELS);
  out->samples = u32_at(rec, TEX_SAMPLES);
  return true;
}

VkFormat rt_format(uint32_t f) {
  switch (f) {
    case 41: case 113: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 42: return VK_FORMAT_R16G16B16A16_UNORM;
    case 46: case 118: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 55: case 56: return VK_FORMAT_R8G8B8A8_SRGB;
    case 63: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case 152: case 153: return VK_FORMAT_B8G8R8A8_UNORM;
    case 154: case 155: return VK_FORMAT_B8G8R8A8_SRGB;
    default: return VK_FORMAT_R8G8B8A8_UNORM;
  }
}

vk_image *rt_image_existing(uint64_t texture) {
  uint8_t *rec = (uint8_t *)nvn_live_find(NVN_KIND_TEXTURE, texture);
  if (!rec) return nullptr;
  uint64_t img;
  memcpy(&img, rec + TEX_RENDERER_IMAGE, 8);
  return (vk_image *)(uintptr_t)img;
}

vk_image *rt_image(uint64_t texture) {
  if (vk_image *have = rt_image_existing(texture)) return have;
  tex_fields t;
  if (!tex_read(texture, &t)) return nullptr;
  // Colour targets only here: depth targets, layered and multisampled targets come with the texture stage.
  if (!t.width || !t.height || t.width > 16384 || t.height > 16384 || (t.format >= 49 && t.format <= 54)) return nullptr;
  vk_image *im = (vk_image *)calloc(1, sizeof(vk_image));
  if (!im) return nullptr;
  im->format = rt_format(t.format);
  im->width = t.width;
  im->height = t.height;
  VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = im->format;
  ii.extent = {t.width, t.height, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
             VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  VK_CHECK(vmaCreateImage(g_vk.vma, &ii, &ai, &im->image, &im->alloc, NULL));
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = im->image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = im->format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VK_CHECK(vkCreateImageView(g_vk.dev, &vi, NULL, &im->view));
  // Into GENERAL, zeroed, before anything of the main buffer uses it.
  VkCommandBuffer cb = vk_upload_cmd();
  VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = im->image;
  b.subresourceRange = vi.subresourceRange;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, NULL, 0, NULL, 1, &b);
  VkClearColorValue zero = {};
  vkCmdClearColorImage(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &vi.subresourceRange);
  vk_full_barrier(cb);
  uint64_t addr = (uint64_t)(uintptr_t)im;
  memcpy((uint8_t *)nvn_live_find(NVN_KIND_TEXTURE, texture) + TEX_RENDERER_IMAGE, &addr, 8);
  return im;
}
