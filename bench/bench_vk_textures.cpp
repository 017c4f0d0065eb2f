// The CPU side of a texture upload and of its change detection, beside memcpy of the same bytes: the
// deswizzle of a 2048x2048 BC1 and a 1280x720 RGBA8 texture into staging memory, and
// the full and sampled content hashes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nvn/texdec/tegra_layout.h"
#include "nvn/vulkan/textures/textures.h"

namespace {

// Each benchmark builds one surface untimed, holding a block-linear guest buffer and a tightly
// packed linear one, then repeats a single operation on it. Deswizzle and memcpy both fill the
// linear buffer and count its size, so their rates compare directly; the hashes only read the
// guest buffer.
struct surface {
  uint32_t wb, hb, bytes, bh;
  std::vector<uint8_t> guest, linear;
  surface(uint32_t w, uint32_t h, uint32_t block, uint32_t b) : wb(w / block), hb(h / block), bytes(b) {
    bh = tegra_default_block_height_log2(hb);
    guest.resize(tegra_surface_size(wb, hb, 1, bytes, bh, 0));
    // Sizes are in blocks: 2048x2048 BC1 gives 512 * 512 * 8 bytes, 2 MiB.
    linear.resize((size_t)wb * hb * bytes);
    for (size_t i = 0; i < guest.size(); i++) guest[i] = (uint8_t)(i * 31);
  }
};

void bm_deswizzle(benchmark::State &st, uint32_t w, uint32_t h, uint32_t block, uint32_t bytes) {
  surface s(w, h, block, bytes);
  for (auto _ : st) {
    tegra_deswizzle(s.guest.data(), s.linear.data(), s.wb, s.hb, 1, s.bytes, s.bh, 0);
    benchmark::DoNotOptimize(s.linear.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)s.linear.size());
}

void bm_memcpy(benchmark::State &st, uint32_t w, uint32_t h, uint32_t block, uint32_t bytes) {
  surface s(w, h, block, bytes);
  for (auto _ : st) {
    // The length is the linear size, so the guest buffer must be at least that large.
    memcpy(s.linear.data(), s.guest.data(), s.linear.size());
    benchmark::DoNotOptimize(s.linear.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)s.linear.size());
}

void bm_hash(benchmark::State &st, bool sampled) {
  surface s(1280, 720, 1, 4);
  for (auto _ : st)
    benchmark::DoNotOptimize(sampled ? tex_sample_hash(s.guest.data(), s.guest.size())
                                     : tex_full_hash(s.guest.data(), s.guest.size()));
  // Both hashes are credited with the whole buffer, so the sampled rate means texture bytes
  // covered per second, not bytes read.
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)s.guest.size());
}

BENCHMARK_CAPTURE(bm_deswizzle, bc1_2048, 2048, 2048, 4, 8);
BENCHMARK_CAPTURE(bm_memcpy, bc1_2048, 2048, 2048, 4, 8);
BENCHMARK_CAPTURE(bm_deswizzle, rgba8_1280x720, 1280, 720, 1, 4);
BENCHMARK_CAPTURE(bm_memcpy, rgba8_1280x720, 1280, 720, 1, 4);
BENCHMARK_CAPTURE(bm_hash, full_rgba8_1280x720, false);
BENCHMARK_CAPTURE(bm_hash, sampled_rgba8_1280x720, true);

}  // namespace

BENCHMARK_MAIN();
