// Integer arithmetic, shifts, comparisons, selection and conversion, and the condition code: the test texts
// every guarded branch uses and the writers of the flags. The condition code lives in "cc" (carry in bit 0),
// "ccz" and "ccs"; only some writers set the zero and sign flags, which the tests warn about.
#include <atomic>
#include <cstdio>

#include "nvn/maxwell/maxwell_internal.h"

// Counts the condition-code warnings across all translations in the process, so stderr gets at
// most 20 of them. It is atomic so that concurrent callers share one exact limit.
static std::atomic<int> cc_warnings{0};

// Returns the test as a boolean expression over ccz and ccs. Tests 0 and 15 are constants and
// return before uses_cc is set, since their text names no flag. A test without a text marks the
// translation as failed through mx_fail and still hands back "false", so the caller has a usable
// operand.
mx_op mx_cc_test(translation_context *c, uint32_t t) {
  // Entries 9 to 14 repeat the texts of 1 to 6, and a null entry marks a test that has no
  // translation.
  static const char *const texts[16] = {"false", "ccs",  "ccz",          "(ccz || ccs)",   "(!ccz && !ccs)", "!ccz",
                                        "!ccs",  nullptr, nullptr,       "ccs",            "ccz",            "(ccz || ccs)",
                                        "(!ccz && !ccs)", "!ccz", "!ccs", "true"};
  if (t == 15 || t == 0) return mx_opf("%s", texts[t]);
  // The range check has to come first, because a t of 16 or more would index past the table.
  if (t >= 16 || !texts[t]) {
    mx_fail(c, "condition code test %d", (int)t);
    return mx_opf("false");
  }
  c->uses_cc = true;
  // The state test short-circuits the counter, so tests that follow mx_set_zs use up none of the
  // 20 warnings. The warning changes nothing in the output: the test still reads ccz and ccs,
  // which then hold what an earlier writer left. cc_state follows the order of translation, not
  // the path taken at run time.
  if (c->cc_state != 1 && cc_warnings.fetch_add(1) < 20)
    fprintf(stderr, "[shader] %p: condition-code test %d after a .CC write whose zero / sign flags aren't modelled\n",
            c->code_addr, (int)t);
  return mx_opf("%s", texts[t]);
}

// Integer comparison of a and b by condition bits 49-51, signed by bit 48.
static mx_op int_compare(uint64_t w, const char *a, const char *b) {
  // The index acts as a mask of less (1), equal (2) and greater (4): 3 gives "<=", 5 gives "!="
  // and 6 gives ">=". Entries 0 and 7 are blank because the constant answers below return before
  // the table is read.
  static const char *const ops[8] = {"", "<", "==", "<=", ">", "!=", ">=", ""};
  uint32_t cond = mx_bits(w, 49, 3);
  if (cond == 0) return mx_opf("false");
  if (cond == 7) return mx_opf("true");
  if (mx_bit(w, 48)) return mx_opf("(int(%s) %s int(%s))", a, ops[cond], b);
  return mx_opf("(%s %s %s)", a, ops[cond], b);
}

// Joins two bool texts. On bools "!=" is exclusive or, and both 2 and 3 select it.
const char *mx_pred_combine(uint32_t op) { return op == 0 ? "&&" : op == 1 ? "||" : "!="; }

// Sets the zero and sign flags from a value and leaves the carry in cc alone. The value is copied
// to ccv so its text is evaluated once, and the braces keep that name local, so the snippet can be
// repeated in one body. State 1 tells mx_cc_test that ccz and ccs are current.
void mx_set_zs(translation_context *c, const char *value) {
  c->uses_cc = true;
  c->cc_state = 1;
  mx_putf(&c->body, "    { uint ccv = %s; ccz = ccv == 0u; ccs = int(ccv) < 0; }\n", value);
}

// Gives the sign to put before an operand's text. Negating a uint wraps modulo 2^32, so this is
// two's complement negation.
static const char *neg(uint64_t w, int bit) { return mx_bit(w, bit) ? "-" : ""; }

// Operand C: the register in bits 39-46, or the constant in the forms that move B there (top byte 0x53).
static bool constant_c_form(uint64_t w) { return mx_bits(w, 56, 8) == 0x53; }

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

