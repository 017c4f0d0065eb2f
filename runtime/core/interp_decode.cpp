// Turns A32 words into the block cache's op records: a table of instruction classes picks a handler,
// and the hot integer forms get specialised handlers that read their operands from the record.
#include "core/interp_deps.h"
#include "core/interp_handlers.h"
#include "core/interp_internal.h"

using namespace ip_handlers;

#define HANDLER(name) static uint32_t name(C *c, O *o, uint32_t a, int *call)
#define UNUSED_ARGS (void)c, (void)o, (void)a, (void)call

// ---- General and class handlers (the others sit beside their executors) ----

HANDLER(op_exec) { return interp_exec(c, a, o->word, call); }
HANDLER(op_vfp) { (void)call; vfp(c, a, o->word); return a + 4; }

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

static uint8_t fast_number(op_handler h) {
  static const op_handler fast[] = {
#define FAST_ROW(f) f,
      IP_FAST_LIST(FAST_ROW)
#undef FAST_ROW
  };
  for (uint32_t i = 0; i < sizeof fast / sizeof fast[0]; i++)
    if (fast[i] == h) return (uint8_t)(i + 1);
  return IP_FAST_NONE;
}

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
  op->fast = fast_number(op->handler);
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
#define FAST_NAME(h) NAME(h),
    IP_FAST_LIST(FAST_NAME)
#undef FAST_NAME
};

const char *op_handler_name(op_handler h) {
  for (const auto &e : handler_names)
    if (e.h == h) return e.name;
  return "?";
}
