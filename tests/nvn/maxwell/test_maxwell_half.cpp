// Half-precision pairs against a CPU model on lavapipe: lanes are widened to float, computed in float and
// rounded to half (to nearest even) only when stored, as the translation does; merge modes 0-3, lane
// selectors, the pair immediate, saturation and the comparisons with bit 49.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nvn/maxwell/maxwell_diff.h"

using words = std::vector<uint32_t>;

// Lane pairs over the half extremes: +-1, +-65504, the smallest denormal, -0, inf, NaN, 0.5, 3.14.
static const words hvals = {0xBC003C00, 0xFBFF7BFF, 0x80000001, 0x7E007C00, 0x42483800, 0x7BFF3C00, 0x3C00FC00, 0x00000000};

// Only the low 16 bits are used, so a high lane must be shifted down first. Widening is exact for
// finite halves: the denormal 0x0001 arrives as 2^-24 and is not flushed.
static float h2f(uint32_t h) {
  _Float16 v;
  uint16_t b = (uint16_t)h;
  memcpy(&v, &b, 2);
  return (float)v;
}

// The narrowing cast does the one rounding to half. Finite floats too large for a half become
// infinity, so 131008 gives 0x7C00. The upper 16 bits of the result are zero, which hpack needs
// when it ORs lanes together.
static uint32_t f2h(float f) {
  _Float16 v = (_Float16)f;
  uint16_t b;
  memcpy(&b, &v, 2);
  return b;
}

struct lanes {
  float x, y;
};

// For 0xBC003C00, selector 0 gives {1, -1}, 2 gives {1, 1} and 3 gives {-1, -1}. Selector 1 skips
// the half conversion and copies the whole word as one float.
static lanes hx(uint32_t v, uint32_t sel) {
  float f;
  memcpy(&f, &v, 4);
  lanes h{h2f(v & 0xFFFF), h2f(v >> 16)};
  return sel == 1 ? lanes{f, f} : sel == 2 ? lanes{h.x, h.x} : sel == 3 ? lanes{h.y, h.y} : h;
}

// NaN needs its own test because std::min(NaN, 1.0f) returns NaN. The <= sends -0 to +0 as well.
static float sat(float v) { return std::isnan(v) || v <= 0.0f ? 0.0f : std::min(v, 1.0f); }

// Merge 1 stores r.x as a full float and drops r.y, so nothing is rounded to half. Merges 2 and 3
// replace one half of old: with old 0x3555C4D2 and a lane of 1.0 they give 0x35553C00 and
// 0x3C00C4D2.
static uint32_t hpack(lanes r, uint32_t merge, uint32_t old) {
  uint32_t fx;
  memcpy(&fx, &r.x, 4);
  if (merge == 1) return fx;
  if (merge == 2) return (old & 0xFFFF0000u) | f2h(r.x);
  if (merge == 3) return (old & 0xFFFFu) | f2h(r.y) << 16;
  return f2h(r.x) | f2h(r.y) << 16;
}

// The absolute value is taken before the sign flip, so both flags together would give -|v|.
static lanes neg_abs(lanes v, bool neg, bool abs_flag) {
  if (abs_flag) v = {std::fabs(v.x), std::fabs(v.y)};
  return neg ? lanes{-v.x, -v.y} : v;
}

