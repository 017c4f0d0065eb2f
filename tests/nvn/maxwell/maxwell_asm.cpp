/*
 * Builds 64-bit Maxwell shader instruction words from named fields and strings them into programs.
 * A table of forms gives the fixed opcode bits of each instruction and the place, width and
 * default of its fields; the mxa functions look a form up by name, lay down opcode and defaults,
 * then put in the caller's values after a range check. The program builder adds a scheduling word
 * before each group of three instructions and records labels and branches. Branch offsets are
 * worked out only when the bytes are produced, so a branch may name a label that is defined later.
 * Wrong names or values end the process.
 */
#include "nvn/maxwell/maxwell_asm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Shared fields.
#define RD {"rd", 0, 8, 0}
// Left out, this operand is register 0. The memory, attribute and TXQ forms spell the field out
// with default 255 instead, the zero register, so that an address without a base register needs no
// argument.
#define RA {"ra", 8, 8, 0}
// The guard in bits 16 to 18, with its negation in bit 19. Predicate 7 is the constant true one,
// so an instruction runs unconditionally unless the caller names another; pred_neg alone, with
// pred left at 7, makes it never run.
#define PRED {"pred", 16, 3, 7}, {"pred_neg", 19, 1, 0}
// Starts at bit 20 like CBUF and IMM20, so a form can carry only one of the three. That is why the
// operand kinds are separate forms with their own opcodes.
#define RB {"rb", 20, 8, 0}
// Offset in bits 20 to 33 and buffer index in bits 34 to 38. The offset goes in as given, without
// scaling. LDC has a wider offset and its index at bit 36, so it does not use this macro.
#define CBUF {"cb_off", 20, 14, 0}, {"cb_idx", 34, 5, 0}
// A 20-bit immediate split in two: the low 19 bits at 20 to 38, the sign far away at bit 56, which
// is the x in patterns such as 0011100x. Setting imm does not touch imm_sign: for -1 the caller
// passes imm = -1, stored as 0x7FFFF, and also imm_sign = 1.
#define IMM20 {"imm", 20, 19, 0}, {"imm_sign", 56, 1, 0}
#define CC_TEST {"cc", 0, 5, 15}
// Bits 20 to 43. The same place serves as the address offset of LDG, STG, LDL and STL and as the
// distance of the branch forms; for the latter, bytes() overwrites exactly these bits.
#define OFF24 {"off", 20, 24, 0}
// Shares bits 39 to 42 with PP, so a form has a third register or a source predicate, not both.
#define RC {"rc", 39, 8, 0}
#define IMM32 {"imm32", 20, 32, 0}
#define PP {"pp", 39, 3, 7}, {"pp_neg", 42, 1, 0}
// Two destination predicates in the low bits where other forms have rd, so a form with PQ has no
// rd. q defaults to 7, which discards that result, but p defaults to 0: a compare that names
// neither overwrites predicate 0.
#define PQ {"q", 0, 3, 7}, {"p", 3, 3, 0}
// The three operand-B forms of one instruction: register, constant buffer, 19-bit immediate.
#define FORMS3(name, r, c, i, ...)                          \
  {name "_R", r, 0, 0, {RD, PRED, RB, __VA_ARGS__}},        \
  {name "_C", c, 0, 0, {RD, PRED, CBUF, __VA_ARGS__}},      \
  {name "_I", i, 0, 0, {RD, PRED, IMM20, __VA_ARGS__}}
// The same without a destination register (the predicate writers).
#define FORMS3_NO_RD(name, r, c, i, ...)                    \
  {name "_R", r, 0, 0, {PRED, RB, __VA_ARGS__}},            \
  {name "_C", c, 0, 0, {PRED, CBUF, __VA_ARGS__}},          \
  {name "_I", i, 0, 0, {PRED, IMM20, __VA_ARGS__}}
// Register B with its half-precision modifiers in bits 28 to 31. HMUL2_R and HFMA2_R spell their
// fields out because there bit 31 or bit 30 belongs to another operand (neg_a, neg_c).
#define HALF_B_REG RB, {"lanes_b", 28, 2, 0}, {"abs_b", 30, 1, 0}, {"neg_b", 31, 1, 0}

