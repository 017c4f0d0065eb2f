// Differential test of the interpreter's VFP and Advanced SIMD instructions against qemu-arm: per group a
// generator writes many cases (core registers, APSR, FPSCR and d0-d31 in, one instruction or a short
// sequence, everything out); qemu runs the file once, the interpreter runs the same cases from the block
// cache and again in single steps, and the states are compared. FPSCR is compared without its cumulative
// exception bits, which this system never sets, and floating-point results compare equal when both are
// NaN, except for the forms whose bits are fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "core/interp.h"
#include "core/interp_deps.h"
#include "core/interp_watch.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

// Record: r0-r12, APSR, FPSCR, pad, d0-d31, scratch.
enum { SCRATCH = 0x700000, SCRATCH_SIZE = 256, BASE = SCRATCH + 128 };
// The offsets follow from the record's order: 13 registers of 4 bytes end at 52, APSR, FPSCR and
// the pad fill 52 to 63, 32 doublewords end at 320, and 256 scratch bytes end at 576. The pad
// keeps the doublewords aligned to 8. The assembly, source_of and interpret_case all depend on
// this layout.
enum { OFF_APSR = 52, OFF_FPSCR = 56, OFF_D = 64, OFF_SCRATCH = 320, REC = 576 };
// N, Z, C, V and Q in bits 31 to 27, and the GE flags in bits 19 to 16.
const uint32_t APSR_MASK = 0xF80F0000u;
// Bits 0 to 4 and bit 7. The saturation flag QC, bit 27, is not among them, so it is still
// compared.
const uint32_t FPSCR_CUMULATIVE = 0x9Fu;
const uint32_t STACK_TOP = 0x7F0000;

