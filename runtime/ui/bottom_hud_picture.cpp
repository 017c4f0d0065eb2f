// The bottom-screen HUD picture: the HUD draws of the placed panels recorded during a pass, redrawn at
// the pass end into images of the picture size (fitted into their panel cells, letterboxed), framed,
// and copied into one of three host-visible buffers that a reader on another thread takes from.
// Record, discard and flush run on the renderer's thread under the renderer lock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nvn/vulkan/draw/draw_rules.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "ui/bottom_hud.h"

// ---- Recorded draws ----

namespace {

// Filled by bottom_hud_record during a pass and emptied by bottom_hud_flush or bottom_hud_discard.
// The entries hold raw Vulkan handles and nothing here keeps those objects alive, so they must
// still be valid when the flush replays them.
bottom_hud_rec draws[256];
uint32_t ndraws;
// The present count at the last flush that had draws, 0 before the first one. Atomic because
// bottom_hud_stale may ask from another thread.
std::atomic<uint64_t> last_piece_frame;

struct attachment {
  VkFormat format;
  vk_image image;
  VkImageView view;
};
// Room for eight colour attachments and one depth, packed in the order of the render pass, colours
// first. att[0] is the picture that gets copied out.
attachment att[9];
uint32_t natt;  // 0: no images yet
// Set by make_images and fixed once the buffers exist, since images are only made while natt is 0.
// bottom_hud_take relies on this when it reads the size without the renderer lock.
uint32_t img_w, img_h;
vk_image rgba;
struct slot_buffer {
  VkBuffer buffer;
  VmaAllocation mem;
  uint32_t *mapped;
};
slot_buffer slot[3];
bottom_hud_slots slots = {{{0}, {0}, {0}}, {-1}, -1};
std::atomic<bool> buffers_made;
// The present count whose first flush cleared the picture. The start value matches no real count,
// so the first flush clears.
uint64_t cleared_frame = ~0ull;
uint32_t failed_w, failed_h;  // the size that could not be made (told once)

// Fixed source boxes in HUD space: z, x0, y0, x1, y1.
const float map_frame[5] = {105, 1030, 130, 1200, 315};
// The boxes of the first art row. replay moves them down 50 units per piece, so piece 2 of the
// prompt covers y 680 to 712.
const float art_prompt[5] = {100, 656, 580, 726, 612};
const float art_bar[5] = {100, 722, 565, 962, 612};

uint64_t present_now() { return __atomic_load_n(&g_present_count, __ATOMIC_RELAXED); }

}  // namespace

void bottom_hud_record(const void *record) {
  // Draws past the 256th in a pass are dropped without a message; the earlier ones still replay.
  if (ndraws < 256) memcpy(&draws[ndraws++], record, sizeof(bottom_hud_rec));
}

void bottom_hud_discard() { ndraws = 0; }

uint32_t bottom_hud_recorded() { return ndraws; }
const void *bottom_hud_recorded_at(uint32_t i) { return i < ndraws ? &draws[i] : nullptr; }

bool bottom_hud_stale() {
  uint64_t f = last_piece_frame.load(std::memory_order_relaxed);
  // With the last pieces at present 100, this turns true at present 131. Before the first pieces f
  // is 0 and the answer is false, so "never drawn" does not count as stale.
  return f != 0 && f + 30 < present_now();
}

// ---- Images ----

static VkImageAspectFlags depth_aspect(VkFormat f) {
  switch (f) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  }
}

