// The shared instruction routines: the four AES instructions against qemu-arm's own AESE/AESD/AESMC/
// AESIMC on random states, plus the edge rows of the media routines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "core/interp.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

// Builds one ARM program that runs each instruction form over its own block of random register
// pairs, executes it under qemu-arm, and compares the dumped registers with what the C++ routines
// leave in a guest_cpu. The text, routine and register tables share one index, so their rows must
// stay in step. Fixed-value tests then cover known AES results, GE flags and saturation.
const char *aes_ops[] = {"aese.8 q0, q1", "aesd.8 q0, q1", "aesmc.8 q0, q1", "aesimc.8 q0, q1",
                         "aese.8 q0, q0", "aesmc.8 q1, q1"};
typedef void (*aes_fn)(guest_cpu *, uint32_t, uint32_t);
const aes_fn aes_fns[] = {neon_aese, neon_aesd, neon_aesmc, neon_aesimc, neon_aese, neon_aesmc};
// D register numbers, so q1 is 2; the last two rows use one register as both destination and
// source.
const uint32_t aes_regs[][2] = {{0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 0}, {2, 2}};
enum { PER_OP = 200, NOPS = 6 };

TEST(NeonAes, MatchesQemu) {
  std::mt19937 rng(0xAE5);
  std::vector<uint8_t> in(NOPS * PER_OP * 32);
  for (auto &b : in) b = (uint8_t)rng();
  std::ostringstream s;
  s << "  .syntax unified\n  .arm\n  .arch armv8-a\n  .fpu crypto-neon-fp-armv8\n  .text\n  .global _start\n_start:\n"
       "  ldr r4, =in_data\n  ldr r5, =out_data\n";
  for (int op = 0; op < NOPS; op++) {
    // r4 and r5 run on across the loops, so each result lands at the same offset as its input.
    s << "  mov r6, #" << PER_OP << "\n1:\n  vld1.8 {d0, d1}, [r4]!\n  vld1.8 {d2, d3}, [r4]!\n  " << aes_ops[op]
      << "\n  vst1.8 {d0, d1}, [r5]!\n  vst1.8 {d2, d3}, [r5]!\n  subs r6, r6, #1\n  bne 1b\n";
  }
  // Linux system calls: write (4) sends the whole buffer to standard output, then exit (1) ends
  // with code 0.
  s << "  mov r0, #1\n  ldr r1, =out_data\n  ldr r2, =" << in.size() << "\n  mov r7, #4\n  svc #0\n"
       "  mov r0, #0\n  mov r7, #1\n  svc #0\n  .ltorg\n  .data\nin_data:\n";
  for (size_t i = 0; i < in.size(); i++) s << "  .byte " << (int)in[i] << "\n";
  s << "  .bss\nout_data: .space " << in.size() << "\n";
  temp_dir dir;
  std::string log;
  std::string elf = arm_build(dir.path, "aes", s.str(), 0x10000, "", &log);
  ASSERT_FALSE(elf.empty()) << log;
  bool ok;
  std::string want = arm_qemu(elf, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(want.size(), in.size());
  for (int op = 0; op < NOPS; op++) {
    for (int k = 0; k < PER_OP; k++) {
      size_t at = (size_t)(op * PER_OP + k) * 32;
      guest_cpu ctx;
      memset(&ctx, 0, sizeof ctx);
      memcpy(ctx.vfp, &in[at], 32);  // q0 = d0:d1, q1 = d2:d3
      aes_fns[op](&ctx, aes_regs[op][0], aes_regs[op][1]);
      // Comparing all 32 bytes also catches a routine that changes its source register.
      ASSERT_EQ(memcmp(ctx.vfp, want.data() + at, 32), 0) << aes_ops[op] << " case " << k;
    }
  }
}

TEST(NeonAes, EdgeRows) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  neon_aese(&ctx, 0, 2);
  for (int i = 0; i < 16; i++) EXPECT_EQ(ctx.vfp[i], 0x63);
  const uint8_t col[4] = {0xdb, 0x13, 0x53, 0x45}, mixed[4] = {0x8e, 0x4d, 0xa1, 0xbc};
  memcpy(ctx.vfp + 16, col, 4);
  neon_aesmc(&ctx, 0, 2);
  EXPECT_EQ(memcmp(ctx.vfp, mixed, 4), 0);
  neon_aesimc(&ctx, 0, 0);
  EXPECT_EQ(memcmp(ctx.vfp, col, 4), 0);
}

TEST(MediaRoutines, EdgeRows) {
  struct row { const char *what; uint32_t op, rn, rm, ge_in, result, ge_out; };
  // In the ssub16 row, -32768 - 1 is negative, so the low GE pair clears while the result wraps to
  // 0x7FFF.
  const row rows[] = {
      {"uadd8 0xFF+1", 5 << 3 | 4, 0xFF, 0x01, 0, 0x00, 0x1},
      {"uadd8 0x7F+1", 5 << 3 | 4, 0x7F, 0x01, 0, 0x80, 0x0},
      {"ssub16 0x8000-1", 1 << 3 | 3, 0x8000, 0x1, 0xF, 0x7FFF, 0xC},
      {"qadd16 0x7FFF+1 leaves GE", 2 << 3 | 0, 0x7FFF, 0x1, 0xA, 0x7FFF, 0xA},
      {"uhsub8 0-1", 7 << 3 | 7, 0x00, 0x01, 0x5, 0xFF, 0x5},
  };
  for (const row &r : rows) {
    guest_cpu ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ge = r.ge_in;
    ctx.q = 0;
    // Bit 2 of op marks the byte forms here; only the lowest lane is compared.
    EXPECT_EQ(rt_parallel(&ctx, r.op, r.rn, r.rm) & (r.op & 4 ? 0xFFu : 0xFFFFu), r.result) << r.what;
    EXPECT_EQ(ctx.ge & (r.op & 4 ? 0x1u : 0x3u), r.ge_out & (r.op & 4 ? 0x1u : 0x3u)) << r.what;
    EXPECT_EQ(ctx.q, 0u) << r.what;
  }
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.ge = 5;
  // GE 0101 takes bytes 0 and 2 (44, 22) from the first operand and bytes 1 and 3 (CC, AA) from
  // the second.
  EXPECT_EQ(rt_sel(&ctx, 0x11223344, 0xAABBCCDD), 0xAA22CC44u);
  // Four byte differences of 255 add up to 1020, or 0x3FC.
  EXPECT_EQ(rt_usad8(0x00FF00FF, 0xFF00FF00), 0x3FCu);
}

}  // namespace
