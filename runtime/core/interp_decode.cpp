// Turns A32 words into the block cache's op records: a table of instruction classes picks a handler,
// and the hot integer forms get specialised handlers that read their operands from the record.
#include "core/interp_deps.h"
#include "core/interp_internal.h"

typedef guest_cpu C;
typedef const interp_op O;

#define HANDLER(name) static uint32_t name(C *c, O *o, uint32_t a, int *call)
#define UNUSED_ARGS (void)c, (void)o, (void)a, (void)call

// ---- General and class handlers (the others sit beside their executors) ----

HANDLER(op_exec) { return interp_exec(c, a, o->word, call); }
HANDLER(op_vfp) { (void)call; vfp(c, a, o->word); return a + 4; }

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

// ---- Handler tables ----

static const op_handler dp_imm[16] = {op_and_i, op_eor_i, op_sub_i, op_rsb_i, op_add_i, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, op_orr_i, op_mov_i, op_bic_i, op_mvn_i};
static const op_handler dp_reg[16] = {op_and_r, op_eor_r, op_sub_r, op_rsb_r, op_add_r, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, op_orr_r, op_mov_r, op_bic_r, op_mvn_r};
static const op_handler extra_imm[4] = {op_ldrh_io, op_strh_io, op_ldrsb_io, op_ldrsh_io};
static const op_handler extra_reg[4] = {op_ldrh_ro, op_strh_ro, op_ldrsb_ro, op_ldrsh_ro};

// ---- Class choices ----

static inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

static void fill_regs(interp_op *op, uint32_t w) {
  op->rd = (uint8_t)bits(w, 15, 12);
  op->rn = (uint8_t)bits(w, 19, 16);
  op->rm = (uint8_t)(w & 15);
}

op_handler decode_data_proc(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  uint32_t opc = bits(w, 24, 21), s = bits(w, 20, 20);
  bool imm = w & (1u << 25);
  if (imm) {
    uint32_t rot = bits(w, 11, 8) * 2;
    uint32_t v = rot ? ((w & 0xFF) >> rot) | ((w & 0xFF) << (32 - rot)) : (w & 0xFF);
    op->imm = (int32_t)v;
    op->shift = (uint8_t)(rot ? v >> 31 : 2);
  } else {
    if ((w & 0x10) || bits(w, 6, 5) != 0 || op->rm == 15) return op_data_proc;
    op->shift = (uint8_t)bits(w, 11, 7);
  }
  if (opc == 0xD || opc == 0xF) op->rn = 0;
  else if (op->rn == 15) return op_data_proc;
  if (s) {
    switch (opc) {
      case 0x8: return imm ? op_tst_i : (op->shift == 0 ? op_tst_r : op_data_proc);
      case 0xA: return imm ? op_cmp_i : op_cmp_r;
      case 0xB: return imm ? op_cmn_i : op_cmn_r;
      case 0x2: return op->rd == 15 ? op_data_proc : imm ? op_subs_i : op_subs_r;
      case 0x4: return op->rd == 15 ? op_data_proc : imm ? op_adds_i : op_adds_r;
      default: return op_data_proc;
    }
  }
  if (op->rd == 15) return op_data_proc;
  op_handler h = imm ? dp_imm[opc] : dp_reg[opc];
  return h ? h : op_data_proc;
}

op_handler decode_extra_ldst(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  op->shift = 0;
  uint32_t p = bits(w, 24, 24), u = bits(w, 23, 23), wb = bits(w, 21, 21), l = bits(w, 20, 20);
  uint32_t op2 = bits(w, 6, 5);
  int form = op2 == 1 ? (l ? 0 : 1) : l ? (op2 == 2 ? 2 : 3) : -1;
  if (form < 0 || op->rn == 15 || op->rd == 15 || !p || wb) return op_extra_ldst;
  if (w & (1u << 22)) {
    uint32_t imm8 = bits(w, 11, 8) << 4 | (w & 15);
    op->imm = u ? (int32_t)imm8 : -(int32_t)imm8;
    return extra_imm[form];
  }
  if (!u || op->rm == 15) return op_extra_ldst;
  return extra_reg[form];
}

