// The decoder and the executor's routing table over the real assembler's encodings, the unsupported
// forms with their exact stop lines, and the rows where this system defines a result of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "core/interp_deps.h"
#include "core/interp_internal.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

// The tests check the interpreter in three stages: what decode_op makes of a word, how interp_exec
// stops on forms it does not support, and what interp_exec_op leaves in a guest_cpu. For the first
// stage the fixture assembles the texts of decode_rows once, loads the image into guest memory and
// keeps the resulting words under the same indexes, so the table is both the assembler input and
// the expected result. The other stages use words written by hand: stops run in a child process
// because they end it, while results are checked in the test process against guest memory.
struct decode_row {
  const char *text;     // assembled by arm-none-eabi-as (".inst" where it refuses the form)
  const char *handler;  // expected op handler
  bool ends;            // the block stops after it
  const char *form;     // expected row of the executor's routing table
};

// Many rows come in pairs that mark where a special handler gives way to a general one. "add r0,
// r1, #8" gets op_add_i, but with pc as operand or destination the general op_data_proc takes
// over; "ldr r1, [r2, #4]!" gets op_ldr_pre, but with r1 as both base and destination it gets
// op_ldst. The end flag does not mean "branch": nop, clz and sdiv end a block too, while dmb and
// udf do not. The last column comes from a separate table, so handler and form can disagree
// independently.
const decode_row decode_rows[] = {
    {"add r0, pc, #8", "op_data_proc", false, "data processing imm"},
    {"add r0, r1, #8", "op_add_i", false, "data processing imm"},
    {"adc r0, r1, #8", "op_dp_any", false, "data processing imm"},
    {"and r0, r1, #0xF0", "op_and_i", false, "data processing imm"},
    {"eor r0, r1, #1", "op_eor_i", false, "data processing imm"},
    {"sub r0, r1, #1", "op_sub_i", false, "data processing imm"},
    {"rsb r0, r1, #0", "op_rsb_i", false, "data processing imm"},
    {"orr r0, r1, #3", "op_orr_i", false, "data processing imm"},
    {"bic r0, r1, #3", "op_bic_i", false, "data processing imm"},
    {"mov r0, #0x3F00", "op_mov_i", false, "data processing imm"},
    {"mvn r0, #1", "op_mvn_i", false, "data processing imm"},
    {"mov r0, r1", "op_mov_r", false, "data processing reg"},
    {"mvn r0, r1, lsl #3", "op_mvn_lsl", false, "data processing reg"},
    {"and r0, r1, r2, lsl #3", "op_and_lsl", false, "data processing reg"},
    {"eor r0, r1, r2", "op_eor_r", false, "data processing reg"},
    {"sub r0, r1, r2", "op_sub_r", false, "data processing reg"},
    {"rsb r0, r1, r2", "op_rsb_r", false, "data processing reg"},
    {"add r0, r1, r2, lsl #2", "op_add_lsl", false, "data processing reg"},
    {"orr r0, r1, r2", "op_orr_r", false, "data processing reg"},
    {"bic r0, r1, r2", "op_bic_r", false, "data processing reg"},
    {"add r0, r1, r2, lsr #1", "op_add_lsr", false, "data processing reg"},
    {"eor r0, r1, r2, lsr #32", "op_eor_lsr", false, "data processing reg"},
    {"sub r0, r1, r2, asr #3", "op_sub_asr", false, "data processing reg"},
    {"orr r0, r1, r2, ror #7", "op_orr_ror", false, "data processing reg"},
    {"mov r0, r1, rrx", "op_dp_any", false, "data processing reg"},
    {"rsbs r0, r1, #0", "op_rsbs_i", false, "data processing imm"},
    {"cmp r0, r1, asr #31", "op_cmp_asr", false, "data processing reg"},
    {"movs r0, r1, lsr #1", "op_movs_lsr", false, "data processing reg"},
    {"orrs r0, r1, #0x80000000", "op_orrs_i", false, "data processing imm"},
    {"adcs r0, r1, r2", "op_dp_any", false, "data processing reg"},
    {"movs pc, lr", "op_data_proc", true, "data processing reg"},
    {"add r0, r1, r2, lsl r3", "op_dp_any", false, "data processing reg-shift"},
    {"add r0, r1, pc", "op_data_proc", false, "data processing reg"},
    {"add pc, r1, r2", "op_data_proc", true, "data processing reg"},
    {"adds r0, r1, #1", "op_adds_i", false, "data processing imm"},
    {"adds r0, r1, r2", "op_adds_r", false, "data processing reg"},
    {"subs r0, r1, #1", "op_subs_i", false, "data processing imm"},
    {"subs r0, r1, r2, lsl #1", "op_subs_lsl", false, "data processing reg"},
    {"subs pc, lr, #4", "op_data_proc", true, "data processing imm"},
    {"ands r0, r1, r2", "op_ands_r", false, "data processing reg"},
    {"cmp r0, #1", "op_cmp_i", false, "data processing imm"},
    {"cmp r0, r1, lsl #2", "op_cmp_lsl", false, "data processing reg"},
    {"cmn r0, #1", "op_cmn_i", false, "data processing imm"},
    {"cmn r0, r1", "op_cmn_r", false, "data processing reg"},
    {"tst r0, #0xFF", "op_tst_i", false, "data processing imm"},
    {"tst r0, #0xFF000000", "op_tst_i", false, "data processing imm"},
    {"tst r0, r1", "op_tst_r", false, "data processing reg"},
    {"tst r0, r1, lsl #1", "op_tst_lsl", false, "data processing reg"},
    {"teq r0, r1", "op_teq_r", false, "data processing reg"},
    {"movw r0, #0x1234", "op_movw", false, "movw"},
    {"movt r0, #0x1234", "op_movt", false, "movt"},
    {".inst 0xe300f001", "op_exec", true, "movw"},  // movw pc, #1
    {"msr APSR_nzcvq, #0x80000000", "op_exec", true, "msr imm/hint"},
    {"nop", "op_exec", true, "msr imm/hint"},
    {"b .+8", "op_b", true, "b"},
    {"beq .+8", "op_b", true, "b"},
    {"bl .+8", "op_bl", true, "bl"},
    {"bx lr", "op_bx", true, "bx"},
    {"blxne r3", "op_blx", true, "blx reg"},
    {".inst 0xe12fff1f", "op_exec", true, "bx"},  // bx pc
    {"clz r0, r1", "op_clz", true, "clz"},
    {"mrs r0, apsr", "op_exec", true, "mrs"},
    {"qadd r0, r1, r2", "op_qadd", true, "qadd/qsub"},
    {".inst 0xe101f052", "op_exec", true, "qadd/qsub"},  // qadd pc, r2, r1
    {"crc32w r0, r1, r2", "op_exec", true, "crc32"},
    {"bkpt #1", "op_exec", true, "bkpt"},
    {"ldr r0, [pc, #8]", "op_ldr_lit", false, "ldr/str imm"},
    {"ldrb r0, [pc, #8]", "op_ldst", false, "ldr/str imm"},
    {"ldr r0, [r1, #4]", "op_ldr_io", false, "ldr/str imm"},
    {"ldrb r0, [r1, #-4]", "op_ldrb_io", false, "ldr/str imm"},
    {"str r0, [r1, #4]", "op_str_io", false, "ldr/str imm"},
    {"strb r0, [r1]", "op_strb_io", false, "ldr/str imm"},
    {"ldr r1, [r2, #4]!", "op_ldr_pre", false, "ldr/str imm"},
    {".inst 0xe5b11004", "op_ldst", false, "ldr/str imm"},  // ldr r1, [r1, #4]!
    {"ldrb r1, [r2, #4]!", "op_ldrb_pre", false, "ldr/str imm"},
    {"str r1, [r2, #-4]!", "op_str_pre", false, "ldr/str imm"},
    {"strb r1, [r2, #4]!", "op_strb_pre", false, "ldr/str imm"},
    {"ldr r0, [r1], #4", "op_ldr_post", false, "ldr/str imm"},
    {"ldrb r0, [r1], #4", "op_ldrb_post", false, "ldr/str imm"},
    {"str r0, [r1], #-4", "op_str_post", false, "ldr/str imm"},
    {"strb r0, [r1], #4", "op_strb_post", false, "ldr/str imm"},
    {"ldrt r0, [r1], #4", "op_ldst", false, "ldr/str imm"},
    {"ldr r0, [r1, r2, lsl #2]", "op_ldr_ro", false, "ldr/str reg"},
    {"ldrb r0, [r1, r2]", "op_ldrb_ro", false, "ldr/str reg"},
    {"str r0, [r1, r2, lsl #1]", "op_str_ro", false, "ldr/str reg"},
    {"strb r0, [r1, r2]", "op_strb_ro", false, "ldr/str reg"},
    {"ldr r0, [r1, -r2]", "op_ldst", false, "ldr/str reg"},
    {"ldr r0, [r1, r2, lsr #2]", "op_ldst", false, "ldr/str reg"},
    {"ldr r0, [r1, r2]!", "op_ldst", false, "ldr/str reg"},
    {"ldr pc, [sp], #4", "op_ldst", true, "ldr/str imm"},
    {"ldrh r0, [r1, #2]", "op_ldrh_io", false, "ldrh"},
    {"strh r0, [r1, #-2]", "op_strh_io", false, "strh"},
    {"ldrsb r0, [r1, #1]", "op_ldrsb_io", false, "ldrsb"},
    {"ldrsh r0, [r1, #2]", "op_ldrsh_io", false, "ldrsh"},
    {"ldrh r0, [r1, r2]", "op_ldrh_ro", false, "ldrh"},
    {"strh r0, [r1, r2]", "op_strh_ro", false, "strh"},
    {"ldrsb r0, [r1, r2]", "op_ldrsb_ro", false, "ldrsb"},
    {"ldrsh r0, [r1, r2]", "op_ldrsh_ro", false, "ldrsh"},
    {"ldrh r0, [r1, -r2]", "op_extra_ldst", false, "ldrh"},
    {"ldrh r0, [r1, #2]!", "op_extra_ldst", false, "ldrh"},
    {"ldrd r0, r1, [r2]", "op_ldrd_io", false, "ldrd"},
    {"ldrd r4, r5, [sp], #8", "op_ldrd_post", false, "ldrd"},
    {"ldrd r2, r3, [r2, #8]!", "op_extra_ldst", false, "ldrd"},
    {"ldrd r0, r1, [r2, r3]", "op_extra_ldst", false, "ldrd"},
    {"strd r0, r1, [r2, #8]", "op_strd_io", false, "strd"},
    {"strd r4, r5, [sp, #-16]!", "op_strd_pre", false, "strd"},
    {"ldm r0, {r1, pc}", "op_ldm_pc", true, "ldm/stm"},
    {"ldm r0, {r1, r2}", "op_ldm", false, "ldm/stm"},
    {".inst 0xe89f0006", "op_ldm_stm", false, "ldm/stm"},  // ldm pc, {r1, r2}
    {"stm r0, {r1, pc}", "op_ldm_stm", false, "ldm/stm"},
    {"ldm r0, {r1, r2}^", "op_ldm_stm", false, "ldm/stm"},
    {"stmdb sp!, {r4, lr}", "op_stm", false, "ldm/stm"},
    {"mul r0, r1, r2", "op_mul", false, "mul"},
    {"muls r0, r1, r2", "op_muls", false, "mul"},
    {"mla r0, r1, r2, r3", "op_mla", false, "mla"},
    {"mls r0, r1, r2, r3", "op_mls", false, "mls"},
    {"smlal r0, r1, r2, r3", "op_smlal", false, "smlal"},
    {"umull r0, r1, r2, r3", "op_umull", false, "umull"},
    {"umaal r0, r1, r2, r3", "op_umaal", false, "umaal"},
    {"smulbb r0, r1, r2", "op_halfmul", false, "smulxy"},
    {"smlawt r0, r1, r2, r3", "op_halfmul", false, "smlawy"},
    {".inst 0xe10f3281", "op_halfword_mul", false, "smlaxy"},  // smlabb pc, r1, r2, r3
    {"ldrex r0, [r1]", "op_sync", false, "ldrex"},
    {"strexb r2, r0, [r1]", "op_sync", false, "strex"},
    {"lda r0, [r1]", "op_sync", false, "lda"},
    {"stlh r0, [r1]", "op_sync", true, "stl"},
    {"uadd8 r0, r1, r2", "op_parallel", false, "parallel add/sub"},
    {"sel r0, r1, r2", "op_sel", false, "sel"},
    {"uxtb r0, r1, ror #8", "op_uxtb", false, "extend"},
    {"sxtah r0, r1, r2", "op_sxtah", false, "extend"},
    {"uxtb16 r0, r1", "op_media", false, "extend"},
    {"rev r0, r1", "op_rev", false, "rev/rev16/rbit/revsh"},
    {"rbit r0, r1", "op_media", false, "rev/rev16/rbit/revsh"},
    {"sdiv r0, r1, r2", "op_sdiv", true, "sdiv"},
    {"ssat r0, #8, r1, asr #3", "op_ssat", false, "ssat/usat"},
    {"usat16 r0, #4, r1", "op_usat16", false, "ssat16/usat16"},
    {"pkhtb r0, r1, r2, asr #16", "op_pkhtb", false, "pkh"},
    {"ubfx r0, r1, #3, #4", "op_ubfx", false, "ubfx"},
    {"sbfx r0, r1, #0, #1", "op_sbfx", false, "sbfx"},
    {"bfi r0, r1, #3, #4", "op_bfi", false, "bfi/bfc"},
    {"bfc r0, #3, #4", "op_bfc", false, "bfi/bfc"},
    {"udf #0", "op_media", false, "udf"},
    {"vadd.f32 s0, s1, s2", "op_vfp", false, "vfp"},
    {"vldr d0, [r0]", "op_vldr_d", false, "vfp transfer"},
    {"vstr s3, [r1, #-8]", "op_vstr_s", false, "vfp transfer"},
    {"vldr s1, [pc, #16]", "op_vldr_s", false, "vfp transfer"},
    {"vpush {d8}", "op_vstm", false, "vfp transfer"},
    {"vldmia r0!, {s3-s6}", "op_vldm", false, "vfp transfer"},
    {"vldmia pc, {d0}", "op_vfp", false, "vfp transfer"},
    {"mrc p15, 0, r0, c13, c0, 3", "op_exec", false, "mrc p15"},
    {"mcr p15, 0, r0, c7, c10, 5", "op_exec", false, "mcr p15"},
    {"mrrc p15, 1, r0, r1, c14", "op_exec", false, "mrrc p15"},
    {"svc #0", "op_exec", true, "svc"},
    {"dmb ish", "op_exec", false, "dsb/dmb"},
    {"clrex", "op_exec", false, "clrex"},
    {"isb", "op_exec", false, "isb"},
    {"pld [r0]", "op_exec", false, "pld/pli"},
    {"setend be", "op_exec", false, "cps/setend"},
    {"vmaxnm.f32 s0, s1, s2", "op_exec", false, "vfp v8"},
    {"vadd.i32 q0, q1, q2", "op_exec", false, "neon data processing"},
    {"vld1.8 {d0}, [r0]", "op_vld1", false, "neon load/store"},
    {"vst1.32 {d30-d31}, [r1]!", "op_vst1", false, "neon load/store"},
    {"vld1.8 {d0-d3}, [r0:128], r2", "op_vld1", false, "neon load/store"},
    {"vld2.8 {d0-d1}, [r0]", "op_exec", false, "neon load/store"},
    {"vld1.8 {d0[1]}, [r0]", "op_vld1_lane", false, "neon load/store"},
    {"vld1.32 {d0[1]}, [r0:32]", "op_exec", false, "neon load/store"},
    {"vld1.16 {d0[], d1[]}, [r0], r1", "op_vld1_dup", false, "neon load/store"},
    {"blx .+8", "op_exec", false, "blx imm"},
};