// Without a flag write the sum is a single expression. With one, a braced block computes the
// result and the carry into locals first and writes the register last, so a destination that is
// also a source cannot disturb the carry.
bool mx_iadd(translation_context *c, uint64_t w) {
  uint32_t rd = mx_bits(w, 0, 8);
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  const char *na = mx_bit(w, 49) ? "-" : "", *nb = mx_bit(w, 48) ? "-" : "";
  bool carry_in = mx_bit(w, 43), set_cc = mx_bit(w, 47);
  if (carry_in || set_cc) c->uses_cc = true;
  if (!set_cc) {
    // cc is added whole, which relies on its writers storing just 0 or 1.
    mx_op e = mx_opf("(%s%s + %s%s%s)", na, a.s, nb, b.s, carry_in ? " + cc" : "");
    mx_write_reg(c, rd, e.s);
    return true;
  }
  // State 2 marks a writer that updates the carry but not ccz or ccs, so a later flag test warns.
  c->cc_state = 2;
  if (carry_in) {
    // res < s misses the carry when t2 is all ones and the carry-in is 1; the 64-bit sum does not.
    mx_putf(&c->body,
            "    { uint s = %s%s; uint t2 = %s%s; ulong sum = ulong(s) + ulong(t2) + ulong(cc & 1u); "
            "uint res = uint(sum); cc = uint(sum >> 32) & 1u;\n",
            na, a.s, nb, b.s);
  } else {
    // An unsigned sum that wrapped is smaller than either addend: 0xFFFFFFFF + 2 gives res = 1,
    // which is below s, so cc becomes 1. The block stays open here because the register write
    // below needs res in scope.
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
  mx_set_pred_pair(c, w, "cmp", cmp.s);
  return true;
}

bool mx_iadd32i(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  bool carry_in = mx_bit(w, 53), set_cc = mx_bit(w, 52);
  if (carry_in || set_cc) c->uses_cc = true;
  if (set_cc) c->cc_state = 2;
  // The negation happens in 32 bits, before widening, so bit 32 of the sum is the carry of the
  // 32-bit addition. The old cc is read into sum before the same line overwrites it.
  mx_putf(&c->body, "    { ulong sum = ulong(%s%s) + ulong(0x%08xu)%s;%s\n", neg(w, 56), a.s, mx_bits(w, 20, 32),
          carry_in ? " + ulong(cc)" : "", set_cc ? " cc = uint(sum >> 32) & 1u;" : "");
  mx_write_reg(c, mx_bits(w, 0, 8), "uint(sum)", 6);
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_iadd3(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op cr = mx_reg(c, mx_bits(w, 39, 8));
  bool carry_in = mx_bit(w, 48), set_cc = mx_bit(w, 47);
  uint32_t rd = mx_bits(w, 0, 8);
  // The 64-bit block is needed just for carries; a plain three-way sum can wrap in 32 bits.
  if (!carry_in && !set_cc) {
    mx_op e = mx_opf("(%s%s + %s%s + %s%s)", neg(w, 51), a.s, neg(w, 50), b.s, neg(w, 49), cr.s);
    mx_write_reg(c, rd, e.s);
    return true;
  }
  c->uses_cc = true;
  if (set_cc) c->cc_state = 2;
  mx_putf(&c->body, "    { ulong sum = ulong(%s%s) + ulong(%s%s) + ulong(%s%s)%s;\n", neg(w, 51), a.s, neg(w, 50), b.s,
          neg(w, 49), cr.s, carry_in ? " + ulong(cc)" : "");
  // sum has already taken in the old cc, so the flag can be replaced here before the register is
  // written.
  if (set_cc) mx_put(&c->body, "      cc = uint(sum >> 32) & 1u;\n");
  mx_write_reg(c, rd, "uint(sum)", 6);
  mx_put(&c->body, "    }\n");
  return true;
}

// A is negated, then shifted, then added to B: A = 3, shift 2 and B = 1 give 13. The shift is a
// 5-bit field, so it stays below 32.
bool mx_iscadd(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  uint32_t shift = mx_bits(w, 39, 5), rd = mx_bits(w, 0, 8);
  if (!mx_bit(w, 47)) {
    mx_op e = mx_opf("((%s%s << %uu) + %s%s)", neg(w, 49), a.s, shift, neg(w, 48), b.s);
    mx_write_reg(c, rd, e.s);
    return true;
  }
  c->uses_cc = true;
  c->cc_state = 2;
  // The carry is that of the final addition alone; bits that the shift pushes out of A do not
  // reach it.
  mx_putf(&c->body, "    { uint s = %s%s << %uu; uint t2 = %s%s; uint res = s + t2; cc = (res < s) ? 1u : 0u;\n",
          neg(w, 49), a.s, shift, neg(w, 48), b.s);
  mx_write_reg(c, rd, "res", 6);
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_iscadd32i(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  // For example, A = 5 with shift 4 and immediate 0x10 gives 0x50 + 0x10 = 0x60.
  mx_op e = mx_opf("((%s << %uu) + 0x%08xu)", a.s, mx_bits(w, 53, 5), mx_bits(w, 20, 32));
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_imul(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op e;
  // Signedness matters just for the high word, as the low 32 bits of a product are the same either
  // way. 0xFFFFFFFF * 2 has the low word 0xFFFFFFFE in both readings, but its high word is 1
  // unsigned and 0xFFFFFFFF signed.
  if (!mx_bit(w, 39)) e = mx_opf("(%s * %s)", a.s, b.s);
  else if (mx_bit(w, 40)) e = mx_opf("uint(mulhi(int(%s), int(%s)))", a.s, b.s);
  else e = mx_opf("mulhi(%s, %s)", a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_imul32i(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op e = mx_opf("(%s * 0x%08xu)", a.s, mx_bits(w, 20, 32));
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_imnmx(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op p = mx_pred(c, mx_bits(w, 39, 3), mx_bit(w, 42));
  // A true predicate picks the minimum, a false one the maximum. For 0xFFFFFFFF and 1 the unsigned
  // minimum is 1, while the signed one is 0xFFFFFFFF, that is -1.
  mx_op e = mx_bit(w, 48) ? mx_opf("uint(%s ? min(int(%s), int(%s)) : max(int(%s), int(%s)))", p.s, a.s, b.s, a.s, b.s)
                          : mx_opf("(%s ? min(%s, %s) : max(%s, %s))", p.s, a.s, b.s, a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

// SHL and SHR: the flagged form (wrap for SHL, signed for SHR) or the one that gives 0 from 32 on.
static bool shift(translation_context *c, uint64_t w, bool left) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op e;
  // Each form bounds the count, because shifting a 32-bit value by 32 or more is not defined in
  // shader code. With a count of 33, the wrapping form shifts by 1, the signed form fills the
  // result with the sign bit, and the last one gives 0.
  if (left && mx_bit(w, 39)) e = mx_opf("(%s << (%s & 31u))", a.s, b.s);
  else if (!left && mx_bit(w, 48)) e = mx_opf("uint(int(%s) >> min(%s, 31u))", a.s, b.s);
  else e = mx_opf("((%s) >= 32u ? 0u : (%s %s (%s)))", b.s, a.s, left ? "<<" : ">>", b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_shl(translation_context *c, uint64_t w) { return shift(c, w, true); }
bool mx_shr(translation_context *c, uint64_t w) { return shift(c, w, false); }

// The funnel shift's direction is in bit 54 of its opcode: 0x5CF8 / 0x38F8 shift right, 0x5BF8 / 0x36F8 left.
bool mx_shf(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op hi = mx_reg(c, mx_bits(w, 39, 8));
  // The test is on the whole top byte; 0x39 is 0x38 with bit 56 set.
  bool right = mx_bits(w, 56, 8) == 0x5C || mx_bits(w, 56, 8) == 0x38 || mx_bits(w, 56, 8) == 0x39;
  // Both directions shift the 64-bit value hi:a, the right shift keeping its low word and the left
  // shift its high word. With hi = 1, a = 0x80000000 and a count of 1, left gives 3 and right
  // gives 0xC0000000. A count of 0 yields a or hi unchanged, with no need for the shift by 32 that
  // joining two 32-bit halves would take.
  mx_op e = right ? mx_opf("uint((((ulong(%s) << 32) | ulong(%s)) >> (%s & 31u)))", hi.s, a.s, b.s)
                  : mx_opf("uint((((ulong(%s) << 32) | ulong(%s)) << (%s & 31u)) >> 32)", hi.s, a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

// Multiplies two 16-bit halves and adds a term derived from C. The four encodings differ just in
// where the operands and flags sit; once they are decoded, one shared sequence emits the text.
bool mx_xmad(translation_context *c, uint64_t w) {
  uint32_t top = mx_bits(w, 56, 8);
  mx_op a = mx_reg(c, mx_bits(w, 8, 8)), b, cv;
  // The flags start false because some forms lack them: the immediate form has no b_high, and the
  // constant C form has neither psl nor merge. carry_in needs no initial value, as every branch
  // assigns it.
  bool b_high = false, psl = false, merge = false, carry_in;
  uint32_t mode;
  if (top == 0x5B) {  // register
    b = mx_reg(c, mx_bits(w, 20, 8));
    cv = mx_reg(c, mx_bits(w, 39, 8));
    b_high = mx_bit(w, 35), psl = mx_bit(w, 36), merge = mx_bit(w, 37), carry_in = mx_bit(w, 38);
    mode = mx_bits(w, 50, 3);
  } else if (top == 0x36 || top == 0x37) {  // immediate
    b = mx_opf("0x%xu", mx_bits(w, 20, 16));
    cv = mx_reg(c, mx_bits(w, 39, 8));
    psl = mx_bit(w, 36), merge = mx_bit(w, 37), carry_in = mx_bit(w, 38);
    mode = mx_bits(w, 50, 3);
  } else if (top == 0x4E || top == 0x4F) {  // constant B
    b = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
    cv = mx_reg(c, mx_bits(w, 39, 8));
    psl = mx_bit(w, 55), merge = mx_bit(w, 56), b_high = mx_bit(w, 52), carry_in = mx_bit(w, 54);
    // The mode is two bits wide here because bit 52 holds b_high, so mode 4 cannot occur in the
    // constant forms.
    mode = mx_bits(w, 50, 2);
  } else {  // constant C
    b = mx_reg(c, mx_bits(w, 39, 8));
    cv = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
    b_high = mx_bit(w, 52), carry_in = mx_bit(w, 54);
    mode = mx_bits(w, 50, 2);
  }
  bool set_cc = mx_bit(w, 47);
  if (carry_in || set_cc) c->uses_cc = true;
  if (set_cc) c->cc_state = 2;
  // xbu keeps all of B before a half is selected, since mode 4 and the merge need its low half
  // whatever b_high says.
  mx_putf(&c->body, "    { uint xa = (%s >> %d) & 0xFFFFu; uint xb = (%s >> %d) & 0xFFFFu; uint xbu = %s;\n", a.s,
          mx_bit(w, 53) ? 16 : 0, b.s, b_high ? 16 : 0, b.s);
  // Sign extension to 32 bits makes the wrapping uint product correct for signed halves: 0xFFFF
  // becomes 0xFFFFFFFF, and times 2 that is 0xFFFFFFFE, or -2. It must come before mode 3, which
  // reads the sign from bit 31.
  if (mx_bit(w, 48)) mx_put(&c->body, "      xa = uint(int(short(xa)));\n");
  if (mx_bit(w, 49)) mx_put(&c->body, "      xb = uint(int(short(xb)));\n");
  mx_putf(&c->body, "      uint prod = xa * xb;%s\n", psl ? " prod <<= 16;" : "");
  switch (mode) {
    case 1: mx_putf(&c->body, "      uint cc_ = %s & 0xFFFFu;\n", cv.s); break;
    case 2: mx_putf(&c->body, "      uint cc_ = %s >> 16;\n", cv.s); break;
    // Takes 0x10000 from C for each negative factor, so two negative factors take 0x20000. A half
    // that was not sign-extended has bit 31 clear and takes nothing.
    case 3: mx_putf(&c->body, "      uint cc_ = %s - (((xa >> 31) << 16) + ((xb >> 31) << 16));\n", cv.s); break;
    case 4: mx_putf(&c->body, "      uint cc_ = %s + (xbu << 16);\n", cv.s); break;
    default: mx_putf(&c->body, "      uint cc_ = %s;\n", cv.s); break;
  }
  if (carry_in) {
    // With a carry-in, res < prod misses the carry out of prod + 0xFFFFFFFF + 1; the 64-bit sum keeps it.
    mx_put(&c->body, "      ulong xsum = ulong(prod) + ulong(cc_) + ulong(cc & 1u); uint res = uint(xsum);\n");
    if (set_cc) mx_put(&c->body, "      cc = uint(xsum >> 32) & 1u;\n");
  } else {
    mx_put(&c->body, "      uint res = prod + cc_;\n");
    if (set_cc) mx_put(&c->body, "      cc = (res < prod) ? 1u : 0u;\n");
  }
  // The merge comes after the carry, which therefore reflects the full 32-bit sum. With res =
  // 0x12345678 and B = 0xABCD the result is 0xABCD5678.
  if (merge) mx_put(&c->body, "      res = (res & 0xFFFFu) | (xbu << 16);\n");
  mx_write_reg(c, mx_bits(w, 0, 8), "res", 6);
  mx_put(&c->body, "    }\n");
  return true;
}

bool mx_iset(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op cmp = int_compare(w, a.s, b.s);
  mx_op e = mx_compare_value(c, w, cmp.s, 44);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

// Picks A when C compares true against zero, otherwise B. C is the left operand, so a signed "<"
// selects A for a negative C.
bool mx_icmp(translation_context *c, uint64_t w) {
  mx_op a = mx_reg(c, mx_bits(w, 8, 8)), b, cv;
  // In this form the constant field supplies C, and B moves to the register field that otherwise
  // holds C.
  if (constant_c_form(w)) {
    cv = mx_cbuf_fixed(c, mx_bits(w, 34, 5), mx_bits(w, 20, 14) * 4);
    b = mx_reg(c, mx_bits(w, 39, 8));
  } else {
    b = mx_int_b(c, w);
    cv = mx_reg(c, mx_bits(w, 39, 8));
  }
  mx_op cmp = int_compare(w, cv.s, "0u");
  mx_op e = mx_opf("(%s ? %s : %s)", cmp.s, a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

bool mx_sel(translation_context *c, uint64_t w) {
  mx_op p = mx_pred(c, mx_bits(w, 39, 3), mx_bit(w, 42));
  mx_op a = mx_reg(c, mx_bits(w, 8, 8));
  mx_op b = mx_int_b(c, w);
  mx_op e = mx_opf("(%s ? %s : %s)", p.s, a.s, b.s);
  mx_write_reg(c, mx_bits(w, 0, 8), e.s);
  return true;
}

// Works in a fixed order: extract and widen the source field to int, take the absolute value,
// negate, then narrow to the destination width.
bool mx_i2i(translation_context *c, uint64_t w) {
  mx_op b = mx_int_b(c, w);
  bool src_signed = mx_bit(w, 13), dst_signed = mx_bit(w, 12), sat = mx_bit(w, 50);
  // Selects the starting byte of an 8- or 16-bit source; a 32-bit source ignores it. With B =
  // 0xF000 and an 8-bit field at offset 8, the field 0xF0 reads as -16 signed or 240 unsigned.
  int shift = 8 * (int)mx_bits(w, 41, 2);
  mx_op v;
  switch (mx_bits(w, 10, 2)) {
    case 0: v = src_signed ? mx_opf("int(char((%s >> %d) & 0xFFu))", b.s, shift) : mx_opf("int((%s >> %d) & 0xFFu)", b.s, shift); break;
    case 1:
      v = src_signed ? mx_opf("int(short((%s >> %d) & 0xFFFFu))", b.s, shift)
                     : mx_opf("int((%s >> %d) & 0xFFFFu)", b.s, shift);
      break;
    default: v = mx_opf("int(%s)", b.s); break;
  }
  // The absolute value comes before the negation, so setting both bits gives -|v|.
  if (mx_bit(w, 49)) v = mx_opf("abs(%s)", v.s);
  if (mx_bit(w, 45)) v = mx_opf("(-%s)", v.s);
  mx_op e;
  switch (mx_bits(w, 8, 2)) {
    case 1:
      e = !sat ? mx_opf("(uint(%s) & 0xFFFFu)", v.s)
               : dst_signed ? mx_opf("uint(clamp(%s, -32768, 32767))", v.s) : mx_opf("uint(clamp(%s, 0, 65535))", v.s);
      break;
    case 0:
      // With saturation, 300 becomes 127 for a signed byte and 255 for an unsigned one.
      e = !sat ? mx_opf("(uint(%s) & 0xFFu)", v.s)
               : dst_signed ? mx_opf("uint(clamp(%s, -128, 127))", v.s) : mx_opf("uint(clamp(%s, 0, 255))", v.s);
      break;
    default: e = mx_opf("uint(%s)", v.s); break;
  }
  uint32_t rd = mx_bits(w, 0, 8);
  if (!mx_bit(w, 47)) {
    mx_write_reg(c, rd, e.s);
    return true;
  }
  // The flags come from the value written; computed once, so a destination that is also the source does
  // not feed its new value back into them.
  mx_putf(&c->body, "    { uint i2i = %s;\n", e.s);
  mx_write_reg(c, rd, "i2i", 6);
  mx_put(&c->body, "    }\n");
  // i2i is out of scope once its block closes, so the flags read the value back from the register.
  // MX_RZ does not hold the result, so for that destination the expression itself is evaluated
  // again.
  mx_set_zs(c, rd == MX_RZ ? e.s : mx_reg(c, rd).s);
  return true;
}
