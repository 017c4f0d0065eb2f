// The CRC tables of the translated CRC32 instructions: the reflected CRC-32 (generator 0xEDB88320) in
// entries 0-255, then the reflected CRC-32C (0x82F63B78) in 256-511. The generated code reads only the
// first; the interpreter uses both.
#include <array>

#include "core/contract.h"

static constexpr std::array<uint32_t, 512> make_crc_tables() {
  std::array<uint32_t, 512> t{};
  const uint32_t polys[2] = {0xEDB88320u, 0x82F63B78u};
  for (int k = 0; k < 2; k++)
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int b = 0; b < 8; b++) c = (c & 1) ? (c >> 1) ^ polys[k] : c >> 1;
      t[256 * k + i] = c;
    }
  return t;
}

static constexpr std::array<uint32_t, 512> k_crc_tables = make_crc_tables();
static_assert(k_crc_tables[1] == 0x77073096u && k_crc_tables[257] == 0xF26B8303u);

extern "C" {
alignas(64) const uint32_t rt_crc32_tab[512] = {
#define ROW(i) k_crc_tables[i], k_crc_tables[i + 1], k_crc_tables[i + 2], k_crc_tables[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
#define ROW64(i) ROW16(i), ROW16(i + 16), ROW16(i + 32), ROW16(i + 48)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192), ROW64(256), ROW64(320), ROW64(384), ROW64(448),
#undef ROW64
#undef ROW16
#undef ROW
};
}
