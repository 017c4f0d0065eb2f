// Control flow on lavapipe: structured SSY/SYNC, PBK/BRK and PCNT/CONT in the stack-free form, BRX tables
// and conflicting stacks in the stack form, the bounded dispatch loop, and the bounds of the stack form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nvn/maxwell/maxwell_run.h"
#include "nvn/maxwell/maxwell_testing.h"

using words = std::vector<uint32_t>;

static bool has(const std::string &text, const char *piece) { return text.find(piece) != std::string::npos; }

// p<n> = (r<reg> != 0)
static void test_nonzero(mxa_program &p, int pred, int reg) {
  p.op("ISETP_R", {{"p", pred}, {"q", 7}, {"ra", reg}, {"rb", 255}, {"cmp", 5}, {"signed", 0}});
}

static void add_imm(mxa_program &p, int rd, int ra, int imm) {
  p.op("IADD_I", {{"rd", rd}, {"ra", ra}, {"imm", imm}});
}

TEST(MaxwellFlow, StraightLineHasNoDispatchLoop) {
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0}});
  test_nonzero(p, 0, 1);
  mxr_li(p, 2, 5);
  mxr_store(p, 2, 0);
  p.op("EXIT", {{"pred", 0}});
  mxr_li(p, 2, 6);
  mxr_store(p, 2, 0);
  std::string text;
  EXPECT_EQ(mxr_compute(p, {1}, 1, &text), (words{5}));
  EXPECT_EQ(mxr_compute(p, {0}, 1), (words{6}));
  EXPECT_FALSE(has(text, "switch (pc)"));
  EXPECT_FALSE(has(text, "case "));
}

TEST(MaxwellFlow, NestedSsySyncIsStackFree) {
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0}});
  p.op("LDC", {{"rd", 2}, {"off", 4}});
  test_nonzero(p, 0, 1);
  p.to("SSY", "join1");
  p.to("BRA", "else1", {{"pred", 0}, {"pred_neg", 1}});
  test_nonzero(p, 1, 2);
  p.to("SSY", "join2");
  p.to("BRA", "else2", {{"pred", 1}, {"pred_neg", 1}});
  mxr_li(p, 3, 11);
  p.op("SYNC");
  p.label("else2");
  mxr_li(p, 3, 12);
  p.op("SYNC");
  p.label("join2");
  mxr_li(p, 4, 1);
  p.op("SYNC");
  p.label("else1");
  mxr_li(p, 3, 21);
  mxr_li(p, 4, 2);
  p.op("SYNC");
  p.label("join1");
  mxr_store(p, 3, 0);
  mxr_store(p, 4, 1);
  std::string text;
  EXPECT_EQ(mxr_compute(p, {1, 1}, 2, &text), (words{11, 1}));
  EXPECT_EQ(mxr_compute(p, {1, 0}, 2), (words{12, 1}));
  EXPECT_EQ(mxr_compute(p, {0, 1}, 2), (words{21, 2}));
  EXPECT_TRUE(has(text, "switch (pc)"));
  EXPECT_FALSE(has(text, "ssy[")) << "resolved statically";
}

// sum = 1 + 2 + ... + n, leaving through BRK. A conditional BRK hands its popped stack to the next
// instruction too, so the loop body then disagrees with the loop head and the stack form is used;
// branching around an unconditional BRK keeps the loop stack-free.
static mxa_program sum_loop(bool skip_five, bool conditional_brk) {
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0}});
  mxr_li(p, 2, 0);
  mxr_li(p, 3, 0);
  p.to("PBK", "done");
  if (skip_five) p.to("PCNT", "loop");
  p.label("loop");
  p.op("ISETP_R", {{"p", 0}, {"q", 7}, {"ra", 3}, {"rb", 1}, {"cmp", 6}, {"signed", 0}});  // i >= n
  if (conditional_brk) {
    p.op("BRK", {{"pred", 0}});
  } else {
    p.to("BRA", "body", {{"pred", 0}, {"pred_neg", 1}});
    p.op("BRK");
    p.label("body");
  }
  add_imm(p, 3, 3, 1);
  if (skip_five) {
    p.op("ISETP_I", {{"p", 1}, {"q", 7}, {"ra", 3}, {"imm", 5}, {"cmp", 2}});  // i == 5
    p.op("CONT", {{"pred", 1}});
  }
  p.op("IADD_R", {{"rd", 2}, {"ra", 2}, {"rb", 3}});
  if (skip_five) p.op("CONT");
  else p.to("BRA", "loop");
  p.label("done");
  mxr_store(p, 2, 0);
  return p;
}