// The fixture assembles once for the whole suite, since starting an assembler for each row or test
// would be slow. Tests that use it must treat the words as read-only, because they all see the
// same vector.
class InterpDecode : public ::testing::Test {
 protected:
  // Entry i is the encoding of decode_rows[i]. A failed assertion during set-up returns early and
  // leaves the vector empty or short, so a test has to check its size before relying on that
  // pairing.
  static std::vector<uint32_t> words;
  static void SetUpTestSuite() {
    std::ostringstream s;
    // The directives decide what the assembler accepts: armv8-a is needed for lda and stlh, the
    // crc extension for crc32w, and the FPU choice for the NEON rows and vmaxnm. A new row from
    // another extension needs its directive here, or it must be written as .inst.
    s << "  .syntax unified\n  .arm\n  .arch armv8-a\n  .arch_extension crc\n  .fpu crypto-neon-fp-armv8\n"
         "  .text\n  .global _start\n_start:\n";
    // Each row gets a label of its own, w0, w1 and so on, and is later read back through that
    // symbol. The lookup therefore does not depend on where the assembler places the instruction.
    for (size_t i = 0; i < sizeof decode_rows / sizeof decode_rows[0]; i++)
      s << "w" << i << ": " << decode_rows[i].text << "\n";
    temp_dir dir;
    std::string log;
    std::string elf = arm_build(dir.path, "decode", s.str(), 0x280000, "", &log);
    ASSERT_FALSE(elf.empty()) << log;
    arm_elf img = arm_load(elf);
    ASSERT_TRUE(img.ok) << img.error;
    for (size_t i = 0; i < sizeof decode_rows / sizeof decode_rows[0]; i++) {
      uint32_t w;
      // The loaded image lies in guest memory, so a symbol's value is an offset from g_guest_base.
      // Four bytes are copied because every row assembles to a single ARM word.
      memcpy(&w, g_guest_base + img.sym("w" + std::to_string(i)), 4);
      words.push_back(w);
    }
  }
};
std::vector<uint32_t> InterpDecode::words;

