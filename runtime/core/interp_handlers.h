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
#define OPR (c->r[o->rm] << o->shift)
#define DP(name, expr)                 \
  HANDLER(name) {                      \
    UNUSED_ARGS;                       \
    uint32_t b = (uint32_t)o->imm;     \
    (void)b;                           \
    RD = (expr);                       \
    return a + 4;                      \
  }
DP(op_mov_i, b) DP(op_mvn_i, ~b) DP(op_and_i, RN & b) DP(op_eor_i, RN ^ b) DP(op_sub_i, RN - b)
DP(op_rsb_i, b - RN) DP(op_add_i, RN + b) DP(op_orr_i, RN | b) DP(op_bic_i, RN & ~b)
DP(op_mov_r, OPR) DP(op_mvn_r, ~OPR) DP(op_and_r, RN & OPR) DP(op_eor_r, RN ^ OPR) DP(op_sub_r, RN - OPR)
DP(op_rsb_r, OPR - RN) DP(op_add_r, RN + OPR) DP(op_orr_r, RN | OPR) DP(op_bic_r, RN & ~OPR)

static inline uint32_t flags_sub(C *c, uint32_t x, uint32_t y) {
  uint32_t r = x - y;
  c->n = r >> 31;
  c->z = r == 0;
  c->c = x >= y;
  c->v = ((x ^ y) & (x ^ r)) >> 31;
  return r;
}
static inline uint32_t flags_add(C *c, uint32_t x, uint32_t y) {
  uint32_t r = x + y;
  c->n = r >> 31;
  c->z = r == 0;
  c->c = r < x;
  c->v = ((x ^ r) & (y ^ r)) >> 31;
  return r;
}
HANDLER(op_subs_i) { UNUSED_ARGS; RD = flags_sub(c, RN, (uint32_t)o->imm); return a + 4; }
HANDLER(op_subs_r) { UNUSED_ARGS; RD = flags_sub(c, RN, OPR); return a + 4; }
HANDLER(op_adds_i) { UNUSED_ARGS; RD = flags_add(c, RN, (uint32_t)o->imm); return a + 4; }
HANDLER(op_adds_r) { UNUSED_ARGS; RD = flags_add(c, RN, OPR); return a + 4; }
HANDLER(op_cmp_i) { UNUSED_ARGS; flags_sub(c, RN, (uint32_t)o->imm); return a + 4; }
HANDLER(op_cmp_r) { UNUSED_ARGS; flags_sub(c, RN, OPR); return a + 4; }
HANDLER(op_cmn_i) { UNUSED_ARGS; flags_add(c, RN, (uint32_t)o->imm); return a + 4; }
HANDLER(op_cmn_r) { UNUSED_ARGS; flags_add(c, RN, OPR); return a + 4; }
HANDLER(op_tst_i) {
  UNUSED_ARGS;
  uint32_t r = RN & (uint32_t)o->imm;
  c->n = r >> 31;
  c->z = r == 0;
  if (o->shift != 2) c->c = o->shift;
  return a + 4;
}
HANDLER(op_tst_r) {
  UNUSED_ARGS;
  uint32_t r = RN & c->r[o->rm];
  c->n = r >> 31;
  c->z = r == 0;
  return a + 4;
}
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

#define LOAD(name, addr_expr, size, post)        \
  HANDLER(name) {                                \
    UNUSED_ARGS;                                 \
    uint32_t ea = (addr_expr);                   \
    uint32_t v = ip_rd(ea, size);                \
    post;                                        \
    RD = v;                                      \
    return a + 4;                                \
  }
#define STORE(name, addr_expr, size, post)       \
  HANDLER(name) {                                \
    UNUSED_ARGS;                                 \
    uint32_t ea = (addr_expr);                   \
    ip_wr(ea, RD, size);                         \
    post;                                        \
    return a + 4;                                \
  }