TEST(MaxwellFlow, PbkBrkLoop) {
  for (bool conditional : {false, true}) {
    std::string text;
    EXPECT_EQ(mxr_compute(sum_loop(false, conditional), {10}, 1, &text), (words{55}));
    EXPECT_EQ(mxr_compute(sum_loop(false, conditional), {0}, 1), (words{0}));
    EXPECT_EQ(has(text, "pbk["), conditional);
  }
}

TEST(MaxwellFlow, PcntContLoop) {
  for (bool conditional : {false, true}) {
    std::string text;
    EXPECT_EQ(mxr_compute(sum_loop(true, conditional), {10}, 1, &text), (words{50}));
    EXPECT_EQ(has(text, "pcnt["), conditional);
  }
}

TEST(MaxwellFlow, BrxJumpTable) {
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0}});
  uint32_t brx_next = p.pc() + 8;
  p.op("BRX", {{"ra", 1}});
  const int values[] = {100, 200, 300};
  for (int k = 0; k < 3; k++) {
    std::string l = "case" + std::to_string(k);
    p.label(l.c_str());
    mxr_li(p, 2, (uint32_t)values[k]);
    p.to("BRA", "out");
  }
  p.label("out");
  mxr_store(p, 2, 0);
  std::string text;
  for (int k = 0; k < 3; k++) {
    std::string l = "case" + std::to_string(k);
    uint32_t rel = p.label_pc(l.c_str()) - brx_next;
    EXPECT_EQ(mxr_compute(p, {rel}, 1, &text), (words{(uint32_t)values[k]})) << l;
  }
  EXPECT_TRUE(has(text, "ssy[16]")) << "BRX forces the stack form";
  // case2 starts at word 9 (byte 72): aiming at the scheduling word before it lands on it.
  ASSERT_EQ(p.label_pc("case2"), 72u);
  EXPECT_EQ(mxr_compute(p, {64 - brx_next}, 1), (words{300}));
}

TEST(MaxwellFlow, BranchToASchedulingWordLandsAfterIt) {
  std::vector<uint64_t> w = {MXA_SCHED,
                             mxa("MOV32I", {{"rd", 1}, {"imm32", 7}}),
                             mxa("BRA", {{"off", 8}}),  // pc 16 + 8 + 8 = 32: the scheduling word
                             mxa("MOV32I", {{"rd", 1}, {"imm32", 9}}),
                             MXA_SCHED,
                             mxa("STG", {{"rd", 1}, {"ra", 255}, {"off", 0}}),
                             mxa("EXIT"),
                             mxa("BRA", {{"off", -8}})};
  mxa_program p;
  p.words = w;
  EXPECT_EQ(mxr_compute(p, {}, 1), (words{7}));
}

TEST(MaxwellFlow, ConflictingStacksForceTheStackForm) {
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0}});
  test_nonzero(p, 0, 1);
  p.to("BRA", "b", {{"pred", 0}});
  p.to("SSY", "j1");
  p.to("BRA", "s");
  p.label("b");
  p.to("SSY", "j2");
  p.label("s");
  p.op("SYNC");  // reached with [j1] on one path and [j2] on the other
  p.label("j1");
  mxr_li(p, 2, 1);
  p.to("BRA", "out");
  p.label("j2");
  mxr_li(p, 2, 2);
  p.label("out");
  mxr_store(p, 2, 0);
  std::string text;
  EXPECT_EQ(mxr_compute(p, {0}, 1, &text), (words{1}));
  EXPECT_EQ(mxr_compute(p, {1}, 1), (words{2}));
  EXPECT_TRUE(has(text, "ssy[ssy_n++]"));
}

TEST(MaxwellFlow, ConditionalSyncPassesThePoppedStackOn) {
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0}});
  test_nonzero(p, 0, 1);
  mxr_li(p, 2, 0);
  p.to("SSY", "j");
  p.op("SYNC", {{"pred", 0}});
  mxr_li(p, 2, 1);
  p.op("SYNC");  // the fall-through path arrives with the stack already popped
  p.label("j");
  mxr_store(p, 2, 0);
  std::string text;
  EXPECT_EQ(mxr_compute(p, {1}, 1, &text), (words{0}));
  EXPECT_EQ(mxr_compute(p, {0}, 1), (words{1}));
  EXPECT_TRUE(has(text, "ssy[16]"));
}

