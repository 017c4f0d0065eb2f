// libFuzzer target for the clipping of copy regions: the region, view and copy strides of a copy record are
// guest input, the image sizes and block shapes come from the texture. A box the clipping accepts must lie
// in its level, start on a block, and the guest span of a buffer copy must be its true last byte (computed
// here in 128 bits, so an overflow in the copy's own arithmetic shows).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <string>

#include "fuzz_seeds.h"
#include "nvn/nvn_texture.h"
#include "nvn/texdec/tegra_layout.h"
#include "nvn/vulkan/textures/copies.h"
#include "nvn/vulkan/draw/exec.h"

nvn_state st;

namespace {
struct reader {
  const uint8_t *p;
  size_t n;
  template <typename T>
  T get() {
    T v = {};
    size_t k = n < sizeof v ? n : sizeof v;
    memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};
void check(bool ok) {
  if (!ok) abort();
}
}  // namespace

// Seeds: copies a game makes, in the reader's order: whole levels and sub-rectangles of 2D textures and
// of a level of a mipmapped one, with and without a view, through buffers with and without strides,
// for a format of each block shape and size the texture table knows.
void fuzz_write_seeds() {
  struct copy {
    int32_t region[6];
    uint8_t has_view;
    uint16_t base_level;
    uint8_t scales;  // x and y scale indexes
    uint16_t width, height, depth;
    uint8_t level;
    uint64_t row_stride, image_stride;
  } copies[] = {
      {{0, 0, 0, 256, 256, 1}, 0, 0, 0, 256, 256, 1, 0, 0, 0},
      {{16, 32, 0, 64, 48, 1}, 0, 0, 0, 256, 128, 1, 0, 1024, 0},
      {{0, 0, 0, 32, 32, 1}, 1, 3, 0, 256, 256, 1, 3, 0, 0},
      {{0, 0, 2, 64, 64, 4}, 0, 0, 0x11, 64, 64, 8, 0, 256, 65536},
  };
  int n = 0;
  std::string shapes;  // one format per block shape and size
  for (uint32_t format = 0; format < 256; format++) {
    const nvn_format_row *row = nvn_format_info(format);
    if (!row) continue;
    std::string shape = {(char)row->block_width, (char)row->block_height, (char)row->bytes, ';'};
    if (shapes.find(shape) != std::string::npos) continue;
    shapes += shape;
    for (const copy &c : copies) {
      std::string b;
      auto put = [&](const void *v, size_t k) { b.append((const char *)v, k); };
      put(c.region, sizeof c.region);
      uint8_t view_mask = c.has_view ? 1 : 0;
      put(&c.has_view, 1);
      put(&view_mask, 1);
      put(&c.base_level, 2);
      uint16_t base_layer = 0;
      put(&base_layer, 2);
      uint8_t sx = c.scales & 7, sy = c.scales >> 4;
      put(&sx, 1);
      put(&sy, 1);
      put(&c.width, 2);
      put(&c.height, 2);
      put(&c.depth, 2);
      put(&c.level, 1);
      uint8_t has = c.row_stride != 0;
      put(&has, 1);
      if (has) put(&c.row_stride, 8);
      has = c.image_stride != 0;
      put(&has, 1);
      if (has) put(&c.image_stride, 8);
      uint8_t f = (uint8_t)format;
      put(&f, 1);
      fuzz_seed("copy_" + std::to_string(n++), b);
    }
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader in{data, size};
  nvn_tex_ref ref = {};
  for (int32_t &v : ref.region) v = in.get<int32_t>();
  ref.has_view = in.get<uint8_t>() & 1;
  ref.view.mask = in.get<uint8_t>();
  ref.view.base_level = in.get<uint16_t>();
  ref.view.base_layer = in.get<uint16_t>();
  static const float k_scales[] = {1.0f, 2.0f, 1.5f, 0.0f, -1.0f, 0.5f, 3.999f, 1.0001f};
  float sx = k_scales[in.get<uint8_t>() & 7], sy = k_scales[in.get<uint8_t>() & 7];
  uint32_t width = (uint32_t)in.get<uint16_t>() % 16385, height = (uint32_t)in.get<uint16_t>() % 16385;
  uint32_t depth = (uint32_t)in.get<uint16_t>() % 2049;
  uint32_t level = in.get<uint8_t>();
  st.copy_row_stride = in.get<uint8_t>() & 1 ? in.get<uint64_t>() : 0;
  st.copy_image_stride = in.get<uint8_t>() & 1 ? in.get<uint64_t>() : 0;
  nvn_texture t = {};
  t.format = in.get<uint8_t>();
  t.width = width;
  t.height = height;

  copy_box box;
  if (copy_end_box(ref.region, sx, sy, width, height, level, &box)) {
    int64_t lw = width >> level ? width >> level : 1, lh = height >> level ? height >> level : 1;
    check(level < 32 && box.x >= 0 && box.y >= 0 && box.w > 0 && box.h > 0);
    check(box.x + (int64_t)box.w <= lw && box.y + (int64_t)box.h <= lh);
  }

  const nvn_format_row *row;
  int32_t region[6];
  uint32_t lv;
  uint64_t row_bytes, image_bytes;
  bool has_row = copy_region_dims(&t, ref, &row, region, &lv, &row_bytes, &image_bytes);
  check(has_row == (row != nullptr));
  check(region[3] != 0 || t.width == 0);
  check(region[5] != 0);
  if (!has_row) return 0;
  uint32_t bw = row->block_width, bh = row->block_height;
  if (!width || !height || !depth) return 0;
  if (!copy_buffer_box(region, width, height, depth, bw, bh, &box)) return 0;
  check(box.x >= 0 && box.y >= 0 && box.z >= 0 && box.w > 0 && box.h > 0 && box.d > 0);
  check(box.x + (int64_t)box.w <= width && box.y + (int64_t)box.h <= height && box.z + (int64_t)box.d <= depth);
  check(box.x % bw == 0 && box.y % bh == 0);
  uint64_t span = copy_buffer_span(box, bw, bh, row->bytes, row_bytes, image_bytes);
  if (row_bytes > (1ull << 32) || image_bytes > (1ull << 32)) {
    check(span == 0);
    return 0;
  }
  unsigned __int128 wb = ((unsigned)box.w + bw - 1) / bw, hb = ((unsigned)box.h + bh - 1) / bh;
  unsigned __int128 last = (unsigned __int128)(box.d - 1) * image_bytes + (hb - 1) * row_bytes + wb * row->bytes;
  check(span == (uint64_t)last && (last >> 64) == 0);
  return 0;
}
