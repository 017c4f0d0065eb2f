// Integer arithmetic, shifts, XMAD, comparisons, selection and I2I against CPU models of their semantics,
// run on lavapipe over tables of edge operands (many cases per dispatch).
#include <gtest/gtest.h>

#include <algorithm>

#include "nvn/maxwell/maxwell_diff.h"
#include "nvn/maxwell/maxwell_run.h"

using words = std::vector<uint32_t>;

// The values sit on both sides of the shift width (31, 32, 33), the halfword limit (0xFFFF,
// 0x10000) and the sign change (0x7FFFFFFF, 0x80000000).
static const words edge = {0, 1, 2, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 31, 32, 33, 0xFFFF, 0x10000, 0x12345678};
// Masked to five bits, 0x80000001 becomes 1 and 0x12345678 becomes 24, so wrapping and
// non-wrapping shifts give different results for the same count.
static const words shifts = {0, 1, 31, 32, 33, 0xFFFFFFFF, 0x80000001, 0x12345678};

// Only bit 32 counts. Three operands of 0xFFFFFFFF sum to 0x2FFFFFFFD, whose bit 32 is 0, so this
// reports no carry although the sum overflowed.
static uint32_t carry_of(uint64_t sum) { return (uint32_t)(sum >> 32) & 1; }
// Bits 0 and 1 pass through and bit 2 is replaced: cc 5 with no carry becomes 1.
static uint32_t with_carry(uint32_t cc, uint32_t carry) { return (cc & 3) | carry << 2; }
// Unsigned subtraction wraps, so 0x80000000 negates to itself without signed overflow.
static uint32_t negated(bool neg, uint32_t v) { return neg ? 0u - v : v; }

TEST(MaxwellInt, IaddNegationsAndCarryChain) {
  std::vector<mxd_case> cases;
  for (int neg_a : {0, 1})
    for (int neg_b : {0, 1})
      mxd_add(cases, mxd_pairs(mxd_word("IADD_R", {{"neg_a", neg_a}, {"neg_b", neg_b}}), edge,
                               [=](const mxd_in &in, mxd_out &o) { o.d = negated(neg_a, in.a) + negated(neg_b, in.b); }));
  // .CC with and without carry-in; 0xFFFFFFFF + 0 + carry 1 and 0xFFFFFFFF + 0xFFFFFFFF + 1 carry out.
  for (int x : {0, 1})
    for (uint32_t cc : {0u, 4u, 5u, 6u})
      mxd_add(cases, mxd_pairs(mxd_word("IADD_R", {{"x", x}, {"cc_set", 1}}), edge,
                               [=](const mxd_in &in, mxd_out &o) {
                                 // The operands are widened before adding so that the carry lands
                                 // in bit 32. With x clear, a set carry bit in cc must have no
                                 // effect, which the inputs 4, 5 and 6 exercise.
                                 uint64_t sum = (uint64_t)in.a + in.b + (x ? (in.cc >> 2) & 1 : 0);
                                 o.d = (uint32_t)sum;
                                 o.cc = with_carry(in.cc, carry_of(sum));
                               },
                               0, cc, "iadd.cc"));
  mxd_check(cases);
}

