// The instruction table: one row per encoding, its top 16 bits written out ('x' marks operand bits), an
// optional test of low bits, and the translator. The first matching row claims the word, so a more
// specific row must come before a wider one that overlaps it (the tests check that).
#include <cstring>

#include "nvn/maxwell/maxwell_internal.h"

// Every translator shares one signature, because a table row stores its address: it gets the
// translation context and the full 64-bit instruction word, and decodes its own operand fields
// from that word. The bool is not the error report: the texture translators, for example, record a
// refused form with mx_fail and still return true, so c->failed has to be consulted as well.
bool mx_bar(translation_context *c, uint64_t w);
// Shared by the MEMBAR, DEPBAR and NOP rows. Their presence makes mx_lookup return a row for these
// words instead of null.
bool mx_nothing(translation_context *c, uint64_t w);
// Attributes, local and global memory, special registers, shuffles and textures.
bool mx_ipa(translation_context *c, uint64_t w);
bool mx_ald(translation_context *c, uint64_t w);
bool mx_ast(translation_context *c, uint64_t w);
bool mx_ldl(translation_context *c, uint64_t w);
bool mx_stl(translation_context *c, uint64_t w);
// Bits 48-50 choose the access: 0-3 are byte and halfword loads, unsigned or sign-extended, 4 is
// one word, 5 two, and higher values four. Each word is bounds-checked separately and becomes 0
// when outside; destinations stop before MX_RZ.
bool mx_ldg(translation_context *c, uint64_t w);
// A register number without a mapping does not fail the translation: it reads as 0, and the number
// is left as a comment in the generated text.
bool mx_s2r(translation_context *c, uint64_t w);
// A destination predicate other than MX_PT is set to true whatever lane was asked for, so guest
// code testing it treats the lane as valid.
bool mx_shfl(translation_context *c, uint64_t w);
// Operands are consumed in a fixed order, so an absent one shifts those after it. Ra onward holds
// the array layer, then the coordinates; Rb onward holds the level or bias, then the packed
// offset, then the depth reference. With all three present they sit in Rb, Rb+1 and Rb+2; a level
// mode of 1 means level 0 and takes no register.
bool mx_tex(translation_context *c, uint64_t w);
// Claims the word only to fail the translation with a specific message.
bool mx_tex_bindless(translation_context *c, uint64_t w);
// The info field selects type, operand layout and level mode from a 14-entry list; 14 and 15 fail.
// The component mask depends on whether Rd2 is MX_RZ: selector 4 means two components without it
// and all four with it. Half-precision results pack two components per register, so a full vec4
// puts the first pair in Rd and the second in Rd2.
bool mx_texs(translation_context *c, uint64_t w);
// Shares operand and mask decoding with TEXS, but reads the info field through its own type list,
// where a negative entry fails the translation.
bool mx_tlds(translation_context *c, uint64_t w);
// Only query 1 is accepted. The slot it creates stays provisional until a sampling instruction
// supplies the type. Enabled components go to consecutive registers: mask 9 puts the width in Rd
// and the level count in Rd+1.
bool mx_txq(translation_context *c, uint64_t w);

// Used as a row's low mask with a low value of 0, so the row matches only while bit 5 is clear.
static const uint64_t DIRECT = 1ull << 5;  // bit 5 set is the indirect form, which no translator claims

