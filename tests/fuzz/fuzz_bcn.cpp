// libFuzzer target for the BC decoder: any kind number (the seven kinds and unknown ones), any picture size
// up to 64 x 64 and any input length, with exact-sized heap buffers so the sanitizer sees any read past the
// blocks or write past the picture. Every texel of a known kind is written; unknown kinds write nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "nvn/texdec.h"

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
