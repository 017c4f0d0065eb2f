// The less frequent forms, decoded once at block build like the hot ones: data processing with carry
// (ADC, SBC, RSC), RRX and register-shifted operands, flag-setting, long-accumulate and halfword
// multiplies, divides, saturation, pack and select, parallel add/subtract, VLDM/VSTM (VPUSH, VPOP) and
// VLD1/VST1 of one lane or to all lanes. Their handlers read every operand from the op record; words
// whose operands would include pc, and shapes the architecture leaves unpredictable, stay with the
// class handlers, which keep the executor's messages.
#include <array>
#include <utility>

#include "core/interp_deps.h"
#include "core/interp_internal.h"

typedef guest_cpu C;
typedef const interp_op O;

static inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

// ---- Data processing ----

// Operand kinds: 0 immediate, 1 plain register, 2-5 LSL/LSR/ASR/ROR by an immediate (shift; LSR and ASR
// #32 kept as 32), 6 RRX, 7-10 LSL/LSR/ASR/ROR by the bottom byte of register ra.
enum { K_IMM, K_REG, K_LSL, K_LSR, K_ASR, K_ROR, K_RRX, K_BYREG, K_KINDS = K_BYREG + 4 };

template <int opc, int s, int kind>
static uint32_t op_dp(C *c, O *o, uint32_t a, int *) {
  constexpr bool test = opc >= 8 && opc <= 11;
  constexpr bool arith_any = (opc >= 2 && opc <= 7) || opc == 10 || opc == 11;
  constexpr bool carry_out = s && !arith_any;  // only the logical flag-setting forms take the shifter's carry
  uint32_t v = c->r[o->rm], b;
  int sc = -1;
  if constexpr (kind == K_IMM) {
    b = (uint32_t)o->imm;
    if (carry_out && o->shift != 2) sc = o->shift;
  } else if constexpr (kind == K_REG) {
    b = v;
  } else if constexpr (kind == K_LSL) {
    b = v << o->shift;
    if (carry_out) sc = (int)((v >> (32 - o->shift)) & 1);
  } else if constexpr (kind == K_LSR) {
    b = (uint32_t)((uint64_t)v >> o->shift);
    if (carry_out) sc = (int)(((uint64_t)v >> (o->shift - 1)) & 1);
  } else if constexpr (kind == K_ASR) {
    b = (uint32_t)((int64_t)(int32_t)v >> o->shift);
    if (carry_out) sc = (int)(((int64_t)(int32_t)v >> (o->shift - 1)) & 1);
  } else if constexpr (kind == K_ROR) {
    b = (v >> o->shift) | (v << (32 - o->shift));
    if (carry_out) sc = (int)((v >> (o->shift - 1)) & 1);
  } else if constexpr (kind == K_RRX) {
    b = c->c << 31 | v >> 1;
    if (carry_out) sc = (int)(v & 1);
  } else {
    b = shift_reg(v, kind - K_BYREG, c->r[o->ra] & 0xFF, &sc);
  }
  uint32_t x = c->r[o->rn], r, cf = 0, vf = 0;
  switch (opc) {
    case 0x0: case 0x8: r = x & b; break;
    case 0x1: case 0x9: r = x ^ b; break;
    case 0x2: case 0xA: r = add_with_carry(x, ~b, 1, &cf, &vf); break;
    case 0x3: r = add_with_carry(b, ~x, 1, &cf, &vf); break;
    case 0x4: case 0xB: r = add_with_carry(x, b, 0, &cf, &vf); break;
    case 0x5: r = add_with_carry(x, b, c->c, &cf, &vf); break;
    case 0x6: r = add_with_carry(x, ~b, c->c, &cf, &vf); break;
    case 0x7: r = add_with_carry(b, ~x, c->c, &cf, &vf); break;
    case 0xC: r = x | b; break;
    case 0xD: r = b; break;
    case 0xE: r = x & ~b; break;
    default: r = ~b; break;
  }
  if constexpr (s != 0) {
    c->n = r >> 31;
    c->z = r == 0;
    if constexpr (arith_any) {
      c->c = cf;
      c->v = vf;
    } else {
      if (sc >= 0) c->c = (uint32_t)sc;
    }
  }
  if constexpr (!test) c->r[o->rd] = r;
  return a + 4;
}