// Makes a single-sample image of img_w x img_h, so make_images must set the size first. On failure
// the handle is left null, which drop_images takes as nothing to release.
static bool make_image(vk_image &im, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect) {
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = format;
  ci.extent = {img_w, img_h, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = usage;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  im = {};
  if (vmaCreateImage(g_vk.vma, &ci, &ai, &im.image, &im.mem, nullptr) != VK_SUCCESS) {
    im.image = VK_NULL_HANDLE;
    return false;
  }
  im.format = format;
  im.view_type = VK_IMAGE_VIEW_TYPE_2D;
  im.width = img_w, im.height = img_h, im.depth = im.layers = im.levels = im.samples = 1;
  im.scale_x = im.scale_y = 1;
  im.aspect = aspect;
  im.gpu_owned = 1;
  // The clears, blits and copies below name VK_IMAGE_LAYOUT_GENERAL and record no transition of
  // their own, so the image has to leave UNDEFINED before they run.
  vk_image_init_layout(vk_upload_cmd(), im.image, aspect);
  return true;
}

static void drop_images() {
  // Looks at all nine entries instead of natt, because natt stays 0 when make_images fails
  // halfway: a failure at the third attachment leaves two images to release.
  for (uint32_t i = 0; i < 9; i++)
    if (att[i].image.image) {
      vk_views_forget(&att[i].image);
      vk_defer_image(att[i].image.image, att[i].image.mem);
      att[i] = {};
    }
  if (rgba.image) vk_defer_image(rgba.image, rgba.mem);
  rgba = {};
  natt = 0;
}

static bool make_images(const VkFormat *list, uint32_t n, uint32_t ncolour, uint32_t W, uint32_t H) {
  img_w = W, img_h = H;
  for (uint32_t i = 0; i < n; i++) {
    bool colour = i < ncolour;
    VkImageAspectFlags aspect = colour ? (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT : depth_aspect(list[i]);
    // The first colour image is cleared by a transfer command, drawn into, then copied or blitted
    // from, so it needs all three usages. Depth is only ever attached.
    VkImageUsageFlags usage = colour ? (VkImageUsageFlags)(VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                                           VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
                                     : (VkImageUsageFlags)VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    att[i].format = list[i];
    if (!make_image(att[i].image, list[i], usage, aspect)) return false;
    att[i].view = vk_plain_view(&att[i].image, list[i], aspect);
    if (!att[i].view) return false;
  }
  // Set only after every attachment has its view. If the rgba image then fails, the caller's
  // drop_images puts natt back to 0, so a nonzero natt after a flush means a complete set.
  natt = n;
  return make_image(rgba, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT);
}

// Makes all three buffers or none: a failure destroys those already made and zeroes their entries,
// so the next flush can start over without freeing anything twice.
static bool make_buffers() {
  for (slot_buffer &s : slot) {
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Four bytes a pixel with no row padding, 3,686,400 bytes for 1280 x 720. The cast comes first
    // so that the product is computed in 64 bits.
    bi.size = (VkDeviceSize)img_w * img_h * 4;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo ai = {VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT,
                                  VMA_MEMORY_USAGE_AUTO};
    VmaAllocationInfo info = {};
    if (vmaCreateBuffer(g_vk.vma, &bi, &ai, &s.buffer, &s.mem, &info) != VK_SUCCESS || !info.pMappedData) {
      for (slot_buffer &t : slot)
        if (t.buffer) vmaDestroyBuffer(g_vk.vma, t.buffer, t.mem), t = {};
      return false;
    }
    s.mapped = (uint32_t *)info.pMappedData;
  }
  bottom_hud_slots_reset(slots);
  // Stored last, with release: a reader that sees true through its acquire load also sees the
  // mapped pointers, the reset slots and the picture size.
  buffers_made.store(true, std::memory_order_release);
  return true;
}

// Whether the first colour attachment can be copied out: RGBA8 directly, others blitted into rgba, which
// integer formats and formats without blit support cannot be.
static bool copyable(VkFormat f) {
  if (f == VK_FORMAT_R8G8B8A8_UNORM) return true;
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(g_vk.phys, f, &fp);
  if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) return false;
  static const VkFormat k_integer[] = {
      VK_FORMAT_R8_UINT, VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8A8_UINT,
      VK_FORMAT_R8G8B8A8_SINT, VK_FORMAT_B8G8R8A8_UINT, VK_FORMAT_B8G8R8A8_SINT, VK_FORMAT_A2B10G10R10_UINT_PACK32,
      VK_FORMAT_A2R10G10B10_UINT_PACK32, VK_FORMAT_R16_UINT, VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_UINT,
      VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SINT, VK_FORMAT_R32_UINT,
      VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32A32_UINT,
      VK_FORMAT_R32G32B32A32_SINT};
  // Vulkan lets an integer format be blitted only to another integer format, and the target here
  // is RGBA8 UNORM.
  for (VkFormat k : k_integer)
    if (k == f) return false;
  return true;
}

// ---- Drawing ----

static void clear_rect(VkCommandBuffer cb, const int32_t r[4], const float colour[4]) {
  // Rounding and clamping can leave a rectangle empty, and Vulkan does not accept a clear of zero
  // width or height.
  if (r[2] <= r[0] || r[3] <= r[1]) return;
  VkClearAttachment a = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
  memcpy(a.clearValue.color.float32, colour, 16);
  VkClearRect cr = {{{r[0], r[1]}, {(uint32_t)(r[2] - r[0]), (uint32_t)(r[3] - r[1])}}, 0, 1};
  // Must be recorded inside the render pass. It needs no pipeline, so frames can be painted with
  // whatever render pass the game supplied.
  vkCmdClearAttachments(cb, 1, &a, 1, &cr);
}

static void rgba_float(uint32_t c, float out[4]) {
  // Red comes from the low byte: 0xFF000080 gives about {0.5, 0, 0, 1}.
  for (int i = 0; i < 4; i++) out[i] = (float)(c >> (8 * i) & 0xFF) / 255.0f;
}

// Paints the whole picture: background, then each panel's frame, inside, touch highlight and
// cross. It would wipe pieces already replayed, so the flush calls it once per present and before
// replay.
static void draw_frames(VkCommandBuffer cb, const bottom_hud_list &l, int32_t background) {
  uint32_t W = img_w, H = img_h;
  float k = bottom_hud_scale(W, H);
  float bg[4];
  rgba_float(bottom_hud_background(background), bg);
  int32_t all[4] = {0, 0, (int32_t)W, (int32_t)H};
  clear_rect(cb, all, bg);
  // The placeholders come from the empty picture's colours, drawn the same way.
  int32_t touched = bottom_hud_touched();
  for (int i = 0; i < l.n; i++) {
    const bottom_hud_kind &K = bottom_hud_kinds[l.placed[i].kind];
    uint32_t fc, ic;
    bottom_hud_frame_colours(K, &fc, &ic);
    float frame[4], inside[4];
    rgba_float(fc, frame);
    rgba_float(ic, inside);
    for (int part = 0; part < (K.art ? 3 : 1); part++) {
      float r[4];
      bottom_hud_part_rect(l, i, K.art ? part : -1, r);
      int32_t outer[4], inner[4];
      // The frame is the strip left visible between two filled rectangles, the second shrunk by 2
      // canvas units on every side and painted on top.
      bottom_hud_pixel_rect(W, H, r, 0, outer);
      bottom_hud_pixel_rect(W, H, r, 2, inner);
      clear_rect(cb, outer, frame);
      clear_rect(cb, inner, inside);
      // Touch pieces are numbered panel * 3 + part, as in the recorded draws: part 1 of panel 2 is
      // 7. Panels without art use part 0 only, and -1 matches nothing.
      if (touched == i * 3 + part) {
        static const float gold[4] = {0.941f, 0.784f, 0.22f, 1};
        // At least one pixel, so the highlight survives in small pictures: k = 1.5 gives 3 pixels,
        // while k = 0.2 would round to 0.
        int32_t t = std::max<int32_t>(1, (int32_t)std::lround(2 * k));
        int32_t bars[4][4] = {{outer[0], outer[1], outer[2], outer[1] + t},
                              {outer[0], outer[3] - t, outer[2], outer[3]},
                              {outer[0], outer[1], outer[0] + t, outer[3]},
                              {outer[2] - t, outer[1], outer[2], outer[3]}};
        for (auto &b : bars) clear_rect(cb, b, gold);
      }
    }
    if (l.placed[i].kind == 7) {  // the dpad's cross
      static const float cross[4] = {0.718f, 0.663f, 0.482f, 1};
      float r[4], cx, cy;
      bottom_hud_part_rect(l, i, -1, r);
      bottom_hud_to_pixel(W, H, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, &cx, &cy);
      // Two bars crossing at the panel's centre, 104 x 28 canvas units lying and then standing.
      // Their edges are clamped because a clear may not reach outside the render area.
      for (int b = 0; b < 2; b++) {
        float hw = (b ? 14 : 52) * k, hh = (b ? 52 : 14) * k;
        int32_t q[4] = {(int32_t)std::lround(std::fmax(cx - hw, 0)), (int32_t)std::lround(std::fmax(cy - hh, 0)),
                        (int32_t)std::lround(std::fmin(cx + hw, (float)W)),
                        (int32_t)std::lround(std::fmin(cy + hh, (float)H))};
        clear_rect(cb, q, cross);
      }
    }
  }
}

// The source box of each recorded draw, the target it is fitted into, and the replay.
static void replay(VkCommandBuffer cb, const bottom_hud_list &l, uint32_t n) {
  // The map's source: the largest map draw (outline inside the clip box) when it is big enough.
  float map_src[5];
  // The fixed box stays in use when no map draw reaches 3600 square units: one of 50 x 50 (2500)
  // leaves it, one of 100 x 100 replaces it.
  memcpy(map_src, map_frame, sizeof map_src);
  float best = 0;
  for (uint32_t i = 0; i < n; i++) {
    const bottom_hud_rec &d = draws[i];
    int panel = d.piece / 3;
    if (panel >= l.n || l.placed[panel].kind != 2) continue;
    float x0 = std::fmax(d.outline[0], d.scissor[0]), y0 = std::fmax(d.outline[1], d.scissor[1]);
    float x1 = std::fmin(d.outline[2], d.scissor[2]), y1 = std::fmin(d.outline[3], d.scissor[3]);
    float area = x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
    if (area > best) {
      best = area;
      float b[5] = {105, x0, y0, x1, y1};
      if (area >= 3600) memcpy(map_src, b, sizeof b);
    }
  }
  const VkPhysicalDeviceLimits &lim = g_vk.props.limits;
  for (uint32_t i = 0; i < n; i++) {
    const bottom_hud_rec &d = draws[i];
    int panel = d.piece / 3, piece = d.piece % 3;
    // The sign is tested by itself because -1 / 3 is 0 in C++ and would pass as panel 0. A panel
    // number past the list is skipped too, as the list may be shorter than when the draw was
    // recorded.
    if (d.piece < 0 || panel >= l.n) continue;
    const bottom_hud_kind &K = bottom_hud_kinds[l.placed[panel].kind];
    float t[4], box[5];
    bottom_hud_part_rect(l, panel, K.art ? piece : -1, t);
    if (l.placed[panel].kind == 2) {
      memcpy(box, map_src, sizeof box);
    } else if (K.art) {
      // The outline's centre tells the two kinds of art draw apart: the prompt box is centred at x
      // 691, the bar box at 842. A draw whose outline has no positive right edge counts as bar.
      bool prompt = d.outline[2] > 0 && (d.outline[0] + d.outline[2]) / 2 < 722;
      memcpy(box, prompt ? art_prompt : art_bar, sizeof box);
      box[2] += 50.0f * piece, box[4] += 50.0f * piece;
      t[2] -= 1, t[3] -= 1;
      float w = t[2] - t[0], h = t[3] - t[1];
      t[0] += 0.04f * w, t[2] -= 0.04f * w;
      // Splits the cell so the two do not overlap: with a height of 100 the bar gets 8 to 62 and
      // the prompt 64 to 94. In the bar case the bottom is worked out first, because it needs the
      // top before that moves.
      if (prompt)
        t[1] += 0.64f * h, t[3] -= 0.06f * h;
      else
        t[3] = t[1] + 0.62f * h, t[1] += 0.08f * h;
    } else if (K.npieces) {
      // A piece number beyond the kind's own boxes falls back to the first box.
      memcpy(box, K.pieces[piece < K.npieces ? piece : 0], sizeof box);
    } else {
      continue;  // the dpad has no game pieces
    }
    float tx, ty, tx1, ty1;
    bottom_hud_to_pixel(img_w, img_h, t[0], t[1], &tx, &ty);
    bottom_hud_to_pixel(img_w, img_h, t[2], t[3], &tx1, &ty1);
    float tw = tx1 - tx, th = ty1 - ty, bw = box[3] - box[1], bh = box[4] - box[2];
    if (tw <= 0 || th <= 0 || bw <= 0 || bh <= 0) continue;
    // The smaller of the two ratios keeps the shape and fits the box whole; the next line centres
    // it, leaving equal margins on the other axis.
    float L = std::fmin(tw / bw, th / bh);
    float ox = tx + (tw - bw * L) / 2, oy = ty + (th - bh * L) / 2;
    // Scales the entire 1280 x 720 HUD so that the box's corner lands on (ox, oy). The negative
    // height flips y, so vp.y is the bottom edge. With L = 2, ox = 10 and x0 = 1030, x is -2050,
    // and HUD x 1030 lands at -2050 + 2060 = 10.
    VkViewport vp = {ox - box[1] * L, oy - box[2] * L + 720 * L, 1280 * L, -720 * L, 0, 1};
    // Small boxes in large cells make this viewport far larger than the picture, so it is held
    // against the device limits. With the negative height, y + height is the top edge and is
    // tested against the lower bound.
    if (vp.width > (float)lim.maxViewportDimensions[0] || 720 * L > (float)lim.maxViewportDimensions[1] ||
        vp.x < lim.viewportBoundsRange[0] || vp.x + vp.width > lim.viewportBoundsRange[1] ||
        vp.y + vp.height < lim.viewportBoundsRange[0] || vp.y > lim.viewportBoundsRange[1]) {
      static bool told;
      if (!told) log_printf("[bottom-hud] a HUD piece is scaled past the device's viewport: not drawn\n");
      told = true;
      continue;
    }
    // The scaled box, cut by the draw's clip box mapped the same way.
    float s0 = std::fmax(ox, ox + (d.scissor[0] - box[1]) * L), s1 = std::fmax(oy, oy + (d.scissor[1] - box[2]) * L);
    float s2 = std::fmin(ox + bw * L, ox + (d.scissor[2] - box[1]) * L);
    float s3 = std::fmin(oy + bh * L, oy + (d.scissor[3] - box[2]) * L);
    int32_t sx0 = (int32_t)std::lround(std::fmax(s0, 0)), sy0 = (int32_t)std::lround(std::fmax(s1, 0));
    int32_t sx1 = (int32_t)std::lround(std::fmin(std::fmax(s2, 0), (float)img_w));
    int32_t sy1 = (int32_t)std::lround(std::fmin(std::fmax(s3, 0), (float)img_h));
    if (sx1 <= sx0 || sy1 <= sy0) continue;
    VkRect2D sc = {{sx0, sy0}, {(uint32_t)(sx1 - sx0), (uint32_t)(sy1 - sy0)}};
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipeline)d.pipeline);
    // Sets are bound one by one so that an empty set 0 does not stop set 1 from being bound.
    if (d.layout)
      for (uint32_t s = 0; s < 2; s++)
        if (d.sets[s]) {
          VkDescriptorSet set = (VkDescriptorSet)d.sets[s];
          vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, (VkPipelineLayout)d.layout, s, 1, &set, 0,
                                  nullptr);
        }
    for (uint32_t b = 0; b < 17; b++)
      if (d.vertex_mask >> b & 1) {
        VkBuffer buf = (VkBuffer)d.vertex_buffers[b];
        VkDeviceSize off = d.vertex_offsets[b];
        if (buf) vkCmdBindVertexBuffers(cb, b, 1, &buf, &off);
      }
    // The recorded clip box and the game's own viewport do not fit the picture, so both are
    // replaced for each draw, since the values differ from piece to piece.
    vkCmdSetViewport(cb, 0, 1, &vp);
    vkCmdSetScissor(cb, 0, 1, &sc);
    vkCmdSetBlendConstants(cb, d.blend);
    vkCmdSetDepthBias(cb, 0, 0, 0);
    // The game's pipelines take their stencil values from the command buffer too (pieces drawn with the
    // stencil test are never recorded, so any value does).
    vkCmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0xFF);
    vkCmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    if (d.indexed) {
      vkCmdBindIndexBuffer(cb, (VkBuffer)d.index_buffer, d.index_offset, (VkIndexType)d.index_type);
      // The first index is passed as 0, so index_offset has to point at the draw's own first index
      // already.
      vkCmdDrawIndexed(cb, d.count, d.instances, 0, d.base_vertex, d.first_instance);
    } else {
      vkCmdDraw(cb, d.count, d.instances, d.first_vertex, d.first_instance);
    }
  }
}

