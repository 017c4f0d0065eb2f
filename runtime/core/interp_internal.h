// Pieces shared by the interpreter's files: the op record, handler type, class executors, the guest
// memory helpers with the address check, and the decode tables the tests walk.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "core/guest_cpu.h"
#include "core/interp.h"
#include "shell/plat.h"

struct interp_op;
typedef uint32_t (*op_handler)(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);

// One pre-decoded instruction, 32 bytes.
struct interp_op {
  op_handler handler;
  uint32_t word;      // as code_word gave it
  uint32_t mem_word;  // in guest memory when the block was built
  int32_t imm;
  uint8_t rd, rn, rm;
  uint8_t shift;      // shift amount (LSR/ASR #32 as 32), or the immediate's carry-out (0/1, 2 = unchanged)
  uint8_t cond;
  uint8_t fast;       // the handler's number in IP_FAST_LIST, 0 for the others
  uint8_t ra;         // a fourth register: MLA's addend, RdLo of the long multiplies, LDRD's second
  uint8_t aux;        // a second amount (bitfield extracts), LDM/STM's write-back flag
  uint8_t index;      // the op's place in its block (0 first), set by the block cache
  uint8_t pad;
  uint16_t step;      // how the run loop reaches it: fast, or a condition's test first (IP_STEP_COND + cond);
                      // the block's last op has the end step of the same kind (IP_STEP_END further)
};
static_assert(sizeof(interp_op) == 32);

void decode_op(interp_op *op, uint32_t word, bool *ends_block);
op_handler decode_data_proc(interp_op *op, uint32_t word);
op_handler decode_extra_ldst(interp_op *op, uint32_t word);
// Name of a handler for tests and diagnostics ("op_add_i", ...), "?" when unknown.
const char *op_handler_name(op_handler h);
// The choices for the less frequent forms (interp_forms.cpp); nullptr where the form is not covered.
// decode_dp_more and decode_mul_more give the class handler instead.
op_handler decode_dp_more(interp_op *op, uint32_t word);
op_handler decode_mul_more(interp_op *op, uint32_t word);  // after the multiply's fields are filled
op_handler decode_halfmul(interp_op *op, uint32_t word);   // the class handler when not covered
op_handler decode_qadd(interp_op *op, uint32_t word);
op_handler decode_media_more(interp_op *op, uint32_t word);  // after the media fields are filled
op_handler decode_vldm(interp_op *op, uint32_t word);
op_handler decode_vld_lane(interp_op *op, uint32_t word);
const char *interp_forms_name(op_handler h);  // nullptr for a handler not of that file

extern const uint16_t cond_tab[16];
inline int cond_flags(const guest_cpu *c) { return (int)(c->n << 3 | c->z << 2 | c->c << 1 | c->v); }
int cond_pass(const guest_cpu *ctx, uint32_t condition);

