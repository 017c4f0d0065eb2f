// The interpreter's general executor: any A32 integer, memory, synchronisation, media, coprocessor-15
// and branch instruction, decoded afresh from its word. The fast handlers of the block cache call the
// class executors here directly; everything rare goes through the routing table `interp_forms`.
#include <atomic>

#include "core/exit.h"
#include "core/interp_deps.h"
#include "core/interp_internal.h"
#include "shell/log.h"

// ---- Conditions ----

const uint16_t cond_tab[16] = {0xF0F0, 0x0F0F, 0xCCCC, 0x3333, 0xFF00, 0x00FF, 0xAAAA, 0x5555,
                               0x0C0C, 0xF3F3, 0xAA55, 0x55AA, 0x0A05, 0xF5FA, 0xFFFF, 0xFFFF};

// Each condition has a 16-bit row with one bit for each combination of flags, numbered N 8, Z 4, C
// 2, V 1. With only Z set the index is 4, and bit 4 of the EQ row 0xF0F0 is 1, so EQ passes. Rows
// 14 and 15 are all ones.
int cond_pass(const guest_cpu *ctx, uint32_t condition) {
  return (cond_tab[condition & 15] >> cond_flags(ctx)) & 1;
}

// Ends the run for an instruction the interpreter can't carry out. Callers depend on it not
// returning: several value-returning executors end in this call with no return after it.
[[noreturn]] void bad(uint32_t address, uint32_t word, const char *text) {
  log_printf("FATAL: interp: unsupported %s (%08x at %08x)\n", text, word, address);
  rt_fatal_trace();
}

// ---- Small helpers ----

static inline uint32_t reg(const guest_cpu *c, uint32_t n, uint32_t address) {
  // pc reads as the instruction's address plus 8, as A32 defines. The context's own r[15] isn't
  // consulted, so operand reads that may name pc have to come through here.
  return n == 15 ? address + 8 : c->r[n];
}
static inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }
// Masks the count and treats 0 apart, because shifting a 32-bit value by 32 is undefined in C++.
static inline uint32_t ror32(uint32_t v, uint32_t n) { n &= 31; return n ? (v >> n) | (v << (32 - n)) : v; }
static inline void set_nz(guest_cpu *c, uint32_t r) { c->n = r >> 31; c->z = r == 0; }


// A full host barrier, which stands in for the guest's barrier instructions.
static inline void fence() { std::atomic_thread_fence(std::memory_order_seq_cst); }

// ---- Shifter operand ----

static inline __attribute__((always_inline)) uint32_t shift_imm(uint32_t v, uint32_t type, uint32_t amt, uint32_t c_in, int *carry) {
  // Besides the shifted value this reports the carry-out, with -1 meaning that the carry flag
  // keeps its value. An encoded amount of 0 has a special meaning for each type, and handling it
  // first also keeps the shifts below within 1 to 31.
  switch (type) {
    case 0:  // LSL
      if (amt == 0) { *carry = -1; return v; }
      *carry = (v >> (32 - amt)) & 1;
      return v << amt;
    case 1:  // LSR, #0 meaning 32
      // A shift by 32 leaves nothing, and the last bit pushed out is bit 31.
      if (amt == 0) { *carry = (int)(v >> 31); return 0; }
      *carry = (v >> (amt - 1)) & 1;
      return v >> amt;
    case 2:  // ASR, #0 meaning 32
      // After 32 arithmetic steps only copies of the sign remain, so shifting by 31 gives the same
      // result; 0x80000000 becomes 0xFFFFFFFF.
      if (amt == 0) { *carry = (int)(v >> 31); return (uint32_t)((int32_t)v >> 31); }
      *carry = (v >> (amt - 1)) & 1;
      return (uint32_t)((int32_t)v >> amt);
    default:  // ROR, #0 meaning RRX
      // RRX is a 33-bit rotation through the carry: value 3 with carry 1 gives 0x80000001 and a
      // new carry of 1.
      if (amt == 0) { *carry = (int)(v & 1); return (c_in << 31) | (v >> 1); }
      *carry = (v >> (amt - 1)) & 1;
      return ror32(v, amt);
  }
}

// Evaluates the register form of the second operand. Bit 4 tells a constant shift amount from one
// held in a register.
static inline __attribute__((always_inline)) uint32_t operand(guest_cpu *ctx, uint32_t address, uint32_t word,
                                                             int *carry) {
  uint32_t v = reg(ctx, word & 15, address);
  uint32_t type = bits(word, 6, 5);
  if (!(word & 0x10)) return shift_imm(v, type, bits(word, 11, 7), ctx->c, carry);
  // Only the low byte of the amount register counts, so amounts up to 255 can arrive and shift_reg
  // has to deal with those of 32 and more.
  return shift_reg(v, type, reg(ctx, bits(word, 11, 8), address) & 0xFF, carry);
}

// The callable form of the inlined helper above, so both always shift alike.
uint32_t reg_operand(guest_cpu *ctx, uint32_t address, uint32_t word, int *carry) {
  return operand(ctx, address, word, carry);
}

// ---- Data processing ----

// The result of data-processing opcode op on a and b, with the carry and overflow of the arithmetic ones.
static inline __attribute__((always_inline)) uint32_t dp_result(uint32_t op, uint32_t a, uint32_t b, uint32_t cin,
                                                               uint32_t *c, uint32_t *v, bool *arith) {
  *arith = true;
  // Subtraction is an addition of the complement plus one, which yields the ARM carry directly: it
  // is 1 when there was no borrow. 5 - 3 gives 2 with carry 1, and 3 - 5 gives 0xFFFFFFFE with
  // carry 0. The carry variants pass the flag in place of the 1, and the reversed forms swap the
  // operands.
  switch (op) {
    case 0x2: case 0xA: return add_with_carry(a, ~b, 1, c, v);
    case 0x3: return add_with_carry(b, ~a, 1, c, v);
    case 0x4: case 0xB: return add_with_carry(a, b, 0, c, v);
    case 0x5: return add_with_carry(a, b, cin, c, v);
    case 0x6: return add_with_carry(a, ~b, cin, c, v);
    case 0x7: return add_with_carry(b, ~a, cin, c, v);
    default: break;
  }
  *arith = false;
  // The logical group leaves *c and *v unwritten, so a caller may use them only when *arith is
  // true. The tests TST and TEQ share the results of AND and EOR.
  switch (op) {
    case 0x0: case 0x8: return a & b;
    case 0x1: case 0x9: return a ^ b;
    case 0xC: return a | b;
    case 0xD: return b;
    case 0xE: return a & ~b;
    default: return ~b;
  }
}

// Computes both operands and the result before it changes any register or flag, so a destination
// that is also a source is harmless and ADC sees the old carry.
static inline __attribute__((always_inline)) uint32_t data_proc_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  uint32_t op = bits(word, 24, 21), s = bits(word, 20, 20), rd = bits(word, 15, 12);
  uint32_t b;
  int sc;
  if (word & (1u << 25)) {
    uint32_t rot = bits(word, 11, 8) * 2;
    b = ror32(word & 0xFF, rot);
    // A rotated constant sets the carry from its top bit; an unrotated one leaves the flag alone.
    sc = rot ? (int)(b >> 31) : -1;
  } else {
    b = operand(ctx, address, word, &sc);
  }
  uint32_t a = reg(ctx, bits(word, 19, 16), address);
  uint32_t c = ctx->c, v = ctx->v;
  bool arith;
  uint32_t r = dp_result(op, a, b, ctx->c, &c, &v, &arith);
  bool test = op >= 8 && op <= 11;
  if (s) {
    // On A32 the S bit with pc as the destination is an exception return, which has no meaning for
    // user code here, so the run stops instead of guessing.
    if (rd == 15 && !test) bad(address, word, "flag-setting write to pc");
    set_nz(ctx, r);
    if (arith) {
      ctx->c = c;
      ctx->v = v;
    } else if (sc >= 0) {
      // Logical operations take their carry from the shifter and keep V. With sc at -1, as for LSL
      // #0, C stays as well.
      ctx->c = (uint32_t)sc;
    }
  }
  // Comparisons exist only for their flags, so they leave before the destination field is looked
  // at.
  if (test) return address + 4;
  if (rd == 15) return r;  // a plain branch: no change of instruction set
  ctx->r[rd] = r;
  return address + 4;
}
uint32_t data_proc(guest_cpu *ctx, uint32_t address, uint32_t word) { return data_proc_body(ctx, address, word); }
// The class handler of the block cache, here so that the executor inlines into it.
uint32_t op_data_proc(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  uint32_t word = op->word;
  // The common compiler output that has no specialised handler: a register shifted by an immediate
  // other than LSL, no flags, no pc, not a test. Nothing of the shifter's carry or the flags is needed.
  uint32_t opc = bits(word, 24, 21), rd = bits(word, 15, 12), rn = bits(word, 19, 16), rm = word & 15;
  // The mask 0x02100010 covers the immediate bit, the S bit and the register-shift bit; all three
  // clear means a register shifted by a constant with no flags wanted. Reading r[] directly is
  // right only because pc has been excluded from all three fields.
  if (!(word & 0x02100010u) && (opc < 8 || opc > 11) && rd != 15 && rn != 15 && rm != 15) {
    int unused_carry;
    // The flag is still passed in, since a rotation by 0 is RRX and shifts it into the result.
    uint32_t b = shift_imm(ctx->r[rm], bits(word, 6, 5), bits(word, 11, 7), ctx->c, &unused_carry);
    uint32_t c, v;
    bool arith;
    ctx->r[rd] = dp_result(opc, ctx->r[rn], b, ctx->c, &c, &v, &arith);
    return address + 4;
  }
  return data_proc_body(ctx, address, word);
}

