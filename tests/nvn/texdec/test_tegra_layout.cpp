// Block-linear layout: worked sizes and offsets computed by hand, GOB addresses of single bytes, the
// layout chosen from a texture builder per target, the clamps for absurd guest values, the format
// table's compressed rows, and the copies: swizzle then deswizzle is the identity, the mapping is a
// bijection onto [0, size) for GOB-aligned surfaces and injective (leaving the bytes past a row alone)
// for the others.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nvn/texdec/tegra_layout.h"

namespace {

enum : uint32_t { RGBA8 = 37, BC1 = 65, BC3 = 67 };

tegra_layout layout_of(uint32_t w, uint32_t h, uint32_t d, uint32_t layers, uint32_t levels, uint32_t format) {
  tegra_layout l{};
  l.width = w;
  l.height = h;
  l.depth = d;
  l.layers = layers;
  l.levels = levels;
  l.format = nvn_format_info(format);
  tegra_layout_init(&l);
  return l;
}

struct builder_fields {
  uint32_t target, width, height, depth, levels, format;
  uint64_t packaged;
};
tegra_layout from_builder(const builder_fields &f) {
  uint8_t b[96] = {};
  uint32_t words[6] = {f.target, f.width, f.height, f.depth, f.levels, f.format};
  memcpy(b + 12, words, sizeof words);
  memcpy(b + 80, &f.packaged, 8);
  tegra_layout l;
  builder_layout(b, &l);
  return l;
}

TEST(TegraLayout, WorkedSizes) {
  struct row {
    const char *what;
    tegra_layout layout;
    uint32_t want_h;
    uint64_t want_total;
  } rows[] = {
      // rows 720, t = 727: h = 4; 6 block rows x 80 GOBs x 8192 bytes.
      {"1280x720 RGBA8", layout_of(1280, 720, 1, 1, 1, RGBA8), 4, 3932160},
      {"64x8 RGBA8", layout_of(64, 8, 1, 1, 1, RGBA8), 0, 2048},
      // 4 x 4 blocks of 8 bytes: one GOB.
      {"16x16 BC1", layout_of(16, 16, 1, 1, 1, BC1), 0, 512},
      // 16 x 16 with two levels: 1024 + 512, rounded per layer to 512 << 1; six layers.
      {"16x16 cube, 2 levels", from_builder({8, 16, 16, 1, 2, RGBA8, 0}), 1, 6 * 2048},
      // 32^3 RGBA8: h = 2, d = 5, one block of 2 x 65536 bytes; then 16^3 = 16384.
      {"32^3 3D, 2 levels", from_builder({2, 32, 32, 32, 2, RGBA8, 0}), 2, 131072 + 16384},
      // 1D: the height is ignored.
      {"1D 100", from_builder({0, 100, 50, 7, 1, RGBA8, 0}), 0, 512 * 7},
      // 1D array: the height gives 5 layers, each one GOB row rounded to 512.
      {"1D array", from_builder({3, 16, 5, 9, 1, RGBA8, 0}), 0, 5 * 512},
      // 2D array: the depth gives the layers.
      {"2D array", from_builder({4, 64, 8, 3, 1, RGBA8, 0}), 0, 3 * 2048},
      // The packaged layout's block height replaces the chosen one when it is at most 5.
      {"packaged h 3", from_builder({1, 64, 8, 1, 1, RGBA8, 3}), 3, 512 * 4},
      {"packaged high bits", from_builder({1, 64, 8, 1, 1, RGBA8, 0x100000002ull}), 2, 512 * 4},
      {"packaged 6 ignored", from_builder({1, 64, 8, 1, 1, RGBA8, 6}), 0, 2048},
  };
  for (const row &r : rows) {
    EXPECT_EQ(r.layout.block_height_log2, r.want_h) << r.what;
    EXPECT_EQ(tegra_total_size(&r.layout), r.want_total) << r.what;
  }
}

TEST(TegraLayout, LevelsOfA256Square) {
  tegra_layout l = layout_of(256, 256, 1, 1, 9, RGBA8);
  struct row {
    uint32_t level;
    uint64_t offset;
    uint32_t size, h;
  } rows[] = {
      {0, 0, 262144, 4},
      {1, 262144, 65536, 4},
      {2, 327680, 16384, 3},
      {3, 344064, 4096, 2},
      {4, 348160, 1024, 1},
      {5, 349184, 512, 0},  // 8 x 8 texels: the block height shrinks to one GOB
  };
  for (const row &r : rows) {
    tegra_level_info i = tegra_level(&l, r.level);
    EXPECT_EQ(i.offset, r.offset) << r.level;
    EXPECT_EQ(tegra_level(&l, r.level + 1).offset - i.offset, r.size) << r.level;
    EXPECT_EQ(i.block_height_log2, r.h) << r.level;
    EXPECT_EQ(i.width, 256u >> r.level);
  }
  tegra_level_info five = tegra_level(&l, 5);
  EXPECT_EQ(five.width_blocks, 8u);
  EXPECT_EQ(five.height_blocks, 8u);
  EXPECT_EQ(five.depth, 1u);
  // Levels past the texel size stay 1 x 1.
  EXPECT_EQ(tegra_level(&l, 40).width, 1u);
}

TEST(TegraLayout, BlockHeightRule) {
  struct { uint32_t rows, h; } rows[] = {{0, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}, {64, 3}, {65, 4}, {5000, 4}};
  for (auto r : rows) EXPECT_EQ(tegra_default_block_height_log2(r.rows), r.h) << r.rows;
}

TEST(TegraLayout, AbsurdValuesAreClampedAndSizesSaturate) {
  tegra_layout l = from_builder({2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1000, RGBA8, 0});
  EXPECT_EQ(l.width, (uint32_t)TEGRA_MAX_DIMENSION);
  EXPECT_EQ(l.depth, (uint32_t)TEGRA_MAX_DIMENSION);
  EXPECT_EQ(l.levels, (uint32_t)TEGRA_MAX_LEVELS);
  EXPECT_EQ(from_builder({4, 1, 1, 0xFFFFFFFF, 1, RGBA8, 0}).layers, (uint32_t)TEGRA_MAX_LAYERS);
  EXPECT_EQ(from_builder({4, 1, 1, 0, 0, RGBA8, 0}).layers, 1u);
  // A layout made directly with values no builder can give: no wrap, the size saturates.
  tegra_layout raw{};
  raw.width = raw.height = raw.depth = raw.layers = 0xFFFFFFFF;
  raw.levels = 0xFFFFFFFF;
  raw.format = nvn_format_info(46);
  tegra_layout_init(&raw);
  EXPECT_EQ(tegra_total_size(&raw), UINT64_MAX);
  EXPECT_EQ(tegra_surface_size(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 255, 9, 9), UINT64_MAX);
}

TEST(TegraFormats, CompressedRowsAndFallback) {
  for (uint32_t f = 65; f <= 80; f++) {
    const nvn_format_row *r = nvn_format_info(f);
    bool eight = f == 65 || f == 66 || f == 69 || f == 70 || f == 73 || f == 74;
    EXPECT_EQ(r->bytes, eight ? 8 : 16) << f;
    EXPECT_EQ(r->block_width, 4) << f;
    EXPECT_EQ(r->block_height, 4) << f;
    EXPECT_EQ(r->kind, NVN_FORMAT_COMPRESSED) << f;
  }
  const uint8_t astc[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                               {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
  for (uint32_t first : {121u, 135u})
    for (uint32_t i = 0; i < 14; i++) {
      const nvn_format_row *r = nvn_format_info(first + i);
      EXPECT_EQ(r->bytes, 16) << first + i;
      EXPECT_EQ(r->block_width, astc[i][0]) << first + i;
      EXPECT_EQ(r->block_height, astc[i][1]) << first + i;
      EXPECT_EQ(r->kind, NVN_FORMAT_COMPRESSED) << first + i;
    }
  for (uint32_t f : {0u, 156u, 200u, 0xFFFFFFFFu}) {
    const nvn_format_row *r = nvn_format_info(f);
    EXPECT_EQ(r->bytes, 4) << f;
    EXPECT_EQ(r->block_width, 1) << f;
    EXPECT_EQ(r->block_height, 1) << f;
    EXPECT_EQ(r->kind, 0) << f;
  }
  // A few rows from each side of the compressed runs, and the depth and stencil kinds.
  struct { uint32_t f, bytes, kind; } rows[] = {{1, 1, 0}, {25, 3, 0}, {34, 12, 0}, {49, 1, 2}, {50, 2, 1}, {53, 4, 3},
                                                {54, 8, 3}, {64, 4, 0}, {81, 1, 0}, {120, 16, 0}, {149, 2, 0}, {155, 4, 0}};
  for (auto r : rows) {
    EXPECT_EQ(nvn_format_info(r.f)->bytes, r.bytes) << r.f;
    EXPECT_EQ(nvn_format_info(r.f)->kind, r.kind) << r.f;
  }
  EXPECT_EQ(&formats[37], nvn_format_info(37));
}

TEST(TegraAddress, HandComputedOffsets) {
  // A surface 128 bytes wide (two GOBs), 32 rows, block height 2 GOBs (block bytes 1024).
  struct { uint32_t x, y, z; uint64_t at; } rows[] = {
      {0, 0, 0, 0},       {15, 0, 0, 15},     {16, 0, 0, 32},     {16, 1, 0, 48},  {0, 1, 0, 16},
      {0, 2, 0, 64},      {32, 0, 0, 256},    {48, 0, 0, 288},    {63, 7, 0, 511}, {0, 8, 0, 512},
      {64, 0, 0, 1024},   {0, 16, 0, 2048},   {64, 16, 0, 3072},  {65, 9, 0, 1024 + 512 + 16 + 1},
  };
  for (auto r : rows) EXPECT_EQ(tegra_address(r.x, r.y, r.z, 32, 32, 4, 1, 0), r.at) << r.x << "," << r.y;
  // Depth: with d = 1 the second slice is the block's second GOB; the third starts the next block layer.
  EXPECT_EQ(tegra_address(0, 0, 1, 16, 8, 4, 0, 1), 512u);
  EXPECT_EQ(tegra_address(0, 0, 2, 16, 8, 4, 0, 1), 1024u);
  EXPECT_EQ(tegra_address(0, 0, 1, 16, 8, 4, 0, 0), 512u);
}

TEST(TegraCopy, OneTexelReadsTheFirstBytes) {
  std::vector<uint8_t> bl(512);
  for (size_t i = 0; i < bl.size(); i++) bl[i] = (uint8_t)(i * 7 + 1);
  uint8_t out[4] = {};
  tegra_deswizzle(bl.data(), out, 1, 1, 1, 4, 0, 0);
  EXPECT_EQ(memcmp(out, bl.data(), 4), 0);
}

struct shape {
  uint32_t width_blocks, height_blocks, depth, bytes, h, d;
};

uint8_t pattern(uint64_t i) { return (uint8_t)((i * 2654435761u) >> 13) | 1; }

void check_round_trip(const shape &s, bool aligned) {
  SCOPED_TRACE(testing::Message() << s.width_blocks << "x" << s.height_blocks << "x" << s.depth << " B" << s.bytes
                                  << " h" << s.h << " d" << s.d);
  uint64_t row = (uint64_t)s.width_blocks * s.bytes, linear_bytes = row * s.height_blocks * s.depth;
  uint64_t size = tegra_surface_size(s.width_blocks, s.height_blocks, s.depth, s.bytes, s.h, s.d);
  std::vector<uint8_t> linear(linear_bytes), bl(size, 0), back(linear_bytes, 0);
  for (uint64_t i = 0; i < linear_bytes; i++) linear[i] = pattern(i);  // never 0
  tegra_swizzle(linear.data(), bl.data(), s.width_blocks, s.height_blocks, s.depth, s.bytes, s.h, s.d);
  // Every byte went where the mapping says, and no two bytes to one place.
  std::vector<uint8_t> hits(size, 0);
  for (uint32_t z = 0; z < s.depth; z++)
    for (uint32_t y = 0; y < s.height_blocks; y++)
      for (uint32_t x = 0; x < row; x++) {
        uint64_t at = tegra_address(x, y, z, s.width_blocks, s.height_blocks, s.bytes, s.h, s.d);
        ASSERT_LT(at, size);
        ASSERT_EQ(hits[at]++, 0) << "two bytes at " << at;
        ASSERT_EQ(bl[at], linear[(z * (uint64_t)s.height_blocks + y) * row + x]);
      }
  uint64_t unwritten = 0;
  for (uint64_t i = 0; i < size; i++) {
    if (!hits[i]) {
      unwritten++;
      ASSERT_EQ(bl[i], 0) << "a byte outside the surface was written at " << i;
    }
  }
  if (aligned) {
    EXPECT_EQ(unwritten, 0u) << "not onto [0, size)";
  }
  tegra_deswizzle(bl.data(), back.data(), s.width_blocks, s.height_blocks, s.depth, s.bytes, s.h, s.d);
  EXPECT_EQ(back, linear);
}

// Both ways of moving whole GOBs (32-byte halves where the machine has them, 16-byte pieces) give the
// same layout: each checked against the address mapping, and each undoing the other.
TEST(TegraCopy, GobAlignedSurfacesMapOntoTheWholeSize) {
  bool wide = tegra_wide_moves;
  for (bool w : {false, wide}) {
    tegra_wide_moves = w;
    SCOPED_TRACE(w ? "wide moves" : "16-byte moves");
    for (uint32_t h = 0; h <= 5; h++)
      for (uint32_t d = 0; d <= 2; d++)
        for (uint32_t bytes : {4u, 16u}) {
          uint32_t width = 128 / bytes;  // two GOBs
          check_round_trip({width, 8u << h, 1u << d, bytes, h, d}, true);
          check_round_trip({width * 3 / 2, 16u << h, 2u << d, bytes, h, d}, true);
        }
  }
  // A 2048 x 64 BC1 surface swizzled one way and deswizzled the other.
  std::vector<uint8_t> linear(512 * 64 * 8), bl(tegra_surface_size(512, 64, 1, 8, 3, 0)), back(linear.size());
  for (size_t i = 0; i < linear.size(); i++) linear[i] = pattern(i);
  for (bool w : {false, true}) {
    tegra_wide_moves = w && wide;
    tegra_swizzle(linear.data(), bl.data(), 512, 64, 1, 8, 3, 0);
    tegra_wide_moves = !w && wide;
    tegra_deswizzle(bl.data(), back.data(), 512, 64, 1, 8, 3, 0);
    EXPECT_EQ(back, linear);
  }
  tegra_wide_moves = wide;
}

// The wide moves give byte for byte what the 16-byte moves give, for rows around 4 KiB (where rows and
// GOBs alias in the cache) and with either side only 16-byte aligned or not aligned at all, both ways.
TEST(TegraCopy, WideMovesMatchSixteenByteMovesAtAnyAlignment) {
  bool wide = tegra_wide_moves;
  struct wide_case {
    uint32_t width_blocks, height_blocks, bytes;
  };
  const wide_case cases[] = {{512, 24, 8}, {1024, 16, 4}, {1008, 16, 4}, {1040, 20, 4}, {260, 16, 16}, {513, 16, 8}};
  for (const wide_case &c : cases)
    for (uint32_t lin_at : {0u, 16u, 48u, 5u})
      for (uint32_t bl_at : {0u, 16u, 3u}) {
        SCOPED_TRACE(testing::Message() << c.width_blocks << "x" << c.height_blocks << " B" << c.bytes << " linear +"
                                        << lin_at << " block-linear +" << bl_at);
        uint64_t linear_bytes = (uint64_t)c.width_blocks * c.bytes * c.height_blocks;
        uint64_t size = tegra_surface_size(c.width_blocks, c.height_blocks, 1, c.bytes, 1, 0);
        std::vector<uint8_t> bl(size + 64), linear(linear_bytes + 64), plain(linear_bytes + 64, 0), fast(plain);
        for (size_t i = 0; i < bl.size(); i++) bl[i] = pattern(i);
        for (size_t i = 0; i < linear.size(); i++) linear[i] = pattern(i + 7);
        tegra_wide_moves = false;
        tegra_deswizzle(bl.data() + bl_at, plain.data() + lin_at, c.width_blocks, c.height_blocks, 1, c.bytes, 1, 0);
        tegra_wide_moves = wide;
        tegra_deswizzle(bl.data() + bl_at, fast.data() + lin_at, c.width_blocks, c.height_blocks, 1, c.bytes, 1, 0);
        EXPECT_EQ(fast, plain);
        std::vector<uint8_t> bl_plain(bl.size(), 0), bl_fast(bl.size(), 0);
        tegra_wide_moves = false;
        tegra_swizzle(linear.data() + lin_at, bl_plain.data() + bl_at, c.width_blocks, c.height_blocks, 1, c.bytes, 1, 0);
        tegra_wide_moves = wide;
        tegra_swizzle(linear.data() + lin_at, bl_fast.data() + bl_at, c.width_blocks, c.height_blocks, 1, c.bytes, 1, 0);
        EXPECT_EQ(bl_fast, bl_plain);
      }
  tegra_wide_moves = wide;
}

TEST(TegraCopy, UnalignedSurfacesAreInjectiveAndLeaveTheRestAlone) {
  shape shapes[] = {{25, 13, 3, 4, 2, 1}, {1, 1, 1, 4, 0, 0}, {7, 30, 1, 3, 4, 0},   {5, 5, 5, 8, 1, 2},
                    {33, 9, 2, 16, 5, 0}, {3, 100, 1, 1, 3, 0}, {20, 3, 17, 12, 0, 5}, {1, 64, 1, 6, 4, 0}};
  for (const shape &s : shapes) check_round_trip(s, false);
}

}  // namespace
