// Floating-point and vector kernels in the interpreter against qemu-arm: a VFP dot product and a NEON
// VLD1/VMLA/VST1 loop, assembled at start-up, timed per call in the interpreter (with and without a
// write watch forcing single steps) and under qemu-arm in its JIT and single-step modes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interp.h"
#include "core/interp_deps.h"
#include "core/interp_watch.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

// Must be a positive multiple of 4. The NEON loop takes 4 from r3 and stops only on exactly zero:
// 256 ends after 64 passes, while 6 would go 6, 2, -2 and run on past the arrays.
const int N = 256;  // elements per call

// N, REPS and KERNEL are left undefined here and come from the .equ lines that build() puts in
// front. _start serves the qemu runs only; the interpreter enters dot or neon directly with the
// same registers set. _start keeps its count in r6 across the call, so a kernel must leave r6
// alone.
const char *source = R"(
  .syntax unified
  .arm
  .fpu crypto-neon-fp-armv8
  .text
  .global _start
_start:
  ldr r6, =reps
  ldr r6, [r6]
1:
  cmp r6, #0
  beq 2f
  ldr r0, =arr_a
  ldr r1, =arr_b
  ldr r2, =arr_c
  mov r3, #N
  ldr r4, =kernel
  ldr r4, [r4]
  blx r4
  sub r6, r6, #1
  b 1b
2:
  mov r0, #0
  mov r7, #1
  svc #0

  @ s0 = sum of a[i] * b[i], i < r3
dot:
  mov r12, #0
  vmov s0, r12
3:
  vldmia r0!, {s2}
  vldmia r1!, {s3}
  vmla.f32 s0, s2, s3
  subs r3, r3, #1
  bne 3b
  bx lr

  @ c[i] += a[i] * b[i], four lanes at a time
neon:
4:
  vld1.32 {q0}, [r0]!
  vld1.32 {q1}, [r1]!
  vld1.32 {q2}, [r2]
  vmla.f32 q2, q0, q1
  vst1.32 {q2}, [r2]!
  subs r3, r3, #4
  bne 4b
  bx lr
  .ltorg

  .data
  .balign 16
reps: .word REPS
kernel: .word KERNEL
arr_a: .rept N
  .float 1.25
  .endr
arr_b: .rept N
  .float 0.5
  .endr
arr_c: .space N * 4
)";

// The kernel and the repeat count become data words in the program, so each pair needs its own
// ELF, and the name (dot_5000, dot_0) keeps them apart in the shared folder. A failed build prints
// the assembler's log and returns an empty string.
std::string build(const char *kernel, int reps) {
  std::string text = std::string("  .equ N, ") + std::to_string(N) + "\n  .equ REPS, " + std::to_string(reps) +
                     "\n  .equ KERNEL, " + kernel + "\n" + source;
  std::string log, name = std::string(kernel) + "_" + std::to_string(reps);
  static temp_dir dir;  // a private folder, removed at exit
  std::string elf = arm_build(dir.path, name, text, 0x200000, "", &log);
  if (elf.empty()) fprintf(stderr, "%s\n", log.c_str());
  return elf;
}

struct loaded {
  arm_elf img;
  bool ok = false;
};

// Built and loaded once, and a failure is remembered too. Naming "dot" only fills the word _start
// reads; both kernels are in the text, so the one image serves every interpreter row.
const loaded &image() {
  static loaded l = [] {
    loaded r;
    std::string elf = build("dot", 1);
    if (elf.empty()) return r;
    r.img = arm_load(elf);
    if (!r.img.ok) return r;
    // Stack memory from 0x7E0000 up to 0x7F0000, the value interp_kernel puts in r13; an ARM stack
    // grows down from there.
    plat_commit(g_guest_base + 0x7E0000, 0x10000);
    interp_add_range(r.img.text_lo, r.img.text_hi);
    r.ok = true;
    return r;
  }();
  return l;
}

