// Guest instructions per second of the interpreter on four integer kernels (xor-sum, bitwise CRC32,
// sieve, word copy; C built with -O2 -marm -mcpu=cortex-a57 -fno-tree-vectorize), side by side in one
// run with qemu-arm's JIT and qemu-arm -singlestep on the same code. Each qemu run is made long enough
// that qemu's start-up (measured on the same program with nothing to do) is under 1 % of its time; the
// start-up is then subtracted. Instruction counts are exact: every kernel is linear in its round count,
// and a reference run through the general executor at 1, 2 and 3 rounds gives the line. The table at the
// end puts every figure beside its qemu anchor from the same run. Host instructions per guest
// instruction: VORN_BENCH_INSTRUCTIONS=20000000 valgrind --tool=callgrind --toggle-collect='run_inner*'
// bench_interp --benchmark_filter=interp/k_crc32, then the total divided by twice the run's "instr"
// counter (the interpreter's rows run two iterations).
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
#define N 4096
static unsigned words[N], dstw[N];
static unsigned char bytes[N], flags[32768];
static void fill(void) {
  for (unsigned i = 0; i < N; i++) { words[i] = i * 2654435761u; bytes[i] = (unsigned char)(i * 7 + 3); }
}
unsigned k_xorsum(unsigned rounds) {
  fill();
  unsigned x = 0, s = 0;
  for (unsigned r = 0; r < rounds; r++)
    for (unsigned i = 0; i < N; i++) { x ^= words[i]; s += x; }
  return s;
}
unsigned k_crc32(unsigned rounds) {
  fill();
  unsigned c = ~0u;
  for (unsigned r = 0; r < rounds; r++)
    for (unsigned i = 0; i < N; i++) {
      c ^= bytes[i];
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
    }
  return ~c;
}
unsigned k_sieve(unsigned rounds) {
  unsigned count = 0;
  for (unsigned r = 0; r < rounds; r++) {
    for (unsigned i = 0; i < sizeof flags; i++) flags[i] = 1;
    for (unsigned i = 2; i * i < sizeof flags; i++)
      if (flags[i])
        for (unsigned j = i * i; j < sizeof flags; j += i) flags[j] = 0;
    for (unsigned i = 0; i < sizeof flags; i++) count += flags[i];
  }
  return count;
}
unsigned k_copy(unsigned rounds) {
  fill();
  for (unsigned r = 0; r < rounds; r++) {
    const unsigned *s = words;
    unsigned *d = dstw;
    for (unsigned n = N; n; n--) *d++ = *s++;
    words[r & (N - 1)] = r;
  }
  return dstw[rounds & (N - 1)];
}
)";

const char *kernel_names[] = {"k_xorsum", "k_crc32", "k_sieve", "k_copy"};
// Guest instructions per interpreter run; VORN_BENCH_INSTRUCTIONS lowers it for a callgrind profile.
uint64_t target_instructions() {
  const char *e = getenv("VORN_BENCH_INSTRUCTIONS");
  return e && atoll(e) > 0 ? (uint64_t)atoll(e) : 400000000;
}
const uint32_t TEXT = 0x200000, STACK_TOP = 0x7FF000;

temp_dir &work() {
  static temp_dir d;
  return d;
}

// The kernels compiled to assembly once, with the flags the goal is stated for.
const std::string &kernels_asm() {
  static std::string text = [] {
    std::string c = work() / "kernels.c", s = work() / "kernels.s";
    write_file(c, kernels_c);
    child_result cc = run_program({"arm-none-eabi-gcc", "-S", "-O2", "-marm", "-mcpu=cortex-a57", "-fno-tree-vectorize",
                                   "-ffreestanding", "-fno-tree-loop-distribute-patterns", "-o", s, c});
    if (cc.exit_code != 0) {
      fprintf(stderr, "%s\n", cc.output.c_str());
      abort();
    }
    return read_file(s);
  }();
  return text;
}

// A program whose _start runs one kernel for some rounds and exits (qemu's view of it).
std::string program(const char *fn, uint64_t rounds) {
  char name[64], start[512];
  snprintf(name, sizeof name, "%s_%llu", fn, (unsigned long long)rounds);
  snprintf(start, sizeof start,
           "  .syntax unified\n  .arm\n  .text\n  .global _start\n_start:\n  ldr r0, =%llu\n  bl %s\n"
           "  mov r0, #0\n  mov r7, #1\n  svc #0\n  .ltorg\n",
           (unsigned long long)rounds, fn);
  std::string log, elf = arm_build(work().path, name, start + kernels_asm(), TEXT, "", &log);
  if (elf.empty()) {
    fprintf(stderr, "%s\n", log.c_str());
    abort();
  }
  return elf;
}

// Loads the kernels into the guest window once (every program holds the same code at the same place).
const arm_elf &image() {
  static arm_elf img = [] {
    arm_guest_window();
    arm_elf r = arm_load(program(kernel_names[0], 1));
    if (!r.ok) abort();
    plat_commit(g_guest_base + STACK_TOP - 0x100000, 0x100000);
    interp_add_range(r.text_lo, r.text_hi);
    return r;
  }();
  return img;
}

