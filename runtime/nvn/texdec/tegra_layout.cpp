// Block-linear layout: the choice of block height and depth, level and layer sizes and offsets, and the
// copies between row-major data and the layout. Sizes are computed in 128 bits and saturate, so a
// texture description from guest memory can never wrap a size into something small.
#include "nvn/texdec/tegra_layout.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t k_max_log2 = 5;  // blocks are at most 32 GOBs high or deep

uint64_t saturate(unsigned __int128 v) { return v > UINT64_MAX ? UINT64_MAX : (uint64_t)v; }
uint64_t add_sat(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
uint32_t div_up(uint64_t a, uint32_t b) { return b ? (uint32_t)((a + b - 1) / b) : 0; }
uint32_t shifted(uint32_t v, uint32_t level) { return level >= 32 ? 0 : v >> level; }
uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint32_t block_depth_log2(uint32_t depth) {
  if (depth <= 1) return 0;
  if (depth == 2) return 1;
  if (depth <= 4) return 2;
  if (depth <= 8) return 3;
  if (depth <= 16) return 4;
  return 5;
}

const nvn_format_row *row_of(const tegra_layout *layout) {
  return layout->format ? layout->format : nvn_format_info(0);
}

// Size of level `level` and its description (offset left 0).
tegra_level_info level_geometry(const tegra_layout *layout, uint32_t level) {
  const nvn_format_row *f = row_of(layout);
  tegra_level_info l{};
  l.width = std::max(1u, shifted(layout->width, level));
  l.height = std::max(1u, shifted(layout->height, level));
  uint32_t z = shifted(layout->depth, level);
  l.depth = std::max(1u, z);
  l.width_blocks = div_up(l.width, f->block_width);
  l.height_blocks = div_up(l.height, f->block_height);
  uint32_t h = std::min(layout->block_height_log2, k_max_log2);
  while (h > 0 && l.height_blocks <= 8u << (h - 1)) h--;
  uint32_t d = std::min(layout->block_depth_log2, k_max_log2);
  while (d > 0 && z <= 1u << (d - 1)) d--;
  l.block_height_log2 = h;
  l.block_depth_log2 = d;
  return l;
}

uint64_t level_size(const tegra_layout *layout, const tegra_level_info &l) {
  return tegra_surface_size(l.width_blocks, l.height_blocks, l.depth, row_of(layout)->bytes, l.block_height_log2,
                            l.block_depth_log2);
}

uint32_t levels_of(const tegra_layout *layout) { return std::clamp(layout->levels, 1u, (uint32_t)TEGRA_MAX_LEVELS); }

// The geometry shared by both copies.
struct surface {
  uint64_t row_bytes;   // W x B
  uint32_t gobs_x;      // ceiling(W x B / 64)
  uint32_t blocks_y;    // ceiling(R / (8 << h))
  uint32_t h, d;
  uint64_t block_bytes;  // 512 << (h + d)
};
surface surface_of(uint32_t width_blocks, uint32_t height_blocks, uint32_t bytes, uint32_t h, uint32_t d) {
  surface s;
  s.h = std::min(h, k_max_log2);
  s.d = std::min(d, k_max_log2);
  s.row_bytes = (uint64_t)width_blocks * bytes;
  s.gobs_x = div_up(s.row_bytes, 64);
  s.blocks_y = div_up(height_blocks, 8u << s.h);
  s.block_bytes = 512ull << (s.h + s.d);
  return s;
}
// Offset of the first byte of row y of slice z in the block-linear layout (x = 0).
uint64_t row_base(const surface &s, uint32_t y, uint32_t z) {
  uint64_t block = ((uint64_t)(z >> s.d) * s.blocks_y + ((y >> 3) >> s.h)) * s.gobs_x;
  uint64_t gob = ((uint64_t)(z & ((1u << s.d) - 1)) << s.h) | ((y >> 3) & ((1u << s.h) - 1));
  return block * s.block_bytes + gob * 512 + (((y >> 1) & 3) << 6 | (y & 1) << 4);
}

// Within a GOB a row is four 16-byte pieces; piece p of the row lies at these offsets from the row's
// start, and row r of the GOB starts at k_row[r].
constexpr uint32_t k_piece[4] = {0, 32, 256, 288};
constexpr uint32_t k_row[8] = {0, 16, 64, 80, 128, 144, 192, 208};

// Moves n bytes between the row-major side and the block-linear side, in the copy's direction.
template <bool to_block_linear>
inline void move(uint8_t *lin, uint8_t *bl, uint32_t n) {
  if (to_block_linear)
    memcpy(bl, lin, n);
  else
    memcpy(lin, bl, n);
}

#if defined(__x86_64__)
// With AVX2, whole 32-byte halves of a GOB's lines: each 64-byte line holds two rows' pieces side by side
// (row a, row b, row a, row b), so two lane swaps (or four 16-byte loads) give 32 contiguous bytes of each
// row. Line `line` of a GOB and the two rows' 32-byte halves it holds, the first at `a`.
template <bool to_block_linear>
__attribute__((target("avx2"), always_inline)) inline void gob_line_avx2(uint8_t *a, uint8_t *line, uint64_t row_bytes) {
  uint8_t *b = a + row_bytes;
  if (to_block_linear) {
    __m256i x = _mm256_loadu_si256((const __m256i *)a), y = _mm256_loadu_si256((const __m256i *)b);
    _mm256_storeu_si256((__m256i *)line, _mm256_permute2x128_si256(x, y, 0x20));
    _mm256_storeu_si256((__m256i *)(line + 32), _mm256_permute2x128_si256(x, y, 0x31));
  } else {
    // Each row's two pieces loaded 16 bytes at a time straight into its register's halves: no load
    // crosses a line even where the block-linear side is only 16-byte aligned, and no lane swap.
    __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)line)),
                                        _mm_loadu_si128((const __m128i *)(line + 32)), 1);
    __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(line + 16))),
                                        _mm_loadu_si128((const __m128i *)(line + 48)), 1);
    _mm256_storeu_si256((__m256i *)a, x);
    _mm256_storeu_si256((__m256i *)b, y);
  }
}
// One GOB row of `gobs` whole GOBs, in passes of `pairs` row pairs (rows 2p and 2p + 1 lie in lines p and
// p + 4): all four in one pass, or two passes of two pairs where the rows are a multiple of 4 KiB apart
// (their lines then share one set of the first-level cache, and eight of them at once evict each other).
// Consecutive GOBs of a row lie a block apart, each in a page of its own, where the hardware prefetchers
// stop: the lines a few GOBs ahead are fetched by hand.
constexpr uint64_t k_prefetch_gobs = 4;
template <bool to_block_linear>
__attribute__((target("avx2"))) void gob_row_avx2(uint8_t *lin_row, uint8_t *bl_row, uint64_t row_bytes,
                                                  uint64_t block_bytes, uint64_t gobs, uint32_t pairs) {
  for (uint32_t p0 = 0; p0 < 4; p0 += pairs) {
    uint8_t *lin = lin_row, *bl = bl_row;
    for (uint64_t g = 0; g < gobs; g++, lin += 64, bl += block_bytes) {
      if (g + k_prefetch_gobs < gobs)
        for (uint32_t half = 0; half < 8; half += 4)
          for (uint32_t p = p0; p < p0 + pairs; p++)
            _mm_prefetch((const char *)(bl + k_prefetch_gobs * block_bytes + 64 * (half + p)), _MM_HINT_T0);
      for (uint32_t half = 0; half < 8; half += 4)
        for (uint32_t p = p0; p < p0 + pairs; p++)
          gob_line_avx2<to_block_linear>(lin + 2 * p * row_bytes + 8 * half, bl + 64 * (half + p), row_bytes);
    }
  }
}
#endif

