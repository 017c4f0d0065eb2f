// The buffer-texture copy records. CopyBufferToTexture stages guest bytes in transient memory (decoded when
// the image holds a compressed format the device cannot sample, widened for RGBA8 targets kept at 16 bits)
// and copies them into the image; CopyTextureToBuffer copies the image into the read-back buffer, waits for
// the GPU and writes the bytes back in the guest's format. Render targets drawn above the guest's
// resolution go through a guest-size image, so the guest always sees and gives guest-size texels.
// Regions and strides are guest input: both are clipped (copy_regions.cpp) before anything is recorded,
// and the whole guest range a copy spans must lie in the window.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nvn/nvn_frame.h"
#include "nvn/nvn_live.h"
#include "nvn/nvn_texture.h"
#include "nvn/vulkan/textures/copies.h"
#include "nvn/vulkan/draw/draw.h"
#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/draw/exec_stats.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

enum copy_mode : uint8_t {
  AS_IS,       // the guest's bytes are the image's
  EXPAND,      // three-byte texels, a fourth byte 255 in the image
  WIDE_UNORM,  // RGBA8 held as RGBA16 UNORM: c x 257
  WIDE_HALF,   // RGBA8 held as RGBA16F: c / 255
  DECODE,      // compressed blocks decoded into the image (no way back)
};

// How one buffer copy meets its image.
struct buffer_plan {
  nvn_texture *t;
  vk_image *im;
  const nvn_format_row *row;
  int32_t region[6];  // as the record gives it, defaults filled in
  copy_box box;       // clipped, in guest texels; z is a slice of a 3D image, else a layer
  uint32_t level;
  uint64_t row_bytes, image_bytes, span;
  uint32_t bw, bh;
  uint32_t texel;  // bytes per block (texel) in the image
  copy_mode mode;
  bool is3d, scaled;
  uint64_t wb, hb;  // blocks per row, block rows per slice
};

// The image a buffer copy of a live texture record works on, brought up to date, outside any pass (copies
// are transfers); null when the record is not live or names no guest address to copy with.
vk_image *open_image(const nvn_tex_ref &ref, uint64_t address, nvn_texture **t) {
  *t = (nvn_texture *)nvn_live_find(NVN_KIND_TEXTURE, ref.texture);
  if (!address || !*t) return nullptr;
  vk_end_pass();
  st.targets_changed = 1;
  vk_image *im = vk_tex(*t, 0);
  copy_resolve(im);
  return im;
}

