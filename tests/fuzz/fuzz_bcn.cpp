// libFuzzer target for the BC decoder: any kind number (the seven kinds and unknown ones), any picture size
// up to 64 x 64 and any input length, with exact-sized heap buffers so the sanitizer sees any read past the
// blocks or write past the picture. Every texel of a known kind is written; unknown kinds write nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_seeds.h"
#include "nvn/texdec/texdec.h"

// Seeds: a 16 x 16 picture of each kind (16 blocks), with both colour modes of BC1 and BC2/3's colour
// part, every BC7 mode and the BC6H modes by their first bits; block bytes otherwise from a fixed
// sequence, so every kind's decoder is reached at once.
void fuzz_write_seeds() {
  uint32_t x = 12345;
  auto next = [&] { return (uint8_t)((x = x * 1103515245u + 12345u) >> 16); };
  for (int kind = 1; kind <= 7; kind++) {
    size_t block = kind == 1 || kind == 4 ? 8 : 16;
    std::vector<uint8_t> seed = {(uint8_t)kind, 16, 16};
    for (int b = 0; b < 16; b++) {
      std::vector<uint8_t> bytes(block);
      for (uint8_t &v : bytes) v = next();
      size_t colour = kind == 1 ? 0 : kind == 2 || kind == 3 ? 8 : block;
      if (colour < block && (b & 1)) std::swap(bytes[colour], bytes[colour + 2]);  // c0 <= c1 on odd blocks
      if (kind == 7) bytes[0] = (uint8_t)((1 << (b % 8)) | (bytes[0] << (b % 8 + 1)));
      if (kind == 6) bytes[0] = (uint8_t)((bytes[0] & 0xE0) | (b % 2 ? 0x02 : b % 4 ? 0x03 : 0x00) | (b << 2 & 0x1C));
      seed.insert(seed.end(), bytes.begin(), bytes.end());
    }
    fuzz_seed("kind" + std::to_string(kind), seed);
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int kind = int(int8_t(data[0])) % 10;  // -9..9
  const uint32_t w = data[1] % 65, h = data[2] % 65;
  const size_t n = size - 3;
  std::unique_ptr<uint8_t[]> in(new uint8_t[n ? n : 1]);
  memcpy(in.get(), data + 3, n);
  const bool known = kind >= 1 && kind <= 7;
  const size_t out_size = size_t(w) * h * size_t(known ? bcn_texel_size(kind) : 4);
  std::unique_ptr<uint8_t[]> out(new uint8_t[out_size ? out_size : 1]), again(new uint8_t[out_size ? out_size : 1]);
  memset(out.get(), 0xA5, out_size);
  memset(again.get(), 0x5A, out_size);
  bcn_decode(kind, n ? in.get() : nullptr, n, w, h, out.get());
  bcn_decode(kind, n ? in.get() : nullptr, n, w, h, again.get());
  if (known) {
    // Over two different fills the results agree only if every texel was written.
    if (memcmp(out.get(), again.get(), out_size) != 0) abort();
  } else {
    for (size_t i = 0; i < out_size; i++)
      if (out[i] != 0xA5) abort();
  }
  return 0;
}