// Up to this many row-major bytes both sides of a copy stay in the caches.
constexpr uint64_t k_split_bytes = 8ull << 20;

// GOB by GOB: the block-linear side is walked 512 bytes at a time in address order, the row-major side
// as eight row streams.
template <bool to_block_linear>
void copy_gobs(const surface &s, uint8_t *linear, uint8_t *block_linear, uint32_t height_blocks, uint32_t depth) {
  uint64_t full_gobs = s.row_bytes / 64;
  uint32_t tail = (uint32_t)(s.row_bytes % 64);
  // Rows a multiple of 4 KiB apart are deswizzled two row pairs at a time while both sides fit the caches
  // (past that memory bandwidth rules, and one pass reads each GOB's lines together).
  uint64_t linear_bytes = s.row_bytes * height_blocks * depth;
  uint32_t pairs = !to_block_linear && s.row_bytes % 4096 == 0 && linear_bytes <= k_split_bytes ? 2 : 4;
  for (uint32_t z = 0; z < depth; z++) {
    for (uint32_t y0 = 0; y0 < height_blocks; y0 += 8) {
      uint32_t rows = std::min(8u, height_blocks - y0);
      uint8_t *lin_rows = linear + ((uint64_t)z * height_blocks + y0) * s.row_bytes;
      uint8_t *bl = block_linear + row_base(s, y0, z);
      uint64_t g = 0;
#if defined(__x86_64__)
      if (rows == 8 && tegra_wide_moves) {
        gob_row_avx2<to_block_linear>(lin_rows, bl, s.row_bytes, s.block_bytes, full_gobs, pairs);
        g = full_gobs;
        bl += full_gobs * s.block_bytes;
      }
#endif
      for (; g < full_gobs; g++, bl += s.block_bytes) {
        uint8_t *lin = lin_rows + g * 64;
        if (rows == 8) {
          // 16-byte piece q of 64-byte line l is row 2 (l & 3) + (q & 1), piece 2 (l >> 2) + (q >> 1).
          for (uint32_t l = 0; l < 8; l++) {
            uint8_t *pair = lin + 2 * (l & 3) * s.row_bytes + 32 * (l >> 2);
            move<to_block_linear>(pair, bl + 64 * l, 16);
            move<to_block_linear>(pair + s.row_bytes, bl + 64 * l + 16, 16);
            move<to_block_linear>(pair + 16, bl + 64 * l + 32, 16);
            move<to_block_linear>(pair + s.row_bytes + 16, bl + 64 * l + 48, 16);
          }
        } else {
          for (uint32_t r = 0; r < rows; r++)
            for (uint32_t p = 0; p < 4; p++) move<to_block_linear>(lin + r * s.row_bytes + 16 * p, bl + k_row[r] + k_piece[p], 16);
        }
      }
      uint8_t *lin = lin_rows + full_gobs * 64;
      for (uint32_t r = 0; r < rows && tail; r++)
        for (uint32_t p = 0; p * 16 < tail; p++)
          move<to_block_linear>(lin + r * s.row_bytes + 16 * p, bl + k_row[r] + k_piece[p], std::min(16u, tail - p * 16));
    }
  }
}

}  // namespace