TEST(MaxwellInt, Iadd3AndIadd32iCarries) {
  std::vector<mxd_case> cases;
  for (int x : {0, 1})
    for (int cc_set : {0, 1})
      for (uint32_t c : {0u, 1u, 0xFFFFFFFFu})
        mxd_add(cases, mxd_pairs(mxd_word("IADD3_R", {{"x", x}, {"cc_set", cc_set}}), edge,
                                 [=](const mxd_in &in, mxd_out &o) {
                                   // The incoming cc is 4 in all of these cases, so x alone
                                   // decides whether the extra 1 is added.
                                   uint64_t sum = (uint64_t)in.a + in.b + in.c + (x ? (in.cc >> 2) & 1 : 0);
                                   o.d = (uint32_t)sum;
                                   if (cc_set) o.cc = with_carry(in.cc, carry_of(sum));
                                 },
                                 c, 4, "iadd3"));
  // All three negations together give -(a + b + c) modulo 2^32: 1, 2 and the fixed 7 give
  // 0xFFFFFFF6.
  mxd_add(cases, mxd_pairs(mxd_word("IADD3_R", {{"neg_a", 1}, {"neg_b", 1}, {"neg_c", 1}}), edge,
                           [](const mxd_in &in, mxd_out &o) { o.d = 0u - in.a - in.b - in.c; }, 7));
  for (uint32_t imm : {0u, 1u, 0xFFFFFFFFu, 0x80000000u})
    for (int neg_a : {0, 1})
      mxd_add(cases, mxd_pairs(mxd_word("IADD32I", {{"imm32", imm}, {"x", 1}, {"cc_set", 1}, {"neg_a", neg_a}}), edge,
                               [=](const mxd_in &in, mxd_out &o) {
                                 // The negation is done in 32 bits before widening; otherwise its
                                 // borrow would fill the upper word and spoil the carry. With a =
                                 // 0 and imm 0xFFFFFFFF, the carry-in makes the result 0 with
                                 // carry 1.
                                 uint64_t sum = (uint64_t)negated(neg_a, in.a) + imm + ((in.cc >> 2) & 1);
                                 o.d = (uint32_t)sum;
                                 o.cc = with_carry(in.cc, carry_of(sum));
                               },
                               0, 4, "iadd32i"));
  mxd_check(cases);
}

TEST(MaxwellInt, IscaddImulImnmx) {
  std::vector<mxd_case> cases;
  for (int shift : {0, 1, 31})
    for (int cc_set : {0, 1})
      mxd_add(cases, mxd_pairs(mxd_word("ISCADD_R", {{"shift", shift}, {"cc_set", cc_set}, {"neg_b", 1}}), edge,
                               [=](const mxd_in &in, mxd_out &o) {
                                 // The carry is found from wrap-around: the sum is smaller than s
                                 // exactly when it overflowed. Since b is negated first, b = 0
                                 // adds 0 and gives no carry, while s = 1 and b = 1 give 0 with
                                 // carry. Bits shifted out of a do not count.
                                 uint32_t s = in.a << shift, res = s + (0u - in.b);
                                 o.d = res;
                                 if (cc_set) o.cc = with_carry(in.cc, res < s);
                               },
                               0, 0, "iscadd"));
  mxd_add(cases, mxd_pairs(mxd_word("ISCADD32I", {{"shift", 4}, {"imm32", 0x80000001}}), edge,
                           [](const mxd_in &in, mxd_out &o) { o.d = (in.a << 4) + 0x80000001u; }));
  mxd_add(cases, mxd_pairs(mxd_word("IMUL_R"), edge, [](const mxd_in &in, mxd_out &o) { o.d = in.a * in.b; }));
  mxd_add(cases, mxd_pairs(mxd_word("IMUL_R", {{"high", 1}}), edge, [](const mxd_in &in, mxd_out &o) {
    o.d = (uint32_t)(((uint64_t)in.a * in.b) >> 32);
  }));
  mxd_add(cases, mxd_pairs(mxd_word("IMUL_R", {{"high", 1}, {"signed", 1}}), edge, [](const mxd_in &in, mxd_out &o) {
    // Both factors are sign-extended first. 0xFFFFFFFF squared is then (-1) * (-1), with a high
    // word of 0, where the unsigned form above gives 0xFFFFFFFE.
    o.d = (uint32_t)(uint64_t)(((int64_t)(int32_t)in.a * (int32_t)in.b) >> 32);
  }));
  mxd_add(cases, mxd_pairs(mxd_word("IMUL32I", {{"imm32", 0xFFFFFFFF}}), edge,
                           [](const mxd_in &in, mxd_out &o) { o.d = in.a * 0xFFFFFFFFu; }));
  for (int sgn : {0, 1})
    for (uint32_t preds : {0u, 1u}) {
      // A true predicate selects the minimum, a false one the maximum. Signedness matters for
      // 0xFFFFFFFF and 0: the signed minimum is 0xFFFFFFFF, the unsigned one 0.
      auto cs = mxd_pairs(mxd_word("IMNMX_R", {{"signed", sgn}, {"pp", 0}}), edge, [=](const mxd_in &in, mxd_out &o) {
        bool mn = in.preds & 1;
        if (sgn) o.d = (uint32_t)(mn ? std::min((int32_t)in.a, (int32_t)in.b) : std::max((int32_t)in.a, (int32_t)in.b));
        else o.d = mn ? std::min(in.a, in.b) : std::max(in.a, in.b);
      });
      // One value goes to the whole batch, so each operand pair runs once as a minimum and once as
      // a maximum.
      for (auto &c : cs) c.in.preds = preds;
      mxd_add(cases, cs);
    }
  mxd_check(cases);
}

