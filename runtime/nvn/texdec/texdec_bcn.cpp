// BC1-BC5 decoding (S3TC colour blocks with their alpha forms, RGTC channel blocks) with this system's
// rounding rules: every division of the interpolated values rounds to nearest, so the results do not
// depend on a GPU's own approximations.
#include <cstring>

#include "nvn/texdec/texdec.h"

namespace {

constexpr uint8_t MAGENTA[4] = {255, 0, 255, 255};

inline uint32_t rd16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t rd32(const uint8_t *p) { return rd16(p) | rd16(p + 2) << 16; }
inline uint64_t rd64(const uint8_t *p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }

// Colour palettes from tables made at compile time: the 8-bit expansion of a 565 colour as the OR of one
// word per byte of it (the expansion only copies bits), and the two thirds of every pair of 5-bit and of
// 6-bit endpoint values. Together they fit in the first-level cache (about 12 KiB).
constexpr uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }
constexpr uint32_t expand6(uint32_t v) { return (v << 2) | (v >> 4); }

constexpr uint32_t expand565(uint32_t c) {
  return expand5((c >> 11) & 31) | expand6((c >> 5) & 63) << 8 | expand5(c & 31) << 16 | 0xFF000000u;
}

struct color_tables {
  uint32_t low[256], high[256];  // expand565(c) == low[c & 255] | high[c >> 8]
  uint16_t third5[32 * 32];      // (2e0 + e1 + 1) / 3 | (e0 + 2e1 + 1) / 3 << 8, by e0 << 5 | e1
  uint16_t third6[64 * 64];
};

constexpr uint16_t thirds(uint32_t e0, uint32_t e1) {
  return uint16_t((2 * e0 + e1 + 1) / 3 | (e0 + 2 * e1 + 1) / 3 << 8);
}

constexpr color_tables make_color_tables() {
  color_tables t{};
  for (uint32_t v = 0; v < 256; v++) {
    t.low[v] = expand565(v) & ~expand565(0);
    t.high[v] = expand565(v << 8);
  }
  for (uint32_t i = 0; i < 32 * 32; i++) t.third5[i] = thirds(expand5(i >> 5), expand5(i & 31));
  for (uint32_t i = 0; i < 64 * 64; i++) t.third6[i] = thirds(expand6(i >> 6), expand6(i & 63));
  return t;
}
constexpr color_tables CT = make_color_tables();

// A channel's two thirds (a u16 from the tables) placed at `shift` in the low and high words of a u64.
inline uint64_t spread(uint32_t t, int shift) { return (uint64_t(t & 0xFF) | uint64_t(t >> 8) << 32) << shift; }

// The four colours of a BC1-BC3 colour block as little-endian RGBA words. Both modes are made and one is
// chosen without a branch: the mode is as good as random from block to block.
[[gnu::always_inline]] inline void color_palette(const uint8_t *b, bool four_colour_always, uint32_t pal[4]) {
  const uint32_t c0 = rd16(b), c1 = rd16(b + 2);
  const uint32_t p0 = CT.low[c0 & 255] | CT.high[c0 >> 8], p1 = CT.low[c1 & 255] | CT.high[c1 >> 8];
  const uint64_t t = spread(CT.third5[((c0 >> 6) & 0x3E0) | (c1 >> 11)], 0) |
                     spread(CT.third6[((c0 << 1) & 0xFC0) | ((c1 >> 5) & 63)], 8) |
                     spread(CT.third5[((c0 & 31) << 5) | (c1 & 31)], 16) | 0xFF000000FF000000ull;
  const uint32_t half = (p0 | p1) - (((p0 ^ p1) >> 1) & 0x7F7F7F7Fu);  // (a + b + 1) >> 1 in each byte
  const uint32_t four = four_colour_always || c0 > c1 ? 0xFFFFFFFFu : 0;
  pal[0] = p0;
  pal[1] = p1;
  pal[2] = (uint32_t(t) & four) | (half & ~four);
  pal[3] = uint32_t(t >> 32) & four;  // three-colour mode: transparent black
}

