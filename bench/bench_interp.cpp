// Guest instructions per second of the interpreter on small guest kernels (built with -O2 -marm
// -ffreestanding), side by side with qemu-arm -singlestep (a naive interpreter) and qemu-arm's JIT.
// The instruction count of each kernel comes from one reference run through the general executor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core/interp.h"
#include "core/interp_deps.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

const char *kernels_c = R"(
unsigned k_int(unsigned n) {
  unsigned a = 1, b = 0;
  for (unsigned i = 0; i < n; i++) { a = a * 1664525u + 1013904223u; b ^= a >> 3; b += i; }
  return a ^ b;
}
static unsigned tab[256];
static unsigned char buf[4096], dst[4096];
unsigned k_crc(unsigned rounds) {
  for (unsigned i = 0; i < 256; i++) {
    unsigned c = i;
    for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    tab[i] = c;
  }
  for (unsigned i = 0; i < sizeof buf; i++) buf[i] = (unsigned char)(i * 7 + 3);
  unsigned c = ~0u;
  for (unsigned r = 0; r < rounds; r++)
    for (unsigned i = 0; i < sizeof buf; i++) c = tab[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
unsigned k_copy(unsigned rounds) {
  for (unsigned r = 0; r < rounds; r++) {
    const unsigned char *s = buf;
    unsigned char *d = dst;
    for (unsigned n = sizeof buf; n; n--) *d++ = *s++ + (unsigned char)r;
  }
  return dst[17];
}
static int arr[4000];
unsigned k_sort(int n) {
  unsigned x = 12345;
  for (int i = 0; i < n; i++) { x = x * 1103515245u + 12345u; arr[i] = (int)(x >> 8); }
  for (int i = 1; i < n; i++) {
    int v = arr[i], j = i - 1;
    while (j >= 0 && arr[j] > v) { arr[j + 1] = arr[j]; j--; }
    arr[j + 1] = v;
  }
  return (unsigned)arr[n / 2];
}
int k_fib(int n) { return n < 2 ? n : k_fib(n - 1) + k_fib(n - 2); }
)";

struct kernel {
  const char *name;
  uint32_t arg;
  bool integer;  // the goal applies to the integer kernels
};
const kernel kernels[] = {{"k_int", 2000000, true}, {"k_crc", 600, true}, {"k_copy", 600, true},
                          {"k_sort", 2500, true}, {"k_fib", 26, true}};

const uint32_t TEXT = 0x200000, STACK_TOP = 0x7FF000;

struct built {
  std::string elf;  // for qemu: _start runs the kernel once and exits
  uint32_t entry = 0;
  uint64_t count = 0;
};

std::string start_for(const char *fn, uint32_t arg) {
  char s[512];
  snprintf(s, sizeof s,
           "  .syntax unified\n  .arm\n  .text\n  .global _start\n_start:\n  ldr r0, =%u\n  bl %s\n"
           "  mov r0, #0\n  mov r7, #1\n  svc #0\n  .ltorg\n",
           arg, fn);
  return s;
}

temp_dir &work() {
  static temp_dir d;
  return d;
}

// Counts the instructions of one call, executed or skipped, by stepping through the general executor.
uint64_t count_instructions(uint32_t entry, uint32_t arg) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.r[0] = arg;
  ctx.r[13] = STACK_TOP;
  uint64_t n = 0;
  for (uint32_t pc = entry; pc != 0; n++) {
    uint32_t w;
    memcpy(&w, g_guest_base + pc, 4);
    int call;
    pc = interp_exec(&ctx, pc, w, &call);
  }
  return n;
}

built &kernel_image(const kernel &k) {
  static std::map<std::string, built> cache;
  auto it = cache.find(k.name);
  if (it != cache.end()) return it->second;
  built &b = cache[k.name];
  std::string log;
  b.elf = arm_build_c(work().path, k.name, start_for(k.name, k.arg), kernels_c, TEXT, &log);
  if (b.elf.empty()) {
    fprintf(stderr, "%s\n", log.c_str());
    abort();
  }
  // Every kernel's program holds the same C code; the first one loaded serves all of them.
  static arm_elf img = [&] {
    arm_elf r = arm_load(b.elf);
    plat_commit(g_guest_base + STACK_TOP - 0x100000, 0x100000);
    interp_add_range(r.text_lo, r.text_hi);
    return r;
  }();
  b.entry = img.sym(k.name);
  b.count = count_instructions(b.entry, k.arg);
  return b;
}

void set_rate(benchmark::State &st, uint64_t count) {
  st.counters["instr"] = (double)count;
  st.counters["instr/s"] = benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_interp(benchmark::State &st, const kernel &k) {
  built &b = kernel_image(k);
  uint32_t entry = b.entry;
  guest_cpu ctx;
  for (auto _ : st) {
    memset(&ctx, 0, sizeof ctx);
    ctx.r[0] = k.arg;
    ctx.r[13] = STACK_TOP;
    guest_call(&ctx, entry);
    benchmark::DoNotOptimize(ctx.r[0]);
  }
  set_rate(st, b.count);
}

double run_qemu_s(const std::string &args) {
  auto t0 = std::chrono::steady_clock::now();
  if (system(("qemu-arm -cpu max " + args + " >/dev/null").c_str()) != 0) abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// qemu's start-up time, measured on the same program with nothing to do.
double qemu_startup_s(bool single) {
  static std::map<bool, double> cache;
  if (cache.count(single)) return cache[single];
  std::string log;
  std::string elf = arm_build_c(work().path, "empty", start_for("k_int", 0), kernels_c, TEXT, &log);
  double best = 1e9;
  for (int i = 0; i < 5; i++) best = std::min(best, run_qemu_s((single ? "-singlestep " : "") + elf));
  return cache[single] = best;
}

void BM_qemu(benchmark::State &st, const kernel &k, bool single) {
  built &b = kernel_image(k);
  double base = qemu_startup_s(single);
  for (auto _ : st) {
    double t = run_qemu_s((single ? "-singlestep " : "") + b.elf) - base;
    st.SetIterationTime(t > 1e-6 ? t : 1e-6);
  }
  set_rate(st, b.count);
}

int register_all() {
  arm_guest_window();
  for (const kernel &k : kernels) {
    benchmark::RegisterBenchmark((std::string("interp/") + k.name).c_str(), BM_interp, k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("qemu_singlestep/") + k.name).c_str(), BM_qemu, k, true)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("qemu_jit/") + k.name).c_str(), BM_qemu, k, false)
        ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