TEST(MaxwellInt, ShiftsByZeroThirtyOneThirtyTwoAndMore) {
  std::vector<mxd_case> cases;
  // Cases are built by hand because b comes from a different table than a, giving 12 * 8 = 96
  // cases per instruction word. In the models, counts of 32 and more are handled apart, because
  // C++ leaves such 32-bit shifts undefined.
  auto by = [&](uint64_t w, mxd_model m) {
    for (uint32_t a : edge)
      for (uint32_t b : shifts) {
        mxd_in in;
        // The fixed c is the upper word of the 64-bit value that the two SHF models shift.
        in.a = a, in.b = b, in.c = 0xA5A5F00F;
        cases.push_back({w, in, m, "", {}});
      }
  };
  by(mxd_word("SHL_R"), [](const mxd_in &in, mxd_out &o) { o.d = in.b >= 32 ? 0 : in.a << in.b; });
  by(mxd_word("SHL_R", {{"wrap", 1}}), [](const mxd_in &in, mxd_out &o) { o.d = in.a << (in.b & 31); });
  by(mxd_word("SHR_R"), [](const mxd_in &in, mxd_out &o) { o.d = in.b >= 32 ? 0 : in.a >> in.b; });
  by(mxd_word("SHR_R", {{"signed", 1}}),
     [](const mxd_in &in, mxd_out &o) { o.d = (uint32_t)((int32_t)in.a >> std::min(in.b, 31u)); });
  by(mxd_word("SHF_R_R"), [](const mxd_in &in, mxd_out &o) {
    // The low word of c:a is kept, so a count of 0 or 32 returns a unchanged.
    o.d = (uint32_t)((((uint64_t)in.c << 32) | in.a) >> (in.b & 31));
  });
  by(mxd_word("SHF_L_R"), [](const mxd_in &in, mxd_out &o) {
    // The high word is kept, so a count of 0 returns c. With a = 0x80000000 a count of 1 moves the
    // top bit of a into bit 0, giving 0x4B4BE01F.
    o.d = (uint32_t)(((((uint64_t)in.c << 32) | in.a) << (in.b & 31)) >> 32);
  });
  mxd_check(cases);
}

// The XMAD algorithm: 16 x 16-bit product, the adjusted C, the sum, the carry and the merge.
struct xmad_flags {
  // The tests fill this struct by position, so the order of the fields matters. psl moves the
  // product up 16 bits; mrg replaces the upper half of the result with the low half of b.
  bool a_high, b_high, a_signed, b_signed, psl, mrg, x, cc_set;
  uint32_t mode;
};