TEST_F(InterpDecode, HandlersAndBlockEndsOfRealEncodings) {
  ASSERT_EQ(words.size(), sizeof decode_rows / sizeof decode_rows[0]);
  for (size_t i = 0; i < words.size(); i++) {
    const decode_row &r = decode_rows[i];
    interp_op op;
    // The flag starts as the opposite of the expected value, so a decoder that left it unwritten
    // would fail on rows of both kinds.
    bool ends = !r.ends;
    decode_op(&op, words[i], &ends);
    EXPECT_STREQ(op_handler_name(op.handler), r.handler) << r.text << " = " << std::hex << words[i];
    EXPECT_EQ(ends, r.ends) << r.text;
    EXPECT_EQ(op.word, words[i]);
    // The conditional operator binds last, so the expected value is 14 if the handler is op_exec
    // or the top four bits are 15, and otherwise those four bits. For instance "beq .+8" keeps 0
    // and "blxne r3" keeps 1, while "dmb ish", whose top bits are 15, becomes 14. The untouched
    // instruction stays available in op.word, including its original condition.
    EXPECT_EQ(op.cond, strcmp(r.handler, "op_exec") == 0 || words[i] >> 28 == 15 ? 14 : words[i] >> 28) << r.text;
    // A negative index means that no routing row matched. The assertion has to come first because
    // the index is used on interp_forms straight afterwards.
    int f = interp_form_of(words[i]);
    ASSERT_GE(f, 0) << r.text;
    EXPECT_STREQ(interp_forms[f].name, r.form) << r.text << " = " << std::hex << words[i];
  }
}