static op_handler choose_ldst(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  uint32_t p = bits(w, 24, 24), u = bits(w, 23, 23), b = bits(w, 22, 22);
  uint32_t wb = bits(w, 21, 21), l = bits(w, 20, 20);
  int k = (int)(l ? 0 : 2) + (int)b;  // ldr, ldrb, str, strb
  if (op->rd == 15) return op_ldst;
  if (w & (1u << 25)) {
    if (!(p && u && !wb) || bits(w, 6, 5) != 0 || op->rm == 15 || op->rn == 15) return op_ldst;
    op->shift = (uint8_t)bits(w, 11, 7);
    static const op_handler ro[4] = {op_ldr_ro, op_ldrb_ro, op_str_ro, op_strb_ro};
    return ro[k];
  }
  uint32_t imm12 = w & 0xFFF;
  op->imm = u ? (int32_t)imm12 : -(int32_t)imm12;
  if ((p && wb) || (!p && !wb)) {
    if (op->rn == 15 || (l && op->rn == op->rd)) return op_ldst;
    static const op_handler pre[4] = {op_ldr_pre, op_ldrb_pre, op_str_pre, op_strb_pre};
    static const op_handler post[4] = {op_ldr_post, op_ldrb_post, op_str_post, op_strb_post};
    return p ? pre[k] : post[k];
  }
  if (!p) return op_ldst;  // the unprivileged forms
  if (op->rn == 15) return k == 0 ? op_ldr_lit : op_ldst;
  static const op_handler io[4] = {op_ldr_io, op_ldrb_io, op_str_io, op_strb_io};
  return io[k];
}

static op_handler choose_general(interp_op *, uint32_t) { return op_exec; }
static op_handler choose_media(interp_op *, uint32_t) { return op_media; }
static op_handler choose_ldm(interp_op *, uint32_t) { return op_ldm_stm; }
static op_handler choose_vfp(interp_op *, uint32_t) { return op_vfp; }
static op_handler choose_halfword_mul(interp_op *, uint32_t) { return op_halfword_mul; }
static op_handler choose_multiply(interp_op *, uint32_t) { return op_multiply; }
static op_handler choose_sync(interp_op *, uint32_t) { return op_sync; }
static op_handler choose_b(interp_op *op, uint32_t w) {
  op->imm = ((int32_t)(w << 8)) >> 6;
  return (w & (1u << 24)) ? op_bl : op_b;
}
static op_handler choose_movw(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  if (op->rd == 15) return op_exec;
  op->imm = (int32_t)(bits(w, 19, 16) << 12 | (w & 0xFFF));
  return op_movw;
}
static op_handler choose_movt(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  if (op->rd == 15) return op_exec;
  op->imm = (int32_t)((bits(w, 19, 16) << 12 | (w & 0xFFF)) << 16);
  return op_movt;
}
static op_handler choose_misc(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  if (bits(w, 22, 21) != 1 || op->rm == 15) return op_exec;
  if (bits(w, 6, 4) == 1) return op_bx;
  if (bits(w, 6, 4) == 3) return op_blx;
  return op_exec;
}

enum { END_NO, END_RD_PC, END_ALWAYS, END_LDM_PC };

struct decode_class {
  const char *pattern;
  op_handler (*choose)(interp_op *op, uint32_t word);
  int ends;
  uint32_t mask, value;
};

// First match wins; "cccc" rows never match condition 15.
static decode_class classes[] = {
    {"1111xxxxxxxxxxxxxxxxxxxxxxxxxxxx", choose_general, END_NO, 0, 0},
    {"cccc010xxxxxxxxxxxxxxxxxxxxxxxxx", choose_ldst, END_RD_PC, 0, 0},
    {"cccc011xxxxxxxxxxxxxxxxxxxx0xxxx", choose_ldst, END_RD_PC, 0, 0},
    {"cccc011xxxxxxxxxxxxxxxxxxxx1xxxx", choose_media, END_RD_PC, 0, 0},
    {"cccc100xxxxxxxxxxxxxxxxxxxxxxxxx", choose_ldm, END_LDM_PC, 0, 0},
    {"cccc101xxxxxxxxxxxxxxxxxxxxxxxxx", choose_b, END_ALWAYS, 0, 0},
    {"cccc1111xxxxxxxxxxxxxxxxxxxxxxxx", choose_general, END_ALWAYS, 0, 0},
    {"cccc11xxxxxxxxxxxxxx101xxxxxxxxx", choose_vfp, END_NO, 0, 0},
    {"cccc11xxxxxxxxxxxxxxxxxxxxxxxxxx", choose_general, END_NO, 0, 0},
    {"cccc00110000xxxxxxxxxxxxxxxxxxxx", choose_movw, END_RD_PC, 0, 0},
    {"cccc00110100xxxxxxxxxxxxxxxxxxxx", choose_movt, END_RD_PC, 0, 0},
    {"cccc00110x10xxxxxxxxxxxxxxxxxxxx", choose_general, END_RD_PC, 0, 0},
    {"cccc001xxxxxxxxxxxxxxxxxxxxxxxxx", decode_data_proc, END_RD_PC, 0, 0},
    {"cccc00010xx0xxxxxxxxxxxx1xx0xxxx", choose_halfword_mul, END_RD_PC, 0, 0},
    {"cccc000xxxxxxxxxxxxxxxxx1011xxxx", decode_extra_ldst, END_RD_PC, 0, 0},
    {"cccc000xxxxxxxxxxxxxxxxx11x1xxxx", decode_extra_ldst, END_RD_PC, 0, 0},
    {"cccc0000xxxxxxxxxxxxxxxx1001xxxx", choose_multiply, END_RD_PC, 0, 0},
    {"cccc0001xxxxxxxxxxxxxxxx1001xxxx", choose_sync, END_RD_PC, 0, 0},
    {"cccc00010xx0xxxxxxxxxxxx0xxxxxxx", choose_misc, END_ALWAYS, 0, 0},
    {"cccc000xxxxxxxxxxxxxxxxxxxxxxxxx", decode_data_proc, END_RD_PC, 0, 0},
};