static void xmad_model(const xmad_flags &f, const mxd_in &in, mxd_out &o) {
  // xbu keeps the whole of b, whatever b_high selects. Its later uses shift it left by 16, so only
  // the low half of b ever counts.
  uint32_t xa = (in.a >> (f.a_high ? 16 : 0)) & 0xFFFF, xb = (in.b >> (f.b_high ? 16 : 0)) & 0xFFFF, xbu = in.b;
  // Sign extension to 32 bits lets the wrapping unsigned product serve signed factors too: 0x8000
  // becomes 0xFFFF8000, and times 1 it stays -32768.
  if (f.a_signed) xa = (uint32_t)(int32_t)(int16_t)xa;
  if (f.b_signed) xb = (uint32_t)(int32_t)(int16_t)xb;
  uint32_t prod = xa * xb;
  if (f.psl) prod <<= 16;
  uint32_t c = in.c;
  switch (f.mode) {
    case 1: c &= 0xFFFF; break;
    case 2: c >>= 16; break;
    // Each factor with bit 31 set takes 0x10000 off C. That bit can only be set by the sign
    // extension above, so unsigned factors subtract nothing.
    case 3: c -= ((xa >> 31) << 16) + ((xb >> 31) << 16); break;
    case 4: c += xbu << 16; break;
    default: break;
  }
  // The product has already wrapped to 32 bits, so the carry describes only this addition. It is
  // also taken before the merge, which changes the stored result but not the flag.
  uint64_t sum = (uint64_t)prod + c + (f.x ? (in.cc >> 2) & 1 : 0);
  uint32_t res = (uint32_t)sum;
  if (f.cc_set) o.cc = with_carry(in.cc, carry_of(sum));
  if (f.mrg) res = (res & 0xFFFF) | (xbu << 16);
  o.d = res;
}

TEST(MaxwellInt, XmadModesAndCarry) {
  const words vals = {0, 1, 0xFFFF, 0x8000, 0x7FFF8000, 0xFFFFFFFF, 0x12345678, 0x80000001};
  std::vector<mxd_case> cases;
  for (uint32_t mode = 0; mode <= 4; mode++)
    for (int bits : {0, 3, 5, 10, 15}) {
      // bits picks both high halves (3), a high and signed (5), b high and signed (10), all four
      // (15) or none. psl is on only together with mode 4.
      xmad_flags f{bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8), mode == 4, false, false, false, mode};
      uint64_t w = mxd_word("XMAD_R", {{"a_high", f.a_high}, {"b_high", f.b_high}, {"a_signed", f.a_signed},
                                       {"b_signed", f.b_signed}, {"psl", f.psl}, {"mode", mode}});
      // The halves of 0x0001FFFF differ, so reading the wrong one changes the product. C is
      // 0xFFFF8001, which mode 1 reduces to 0x8001 and mode 2 to 0xFFFF.
      mxd_add(cases, mxd_pairs(w, {0x0001FFFF, 0x80008000, 0x12345678}, [=](const mxd_in &in, mxd_out &o) {
        xmad_model(f, in, o);
      }, 0xFFFF8001));
    }
  // Carry-in with .CC: 0xFFFF * 0xFFFF + 0x0001FFFE + 1 carries only through the 64-bit sum.
  for (int x : {0, 1})
    for (int mrg : {0, 1}) {
      // With x clear, the operands named above add up to exactly 0xFFFFFFFF and do not carry, so
      // the pair of runs isolates the carry-in.
      xmad_flags f{false, false, false, false, false, bool(mrg), bool(x), true, 0};
      uint64_t w = mxd_word("XMAD_R", {{"x", x}, {"cc_set", 1}, {"mrg", mrg}});
      for (uint32_t c : {0u, 0x0001FFFEu, 0xFFFFFFFFu})
        mxd_add(cases, mxd_pairs(w, vals, [=](const mxd_in &in, mxd_out &o) { xmad_model(f, in, o); }, c, 4, "xmad.cc"));
    }
  mxd_check(cases);
}

TEST(MaxwellInt, XmadThreeInstructionProductIsTheLow32Bits) {
  const words vals = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x12345678, 0xFFFF0001, 0x0001FFFF};
  auto cases = mxd_pairs(mxd_word("XMAD_R", {{"rd", 3}, {"rc", 255}}), vals,  // lo x lo
                         [](const mxd_in &in, mxd_out &o) { o.d = in.a * in.b; });
  // The order matters, as the last step reads r3 and r5. r5 holds the low half of b above the low
  // 16 bits of a.lo * b.hi. The last step adds a.hi * b.lo << 16, r5 << 16 and r3; a.hi * b.hi
  // would start at bit 32 and is not needed. For a = 0x0001FFFF and b = 0xFFFF0001, r3 is 0xFFFF,
  // r5 is 0x00010001 and the sum is 0x0002FFFF.
  for (auto &c : cases)
    c.more = {mxd_word("XMAD_R", {{"rd", 5}, {"b_high", 1}, {"mrg", 1}, {"rc", 255}}),  // lo x hi, merged with b
              mxd_word("XMAD_R", {{"rb", 5}, {"a_high", 1}, {"b_high", 1}, {"psl", 1}, {"mode", 4}, {"rc", 3}})};
  mxd_check(cases);
}

