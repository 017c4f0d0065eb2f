// Bit-field, logic and predicate instructions: LOP, LOP3 and its lookup tables, BFE, BFI, POPC, FLO, PRMT,
// the predicate combinations PSETP / PSET / CSETP and the moves between predicates and registers
// (P2R, R2P). The bit-field helpers themselves are prelude functions of the interface file.
#include "nvn/maxwell/maxwell_internal.h"

static mx_op inverted(mx_op v, bool inv) { return inv ? mx_opf("(~%s)", v.s) : v; }

// Operator 3 passes B through and drops A; it must return before the lookup, since the table has
// three entries.
static mx_op logic_op(uint32_t op, const mx_op &a, const mx_op &b) {
  static const char *const ops[3] = {"&", "|", "^"};
  if (op == 3) return b;
  return mx_opf("(%s %s %s)", a.s, ops[op], b.s);
}

bool mx_lop(translation_context *c, uint64_t w) {
  mx_op a = inverted(mx_reg(c, mx_bits(w, 8, 8)), mx_bit(w, 39));
  mx_op b = inverted(mx_int_b(c, w), mx_bit(w, 40));
  mx_op e = logic_op(mx_bits(w, 41, 2), a, b);
  uint32_t rd = mx_bits(w, 0, 8), pd = mx_bits(w, 48, 3);
  if (pd == MX_PT) {
    mx_write_reg(c, rd, e.s);
    return true;
  }
  // The result is held in res because rd may also be a source: evaluating the expression again
  // after the write would test a different value. The predicate is set even when rd is RZ and no
  // register is written.
  static const char *const tests[4] = {"false", "true", "(res == 0u)", "(res != 0u)"};
  mx_putf(&c->body, "    { uint res = %s;\n", e.s);
  mx_write_reg(c, rd, "res", 6);
  mx_op p = mx_pred(c, pd, false);
  mx_putf(&c->body, "      %s = %s; }\n", p.s, tests[mx_bits(w, 44, 2)]);
  return true;
}

