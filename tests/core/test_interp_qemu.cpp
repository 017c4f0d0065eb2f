// Differential test of the interpreter against qemu-arm: per instruction group, a generator writes an
// assembly file of many cases (state in, one instruction or a short sequence, state out); qemu runs it
// once for the expected states, the interpreter runs the same segments in the guest window through
// guest_call, from the block cache and again in single steps, and the states are compared field by field
// (r0-r12, N Z C V Q, GE, a 256-byte scratch block).
#include <gtest/gtest.h>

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

// A record is r0-r12 at offset 0 (52 bytes), the APSR word at 52 and the scratch block at 56, 312
// bytes in all; runner, source_of, interpret_case and diff_of all depend on these offsets. BASE is
// the middle of the block, so offsets of either sign stay inside it.
enum { SCRATCH = 0x700000, SCRATCH_SIZE = 256, REC = 56 + SCRATCH_SIZE, BASE = SCRATCH + 128 };
const uint32_t APSR_MASK = 0xF80F0000u;  // N Z C V Q and GE
const uint32_t STACK_TOP = 0x7F0000;

// One test case: the starting state plus the assembly text to run from it. The body must leave sp
// where it found it and fall through to the bx lr that source_of appends with lr intact, which is
// why bodies that call something push lr first. Its labels are numeric (1f, 2b) so that they can
// repeat from case to case in one source file.
struct arm_case {
  std::string body;
  uint32_t r[13];
  uint32_t apsr;
  uint8_t scratch[SCRATCH_SIZE];
};

// Draws the cases from one random stream and stores them. Both qemu and the interpreter work from
// the stored vector, so they see identical inputs. Adding or removing a draw changes every later
// case of the group.
struct gen {
  std::mt19937 rng;
  std::vector<arm_case> cases;
  explicit gen(uint32_t seed) : rng(seed) {}

