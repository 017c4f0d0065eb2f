// The dispatcher against the contract stand-in: every route of the resolution order, its fatal lines
// and blame, calls from host code, lookups, and a chain of ten million dispatches on a small stack.
#include "support/tls_size.h"
#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "core/owners.h"
#include "standin_fixture.h"
#include "support/child.h"

#include "mods/mods_patch.h"

class Dispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(standin_start()); }
  guest_cpu cpu;
  void SetUp() override { standin_fresh_cpu(&cpu); }
};

static uint32_t s_marker;
static void mark_slot(guest_cpu *c) { s_marker = 0x510; c->r[0] = 0x510; }
static void mark_override(guest_cpu *c) { s_marker = 0x0E1; c->r[0] = 0x0E1; }

// The routes that end well: target, what is registered first, the r0 the route leaves.
TEST_F(Dispatch, RoutesOfTheResolutionOrder) {
  uint32_t slot = hle_register("test:dispatch-slot", mark_slot);
  uint32_t empty = hle_register("test:dispatch-empty", nullptr);
  hle_override(0x2a00000, mark_override, 7);
  interp_add_range(0x3E00100, 0x3E00108);  // interpreter-owned, inside the trampoline range
  *(uint32_t *)(g_guest_base + 0x3E00100) = 0xe3a00009;  // mov r0, #9
  *(uint32_t *)(g_guest_base + 0x3E00104) = 0xe12fff1e;  // bx lr
  ASSERT_EQ(fnhook_add_trampoline(0x3E00010, 0x200040, 0), 1);
  const struct { const char *route; uint32_t target, r0, r1, expected; } rows[] = {
      {"generated", 0x200040, 2, 3, 5},
      {"generated again, from the cache", 0x200040, 4, 3, 7},
      {"slot", slot, 1, 1, 0x510},
      {"unimplemented slot", empty, 5, 6, 0},
      {"override", 0x2a00000, 0, 0, 0x0E1},
      {"interpreter in the trampoline range", 0x3E00100, 0, 0, 9},
      {"trampoline to a generated function", 0x3E00010, 20, 22, 42},
      {"sdk replacement branch", 0x2400040, 21, 0, 42},
  };
  for (const auto &row : rows) {
    cpu.r[0] = row.r0, cpu.r[1] = row.r1;
    guest_call(&cpu, row.target);
    EXPECT_EQ(cpu.r[0], row.expected) << row.route;
  }
  EXPECT_EQ(cpu.r[1], 0u) << "an unimplemented slot answers 0 in r0 and r1";
}

TEST_F(Dispatch, NullMainEntryGoesToTheInterpreterOnly) {
  EXPECT_EQ(dispatch_lookup(STANDIN_NULL_ENTRY), nullptr);
  interp_add_range(STANDIN_NULL_ENTRY, STANDIN_NULL_ENTRY + 8);  // its real ARM code: mov r0, #7; bx lr
  guest_call(&cpu, STANDIN_NULL_ENTRY);
  EXPECT_EQ(cpu.r[0], 7u);
}

TEST_F(Dispatch, PltReachesAHostStubThroughItsGotSlot) {
  uint32_t slot = hle_register("test:dispatch-slot", mark_slot);
  *(uint32_t *)(g_guest_base + STANDIN_GOT_SLOT) = slot;
  s_marker = 0;
  guest_call(&cpu, 0x2400000);
  EXPECT_EQ(s_marker, 0x510u);
  EXPECT_EQ(cpu.r[12], (uint32_t)STANDIN_GOT_SLOT);
}

TEST_F(Dispatch, GuestCallRestoresOnlyLr) {
  cpu.r[GUEST_LR] = 0xabcdef00;
  cpu.r[0] = 1, cpu.r[1] = 2, cpu.r[2] = 0x200040, cpu.r[3] = 0x33;
  guest_call(&cpu, 0x200000);  // calls f_200040 twice
  EXPECT_EQ(cpu.r[GUEST_LR], 0xabcdef00u);
  EXPECT_EQ(cpu.r[0], 5u);
  EXPECT_EQ(cpu.r[2], 0x200040u);
  EXPECT_EQ(cpu.target, 0u) << "the popped lr of the call was 0";
}