template <int opc, int s, size_t... k>
static constexpr std::array<op_handler, K_KINDS> dp_row(std::index_sequence<k...>) {
  return {op_dp<opc, s, (int)k>...};
}
template <size_t... i>
static constexpr std::array<std::array<op_handler, K_KINDS>, 32> dp_rows(std::index_sequence<i...>) {
  return {dp_row<(int)(i >> 1), (int)(i & 1)>(std::make_index_sequence<K_KINDS>())...};
}
// By opcode * 2 + S, then operand kind.
static constexpr auto dp_any = dp_rows(std::make_index_sequence<32>());

op_handler decode_dp_more(interp_op *op, uint32_t w) {
  uint32_t opc = bits(w, 24, 21), s = bits(w, 20, 20);
  bool test = opc >= 8 && opc <= 11;
  op->rd = (uint8_t)bits(w, 15, 12);
  op->rn = (uint8_t)bits(w, 19, 16);
  op->rm = (uint8_t)(w & 15);
  if (test && !s) return op_data_proc;
  if (op->rd == 15 && !test) return op_data_proc;
  if (opc == 0xD || opc == 0xF) op->rn = 0;
  else if (op->rn == 15) return op_data_proc;
  int kind;
  if (w & (1u << 25)) {
    uint32_t rot = bits(w, 11, 8) * 2;
    uint32_t v = rot ? ((w & 0xFF) >> rot) | ((w & 0xFF) << (32 - rot)) : (w & 0xFF);
    op->imm = (int32_t)v;
    op->shift = (uint8_t)(rot ? v >> 31 : 2);
    kind = K_IMM;
  } else if (op->rm == 15) {
    return op_data_proc;
  } else if (w & 0x10) {
    op->ra = (uint8_t)bits(w, 11, 8);
    if (op->ra == 15) return op_data_proc;
    kind = K_BYREG + (int)bits(w, 6, 5);
  } else {
    uint32_t type = bits(w, 6, 5), amount = bits(w, 11, 7);
    if (amount == 0) kind = type == 3 ? K_RRX : type == 0 ? K_REG : K_LSL + (int)type;
    else kind = K_LSL + (int)type;
    op->shift = (uint8_t)(amount == 0 && (type == 1 || type == 2) ? 32 : amount);
  }
  return dp_any[opc * 2 + s][kind];
}

// ---- Multiplies (rd = bits 19..16, ra = 15..12, rm = 11..8, rn = 3..0) ----

// The flag-setting forms set N and Z only; UMAAL (op 2) adds both halves of the destination.
template <int opk, int s>
static uint32_t op_mul_more(C *c, O *o, uint32_t a, int *) {
  uint32_t n = c->r[o->rn], m = c->r[o->rm];
  if constexpr (opk <= 1) {
    uint32_t r = n * m + (opk == 1 ? c->r[o->ra] : 0);
    if (s) {
      c->n = r >> 31;
      c->z = r == 0;
    }
    c->r[o->rd] = r;
    return a + 4;
  }
  uint64_t lohi = (uint64_t)c->r[o->rd] << 32 | c->r[o->ra], r;
  if constexpr (opk == 2) r = (uint64_t)n * m + c->r[o->rd] + c->r[o->ra];
  else if constexpr (opk == 4) r = (uint64_t)n * m;
  else if constexpr (opk == 5) r = (uint64_t)n * m + lohi;
  else if constexpr (opk == 6) r = (uint64_t)((int64_t)(int32_t)n * (int32_t)m);
  else r = (uint64_t)((int64_t)(int32_t)n * (int32_t)m) + lohi;
  if (s) {
    c->n = (uint32_t)(r >> 63);
    c->z = r == 0;
  }
  c->r[o->ra] = (uint32_t)r;
  c->r[o->rd] = (uint32_t)(r >> 32);
  return a + 4;
}

op_handler decode_mul_more(interp_op *op, uint32_t w) {
  static const op_handler flags[8] = {op_mul_more<0, 1>, op_mul_more<1, 1>, nullptr, nullptr,
                                      op_mul_more<4, 1>, op_mul_more<5, 1>, op_mul_more<6, 1>, op_mul_more<7, 1>};
  uint32_t opk = bits(w, 23, 21);
  if (op->rd == 15 || op->ra == 15 || op->rm == 15 || op->rn == 15) return op_multiply;
  if (opk == 2 && !(w & (1u << 20))) return op_mul_more<2, 0>;
  op_handler h = (w & (1u << 20)) ? flags[opk] : nullptr;
  return h ? h : op_multiply;
}