TEST_F(InterpDecode, OperandFields) {
  struct field_row { const char *text; int32_t imm; uint8_t rd, rn, rm, shift; };
  // In data processing immediates, shift holds the carry: 0 or 1 is the value to set and 2 leaves
  // it alone. 0xFF000000 is 0xFF rotated right by 8, so bit 31 and the carry are 1; 0x3F00 is 0x3F
  // rotated by 24, so the carry is 0. With a register operand the same field is the shift amount,
  // here 2. Load and store offsets carry their sign, movt's value is already moved to the upper
  // half, and "b .+8" gives 0 because pc reads 8 ahead.
  const field_row rows[] = {
      {"add r0, r1, #8", 8, 0, 1, 8, 2},            // rotation 0: carry unchanged
      {"tst r0, #0xFF000000", (int32_t)0xFF000000, 0, 0, 0, 1},
      {"mov r0, #0x3F00", 0x3F00, 0, 0, 0, 0},       // MOV has no first operand
      {"add r0, r1, r2, lsl #2", 0, 0, 1, 2, 2},
      {"ldrb r0, [r1, #-4]", -4, 0, 1, 4, 0},
      {"strh r0, [r1, #-2]", -2, 0, 1, 2, 0},
      {"movt r0, #0x1234", 0x12340000, 0, 1, 4, 0},
      {"b .+8", 0, 0, 0, 0, 0},
  };
  for (const field_row &fr : rows) {
    // Rows are paired by their exact text, so a spelling change in decode_rows has to be repeated
    // here. A text that is not found ends the test at the assertion, before the index is used.
    size_t i = 0;
    while (i < words.size() && strcmp(decode_rows[i].text, fr.text) != 0) i++;
    ASSERT_LT(i, words.size()) << fr.text;
    interp_op op;
    bool ends;
    decode_op(&op, words[i], &ends);
    EXPECT_EQ(op.imm, fr.imm) << fr.text;
    EXPECT_EQ(op.rd, fr.rd) << fr.text;
    EXPECT_EQ(op.rn, fr.rn) << fr.text;
    // rm is compared for the register form of ADD alone. In the other rows the number given for rm
    // is not checked, so it says nothing about what the decoder promises there.
    if (strncmp(fr.text, "add r0, r1, r2", 14) == 0) {
      EXPECT_EQ(op.rm, fr.rm) << fr.text;
    }
    // strncmp returns nonzero when the texts differ, so the condition holds for rows that are
    // neither loads, stores, the branch nor movt. That leaves the data processing rows, where
    // shift has the meanings used in the table; for the rest its value is not checked.
    if (strncmp(fr.text, "ldr", 3) && strncmp(fr.text, "str", 3) && fr.text[0] != 'b' && strncmp(fr.text, "movt", 4)) {
      EXPECT_EQ(op.shift, fr.shift) << fr.text;
    }
  }
}

