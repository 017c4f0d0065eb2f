// 32-bit float arithmetic and comparisons: FADD, FMUL, FFMA and their 32-bit immediate forms, FMNMX,
// MUFU, RRO, FSET, FSETP, FCMP and FSWZADD, with the float condition texts the half-precision comparisons
// share. Values are computed on floats and stored back as their bits.
#include "nvn/maxwell/maxwell_internal.h"

// Builds GLSL expression texts for 32-bit float arithmetic and comparisons. Handlers decode
// registers, constants and immediates as uint texts, wrap them as floats with optional absolute
// value and negation, and combine them. Arithmetic results usually go through write_float, which
// saturates on request and turns the value back into bits. Comparisons get a boolean text from
// mx_float_compare and use it for a select, a register value or a predicate pair. The fmz_live
// marks kept by the driver decide whether a multiplication needs its zero-factor form.
mx_op mx_float_result(const char *value, bool saturate) {
  return saturate ? mx_opf("as_type<uint>(saturate(%s))", value) : mx_opf("as_type<uint>(%s)", value);
}

mx_op mx_float_compare(uint32_t cond, const char *a, const char *b) {
  static const char *const ops[6] = {"<", "==", "<=", ">", "!=", ">="};
  // Codes 1 to 6 use the plain operator, 7 asks for two numbers and 8 for at least one NaN. Codes
  // 9 to 14 repeat the operators but also hold on NaN: 4 is a > b, 12 is a > b or either one NaN.
  cond &= 15;
  if (cond == 0) return mx_opf("false");
  if (cond == 15) return mx_opf("true");
  if (cond <= 6) return mx_opf("(%s %s %s)", a, ops[cond - 1], b);
  if (cond == 7) return mx_opf("(!isnan(%s) && !isnan(%s))", a, b);
  if (cond == 8) return mx_opf("(isnan(%s) || isnan(%s))", a, b);
  return mx_opf("((%s %s %s) || isnan(%s) || isnan(%s))", a, ops[cond - 9], b, a, b);
}

static mx_op reg_float(translation_context *c, uint32_t r, bool abs_flag, bool neg_flag) {
  return mx_as_float(mx_reg(c, r).s, abs_flag, neg_flag);
}

static mx_op b_float(translation_context *c, uint64_t w, bool abs_flag, bool neg_flag) {
  return mx_as_float(mx_float_b(c, w).s, abs_flag, neg_flag);
}

static void write_float(translation_context *c, uint64_t w, const char *value, bool saturate) {
  mx_op e = mx_float_result(value, saturate);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
}

// Multiply-by-zero is honoured only where a register may still hold a texture result of a vertex shader,
// whose infinities the guest expected a zero factor to cancel.
static bool fmz_applies(translation_context *c, uint32_t mode, uint32_t ra, int rb) {
  // Only mode 1 asks for this. An rb of -1 means that b is a constant or immediate and has no mark
  // to test.
  if (mode != 1 || c->stage == MAXWELL_COMPUTE) return false;
  return (ra < 256 && c->fmz_live[ra]) || (rb >= 0 && rb < 256 && c->fmz_live[rb]);
}

bool mx_fadd(translation_context *c, uint64_t w) {
  mx_op a = reg_float(c, mx_bits(w, 8, 8), mx_bit(w, 46), mx_bit(w, 48));
  mx_op b = b_float(c, w, mx_bit(w, 49), mx_bit(w, 45));
  mx_op v = mx_opf("(%s + %s)", a.s, b.s);
  write_float(c, w, v.s, mx_bit(w, 50));
  return true;
}

bool mx_fadd32i(translation_context *c, uint64_t w) {
  mx_op a = reg_float(c, mx_bits(w, 8, 8), mx_bit(w, 54), mx_bit(w, 56));
  // The immediate is a complete float in bits 20 to 51, which pushes the modifier flags above it,
  // to places unlike those in mx_fadd.
  mx_op imm = mx_opf("0x%08xu", mx_bits(w, 20, 32));
  mx_op b = mx_as_float(imm.s, mx_bit(w, 57), mx_bit(w, 53));
  mx_op v = mx_opf("(%s + %s)", a.s, b.s);
  write_float(c, w, v.s, false);
  return true;
}

