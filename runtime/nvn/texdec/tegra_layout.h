// The console GPU's block-linear texture layout and the graphics API's format table. Texels (or
// compressed blocks) are grouped into GOBs of 64 bytes by 8 rows, GOBs are stacked into blocks 2^h GOBs
// high and 2^d GOBs deep, and blocks are laid out row by row. The front end and the renderer both need
// the exact size and offset of every level and layer, and the copies between this layout and plain
// row-major data. Pure computation, no state.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- The format table: 156 rows of 16 bytes, indexed by the API's format number ----
enum nvn_format_kind : uint8_t {
  NVN_FORMAT_COLOR = 0,
  NVN_FORMAT_DEPTH = 1,
  NVN_FORMAT_STENCIL = 2,
  NVN_FORMAT_DEPTH_STENCIL = 3,
  NVN_FORMAT_COMPRESSED = 4,
};
struct nvn_format_row {
  uint8_t bytes;         // bytes per block (per texel for uncompressed formats)
  uint8_t block_width;   // in texels
  uint8_t block_height;  // in texels
  uint8_t kind;          // nvn_format_kind
  uint8_t zero[12];
};
static_assert(sizeof(nvn_format_row) == 16);
enum : uint32_t { NVN_FORMAT_COUNT = 156 };
extern const nvn_format_row formats[NVN_FORMAT_COUNT];
// The format's row, or the fallback row {4, 1, 1, 0} for a format above 155 or one of 0 bytes (format 0).
const nvn_format_row *nvn_format_info(uint32_t format);

// ---- The layout of one texture ----
struct tegra_layout {
  uint32_t width, height, depth;  // level 0 in texels (1 where the target has no such dimension)
  uint32_t layers;                // array layers (0 is read as 1)
  uint32_t levels;                // mip levels (at least 1; more than TEGRA_MAX_LEVELS are not laid out)
  uint32_t zero;
  const nvn_format_row *format;
  uint32_t block_height_log2;  // h: blocks are 2^h GOBs high (0-5)
  uint32_t block_depth_log2;   // d: blocks are 2^d GOBs deep (0-5)
};
static_assert(sizeof(tegra_layout) == 40);
static_assert(offsetof(tegra_layout, layers) == 12);
static_assert(offsetof(tegra_layout, levels) == 16);
static_assert(offsetof(tegra_layout, format) == 24);
static_assert(offsetof(tegra_layout, block_height_log2) == 32);
static_assert(offsetof(tegra_layout, block_depth_log2) == 36);

// One mip level.
struct tegra_level_info {
  uint64_t offset;               // byte offset of the level inside one layer
  uint32_t width, height, depth; // in texels, each at least 1
  uint32_t width_blocks, height_blocks;
  uint32_t block_height_log2, block_depth_log2;  // as this level uses them
  uint32_t zero;
};
static_assert(sizeof(tegra_level_info) == 40);
static_assert(offsetof(tegra_level_info, width_blocks) == 20);
static_assert(offsetof(tegra_level_info, block_height_log2) == 28);

// Guest data is untrusted: a texture never has more than 16 levels, and dimensions beyond the console's
// limits are clamped so that no shift is undefined and no size overflows (sizes also saturate).
enum : uint32_t { TEGRA_MAX_LEVELS = 16, TEGRA_MAX_DIMENSION = 16384, TEGRA_MAX_LAYERS = 2048 };

// Fills a layout from a guest texture builder's 96 bytes, by target (see the texture calls).
void builder_layout(const uint8_t *builder, tegra_layout *layout);
// Chooses the block height and depth from the size and the format.
void tegra_layout_init(tegra_layout *layout);
// The block height rule for a surface of `rows` block rows.
uint32_t tegra_default_block_height_log2(uint32_t rows);
tegra_level_info tegra_level(const tegra_layout *layout, uint32_t level);
uint64_t tegra_layer_size(const tegra_layout *layout);
uint64_t tegra_total_size(const tegra_layout *layout);
// Size of a surface of those values in the block-linear layout (whole blocks).
uint64_t tegra_surface_size(uint32_t width_blocks, uint32_t height_blocks, uint32_t depth, uint32_t bytes_per_block,
                            uint32_t block_height_log2, uint32_t block_depth_log2);

// Copies one surface between row-major data (rows of width x bytes, slices of height rows) and the
// block-linear layout. The block-linear side needs tegra_surface_size bytes; bytes of a GOB past the
// end of a row are neither read nor written.
// Whether the copies move whole GOB rows in 32-byte halves (AVX2 on x86-64, found at start); the
// layout is the same either way (tests switch it off to check the other path).
extern bool tegra_wide_moves;
void tegra_swizzle(const uint8_t *linear, uint8_t *block_linear, uint32_t width_blocks, uint32_t height_blocks,
                   uint32_t depth, uint32_t bytes_per_block, uint32_t block_height_log2, uint32_t block_depth_log2);
void tegra_deswizzle(const uint8_t *block_linear, uint8_t *linear, uint32_t width_blocks, uint32_t height_blocks,
                     uint32_t depth, uint32_t bytes_per_block, uint32_t block_height_log2, uint32_t block_depth_log2);
// The block-linear byte offset of byte x of block row y of slice z (the mapping both copies use).
uint64_t tegra_address(uint32_t x, uint32_t y, uint32_t z, uint32_t width_blocks, uint32_t height_blocks,
                       uint32_t bytes_per_block, uint32_t block_height_log2, uint32_t block_depth_log2);