// Rounds v / d to nearest, halves of negative sums by their magnitude (so results are symmetric about 0).
inline int div_round(int v, int d) { return v < 0 ? -((-v + d / 2) / d) : (v + d / 2) / d; }

// The eight values of an 8-bit channel block (BC3 alpha, BC4, BC5 halves).
[[gnu::always_inline]] inline void channel_palette(const uint8_t *b, bool is_signed, uint8_t pal[8]) {
  if (!is_signed) {
    const int e0 = b[0], e1 = b[1];
    pal[0] = uint8_t(e0), pal[1] = uint8_t(e1);
    if (e0 > e1) {
      for (int i = 1; i <= 6; i++) pal[i + 1] = uint8_t((e0 * (7 - i) + e1 * i + 3) / 7);
    } else {
      for (int i = 1; i <= 4; i++) pal[i + 1] = uint8_t((e0 * (5 - i) + e1 * i + 2) / 5);
      pal[6] = 0, pal[7] = 255;
    }
    return;
  }
  // -128 becomes -127 before the endpoints are compared, so (-127, -128) is an equal pair: six values.
  int e0 = int8_t(b[0]), e1 = int8_t(b[1]);
  if (e0 < -127) e0 = -127;
  if (e1 < -127) e1 = -127;
  pal[0] = uint8_t(e0), pal[1] = uint8_t(e1);
  if (e0 > e1) {
    for (int i = 1; i <= 6; i++) pal[i + 1] = uint8_t(div_round(e0 * (7 - i) + e1 * i, 7));
  } else {
    for (int i = 1; i <= 4; i++) pal[i + 1] = uint8_t(div_round(e0 * (5 - i) + e1 * i, 5));
    pal[6] = uint8_t(-127), pal[7] = 127;
  }
}

// One channel block: 16 values at out + y * stride + x * step.
[[gnu::always_inline]] inline void channel_block(const uint8_t *b, bool is_signed, uint8_t *out, size_t stride, int step) {
  uint8_t pal[8];
  channel_palette(b, is_signed, pal);
  uint64_t idx = rd64(b) >> 16;
  for (int y = 0; y < 4; y++, out += stride)
    for (int x = 0; x < 4; x++, idx >>= 3) out[x * step] = pal[idx & 7];
}

// 4 x 4 RGBA words at out (row length `stride` bytes); alpha, when given, replaces each word's top byte.
// Word stores straight to the image, fully unrolled: gathering a row in a stack array and copying it out as
// one 16-byte load stalls on store forwarding.
[[gnu::always_inline]] inline void put_colors(const uint32_t pal[4], uint32_t idx, const uint8_t *alpha, uint8_t *out,
                                              size_t stride) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; i++) {
    uint32_t v = pal[(idx >> (2 * i)) & 3];
    if (alpha) v = (v & 0xFFFFFFu) | uint32_t(alpha[i]) << 24;
    memcpy(out + (i >> 2) * stride + 4 * (i & 3), &v, 4);
  }
}

// Decodes one block into 4 x 4 texels at out, rows `stride` bytes apart.
template <int KIND>
[[gnu::always_inline]] inline void decode_block(const uint8_t *b, uint8_t *out, size_t stride) {
  uint32_t pal[4];
  uint8_t alpha[16];
  if constexpr (KIND == BCN_BC1) {
    color_palette(b, false, pal);
    put_colors(pal, rd32(b + 4), nullptr, out, stride);
  } else if constexpr (KIND == BCN_BC2) {
    uint64_t a = rd64(b);
    for (int i = 0; i < 16; i++, a >>= 4) alpha[i] = uint8_t((a & 15) * 17);
    color_palette(b + 8, true, pal);
    put_colors(pal, rd32(b + 12), alpha, out, stride);
  } else if constexpr (KIND == BCN_BC3) {
    channel_block(b, false, alpha, 4, 1);
    color_palette(b + 8, true, pal);
    put_colors(pal, rd32(b + 12), alpha, out, stride);
  } else if constexpr (KIND == BCN_BC4U || KIND == BCN_BC4S) {
    channel_block(b, KIND == BCN_BC4S, out, stride, 1);
  } else {
    channel_block(b, KIND == BCN_BC5S, out, stride, 2);
    channel_block(b + 8, KIND == BCN_BC5S, out + 1, stride, 2);
  }
}