#if defined(__x86_64__)
bool tegra_wide_moves = __builtin_cpu_supports("avx2");
#else
bool tegra_wide_moves = false;
#endif

uint32_t tegra_default_block_height_log2(uint32_t rows) {
  uint64_t t = (uint64_t)rows + 7;
  if (t < 16) return 0;
  if (t < 24) return 1;
  if (t < 40) return 2;
  if (t <= 71) return 3;
  return 4;
}

void tegra_layout_init(tegra_layout *layout) {
  const nvn_format_row *f = row_of(layout);
  uint32_t rows = f->block_height ? div_up(layout->height, f->block_height) : 0;
  layout->block_height_log2 = tegra_default_block_height_log2(rows);
  layout->block_depth_log2 = block_depth_log2(layout->depth);
}

void builder_layout(const uint8_t *builder, tegra_layout *layout) {
  uint32_t target = rd32(builder + 12), width = rd32(builder + 16), height = rd32(builder + 20);
  uint32_t depth = rd32(builder + 24), levels = rd32(builder + 28), format = rd32(builder + 32);
  uint64_t packaged;
  memcpy(&packaged, builder + 80, 8);
  memset(layout, 0, sizeof *layout);
  layout->width = width;
  layout->height = target == 0 || target == 3 ? 1 : height;
  layout->depth = 1;
  layout->layers = 1;
  if (target == 2) layout->depth = depth;
  if (target == 3) layout->layers = height;
  if (target == 4 || target == 6 || target == 9) layout->layers = depth;
  if (target == 8) layout->layers = 6;
  layout->width = std::min(layout->width, (uint32_t)TEGRA_MAX_DIMENSION);
  layout->height = std::min(layout->height, (uint32_t)TEGRA_MAX_DIMENSION);
  layout->depth = std::min(layout->depth, (uint32_t)TEGRA_MAX_DIMENSION);
  layout->layers = std::clamp(layout->layers, 1u, (uint32_t)TEGRA_MAX_LAYERS);
  layout->levels = std::clamp(levels, 1u, (uint32_t)TEGRA_MAX_LEVELS);
  layout->format = nvn_format_info(format);
  tegra_layout_init(layout);
  if (packaged && (uint32_t)packaged <= k_max_log2) layout->block_height_log2 = (uint32_t)packaged;
}

