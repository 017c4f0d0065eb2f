// Integer instructions and the condition code: the test texts every guarded branch uses, and the first
// integer translators (MOV32I, MOV, IADD, ISETP). The condition code lives in "cc" (carry in bit 0),
// "ccz" and "ccs"; only some writers set the zero and sign flags, which the tests warn about.
#include <atomic>
#include <cstdio>

#include "nvn/maxwell_internal.h"

static std::atomic<int> cc_warnings{0};

mx_op mx_cc_test(translation_context *c, uint32_t t) {
  static const char *const texts[16] = {"false", "ccs",  "ccz",          "(ccz || ccs)",   "(!ccz && !ccs)", "!ccz",
                                        "!ccs",  nullptr, nullptr,       "ccs",            "ccz",            "(ccz || ccs)",
                                        "(!ccz && !ccs)", "!ccz", "!ccs", "true"};
  if (t == 15 || t == 0) return mx_opf("%s", texts[t]);
  if (t >= 16 || !texts[t]) {
    mx_fail(c, "condition code test %d", (int)t);
    return mx_opf("false");
  }
  c->uses_cc = true;
  if (c->cc_state != 1 && cc_warnings.fetch_add(1) < 20)
    fprintf(stderr, "[shader] %p: condition-code test %d after a .CC write whose zero / sign flags aren't modelled\n",
            c->code_addr, (int)t);
  return mx_opf("%s", texts[t]);
}

// Integer comparison of a and b by condition bits 49-51, signed by bit 48.
static mx_op int_compare(uint64_t w, const char *a, const char *b) {
  static const char *const ops[8] = {"", "<", "==", "<=", ">", "!=", ">=", ""};
  uint32_t cond = mx_bits(w, 49, 3);
  if (cond == 0) return mx_opf("false");
  if (cond == 7) return mx_opf("true");
  if (mx_bit(w, 48)) return mx_opf("(int(%s) %s int(%s))", a, ops[cond], b);
  return mx_opf("(%s %s %s)", a, ops[cond], b);
}

static const char *pred_combine(uint32_t op) { return op == 0 ? "&&" : op == 1 ? "||" : "!="; }

bool mx_mov32i(translation_context *c, uint64_t w) {
  mx_op v = mx_opf("0x%08xu", mx_bits(w, 20, 32));
  mx_write_reg(c, mx_bits(w, 0, 8), v.s);
  return true;
}

bool mx_mov(translation_context *c, uint64_t w) {
  mx_op b = mx_int_b(c, w);
  mx_write_reg(c, mx_bits(w, 0, 8), b.s);
  return true;
}

bool mx_iadd(translation_context *c, uint64_t w) {
  uint32_t rd = mx_bits(w, 0, 8);
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  const char *na = mx_bit(w, 49) ? "-" : "", *nb = mx_bit(w, 48) ? "-" : "";
  bool carry_in = mx_bit(w, 43), set_cc = mx_bit(w, 47);
  if (carry_in || set_cc) c->uses_cc = true;
  if (!set_cc) {
    mx_op e = mx_opf("(%s%s + %s%s%s)", na, a.s, nb, b.s, carry_in ? " + cc" : "");
    mx_write_reg(c, rd, e.s);
    return true;
  }
  c->cc_state = 2;
  if (carry_in) {
    // res < s misses the carry when t2 is all ones and the carry-in is 1; the 64-bit sum does not.
    mx_putf(&c->body,
            "    { uint s = %s%s; uint t2 = %s%s; ulong sum = ulong(s) + ulong(t2) + ulong(cc & 1u); "
            "uint res = uint(sum); cc = uint(sum >> 32) & 1u;\n",
            na, a.s, nb, b.s);
  } else {
    mx_putf(&c->body, "    { uint s = %s%s; uint t2 = %s%s; uint res = s + t2; cc = (res < s) ? 1u : 0u;\n", na, a.s,
            nb, b.s);
  }
  mx_write_reg(c, rd, "res", 6);
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_isetp(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op cmp = int_compare(w, a.s, b.s);
  mx_op pp = mx_pred(c, mx_bits(w, 39, 3), mx_bit(w, 42));
  const char *op = pred_combine(mx_bits(w, 45, 2));
  uint32_t p = mx_bits(w, 3, 3), q = mx_bits(w, 0, 3);
  mx_putf(&c->body, "    { bool cmp = %s; bool pp = %s;\n", cmp.s, pp.s);
  if (p != MX_PT) {
    mx_op pd = mx_pred(c, p, false);
    mx_putf(&c->body, "      %s = cmp %s pp;\n", pd.s, op);
  }
  if (q != MX_PT) {
    mx_op qd = mx_pred(c, q, false);
    mx_putf(&c->body, "      %s = !cmp %s pp;\n", qd.s, op);
  }
  mx_put(&c->body, "    }\n");
  return true;
}
