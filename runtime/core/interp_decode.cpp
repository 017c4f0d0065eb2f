// Turns A32 words into the block cache's op records: a table of instruction classes picks a handler,
// and the hot integer forms get specialised handlers that read their operands from the record.
#include "core/interp_deps.h"
#include "core/interp_handlers.h"
#include "core/interp_internal.h"

using namespace ip_handlers;

// A handler gets the context, the decoded record, the guest address of the instruction and the
// call flag, and returns the guest address to run next. One that doesn't branch must therefore
// return a + 4.
#define HANDLER(name) static uint32_t name(C *c, O *o, uint32_t a, int *call)
#define UNUSED_ARGS (void)c, (void)o, (void)a, (void)call

// ---- General and class handlers (the others sit beside their executors) ----

HANDLER(op_exec) { return interp_exec(c, a, o->word, call); }
// It returns the following word whatever the instruction did, which agrees with the VFP class row
// being marked END_NO.
HANDLER(op_vfp) { (void)call; vfp(c, a, o->word); return a + 4; }

// ---- Handler tables ----

// By opcode and operand kind (immediate, plain register, LSL, LSR, ASR, ROR): without S, and with S.
#define KINDS(op) {op##_i, op##_r, op##_lsl, op##_lsr, op##_asr, op##_ror}
// Fills opcodes that have no specialised handler, so that decode_data_proc finds null and asks
// decode_dp_more. In the plain table this also covers opcodes 8 to 11, whose encodings without S
// belong to the miscellaneous, MOVW and MOVT rows and don't arrive here.
#define NONE {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}
// The row index is the raw opcode field and the column is the kind worked out in decode_data_proc,
// so the position of each entry matters: SUB with a plain register is [2][1].
static const op_handler dp_plain[16][6] = {KINDS(op_and), KINDS(op_eor), KINDS(op_sub), KINDS(op_rsb),
                                           KINDS(op_add), NONE, NONE, NONE, NONE, NONE, NONE, NONE,
                                           KINDS(op_orr), KINDS(op_mov), KINDS(op_bic), KINDS(op_mvn)};
static const op_handler dp_flags[16][6] = {KINDS(op_ands), KINDS(op_eors), KINDS(op_subs), KINDS(op_rsbs),
                                           KINDS(op_adds), NONE, NONE, NONE, KINDS(op_tst), KINDS(op_teq),
                                           KINDS(op_cmp), KINDS(op_cmn), KINDS(op_orrs), KINDS(op_movs),
                                           KINDS(op_bics), KINDS(op_mvns)};
#undef KINDS
#undef NONE
// Both tables are indexed by the form number of decode_extra_ldst: 0 LDRH, 1 STRH, 2 LDRSB, 3
// LDRSH.
static const op_handler extra_imm[4] = {op_ldrh_io, op_strh_io, op_ldrsb_io, op_ldrsh_io};
static const op_handler extra_reg[4] = {op_ldrh_ro, op_strh_ro, op_ldrsb_ro, op_ldrsh_ro};

// ---- Class choices ----

static inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

// Holds for the usual operand layout only. The multiplies keep their destination in bits 19..16,
// so choose_multiply fills the record itself.
static void fill_regs(interp_op *op, uint32_t w) {
  op->rd = (uint8_t)bits(w, 15, 12);
  op->rn = (uint8_t)bits(w, 19, 16);
  op->rm = (uint8_t)(w & 15);
}

