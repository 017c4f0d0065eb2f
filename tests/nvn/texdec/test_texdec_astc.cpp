// The ASTC decoder against libastcenc 4.2 (Debian): pictures encoded at run time at all fourteen block
// sizes, linear and sRGB, at several presets; random and bit-flipped blocks; every block mode; hand-built
// void-extent, HDR and short-input cases. sRGB must match libastcenc's U8 exactly. In linear mode
// libastcenc rounds the 16-bit value to 8 bits where this decoder keeps the top 8 bits, so there the bytes
// may differ by 1 and the decoder's 16-bit output must round to libastcenc's byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "nvn/texdec/texdec.h"
#include "texdec_astcenc.h"
#include "texdec_guard.h"

namespace {

struct size2 {
  int w, h;
};
constexpr size2 SIZES[14] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5},  {8, 6},
                             {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
const uint8_t MAGENTA[4] = {255, 0, 255, 255};

std::string hex(const uint8_t *b) {
  std::string s;
  char t[4];
  for (int i = 15; i >= 0; i--) snprintf(t, sizeof t, "%02x", b[i]), s += t;
  return s;
}

// libastcenc's linear U8 is v / 257 rounded through floating point: always the nearer integer, except that
// fractions up to about 0.61 may still round down (measured over half a million texels).
constexpr double LINEAR_ROUNDING = 0.62;

// In linear mode libastcenc writes the texels of a partition with an HDR endpoint mode as (254, 0, 254, 254),
// its 16-bit magenta 0xFF00 rounded; this decoder's magenta is (255, 0, 255, 255) in both modes.
bool is_hdr_magenta(const uint8_t *theirs, const uint8_t *ours) {
  const uint8_t astcenc_hdr[4] = {254, 0, 254, 254};
  return memcmp(theirs, astcenc_hdr, 4) == 0 && memcmp(ours, MAGENTA, 4) == 0;
}

// Compares one row of blocks laid side by side (or any image) block by block, so a mismatch names the block.
// Returns the number of blocks that differ.
int compare(const std::vector<uint8_t> &blocks, int w, int h, int bw, int bh, bool srgb, astcenc_oracle::codec &ref,
            const char *what, int max_reports = 3) {
  std::vector<uint8_t> theirs(size_t(w) * h * 4), ours(size_t(w) * h * 4, 0xCD);
  EXPECT_TRUE(ref.decode(blocks, w, h, theirs.data())) << what;
  astc_decode_ldr(blocks.data(), blocks.size(), uint32_t(w), uint32_t(h), bw, bh, srgb, ours.data());
  const int bx_n = (w + bw - 1) / bw, by_n = (h + bh - 1) / bh;
  int bad = 0;
  std::vector<uint16_t> v16(size_t(bw) * bh * 4);
  for (int by = 0; by < by_n; by++)
    for (int bx = 0; bx < bx_n; bx++) {
      const uint8_t *blk = &blocks[(size_t(by) * bx_n + bx) * 16];
      astc_decode_block16(blk, bw, bh, srgb, v16.data());
      bool same = true;
      int worst = 0;
      for (int y = by * bh; y < std::min(h, by * bh + bh) && same; y++)
        for (int x = bx * bw; x < std::min(w, bx * bw + bw); x++)
          for (int c = 0; c < 4; c++) {
            const size_t i = (size_t(y) * w + x) * 4 + c;
            if (!srgb && is_hdr_magenta(&theirs[i - c], &ours[i - c])) break;
            const int t = theirs[i], o = ours[i];
            const uint32_t v = v16[((y - by * bh) * bw + (x - bx * bw)) * 4 + c];
            worst = std::max(worst, std::abs(t - o));
            if (o != int(v >> 8) || (srgb && o != t) || std::abs(t - o) > 1) same = false;
            if (!srgb && std::abs(t - v / 257.0) >= LINEAR_ROUNDING) same = false;
          }
      if (!same && bad++ < max_reports)
        ADD_FAILURE() << what << ": block " << bx << "," << by << " " << hex(blk) << " differs (" << bw << "x" << bh
                      << (srgb ? " sRGB" : " linear") << ", worst byte difference " << worst << ")";
    }
  return bad;
}

const float PRESETS[] = {ASTCENC_PRE_FASTEST, ASTCENC_PRE_FAST, ASTCENC_PRE_MEDIUM};

TEST(AstcDecode, EncodedPicturesMatchAstcenc) {
  for (const size2 &s : SIZES)
    for (bool srgb : {false, true})
      for (float q : PRESETS) {
        astcenc_oracle::codec ref(srgb, s.w, s.h, q);
        // A picture whose size is no multiple of the block (edge blocks), a grey one (luminance modes) and
        // one exactly one block wide.
        const size2 pics[3] = {{s.w * 7 + 3, s.h * 5 + 1}, {s.w * 4, s.h * 4}, {s.w, s.h * 3 + 2}};
        for (int k = 0; k < 3; k++) {
          const int w = pics[k].w, h = pics[k].h;
          std::vector<uint8_t> px = astcenc_oracle::test_picture(w, h, uint32_t(k * 77 + s.w), k == 1);
          std::vector<uint8_t> blocks = ref.encode(px, w, h, s.w, s.h);
          std::string what = "picture " + std::to_string(k) + " preset " + std::to_string(int(q));
          ASSERT_EQ(compare(blocks, w, h, s.w, s.h, srgb, ref, what.c_str()), 0) << what;
        }
      }
}

// Random blocks (mostly error blocks) and encoded blocks with a few bits flipped (mostly valid odd ones).
TEST(AstcDecode, RandomAndMutatedBlocksMatchAstcenc) {
  std::mt19937 rng(99);
  for (const size2 &s : SIZES)
    for (bool srgb : {false, true}) {
      astcenc_oracle::codec ref(srgb, s.w, s.h, ASTCENC_PRE_FASTEST);
      std::vector<uint8_t> px = astcenc_oracle::test_picture(s.w * 16, s.h * 16, 5);
      std::vector<uint8_t> seed_blocks = ref.encode(px, s.w * 16, s.h * 16, s.w, s.h);
      const int n = 1500;
      std::vector<uint8_t> blocks(size_t(n) * 16);
      for (int i = 0; i < n; i++) {
        uint8_t *b = &blocks[size_t(i) * 16];
        if (i % 2) {
          for (int j = 0; j < 16; j++) b[j] = uint8_t(rng());
        } else {
          memcpy(b, &seed_blocks[(rng() % 256) * 16], 16);
          for (int f = 0, flips = 1 + int(rng() % 3); f < flips; f++) b[rng() % 16] ^= uint8_t(1u << (rng() % 8));
        }
      }
      EXPECT_EQ(compare(blocks, s.w * n, s.h, s.w, s.h, srgb, ref, "random"), 0);
    }
}

// Every value of the 11 block-mode bits with each partition count, the rest of the block random: the decoder
// and libastcenc agree on which are errors and on what the others decode to.
TEST(AstcDecode, EveryBlockModeMatchesAstcenc) {
  std::mt19937 rng(7);
  for (const size2 &s : {SIZES[0], SIZES[4], SIZES[7], SIZES[13]})
    for (bool srgb : {false, true}) {
      astcenc_oracle::codec ref(srgb, s.w, s.h, ASTCENC_PRE_FASTEST);
      std::vector<uint8_t> blocks(2048 * 4 * 16);
      for (int i = 0; i < 2048 * 4; i++) {
        uint8_t *b = &blocks[size_t(i) * 16];
        for (int j = 0; j < 16; j++) b[j] = uint8_t(rng());
        const uint32_t mode = uint32_t(i) >> 2, parts = uint32_t(i) & 3;
        const uint32_t low = mode | parts << 11 | (uint32_t(b[1] >> 5) << 13);
        b[0] = uint8_t(low), b[1] = uint8_t(low >> 8);
      }
      EXPECT_EQ(compare(blocks, s.w * 2048 * 4, s.h, s.w, s.h, srgb, ref, "block mode"), 0);
    }
}

// A void-extent block: the constant colour (16 bits a channel), its extent, the HDR flag and reserved bits.
std::vector<uint8_t> void_extent(uint16_t r, uint16_t g, uint16_t b, uint16_t a, uint32_t s0 = 0x1FFF,
                                 uint32_t s1 = 0x1FFF, uint32_t t0 = 0x1FFF, uint32_t t1 = 0x1FFF, bool hdr = false,
                                 uint32_t reserved = 3) {
  unsigned __int128 v = 0x1FC | uint32_t(hdr) << 9 | reserved << 10;
  v |= (unsigned __int128)s0 << 12 | (unsigned __int128)s1 << 25 | (unsigned __int128)t0 << 38 |
       (unsigned __int128)t1 << 51;
  v |= (unsigned __int128)r << 64 | (unsigned __int128)g << 80 | (unsigned __int128)b << 96 |
       (unsigned __int128)a << 112;
  std::vector<uint8_t> out(16);
  memcpy(out.data(), &v, 16);
  return out;
}

TEST(AstcDecode, VoidExtentBlocks) {
  struct row {
    const char *name;
    std::vector<uint8_t> block;
    bool valid;
    uint8_t rgba[4];  // top 8 bits of each channel, or magenta
  };
  const row rows[] = {
      {"no extent", void_extent(0x1234, 0x00C8, 0xFF7F, 0xFFFF), true, {0x12, 0x00, 0xFF, 0xFF}},
      {"valid extent", void_extent(0x8000, 0x7FFF, 0x0100, 0x00FF, 0, 10, 5, 6), true, {0x80, 0x7F, 0x01, 0x00}},
      {"empty extent in s", void_extent(0x8000, 0, 0, 0xFFFF, 10, 10, 0, 1), false, {255, 0, 255, 255}},
      {"reversed extent in t", void_extent(0x8000, 0, 0, 0xFFFF, 0, 1, 9, 3), false, {255, 0, 255, 255}},
      {"only some coordinates all ones", void_extent(0x8000, 0, 0, 0xFFFF, 0x1FFF, 0x1FFF, 0, 0x1FFF), false,
       {255, 0, 255, 255}},
      {"HDR", void_extent(0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x1FFF, 0x1FFF, 0x1FFF, 0x1FFF, true), false,
       {255, 0, 255, 255}},
  };
  for (const row &r : rows)
    for (bool srgb : {false, true}) {
      std::vector<uint8_t> out(16 * 4);
      EXPECT_EQ(astc_decode_block(r.block.data(), 4, 4, srgb, out.data()), r.valid) << r.name;
      for (int i = 0; i < 16; i++) ASSERT_EQ(memcmp(&out[i * 4], r.rgba, 4), 0) << r.name << " texel " << i;
      astcenc_oracle::codec ref(srgb, 4, 4, ASTCENC_PRE_FASTEST);
      compare(r.block, 4, 4, 4, 4, srgb, ref, r.name);
    }
}

// Blocks the format calls errors come out magenta, each texel.
TEST(AstcDecode, ErrorBlocksAreMagenta) {
  struct row {
    const char *name;
    uint32_t low;  // bits 0-31 of the block; the rest 0
    int bw, bh;
  };
  const row rows[] = {
      {"reserved mode, bits 0-3 zero", 0x000, 4, 4},
      {"reserved mode, bits 6-8 set", 0x1C0 | 0x10 | 0x8, 6, 6},
      {"grid 12 wide on a 4x4 block", 0x00C, 4, 4},
      {"weight bits below 24 (2x2 grid, 2 levels)", 0x10D, 4, 4},
      {"more than 64 weights (12x5 grid, dual plane)", 0x464, 12, 12},
      {"dual plane with four partitions", 0x1800 | 0x411, 8, 8},
  };
  for (const row &r : rows) {
    uint8_t b[16] = {};
    memcpy(b, &r.low, 4);
    std::vector<uint8_t> out(size_t(r.bw) * r.bh * 4);
    EXPECT_FALSE(astc_decode_block(b, r.bw, r.bh, false, out.data())) << r.name;
    for (int i = 0; i < r.bw * r.bh; i++) ASSERT_EQ(memcmp(&out[i * 4], MAGENTA, 4), 0) << r.name;
    astcenc_oracle::codec ref(false, r.bw, r.bh, ASTCENC_PRE_FASTEST);
    compare(std::vector<uint8_t>(b, b + 16), r.bw, r.bh, r.bw, r.bh, false, ref, r.name);
  }
}

// A one-partition block with the given endpoint mode and an 8x8 grid of 2-level weights (64 bits) on an 8x8
// block: bits 17-63 are endpoint data (random here), bits 64-127 the weights.
std::vector<uint8_t> single_partition(int cem, std::mt19937 &rng) {
  std::vector<uint8_t> b(16);
  for (uint8_t &v : b) v = uint8_t(rng());
  // Mode bits: 00 layout, bits 8:7 = 10 (grid A+6 x B+6), A = 2, B = 2, R = 2 (2 levels): 8x8 x 1 bit.
  const uint32_t mode = 0x100 | 2 << 5 | 2 << 9 | (1 << 2);
  const uint32_t low = mode | uint32_t(cem) << 13 | (uint32_t(b[2] >> 1) << 17);
  b[0] = uint8_t(low), b[1] = uint8_t(low >> 8), b[2] = uint8_t(low >> 16);
  return b;
}

TEST(AstcDecode, HdrEndpointModesAreMagenta) {
  std::mt19937 rng(3);
  for (int cem : {2, 3, 7, 11, 14, 15})
    for (int k = 0; k < 8; k++) {
      std::vector<uint8_t> b = single_partition(cem, rng);
      std::vector<uint8_t> out(64 * 4);
      astc_decode_block(b.data(), 8, 8, k & 1, out.data());
      for (int i = 0; i < 64; i++) ASSERT_EQ(memcmp(&out[i * 4], MAGENTA, 4), 0) << "mode " << cem << " " << hex(&b[0]);
    }
  // The LDR modes of the same layout decode (not magenta everywhere).
  for (int cem : {0, 1, 4, 5, 6, 8, 9, 10, 12, 13}) {
    std::vector<uint8_t> b = single_partition(cem, rng);
    std::vector<uint8_t> out(64 * 4);
    EXPECT_TRUE(astc_decode_block(b.data(), 8, 8, false, out.data())) << "mode " << cem;
    astcenc_oracle::codec ref(false, 8, 8, ASTCENC_PRE_FASTEST);
    EXPECT_EQ(compare(b, 8, 8, 8, 8, false, ref, "LDR mode"), 0) << "mode " << cem;
  }
}

TEST(AstcDecode, EdgeBlocksWriteOnlyVisibleTexels) {
  astcenc_oracle::codec ref(false, 4, 4, ASTCENC_PRE_FASTEST);
  std::vector<uint8_t> px = astcenc_oracle::test_picture(8, 8, 1);
  std::vector<uint8_t> blocks = ref.encode(px, 8, 8, 4, 4);  // 2 x 2 blocks
  guarded g(6 * 6 * 4);
  astc_decode_ldr(blocks.data(), blocks.size(), 6, 6, 4, 4, false, g.data);
  std::vector<uint8_t> full(8 * 8 * 4);
  astc_decode_ldr(blocks.data(), blocks.size(), 8, 8, 4, 4, false, full.data());
  for (int y = 0; y < 6; y++) EXPECT_EQ(memcmp(g.data + y * 24, &full[size_t(y) * 32], 24), 0) << "row " << y;
  for (uint8_t *p = g.base; p < g.data; p++) ASSERT_EQ(*p, 0xCD);
}

TEST(AstcDecode, BadBlockSizesAndZeroDimensionsWriteNothing) {
  const uint8_t blocks[16 * 16] = {};
  struct row {
    int bw, bh;
    uint32_t w, h;
  };
  const row rows[] = {{3, 4, 8, 8}, {4, 13, 8, 8}, {13, 13, 8, 8}, {3, 3, 8, 8}, {0, 4, 8, 8}, {-4, 4, 8, 8},
                      {4, 4, 0, 8}, {4, 4, 8, 0}, {12, 12, 0, 0}};
  for (const row &r : rows) {
    std::vector<uint8_t> out(8 * 8 * 4, 0xCD);
    astc_decode_ldr(blocks, sizeof blocks, r.w, r.h, r.bw, r.bh, false, out.data());
    for (uint8_t v : out) ASSERT_EQ(v, 0xCD) << r.bw << "x" << r.bh << " " << r.w << "x" << r.h;
    uint8_t one[13 * 13 * 4];
    memset(one, 0xCD, sizeof one);
    if (r.bw < 4 || r.bw > 12 || r.bh < 4 || r.bh > 12) {
      EXPECT_FALSE(astc_decode_block(blocks, r.bw, r.bh, false, one));
      for (uint8_t v : one) ASSERT_EQ(v, 0xCD);
    }
  }
}

// Short input: the blocks present decode, the others are magenta; no read past the input (it ends at an
// inaccessible page) and no write past the output.
TEST(AstcDecode, TruncatedInputLeavesTheRestMagenta) {
  const int bw = 6, bh = 5, w = 6 * 5 + 2, h = 5 * 3;  // 6 x 3 blocks
  astcenc_oracle::codec ref(true, bw, bh, ASTCENC_PRE_FASTEST);
  std::vector<uint8_t> px = astcenc_oracle::test_picture(w, h, 4);
  std::vector<uint8_t> blocks = ref.encode(px, w, h, bw, bh);
  std::vector<uint8_t> full(size_t(w) * h * 4);
  astc_decode_ldr(blocks.data(), blocks.size(), w, h, bw, bh, true, full.data());
  for (size_t keep : {size_t(0), size_t(16 * 7 + 9), size_t(16 * 17), blocks.size() - 1}) {
    guarded in(keep), out(size_t(w) * h * 4);
    memcpy(in.data, blocks.data(), keep);
    astc_decode_ldr(keep ? in.data : nullptr, keep, w, h, bw, bh, true, out.data);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const size_t block = size_t(y / bh) * 6 + size_t(x / bw), i = (size_t(y) * w + x) * 4;
        const uint8_t *want = block < keep / 16 ? &full[i] : MAGENTA;
        ASSERT_EQ(memcmp(out.data + i, want, 4), 0) << "keep " << keep << " texel " << x << "," << y;
      }
  }
}

// A wide single-row image: offsets past 32 bits of texel bytes are computed without wrapping.
TEST(AstcDecode, WideImageStaysInsideTheOutput) {
  const uint32_t w = (1u << 20) + 5, h = 3;
  guarded out(size_t(w) * h * 4);
  astc_decode_ldr(nullptr, 0, w, h, 12, 12, false, out.data);
  for (size_t i = 0; i < size_t(w) * h; i += 4099) ASSERT_EQ(memcmp(out.data + i * 4, MAGENTA, 4), 0);
  ASSERT_EQ(memcmp(out.data + (size_t(w) * h - 1) * 4, MAGENTA, 4), 0);
}

}  // namespace