static void copy_out(VkCommandBuffer cb, uint64_t seq) {
  int s = bottom_hud_slots_claim(slots);
  // With every slot busy this copy is skipped instead of waiting; the picture stays in the image
  // and a later flush can copy it.
  if (s < 0) return;
  VkImage src = att[0].image.image;
  VkImageSubresourceLayers sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  if (att[0].format != VK_FORMAT_R8G8B8A8_UNORM) {
    VkImageBlit b = {sub, {{0, 0, 0}, {(int32_t)img_w, (int32_t)img_h, 1}}, sub,
                     {{0, 0, 0}, {(int32_t)img_w, (int32_t)img_h, 1}}};
    // Same size on both sides, so this only converts the format. The barrier after it makes the
    // blit finish before rgba is read.
    vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_GENERAL, rgba.image, VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_NEAREST);
    vk_full_barrier(cb);
    src = rgba.image;
  }
  VkBufferImageCopy c = {0, 0, 0, sub, {0, 0, 0}, {img_w, img_h, 1}};
  vkCmdCopyImageToBuffer(cb, src, VK_IMAGE_LAYOUT_GENERAL, slot[s].buffer, 1, &c);
  VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  // Makes the copied bytes available to the CPU once the submission has completed.
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                       nullptr);
  // Published while the copy is only recorded, not yet run. The reader compares seq with the
  // completed submissions, so it does not pick the slot before the GPU is done.
  bottom_hud_slots_publish(slots, s, seq);
}

