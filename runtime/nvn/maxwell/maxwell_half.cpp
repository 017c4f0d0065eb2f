// Half-precision pairs: HADD2, HMUL2, HFMA2 in all their operand forms and the register forms of HSETP2 and
// HSET2. Lanes are unpacked to a vec2 of floats with the prelude's hx and packed back with hpack, so each
// lane is rounded to half precision only when it is stored.
#include "nvn/maxwell/maxwell_internal.h"

static mx_op half_operand(const char *v, uint32_t lanes, bool neg_flag, bool abs_flag) {
  mx_op o = mx_opf("hx(%s, %uu)", v, lanes);
  if (neg_flag && abs_flag) return mx_opf("(-abs(%s))", o.s);
  if (abs_flag) return mx_opf("abs(%s)", o.s);
  if (neg_flag) return mx_opf("(-%s)", o.s);
  return o;
}

// Two halves of 10 and 9 bits (the second with bit 56 as its sign), each shifted up past six zero bits.
static mx_op pair_immediate(uint64_t w) {
  uint32_t lo = mx_bits(w, 20, 10) << 6, hi = (mx_bits(w, 30, 9) << 6) | (uint32_t)mx_bit(w, 56) << 15;
  return mx_opf("0x%08xu", hi << 16 | lo);
}

static mx_op constant(translation_context *c, uint64_t w) {
  return mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
}

static void write_half(translation_context *c, const char *value, bool sat, uint32_t merge, uint32_t rd) {
  if (rd == MX_RZ) return;
  mx_op v = sat ? mx_opf("saturate(%s)", value) : mx_opf("%s", value);
  mx_op d = mx_reg(c, rd);
  mx_op e = mx_opf("hpack(%s, %uu, %s)", v.s, merge, d.s);
  mx_write_reg(c, rd, e.s);
}

// The A operand of the register, constant and pair-immediate forms.
static mx_op a_operand(translation_context *c, uint64_t w, int neg_bit) {
  return half_operand(mx_reg(c, mx_bits(w, 8, 8)).s, mx_bits(w, 47, 2), neg_bit >= 0 && mx_bit(w, neg_bit), mx_bit(w, 44));
}

static mx_op b_register(translation_context *c, uint64_t w, bool with_neg) {
  return half_operand(mx_reg(c, mx_bits(w, 20, 8)).s, mx_bits(w, 28, 2), with_neg && mx_bit(w, 31), mx_bit(w, 30));
}

// HADD2 and HMUL2 share their forms; only the operator and HMUL2's missing negations differ.
static bool add_or_mul(translation_context *c, uint64_t w, bool mul) {
  uint32_t top = mx_bits(w, 56, 8), rd = mx_bits(w, 0, 8);
  const char *op = mul ? "*" : "+";
  mx_op a, b;
  if (mx_bits(w, 51, 13) == (mul ? 0x0BA1u : 0x0BA2u)) {  // register
    a = a_operand(c, w, mul ? 31 : 43);
    b = b_register(c, w, !mul);
    mx_op v = mx_opf("(%s %s %s)", a.s, op, b.s);
    write_half(c, v.s, mx_bit(w, 32), mx_bits(w, 49, 2), rd);
    return true;
  }
  if (top <= 0x2D) {  // 32-bit immediate: lanes 53-54, no merge
    mx_op ra = mx_reg(c, mx_bits(w, 8, 8));
    a = half_operand(ra.s, mx_bits(w, 53, 2), !mul && mx_bit(w, 56), false);
    mx_op imm = mx_opf("0x%08xu", mx_bits(w, 20, 32));
    b = half_operand(imm.s, 0, false, false);
    mx_op v = mx_opf("(%s %s %s)", a.s, op, b.s);
    write_half(c, v.s, mx_bit(w, 52), 0, rd);
    return true;
  }
  a = a_operand(c, w, 43);
  if (mx_bit(w, 55)) b = half_operand(constant(c, w).s, 1, !mul && mx_bit(w, 56), mx_bit(w, 54));
  else b = half_operand(pair_immediate(w).s, 0, false, false);
  mx_op v = mx_opf("(%s %s %s)", a.s, op, b.s);
  write_half(c, v.s, mx_bit(w, 52), mx_bits(w, 49, 2), rd);
  return true;
}

bool mx_hadd2(translation_context *c, uint64_t w) { return add_or_mul(c, w, false); }
bool mx_hmul2(translation_context *c, uint64_t w) { return add_or_mul(c, w, true); }