// An override added after threads cached the address still takes effect on every one of them.
TEST_F(Dispatch, OverrideAfterCachingTakesEffect) {
  const uint32_t target = 0x200140;  // f_200140: reads the counter
  std::atomic<int> phase{0};
  std::atomic<uint32_t> other_marker{0};
  std::thread other([&] {
    guest_cpu c;
    standin_fresh_cpu(&c);
    guest_call(&c, target);  // cached on this thread
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    c.r[0] = 0;
    guest_call(&c, target);
    other_marker = c.r[0];
  });
  guest_call(&cpu, target);  // and on this one
  while (phase.load() != 1) std::this_thread::yield();
  hle_override(target, mark_override, 0);
  phase = 2;
  other.join();
  EXPECT_EQ(other_marker.load(), 0x0E1u);
  cpu.r[0] = 0;
  guest_call(&cpu, target);
  EXPECT_EQ(cpu.r[0], 0x0E1u);
}

TEST_F(Dispatch, LookupsAtTheBoundaries) {
  const struct { uint32_t address, entry, next; } at[] = {
      {0x1ffffc, 0, 0},         {0x200000, 0x200000, 0x200040}, {0x20003c, 0x200000, 0x200040},
      {0x200040, 0x200040, 0x200080}, {0x2002c4, 0x2002c0, 0},   {0x23ffffc, 0x2002c0, 0},
      {0x2400000, 0x2400000, 0x2400040}, {0x2400044, 0x2400040, 0}, {0x3000000, 0x2400040, 0},
  };
  for (const auto &row : at) {
    uint32_t next = 1;
    EXPECT_EQ(dispatch_function_at(row.address, &next), row.entry) << std::hex << row.address;
    EXPECT_EQ(next, row.next) << std::hex << row.address;
  }
  EXPECT_EQ(dispatch_lookup(0x200040), &f_200040);
  EXPECT_EQ(dispatch_lookup(0x2400040), &f_2400040);
  EXPECT_EQ(dispatch_lookup(0x200044), nullptr);
  EXPECT_EQ(dispatch_lookup(0x3000000), nullptr);
}