TEST(MaxwellFlow, ConditionCodeGuardOnBranches) {
  mxa_program p;
  mxr_li(p, 2, 1);
  p.to("BRA", "skip1", {{"cc", 0}});  // test 0: never taken
  mxr_li(p, 2, 2);
  p.label("skip1");
  mxr_store(p, 2, 0);
  p.to("BRA", "skip2", {{"cc", 15}});  // test 15: always
  mxr_li(p, 2, 3);
  p.label("skip2");
  mxr_store(p, 2, 1);
  EXPECT_EQ(mxr_compute(p, {}, 2), (words{2, 2}));
}

TEST(MaxwellFlow, EndlessLoopStopsAndTheEpilogueRuns) {
  mxa_program p;
  mxr_li(p, 0, 0);
  mxr_li(p, 1, 0xE);
  p.label("loop");
  add_imm(p, 0, 0, 1);
  p.to("BRA", "loop");
  auto px = mxr_fragment(p, {});
  ASSERT_EQ(px.size(), 4u);
  // The shader stops after 100,000 passes; lavapipe itself ends any loop after 65,535, so only the bound
  // and the epilogue's outputs can be seen here.
  EXPECT_GE(px[0], 65535u);
  EXPECT_LE(px[0], 100000u);
  EXPECT_EQ(px[1], 0xEu);
}

TEST(MaxwellFlow, KilDiscardsTheFragment) {
  mxa_program p;
  p.op("LDC", {{"rd", 1}, {"off", 0}});
  test_nonzero(p, 0, 1);
  mxr_li(p, 0, 7);
  p.op("KIL", {{"pred", 0}});
  EXPECT_EQ(mxr_fragment(p, {1}), (words{0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF}));
  EXPECT_EQ(mxr_fragment(p, {0}), (words{7, 0, 0, 0}));
}

TEST(MaxwellFlow, BarrierInCompute) {
  mxa_program p;
  mxr_li(p, 1, 3);
  p.op("BAR");
  p.op("MEMBAR");
  p.op("DEPBAR");
  p.op("NOP");
  mxr_store(p, 1, 0);
  EXPECT_EQ(mxr_compute(p, {}, 1, nullptr, 4), (words{3}));
}

// The stack form keeps its 16-entry arrays in bounds: a push onto a full stack and a pop of an empty one
// both end the body (the counter shows how far the program got).
TEST(MaxwellFlow, StackFormEndsTheBodyOnOverflowAndUnderflow) {
  {
    mxa_program p;
    mxr_li(p, 1, 0);
    p.label("loop");
    p.to("SSY", "never");  // one more entry per pass: the analysis sees two depths and gives up
    add_imm(p, 1, 1, 1);
    mxr_store(p, 1, 0);
    p.to("BRA", "loop");
    p.label("never");
    std::string text;
    EXPECT_EQ(mxr_compute(p, {}, 1, &text), (words{16}));
    EXPECT_TRUE(has(text, "ssy[16]"));
  }
  for (const char *pop : {"SYNC", "BRK", "CONT"}) {
    mxa_program p;
    mxr_li(p, 1, 1);
    mxr_store(p, 1, 0);
    p.op(pop);
    mxr_li(p, 1, 2);
    mxr_store(p, 1, 0);
    EXPECT_EQ(mxr_compute(p, {}, 1), (words{1})) << pop;
  }
}

TEST(MaxwellFlow, UnreachedSyncEndsTheBodyInTheStackFreeForm) {
  mxa_program p;
  mxr_li(p, 1, 5);
  p.to("BRA", "skip");
  p.op("SYNC");  // never reached: no target is known, so it would end the body
  p.label("skip");
  mxr_store(p, 1, 0);
  std::string text;
  EXPECT_EQ(mxr_compute(p, {}, 1, &text), (words{5}));
  EXPECT_FALSE(has(text, "ssy["));
  EXPECT_TRUE(has(text, "exit_now = true; break;\n  case "));
}