  uint32_t u32() { return rng(); }
  // Returns 0 to n - 1; n must not be zero.
  uint32_t below(uint32_t n) { return rng() % n; }
  // Operands biased to the edges that flags and saturation care about.
  uint32_t val() {
    static const uint32_t edges[] = {0, 1, 2, 0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001,
                                     0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7F, 0x80, 0xFF, 0x7F7F8080};
    // Two draws in five take an edge value, one a number under 64 and two a full random word.
    switch (below(5)) {
      case 0:
      case 1: return edges[below(sizeof edges / sizeof edges[0])];
      case 2: return below(64);
      default: return u32();
    }
  }
  // Bytes or halfwords biased to lane edges, for the parallel and saturating forms.
  uint32_t lanes() {
    static const uint8_t b[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x81};
    uint32_t v = 0;
    // Each byte lane is an edge value half of the time, independently of the others. Neighbouring
    // lanes can so form halfword edges too: 0xFF below 0x7F gives 0x7FFF.
    for (int i = 0; i < 4; i++) v |= (uint32_t)(below(2) ? b[below(7)] : (uint8_t)u32()) << (8 * i);
    return v;
  }
  // Random bits in 31-27 (N Z C V Q) and 19-16 (GE), the same positions that APSR_MASK compares.
  uint32_t apsr() { return (u32() & 0xF8000000u) | (u32() & 0xF) << 16; }
  const char *cond() {
    static const char *c[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le", ""};
    // Two thirds of the cases run unconditionally. The table also ends in an empty suffix, so
    // slightly under a third carry a real condition.
    return below(3) == 0 ? c[below(15)] : "";
  }
  // Random operands come from r0-r7 alone, which keeps r8 (memory base), r9 (index) and r10 (shift
  // amount) free for values the groups control.
  const char *reg_lo() {
    static const char *r[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"};
    return r[below(8)];
  }
  // Fills in a random state and returns the stored case so that the caller can overwrite single
  // registers. The reference points into the vector and is valid only until the next add, since
  // push_back may move the elements.
  arm_case &add(const std::string &body) {
    arm_case c;
    c.body = body;
    for (auto &r : c.r) r = val();
    c.apsr = apsr();
    for (auto &b : c.scratch) b = (uint8_t)u32();
    // With r8 and r9 fixed here, a load or store through them lands in the scratch block. r9 is a
    // multiple of 4 up to 28; group_ldst replaces it with its own choice.
    c.r[8] = BASE;
    c.r[9] = below(8) * 4;
    cases.push_back(c);
    return cases.back();
  }
};

// The attribute makes the compiler check arguments against the format. It stands on a separate
// declaration because GCC does not accept it after the declarator of a definition.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  // Output beyond 511 characters is cut off without notice, so long bodies have to be joined as
  // strings, as the loop case of group_branch does.
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Produces only constants that an A32 data-processing instruction can encode: an 8-bit value
// rotated right by an even amount. For v = 0xFF and rot = 8 the result is 0xFF000000. Rotation 0
// is handled apart because the left shift by 32 would be undefined.
uint32_t arm_imm(gen &g) {
  uint32_t rot = g.below(16) * 2, v = g.u32() & 0xFF;
  if (g.below(4) == 0) rot = 0;
  return rot ? (v >> rot) | (v << (32 - rot)) : v;
}

// ---- Instruction groups ----

void group_dp(gen &g) {
  static const char *three[] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc", "orr", "bic"};
  static const char *two[] = {"mov", "mvn"};
  static const char *test[] = {"tst", "teq", "cmp", "cmn"};
  static const char *shifts[] = {"lsl", "lsr", "asr", "ror"};
  // Returns true when the operand is shifted by r10, whose amount the caller then picks.
  auto operand = [&](std::string &txt) {
    switch (g.below(4)) {
      case 0: txt = fmt("#%u", arm_imm(g)); return false;
      case 1: txt = g.reg_lo(); return false;
      case 2: {
        const char *s = shifts[g.below(4)];
        uint32_t n = 1 + g.below(31);
        // The two character tests single out "asr": lsl and lsr begin with l, and ror has o in
        // second place. Random shifts otherwise stay within 1-31, so lsr #32 is covered by the
        // fixed rows below.
        if (g.below(4) == 0 && s[0] != 'l' && s[1] == 's') n = 32;  // asr #32
        // One in six of these operands becomes rrx, which takes no amount, so s and n go unused
        // there.
        txt = g.below(6) == 0 ? fmt("%s, rrx", g.reg_lo()) : fmt("%s, %s #%u", g.reg_lo(), s, n);
        return false;
      }
      default: txt = fmt("%s, %s r10", g.reg_lo(), shifts[g.below(4)]); return true;
    }
  };
  for (int i = 0; i < 3000; i++) {
    std::string op, body;
    bool sh_reg = operand(op);
    int kind = (int)g.below(3);
    const char *cond = g.cond();
    // Unified syntax puts the s before the condition, as in "addseq". The compare and test forms
    // further down get no s because they set the flags in any case.
    if (kind == 0) body = fmt("%s%s%s %s, %s, %s", three[g.below(10)], g.below(2) ? "s" : "", cond, g.reg_lo(), g.reg_lo(), op.c_str());
    else if (kind == 1) body = fmt("%s%s%s %s, %s", two[g.below(2)], g.below(2) ? "s" : "", cond, g.reg_lo(), op.c_str());
    else body = fmt("%s%s %s, %s", test[g.below(4)], cond, g.reg_lo(), op.c_str());
    arm_case &k = g.add(body);
    if (sh_reg) {
      // A register shift uses only the low byte of r10, so 256 acts as 0 and 0x1F01 as 1. 31, 32
      // and 33 lie on both sides of the word size, where result and carry follow different rules.
      static const uint32_t amounts[] = {0, 1, 31, 32, 33, 255, 256, 0x1F01, 7, 16};
      k.r[10] = amounts[g.below(10)];
    }
  }
  // The edge rows of the translation scheme.
  struct row { const char *body; uint32_t r0, r1, r10; };
  // Fixed inputs for edges that random draws would seldom hit together. Shifting 0x80000001 left
  // by r10 shows three of them: 32 gives 0 with carry 1 (the old bit 0), 33 gives 0 with carry 0,
  // and 256 leaves both the value and the carry as they were.
  static const row rows[] = {
      {"cmp r0, r1", 5, 7, 0}, {"cmp r0, r1", 7, 5, 0}, {"adds r2, r0, r1", 0x7FFFFFFF, 1, 0},
      {"adds r2, r0, r1", 0xFFFFFFFF, 1, 0}, {"movs r2, r0, lsl r10", 0x80000001, 0, 32},
      {"movs r2, r0, lsl r10", 0x80000001, 0, 33}, {"movs r2, r0, lsl r10", 0x80000001, 0, 256},
      {"cmp r0, #0", 0x80000000, 0, 0}, {"tst r0, #0xFF000000", 0xFF, 0, 0}, {"tst r0, #0xFF", 0x1, 0, 0},
      {"tst r0, r1, lsl #1", 0x80000000, 0x80000000, 0},
      // Shifts by 32 and the shifter's carry in the logical flag-setting forms.
      {"movs r2, r0, lsr #32", 0x80000001, 0, 0}, {"eor r2, r1, r0, lsr #32", 0x80000001, 7, 0},
      {"ands r2, r1, r0, asr #32", 0x80000000, 0xFFFFFFFF, 0}, {"eors r2, r1, r0, ror #1", 1, 0, 0},
      {"teq r0, r1, lsl #31", 0, 1, 0}, {"orrs r2, r0, r1, lsr #1", 0, 1, 0}, {"bics r2, r0, #0xF0000000", 0, 0, 0},
      {"mvns r2, r0", 0xFFFFFFFF, 0, 0}, {"rsbs r2, r0, #0", 0, 0, 0}, {"rsbs r2, r0, #0", 0x80000000, 0, 0},
      {"cmp r0, r1, asr #31", 0xFFFFFFFF, 0x80000000, 0},
      // The carry-using and register-shifted forms at their edges.
      {"adcs r2, r0, r1, rrx", 0xFFFFFFFF, 1, 0}, {"ands r2, r0, r1, rrx", 0xFFFFFFFF, 3, 0},
      {"rscs r2, r0, r1, lsl r10", 5, 1, 33}, {"sbcs r2, r0, r1, ror r10", 0, 0x80000001, 32},
      {"eors r2, r0, r1, asr r10", 1, 0x80000000, 0}, {"movs r2, r1, lsr r10", 0, 0x80000000, 32},
      {"adc r2, r0, #0xFF000000", 0x01000000, 0, 0}, {"teq r0, r1, ror r10", 0, 0x80000001, 0x101},
  };
  for (const row &r : rows) {
    arm_case &k = g.add(r.body);
    // Only these three registers are pinned; the other registers and the incoming flags stay
    // random, so the carry-using rows see either carry.
    k.r[0] = r.r0; k.r[1] = r.r1; k.r[10] = r.r10;
  }
}

void group_mul(gen &g) {
  for (int i = 0; i < 2500; i++) {
    const char *cond = g.cond();
    const char *s = g.below(2) ? "s" : "";
    // Distinct registers for the long forms (RdLo, RdHi, Rn, Rm).
    int a = (int)g.below(8), b = (a + 1 + (int)g.below(7)) % 8;
    // The sources are drawn independently of the destinations and may be the same registers, which
    // checks that inputs are read before a result is written. The two destinations a and b always
    // differ, because b is a plus 1 to 7, modulo 8.
    const char *rn = g.reg_lo(), *rm = g.reg_lo(), *ra = g.reg_lo();
    std::string body;
    switch (g.below(18)) {
      case 0: body = fmt("mul%s%s r%d, %s, %s", s, cond, a, rn, rm); break;
      case 1: body = fmt("mla%s%s r%d, %s, %s, %s", s, cond, a, rn, rm, ra); break;
      case 2: body = fmt("mls%s r%d, %s, %s, %s", cond, a, rn, rm, ra); break;
      case 3: body = fmt("umull%s%s r%d, r%d, %s, %s", s, cond, a, b, rn, rm); break;
      case 4: body = fmt("umlal%s%s r%d, r%d, %s, %s", s, cond, a, b, rn, rm); break;
      case 5: body = fmt("smull%s%s r%d, r%d, %s, %s", s, cond, a, b, rn, rm); break;
      case 6: body = fmt("smlal%s%s r%d, r%d, %s, %s", s, cond, a, b, rn, rm); break;
      // umaal adds both old destination words to the product. The largest sum is exactly 2^64 - 1,
      // so it never overflows.
      case 7: body = fmt("umaal%s r%d, r%d, %s, %s", cond, a, b, rn, rm); break;
      case 8: body = fmt("smla%s%s%s r%d, %s, %s, %s", g.below(2) ? "b" : "t", g.below(2) ? "b" : "t", cond, a, rn, rm, ra); break;
      case 9: body = fmt("smul%s%s%s r%d, %s, %s", g.below(2) ? "b" : "t", g.below(2) ? "b" : "t", cond, a, rn, rm); break;
      case 10: body = fmt("smlaw%s%s r%d, %s, %s, %s", g.below(2) ? "b" : "t", cond, a, rn, rm, ra); break;
      case 11: body = fmt("smulw%s%s r%d, %s, %s", g.below(2) ? "b" : "t", cond, a, rn, rm); break;
      case 12: body = fmt("smlal%s%s%s r%d, r%d, %s, %s", g.below(2) ? "b" : "t", g.below(2) ? "b" : "t", cond, a, b, rn, rm); break;
      case 13: body = fmt("sdiv%s r%d, %s, %s", cond, a, rn, rm); break;
      case 14: body = fmt("udiv%s r%d, %s, %s", cond, a, rn, rm); break;
      case 15: body = fmt("smmul%s%s r%d, %s, %s", g.below(2) ? "r" : "", cond, a, rn, rm); break;
      case 16: body = fmt("smml%s%s%s r%d, %s, %s, %s", g.below(2) ? "a" : "s", g.below(2) ? "r" : "", cond, a, rn, rm, ra); break;
      default: {
        static const char *d[] = {"smlad", "smladx", "smlsd", "smlsdx", "smuad", "smuadx", "smusd", "smusdx",
                                  "smlald", "smlaldx", "smlsld", "smlsldx"};
        // The position in the table decides the operand list: 0-3 add a third source register, 4-7
        // have no accumulator, and 8-11 accumulate into the 64-bit pair a, b.
        int k = (int)g.below(12);
        if (k < 4) body = fmt("%s%s r%d, %s, %s, %s", d[k], cond, a, rn, rm, ra);
        else if (k < 8) body = fmt("%s%s r%d, %s, %s", d[k], cond, a, rn, rm);
        else body = fmt("%s%s r%d, r%d, %s, %s", d[k], cond, a, b, rn, rm);
      }
    }
    g.add(body);
  }
  struct row { const char *body; uint32_t r1, r2; };
  // The first division overflows and gives 0x80000000 again; the two divisions by zero give 0
  // without a trap. In the last row 0x7FFF * 0x7FFF = 0x3FFF0001, and adding r3 = 0x7FFFFFFF
  // passes the signed range, so the result wraps to 0xBFFF0000 and Q is set.
  static const row rows[] = {{"sdiv r0, r1, r2", 0x80000000, 0xFFFFFFFF}, {"sdiv r0, r1, r2", 5, 0},
                             {"udiv r0, r1, r2", 5, 0}, {"smlabb r0, r1, r2, r3", 0x7FFF, 0x7FFF}};
  for (const row &r : rows) {
    arm_case &k = g.add(r.body);
    k.r[1] = r.r1; k.r[2] = r.r2; k.r[3] = 0x7FFFFFFF;
  }
}

void group_media(gen &g) {
  // The mnemonics are built as prefix plus operation, such as "uh" and "sub8". All 36 combinations
  // exist, and each gets 40 cases.
  static const char *pre[] = {"s", "q", "sh", "u", "uq", "uh"};
  static const char *ops[] = {"add16", "asx", "sax", "sub16", "add8", "sub8"};
  for (const char *p : pre)
    for (const char *o : ops)
      for (int i = 0; i < 40; i++) {
        arm_case &k = g.add(fmt("%s%s%s %s, %s, %s", p, o, g.cond(), g.reg_lo(), g.reg_lo(), g.reg_lo()));
        // The operands were drawn inside the fmt call and are not known here, so all eight
        // candidate registers receive lane values.
        for (int r = 0; r < 8; r++) k.r[r] = g.lanes();
      }
  for (int i = 0; i < 2000; i++) {
    const char *c = g.cond(), *d = g.reg_lo(), *n = g.reg_lo(), *m = g.reg_lo();
    std::string body;
    switch (g.below(14)) {
      case 0: body = fmt("sel%s %s, %s, %s", c, d, n, m); break;
      case 1: body = g.below(2) ? fmt("usad8%s %s, %s, %s", c, d, n, m) : fmt("usada8%s %s, %s, %s, %s", c, d, n, m, g.reg_lo()); break;
      // The two pack forms differ in their encodable shifts: lsl takes 0-31 and asr takes 1-32.
      case 2: body = g.below(2) ? fmt("pkhbt%s %s, %s, %s, lsl #%u", c, d, n, m, g.below(32))
                                : fmt("pkhtb%s %s, %s, %s, asr #%u", c, d, n, m, 1 + g.below(32)); break;
      case 3: {
        static const char *e[] = {"sxtb", "sxth", "uxtb", "uxth", "sxtb16", "uxtb16"};
        body = fmt("%s%s %s, %s, ror #%u", e[g.below(6)], c, d, m, 8 * g.below(4));
        break;
      }
      case 4: {
        static const char *e[] = {"sxtab", "sxtah", "uxtab", "uxtah", "sxtab16", "uxtab16"};
        body = fmt("%s%s %s, %s, %s, ror #%u", e[g.below(6)], c, d, n, m, 8 * g.below(4));
        break;
      }
      // Signed saturation takes a width of 1-32 bits, unsigned saturation 0-31. The ranges here
      // and in the next case are kept within that, since one unencodable operand would stop the
      // whole file from assembling.
      case 5: body = g.below(2) ? fmt("ssat%s %s, #%u, %s, lsl #%u", c, d, 1 + g.below(32), m, g.below(32))
                                : fmt("ssat%s %s, #%u, %s, asr #%u", c, d, 1 + g.below(32), m, 1 + g.below(32)); break;
      case 6: body = g.below(2) ? fmt("usat%s %s, #%u, %s, lsl #%u", c, d, g.below(32), m, g.below(32))
                                : fmt("usat%s %s, #%u, %s, asr #%u", c, d, g.below(32), m, 1 + g.below(32)); break;
      case 7: body = g.below(2) ? fmt("ssat16%s %s, #%u, %s", c, d, 1 + g.below(16), m) : fmt("usat16%s %s, #%u, %s", c, d, g.below(16), m); break;
      case 8: {
        static const char *e[] = {"rev", "rev16", "revsh", "rbit", "clz"};
        body = fmt("%s%s %s, %s", e[g.below(5)], c, d, m);
        break;
      }
      case 9: case 10: {
        // The width is limited so that the field ends at or below bit 31: for lsb = 28 it is 1 to
        // 4, for lsb = 31 it is 1.
        uint32_t lsb = g.below(32), w = 1 + g.below(32 - lsb);
        body = fmt("%s%s %s, %s, #%u, #%u", g.below(2) ? "sbfx" : "ubfx", c, d, n, lsb, w);
        break;
      }
      case 11: {
        uint32_t lsb = g.below(32), w = 1 + g.below(32 - lsb);
        body = fmt("bfi%s %s, %s, #%u, #%u", c, d, n, lsb, w);
        break;
      }
      case 12: {
        uint32_t lsb = g.below(32), w = 1 + g.below(32 - lsb);
        body = fmt("bfc%s %s, #%u, #%u", c, d, lsb, w);
        break;
      }
      default: {
        static const char *q[] = {"qadd", "qsub", "qdadd", "qdsub"};
        body = fmt("%s%s %s, %s, %s", q[g.below(4)], c, d, m, n);
      }
    }
    g.add(body);
  }
  struct row { const char *body; uint32_t r1, r2; };
  // In the first row byte 0 wraps from 0xFF to 0 and sets its GE bit without carrying into byte 1;
  // in the second 0x7F + 1 gives 0x80 and leaves GE clear. qadd16 holds 0x7FFF at its limit, and
  // usad8 sums four differences of 255 to 1020.
  static const row rows[] = {{"uadd8 r0, r1, r2", 0xFF, 0x01}, {"uadd8 r0, r1, r2", 0x7F, 0x01},
                             {"ssub16 r0, r1, r2", 0x8000, 1}, {"qadd16 r0, r1, r2", 0x7FFF, 1},
                             {"uhsub8 r0, r1, r2", 0, 1}, {"usad8 r0, r1, r2", 0x00FF00FF, 0xFF00FF00}};
  for (const row &r : rows) {
    arm_case &k = g.add(r.body);
    k.r[1] = r.r1; k.r[2] = r.r2;
  }
  arm_case &sel = g.add("sel r0, r1, r2");
  // GE = 0101 makes sel take bytes 0 and 2 from r1 and bytes 1 and 3 from r2.
  sel.apsr = 5u << 16;
}

void group_misc(gen &g) {
  for (int i = 0; i < 1500; i++) {
    const char *c = g.cond(), *d = g.reg_lo(), *n = g.reg_lo(), *m = g.reg_lo();
    std::string body;
    switch (g.below(10)) {
      case 0: {
        static const char *e[] = {"crc32b", "crc32h", "crc32w", "crc32cb", "crc32ch", "crc32cw"};
        // The CRC32 instructions are unconditional, so the drawn condition is left out.
        body = fmt("%s %s, %s, %s", e[g.below(6)], d, n, m);
        break;
      }
      case 1: body = fmt("movw%s %s, #%u", c, d, g.below(65536)); break;
      case 2: body = fmt("movt%s %s, #%u", c, d, g.below(65536)); break;
      case 3: body = fmt("mrs%s %s, apsr", c, d); break;
      case 4: {
        static const char *f[] = {"APSR_nzcvq", "APSR_g", "APSR_nzcvqg"};
        body = fmt("msr%s %s, %s", c, f[g.below(3)], n);
        break;
      }
      case 5: body = fmt("msr%s APSR_nzcvq, #0x%x", c, g.below(32) << 27); break;
      // Writes the user thread ID register and reads it back within one case, so the result does
      // not depend on what an earlier case left there.
      case 6: body = fmt("mcr p15, 0, %s, c13, c0, 2\n  mrc p15, 0, %s, c13, c0, 2", n, d); break;
      case 7: {
        // Barriers, hints and preloads leave no result to compare. The add after them shows that
        // execution went on to the next instruction.
        static const char *e[] = {"dmb ish", "dsb sy", "isb", "clrex", "nop", "yield", "pld [r8, #4]", "pldw [r8]", "pli [r8]", "dmb"};
        body = fmt("%s\n  add %s, %s, #1", e[g.below(10)], d, n);
        break;
      }
      // Both results are absolute code addresses; pc reads as the address of the instruction plus
      // 8. They can match only if the interpreter runs the segment at the address where qemu ran
      // it.
      case 8: body = fmt("adr %s, 1f\n  add %s, pc, #%u\n1:", d, m, 4 * g.below(16)); break;
      // The constant sits in the code stream, so the branch has to jump over it.
      default: body = fmt("ldr %s, 1f\n  b 2f\n1: .word 0x%08x\n2:", d, g.u32()); break;
    }
    g.add(body);
  }
}

void group_ldst(gen &g) {
  for (int i = 0; i < 3000; i++) {
    const char *c = g.cond(), *t = g.reg_lo();
    // At most 124, so from the middle of the block a word at +124 covers bytes 252-255, the last
    // four, and one at -124 starts at byte 4.
    uint32_t imm = g.below(125);
    const char *sign = g.below(2) ? "-" : "";
    std::string body;
    switch (g.below(14)) {
      case 0: case 1: {
        static const char *o[] = {"ldr", "ldrb", "str", "strb"};
        const char *op = o[g.below(4)];
        switch (g.below(3)) {
          case 0: body = fmt("%s%s %s, [r8, #%s%u]", op, c, t, sign, imm); break;
          // The write-back forms change r8. The transferred register is one of r0-r7, so it never
          // collides with the base.
          case 1: body = fmt("%s%s %s, [r8, #%s%u]!", op, c, t, sign, imm); break;
          default: body = fmt("%s%s %s, [r8], #%s%u", op, c, t, sign, imm); break;
        }
        break;
      }
      case 2: case 3: {
        static const char *o[] = {"ldr", "ldrb", "str", "strb"};
        // The largest index is 31, and lsl #2 turns it into 124, the same limit as for the
        // immediates.
        static const char *s[] = {"", ", lsl #1", ", lsl #2", ", lsr #1", ", asr #2"};
        const char *op = o[g.below(4)], *sh = s[g.below(5)];
        switch (g.below(3)) {
          case 0: body = fmt("%s%s %s, [r8, %sr9%s]", op, c, t, sign, sh); break;
          case 1: body = fmt("%s%s %s, [r8, %sr9%s]!", op, c, t, sign, sh); break;
          default: body = fmt("%s%s %s, [r8], %sr9%s", op, c, t, sign, sh); break;
        }
        break;
      }
      case 4: case 5: {
        static const char *o[] = {"ldrh", "strh", "ldrsb", "ldrsh"};
        const char *op = o[g.below(4)];
        switch (g.below(5)) {
          case 0: body = fmt("%s%s %s, [r8, #%s%u]", op, c, t, sign, imm); break;
          case 1: body = fmt("%s%s %s, [r8, #%s%u]!", op, c, t, sign, imm); break;
          case 2: body = fmt("%s%s %s, [r8], #%s%u", op, c, t, sign, imm); break;
          case 3: body = fmt("%s%s %s, [r8, %sr9]", op, c, t, sign); break;
          default: body = fmt("%s%s %s, [r8], %sr9", op, c, t, sign); break;
        }
        break;
      }
      case 6: {
        // The A32 doubleword forms need an even first register followed by its neighbour, so the
        // pairs run from r0, r1 to r6, r7.
        int rt = 2 * (int)g.below(4);
        const char *op = g.below(2) ? "ldrd" : "strd";
        uint32_t off = 8 * g.below(15);
        switch (g.below(4)) {
          case 0: body = fmt("%s%s r%d, r%d, [r8, #%s%u]", op, c, rt, rt + 1, sign, off); break;
          case 1: body = fmt("%s%s r%d, r%d, [r8, #%s%u]!", op, c, rt, rt + 1, sign, off); break;
          case 2: body = fmt("%s%s r%d, r%d, [r8], #%s%u", op, c, rt, rt + 1, sign, off); break;
          default: body = fmt("%s%s r%d, r%d, [r8, %sr9]", op, c, rt, rt + 1, sign); break;
        }
        break;
      }
      case 7: case 8: {
        static const char *m[] = {"ia", "ib", "da", "db"};
        // Starting at 1 keeps the register list from being empty. Each bit names a register: 5
        // gives {r0, r2}. Eight registers take 32 bytes, which fits on either side of r8.
        uint32_t list = 1 + g.below(255);
        std::string regs;
        for (int r = 0; r < 8; r++)
          if (list & (1u << r)) regs += (regs.empty() ? "" : ", ") + fmt("r%d", r);
        body = fmt("%s%s%s r8%s, {%s}", g.below(2) ? "ldm" : "stm", m[g.below(4)], c, g.below(2) ? "!" : "", regs.c_str());
        break;
      }
      case 9: {
        static const char *o[] = {"ldrt", "ldrbt", "strt", "strbt"};
        body = fmt("%s%s %s, [r8], #%s%u", o[g.below(4)], c, t, sign, imm);
        break;
      }
      case 10: {  // exclusives, clean monitor first; some stores without a reservation
        static const char *sz[] = {"", "b", "h"};
        const char *s = sz[g.below(3)];
        // With the monitor cleared, the store must fail: r1 becomes 1 and memory keeps its value.
        // The next form takes a reservation on one address and stores to another, and the last is
        // the ordinary matching pair.
        if (g.below(4) == 0) body = fmt("clrex\n  strex%s r1, r0, [r8]", s);
        else if (g.below(3) == 0) body = fmt("clrex\n  ldrex%s r0, [r8]\n  add r9, r8, #4\n  strex%s r1, r2, [r9]", s, s);
        else body = fmt("clrex\n  ldrex%s r0, [r8]\n  add r0, r0, r3\n  strex%s r1, r0, [r8]", s, s);
        break;
      }
      case 11:
        // A 64-bit increment: the carry from adds goes through adc into the high word before both
        // words are stored.
        body = g.below(2) ? "clrex\n  ldrexd r0, r1, [r8]\n  adds r0, r0, #1\n  adc r1, r1, #0\n  strexd r2, r0, r1, [r8]"
                          : "clrex\n  ldaex r0, [r8]\n  add r0, r0, #1\n  stlex r1, r0, [r8]";
        break;
      case 12: {
        static const char *o[] = {"lda", "ldab", "ldah", "stl", "stlb", "stlh"};
        body = fmt("%s%s %s, [r8]", o[g.below(6)], c, t);
        break;
      }
      default:
        // Pushes and pops four registers each, so sp is balanced again at the end. The pop returns
        // the values into other registers, which makes the stacked words visible in the compared
        // state.
        body = fmt("push {r0-r3}\n  ldr%s r4, [sp, #%u]\n  pop {r5-r7, r9}", c, 4 * g.below(4));
        break;
    }
    arm_case &k = g.add(body);
    // Some unaligned register offsets, though not for LDRD/STRD, which qemu faults when unaligned.
    bool dual = body.find("rd") != std::string::npos && body.find("r9") != std::string::npos;
    // The condition reads as (dual || coin flip): doubleword accesses with a register index always
    // get a multiple of 4, the others get one half of the time and any value from 0 to 31
    // otherwise.
    k.r[9] = dual || g.below(2) ? 4 * g.below(8) : g.below(32);
  }
}

void group_branch(gen &g) {
  for (int i = 0; i < 1200; i++) {
    const char *c = g.cond();
    std::string body;
    switch (g.below(11)) {
      // The instruction behind the branch sets a marker in r0, so the final registers tell whether
      // the branch was taken. The cases below use the same method.
      case 0: body = fmt("b%s 1f\n  mov r0, #1\n1: mov r1, #2", c); break;
      // bl overwrites lr, which holds the way back to the caller, so it is saved around the call.
      // Copying lr to r1 brings the return address into the comparison.
      case 1: body = fmt("push {lr}\n  bl%s 1f\n  mov r0, #1\n  b 2f\n1: mov r1, lr\n  bx lr\n2: pop {lr}", c); break;
      case 2: body = fmt("adr r3, 1f\n  bx%s r3\n  mov r0, #1\n1: mov r1, #2", c); break;
      case 3: body = fmt("push {lr}\n  adr r3, 1f\n  blx%s r3\n  b 2f\n1: mov r1, lr\n  bx lr\n2: pop {lr}", c); break;
      case 4: body = fmt("adr r3, 1f\n  mov%s pc, r3\n  mov r0, #1\n1: mov r1, #2", c); break;
      // pc reads as this instruction plus 8, so adding 0 skips exactly one instruction, the write
      // to r0.
      case 5: body = fmt("add%s pc, pc, #0\n  mov r0, #1\n  mov r1, #2", c); break;
      case 6: body = "adr r3, 1f\n  push {r3}\n  pop {pc}\n  mov r0, #1\n1: mov r1, #2"; break;
      // Puts the target address in the second scratch word, so that ldm loads r0 from the first
      // word and pc from the second.
      case 7: body = fmt("adr r3, 1f\n  str r3, [r8, #4]\n  ldm%s r8, {r0, pc}\n  mov r2, #1\n1: mov r1, #2", c); break;
      case 8: body = fmt("push {lr}\n  bl 1f\n  b 2f\n1: cmp r0, r1\n  bx%s lr\n  mov r2, #5\n  bx lr\n2: pop {lr}", c); break;
      case 9: {  // a loop, and a straight run longer than one block
        std::string adds;
        for (int k = 0; k < 40; k++) adds += fmt("  add r%u, r%u, #%u\n", k % 6, (k + 1) % 6, k);
        // Masking with 31 and adding 1 limits the loop to 1-32 passes, whatever r7 held at the
        // start.
        body = "and r7, r7, #31\n  add r7, r7, #1\n1: add r0, r0, r1\n  eor r1, r1, r0, ror #3\n  subs r7, r7, #1\n  bne 1b\n" + adds;
        break;
      }
      default:  // recursion through the stack
        // Computes Fibonacci numbers recursively, with r4 and lr saved on the stack at each level.
        // The argument is masked to 0-7, which bounds the depth; 7 gives 13. Conditional returns
        // through mov and returns through pop into pc are both used.
        body = "push {lr}\n  and r0, r0, #7\n  bl 3f\n  b 4f\n"
               "3: cmp r0, #2\n  movlt pc, lr\n  push {r4, lr}\n  mov r4, r0\n  sub r0, r0, #1\n  bl 3b\n"
               "  push {r0}\n  sub r0, r4, #2\n  bl 3b\n  pop {r1}\n  add r0, r0, r1\n  pop {r4, pc}\n4: pop {lr}";
        break;
    }
    g.add(body);
  }
}

// The name also feeds the random seed and the test's name, so renaming a group gives it different
// cases, and it must consist of characters that gtest accepts in a test name.
struct group_def {
  const char *name;
  void (*make)(gen &);
};
const group_def groups[] = {{"dp", group_dp}, {"mul", group_mul}, {"media", group_media},
                            {"misc", group_misc}, {"ldst", group_ldst}, {"branch", group_branch}};

// The runner calls each case with its state loaded and stores the state it leaves.
const char *runner = R"(
  .syntax unified
  .arm
  .text
  .global _start
)" ARM_CASE_DRIVER R"(

run_case:
  push {r4-r11, lr}
  push {r0, r1, r2}
  add r3, r0, #56
  ldr r4, =scratch
  mov r5, #64
5:
  ldr r6, [r3], #4
  str r6, [r4], #4
  subs r5, r5, #1
  bne 5b
  ldr r3, [r0, #52]
  msr APSR_nzcvqg, r3
  ldm r0, {r0-r12}
  mov lr, pc
  ldr pc, [sp, #8]
  push {r0-r12}
  mrs r12, apsr
  ldr r11, [sp, #56]
  str r12, [r11, #52]
  pop {r0-r10}
  stm r11, {r0-r10}
  pop {r0, r1}
  str r0, [r11, #44]
  str r1, [r11, #48]
  add r3, r11, #56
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

// Writes the complete assembly program: the runner, one labelled segment per case, a table of
// segment addresses, the input records in the same order, and room for the output records. The
// runner finds its saved pointers at fixed offsets from sp after a case returns, hence the rule
// that a body keeps sp balanced.
std::string source_of(const std::vector<arm_case> &cases) {
  std::ostringstream s;
  s << "  .equ REC, " << REC << "\n" << runner;
  // The bodies need ARMv8 for the load-acquire and store-release forms and the crc extension for
  // the CRC32 instructions.
  s << "  .arch armv8-a\n  .arch_extension crc\n  .arch_extension sec\n";
  for (size_t i = 0; i < cases.size(); i++) {
    // The labels c0, c1 and so on are how the test later finds the entry address of each case.
    s << "  .balign 16\nc" << i << ":\n  " << cases[i].body << "\n  bx lr\n";
    // The literal pool comes right after a bx lr, so execution cannot run into it.
    if (i % 64 == 63) s << "  .ltorg\n";
  }
  s << "  .data\n  .balign 4\nncases: .word " << cases.size() << "\ncases:\n";
  for (size_t i = 0; i < cases.size(); i++) s << "  .word c" << i << "\n";
  s << "in_recs:\n";
  for (const arm_case &c : cases) {
    s << "  .word ";
    for (int r = 0; r < 13; r++) s << c.r[r] << ",";
    s << c.apsr;
    for (int w = 0; w < SCRATCH_SIZE / 4; w++) {
      // Copied in host byte order and printed as a number, which .word stores little-endian; on a
      // little-endian host the bytes therefore arrive unchanged.
      uint32_t v;
      memcpy(&v, c.scratch + 4 * w, 4);
      s << "," << v;
    }
    s << "\n";
  }
  s << "  .bss\n  .balign 4\nout_recs: .space " << cases.size() * REC << "\n";
  // The scratch block has a section of its own because the cases carry its absolute address in r8.
  // The test passes SCRATCH to arm_run_cases for this purpose.
  s << "  .section .scratch, \"aw\", %nobits\nscratch: .space " << SCRATCH_SIZE << "\n";
  return s.str();
}

// Runs one case in the interpreter; fills out (the same record layout as the runner's).
void interpret_case(uint32_t entry, const arm_case &in, uint8_t out[REC]) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  for (int r = 0; r < 13; r++) ctx.r[r] = in.r[r];
  arm_set_apsr(ctx, in.apsr);
  ctx.r[13] = STACK_TOP;
  // No case uses this address for an exclusive access, so each one starts without a matching
  // reservation.
  ctx.excl_addr = 0xFFFFFFFFu;
  // Reloaded for every case, since the previous one may have written to the block.
  memcpy(g_guest_base + SCRATCH, in.scratch, SCRATCH_SIZE);
  guest_call(&ctx, entry);
  // Takes r0-r12 only, 52 bytes. sp, lr and pc depend on the caller and have no place in the
  // record.
  memcpy(out, ctx.r, 52);
  uint32_t apsr = arm_apsr(ctx);
  memcpy(out + 52, &apsr, 4);
  memcpy(out + 56, g_guest_base + SCRATCH, SCRATCH_SIZE);
}

std::string describe(const arm_case &c) {
  std::string s = "case: " + c.body + "\n  in:";
  for (int r = 0; r < 13; r++) s += fmt(" r%d=%08x", r, c.r[r]);
  return s + fmt(" apsr=%08x", c.apsr);
}

// Returns an empty string when the states agree. All differing registers are listed, but only the
// first differing scratch byte, to keep a failed block copy readable.
std::string diff_of(const uint8_t *want, const uint8_t *got) {
  std::string diff;
  for (int r = 0; r < 13; r++) {
    uint32_t a, b;
    memcpy(&a, want + 4 * r, 4);
    memcpy(&b, got + 4 * r, 4);
    if (a != b) diff += fmt(" r%d: qemu %08x interp %08x;", r, a, b);
  }
  uint32_t a, b;
  memcpy(&a, want + 52, 4);
  memcpy(&b, got + 52, 4);
  // Both sides are masked, so status bits outside the flags and GE cannot cause a mismatch.
  if ((a & APSR_MASK) != (b & APSR_MASK)) diff += fmt(" apsr: qemu %08x interp %08x;", a & APSR_MASK, b & APSR_MASK);
  for (int k = 0; k < SCRATCH_SIZE; k++)
    if (want[56 + k] != got[56 + k]) {
      diff += fmt(" scratch[%d]: qemu %02x interp %02x;", k, want[56 + k], got[56 + k]);
      break;
    }
  return diff;
}

class InterpQemu : public ::testing::TestWithParam<group_def> {};

TEST_P(InterpQemu, MatchesQemu) {
  const group_def &grp = GetParam();
  // Mixing in the name gives each group its own sequence, which repeats from run to run with the
  // same standard library.
  gen g(0xC0FFEE ^ (uint32_t)std::hash<std::string>()(grp.name));
  grp.make(g);
  temp_dir dir;
  std::string expected;
  arm_elf img;
  std::string error = arm_run_cases(dir.path, grp.name, source_of(g.cases), SCRATCH, g.cases.size() * REC,
                                    STACK_TOP, &expected, &img);
  // Must stop the test here: the comparison reads one record per case from expected, which may be
  // short or empty after an error.
  ASSERT_EQ(error, "");
  auto compare_all = [&](const char *how) {
    int failures = 0;
    // Ends after 20 mismatches, since one wrong instruction form can fail in hundreds of cases.
    for (size_t i = 0; i < g.cases.size() && failures < 20; i++) {
      uint8_t got[REC];
      // The entry comes from the linked image, so addresses that a case computes from pc or lr
      // agree with those from qemu.
      interpret_case(img.sym(fmt("c%zu", i)), g.cases[i], got);
      std::string diff = diff_of((const uint8_t *)expected.data() + i * REC, got);
      if (diff.empty()) continue;
      failures++;
      ADD_FAILURE() << how << describe(g.cases[i]) << "\n  differs:" << diff;
    }
  };
  // The pass from the block cache has to come first, because the watch set next changes how all
  // later cases execute.
  compare_all("");
  interp_watch(STACK_TOP - 4, 0);  // a watch sends every instruction through the general executor alone
  compare_all("single-stepped ");
  // The watch is not tied to one guest_cpu, so it is reset here before another group in the same
  // process starts its cached pass.
  interp_watch(0, 0);
}

// The lambda replaces gtest's numeric suffix with the group name, so a single group can be
// selected by a readable filter.
INSTANTIATE_TEST_SUITE_P(Groups, InterpQemu, ::testing::ValuesIn(groups),
                         [](const ::testing::TestParamInfo<group_def> &i) { return std::string(i.param.name); });

}  // namespace