// Signedness matters only for the four ordering conditions: 0xFFFFFFFF is below 0 when signed and
// above it when unsigned. 0 and anything above 7 are false, 7 is true.
static bool int_cmp(uint32_t cond, bool sgn, uint32_t a, uint32_t b) {
  int32_t x = (int32_t)a, y = (int32_t)b;
  switch (cond) {
    case 1: return sgn ? x < y : a < b;
    case 2: return a == b;
    case 3: return sgn ? x <= y : a <= b;
    case 4: return sgn ? x > y : a > b;
    case 5: return a != b;
    case 6: return sgn ? x >= y : a >= b;
    case 7: return true;
    default: return false;
  }
}

static bool combine(uint32_t op, bool a, bool b) { return op == 0 ? a && b : op == 1 ? a || b : a != b; }

TEST(MaxwellInt, IsetpIsetIcmpSel) {
  const words vals = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000};
  std::vector<mxd_case> cases;
  for (uint32_t cond = 0; cond < 8; cond++)
    for (int sgn : {0, 1}) {
      uint32_t bop = cond % 3;
      mxd_add(cases, mxd_pairs(mxd_word("ISETP_R", {{"cmp", cond}, {"signed", sgn}, {"p", 2}, {"q", 3}, {"pp", 0},
                                                    {"bop", bop}}),
                               vals, [=](const mxd_in &in, mxd_out &o) {
                                 bool c = int_cmp(cond, sgn, in.a, in.b), pp = in.preds & 1;
                                 // The second predicate combines the inverted comparison with pp;
                                 // it is not the inverse of the first result. With op 0 and pp
                                 // false, both come out false.
                                 o.preds = (o.preds & ~0xCu) | (uint32_t)combine(bop, c, pp) << 2 |
                                           (uint32_t)combine(bop, !c, pp) << 3;
                               }, 0, 0, "isetp"));
      // Each condition runs with both result formats, one for each signedness.
      int bf = (int)(cond & 1) ^ sgn;
      mxd_add(cases, mxd_pairs(mxd_word("ISET_R", {{"cmp", cond}, {"signed", sgn}, {"bf", bf}, {"pp", 0}, {"pp_neg", 1},
                                                     {"bop", 1}}),
                                 vals, [=](const mxd_in &in, mxd_out &o) {
                                   // pp_neg inverts predicate 0, so with op 1 a clear predicate
                                   // forces the result true whatever the comparison says.
                                   bool v = int_cmp(cond, sgn, in.a, in.b) || !(in.preds & 1);
                                   o.d = v ? (bf ? 0x3f800000u : 0xFFFFFFFFu) : 0u;
                                 }, 0, 0, "iset"));
      // ICMP compares c with zero and selects a or b. 0x80000000 is negative when signed but above
      // zero when unsigned.
      for (uint32_t c : {0u, 1u, 0x80000000u})
        mxd_add(cases, mxd_pairs(mxd_word("ICMP_R", {{"cmp", cond}, {"signed", sgn}}), vals,
                                 [=](const mxd_in &in, mxd_out &o) { o.d = int_cmp(cond, sgn, in.c, 0) ? in.a : in.b; },
                                 c, 0, "icmp"));
    }
  // Predicate 0 follows the parity of the case index. A batch has 5 * 5 = 25 cases, an odd number,
  // so the same pair gets the other value in the next batch.
  for (auto &c : cases) c.in.preds = (uint32_t)(&c - cases.data()) & 1;
  mxd_add(cases, mxd_pairs(mxd_word("SEL_R", {{"pp", 6}, {"pp_neg", 1}}), vals,
                           [](const mxd_in &in, mxd_out &o) { o.d = (in.preds & 64) ? in.b : in.a; }));
  // The SEL cases are the last 25, one per pair of vals, so this number must change if vals does.
  // They need bit 6 rather than bit 0, and because the predicate is negated a set bit selects b.
  for (size_t i = cases.size() - 25; i < cases.size(); i++) cases[i].in.preds = i & 1 ? 64 : 0;
  mxd_check(cases);
}