#define IMM ((uint32_t)o->imm)
LOAD(op_ldr_lit, a + 8 + IMM, 4, )
LOAD(op_ldr_io, RN + IMM, 4, ) LOAD(op_ldrb_io, RN + IMM, 1, )
STORE(op_str_io, RN + IMM, 4, ) STORE(op_strb_io, RN + IMM, 1, )
LOAD(op_ldr_pre, RN + IMM, 4, RN = ea) LOAD(op_ldrb_pre, RN + IMM, 1, RN = ea)
STORE(op_str_pre, RN + IMM, 4, RN = ea) STORE(op_strb_pre, RN + IMM, 1, RN = ea)
LOAD(op_ldr_post, RN, 4, RN = ea + IMM) LOAD(op_ldrb_post, RN, 1, RN = ea + IMM)
STORE(op_str_post, RN, 4, RN = ea + IMM) STORE(op_strb_post, RN, 1, RN = ea + IMM)
LOAD(op_ldr_ro, RN + OPR, 4, ) LOAD(op_ldrb_ro, RN + OPR, 1, )
STORE(op_str_ro, RN + OPR, 4, ) STORE(op_strb_ro, RN + OPR, 1, )

HANDLER(op_ldrh_io) { UNUSED_ARGS; RD = ip_rd(RN + IMM, 2); return a + 4; }
HANDLER(op_strh_io) { UNUSED_ARGS; ip_wr(RN + IMM, RD, 2); return a + 4; }
HANDLER(op_ldrsb_io) { UNUSED_ARGS; RD = (uint32_t)(int32_t)(int8_t)ip_rd(RN + IMM, 1); return a + 4; }
HANDLER(op_ldrsh_io) { UNUSED_ARGS; RD = (uint32_t)(int32_t)(int16_t)ip_rd(RN + IMM, 2); return a + 4; }
HANDLER(op_ldrh_ro) { UNUSED_ARGS; RD = ip_rd(RN + c->r[o->rm], 2); return a + 4; }
HANDLER(op_strh_ro) { UNUSED_ARGS; ip_wr(RN + c->r[o->rm], RD, 2); return a + 4; }
HANDLER(op_ldrsb_ro) { UNUSED_ARGS; RD = (uint32_t)(int32_t)(int8_t)ip_rd(RN + c->r[o->rm], 1); return a + 4; }
HANDLER(op_ldrsh_ro) { UNUSED_ARGS; RD = (uint32_t)(int32_t)(int16_t)ip_rd(RN + c->r[o->rm], 2); return a + 4; }

#undef HANDLER
#undef UNUSED_ARGS
#undef RN
#undef RD
#undef OPR
#undef DP
#undef LOAD
#undef STORE
#undef IMM
}  // namespace ip_handlers

// Every specialised handler, in the order of their fast numbers (1 up; 0 means a call through the record).
#define IP_FAST_LIST(X)                                                                                       \
  X(op_mov_i) X(op_mvn_i) X(op_and_i) X(op_eor_i) X(op_sub_i) X(op_rsb_i) X(op_add_i) X(op_orr_i) X(op_bic_i) \
  X(op_mov_r) X(op_mvn_r) X(op_and_r) X(op_eor_r) X(op_sub_r) X(op_rsb_r) X(op_add_r) X(op_orr_r) X(op_bic_r) \
  X(op_subs_i) X(op_subs_r) X(op_adds_i) X(op_adds_r) X(op_cmp_i) X(op_cmp_r) X(op_cmn_i) X(op_cmn_r)         \
  X(op_tst_i) X(op_tst_r) X(op_movw) X(op_movt) X(op_b) X(op_bl) X(op_bx) X(op_blx) X(op_ldr_lit)             \
  X(op_ldr_io) X(op_ldrb_io) X(op_str_io) X(op_strb_io) X(op_ldr_pre) X(op_ldrb_pre) X(op_str_pre)           \
  X(op_strb_pre) X(op_ldr_post) X(op_ldrb_post) X(op_str_post) X(op_strb_post) X(op_ldr_ro) X(op_ldrb_ro)    \
  X(op_str_ro) X(op_strb_ro) X(op_ldrh_io) X(op_strh_io) X(op_ldrsb_io) X(op_ldrsh_io) X(op_ldrh_ro)         \
  X(op_strh_ro) X(op_ldrsb_ro) X(op_ldrsh_ro)

enum ip_fast_number {
  IP_FAST_NONE,
#define IP_FAST_ENUM(h) IP_FAST_##h,
  IP_FAST_LIST(IP_FAST_ENUM)
#undef IP_FAST_ENUM
};