// ---- Loads and stores ----

static inline __attribute__((always_inline)) uint32_t ldst_word_byte_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  uint32_t p = bits(word, 24, 24), u = bits(word, 23, 23), byte = bits(word, 22, 22);
  uint32_t w = bits(word, 21, 21), l = bits(word, 20, 20);
  uint32_t rn = bits(word, 19, 16), rt = bits(word, 15, 12);
  uint32_t off;
  if (word & (1u << 25)) {
    int unused;
    // The shifter's carry is dropped because addressing never changes flags.
    off = shift_imm(reg(ctx, word & 15, address), bits(word, 6, 5), bits(word, 11, 7), ctx->c, &unused);
  } else {
    off = word & 0xFFF;
  }
  uint32_t base = reg(ctx, rn, address);
  uint32_t off_addr = u ? base + off : base - off;
  // Pre-indexed forms access the computed address, post-indexed ones the unchanged base. With base
  // 0x1000 and offset 4, "[r1, #4]" uses 0x1004, while "[r1], #4" uses 0x1000 and leaves 0x1004 in
  // r1.
  uint32_t a = p ? off_addr : base;
  // Post-indexing always updates the base, whatever the W bit says. pc is never written as a base.
  bool wb = (!p || w) && rn != 15;
  int size = byte ? 1 : 4;
  if (l) {
    // Memory is read before the base changes, so a load that doesn't complete leaves the register
    // as it was. The target is written last and therefore wins when it is also the base.
    uint32_t val = ip_rd(a, size);
    if (wb) ctx->r[rn] = off_addr;
    // A load into pc is a jump: the value becomes the next address and no register is written.
    if (rt == 15) return val;
    ctx->r[rt] = val;
  } else {
    // The stored value is fetched before the writeback, so storing the base register itself writes
    // its old value.
    ip_wr(a, reg(ctx, rt, address), size);
    if (wb) ctx->r[rn] = off_addr;
  }
  return address + 4;
}
uint32_t ldst_word_byte(guest_cpu *ctx, uint32_t address, uint32_t word) { return ldst_word_byte_body(ctx, address, word); }
// The class handler of the block cache, here so that the executor inlines into it.
uint32_t op_ldst(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  return ldst_word_byte_body(ctx, address, op->word);
}

static inline __attribute__((always_inline)) uint32_t extra_ldst_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  uint32_t p = bits(word, 24, 24), u = bits(word, 23, 23), imm = bits(word, 22, 22);
  uint32_t w = bits(word, 21, 21), l = bits(word, 20, 20), op2 = bits(word, 6, 5);
  uint32_t rn = bits(word, 19, 16), rt = bits(word, 15, 12);
  // The immediate is split into two nibbles around the opcode bits; otherwise the low four bits
  // name an unshifted offset register.
  uint32_t off = imm ? (bits(word, 11, 8) << 4 | (word & 15)) : reg(ctx, word & 15, address);
  uint32_t base = reg(ctx, rn, address);
  uint32_t off_addr = u ? base + off : base - off;
  uint32_t a = p ? off_addr : base;
  bool wb = (!p || w) && rn != 15;
  uint32_t next = address + 4;
  // The second register of a doubleword follows the first, and the mask keeps the index inside the
  // register file when rt is 15.
  uint32_t rt2 = (rt + 1) & 15;
  if (op2 == 1 && l) {  // LDRH
    uint32_t v = ip_rd(a, 2);
    if (wb) ctx->r[rn] = off_addr;
    if (rt == 15) return v;
    ctx->r[rt] = v;
  } else if (op2 == 1) {  // STRH
    ip_wr(a, reg(ctx, rt, address), 2);
    if (wb) ctx->r[rn] = off_addr;
  } else if (l) {  // LDRSB, LDRSH
    // The casts widen through the signed narrow type, so the byte 0x80 arrives as 0xFFFFFF80.
    uint32_t v = op2 == 2 ? (uint32_t)(int32_t)(int8_t)ip_rd(a, 1) : (uint32_t)(int32_t)(int16_t)ip_rd(a, 2);
    if (wb) ctx->r[rn] = off_addr;
    if (rt == 15) return v;
    ctx->r[rt] = v;
  } else if (op2 == 2) {  // LDRD
    // Both words are read before a register is written, since the pair may contain the base and
    // the second address must still come from the old one.
    uint32_t lo = ip_rd(a, 4), hi = ip_rd(a + 4, 4);
    if (wb) ctx->r[rn] = off_addr;
    // If pc is one half of the pair, its word becomes the next address and the other half is
    // loaded as usual.
    if (rt == 15) next = lo; else ctx->r[rt] = lo;
    if (rt2 == 15) next = hi; else ctx->r[rt2] = hi;
  } else {  // STRD
    // Both values are taken first, so that neither the stores nor the writeback can alter what is
    // stored.
    uint32_t lo = reg(ctx, rt, address), hi = reg(ctx, rt2, address);
    ip_wr(a, lo, 4);
    ip_wr(a + 4, hi, 4);
    if (wb) ctx->r[rn] = off_addr;
  }
  return next;
}
uint32_t extra_ldst(guest_cpu *ctx, uint32_t address, uint32_t word) { return extra_ldst_body(ctx, address, word); }
uint32_t op_extra_ldst(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  return extra_ldst_body(ctx, address, op->word);
}

static inline __attribute__((always_inline)) uint32_t ldm_stm_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  uint32_t p = bits(word, 24, 24), u = bits(word, 23, 23), s = bits(word, 22, 22);
  uint32_t w = bits(word, 21, 21), l = bits(word, 20, 20), rn = bits(word, 19, 16);
  uint32_t list = word & 0xFFFF;
  // The S bit selects the user-mode registers or an exception return, neither of which this
  // user-level context models.
  if (s) bad(address, word, "ldm/stm user registers");
  if (!list) bad(address, word, "empty register list");
  uint32_t n = (uint32_t)__builtin_popcount(list);
  uint32_t base = reg(ctx, rn, address);
  // All four modes are reduced to one lowest address and an upward walk. With base 0x1000 and
  // three registers it starts at 0x1000 for IA, 0x1004 for IB, 0xFF8 for DA and 0xFF4 for DB.
  uint32_t lowest = u ? base + (p ? 4 : 0) : base - 4 * n + (p ? 0 : 4);
  uint32_t new_base = u ? base + 4 * n : base - 4 * n;
  uint32_t next = address + 4;
  uint32_t a = lowest;
  if (l) {
    // The base is updated before the loads so that a value loaded into the base register replaces
    // the writeback. The walk itself uses the address computed earlier.
    if (w && rn != 15) ctx->r[rn] = new_base;
    for (uint32_t i = 0; i < 16; i++) {
      if (!(list & (1u << i))) continue;
      uint32_t v = ip_rd(a, 4);
      a += 4;
      // The word for pc is the jump target, the usual function return by "pop {..., pc}". It comes
      // from the highest address because registers are transferred in ascending order.
      if (i == 15) next = v; else ctx->r[i] = v;
    }
  } else {
    for (uint32_t i = 0; i < 16; i++) {
      if (!(list & (1u << i))) continue;
      // Here the writeback waits until after the loop, so a base in the list is stored with its
      // original value.
      ip_wr(a, reg(ctx, i, address), 4);
      a += 4;
    }
    if (w && rn != 15) ctx->r[rn] = new_base;
  }
  return next;
}
uint32_t ldm_stm(guest_cpu *ctx, uint32_t address, uint32_t word) { return ldm_stm_body(ctx, address, word); }
uint32_t op_ldm_stm(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  return ldm_stm_body(ctx, address, op->word);
}