// Instructions of one call, executed or skipped, stepped through the general executor.
uint64_t count_instructions(uint32_t entry, uint32_t rounds) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.r[0] = rounds;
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

struct line {
  uint64_t fixed = 0, per_round = 0;
  uint64_t at(uint64_t rounds) const { return fixed + per_round * rounds; }
};

const line &count_line(const char *fn) {
  static std::map<std::string, line> lines;
  auto it = lines.find(fn);
  if (it != lines.end()) return it->second;
  uint32_t entry = image().sym(fn);
  uint64_t c1 = count_instructions(entry, 1), c2 = count_instructions(entry, 2), c3 = count_instructions(entry, 3);
  if (c3 - c2 != c2 - c1) {
    fprintf(stderr, "%s is not linear in its rounds (%llu %llu %llu)\n", fn, (unsigned long long)c1,
            (unsigned long long)c2, (unsigned long long)c3);
    abort();
  }
  line &l = lines[fn];
  l.per_round = c2 - c1;
  l.fixed = c1 - l.per_round;
  return l;
}

uint64_t interp_rounds(const char *fn) {
  const line &l = count_line(fn);
  return (target_instructions() + l.per_round - 1) / l.per_round;
}

// Figures of this run for the closing table, in M instructions per second.
struct figures {
  double interp = 0, jit = 0, single = 0;
};
std::map<std::string, figures> results;

void BM_interp(benchmark::State &st, const char *fn) {
  uint32_t entry = image().sym(fn);
  uint64_t rounds = interp_rounds(fn), count = count_line(fn).at(rounds);
  guest_cpu ctx;
  double seconds = 0;
  for (auto _ : st) {
    memset(&ctx, 0, sizeof ctx);
    ctx.r[0] = (uint32_t)rounds;
    ctx.r[13] = STACK_TOP;
    auto t0 = std::chrono::steady_clock::now();
    guest_call(&ctx, entry);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.SetIterationTime(t);
    seconds += t;
    benchmark::DoNotOptimize(ctx.r[0]);
  }
  double rate = (double)count * (double)st.iterations() / seconds / 1e6;
  results[fn].interp = rate;
  st.counters["instr"] = (double)count;
  st.counters["Minstr/s"] = rate;
}

double run_qemu_s(const std::string &args) {
  auto t0 = std::chrono::steady_clock::now();
  if (system(("qemu-arm -cpu max " + args + " >/dev/null").c_str()) != 0) abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// qemu's start-up and exit, on the same program with zero rounds (best of five).
double qemu_startup_s(bool single) {
  static std::map<bool, double> cache;
  if (cache.count(single)) return cache[single];
  std::string elf = program(kernel_names[0], 0);
  double best = 1e9;
  for (int i = 0; i < 5; i++) best = std::min(best, run_qemu_s((single ? "-singlestep " : "") + elf));
  return cache[single] = best;
}

void BM_qemu(benchmark::State &st, const char *fn, bool single) {
  const std::string mode = single ? "-singlestep " : "";
  double startup = qemu_startup_s(single);
  // Grow the rounds until start-up is under half a percent of a run, so that the timed runs stay under
  // 1 % whatever the machine's load does to them.
  uint64_t rounds = interp_rounds(fn);
  std::string elf = program(fn, rounds);
  for (double t = run_qemu_s(mode + elf); startup > 0.005 * t; t = run_qemu_s(mode + elf)) {
    rounds = (uint64_t)((double)rounds * startup / (0.004 * t)) + 1;  // aim at 0.4 %
    elf = program(fn, rounds);
  }
  uint64_t count = count_line(fn).at(rounds);
  double seconds = 0, total = 0;
  for (auto _ : st) {
    double t = run_qemu_s(mode + elf);
    total += t;
    st.SetIterationTime(t - startup);
    seconds += t - startup;
  }
  double rate = (double)count * (double)st.iterations() / seconds / 1e6;
  (single ? results[fn].single : results[fn].jit) = rate;
  st.counters["instr"] = (double)count;
  st.counters["Minstr/s"] = rate;
  st.counters["startup%"] = 100.0 * startup * (double)st.iterations() / total;
}

void register_all() {
  for (const char *fn : kernel_names) {
    benchmark::RegisterBenchmark((std::string("interp/") + fn).c_str(), BM_interp, fn)
        ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("qemu_jit/") + fn).c_str(), BM_qemu, fn, false)
        ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("qemu_singlestep/") + fn).c_str(), BM_qemu, fn, true)
        ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  }
}

void print_table() {
  printf("\n%-10s %12s %12s %12s %10s %12s\n", "kernel", "interp", "qemu JIT", "qemu -ss", "vs JIT", "vs -ss");
  printf("%-10s %12s %12s %12s\n", "", "Minstr/s", "Minstr/s", "Minstr/s");
  for (const char *fn : kernel_names) {
    auto it = results.find(fn);
    if (it == results.end()) continue;
    const figures &f = it->second;
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    printf("%-10s %12.1f %12.1f %12.1f %9.1f%% %11.2fx\n", fn, f.interp, f.jit, f.single, 100 * ratio(f.interp, f.jit),
           ratio(f.interp, f.single));
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  print_table();
  benchmark::Shutdown();
  return 0;
}
