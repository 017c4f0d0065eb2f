// Images of the game's textures: the format map, creation, change detection, uploads and deferred
// destruction (see textures.h).
#include "nvn/vulkan/textures/textures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "input/prompts.h"
#include "nvn/nvn_frame.h"
#include "nvn/nvn_texture.h"
#include "nvn/texdec/texdec.h"
#include "nvn/vulkan/draw/exec_stats.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

// ---- Format map ----

static uint64_t fmt_row(uint32_t n) {
  // The tables follow the guest format numbers, so a run of numbers indexes straight into its
  // table: number 8 gives r16[8 - 6], R16_UINT. Inserting or reordering an entry shifts the
  // formats after it. The low 32 bits of the result are the VkFormat and the VK_FMT_ flags sit
  // above them.
  static const VkFormat r8[] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SINT};
  static const VkFormat r16[] = {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SNORM, VK_FORMAT_R16_UINT, VK_FORMAT_R16_SINT};
  static const VkFormat r32[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT};
  static const VkFormat rg8[] = {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_UINT,
                                 VK_FORMAT_R8G8_SINT};
  static const VkFormat rg16[] = {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_UINT,
                                  VK_FORMAT_R16G16_SINT};
  static const VkFormat rg32[] = {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT};
  // There is no UNORM entry here because number 37, plain RGBA8, has no test of its own and comes
  // out of the last return, as do numbers the map does not know.
  static const VkFormat rgba8[] = {VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SINT};
  static const VkFormat rgba16[] = {VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SNORM,
                                    VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SINT};
  static const VkFormat rgba32[] = {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_UINT,
                                    VK_FORMAT_R32G32B32A32_SINT};
  static const VkFormat bc[] = {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
                                VK_FORMAT_BC2_UNORM_BLOCK,      VK_FORMAT_BC3_UNORM_BLOCK,
                                VK_FORMAT_BC1_RGBA_SRGB_BLOCK,  VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
                                VK_FORMAT_BC2_SRGB_BLOCK,       VK_FORMAT_BC3_SRGB_BLOCK,
                                VK_FORMAT_BC4_UNORM_BLOCK,      VK_FORMAT_BC4_SNORM_BLOCK,
                                VK_FORMAT_BC5_UNORM_BLOCK,      VK_FORMAT_BC5_SNORM_BLOCK,
                                VK_FORMAT_BC7_UNORM_BLOCK,      VK_FORMAT_BC7_SRGB_BLOCK,
                                VK_FORMAT_BC6H_SFLOAT_BLOCK,    VK_FORMAT_BC6H_UFLOAT_BLOCK};
  static const VkFormat astc[] = {
      VK_FORMAT_ASTC_4x4_UNORM_BLOCK,   VK_FORMAT_ASTC_5x4_UNORM_BLOCK,   VK_FORMAT_ASTC_5x5_UNORM_BLOCK,
      VK_FORMAT_ASTC_6x5_UNORM_BLOCK,   VK_FORMAT_ASTC_6x6_UNORM_BLOCK,   VK_FORMAT_ASTC_8x5_UNORM_BLOCK,
      VK_FORMAT_ASTC_8x6_UNORM_BLOCK,   VK_FORMAT_ASTC_8x8_UNORM_BLOCK,   VK_FORMAT_ASTC_10x5_UNORM_BLOCK,
      VK_FORMAT_ASTC_10x6_UNORM_BLOCK,  VK_FORMAT_ASTC_10x8_UNORM_BLOCK,  VK_FORMAT_ASTC_10x10_UNORM_BLOCK,
      VK_FORMAT_ASTC_12x10_UNORM_BLOCK, VK_FORMAT_ASTC_12x12_UNORM_BLOCK};
  const uint64_t a1 = VK_FMT_ALPHA_ONE;
  if (n >= 1 && n <= 4) return r8[n - 1];
  if (n == 5) return VK_FORMAT_R16_SFLOAT;
  if (n >= 6 && n <= 9) return r16[n - 6];
  if (n >= 10 && n <= 12) return r32[n - 10];
  if (n >= 13 && n <= 16) return rg8[n - 13];
  if (n == 17) return VK_FORMAT_R16G16_SFLOAT;
  if (n >= 18 && n <= 21) return rg16[n - 18];
  if (n >= 22 && n <= 24) return rg32[n - 22];
  // A three-byte guest format: upload widens each texel to four bytes on the strength of the
  // EXPAND flag.
  if (n == 25) return VK_FORMAT_R8G8B8A8_UNORM | a1 | VK_FMT_EXPAND;
  if (n >= 38 && n <= 40) return rgba8[n - 38];
  if (n == 41) return VK_FORMAT_R16G16B16A16_SFLOAT;
  if (n >= 42 && n <= 45) return rgba16[n - 42];
  if (n >= 46 && n <= 48) return rgba32[n - 46];
  if (n == 49) return VK_FORMAT_S8_UINT;
  if (n == 50) return VK_FORMAT_D16_UNORM;
  if (n == 51 || n == 52) return VK_FORMAT_D32_SFLOAT;
  if (n == 53) return vk_depth24_stencil8();
  if (n == 54) return VK_FORMAT_D32_SFLOAT_S8_UINT;
  if (n == 55) return VK_FORMAT_R8G8B8A8_SRGB | a1;
  if (n == 56) return VK_FORMAT_R8G8B8A8_SRGB;
  if (n == 57) return VK_FORMAT_R4G4B4A4_UNORM_PACK16;
  if (n == 58 || n == 60) return VK_FORMAT_R5G6B5_UNORM_PACK16;
  if (n == 59 || (n >= 149 && n <= 151)) return VK_FORMAT_R5G5B5A1_UNORM_PACK16;
  if (n == 61) return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
  if (n == 62) return VK_FORMAT_A2B10G10R10_UINT_PACK32;
  if (n == 63) return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
  if (n == 64) return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
  if (n >= 65 && n <= 80) return bc[n - 65];
  if (n == 109) return VK_FORMAT_R8G8B8A8_UNORM | a1;
  if (n == 113) return VK_FORMAT_R16G16B16A16_SFLOAT | a1;
  if (n == 118) return VK_FORMAT_R32G32B32A32_SFLOAT | a1;
  if (n >= 121 && n <= 134) return astc[n - 121];
  // Vulkan numbers the LDR ASTC formats in UNORM and SRGB pairs, so one constant offset turns a
  // UNORM entry into its sRGB twin. Number 139 takes astc[4], 6x6 UNORM, and becomes 6x6 SRGB.
  if (n >= 135 && n <= 148) return astc[n - 135] + (VK_FORMAT_ASTC_4x4_SRGB_BLOCK - VK_FORMAT_ASTC_4x4_UNORM_BLOCK);
  if (n == 152) return VK_FORMAT_B8G8R8A8_UNORM | a1;
  if (n == 153) return VK_FORMAT_B8G8R8A8_UNORM;
  if (n == 154) return VK_FORMAT_B8G8R8A8_SRGB | a1;
  if (n == 155) return VK_FORMAT_B8G8R8A8_SRGB;
  return VK_FORMAT_R8G8B8A8_UNORM;
}