bool plan_copy(nvn_texture *t, vk_image *im, const nvn_tex_ref &ref, buffer_plan *p) {
  *p = {};
  p->t = t;
  p->im = im;
  bool has_row = copy_region_dims(t, ref, &p->row, p->region, &p->level, &p->row_bytes, &p->image_bytes);
  // Buffer copies cannot reach a multisampled image, nor the packed depth and stencil of a D24S8 one.
  if (!has_row || !im || !im->image || im->samples != 1 || p->level >= im->levels ||
      im->aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
    return false;
  const nvn_format_row *row = p->row;
  uint64_t mapped = fmt_of(t->format);
  uint32_t image_bytes = vk_format_bytes((VkFormat)im->format);
  if (im->bc_kind || im->astc_w) {
    p->mode = DECODE;
    image_bytes = vk_tex_texel_size(im);
  } else if (im->wide && row->bytes == 4 && image_bytes == 8) {
    p->mode = im->wide == 2 ? WIDE_HALF : WIDE_UNORM;
  } else if (im->format == (uint32_t)mapped && image_bytes == row->bytes) {
    p->mode = AS_IS;
  } else if (im->format == (uint32_t)mapped && (mapped & VK_FMT_EXPAND) && row->bytes == 3 && image_bytes == 4) {
    p->mode = EXPAND;
  } else {
    return false;  // a stand-in format of another texel size: the guest's bytes do not fit it
  }
  p->texel = image_bytes;
  p->is3d = im->view_type == VK_IMAGE_VIEW_TYPE_3D;
  p->scaled = im->scale_x > 1.0f || im->scale_y > 1.0f;
  p->bw = std::max<uint32_t>(row->block_width, 1);
  p->bh = std::max<uint32_t>(row->block_height, 1);
  // The guest's level: a scaled image keeps the guest's size here; the blit scales it.
  uint32_t w = p->scaled ? std::min<uint32_t>(t->width, TEGRA_MAX_DIMENSION) : im->width;
  uint32_t h = p->scaled ? std::min<uint32_t>(t->height, TEGRA_MAX_DIMENSION) : im->height;
  w = std::max(1u, w >> p->level);
  h = std::max(1u, h >> p->level);
  uint32_t d = p->is3d ? std::max(1u, im->depth >> p->level) : im->layers;
  int32_t r[6];
  memcpy(r, p->region, sizeof r);
  if (!p->is3d) {
    int64_t layer = (int64_t)r[2] + (ref.has_view && (ref.view.mask & 2) ? ref.view.base_layer : 0);
    if (layer > INT32_MAX) return false;
    r[2] = (int32_t)layer;
  }
  if (!copy_buffer_box(r, w, h, d, p->bw, p->bh, &p->box)) return false;
  if (p->scaled && (p->is3d || p->box.d != 1)) return false;
  p->span = copy_buffer_span(p->box, p->bw, p->bh, row->bytes, p->row_bytes, p->image_bytes);
  p->wb = ((uint64_t)p->box.w + p->bw - 1) / p->bw;
  p->hb = ((uint64_t)p->box.h + p->bh - 1) / p->bh;
  return p->span != 0;
}

uint32_t single_aspect(const vk_image *im) {
  if (im->aspect == VK_IMAGE_ASPECT_COLOR_BIT) return VK_IMAGE_ASPECT_COLOR_BIT;
  return (im->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
}

// The copy between the staging or read-back buffer and either the image's box or, for a scaled image, the
// whole guest-size temporary.
VkBufferImageCopy buffer_region(const buffer_plan &p, uint64_t offset, bool temp) {
  VkBufferImageCopy c = {};
  c.bufferOffset = offset;
  c.bufferRowLength = p.mode == DECODE ? (uint32_t)p.box.w : (uint32_t)(p.wb * p.bw);
  c.bufferImageHeight = p.mode == DECODE ? (uint32_t)p.box.h : (uint32_t)(p.hb * p.bh);
  uint32_t aspect = single_aspect(p.im);
  if (temp) {
    c.imageSubresource = {aspect, 0, 0, 1};
  } else {
    c.imageSubresource = {aspect, p.level, p.is3d ? 0u : (uint32_t)p.box.z, p.is3d ? 1u : (uint32_t)p.box.d};
    c.imageOffset = {p.box.x, p.box.y, p.is3d ? p.box.z : 0};
  }
  c.imageExtent = {(uint32_t)p.box.w, (uint32_t)p.box.h, p.is3d ? (uint32_t)p.box.d : 1u};
  return c;
}

// The guest box of a scaled image in its own pixels, clamped to the level; false when nothing is left.
bool scaled_box(const buffer_plan &p, VkOffset3D out[2]) {
  const vk_image *im = p.im;
  int32_t lw = (int32_t)std::max(1u, im->width >> p.level), lh = (int32_t)std::max(1u, im->height >> p.level);
  auto at = [](int64_t v, float s, int32_t limit) {
    return (int32_t)std::clamp<int64_t>(llround((double)v * s), 0, limit);
  };
  out[0] = {at(p.box.x, im->scale_x, lw), at(p.box.y, im->scale_y, lh), 0};
  out[1] = {at((int64_t)p.box.x + p.box.w, im->scale_x, lw), at((int64_t)p.box.y + p.box.h, im->scale_y, lh), 1};
  return out[1].x > out[0].x && out[1].y > out[0].y;
}

const uint16_t *half_table() {
  static uint16_t table[256];
  static bool made = [] {
    for (int c = 0; c < 256; c++) {
      _Float16 h = (_Float16)((float)c / 255.0f);
      memcpy(&table[c], &h, 2);
    }
    return true;
  }();
  (void)made;
  return table;
}

// One row of guest texels into the staging layout of the image.
void stage_row(copy_mode mode, const uint8_t *from, uint8_t *to, uint64_t blocks, uint32_t bytes) {
  switch (mode) {
    case AS_IS: memcpy(to, from, blocks * bytes); break;
    case EXPAND:
      for (uint64_t i = 0; i < blocks; i++) {
        memcpy(to + i * 4, from + i * 3, 3);
        to[i * 4 + 3] = 0xFF;
      }
      break;
    case WIDE_UNORM:
      for (uint64_t i = 0; i < blocks * 4; i++) {
        uint16_t v = (uint16_t)(from[i] * 257);
        memcpy(to + i * 2, &v, 2);
      }
      break;
    case WIDE_HALF: {
      const uint16_t *half = half_table();
      for (uint64_t i = 0; i < blocks * 4; i++) memcpy(to + i * 2, &half[from[i]], 2);
      break;
    }
    case DECODE: break;
  }
}

// One row of image texels back into the guest's format.
void unstage_row(copy_mode mode, const uint8_t *from, uint8_t *to, uint64_t blocks, uint32_t bytes) {
  switch (mode) {
    case AS_IS: memcpy(to, from, blocks * bytes); break;
    case EXPAND:
      for (uint64_t i = 0; i < blocks; i++) memcpy(to + i * 3, from + i * 4, 3);
      break;
    case WIDE_UNORM:
      for (uint64_t i = 0; i < blocks * 4; i++) {
        uint16_t v;
        memcpy(&v, from + i * 2, 2);
        to[i] = (uint8_t)((v + 128u) / 257u);
      }
      break;
    case WIDE_HALF:
      for (uint64_t i = 0; i < blocks * 4; i++) {
        _Float16 h;
        memcpy(&h, from + i * 2, 2);
        float v = (float)h;
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN lands on 0
        to[i] = (uint8_t)lroundf(v * 255.0f);
      }
      break;
    case DECODE: break;
  }
}

// The region's guest bytes staged for the image; ptr null when host memory ran out.
vk_span stage(const buffer_plan &p, const uint8_t *src) {
  uint32_t bytes = p.row->bytes;
  uint64_t d = (uint64_t)p.box.d;
  if (p.mode != DECODE) {
    vk_span s = vk_transient(p.wb * p.hb * d * p.texel, 16);
    for (uint64_t k = 0; k < d; k++)
      for (uint64_t j = 0; j < p.hb; j++)
        stage_row(p.mode, src + k * p.image_bytes + j * p.row_bytes, s.ptr + ((k * p.hb + j) * p.wb) * p.texel, p.wb,
                  bytes);
    return s;
  }
  uint64_t in = p.wb * p.hb * bytes, out = (uint64_t)p.box.w * p.box.h * p.texel;
  uint8_t *blocks = (uint8_t *)malloc(in);
  if (!blocks) return {};
  vk_span s = vk_transient(out * d, 16);
  for (uint64_t k = 0; k < d; k++) {
    for (uint64_t j = 0; j < p.hb; j++) memcpy(blocks + j * p.wb * bytes, src + k * p.image_bytes + j * p.row_bytes, p.wb * bytes);
    vk_tex_decode(p.im, blocks, in, (uint32_t)p.box.w, (uint32_t)p.box.h, s.ptr + k * out);
  }
  free(blocks);
  return s;
}

}  // namespace

void copy_buffer_to_texture(uint64_t source, const nvn_tex_ref &dst) {
  static int logs;
  static const bool tex_log = getenv("VORN_TEX_LOG") != nullptr;
  draw_snapshots_stale();
  nvn_texture *t;
  vk_image *im = open_image(dst, source, &t);
  if (!im) return;
  im->ms_current = 0;  // the single-sample image now holds the newest contents
  im->gpu_owned = 1;
  buffer_plan p;
  bool ok = plan_copy(t, im, dst, &p);
  if (tex_log && logs < 40) {
    logs++;
    log_printf("[copy] buffer %llx -> tex fmt %#x %ux%u region %d,%d %dx%d lv %d row %llu img %llu (strides set %llu/%llu)\n",
               (unsigned long long)source, t->format, t->width, t->height, p.region[0], p.region[1], p.region[3],
               p.region[4], (int)p.level, (unsigned long long)p.row_bytes, (unsigned long long)p.image_bytes,
               (unsigned long long)st.copy_row_stride, (unsigned long long)st.copy_image_stride);
  }
  if (!ok || !nvn_in_window(source, p.span)) return;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  VkOffset3D to[2];
  if (p.scaled && !scaled_box(p, to)) return;
  uint64_t t0 = plat_now_ns();
  vk_span s = stage(p, nvn_mem(source));
  stat_upload_ns += plat_now_ns() - t0;
  if (!s.ptr) return;
  if (!p.scaled) {
    VkBufferImageCopy c = buffer_region(p, s.offset, false);
    vkCmdCopyBufferToImage(cb, s.buf, im->image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
    return;
  }
  VkImage temp = scale_temp(im, (uint32_t)p.box.w, (uint32_t)p.box.h);
  if (!temp) return;
  VkBufferImageCopy c = buffer_region(p, s.offset, true);
  vkCmdCopyBufferToImage(cb, s.buf, temp, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  const VkOffset3D from[2] = {{0, 0, 0}, {p.box.w, p.box.h, 1}};
  scale_blit(cb, im, t->format, temp, 0, from, im->image, p.level, to);
}

void copy_texture_to_buffer(const nvn_tex_ref &src, uint64_t dest) {
  static int scaled_logs;
  nvn_texture *t;
  vk_image *im = open_image(src, dest, &t);
  if (!im) return;
  buffer_plan p;
  // Decoded images hold texels the guest's compressed format cannot be made again from.
  if (!plan_copy(t, im, src, &p) || p.mode == DECODE || !nvn_in_window(dest, p.span)) return;
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  vk_span rb = vk_readback(p.wb * p.hb * (uint64_t)p.box.d * p.texel);
  if (p.scaled) {
    VkOffset3D from[2];
    if (!scaled_box(p, from)) return;
    VkImage temp = scale_temp(im, (uint32_t)p.box.w, (uint32_t)p.box.h);
    if (!temp) return;
    if (scaled_logs < 10) {
      scaled_logs++;
      log_printf("[vk] guest-size readback of a scaled %ux%u target (region %dx%d)\n", im->width, im->height, p.box.w,
                 p.box.h);
    }
    const VkOffset3D to[2] = {{0, 0, 0}, {p.box.w, p.box.h, 1}};
    if (!scale_blit(cb, im, t->format, im->image, p.level, from, temp, 0, to)) return;
    VkBufferImageCopy c = buffer_region(p, rb.offset, true);
    vkCmdCopyImageToBuffer(cb, temp, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &c);
  } else {
    VkBufferImageCopy c = buffer_region(p, rb.offset, false);
    vkCmdCopyImageToBuffer(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &c);
  }
  vk_full_barrier(cb);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();  // the one record that waits for the GPU: the guest reads the bytes next
  uint8_t *out = nvn_mem(dest);
  for (uint64_t k = 0; k < (uint64_t)p.box.d; k++)
    for (uint64_t j = 0; j < p.hb; j++)
      unstage_row(p.mode, rb.ptr + ((k * p.hb + j) * p.wb) * p.texel, out + k * p.image_bytes + j * p.row_bytes, p.wb,
                  p.row->bytes);
  gcopy_gen++;
}