TEST(DispatchEmpty, EmptyTablesMatchNothing) {
  child_result r = run_child([] {
    g_tables = nullptr;
    dispatch_init();
    uint32_t next = 9;
    bool ok = dispatch_lookup(0) == nullptr && dispatch_lookup(0xFFFFFFFF) == nullptr &&
              dispatch_function_at(0x200000, &next) == 0 && next == 0;
    return ok ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The fatal routes: exact line, exit code. Blame follows lr; the game's own lr blames the runtime.
TEST(DispatchFatal, FatalRoutes) {
  const struct { const char *what; uint32_t target, lr; const char *note; const char *line; int code; } rows[] = {
      {"thumb from the game", 0x200041, 0x200008, nullptr, "FATAL: jump to Thumb code at 200041 (lr=200008)\n", 20},
      {"thumb from a plugin", 0x200041, 0x3200100, nullptr, "FATAL: jump to Thumb code at 200041 (lr=3200100)\n", 22},
      {"nothing there", 0x1000000, 0x200008, nullptr, "FATAL: no function at 1000000 (lr=200008 ?+200008)\n", 20},
      {"nothing there, a mod's jump", 0x1000000, 0x200008, "far.ips",
       "\n  1000000 is where the mod Far jumps from main+10, where no code is: the mod doesn't fit the other mods "
       "installed (see its [mods] warning at the start of log.txt)\n", 23},
      {"slot beyond the registered ones", 0x3000000 + 16 * 8000, 0, nullptr,
       "FATAL: no function at 301f400 (lr=0 ?+0)\n", 20},
      {"unregistered trampoline", 0x3E00020, 0x200008, nullptr,
       "FATAL: no function at 3e00020 (lr=200008): not a hook trampoline\n", 20},
  };
  for (const auto &row : rows) {
    child_result r = run_child([&] {
      if (!standin_start()) return 99;
      g_modules[0] = guest_module{};
      g_modules[0].base = 0x200000, g_modules[0].image_size = 0x200000;
      g_nmodules = 1;
      if (row.note) {  // a mod's patch with a BL at main+0x10 to where no code is
        g_modules[0].text_size = 0x1000;
        snprintf(g_modules[0].name, sizeof g_modules[0].name, "main");
        g_nexefs = 1;
        uint32_t bl = 0xEB000000u | (((0x1000000u - (0x200010u + 8)) >> 2) & 0xFFFFFF);
        mods_queue_code(&g_modules[0], 0x10, 4, (const uint8_t *)&bl, "Far", row.note);
        mods_patch_code();
      }
      guest_cpu cpu;
      standin_fresh_cpu(&cpu);
      cpu.r[GUEST_LR] = row.lr;
      cpu.target = row.target;
      rt_dispatch(&cpu);
      return 98;
    });
    EXPECT_EQ(r.exit_code, row.code) << row.what << "\n" << r.output;
    EXPECT_TRUE(r.has_line(row.line)) << row.what << "\n" << r.output;
  }
}

// Ten million dispatches, alternating between the cache (f_200180) and a host stub, on a thread with a
// 256 KiB stack: only tail calls make this possible.
static void *chain_thread(void *arg) {
  guest_cpu *cpu = (guest_cpu *)arg;
  standin_chain_left = 5000000;
  cpu->r[0] = standin_chain_slot;
  guest_call(cpu, 0x200180);
  return nullptr;
}

TEST_F(Dispatch, TenMillionDispatchesOnASmallStack) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's function exit hooks turn the tail calls into calls";
#endif
  standin_chain_slot = hle_register("test:chain", standin_chain_step);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024 + static_tls_bytes());  // 256 KiB besides the thread-locals
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, chain_thread, &cpu), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(standin_chain_left, 0u);
}

// A generated function moved to the interpreter runs its real ARM code from then on, through its own
// entry (the hook bit diverts it to the jump stub), through direct calls and through the original-body
// call: the results and flags agree with the generated code's.
TEST(DispatchInterpret, MovedFunctionGivesTheSameResults) {
  child_result r = run_child([] {
    if (!standin_start()) return 99;
    const uint32_t inputs[][2] = {{1, 2}, {0x7FFFFFFF, 1}, {0xFFFFFFFF, 1}, {0x80000000, 0x80000000}, {0, 0}};
    guest_cpu before[5], cpu;
    for (int i = 0; i < 5; i++) {
      standin_fresh_cpu(&before[i]);
      before[i].r[0] = inputs[i][0], before[i].r[1] = inputs[i][1];
      f_200040(&before[i]);
    }
    if (dispatch_interpret(0x200040, 0x200048) != 1) return 1;
    if (dispatch_interpret(0x200040, 0x200048) != 0) return 2;
    if (dispatch_interpret(0x27f1428, 0x27f1430) != -1) return 3;  // a replacement branch: refused
    if (!dispatch_is_interpreted(0x200040)) return 4;
    void (*const ways[])(guest_cpu *) = {
        [](guest_cpu *c) { guest_call(c, 0x200040); },
        [](guest_cpu *c) { f_200040(c); },
        [](guest_cpu *c) { fnhook_call_original(c, 0x200040); },
    };
    int bad = 0;
    for (auto way : ways)
      for (int i = 0; i < 5; i++) {
        standin_fresh_cpu(&cpu);
        cpu.r[0] = inputs[i][0], cpu.r[1] = inputs[i][1];
        way(&cpu);
        const guest_cpu &b = before[i];
        if (cpu.r[0] != b.r[0] || cpu.n != b.n || cpu.z != b.z || cpu.c != b.c || cpu.v != b.v) bad++;
      }
    return bad ? 10 + bad : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[interp] 027f1428 is a host replacement without a prologue: not moved\n")) << r.output;
}