uint64_t fmt_of(uint32_t nvn) { return fmt_row(nvn); }
// The cast to 32 bits drops the flags; use fmt_of where they matter.
VkFormat vk_format(uint32_t nvn) { return (VkFormat)(uint32_t)fmt_row(nvn); }
bool renderer_format_is_depth(uint32_t nvn) { return nvn >= 49 && nvn <= 54; }
bool renderer_format_has_stencil(uint32_t nvn) { return nvn == 49 || nvn == 53 || nvn == 54; }

// Bytes per texel, or per 4x4 block for the BC formats, to be compared with the guest's own
// element size before a raw copy. A format not listed, such as D32_SFLOAT_S8_UINT, gives 0.
uint32_t vk_format_bytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_SNORM: case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SINT:
    case VK_FORMAT_S8_UINT:
      return 1;
    case VK_FORMAT_R16_SFLOAT: case VK_FORMAT_R16_UNORM: case VK_FORMAT_R16_SNORM: case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SINT: case VK_FORMAT_R8G8_UNORM: case VK_FORMAT_R8G8_SNORM: case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8_SINT: case VK_FORMAT_D16_UNORM: case VK_FORMAT_R4G4B4A4_UNORM_PACK16:
    case VK_FORMAT_R5G6B5_UNORM_PACK16: case VK_FORMAT_R5G5B5A1_UNORM_PACK16:
      return 2;
    case VK_FORMAT_R32_SFLOAT: case VK_FORMAT_R32_UINT: case VK_FORMAT_R32_SINT: case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R16G16_UNORM: case VK_FORMAT_R16G16_SNORM: case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16_SINT: case VK_FORMAT_R8G8B8A8_UNORM: case VK_FORMAT_R8G8B8A8_SNORM:
    case VK_FORMAT_R8G8B8A8_UINT: case VK_FORMAT_R8G8B8A8_SINT: case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_UNORM: case VK_FORMAT_B8G8R8A8_SRGB: case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32: case VK_FORMAT_B10G11R11_UFLOAT_PACK32:
    case VK_FORMAT_E5B9G9R9_UFLOAT_PACK32: case VK_FORMAT_D32_SFLOAT:
      return 4;
    case VK_FORMAT_R32G32_SFLOAT: case VK_FORMAT_R32G32_UINT: case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R16G16B16A16_SFLOAT: case VK_FORMAT_R16G16B16A16_UNORM: case VK_FORMAT_R16G16B16A16_SNORM:
    case VK_FORMAT_R16G16B16A16_UINT: case VK_FORMAT_R16G16B16A16_SINT: case VK_FORMAT_BC1_RGBA_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGBA_SRGB_BLOCK: case VK_FORMAT_BC4_UNORM_BLOCK: case VK_FORMAT_BC4_SNORM_BLOCK:
      return 8;
    case VK_FORMAT_R32G32B32A32_SFLOAT: case VK_FORMAT_R32G32B32A32_UINT: case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_BC2_UNORM_BLOCK: case VK_FORMAT_BC2_SRGB_BLOCK: case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK: case VK_FORMAT_BC5_UNORM_BLOCK: case VK_FORMAT_BC5_SNORM_BLOCK:
    case VK_FORMAT_BC7_UNORM_BLOCK: case VK_FORMAT_BC7_SRGB_BLOCK: case VK_FORMAT_BC6H_SFLOAT_BLOCK:
    case VK_FORMAT_BC6H_UFLOAT_BLOCK:
      return 16;
    default:
      return 0;
  }
}

// Whether the device samples the format and copies into it (optimal tiling), asked once per format.
static bool format_usable(VkFormat f) {
  static uint8_t known[256];  // 0 unknown, 1 usable, 2 not (formats past 255 are asked each time)
  uint32_t i = (uint32_t)f;
  // Zero means not asked yet, so both answers have to be stored as nonzero values.
  if (i < 256 && known[i]) return known[i] == 1;
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(g_vk.phys, f, &p);
  VkFormatFeatureFlags need = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  bool ok = (p.optimalTilingFeatures & need) == need;
  if (i < 256) known[i] = ok ? 1 : 2;
  return ok;
}

// Asks the device on each call. create_image uses the answer to request colour attachment usage
// only where the format has it.
static bool format_renders(VkFormat f) {
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(g_vk.phys, f, &p);
  return p.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
}

// The format an image of this texture gets and how it is filled (see vk_image's astc_* and bc_kind).
static VkFormat image_format(uint32_t nvn, vk_image *im) {
  static uint8_t told[NVN_FORMAT_COUNT + 1];
  uint64_t m = fmt_of(nvn);
  VkFormat f = (VkFormat)(uint32_t)m;
  const nvn_format_row *row = nvn_format_info(nvn);
  bool is_bc = nvn >= 65 && nvn <= 80;
  // BC formats also need the device's BC feature, so good format properties alone are not enough
  // to pick them.
  if (format_usable(f) && !(is_bc && !g_vk.bc)) return f;
  if (nvn >= 65 && nvn <= 76 && row->block_width == 4 && row->block_height == 4) {
    // Indexed from format 65. Kinds 1 to 3 decode to RGBA8, 4 and 5 to one channel, 6 and 7 to
    // two, odd numbers of the last four being signed: format 74 gives kind 5 and an R8_SNORM
    // image. Formats 77 to 80 have no decoder here and go on to the RGBA8 fallback.
    static const uint8_t kinds[] = {1, 1, 2, 3, 1, 1, 2, 3, 4, 5, 6, 7};
    bool srgb = nvn >= 69 && nvn <= 72;
    im->bc_kind = kinds[nvn - 65];
    if (im->bc_kind <= 3) return srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    if (im->bc_kind <= 5) return im->bc_kind == 4 ? VK_FORMAT_R8_UNORM : VK_FORMAT_R8_SNORM;
    return im->bc_kind == 6 ? VK_FORMAT_R8G8_UNORM : VK_FORMAT_R8G8_SNORM;
  }
  // The block size left in the record is what vk_tex_decode and upload later test to know that the
  // guest data must be decoded on the CPU.
  if (nvn >= 121 && nvn <= 148 && row->bytes == 16) {
    im->astc_w = row->block_width;
    im->astc_h = row->block_height;
    im->astc_srgb = nvn >= 135;
    return nvn >= 135 ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
  }
  // Numbers past the table share the last slot, so a bad format number stays inside the array and
  // is logged once for all of them.
  uint32_t slot = std::min<uint32_t>(nvn, NVN_FORMAT_COUNT);
  if (told[slot] == 0) log_printf("[vk] format %d (nvn %#x) not supported: RGBA8 instead\n", (int)f, nvn);
  // Stops at 255, since wrapping round to 0 would log the format again.
  if (told[slot] < 255) told[slot]++;
  return VK_FORMAT_R8G8B8A8_UNORM;
}

// Bytes per decoded texel. ASTC has no bc_kind and decodes to RGBA8, hence the 4.
uint32_t vk_tex_texel_size(const vk_image *im) { return im->bc_kind ? (uint32_t)bcn_texel_size(im->bc_kind) : 4; }