// ---- Multiplies ----

static inline __attribute__((always_inline)) uint32_t multiply_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  // Bits 23..21 choose the operation: 0 MUL, 1 MLA, 2 UMAAL, 3 MLS, 4 UMULL, 5 UMLAL, 6 SMULL, 7
  // SMLAL. The short forms keep their destination in the field named rdhi and their addend in the
  // one named rdlo.
  uint32_t op = bits(word, 23, 21), s = bits(word, 20, 20);
  uint32_t rdhi = bits(word, 19, 16), rdlo = bits(word, 15, 12);
  uint32_t m = reg(ctx, bits(word, 11, 8), address), n = reg(ctx, word & 15, address);
  uint64_t r64;
  switch (op) {
    case 0:
    case 1:
    case 3: {
      // The low 32 bits of a product are the same for signed and unsigned operands, so one
      // multiplication serves both.
      uint32_t r = n * m;
      if (op == 1) r += reg(ctx, rdlo, address);
      if (op == 3) {
        if (s) bad(address, word, "multiply");
        r = reg(ctx, rdlo, address) - r;
      }
      if (s) set_nz(ctx, r);
      ctx->r[rdhi] = r;
      return address + 4;
    }
    case 2:
      if (s) bad(address, word, "multiply");
      // Two 32-bit addends can't overflow the sum: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 -
      // 1.
      r64 = (uint64_t)n * m + ctx->r[rdhi] + ctx->r[rdlo];
      break;
    case 4: r64 = (uint64_t)n * m; break;
    case 5: r64 = (uint64_t)n * m + ((uint64_t)ctx->r[rdhi] << 32 | ctx->r[rdlo]); break;
    // The operands are made signed before widening; the unsigned product would have a different
    // upper half for negative values.
    case 6: r64 = (uint64_t)((int64_t)(int32_t)n * (int32_t)m); break;
    default:
      r64 = (uint64_t)((int64_t)(int32_t)n * (int32_t)m) + ((uint64_t)ctx->r[rdhi] << 32 | ctx->r[rdlo]);
      break;
  }
  // The flags describe the whole 64-bit result, so Z needs both halves to be zero. C and V are
  // left alone.
  if (s) {
    ctx->n = (uint32_t)(r64 >> 63);
    ctx->z = r64 == 0;
  }
  ctx->r[rdlo] = (uint32_t)r64;
  ctx->r[rdhi] = (uint32_t)(r64 >> 32);
  return address + 4;
}
uint32_t multiply(guest_cpu *ctx, uint32_t address, uint32_t word) { return multiply_body(ctx, address, word); }
uint32_t op_multiply(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  uint32_t word = op->word;
  // MUL and MLA without flags and without pc, the forms compiled loops use, skip the general routing.
  uint32_t rd = bits(word, 19, 16), ra = bits(word, 15, 12), rm = bits(word, 11, 8), rn = word & 15;
  // The mask leaves bit 21 free, which is what separates MLA from MUL, and requires the S bit to
  // be clear. Without pc among the registers they can be read straight from the context.
  if ((word & 0x0FD000F0u) == 0x00000090u && rd != 15 && ra != 15 && rm != 15 && rn != 15) {
    uint32_t r = ctx->r[rn] * ctx->r[rm];
    if (word & (1u << 21)) r += ctx->r[ra];
    ctx->r[rd] = r;
    return address + 4;
  }
  return multiply_body(ctx, address, word);
}

// Picks the upper or lower 16 bits and sign-extends them: half(0x8000FFFF, 1) is -32768 and
// half(0x8000FFFF, 0) is -1.
static inline int32_t half(uint32_t v, uint32_t top) { return (int16_t)(top ? v >> 16 : v); }

static inline __attribute__((always_inline)) uint32_t halfword_mul_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  uint32_t op = bits(word, 22, 21), rd = bits(word, 19, 16), ra = bits(word, 15, 12);
  uint32_t m = reg(ctx, bits(word, 11, 8), address), n = reg(ctx, word & 15, address);
  uint32_t x = bits(word, 5, 5), y = bits(word, 6, 6);
  switch (op) {
    case 0: {  // SMLAxy
      // The sum is formed in 64 bits so that overflow shows as a difference from its 32-bit form.
      // Overflow sets the sticky Q flag, but the stored result wraps and isn't saturated.
      int64_t r = (int64_t)half(n, x) * half(m, y) + (int32_t)ctx->r[ra];
      if (r != (int32_t)r) ctx->q = 1;
      ctx->r[rd] = (uint32_t)r;
      break;
    }
    case 1: {  // SMLAWy / SMULWy
      // A 32 by 16 bit product has up to 48 bits, of which the top 32 are kept. Bit 5 isn't a half
      // selector in this group: it separates SMULW, which adds nothing, from SMLAW.
      int64_t p = ((int64_t)(int32_t)n * half(m, y)) >> 16;
      if (x) {
        ctx->r[rd] = (uint32_t)p;
      } else {
        int64_t r = (int64_t)(int32_t)p + (int32_t)ctx->r[ra];
        if (r != (int32_t)r) ctx->q = 1;
        ctx->r[rd] = (uint32_t)r;
      }
      break;
    }
    case 2: {  // SMLALxy: RdHi in bits 19..16, RdLo in 15..12
      // The long accumulation wraps modulo 2^64 and doesn't touch Q.
      uint64_t acc = (uint64_t)ctx->r[rd] << 32 | ctx->r[ra];
      acc += (uint64_t)(int64_t)(half(n, x) * half(m, y));
      ctx->r[ra] = (uint32_t)acc;
      ctx->r[rd] = (uint32_t)(acc >> 32);
      break;
    }
    default:
      // No overflow test is needed: the largest product, -32768 times -32768, is 2^30.
      ctx->r[rd] = (uint32_t)(half(n, x) * half(m, y));
      break;
  }
  return address + 4;
}
uint32_t halfword_mul(guest_cpu *ctx, uint32_t address, uint32_t word) { return halfword_mul_body(ctx, address, word); }
uint32_t op_halfword_mul(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  return halfword_mul_body(ctx, address, op->word);
}

// ---- Synchronisation ----

template <typename T> static inline T *gptr(uint32_t a) { return (T *)(void *)(g_guest_base + a); }

// Reads guest memory with one host atomic access of the given width, so another thread's store is
// seen whole or not at all. Narrow results are zero-extended, and sizes other than 1, 2 and 4 take
// the 8-byte case.
static uint64_t atomic_load_size(uint32_t a, uint32_t size) {
  switch (size) {
    case 1: return __atomic_load_n(gptr<uint8_t>(a), __ATOMIC_SEQ_CST);
    case 2: return __atomic_load_n(gptr<uint16_t>(a), __ATOMIC_SEQ_CST);
    case 4: return __atomic_load_n(gptr<uint32_t>(a), __ATOMIC_SEQ_CST);
    default: return __atomic_load_n(gptr<uint64_t>(a), __ATOMIC_SEQ_CST);
  }
}

