// Block-linear copies: deswizzle and swizzle throughput on the texture shapes the game uploads most,
// each beside memcpy of the same number of bytes in the same run (goals: 60 % of it for BC1, 70 % for
// RGBA8), and the deswizzle with 16-byte moves only. The block-linear side lies 512-byte aligned, as guest
// texture storage does; the row-major side either at a line's start (a fresh staging span) or 16 bytes into
// one (a malloc'd buffer or a span after another), the second argument.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nvn/texdec/tegra_layout.h"

namespace {

struct surface_case {
  uint32_t width, height, depth, levels, format;
};
// 1280x720 RGBA8, 2048x2048 BC1, a 256^3 RGBA8 volume, a full RGBA8 mip chain of 2048x2048, 1024x1024 RGBA8.
const surface_case k_cases[] = {
    {1280, 720, 1, 1, 37}, {2048, 2048, 1, 1, 65}, {256, 256, 256, 1, 37}, {2048, 2048, 1, 12, 37}, {1024, 1024, 1, 1, 37},
};

// Bytes at a chosen distance past a 512-byte boundary.
struct placed {
  std::vector<uint8_t> storage;
  uint8_t *bytes = nullptr;
  size_t size = 0;
  void place(size_t n, size_t past) {
    storage.assign(n + 512 + past, 0);
    bytes = storage.data() + ((512 - (uintptr_t)storage.data() % 512) % 512) + past;
    size = n;
  }
  uint8_t *data() { return bytes; }
};

struct prepared {
  tegra_layout layout;
  std::vector<tegra_level_info> levels;
  std::vector<uint64_t> linear_offsets;
  placed linear, block_linear;
  uint64_t linear_bytes = 0;
};

prepared prepare(const surface_case &c, size_t linear_past) {
  prepared p;
  p.layout = {};
  p.layout.width = c.width;
  p.layout.height = c.height;
  p.layout.depth = c.depth;
  p.layout.layers = 1;
  p.layout.levels = c.levels;
  p.layout.format = nvn_format_info(c.format);
  tegra_layout_init(&p.layout);
  for (uint32_t i = 0; i < c.levels; i++) {
    tegra_level_info l = tegra_level(&p.layout, i);
    p.levels.push_back(l);
    p.linear_offsets.push_back(p.linear_bytes);
    p.linear_bytes += (uint64_t)l.width_blocks * p.layout.format->bytes * l.height_blocks * l.depth;
  }
  p.linear.place(p.linear_bytes, linear_past);
  p.block_linear.place(tegra_total_size(&p.layout), 0);
  for (size_t i = 0; i < p.linear.size; i++) p.linear.bytes[i] = (uint8_t)(i * 31 + 7);
  memset(p.block_linear.data(), 1, p.block_linear.size);
  return p;
}

template <bool swizzle>
void copy_all(prepared &p) {
  uint32_t bytes = p.layout.format->bytes;
  for (size_t i = 0; i < p.levels.size(); i++) {
    const tegra_level_info &l = p.levels[i];
    uint8_t *lin = p.linear.data() + p.linear_offsets[i], *bl = p.block_linear.data() + l.offset;
    if (swizzle)
      tegra_swizzle(lin, bl, l.width_blocks, l.height_blocks, l.depth, bytes, l.block_height_log2, l.block_depth_log2);
    else
      tegra_deswizzle(bl, lin, l.width_blocks, l.height_blocks, l.depth, bytes, l.block_height_log2, l.block_depth_log2);
  }
}

void BM_deswizzle(benchmark::State &state) {
  prepared p = prepare(k_cases[state.range(0)], (size_t)state.range(1));
  for (auto _ : state) {
    copy_all<false>(p);
    benchmark::DoNotOptimize(p.linear.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.linear_bytes);
}
// The same with the copies' 16-byte moves only (what machines without AVX2 run).
void BM_deswizzle_16(benchmark::State &state) {
  bool wide = tegra_wide_moves;
  tegra_wide_moves = false;
  BM_deswizzle(state);
  tegra_wide_moves = wide;
}
void BM_swizzle(benchmark::State &state) {
  prepared p = prepare(k_cases[state.range(0)], (size_t)state.range(1));
  for (auto _ : state) {
    copy_all<true>(p);
    benchmark::DoNotOptimize(p.block_linear.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.linear_bytes);
}
// memcpy of the same bytes, between buffers of the same sizes.
void BM_memcpy(benchmark::State &state) {
  prepared p = prepare(k_cases[state.range(0)], (size_t)state.range(1));
  for (auto _ : state) {
    memcpy(p.block_linear.data(), p.linear.data(), p.linear_bytes);
    benchmark::DoNotOptimize(p.block_linear.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p.linear_bytes);
}

// 0: 1280x720 RGBA8, 1: 2048x2048 BC1, 2: 256^3 RGBA8, 3: 2048x2048 RGBA8 mip chain, 4: 1024x1024 RGBA8;
// the row-major side 0 or 16 bytes past a line's start.
void cases(benchmark::internal::Benchmark *b) { b->ArgsProduct({{0, 1, 2, 3, 4}, {0, 16}}); }
BENCHMARK(BM_deswizzle)->Apply(cases);
BENCHMARK(BM_deswizzle_16)->Apply(cases);
BENCHMARK(BM_swizzle)->Apply(cases);
BENCHMARK(BM_memcpy)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
