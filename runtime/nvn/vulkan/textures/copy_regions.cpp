// The regions of the copy records, clipped before any of them reaches Vulkan. A region is guest input
// (i32 fields the game, its cheats or a damaged list may fill with anything), so it is never trusted to
// lie in the image: a copy starting left of or above the image is refused, one reaching past an edge is cut
// there, and the guest bytes a buffer copy spans are worked out without overflow.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nvn/nvn_texture.h"
#include "nvn/vulkan/textures/copies.h"
#include "nvn/vulkan/draw/exec.h"

bool copy_region_dims(const nvn_texture *t, const nvn_tex_ref &end, const nvn_format_row **row, int32_t region[6],
                      uint32_t *level, uint64_t *row_bytes, uint64_t *image_bytes) {
  memcpy(region, end.region, sizeof end.region);
  if (region[3] == 0) region[3] = (int32_t)std::min<uint32_t>(t->width, INT32_MAX);
  if (region[4] == 0) region[4] = (int32_t)std::min<uint32_t>(t->height, INT32_MAX);
  if (region[5] == 0) region[5] = 1;
  *level = end.has_view && (end.view.mask & 1) ? end.view.base_level : 0;
  *row = nullptr;
  *row_bytes = *image_bytes = 0;
  if (t->format >= NVN_FORMAT_COUNT || !formats[t->format].bytes) return false;
  const nvn_format_row *f = &formats[t->format];
  *row = f;
  uint64_t bw = std::max<uint8_t>(f->block_width, 1), bh = std::max<uint8_t>(f->block_height, 1);
  uint64_t w = (uint64_t)std::max(region[3], 0), h = (uint64_t)std::max(region[4], 0);
  *row_bytes = st.copy_row_stride ? st.copy_row_stride : f->bytes * ((w + bw - 1) / bw);
  // A guest stride beyond the window only has to stay a number here: copy_buffer_span refuses it.
  *image_bytes = st.copy_image_stride ? st.copy_image_stride : ((h + bh - 1) / bh) * std::min<uint64_t>(*row_bytes, 1ull << 32);
  return true;
}

bool copy_end_box(const int32_t region[6], float sx, float sy, uint32_t width, uint32_t height, uint32_t level,
                  copy_box *out) {
  *out = {};
  if (level >= 32) return false;
  double scx = sx > 0 ? sx : 1.0, scy = sy > 0 ? sy : 1.0;
  int64_t x = region[0], y = region[1], w = region[3], h = region[4];
  if (scx != 1.0) {
    x = llround((double)x * scx);
    w = llround((double)w * scx);
  }
  if (scy != 1.0) {
    y = llround((double)y * scy);
    h = llround((double)h * scy);
  }
  // Left of or above the image there is nothing to copy, and the extent rule below would reach past the
  // far edge by as much.
  if (x < 0 || y < 0) return false;
  int64_t lw = std::max<int64_t>(1, width >> level), lh = std::max<int64_t>(1, height >> level);
  int64_t ew = w != 0 && x + w <= lw ? w : lw - x;
  int64_t eh = h != 0 && y + h <= lh ? h : lh - y;
  if (ew <= 0 || eh <= 0) return false;
  *out = {(int32_t)x, (int32_t)y, 0, (int32_t)ew, (int32_t)eh, 1};
  return true;
}

bool copy_buffer_box(const int32_t region[6], uint32_t width, uint32_t height, uint32_t depth, uint32_t bw,
                     uint32_t bh, copy_box *out) {
  *out = {};
  bw = std::max(bw, 1u);
  bh = std::max(bh, 1u);
  int64_t x = region[0], y = region[1], z = region[2], w = region[3], h = region[4], d = region[5];
  if (x < 0 || y < 0 || z < 0 || w <= 0 || h <= 0 || d <= 0) return false;
  if (x >= width || y >= height || z >= depth) return false;
  w = std::min<int64_t>(w, width - x);
  h = std::min<int64_t>(h, height - y);
  d = std::min<int64_t>(d, depth - z);
  // Compressed images are addressed in whole blocks, except for the partial block at the level's edge.
  if (x % bw || y % bh || (w % bw && x + w != width) || (h % bh && y + h != height)) return false;
  *out = {(int32_t)x, (int32_t)y, (int32_t)z, (int32_t)w, (int32_t)h, (int32_t)d};
  return true;
}

uint64_t copy_buffer_span(const copy_box &b, uint32_t bw, uint32_t bh, uint32_t block_bytes, uint64_t row_bytes,
                          uint64_t image_bytes) {
  if (row_bytes > (1ull << 32) || image_bytes > (1ull << 32) || b.w <= 0 || b.h <= 0 || b.d <= 0) return 0;
  bw = std::max(bw, 1u);
  bh = std::max(bh, 1u);
  uint64_t wb = ((uint64_t)b.w + bw - 1) / bw, hb = ((uint64_t)b.h + bh - 1) / bh;
  return (uint64_t)(b.d - 1) * image_bytes + (hb - 1) * row_bytes + wb * block_bytes;
}
