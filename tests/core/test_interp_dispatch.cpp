// Moving generated functions of the contract stand-in to the interpreter: the jump stubs, the answers
// of dispatch_interpret, the same results from the ARM original as from the generated function, and
// the exclusive monitor shared between the stand-in's generated LDREX/STREX loop and interpreted code.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/interp.h"
#include "standin_fixture.h"
#include "support/child.h"

namespace {

class InterpDispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(standin_start()); }
  guest_cpu cpu;
  void SetUp() override { standin_fresh_cpu(&cpu); }
};

uint32_t word_at(uint32_t a) {
  uint32_t w;
  memcpy(&w, g_guest_base + a, 4);
  return w;
}

void moved_function_runs_its_original(guest_cpu &cpu) {
  struct flags { uint32_t r0, n, z, c, v; };
  auto run = [&](uint32_t a, uint32_t b) {
    standin_fresh_cpu(&cpu);
    cpu.r[0] = a;
    cpu.r[1] = b;
    guest_call(&cpu, 0x200040);  // adds r0, r0, r1; bx lr
    return flags{cpu.r[0], cpu.n, cpu.z, cpu.c, cpu.v};
  };
  const uint32_t pairs[][2] = {{0x7FFFFFFF, 1}, {0xFFFFFFFF, 1}, {5, 7}, {0x80000000, 0x80000000}};
  std::vector<flags> generated;
  for (auto &p : pairs) generated.push_back(run(p[0], p[1]));

  EXPECT_EQ(dispatch_interpret(0x200040, 0x200048), 1);
  EXPECT_EQ(dispatch_interpret(0x200040, 0x200048), 0);  // no second stub
  uint32_t stub = fnhook_get(0x200040);
  ASSERT_NE(stub, 0u);
  EXPECT_EQ(word_at(stub), 0xE51FF004u);
  EXPECT_EQ(word_at(stub + 4), 0x200040u);
  EXPECT_EQ(interp_owns(stub), 1);
  EXPECT_EQ(interp_owns(0x200044), 1);
  EXPECT_TRUE(dispatch_is_interpreted(0x200040));

  g_ip_last = 0;
  for (size_t i = 0; i < generated.size(); i++) {
    flags f = run(pairs[i][0], pairs[i][1]);
    EXPECT_EQ(f.r0, generated[i].r0) << i;
    EXPECT_EQ(f.n, generated[i].n) << i;
    EXPECT_EQ(f.z, generated[i].z) << i;
    EXPECT_EQ(f.c, generated[i].c) << i;
    EXPECT_EQ(f.v, generated[i].v) << i;
  }
  EXPECT_EQ(g_ip_last, 0x200044u);  // the interpreter ran the original's bx lr
}

// A move lasts for the process, so it is made in a child: every case (and every repetition) finds the
// function generated.
TEST_F(InterpDispatch, MovedFunctionRunsItsOriginalThroughTheStub) {
  child_result res = run_child([&] {
    moved_function_runs_its_original(cpu);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(res.exit_code, 0) << res.output;
}

TEST_F(InterpDispatch, RefusesWhatCannotBeMoved) {
  EXPECT_EQ(dispatch_interpret(0x200044, 0x200048), -1);                  // not an entry
  EXPECT_EQ(dispatch_interpret(STANDIN_NULL_ENTRY, STANDIN_NULL_ENTRY + 8), -1);  // no host function
  EXPECT_EQ(dispatch_interpret(0x200240, 0x200240), -1);                  // empty range
}

TEST_F(InterpDispatch, FullRangeTableRefusesTheMoveAndLeavesTheFunctionAlone) {
  child_result res = run_child([&] {
    for (uint32_t i = 0; interp_try_add_range(0x10000000 + i * 0x100, 0x10000000 + i * 0x100 + 0x10); i++) {
    }
    if (dispatch_interpret(0x200040, 0x200048) != -1) return 1;
    if (fnhook_get(0x200040) || dispatch_is_interpreted(0x200040) || interp_owns(0x200040)) return 2;
    cpu.r[0] = 5;
    cpu.r[1] = 7;
    guest_call(&cpu, 0x200040);  // still the generated function
    return cpu.r[0] == 12 ? 0 : 3;
  });
  EXPECT_EQ(res.exit_code, 0) << res.output;
  EXPECT_TRUE(res.has_line("[interp] 00200040 not moved: the interpreter's code ranges are full")) << res.output;
}

TEST_F(InterpDispatch, ExclusiveMonitorSharedWithGeneratedCode) {
  // An interpreted copy of the generated loop's ARM original (its branches are relative).
  const uint32_t copy = 0x1500000, counter = 0x1510000, per_thread = 50000;
  plat_commit(g_guest_base + copy, 0x20000);
  memcpy(g_guest_base + copy, g_guest_base + 0x2001c0, 0x20);
  interp_add_range(copy, copy + 0x20);
  memset(g_guest_base + counter, 0, 4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      guest_cpu c;
      standin_fresh_cpu(&c);
      c.r[13] -= 0x1000 * (uint32_t)t;
      c.r[0] = counter;
      c.r[1] = per_thread;
      if (t % 2) guest_call(&c, copy);
      else f_2001c0(&c);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(word_at(counter), 8 * per_thread);
}

}  // namespace
