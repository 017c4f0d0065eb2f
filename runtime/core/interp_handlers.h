// The specialised handlers of the block cache: the hot integer forms, reading their operands from the
// op record. The decoder takes their addresses; the run loop inlines them through `ip_fast` so that the
// common ops skip the indirect call.
#pragma once
#include "core/interp_deps.h"
#include "core/interp_internal.h"

namespace ip_handlers {
typedef guest_cpu C;
typedef const interp_op O;

#define HANDLER(name) inline uint32_t name(C *c, O *o, uint32_t a, int *call)
#define UNUSED_ARGS (void)c, (void)o, (void)a, (void)call
// ---- Data processing ----

#define RN c->r[o->rn]
#define RD c->r[o->rd]
#define RM c->r[o->rm]
#define IMMV ((uint32_t)o->imm)
// The register operand shifted by an immediate: LSL by 1-31, LSR and ASR by 1-32 (32 kept as 32,
// so that the 64-bit shift gives the architecture's result), ROR by 1-31 (RRX stays with the executor).
#define O_LSL (RM << o->shift)
#define O_LSR ((uint32_t)((uint64_t)RM >> o->shift))
#define O_ASR ((uint32_t)((int64_t)(int32_t)RM >> o->shift))
#define O_ROR ((RM >> o->shift) | (RM << ((32 - o->shift) & 31)))
#define OPR O_LSL
// One statement over every operand kind: immediate, plain register, LSL, LSR, ASR, ROR (the operand is b).
#define ALL_KINDS(op, stmt)                                                     \
  HANDLER(op##_i) { UNUSED_ARGS; uint32_t b = IMMV; stmt; return a + 4; }       \
  HANDLER(op##_r) { UNUSED_ARGS; uint32_t b = RM; stmt; return a + 4; }         \
  HANDLER(op##_lsl) { UNUSED_ARGS; uint32_t b = O_LSL; stmt; return a + 4; }    \
  HANDLER(op##_lsr) { UNUSED_ARGS; uint32_t b = O_LSR; stmt; return a + 4; }    \
  HANDLER(op##_asr) { UNUSED_ARGS; uint32_t b = O_ASR; stmt; return a + 4; }    \
  HANDLER(op##_ror) { UNUSED_ARGS; uint32_t b = O_ROR; stmt; return a + 4; }
ALL_KINDS(op_mov, RD = b) ALL_KINDS(op_mvn, RD = ~b) ALL_KINDS(op_and, RD = RN & b) ALL_KINDS(op_eor, RD = RN ^ b)
ALL_KINDS(op_sub, RD = RN - b) ALL_KINDS(op_rsb, RD = b - RN) ALL_KINDS(op_add, RD = RN + b)
ALL_KINDS(op_orr, RD = RN | b) ALL_KINDS(op_bic, RD = RN & ~b)

// The overflow builtins let the compiler take C and V from the host's own subtraction and addition.
static inline uint32_t flags_sub(C *c, uint32_t x, uint32_t y) {
  int32_t s;
  uint32_t r;
  c->v = __builtin_sub_overflow((int32_t)x, (int32_t)y, &s);
  c->c = !__builtin_sub_overflow(x, y, &r);
  c->n = r >> 31;
  c->z = r == 0;
  return r;
}
static inline uint32_t flags_add(C *c, uint32_t x, uint32_t y) {
  int32_t s;
  uint32_t r;
  c->v = __builtin_add_overflow((int32_t)x, (int32_t)y, &s);
  c->c = __builtin_add_overflow(x, y, &r);
  c->n = r >> 31;
  c->z = r == 0;
  return r;
}
// Flag-setting arithmetic: the shifter's carry does not matter.
ALL_KINDS(op_subs, RD = flags_sub(c, RN, b)) ALL_KINDS(op_adds, RD = flags_add(c, RN, b))
ALL_KINDS(op_rsbs, RD = flags_sub(c, b, RN)) ALL_KINDS(op_cmp, flags_sub(c, RN, b))
ALL_KINDS(op_cmn, flags_add(c, RN, b))

// The operand with the shifter's carry-out, which the logical flag-setting forms copy to C.
static inline uint32_t sc_i(C *c, O *o) {
  if (o->shift != 2) c->c = o->shift;
  return (uint32_t)o->imm;
}
static inline uint32_t sc_r(C *c, O *o) {  // the plain register: the carry stays
  (void)c;
  return c->r[o->rm];
}
static inline uint32_t sc_lsl(C *c, O *o) {
  uint32_t v = c->r[o->rm];
  c->c = (v >> (32 - o->shift)) & 1;
  return v << o->shift;
}
static inline uint32_t sc_lsr(C *c, O *o) {
  uint64_t v = c->r[o->rm];
  c->c = (uint32_t)(v >> (o->shift - 1)) & 1;
  return (uint32_t)(v >> o->shift);
}
static inline uint32_t sc_asr(C *c, O *o) {
  int64_t v = (int32_t)c->r[o->rm];
  c->c = (uint32_t)(v >> (o->shift - 1)) & 1;
  return (uint32_t)(v >> o->shift);
}
static inline uint32_t sc_ror(C *c, O *o) {
  uint32_t v = c->r[o->rm];
  c->c = (v >> (o->shift - 1)) & 1;
  return (v >> o->shift) | (v << ((32 - o->shift) & 31));
}
#define LOGIC_ONE(name, sc, res, write)  \
  HANDLER(name) {                        \
    UNUSED_ARGS;                         \
    uint32_t b = sc(c, o);               \
    uint32_t r = (res);                  \
    if (write) RD = r;                   \
    c->n = r >> 31;                      \
    c->z = r == 0;                       \
    return a + 4;                        \
  }
#define LOGIC_KINDS(op, res, write)                                                \
  LOGIC_ONE(op##_i, sc_i, res, write) LOGIC_ONE(op##_r, sc_r, res, write)          \
  LOGIC_ONE(op##_lsl, sc_lsl, res, write)                                          \
  LOGIC_ONE(op##_lsr, sc_lsr, res, write) LOGIC_ONE(op##_asr, sc_asr, res, write)  \
  LOGIC_ONE(op##_ror, sc_ror, res, write)
LOGIC_KINDS(op_ands, RN & b, 1) LOGIC_KINDS(op_eors, RN ^ b, 1) LOGIC_KINDS(op_orrs, RN | b, 1)
LOGIC_KINDS(op_bics, RN & ~b, 1) LOGIC_KINDS(op_movs, b, 1) LOGIC_KINDS(op_mvns, ~b, 1)
LOGIC_KINDS(op_tst, RN & b, 0) LOGIC_KINDS(op_teq, RN ^ b, 0)

HANDLER(op_movw) { UNUSED_ARGS; RD = (uint32_t)o->imm; return a + 4; }
HANDLER(op_movt) { UNUSED_ARGS; RD = (uint32_t)o->imm | (RD & 0xFFFF); return a + 4; }

// ---- Branches ----

HANDLER(op_b) { UNUSED_ARGS; return a + 8 + (uint32_t)o->imm; }
HANDLER(op_bl) {
  UNUSED_ARGS;
  c->r[14] = a + 4;
  *call = 1;
  return a + 8 + (uint32_t)o->imm;
}
HANDLER(op_bx) {
  UNUSED_ARGS;
  uint32_t t = c->r[o->rm];
  if (t & 1) rt_thumb(c, a);
  return t;
}
HANDLER(op_blx) {
  UNUSED_ARGS;
  uint32_t t = c->r[o->rm];
  if (t & 1) rt_thumb(c, a);
  c->r[14] = a + 4;
  *call = 1;
  return t;
}

// ---- Loads and stores ----

// Each simple transfer comes as its effective address (name_ea) and the transfer at that address
// (name_do<raw>): the checked form for the handler, the raw form for the step functions, which take
// the address check up front and send unusual addresses through the handler. LD's conv turns the
// value read into the register's value; post is the base register's write-back.
#define LD(name, addr_expr, size, conv, post)                                              \
  static constexpr int name##_size = size;                                                 \
  static inline uint32_t name##_ea(C *c, O *o, uint32_t a) { UNUSED_ARGS3; return (addr_expr); } \
  template <bool raw> static inline void name##_do(C *c, O *o, uint32_t ea, uint8_t *base) {              \
    uint32_t v = raw ? ip_rd_raw(base, ea, size) : ip_rd(ea, size);                              \
    post;                                                                                  \
    RD = conv(v);                                                                          \
  }                                                                                        \
  HANDLER(name) { UNUSED_ARGS; name##_do<false>(c, o, name##_ea(c, o, a), g_guest_base); return a + 4; }
#define ST(name, addr_expr, size, post)                                                    \
  static constexpr int name##_size = size;                                                 \
  static inline uint32_t name##_ea(C *c, O *o, uint32_t a) { UNUSED_ARGS3; return (addr_expr); } \
  template <bool raw> static inline void name##_do(C *c, O *o, uint32_t ea, uint8_t *base) {              \
    if (raw) ip_wr_raw(base, ea, RD, size);                                                      \
    else ip_wr(ea, RD, size);                                                              \
    post;                                                                                  \
  }                                                                                        \
  HANDLER(name) { UNUSED_ARGS; name##_do<false>(c, o, name##_ea(c, o, a), g_guest_base); return a + 4; }
#define UNUSED_ARGS3 (void)c, (void)o, (void)a
#define IMM ((uint32_t)o->imm)
#define U32(v) (v)
#define S8(v) ((uint32_t)(int32_t)(int8_t)(v))
#define S16(v) ((uint32_t)(int32_t)(int16_t)(v))
LD(op_ldr_lit, a + 8 + IMM, 4, U32, )
LD(op_ldr_io, RN + IMM, 4, U32, ) LD(op_ldrb_io, RN + IMM, 1, U32, )
ST(op_str_io, RN + IMM, 4, ) ST(op_strb_io, RN + IMM, 1, )
LD(op_ldr_pre, RN + IMM, 4, U32, RN = ea) LD(op_ldrb_pre, RN + IMM, 1, U32, RN = ea)
ST(op_str_pre, RN + IMM, 4, RN = ea) ST(op_strb_pre, RN + IMM, 1, RN = ea)
LD(op_ldr_post, RN, 4, U32, RN = ea + IMM) LD(op_ldrb_post, RN, 1, U32, RN = ea + IMM)
ST(op_str_post, RN, 4, RN = ea + IMM) ST(op_strb_post, RN, 1, RN = ea + IMM)
LD(op_ldr_ro, RN + OPR, 4, U32, ) LD(op_ldrb_ro, RN + OPR, 1, U32, )
ST(op_str_ro, RN + OPR, 4, ) ST(op_strb_ro, RN + OPR, 1, )
LD(op_ldrh_io, RN + IMM, 2, U32, ) ST(op_strh_io, RN + IMM, 2, )
LD(op_ldrsb_io, RN + IMM, 1, S8, ) LD(op_ldrsh_io, RN + IMM, 2, S16, )
LD(op_ldrh_ro, RN + c->r[o->rm], 2, U32, ) ST(op_strh_ro, RN + c->r[o->rm], 2, )
LD(op_ldrsb_ro, RN + c->r[o->rm], 1, S8, ) LD(op_ldrsh_ro, RN + c->r[o->rm], 2, S16, )

// ---- Media and miscellaneous ----

// Bitfield extracts: shift = the left shift that puts the field's top at bit 31, aux = the right shift
// that brings it down.
HANDLER(op_sbfx) { UNUSED_ARGS; RD = (uint32_t)((int32_t)(RM << o->shift) >> o->aux); return a + 4; }
HANDLER(op_ubfx) { UNUSED_ARGS; RD = (RM << o->shift) >> o->aux; return a + 4; }
// Bitfield inserts: imm = the field's mask, shift = its lowest bit.
HANDLER(op_bfi) { UNUSED_ARGS; RD = (RD & ~IMMV) | ((RM << o->shift) & IMMV); return a + 4; }
HANDLER(op_bfc) { UNUSED_ARGS; RD &= ~IMMV; return a + 4; }
// Extends of Rm rotated right by shift (0, 8, 16, 24); the A forms add Rn.
#define ROT ((RM >> o->shift) | (RM << ((32 - o->shift) & 31)))
HANDLER(op_uxtb) { UNUSED_ARGS; RD = ROT & 0xFF; return a + 4; }
HANDLER(op_uxth) { UNUSED_ARGS; RD = ROT & 0xFFFF; return a + 4; }
HANDLER(op_sxtb) { UNUSED_ARGS; RD = (uint32_t)(int32_t)(int8_t)ROT; return a + 4; }
HANDLER(op_sxth) { UNUSED_ARGS; RD = (uint32_t)(int32_t)(int16_t)ROT; return a + 4; }
HANDLER(op_uxtab) { UNUSED_ARGS; RD = RN + (ROT & 0xFF); return a + 4; }
HANDLER(op_uxtah) { UNUSED_ARGS; RD = RN + (ROT & 0xFFFF); return a + 4; }
HANDLER(op_sxtab) { UNUSED_ARGS; RD = RN + (uint32_t)(int32_t)(int8_t)ROT; return a + 4; }
HANDLER(op_sxtah) { UNUSED_ARGS; RD = RN + (uint32_t)(int32_t)(int16_t)ROT; return a + 4; }
HANDLER(op_rev) { UNUSED_ARGS; RD = __builtin_bswap32(RM); return a + 4; }
HANDLER(op_rev16) { UNUSED_ARGS; RD = ((RM & 0x00FF00FFu) << 8) | ((RM >> 8) & 0x00FF00FFu); return a + 4; }
HANDLER(op_clz) { UNUSED_ARGS; RD = RM ? (uint32_t)__builtin_clz(RM) : 32; return a + 4; }

// ---- Multiplies (rd = bits 19..16, rn = bits 3..0, rm = bits 11..8, ra = bits 15..12) ----

#define RA c->r[o->ra]
HANDLER(op_mul) { UNUSED_ARGS; RD = RN * RM; return a + 4; }
HANDLER(op_mla) { UNUSED_ARGS; RD = RN * RM + RA; return a + 4; }
HANDLER(op_mls) { UNUSED_ARGS; RD = RA - RN * RM; return a + 4; }
// The long forms: RdLo is ra, RdHi is rd.
#define LONG_MUL(name, expr)                \
  HANDLER(name) {                           \
    UNUSED_ARGS;                            \
    uint64_t acc = (uint64_t)RD << 32 | RA; \
    (void)acc;                              \
    uint64_t r = (expr);                    \
    RA = (uint32_t)r;                       \
    RD = (uint32_t)(r >> 32);               \
    return a + 4;                           \
  }
LONG_MUL(op_umull, (uint64_t)RN * RM)
LONG_MUL(op_smull, (uint64_t)((int64_t)(int32_t)RN * (int32_t)RM))
LONG_MUL(op_umlal, (uint64_t)RN * RM + acc)
LONG_MUL(op_smlal, (uint64_t)((int64_t)(int32_t)RN * (int32_t)RM) + acc)

// ---- Doubleword and multiple transfers ----

// LDRD/STRD with an immediate offset; ra = Rt + 1. Their size 8 makes the step functions check both words.
#define LDRD(name, addr_expr, post)                                                        \
  static constexpr int name##_size = 8;                                                    \
  static inline uint32_t name##_ea(C *c, O *o, uint32_t a) { UNUSED_ARGS3; return (addr_expr); } \
  template <bool raw> static inline void name##_do(C *c, O *o, uint32_t ea, uint8_t *base) {              \
    uint32_t lo = raw ? ip_rd_raw(base, ea, 4) : ip_rd(ea, 4);                                   \
    uint32_t hi = raw ? ip_rd_raw(base, ea + 4, 4) : ip_rd(ea + 4, 4);                           \
    post;                                                                                  \
    RD = lo;                                                                               \
    RA = hi;                                                                               \
  }                                                                                        \
  HANDLER(name) { UNUSED_ARGS; name##_do<false>(c, o, name##_ea(c, o, a), g_guest_base); return a + 4; }
#define STRD(name, addr_expr, post)                                                        \
  static constexpr int name##_size = 8;                                                    \
  static inline uint32_t name##_ea(C *c, O *o, uint32_t a) { UNUSED_ARGS3; return (addr_expr); } \
  template <bool raw> static inline void name##_do(C *c, O *o, uint32_t ea, uint8_t *base) {              \
    if (raw) {                                                                             \
      ip_wr_raw(base, ea, RD, 4);                                                                \
      ip_wr_raw(base, ea + 4, RA, 4);                                                            \
    } else {                                                                               \
      ip_wr(ea, RD, 4);                                                                    \
      ip_wr(ea + 4, RA, 4);                                                                \
    }                                                                                      \
    post;                                                                                  \
  }                                                                                        \
  HANDLER(name) { UNUSED_ARGS; name##_do<false>(c, o, name##_ea(c, o, a), g_guest_base); return a + 4; }
LDRD(op_ldrd_io, RN + IMMV, ) LDRD(op_ldrd_pre, RN + IMMV, RN = ea) LDRD(op_ldrd_post, RN, RN = ea + IMMV)
STRD(op_strd_io, RN + IMMV, ) STRD(op_strd_pre, RN + IMMV, RN = ea) STRD(op_strd_post, RN, RN = ea + IMMV)

// VLDR/VSTR of a single (rd = its s number) or a double (rd = its d number): the handler is the VFP
// unit itself (it does the checked accesses); the step functions move the bytes at usual addresses.
// A literal base is the word-aligned pc + 8.
#define VMOVE(name, size, load)                                                             \
  static constexpr int name##_size = size;                                                  \
  static inline uint32_t name##_ea(C *c, O *o, uint32_t a) {                                \
    return (o->rn == 15 ? (a & ~3u) + 8 : RN) + IMMV;                                       \
  }                                                                                         \
  template <bool raw> static inline void name##_do(C *c, O *o, uint32_t ea, uint8_t *base) {               \
    static_assert(raw, "the checked form is the VFP unit");                                 \
    if (load) memcpy(c->vfp + size * o->rd, base + ea, size);                               \
    else memcpy(base + ea, c->vfp + size * o->rd, size);                                    \
  }                                                                                         \
  HANDLER(name) { UNUSED_ARGS; vfp(c, a, o->word); return a + 4; }
VMOVE(op_vldr_s, 4, true) VMOVE(op_vstr_s, 4, false) VMOVE(op_vldr_d, 8, true) VMOVE(op_vstr_d, 8, false)
#undef VMOVE

// VLD1/VST1 of shift whole D registers from rd on (multiple single elements: in little-endian order the
// registers' bytes are memory's bytes); aux = write-back: 1 by the size, 2 by register ra. Unusual
// addresses at either end (the range is at most 32 bytes) go to the general executor.
#define VLDST1(name, load)                                                                    \
  HANDLER(name) {                                                                             \
    uint32_t ea = RN, size = 8u * o->shift;                                                   \
    if (ip_unusual1(ea) || ip_unusual1(ea + size - 4)) return interp_exec(c, a, o->word, call); \
    if (load) memcpy(c->vfp + 8 * o->rd, ip_host(ea), size);                                  \
    else memcpy(ip_host(ea), c->vfp + 8 * o->rd, size);                                       \
    if (o->aux) RN = ea + (o->aux == 1 ? size : c->r[o->ra]);                                 \
    return a + 4;                                                                             \
  }
VLDST1(op_vld1, true) VLDST1(op_vst1, false)
#undef VLDST1

// LDM/STM without user registers and with a base other than pc: imm = the lowest address's offset from
// the base, shift = the number of registers, aux = write-back; the list is the word's low half.
static inline uint32_t ldm_new_base(O *o, uint32_t base) {
  return (o->word & (1u << 23)) ? base + 4u * o->shift : base - 4u * o->shift;
}
static inline uint32_t ldm_regs(C *c, O *o, uint32_t a) {
  uint32_t base = RN, ea = base + IMMV, next = a + 4;
  if (o->aux) RN = ldm_new_base(o, base);
  for (uint32_t l = o->word & 0xFFFF; l; l &= l - 1) {
    uint32_t i = (uint32_t)__builtin_ctz(l), v = ip_rd(ea, 4);
    ea += 4;
    if (i == 15) next = v;
    else c->r[i] = v;
  }
  return next;
}
HANDLER(op_ldm) { UNUSED_ARGS; return ldm_regs(c, o, a); }
HANDLER(op_ldm_pc) { UNUSED_ARGS; return ldm_regs(c, o, a); }
HANDLER(op_stm) {
  UNUSED_ARGS;
  uint32_t base = RN, ea = base + IMMV;
  for (uint32_t l = o->word & 0xFFFF; l; l &= l - 1) {
    ip_wr(ea, c->r[__builtin_ctz(l)], 4);
    ea += 4;
  }
  if (o->aux) RN = ldm_new_base(o, base);
  return a + 4;
}

#undef HANDLER
#undef UNUSED_ARGS
#undef RM
#undef IMMV
#undef O_LSL
#undef O_LSR
#undef O_ASR
#undef O_ROR
#undef ALL_KINDS
#undef LOGIC_ONE
#undef LOGIC_KINDS
#undef ROT
#undef RA
#undef LONG_MUL
#undef LDRD
#undef STRD

#undef RN
#undef RD
#undef OPR
#undef LD
#undef ST
#undef UNUSED_ARGS3
#undef U32
#undef S8
#undef S16
#undef IMM
}  // namespace ip_handlers

// Every specialised handler, in the order of their fast numbers (1 up; 0 means a call through the record).
#define IP_KINDS(X, op) X(op##_i) X(op##_r) X(op##_lsl) X(op##_lsr) X(op##_asr) X(op##_ror)
// The simple transfers, whose step functions check the address before the transfer.
#define IP_MEM_LIST(X)                                                                                     \
  X(op_ldr_lit) X(op_ldr_io) X(op_ldrb_io) X(op_str_io) X(op_strb_io) X(op_ldr_pre) X(op_ldrb_pre)         \
  X(op_str_pre) X(op_strb_pre) X(op_ldr_post) X(op_ldrb_post) X(op_str_post) X(op_strb_post) X(op_ldr_ro)  \
  X(op_ldrb_ro) X(op_str_ro) X(op_strb_ro) X(op_ldrh_io) X(op_strh_io) X(op_ldrsb_io) X(op_ldrsh_io)       \
  X(op_ldrh_ro) X(op_strh_ro) X(op_ldrsb_ro) X(op_ldrsh_ro) X(op_ldrd_io) X(op_ldrd_pre) X(op_ldrd_post)   \
  X(op_strd_io) X(op_strd_pre) X(op_strd_post) X(op_vldr_s) X(op_vstr_s) X(op_vldr_d) X(op_vstr_d)
#define IP_OTHER_LIST(X)                                                                                   \
  IP_KINDS(X, op_mov) IP_KINDS(X, op_mvn) IP_KINDS(X, op_and) IP_KINDS(X, op_eor) IP_KINDS(X, op_sub)      \
  IP_KINDS(X, op_rsb) IP_KINDS(X, op_add) IP_KINDS(X, op_orr) IP_KINDS(X, op_bic)                          \
  IP_KINDS(X, op_subs) IP_KINDS(X, op_adds) IP_KINDS(X, op_rsbs) IP_KINDS(X, op_cmp) IP_KINDS(X, op_cmn)   \
  IP_KINDS(X, op_ands) IP_KINDS(X, op_eors) IP_KINDS(X, op_orrs) IP_KINDS(X, op_bics) IP_KINDS(X, op_movs) \
  IP_KINDS(X, op_mvns) IP_KINDS(X, op_tst) IP_KINDS(X, op_teq)                                             \
  X(op_movw) X(op_movt) X(op_bl) X(op_bx) X(op_blx)                                                       \
  X(op_sbfx) X(op_ubfx) X(op_bfi) X(op_bfc) X(op_uxtb) X(op_uxth) X(op_sxtb) X(op_sxth) X(op_uxtab)        \
  X(op_uxtah) X(op_sxtab) X(op_sxtah) X(op_rev) X(op_rev16) X(op_clz)                                      \
  X(op_mul) X(op_mla) X(op_mls) X(op_umull) X(op_smull) X(op_umlal) X(op_smlal)                            \
  X(op_ldm) X(op_ldm_pc) X(op_stm) X(op_vld1) X(op_vst1)
#define IP_FAST_LIST(X) X(op_b) IP_OTHER_LIST(X) IP_MEM_LIST(X)  // op_b has a step of its own

enum ip_fast_number {
  IP_FAST_NONE,
#define IP_FAST_ENUM(h) IP_FAST_##h,
  IP_FAST_LIST(IP_FAST_ENUM)
#undef IP_FAST_ENUM
  IP_STEP_COND,  // then one step per condition 0-13, which tests it and goes on to the op's fast step
  IP_STEP_BCOND = IP_STEP_COND + 14,  // and one per condition for a conditional B, test and branch in one
  // A B back to the first op of its own block (set by the block cache): one for B, one per condition.
  IP_STEP_LOOP = IP_STEP_BCOND + 14,
  IP_STEP_BLOOP,
  IP_STEP_END = IP_STEP_BLOOP + 14
};