// Every word with condition 15 gets condition 14 and does not end a block; all but the VLD1/VST1 forms
// of whole registers or one element get the general handler.
TEST_F(InterpDecode, UnconditionalSpaceIsGeneral) {
  for (uint32_t k = 0; k < 4096; k++) {
    // The product is cut to 32 bits and shifted right by 4, which leaves the top four bits clear
    // for the condition 15. The large odd multiplier spreads consecutive k over the remaining 28
    // bits: k = 0 gives 0xF0000000 and k = 1 gives 0xF9E3779B. The words are the same on every
    // run, so a failure can be repeated.
    uint32_t w = 0xF0000000u | (k * 0x9E3779B1u >> 4);
    interp_op op;
    bool ends = true;
    decode_op(&op, w, &ends);
    std::string name = op_handler_name(op.handler);
    // The mask keeps the top byte, bit 23 and bit 20, and ignores bit 21, which tells load from
    // store, and bit 22, which belongs to the register number. Bit 23 set means one element or a
    // copy to all lanes; clear means whole registers. 0xF4A00000 therefore falls in the first
    // group and 0xF4200000 in the second. op_exec stays acceptable in both, because forms such as
    // VLD2 have no handler of their own. A copy to all lanes exists just for loads, so no store
    // counterpart is listed.
    if ((w & 0xFF900000u) == 0xF4800000u)
      EXPECT_TRUE(name == "op_exec" || name == "op_vld1_lane" || name == "op_vst1_lane" || name == "op_vld1_dup")
          << std::hex << w;
    else if ((w & 0xFF900000u) != 0xF4000000u) EXPECT_EQ(name, "op_exec") << std::hex << w;
    else EXPECT_TRUE(name == "op_exec" || name == "op_vld1" || name == "op_vst1") << std::hex << w;
    EXPECT_EQ(op.cond, 14);
    EXPECT_FALSE(ends);
  }
}