// Each entry holds a name, the pattern of bits 63 to 48, a mask and value for further fixed bits
// lower down, and the fields as name, lowest bit, width, default. A field must lie under x
// characters, since mxa() clears its bits before writing and would damage the opcode: in IADD_R
// the last three x are bits 50, 49 and 48, that is sat, neg_a and neg_b. Field names must be
// unique within a form. The vector is filled during static initialization, so initializers of
// globals in other source files must not rely on it.
static const std::vector<mxa_form> forms = {
    {"MOV32I", "000000010000xxxx", 0, 0, {RD, PRED, {"imm32", 20, 32, 0}, {"lanes", 12, 4, 15}}},
    {"MOV_R", "0101110010011xxx", 0, 0, {RD, PRED, RB, {"lanes", 39, 4, 15}}},
    {"MOV_C", "0100110010011xxx", 0, 0, {RD, PRED, CBUF, {"lanes", 39, 4, 15}}},
    {"MOV_I", "0011100x10011xxx", 0, 0, {RD, PRED, IMM20, {"lanes", 39, 4, 15}}},
    {"IADD_R", "0101110000010xxx", 0, 0,
     {RD, RA, PRED, RB, {"x", 43, 1, 0}, {"cc_set", 47, 1, 0}, {"neg_b", 48, 1, 0}, {"neg_a", 49, 1, 0}, {"sat", 50, 1, 0}}},
    {"IADD_C", "0100110000010xxx", 0, 0,
     {RD, RA, PRED, CBUF, {"x", 43, 1, 0}, {"cc_set", 47, 1, 0}, {"neg_b", 48, 1, 0}, {"neg_a", 49, 1, 0}, {"sat", 50, 1, 0}}},
    {"IADD_I", "0011100x00010xxx", 0, 0,
     {RD, RA, PRED, IMM20, {"x", 43, 1, 0}, {"cc_set", 47, 1, 0}, {"neg_b", 48, 1, 0}, {"neg_a", 49, 1, 0}, {"sat", 50, 1, 0}}},
    {"ISETP_R", "010110110110xxxx", 0, 0,
     {{"q", 0, 3, 7}, {"p", 3, 3, 0}, RA, PRED, RB, {"pp", 39, 3, 7}, {"pp_neg", 42, 1, 0}, {"x", 43, 1, 0},
      {"bop", 45, 2, 0}, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}}},
    {"ISETP_C", "010010110110xxxx", 0, 0,
     {{"q", 0, 3, 7}, {"p", 3, 3, 0}, RA, PRED, CBUF, {"pp", 39, 3, 7}, {"pp_neg", 42, 1, 0}, {"x", 43, 1, 0},
      {"bop", 45, 2, 0}, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}}},
    {"ISETP_I", "0011011x0110xxxx", 0, 0,
     {{"q", 0, 3, 7}, {"p", 3, 3, 0}, RA, PRED, IMM20, {"pp", 39, 3, 7}, {"pp_neg", 42, 1, 0}, {"x", 43, 1, 0},
      {"bop", 45, 2, 0}, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}}},
    {"IADD32I", "0001110xxxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"cc_set", 52, 1, 0}, {"x", 53, 1, 0}, {"neg_a", 56, 1, 0}}},
    FORMS3("IADD3", "010111001100xxxx", "010011001100xxxx", "0011100x1100xxxx", RA, RC, {"cc_set", 47, 1, 0},
           {"x", 48, 1, 0}, {"neg_c", 49, 1, 0}, {"neg_b", 50, 1, 0}, {"neg_a", 51, 1, 0}),
    FORMS3("ISET", "010110110101xxxx", "010010110101xxxx", "0011011x0101xxxx", RA, PP, {"x", 43, 1, 0},
           {"bf", 44, 1, 0}, {"bop", 45, 2, 0}, {"cc_set", 47, 1, 0}, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}),
    FORMS3("ICMP", "010110110100xxxx", "010010110100xxxx", "0011011x0100xxxx", RA, RC, {"signed", 48, 1, 1},
           {"cmp", 49, 3, 1}),
    {"ICMP_CC", "010100110100xxxx", 0, 0, {RD, RA, PRED, CBUF, RC, {"signed", 48, 1, 1}, {"cmp", 49, 3, 1}}},
    FORMS3("PRMT", "010110111100xxxx", "010010111100xxxx", "0011011x1100xxxx", RA, RC, {"mode", 48, 4, 0}),
    {"PRMT_CC", "010100111100xxxx", 0, 0, {RD, RA, PRED, CBUF, RC, {"mode", 48, 4, 0}}},
    FORMS3("ISCADD", "0101110000011xxx", "0100110000011xxx", "0011100x00011xxx", RA, {"shift", 39, 5, 0},
           {"cc_set", 47, 1, 0}, {"neg_b", 48, 1, 0}, {"neg_a", 49, 1, 0}),
    {"ISCADD32I", "000101xxxxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"shift", 53, 5, 0}}},
    FORMS3("IMUL", "0101110000111xxx", "0100110000111xxx", "0011100x00111xxx", RA, {"high", 39, 1, 0},
           {"signed", 40, 1, 0}),
    {"IMUL32I", "00011111xxxxxxxx", 0, 0, {RD, RA, PRED, IMM32}},
    FORMS3("IMNMX", "0101110000100xxx", "0100110000100xxx", "0011100x00100xxx", RA, PP, {"signed", 48, 1, 0}),
    FORMS3("SHL", "0101110001001xxx", "0100110001001xxx", "0011100x01001xxx", RA, {"wrap", 39, 1, 0}),
    FORMS3("SHR", "0101110000101xxx", "0100110000101xxx", "0011100x00101xxx", RA, {"signed", 48, 1, 0}),
    {"SHF_R_R", "0101110011111xxx", 0, 0, {RD, RA, PRED, RB, RC}},
    {"SHF_R_I", "0011100x11111xxx", 0, 0, {RD, RA, PRED, IMM20, RC}},
    {"SHF_L_R", "0101101111111xxx", 0, 0, {RD, RA, PRED, RB, RC}},
    {"SHF_L_I", "0011011x11111xxx", 0, 0, {RD, RA, PRED, IMM20, RC}},
    {"XMAD_R", "0101101100xxxxxx", 0, 0,
     {RD, RA, PRED, RB, {"b_high", 35, 1, 0}, {"psl", 36, 1, 0}, {"mrg", 37, 1, 0}, {"x", 38, 1, 0}, RC,
      {"cc_set", 47, 1, 0}, {"a_signed", 48, 1, 0}, {"b_signed", 49, 1, 0}, {"mode", 50, 3, 0}, {"a_high", 53, 1, 0}}},
    {"XMAD_I", "0011011x00xxxxxx", 0, 0,
     {RD, RA, PRED, {"imm16", 20, 16, 0}, {"psl", 36, 1, 0}, {"mrg", 37, 1, 0}, {"x", 38, 1, 0}, RC,
      {"cc_set", 47, 1, 0}, {"a_signed", 48, 1, 0}, {"b_signed", 49, 1, 0}, {"mode", 50, 3, 0}, {"a_high", 53, 1, 0}}},
    {"XMAD_CB", "0100111xxxxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, RC, {"cc_set", 47, 1, 0}, {"a_signed", 48, 1, 0}, {"b_signed", 49, 1, 0}, {"mode", 50, 2, 0},
      {"b_high", 52, 1, 0}, {"a_high", 53, 1, 0}, {"x", 54, 1, 0}, {"psl", 55, 1, 0}, {"mrg", 56, 1, 0}}},
    {"XMAD_CC", "010100010xxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, RC, {"cc_set", 47, 1, 0}, {"a_signed", 48, 1, 0}, {"b_signed", 49, 1, 0}, {"mode", 50, 2, 0},
      {"b_high", 52, 1, 0}, {"a_high", 53, 1, 0}, {"x", 54, 1, 0}}},
    FORMS3("SEL", "0101110010100xxx", "0100110010100xxx", "0011100x10100xxx", RA, PP),
    FORMS3("I2I", "0101110011100xxx", "0100110011100xxx", "0011100x11100xxx", {"dst_size", 8, 2, 2},
           {"src_size", 10, 2, 2}, {"dst_signed", 12, 1, 0}, {"src_signed", 13, 1, 0}, {"sel", 41, 2, 0},
           {"neg", 45, 1, 0}, {"cc_set", 47, 1, 0}, {"abs", 49, 1, 0}, {"sat", 50, 1, 0}),
    FORMS3("LOP", "0101110001000xxx", "0100110001000xxx", "0011100x01000xxx", RA, {"inv_a", 39, 1, 0},
           {"inv_b", 40, 1, 0}, {"op", 41, 2, 0}, {"pop", 44, 2, 0}, {"pd", 48, 3, 7}),
    {"LOP32I", "000001xxxxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"op", 53, 2, 0}, {"inv_a", 55, 1, 0}, {"inv_b", 56, 1, 0}}},
    {"LOP3_R", "0101101111100xxx", 0, 0, {RD, RA, PRED, RB, {"lut", 28, 8, 0}, RC}},
    {"LOP3_I", "001111xxxxxxxxxx", 0, 0, {RD, RA, PRED, IMM20, RC, {"lut", 48, 8, 0}}},
    {"LOP3_C", "0000001xxxxxxxxx", 0, 0, {RD, RA, PRED, CBUF, RC, {"lut", 48, 8, 0}}},
    FORMS3("BFE", "0101110000000xxx", "0100110000000xxx", "0011100x00000xxx", RA, {"brev", 40, 1, 0},
           {"signed", 48, 1, 0}),
    FORMS3("BFI", "0101101111110xxx", "0100101111110xxx", "0011011x11110xxx", RA, RC),
    {"BFI_CC", "0101001111110xxx", 0, 0, {RD, RA, PRED, CBUF, RC}},
    FORMS3("POPC", "0101110000001xxx", "0100110000001xxx", "0011100x00001xxx", {"inv", 40, 1, 0}),
    FORMS3("FLO", "0101110000110xxx", "0100110000110xxx", "0011100x00110xxx", {"signed", 48, 1, 0}),
    {"PSETP", "0101000010010xxx", 0, 0,
     {PQ, {"pa", 12, 3, 7}, {"pa_neg", 15, 1, 0}, PRED, {"bop_ab", 24, 2, 0}, {"pb", 29, 3, 7}, {"pb_neg", 32, 1, 0}, PP,
      {"bop", 45, 2, 0}}},
    {"PSET", "0101000010001xxx", 0, 0,
     {RD, {"pa", 12, 3, 7}, {"pa_neg", 15, 1, 0}, PRED, {"bop_ab", 24, 2, 0}, {"pb", 29, 3, 7}, {"pb_neg", 32, 1, 0}, PP,
      {"bf", 44, 1, 0}, {"bop", 45, 2, 0}}},
    {"CSETP", "0101000010100xxx", 0, 0, {PQ, {"test", 8, 5, 15}, PRED, PP, {"bop", 45, 2, 0}}},
    {"CSET", "0101000010011xxx", 0, 0, {RD, PRED}},
    FORMS3_NO_RD("R2P", "0101110011110xxx", "0100110011110xxx", "0011100x11110xxx", RA, {"cc_flag", 40, 1, 0},
                 {"byte", 41, 2, 0}),
    FORMS3("P2R", "0101110011101xxx", "0100110011101xxx", "0011100x11101xxx", RA, {"cc_flag", 40, 1, 0},
           {"byte", 41, 2, 0}),
    // Float.
    FORMS3("FADD", "0101110001011xxx", "0100110001011xxx", "0011100x01011xxx", RA, {"neg_b", 45, 1, 0},
           {"abs_a", 46, 1, 0}, {"neg_a", 48, 1, 0}, {"abs_b", 49, 1, 0}, {"sat", 50, 1, 0}),
    {"FADD32I", "000010xxxxxxxxxx", 0, 0,
     {RD, RA, PRED, IMM32, {"neg_b", 53, 1, 0}, {"abs_a", 54, 1, 0}, {"neg_a", 56, 1, 0}, {"abs_b", 57, 1, 0}}},
    FORMS3("FMUL", "0101110001101xxx", "0100110001101xxx", "0011100x01101xxx", RA, {"scale", 41, 3, 0},
           {"fmz", 44, 2, 0}, {"neg_b", 48, 1, 0}, {"sat", 50, 1, 0}),
    {"FMUL32I", "00011110xxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"sat", 55, 1, 0}}},
    {"FFMA_R", "010110011xxxxxxx", 0, 0,
     {RD, RA, PRED, RB, RC, {"neg_b", 48, 1, 0}, {"neg_c", 49, 1, 0}, {"sat", 50, 1, 0}, {"fmz", 53, 2, 0}}},
    {"FFMA_C", "010010011xxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, RC, {"neg_b", 48, 1, 0}, {"neg_c", 49, 1, 0}, {"sat", 50, 1, 0}, {"fmz", 53, 2, 0}}},
    {"FFMA_CC", "010100011xxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, RC, {"neg_b", 48, 1, 0}, {"neg_c", 49, 1, 0}, {"sat", 50, 1, 0}, {"fmz", 53, 2, 0}}},
    {"FFMA_I", "0011001x1xxxxxxx", 0, 0,
     {RD, RA, PRED, IMM20, RC, {"neg_b", 48, 1, 0}, {"neg_c", 49, 1, 0}, {"sat", 50, 1, 0}, {"fmz", 53, 2, 0}}},
    {"FFMA32I", "000011xxxxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"sat", 55, 1, 0}, {"neg_a", 56, 1, 0}, {"neg_c", 57, 1, 0}}},
    FORMS3("FMNMX", "0101110001100xxx", "0100110001100xxx", "0011100x01100xxx", RA, PP, {"neg_b", 45, 1, 0},
           {"abs_a", 46, 1, 0}, {"neg_a", 48, 1, 0}, {"abs_b", 49, 1, 0}),
    {"MUFU", "0101000010000xxx", 0, 0, {RD, RA, PRED, {"fn", 20, 4, 0}, {"abs", 46, 1, 0}, {"neg", 48, 1, 0}, {"sat", 50, 1, 0}}},
    FORMS3("RRO", "0101110010010xxx", "0100110010010xxx", "0011100x10010xxx", {"neg", 45, 1, 0}, {"abs", 49, 1, 0}),
    FORMS3("FSET", "01011000xxxxxxxx", "0100100xxxxxxxxx", "0011000xxxxxxxxx", RA, PP, {"neg_a", 43, 1, 0},
           {"abs_b", 44, 1, 0}, {"bop", 45, 2, 0}, {"cc_set", 47, 1, 0}, {"cmp", 48, 4, 1}, {"bf", 52, 1, 0},
           {"neg_b", 53, 1, 0}, {"abs_a", 54, 1, 0}),
    FORMS3_NO_RD("FSETP", "010110111011xxxx", "010010111011xxxx", "0011011x1011xxxx", PQ, {"neg_b", 6, 1, 0},
                 {"abs_a", 7, 1, 0}, RA, PP, {"neg_a", 43, 1, 0}, {"abs_b", 44, 1, 0}, {"bop", 45, 2, 0}, {"cmp", 48, 4, 1}),
    FORMS3("FCMP", "010110111010xxxx", "010010111010xxxx", "0011011x1010xxxx", RA, RC, {"cmp", 48, 4, 1}),
    {"FCMP_CC", "010100111010xxxx", 0, 0, {RD, RA, PRED, CBUF, RC, {"cmp", 48, 4, 1}}},
    FORMS3("F2F", "0101110010101xxx", "0100110010101xxx", "0011100x10101xxx", {"dst_fmt", 8, 2, 2}, {"src_fmt", 10, 2, 2},
           {"rnd", 39, 2, 0}, {"hi", 41, 1, 0}, {"round", 42, 1, 0}, {"neg", 45, 1, 0}, {"abs", 49, 1, 0}, {"sat", 50, 1, 0}),
    FORMS3("F2I", "0101110010110xxx", "0100110010110xxx", "0011100x10110xxx", {"dst_size", 8, 2, 2}, {"src_fmt", 10, 2, 2},
           {"signed", 12, 1, 1}, {"rnd", 39, 2, 0}, {"hi", 41, 1, 0}, {"neg", 45, 1, 0}, {"abs", 49, 1, 0}),
    FORMS3("I2F", "0101110010111xxx", "0100110010111xxx", "0011100x10111xxx", {"dst_fmt", 8, 2, 2}, {"src_size", 10, 2, 2},
           {"signed", 13, 1, 1}, {"sel", 41, 2, 0}, {"neg", 45, 1, 0}, {"abs", 49, 1, 0}),
    {"FSWZADD", "0101000011111xxx", 0, 0, {RD, RA, PRED, RB, {"swz", 28, 8, 0}}},
    // Half precision.
    {"HADD2_R", "0101110100010xxx", 0, 0,
     {RD, RA, PRED, HALF_B_REG, {"sat", 32, 1, 0}, {"neg_a", 43, 1, 0}, {"abs_a", 44, 1, 0}, {"lanes_a", 47, 2, 0},
      {"merge", 49, 2, 0}}},
    {"HMUL2_R", "0101110100001xxx", 0, 0,
     {RD, RA, PRED, RB, {"lanes_b", 28, 2, 0}, {"abs_b", 30, 1, 0}, {"neg_a", 31, 1, 0}, {"sat", 32, 1, 0},
      {"abs_a", 44, 1, 0}, {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0}}},
    {"HFMA2_R", "0101110100000xxx", 0, 0,
     {RD, RA, PRED, RB, {"lanes_b", 28, 2, 0}, {"neg_c", 30, 1, 0}, {"neg_b", 31, 1, 0}, {"sat", 32, 1, 0},
      {"lanes_c", 35, 2, 0}, RC, {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0}}},
    {"HSETP2_R", "0101110100100xxx", 0, 0,
     {PQ, RA, PRED, HALF_B_REG, {"cmp", 35, 4, 1}, PP, {"neg_a", 43, 1, 0}, {"abs_a", 44, 1, 0}, {"bop", 45, 2, 0},
      {"lanes_a", 47, 2, 0}, {"both", 49, 1, 0}}},
    {"HSET2_R", "0101110100011xxx", 0, 0,
     {RD, RA, PRED, HALF_B_REG, {"cmp", 35, 4, 1}, PP, {"neg_a", 43, 1, 0}, {"abs_a", 44, 1, 0}, {"bop", 45, 2, 0},
      {"lanes_a", 47, 2, 0}, {"bf", 49, 1, 0}}},
    {"HADD2_C", "0111101x1xxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, {"neg_a", 43, 1, 0}, {"abs_a", 44, 1, 0}, {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0},
      {"sat", 52, 1, 0}, {"abs_b", 54, 1, 0}, {"neg_b", 56, 1, 0}}},
    {"HADD2_I", "0111101x0xxxxxxx", 0, 0,
     {RD, RA, PRED, {"imm_lo", 20, 10, 0}, {"imm_hi", 30, 9, 0}, {"neg_a", 43, 1, 0}, {"abs_a", 44, 1, 0},
      {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0}, {"sat", 52, 1, 0}, {"imm_sign", 56, 1, 0}}},
    {"HMUL2_C", "0111100x1xxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, {"neg_a", 43, 1, 0}, {"abs_a", 44, 1, 0}, {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0},
      {"sat", 52, 1, 0}, {"abs_b", 54, 1, 0}}},
    {"HMUL2_I", "0111100x0xxxxxxx", 0, 0,
     {RD, RA, PRED, {"imm_lo", 20, 10, 0}, {"imm_hi", 30, 9, 0}, {"neg_a", 43, 1, 0}, {"abs_a", 44, 1, 0},
      {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0}, {"sat", 52, 1, 0}, {"imm_sign", 56, 1, 0}}},
    {"HADD2_32I", "0010110xxxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"sat", 52, 1, 0}, {"lanes_a", 53, 2, 0}, {"neg_a", 56, 1, 0}}},
    {"HMUL2_32I", "0010101xxxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"sat", 52, 1, 0}, {"lanes_a", 53, 2, 0}}},
    {"HFMA2_32I", "0010100xxxxxxxxx", 0, 0, {RD, RA, PRED, IMM32, {"lanes_a", 53, 2, 0}}},
    {"HFMA2_CC", "01100xxx1xxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, RC, {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0}, {"neg_c", 51, 1, 0}, {"sat", 52, 1, 0},
      {"lanes_b", 53, 2, 0}, {"neg_b", 56, 1, 0}}},
    {"HFMA2_CB", "01110xxx1xxxxxxx", 0, 0,
     {RD, RA, PRED, CBUF, RC, {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0}, {"neg_c", 51, 1, 0}, {"sat", 52, 1, 0},
      {"lanes_c", 53, 2, 0}, {"neg_b", 56, 1, 0}}},
    {"HFMA2_I", "01110xxx0xxxxxxx", 0, 0,
     {RD, RA, PRED, {"imm_lo", 20, 10, 0}, {"imm_hi", 30, 9, 0}, RC, {"lanes_a", 47, 2, 0}, {"merge", 49, 2, 0},
      {"neg_c", 51, 1, 0}, {"sat", 52, 1, 0}, {"lanes_c", 53, 2, 0}, {"imm_sign", 56, 1, 0}}},
    {"LDC", "1110111110010xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, {"off", 20, 16, 0}, {"cb_idx", 36, 5, 0}, {"size", 48, 3, 4}}},
    {"STG", "1110111011011xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"e", 45, 1, 0}, {"size", 48, 3, 4}}},
    // Memory, attributes, special registers and textures.
    {"LDG", "1110111011010xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"e", 45, 1, 0}, {"size", 48, 3, 4}}},
    {"LDL", "1110111101000xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"size", 48, 3, 4}}},
    {"STL", "1110111101010xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, OFF24, {"size", 48, 3, 4}}},
    {"IPA", "11100000xxxxxxxx", 0, 0,
     {RD, {"ra", 8, 8, 255}, PRED, {"rm", 20, 8, 255}, {"attr", 28, 10, 0}, {"idx", 38, 1, 0}, {"sat", 51, 1, 0},
      {"mode", 54, 2, 0}}},
    {"ALD", "1110111111011xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, {"attr", 20, 10, 0}, {"count", 47, 2, 0}}},
    {"AST", "1110111111110xxx", 0, 0, {RD, {"ra", 8, 8, 255}, PRED, {"attr", 20, 10, 0}, {"count", 47, 2, 0}}},
    {"S2R", "1111000011001xxx", 0, 0, {RD, PRED, {"sr", 20, 8, 0}}},
    {"SHFL", "1110111100010xxx", 0, 0,
     {RD, RA, PRED, {"lane", 20, 8, 0}, {"lane_imm", 28, 1, 0}, {"mode", 30, 2, 0}, {"p", 48, 3, 7}}},
    {"TEX", "110000xxxx111xxx", 0, 0,
     {RD, RA, PRED, RB, {"array", 28, 1, 0}, {"dim", 29, 2, 1}, {"mask", 31, 4, 15}, {"handle", 36, 13, 0},
      {"dc", 50, 1, 0}, {"offset", 54, 1, 0}, {"lod", 55, 3, 0}}},
    {"TEX_B", "1101111010111xxx", 0, 0, {RD, RA, PRED, RB}},
    {"TEXS", "1101x00xxxxxxxxx", 0, 0,
     {RD, RA, PRED, RB, {"rd2", 28, 8, 255}, {"handle", 36, 13, 0}, {"sel", 50, 3, 0}, {"info", 53, 4, 1}, {"full", 59, 1, 1}}},
    {"TLDS", "1101x01xxxxxxxxx", 0, 0,
     {RD, RA, PRED, RB, {"rd2", 28, 8, 255}, {"handle", 36, 13, 0}, {"sel", 50, 3, 0}, {"info", 53, 4, 2}, {"full", 59, 1, 1}}},
    {"TXQ", "1101111101001xxx", 0, 0,
     {RD, {"ra", 8, 8, 255}, PRED, {"query", 22, 6, 1}, {"mask", 31, 4, 15}, {"handle", 36, 13, 0}}},
    {"BRA", "111000100100xxxx", 1u << 5, 0, {CC_TEST, PRED, OFF24}},
    {"BRX", "111000100101xxxx", 1u << 5, 0, {CC_TEST, RA, PRED, OFF24}},
    {"SSY", "111000101001xxxx", 1u << 5, 0, {PRED, OFF24}},
    {"PBK", "111000101010xxxx", 1u << 5, 0, {PRED, OFF24}},
    {"PCNT", "111000101011xxxx", 1u << 5, 0, {PRED, OFF24}},
    {"EXIT", "111000110000xxxx", 0, 0, {CC_TEST, PRED}},
    {"KIL", "111000110011xxxx", 0, 0, {CC_TEST, PRED}},
    {"BRK", "111000110100xxxx", 0, 0, {CC_TEST, PRED}},
    {"CONT", "111000110101xxxx", 0, 0, {CC_TEST, PRED}},
    {"SYNC", "1111000011111xxx", 0, 0, {CC_TEST, PRED}},
    {"BAR", "1111000010101xxx", 0, 0, {PRED}},
    {"MEMBAR", "1110111110011xxx", 0, 0, {PRED}},
    {"DEPBAR", "1111000011110xxx", 0, 0, {PRED}},
    {"NOP", "0101000010110xxx", 0, 0, {PRED}},
};

const std::vector<mxa_form> &mxa_forms() { return forms; }

// Needs the full name with its operand suffix: "IADD_R" is found, "IADD" is not. The pointer leads
// into the constant table and stays valid while the program runs.
const mxa_form *mxa_find(const char *name) {
  for (const auto &f : forms)
    if (!strcmp(f.name, name)) return &f;
  // An unknown name is no error here; mxa() and mxa_has_field() turn the null into an abort.
  return nullptr;
}

// The bits that identify a form: a word w belongs to it when (w & mask) equals mxa_fixed_value().
// For EXIT the mask is 0xFFF0000000000000; for BRA it is 0xFFF0000000000020, because its low_mask
// adds bit 5, which must be zero there.
uint64_t mxa_fixed_mask(const mxa_form &f) {
  uint64_t m = f.low_mask;
  // Patterns read from the left like a printed binary number: character 0 is bit 63, character 15
  // is bit 48.
  for (int b = 0; b < 16; b++)
    if (f.fixed[b] != 'x') m |= 1ull << (63 - b);
  return m;
}

// The opcode with every field at zero, 0xE300000000000000 for EXIT. Both '0' and 'x' add nothing
// here; only the mask tells them apart.
uint64_t mxa_fixed_value(const mxa_form &f) {
  uint64_t v = f.low_value;
  for (int b = 0; b < 16; b++)
    if (f.fixed[b] == '1') v |= 1ull << (63 - b);
  return v;
}

// The width of 64 is handled apart because shifting a 64-bit value by 64 is undefined in C++. For
// pred (lowest bit 16, width 3) the result is 0x70000.
uint64_t mxa_field_mask(const mxa_field &f) { return ((f.width == 64 ? ~0ull : (1ull << f.width) - 1)) << f.lo; }

// Aborts rather than returning an error, so a mistake in a hand-written shader shows at once
// instead of as a wrong instruction. Being noreturn, it also lets label_pc() end without a return
// value. field may be null and then prints as nothing.
[[noreturn]] static void asm_error(const char *what, const char *form, const char *field) {
  fprintf(stderr, "mxa: %s (%s %s)\n", what, form, field ? field : "");
  abort();
}

// Lets callers write the fields as a braced list; the vector overload does the work, so both have
// the same checks.
uint64_t mxa(const char *name, mxa_args args) {
  return mxa(name, std::vector<std::pair<const char *, int64_t>>(args));
}

// Lets a caller ask before passing a field that mxa() would abort on: "sat" exists in IADD_R but
// not in IADD32I. Only a missing field gives false; a missing form still aborts.
bool mxa_has_field(const char *form, const char *field) {
  const mxa_form *f = mxa_find(form);
  if (!f) asm_error("unknown form", form, nullptr);
  for (const auto &x : f->fields)
    if (!strcmp(x.name, field)) return true;
  return false;
}

// Encodes one instruction in three layers: fixed bits, defaults, then the arguments in their
// order, so a field given twice keeps the last value. With no arguments EXIT becomes
// 0xE30000000007000F: the opcode, pred = 7 at bit 16 and cc = 15 at bit 0.
uint64_t mxa(const char *name, const std::vector<std::pair<const char *, int64_t>> &args) {
  const mxa_form *f = mxa_find(name);
  if (!f) asm_error("unknown form", name, nullptr);
  uint64_t w = mxa_fixed_value(*f);
  // A plain OR is enough while the field bits are still zero; the arguments below must clear them
  // first.
  for (const auto &fl : f->fields) w |= (uint64_t)fl.dflt << fl.lo;
  for (const auto &[field, value] : args) {
    const mxa_field *fl = nullptr;
    for (const auto &x : f->fields)
      if (!strcmp(x.name, field)) fl = &x;
    if (!fl) asm_error("unknown field", name, field);
    // One more than the largest value the field holds. This needs a width below 64; the widest
    // field in the table has 32 bits.
    uint64_t limit = 1ull << fl->width;
    uint64_t v = (uint64_t)value;
    // Signed values must fit the field as two's complement.
    if (value < 0) {
      // Fields do not say whether they are signed, so both readings are accepted: an 8-bit field
      // takes -128 to 255, and -1 and 255 give the same bits. The lower bound is half the limit,
      // the upper one the limit less one.
      if (value < -(int64_t)(limit / 2)) asm_error("value does not fit", name, field);
      // Cuts the sign extension off, which would otherwise spill into the bits above the field.
      v = (uint64_t)value & (limit - 1);
    } else if (v >= limit) {
      asm_error("value does not fit", name, field);
    }
    // Clearing first removes the default. Without it, lanes = 1 in MOV_R would stay at its default
    // of 15.
    w = (w & ~mxa_field_mask(*fl)) | (v << fl->lo);
  }
  return w;
}

// Byte offset, from the start of the code, at which the next instruction will land. Where a new
// group is due, the scheduling word that op() will insert is counted in: an empty program gives 8,
// four words give 40, three words give 24.
uint32_t mxa_program::pc() const {
  size_t i = words.size();
  if ((i & 3) == 0) i++;
  return (uint32_t)(i * 8);
}

mxa_program &mxa_program::op(uint64_t w) {
  // Words 0, 4, 8 and so on are scheduling words, one ahead of three instructions. pc() repeats
  // this test, so the two must change together.
  if ((words.size() & 3) == 0) words.push_back(MXA_SCHED);
  words.push_back(w);
  return *this;
}

// Adds a branch whose target is filled in later by bytes(). The form must keep its distance in
// bits 20 to 43, as those with OFF24 do; an "off" passed in args is overwritten.
mxa_program &mxa_program::to(const char *form, const char *lbl, mxa_args args) {
  op(mxa(form, args));
  // The index is taken after op(), which may have added a scheduling word as well; the instruction
  // is the last word in either case.
  fixups.push_back({words.size() - 1, lbl});
  return *this;
}

// Marks the next instruction, not the next word: through pc(), a label at the start of a group
// points past the scheduling word, so a branch never lands on it.
mxa_program &mxa_program::label(const char *name) {
  labels.push_back({name, pc()});
  return *this;
}

// If a name was defined twice, the first definition wins. An undefined one aborts, which for
// branches happens only when bytes() runs.
uint32_t mxa_program::label_pc(const char *name) const {
  for (const auto &[n, at] : labels)
    if (n == name) return at;
  asm_error("unknown label", name, nullptr);
}

// Produces the finished program: optional ending, branch distances, optional header, code. It is
// const and can be called again, or between further additions, since the changes are made to a
// copy.
std::vector<uint8_t> mxa_program::bytes(bool end) const {
  // The ending and the patched words go into this copy; in the original, a second call would
  // append another ending.
  mxa_program p = *this;
  if (end) {
    p.op("EXIT");
    // The label falls on the BRA that follows, so the code closes with a branch to itself, with a
    // distance of -8.
    p.label("__end");
    p.to("BRA", "__end");
  }
  for (const auto &[index, lbl] : p.fixups) {
    // Distances count from the byte after the branch, even if a scheduling word lies there. A
    // branch in word 3 (byte 24) to a label at byte 40 gets 40 - 32 = 8. Both sides are offsets
    // within the code, so the header added below does not affect them.
    int64_t off = (int64_t)p.label_pc(lbl.c_str()) - (int64_t)(index * 8 + 8);
    // Replaces bits 20 to 43 only, keeping opcode, condition and guard. Masking to 24 bits stores
    // a backward distance as two's complement: -8 becomes 0xFFFFF8.
    p.words[index] = (p.words[index] & ~(0xFFFFFFull << 20)) | (((uint64_t)off & 0xFFFFFF) << 20);
  }
  std::vector<uint8_t> out;
  // Stage 5 gets bare code. For the other stages 128 bytes go in front, which resize() fills with
  // zero; only the two words at 120 and 124 are then set.
  if (stage != 5) {
    out.resize(128);
    memcpy(&out[120], &output_map, 4);
    // Depth output is announced by bit 1 of the last header word, so writes_depth must be set
    // before bytes() is called.
    uint32_t flags = writes_depth ? 2 : 0;
    memcpy(&out[124], &flags, 4);
  }
  // Where the code starts: 0 for stage 5, 128 otherwise. The words are copied in the host's byte
  // order.
  size_t at = out.size();
  out.resize(at + p.words.size() * 8);
  memcpy(&out[at], p.words.data(), p.words.size() * 8);
  return out;
}
