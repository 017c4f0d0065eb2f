// Process-wide switches of the translator, in a program of their own: the condition-code warning is
// printed at most 20 times per process, VORN_SAVE_MSL (read once) annotates every instruction, and
// VORN_NO_DISCARD (read at each KIL) drops the discard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvn/maxwell/maxwell_testing.h"

static mxa_program cc_branch_after_iadd_cc(int test) {
  mxa_program p;
  p.op("IADD_R", {{"rd", 1}, {"ra", 2}, {"rb", 3}, {"cc_set", 1}});  // sets only the carry
  p.to("BRA", "next", {{"cc", test}});
  p.label("next");
  return p;
}

static int count(const std::string &s, const char *piece) {
  int n = 0;
  for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + 1)) n++;
  return n;
}

// Both switches hold for the whole process, so the case runs in a fresh copy of this program (the death
// test's re-executed child), whatever ran before it here.
static int capped_warning_and_annotations() {
  setenv("VORN_SAVE_MSL", "1", 1);
  testing::internal::CaptureStderr();
  std::string text;
  for (int i = 0; i < 25; i++) {
    auto t = mxt_translate(cc_branch_after_iadd_cc(2));
    if (!t->ok()) {
      testing::internal::GetCapturedStderr();
      return fprintf(stderr, "translation failed: %s\n", t->error()), 1;
    }
    text = t->text();
  }
  std::string err = testing::internal::GetCapturedStderr();
  int fails = 0;
  auto check = [&](bool ok, const char *what, const std::string &seen) {
    if (!ok) fprintf(stderr, "FAILED: %s\n%s\n", what, seen.c_str()), fails++;
  };
  check(count(err, "condition-code test 2 after a .CC write whose zero / sign flags aren't modelled\n") == 20,
        "the warning is printed 20 times", err);
  check(err.rfind("[shader] 0x", 0) == 0, "the warning names the code's address", err);
  check(count(text, "    // pc ") == 3, "IADD, BRA and the closing EXIT are annotated", text);
  check(text.find("    // pc 8: ") != std::string::npos, "the branch's annotation", text);
  return fails;
}

TEST(MaxwellWarn, ConditionCodeWarningIsCappedAndAnnotationsFollowTheSwitch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(capped_warning_and_annotations()), testing::ExitedWithCode(0), "");
}

TEST(MaxwellWarn, UndefinedConditionCodeTestsFail) {
  for (int test : {7, 8, 16, 31}) {
    auto t = mxt_translate(cc_branch_after_iadd_cc(test));
    EXPECT_FALSE(t->ok());
    EXPECT_EQ(std::string(t->error()), "condition code test " + std::to_string(test));
  }
}

TEST(MaxwellWarn, NoDiscardIsReadAtEachKil) {
  mxa_program p;
  p.stage = MAXWELL_FRAGMENT;
  p.output_map = 0xF;
  p.op("KIL");
  setenv("VORN_NO_DISCARD", "1", 1);
  auto a = mxt_translate(p);
  unsetenv("VORN_NO_DISCARD");
  auto b = mxt_translate(p);
  ASSERT_TRUE(a->ok() && b->ok());
  EXPECT_EQ(strstr(a->text(), "discard;"), nullptr);
  EXPECT_NE(strstr(b->text(), "discard;"), nullptr);
  EXPECT_EQ(a->r->uses_discard, 1);
  p.stage = MAXWELL_VERTEX;
  auto v = mxt_translate(p);
  ASSERT_TRUE(v->ok());
  EXPECT_NE(strstr(v->text(), "/* kil */"), nullptr);
}
