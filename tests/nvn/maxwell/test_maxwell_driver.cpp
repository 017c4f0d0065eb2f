// The translation driver: code extent, guards, failures and their messages, operand texts and register
// writes, the final checks and the rewriting pass. Every accepted text is compiled and validated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvn/maxwell/maxwell_internal.h"
#include "nvn/maxwell/maxwell_testing.h"

static std::vector<uint8_t> words_to_code(int stage, const std::vector<uint64_t> &w) {
  std::vector<uint8_t> out(stage == MAXWELL_COMPUTE ? 0 : 128);
  size_t at = out.size();
  out.resize(at + w.size() * 8);
  memcpy(out.data() + at, w.data(), w.size() * 8);
  return out;
}

TEST(MaxwellDriver, ShortGraphicsProgramsHaveOnlyTheirInterface) {
  for (size_t size : {128u, 130u, 135u})
    for (int stage : {MAXWELL_VERTEX, MAXWELL_FRAGMENT}) {
      std::vector<uint8_t> code(size, 0);
      uint32_t map = 0xF;  // target 0 written: the outputs are still declared and set
      memcpy(&code[120], &map, 4);
      auto t = mxt_translate(code, stage);
      ASSERT_TRUE(t->ok()) << t->error();
      EXPECT_EQ(t->r->insn_count, 0u);
      if (stage == MAXWELL_VERTEX) EXPECT_NE(strstr(t->text(), "gl_Position = vec4(0, 0, 0, 1);"), nullptr);
      else EXPECT_NE(strstr(t->text(), "c0[3] = 0;"), nullptr);
    }
}

TEST(MaxwellDriver, ExtentEndsAtASelfBranchOrALateZeroWord) {
  const uint64_t self = mxa("BRA", {{"off", -8}});
  const uint64_t mov = mxa("MOV32I", {{"rd", 9}, {"imm32", 1}});
  struct row {
    const char *what;
    std::vector<uint64_t> words;
    uint32_t insns;
    bool ok;
  } rows[] = {
      {"self branch first is kept (it loops)", {MXA_SCHED, self, mov, self}, 2, true},
      {"self branch later ends the code", {MXA_SCHED, mov, self, mov}, 1, true},
      {"zero word at index 1 is translated and fails", {MXA_SCHED, 0, mov}, 1, false},
      {"zero word at index 3 fails", {MXA_SCHED, mov, mov, 0}, 3, false},
      {"zero word at index 5 ends the code", {MXA_SCHED, mov, mov, mov, MXA_SCHED, 0, mov}, 3, true},
  };
  for (const auto &r : rows) {
    auto t = mxt_translate(words_to_code(MAXWELL_COMPUTE, r.words), MAXWELL_COMPUTE);
    EXPECT_EQ(t->ok(), r.ok) << r.what << ": " << t->error();
    EXPECT_EQ(t->r->insn_count, r.insns) << r.what;
  }
  auto t = mxt_translate(words_to_code(MAXWELL_COMPUTE, {MXA_SCHED, 0}), MAXWELL_COMPUTE);
  EXPECT_STREQ(t->error(), "unknown instruction 0000000000000000 at 0x8");
}

TEST(MaxwellDriver, NeverExecutedInstructionLeavesNoText) {
  mxa_program p;
  p.op("MOV32I", {{"rd", 77}, {"imm32", 5}, {"pred", 7}, {"pred_neg", 1}});
  p.op("MOV32I", {{"rd", 78}, {"imm32", 5}, {"pred", 2}, {"pred_neg", 1}});
  auto t = mxt_translate(p);
  ASSERT_TRUE(t->ok()) << t->error();
  EXPECT_EQ(strstr(t->text(), "r77"), nullptr);
  EXPECT_NE(strstr(t->text(), "if (!p2) {"), nullptr);
  EXPECT_EQ(t->r->insn_count, 3u);
}

TEST(MaxwellDriver, FirstFailureWinsAndCountsStopAfterIt) {
  mxa_program p;
  p.op("MOV32I", {{"rd", 1}, {"imm32", 5}});
  p.op(0x0000000000000001ull);  // claimed by nothing
  p.op(0x0000000000000002ull);
  p.op("MOV32I", {{"rd", 2}, {"imm32", 5}});
  auto t = mxt_translate(p);
  EXPECT_FALSE(t->ok());
  EXPECT_STREQ(t->error(), "unknown instruction 0000000000000001 at 0x10");
  EXPECT_EQ(t->r->insn_count, 2u);
}

TEST(MaxwellDriver, RegisterPastR255FailsNamingIt) {
  mxa_program p;
  p.op("LDC", {{"rd", 255}, {"size", 5}, {"off", 16}});  // r255 is RZ, the second word would be r256
  auto t = mxt_translate(p);
  EXPECT_FALSE(t->ok());
  EXPECT_STREQ(t->error(), "register r256 out of range");
}

TEST(MaxwellDriver, FinalChecks) {
  {
    mxa_program p;
    p.op("LDC", {{"rd", 1}, {"cb_idx", 17}});
    p.op("STG", {{"rd", 1}, {"ra", 2}});
    auto t = mxt_translate(p);
    EXPECT_STREQ(t->error(), "cbuf 17 clashes with gmem");
  }
  {
    mxa_program p;
    p.op("LDC", {{"rd", 1}, {"cb_idx", 20}});
    auto t = mxt_translate(p);
    EXPECT_STREQ(t->error(), "cbuf index out of range");
    EXPECT_EQ(t->r->cbuf_mask, 1u << 20);
  }
}

