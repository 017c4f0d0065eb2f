// The host inflate and Adler-32 on guest memory against zlib's uncompress and adler32 on the same data.
#include <benchmark/benchmark.h>

#include "os/loader/inflate_driver.h"  // the tests' driver

namespace {

using namespace inflate_driver;

struct corpus {
  std::vector<uint8_t> data, stream;
};
// One corpus, built on first use from a fixed seed, serves all four benchmarks, so the host code
// and zlib work on identical bytes and runs can be compared.
const corpus &text_corpus() {
  static corpus c = [] {
    std::mt19937 rng(1);
    corpus k;
    k.data = make_data(rng, 1 << 20, 1);
    k.stream = deflate_with(k.data, 6, 15, Z_DEFAULT_STRATEGY);
    return k;
  }();
  return c;
}

void BM_host_inflate(benchmark::State &s) {
  const corpus &c = text_corpus();
  place_input(c.stream);
  for (auto _ : s) {
    // A new driver for each pass starts the decoder afresh on the input placed once above; its
    // construction is part of the measured time.
    driver d(15, 1);
    if (d.run(c.stream.size()) != (long)c.data.size()) s.SkipWithError("decode failed");
  }
  // Throughput counts decompressed bytes here and in the zlib benchmark, so the two rates compare
  // directly.
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)c.data.size());
}
void BM_zlib_uncompress(benchmark::State &s) {
  const corpus &c = text_corpus();
  std::vector<uint8_t> out(c.data.size());
  for (auto _ : s) {
    // uncompress reads n as the room in the output and overwrites it with the size produced, so it
    // is set again for each pass.
    uLongf n = out.size();
    if (uncompress(out.data(), &n, c.stream.data(), c.stream.size()) != Z_OK) s.SkipWithError("zlib failed");
  }
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)c.data.size());
}
void BM_host_adler32(benchmark::State &s) {
  const corpus &c = text_corpus();
  // The host checksum takes a guest address, so the data is first copied into guest memory,
  // outside the timed loop.
  memcpy(mem(OUTPUT), c.data.data(), c.data.size());
  for (auto _ : s) benchmark::DoNotOptimize(host_inflate::adler32(1, OUTPUT, (uint32_t)c.data.size()));
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)c.data.size());
}
void BM_zlib_adler32(benchmark::State &s) {
  const corpus &c = text_corpus();
  // The leading :: selects zlib's function rather than the host one. Both start from 1, the
  // initial value of Adler-32.
  for (auto _ : s) benchmark::DoNotOptimize(::adler32(1, c.data.data(), (uInt)c.data.size()));
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)c.data.size());
}

BENCHMARK(BM_host_inflate);
BENCHMARK(BM_zlib_uncompress);
BENCHMARK(BM_host_adler32);
BENCHMARK(BM_zlib_adler32);

}  // namespace

BENCHMARK_MAIN();