// Fields are the name, the pattern for bits 63 down to 48, the low mask, the low value and the
// translator. For example, 0101110000010xxx claims top halves 0x5C10 to 0x5C17. Rows with 0, 0
// ignore the low 48 bits when matching, leaving the translator to judge them. Order matters where
// patterns overlap: top half 0x4980 fits both FFMA_C and FSET_C, and moving FSET_C up would send
// it to mx_fset.
static const mx_row rows[] = {
    // Integer (the three forms are register 0x5..., constant 0x4..., immediate 0x3... with bit 56 free).
    {"MOV32I", "000000010000xxxx", 0, 0, mx_mov32i},
    {"MOV_R", "0101110010011xxx", 0, 0, mx_mov},
    {"MOV_C", "0100110010011xxx", 0, 0, mx_mov},
    {"MOV_I", "0011100x10011xxx", 0, 0, mx_mov},
    {"IADD_R", "0101110000010xxx", 0, 0, mx_iadd},
    {"IADD_C", "0100110000010xxx", 0, 0, mx_iadd},
    {"IADD_I", "0011100x00010xxx", 0, 0, mx_iadd},
    {"IADD32I", "0001110xxxxxxxxx", 0, 0, mx_iadd32i},
    // Bits 48-51 carry operand fields (signed flag and comparison, negations, carry-in, mode): 12-bit matches.
    {"IADD3_R", "010111001100xxxx", 0, 0, mx_iadd3},
    {"IADD3_C", "010011001100xxxx", 0, 0, mx_iadd3},
    {"IADD3_I", "0011100x1100xxxx", 0, 0, mx_iadd3},
    {"ISETP_R", "010110110110xxxx", 0, 0, mx_isetp},
    {"ISETP_C", "010010110110xxxx", 0, 0, mx_isetp},
    {"ISETP_I", "0011011x0110xxxx", 0, 0, mx_isetp},
    {"ISET_R", "010110110101xxxx", 0, 0, mx_iset},
    {"ISET_C", "010010110101xxxx", 0, 0, mx_iset},
    {"ISET_I", "0011011x0101xxxx", 0, 0, mx_iset},
    {"ICMP_R", "010110110100xxxx", 0, 0, mx_icmp},
    {"ICMP_C", "010010110100xxxx", 0, 0, mx_icmp},
    {"ICMP_I", "0011011x0100xxxx", 0, 0, mx_icmp},
    {"ICMP_CC", "010100110100xxxx", 0, 0, mx_icmp},
    {"PRMT_R", "010110111100xxxx", 0, 0, mx_prmt},
    {"PRMT_C", "010010111100xxxx", 0, 0, mx_prmt},
    {"PRMT_I", "0011011x1100xxxx", 0, 0, mx_prmt},
    {"PRMT_CC", "010100111100xxxx", 0, 0, mx_prmt},
    {"ISCADD_R", "0101110000011xxx", 0, 0, mx_iscadd},
    {"ISCADD_C", "0100110000011xxx", 0, 0, mx_iscadd},
    {"ISCADD_I", "0011100x00011xxx", 0, 0, mx_iscadd},
    {"ISCADD32I", "000101xxxxxxxxxx", 0, 0, mx_iscadd32i},
    {"IMUL_R", "0101110000111xxx", 0, 0, mx_imul},
    {"IMUL_C", "0100110000111xxx", 0, 0, mx_imul},
    {"IMUL_I", "0011100x00111xxx", 0, 0, mx_imul},
    {"IMUL32I", "00011111xxxxxxxx", 0, 0, mx_imul32i},
    {"IMNMX_R", "0101110000100xxx", 0, 0, mx_imnmx},
    {"IMNMX_C", "0100110000100xxx", 0, 0, mx_imnmx},
    {"IMNMX_I", "0011100x00100xxx", 0, 0, mx_imnmx},
    {"SHL_R", "0101110001001xxx", 0, 0, mx_shl},
    {"SHL_C", "0100110001001xxx", 0, 0, mx_shl},
    {"SHL_I", "0011100x01001xxx", 0, 0, mx_shl},
    {"SHR_R", "0101110000101xxx", 0, 0, mx_shr},
    {"SHR_C", "0100110000101xxx", 0, 0, mx_shr},
    {"SHR_I", "0011100x00101xxx", 0, 0, mx_shr},
    {"SHF_R_R", "0101110011111xxx", 0, 0, mx_shf},
    {"SHF_R_I", "0011100x11111xxx", 0, 0, mx_shf},
    {"SHF_L_R", "0101101111111xxx", 0, 0, mx_shf},
    {"SHF_L_I", "0011011x11111xxx", 0, 0, mx_shf},
    // XMAD: the register form's whole low ten top bits and more are operand fields.
    {"XMAD_R", "0101101100xxxxxx", 0, 0, mx_xmad},
    {"XMAD_I", "0011011x00xxxxxx", 0, 0, mx_xmad},
    {"XMAD_CB", "0100111xxxxxxxxx", 0, 0, mx_xmad},
    {"XMAD_CC", "010100010xxxxxxx", 0, 0, mx_xmad},
    {"SEL_R", "0101110010100xxx", 0, 0, mx_sel},
    {"SEL_C", "0100110010100xxx", 0, 0, mx_sel},
    {"SEL_I", "0011100x10100xxx", 0, 0, mx_sel},
    {"I2I_R", "0101110011100xxx", 0, 0, mx_i2i},
    {"I2I_C", "0100110011100xxx", 0, 0, mx_i2i},
    {"I2I_I", "0011100x11100xxx", 0, 0, mx_i2i},
    // Logic, bit fields and predicates.
    {"LOP_R", "0101110001000xxx", 0, 0, mx_lop},
    {"LOP_C", "0100110001000xxx", 0, 0, mx_lop},
    {"LOP_I", "0011100x01000xxx", 0, 0, mx_lop},
    {"LOP32I", "000001xxxxxxxxxx", 0, 0, mx_lop32i},
    {"LOP3_R", "0101101111100xxx", 0, 0, mx_lop3},
    {"LOP3_I", "001111xxxxxxxxxx", 0, 0, mx_lop3},
    {"LOP3_C", "0000001xxxxxxxxx", 0, 0, mx_lop3},
    {"BFE_R", "0101110000000xxx", 0, 0, mx_bfe},
    {"BFE_C", "0100110000000xxx", 0, 0, mx_bfe},
    {"BFE_I", "0011100x00000xxx", 0, 0, mx_bfe},
    {"BFI_R", "0101101111110xxx", 0, 0, mx_bfi},
    {"BFI_C", "0100101111110xxx", 0, 0, mx_bfi},
    {"BFI_I", "0011011x11110xxx", 0, 0, mx_bfi},
    {"BFI_CC", "0101001111110xxx", 0, 0, mx_bfi},
    {"POPC_R", "0101110000001xxx", 0, 0, mx_popc},
    {"POPC_C", "0100110000001xxx", 0, 0, mx_popc},
    {"POPC_I", "0011100x00001xxx", 0, 0, mx_popc},
    {"FLO_R", "0101110000110xxx", 0, 0, mx_flo},
    {"FLO_C", "0100110000110xxx", 0, 0, mx_flo},
    {"FLO_I", "0011100x00110xxx", 0, 0, mx_flo},
    {"PSETP", "0101000010010xxx", 0, 0, mx_psetp},
    {"PSET", "0101000010001xxx", 0, 0, mx_pset},
    {"CSETP", "0101000010100xxx", 0, 0, mx_csetp},
    {"CSET", "0101000010011xxx", 0, 0, mx_cset},
    {"R2P_R", "0101110011110xxx", 0, 0, mx_r2p},
    {"R2P_C", "0100110011110xxx", 0, 0, mx_r2p},
    {"R2P_I", "0011100x11110xxx", 0, 0, mx_r2p},
    {"P2R_R", "0101110011101xxx", 0, 0, mx_p2r},
    {"P2R_C", "0100110011101xxx", 0, 0, mx_p2r},
    {"P2R_I", "0011100x11101xxx", 0, 0, mx_p2r},
    // Float. FFMA's constant-B form lies inside FSET's constant form (bits 56-63 = 0x48-0x49): FFMA first.
    {"FADD_R", "0101110001011xxx", 0, 0, mx_fadd},
    {"FADD_C", "0100110001011xxx", 0, 0, mx_fadd},
    {"FADD_I", "0011100x01011xxx", 0, 0, mx_fadd},
    {"FADD32I", "000010xxxxxxxxxx", 0, 0, mx_fadd32i},
    {"FMUL_R", "0101110001101xxx", 0, 0, mx_fmul},
    {"FMUL_C", "0100110001101xxx", 0, 0, mx_fmul},
    {"FMUL_I", "0011100x01101xxx", 0, 0, mx_fmul},
    {"FMUL32I", "00011110xxxxxxxx", 0, 0, mx_fmul32i},
    {"FFMA_R", "010110011xxxxxxx", 0, 0, mx_ffma},
    {"FFMA_C", "010010011xxxxxxx", 0, 0, mx_ffma},
    {"FFMA_CC", "010100011xxxxxxx", 0, 0, mx_ffma},
    {"FFMA_I", "0011001x1xxxxxxx", 0, 0, mx_ffma},
    {"FFMA32I", "000011xxxxxxxxxx", 0, 0, mx_ffma32i},
    {"FMNMX_R", "0101110001100xxx", 0, 0, mx_fmnmx},
    {"FMNMX_C", "0100110001100xxx", 0, 0, mx_fmnmx},
    {"FMNMX_I", "0011100x01100xxx", 0, 0, mx_fmnmx},
    {"MUFU", "0101000010000xxx", 0, 0, mx_mufu},
    {"RRO_R", "0101110010010xxx", 0, 0, mx_rro},
    {"RRO_C", "0100110010010xxx", 0, 0, mx_rro},
    {"RRO_I", "0011100x10010xxx", 0, 0, mx_rro},
    {"FSET_R", "01011000xxxxxxxx", 0, 0, mx_fset},
    {"FSET_C", "0100100xxxxxxxxx", 0, 0, mx_fset},
    {"FSET_I", "0011000xxxxxxxxx", 0, 0, mx_fset},
    {"FSETP_R", "010110111011xxxx", 0, 0, mx_fsetp},
    {"FSETP_C", "010010111011xxxx", 0, 0, mx_fsetp},
    {"FSETP_I", "0011011x1011xxxx", 0, 0, mx_fsetp},
    {"FCMP_R", "010110111010xxxx", 0, 0, mx_fcmp},
    {"FCMP_C", "010010111010xxxx", 0, 0, mx_fcmp},
    {"FCMP_I", "0011011x1010xxxx", 0, 0, mx_fcmp},
    {"FCMP_CC", "010100111010xxxx", 0, 0, mx_fcmp},
    {"F2F_R", "0101110010101xxx", 0, 0, mx_f2f},
    {"F2F_C", "0100110010101xxx", 0, 0, mx_f2f},
    {"F2F_I", "0011100x10101xxx", 0, 0, mx_f2f},
    {"F2I_R", "0101110010110xxx", 0, 0, mx_f2i},
    {"F2I_C", "0100110010110xxx", 0, 0, mx_f2i},
    {"F2I_I", "0011100x10110xxx", 0, 0, mx_f2i},
    {"I2F_R", "0101110010111xxx", 0, 0, mx_i2f},
    {"I2F_C", "0100110010111xxx", 0, 0, mx_i2f},
    {"I2F_I", "0011100x10111xxx", 0, 0, mx_i2f},
    {"FSWZADD", "0101000011111xxx", 0, 0, mx_fswzadd},
    // Memory.
    {"LDC", "1110111110010xxx", 0, 0, mx_ldc},
    {"STG", "1110111011011xxx", 0, 0, mx_stg},
    {"LDG", "1110111011010xxx", 0, 0, mx_ldg},
    {"LDL", "1110111101000xxx", 0, 0, mx_ldl},
    {"STL", "1110111101010xxx", 0, 0, mx_stl},
    // Attributes (IPA with a register Ra and no index bit is left unclaimed).
    {"IPA", "11100000xxxxxxxx", 0, 0, mx_ipa},
    {"ALD", "1110111111011xxx", 0, 0, mx_ald},
    {"AST", "1110111111110xxx", 0, 0, mx_ast},
    // Special registers and lane shuffles.
    {"S2R", "1111000011001xxx", 0, 0, mx_s2r},
    {"SHFL", "1110111100010xxx", 0, 0, mx_shfl},
    // Textures (TEXS and TLDS: bit 59 picks 32-bit results, bit 56 is the top bit of the info).
    {"TEX", "110000xxxx111xxx", 0, 0, mx_tex},
    {"TEX_B", "1101111010111xxx", 0, 0, mx_tex_bindless},
    {"TEXS", "1101x00xxxxxxxxx", 0, 0, mx_texs},
    {"TLDS", "1101x01xxxxxxxxx", 0, 0, mx_tlds},
    {"TXQ", "1101111101001xxx", 0, 0, mx_txq},
    // Control flow.
    {"BRA", "111000100100xxxx", DIRECT, 0, mx_flow_handle},
    {"BRX", "111000100101xxxx", DIRECT, 0, mx_flow_handle},
    {"SSY", "111000101001xxxx", DIRECT, 0, mx_flow_handle},
    {"PBK", "111000101010xxxx", DIRECT, 0, mx_flow_handle},
    {"PCNT", "111000101011xxxx", DIRECT, 0, mx_flow_handle},
    {"EXIT", "111000110000xxxx", 0, 0, mx_flow_handle},
    {"KIL", "111000110011xxxx", 0, 0, mx_flow_handle},
    {"BRK", "111000110100xxxx", 0, 0, mx_flow_handle},
    {"CONT", "111000110101xxxx", 0, 0, mx_flow_handle},
    {"SYNC", "1111000011111xxx", 0, 0, mx_flow_handle},
    {"BAR", "1111000010101xxx", 0, 0, mx_bar},
    {"MEMBAR", "1110111110011xxx", 0, 0, mx_nothing},
    {"DEPBAR", "1111000011110xxx", 0, 0, mx_nothing},
    {"NOP", "0101000010110xxx", 0, 0, mx_nothing},
    // Half precision, tried after everything else.
    {"HADD2_R", "0101110100010xxx", 0, 0, mx_hadd2},
    {"HMUL2_R", "0101110100001xxx", 0, 0, mx_hmul2},
    {"HFMA2_R", "0101110100000xxx", 0, 0, mx_hfma2},
    {"HSETP2_R", "0101110100100xxx", 0, 0, mx_hsetp2},
    {"HSET2_R", "0101110100011xxx", 0, 0, mx_hset2},
    {"HADD2_C", "0111101x1xxxxxxx", 0, 0, mx_hadd2},
    {"HADD2_I", "0111101x0xxxxxxx", 0, 0, mx_hadd2},
    {"HMUL2_C", "0111100x1xxxxxxx", 0, 0, mx_hmul2},
    {"HMUL2_I", "0111100x0xxxxxxx", 0, 0, mx_hmul2},
    {"HADD2_32I", "0010110xxxxxxxxx", 0, 0, mx_hadd2},
    {"HMUL2_32I", "0010101xxxxxxxxx", 0, 0, mx_hmul2},
    {"HFMA2_32I", "0010100xxxxxxxxx", 0, 0, mx_hfma2},
    {"HFMA2_CC", "01100xxx1xxxxxxx", 0, 0, mx_hfma2},
    {"HFMA2_CB", "01110xxx1xxxxxxx", 0, 0, mx_hfma2},
    {"HFMA2_I", "01110xxx0xxxxxxx", 0, 0, mx_hfma2},
};