TEST(MaxwellDriver, ThreeDShadowSlotFailsTheFinalChecks) {
  translation_key key = mxt_key(MAXWELL_FRAGMENT);
  translation_result res{};
  translation_context c;
  mx_context_init(&c, MAXWELL_FRAGMENT, &key, &res);
  res.texture_count = 1;
  res.textures[0].type = 2;
  res.textures[0].shadow = 1;
  mx_final_checks(&c);
  EXPECT_STREQ(res.error, "3d shadow texture");
  mx_context_free(&c);
}

TEST(MaxwellDriver, RewritingPass) {
  struct row {
    int stage;
    const char *in, *out, *error;
  } rows[] = {
      {MAXWELL_COMPUTE, "r1 = as_type<uint>(x) + as_type<float>(y) + as_type<int>(z) + as_type<half2>(w);",
       "r1 = as_u(x) + as_f(y) + as_i(z) + unpack_h2(w);", ""},
      {MAXWELL_COMPUTE, "as_type<double>(x)", nullptr, "glsl: as_type<double>"},
      {MAXWELL_COMPUTE, "as_type<uint(x)", nullptr, "glsl: bad as_type"},
      {MAXWELL_FRAGMENT, "in.pos[0] + in.v3[1]", "gl_FragCoord[0] + v3[1]", ""},
      {MAXWELL_VERTEX, "out.pos[1] = out.psize; in.a2[0]", "gl_Position[1] = gl_PointSize; a2[0]", ""},
      {MAXWELL_COMPUTE, "char(a) short(b) char x", "sx8(a) sx16(b) char x", ""},
      {MAXWELL_COMPUTE, "tid.x + ctaid.y", "gl_LocalInvocationID.x + gl_WorkGroupID.y", ""},
      {MAXWELL_VERTEX, "tid.x + ctaid.y", "uvec3(0u).x + uvec3(0u).y", ""},
      {MAXWELL_COMPUTE, "r255 + r0", "r255 + r0", ""},
      {MAXWELL_COMPUTE, "r1 + r300", nullptr, "register r300 out of range"},
      {MAXWELL_COMPUTE, "r12345 + v.rint + 1.5e3fmin", "r12345 + v.rint + 1.5e3fmin", ""},
      {MAXWELL_COMPUTE, "// rint fmin\nrint(fmin(a, b)) /* ulong */ ulong(vid) lane iid",
       "// rint fmin\nroundEven(nv_fmin(a, b)) /* ulong */ uint64_t(uint(gl_VertexIndex)) gl_SubgroupInvocationID "
       "uint(gl_InstanceIndex)",
       ""},
      {MAXWELL_COMPUTE, "float4 int2 uint3 bool2 rsqrt saturate clz popcount mulhi fmax front_facing point_coord",
       "vec4 ivec2 uvec3 bvec2 inversesqrt nv_saturate nv_clz nv_popcount nv_mulhi nv_fmax gl_FrontFacing gl_PointCoord",
       ""},
  };
  for (const auto &r : rows) {
    translation_key key = mxt_key(r.stage);
    translation_result res{};
    translation_context c;
    mx_context_init(&c, r.stage, &key, &res);
    mx_text out{};
    bool ok = mx_rewrite(&c, r.in, &out);
    EXPECT_STREQ(res.error, r.error) << r.in;
    if (r.out) {
      EXPECT_TRUE(ok);
      EXPECT_STREQ(out.data ? out.data : "", r.out);
    }
    mx_text_free(&out);
    mx_context_free(&c);
  }
}

TEST(MaxwellDriver, OperandTexts) {
  translation_key key = mxt_key(MAXWELL_COMPUTE);
  translation_result res{};
  translation_context c;
  mx_context_init(&c, MAXWELL_COMPUTE, &key, &res);
  const uint64_t imm_one = 0x3800000000000000ull | (uint64_t)0x3F800 << 20;  // immediate form, 1.0f
  struct row {
    mx_op got;
    const char *want;
  } rows[] = {
      {mx_float_b(&c, imm_one), "0x3f800000u"},
      {mx_float_b(&c, imm_one | 1ull << 56), "0xbf800000u"},
      {mx_int_b(&c, 0x3800000000000000ull | 5ull << 20 | 1ull << 56), "0xfff80005u"},
      {mx_int_b(&c, 0x4C00000000000000ull | 3ull << 34 | 9ull << 20), "cb3[2][1]"},
      {mx_int_b(&c, 0x5C00000000000000ull | 255ull << 20), "0u"},
      {mx_pred(&c, 7, true), "false"},
      {mx_pred(&c, 3, true), "!p3"},
      {mx_as_float("r1", true, true), "(-abs(as_type<float>(r1)))"},
      {mx_as_float("r1", false, true), "(-as_type<float>(r1))"},
  };
  for (const auto &r : rows) EXPECT_STREQ(r.got.s, r.want);
  EXPECT_EQ(res.cbuf_mask, 1u << 3);
  EXPECT_EQ(res.cbuf_bytes[3], 256u);  // byte 36 + 16, rounded up to 256
  mx_op b, cc;
  mx_ffma_operands(&c, 0x5100000000000000ull | 7ull << 39 | 2ull << 34 | 4ull << 20, &b, &cc);  // constant C
  EXPECT_STREQ(b.s, "r7");
  EXPECT_STREQ(cc.s, "cb2[1][0]");
  mx_ffma_operands(&c, 0x5980000000000000ull | 7ull << 39 | 6ull << 20, &b, &cc);  // register B and C
  EXPECT_STREQ(b.s, "r6");
  EXPECT_STREQ(cc.s, "r7");
  mx_context_free(&c);
}