static inline int32_t half(uint32_t v, int top) { return (int16_t)(top ? v >> 16 : v); }

// SMLAxy (0), SMLAWy and SMULWy (1, x picks SMULW), SMLALxy (2), SMULxy (3).
template <int opk, int x, int y>
static uint32_t op_halfmul(C *c, O *o, uint32_t a, int *) {
  uint32_t n = c->r[o->rn], m = c->r[o->rm];
  if constexpr (opk == 0) {
    int64_t r = (int64_t)half(n, x) * half(m, y) + (int32_t)c->r[o->ra];
    if (r != (int32_t)r) c->q = 1;
    c->r[o->rd] = (uint32_t)r;
  } else if constexpr (opk == 1) {
    int64_t p = ((int64_t)(int32_t)n * half(m, y)) >> 16;
    if constexpr (x) {
      c->r[o->rd] = (uint32_t)p;
    } else {
      int64_t r = (int64_t)(int32_t)p + (int32_t)c->r[o->ra];
      if (r != (int32_t)r) c->q = 1;
      c->r[o->rd] = (uint32_t)r;
    }
  } else if constexpr (opk == 2) {
    uint64_t acc = (uint64_t)c->r[o->rd] << 32 | c->r[o->ra];
    acc += (uint64_t)(int64_t)(half(n, x) * half(m, y));
    c->r[o->ra] = (uint32_t)acc;
    c->r[o->rd] = (uint32_t)(acc >> 32);
  } else {
    c->r[o->rd] = (uint32_t)(half(n, x) * half(m, y));
  }
  return a + 4;
}

template <size_t... i>
static constexpr std::array<op_handler, 16> halfmul_rows(std::index_sequence<i...>) {
  return {op_halfmul<(int)(i >> 2), (int)(i & 1), (int)(i >> 1 & 1)>...};
}
static constexpr auto halfmul_any = halfmul_rows(std::make_index_sequence<16>());

op_handler decode_halfmul(interp_op *op, uint32_t w) {
  op->rd = (uint8_t)bits(w, 19, 16);
  op->ra = (uint8_t)bits(w, 15, 12);
  op->rm = (uint8_t)bits(w, 11, 8);
  op->rn = (uint8_t)(w & 15);
  uint32_t opk = bits(w, 22, 21), x = bits(w, 5, 5), y = bits(w, 6, 6);
  bool uses_ra = opk == 0 || opk == 2 || (opk == 1 && !x);
  if (op->rd == 15 || op->rm == 15 || op->rn == 15 || (uses_ra && op->ra == 15)) return op_halfword_mul;
  return halfmul_any[opk << 2 | y << 1 | x];
}

// QADD, QSUB, QDADD, QDSUB (aux = bits 22..21): rd = 15..12, rn = 19..16, rm = 3..0.
template <int opk>
static uint32_t op_qadd(C *c, O *o, uint32_t a, int *) {
  int32_t m = (int32_t)c->r[o->rm], n = (int32_t)c->r[o->rn];
  bool sat = false;
  if (opk & 2) n = sat_s32((int64_t)n * 2, &sat);
  int32_t r = sat_s32((opk & 1) ? (int64_t)m - n : (int64_t)m + n, &sat);
  if (sat) c->q = 1;
  c->r[o->rd] = (uint32_t)r;
  return a + 4;
}

op_handler decode_qadd(interp_op *op, uint32_t w) {
  static const op_handler by_op[4] = {op_qadd<0>, op_qadd<1>, op_qadd<2>, op_qadd<3>};
  op->rd = (uint8_t)bits(w, 15, 12);
  op->rn = (uint8_t)bits(w, 19, 16);
  op->rm = (uint8_t)(w & 15);
  if (op->rd == 15 || op->rn == 15 || op->rm == 15) return nullptr;
  return by_op[bits(w, 22, 21)];
}

// ---- Media (rd = 15..12, rn = 19..16, rm = 3..0 unless said) ----