// ---- Unsupported forms and stops: each ends the process with its exact line ----

struct stop_row {
  uint32_t word;
  const char *line;
};

// These words stop when they are executed, not when they are decoded. 0xE1B0F00E is "movs pc, lr",
// which decode_rows sends to op_data_proc like other writes to pc, yet running it is fatal. Some
// rows have a valid encoding with impossible fields: 0xE7C00211 is a bit field insert with its top
// bit at 0 and its lowest at 4. The closing rows use messages of their own, and both ways of
// reaching Thumb code share one line. Changing a message or its number format means changing the
// rows here.
const stop_row stop_rows[] = {
    {0xEE000500, "FATAL: interp: unsupported coprocessor (ee000500 at 00010000)"},
    {0xED900F00, "FATAL: interp: unsupported cp15 (ed900f00 at 00010000)"},
    {0xEE110F10, "FATAL: interp: unsupported mrc p15 (ee110f10 at 00010000)"},
    {0xEE0D0F70, "FATAL: interp: unsupported mcr p15 (ee0d0f70 at 00010000)"},
    {0xEC510F2E, "FATAL: interp: unsupported cp15 (ec510f2e at 00010000)"},
    {0xE12FFF20, "FATAL: interp: unsupported misc (e12fff20 at 00010000)"},
    {0xE1600070, "FATAL: interp: unsupported misc (e1600070 at 00010000)"},
    {0xE1B0F00E, "FATAL: interp: unsupported flag-setting write to pc (e1b0f00e at 00010000)"},
    {0xE8D00002, "FATAL: interp: unsupported ldm/stm user registers (e8d00002 at 00010000)"},
    {0xE8900000, "FATAL: interp: unsupported empty register list (e8900000 at 00010000)"},
    {0xE1B00C9F, "FATAL: interp: unsupported lda size (e1b00c9f at 00010000)"},
    {0xE7C00211, "FATAL: interp: unsupported bfi msb<lsb (e7c00211 at 00010000)"},
    {0xE710F231, "FATAL: interp: unsupported signed multiply (e710f231 at 00010000)"},
    {0xE6900010, "FATAL: interp: unsupported pack (e6900010 at 00010000)"},
    {0xE7900010, "FATAL: interp: unsupported media (e7900010 at 00010000)"},
    {0xE61000B0, "FATAL: interp: unsupported media (e61000b0 at 00010000)"},
    {0xF8000000, "FATAL: interp: unsupported unconditional (f8000000 at 00010000)"},
    {0xE0500091, "FATAL: interp: unsupported multiply (e0500091 at 00010000)"},
    {0xE7F000F0, "FATAL: undefined instruction / trap at 10000"},
    {0xE1200072, "FATAL: bkpt #2 at 10000"},
    {0xFA000000, "FATAL: BLX to Thumb code at 10000"},
    {0xE12FFF10, "FATAL: BLX to Thumb code at 10000"},  // bx r0 with r0 odd
};

