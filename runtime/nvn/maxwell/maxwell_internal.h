// What the translator's files share: the per-call context, the growable text, operand texts and the
// instruction table. Only the translator and its tests include this.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "nvn/maxwell/maxwell.h"

#define MX_PRINTF(f, a) __attribute__((format(printf, f, a)))

enum { MX_RZ = 255, MX_PT = 7, MX_MAX_WORDS = 65536, MX_STACK_DEPTH = 16 };

struct mx_text {
  char *data;
  size_t len, cap;
};
void mx_put(mx_text *t, const char *s);
void mx_putf(mx_text *t, const char *fmt, ...) MX_PRINTF(2, 3);
void mx_text_free(mx_text *t);

// A short operand or expression text, passed by value so translators can nest them without allocating.
struct mx_op {
  char s[256];
};
mx_op mx_opf(const char *fmt, ...) MX_PRINTF(1, 2);

struct translation_context {
  int stage;
  const translation_key *key;
  translation_result *res;
  const void *code_addr;  // host address of the code, named in warnings
  uint64_t *words;        // copy of the code after the header
  uint32_t count;         // words in the extent
  mx_text body;
  uint8_t reg_used[256];
  uint8_t pred_used[7];
  bool uses_cc;
  int cc_state;  // 0 no write yet, 1 last write set zero and sign, 2 last write set only the carry
  bool uses_lmem, uses_front_facing, uses_rscale, flow_mode, stack_free, gmem_written, failed;
  uint32_t input_mask, output_mask, flat_mask;
  uint32_t frag_output_map;
  bool frag_writes_depth;
  int ipa_mode, ipa_reg;
  uint32_t cbuf_vec4s[18];
  uint16_t texture_slot_of[8192];
  uint8_t slot_provisional[64];
  bool guarded;
  uint8_t fmz_live[256], fmz_ever[256];
  uint8_t *block_start;      // per word of the extent
  int32_t *resolved_target;  // per word: the static target of SYNC, BRK and CONT, or -1
  uint32_t pc;               // byte offset of the instruction being translated
};

void mx_fail(translation_context *c, const char *fmt, ...) MX_PRINTF(2, 3);

static inline uint32_t mx_bits(uint64_t w, int lo, int n) { return (uint32_t)((w >> lo) & ((1ull << n) - 1)); }
static inline bool mx_bit(uint64_t w, int b) { return (w >> b) & 1; }
static inline int32_t mx_sext(uint32_t v, int n) { return (int32_t)(v << (32 - n)) >> (32 - n); }

// Operand texts (they mark what they name as used).
mx_op mx_reg(translation_context *c, uint32_t r);
mx_op mx_pred(translation_context *c, uint32_t p, bool negate);
mx_op mx_int_b(translation_context *c, uint64_t w);
// Operand B of float instructions (the immediate is the top 19 bits of a float plus the sign in bit 56).
mx_op mx_float_b(translation_context *c, uint64_t w);
// FFMA's B and C: C is the register in bits 39-46, except in the constant-C form (B then takes that register).
void mx_ffma_operands(translation_context *c, uint64_t w, mx_op *b, mx_op *cop);
// A uint text read as a float, with the absolute-value and negation flags applied.
mx_op mx_as_float(const char *u, bool abs_flag, bool neg_flag);
// "    r%d = %s;\n" at the given indent (4 for a plain statement, 6 inside a block); nothing for RZ.
void mx_write_reg(translation_context *c, uint32_t d, const char *expr, int indent = 4);
// Condition-code test t as a boolean text (the integer file owns the test texts).
mx_op mx_cc_test(translation_context *c, uint32_t t);
// "{ uint ccv = value; ... }" setting the zero and sign flags from a written value (FSET, I2I).
void mx_set_zs(translation_context *c, const char *value);
// Predicate combination operator of a two-bit field: "&&", "||", "!=".
const char *mx_pred_combine(uint32_t op);
// "    { bool <name> = value; bool pp = <predicate 39-41>;\n" then P (bits 3-5) = name op pp and Q (bits 0-2)
// = !name op pp with the operator of bits 45-46, PT destinations skipped (ISETP, FSETP, PSETP, CSETP).
void mx_set_pred_pair(translation_context *c, uint64_t w, const char *name, const char *value);
// The register form of a comparison: "((cmp) op pp)" as 1.0f or all ones by the boolean-float bit.
mx_op mx_compare_value(translation_context *c, uint64_t w, const char *cmp, int bf_bit);
// Float comparison of a and b by condition c (0-15); the half-precision comparisons share it.
mx_op mx_float_compare(uint32_t cond, const char *a, const char *b);
// The result wrap of float instructions: "as_type<uint>(x)", saturated when asked.
mx_op mx_float_result(const char *value, bool saturate);
// Fixed and computed constant-buffer reads with their bookkeeping (the memory file owns them).
mx_op mx_cbuf_fixed(translation_context *c, uint32_t index, uint32_t offset);
mx_op mx_cbuf_computed(translation_context *c, uint32_t index, const char *offset_expr, uint32_t fixed);

// Instruction table: first match wins; a handler that returns false leaves the word unclaimed.
typedef bool (*mx_handler)(translation_context *c, uint64_t w);
struct mx_row {
  const char *name;
  const char *top;  // the top 16 bits, '0', '1' or 'x' from bit 63 down
  uint64_t low_mask, low_value;
  mx_handler handler;
};
const mx_row *mx_table(int *count);
uint64_t mx_row_mask(const mx_row *r);
uint64_t mx_row_value(const mx_row *r);
const mx_row *mx_lookup(uint64_t w);

