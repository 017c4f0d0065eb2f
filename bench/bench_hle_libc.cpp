// The memory replacements called with a guest context, against glibc on the same host buffers, from
// 8 B to 1 MiB. BM_ctx_memcpy is the floor any replacement has: glibc's memcpy called with the arguments
// read back from a guest context written just before (as guest code leaves them), through one call. It,
// not the bare memcpy, is the fair anchor of the guest's copies from 64 B to 1 KiB, where reading the
// context and the call cost about as much as the copy.
#include <benchmark/benchmark.h>

#include <cstring>

#include "os/loader/hle_libc.h"
#include "shell/plat.h"

namespace {

constexpr uint32_t SRC = 0x5000000, DST = 0x5200000;

uint8_t *window() {
  static uint8_t *base = [] {
    if (!plat_reserve_guest(g_guest_base, 1ull << 32)) abort();
    plat_commit(g_guest_base + SRC, 0x400000);
    memset(g_guest_base + SRC, 0x5A, 0x400000);
    return g_guest_base;
  }();
  return base;
}

// The registers a guest call sets before each call; the rest of the context is made once.
void set_args(guest_cpu &c, uint32_t r0, uint32_t r1, uint32_t r2) { c.r[0] = r0, c.r[1] = r1, c.r[2] = r2; }

// One replacement called as guest code calls it, with (r0, r1 or arg1, r2).
template <void (*fn)(guest_cpu *)>
void run_guest_call(benchmark::State &s, uint32_t r1) {
  window();
  uint32_t n = (uint32_t)s.range(0);
  guest_cpu c{};
  for (auto _ : s) {
    set_args(c, DST, r1, n);
    fn(&c);
    benchmark::DoNotOptimize(c.r[0]);
  }
  s.SetBytesProcessed((int64_t)s.iterations() * n);
}
void BM_hle_memcpy(benchmark::State &s) { run_guest_call<hle_memcpy>(s, SRC); }
void BM_glibc_memcpy(benchmark::State &s) {
  uint8_t *g = window();
  size_t n = (size_t)s.range(0);
  for (auto _ : s) {
    memcpy(g + DST, g + SRC, n);
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)n);
}
__attribute__((noipa)) void ctx_memcpy(guest_cpu *c) {
  memcpy(g_guest_base + c->r[0], g_guest_base + c->r[1], c->r[2]);
}
void BM_ctx_memcpy(benchmark::State &s) { run_guest_call<ctx_memcpy>(s, SRC); }
void BM_hle_memset(benchmark::State &s) { run_guest_call<hle_memset>(s, 0x33); }
void BM_glibc_memset(benchmark::State &s) {
  uint8_t *g = window();
  size_t n = (size_t)s.range(0);
  for (auto _ : s) {
    memset(g + DST, 0x33, n);
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)n);
}
void BM_hle_memcmp(benchmark::State &s) {
  uint8_t *g = window();
  uint32_t n = (uint32_t)s.range(0);
  memcpy(g + DST, g + SRC, n);
  guest_cpu c{};
  for (auto _ : s) {
    set_args(c, DST, SRC, n);
    hle_memcmp(&c);
    benchmark::DoNotOptimize(c.r[0]);
  }
  s.SetBytesProcessed((int64_t)s.iterations() * n);
}
void BM_glibc_memcmp(benchmark::State &s) {
  uint8_t *g = window();
  size_t n = (size_t)s.range(0);
  memcpy(g + DST, g + SRC, n);
  for (auto _ : s) benchmark::DoNotOptimize(memcmp(g + DST, g + SRC, n));
  s.SetBytesProcessed((int64_t)s.iterations() * (int64_t)n);
}

#define SIZES ->Arg(8)->Arg(16)->Arg(32)->Arg(48)->Arg(64)->Arg(128)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(16384)->Arg(65536)->Arg(262144)->Arg(1 << 20)
BENCHMARK(BM_hle_memcpy) SIZES;
BENCHMARK(BM_glibc_memcpy) SIZES;
BENCHMARK(BM_ctx_memcpy) SIZES;
BENCHMARK(BM_hle_memset) SIZES;
BENCHMARK(BM_glibc_memset) SIZES;
BENCHMARK(BM_hle_memcmp) SIZES;
BENCHMARK(BM_glibc_memcmp) SIZES;

}  // namespace

BENCHMARK_MAIN();