TEST(InterpStops, EachUnsupportedFormEndsWithItsLine) {
  arm_guest_window();
  for (const stop_row &r : stop_rows) {
    // A stop ends the process, so each word gets its own child, and one failing row does not keep
    // the others from running. Returning 0 means that the instruction was executed without a stop,
    // which the check for exit code 20 then reports.
    child_result res = run_child([&] {
      guest_cpu ctx;
      memset(&ctx, 0, sizeof ctx);
      // Bit 0 is set, which for a BX target selects Thumb code. All rows share this value, but the
      // BX row depends on it.
      ctx.r[0] = 0x12345;
      int call;
      // The global pc is set to the same address as the argument below, so the address in the
      // message is 0x10000 whichever of the two it is taken from.
      g_ip_pc = 0x10000;
      interp_exec(&ctx, 0x10000, r.word, &call);
      return 0;
    });
    EXPECT_TRUE(res.has_line(r.line)) << std::hex << r.word << ":\n" << res.output;
    EXPECT_EQ(res.exit_code, 20) << std::hex << r.word;
  }
}

// ---- Results this system defines itself (not compared with hardware) ----

struct own_row {
  const char *what;
  uint32_t word;
  std::function<void(guest_cpu &)> setup;
  std::function<void(const guest_cpu &, uint32_t next)> check;
};

