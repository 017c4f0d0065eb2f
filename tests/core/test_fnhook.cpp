// Hooks and trampolines against the stand-in: inner and outer targets, running the next hook or the
// original body (with recursion), plugin-style trampoline chains through host detours, kept entry words,
// the caps, and threads calling while another sets and removes hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "standin_fixture.h"
#include "support/child.h"

class Hooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(standin_start()); }
  guest_cpu cpu;
  void SetUp() override { standin_fresh_cpu(&cpu); }
  void TearDown() override {
    fnhook_set(0x200040, 0);
    fnhook_set_outer(0x200040, 0);
  }
};

// One bit stands for a 4-byte word, eight to an entry: 0x200040 is bit 0 of entry 0x10002 and
// 0x200044 is bit 1 of the same entry. The two low address bits are dropped, so 0x200041 shares
// the bit of 0x200040.
static bool hook_bit(uint32_t a) { return (g_fnhook[a >> 5] >> ((a >> 2) & 7)) & 1; }

static std::string s_log;
static void inner_hook(guest_cpu *c) { s_log += "inner "; c->r[0] = 100; }
// Leaves r0 alone, so the final value shows what ran after it: 100 from inner_hook, or the sum
// from the body.
static void outer_calls_next(guest_cpu *c) { s_log += "outer "; fnhook_call_next(c, 0x200040); }
static void inner_calls_original(guest_cpu *c) {
  s_log += "inner ";
  fnhook_call_original(c, 0x200040);
}
// Its body calls the hooked function again: the bypass was consumed by the first entry test.
static int s_depth;
static void recursive_hook(guest_cpu *c) {
  s_log += "hook ";
  // Only the first run goes further; without this guard the call to f_200040 below would enter the
  // hook again without end.
  if (s_depth++ == 0) {
    fnhook_call_original(c, 0x200040);
    f_200040(c);
  }
}

TEST_F(Hooks, SetGetRemoveAndTheBitmap) {
  uint32_t h = hle_register("test:inner", inner_hook);
  uint32_t gen = __atomic_load_n(&g_code_gen, __ATOMIC_ACQUIRE);
  EXPECT_FALSE(hook_bit(0x200040));
  EXPECT_EQ(fnhook_set(0x200040, h), 1);
  EXPECT_TRUE(hook_bit(0x200040));
  EXPECT_FALSE(hook_bit(0x200044)) << "a neighbour's bit is untouched";
  EXPECT_EQ(fnhook_get(0x200040), h);
  // Only a rise is required here, not a fixed step.
  EXPECT_GT(__atomic_load_n(&g_code_gen, __ATOMIC_ACQUIRE), gen);
  EXPECT_EQ(fnhook_set_outer(0x200040, h), 1);
  EXPECT_EQ(fnhook_set(0x200040, 0), 1);
  EXPECT_TRUE(hook_bit(0x200040)) << "the outer target keeps the bit";
  EXPECT_EQ(fnhook_get(0x200040), 0u);
  EXPECT_EQ(fnhook_set_outer(0x200040, 0), 1);
  EXPECT_FALSE(hook_bit(0x200040));
  cpu.r[0] = 1, cpu.r[1] = 2;
  f_200040(&cpu);  // bit clear: the body runs
  EXPECT_EQ(cpu.r[0], 3u);
}

TEST_F(Hooks, RefusedAddresses) {
  uint32_t h = hle_register("test:inner", inner_hook);
  const struct { uint32_t address; const char *line; } rows[] = {
      {0x200044, "[hook] 00200044 is not the start of a recompiled function: not hooked\n"},
      {0x200041, "[hook] 00200041 is not the start of a recompiled function: not hooked\n"},
      {STANDIN_NULL_ENTRY, "[hook] 002002c0 is not the start of a recompiled function: not hooked\n"},
      {0x3000000, "[hook] 03000000 is not the start of a recompiled function: not hooked\n"},
      {0x3E00000, "[hook] 03e00000 is not the start of a recompiled function: not hooked\n"},
      {0x27f1428, "[hook] 027f1428 is a host replacement without a prologue: not hooked\n"},
      {0x2833370, "[hook] 02833370 is a host replacement without a prologue: not hooked\n"},
  };
  for (const auto &row : rows) {
    // The && runs the outer call only after the inner one has returned 0, so finding the line
    // twice in the output proves that both were refused.
    child_result r = run_child([&] { return fnhook_set(row.address, h) == 0 && fnhook_set_outer(row.address, h) == 0 ? 0 : 1; });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, std::string(row.line) + row.line);
  }
}