void interp_kernel(benchmark::State &state, const char *kernel, bool watched) {
  const loaded &l = image();
  if (!l.ok) {
    state.SkipWithError("no ARM toolchain");
    return;
  }
  uint32_t entry = l.img.sym(kernel), a = l.img.sym("arr_a"), b = l.img.sym("arr_b"), c = l.img.sym("arr_c");
  if (watched) interp_watch(c + 4 * N, 0);  // a word nothing writes: only the single steps cost
  guest_cpu ctx;
  for (auto _ : state) {
    // Set up again for each call because the kernels use up their arguments: the pointers step
    // forward and r3 ends at 0.
    memset(&ctx, 0, sizeof ctx);
    ctx.r[0] = a;
    ctx.r[1] = b;
    ctx.r[2] = c;
    ctx.r[3] = N;
    ctx.r[13] = 0x7F0000;
    guest_call(&ctx, entry);
    benchmark::DoNotOptimize(ctx.vfp[0]);
  }
  // The watch outlives the call that set it, so it is dropped here before another row runs.
  interp_watch(0, 0);
  state.counters["elements/s"] = benchmark::Counter((double)N * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// Wall time of the whole process, including the shell and qemu's start-up; -1 if the command
// fails.
double qemu_seconds(const std::string &elf, bool single_step) {
  std::string cmd = std::string("qemu-arm -cpu max ") + (single_step ? "-singlestep " : "") + elf + " >/dev/null 2>&1";
  auto t0 = std::chrono::steady_clock::now();
  int rc = system(cmd.c_str());
  auto t1 = std::chrono::steady_clock::now();
  return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

// Seconds per call: a run of `reps` calls less an empty run (qemu's own start-up).
void qemu_kernel(benchmark::State &state, const char *kernel, bool single_step) {
  const int reps = 5000;
  std::string full = build(kernel, reps), empty = build(kernel, 0);
  if (full.empty() || empty.empty()) {
    state.SkipWithError("no ARM toolchain");
    return;
  }
  for (auto _ : state) {
    // The empty run has REPS 0 and leaves _start at its first test. Timing it beside each full run
    // lets both see similar machine load.
    double t = qemu_seconds(full, single_step), t0 = qemu_seconds(empty, single_step);
    if (t < 0 || t0 < 0) {
      state.SkipWithError("qemu-arm failed");
      return;
    }
    // Noise can make the empty run the slower one, hence the floor of 0. Otherwise 0.5 s of
    // difference over 5000 calls is reported as 100 us, which matches the N elements per iteration
    // in the counter.
    state.SetIterationTime(t > t0 ? (t - t0) / reps : 0);
  }
  state.counters["elements/s"] = benchmark::Counter((double)N * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_InterpVfpDot(benchmark::State &s) { interp_kernel(s, "dot", false); }
void BM_InterpVfpDotWatched(benchmark::State &s) { interp_kernel(s, "dot", true); }
void BM_InterpNeonMla(benchmark::State &s) { interp_kernel(s, "neon", false); }
void BM_InterpNeonMlaWatched(benchmark::State &s) { interp_kernel(s, "neon", true); }
void BM_QemuVfpDotJit(benchmark::State &s) { qemu_kernel(s, "dot", false); }
void BM_QemuVfpDotSingleStep(benchmark::State &s) { qemu_kernel(s, "dot", true); }
void BM_QemuNeonMlaJit(benchmark::State &s) { qemu_kernel(s, "neon", false); }
void BM_QemuNeonMlaSingleStep(benchmark::State &s) { qemu_kernel(s, "neon", true); }

BENCHMARK(BM_InterpVfpDot);
BENCHMARK(BM_InterpVfpDotWatched);
BENCHMARK(BM_InterpNeonMla);
BENCHMARK(BM_InterpNeonMlaWatched);
// Manual time is one call's share, far less than an iteration really takes, so the count is fixed;
// left to itself the library would repeat the two qemu launches many times to fill its minimum
// time.
BENCHMARK(BM_QemuVfpDotJit)->UseManualTime()->Iterations(3);
BENCHMARK(BM_QemuVfpDotSingleStep)->UseManualTime()->Iterations(3);
BENCHMARK(BM_QemuNeonMlaJit)->UseManualTime()->Iterations(3);
BENCHMARK(BM_QemuNeonMlaSingleStep)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
