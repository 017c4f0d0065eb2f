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

// The colour part of BC1-BC3: 16 RGBA texels (as little-endian words), row by row.
void color_block(const uint8_t *b, bool four_colour_always, uint32_t out[16]) {
  uint32_t c0 = rd16(b), c1 = rd16(b + 2);
  uint32_t r0 = (c0 >> 11) & 31, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
  uint32_t r1 = (c1 >> 11) & 31, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
  r0 = (r0 << 3) | (r0 >> 2), g0 = (g0 << 2) | (g0 >> 4), b0 = (b0 << 3) | (b0 >> 2);
  r1 = (r1 << 3) | (r1 >> 2), g1 = (g1 << 2) | (g1 >> 4), b1 = (b1 << 3) | (b1 >> 2);
  uint32_t pal[4];
  pal[0] = rgba(r0, g0, b0, 255);
  pal[1] = rgba(r1, g1, b1, 255);
  if (four_colour_always || c0 > c1) {
    pal[2] = rgba((2 * r0 + r1 + 1) / 3, (2 * g0 + g1 + 1) / 3, (2 * b0 + b1 + 1) / 3, 255);
    pal[3] = rgba((r0 + 2 * r1 + 1) / 3, (g0 + 2 * g1 + 1) / 3, (b0 + 2 * b1 + 1) / 3, 255);
  } else {
    pal[2] = rgba((r0 + r1 + 1) >> 1, (g0 + g1 + 1) >> 1, (b0 + b1 + 1) >> 1, 255);
    pal[3] = 0;
  }
  uint32_t idx = rd32(b + 4);
  for (int i = 0; i < 16; i++, idx >>= 2) out[i] = pal[idx & 3];
}

// Rounds v / d to nearest, halves of negative sums by their magnitude (so results are symmetric about 0).
inline int div_round(int v, int d) { return v < 0 ? -((-v + d / 2) / d) : (v + d / 2) / d; }

// One 8-bit channel block (BC3 alpha, BC4, BC5 halves): 16 values, each stored at out[i * stride].
void channel_block(const uint8_t *b, bool is_signed, uint8_t *out, int stride) {
  int e0, e1, lo, hi;
  if (is_signed) {
    e0 = int8_t(b[0]), e1 = int8_t(b[1]);
    if (e0 < -127) e0 = -127;
    if (e1 < -127) e1 = -127;
    lo = -127, hi = 127;
  } else {
    e0 = b[0], e1 = b[1], lo = 0, hi = 255;
  }
  uint8_t pal[8];
  pal[0] = uint8_t(e0);
  pal[1] = uint8_t(e1);
  if (e0 > e1) {
    for (int i = 1; i <= 6; i++) pal[i + 1] = uint8_t(div_round(e0 * (7 - i) + e1 * i, 7));
  } else {
    for (int i = 1; i <= 4; i++) pal[i + 1] = uint8_t(div_round(e0 * (5 - i) + e1 * i, 5));
    pal[6] = uint8_t(lo);
    pal[7] = uint8_t(hi);
  }
  uint64_t idx = rd64(b) >> 16;
  for (int i = 0; i < 16; i++, idx >>= 3) out[i * stride] = pal[idx & 7];
}

// Decodes one block into 16 texels of texel-size bytes, row by row.
void decode_block(int kind, const uint8_t *b, uint8_t *t) {
  uint32_t c[16];
  switch (kind) {
  case BCN_BC1:
    color_block(b, false, c);
    memcpy(t, c, 64);
    break;
  case BCN_BC2: {
    color_block(b + 8, true, c);
    uint64_t a = rd64(b);
    for (int i = 0; i < 16; i++, a >>= 4) c[i] = (c[i] & 0xFFFFFF) | uint32_t((a & 15) * 17) << 24;
    memcpy(t, c, 64);
    break;
  }
  case BCN_BC3:
    color_block(b + 8, true, c);
    memcpy(t, c, 64);
    channel_block(b, false, t + 3, 4);
    break;
  case BCN_BC4U:
  case BCN_BC4S:
    channel_block(b, kind == BCN_BC4S, t, 1);
    break;
  case BCN_BC5U:
  case BCN_BC5S:
    channel_block(b, kind == BCN_BC5S, t, 2);
    channel_block(b + 8, kind == BCN_BC5S, t + 1, 2);
    break;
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
  int block_bytes = bcn_block_size(kind);
  if (block_bytes == 0 || width == 0 || height == 0) return;
  const size_t ts = size_t(bcn_texel_size(kind));
  const size_t row = size_t(width) * ts;
  const uint64_t blocks_x = (uint64_t(width) + 3) / 4, blocks_y = (uint64_t(height) + 3) / 4;
  const uint64_t present = data ? size / size_t(block_bytes) : 0;
  uint8_t texels[64];
  uint8_t magenta[64];
  for (int i = 0; i < 16; i++) memcpy(magenta + i * ts, MAGENTA, ts);
  for (uint64_t by = 0; by < blocks_y; by++) {
    const uint32_t rows = by * 4 + 4 <= height ? 4 : uint32_t(height - by * 4);
    for (uint64_t bx = 0; bx < blocks_x; bx++) {
      const uint64_t index = by * blocks_x + bx;
      const uint8_t *t = magenta;
      if (index < present) {
        decode_block(kind, data + index * size_t(block_bytes), texels);
        t = texels;
      }
      const uint32_t cols = bx * 4 + 4 <= width ? 4 : uint32_t(width - bx * 4);
      uint8_t *dst = out + size_t(by * 4) * row + size_t(bx * 4) * ts;
      for (uint32_t y = 0; y < rows; y++) memcpy(dst + y * row, t + y * 4 * ts, cols * ts);
    }
  }
}