// Parallel add and subtract: aux = the selector of rt_parallel (prefix * 8 + form).
static uint32_t op_parallel(C *c, O *o, uint32_t a, int *) {
  c->r[o->rd] = rt_parallel(c, o->aux, c->r[o->rn], c->r[o->rm]);
  return a + 4;
}
static uint32_t op_sel(C *c, O *o, uint32_t a, int *) {
  c->r[o->rd] = rt_sel(c, c->r[o->rn], c->r[o->rm]);
  return a + 4;
}
// PKHBT (Rm LSL shift) and PKHTB (Rm ASR shift, 32 kept as 31: the same low half).
template <int tb>
static uint32_t op_pkh(C *c, O *o, uint32_t a, int *) {
  uint32_t n = c->r[o->rn], m = c->r[o->rm];
  c->r[o->rd] = tb ? (n & 0xFFFF0000u) | ((uint32_t)((int32_t)m >> o->shift) & 0xFFFF)
                   : (n & 0xFFFF) | ((m << o->shift) & 0xFFFF0000u);
  return a + 4;
}
// SSAT and USAT of Rm LSL or ASR shift (ASR #32 kept as 31: the same value), to aux bits.
template <int u, int asr>
static uint32_t op_sat(C *c, O *o, uint32_t a, int *) {
  uint32_t m = c->r[o->rm];
  int64_t v = asr ? (int64_t)((int32_t)m >> o->shift) : (int64_t)(int32_t)(m << o->shift);
  int64_t hi = u ? ((int64_t)1 << o->aux) - 1 : ((int64_t)1 << (o->aux - 1)) - 1;
  int64_t lo = u ? 0 : -((int64_t)1 << (o->aux - 1));
  if (v > hi) { c->q = 1; v = hi; }
  if (v < lo) { c->q = 1; v = lo; }
  c->r[o->rd] = (uint32_t)v;
  return a + 4;
}
// SSAT16 and USAT16 of both halves of Rm, to aux bits.
template <int u>
static uint32_t op_sat16(C *c, O *o, uint32_t a, int *) {
  uint32_t m = c->r[o->rm], r = 0;
  int64_t hi = u ? ((int64_t)1 << o->aux) - 1 : ((int64_t)1 << (o->aux - 1)) - 1;
  int64_t lo = u ? 0 : -((int64_t)1 << (o->aux - 1));
  for (int i = 0; i < 2; i++) {
    int64_t v = (int16_t)(m >> (16 * i));
    if (v > hi) { c->q = 1; v = hi; }
    if (v < lo) { c->q = 1; v = lo; }
    r |= ((uint32_t)v & 0xFFFF) << (16 * i);
  }
  c->r[o->rd] = r;
  return a + 4;
}
// SDIV and UDIV: rd = 19..16, rn = 3..0, rm = 11..8; a zero divisor gives 0.
template <int is_unsigned>
static uint32_t op_div(C *c, O *o, uint32_t a, int *) {
  uint32_t n = c->r[o->rn], m = c->r[o->rm], r;
  if (m == 0) r = 0;
  else if (is_unsigned) r = n / m;
  else if (n == 0x80000000u && m == 0xFFFFFFFFu) r = 0x80000000u;
  else r = (uint32_t)((int32_t)n / (int32_t)m);
  c->r[o->rd] = r;
  return a + 4;
}