// The strong form of compare-exchange is used, so it fails only when memory really differs. The
// observed value goes into the local copy and is dropped, because a failed guest store reports
// just its status.
template <typename T> static bool cas_t(uint32_t a, uint64_t expect, uint64_t value) {
  T e = (T)expect;
  return __atomic_compare_exchange_n(gptr<T>(a), &e, (T)value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Chooses the width for cas_t, which cuts both values down to it; only that many bytes are
// compared and written.
static bool atomic_cas_size(uint32_t a, uint32_t size, uint64_t expect, uint64_t value) {
  switch (size) {
    case 1: return cas_t<uint8_t>(a, expect, value);
    case 2: return cas_t<uint16_t>(a, expect, value);
    case 4: return cas_t<uint32_t>(a, expect, value);
    default: return cas_t<uint64_t>(a, expect, value);
  }
}

static inline __attribute__((always_inline)) uint32_t sync_insn_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  uint32_t rn = bits(word, 19, 16), rt = bits(word, 15, 12), rm = word & 15;
  uint32_t a = reg(ctx, rn, address);
  // SWP exchanges in a single atomic step and doesn't involve the exclusive monitor. The new value
  // is read before rt is written, so both may be the same register.
  if (!(word & (1u << 23))) {  // SWP, SWPB
    uint32_t v = reg(ctx, rm, address), old;
    if (word & (1u << 22)) old = __atomic_exchange_n(gptr<uint8_t>(a), (uint8_t)v, __ATOMIC_SEQ_CST);
    else old = __atomic_exchange_n(gptr<uint32_t>(a), v, __ATOMIC_SEQ_CST);
    ctx->r[rt] = old;
    return address + 4;
  }
  // The size field isn't in order of width: 0 is a word, 1 a doubleword, 2 a byte and 3 a
  // halfword.
  static const uint8_t sizes[4] = {4, 8, 1, 2};
  uint32_t size = sizes[bits(word, 22, 21)];
  bool load = word & (1u << 20);
  // Zero in bits 9..8 marks the plain acquire and release accesses, which neither set nor test the
  // monitor. They have no doubleword form.
  if (bits(word, 9, 8) == 0) {  // LDA, STL
    if (size == 8) bad(address, word, "lda size");
    if (load) {
      ctx->r[rt] = (uint32_t)atomic_load_size(a, size);
    } else {
      uint32_t v = reg(ctx, rm, address);
      if (size == 1) __atomic_store_n(gptr<uint8_t>(a), (uint8_t)v, __ATOMIC_SEQ_CST);
      else if (size == 2) __atomic_store_n(gptr<uint16_t>(a), (uint16_t)v, __ATOMIC_SEQ_CST);
      else __atomic_store_n(gptr<uint32_t>(a), v, __ATOMIC_SEQ_CST);
    }
    return address + 4;
  }
  if (load) {
    // The exclusive monitor is modelled by remembering the address and the value that was read.
    // The matching store later succeeds if memory still holds that value, so no lock is held
    // between the two instructions.
    uint64_t v = atomic_load_size(a, size);
    ctx->excl_addr = a;
    ctx->excl_value = v;
    ctx->r[rt] = (uint32_t)v;
    if (size == 8) ctx->r[(rt + 1) & 15] = (uint32_t)(v >> 32);
    return address + 4;
  }
  uint32_t rd = rt;  // the status register
  // A store to an address other than the remembered one fails with status 1 and writes nothing,
  // and the guest's retry loop starts again from its load.
  if (ctx->excl_addr != a) {
    ctx->r[rd] = 1;
    return address + 4;
  }
  // The reservation is used up whether or not the exchange succeeds, so a second store without a
  // new load fails. The all-ones address is the same "no reservation" mark that CLREX sets.
  ctx->excl_addr = 0xFFFFFFFFu;
  // The value registers are read before the status is written below, so the status can't leak into
  // the stored data.
  uint64_t value = reg(ctx, rm, address);
  if (size == 8) value |= (uint64_t)reg(ctx, (rm + 1) & 15, address) << 32;
  // 0 means stored and 1 means that memory had changed. If the load saw 5 and another thread has
  // since written 6, the exchange fails and the guest gets 1.
  ctx->r[rd] = atomic_cas_size(a, size, ctx->excl_value, value) ? 0 : 1;
  return address + 4;
}
uint32_t sync_insn(guest_cpu *ctx, uint32_t address, uint32_t word) { return sync_insn_body(ctx, address, word); }
uint32_t op_sync(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  return sync_insn_body(ctx, address, op->word);
}

// ---- Media ----

static uint32_t sat_signed(int64_t v, uint32_t bits_n, guest_cpu *ctx) {
  // The limits for a signed width: 8 bits give -128 to 127, so 300 becomes 127 and sets Q. Q is
  // only ever set here; the guest clears it through msr_write.
  int64_t hi = ((int64_t)1 << (bits_n - 1)) - 1, lo = -((int64_t)1 << (bits_n - 1));
  if (v > hi) { ctx->q = 1; return (uint32_t)hi; }
  if (v < lo) { ctx->q = 1; return (uint32_t)lo; }
  return (uint32_t)v;
}
static uint32_t sat_unsigned(int64_t v, uint32_t bits_n, guest_cpu *ctx) {
  // The source is signed though the range isn't, so any negative value becomes 0 and sets Q. With
  // a width of 0 the only representable result is 0.
  int64_t hi = ((int64_t)1 << bits_n) - 1;
  if (v > hi) { ctx->q = 1; return (uint32_t)hi; }
  if (v < 0) { ctx->q = 1; return 0; }
  return (uint32_t)v;
}

static inline __attribute__((always_inline)) uint32_t extend(guest_cpu *ctx, uint32_t address, uint32_t word,
                                                             uint32_t op1) {
  uint32_t rn = bits(word, 19, 16), rd = bits(word, 15, 12);
  // The rotation of 0, 8, 16 or 24 brings the wanted byte or halfword down to bit 0 before it is
  // extended.
  uint32_t v = ror32(reg(ctx, word & 15, address), bits(word, 11, 10) * 8);
  // Rn 15 encodes the form without an addend, so it must count as 0 here and not as the pc value.
  uint32_t acc = rn == 15 ? 0 : reg(ctx, rn, address);
  uint32_t r;
  switch (op1) {
    case 0x08: {  // SXTB16 / SXTAB16
      uint32_t lo = (uint32_t)(int32_t)(int8_t)v, hi = (uint32_t)(int32_t)(int8_t)(v >> 16);
      // The two 16-bit lanes are added apart: the mask drops a carry out of the lower lane, and
      // the shift drops one out of the upper.
      r = ((acc + lo) & 0xFFFF) | ((acc >> 16) + hi) << 16;
      break;
    }
    case 0x0A: r = acc + (uint32_t)(int32_t)(int8_t)v; break;
    case 0x0B: r = acc + (uint32_t)(int32_t)(int16_t)v; break;
    case 0x0C: {  // UXTB16 / UXTAB16
      uint32_t lo = v & 0xFF, hi = (v >> 16) & 0xFF;
      r = ((acc + lo) & 0xFFFF) | ((acc >> 16) + hi) << 16;
      break;
    }
    case 0x0E: r = acc + (v & 0xFF); break;
    default: r = acc + (v & 0xFFFF); break;
  }
  ctx->r[rd] = r;
  return address + 4;
}

static uint32_t pack_sat_rev(guest_cpu *ctx, uint32_t address, uint32_t word, uint32_t op1, uint32_t op2) {
  uint32_t rd = bits(word, 15, 12), rn = bits(word, 19, 16);
  uint32_t m = reg(ctx, word & 15, address);
  if (op2 == 3 && (op1 == 0x08 || op1 == 0x0A || op1 == 0x0B || op1 == 0x0C || op1 == 0x0E || op1 == 0x0F))
    return extend(ctx, address, word, op1);
  if (op1 == 0x08 && (op2 & 1) == 0) {  // PKHBT / PKHTB
    uint32_t n = reg(ctx, rn, address), imm = bits(word, 11, 7);
    uint32_t r;
    if (word & 0x40) {
      // An encoded amount of 0 means ASR by 32. Shifting by 31 gives the same word, all copies of
      // the sign, without an undefined host shift.
      uint32_t sh = (uint32_t)((int32_t)m >> (imm ? imm : 31));
      r = (n & 0xFFFF0000u) | (sh & 0xFFFF);
    } else {
      // The bottom half comes from Rn and the top half from the shifted Rm. Here an amount of 0
      // really is no shift.
      r = (n & 0xFFFF) | ((m << imm) & 0xFFFF0000u);
    }
    ctx->r[rd] = r;
    return address + 4;
  }
  if (op1 == 0x08 && op2 == 5) {
    ctx->r[rd] = rt_sel(ctx, reg(ctx, rn, address), m);
    return address + 4;
  }
  if ((op1 & 0x1A) == 0x0A && (op2 & 1) == 0) {  // SSAT, USAT
    uint32_t n = reg(ctx, word & 15, address), sh = bits(word, 11, 7);
    // The operand is shifted as a 32-bit value first and only then widened, so bits lost to the
    // left shift don't take part in saturation.
    int64_t v = (word & 0x40) ? (int64_t)((int32_t)n >> (sh ? sh : 31)) : (int64_t)(int32_t)(n << sh);
    if (word & 0x40 && sh == 0) v = (int32_t)n >> 31;  // ASR #32
    uint32_t sat = bits(word, 20, 16);
    // The field holds the width less one for SSAT but the width itself for USAT: a field of 7
    // means -128 to 127 for the first and 0 to 127 for the second.
    ctx->r[rd] = (op1 & 4) ? sat_unsigned(v, sat, ctx) : sat_signed(v, sat + 1, ctx);
    return address + 4;
  }
  if ((op1 == 0x0A || op1 == 0x0E) && op2 == 1) {  // SSAT16, USAT16
    uint32_t sat = bits(word, 19, 16), n = m;
    uint32_t lo, hi;
    if (op1 == 0x0A) {
      // Each halfword is saturated by itself, and either one can set Q.
      lo = sat_signed((int16_t)n, sat + 1, ctx);
      hi = sat_signed((int16_t)(n >> 16), sat + 1, ctx);
    } else {
      lo = sat_unsigned((int16_t)n, sat, ctx);
      hi = sat_unsigned((int16_t)(n >> 16), sat, ctx);
    }
    ctx->r[rd] = (lo & 0xFFFF) | hi << 16;
    return address + 4;
  }
  if (op1 == 0x0B && op2 == 1) { ctx->r[rd] = __builtin_bswap32(m); return address + 4; }
  if (op1 == 0x0B && op2 == 5) {
    // Swaps the bytes inside each halfword: 0x11223344 becomes 0x22114433.
    ctx->r[rd] = ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu);
    return address + 4;
  }
  if (op1 == 0x0F && op2 == 1) {
    uint32_t r = 0;
    for (int i = 0; i < 32; i++) r |= ((m >> i) & 1) << (31 - i);
    ctx->r[rd] = r;
    return address + 4;
  }
  if (op1 == 0x0F && op2 == 5) {
    // REVSH swaps the two low bytes and sign-extends the result: 0x1280 becomes 0x8012 and then
    // 0xFFFF8012.
    ctx->r[rd] = (uint32_t)(int32_t)(int16_t)(((m & 0xFF) << 8) | ((m >> 8) & 0xFF));
    return address + 4;
  }
  bad(address, word, "pack");
}