template <int KIND>
void decode_image(const uint8_t *data, size_t size, uint32_t width, uint32_t height, uint8_t *out) {
  constexpr size_t bb = KIND == BCN_BC1 || KIND == BCN_BC4U || KIND == BCN_BC4S ? 8 : 16;
  constexpr size_t ts = KIND < 4 ? 4 : KIND < 6 ? 1 : 2;
  const size_t row = size_t(width) * ts;
  const uint64_t blocks_x = (uint64_t(width) + 3) / 4, blocks_y = (uint64_t(height) + 3) / 4;
  const uint64_t present = data ? size / bb : 0;
  uint8_t texels[64];
  uint8_t magenta[64];
  for (size_t i = 0; i < 16; i++) memcpy(magenta + i * ts, MAGENTA, ts);
  for (uint64_t by = 0; by < blocks_y; by++) {
    const uint32_t rows = by * 4 + 4 <= height ? 4 : uint32_t(height - by * 4);
    uint8_t *dst = out + size_t(by * 4) * row;
    const uint64_t first = by * blocks_x;
    // Blocks wholly inside the image and the input go straight into it.
    uint64_t inside = rows == 4 ? width / 4 : 0;
    if (first + inside > present) inside = present > first ? present - first : 0;
    for (uint64_t bx = 0; bx < inside; bx++) decode_block<KIND>(data + (first + bx) * bb, dst + bx * 4 * ts, row);
    for (uint64_t bx = inside; bx < blocks_x; bx++) {
      const uint32_t cols = bx * 4 + 4 <= width ? 4 : uint32_t(width - bx * 4);
      const uint8_t *t = magenta;
      if (first + bx < present) {
        decode_block<KIND>(data + (first + bx) * bb, texels, 4 * ts);
        t = texels;
      }
      for (uint32_t y = 0; y < rows; y++) memcpy(dst + y * row + bx * 4 * ts, t + y * 4 * ts, cols * ts);
    }
  }
}

}  // namespace

int bcn_texel_size(int kind) { return kind < 4 ? 4 : kind < 6 ? 1 : 2; }

int bcn_block_size(int kind) {
  switch (kind) {
  case BCN_BC1:
  case BCN_BC4U:
  case BCN_BC4S:
    return 8;
  case BCN_BC2:
  case BCN_BC3:
  case BCN_BC5U:
  case BCN_BC5S:
    return 16;
  default:
    return 0;
  }
}

void bcn_decode(int kind, const uint8_t *data, size_t size, uint32_t width, uint32_t height, uint8_t *out) {
  if (width == 0 || height == 0) return;
  switch (kind) {
  case BCN_BC1: decode_image<BCN_BC1>(data, size, width, height, out); break;
  case BCN_BC2: decode_image<BCN_BC2>(data, size, width, height, out); break;
  case BCN_BC3: decode_image<BCN_BC3>(data, size, width, height, out); break;
  case BCN_BC4U: decode_image<BCN_BC4U>(data, size, width, height, out); break;
  case BCN_BC4S: decode_image<BCN_BC4S>(data, size, width, height, out); break;
  case BCN_BC5U: decode_image<BCN_BC5U>(data, size, width, height, out); break;
  case BCN_BC5S: decode_image<BCN_BC5S>(data, size, width, height, out); break;
  default: break;  // unknown kind: nothing written
  }
}