TEST_F(Hooks, InnerOuterNextAndOriginal) {
  // The inputs are 3 and 4, so an r0 of 7 means the body ran and 100 means inner_hook replaced it.
  const struct { const char *what; host_fn inner, outer; const char *log; uint32_t r0; } rows[] = {
      {"inner only", inner_hook, nullptr, "inner ", 100},
      {"outer runs first and calls next", inner_hook, outer_calls_next, "outer inner ", 100},
      {"outer without inner reaches the body", nullptr, outer_calls_next, "outer ", 7},
      {"inner runs the original body", inner_calls_original, nullptr, "inner ", 7},
  };
  for (const auto &row : rows) {
    // A null hook passes 0, which also removes the target left by the row before.
    fnhook_set(0x200040, row.inner ? hle_register(row.what, row.inner) : 0);
    fnhook_set_outer(0x200040, row.outer ? hle_register((std::string(row.what) + ":outer").c_str(), row.outer) : 0);
    s_log.clear();
    cpu.r[0] = 3, cpu.r[1] = 4;
    // A marker value: the return address must come through hooks and body unchanged.
    cpu.r[GUEST_LR] = 0x1234;
    f_200040(&cpu);
    EXPECT_EQ(s_log, row.log) << row.what;
    EXPECT_EQ(cpu.r[0], row.r0) << row.what;
    EXPECT_EQ(cpu.r[GUEST_LR], 0x1234u) << row.what;
    // The inlined copy in f_200200 tests the callee's own bit and address.
    s_log.clear();
    // The first call left its result in r0, so the inputs are loaded again.
    cpu.r[0] = 3, cpu.r[1] = 4;
    f_200200(&cpu);
    EXPECT_EQ(s_log, row.log) << row.what << " (inlined)";
    EXPECT_EQ(cpu.r[0], row.r0) << row.what << " (inlined)";
  }
}

TEST_F(Hooks, RecursionThroughTheOriginalRunsTheHookAgain) {
  fnhook_set(0x200040, hle_register("test:recursive", recursive_hook));
  s_log.clear();
  // The counter is static and stays raised after a run; starting above 0, the hook would log once
  // and never reach the body.
  s_depth = 0;
  cpu.r[0] = 1, cpu.r[1] = 1;
  f_200040(&cpu);
  EXPECT_EQ(s_log, "hook hook ");
}

// Two plugins chain detours on one function the way the plugin host does it; each detour continues
// through its trampoline, and the chain ends in the function's body.
static void detour_one(guest_cpu *c) {
  s_log += "one ";
  // Must be the trampoline address paired with this detour in the plugins table of the test below.
  c->target = 0x3E00000;
  rt_dispatch(c);
}
static void detour_two(guest_cpu *c) {
  s_log += "two ";
  c->target = 0x3E00010;
  rt_dispatch(c);
}

TEST_F(Hooks, PluginChainsThroughTrampolines) {
  const uint32_t F = 0x200040;
  const struct { uint32_t tramp; host_fn detour; const char *name; } plugins[] = {
      {0x3E00000u, detour_one, "test:detour1"}, {0x3E00010u, detour_two, "test:detour2"}};
  for (const auto &[tramp, detour, name] : plugins) {
    ASSERT_EQ(fnhook_room(F, 1), 1);
    // Read before fnhook_set replaces it. The first plugin finds 0, so its trampoline leads to F
    // itself with the last argument 1; the second finds the first detour's handle and leads there
    // with 0.
    uint32_t previous = fnhook_get(F);
    ASSERT_EQ(fnhook_add_trampoline(tramp, previous ? previous : F, previous ? 0 : 1), 1);
    // The second plugin passes the same words for an address already kept, so the first pair
    // stays.
    fnhook_keep_entry(F, 0xe0900001, 0xe12fff1e);
    ASSERT_EQ(fnhook_set(F, hle_register(name, detour)), 1);
  }
  s_log.clear();
  cpu.r[0] = 20, cpu.r[1] = 22;
  f_200040(&cpu);
  // The last plugin installed runs first: detour_two, through 0x3E00010 to detour_one, through
  // 0x3E00000 to the body, which gives 20 + 22 = 42.
  EXPECT_EQ(s_log, "two one ");
  EXPECT_EQ(cpu.r[0], 42u);
}

TEST_F(Hooks, KeptEntryWords) {
  uint32_t gen = __atomic_load_n(&g_code_gen, __ATOMIC_ACQUIRE);
  fnhook_keep_entry(0x200080, 0x11111111, 0x22222222);
  fnhook_keep_entry(0x200080, 0x33333333, 0x44444444);  // already kept: nothing stored
  EXPECT_EQ(__atomic_load_n(&g_code_gen, __ATOMIC_ACQUIRE), gen + 2) << "raised on every call";
  // The first pair wins, with its second word 4 bytes on; the words just before and just after the
  // pair are not found.
  const struct { uint32_t address; int found; uint32_t word; } rows[] = {
      {0x20007c, 0, 0}, {0x200080, 1, 0x11111111}, {0x200084, 1, 0x22222222}, {0x200088, 0, 0}};
  for (const auto &row : rows) {
    uint32_t w = 0;
    EXPECT_EQ(fnhook_entry_word(row.address, &w), row.found) << std::hex << row.address;
    if (row.found) {
      EXPECT_EQ(w, row.word);
    }
  }
}