TEST(InterpOwnResults, Table) {
  arm_guest_window();
  // This address serves as the pc of each instruction and as the start of the data area. The
  // instruction itself is passed as a word and never stored there. Rows that touch the area use
  // separate offsets, from 0x100 up to 0x700, so that one row's leftovers do not reach another.
  // The STREX rows also count on untouched memory reading as zero, so a new row should take an
  // unused offset.
  const uint32_t at = 0x500000;
  plat_commit(g_guest_base + at, 0x10000);
  auto mem32 = [](uint32_t a) { uint32_t v; memcpy(&v, g_guest_base + a, 4); return v; };
  // Some expected values worked out: MRS gives 0x40000000 for Z, 0x20000000 for C and 0x10 for
  // user mode, together 0x60000010. PKHTB keeps the top half 0xAAAA of r1 and fills the lower half
  // with the sign of 0x80001234, giving 0xAAAAFFFF. SWPB returns the old byte 0x88 and replaces it
  // with 0x33, leaving the other three bytes alone. LDM moves the base by 8 for its two registers.
  // The load across 4 GiB compares just the lower two bytes, those that lie before the wrap.
  const own_row rows[] = {
      {"add r0, pc, #8 reads pc as +8", 0xE28F0008, [](guest_cpu &) {},
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], at + 16); }},
      {"ldr r1, [r1, #4]! keeps the loaded value", 0xE5B11004,
       [&](guest_cpu &c) { c.r[1] = at + 0x100; uint32_t v = 0xCAFE; memcpy(g_guest_base + at + 0x104, &v, 4); },
       [](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[1], 0xCAFEu); }},
      {"str pc, [sp, #-4]! stores +8", 0xE52DF004, [&](guest_cpu &c) { c.r[13] = at + 0x200; },
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(mem32(at + 0x1FC), at + 8); EXPECT_EQ(c.r[13], at + 0x1FC); }},
      {"mrs with Z and C", 0xE10F0000, [](guest_cpu &c) { c.z = 1; c.c = 1; },
       [](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 0x60000010u); }},
      {"setend be does nothing", 0xF1010200, [](guest_cpu &c) { c.r[0] = 7; },
       [](const guest_cpu &c, uint32_t next) { EXPECT_EQ(c.r[0], 7u); EXPECT_EQ(next, at + 4); }},
      {"cps does nothing", 0xF1080080, [](guest_cpu &) {}, [](const guest_cpu &, uint32_t next) { EXPECT_EQ(next, at + 4); }},
      {"mrc cntfrq", 0xEE1E0F10, [](guest_cpu &) {}, [](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 19200000u); }},
      {"mrc tpidruro", 0xEE1D0F70, [](guest_cpu &c) { c.tpidruro = 0x3100200; },
       [](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 0x3100200u); }},
      {"mcr tpidrurw", 0xEE0D1F50, [](guest_cpu &c) { c.r[1] = 0xABCD; },
       [](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.tpidrurw, 0xABCDu); }},
      {"swp exchanges a word", 0xE1020091,
       [&](guest_cpu &c) { c.r[1] = 0x1111; c.r[2] = at + 0x300; uint32_t v = 0x2222; memcpy(g_guest_base + at + 0x300, &v, 4); },
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 0x2222u); EXPECT_EQ(mem32(at + 0x300), 0x1111u); }},
      {"swpb exchanges a byte", 0xE1420091,
       [&](guest_cpu &c) { c.r[1] = 0x1133; c.r[2] = at + 0x310; uint32_t v = 0x55667788; memcpy(g_guest_base + at + 0x310, &v, 4); },
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 0x88u); EXPECT_EQ(mem32(at + 0x310), 0x55667733u); }},
      {"pkhtb with shift 0 shifts by 31", 0xE6810052, [](guest_cpu &c) { c.r[1] = 0xAAAA5555; c.r[2] = 0x80001234; },
       [](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 0xAAAAFFFFu); }},
      {"ldm with pc writes the base back and branches", 0xE8B18001,
       [&](guest_cpu &c) { c.r[1] = at + 0x400; uint32_t v[2] = {5, at + 0x40}; memcpy(g_guest_base + at + 0x400, v, 8); },
       [&](const guest_cpu &c, uint32_t next) { EXPECT_EQ(next, at + 0x40); EXPECT_EQ(c.r[0], 5u); EXPECT_EQ(c.r[1], at + 0x408); }},
      {"mov pc, r0 without S is a plain branch", 0xE1A0F000, [&](guest_cpu &c) { c.r[0] = at + 0x80; },
       [&](const guest_cpu &, uint32_t next) { EXPECT_EQ(next, at + 0x80); }},
      {"smlabb without overflow keeps Q", 0xE1003281, [](guest_cpu &c) { c.q = 1; c.r[1] = 2; c.r[2] = 3; c.r[3] = 4; },
       [](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 10u); EXPECT_EQ(c.q, 1u); }},
      {"strex after clrex fails", 0xE1810F92, [&](guest_cpu &c) { c.excl_addr = 0xFFFFFFFF; c.r[1] = at + 0x500; c.r[2] = 9; },
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 1u); EXPECT_EQ(mem32(at + 0x500), 0u); }},
      {"strex to another address fails and keeps the monitor", 0xE1810F92,
       [&](guest_cpu &c) { c.excl_addr = at + 0x600; c.r[1] = at + 0x604; c.r[2] = 9; },
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 1u); EXPECT_EQ(c.excl_addr, at + 0x600); }},
      {"strex succeeds while memory holds the monitored value", 0xE1810F92,
       [&](guest_cpu &c) { c.excl_addr = at + 0x700; c.excl_value = 0; c.r[1] = at + 0x700; c.r[2] = 9; },
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0], 0u); EXPECT_EQ(mem32(at + 0x700), 9u); EXPECT_EQ(c.excl_addr, 0xFFFFFFFFu); }},
      {"ldr across 4 GiB wraps to guest 0", 0xE5910000, [](guest_cpu &c) { c.r[1] = 0xFFFFFFFE; },
       [&](const guest_cpu &c, uint32_t) { EXPECT_EQ(c.r[0] & 0xFFFF, (uint32_t)(g_guest_base[0xFFFFFFFEu] | g_guest_base[0xFFFFFFFFu] << 8)); }},
  };
  for (const own_row &r : rows) {
    guest_cpu ctx;
    memset(&ctx, 0, sizeof ctx);
    // All ones means that no address is being monitored. Clearing the context would leave 0 there,
    // which is a real guest address, so the mark is set before setup runs and the STREX rows can
    // then replace it.
    ctx.excl_addr = 0xFFFFFFFF;
    r.setup(ctx);
    int call = 0;
    // The return value is where execution goes on: at + 4 for an ordinary instruction such as
    // SETEND, or the target for one that writes pc, for example at + 0x40 in the LDM row.
    uint32_t next = interp_exec_op(&ctx, at, r.word, &call);
    // The trace has to be set before the check runs, because the expectations inside the lambdas
    // do not name their row themselves.
    SCOPED_TRACE(r.what);
    r.check(ctx, next);
  }
}

// The counter moves on between calls, so no exact value can be expected. The instruction is placed
// between two readings of rt_ticks() and its result must lie within them, ends included. The
// 64-bit value is put together from r0 as the lower half and r1 as the upper; swapping the two
// would throw it far outside the range.
TEST(InterpOwnResults, CounterReadsRtTicks) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  int call;
  uint64_t before = rt_ticks();
  interp_exec_op(&ctx, 0x10000, 0xEC510F1E, &call);  // mrrc p15, 1, r0, r1, c14
  uint64_t got = (uint64_t)ctx.r[1] << 32 | ctx.r[0];
  EXPECT_GE(got, before);
  EXPECT_LE(got, rt_ticks());
}

}  // namespace
