// The instruction table: one row per encoding, its top 16 bits written out ('x' marks operand bits), an
// optional test of low bits, and the translator. The first matching row claims the word, so a more
// specific row must come before a wider one that overlaps it (the tests check that).
#include <cstring>

#include "nvn/maxwell_internal.h"

bool mx_bar(translation_context *c, uint64_t w);
bool mx_nothing(translation_context *c, uint64_t w);
// Attributes, local and global memory, special registers, shuffles and textures.
bool mx_ipa(translation_context *c, uint64_t w);
bool mx_ald(translation_context *c, uint64_t w);
bool mx_ast(translation_context *c, uint64_t w);
bool mx_ldl(translation_context *c, uint64_t w);
bool mx_stl(translation_context *c, uint64_t w);
bool mx_ldg(translation_context *c, uint64_t w);
bool mx_s2r(translation_context *c, uint64_t w);
bool mx_shfl(translation_context *c, uint64_t w);
bool mx_tex(translation_context *c, uint64_t w);
bool mx_tex_bindless(translation_context *c, uint64_t w);
bool mx_texs(translation_context *c, uint64_t w);
bool mx_tlds(translation_context *c, uint64_t w);
bool mx_txq(translation_context *c, uint64_t w);

static const uint64_t DIRECT = 1ull << 5;  // bit 5 set is the indirect form, which no translator claims

static const mx_row rows[] = {
    // Integer (the three forms are register 0x5..., constant 0x4..., immediate 0x3... with bit 56 free).
    {"MOV32I", "000000010000xxxx", 0, 0, mx_mov32i},
    {"MOV_R", "0101110010011xxx", 0, 0, mx_mov},
    {"MOV_C", "0100110010011xxx", 0, 0, mx_mov},
    {"MOV_I", "0011100x10011xxx", 0, 0, mx_mov},
    {"IADD_R", "0101110000010xxx", 0, 0, mx_iadd},
    {"IADD_C", "0100110000010xxx", 0, 0, mx_iadd},
    {"IADD_I", "0011100x00010xxx", 0, 0, mx_iadd},
    // Bits 48-51 carry the signed flag and the comparison: 12-bit matches.
    {"ISETP_R", "010110110110xxxx", 0, 0, mx_isetp},
    {"ISETP_C", "010010110110xxxx", 0, 0, mx_isetp},
    {"ISETP_I", "0011011x0110xxxx", 0, 0, mx_isetp},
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
};

enum { ROW_COUNT = sizeof rows / sizeof rows[0] };

uint64_t mx_row_mask(const mx_row *r) {
  uint64_t m = r->low_mask;
  for (int b = 0; b < 16; b++)
    if (r->top[b] != 'x') m |= 1ull << (63 - b);
  return m;
}

uint64_t mx_row_value(const mx_row *r) {
  uint64_t v = r->low_value;
  for (int b = 0; b < 16; b++)
    if (r->top[b] == '1') v |= 1ull << (63 - b);
  return v;
}

static uint64_t masks[ROW_COUNT], values[ROW_COUNT];

static bool fill_masks() {
  for (int i = 0; i < ROW_COUNT; i++) {
    masks[i] = mx_row_mask(&rows[i]);
    values[i] = mx_row_value(&rows[i]);
  }
  return true;
}

const mx_row *mx_table(int *count) {
  *count = ROW_COUNT;
  return rows;
}

const mx_row *mx_lookup(uint64_t w) {
  static const bool ready = fill_masks();
  (void)ready;
  for (int i = 0; i < ROW_COUNT; i++)
    if ((w & masks[i]) == values[i]) return &rows[i];
  return nullptr;
}