uint64_t tegra_surface_size(uint32_t width_blocks, uint32_t height_blocks, uint32_t depth, uint32_t bytes_per_block,
                            uint32_t block_height_log2, uint32_t block_depth_log2) {
  uint32_t h = std::min(block_height_log2, k_max_log2), d = std::min(block_depth_log2, k_max_log2);
  unsigned __int128 slices = ((uint64_t)std::max(1u, depth) + (1u << d) - 1) >> d;
  unsigned __int128 rows = ((uint64_t)height_blocks + (8u << h) - 1) / (8u << h);
  unsigned __int128 gobs = ((uint64_t)width_blocks * bytes_per_block + 63) / 64;
  return saturate(slices * rows * gobs * (512ull << h << d));
}

tegra_level_info tegra_level(const tegra_layout *layout, uint32_t level) {
  uint64_t offset = 0;
  for (uint32_t i = 0; i < level && i < 32; i++) offset = add_sat(offset, level_size(layout, level_geometry(layout, i)));
  tegra_level_info l = level_geometry(layout, level);
  l.offset = offset;
  return l;
}

uint64_t tegra_layer_size(const tegra_layout *layout) {
  uint64_t size = 0;
  for (uint32_t i = 0; i < levels_of(layout); i++) size = add_sat(size, level_size(layout, level_geometry(layout, i)));
  if (layout->layers >= 2) {
    uint64_t unit = 512ull << std::min(layout->block_height_log2, k_max_log2);
    size = size > UINT64_MAX - unit ? UINT64_MAX : (size + unit - 1) / unit * unit;
  }
  return size;
}

uint64_t tegra_total_size(const tegra_layout *layout) {
  return saturate((unsigned __int128)tegra_layer_size(layout) * std::max(1u, layout->layers));
}

uint64_t tegra_address(uint32_t x, uint32_t y, uint32_t z, uint32_t width_blocks, uint32_t height_blocks,
                       uint32_t bytes_per_block, uint32_t block_height_log2, uint32_t block_depth_log2) {
  surface s = surface_of(width_blocks, height_blocks, bytes_per_block, block_height_log2, block_depth_log2);
  return row_base(s, y, z) + (uint64_t)(x >> 6) * s.block_bytes + (((x >> 5) & 1) << 8 | ((x >> 4) & 1) << 5 | (x & 15));
}

void tegra_swizzle(const uint8_t *linear, uint8_t *block_linear, uint32_t width_blocks, uint32_t height_blocks,
                   uint32_t depth, uint32_t bytes_per_block, uint32_t block_height_log2, uint32_t block_depth_log2) {
  surface s = surface_of(width_blocks, height_blocks, bytes_per_block, block_height_log2, block_depth_log2);
  if (s.row_bytes && height_blocks)
    copy_gobs<true>(s, const_cast<uint8_t *>(linear), block_linear, height_blocks, std::max(1u, depth));
}

void tegra_deswizzle(const uint8_t *block_linear, uint8_t *linear, uint32_t width_blocks, uint32_t height_blocks,
                     uint32_t depth, uint32_t bytes_per_block, uint32_t block_height_log2, uint32_t block_depth_log2) {
  surface s = surface_of(width_blocks, height_blocks, bytes_per_block, block_height_log2, block_depth_log2);
  if (s.row_bytes && height_blocks)
    copy_gobs<false>(s, linear, const_cast<uint8_t *>(block_linear), height_blocks, std::max(1u, depth));
}