static uint32_t signed_mul(guest_cpu *ctx, uint32_t address, uint32_t word, uint32_t op1, uint32_t op2) {
  // In this group the destination sits in bits 19..16 and the addend in bits 15..12, the reverse
  // of the other media instructions.
  uint32_t rd = bits(word, 19, 16), ra = bits(word, 15, 12);
  uint32_t m = reg(ctx, bits(word, 11, 8), address), n = reg(ctx, word & 15, address);
  if ((op1 == 0x11 || op1 == 0x13) && op2 == 0) {  // SDIV, UDIV
    uint32_t r;
    // A32 defines division by zero as 0. This case and the overflow of 0x80000000 / -1 have to be
    // caught before the host divides, where both are undefined.
    if (m == 0) r = 0;
    else if (op1 == 0x13) r = n / m;
    else if (n == 0x80000000u && m == 0xFFFFFFFFu) r = 0x80000000u;
    else r = (uint32_t)((int32_t)n / (int32_t)m);
    ctx->r[rd] = r;
    return address + 4;
  }
  if ((op1 == 0x10 || op1 == 0x14) && op2 < 4) {
    // The X variants multiply crosswise, which is the same as swapping the halves of the second
    // operand first.
    uint32_t mm = (op2 & 1) ? ror32(m, 16) : m;
    int64_t p1 = (int64_t)(int16_t)n * (int16_t)mm, p2 = (int64_t)(int16_t)(n >> 16) * (int16_t)(mm >> 16);
    int64_t sum = (op2 & 2) ? p1 - p2 : p1 + p2;
    if (op1 == 0x10) {  // SMLAD, SMLSD, SMUAD, SMUSD
      // Rn-style 15 in the addend field selects SMUAD and SMUSD, which add nothing. Q can still be
      // set without an addend: with all four halves at 0x8000 the sum is 2^31, one more than fits.
      if (ra != 15) sum += (int32_t)ctx->r[ra];
      if (sum != (int32_t)sum) ctx->q = 1;
      ctx->r[rd] = (uint32_t)sum;
    } else {  // SMLALD, SMLSLD: RdHi 19..16, RdLo 15..12
      // The long forms accumulate over 64 bits, wrap, and leave Q alone.
      uint64_t acc = ((uint64_t)ctx->r[rd] << 32 | ctx->r[ra]) + (uint64_t)sum;
      ctx->r[ra] = (uint32_t)acc;
      ctx->r[rd] = (uint32_t)(acc >> 32);
    }
    return address + 4;
  }
  if (op1 == 0x15 && (op2 < 2 || op2 == 6 || op2 == 7)) {  // SMMLA, SMMUL, SMMLS
    int64_t p = (int64_t)(int32_t)n * (int32_t)m;
    // The addend is lined up with the upper word of the product, since only that upper word is
    // kept.
    int64_t acc = ra == 15 ? 0 : (int64_t)((uint64_t)ctx->r[ra] << 32);
    int64_t r = op2 >= 6 ? acc - p : acc + p;
    // The rounding variants add half a unit of the kept word: a product of 0x80000000 truncates to
    // 0 but rounds to 1.
    if (op2 & 1) r += 0x80000000LL;
    ctx->r[rd] = (uint32_t)((uint64_t)r >> 32);
    return address + 4;
  }
  bad(address, word, "signed multiply");
}

static inline __attribute__((always_inline)) uint32_t media_body(guest_cpu *ctx, uint32_t address,
                                                                 uint32_t word) {
  // op1 and op2 together identify the media instruction. The tests run from the groups decided by
  // op1 alone to single encodings, and whatever is left at the end stops the run.
  uint32_t op1 = bits(word, 24, 20), op2 = bits(word, 7, 5);
  uint32_t rd = bits(word, 15, 12), rn = bits(word, 19, 16);
  // The extends are the common media forms of compiled code; they skip the rest of the routing.
  if (op2 == 3 && (op1 & 0x18) == 0x08 && op1 != 0x09 && op1 != 0x0D) return extend(ctx, address, word, op1);
  if ((op1 & 0x18) == 0 && (op1 & 3) != 0) {  // signed 000xx, unsigned 001xx
    if (op2 == 5 || op2 == 6) bad(address, word, "media");
    // The selector packs the signedness and flavour from op1 above the three bits of op2. The
    // context is passed along because the plain parallel forms also produce the GE flags.
    ctx->r[rd] = rt_parallel(ctx, (op1 & 7) << 3 | op2, reg(ctx, rn, address), reg(ctx, word & 15, address));
    return address + 4;
  }
  if ((op1 & 0x18) == 0x08) return pack_sat_rev(ctx, address, word, op1, op2);
  if ((op1 & 0x18) == 0x10) return signed_mul(ctx, address, word, op1, op2);
  if (op1 == 0x18 && op2 == 0) {  // USAD8, USADA8: Rd 19..16, Ra 15..12
    // The destination is in bits 19..16 here, hence the write to r[rn]; the field named rd holds
    // the addend, with 15 meaning none.
    uint32_t r = rt_usad8(reg(ctx, word & 15, address), reg(ctx, bits(word, 11, 8), address));
    if (rd != 15) r += reg(ctx, rd, address);
    ctx->r[rn] = r;
    return address + 4;
  }
  if (op1 == 0x1F && op2 == 7) rt_udf(ctx, address);
  uint32_t lsb = bits(word, 11, 7), wm = bits(word, 20, 16);
  if ((op1 & 0x1E) == 0x1A && (op2 & 3) == 2) {  // SBFX
    uint32_t v = reg(ctx, word & 15, address), width = wm + 1;
    if (lsb + width > 32) bad(address, word, "media");
    // The left shift puts the field's top bit into bit 31, and the arithmetic right shift brings
    // it down with its sign. For lsb 4 and width 8 the shifts are 20 and 24.
    ctx->r[rd] = (uint32_t)((int32_t)(v << (32 - lsb - width)) >> (32 - width));
    return address + 4;
  }
  if ((op1 & 0x1E) == 0x1E && (op2 & 3) == 2) {  // UBFX
    uint32_t v = reg(ctx, word & 15, address), width = wm + 1;
    if (lsb + width > 32) bad(address, word, "media");
    // The same pair of shifts, but unsigned, so zeros come in from the top.
    ctx->r[rd] = (v << (32 - lsb - width)) >> (32 - width);
    return address + 4;
  }
  if ((op1 & 0x1E) == 0x1C && (op2 & 3) == 0) {  // BFI, BFC
    uint32_t msb = wm;
    // A field whose end lies below its start is an invalid encoding, and the mask below would be
    // meaningless for it.
    if (msb < lsb) bad(address, word, "bfi msb<lsb");
    uint32_t mask = (uint32_t)(((uint64_t)1 << (msb + 1)) - 1) & ~((1u << lsb) - 1);
    // Rm 15 is BFC, which inserts zeros, so it must not be read as pc.
    uint32_t src = (word & 15) == 15 ? 0 : reg(ctx, word & 15, address) << lsb;
    // Bits outside the mask keep the destination's old content, which makes rd an input as well.
    // Inserting 0xAB at bits 8 to 15 of 0x11223344 gives 0x1122AB44.
    ctx->r[rd] = (ctx->r[rd] & ~mask) | (src & mask);
    return address + 4;
  }
  bad(address, word, "media");
}
uint32_t media(guest_cpu *ctx, uint32_t address, uint32_t word) { return media_body(ctx, address, word); }
// The class handler of the block cache, here so that the executor inlines into it.
uint32_t op_media(guest_cpu *ctx, const interp_op *op, uint32_t address, int *) {
  return media_body(ctx, address, op->word);
}