TEST(MaxwellHalf, AddMulFmaMergesLanesAndSaturation) {
  std::vector<mxd_case> cases;
  for (uint32_t merge = 0; merge < 4; merge++)
    for (uint32_t la : {0u, 2u, 3u}) {
      // A sum of 1 is turned into 0, because selector 1 means a 32-bit float and has its own case
      // below. Merge 3 with la 2 gives 5 % 4 = 1, so lb becomes 0.
      uint32_t lb = (la + merge) % 4 == 1 ? 0 : (la + merge) % 4;
      // The two flags are reused with different meanings: s is saturation for HADD2 and neg_a for
      // HMUL2, while neg drives neg_b, abs_b and neg_c in turn.
      bool s = merge == 0 && la == 3, neg = la == 2;
      mxd_add(cases, mxd_pairs(mxd_word("HADD2_R", {{"merge", merge}, {"lanes_a", la}, {"lanes_b", lb}, {"sat", s}, {"neg_b", neg}}),
                               hvals, [=](const mxd_in &in, mxd_out &o) {
                                 lanes a = hx(in.a, la), b = neg_abs(hx(in.b, lb), neg, false);
                                 // The sum stays in float until hpack. 65504 + 65504 is 131008
                                 // here, which merge 1 keeps and the other modes turn into
                                 // infinity.
                                 lanes r{a.x + b.x, a.y + b.y};
                                 if (s) r = {sat(r.x), sat(r.y)};
                                 o.d = hpack(r, merge, in.d);
                               }, 0, 0, "hadd2"));
      mxd_add(cases, mxd_pairs(mxd_word("HMUL2_R", {{"merge", merge}, {"lanes_a", la}, {"abs_b", neg}, {"neg_a", s}}), hvals,
                               [=](const mxd_in &in, mxd_out &o) {
                                 lanes a = neg_abs(hx(in.a, la), s, false), b = neg_abs(hx(in.b, 0), false, neg);
                                 o.d = hpack({a.x * b.x, a.y * b.y}, merge, in.d);
                               }, 0, 0, "hmul2"));
      mxd_add(cases, mxd_pairs(mxd_word("HFMA2_R", {{"merge", merge}, {"lanes_a", la}, {"neg_c", neg}}), hvals,
                               [=](const mxd_in &in, mxd_out &o) {
                                 // C is 0xC0004400, so the addends are 4.0 in the low lane and
                                 // -2.0 in the high one, with signs swapped when neg is set.
                                 lanes a = hx(in.a, la), b = hx(in.b, 0), c = neg_abs(hx(in.c, 0), neg, false);
                                 // Two 11-bit half significands multiply to at most 22 bits, which
                                 // a float holds exactly, so for finite lanes only the addition
                                 // can round in either form.
                                 lanes fused{std::fma(a.x, b.x, c.x), std::fma(a.y, b.y, c.y)};
                                 lanes split{a.x * b.x + c.x, a.y * b.y + c.y};
                                 o.d = hpack(fused, merge, in.d);
                                 o.alt_d = {hpack(split, merge, in.d)};
                               }, 0xC0004400, 0, "hfma2"));
    }
  // Selector 1 reads the register as one 32-bit float in both lanes.
  mxd_add(cases, mxd_pairs(mxd_word("HADD2_R", {{"lanes_a", 1}}), {0x3F800000, 0xC0490FDB, 0x477FE000}, [](const mxd_in &in, mxd_out &o) {
    lanes a = hx(in.a, 1), b = hx(in.b, 0);
    o.d = hpack({a.x + b.x, a.y + b.y}, 0, in.d);
  }));
  // The pair immediate: 1.0 (0x3C00) low and -2.0 (0xC000) high, six low mantissa bits zero.
  mxd_add(cases, mxd_pairs(mxd_word("HADD2_I", {{"imm_lo", 0x3C00 >> 6}, {"imm_hi", (0xC000 >> 6) & 0x1FF}, {"imm_sign", 1}}),
                           hvals, [](const mxd_in &in, mxd_out &o) {
                             lanes a = hx(in.a, 0);
                             o.d = hpack({a.x + 1.0f, a.y - 2.0f}, 0, in.d);
                           }));
  // The addend is the old destination, read from in.d, so this case depends on the value stored
  // into every case below.
  mxd_add(cases, mxd_pairs(mxd_word("HFMA2_32I", {{"imm32", 0x40003C00}}), hvals, [](const mxd_in &in, mxd_out &o) {
    lanes a = hx(in.a, 0), c = hx(in.d, 0);
    o.d = hpack({std::fma(a.x, 1.0f, c.x), std::fma(a.y, 2.0f, c.y)}, 0, in.d);
    o.alt_d = {hpack({a.x * 1.0f + c.x, a.y * 2.0f + c.y}, 0, in.d)};
  }));
  // The models read d from their argument when they run, so setting it after the cases are built
  // still reaches them. Two different non-zero halves make a merge that keeps the wrong one show
  // up.
  for (auto &c : cases) c.in.d = 0x3555C4D2;
  mxd_check(cases, MXD_HALVES);
}