TEST(MaxwellInt, I2iSizesSaturationAndFlags) {
  const words vals = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x12345678, 0x80000000, 0xFFFFFFFF, 0xFFFF8001};
  std::vector<mxd_case> cases;
  for (uint32_t dst = 0; dst < 3; dst++)
    for (uint32_t src = 0; src < 3; src++)
      for (int bits : {0, 5, 7}) {
        // The three patterns are: 0, unsigned without saturation; 5, signed source saturated to an
        // unsigned range; 7, signed on both sides and saturated.
        bool ss = bits & 1, ds = bits & 2, sat = bits & 4;
        // The selector counts bytes: a byte source uses 0, 1 or 3, a halfword source 0 or 2, and a
        // full word 0.
        uint32_t sel = src == 2 ? 0 : src == 1 ? (bits & 1) * 2 : (uint32_t)bits % 4;
        // This loop runs once and only names a value: 0 for no modifier, 1 for abs, 2 for neg.
        // Adding dst takes each bits pattern through all three.
        for (int abs_neg : {(bits + (int)dst) % 3}) {
          uint64_t w = mxd_word("I2I_R", {{"dst_size", dst}, {"src_size", src}, {"src_signed", ss}, {"dst_signed", ds},
                                          {"sat", sat}, {"sel", sel}, {"abs", abs_neg == 1}, {"neg", abs_neg == 2},
                                          {"cc_set", 1}});
          for (uint32_t b : vals) {
            mxd_in in;
            in.b = b;
            cases.push_back({w, in, [=](const mxd_in &i, mxd_out &o) {
                               uint32_t raw = i.b >> (8 * sel);
                               // The narrow casts cut raw to the selected piece and extend its
                               // sign: byte 0x80 becomes -128 when signed and 128 otherwise.
                               int64_t v = src == 0   ? (ss ? (int8_t)raw : (int64_t)(raw & 0xFF))
                                           : src == 1 ? (ss ? (int16_t)raw : (int64_t)(raw & 0xFFFF))
                                                      : (int32_t)i.b;  // "int(%s)" of the 32-bit source
                               int32_t x = (int32_t)v;
                               // Abs works at 32 bits, so a byte of -128 becomes 128 and can then
                               // be clamped to 127. 0x80000000 stays itself, since the negation
                               // wraps.
                               if (abs_neg == 1) x = x < 0 ? (int32_t)(0u - (uint32_t)x) : x;
                               if (abs_neg == 2) x = (int32_t)(0u - (uint32_t)x);
                               uint32_t r;
                               // A 32-bit destination ignores sat. Narrower ones are masked or
                               // clamped as signed values, so -1 clamps to 0 for an unsigned
                               // range, and a signed -128 is stored sign-extended as 0xFFFFFF80.
                               if (dst == 2) r = (uint32_t)x;
                               else if (!sat) r = (uint32_t)x & (dst == 1 ? 0xFFFFu : 0xFFu);
                               else if (dst == 1) r = (uint32_t)(ds ? std::clamp(x, -32768, 32767) : std::clamp(x, 0, 65535));
                               else r = (uint32_t)(ds ? std::clamp(x, -128, 127) : std::clamp(x, 0, 255));
                               o.d = r;
                               // The flags come from the final 32-bit result, with the carry kept.
                               // An unsaturated byte 0x80 is not negative because bit 31 is clear,
                               // while the saturated 0xFFFFFF80 sets bit 1.
                               o.cc = (o.cc & 4) | (r == 0 ? 1u : 0u) | ((int32_t)r < 0 ? 2u : 0u);
                             },
                             "i2i", {}});
          }
        }
      }
  mxd_check(cases);
}