// Indexed by the three-bit scale field: 1 to 3 divide by 2, 4 and 8, while 4 to 6 multiply by 8, 4
// and 2. Field 3 therefore scales by 0.125.
static const char *const fmul_scale[8] = {"", " * 0.5f", " * 0.25f", " * 0.125f", " * 8.0f", " * 4.0f", " * 2.0f", ""};

bool mx_fmul(translation_context *c, uint64_t w) {
  uint32_t ra = mx_bits(w, 8, 8);
  // Bits 20 to 27 name a register only in the register form; in the others they belong to an
  // offset or an immediate and must not index fmz_live.
  int rb = mx_bits(w, 60, 4) == 5 ? (int)mx_bits(w, 20, 8) : -1;
  mx_op a = reg_float(c, ra, false, false);
  // One flag is enough for the sign, since negating b negates the whole product.
  mx_op b = b_float(c, w, false, mx_bit(w, 48));
  const char *scale = fmul_scale[mx_bits(w, 41, 3)];
  mx_op v = fmz_applies(c, mx_bits(w, 44, 2), ra, rb) ? mx_opf("(fmz_mul(%s, %s)%s)", a.s, b.s, scale)
                                                        : mx_opf("(%s * %s%s)", a.s, b.s, scale);
  write_float(c, w, v.s, mx_bit(w, 50));
  return true;
}

bool mx_fmul32i(translation_context *c, uint64_t w) {
  mx_op a = reg_float(c, mx_bits(w, 8, 8), false, false);
  mx_op v = mx_opf("(%s * as_type<float>(0x%08xu))", a.s, mx_bits(w, 20, 32));
  write_float(c, w, v.s, mx_bit(w, 55));
  return true;
}

bool mx_ffma(translation_context *c, uint64_t w) {
  uint32_t ra = mx_bits(w, 8, 8);
  mx_op bu, cu;
  mx_ffma_operands(c, w, &bu, &cu);
  // Must match the test in mx_ffma_operands: when the constant is the addend, b is the register at
  // bit 39, and its mark is the one to check.
  bool constant_c = mx_bits(w, 59, 5) == 0x0A && mx_bits(w, 56, 3) != 0;
  int rb = constant_c ? (int)mx_bits(w, 39, 8) : mx_bits(w, 60, 4) == 5 ? (int)mx_bits(w, 20, 8) : -1;
  mx_op a = reg_float(c, ra, false, false);
  mx_op b = mx_as_float(bu.s, false, mx_bit(w, 48));
  mx_op cf = mx_as_float(cu.s, false, mx_bit(w, 49));
  mx_op v = fmz_applies(c, mx_bits(w, 53, 2), ra, rb) ? mx_opf("fmz_fma(%s, %s, %s)", a.s, b.s, cf.s)
                                                        : mx_opf("fma(%s, %s, %s)", a.s, b.s, cf.s);
  write_float(c, w, v.s, mx_bit(w, 50));
  return true;
}

bool mx_ffma32i(translation_context *c, uint64_t w) {
  mx_op a = reg_float(c, mx_bits(w, 8, 8), false, mx_bit(w, 56));
  mx_op imm = mx_opf("0x%08xu", mx_bits(w, 20, 32));
  mx_op b = mx_as_float(imm.s, false, false);
  // The immediate covers the usual addend field, so the destination register doubles as the
  // addend; its old value is read in the same statement that overwrites it.
  mx_op cf = reg_float(c, mx_bits(w, 0, 8), false, mx_bit(w, 57));
  mx_op v = mx_opf("fma(%s, %s, %s)", a.s, b.s, cf.s);
  write_float(c, w, v.s, mx_bit(w, 55));
  return true;
}

bool mx_fmnmx(translation_context *c, uint64_t w) {
  mx_op p = mx_pred(c, mx_bits(w, 39, 3), mx_bit(w, 42));
  mx_op a = reg_float(c, mx_bits(w, 8, 8), mx_bit(w, 46), mx_bit(w, 48));
  mx_op b = b_float(c, w, mx_bit(w, 49), mx_bit(w, 45));
  // A true predicate selects the minimum. With PT the choice is fixed in the text: plain gives the
  // minimum, negated the maximum.
  mx_op v = mx_opf("(%s ? fmin(%s, %s) : fmax(%s, %s))", p.s, a.s, b.s, a.s, b.s);
  write_float(c, w, v.s, false);
  return true;
}