static bool classes_ready = [] {
  for (auto &k : classes) {
    for (int b = 0; b < 32; b++) {
      uint32_t bit = 1u << (31 - b);
      if (k.pattern[b] == '0' || k.pattern[b] == '1') k.mask |= bit;
      if (k.pattern[b] == '1') k.value |= bit;
    }
  }
  return true;
}();

void decode_op(interp_op *op, uint32_t word, bool *ends_block) {
  (void)classes_ready;
  memset(op, 0, sizeof *op);
  op->handler = op_exec;
  op->word = word;
  op->cond = 14;
  bool uncond = (word >> 28) == 15;
  for (const auto &k : classes) {
    if (uncond != (k.pattern[0] == '1') || (word & k.mask) != k.value) continue;
    op->handler = k.choose(op, word);
    switch (k.ends) {
      case END_NO: *ends_block = false; break;
      case END_ALWAYS: *ends_block = true; break;
      case END_RD_PC: *ends_block = bits(word, 15, 12) == 15; break;
      default: *ends_block = (word & (1u << 20)) && (word & 0x8000); break;
    }
    break;
  }
  if (op->handler != op_exec) op->cond = (uint8_t)(word >> 28);
  else op->cond = 14;
}

uint32_t interp_exec_op(guest_cpu *ctx, uint32_t address, uint32_t word, int *call) {
  interp_op op;
  bool ends;
  decode_op(&op, word, &ends);
  *call = 0;
  if (op.cond != 14 && !((cond_tab[op.cond] >> cond_flags(ctx)) & 1)) return address + 4;
  return op.handler(ctx, &op, address, call);
}

#define NAME(h) {h, #h}
static const struct { op_handler h; const char *name; } handler_names[] = {
    NAME(op_exec), NAME(op_data_proc), NAME(op_ldst), NAME(op_extra_ldst), NAME(op_multiply),
    NAME(op_halfword_mul), NAME(op_sync), NAME(op_media), NAME(op_ldm_stm), NAME(op_vfp),
    NAME(op_mov_i), NAME(op_mvn_i), NAME(op_and_i), NAME(op_eor_i), NAME(op_sub_i), NAME(op_rsb_i),
    NAME(op_add_i), NAME(op_orr_i), NAME(op_bic_i), NAME(op_mov_r), NAME(op_mvn_r), NAME(op_and_r),
    NAME(op_eor_r), NAME(op_sub_r), NAME(op_rsb_r), NAME(op_add_r), NAME(op_orr_r), NAME(op_bic_r),
    NAME(op_subs_i), NAME(op_subs_r), NAME(op_adds_i), NAME(op_adds_r), NAME(op_cmp_i), NAME(op_cmp_r),
    NAME(op_cmn_i), NAME(op_cmn_r), NAME(op_tst_i), NAME(op_tst_r), NAME(op_movw), NAME(op_movt),
    NAME(op_b), NAME(op_bl), NAME(op_bx), NAME(op_blx), NAME(op_ldr_lit), NAME(op_ldr_io),
    NAME(op_ldrb_io), NAME(op_str_io), NAME(op_strb_io), NAME(op_ldr_pre), NAME(op_ldrb_pre),
    NAME(op_str_pre), NAME(op_strb_pre), NAME(op_ldr_post), NAME(op_ldrb_post), NAME(op_str_post),
    NAME(op_strb_post), NAME(op_ldr_ro), NAME(op_ldrb_ro), NAME(op_str_ro), NAME(op_strb_ro),
    NAME(op_ldrh_io), NAME(op_strh_io), NAME(op_ldrsb_io), NAME(op_ldrsh_io), NAME(op_ldrh_ro),
    NAME(op_strh_ro), NAME(op_ldrsb_ro), NAME(op_ldrsh_ro),
};

const char *op_handler_name(op_handler h) {
  for (const auto &e : handler_names)
    if (e.h == h) return e.name;
  return "?";
}
