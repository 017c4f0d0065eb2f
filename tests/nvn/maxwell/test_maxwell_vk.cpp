// The first instructions run on lavapipe: inputs through LDC from constant buffer 0, results through STG
// into a storage buffer (compute) or straight from the output registers (fragment).
#include <gtest/gtest.h>

#include "nvn/maxwell/maxwell_run.h"

using words = std::vector<uint32_t>;

TEST(MaxwellRun, Mov32iAndStg) {
  mxa_program p;
  mxr_li(p, 1, 0x12345678);
  mxr_li(p, 2, 0xFFFFFFFF);
  mxr_store(p, 1, 0);
  mxr_store(p, 2, 3);
  p.op("STG", {{"rd", 255}, {"ra", 255}, {"off", 8}});  // RZ stores zero
  EXPECT_EQ(mxr_compute(p, {}, 4), (words{0x12345678, 0, 0, 0xFFFFFFFF}));
}

TEST(MaxwellRun, WideAndMultiWordStores) {
  mxa_program p;
  mxr_li(p, 4, 0x0);  // address low word
  mxr_li(p, 5, 0x0);  // address high word
  mxr_li(p, 8, 11);
  mxr_li(p, 9, 22);
  mxr_li(p, 10, 33);
  mxr_li(p, 11, 44);
  p.op("STG", {{"rd", 8}, {"ra", 4}, {"e", 1}, {"off", 16}, {"size", 6}});  // four words at byte 16
  p.op("STG", {{"rd", 10}, {"ra", 4}, {"off", 4}, {"size", 5}});           // two words at byte 4
  p.op("STG", {{"rd", 9}, {"ra", 255}, {"off", 0x1000}, {"size", 4}});     // outside the window: dropped
  EXPECT_EQ(mxr_compute(p, {}, 8), (words{0, 33, 44, 0, 11, 22, 33, 44}));
}

TEST(MaxwellRun, SubWordStoresKeepTheirNeighbours) {
  mxa_program p;
  mxr_li(p, 1, 0x11223344);
  mxr_store(p, 1, 0);
  mxr_li(p, 2, 0xAB);
  mxr_li(p, 3, 0xCDEF);
  p.op("STG", {{"rd", 2}, {"ra", 255}, {"off", 1}, {"size", 0}});
  p.op("STG", {{"rd", 3}, {"ra", 255}, {"off", 6}, {"size", 2}});
  EXPECT_EQ(mxr_compute(p, {}, 2), (words{0x1122AB44, 0xCDEF0000}));
}

TEST(MaxwellRun, ConstantBufferReads) {
  std::vector<uint32_t> cb(65536 / 4);
  for (size_t i = 0; i < cb.size(); i++) cb[i] = 0xC0000000u + (uint32_t)i;
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 20}});                                  // fixed: word 5
  mxr_li(p, 2, 40);
  p.op("LDC", {{"rd", 3}, {"ra", 2}, {"off", 8}});                        // computed: word 12
  p.op("LDC", {{"rd", 2}, {"ra", 2}, {"off", 4}, {"size", 5}});           // index register is Rd: words 11, 12
  mxr_li(p, 6, 0x30000);
  p.op("LDC", {{"rd", 7}, {"ra", 6}, {"off", 0xC}});                      // past the end: the last vec4
  p.op("MOV_C", {{"rd", 8}, {"cb_idx", 0}, {"cb_off", 9}});               // operand B from the buffer: word 9
  mxr_store(p, 1, 0);
  mxr_store(p, 3, 1);
  mxr_store(p, 2, 2);
  mxr_store(p, 3, 3);
  mxr_store(p, 7, 4);
  mxr_store(p, 8, 5);
  EXPECT_EQ(mxr_compute(p, cb, 6), (words{0xC0000005, 0xC000000C, 0xC000000B, 0xC000000C, 0xC0000000 + 16383, 0xC0000009}));
}

TEST(MaxwellRun, MoveForms) {
  mxa_program p;
  mxr_li(p, 1, 0xCAFEF00D);
  p.op("MOV_R", {{"rd", 2}, {"rb", 1}});
  p.op("MOV_I", {{"rd", 3}, {"imm", 0x7FFFF}});
  p.op("MOV_I", {{"rd", 4}, {"imm", 0x7FFFF}, {"imm_sign", 1}});  // sign bit 56 extends: -1
  p.op("MOV_R", {{"rd", 5}, {"rb", 255}});
  for (int r = 2; r <= 5; r++) mxr_store(p, r, r - 2);
  EXPECT_EQ(mxr_compute(p, {}, 4), (words{0xCAFEF00D, 0x7FFFF, 0xFFFFFFFF, 0}));
}

// Row k's operands go to constant-buffer words 2k and 2k + 1 and are loaded into r1 and r2.
static void load_pair(mxa_program &p, std::vector<uint32_t> &cb, uint32_t a, uint32_t b) {
  int at = (int)cb.size() * 4;
  cb.push_back(a);
  cb.push_back(b);
  p.op("LDC", {{"rd", 1}, {"off", at}});
  p.op("LDC", {{"rd", 2}, {"off", at + 4}});
}