op_handler decode_media_more(interp_op *op, uint32_t w) {
  uint32_t op1 = bits(w, 24, 20), op2 = bits(w, 7, 5);
  if ((op1 == 0x11 || op1 == 0x13) && op2 == 0 && bits(w, 15, 12) == 15) {  // SDIV, UDIV
    op->rd = (uint8_t)bits(w, 19, 16);
    op->rm = (uint8_t)bits(w, 11, 8);
    op->rn = (uint8_t)(w & 15);
    if (op->rd == 15 || op->rm == 15 || op->rn == 15) return nullptr;
    return op1 == 0x13 ? op_div<1> : op_div<0>;
  }
  if (op->rd == 15 || op->rm == 15) return nullptr;
  if ((op1 & 0x18) == 0 && (op1 & 3) != 0 && op2 != 5 && op2 != 6) {
    if (op->rn == 15) return nullptr;
    op->aux = (uint8_t)((op1 & 7) << 3 | op2);
    return op_parallel;
  }
  if (op1 == 0x08 && (op2 & 1) == 0) {
    if (op->rn == 15) return nullptr;
    uint32_t imm = bits(w, 11, 7);
    if (w & 0x40) {
      op->shift = (uint8_t)(imm ? imm : 31);
      return op_pkh<1>;
    }
    op->shift = (uint8_t)imm;
    return op_pkh<0>;
  }
  if (op1 == 0x08 && op2 == 5) return op->rn == 15 ? nullptr : op_sel;
  if ((op1 & 0x1A) == 0x0A && (op2 & 1) == 0) {
    uint32_t sh = bits(w, 11, 7);
    bool u = op1 & 4, asr = w & 0x40;
    op->aux = (uint8_t)(bits(w, 20, 16) + (u ? 0 : 1));
    op->shift = (uint8_t)(asr && sh == 0 ? 31 : sh);
    static const op_handler sat[2][2] = {{op_sat<0, 0>, op_sat<0, 1>}, {op_sat<1, 0>, op_sat<1, 1>}};
    return sat[u][asr];
  }
  if ((op1 == 0x0A || op1 == 0x0E) && op2 == 1) {
    bool u = op1 == 0x0E;
    op->aux = (uint8_t)(bits(w, 19, 16) + (u ? 0 : 1));
    return u ? op_sat16<1> : op_sat16<0>;
  }
  return nullptr;
}

// ---- VLDM, VSTM, VPUSH, VPOP ----

// rd = the first register in words (s number, or twice the d number), shift = the number of words,
// imm = the base register's change (+ or - the count field * 4), aux = write-back. Unusual addresses at
// either end of the range (at most 256 bytes) go to the VFP unit.
template <int load>
static uint32_t op_vldm(C *c, O *o, uint32_t a, int *) {
  uint32_t base = c->r[o->rn], size = 4u * o->shift;
  uint32_t ea = o->imm < 0 ? base + (uint32_t)o->imm : base;
  if (ip_unusual1(ea) || ip_unusual1(ea + size - 4)) {
    vfp(c, a, o->word);
    return a + 4;
  }
  if (load) memcpy(c->vfp + 4 * o->rd, ip_host(ea), size);
  else memcpy(ip_host(ea), c->vfp + 4 * o->rd, size);
  if (o->aux) c->r[o->rn] = base + (uint32_t)o->imm;
  return a + 4;
}

op_handler decode_vldm(interp_op *op, uint32_t w) {
  uint32_t p = bits(w, 24, 24), u = bits(w, 23, 23), wb = bits(w, 21, 21), imm8 = w & 0xFF;
  uint32_t rn = bits(w, 19, 16);
  // Increment after (with or without write-back) and decrement before with write-back only.
  if (!((!p && u) || (p && !u && wb)) || rn == 15 || imm8 == 0) return nullptr;
  bool dbl = w & (1u << 8);
  uint32_t first, words;
  if (dbl) {
    uint32_t d = bits(w, 22, 22) << 4 | bits(w, 15, 12), n = imm8 / 2;
    if (n == 0 || n > 16 || d + n > 32) return nullptr;
    first = 2 * d;
    words = 2 * n;
  } else {
    first = bits(w, 15, 12) << 1 | bits(w, 22, 22);
    if (first + imm8 > 32) return nullptr;
    words = imm8;
  }
  op->rd = (uint8_t)first;
  op->rn = (uint8_t)rn;
  op->shift = (uint8_t)words;
  op->imm = u ? (int32_t)(imm8 * 4) : -(int32_t)(imm8 * 4);
  op->aux = (uint8_t)wb;
  return (w & (1u << 20)) ? op_vldm<1> : op_vldm<0>;
}

// ---- VLD1/VST1 of one element: to one lane, or (loads) to every lane of one or two registers ----