// ---- Miscellaneous ----

static uint32_t cpsr_of(const guest_cpu *c) {
  // The context holds each flag as a separate 0 or 1, and the status word is put together only
  // when asked for. The low bits 0x10 are the A32 encoding of user mode.
  return c->n << 31 | c->z << 30 | c->c << 29 | c->v << 28 | c->q << 27 | (c->ge & 15) << 16 | 0x10;
}

static void msr_write(guest_cpu *c, uint32_t mask, uint32_t v) {
  // Mask bit 3 selects the flag byte and bit 2 the byte with the GE bits. The other mask bits are
  // ignored, because the context keeps no control or state bits to change.
  if (mask & 8) {
    c->n = v >> 31; c->z = (v >> 30) & 1; c->c = (v >> 29) & 1; c->v = (v >> 28) & 1; c->q = (v >> 27) & 1;
  }
  if (mask & 4) c->ge = (v >> 16) & 15;
}

static uint32_t ex_mrs(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t rd = bits(w, 15, 12);
  if (rd == 15) bad(a, w, "misc");
  c->r[rd] = cpsr_of(c);
  return a + 4;
}
static uint32_t ex_msr_reg(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  msr_write(c, bits(w, 19, 16), reg(c, w & 15, a));
  return a + 4;
}
static uint32_t ex_msr_imm(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t mask = bits(w, 19, 16);
  if (mask) msr_write(c, mask, ror32(w & 0xFF, bits(w, 11, 8) * 2));
  return a + 4;  // mask 0: NOP, YIELD, WFE, WFI, SEV and the other hints
}
static uint32_t ex_bx(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t t = reg(c, w & 15, a);
  // Bit 0 of the target asks for Thumb state, which this A32 interpreter can't run, so control
  // goes to rt_thumb.
  if (t & 1) rt_thumb(c, a);
  return t;
}
static uint32_t ex_blx(guest_cpu *c, uint32_t a, uint32_t w, int *call) {
  // The target is read before lr is overwritten, so "blx lr" still jumps to the old value.
  uint32_t t = reg(c, w & 15, a);
  if (t & 1) rt_thumb(c, a);
  c->r[14] = a + 4;
  *call = 1;
  return t;
}
static uint32_t ex_clz(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t v = reg(c, w & 15, a), rd = bits(w, 15, 12);
  if (rd == 15) bad(a, w, "misc");
  // The host builtin is undefined for 0, for which A32 requires 32.
  c->r[rd] = v ? (uint32_t)__builtin_clz(v) : 32;
  return a + 4;
}
static uint32_t ex_crc32(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t sz = bits(w, 22, 21), rd = bits(w, 15, 12);
  if (sz == 3 || rd == 15) bad(a, w, "misc");
  // The table has two halves of 256 entries, one for each polynomial; bit 9 selects the second,
  // for the CRC32C forms.
  const uint32_t *tab = rt_crc32_tab + ((w & (1u << 9)) ? 256 : 0);
  uint32_t acc = reg(c, bits(w, 19, 16), a), v = reg(c, w & 15, a);
  // Takes 1, 2 or 4 bytes, lowest first, one table step each. No initial or final inversion is
  // done, as the instruction leaves that to the guest.
  for (uint32_t i = 0; i < (1u << sz); i++, v >>= 8) acc = tab[(acc ^ v) & 0xFF] ^ (acc >> 8);
  c->r[rd] = acc;
  return a + 4;
}
static uint32_t ex_qadd(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t op = bits(w, 22, 21), rd = bits(w, 15, 12);
  if (rd == 15) bad(a, w, "misc");
  int32_t m = (int32_t)reg(c, w & 15, a), n = (int32_t)reg(c, bits(w, 19, 16), a);
  bool sat = false;
  // The doubling forms saturate twice, once for 2 * Rn and once for the sum, and either step sets
  // Q. With n = 0x40000000 the doubled value is clamped to 0x7FFFFFFF before it is added.
  if (op & 2) n = sat_s32((int64_t)n * 2, &sat);
  // Rm is the first operand and Rn the second, so the subtraction is m - n.
  int32_t r = sat_s32((op & 1) ? (int64_t)m - n : (int64_t)m + n, &sat);
  if (sat) c->q = 1;
  c->r[rd] = (uint32_t)r;
  return a + 4;
}
static uint32_t ex_bkpt(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  rt_bkpt(c, bits(w, 19, 8) << 4 | (w & 15), a);
}
static uint32_t ex_misc_bad(guest_cpu *, uint32_t a, uint32_t w, int *) { bad(a, w, "misc"); }

static uint32_t ex_movw(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t v = bits(w, 19, 16) << 12 | (w & 0xFFF), rd = bits(w, 15, 12);
  if (rd == 15) return v;
  c->r[rd] = v;
  return a + 4;
}
static uint32_t ex_movt(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t rd = bits(w, 15, 12);
  // Only the upper half is replaced. The old lower half is kept, which lets a MOVW followed by a
  // MOVT build a full 32-bit constant.
  uint32_t v = (bits(w, 19, 16) << 12 | (w & 0xFFF)) << 16 | (reg(c, rd, a) & 0xFFFF);
  if (rd == 15) return v;
  c->r[rd] = v;
  return a + 4;
}

// ---- Branches, supervisor calls, coprocessors ----

