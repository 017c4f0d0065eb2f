// The texture decoders beside real decoders on the same blocks, single-threaded, 1024 x 1024 texels:
// ASTC at 4x4, 6x6, 8x8 and 12x12 beside libastcenc's own decode; BC1 and BC3 beside FFmpeg's DDS
// decoder called in-process through libavcodec. Read the MTexel/s counter.
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "nvn/texdec/texdec.h"
#include "nvn/texdec/texdec_astcenc.h"  // the tests' oracles
#include "nvn/texdec/texdec_bcn_blocks.h"
#include "nvn/texdec/texdec_ffmpeg.h"

namespace {

constexpr int SIDE = 1024;

// The blocks of one test picture per ASTC block size, encoded once by libastcenc (medium preset, so that
// partitions, dual planes and many block modes appear as in real textures).
const std::vector<uint8_t> &astc_blocks(int b) {
  static std::map<int, std::vector<uint8_t>> cache;
  auto it = cache.find(b);
  if (it == cache.end()) {
    astcenc_oracle::codec enc(false, b, b, ASTCENC_PRE_MEDIUM);
    it = cache.emplace(b, enc.encode(astcenc_oracle::test_picture(SIDE, SIDE, 1), SIDE, SIDE, b, b)).first;
  }
  return it->second;
}

void mtexels(benchmark::State &s) {
  s.counters["MTexel/s"] = benchmark::Counter(double(s.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
}

void BM_astc_vorn(benchmark::State &s) {
  const int b = int(s.range(0));
  const std::vector<uint8_t> &blocks = astc_blocks(b);
  std::vector<uint8_t> out(size_t(SIDE) * SIDE * 4);
  for (auto _ : s) {
    astc_decode_ldr(blocks.data(), blocks.size(), SIDE, SIDE, b, b, false, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  mtexels(s);
}

void BM_astc_libastcenc(benchmark::State &s) {
  const int b = int(s.range(0));
  const std::vector<uint8_t> &blocks = astc_blocks(b);
  astcenc_oracle::codec dec(false, b, b, ASTCENC_PRE_MEDIUM, ASTCENC_FLG_DECOMPRESS_ONLY);
  std::vector<uint8_t> out(size_t(SIDE) * SIDE * 4);
  for (auto _ : s) {
    if (!dec.decode(blocks, SIDE, SIDE, out.data())) s.SkipWithError("libastcenc failed");
    benchmark::DoNotOptimize(out.data());
  }
  mtexels(s);
}

const std::vector<uint8_t> &bc_blocks(int kind) {
  static std::map<int, std::vector<uint8_t>> cache;
  auto it = cache.find(kind);
  if (it == cache.end()) {
    std::mt19937 rng{uint32_t(kind)};
    it = cache.emplace(kind, bcn_blocks::random_blocks(kind, size_t(SIDE / 4) * (SIDE / 4), rng)).first;
  }
  return it->second;
}

void BM_bc_vorn(benchmark::State &s) {
  const int kind = int(s.range(0));
  const std::vector<uint8_t> &blocks = bc_blocks(kind);
  std::vector<uint8_t> out(size_t(SIDE) * SIDE * size_t(bcn_texel_size(kind)));
  for (auto _ : s) {
    bcn_decode(kind, blocks.data(), blocks.size(), SIDE, SIDE, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  mtexels(s);
}

void BM_bc_ffmpeg(benchmark::State &s) {
  const int kind = int(s.range(0));
  const std::vector<uint8_t> file = ffmpeg_oracle::dds_file(kind == BCN_BC1 ? "DXT1" : "DXT5", SIDE, SIDE, bc_blocks(kind));
  ffmpeg_oracle::dds_decoder ff;
  for (auto _ : s) {
    const AVFrame *f = ff.decode(file);
    if (!f) s.SkipWithError("FFmpeg failed");
    benchmark::DoNotOptimize(f);
  }
  mtexels(s);
}

BENCHMARK(BM_astc_vorn)->Arg(4)->Arg(6)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_astc_libastcenc)->Arg(4)->Arg(6)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bc_vorn)->Arg(BCN_BC1)->Arg(BCN_BC3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bc_ffmpeg)->Arg(BCN_BC1)->Arg(BCN_BC3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