// The immediate fills bits 20 to 51, so the inversion and operator fields sit higher than in LOP,
// and there is no predicate result.
bool mx_lop32i(translation_context *c, uint64_t w) {
  mx_op a = inverted(mx_reg(c, mx_bits(w, 8, 8)), mx_bit(w, 55));
  mx_op b = inverted(mx_opf("0x%08xu", mx_bits(w, 20, 32)), mx_bit(w, 56));
  mx_op e = logic_op(mx_bits(w, 53, 2), a, b);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

// The register form has its table in bits 28-35; the immediate (top bits 001111) and constant forms in 48-55.
bool mx_lop3(translation_context *c, uint64_t w) {
  bool reg_form = mx_bits(w, 51, 13) == 0x0B7C;
  uint32_t lut = reg_form ? mx_bits(w, 28, 8) : mx_bits(w, 48, 8);
  mx_op a = mx_reg(c, mx_bits(w, 8, 8)), b;
  if (reg_form) b = mx_reg(c, mx_bits(w, 20, 8));
  else if (mx_bits(w, 58, 6) == 0x0F) b = mx_opf("0x%08xu", mx_bits(w, 20, 19) | (mx_bit(w, 56) ? 0xFFF80000u : 0u));
  else b = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
  mx_op cr = mx_reg(c, mx_bits(w, 39, 8));
  // Eight terms of three operands can outgrow an operand text: build the sum in a growable one.
  mx_text t{};
  mx_put(&t, "(");
  bool first = true;
  // Bit i of the table is the result for A, B and C equal to bits 2, 1 and 0 of i, and each set
  // bit adds one AND term. Table 0xC0 has bits 6 and 7, giving (a & b & ~c) | (a & b & c), which
  // is a & b.
  for (int i = 0; i < 8; i++) {
    if (!(lut >> i & 1)) continue;
    mx_putf(&t, "%s(%s%s & %s%s & %s%s)", first ? "" : " | ", i < 4 ? "~" : "", a.s, (i & 2) ? "" : "~", b.s,
            (i & 1) ? "" : "~", cr.s);
    first = false;
  }
  // An empty table adds no term, so the text closes as the constant 0.
  mx_put(&t, first ? "0u)" : ")");
  mx_write_reg(c, mx_bits(w, 0, 8), t.data);
  // The text must live until mx_write_reg has used it.
  mx_text_free(&t);
  return true;
}

bool mx_bfe(translation_context *c, uint64_t w) {
  // Returning true claims the word, so the failure is reported here and not as an unknown
  // instruction.
  if (mx_bit(w, 40)) {
    mx_fail(c, "bfe brev");
    return true;
  }
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  // Operand B carries both position and length, packed as the prelude helpers expect.
  mx_op e = mx_opf("%s(%s, %s)", mx_bit(w, 48) ? "bfe_s" : "bfe_u", a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

// Forms whose top byte is 0x53 take operand C from the constant buffer and B from the register in 39-46.
static void b_and_c(translation_context *c, uint64_t w, mx_op *b, mx_op *cv) {
  if (mx_bits(w, 56, 8) == 0x53) {
    *b = mx_reg(c, mx_bits(w, 39, 8));
    *cv = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
  } else {
    *b = mx_int_b(c, w);
    *cv = mx_reg(c, mx_bits(w, 39, 8));
  }
}

bool mx_bfi(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8)), b, cv;
  // Unlike b_and_c, the constant here is the control word and the register in 39-46 stays the
  // base. Inserting 0xFF with control 0x0808 into base 0 gives 0xFF00.
  if (mx_bits(w, 56, 8) == 0x53) {  // (A, the constant, the register)
    b = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
    cv = mx_reg(c, mx_bits(w, 39, 8));
  } else {
    b = mx_int_b(c, w);
    cv = mx_reg(c, mx_bits(w, 39, 8));
  }
  mx_op e = mx_opf("bfi(%s, %s, %s)", a.s, b.s, cv.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_popc(translation_context *c, uint64_t w) {
  mx_op b = mx_int_b(c, w);
  // Inverting the operand first makes the count that of the zero bits.
  mx_op e = mx_opf(mx_bit(w, 40) ? "popcount(~%s)" : "popcount(%s)", b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_flo(translation_context *c, uint64_t w) {
  mx_op b = mx_int_b(c, w);
  // Gives the index of the highest set bit: 0x10 has 27 leading zeros, so the result is 4. The
  // signed form inverts negative values to find the highest bit that differs from the sign: -16
  // becomes 0xF and gives 3.
  mx_op e = mx_bit(w, 48) ? mx_opf("(int(%s) < 0 ? (31u - clz(~%s)) : (31u - clz(%s)))", b.s, b.s, b.s)
                          : mx_opf("(31u - clz(%s))", b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_prmt(translation_context *c, uint64_t w) {
  if (mx_bits(w, 48, 4) != 0) {
    mx_fail(c, "prmt mode");
    return true;
  }
  mx_op a = mx_reg(c, mx_bits(w, 8, 8)), b, cv;
  b_and_c(c, w, &b, &cv);
  // The helper takes its selector last, so B moves behind C. Selector 0x7610 takes bytes 0 and 1
  // from A and bytes 2 and 3 from C.
  mx_op e = mx_opf("prmt(%s, %s, %s)", a.s, cv.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

// (A op B) of PSETP and PSET: predicate A in bits 12-14 (negate 15), B in 29-31 (negate 32), op 24-25.
static mx_op pred_pair(translation_context *c, uint64_t w) {
  mx_op pa = mx_pred(c, mx_bits(w, 12, 3), mx_bit(w, 15));
  mx_op pb = mx_pred(c, mx_bits(w, 29, 3), mx_bit(w, 32));
  return mx_opf("(%s %s %s)", pa.s, mx_pred_combine(mx_bits(w, 24, 2)), pb.s);
}

void mx_set_pred_pair(translation_context *c, uint64_t w, const char *name, const char *value) {
  mx_op pp = mx_pred(c, mx_bits(w, 39, 3), mx_bit(w, 42));
  const char *op = mx_pred_combine(mx_bits(w, 45, 2));
  // Both inputs are captured in bools before any predicate is written, because P or Q may name a
  // predicate that the inputs read.
  mx_putf(&c->body, "    { bool %s = %s; bool pp = %s;\n", name, value, pp.s);
  uint32_t p = mx_bits(w, 3, 3), q = mx_bits(w, 0, 3);
  if (p != MX_PT) mx_putf(&c->body, "      %s = %s %s pp;\n", mx_pred(c, p, false).s, name, op);
  if (q != MX_PT) mx_putf(&c->body, "      %s = !%s %s pp;\n", mx_pred(c, q, false).s, name, op);
  mx_put(&c->body, "    }\n");
}

// The caller passes the position of the boolean-float bit because it depends on the instruction;
// PSET uses 44. 0x3f800000 is the bit pattern of 1.0f.
mx_op mx_compare_value(translation_context *c, uint64_t w, const char *cmp, int bf_bit) {
  mx_op pp = mx_pred(c, mx_bits(w, 39, 3), mx_bit(w, 42));
  mx_op s = mx_opf("((%s) %s %s)", cmp, mx_pred_combine(mx_bits(w, 45, 2)), pp.s);
  return mx_bit(w, bf_bit) ? mx_opf("(%s ? 0x3f800000u : 0u)", s.s) : mx_opf("(%s ? 0xFFFFFFFFu : 0u)", s.s);
}

// Three predicates take part: A and B are combined first, then the shared helper joins the result
// with the one in bits 39-41.
bool mx_psetp(translation_context *c, uint64_t w) {
  mx_op v = pred_pair(c, w);
  mx_set_pred_pair(c, w, "v", v.s);
  return true;
}

bool mx_pset(translation_context *c, uint64_t w) {
  mx_op v = pred_pair(c, w);
  mx_op e = mx_compare_value(c, w, v.s, 44);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_csetp(translation_context *c, uint64_t w) {
  c->uses_cc = true;
  mx_op t = mx_cc_test(c, mx_bits(w, 8, 5));
  mx_set_pred_pair(c, w, "cmp", t.s);
  return true;
}

bool mx_cset(translation_context *c, uint64_t) {
  mx_fail(c, "cset");
  return true;
}

// P2R and R2P move predicates from and to the byte of a register chosen by bits 41-42.
bool mx_p2r(translation_context *c, uint64_t w) {
  // The byte number becomes a shift of 0, 8, 16 or 24.
  uint32_t s = 8 * mx_bits(w, 41, 2), rd = mx_bits(w, 0, 8);
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op mask = mx_int_b(c, w);
  if (mx_bit(w, 40)) {
    c->uses_cc = true;
    // Zero, sign and carry land in bits 0 to 2. Bit 3 stays 0, so a mask that includes it clears
    // that bit.
    mx_put(&c->body, "    { uint pr = (ccz ? 1u : 0u) | (ccs ? 2u : 0u) | ((cc & 1u) << 2);\n");
    mx_putf(&c->body, "      uint m = (%s & 0xFu) << %uu;\n", mask.s, s);
  } else {
    mx_put(&c->body, "    { uint pr = 0u;\n");
    for (uint32_t p = 0; p < 7; p++) mx_putf(&c->body, "      pr |= (%s ? 1u : 0u) << %uu;\n", mx_pred(c, p, false).s, p);
    mx_putf(&c->body, "      uint m = (%s & 0x7Fu) << %uu;\n", mask.s, s);
  }
  if (rd != MX_RZ) {
    mx_op d = mx_reg(c, rd);
    // Only masked bits change; the rest come from A. With P0 and P2 true, mask 0x7F and shift 8,
    // bits 8 to 14 of A are replaced by 0x0500.
    mx_putf(&c->body, "      %s = (%s & ~m) | ((pr << %uu) & m);\n", d.s, a.s, s);
    // A guarded write may not happen, so the register's mark is cleared only for an unguarded one.
    if (!c->guarded) c->fmz_live[rd] = 0;
  }
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_r2p(translation_context *c, uint64_t w) {
  if (mx_bit(w, 40)) {
    mx_fail(c, "r2p cc");
    return true;
  }
  uint32_t s = 8 * mx_bits(w, 41, 2);
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op mask = mx_int_b(c, w);
  // A predicate whose mask bit is 0 keeps its value. With mask 0x5 and shift 8, P0 takes bit 8 of
  // A and P2 takes bit 10. PT is constant and is left out.
  for (uint32_t p = 0; p < 7; p++)
    mx_putf(&c->body, "    if (((%s >> %uu) & 1u) != 0u) %s = ((%s >> %uu) & 1u) != 0u;\n", mask.s, p,
            mx_pred(c, p, false).s, a.s, s + p);
  return true;
}