static uint32_t ex_b(guest_cpu *, uint32_t a, uint32_t w, int *) {
  // The 24-bit field is sign-extended and scaled by 4, counted from the address plus 8. At 0x1000
  // a field of 2 goes to 0x1010.
  return a + 8 + (uint32_t)(((int32_t)(w << 8)) >> 6);
}
static uint32_t ex_bl(guest_cpu *c, uint32_t a, uint32_t w, int *call) {
  // lr receives the address after the call, and the call flag tells the caller that this jump is
  // expected to come back.
  c->r[14] = a + 4;
  *call = 1;
  return a + 8 + (uint32_t)(((int32_t)(w << 8)) >> 6);
}
static uint32_t ex_svc(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  // After the supervisor call returns, execution goes on with the next word; results reach the
  // guest through the context.
  rt_svc(c, w & 0xFFFFFF, a);
  return a + 4;
}
static uint32_t ex_vfp(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  vfp(c, a, w);
  return a + 4;
}
static uint32_t ex_mrc(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t opc1 = bits(w, 23, 21), crn = bits(w, 19, 16), rt = bits(w, 15, 12);
  uint32_t opc2 = bits(w, 7, 5), crm = w & 15;
  uint32_t v;
  // The coprocessor registers supported are the two thread-pointer registers and the timer
  // frequency, which always answers 19200000. Any other register stops the run.
  if (opc1 == 0 && crn == 13 && crm == 0 && opc2 == 3) v = c->tpidruro;
  else if (opc1 == 0 && crn == 13 && crm == 0 && opc2 == 2) v = c->tpidrurw;
  else if (opc1 == 0 && crn == 14 && crm == 0 && opc2 == 0) v = 19200000;
  else bad(a, w, "mrc p15");
  if (rt == 15) bad(a, w, "mrc p15");
  c->r[rt] = v;
  return a + 4;
}
static uint32_t ex_mcr(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t opc1 = bits(w, 23, 21), crn = bits(w, 19, 16), opc2 = bits(w, 7, 5), crm = w & 15;
  // The whole CRn 7 group, the older barrier and cache operations, is answered with one full
  // fence, which is at least as strong as the barriers among them.
  if (crn == 7) fence();
  else if (opc1 == 0 && crn == 13 && crm == 0 && opc2 == 2) c->tpidrurw = reg(c, bits(w, 15, 12), a);
  else bad(a, w, "mcr p15");
  return a + 4;
}
static uint32_t ex_mrrc(guest_cpu *c, uint32_t a, uint32_t w, int *) {
  uint32_t opc1 = bits(w, 7, 4), crm = w & 15, rt = bits(w, 15, 12), rt2 = bits(w, 19, 16);
  // Accepts the 64-bit counter reads of CRm 14 with opcode 0 or 1; both answer from the same
  // clock.
  if (crm != 14 || opc1 > 1 || rt == 15 || rt2 == 15) bad(a, w, "cp15");
  // The counter is sampled once, so the two halves belong to the same moment even when the lower
  // one is about to wrap.
  uint64_t t = rt_ticks();
  c->r[rt] = (uint32_t)t;
  c->r[rt2] = (uint32_t)(t >> 32);
  return a + 4;
}
static uint32_t ex_cp15_bad(guest_cpu *, uint32_t a, uint32_t w, int *) { bad(a, w, "cp15"); }
static uint32_t ex_cp_bad(guest_cpu *, uint32_t a, uint32_t w, int *) { bad(a, w, "coprocessor"); }

// ---- Unconditional space ----

static uint32_t ex_neon_data(guest_cpu *c, uint32_t a, uint32_t w, int *) { return neon_data(c, a, w); }
static uint32_t ex_neon_ldst(guest_cpu *c, uint32_t a, uint32_t w, int *) { return neon_ldst(c, a, w); }
// The immediate form of BLX always switches to Thumb, so there is no target to work out here.
static uint32_t ex_blx_imm(guest_cpu *c, uint32_t a, uint32_t, int *) { rt_thumb(c, a); }
// Drops the reservation by setting an address that a later exclusive store won't match.
static uint32_t ex_clrex(guest_cpu *c, uint32_t a, uint32_t, int *) { c->excl_addr = 0xFFFFFFFFu; return a + 4; }
static uint32_t ex_fence(guest_cpu *, uint32_t a, uint32_t, int *) { fence(); return a + 4; }
// Serves instructions without a visible effect here, such as prefetches and ISB, which are simply
// stepped over.
static uint32_t ex_nothing(guest_cpu *, uint32_t a, uint32_t, int *) { return a + 4; }
static uint32_t ex_uncond_bad(guest_cpu *, uint32_t a, uint32_t w, int *) { bad(a, w, "unconditional"); }

// ---- Class executors as table entries ----

static uint32_t ex_data_proc(guest_cpu *c, uint32_t a, uint32_t w, int *) { return data_proc(c, a, w); }
static uint32_t ex_ldst(guest_cpu *c, uint32_t a, uint32_t w, int *) { return ldst_word_byte(c, a, w); }
static uint32_t ex_extra_ldst(guest_cpu *c, uint32_t a, uint32_t w, int *) { return extra_ldst(c, a, w); }
static uint32_t ex_ldm_stm(guest_cpu *c, uint32_t a, uint32_t w, int *) { return ldm_stm(c, a, w); }
static uint32_t ex_multiply(guest_cpu *c, uint32_t a, uint32_t w, int *) { return multiply(c, a, w); }
static uint32_t ex_halfword_mul(guest_cpu *c, uint32_t a, uint32_t w, int *) { return halfword_mul(c, a, w); }
static uint32_t ex_sync(guest_cpu *c, uint32_t a, uint32_t w, int *) { return sync_insn(c, a, w); }
static uint32_t ex_media(guest_cpu *c, uint32_t a, uint32_t w, int *) { return media(c, a, w); }
static uint32_t ex_udf(guest_cpu *c, uint32_t a, uint32_t, int *) { rt_udf(c, a); }