// Conditions 9 to 14 reuse comparisons 1 to 6 and are also true when an operand is NaN: 9 with a
// NaN becomes k = 1, a < b is false, and nan makes the result true. 7 asks for no NaN, 8 for at
// least one.
static bool fcmp(uint32_t cond, float a, float b) {
  bool nan = std::isnan(a) || std::isnan(b);
  uint32_t k = cond >= 9 && cond <= 14 ? cond - 8 : cond;
  bool r = k == 1 ? a < b : k == 2 ? a == b : k == 3 ? a <= b : k == 4 ? a > b : k == 5 ? a != b : k == 6 ? a >= b : false;
  if (cond == 7) return !nan;
  if (cond == 8) return nan;
  if (cond == 15) return true;
  return cond >= 9 && cond <= 14 ? r || nan : r;
}

static bool combine(uint32_t op, bool a, bool b) { return op == 0 ? a && b : op == 1 ? a || b : a != b; }

TEST(MaxwellHalf, Hsetp2AndHset2WithBit49) {
  std::vector<mxd_case> cases;
  for (uint32_t cond = 0; cond < 16; cond++) {
    // Deriving both and op from cond varies them without a full cross product; condition 6 gives
    // both = 1 and op = 0.
    int both = (int)(cond >> 1) & 1;
    uint32_t op = cond % 3;
    {
      mxd_add(cases, mxd_pairs(mxd_word("HSETP2_R", {{"cmp", cond}, {"both", both}, {"p", 1}, {"q", 2}, {"pp", 0}, {"bop", op}}),
                               hvals, [=](const mxd_in &in, mxd_out &o) {
                                 lanes a = hx(in.a, 0), b = hx(in.b, 0);
                                 bool l = fcmp(cond, a.x, b.x), h = fcmp(cond, a.y, b.y), pp = in.preds & 1;
                                 // The order matters: h is the inverse of the l just updated.
                                 // Lanes true and false give l = false, then h = true.
                                 if (both) l = l && h, h = !l;
                                 // Only bits 1 and 2, the destinations p and q, are cleared and
                                 // rewritten.
                                 o.preds = (o.preds & ~6u) | (uint32_t)combine(op, l, pp) << 1 | (uint32_t)combine(op, h, pp) << 2;
                               }, 0, 0, "hsetp2"));
      // Conditions 1, 4, 7, 10 and 13 all give op 1 (or); condition 8 adds op 2 (xor).
      if (cond % 3 == 1 || cond == 8) mxd_add(cases, mxd_pairs(mxd_word("HSET2_R", {{"cmp", cond}, {"bf", both}, {"pp", 0}, {"pp_neg", 1}, {"bop", op}}), hvals,
                               [=](const mxd_in &in, mxd_out &o) {
                                 lanes a = hx(in.a, 0), b = hx(in.b, 0);
                                 bool pp = !(in.preds & 1);
                                 bool l = combine(op, fcmp(cond, a.x, b.x), pp), h = combine(op, fcmp(cond, a.y, b.y), pp);
                                 // With bf a true lane is the half 1.0 (0x3C00), otherwise all
                                 // ones, so a true low lane alone gives 0x3C00 or 0xFFFF.
                                 o.d = both ? (l ? 0x3C00u : 0u) | (h ? 0x3C000000u : 0u) : (l ? 0xFFFFu : 0u) | (h ? 0xFFFF0000u : 0u);
                               }, 0, 0, "hset2"));
    }
  }
  uint32_t k = 0;
  // Predicate 0 changes after every third case, so the list runs 0, 0, 0, 1, 1, 1 and so on.
  for (auto &c : cases) c.in.preds = (k++ / 3) & 1;
  mxd_check(cases);
}
