// Builders of BC blocks for the tests and the benchmark: colour blocks from endpoints and indices, alpha and
// channel blocks, and random corpora with the corner cases (equal endpoints, signed -128) forced in.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "nvn/texdec/texdec.h"

namespace bcn_blocks {

inline uint16_t rgb565(int r, int g, int b) { return uint16_t(r << 11 | g << 5 | b); }

// A colour block with texel i using indices[i] (texels past the list use 0).
inline std::vector<uint8_t> color(uint16_t c0, uint16_t c1, std::initializer_list<int> indices) {
  uint32_t idx = 0;
  int i = 0;
  for (int v : indices) idx |= uint32_t(v & 3) << (2 * i++);
  return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
          uint8_t(idx), uint8_t(idx >> 8), uint8_t(idx >> 16), uint8_t(idx >> 24)};
}

inline std::vector<uint8_t> explicit_alpha(std::initializer_list<int> nibbles) {
  std::vector<uint8_t> b(8, 0);
  int i = 0;
  for (int v : nibbles) b[i / 2] |= uint8_t((v & 15) << (4 * (i & 1))), i++;
  return b;
}

inline std::vector<uint8_t> channel(uint8_t e0, uint8_t e1, std::initializer_list<int> indices) {
  uint64_t idx = 0;
  int i = 0;
  for (int v : indices) idx |= uint64_t(v & 7) << (3 * i++);
  std::vector<uint8_t> b = {e0, e1};
  for (int k = 0; k < 6; k++) b.push_back(uint8_t(idx >> (8 * k)));
  return b;
}

// `count` random blocks of a kind; every fourth has its endpoints forced to a corner case.
inline std::vector<uint8_t> random_blocks(int kind, size_t count, std::mt19937 &rng) {
  const size_t bb = size_t(bcn_block_size(kind));
  std::vector<uint8_t> out(count * bb);
  for (uint8_t &v : out) v = uint8_t(rng());
  for (size_t i = 0; i < count; i += 4) {
    uint8_t *b = &out[i * bb];
    const int corner = int(rng() % 3);
    // The endpoint pairs: colour at byte 0 (BC1) or 8 (BC2, BC3); channel at 0 (BC3 alpha, BC4, BC5) and 8 (BC5).
    for (size_t at : {size_t(0), size_t(8)}) {
      if (at >= bb) break;
      const bool is_color = kind == BCN_BC1 || (at == 8 && (kind == BCN_BC2 || kind == BCN_BC3));
      if (kind == BCN_BC2 && at == 0) continue;  // explicit alpha has no endpoints
      if (corner == 0) {
        b[at + 2] = b[at], b[at + 3] = is_color ? b[at + 1] : b[at + 3];
        if (!is_color) b[at + 1] = b[at];
      } else if (!is_color) {
        b[at + (corner == 1 ? 0 : 1)] = 0x80;
      }
    }
  }
  return out;
}

}  // namespace bcn_blocks