// Fills the record for a data-processing word and returns the narrowest handler that can run it.
// Operand shapes without a table entry go to decode_dp_more, and pc as a base or destination goes
// to op_data_proc, which decodes the word again.
op_handler decode_data_proc(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  uint32_t opc = bits(w, 24, 21), s = bits(w, 20, 20);
  int kind;  // 0 immediate, 1 plain register, 2 LSL, 3 LSR, 4 ASR, 5 ROR
  if (w & (1u << 25)) {
    uint32_t rot = bits(w, 11, 8) * 2;
    // The rotation is even and at most 30, so 32 - rot is a valid shift once zero is set apart.
    // Value 0xFF with a rotation of 8 becomes 0xFF000000.
    uint32_t v = rot ? ((w & 0xFF) >> rot) | ((w & 0xFF) << (32 - rot)) : (w & 0xFF);
    op->imm = (int32_t)v;
    // Carries the shifter's carry-out, worked out once here: 0 or 1 from the top bit of a rotated
    // value, and 2 for an unrotated one, the case where the general executor leaves the carry flag
    // alone.
    op->shift = (uint8_t)(rot ? v >> 31 : 2);
    kind = 0;
  } else {
    // A register-shifted operand, RRX and pc as an operand: the general data-processing forms.
    if ((w & 0x10) || op->rm == 15) return decode_dp_more(op, w);
    uint32_t type = bits(w, 6, 5), amount = bits(w, 11, 7);
    // ROR by 0 encodes RRX, which needs the carry flag as an input and so fits none of the six
    // kinds.
    if (type == 3 && amount == 0) return decode_dp_more(op, w);
    // Only LSL by 0 is an unshifted register; other shifts land on 2 to 5, so ASR (type 2) gives
    // kind 4.
    kind = type == 0 && amount == 0 ? 1 : 2 + (int)type;
    // An amount of 0 means 32 for LSR and ASR, so the record holds the real distance and the
    // handler need not know the encoding.
    op->shift = (uint8_t)(amount == 0 && type != 0 ? 32 : amount);
  }
  // MOV and MVN have no first operand. Clearing the field keeps a stray 15 there from being taken
  // for pc and forcing the general path.
  if (opc == 0xD || opc == 0xF) op->rn = 0;
  else if (op->rn == 15) return op_data_proc;
  bool test = opc >= 8 && opc <= 11;
  // Writing pc is a branch and is left to the general form. A flag-setting test is exempt because
  // it writes no register, so its destination field means nothing.
  if (op->rd == 15 && !(s && test)) return op_data_proc;
  op_handler h = s ? dp_flags[opc][kind] : dp_plain[opc][kind];
  return h ? h : decode_dp_more(op, w);  // ADC, SBC, RSC
}

// Picks handlers for halfword, signed and doubleword transfers. Whatever the fast forms can't
// express returns op_extra_ldst, which reads everything from the word again, so the partly filled
// record does no harm there.
op_handler decode_extra_ldst(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  op->shift = 0;
  uint32_t p = bits(w, 24, 24), u = bits(w, 23, 23), wb = bits(w, 21, 21), l = bits(w, 20, 20);
  uint32_t op2 = bits(w, 6, 5);
  // With L clear, op2 values 2 and 3 are the doubleword transfers, not signed loads, and get -1.
  int form = op2 == 1 ? (l ? 0 : 1) : l ? (op2 == 2 ? 2 : 3) : -1;
  if (form < 0) {  // LDRD (op2 2) and STRD (op2 3) with an immediate offset and an even pair below lr
    // The pair is rt and rt + 1, so an odd rt or 14 (whose partner is pc) is left to the general
    // form, as is a written-back base that is also one of the pair, where the order of register
    // writes would matter.
    uint32_t rt = op->rd;
    bool writes_base = !p || wb;
    if (!(w & (1u << 22)) || op->rn == 15 || (rt & 1) || rt == 14 || (!p && wb) ||
        (writes_base && (op->rn == rt || op->rn == rt + 1)))
      return op_extra_ldst;
    // The 8-bit offset is split around the opcode bits: a high nibble of 1 and a low nibble of 4
    // give 0x14, stored as -20 when U is clear.
    uint32_t imm8 = bits(w, 11, 8) << 4 | (w & 15);
    op->imm = u ? (int32_t)imm8 : -(int32_t)imm8;
    op->ra = (uint8_t)(rt + 1);
    static const op_handler dword[2][3] = {{op_ldrd_io, op_ldrd_pre, op_ldrd_post},
                                           {op_strd_io, op_strd_pre, op_strd_post}};
    // The column is 2 for post-indexed, 1 for pre-indexed with writeback and 0 for a plain offset.
    return dword[op2 == 3][!p ? 2 : wb ? 1 : 0];
  }
  // The halfword and signed handlers cover plain offsets only; writeback, post-indexing and pc
  // take the general path.
  if (op->rn == 15 || op->rd == 15 || !p || wb) return op_extra_ldst;
  if (w & (1u << 22)) {
    uint32_t imm8 = bits(w, 11, 8) << 4 | (w & 15);
    op->imm = u ? (int32_t)imm8 : -(int32_t)imm8;
    return extra_imm[form];
  }
  if (!u || op->rm == 15) return op_extra_ldst;
  return extra_reg[form];
}