bool mx_hfma2(translation_context *c, uint64_t w) {
  uint32_t top5 = mx_bits(w, 59, 5), rd = mx_bits(w, 0, 8);
  mx_op ra = mx_reg(c, mx_bits(w, 8, 8));
  mx_op a = half_operand(ra.s, mx_bits(w, 47, 2), false, false), b, cv;
  uint32_t merge = mx_bits(w, 49, 2);
  bool sat = mx_bit(w, 52);
  if (mx_bits(w, 51, 13) == 0x0BA0) {  // register
    b = half_operand(mx_reg(c, mx_bits(w, 20, 8)).s, mx_bits(w, 28, 2), mx_bit(w, 31), false);
    cv = half_operand(mx_reg(c, mx_bits(w, 39, 8)).s, mx_bits(w, 35, 2), mx_bit(w, 30), false);
    sat = mx_bit(w, 32);
  } else if (top5 == 0x05) {  // 32-bit immediate, C is the destination; its A lanes sit above the immediate
    a = half_operand(ra.s, mx_bits(w, 53, 2), false, false);
    mx_op imm = mx_opf("0x%08xu", mx_bits(w, 20, 32));
    b = half_operand(imm.s, 0, false, false);
    cv = half_operand(mx_reg(c, rd).s, 0, false, false);
    merge = 0;
    sat = false;
  } else {
    mx_op creg = half_operand(mx_reg(c, mx_bits(w, 39, 8)).s, mx_bits(w, 53, 2), false, false);
    if (top5 == 0x0C) {  // constant C: B is the register, with its negation in bit 56
      b = half_operand(mx_reg(c, mx_bits(w, 39, 8)).s, mx_bits(w, 53, 2), mx_bit(w, 56), false);
      cv = half_operand(constant(c, w).s, 1, mx_bit(w, 51), false);
    } else {
      b = mx_bit(w, 55) ? half_operand(constant(c, w).s, 1, mx_bit(w, 56), false)
                        : half_operand(pair_immediate(w).s, 0, false, false);
      cv = mx_bit(w, 51) ? mx_opf("(-%s)", creg.s) : creg;
    }
  }
  mx_op v = mx_opf("fma(%s, %s, %s)", a.s, b.s, cv.s);
  write_half(c, v.s, sat, merge, rd);
  return true;
}

// The comparisons' opening: both operands, the predicate, and the per-lane results l and h.
static void compare_lanes(translation_context *c, uint64_t w) {
  mx_op a = a_operand(c, w, 43);
  mx_op b = b_register(c, w, true);
  mx_op pp = mx_pred(c, mx_bits(w, 39, 3), mx_bit(w, 42));
  uint32_t cond = mx_bits(w, 35, 4);
  mx_putf(&c->body, "    { float2 hx_ = %s, hy_ = %s; bool pp = %s;\n", a.s, b.s, pp.s);
  mx_op l = mx_float_compare(cond, "hx_.x", "hy_.x"), h = mx_float_compare(cond, "hx_.y", "hy_.y");
  mx_putf(&c->body, "      bool l = %s, h = %s;\n", l.s, h.s);
}

bool mx_hsetp2(translation_context *c, uint64_t w) {
  compare_lanes(c, w);
  const char *op = mx_pred_combine(mx_bits(w, 45, 2));
  if (mx_bit(w, 49)) mx_put(&c->body, "      l = l && h; h = !l;\n");
  uint32_t p = mx_bits(w, 3, 3), q = mx_bits(w, 0, 3);
  if (p != MX_PT) mx_putf(&c->body, "      %s = l %s pp;\n", mx_pred(c, p, false).s, op);
  if (q != MX_PT) mx_putf(&c->body, "      %s = h %s pp;\n", mx_pred(c, q, false).s, op);
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_hset2(translation_context *c, uint64_t w) {
  compare_lanes(c, w);
  const char *op = mx_pred_combine(mx_bits(w, 45, 2));
  uint32_t rd = mx_bits(w, 0, 8);
  if (rd != MX_RZ) {
    mx_putf(&c->body, "      l = l %s pp; h = h %s pp;\n", op, op);
    mx_write_reg(c, rd,
                 mx_bit(w, 49) ? "(l ? 0x3c00u : 0u) | (h ? 0x3c000000u : 0u)" : "(l ? 0xFFFFu : 0u) | (h ? 0xFFFF0000u : 0u)",
                 6);
  }
  mx_put(&c->body, "    }\n");
  return true;
}