bool mx_mufu(translation_context *c, uint64_t w) {
  static const char *const fns[9] = {"cos(%s)",  "sin(%s)", "exp2(%s)", "log2(%s)", "(1.0f / %s)",
                                     "rsqrt(%s)", nullptr,  nullptr,    "sqrt(%s)"};
  uint32_t f = mx_bits(w, 20, 4);
  // Entries 6 and 7 are null and the table ends at 8, so the check must come before fns[f] is used
  // as a format.
  if (f > 8 || !fns[f]) {
    mx_fail(c, "mufu %d", (int)f);
    return true;
  }
  mx_op a = reg_float(c, mx_bits(w, 8, 8), mx_bit(w, 46), mx_bit(w, 48));
  mx_op v = mx_opf(fns[f], a.s);
  write_float(c, w, v.s, mx_bit(w, 50));
  return true;
}

bool mx_rro(translation_context *c, uint64_t w) {
  // The operand passes through without range reduction, because mx_mufu hands its input to sin,
  // cos and exp2 as an ordinary float. Only the sign and absolute value flags take effect.
  mx_op b = b_float(c, w, mx_bit(w, 49), mx_bit(w, 45));
  write_float(c, w, b.s, false);
  return true;
}

bool mx_fset(translation_context *c, uint64_t w) {
  mx_op a = reg_float(c, mx_bits(w, 8, 8), mx_bit(w, 54), mx_bit(w, 43));
  mx_op b = b_float(c, w, mx_bit(w, 44), mx_bit(w, 53));
  mx_op cmp = mx_float_compare(mx_bits(w, 48, 4), a.s, b.s);
  mx_op e = mx_compare_value(c, w, cmp.s, 52);
  // The flags are set before the register write because e may read the destination; writing first
  // would change its operands when both are the same register.
  if (mx_bit(w, 47)) mx_set_zs(c, e.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_fsetp(translation_context *c, uint64_t w) {
  mx_op a = reg_float(c, mx_bits(w, 8, 8), mx_bit(w, 7), mx_bit(w, 43));
  mx_op b = b_float(c, w, mx_bit(w, 44), mx_bit(w, 6));
  mx_op cmp = mx_float_compare(mx_bits(w, 48, 4), a.s, b.s);
  // The comparison is passed on as text; this instruction writes predicates and no general
  // register.
  mx_set_pred_pair(c, w, "cmp", cmp.s);
  return true;
}

bool mx_fcmp(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8)), b, cu;
  // In this encoding the constant buffer supplies the value tested against zero, and b moves to
  // the register field at bit 39.
  if (mx_bits(w, 52, 12) == 0x53A) {
    cu = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
    b = mx_reg(c, mx_bits(w, 39, 8));
  } else {
    b = mx_float_b(c, w);
    cu = mx_reg(c, mx_bits(w, 39, 8));
  }
  mx_op cf = mx_as_float(cu.s, false, false);
  mx_op cmp = mx_float_compare(mx_bits(w, 48, 4), cf.s, "0.0f");
  // The selected operands stay uint texts, so their bits are copied unchanged even when they hold
  // integers or NaNs.
  mx_op e = mx_opf("(%s ? %s : %s)", cmp.s, a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_fswzadd(translation_context *c, uint64_t w) {
  mx_op a = reg_float(c, mx_bits(w, 8, 8), false, false);
  mx_op b = reg_float(c, mx_bits(w, 20, 8), false, false);
  // Outside the fragment stage the mask in bits 28 to 35 is ignored and the result is a plain sum.
  mx_op e = c->stage == MAXWELL_FRAGMENT
                ? mx_opf("as_type<uint>(fswzadd(%s, %s, 0x%02xu, lane))", a.s, b.s, mx_bits(w, 28, 8))
                : mx_opf("as_type<uint>(%s + %s)", a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}