// Chooses among the word and byte transfers. Every refusal returns op_ldst, which handles all
// addressing modes from the word itself.
static op_handler choose_ldst(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  uint32_t p = bits(w, 24, 24), u = bits(w, 23, 23), b = bits(w, 22, 22);
  uint32_t wb = bits(w, 21, 21), l = bits(w, 20, 20);
  // Numbers the operation the same way as the tables below: L picks the pair and B the byte form,
  // so STRB is 2 + 1 = 3.
  int k = (int)(l ? 0 : 2) + (int)b;  // ldr, ldrb, str, strb
  if (op->rd == 15) return op_ldst;
  if (w & (1u << 25)) {
    // Only an added register with LSL is specialised, the shape of array indexing. Subtraction,
    // other shift types, writeback and pc stay general.
    if (!(p && u && !wb) || bits(w, 6, 5) != 0 || op->rm == 15 || op->rn == 15) return op_ldst;
    op->shift = (uint8_t)bits(w, 11, 7);
    static const op_handler ro[4] = {op_ldr_ro, op_ldrb_ro, op_str_ro, op_strb_ro};
    return ro[k];
  }
  uint32_t imm12 = w & 0xFFF;
  op->imm = u ? (int32_t)imm12 : -(int32_t)imm12;
  if ((p && wb) || (!p && !wb)) {
    // When a load's target is also its base, the loaded value has to win over the writeback; the
    // general executor settles that by its order of writes.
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
// The unconditional space stays general, except VLD1/VST1 of 1-4 whole D registers or of one element
// with a base other than pc (the vector loads of compiled code).
static op_handler choose_uncond(interp_op *op, uint32_t w) {
  // Bit 23 marks the single-element forms, and bit 20 must be clear in both this test and the
  // next.
  if ((w & 0xFF900000u) == 0xF4800000u) {  // one element, to one lane or to all lanes
    op_handler h = decode_vld_lane(op, w);
    return h ? h : op_exec;
  }
  if ((w & 0xFF900000u) != 0xF4000000u) return op_exec;
  // Maps the type field to the number of D registers of VLD1 and VST1: 7 is one, 10 is two, 6 is
  // three and 2 is four. A zero marks every other structure, which stays general.
  static const int8_t regs_of_type[16] = {0, 0, 4, 0, 0, 0, 3, 1, 0, 0, 2, 0, 0, 0, 0, 0};
  uint32_t n = (uint32_t)regs_of_type[bits(w, 11, 8)], d = bits(w, 22, 22) << 4 | bits(w, 15, 12);
  uint32_t rn = bits(w, 19, 16), rm = w & 15;
  // A list running past D31 is left to the general path too, since the handler gets only a start
  // and a count.
  if (!n || d + n > 32 || rn == 15) return op_exec;
  op->rd = (uint8_t)d;
  op->rn = (uint8_t)rn;
  op->ra = (uint8_t)rm;
  op->shift = (uint8_t)n;
  // Writeback mode: Rm 15 means none, 13 advances the base by the bytes transferred, and other
  // values add that register.
  op->aux = (uint8_t)(rm == 15 ? 0 : rm == 13 ? 1 : 2);
  return (w & (1u << 21)) ? op_vld1 : op_vst1;
}
static op_handler choose_media(interp_op *op, uint32_t w) {
  uint32_t op1 = bits(w, 24, 20), op2 = bits(w, 7, 5);
  // Has to come before the test of rd below: a divide has ones in bits 15..12 and would be turned
  // away as a write to pc.
  if ((op1 == 0x11 || op1 == 0x13) && op2 == 0) {  // SDIV, UDIV: Rd in bits 19..16, 15..12 all ones
    op_handler h = decode_media_more(op, w);
    return h ? h : op_media;
  }
  fill_regs(op, w);
  if (op->rd == 15) return op_media;
  uint32_t lsb = bits(w, 11, 7), wm = bits(w, 20, 16);
  if ((op1 & 0x1E) == 0x1C && (op2 & 3) == 0) {  // BFI, and BFC (Rm 1111)
    if (wm < lsb) return op_media;
    // The mask of the target field, shifted in 64 bits because msb 31 needs a shift by 32. With
    // lsb 4 and msb 11 it is 0xFFF & ~0xF = 0xFF0.
    op->imm = (int32_t)((uint32_t)(((uint64_t)1 << (wm + 1)) - 1) & ~((1u << lsb) - 1));
    op->shift = (uint8_t)lsb;
    return op->rm == 15 ? op_bfc : op_bfi;
  }
  if (op->rm == 15) return op_media;
  if (((op1 & 0x1E) == 0x1A || (op1 & 0x1E) == 0x1E) && (op2 & 3) == 2) {  // SBFX, UBFX
    if (lsb + wm + 1 > 32) return op_media;
    // Two shifts cut the field out: left until its top bit is bit 31, then right to bit 0. For lsb
    // 8 and width 8 (wm 7) they are 16 and 24.
    op->shift = (uint8_t)(31 - lsb - wm);
    op->aux = (uint8_t)(31 - wm);
    return (op1 & 0x1E) == 0x1A ? op_sbfx : op_ubfx;
  }
  if (op2 == 3 && (op1 == 0x0A || op1 == 0x0B || op1 == 0x0E || op1 == 0x0F)) {  // the extends
    op->shift = (uint8_t)(bits(w, 11, 10) * 8);
    static const op_handler plain[4] = {op_sxtb, op_sxth, op_uxtb, op_uxth};
    static const op_handler add[4] = {op_sxtab, op_sxtah, op_uxtab, op_uxtah};
    // Packs op1 into the table index: 0x0A gives 0, 0x0B 1, 0x0E 2 and 0x0F 3. An rn of 15 then
    // means that nothing is added.
    int k = (int)((op1 >> 1 & 2) | (op1 & 1));
    return op->rn == 15 ? plain[k] : add[k];
  }
  if (op1 == 0x0B && op2 == 1) return op_rev;
  if (op1 == 0x0B && op2 == 5) return op_rev16;
  if (op_handler h = decode_media_more(op, w)) return h;
  return op_media;
}
static op_handler choose_ldm(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  uint32_t p = bits(w, 24, 24), u = bits(w, 23, 23), list = w & 0xFFFF, load = bits(w, 20, 20);
  // User-register forms, an empty list, pc as the base and pc among the stored registers stay general.
  if ((w & (1u << 22)) || !list || op->rn == 15 || (!load && (list & 0x8000))) return op_ldm_stm;
  int32_t n = __builtin_popcount(list);
  op->shift = (uint8_t)n;
  op->aux = (uint8_t)bits(w, 21, 21);
  // Offset from the base to the lowest address touched, so the handler can walk upwards in every
  // mode. For three registers it is 0 for IA, 4 for IB, -8 for DA and -12 for DB.
  op->imm = u ? (p ? 4 : 0) : -4 * n + (p ? 0 : 4);
  if (!load) return op_stm;
  // A list with pc ends in a branch and has its own handler.
  return (list & 0x8000) ? op_ldm_pc : op_ldm;
}
static op_handler choose_vfp(interp_op *op, uint32_t w) {
  // Accepts the VFP load/store space except P 1 with W 0, which is the single-register form
  // handled further down.
  if ((w & 0x0E000000u) == 0x0C000000u && (w & 0x01200000u) != 0x01000000u) {  // VLDM, VSTM, VPUSH, VPOP
    op_handler h = decode_vldm(op, w);
    return h ? h : op_vfp;
  }
  if ((w & 0x0F200E00u) != 0x0D000A00u) return op_vfp;  // not VLDR/VSTR (P 1, W 0)
  uint32_t imm = (w & 0xFF) * 4;
  op->rn = (uint8_t)bits(w, 19, 16);
  op->imm = (w & (1u << 23)) ? (int32_t)imm : -(int32_t)imm;
  bool dbl = w & (1u << 8), load = w & (1u << 20);
  // The extra register bit is the top bit of a D number but the lowest bit of an S number: field 3
  // with the bit set is d19 or s7.
  op->rd = (uint8_t)(dbl ? bits(w, 22, 22) << 4 | bits(w, 15, 12) : bits(w, 15, 12) << 1 | bits(w, 22, 22));
  return dbl ? (load ? op_vldr_d : op_vstr_d) : (load ? op_vldr_s : op_vstr_s);
}
static op_handler choose_halfword_mul(interp_op *op, uint32_t w) { return decode_halfmul(op, w); }
static op_handler choose_multiply(interp_op *op, uint32_t w) {
  // rd = bits 19..16 (RdHi of the long forms), ra = bits 15..12 (the addend, or RdLo), rm = 11..8, rn = 3..0.
  op->rd = (uint8_t)bits(w, 19, 16);
  op->ra = (uint8_t)bits(w, 15, 12);
  op->rm = (uint8_t)bits(w, 11, 8);
  op->rn = (uint8_t)(w & 15);
  // Flag-setting forms and those naming pc have no entry in the table below.
  if ((w & (1u << 20)) || op->rd == 15 || op->ra == 15 || op->rm == 15 || op->rn == 15)
    return decode_mul_more(op, w);
  // Indexed by bits 23..21. The gap at 2 is UMAAL, which decode_mul_more gets to choose for.
  static const op_handler by_op[8] = {op_mul, op_mla, nullptr, op_mls, op_umull, op_umlal, op_smull, op_smlal};
  op_handler h = by_op[bits(w, 23, 21)];
  return h ? h : decode_mul_more(op, w);
}
static op_handler choose_sync(interp_op *, uint32_t) { return op_sync; }
static op_handler choose_b(interp_op *op, uint32_t w) {
  // Shifting left by 8 and then arithmetically right by 6 sign-extends the 24-bit field and
  // multiplies it by 4. Field 0xFFFFFE gives -8, which cancels the 8 that pc reads ahead: a branch
  // to itself.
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
  // The half is stored already moved to bits 31..16, so the handler only has to merge it with the
  // low half.
  op->imm = (int32_t)((bits(w, 19, 16) << 12 | (w & 0xFFF)) << 16);
  return op_movt;
}
static op_handler choose_misc(interp_op *op, uint32_t w) {
  fill_regs(op, w);
  if (bits(w, 22, 21) == 3 && bits(w, 7, 4) == 1 && op->rd != 15 && op->rm != 15) return op_clz;
  if (bits(w, 7, 4) == 5) {  // QADD, QSUB, QDADD, QDSUB
    op_handler h = decode_qadd(op, w);
    return h ? h : op_exec;
  }
  // With bits 22..21 equal to 1 this space holds BX and BLX; the rest, and a pc operand, goes
  // through interp_exec and its routing table.
  if (bits(w, 22, 21) != 1 || op->rm == 15) return op_exec;
  if (bits(w, 6, 4) == 1) return op_bx;
  if (bits(w, 6, 4) == 3) return op_blx;
  return op_exec;
}

// How a class decides that its instruction closes a block: never, when bits 15..12 are 15, always,
// or when a load list contains pc.
enum { END_NO, END_RD_PC, END_ALWAYS, END_LDM_PC };

// One row of the class table. The mask and value are written as 0 in the table and filled in from
// the pattern by classes_ready, so the pattern is the only thing to edit.
struct decode_class {
  const char *pattern;
  op_handler (*choose)(interp_op *op, uint32_t word);
  int ends;
  uint32_t mask, value;
};

// First match wins; "cccc" rows never match condition 15.
static decode_class classes[] = {
    {"1111xxxxxxxxxxxxxxxxxxxxxxxxxxxx", choose_uncond, END_NO, 0, 0},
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

// Runs during static initialisation. Until then every mask is 0, and a lookup would take the first
// row of the right condition kind whatever the word. Only '0' and '1' fix a bit; any other letter
// leaves it free.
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

// Gives a handler its place in IP_FAST_LIST counted from 1, or IP_FAST_NONE. The result is one
// byte, so the list must not outgrow 255 entries.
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

// Fills the whole record from one word and reports whether it closes a block. The defaults set
// first, op_exec and condition 14, already describe a valid general instruction, and the chooser
// then replaces the handler.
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
      // The field is compared without asking whether it is a destination, so SDIV, whose bits
      // 15..12 are all ones, closes a block as well.
      case END_RD_PC: *ends_block = bits(word, 15, 12) == 15; break;
      default: *ends_block = (word & (1u << 20)) && (word & 0x8000); break;
    }
    break;
  }
  // op_exec leads to interp_exec, which tests the condition itself, so its record says "always" to
  // avoid a second test.
  if (op->handler != op_exec && !uncond) op->cond = (uint8_t)(word >> 28);
  else op->cond = 14;
  op->fast = fast_number(op->handler);
  // Folds handler and condition into one number for the run loop: the plain fast number when
  // unconditional, otherwise a base plus the condition, with a separate base for conditional
  // branches.
  op->step = (uint16_t)(op->cond == 14 ? op->fast
                                       : (op->fast == IP_FAST_op_b ? IP_STEP_BCOND : IP_STEP_COND) + op->cond);
}

// Decodes into a local record and caches nothing. The call flag is cleared first because handlers
// that don't call leave it alone, and a failed condition answers the next word without running the
// handler.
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

// Searches the general and fast handlers first, then the names interp_forms_name knows; an unknown
// handler gives "?", never null.
const char *op_handler_name(op_handler h) {
  for (const auto &e : handler_names)
    if (e.h == h) return e.name;
  const char *more = interp_forms_name(h);
  return more ? more : "?";
}