// rd = the register, imm = the lane's byte offset (for all lanes: the number of registers, 1 or 2),
// shift = the element's bytes, aux = write-back: 0 none, 1 by the element's size, 2 by register ra.
static inline void lane_wb(C *c, O *o, uint32_t base) {
  if (o->aux == 1) c->r[o->rn] = base + o->shift;
  else if (o->aux == 2) c->r[o->rn] = base + c->r[o->ra];
}
template <int load>
static uint32_t op_vlane(C *c, O *o, uint32_t a, int *call) {
  uint32_t ea = c->r[o->rn];
  if (ip_unusual1(ea)) return interp_exec(c, a, o->word, call);
  uint8_t *lane = c->vfp + 8 * o->rd + o->imm;
  if (load) memcpy(lane, ip_host(ea), o->shift);
  else memcpy(ip_host(ea), lane, o->shift);
  lane_wb(c, o, ea);
  return a + 4;
}
static uint32_t op_vdup_ld(C *c, O *o, uint32_t a, int *call) {
  uint32_t ea = c->r[o->rn];
  if (ip_unusual1(ea)) return interp_exec(c, a, o->word, call);
  uint8_t x[8];
  for (uint32_t i = 0; i < 8; i += o->shift) memcpy(x + i, ip_host(ea), o->shift);
  for (int32_t r = 0; r < o->imm; r++) memcpy(c->vfp + 8 * ((o->rd + r) & 31), x, 8);
  lane_wb(c, o, ea);
  return a + 4;
}

op_handler decode_vld_lane(interp_op *op, uint32_t w) {
  // VLD1/VST1 single element: 1111 0100 1D L0 nnnn dddd ss00 iiii mmmm (ss 11: to all lanes, loads only).
  if ((w & 0xFF900300u) != 0xF4800000u) return nullptr;
  uint32_t rn = bits(w, 19, 16), rm = w & 15, d = bits(w, 22, 22) << 4 | bits(w, 15, 12);
  bool load = w & (1u << 21);
  uint32_t size = bits(w, 11, 10);
  if (rn == 15) return nullptr;
  op->rd = (uint8_t)d;
  op->rn = (uint8_t)rn;
  op->ra = (uint8_t)rm;
  op->aux = (uint8_t)(rm == 15 ? 0 : rm == 13 ? 1 : 2);
  if (size == 3) {
    uint32_t sz = bits(w, 7, 6), regs = bits(w, 5, 5) + 1;
    if (!load || sz == 3 || bits(w, 4, 4) || d + regs > 32) return nullptr;  // no alignment checks here
    op->shift = (uint8_t)(1u << sz);
    op->imm = (int32_t)regs;
    return op_vdup_ld;
  }
  uint32_t ia = bits(w, 7, 4);
  // The index-align field's low bits are alignment hints, which this path does not check.
  if ((size == 0 && (ia & 1)) || (size == 1 && (ia & 3)) || (size == 2 && (ia & 7))) return nullptr;
  op->shift = (uint8_t)(1u << size);
  op->imm = (int32_t)((ia >> (size + 1)) << size);
  return load ? op_vlane<1> : op_vlane<0>;
}

// ---- Names ----

const char *interp_forms_name(op_handler h) {
  for (const auto &row : dp_any)
    for (op_handler k : row)
      if (k == h) return "op_dp_any";
  for (op_handler k : halfmul_any)
    if (k == h) return "op_halfmul";
  static const struct { op_handler h; const char *name; } named[] = {
      {op_mul_more<0, 1>, "op_muls"},       {op_mul_more<1, 1>, "op_mlas"},       {op_mul_more<2, 0>, "op_umaal"},
      {op_mul_more<4, 1>, "op_umulls"},     {op_mul_more<5, 1>, "op_umlals"},     {op_mul_more<6, 1>, "op_smulls"},
      {op_mul_more<7, 1>, "op_smlals"},     {op_qadd<0>, "op_qadd"},              {op_qadd<1>, "op_qsub"},
      {op_qadd<2>, "op_qdadd"},             {op_qadd<3>, "op_qdsub"},             {op_parallel, "op_parallel"},
      {op_sel, "op_sel"},                   {op_pkh<0>, "op_pkhbt"},              {op_pkh<1>, "op_pkhtb"},
      {op_sat<0, 0>, "op_ssat"},            {op_sat<0, 1>, "op_ssat"},            {op_sat<1, 0>, "op_usat"},
      {op_sat<1, 1>, "op_usat"},            {op_sat16<0>, "op_ssat16"},           {op_sat16<1>, "op_usat16"},
      {op_div<0>, "op_sdiv"},               {op_div<1>, "op_udiv"},               {op_vldm<1>, "op_vldm"},
      {op_vldm<0>, "op_vstm"},              {op_vlane<1>, "op_vld1_lane"},        {op_vlane<0>, "op_vst1_lane"},
      {op_vdup_ld, "op_vld1_dup"},
  };
  for (const auto &e : named)
    if (e.h == h) return e.name;
  return nullptr;
}
