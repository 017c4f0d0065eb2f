// BC1-BC5 decoding (S3TC colour blocks with their alpha forms, RGTC channel blocks) with this system's
// rounding rules: every division of the interpolated values rounds to nearest, so the results do not
// depend on a GPU's own approximations.
#include <cstring>

#include "nvn/texdec.h"

namespace {

constexpr uint8_t MAGENTA[4] = {255, 0, 255, 255};

inline uint32_t rd16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t rd32(const uint8_t *p) { return rd16(p) | rd16(p + 2) << 16; }
inline uint64_t rd64(const uint8_t *p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The four colours of a BC1-BC3 colour block, as little-endian RGBA words. The three channels are worked
// on at once in 21-bit fields of one 64-bit word (no field overflows: sums stay below 2^10, and x / 3 is
// (x * 683) >> 11 for every x below 2048); both modes are computed and one chosen without a branch, since
// the mode is as good as random from block to block.
inline uint64_t expand565(uint32_t c) {
  const uint64_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return ((r << 3) | (r >> 2)) | ((g << 2) | (g >> 4)) << 21 | ((b << 3) | (b >> 2)) << 42;
}

inline uint32_t pack_fields(uint64_t v) { return uint32_t(v & 0xFF) | uint32_t((v >> 21) & 0xFF) << 8 | uint32_t((v >> 42) & 0xFF) << 16; }

[[gnu::always_inline]] inline void color_palette(const uint8_t *b, bool four_colour_always, uint32_t pal[4]) {
  constexpr uint64_t ONES = 1 | uint64_t(1) << 21 | uint64_t(1) << 42;
  const uint32_t c0 = rd16(b), c1 = rd16(b + 2);
  const uint64_t v0 = expand565(c0), v1 = expand565(c1);
  const uint32_t third0 = pack_fields(((2 * v0 + v1 + ONES) * 683) >> 11) | 0xFF000000u;
  const uint32_t third1 = pack_fields(((v0 + 2 * v1 + ONES) * 683) >> 11) | 0xFF000000u;
  const uint32_t half = pack_fields((v0 + v1 + ONES) >> 1) | 0xFF000000u;
  const uint32_t four = four_colour_always || c0 > c1 ? 0xFFFFFFFFu : 0;
  pal[0] = pack_fields(v0) | 0xFF000000u;
  pal[1] = pack_fields(v1) | 0xFF000000u;
  pal[2] = (third0 & four) | (half & ~four);
  pal[3] = third1 & four;  // three-colour mode: transparent black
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
