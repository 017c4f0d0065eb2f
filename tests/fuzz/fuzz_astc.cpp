// libFuzzer target for the ASTC decoder: any block bits, block sizes inside and outside 4-12, any picture
// size up to 64 x 64 and any input length. Input and output are exact-sized heap buffers, so the sanitizer
// sees every read past the blocks and every write past the picture; every texel must be written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_seeds.h"
#include "nvn/texdec/texdec.h"

// Seeds: astcenc's blocks (the build's seed script); none of its own.
void fuzz_write_seeds() {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const int bw = data[0] % 16, bh = data[1] % 16;  // 0-15: the decoder refuses what lies outside 4-12
  const uint32_t w = data[2] % 65, h = data[3] % 65;
  const bool srgb = data[4] & 1;
  const size_t n = size - 5;
  std::unique_ptr<uint8_t[]> in(new uint8_t[n ? n : 1]);
  memcpy(in.get(), data + 5, n);
  const size_t out_size = size_t(w) * h * 4;
  std::unique_ptr<uint8_t[]> out(new uint8_t[out_size ? out_size : 1]), again(new uint8_t[out_size ? out_size : 1]);
  memset(out.get(), 0xA5, out_size);
  memset(again.get(), 0x5A, out_size);
  astc_decode_ldr(n ? in.get() : nullptr, n, w, h, bw, bh, srgb, out.get());
  astc_decode_ldr(n ? in.get() : nullptr, n, w, h, bw, bh, srgb, again.get());
  const bool sizes_ok = bw >= 4 && bw <= 12 && bh >= 4 && bh <= 12;
  if (sizes_ok) {
    // Over two different fills the results agree only if every texel was written.
    if (memcmp(out.get(), again.get(), out_size) != 0) abort();
  } else {
    for (size_t i = 0; i < out_size; i++)
      if (out[i] != 0xA5) abort();
  }

  // Single blocks, both outputs, with exact-sized block buffers.
  if (sizes_ok)
    for (size_t at = 0; at + 16 <= n; at += 16) {
      std::unique_ptr<uint8_t[]> b8(new uint8_t[size_t(bw) * bh * 4]);
      std::unique_ptr<uint16_t[]> b16(new uint16_t[size_t(bw) * bh * 4]);
      const bool a = astc_decode_block(in.get() + at, bw, bh, srgb, b8.get());
      const bool b = astc_decode_block16(in.get() + at, bw, bh, srgb, b16.get());
      if (a != b) abort();
      for (int i = 0; i < bw * bh * 4; i++)
        if (b8[i] != b16[i] >> 8) abort();
    }
  return 0;
}