// A compile-time constant, so it can size the mask arrays below and follows the table when rows
// are added.
enum { ROW_COUNT = sizeof rows / sizeof rows[0] };

// Builds the set of bits a row tests: each pattern character other than 'x' adds its bit to the
// low mask. BRA, with twelve fixed characters and DIRECT, gives 0xFFF0000000000020.
uint64_t mx_row_mask(const mx_row *r) {
  uint64_t m = r->low_mask;
  // Character 0 stands for bit 63 and character 15 for bit 48. The loop does not look for a
  // terminator, so a pattern must have all 16 characters.
  for (int b = 0; b < 16; b++)
    if (r->top[b] != 'x') m |= 1ull << (63 - b);
  return m;
}

// Builds what the masked word must equal. BRA gives 0xE240000000000000: bit 5 is in its mask but
// not here, so it must be clear. A low value with a bit outside the low mask would make the row
// unmatchable, since masking has already cleared that bit.
uint64_t mx_row_value(const mx_row *r) {
  uint64_t v = r->low_value;
  for (int b = 0; b < 16; b++)
    if (r->top[b] == '1') v |= 1ull << (63 - b);
  return v;
}

// Parallel to rows, index for index. Until filled they are all zero, and a zero mask with a zero
// value matches every word, so nothing may scan them before fill_masks has run.
static uint64_t masks[ROW_COUNT], values[ROW_COUNT];