void vk_tex_decode(const vk_image *im, const uint8_t *data, size_t size, uint32_t width, uint32_t height,
                   uint8_t *out) {
  // At most one of the two kinds is set by image_format. With neither set, nothing is written to
  // out.
  if (im->bc_kind)
    bcn_decode(im->bc_kind, data, size, width, height, out);
  else if (im->astc_w)
    astc_decode_ldr(data, size, width, height, im->astc_w, im->astc_h, im->astc_srgb, out);
}

// ---- Image creation ----

void vk_image_init_layout(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect) {
  VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  // Moving from UNDEFINED lets the driver discard the contents, so this is for new images only.
  // They then stay in GENERAL, the layout the clears, copies and blits in this part of the
  // renderer name.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

// Render targets at the render size divided by 2^k (each side rounded either way) follow the render scale.
static bool scaled_target(const nvn_texture *t) {
  // Only single-sampled targets of kind 1 with a known size qualify, and only when at least one
  // axis is scaled above 1.
  if (!(g_rscale[0] > 1.0f || g_rscale[1] > 1.0f) || t->target != 1 || t->samples >= 2 || !(t->flags & 8) ||
      !t->width || !t->height || !g_render_size[0] || !g_render_size[1])
    return false;
  for (uint32_t k = 0; k <= 7; k++) {
    uint32_t rw = g_render_size[0], rh = g_render_size[1];
    if (rw < (1u << k) || rh < (1u << k)) break;
    uint32_t dw = rw >> k, dh = rh >> k;
    // Each side may be rounded down or up on its own. With a 1280x720 render size and k = 5 the
    // width must be 40 and the height 22 or 23, as 720 / 32 is 22.5.
    uint32_t uw = (rw + (1u << k) - 1) >> k, uh = (rh + (1u << k) - 1) >> k;
    if ((t->width == dw || t->width == uw) && (t->height == dh || t->height == uh)) return true;
  }
  return false;
}

// The largest sample count up to `want` that the device has for an image of this shape (1 when none):
// the game's sample count, or a pass's, is not checked against the device anywhere else.
static uint32_t supported_samples(const VkImageCreateInfo &ci, uint32_t want) {
  VkImageFormatProperties p;
  // The query depends on format, type, usage and flags, so the caller must have filled those in.
  // The samples field of ci is not read.
  if (vkGetPhysicalDeviceImageFormatProperties(g_vk.phys, ci.format, ci.imageType, ci.tiling, ci.usage, ci.flags, &p) !=
      VK_SUCCESS)
    return 1;
  // Sample count flags have the value of the count, so halving walks down the possible counts. If
  // 8 is wanted and the device has 1 and 4, the loop stops at 4. The wanted count must be a power
  // of two.
  uint32_t n = want;
  while (n > 1 && !(p.sampleCounts & n)) n >>= 1;
  return n ? n : 1;
}

// Makes the image for the record's current shape and writes the handles and properties into im,
// overwriting what was there. A caller replacing an image must save the old handles first, as
// vk_rt_widen does. The wide field is an input and must be set before the call.
void create_image(nvn_texture *t, vk_image *im) {
  static int scaled_logs;
  uint32_t w = std::max<uint32_t>(1, std::min<uint32_t>(t->width, TEGRA_MAX_DIMENSION));
  uint32_t h = std::max<uint32_t>(1, std::min<uint32_t>(t->height, TEGRA_MAX_DIMENSION));
  uint32_t d = 1, layers = 1;
  im->scale_x = im->scale_y = 1.0f;
  if (scaled_target(t)) {
    uint32_t gw = w, gh = h;
    w = std::max<uint32_t>(1, (uint32_t)lroundf(g_rscale[0] * (float)gw));
    h = std::max<uint32_t>(1, (uint32_t)lroundf(g_rscale[1] * (float)gh));
    // Taken from the rounded size rather than from g_rscale, so it is the true ratio: a height of
    // 45 scaled by 1.5 becomes 68 and scale_y is about 1.511.
    im->scale_x = (float)w / (float)gw;
    im->scale_y = (float)h / (float)gh;
    if (scaled_logs < 24 || getenv("VORN_TEX_LOG")) {
      scaled_logs++;
      log_printf("[vk] render target %ux%u (format %#x) made %ux%u (resolution scaling)\n", gw, gh, t->format, w, h);
    }
  }
  VkImageType type = VK_IMAGE_TYPE_2D;
  uint32_t tdepth = std::min<uint32_t>(t->depth, TEGRA_MAX_LAYERS);
  // What height and depth mean depends on the target. Target 3 keeps its layer count in the
  // height, so height 5 gives five layers of a one-texel-high 1D image, while targets 4, 6 and 9
  // keep theirs in the depth. Counts of zero are raised to a usable number.
  switch (t->target) {
    case 0: type = VK_IMAGE_TYPE_1D; h = 1; break;
    case 2: type = VK_IMAGE_TYPE_3D; d = std::max<uint32_t>(1, std::min<uint32_t>(t->depth, TEGRA_MAX_DIMENSION)); break;
    case 3: type = VK_IMAGE_TYPE_1D; layers = std::max<uint32_t>(1, std::min<uint32_t>(t->height, TEGRA_MAX_LAYERS)); h = 1; break;
    case 4: case 6: layers = std::max<uint32_t>(1, tdepth); break;
    case 8: layers = 6; break;
    case 9: layers = tdepth ? tdepth : 6; break;
    default: break;
  }
  uint32_t vt;
  // Targets 4 and 6 get an array view even with a single layer, whereas the 1D targets get one
  // only from two layers up.
  if (t->target == 0 || t->target == 3) vt = layers >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
  else if (t->target == 2) vt = VK_IMAGE_VIEW_TYPE_3D;
  else if (t->target == 8) vt = VK_IMAGE_VIEW_TYPE_CUBE;
  else if (t->target == 9) vt = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  else if (t->target == 4 || t->target == 6 || layers > 1) vt = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  else vt = VK_IMAGE_VIEW_TYPE_2D;
  // Rounds down to a power of two, so a count of 6 becomes 4; other values are not valid Vulkan
  // sample counts.
  uint32_t samples = t->samples < 2 ? 1 : t->samples >= 64 ? 64 : t->samples >= 32 ? 32 : t->samples >= 16 ? 16
                     : t->samples >= 8 ? 8 : t->samples >= 4 ? 4 : 2;
  uint32_t chain = 1;
  // Length of the full mip chain, the most levels Vulkan accepts for the size: 1280 halves ten
  // times to 1, giving 11. The guest's level count is cut to it.
  for (uint32_t m = std::max(w, std::max(h, d)); m > 1; m >>= 1) chain++;
  uint32_t levels = samples > 1 ? 1 : std::min(std::max<uint32_t>(1, t->levels), chain);

  // The record may be reused by vk_rt_widen, and image_format sets only the decode fields it
  // needs, so old values must go first.
  im->bc_kind = im->astc_w = im->astc_h = im->astc_srgb = 0;
  VkFormat f = image_format(t->format, im);
  // A widened target overrides the mapped format, so the guest format no longer tells what the
  // image holds.
  if (im->wide) {
    VkFormat wf = im->wide == 2 ? VK_FORMAT_R16G16B16A16_SFLOAT
                  : im->wide == 1 ? VK_FORMAT_R16G16B16A16_UNORM : VK_FORMAT_R8G8B8A8_UNORM;
    f = wf;
  }
  bool depth = renderer_format_is_depth(t->format) && !im->bc_kind && !im->astc_w;
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = type;
  ci.format = f;
  ci.extent = {w, h, d};
  ci.mipLevels = levels;
  ci.arrayLayers = layers;
  ci.samples = (VkSampleCountFlagBits)samples;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageUsageFlags transfer = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (depth) {
    ci.usage = transfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  } else {
    ci.usage = transfer | VK_IMAGE_USAGE_SAMPLED_BIT | (format_renders(f) ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : 0);
    // Lets views read or render the image in another compatible format, such as the sRGB twin of a
    // UNORM one.
    ci.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  }
  // Cube views need this flag at creation, and Vulkan allows it only on square, single-sampled 2D
  // images with at least six layers. Plain arrays of that shape get it as well.
  if (type == VK_IMAGE_TYPE_2D && layers >= 6 && samples == 1 && w == h) ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  if (samples > 1) {
    // Has to follow the usage and flags above, which the device query depends on. If it comes down
    // to one sample, the mip chain that multisampling ruled out is allowed again.
    samples = supported_samples(ci, samples);
    ci.samples = (VkSampleCountFlagBits)samples;
    if (samples == 1) ci.mipLevels = levels = std::min(std::max<uint32_t>(1, t->levels), chain);
  }
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  VkResult r = vmaCreateImage(g_vk.vma, &ci, &ai, &im->image, &im->mem, nullptr);
  if (r != VK_SUCCESS) {
    log_printf("[vk] image creation failed (%d): nvn fmt %#x %ux%ux%u target %u\n", (int)r, t->format, w, h, d,
               t->target);
    // Second attempt as a plain RGBA8 colour image; if that fails too, VK_CHECK handles it. The
    // decode fields are cleared so that upload does not write texels decoded for another format
    // into it.
    ci.format = f = VK_FORMAT_R8G8B8A8_UNORM;
    ci.usage = transfer | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    depth = false;
    im->bc_kind = im->astc_w = im->astc_h = im->astc_srgb = 0;
    VK_CHECK(vmaCreateImage(g_vk.vma, &ci, &ai, &im->image, &im->mem, nullptr));
  }
  im->format = f;
  im->view_type = vt;
  im->width = w;
  im->height = h;
  im->depth = d;
  im->layers = layers;
  im->levels = levels;
  im->samples = samples;
  // The aspect follows the image really made: a depth format that ended up as the RGBA8 fallback
  // counts as colour.
  if (!depth) im->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  else if (t->format == 49) im->aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
  else if (t->format == 53 || t->format == 54) im->aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  else im->aspect = VK_IMAGE_ASPECT_DEPTH_BIT;

  VkCommandBuffer cb = vk_upload_cmd();
  // New image memory is undefined, and upload leaves some images alone, so the clear is what makes
  // those read as zeros.
  vk_image_init_layout(cb, im->image, im->aspect);
  VkImageSubresourceRange all = {im->aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  if (depth) {
    VkClearDepthStencilValue z = {0.0f, 0};
    vkCmdClearDepthStencilImage(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, &z, 1, &all);
  } else if (vk_format_bytes(f) && !(f >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && f <= VK_FORMAT_BC7_SRGB_BLOCK)) {
    VkClearColorValue z = {};
    vkCmdClearColorImage(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, &z, 1, &all);
  }
  vk_full_barrier(cb);
}

// ---- Hashes ----

uint64_t tex_full_hash(const uint8_t *p, uint64_t size) {
  const uint64_t prime = 0x100000001b3ull;
  // The size goes into the first lane, so data that differs only in its length starts from a
  // different state.
  uint64_t lane[4] = {size ^ 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull,
                      0x27d4eb2f165667c5ull};
  // Four independent lanes take 8 bytes each per 32-byte block, and leftover bytes go in one at a
  // time at the end. For 70 bytes that is two blocks and a tail of 6.
  uint64_t blocks = size / 32;
  for (uint64_t b = 0; b < blocks; b++) {
    for (int k = 0; k < 4; k++) {
      uint64_t w;
      // memcpy because the guest data need not be aligned for a 64-bit load.
      memcpy(&w, p + b * 32 + k * 8, 8);
      uint64_t h = (lane[k] ^ w) * prime;
      lane[k] = h ^ (h >> 29);
    }
  }
  // Each lane is folded in with its own factor, so equal or swapped lanes do not simply cancel
  // out.
  uint64_t h = lane[0] ^ (lane[1] * 0x9e3779b97f4a7c15ull) ^ (lane[2] * 0xc2b2ae3d27d4eb4full) ^
               (lane[3] * 0x165667b19e3779f9ull);
  for (uint64_t i = blocks * 32; i < size; i++) h = (h ^ p[i]) * prime;
  return h ^ (h >> 31);
}

// A cheap check over a spread of bytes: 1 MiB is read at every 256th byte, 4096 reads in all,
// while anything under 8192 bytes is read in full. Equal hashes do not prove equal data, which is
// why vk_tex also runs a full hash from time to time.
uint64_t tex_sample_hash(const uint8_t *p, uint64_t size) {
  uint64_t step = std::max<uint64_t>(1, size / 4096);
  uint64_t h = 0x14650fb0739d0383ull;
  for (uint64_t i = 0; i < size; i += step) h = (h ^ p[i]) * 0x100000001b3ull;
  return h ^ size;
}

// ---- Page-write tracking ----

vk_written_pages_query vk_written_pages_fn = plat_written_pages;
// The tracked guest range ends at 0xA8000000. At 4 KiB a page that is 655360 pages, so the pt_gen
// table takes 2.5 MiB.
enum : uint64_t { PT_BASE = 0x8000000, PT_SIZE = 0xA0000000, PT_PAGE = 4096, PT_PAGES = PT_SIZE / PT_PAGE };
// For each page, the query number at which it was last seen written; 0 means not seen written so
// far.
static uint32_t *pt_gen;
// Number of the latest query, raised by one each time the platform is asked.
static uint32_t pt_cur;
static int pt_state;  // 0 not probed, 1 unavailable, 2 available

// Returns 1 when a page of the range was written after generation known, 0 when none was, and -1
// when it cannot tell, in which case the caller has to hash. Pass the generation from the previous
// call as known, or 0 at first.
int vk_pages_changed(uint64_t address, uint64_t length, uint32_t known, uint32_t *out_gen) {
  // The length is compared with the room left after the address, so a huge length cannot overflow
  // the sum.
  if (!length || address < PT_BASE || address >= PT_BASE + PT_SIZE || length > PT_BASE + PT_SIZE - address) return -1;
  if (pt_state == 0) {
    uintptr_t page;
    size_t gran = 4096;
    // A one-page query finds out whether tracking works at all and whether its granularity is the
    // page size the table is built on.
    int n = vk_written_pages_fn(g_guest_base + PT_BASE, PT_PAGE, &page, 1, &gran);
    if (n < 0 || gran != PT_PAGE) {
      pt_state = 1;
      log_printf("[vk] no page write tracking (%d): textures are checked by hashing\n", n);
    } else {
      pt_gen = (uint32_t *)calloc(PT_PAGES, sizeof(uint32_t));
      pt_state = pt_gen ? 2 : 1;
      pt_cur = 1;
      // The probe has already asked about page 0, so that page is marked as written here in case
      // the answer held a write that later queries would not report again.
      if (pt_gen) pt_gen[0] = 1;
    }
  }
  if (pt_state != 2) return -1;
  // The last byte decides the last page: two bytes starting at 0x8000FFF touch pages 0 and 1.
  uint64_t first = (address - PT_BASE) / PT_PAGE, last = (address + length - 1 - PT_BASE) / PT_PAGE;
  // Generations let textures share pages. If one texture's query finds a write at generation 7,
  // another last checked at 5 still sees 7 > 5 on its own turn, even when the platform reports
  // nothing new by then.
  uint32_t g = ++pt_cur;
  static uintptr_t pages[4096];
  size_t gran = PT_PAGE;
  int n = vk_written_pages_fn(g_guest_base + PT_BASE + first * PT_PAGE, (last - first + 1) * PT_PAGE, pages, 4096,
                              &gran);
  if (n < 0) return -1;
  // A full list may have been cut short, so the whole range counts as written. That costs a hash
  // but misses no write.
  if (n >= 4096) {
    for (uint64_t p = first; p <= last; p++) pt_gen[p] = g;
  } else {
    for (int i = 0; i < n; i++) {
      // Turns the host address into a page index of the guest range; entries outside the queried
      // span are ignored.
      uint64_t p = ((uint64_t)(pages[i] - (uintptr_t)g_guest_base) - PT_BASE) / PT_PAGE;
      if (p >= first && p <= last) pt_gen[p] = g;
    }
  }
  if (out_gen) *out_gen = g;
  for (uint64_t p = first; p <= last; p++)
    if (pt_gen[p] > known) return 1;
  return 0;
}

// Returns 0 both for a page not seen written and when there is no tracking or the address is
// outside the range.
uint32_t vk_page_gen(uint64_t address) {
  if (pt_state != 2 || address < PT_BASE || address >= PT_BASE + PT_SIZE) return 0;
  return pt_gen[(address - PT_BASE) / PT_PAGE];
}

// ---- Uploads ----

// Gathers one level of one layer as row-major blocks (slices of `depth`) into `out`.
static void gather_level(const nvn_texture *t, uint64_t src, const tegra_level_info &lv, uint32_t depth,
                         uint32_t bytes, uint8_t *out) {
  if (t->flags & NVN_TEXTURE_FLAG_LINEAR) {
    uint64_t row = (uint64_t)lv.width_blocks * bytes;
    // A stride smaller than a row is raised to the row size. Padding between guest rows is
    // dropped, so out is tightly packed.
    uint64_t stride = std::max<uint64_t>(t->stride, row);
    for (uint64_t z = 0; z < depth; z++)
      for (uint32_t y = 0; y < lv.height_blocks; y++)
        nvn_copy_in(out + (z * lv.height_blocks + y) * row, src + (z * lv.height_blocks + y) * stride, row);
    return;
  }
  tegra_deswizzle(nvn_mem(src), out, lv.width_blocks, lv.height_blocks, depth, bytes, lv.block_height_log2,
                  lv.block_depth_log2);
}

// Copies the layers and levels that both the guest layout and the image have. It returns early for
// images that buffer copies cannot fill properly, which then keep their contents. Levels whose
// memory lies outside the guest window are skipped one by one.
static void upload(nvn_texture *t, vk_image *im) {
  const nvn_format_row *row = nvn_format_info(t->format);
  uint64_t m = fmt_of(t->format);
  // A mismatch means the image was made in another format than the map gives: decoded, widened or
  // the fallback.
  VkFormat mapped = im->format == (uint32_t)m ? (VkFormat)im->format : VK_FORMAT_UNDEFINED;
  bool decoded = im->bc_kind || im->astc_w;
  if (!decoded && mapped == VK_FORMAT_UNDEFINED) return;  // a fallback image keeps its cleared contents
  // A buffer copy can address only one aspect at a time, so packed depth and stencil texels cannot
  // be copied in one go.
  if (im->aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) return;
  // Buffer copies cannot fill a multisampled image: guest texels of one are not uploaded.
  if (im->samples > 1) return;
  bool expand = (m & VK_FMT_EXPAND) && row->bytes == 3;
  // Formats mapped to a texel size other than the guest's (RGBA8 stands in for the three-component and
  // other unmapped formats) would be copied as garbage: they keep their cleared contents.
  if (!decoded && !expand && vk_format_bytes((VkFormat)im->format) != row->bytes) {
    if (LOG_FIRST_TIME())
      log_printf("[vk] nvn fmt %#x has %u-byte texels, its image %u: left cleared\n", t->format, row->bytes,
                 vk_format_bytes((VkFormat)im->format));
    return;
  }
  uint64_t layer_size = tegra_layer_size(&t->layout);
  bool is3d = im->view_type == VK_IMAGE_VIEW_TYPE_3D;
  uint32_t layers = std::max<uint32_t>(1, t->layout.layers);
  // Array layers are walked by the loop below, but the slices of a 3D image are gathered and
  // copied together as one layer with depth.
  if (!is3d) layers = std::min(layers, im->layers);
  else layers = 1;
  uint32_t levels = std::min(std::max<uint32_t>(1, t->layout.levels), im->levels);
  VkCommandBuffer cb = vk_upload_cmd();
  vk_full_barrier(cb);
  for (uint32_t layer = 0; layer < layers; layer++) {
    for (uint32_t level = 0; level < levels; level++) {
      tegra_level_info lv = tegra_level(&t->layout, level);
      uint64_t src = t->storage + layer * layer_size + lv.offset;
      uint32_t depth = decoded || !is3d ? 1 : lv.depth;
      uint64_t in_bytes = (uint64_t)lv.width_blocks * lv.height_blocks * depth * row->bytes;
      // The span the level occupies in guest memory, padding included, which can exceed the packed
      // in_bytes. The window check must use this one, since it is what gets read.
      uint64_t src_len = (t->flags & NVN_TEXTURE_FLAG_LINEAR)
                             ? std::max<uint64_t>(t->stride, (uint64_t)lv.width_blocks * row->bytes) *
                                   lv.height_blocks * depth
                             : tegra_surface_size(lv.width_blocks, lv.height_blocks, depth, row->bytes,
                                                  lv.block_height_log2, lv.block_depth_log2);
      if (!in_bytes || !nvn_in_window(src, src_len)) continue;
      VkBufferImageCopy c = {};
      // Size of this level in the image. The copy extent is cut to it because Vulkan forbids
      // writing past the level's edge.
      uint32_t iw = std::max<uint32_t>(1, im->width >> level), ih = std::max<uint32_t>(1, im->height >> level);
      uint32_t id = std::max<uint32_t>(1, im->depth >> level);
      vk_span span;
      if (decoded) {
        uint8_t *tmp = (uint8_t *)malloc(in_bytes);
        if (!tmp) continue;
        gather_level(t, src, lv, 1, row->bytes, tmp);
        uint32_t ts = vk_tex_texel_size(im);
        span = vk_transient((uint64_t)lv.width * lv.height * ts, 16);
        vk_tex_decode(im, tmp, in_bytes, lv.width, lv.height, span.ptr);
        free(tmp);
        // Decoded output is packed at the level's width in texels, so the row length is no longer
        // counted in guest blocks.
        c.bufferRowLength = lv.width;
        c.bufferImageHeight = lv.height;
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, layer, 1};
        c.imageExtent = {std::min(lv.width, iw), std::min(lv.height, ih), 1};
      } else {
        if (expand) {
          uint64_t texels = in_bytes / 3;
          uint8_t *tmp = (uint8_t *)malloc(in_bytes);
          if (!tmp) continue;
          gather_level(t, src, lv, depth, 3, tmp);
          span = vk_transient(texels * 4, 16);
          for (uint64_t i = 0; i < texels; i++) {
            memcpy(span.ptr + i * 4, tmp + i * 3, 3);
            // The guest texel has no alpha, so it is filled in as opaque.
            span.ptr[i * 4 + 3] = 255;
          }
          free(tmp);
        } else {
          span = vk_transient(in_bytes, 16);
          gather_level(t, src, lv, depth, row->bytes, span.ptr);
        }
        // Row length is given in texels but must cover whole blocks: a level 30 texels wide in 4x4
        // blocks has 8 blocks a row, so 32. The extent below keeps the real 30.
        c.bufferRowLength = lv.width_blocks * row->block_width;
        c.bufferImageHeight = lv.height_blocks * row->block_height;
        VkImageAspectFlags asp = im->aspect;
        if (asp != VK_IMAGE_ASPECT_COLOR_BIT)
          asp = (asp & VK_IMAGE_ASPECT_DEPTH_BIT) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
        c.imageSubresource = {asp, level, is3d ? 0 : layer, 1};
        bool one_d = im->view_type == VK_IMAGE_VIEW_TYPE_1D || im->view_type == VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        c.imageExtent = {std::min(lv.width, iw), one_d ? 1 : std::min(lv.height, ih), is3d ? std::min(lv.depth, id) : 1};
      }
      c.bufferOffset = span.offset;
      vkCmdCopyBufferToImage(cb, span.buf, im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
    }
  }
  vk_full_barrier(cb);
}

// CPU pixels handed over by renderer_upload_rgba go to level 0.
static std::mutex pending_lock;
// Takes the waiting pixels out of the record under the lock and then owns them, so recording the
// copy and freeing happen outside it. A copy handed over meanwhile waits for the next call.
static void upload_pending(vk_image *im) {
  uint8_t *px;
  uint32_t w, h, pitch;
  {
    std::lock_guard<std::mutex> g(pending_lock);
    px = im->pending;
    w = im->pending_w, h = im->pending_h, pitch = im->pending_pitch;
    im->pending = nullptr;
  }
  if (!px) return;
  if (w && h && pitch >= 4) {
    vk_span span = vk_transient_copy(px, (uint64_t)h * pitch, 16);
    VkCommandBuffer cb = vk_upload_cmd();
    vk_full_barrier(cb);
    VkBufferImageCopy c = {};
    c.bufferOffset = span.offset;
    // The pitch is in bytes and a texel has four of them; Vulkan wants the row length in texels.
    c.bufferRowLength = pitch / 4;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {std::min(w, im->width), std::min(h, im->height), 1};
    vkCmdCopyBufferToImage(cb, span.buf, im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
    vk_full_barrier(cb);
  }
  free(px);
}

// Keeps a private copy, so the caller's buffer is free again on return. It does nothing when the
// texture has no image yet. The copy is recorded later, when vk_tex next sees the texture.
void renderer_upload_rgba(nvn_texture *t, const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t pitch) {
  vk_image *im = (vk_image *)(uintptr_t)t->image;
  if (!im || !pixels) return;
  uint8_t *copy = (uint8_t *)malloc((size_t)height * pitch);
  if (!copy) return;
  memcpy(copy, pixels, (size_t)height * pitch);
  std::lock_guard<std::mutex> g(pending_lock);
  // A newer copy replaces one not yet uploaded; only the latest is shown.
  free(im->pending);
  im->pending = copy;
  im->pending_w = width, im->pending_h = height, im->pending_pitch = pitch;
  // From now on vk_tex no longer refreshes the image from guest memory, which would overwrite
  // these pixels.
  im->gpu_owned = 1;
}

// ---- Change detection ----

static uint64_t full_hash_budget, full_hash_budget_frame = ~0ull;

// Returns the texture's image, made on first use. With written set, the image belongs to the GPU
// from then on and guest memory is ignored. Otherwise cheap tests come first, then page tracking,
// then hashes, and only a real change reaches upload. Null only for a null texture or failed
// allocation of the record.
vk_image *vk_tex(nvn_texture *t, int written) {
  if (!t) return nullptr;
  vk_image *im = (vk_image *)(uintptr_t)t->image;
  if (!im) {
    // Finished images are released first, so their memory is available to the new one.
    vk_collect_dead();
    im = (vk_image *)calloc(1, sizeof(vk_image));
    if (!im) return nullptr;
    create_image(t, im);
    t->image = (uint64_t)(uintptr_t)im;
  }
  // Comes before the early returns, because a texture with handed-over pixels is already GPU-owned
  // and would leave before them.
  upload_pending(im);
  if (written) {
    im->gpu_owned = 1;
    return im;
  }
  if (im->gpu_owned || !t->storage || t->target == NVN_TARGET_BUFFER || t->format >= NVN_FORMAT_COUNT ||
      !formats[t->format].bytes)
    return im;
  uint64_t frame = g_present_count;
  if (im->uploaded) {
    // Stored as frame + 1 so that the zero of a new record does not read as already checked in
    // frame 0.
    if (im->checked == frame + 1) return im;
    // Static textures are checked one frame in eight, spread out by their address: one whose
    // shifted address is 3 modulo 8 gets its turn at frames 5, 13 and 21.
    if (!im->dynamic && ((frame + ((uint64_t)(uintptr_t)t >> 6)) % 8) != 0) return im;
  }
  im->checked = frame + 1;
  if (t->flags & NVN_TEXTURE_FLAG_LINEAR) im->dynamic = 1;
  uint64_t size = tegra_total_size(&t->layout);
  if (!size || !nvn_in_window(t->storage, size)) return im;
  // The budget for periodic full hashes is shared by all textures and refilled at the first check
  // of a new frame.
  if (full_hash_budget_frame != frame) {
    full_hash_budget_frame = frame;
    full_hash_budget = VK_FULL_HASH_BUDGET;
  }
  bool full = im->dynamic || !im->uploaded, periodic = false;
  // After 120 frames without a full hash, a static texture gets one if the budget allows, which
  // catches changes that the sampled hash or page tracking missed.
  if (!full && frame - im->hashed >= 120 && full_hash_budget >= size) {
    full_hash_budget -= size;
    full = periodic = true;
  }
  uint32_t gen = 0;
  int pc = vk_pages_changed(t->storage, size, im->page_gen, &gen);
  // Kept only when tracking gave an answer; gen is still 0 otherwise.
  if (pc >= 0) im->page_gen = gen;
  if (pc == 0 && im->uploaded && !periodic) return im;
  const uint8_t *data = nvn_mem(t->storage);
  // Static textures settle for the sampled hash here. Dynamic, new and periodically checked ones
  // go on to the full hash.
  if (!full && tex_sample_hash(data, size) == im->sample_hash) return im;
  uint64_t h = tex_full_hash(data, size);
  im->hashed = frame;
  im->sample_hash = tex_sample_hash(data, size);
  if (im->uploaded && h == im->hash) return im;
  prompts_texture_seen((uint32_t)t->storage, data, size);
  // Contents changed after the first upload, so the texture is treated as dynamic: checked each
  // frame it is used, and with the full hash.
  if (im->uploaded) im->dynamic = 1;
  im->hash = h;
  // Set even if upload decides to skip the image, so unchanged contents are not tried again.
  im->uploaded = 1;
  uint64_t t0 = plat_now_ns();
  upload(t, im);
  stat_upload_ns += plat_now_ns() - t0;
  return im;
}

void renderer_mark_gpu_owned(nvn_texture *t) {
  if (vk_image *im = vk_tex(t, 1)) im->gpu_owned = 1;
}

void renderer_mark_dynamic(nvn_texture *t) {
  if (!t) return;
  vk_image *im = (vk_image *)(uintptr_t)t->image;
  // Makes the image directly rather than through vk_tex, which would upload it or mark it
  // GPU-owned. The first vk_tex call still does the first upload.
  if (!im) {
    im = (vk_image *)calloc(1, sizeof(vk_image));
    if (!im) return;
    create_image(t, im);
    t->image = (uint64_t)(uintptr_t)im;
  }
  im->dynamic = 1;
}

// ---- Deferred destruction ----

struct dead_obj {
  // An entry carries one object with the other handles null; mem goes with an image or a buffer.
  VkImage image;
  VmaAllocation mem;
  VkImageView view;
  VkFramebuffer fb;
  VkBuffer buf;
  // Submission that must complete before the object may be destroyed.
  uint64_t seq;
};
void *vk_grow(void *array, uint32_t *cap, uint32_t first, size_t entry_bytes, const char *what) {
  // Doubles the capacity, starting at first: 256, 512, 1024 and so on. A null array with a zero
  // capacity is a valid start, as realloc then allocates.
  uint32_t n = *cap ? *cap * 2 : first;
  void *grown = realloc(array, (size_t)n * entry_bytes);
  if (!grown) vk_fail(what, VK_ERROR_OUT_OF_HOST_MEMORY, __FILE__, __LINE__);
  *cap = n;
  return grown;
}

static dead_obj *dead;
static uint32_t ndead, cap_dead;

static void defer(const dead_obj &o) {
  if (ndead == cap_dead) dead = (dead_obj *)vk_grow(dead, &cap_dead, 256, sizeof(dead_obj), "realloc(dead)");
  dead[ndead] = o;
  // Stamped when queued, so commands recorded up to now that still use the object are covered.
  dead[ndead].seq = vk_pending_seq();
  ndead++;
}

static void destroy_now(const dead_obj &o) {
  if (o.fb) vkDestroyFramebuffer(g_vk.dev, o.fb, nullptr);
  else if (o.buf) vmaDestroyBuffer(g_vk.vma, o.buf, o.mem);
  else if (o.view) vkDestroyImageView(g_vk.dev, o.view, nullptr);
  else if (o.image) vmaDestroyImage(g_vk.vma, o.image, o.mem);
}

void vk_defer_image(VkImage image, VmaAllocation mem) {
  if (image) defer({image, mem, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, 0});
}
void vk_defer_view(VkImageView view) {
  if (view) defer({VK_NULL_HANDLE, nullptr, view, VK_NULL_HANDLE, VK_NULL_HANDLE, 0});
}
void vk_defer_framebuffer(VkFramebuffer fb) {
  if (fb) defer({VK_NULL_HANDLE, nullptr, VK_NULL_HANDLE, fb, VK_NULL_HANDLE, 0});
}
void vk_defer_buffer(VkBuffer buffer, VmaAllocation mem) {
  if (buffer) defer({VK_NULL_HANDLE, mem, VK_NULL_HANDLE, VK_NULL_HANDLE, buffer, 0});
}

// Destroys what the GPU has finished with and packs the rest to the front. With sequence numbers
// 5, 7 and 6 and 6 completed, only 7 stays. kept does not run ahead of i, so no unread entry is
// overwritten.
void vk_collect_dead() {
  if (!ndead) return;
  uint64_t done = vk_completed_seq();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < ndead; i++) {
    if (dead[i].seq <= done) destroy_now(dead[i]);
    else dead[kept++] = dead[i];
  }
  ndead = kept;
}

uint32_t vk_dead_count() { return ndead; }

// Queues the Vulkan objects for destruction but leaves the record itself to the caller to free. A
// multisampled companion belongs to its image, so both its objects and its record go here.
void destroy_image(vk_image *im) {
  if (!im) return;
  if (im->ms) {
    destroy_image(im->ms);
    free(im->ms);
    im->ms = nullptr;
  }
  im->ms_current = 0;
  // The views refer to the image, so they are dropped before it is queued and its handle cleared.
  views_forget(im);
  vk_defer_image(im->image, im->mem);
  im->image = VK_NULL_HANDLE;
  im->mem = nullptr;
}

static void (*forget_hooks[16])(nvn_texture *);

bool vk_on_texture_destroyed(void (*forget)(nvn_texture *)) {
  // Slots fill from the front and are not emptied, so registering the same function twice finds
  // its old slot. Returns false once all 16 hold other functions.
  for (auto &h : forget_hooks)
    if (!h || h == forget) {
      h = forget;
      return true;
    }
  return false;
}

void backend_texture_destroyed(void *texture) {
  nvn_texture *t = (nvn_texture *)texture;
  if (!t) return;
  // Held to the end, so the pool entries, the hooks and the image change as one step for code that
  // takes the same lock.
  vk_lock();
  int slots = 0;
  for (auto &slot : g_texture_pools) {
    uint64_t rec = slot.load(std::memory_order_acquire);
    if (!rec) continue;  // a finalized pool's slot
    nvn_desc_pool *pool = (nvn_desc_pool *)nvn_live_find(NVN_KIND_TEXTURE_POOL, rec);
    if (!pool || !pool->entries) continue;
    nvn_texture_pool_entry *e = (nvn_texture_pool_entry *)(uintptr_t)pool->entries;
    for (uint32_t i = 0; i < pool->count; i++)
      if (e[i].texture == (uint64_t)(uintptr_t)t) {
        // The pool entry would otherwise keep pointing at a record that is going away.
        memset(&e[i], 0, sizeof e[i]);
        slots++;
      }
  }
  if (slots && LOG_FIRST_TIME())
    log_printf("[tex] a texture finalized while in %d texture pool slot(s): emptied (logged once)\n", slots);
  // The hooks run while t->image is still set, so they can look up what they keep by the image.
  for (auto h : forget_hooks)
    if (h) h(t);
  if (vk_image *im = (vk_image *)(uintptr_t)t->image) {
    destroy_image(im);
    {
      // renderer_upload_rgba replaces this buffer under the same lock.
      std::lock_guard<std::mutex> g(pending_lock);
      free(im->pending);
    }
    free(im);
    t->image = 0;
  }
  vk_unlock();
}

// Command lists read a pool's entries while they run, under the renderer's lock: once the lock has been
// taken after the pool left the registry, none can still hold them, and they may be freed.
void backend_desc_pool_destroyed(void *) {
  vk_lock();
  vk_unlock();
}

// ---- Multisampled companions ----

void (*vk_ms_resolve)(vk_image *image);

// Makes a single-level 2D image with exactly the given sample count, or returns null. With
// readable false it is an attachment and a copy source; with readable true it can be copied into
// and sampled. The caller owns the record.
static vk_image *ms_image(uint32_t w, uint32_t h, uint32_t samples, VkFormat f, uint32_t aspect, bool readable) {
  static int failures;
  vk_image *m = (vk_image *)calloc(1, sizeof(vk_image));
  if (!m) return nullptr;
  bool color = aspect == VK_IMAGE_ASPECT_COLOR_BIT;
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = f;
  ci.extent = {w, h, 1};
  ci.mipLevels = ci.arrayLayers = 1;
  ci.samples = (VkSampleCountFlagBits)samples;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  if (color) ci.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  if (readable) ci.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  else ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | (color ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                                           : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  // A lower sample count is refused rather than accepted, because vk_tex_ms compares the
  // companion's count with the one asked for.
  VkResult r = supported_samples(ci, samples) == samples ? vmaCreateImage(g_vk.vma, &ci, &ai, &m->image, &m->mem, nullptr)
                                                         : VK_ERROR_FORMAT_NOT_SUPPORTED;
  if (r != VK_SUCCESS) {
    if (failures++ < 5) log_printf("[vk] MSAA image %ux%u x%u failed (%d)\n", w, h, samples, (int)r);
    free(m);
    return nullptr;
  }
  m->format = f;
  m->view_type = VK_IMAGE_VIEW_TYPE_2D;
  m->width = w, m->height = h, m->depth = m->layers = m->levels = 1;
  m->samples = samples;
  m->scale_x = m->scale_y = 1.0f;
  m->aspect = aspect;
  m->gpu_owned = 1;
  VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Attachment images start in their optimal attachment layout, unlike the ordinary texture
  // images, which are kept in GENERAL.
  b.newLayout = readable ? VK_IMAGE_LAYOUT_GENERAL
                : color  ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
                         : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = m->image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(vk_upload_cmd(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &b);
  return m;
}

static void drop_companion(vk_image *im) {
  if (!im->ms) return;
  destroy_image(im->ms);
  free(im->ms);
  im->ms = nullptr;
  im->ms_current = 0;
}

vk_image *vk_tex_ms(vk_image *im, uint32_t samples) {
  if (!im || samples < 2) return nullptr;
  vk_image *m = im->ms;
  // One companion is kept per image and reused while count, size and format match. The format can
  // differ after a widening, and asking for another count replaces the companion and its contents.
  if (m && m->samples == samples && m->width == im->width && m->height == im->height && m->format == im->format)
    return m;
  drop_companion(im);
  // On failure this stays null, so the next call tries again.
  im->ms = ms_image(im->width, im->height, samples, (VkFormat)im->format, im->aspect, false);
  return im->ms;
}

// Makes a new image at each call with the shape of c and does not store it, so the caller must
// keep and destroy it.
vk_image *vk_tex_ms_readable(vk_image *c) {
  if (!c) return nullptr;
  return ms_image(c->width, c->height, c->samples, (VkFormat)c->format, c->aspect, true);
}

// ---- Widening of RGBA8 render targets ----

bool vk_wide_rt_on() {
  // The device is asked once; the setting is read on each call, so it can change while running.
  static int supported = -1;
  if (supported < 0) {
    VkFormatProperties p;
    vkGetPhysicalDeviceFormatProperties(g_vk.phys, VK_FORMAT_R16G16B16A16_UNORM, &p);
    supported = (p.optimalTilingFeatures & 0xdd81) == 0xdd81;
    if (!supported) log_printf("[vk] RGBA16 UNORM render targets not supported: SmoothGradients has no effect\n");
  }
  return supported && config_live_smooth_gradients();
}

// Switches a plain RGBA8 2D target between RGBA8 (0), RGBA16 UNORM (1) and RGBA16 float (2) by
// making a new image and copying the contents over. It does nothing when the image is already in
// the wanted state.
void vk_rt_widen(nvn_texture *t, int wide) {
  static int logs;
  if (!t || t->target != 1 || t->format != 37) return;
  vk_image *im = vk_tex(t, 1);
  if (!im || im->wide == wide) return;
  VkFormat cur = im->wide == 2 ? VK_FORMAT_R16G16B16A16_SFLOAT
                 : im->wide == 1 ? VK_FORMAT_R16G16B16A16_UNORM : VK_FORMAT_R8G8B8A8_UNORM;
  // An image whose format does not match its wide field is left alone.
  if (im->format != (uint32_t)cur) return;
  upload_pending(im);
  // Samples still held by the companion have to reach the image before the companion, made in the
  // old format, is dropped.
  if (im->ms && vk_ms_resolve) vk_ms_resolve(im);
  drop_companion(im);
  im->ms_dirty = 0;
  views_forget(im);
  // create_image overwrites the handles and counts in the record, and the copy below still needs
  // the old ones.
  VkImage old = im->image;
  VmaAllocation old_mem = im->mem;
  uint32_t levels = im->levels, layers = im->layers;
  im->wide = (uint8_t)wide;
  create_image(t, im);
  VkFormat want = wide == 2 ? VK_FORMAT_R16G16B16A16_SFLOAT
                  : wide == 1 ? VK_FORMAT_R16G16B16A16_UNORM : VK_FORMAT_R8G8B8A8_UNORM;
  // If creation fell back to RGBA8, the record must not claim to be wide, or later format
  // comparisons would go wrong.
  if (im->format != (uint32_t)want) im->wide = 0;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  for (uint32_t l = 0; l < std::min(std::min(levels, im->levels), 16u); l++) {
    VkImageBlit b = {};
    b.srcSubresource = b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, std::min(layers, im->layers)};
    b.srcOffsets[1] = b.dstOffsets[1] = {(int32_t)std::max(1u, im->width >> l), (int32_t)std::max(1u, im->height >> l), 1};
    // A blit converts between formats. A plain image copy moves raw bits and needs equal texel
    // sizes, which RGBA8 and RGBA16 do not have.
    vkCmdBlitImage(cb, old, VK_IMAGE_LAYOUT_GENERAL, im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_NEAREST);
  }
  vk_full_barrier(cb);
  // The blit just recorded still reads the old image, so it is queued rather than destroyed.
  vk_defer_image(old, old_mem);
  if (logs++ < 40)
    log_printf("[vk] render target %ux%u (%u levels) %s\n", im->width, im->height, im->levels,
               im->wide == 2 ? "RGBA16F (HDR)" : im->wide == 1 ? "wide" : "RGBA8");
}