uint32_t data_proc(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t ldst_word_byte(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t extra_ldst(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t ldm_stm(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t multiply(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t halfword_mul(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t sync_insn(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t media(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t reg_operand(guest_cpu *ctx, uint32_t address, uint32_t word, int *carry);
// Class handlers kept beside their executors, which inline into them.
uint32_t op_data_proc(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
uint32_t op_ldst(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
uint32_t op_media(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
uint32_t op_extra_ldst(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
uint32_t op_ldm_stm(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
uint32_t op_multiply(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
uint32_t op_halfword_mul(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
uint32_t op_sync(guest_cpu *ctx, const interp_op *op, uint32_t address, int *call);
[[noreturn]] void bad(uint32_t address, uint32_t word, const char *text);

// x + y + carry_in with the architecture's carry and overflow.
inline uint32_t add_with_carry(uint32_t x, uint32_t y, uint32_t cin, uint32_t *cout, uint32_t *vout) {
  uint64_t u = (uint64_t)x + y + cin;
  uint32_t r = (uint32_t)u;
  *cout = (uint32_t)(u >> 32);
  *vout = ((x ^ r) & (y ^ r)) >> 31;
  return r;
}

// A signed 32-bit saturation that records in *sat whether it clipped.
inline int32_t sat_s32(int64_t v, bool *sat) {
  if (v > INT32_MAX) { *sat = true; return INT32_MAX; }
  if (v < INT32_MIN) { *sat = true; return INT32_MIN; }
  return (int32_t)v;
}
// A register shifted by a register's bottom byte; *carry -1 when the carry stays.
inline uint32_t shift_reg(uint32_t v, uint32_t type, uint32_t amt, int *carry) {
  if (amt == 0) { *carry = -1; return v; }
  switch (type) {
    case 0:
      if (amt < 32) { *carry = (v >> (32 - amt)) & 1; return v << amt; }
      *carry = amt == 32 ? (int)(v & 1) : 0;
      return 0;
    case 1:
      if (amt < 32) { *carry = (v >> (amt - 1)) & 1; return v >> amt; }
      *carry = amt == 32 ? (int)(v >> 31) : 0;
      return 0;
    case 2:
      if (amt < 32) { *carry = (v >> (amt - 1)) & 1; return (uint32_t)((int32_t)v >> amt); }
      *carry = (int)(v >> 31);
      return (uint32_t)((int32_t)v >> 31);
    default:
      amt &= 31;
      if (amt == 0) { *carry = (int)(v >> 31); return v; }
      *carry = (v >> (amt - 1)) & 1;
      return (v >> amt) | (v << (32 - amt));
  }
}

// Floating point and Advanced SIMD (their own module).
void vfp(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t neon_data(guest_cpu *ctx, uint32_t address, uint32_t word);
uint32_t neon_ldst(guest_cpu *ctx, uint32_t address, uint32_t word);

// One row of the executor's routing table: a 32-character bit pattern ('0'/'1' fixed, letters free).
typedef uint32_t (*form_exec)(guest_cpu *ctx, uint32_t address, uint32_t word, int *call);
struct interp_form {
  const char *pattern;
  const char *name;
  form_exec exec;
  uint32_t mask, value;
};
extern interp_form interp_forms[];
extern const int interp_nforms;
// Index of the first row matching the word, or -1.
int interp_form_of(uint32_t word);

// Guest memory. Element addresses are 32-bit guest addresses, so accesses wrap inside the window.
constexpr bool ip_suspicious(uint32_t a) {
  uint32_t t = a & 0x7C000000u;
  return a < 0x10000 || t == 0x3C000000u || t == 0x40000000u;
}
inline void ip_check(uint32_t a, uint32_t size, int is_write) {
  if (__builtin_expect(ip_suspicious(a), 0)) bad_access(a, size, is_write);
}
inline uint8_t *ip_host(uint32_t a) { return g_guest_base + a; }
// An address the fast paths leave to the checked accessors: suspicious, or an access of up to 4 bytes
// that would cross 4 GiB (size 8: either word). The test is one byte per 64 KiB of the window: set for
// the null page, for the float bit patterns and for the last 64 KiB (where an access may cross 4 GiB),
// so that every fast access pays one load for it.
extern const std::array<uint8_t, 65536> ip_unusual_tab;
inline bool ip_unusual1(uint32_t a) { return ip_unusual_tab[a >> 16] != 0; }
inline bool ip_unusual(uint32_t a, int size) { return ip_unusual1(a) || (size == 8 && ip_unusual1(a + 4)); }
// The accesses at usual addresses, without the check.
// base is g_guest_base, which the step functions keep in a register.
inline uint32_t ip_rd_raw(uint8_t *base, uint32_t a, int size) {
  switch (size) {
    case 1: return base[a];
    case 2: { uint16_t v; memcpy(&v, base + a, 2); return v; }
    default: { uint32_t v; memcpy(&v, base + a, 4); return v; }
  }
}
inline void ip_wr_raw(uint8_t *base, uint32_t a, uint32_t v, int size) {
  switch (size) {
    case 1: base[a] = (uint8_t)v; break;
    case 2: { uint16_t h = (uint16_t)v; memcpy(base + a, &h, 2); break; }
    default: memcpy(base + a, &v, 4); break;
  }
}
// Accesses that cross 4 GiB are split byte-wise so that they wrap to guest address 0.
inline uint32_t ip_rd(uint32_t a, int size) {
  ip_check(a, (uint32_t)size, 0);
  if (__builtin_expect(a > 0xFFFFFFFCu, 0) && size > 1) {
    uint32_t v = 0;
    for (int i = 0; i < size; i++) v |= (uint32_t)*ip_host(a + (uint32_t)i) << (8 * i);
    return v;
  }
  switch (size) {
    case 1: return *ip_host(a);
    case 2: { uint16_t v; memcpy(&v, ip_host(a), 2); return v; }
    default: { uint32_t v; memcpy(&v, ip_host(a), 4); return v; }
  }
}
inline void ip_wr(uint32_t a, uint32_t v, int size) {
  ip_check(a, (uint32_t)size, 1);
  if (__builtin_expect(a > 0xFFFFFFFCu, 0) && size > 1) {
    for (int i = 0; i < size; i++) *ip_host(a + (uint32_t)i) = (uint8_t)(v >> (8 * i));
    return;
  }
  switch (size) {
    case 1: *ip_host(a) = (uint8_t)v; break;
    case 2: { uint16_t h = (uint16_t)v; memcpy(ip_host(a), &h, 2); break; }
    default: memcpy(ip_host(a), &v, 4); break;
  }
}