TEST(MaxwellRun, IntegerAdd) {
  struct row {
    uint32_t a, b;
    bool neg_a, neg_b;
    uint32_t want;
  } rows[] = {
      {1, 2, false, false, 3},       {0xFFFFFFFF, 1, false, false, 0}, {5, 7, true, false, 2},
      {5, 7, false, true, 0xFFFFFFFE}, {0x80000000, 0x80000000, false, false, 0},
  };
  std::vector<uint32_t> cb;
  mxa_program p;
  int k = 0;
  for (const auto &r : rows) {
    load_pair(p, cb, r.a, r.b);
    p.op("IADD_R", {{"rd", 3}, {"ra", 1}, {"rb", 2}, {"neg_a", r.neg_a}, {"neg_b", r.neg_b}});
    mxr_store(p, 3, k++);
  }
  p.op("IADD_I", {{"rd", 4}, {"ra", 255}, {"imm", 0x7FFFE}, {"imm_sign", 1}});  // 0 + (-2)
  mxr_store(p, 4, k);
  cb.resize(64);
  auto out = mxr_compute(p, cb, 8);
  ASSERT_EQ(out.size(), 8u);
  for (int i = 0; i < k; i++) EXPECT_EQ(out[i], rows[i].want) << "row " << i;
  EXPECT_EQ(out[k], 0xFFFFFFFEu);
}

// A 96-bit add through the carry: the middle word is all ones, so the carry-in alone carries out. The
// plain res < s test would miss that carry; the translation keeps it.
TEST(MaxwellRun, CarryChainThroughAllOnes) {
  mxa_program p;
  mxr_li(p, 1, 0xFFFFFFFF);
  mxr_li(p, 2, 1);
  mxr_li(p, 3, 0xFFFFFFFF);
  p.op("IADD_R", {{"rd", 10}, {"ra", 1}, {"rb", 2}, {"cc_set", 1}});               // 0, carry 1
  p.op("IADD_R", {{"rd", 11}, {"ra", 255}, {"rb", 3}, {"cc_set", 1}, {"x", 1}});   // 0 + ~0 + 1 = 0, carry 1
  p.op("IADD_R", {{"rd", 12}, {"ra", 255}, {"rb", 255}, {"x", 1}});                // 0 + 0 + 1
  mxr_store(p, 10, 0);
  mxr_store(p, 11, 1);
  mxr_store(p, 12, 2);
  EXPECT_EQ(mxr_compute(p, {}, 3), (words{0, 0, 1}));
}

TEST(MaxwellRun, IntegerCompareSetsPredicates) {
  struct row {
    uint32_t a, b;
    int cmp;
    bool is_signed;
    bool want;
  } rows[] = {
      {1, 2, 1, false, true},           {2, 1, 1, false, false},        {0xFFFFFFFF, 0, 1, false, false},
      {0xFFFFFFFF, 0, 1, true, true},   {3, 3, 2, false, true},         {3, 4, 3, true, true},
      {5, 4, 4, false, true},           {0x80000000, 1, 4, true, false}, {7, 7, 5, false, false},
      {7, 6, 6, false, true},           {1, 1, 0, false, false},        {1, 2, 7, false, true},
  };
  std::vector<uint32_t> cb;
  mxa_program p;
  int k = 0;
  for (const auto &r : rows) {
    load_pair(p, cb, r.a, r.b);
    // p1 = cmp, p2 = !cmp; then r5 = 1 under p1, r6 = 1 under p2.
    p.op("ISETP_R", {{"p", 1}, {"q", 2}, {"ra", 1}, {"rb", 2}, {"cmp", r.cmp}, {"signed", r.is_signed}});
    mxr_li(p, 5, 0);
    mxr_li(p, 6, 0);
    p.op("MOV32I", {{"rd", 5}, {"imm32", 1}, {"pred", 1}});
    p.op("MOV32I", {{"rd", 6}, {"imm32", 1}, {"pred", 2}});
    mxr_store(p, 5, 2 * k);
    mxr_store(p, 6, 2 * k + 1);
    k++;
  }
  // Combination with a third predicate: p3 = (1 < 2) && !PT = false, p4 = !(1 < 2) || PT = true.
  p.op("ISETP_I", {{"p", 3}, {"q", 7}, {"ra", 255}, {"imm", 2}, {"cmp", 1}, {"pp", 7}, {"pp_neg", 1}, {"bop", 0}});
  p.op("ISETP_I", {{"p", 4}, {"q", 7}, {"ra", 255}, {"imm", 2}, {"cmp", 4}, {"pp", 7}, {"bop", 1}});
  mxr_li(p, 7, 0);
  mxr_li(p, 8, 0);
  p.op("MOV32I", {{"rd", 7}, {"imm32", 1}, {"pred", 3}});
  p.op("MOV32I", {{"rd", 8}, {"imm32", 1}, {"pred", 4}});
  mxr_store(p, 7, 2 * k);
  mxr_store(p, 8, 2 * k + 1);
  cb.resize(64);
  auto out = mxr_compute(p, cb, 32);
  ASSERT_EQ(out.size(), 32u);
  for (int i = 0; i < k; i++) {
    EXPECT_EQ(out[2 * i], rows[i].want ? 1u : 0u) << "row " << i;
    EXPECT_EQ(out[2 * i + 1], rows[i].want ? 0u : 1u) << "row " << i;
  }
  EXPECT_EQ(out[2 * k], 0u);
  EXPECT_EQ(out[2 * k + 1], 1u);
}

TEST(MaxwellRun, FragmentOutputsComeFromConsecutiveRegisters) {
  std::vector<uint32_t> cb = {0x3F800000, 7, 0xFFFFFFFF, 0x80000000};
  mxa_program p;
  p.op("LDC", {{"rd", 0}, {"off", 0}});
  p.op("LDC", {{"rd", 1}, {"off", 4}});
  p.op("LDC", {{"rd", 2}, {"off", 8}, {"size", 5}});  // r2, r3
  auto px = mxr_fragment(p, cb);
  ASSERT_EQ(px.size(), 4u);
  EXPECT_EQ(px, cb);
}
