// libastcenc as the oracle of the ASTC decoder (tests and the benchmark): encode test images made at run
// time, and decode blocks to U8 RGBA, single-threaded.
#pragma once
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {  // Debian's libastcenc exports C names, its header does not say so
#include <astcenc.h>
}

namespace astcenc_oracle {

struct codec {
  astcenc_context *ctx = nullptr;
  codec(bool srgb, int bw, int bh, float quality, unsigned flags = 0) {
    astcenc_config cfg{};
    astcenc_error e = astcenc_config_init(srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR, unsigned(bw), unsigned(bh),
                                          1, quality, flags, &cfg);
    if (e == ASTCENC_SUCCESS) e = astcenc_context_alloc(&cfg, 1, &ctx);
    if (e != ASTCENC_SUCCESS) throw std::runtime_error(astcenc_get_error_string(e));
  }
  ~codec() { astcenc_context_free(ctx); }
  codec(const codec &) = delete;
  codec &operator=(const codec &) = delete;

  std::vector<uint8_t> encode(std::vector<uint8_t> rgba, int w, int h, int bw, int bh) {
    void *slice = rgba.data();
    astcenc_image img{unsigned(w), unsigned(h), 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    std::vector<uint8_t> out(size_t((w + bw - 1) / bw) * size_t((h + bh - 1) / bh) * 16);
    astcenc_compress_reset(ctx);
    astcenc_error e = astcenc_compress_image(ctx, &img, &swz, out.data(), out.size(), 0);
    if (e != ASTCENC_SUCCESS) throw std::runtime_error(astcenc_get_error_string(e));
    return out;
  }

  // Decodes into out (w x h RGBA8); returns false when libastcenc refuses.
  bool decode(const std::vector<uint8_t> &blocks, int w, int h, uint8_t *out) {
    void *slice = out;
    astcenc_image img{unsigned(w), unsigned(h), 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    astcenc_decompress_reset(ctx);
    return astcenc_decompress_image(ctx, blocks.data(), blocks.size(), &img, &swz, 0) == ASTCENC_SUCCESS;
  }
};

// A test picture that drives the encoder through many block modes: smooth gradients (large grids, few
// partitions), hard-edged shapes and noise (partitions, small grids), and an alpha channel that varies
// independently of the colour in one half (dual planes, alpha endpoint modes) and is flat in the other.
inline std::vector<uint8_t> test_picture(int w, int h, uint32_t seed, bool grey = false) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &px[(size_t(y) * w + x) * 4];
      const int band = (y * 6) / h;
      int r, g, b;
      switch (band) {
      case 0: r = x * 255 / w, g = y * 255 / h, b = 128; break;
      case 1: r = ((x / 5 + y / 7) & 1) ? 220 : 30, g = (x * 3) & 255, b = ((x - y) & 16) ? 200 : 40; break;
      case 2: r = int(rng() & 255), g = int(rng() & 255), b = int(rng() & 255); break;
      case 3: r = g = b = (x * x + y * y) & 255; break;
      case 4: r = 255 - x * 255 / w, g = int(rng() % 16) + 100, b = ((x + y) % 9) * 28; break;
      default: r = (x & 8) ? 250 : 5, g = (y & 4) ? 250 : 5, b = ((x ^ y) & 2) ? 128 : 64; break;
      }
      if (grey) g = b = r;
      p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
      p[3] = x < w / 2 ? uint8_t((x * 7 + y * 3) & 255) : 255;
    }
  return px;
}

}  // namespace astcenc_oracle