// Control flow.
enum {
  MX_OP_BRA = 0xE24, MX_OP_BRX = 0xE25, MX_OP_E27 = 0xE27, MX_OP_SSY = 0xE29, MX_OP_PBK = 0xE2A,
  MX_OP_PCNT = 0xE2B, MX_OP_EXIT = 0xE30, MX_OP_KIL = 0xE33, MX_OP_BRK = 0xE34, MX_OP_CONT = 0xE35,
  MX_OP13_SYNC = 0x1E1F
};
static inline uint32_t mx_op12(uint64_t w) { return (uint32_t)(w >> 52); }
static inline uint32_t mx_op13(uint64_t w) { return (uint32_t)(w >> 51); }
bool mx_is_sched(uint32_t index);
bool mx_has_cc_guard(uint64_t w);
void mx_flow_setup(translation_context *c);
void mx_flow_skeleton(translation_context *c, mx_text *out, const char *body);
bool mx_flow_handle(translation_context *c, uint64_t w);

// Instruction translators outside the flow file.
bool mx_mov32i(translation_context *c, uint64_t w);
bool mx_mov(translation_context *c, uint64_t w);
bool mx_iadd(translation_context *c, uint64_t w);
bool mx_isetp(translation_context *c, uint64_t w);
bool mx_iadd32i(translation_context *c, uint64_t w);
bool mx_iadd3(translation_context *c, uint64_t w);
bool mx_iscadd(translation_context *c, uint64_t w);
bool mx_iscadd32i(translation_context *c, uint64_t w);
bool mx_imul(translation_context *c, uint64_t w);
bool mx_imul32i(translation_context *c, uint64_t w);
bool mx_imnmx(translation_context *c, uint64_t w);
bool mx_shl(translation_context *c, uint64_t w);
bool mx_shr(translation_context *c, uint64_t w);
bool mx_shf(translation_context *c, uint64_t w);
bool mx_xmad(translation_context *c, uint64_t w);
bool mx_iset(translation_context *c, uint64_t w);
bool mx_icmp(translation_context *c, uint64_t w);
bool mx_sel(translation_context *c, uint64_t w);
bool mx_i2i(translation_context *c, uint64_t w);
bool mx_lop(translation_context *c, uint64_t w);
bool mx_lop32i(translation_context *c, uint64_t w);
bool mx_lop3(translation_context *c, uint64_t w);
bool mx_bfe(translation_context *c, uint64_t w);
bool mx_bfi(translation_context *c, uint64_t w);
bool mx_popc(translation_context *c, uint64_t w);
bool mx_flo(translation_context *c, uint64_t w);
bool mx_prmt(translation_context *c, uint64_t w);
bool mx_psetp(translation_context *c, uint64_t w);
bool mx_pset(translation_context *c, uint64_t w);
bool mx_csetp(translation_context *c, uint64_t w);
bool mx_cset(translation_context *c, uint64_t w);
bool mx_r2p(translation_context *c, uint64_t w);
bool mx_p2r(translation_context *c, uint64_t w);
bool mx_fadd(translation_context *c, uint64_t w);
bool mx_fadd32i(translation_context *c, uint64_t w);
bool mx_fmul(translation_context *c, uint64_t w);
bool mx_fmul32i(translation_context *c, uint64_t w);
bool mx_ffma(translation_context *c, uint64_t w);
bool mx_ffma32i(translation_context *c, uint64_t w);
bool mx_fmnmx(translation_context *c, uint64_t w);
bool mx_mufu(translation_context *c, uint64_t w);
bool mx_rro(translation_context *c, uint64_t w);
bool mx_fset(translation_context *c, uint64_t w);
bool mx_fsetp(translation_context *c, uint64_t w);
bool mx_fcmp(translation_context *c, uint64_t w);
bool mx_fswzadd(translation_context *c, uint64_t w);
bool mx_f2f(translation_context *c, uint64_t w);
bool mx_f2i(translation_context *c, uint64_t w);
bool mx_i2f(translation_context *c, uint64_t w);
bool mx_hadd2(translation_context *c, uint64_t w);
bool mx_hmul2(translation_context *c, uint64_t w);
bool mx_hfma2(translation_context *c, uint64_t w);
bool mx_hsetp2(translation_context *c, uint64_t w);
bool mx_hset2(translation_context *c, uint64_t w);
bool mx_ldc(translation_context *c, uint64_t w);
bool mx_stg(translation_context *c, uint64_t w);

// Shader interface: everything of the text outside the body.
extern const char *const glsl_prelude;
void mx_declarations(translation_context *c, mx_text *out);
void mx_stage_interface(translation_context *c, mx_text *out);
void mx_prologue(translation_context *c, mx_text *out);
void mx_epilogue(translation_context *c, mx_text *out);
int mx_descriptor_set(int stage);

// The driver's passes, visible to tests that build a context by hand.
void mx_context_init(translation_context *c, int stage, const translation_key *key, translation_result *res);
void mx_context_free(translation_context *c);
bool mx_rewrite(translation_context *c, const char *in, mx_text *out);
void mx_final_checks(translation_context *c);
char *mx_assemble(translation_context *c, const char *body);