// Every A32 form, first match wins. "cccc" rows never match condition 15, whose rows start "1111".
// Letters are free bits: c condition, n/d/m/a/t registers, i immediates, s the S bit, x anything.
interp_form interp_forms[] = {
    // unconditional space
    {"1111001xxxxxxxxxxxxxxxxxxxxxxxxx", "neon data processing", ex_neon_data, 0, 0},
    {"11110100xxx0xxxxxxxxxxxxxxxxxxxx", "neon load/store", ex_neon_ldst, 0, 0},
    {"1111101xiiiiiiiiiiiiiiiiiiiiiiii", "blx imm", ex_blx_imm, 0, 0},
    {"11110101011111111111000000011111", "clrex", ex_clrex, 0, 0},
    {"111101010111111111110000010xxxxx", "dsb/dmb", ex_fence, 0, 0},
    {"1111010101111111111100000110xxxx", "isb", ex_nothing, 0, 0},
    {"111101xxxx01nnnn1111xxxxxxxxxxxx", "pld/pli", ex_nothing, 0, 0},
    {"11111110xxxxxxxxxxxx101xxxx0xxxx", "vfp v8", ex_vfp, 0, 0},
    {"111100010000xxxxxxxxxxxxxxxxxxxx", "cps/setend", ex_nothing, 0, 0},
    {"1111xxxxxxxxxxxxxxxxxxxxxxxxxxxx", "unconditional", ex_uncond_bad, 0, 0},
    // data processing and miscellaneous
    {"cccc00110000iiiiddddiiiiiiiiiiii", "movw", ex_movw, 0, 0},
    {"cccc00110100iiiiddddiiiiiiiiiiii", "movt", ex_movt, 0, 0},
    {"cccc00110x10mmmmxxxxiiiiiiiiiiii", "msr imm/hint", ex_msr_imm, 0, 0},
    {"cccc001oooosnnnnddddiiiiiiiiiiii", "data processing imm", ex_data_proc, 0, 0},
    {"cccc00010000ddddaaaammmm1yx0nnnn", "smlaxy", ex_halfword_mul, 0, 0},
    {"cccc00010010ddddaaaammmm1y00nnnn", "smlawy", ex_halfword_mul, 0, 0},
    {"cccc00010010dddd0000mmmm1y10nnnn", "smulwy", ex_halfword_mul, 0, 0},
    {"cccc00010100ddddaaaammmm1yx0nnnn", "smlalxy", ex_halfword_mul, 0, 0},
    {"cccc00010110dddd0000mmmm1yx0nnnn", "smulxy", ex_halfword_mul, 0, 0},
    {"cccc00010xx0xxxxxxxxxxxx1xx0xxxx", "halfword multiply", ex_halfword_mul, 0, 0},
    {"cccc000puiw1nnnnttttiiii1011iiii", "ldrh", ex_extra_ldst, 0, 0},
    {"cccc000puiw0nnnnttttiiii1011iiii", "strh", ex_extra_ldst, 0, 0},
    {"cccc000puiw1nnnnttttiiii1101iiii", "ldrsb", ex_extra_ldst, 0, 0},
    {"cccc000puiw0nnnnttttiiii1101iiii", "ldrd", ex_extra_ldst, 0, 0},
    {"cccc000puiw1nnnnttttiiii1111iiii", "ldrsh", ex_extra_ldst, 0, 0},
    {"cccc000puiw0nnnnttttiiii1111iiii", "strd", ex_extra_ldst, 0, 0},
    {"cccc0000000sdddd0000mmmm1001nnnn", "mul", ex_multiply, 0, 0},
    {"cccc0000001sddddaaaammmm1001nnnn", "mla", ex_multiply, 0, 0},
    {"cccc00000100hhhhllllmmmm1001nnnn", "umaal", ex_multiply, 0, 0},
    {"cccc00000110ddddaaaammmm1001nnnn", "mls", ex_multiply, 0, 0},
    {"cccc0000100shhhhllllmmmm1001nnnn", "umull", ex_multiply, 0, 0},
    {"cccc0000101shhhhllllmmmm1001nnnn", "umlal", ex_multiply, 0, 0},
    {"cccc0000110shhhhllllmmmm1001nnnn", "smull", ex_multiply, 0, 0},
    {"cccc0000111shhhhllllmmmm1001nnnn", "smlal", ex_multiply, 0, 0},
    {"cccc0000xxxxxxxxxxxxxxxx1001xxxx", "multiply", ex_multiply, 0, 0},
    {"cccc00010b00nnnntttt00001001mmmm", "swp", ex_sync, 0, 0},
    {"cccc00011ss1nnnntttt11001001xxxx", "lda", ex_sync, 0, 0},
    {"cccc00011ss0nnnnxxxx11001001tttt", "stl", ex_sync, 0, 0},
    {"cccc00011ss1nnnnttttxxxx1001xxxx", "ldrex", ex_sync, 0, 0},
    {"cccc00011ss0nnnnddddxxxx1001tttt", "strex", ex_sync, 0, 0},
    {"cccc0001xxxxxxxxxxxxxxxx1001xxxx", "synchronisation", ex_sync, 0, 0},
    {"cccc00010r00xxxxddddxx0x0000xxxx", "mrs", ex_mrs, 0, 0},
    {"cccc00010r10mmmmxxxxxx0x0000nnnn", "msr reg", ex_msr_reg, 0, 0},
    {"cccc00010010xxxxxxxxxxxx0001mmmm", "bx", ex_bx, 0, 0},
    {"cccc00010110xxxxddddxxxx0001mmmm", "clz", ex_clz, 0, 0},
    {"cccc00010010xxxxxxxxxxxx0011mmmm", "blx reg", ex_blx, 0, 0},
    {"cccc00010ss0nnnnddddxxcx0100mmmm", "crc32", ex_crc32, 0, 0},
    {"cccc00010oo0nnnndddd00000101mmmm", "qadd/qsub", ex_qadd, 0, 0},
    {"cccc00010010iiiiiiiiiiii0111iiii", "bkpt", ex_bkpt, 0, 0},
    {"cccc00010xx0xxxxxxxxxxxx0xxxxxxx", "misc", ex_misc_bad, 0, 0},
    {"cccc000oooosnnnnddddiiiiitt0mmmm", "data processing reg", ex_data_proc, 0, 0},
    {"cccc000oooosnnnnddddssss0tt1mmmm", "data processing reg-shift", ex_data_proc, 0, 0},
    // media
    {"cccc01100ooonnnndddd1111ppp1mmmm", "parallel add/sub", ex_media, 0, 0},
    {"cccc01101000nnnnddddiiiiit01mmmm", "pkh", ex_media, 0, 0},
    {"cccc01101000nnnndddd11111011mmmm", "sel", ex_media, 0, 0},
    {"cccc01101x1iiiiiddddiiiiis01nnnn", "ssat/usat", ex_media, 0, 0},
    {"cccc01101x10iiiidddd11110011nnnn", "ssat16/usat16", ex_media, 0, 0},
    {"cccc01101xxxnnnnddddrr000111mmmm", "extend", ex_media, 0, 0},
    {"cccc01101x11xxxxddddxxxxx011mmmm", "rev/rev16/rbit/revsh", ex_media, 0, 0},
    {"cccc01110000ddddaaaammmm00x1nnnn", "smlad/smuad", ex_media, 0, 0},
    {"cccc01110000ddddaaaammmm01x1nnnn", "smlsd/smusd", ex_media, 0, 0},
    {"cccc01110001dddd1111mmmm0001nnnn", "sdiv", ex_media, 0, 0},
    {"cccc01110011dddd1111mmmm0001nnnn", "udiv", ex_media, 0, 0},
    {"cccc01110100hhhhllllmmmm0xx1nnnn", "smlald/smlsld", ex_media, 0, 0},
    {"cccc01110101ddddaaaammmmxxx1nnnn", "smmla/smmul/smmls", ex_media, 0, 0},
    {"cccc01111000ddddaaaammmm0001nnnn", "usad8/usada8", ex_media, 0, 0},
    {"cccc0111101wwwwwddddlllll101nnnn", "sbfx", ex_media, 0, 0},
    {"cccc0111110mmmmmddddlllll001nnnn", "bfi/bfc", ex_media, 0, 0},
    {"cccc0111111wwwwwddddlllll101nnnn", "ubfx", ex_media, 0, 0},
    {"cccc01111111xxxxxxxxxxxx1111xxxx", "udf", ex_udf, 0, 0},
    {"cccc011xxxxxxxxxxxxxxxxxxxx1xxxx", "media", ex_media, 0, 0},
    // loads and stores, branches
    {"cccc010pubwlnnnnttttiiiiiiiiiiii", "ldr/str imm", ex_ldst, 0, 0},
    {"cccc011pubwlnnnnttttiiiiitt0mmmm", "ldr/str reg", ex_ldst, 0, 0},
    {"cccc100puswlnnnnrrrrrrrrrrrrrrrr", "ldm/stm", ex_ldm_stm, 0, 0},
    {"cccc1010iiiiiiiiiiiiiiiiiiiiiiii", "b", ex_b, 0, 0},
    {"cccc1011iiiiiiiiiiiiiiiiiiiiiiii", "bl", ex_bl, 0, 0},
    {"cccc1111iiiiiiiiiiiiiiiiiiiiiiii", "svc", ex_svc, 0, 0},
    {"cccc110xxxxxxxxxxxxx101xxxxxxxxx", "vfp transfer", ex_vfp, 0, 0},
    {"cccc1110xxxxxxxxxxxx101xxxxxxxxx", "vfp", ex_vfp, 0, 0},
    {"cccc1110ooo1nnnntttt1111ooo1mmmm", "mrc p15", ex_mrc, 0, 0},
    {"cccc1110ooo0nnnntttt1111ooo1mmmm", "mcr p15", ex_mcr, 0, 0},
    {"cccc11000101uuuutttt1111oooommmm", "mrrc p15", ex_mrrc, 0, 0},
    {"cccc11xxxxxxxxxxxxxx1111xxxxxxxx", "cp15", ex_cp15_bad, 0, 0},
    {"cccc11xxxxxxxxxxxxxxxxxxxxxxxxxx", "coprocessor", ex_cp_bad, 0, 0},
};
const int interp_nforms = (int)(sizeof interp_forms / sizeof interp_forms[0]);

// Derives mask and value from the pattern text, as the decoder does for its own table, so the two
// can't disagree. It runs in static initialisation and has to finish before the first lookup.
static bool forms_ready = [] {
  for (int i = 0; i < interp_nforms; i++) {
    uint32_t mask = 0, value = 0;
    for (int b = 0; b < 32; b++) {
      char ch = interp_forms[i].pattern[b];
      uint32_t bit = 1u << (31 - b);
      if (ch == '0' || ch == '1') mask |= bit;
      if (ch == '1') value |= bit;
    }
    interp_forms[i].mask = mask;
    interp_forms[i].value = value;
  }
  return true;
}();

// Walks the rows in order, so a specific pattern must stand above the broader one that also covers
// it, such as "clz" above "misc". The condition test keeps words with condition 15 away from the
// "cccc" rows, whose masks don't look at the top four bits.
int interp_form_of(uint32_t word) {
  (void)forms_ready;
  bool uncond = (word >> 28) == 15;
  for (int i = 0; i < interp_nforms; i++) {
    const interp_form &f = interp_forms[i];
    if (uncond != (f.pattern[0] == '1')) continue;
    if ((word & f.mask) == f.value) return i;
  }
  // interp_exec uses the result as an index without testing it, so the catch-all rows at the end
  // of each group have to stay: they turn an unknown word into a logged stop.
  return -1;
}

// Runs one word with no cached state. The call flag is cleared first, as only the two call
// executors set it.
uint32_t interp_exec(guest_cpu *ctx, uint32_t address, uint32_t word, int *call) {
  *call = 0;
  uint32_t cond = word >> 28;
  // Only conditions 0 to 13 can fail. 14 always runs, and 15 isn't a condition at all but selects
  // the unconditional rows.
  if (cond < 14 && !cond_pass(ctx, cond)) return address + 4;
  int i = interp_form_of(word);
  return interp_forms[i].exec(ctx, address, word, call);
}