// Expands the text patterns once, so that a lookup costs one AND and one compare per row. It
// returns a value only so that it can initialise a static variable.
static bool fill_masks() {
  for (int i = 0; i < ROW_COUNT; i++) {
    masks[i] = mx_row_mask(&rows[i]);
    values[i] = mx_row_value(&rows[i]);
  }
  return true;
}

// Gives access to the rows in matching order without copying them. The array is static, so the
// pointer stays valid for the whole run; count is written unconditionally and must not be null.
const mx_row *mx_table(int *count) {
  *count = ROW_COUNT;
  return rows;
}

// Finds the row for an instruction word by linear scan. The result points into the static table,
// so the caller must not free it.
const mx_row *mx_lookup(uint64_t w) {
  // A function-local static is initialised on the first call only, and C++11 makes concurrent
  // first callers wait for it, so each scan sees complete masks.
  static const bool ready = fill_masks();
  (void)ready;
  // The ascending scan is what gives earlier rows precedence; searching in another order would
  // change which translator gets an overlapping encoding.
  for (int i = 0; i < ROW_COUNT; i++)
    if ((w & masks[i]) == values[i]) return &rows[i];
  // No row claims the word, as with a BRA whose bit 5 is set (0xE240000000000020). Callers must
  // test for null before using the row.
  return nullptr;
}