static void once(bool &told, const char *line) {
  if (!told) log_printf("%s", line);
  told = true;
}

// Takes the pass's recorded draws, makes images and buffers on first need, then clears, frames,
// replays and copies out. It begins rp itself, so cb must be outside a render pass. Returns 1 when
// the picture was drawn, even if no slot was free for the copy, and 0 otherwise.
int bottom_hud_flush(VkCommandBuffer cb, VkRenderPass rp, const VkFormat *formats, uint32_t count, VkFormat depth,
                     uint32_t samples, uint64_t seq) {
  uint32_t n = ndraws;
  // Emptied before any early return, so draws of a pass that cannot be shown do not leak into the
  // next one.
  ndraws = 0;
  bottom_hud_panels_check();
  if (!n) return 0;
  uint64_t now = present_now();
  // Noted before the checks below: bottom_hud_stale reports whether pieces still arrive, not
  // whether they could be drawn.
  last_piece_frame.store(now, std::memory_order_relaxed);
  uint32_t W, H;
  bottom_hud_size(&W, &H);
  if (!W || !H) return 0;
  static bool told_ms, told_formats;
  // The picture's images have one sample, and a framebuffer's attachments must match the sample
  // count of its render pass.
  if (samples > 1) {
    once(told_ms, "[bottom-hud] the HUD pass is multisampled: not drawn\n");
    return 0;
  }
  VkFormat list[9];
  uint32_t nlist = 0, ncolour = 0;
  // Unused colour entries are squeezed out: formats {A, none, B} with depth D give the list A, B,
  // D and ncolour 2. The cap of 8 leaves room for depth in the ninth place.
  for (uint32_t i = 0; i < count && i < 8; i++)
    if (formats[i]) list[nlist++] = formats[i];
  ncolour = nlist;
  if (depth) list[nlist++] = depth;
  if (natt) {
    // The game's pipelines only work with a compatible render pass, so the images must match its
    // formats one for one. They are not rebuilt for a pass that differs; its draws are left out.
    bool same = nlist == natt;
    for (uint32_t i = 0; same && i < nlist; i++) same = att[i].format == list[i];
    if (!same || !ncolour) {
      once(told_formats, "[bottom-hud] a HUD pass of other formats: not drawn\n");
      return 0;
    }
  } else {
    if (!ncolour || !copyable(list[0])) {
      once(told_formats, "[bottom-hud] a HUD pass of other formats: not drawn\n");
      return 0;
    }
    // A size that failed is not tried again on every pass; asking for another size allows a new
    // attempt.
    if (W == failed_w && H == failed_h) return 0;
    uint32_t most = g_vk.props.limits.maxImageDimension2D;
    // The cast keeps the product from wrapping: 65536 x 65536 x 4 would be 0 in 32 bits and seem
    // to fit.
    bool fits = W <= most && H <= most && (uint64_t)W * H * 4 <= (1ull << 32);
    if (!fits || !make_images(list, nlist, ncolour, W, H)) {
      log_printf("[bottom-hud] could not make a %ux%u image\n", W, H);
      failed_w = W, failed_h = H;
      drop_images();
      return 0;
    }
    log_printf("[bottom-hud] %ux%u, %u attachments, colour format %d\n", W, H, natt, (int)list[0]);
  }
  if (!buffers_made.load(std::memory_order_relaxed) && !make_buffers()) {
    static bool told;
    once(told, "[bottom-hud] no host memory for the copies\n");
    return 0;
  }
  // One list and one copy of the settings serve both the frames and the replay, so a setting
  // changed meanwhile cannot split a picture between two layouts.
  const bottom_hud_list *l = bottom_hud_panels();
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  vk_full_barrier(cb);
  // Several passes may bring HUD draws within one present. Only the first clears and draws frames;
  // the later ones add their pieces on top.
  bool first = now != cleared_frame;
  if (first) {
    VkClearColorValue black = {{0, 0, 0, s.background == 0 ? 0.0f : 1.0f}};
    VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // This clear is not allowed inside a render pass, so it comes before the begin.
    vkCmdClearColorImage(cb, att[0].image.image, VK_IMAGE_LAYOUT_GENERAL, &black, 1, &range);
    vk_full_barrier(cb);
    cleared_frame = now;
  }
  VkImageView views[9];
  for (uint32_t i = 0; i < natt; i++) views[i] = att[i].view;
  VkRenderPassBeginInfo bi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = rp;
  // Uses the size the images were made with, not W and H, which may have changed since. The views
  // must follow the attachment order of rp.
  bi.framebuffer = vk_framebuffer(rp, views, natt, img_w, img_h);
  bi.renderArea = {{0, 0}, {img_w, img_h}};
  vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  if (first) draw_frames(cb, *l, s.background);
  replay(cb, *l, n);
  vkCmdEndRenderPass(cb);
  vk_full_barrier(cb);
  copy_out(cb, seq);
  return 1;
}

// Hands the newest finished picture to fn and returns true, or false when there is none newer than
// *last_seq, which then stays as it was. Meant for one reader thread, since the slots track a
// single read.
bool bottom_hud_take(void (*fn)(const uint32_t *pixels, uint32_t w, uint32_t h, void *user), void *user,
                     uint64_t *last_seq) {
  if (!buffers_made.load(std::memory_order_acquire)) return false;
  uint64_t got;
  int s = bottom_hud_slots_begin(slots, vk_completed_seq(), *last_seq, &got);
  if (s < 0) return false;
  // The mapped memory may not be coherent; without this the CPU could read old cached bytes.
  vmaInvalidateAllocation(g_vk.vma, slot[s].mem, 0, VK_WHOLE_SIZE);
  // The slot is marked as being read only until the next line, so fn must use or copy the pixels
  // before it returns and not keep the pointer.
  fn(slot[s].mapped, img_w, img_h, user);
  bottom_hud_slots_done(slots);
  *last_seq = got;
  return true;
}