// One case: the assembly text to run and the full state it starts from. The body may hold several
// instructions or local labels, but it must fall through to the bx lr that source_of appends and
// leave lr and the stack pointer as it found them.
struct fp_case {
  std::string body;
  uint32_t r[13];
  uint32_t apsr, fpscr;
  uint64_t d[32];
  uint8_t scratch[SCRATCH_SIZE];
  bool nan_equal;  // results are floating point whose NaN bits the host picks
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// "{d3-d5}", or "{d3}" for one register.
std::string reg_list(char p, unsigned first, unsigned n);
std::string fmt(const char *f, ...) {
  // Output beyond 1023 characters is cut off, so longer texts are put together from several calls.
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string reg_list(char p, unsigned first, unsigned n) {
  return n == 1 ? fmt("{%c%u}", p, first) : fmt("{%c%u-%c%u}", p, first, p, first + n - 1);
}

uint32_t fbits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
uint64_t dbits(double f) { uint64_t u; memcpy(&u, &f, 8); return u; }

// Source of the random cases. All choices come from one seeded generator, so an added or removed
// draw changes every case after it. Some expressions draw twice in an order C++ leaves open, so
// the same seed may give other cases under another compiler.
struct gen {
  std::mt19937 rng;
  std::vector<fp_case> cases;
  bool quiet_only = false;  // no signalling NaNs in the operands
  explicit gen(uint32_t seed) : rng(seed) {}

  uint32_t u32() { return rng(); }
  uint64_t u64() { return (uint64_t)rng() << 32 | rng(); }
  uint32_t below(uint32_t n) { return rng() % n; }
  bool coin() { return rng() & 1; }

  uint32_t f32() {
    static const uint32_t edges[] = {
        0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000,
        0x7FC12345, 0x00000001, 0x807FFFFF, 0x00400000, 0x7F7FFFFF, 0x00800000, 0x80800000,
        fbits(0.5f), fbits(1.5f), fbits(2.5f), fbits(-2.5f), fbits(3.5f), fbits(3.7f), fbits(-1.5f),
        fbits(-0.5f), fbits(3e9f), fbits(-3e9f), fbits(5e9f), fbits(2147483520.0f), fbits(4294967040.0f),
        fbits(-2147483648.0f), fbits(65520.0f), fbits(65504.0f), fbits(6e-8f), fbits(3e-8f), fbits(1e-5f),
        fbits(1.0f + 1.0f / 4096), fbits(-(1.0f + 1.0f / 2048)), fbits(100.0f), fbits(0.1f)};
    static const uint32_t signalling[] = {0x7F800001, 0xFFA00000};
    // Three draws in eight take an edge value, and one each a signalling NaN, a multiple of 1/8
    // between -1000 and 1000, and a fully random word. The last two keep the exponent field
    // between 100 and 159, that is 2^-27 to 2^32, where sums, ties and integer conversions are
    // interesting instead of overflowing.
    switch (below(8)) {
      case 0: case 1: case 2: return edges[below(sizeof edges / sizeof edges[0])];
      case 3: return quiet_only ? 0x7FC00000 : signalling[below(2)];
      case 4: return fbits((float)((int)below(2001) - 1000) / (float)(1 << below(4)));
      case 5: return u32();
      default: return (u32() & 0x807FFFFF) | (100 + below(60)) << 23;
    }
  }
  uint64_t f64() {
    static const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 3.5, 3.7, -1.5, -0.5,
                                   3e9, -3e9, 5e9, 4294967295.0, 4294967295.5, 4294967296.0,
                                   2147483647.0, 2147483647.5, -2147483648.0, -2147483648.5, -2147483649.0,
                                   65520.0, 65504.0, 1e-300, 1e300, 0.1, 1.0 + 1.0 / 4096};
    static const uint64_t special[] = {0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull,
                                       0xFFF8000000000000ull, 0x7FF8123456789ABCull, 0x0000000000000001ull,
                                       0x800FFFFFFFFFFFFFull, 0x7FEFFFFFFFFFFFFFull, 0x0010000000000000ull};
    // The same mix for doubles. The default keeps the exponent field between 1000 and 1059, that
    // is 2^-23 to 2^36, so values fall on both sides of the 32-bit integer limits.
    switch (below(8)) {
      case 0: case 1: return dbits(edges[below(sizeof edges / sizeof edges[0])]);
      case 2: return special[below(sizeof special / sizeof special[0])];
      case 3: return quiet_only ? 0x7FF8000000000000ull : 0x7FF0000000000001ull;
      case 4: return dbits((double)((int)below(2001) - 1000) / (double)(1 << below(4)));
      case 5: return u64();
      default: return (u64() & 0x800FFFFFFFFFFFFFull) | (uint64_t)(1000 + below(60)) << 52;
    }
  }
  uint32_t i32() {
    static const uint32_t edges[] = {0, 1, 2, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7F, 0x80, 0xFF, 0x7FFF,
                                     0x8000, 0xFFFF, 0x10000, 0x01000000, 0x7F7F8080, 0x80808080};
    // A quarter of the values are below 64, which makes them useful as shift counts and small
    // integers.
    switch (below(4)) {
      case 0: return edges[below(sizeof edges / sizeof edges[0])];
      case 1: return below(64);
      default: return u32();
    }
  }
  // A doubleword of bytes biased to the lane edges that saturation cares about.
  uint64_t lane_bytes() {
    static const uint8_t b[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x81, 0x40};
    uint64_t v = 0;
    // Each byte is an edge value or a random one with equal chance, so a doubleword mixes
    // saturating and ordinary lanes.
    for (int i = 0; i < 8; i++) v |= (uint64_t)(coin() ? b[below(8)] : (uint8_t)u32()) << (8 * i);
    return v;
  }
  // Random condition flags, with QC already set one time in eight. The rounding mode and
  // flush-to-zero bits stay clear; a group that tests rounding adds the mode itself.
  uint32_t fpscr() { return (u32() & 0xF0000000u) | (below(8) == 0 ? 1u << 27 : 0); }
  const char *cond() {
    static const char *c[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};
    // Three instructions in four are unconditional. A condition that fails must leave the
    // destination unchanged, which the comparison of the full state checks as well.
    return below(4) == 0 ? c[below(14)] : "";
  }

  enum kind { INTS, F32, F64 };
  // Fills in a random start state and appends the case. The kind decides what the doublewords
  // hold: two singles, one double or two integers. The returned reference is for adjusting the new
  // case and dies with the next add, which may move the vector's storage.
  fp_case &add(const std::string &body, kind k, bool nan_equal) {
    fp_case c;
    c.body = body;
    c.nan_equal = nan_equal;
    for (auto &r : c.r) r = i32();
    c.apsr = (u32() & 0xF8000000u) | (u32() & 0xF) << 16;
    c.fpscr = fpscr();
    for (auto &d : c.d) {
      if (k == F32) d = (uint64_t)f32() << 32 | f32();
      else if (k == F64) d = f64();
      else d = (uint64_t)i32() << 32 | i32();
    }
    for (auto &b : c.scratch) b = (uint8_t)u32();
    // r8 points at the middle of the scratch area, leaving 128 bytes on either side for upward and
    // downward transfers. r9 is a post-index step, a multiple of 8 up to 56.
    c.r[8] = BASE;
    c.r[9] = below(8) * 8;
    cases.push_back(c);
    return cases.back();
  }
};

// ---- VFP groups ----

void group_vfp_arith(gen &g) {
  static const char *three[] = {"vadd", "vsub", "vmul", "vnmul", "vdiv", "vmla", "vmls", "vnmla", "vnmls",
                                "vfma", "vfms", "vfnma", "vfnms"};
  static const char *two[] = {"vsqrt", "vcmp", "vcmpe"};
  for (int i = 0; i < 3000; i++) {
    bool dbl = g.coin();
    const char *ty = dbl ? "f64" : "f32";
    char p = dbl ? 'd' : 's';
    unsigned d = g.below(32), n = g.below(32), m = g.below(32);
    std::string body;
    switch (g.below(4)) {
      case 0: case 1:
        body = fmt("%s%s.%s %c%u, %c%u, %c%u", three[g.below(13)], g.cond(), ty, p, d, p, n, p, m);
        break;
      case 2: {
        // 0 to 2 pick an entry of two[], and 3 is the compare with zero. Since only 0 is not a
        // compare, the test of k below adds the flag read to compares alone.
        int k = (int)g.below(4);
        if (k == 3) body = fmt("vcmp%s%s.%s %c%u, #0", g.coin() ? "e" : "", g.cond(), ty, p, d);
        else body = fmt("%s%s.%s %c%u, %c%u", two[k], g.cond(), ty, p, d, p, m);
        // Reading FPSCR into r0 would bring along the cumulative exception bits, which qemu sets
        // and the interpreter does not. r0 is compared in full, so bic clears those bits first.
        if (k) body += g.coin() ? "\n  vmrs APSR_nzcv, fpscr" : "\n  vmrs r0, fpscr\n  bic r0, r0, #0x9f";
        break;
      }
      default: {
        // Bit operations and immediates: exact bits, NaNs included.
        static const char *bitops[] = {"vabs", "vneg", "vmov"};
        if (g.coin()) {
          body = fmt("%s%s.%s %c%u, %c%u", bitops[g.below(3)], g.cond(), ty, p, d, p, m);
        } else {
          // Expands the 8-bit VFP immediate to the number the assembler wants: a sign, an exponent
          // from -3 to 4 and a fraction in sixteenths. For example 0x70 has bit 6 set and 3 in
          // bits 5 and 4, so the exponent is 0 and the value 1.0.
          uint32_t imm8 = g.below(256);
          int e = (imm8 & 0x40) ? (int)((imm8 >> 4) & 3) - 3 : (int)((imm8 >> 4) & 3) + 1;
          double v = std::ldexp((16.0 + (imm8 & 15)) / 16.0, e) * ((imm8 & 0x80) ? -1 : 1);
          body = fmt("vmov%s.%s %c%u, #%.17g", g.cond(), ty, p, d, v);
        }
        // These forms move or flip bits without arithmetic, so the case is added here with exact
        // comparison and skips the add below, which accepts any NaN for any other.
        g.add(body, dbl ? gen::F64 : gen::F32, false);
        continue;
      }
    }
    g.add(body, dbl ? gen::F64 : gen::F32, true);
  }
  struct row { const char *body; float a, b, c; };
  // The first two rows tell a chained multiply-add from a fused one. (1 + 2^-12)^2 is 1 + 2^-11 +
  // 2^-24; vmla rounds the product to 1 + 2^-11 and the sum is 0, while vfma keeps the tail and
  // gives 2^-24.
  static const row rows[] = {
      {"vmla.f32 s0, s1, s2", -(1.0f + 1.0f / 2048), 1.0f + 1.0f / 4096, 1.0f + 1.0f / 4096},
      {"vfma.f32 s0, s1, s2", -(1.0f + 1.0f / 2048), 1.0f + 1.0f / 4096, 1.0f + 1.0f / 4096},
      {"vcmp.f32 s0, s1\n  vmrs APSR_nzcv, fpscr", 1.0f, NAN, 0},
      {"vcmp.f32 s0, s1\n  vmrs APSR_nzcv, fpscr", 0.0f, -0.0f, 0},
      {"vadd.f32 s0, s1, s2", 0, 1e-45f, 1e-45f},
  };
  for (const row &r : rows) {
    fp_case &k = g.add(r.body, gen::F32, true);
    // The low half of d0 is s0 and the high half s1, so a, b and c land in s0, s1 and s2. The
    // other registers keep their random values.
    k.d[0] = (uint64_t)fbits(r.b) << 32 | fbits(r.a);
    k.d[1] = fbits(r.c);
  }
}

void group_vfp_cvt(gen &g) {
  for (int i = 0; i < 3000; i++) {
    bool dbl = g.coin();
    const char *ty = dbl ? "f64" : "f32";
    char p = dbl ? 'd' : 's';
    unsigned d = g.below(32), m = g.below(32);
    const char *c = g.cond();
    // rounding marks instructions that read the FPSCR rounding mode, and exact marks results whose
    // NaN bits must match. They take effect once the case exists.
    bool rounding = false, exact = false;
    std::string body;
    gen::kind k = dbl ? gen::F64 : gen::F32;
    switch (g.below(8)) {
      case 0: body = fmt("vcvt%s.%s.%s s%u, %c%u", c, g.coin() ? "s32" : "u32", ty, d, p, m); break;
      case 1:
        body = fmt("vcvtr%s.%s.%s s%u, %c%u", c, g.coin() ? "s32" : "u32", ty, d, p, m);
        rounding = true;
        break;
      case 2:
        body = fmt("vcvt%s.%s.%s %c%u, s%u", c, ty, g.coin() ? "s32" : "u32", p, d, m);
        // The source is an integer here, so the registers are filled with integers although the
        // result is floating point.
        k = gen::INTS;
        break;
      case 3:
        body = dbl ? fmt("vcvt%s.f32.f64 s%u, d%u", c, d, m) : fmt("vcvt%s.f64.f32 d%u, s%u", c, d, m);
        break;
      case 4: {
        // Half precision: the bits are fixed both ways (signalling half NaNs are a row of their own).
        bool to_half = g.coin();
        body = fmt("vcvt%s%s.%s s%u, s%u", g.coin() ? "b" : "t", c, to_half ? "f16.f32" : "f32.f16", d, m);
        k = to_half ? gen::F32 : gen::INTS;
        exact = true;
        break;
      }
      case 5: {
        static const char *r[] = {"vrintr", "vrintz", "vrintx"};
        int which = (int)g.below(3);
        body = fmt("%s%s.%s %c%u, %c%u", r[which], c, ty, p, d, p, m);
        rounding = which != 1;
        break;
      }
      default: {
        bool to_fixed = g.coin(), is_signed = g.coin(), wide = g.coin();
        // The number of fraction bits runs from 1 up to the width of the fixed-point value, 16 or
        // 32. Source and destination are the same register, as the instruction requires.
        unsigned fbits = 1 + g.below(wide ? 32 : 16);
        if (!wide && fbits > 16) fbits = 16;
        std::string fx = fmt("%c%d", is_signed ? 's' : 'u', wide ? 32 : 16);
        if (to_fixed) body = fmt("vcvt%s.%s.%s %c%u, %c%u, #%u", c, fx.c_str(), ty, p, d, p, d, fbits);
        else body = fmt("vcvt%s.%s.%s %c%u, %c%u, #%u", c, ty, fx.c_str(), p, d, p, d, fbits);
        if (!to_fixed) k = gen::INTS;
      }
    }
    fp_case &kc = g.add(body, k, !exact);
    // Since fpscr() leaves the mode bits at zero, the OR sets one of the four rounding modes with
    // equal chance.
    if (rounding) kc.fpscr |= g.below(4) << 22;
    // A half is a NaN when its exponent bits are all ones and its fraction is not zero. Setting
    // bit 9 makes it quiet, as in 0x7C01 to 0x7E01. Each halfword is treated, because the
    // instruction may read either half of any single.
    if (exact && body.find("f32.f16") != std::string::npos)  // keep half NaNs quiet
      for (auto &dv : kc.d)
        for (int h = 0; h < 4; h++)
          if (((dv >> (16 * h)) & 0x7C00) == 0x7C00 && ((dv >> (16 * h)) & 0x3FF)) dv |= 0x200ull << (16 * h);
  }
  struct row { const char *body; float a; uint32_t rmode; };
  // The operand goes to s1. In vcvtr, 3.5 becomes 4 in mode 0, a tie to even, and 3 in mode 2,
  // toward minus infinity. The out-of-range rows saturate: 3e9 gives 0x7FFFFFFF as signed, and
  // -1.5 gives 0 as unsigned.
  static const row rows[] = {{"vcvt.s32.f32 s0, s1", 3.7f, 0},     {"vcvtr.s32.f32 s0, s1", 3.5f, 0},
                             {"vcvtr.s32.f32 s0, s1", 3.5f, 2},    {"vcvt.s32.f32 s0, s1", 3e9f, 0},
                             {"vcvt.u32.f32 s0, s1", -1.5f, 0},    {"vcvt.s32.f32 s0, s1", NAN, 0},
                             {"vcvtb.f16.f32 s0, s1", 65520.0f, 0}, {"vcvtb.f16.f32 s0, s1", 1.0f, 0}};
  for (const row &r : rows) {
    fp_case &k = g.add(r.body, gen::F32, false);
    k.d[0] = (uint64_t)fbits(r.a) << 32;
    k.fpscr = r.rmode << 22;
  }
  fp_case &u = g.add("vcvt.u32.f64 s0, d1", gen::F64, false);
  u.d[1] = dbits(5e9);
}

void group_vfp_move(gen &g) {
  for (int i = 0; i < 3000; i++) {
    const char *c = g.cond();
    // t2 is t plus 1 to 7 modulo 8, so the two differ, as a transfer to two core registers needs.
    // Both stay within r0 to r7, which keeps them away from the base in r8.
    unsigned s = g.below(32), d = g.below(32), t = g.below(8), t2 = (t + 1 + g.below(7)) % 8;
    int off = 4 * ((int)g.below(63) - 31);
    std::string body;
    switch (g.below(16)) {
      case 0: body = fmt("vmov%s r%u, s%u", c, t, s); break;
      case 1: body = fmt("vmov%s s%u, r%u", c, s, t); break;
      case 2: body = fmt("vmov%s r%u, r%u, d%u", c, t, t2, d); break;
      case 3: body = fmt("vmov%s d%u, r%u, r%u", c, d, t, t2); break;
      // Taking s modulo 31 leaves room for the second register of the pair, s31 at most.
      case 4: body = fmt("vmov%s r%u, r%u, s%u, s%u", c, t, t2, s % 31, s % 31 + 1); break;
      case 5: body = fmt("vmov%s s%u, s%u, r%u, r%u", c, s % 31, s % 31 + 1, t, t2); break;
      case 6: {
        static const char *sz[] = {"s8", "u8", "s16", "u16", "32"};
        int k = (int)g.below(5);
        unsigned lanes = k < 2 ? 8 : k < 4 ? 4 : 2;
        body = fmt("vmov%s.%s r%u, d%u[%u]", k == 4 ? c : "", sz[k], t, d, g.below(lanes));
        break;
      }
      case 7: {
        static const char *sz[] = {"8", "16", "32"};
        int k = (int)g.below(3);
        body = fmt("vmov%s.%s d%u[%u], r%u", c, sz[k], d, g.below(8u >> k), t);
        break;
      }
      case 8: {
        static const char *sz[] = {"8", "16", "32"};
        body = g.coin() ? fmt("vdup%s.%s d%u, r%u", c, sz[g.below(3)], d, t)
                        : fmt("vdup%s.%s q%u, r%u", c, sz[g.below(3)], d / 2, t);
        break;
      }
      case 9: {
        static const char *e[] = {"vmrs%s r%u, fpscr", "vmrs%s APSR_nzcv, fpscr", "vmsr%s fpscr, r%u"};
        int k = (int)g.below(3);
        body = k == 1 ? fmt(e[1], c) : fmt(e[k], c, t);
        break;
      }
      case 10: body = fmt("%s%s %c%u, [r8, #%d]", g.coin() ? "vldr" : "vstr", c, g.coin() ? 's' : 'd', g.coin() ? s : d, off); break;
      // The literal sits in the instruction stream, so the branch must jump over it whether or not
      // the load's condition holds.
      case 11: body = fmt("vldr%s d%u, 1f\n  b 2f\n  .balign 8\n1: .word 0x%08x, 0x%08x\n2:", c, d, g.u32(), g.u32()); break;
      case 12: case 13: {
        bool dbl = g.coin(), db = g.coin(), wb = db || g.coin();
        // At most 16 doubles or 32 singles, 128 bytes either way, which just fits above or below
        // r8. The first register is drawn so that the list ends at number 31 or before. The
        // decrementing form exists only with writeback, hence wb = db || coin.
        unsigned n = 1 + g.below(dbl ? 16 : 32), first = g.below((dbl ? 33 : 33) - n);
        char p = dbl ? 'd' : 's';
        body = fmt("%s%s%s r8%s, %s", g.coin() ? "vldm" : "vstm", db ? "db" : "ia", c, wb ? "!" : "", reg_list(p, first, n).c_str());
        break;
      }
      case 14: {
        // Both lists have the same length, so the stack pointer comes back to where it was, and
        // the values may end up in other registers than they came from.
        unsigned n = 1 + g.below(8), first = g.below(32 - n + 1), second = g.below(32 - n + 1);
        body = fmt("vpush%s %s\n  vpop%s %s", c, reg_list('d', first, n).c_str(), c, reg_list('d', second, n).c_str());
        break;
      }
      default: {  // the old two-word form: an odd count of words moves one word more than the doubles
        // Up to 12 doubles and the extra word make 100 bytes, within the 128 above r8.
        unsigned n = 2 + g.below(11), first = g.below(32 - n + 1);
        body = fmt("f%smiax%s r8!, %s", g.coin() ? "ld" : "st", c, reg_list('d', first, n).c_str());
        break;
      }
    }
    fp_case &k = g.add(body, gen::INTS, false);
    // A random word could set control bits these cases do not cover. The source register is
    // limited to the condition flags, QC and a rounding mode.
    if (body.find("vmsr") != std::string::npos) k.r[t] = g.fpscr() | g.below(4) << 22;
  }
}

void group_vfp_v8(gen &g) {
  // This must be set before the cases are added, since add draws the operands.
  g.quiet_only = true;  // a signalling NaN in VMAXNM/VMINNM is a row of this system's own
  static const char *cc[] = {"eq", "vs", "ge", "gt"};
  for (int i = 0; i < 2000; i++) {
    bool dbl = g.coin();
    const char *ty = dbl ? "f64" : "f32";
    char p = dbl ? 'd' : 's';
    unsigned d = g.below(32), n = g.below(32), m = g.below(32);
    std::string body;
    bool nan_equal = true;
    switch (g.below(4)) {
      // vsel copies one operand unchanged, so even NaN bits have to match. These ARMv8 forms have
      // no condition field, which is why g.cond() is not used in this group.
      case 0: body = fmt("vsel%s.%s %c%u, %c%u, %c%u", cc[g.below(4)], ty, p, d, p, n, p, m); nan_equal = false; break;
      case 1: body = fmt("%s.%s %c%u, %c%u, %c%u", g.coin() ? "vmaxnm" : "vminnm", ty, p, d, p, n, p, m); break;
      case 2: body = fmt("vrint%c.%s %c%u, %c%u", "anpm"[g.below(4)], ty, p, d, p, m); break;
      default: body = fmt("vcvt%c.%s.%s s%u, %c%u", "anpm"[g.below(4)], g.coin() ? "s32" : "u32", ty, d, p, m); break;
    }
    g.add(body, dbl ? gen::F64 : gen::F32, nan_equal);
  }
  struct row { const char *body; float a, b; };
  // The operands go to s1 and s2. The signed zero rows check that -0.0 orders below +0.0. vrinta
  // takes 2.5 away from zero to 3, and vrintn takes it to the even 2.
  static const row rows[] = {{"vmaxnm.f32 s0, s1, s2", NAN, 2.0f}, {"vmaxnm.f32 s0, s1, s2", -0.0f, 0.0f},
                             {"vminnm.f32 s0, s1, s2", 0.0f, -0.0f}, {"vrinta.f32 s0, s1", 2.5f, 0},
                             {"vrintn.f32 s0, s1", 2.5f, 0}};
  for (const row &r : rows) {
    fp_case &k = g.add(r.body, gen::F32, false);
    k.d[0] = (uint64_t)fbits(r.a) << 32;
    k.d[1] = fbits(r.b);
  }
}


// ---- Advanced SIMD groups ----

const char *sign_of(gen &g) { return g.coin() ? "s" : "u"; }
// "q5" or "d11": a quadword or a doubleword register of the case's width.
std::string vr(bool q, unsigned n) { return q ? fmt("q%u", n % 16) : fmt("d%u", n % 32); }

void group_neon_int(gen &g) {
  static const char *typed[] = {"vhadd", "vqadd", "vrhadd", "vqsub", "vcgt", "vcge", "vmax", "vmin", "vabd"};
  static const char *logic[] = {"vand", "vbic", "vorr", "vorn", "veor", "vbsl", "vbit", "vbif"};
  for (int i = 0; i < 3000; i++) {
    bool q = g.coin();
    // The lane size is 8, 16 or 32 bits. The cases that also exist for 64-bit lanes draw their own
    // size instead.
    unsigned d = g.below(32), n = g.below(32), m = g.below(32), sz = 8u << g.below(3);
    std::string D = vr(q, d), N = vr(q, n), M = vr(q, m), body;
    switch (g.below(9)) {
      case 0: case 1: body = fmt("%s.%s%u %s, %s, %s", typed[g.below(9)], sign_of(g), sz, D.c_str(), N.c_str(), M.c_str()); break;
      case 2: body = fmt("%s %s, %s, %s", logic[g.below(8)], D.c_str(), N.c_str(), M.c_str()); break;
      // For a register shift the value is the second operand and the count the third, so M is
      // shifted by N. The count is the signed low byte of each lane, and a negative one shifts
      // right.
      case 3: body = fmt("vshl.%s%u %s, %s, %s", sign_of(g), 8u << g.below(4), D.c_str(), M.c_str(), N.c_str()); break;
      case 4: body = fmt("%s.i%u %s, %s, %s", g.coin() ? "vadd" : "vsub", 8u << g.below(4), D.c_str(), N.c_str(), M.c_str()); break;
      case 5: body = fmt("%s.%s%u %s, %s, %s", g.coin() ? "vtst" : "vceq", "i", sz, D.c_str(), N.c_str(), M.c_str()); break;
      case 6: {
        static const char *mul[] = {"vmla", "vmls", "vmul"};
        body = fmt("%s.i%u %s, %s, %s", mul[g.below(3)], sz, D.c_str(), N.c_str(), M.c_str());
        break;
      }
      case 7: {
        int k = (int)g.below(3);
        if (k == 2) body = fmt("vpadd.i%u d%u, d%u, d%u", sz, d, n, m);
        else body = fmt("%s.%s%u d%u, d%u, d%u", k ? "vpmin" : "vpmax", sign_of(g), sz, d, n, m);
        break;
      }
      default: {  // the long forms
        static const char *lng[] = {"vmlal", "vmlsl", "vmull"};
        body = fmt("%s.%s%u q%u, d%u, d%u", lng[g.below(3)], sign_of(g), sz, d % 16, n, m);
      }
    }
    fp_case &k = g.add(body, gen::INTS, false);
    // About a third of the registers are refilled with edge bytes, since random integers seldom
    // reach the saturation limits in narrow lanes.
    for (auto &dv : k.d)
      if (g.below(3) == 0) dv = g.lane_bytes();
  }
  struct row { const char *body; uint64_t a, b; };
  // 100 + 100 saturates to 127, and 1 - 2 unsigned to 0. In the vshl.s32 row the low lane
  // 0x80000000 has count -1 and becomes 0xC0000000, and the high lane has count 0. A count of 8
  // shifts a byte out completely.
  static const row rows[] = {{"vqadd.s8 d0, d1, d2", 100, 100}, {"vshl.s32 d0, d1, d2", 0xFFFFFFFF80000000ull, 0xFFull},
                             {"vqsub.u16 d0, d1, d2", 1, 2}, {"vshl.u8 d0, d1, d2", 0xFF, 0x08}};
  for (const row &r : rows) {
    fp_case &k = g.add(r.body, gen::INTS, false);
    k.d[0] = 0;
    k.d[1] = r.a;
    k.d[2] = r.b;
    // QC starts clear, so a saturating row shows that the instruction set it.
    k.fpscr = 0;
  }
}

void group_neon_float(gen &g) {
  static const char *ops[] = {"vadd", "vsub", "vmul", "vmla", "vmls", "vabd", "vceq", "vcge", "vcgt"};
  for (int i = 0; i < 3000; i++) {
    bool q = g.coin();
    unsigned d = g.below(32), n = g.below(32), m = g.below(32);
    std::string D = vr(q, d), N = vr(q, n), M = vr(q, m), body;
    // Most forms here accept any NaN for any other. The branches for minimum and maximum turn this
    // off, because those results have fixed NaN bits.
    bool nan_equal = true;
    switch (g.below(7)) {
      case 0: case 1: body = fmt("%s.f32 %s, %s, %s", ops[g.below(9)], D.c_str(), N.c_str(), M.c_str()); break;
      case 2:
        body = fmt("%s.f32 %s, %s, %s", g.coin() ? "vmax" : "vmin", D.c_str(), N.c_str(), M.c_str());
        nan_equal = false;  // the default NaN, exactly
        break;
      case 3: {
        int k = (int)g.below(3);
        body = fmt("%s.f32 d%u, d%u, d%u", k == 0 ? "vpadd" : k == 1 ? "vpmax" : "vpmin", d, n, m);
        nan_equal = k == 0;
        break;
      }
      case 4:
        body = fmt("%s.f32 %s, %s, %s", g.coin() ? "vrecps" : "vrsqrts", D.c_str(), N.c_str(), M.c_str());
        break;
      case 5: {
        static const char *mul[] = {"vmla", "vmls", "vmul"};
        // A 32-bit scalar can be encoded only from d0 to d15, with index 0 or 1.
        body = fmt("%s.f32 %s, %s, d%u[%u]", mul[g.below(3)], D.c_str(), N.c_str(), m % 16, g.below(2));
        break;
      }
      default: {
        static const char *cv[] = {"s32.f32", "u32.f32", "f32.s32", "f32.u32"};
        body = fmt("vcvt.%s %s, %s", cv[g.below(4)], D.c_str(), M.c_str());
      }
    }
    g.add(body, gen::F32, nan_equal);
  }
  struct row { const char *body; float a, b; bool exact; };
  // Vector arithmetic flushes subnormals to zero whatever FPSCR says: 1e-45 + 0 gives 0, and so
  // does 1e-20 times 1e-20. The step instructions count zero times infinity as zero, giving 2.0
  // for vrecps and 1.5 for vrsqrts.
  static const row rows[] = {{"vadd.f32 d0, d1, d2", 1e-45f, 0.0f, false}, {"vmax.f32 d0, d1, d2", NAN, 1.0f, true},
                             {"vmul.f32 d0, d1, d2", 1e-20f, 1e-20f, false}, {"vcvt.s32.f32 d0, d1", 3e9f, 0, true},
                             {"vrecps.f32 d0, d1, d2", INFINITY, 0.0f, true}, {"vrecps.f32 d0, d1, d2", -0.0f, INFINITY, true},
                             {"vrsqrts.f32 d0, d1, d2", 0.0f, -INFINITY, true}, {"vrsqrts.f32 d0, d1, d2", INFINITY, 1e-40f, true}};
  for (const row &r : rows) {
    fp_case &k = g.add(r.body, gen::F32, !r.exact);
    // The conversion from a 32-bit value leaves the upper lane of both operands at zero, so the
    // row's numbers act in lane 0.
    k.d[1] = fbits(r.a);
    k.d[2] = fbits(r.b);
  }
}

void group_neon_misc(gen &g) {
  for (int i = 0; i < 3000; i++) {
    bool q = g.coin();
    unsigned d = g.below(32), n = g.below(32), m = g.below(32), szk = g.below(3), sz = 8u << szk;
    std::string D = vr(q, d), N = vr(q, n), M = vr(q, m), body;
    // vtrn, vuzp and vzip write both operands, and their result is unknown when both are the same
    // register. Adding 2 gives a different one in either width.
    if (M == D) M = vr(q, m + 2);
    switch (g.below(12)) {
      case 0: {  // VMOV, VMVN, VORR, VBIC with a modified immediate
        // cmode and op together select the operation and how imm8 is spread over the lanes. cmode
        // 15 with op 1 is not a valid encoding, so op is cleared there.
        uint32_t cmode = g.below(16), op = g.coin();
        if (cmode == 15) op = 0;
        uint32_t imm8 = g.u32() & 0xFF;
        uint32_t w = 0xF2800010u | (imm8 >> 7) << 24 | (d >> 4 & 1) << 22 | ((imm8 >> 4) & 7) << 16 |
                     (d & 15) << 12 | cmode << 8 | (uint32_t)q << 6 | op << 5 | (imm8 & 15);
        // A quadword register is encoded by an even doubleword number, so the low bit of the
        // destination field is cleared.
        if (q) w &= ~(1u << 12);
        body = fmt(".inst 0x%08x", w);
        break;
      }
      case 1: {
        static const char *rev[] = {"vrev64", "vrev32", "vrev16"};
        int k = (int)g.below(3);
        // Elements must be smaller than the group they are reversed in: vrev64 takes 8, 16 or 32
        // bits, vrev32 8 or 16, and vrev16 just 8.
        body = fmt("%s.%u %s, %s", rev[k], 8u << g.below(3 - k), D.c_str(), M.c_str());
        break;
      }
      case 2: {
        static const char *z[] = {"vcgt.s", "vcge.s", "vceq.i", "vcle.s", "vclt.s"};
        int k = (int)g.below(7);
        if (k < 5) body = fmt("%s%u %s, %s, #0", z[k], sz, D.c_str(), M.c_str());
        else body = fmt("%s.s%u %s, %s", k == 5 ? "vabs" : "vneg", sz, D.c_str(), M.c_str());
        break;
      }
      case 3: {
        static const char *p[] = {"vtrn", "vuzp", "vzip"};
        int k = (int)g.below(3);
        // In doubleword registers vuzp and vzip have no 32-bit form of their own, so the size
        // stops at 16 there.
        unsigned s2 = k == 0 ? sz : 8u << g.below(q ? 3 : 2);
        body = fmt("%s.%u %s, %s", p[k], s2, D.c_str(), M.c_str());
        break;
      }
      case 4:
        body = g.coin() ? fmt("vcnt.8 %s, %s", D.c_str(), M.c_str()) : fmt("vmvn %s, %s", D.c_str(), M.c_str());
        break;
      case 5: body = fmt("vmovn.i%u d%u, q%u", 16u << szk, d, m % 16); break;
      case 6: {
        int k = (int)g.below(5);
        unsigned s64 = 8u << g.below(4);
        // Right shifts are encoded from 1 to the lane size and left shifts from 0 to the lane size
        // minus 1, hence the different ranges in this branch.
        if (k == 0) body = fmt("vshr.%s%u %s, %s, #%u", sign_of(g), s64, D.c_str(), M.c_str(), 1 + g.below(s64));
        else if (k == 1) body = fmt("vsra.%s%u %s, %s, #%u", sign_of(g), s64, D.c_str(), M.c_str(), 1 + g.below(s64));
        else if (k == 2) body = fmt("vshl.i%u %s, %s, #%u", s64, D.c_str(), M.c_str(), g.below(s64));
        else if (k == 3) body = fmt("vshrn.i%u d%u, q%u, #%u", 16u << szk, d, m % 16, 1 + g.below(8u << szk));
        else body = g.coin() ? fmt("vshll.%s%u q%u, d%u, #%u", sign_of(g), sz, d % 16, m, 1 + g.below(sz - 1))
                             : fmt("vmovl.%s%u q%u, d%u", sign_of(g), sz, d % 16, m);
        break;
      }
      case 7: {
        unsigned len = 1 + g.below(4);
        std::string list = fmt("{d%u", n);
        for (unsigned k = 1; k < len; k++) list += fmt(", d%u", n + k);
        body = fmt("%s.8 d%u, %s}, d%u", g.coin() ? "vtbl" : "vtbx", d, list.c_str(), m);
        // A list such as d30, d31, d32 names a register that does not exist, so it is replaced by
        // a one-register table.
        if (n + len > 32) body = fmt("vtbl.8 d%u, {d%u}, d%u", d, n, m);
        break;
      }
      case 8: body = fmt("vdup.%u %s, d%u[%u]", sz, D.c_str(), m, g.below(8u >> szk)); break;
      case 9: body = fmt("vext.8 %s, %s, %s, #%u", D.c_str(), N.c_str(), M.c_str(), g.below(q ? 16 : 8)); break;
      case 10: {
        static const char *aes[] = {"aese", "aesd", "aesmc", "aesimc"};
        body = fmt("%s.8 q%u, q%u", aes[g.below(4)], d % 16, m % 16);
        break;
      }
      default: {  // by a scalar, integer
        // The scalar's field is shared between register and index: 16-bit scalars come from d0 to
        // d7 with index 0 to 3, and 32-bit ones from d0 to d15 with index 0 or 1.
        unsigned s2 = 16u << g.below(2), dm = s2 == 16 ? m % 8 : m % 16, idx = g.below(s2 == 16 ? 4 : 2);
        int k = (int)g.below(6);
        static const char *ops[] = {"vmla", "vmls", "vmul", "vmlal", "vmlsl", "vmull"};
        if (k < 3) body = fmt("%s.i%u %s, %s, d%u[%u]", ops[k], s2, D.c_str(), N.c_str(), dm, idx);
        else body = fmt("%s.%s%u q%u, d%u, d%u[%u]", ops[k], sign_of(g), s2, d % 16, n, dm, idx);
      }
    }
    fp_case &k = g.add(body, gen::INTS, false);
    for (auto &dv : k.d)
      if (g.below(3) == 0) dv = g.lane_bytes();
    // Half the registers are limited to byte values of 0 to 31, the range of a four-register
    // table, so that lookups hit often. The other half keep all their bits and mostly miss.
    if (body.find("vtbl") != std::string::npos || body.find("vtbx") != std::string::npos)
      for (auto &dv : k.d) dv &= 0x1F1F1F1F1F1F1F1Full | (g.coin() ? 0xE0E0E0E0E0E0E0E0ull : 0);
  }
  struct row { const char *body; uint64_t d1, d2; };
  // Index bytes from the low end are 02, 01, 08, 00, 07, 00, 08, 00. With one table register 08 is
  // out of range: vtbl writes 0 there and gives 0x1100118811002233, while vtbx keeps the old byte
  // of d0.
  static const row rows[] = {{"vtbl.8 d0, {d1}, d2", 0x8877665544332211ull, 0x0008000700080102ull},
                             {"vtbx.8 d0, {d1}, d2", 0x8877665544332211ull, 0x0008000700080102ull},
                             {"vshll.u32 q0, d1, #20", 0xFFFFFFFF80000001ull, 0}};
  for (const row &r : rows) {
    fp_case &k = g.add(r.body, gen::INTS, false);
    k.d[1] = r.d1;
    k.d[2] = r.d2;
  }
}

void group_neon_ldst(gen &g) {
  for (int i = 0; i < 3000; i++) {
    unsigned d = g.below(32), szk = g.below(3), sz = 8u << szk;
    const char *ld = g.coin() ? "vld" : "vst";
    static const char *wb[] = {"", "!", ", r9"};
    const char *post = wb[g.below(3)];
    std::string body;
    switch (g.below(3)) {
      case 0: {  // multiple structures
        // n is the number of elements in a structure and spacing the distance between its
        // registers. One-element structures may use one to four consecutive registers, and
        // two-element ones also come in a four-register form, chosen next.
        unsigned n = 1 + g.below(4), spacing = n > 1 && g.coin() ? 2 : 1, regs = n == 1 ? 1 + g.below(4) : n;
        if (n == 2 && g.below(3) == 0) { regs = 4; spacing = 1; }
        if (n == 1 && g.coin()) sz = 64;
        std::string list;
        if (n == 2 && regs == 4) {
          d %= 29;
          list = fmt("{d%u-d%u}", d, d + 3);
        } else {
          // span is the distance from the first register to the last, inclusive. Three registers
          // spaced by 2 span 5, so d is at most 27 and the list ends at d31 or before.
          unsigned span = n == 1 ? regs : (n - 1) * spacing + 1;
          d %= 33 - span;
          list = "{";
          for (unsigned k = 0; k < (n == 1 ? regs : n); k++) list += fmt("%sd%u", k ? ", " : "", d + k * (n == 1 ? 1 : spacing));
          list += "}";
        }
        body = fmt("%s%u.%u %s, [r8]%s", ld, n, sz, list.c_str(), post);
        break;
      }
      case 1: {  // one lane
        // Byte lanes have no encoding for double spacing, so it is tried only when szk is not
        // zero.
        unsigned n = 1 + g.below(4), spacing = szk && g.coin() ? 2 : 1, lane = g.below(8u >> szk);
        d %= 33 - ((n - 1) * spacing + 1);
        std::string list = "{";
        for (unsigned k = 0; k < n; k++) list += fmt("%sd%u[%u]", k ? ", " : "", d + k * spacing, lane);
        body = fmt("%s%u.%u %s}, [r8]%s", ld, n, sz, list.c_str(), post);
        break;
      }
      default: {  // to all lanes
        unsigned n = 1 + g.below(4), spacing = g.coin() ? 2 : 1;
        d %= 33 - ((n > 1 ? n - 1 : 1) * spacing + 1);
        std::string list = "{";
        unsigned count = n == 1 ? spacing : n;  // VLD1 to all lanes of one or two registers
        for (unsigned k = 0; k < count; k++) list += fmt("%sd%u[]", k ? ", " : "", d + k * (n == 1 ? 1 : spacing));
        body = fmt("vld%u.%u %s}, [r8]%s", n, sz, list.c_str(), post);
      }
    }
    fp_case &k = g.add(body, gen::INTS, false);
    // Replaces the centred base with an arbitrary one, so unaligned addresses are covered. The
    // base is at most 195 bytes into the area and a transfer at most 32, which stays inside its
    // 256 bytes. r9 is added after the access, so it cannot move it out.
    k.r[8] = SCRATCH + 16 + g.below(180);
    k.r[9] = g.below(40);
  }
  g.add("vld2.16 {d0, d2}, [r8]!", gen::INTS, false);  // four halfword pairs; Rn moves by 16
}

// The name serves as test name, as part of the random seed and as the name given to arm_run_cases,
// so renaming a group also changes its cases.
struct group_def {
  const char *name;
  void (*make)(gen &);
};
const group_def groups[] = {{"vfp_arith", group_vfp_arith}, {"vfp_cvt", group_vfp_cvt},
                            {"vfp_move", group_vfp_move}, {"vfp_v8", group_vfp_v8},
                            {"neon_int", group_neon_int}, {"neon_float", group_neon_float},
                            {"neon_misc", group_neon_misc}, {"neon_ldst", group_neon_ldst}};

// The runner calls each case with its state loaded and stores the state it leaves.
const char *runner = R"(
  .syntax unified
  .arm
  .fpu crypto-neon-fp-armv8
  .text
  .global _start
)" ARM_CASE_DRIVER R"(

run_case:
  push {r4-r11, lr}
  push {r0, r1, r2}
  add r3, r0, #OFF_SCRATCH
  ldr r4, =scratch
  mov r5, #64
5:
  ldr r6, [r3], #4
  str r6, [r4], #4
  subs r5, r5, #1
  bne 5b
  add r3, r0, #OFF_D
  vldmia r3!, {d0-d15}
  vldmia r3, {d16-d31}
  ldr r3, [r0, #OFF_FPSCR]
  vmsr fpscr, r3
  ldr r3, [r0, #OFF_APSR]
  msr APSR_nzcvqg, r3
  ldm r0, {r0-r12}
  mov lr, pc
  ldr pc, [sp, #8]
  push {r0-r12}
  mrs r12, apsr
  ldr r11, [sp, #56]
  str r12, [r11, #OFF_APSR]
  vmrs r12, fpscr
  str r12, [r11, #OFF_FPSCR]
  add r12, r11, #OFF_D
  vstmia r12!, {d0-d15}
  vstmia r12, {d16-d31}
  pop {r0-r10}
  stm r11, {r0-r10}
  pop {r0, r1}
  str r0, [r11, #44]
  str r1, [r11, #48]
  add r3, r11, #OFF_SCRATCH
  ldr r4, =scratch
  mov r5, #64
6:
  ldr r6, [r4], #4
  str r6, [r3], #4
  subs r5, r5, #1
  bne 6b
  add sp, sp, #12
  pop {r4-r11, pc}
  .ltorg
)";

// Writes the whole assembly program: the runner, each case as a routine, then the case table, the
// input records and room for the output. The layout constants are passed as .equ so that the
// assembly and the C++ side use the same numbers.
std::string source_of(const std::vector<fp_case> &cases) {
  std::ostringstream s;
  s << "  .equ REC, " << REC << "\n  .equ OFF_APSR, " << OFF_APSR << "\n  .equ OFF_FPSCR, " << OFF_FPSCR
    << "\n  .equ OFF_D, " << OFF_D << "\n  .equ OFF_SCRATCH, " << OFF_SCRATCH << "\n"
    << runner;
  s << "  .arch armv8-a\n  .arch_extension crc\n  .fpu crypto-neon-fp-armv8\n";
  for (size_t i = 0; i < cases.size(); i++) {
    // Each body becomes a routine labelled c0, c1 and so on that returns by bx lr. qemu reaches it
    // through the case table, and the test looks the same label up to interpret the same
    // instructions.
    s << "  .balign 16\nc" << i << ":\n  " << cases[i].body << "\n  bx lr\n";
    if (i % 64 == 63) s << "  .ltorg\n";
  }
  s << "  .data\n  .balign 8\nncases: .word " << cases.size() << "\ncases:\n";
  for (size_t i = 0; i < cases.size(); i++) s << "  .word c" << i << "\n";
  s << "  .balign 8\nin_recs:\n";
  for (const fp_case &c : cases) {
    s << "  .word ";
    for (int r = 0; r < 13; r++) s << c.r[r] << ",";
    // The words must follow the record layout exactly: r0 to r12, APSR, FPSCR and a zero for the
    // pad. Doublewords follow with their low word first, as a little-endian load expects.
    s << c.apsr << "," << c.fpscr << ",0";
    for (uint64_t d : c.d) s << "," << (uint32_t)d << "," << (uint32_t)(d >> 32);
    for (int w = 0; w < SCRATCH_SIZE / 4; w++) {
      uint32_t v;
      memcpy(&v, c.scratch + 4 * w, 4);
      s << "," << v;
    }
    s << "\n";
  }
  s << "  .bss\n  .balign 8\nout_recs: .space " << cases.size() * REC << "\n";
  // Cases address the scratch area by the number in r8, not by this label, so the section has to
  // lie at SCRATCH under qemu as well. It therefore gets a section of its own.
  s << "  .section .scratch, \"aw\", %nobits\nscratch: .space " << SCRATCH_SIZE << "\n";
  return s.str();
}

// Runs one case in the interpreter and writes a record in the layout the runner stores, so that
// diff_of can compare the two by offset. The case's code must already be in guest memory at entry.
void interpret_case(uint32_t entry, const fp_case &in, uint8_t out[REC]) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  for (int r = 0; r < 13; r++) ctx.r[r] = in.r[r];
  arm_set_apsr(ctx, in.apsr);
  ctx.fpscr = in.fpscr;
  memcpy(ctx.vfp, in.d, sizeof in.d);
  ctx.r[13] = STACK_TOP;
  ctx.excl_addr = 0xFFFFFFFFu;
  // The scratch area is reloaded for each case, since an earlier case may have stored into it.
  memcpy(g_guest_base + SCRATCH, in.scratch, SCRATCH_SIZE);
  guest_call(&ctx, entry);
  // Clearing the record gives the pad a defined value.
  memset(out, 0, REC);
  memcpy(out, ctx.r, 52);
  uint32_t apsr = arm_apsr(ctx);
  memcpy(out + OFF_APSR, &apsr, 4);
  memcpy(out + OFF_FPSCR, &ctx.fpscr, 4);
  memcpy(out + OFF_D, ctx.vfp, 256);
  memcpy(out + OFF_SCRATCH, g_guest_base + SCRATCH, SCRATCH_SIZE);
}

bool nan32(uint32_t v) { return (v & 0x7F800000u) == 0x7F800000u && (v & 0x7FFFFF); }
bool nan64(uint64_t v) { return (v & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (v & 0xFFFFFFFFFFFFFull); }
// Equal bits, or NaN in both at the precision of a double or of each single half.
bool fp_same(uint64_t a, uint64_t b) {
  // The width of the results is not known here, so a pair passes as a double or as two singles.
  // For example 0x7FC000003F800000 and 0xFFC000003F800000 agree: the high halves are both NaN and
  // the low halves equal.
  if (a == b || (nan64(a) && nan64(b))) return true;
  for (int h = 0; h < 2; h++) {
    uint32_t x = (uint32_t)(a >> (32 * h)), y = (uint32_t)(b >> (32 * h));
    if (x != y && !(nan32(x) && nan32(y))) return false;
  }
  return true;
}

std::string describe(const fp_case &c) {
  std::string s = "case: " + c.body + "\n  in:";
  for (int r = 0; r < 13; r++) s += fmt(" r%d=%08x", r, c.r[r]);
  s += fmt(" apsr=%08x fpscr=%08x\n  ", c.apsr, c.fpscr);
  for (int d = 0; d < 32; d++) s += fmt("d%d=%016llx%s", d, (unsigned long long)c.d[d], d % 4 == 3 ? "\n  " : " ");
  return s;
}

// Returns a text of the differences between the two records, empty when they agree. Core registers
// and scratch bytes are compared in full, the flags under their masks, and the vector registers
// exactly or by fp_same as the case asks.
std::string diff_of(const fp_case &c, const uint8_t *want, const uint8_t *got) {
  std::string diff;
  // The records are plain bytes in buffers with no promised alignment, so values are read by
  // memcpy.
  auto u32 = [](const uint8_t *p, int off) { uint32_t v; memcpy(&v, p + off, 4); return v; };
  auto u64 = [](const uint8_t *p, int off) { uint64_t v; memcpy(&v, p + off, 8); return v; };
  for (int r = 0; r < 13; r++)
    if (u32(want, 4 * r) != u32(got, 4 * r)) diff += fmt(" r%d: qemu %08x interp %08x;", r, u32(want, 4 * r), u32(got, 4 * r));
  uint32_t a = u32(want, OFF_APSR) & APSR_MASK, b = u32(got, OFF_APSR) & APSR_MASK;
  if (a != b) diff += fmt(" apsr: qemu %08x interp %08x;", a, b);
  a = u32(want, OFF_FPSCR) & ~FPSCR_CUMULATIVE;
  b = u32(got, OFF_FPSCR) & ~FPSCR_CUMULATIVE;
  if (a != b) diff += fmt(" fpscr: qemu %08x interp %08x;", a, b);
  for (int d = 0; d < 32; d++) {
    uint64_t x = u64(want, OFF_D + 8 * d), y = u64(got, OFF_D + 8 * d);
    if (c.nan_equal ? !fp_same(x, y) : x != y)
      diff += fmt(" d%d: qemu %016llx interp %016llx;", d, (unsigned long long)x, (unsigned long long)y);
  }
  // One differing byte is enough to show a wrong store, so the report stops at the first.
  for (int k = 0; k < SCRATCH_SIZE; k++)
    if (want[OFF_SCRATCH + k] != got[OFF_SCRATCH + k]) {
      diff += fmt(" scratch[%d]: qemu %02x interp %02x;", k, want[OFF_SCRATCH + k], got[OFF_SCRATCH + k]);
      break;
    }
  return diff;
}

class InterpFpQemu : public ::testing::TestWithParam<group_def> {};

TEST_P(InterpFpQemu, MatchesQemu) {
  const group_def &grp = GetParam();
  // The seed depends on the group's name, so each group has its own sequence and repeats it from
  // run to run of the same build.
  gen g(0xF10A7 ^ (uint32_t)std::hash<std::string>()(grp.name));
  grp.make(g);
  temp_dir dir;
  std::string expected;
  arm_elf img;
  // An empty error means success. One qemu run then serves both passes: expected holds the output
  // records in case order, and img supplies the labels' addresses.
  std::string error = arm_run_cases(dir.path, grp.name, source_of(g.cases), SCRATCH, g.cases.size() * REC,
                                    STACK_TOP, &expected, &img);
  ASSERT_EQ(error, "");
  // Once from the block cache, once in single steps through the general executor (a watch forces them).
  for (int stepped = 0; stepped < 2; stepped++) {
    interp_watch(stepped ? STACK_TOP - 4 : 0, 0);
    int failures = 0;
    // Each pass gives up after 20 failing cases, as one broken instruction can fail hundreds.
    for (size_t i = 0; i < g.cases.size() && failures < 20; i++) {
      uint8_t got[REC];
      interpret_case(img.sym(fmt("c%zu", i)), g.cases[i], got);
      std::string diff = diff_of(g.cases[i], (const uint8_t *)expected.data() + i * REC, got);
      if (!diff.empty()) {
        failures++;
        ADD_FAILURE() << (stepped ? "single-stepped " : "") << describe(g.cases[i]) << "differs:" << diff;
      }
    }
  }
  // The watch is state of the whole process, so it is taken off again before another test runs.
  interp_watch(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Groups, InterpFpQemu, ::testing::ValuesIn(groups),
                         [](const ::testing::TestParamInfo<group_def> &i) { return std::string(i.param.name); });

}  // namespace