TEST(HooksFatal, OriginalAndTrampolineWithoutAFunction) {
  const struct { void (*run)(guest_cpu *); const char *line; } rows[] = {
      {[](guest_cpu *c) { fnhook_call_original(c, 0x200044); }, "FATAL: hook original: no function at 200044\n"},
      {[](guest_cpu *c) { fnhook_call_original(c, STANDIN_NULL_ENTRY); }, "FATAL: hook original: no function at 2002c0\n"},
  };
  for (const auto &row : rows) {
    child_result r = run_child([&] {
      if (!standin_start()) return 99;
      guest_cpu cpu;
      standin_fresh_cpu(&cpu);
      row.run(&cpu);
      return 98;
    });
    EXPECT_EQ(r.exit_code, 20);
    EXPECT_TRUE(r.has_line(row.line)) << r.output;
  }
}

// Serves both as the body of every fake function and as the hook, since only table entries matter
// here.
static void leaf(guest_cpu *) {}

// 1,100 generated entries of a fake table: the 1,025th hooked function is refused, an address that
// already has an entry is not; the trampoline and kept tables stop at 1,024 without a message.
TEST(HooksCaps, TablesStopAt1024) {
  child_result r = run_child([] {
    static uint32_t addrs[1100];
    static host_fn fns[1100];
    static const uint32_t n = 1100, none = 0;
    // Entries lie 16 bytes apart, so addrs[1024] is 0x200000 + 0x4000 = 0x204000, the address in
    // the expected message.
    for (uint32_t i = 0; i < n; i++) addrs[i] = 0x200000 + 16 * i, fns[i] = leaf;
    static const game_tables t = {1, "x", addrs, addrs, fns, fns, &n, &none};
    g_tables = &t;
    dispatch_init();
    uint32_t h = hle_register("test:leaf", leaf);
    for (uint32_t i = 0; i < 1024; i++)
      if (fnhook_set(addrs[i], h) != 1) return 1;
    // A full table still has room for addrs[0], which owns an entry, but not for addrs[1024],
    // which would need a new one.
    if (fnhook_room(addrs[0], 0) != 1 || fnhook_room(addrs[1024], 0) != 0) return 2;
    if (fnhook_set(addrs[1024], h) != 0) return 3;
    if (fnhook_set(addrs[5], 0) != 1 || fnhook_set(addrs[5], h) != 1) return 4;  // removal keeps the entry
    uint32_t added = 0;  // this process may hold trampolines already
    while (added < 1100 && fnhook_add_trampoline(0x3E00000 + 16 * added, addrs[0], 0)) added++;
    // Reaching 1100 would mean that no cap stopped the loop; fewer than 1024 is accepted because
    // of trampolines held earlier.
    if (added == 1100 || added > 1024) return 5;
    for (uint32_t i = 0; i < 1024; i++) fnhook_keep_entry(addrs[i], 1, 2);
    if (fnhook_add_trampoline(0x3E10000, addrs[0], 0) != 0) return 6;
    // The same address had room in the check above; asking for a trampoline as well now fails, as
    // that table is full.
    if (fnhook_room(addrs[0], 1) != 0) return 7;
    fnhook_keep_entry(addrs[1050], 3, 4);
    uint32_t w = 0;
    return fnhook_entry_word(addrs[1050], &w) == 0 ? 0 : 8;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "[hook] too many function hooks (1024): 00204000 is not hooked\n");
}

// Eight threads call the hooked function while another sets and removes its hooks: every call either
// runs the body or the hook, and nothing tears (also run under ThreadSanitizer).
static std::atomic<uint32_t> s_hook_calls{0};
static void counting_hook(guest_cpu *c) {
  s_hook_calls.fetch_add(1, std::memory_order_relaxed);
  // Differs from the body's 1 + 2 = 3, so the callers can tell the two valid results from anything
  // else.
  c->r[0] = 1000;
}

TEST_F(Hooks, ThreadsCallWhileHooksChange) {
  uint32_t h = hle_register("test:counting", counting_hook);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; t++)
    callers.emplace_back([&] {
      // Every thread has its own registers; only the hook state is shared.
      guest_cpu c;
      standin_fresh_cpu(&c);
      while (!stop.load(std::memory_order_relaxed)) {
        c.r[0] = 1, c.r[1] = 2;
        guest_call(&c, 0x200040);
        if (c.r[0] != 3 && c.r[0] != 1000) wrong++;
      }
    });
  for (int i = 0; i < 2000; i++) {
    // The two periods, 2 and 3, go through all four combinations: i = 0 sets both, 1 neither, 2
    // only the inner, 3 only the outer.
    fnhook_set(0x200040, i & 1 ? 0 : h);
    fnhook_set_outer(0x200040, i % 3 ? 0 : h);
  }
  // Has to come before the joins, because the callers loop until they see it.
  stop = true;
  for (auto &t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
