// Conversions between floats, halves and integers: F2F, F2I and I2F. F2I clamps to bounds that a float can
// hold exactly, so the conversion never leaves the integer range.
#include "nvn/maxwell/maxwell_internal.h"

static const char *const round_fn[4] = {"rint", "floor", "ceil", "trunc"};

static mx_op float_mods(mx_op v, bool abs_flag, bool neg_flag) {
  if (abs_flag && neg_flag) return mx_opf("(-abs(%s))", v.s);
  if (abs_flag) return mx_opf("abs(%s)", v.s);
  if (neg_flag) return mx_opf("(-%s)", v.s);
  return v;
}

// The float source of F2F and F2I: a half of B (format 1, the high half with bit 41) or B as a float.
static mx_op float_source(translation_context *c, uint64_t w) {
  mx_op b = mx_float_b(c, w);
  bool abs_flag = mx_bit(w, 49), neg_flag = mx_bit(w, 45);
  if (mx_bits(w, 10, 2) != 1) return mx_as_float(b.s, abs_flag, neg_flag);
  return float_mods(mx_opf("h2f((%s >> %du) & 0xFFFFu)", b.s, mx_bit(w, 41) ? 16 : 0), abs_flag, neg_flag);
}

bool mx_f2f(translation_context *c, uint64_t w) {
  mx_op v = float_source(c, w);
  if (mx_bit(w, 42)) v = mx_opf("%s(%s)", round_fn[mx_bits(w, 39, 2)], v.s);
  bool sat = mx_bit(w, 50);
  uint32_t rd = mx_bits(w, 0, 8);
  if (mx_bits(w, 8, 2) == 1) {
    if (sat) v = mx_opf("saturate(%s)", v.s);
    mx_op e = mx_opf("(packHalf2x16(vec2(%s, 0.0f)))", v.s);
    mx_write_reg(c, rd, e.s);
    return true;
  }
  mx_op e = mx_float_result(v.s, sat);
  mx_write_reg(c, rd, e.s);
  return true;
}

bool mx_f2i(translation_context *c, uint64_t w) {
  mx_op v = float_source(c, w);
  bool is_signed = mx_bit(w, 12), half = mx_bits(w, 8, 2) == 1;
  const char *fn = round_fn[mx_bits(w, 39, 2)];
  mx_op e;
  if (half)
    e = is_signed ? mx_opf("uint(int(clamp(%s(f2i), -32768.0f, 32767.0f)))", fn)
                  : mx_opf("uint(clamp(%s(f2i), 0.0f, 65535.0f))", fn);
  else
    e = is_signed ? mx_opf("uint(int(clamp(%s(f2i), -2147483648.0f, 2147483520.0f)))", fn)
                  : mx_opf("uint(clamp(%s(f2i), 0.0f, 4294967040.0f))", fn);
  // clamp() passes NaN through and int(NaN) is undefined; the console converts NaN to 0.
  mx_putf(&c->body, "    { float f2i = %s;\n", v.s);
  mx_op guarded = mx_opf("(isnan(f2i) ? 0u : %s)", e.s);
  mx_write_reg(c, mx_bits(w, 0, 8), guarded.s, 6);
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_i2f(translation_context *c, uint64_t w) {
  mx_op b = mx_int_b(c, w);
  bool is_signed = mx_bit(w, 13);
  int shift = 8 * (int)mx_bits(w, 41, 2);
  mx_op v;
  switch (mx_bits(w, 10, 2)) {
    case 0: v = is_signed ? mx_opf("int(char((%s >> %d) & 0xFF))", b.s, shift) : mx_opf("((%s >> %d) & 0xFFu)", b.s, shift); break;
    case 1:
      v = is_signed ? mx_opf("int(short((%s >> %d) & 0xFFFF))", b.s, shift) : mx_opf("((%s >> %d) & 0xFFFFu)", b.s, shift);
      break;
    default: v = is_signed ? mx_opf("int(%s)", b.s) : b; break;
  }
  // The absolute value and negation apply to the converted float, where neither can overflow.
  v = float_mods(mx_opf("float(%s)", v.s), mx_bit(w, 49), mx_bit(w, 45));
  mx_op e = mx_bits(w, 8, 2) == 1 ? mx_opf("(packHalf2x16(vec2(%s, 0.0f)))", v.s) : mx_opf("as_type<uint>(%s)", v.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}
