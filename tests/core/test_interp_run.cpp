// The interpreter's run loop on hand-written guest code: code ranges, the return and exit rules, calls
// and jumps out to host functions, rebuilt blocks after code changes, hooked entries, odd targets, and
// the per-thread cache's lifetime.
#include "support/tls_size.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <thread>
#include <vector>

#include "core/interp.h"
#include "core/interp_deps.h"
#include "core/interp_internal.h"
#include "os/loader/loader.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

// Assembles a set of small ARM routines once, loads them into guest memory, and checks what
// registers, memory, messages and exit codes are left after running them by label. The fixture
// gives its tests a cleared context over that one shared image, so a test that patches code has to
// put the old words back if others run the same routine. Runs start either through guest_call, or
// through interp_run when a test picks the entry lr itself. Cases that end the process or replace
// the module table run in a child. The range tests use bare addresses and need no image.
const uint32_t TEXT = 0x1400000, STACK_TOP = 0x5F0000;  // TEXT within BL reach of the host stubs

// Guest addresses of the two host functions. They are filled while the image is built, so they
// hold nothing useful before program_image() has run.
uint32_t g_host_add, g_host_mark;
uint32_t seen_ip_pc, seen_ip_last, mark_calls;

// Copies the interpreter's position as it stands during the call out, because by the time
// guest_call returns the run has gone on and g_ip_last has moved.
void host_add(guest_cpu *ctx) {
  seen_ip_pc = g_ip_pc;
  seen_ip_last = g_ip_last;
  ctx->r[0] += 100;
}
void host_mark(guest_cpu *) { mark_calls++; }

// Tests depend on the exact layout: smc + 4, inc + 4, three instructions per conds entry and four
// per bconds entry. An added instruction shifts those offsets. The .ltorg before conds keeps the
// literals close to their loads; after big, about 200,000 bytes of code, they would be out of
// reach of ldr.
const char *program = R"(
  .syntax unified
  .arm
  .text
  .global _start
_start:
blout:                  @ BL out to a host function, then continue after the BL
  push {r4, lr}
  mov r4, r0
bl_site:
  bl HOST_ADD
  add r0, r0, r4
  pop {r4, pc}
tail:                   @ jump out with lr = the entry lr
  ldr r3, =HOST_ADD
  bx r3
inc:
  add r0, r0, #1
  bx lr
rec:                    @ returns to its own call site, the entry lr of the test
  cmp r0, #0
  bxeq lr
  push {lr}
  sub r0, r0, #1
  add r1, r1, #1
  bl rec
rec_after:
  add r2, r2, #1
  pop {pc}
smc:
  mov r0, #1
  mov r1, #2
smc_third:
  mov r2, #3
  bx lr
smc_self:               @ rewrites an instruction of its own block before reaching it
  adr r4, 1f
  ldr r3, =0xe3a02009
  str r3, [r4]
  nop
1:
  mov r2, #3
  bx lr
hooked:                 @ its entry gets patched with a jump stub
  add r0, r0, #1
  add r0, r0, #2
  bx lr
odd_alu:
  adr r3, 1f
  add r3, r3, #1
odd_alu_site:
  mov pc, r3
1:
  bx lr
odd_ldr:
  adr r3, 1f
  add r3, r3, #1
  push {r3}
odd_ldr_site:
  ldr pc, [sp], #4
1:
  bx lr
odd_ldm:
  adr r3, 1f
  add r3, r3, #1
  push {r3}
odd_ldm_site:
  pop {pc}
1:
  bx lr
  .ltorg
conds:                  @ r0 = 1 when the condition passes, one 12-byte entry per condition 0-13
  .irp cc, eq, ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le
  mov r0, #0
  mov\cc r0, #1
  bx lr
  .endr
bconds:                 @ the same through conditional branches, 16 bytes an entry
  .irp cc, eq, ne, cs, cc, mi, pl, vs, vc, hi, ls, ge, lt, gt, le
  mov r0, #1
  b\cc 1f
  mov r0, #0
1:
  bx lr
  .endr
faulty:                 @ loads and stores at r1: reported when suspicious, then performed
  ldr r0, [r1]
  str r0, [r1, #4]
  ldrd r2, r3, [r1, #8]
  vldr d0, [r1, #16]
  bx lr
big:                    @ more blocks than the arena holds, twice: flushes while running
  mov r0, #0
  mov r2, #2
2:
  .rept 25000
  add r0, r0, #1
  b 1f
1:
  .endr
  subs r2, r2, #1
  bne 2b
  bx lr
text_end:
)";

struct Program {
  arm_elf img;
  bool ok = false;
  std::string error;
};

// The static initialiser does the work on the first call and later calls return the same image. A
// failure is stored in error instead of asserted here, so SetUp can report it in each test that
// needs the image.
const Program &program_image() {
  static Program p = [] {
    Program r;
    arm_guest_window();
    // Registration has to come before assembly, since the address it returns is written into the
    // source as HOST_ADD.
    g_host_add = hle_register("test_host_add", host_add);
    g_host_mark = hle_register("test_host_mark", host_mark);
    char defs[128];
    snprintf(defs, sizeof defs, "  .equ HOST_ADD, 0x%x\n", g_host_add);
    temp_dir dir;
    std::string log;
    std::string elf = arm_build(dir.path, "run", std::string(defs) + program, TEXT, "", &log);
    if (elf.empty()) {
      r.error = log;
      return r;
    }
    r.img = arm_load(elf);
    if (!r.img.ok) {
      r.error = r.img.error;
      return r;
    }
    // The host functions' addresses stay outside this range, which is what makes a jump to them
    // leave the interpreter.
    interp_add_range(r.img.sym("_start"), r.img.sym("text_end"));
    plat_commit(g_guest_base + STACK_TOP - 0x100000, 0x100000);
    r.ok = true;
    return r;
  }();
  return p;
}

class InterpRun : public ::testing::Test {
 protected:
  guest_cpu ctx;
  void SetUp() override {
    const Program &p = program_image();
    ASSERT_TRUE(p.ok) << p.error;
    memset(&ctx, 0, sizeof ctx);
    ctx.r[13] = STACK_TOP;
    ctx.excl_addr = 0xFFFFFFFF;
  }
  uint32_t sym(const char *name) { return program_image().img.sym(name); }
};

// r0 goes 5, then 105 in host_add, then 110 when the saved 5 in r4 is added. Without resuming
// after the BL it would stay 105 and the pushed registers would remain on the stack.
TEST_F(InterpRun, CallOutResumesAfterTheCall) {
  ctx.r[0] = 5;
  guest_call(&ctx, sym("blout"));
  EXPECT_EQ(ctx.r[0], 110u);
  EXPECT_EQ(ctx.r[13], STACK_TOP);
  EXPECT_EQ(ctx.r[14], 0u);  // guest_call puts lr back
  EXPECT_EQ(seen_ip_pc, 0u);  // cleared before leaving through the dispatcher
  EXPECT_EQ(seen_ip_last, sym("bl_site"));
  EXPECT_EQ(g_ip_pc, 0u);
}

TEST_F(InterpRun, TailJumpOutWithTheEntryLrEndsTheRun) {
  ctx.r[0] = 1;
  guest_call(&ctx, sym("tail"));
  EXPECT_EQ(ctx.r[0], 101u);
}

TEST_F(InterpRun, ReturnToGeneratedCodeIsAHostReturn) {
  ctx.r[0] = 41;
  ctx.r[14] = g_host_mark;  // the caller's lr lies outside the interpreter
  // interp_run takes its entry from ctx.target and its end condition from the lr and sp found in
  // the context, so all of them must be set before the call.
  ctx.target = sym("inc");
  mark_calls = 0;
  interp_run(&ctx);
  EXPECT_EQ(ctx.r[0], 42u);
  EXPECT_EQ(mark_calls, 0u);
  EXPECT_EQ(g_ip_pc, 0u);
  EXPECT_EQ(g_ip_last, sym("inc") + 4);
}

// With r0 = 3, rec pushes lr three times and then returns to rec_after with sp 12 bytes below its
// entry value. That address equals the entry lr, yet the run must go on: each pass adds one to r2
// and pops 4 bytes. The third pop brings sp back to STACK_TOP, and there the run ends. Comparing
// lr alone would stop with r2 still 0.
TEST_F(InterpRun, RecursionBackToTheEntryLrBelowTheEntrySpKeepsRunning) {
  ctx.r[0] = 3;
  ctx.r[14] = sym("rec_after");
  ctx.target = sym("rec");
  interp_run(&ctx);
  EXPECT_EQ(ctx.r[1], 3u);
  EXPECT_EQ(ctx.r[2], 3u);  // every frame ran its epilogue
  EXPECT_EQ(ctx.r[13], STACK_TOP);
}

// Suspicious addresses from the block cache's fast steps are reported with their reason and then
// accessed (once per instruction, by the module that holds the code); an ordinary address is not reported.
TEST_F(InterpRun, SuspiciousAddressesAreReportedThenAccessed) {
  struct row { uint32_t at; const char *reason; };
  // 0x3F800000 is 1.0f and 0xC1200000 is -10.0f. The null reason marks the ordinary address, for
  // which no line may appear.
  const row rows[] = {{0x40, "null page"}, {0x3F800000, "float bit pattern used as an address"},
                      {0xC1200000, "float bit pattern used as an address"}, {0x600000, nullptr}};
  for (const row &r : rows) {
    child_result res = run_child([&] {
      // The code as a mod's module: the plugin host reports only faults outside the game's own code.
      g_nmodules = 3;
      snprintf(g_modules[2].name, sizeof g_modules[2].name, "mod.nso");
      g_modules[2].base = TEXT, g_modules[2].image_size = 0x100000;
      plat_commit(g_guest_base + (r.at & ~0xFFFu), 0x1000);
      // The second word starts as 0 so that finding 0x11 there proves the store ran. The other
      // words show that each load really read memory after its warning.
      uint32_t words[6] = {0x11, 0, 0x22, 0x33, 0x44, 0x55};
      memcpy(g_guest_base + r.at, words, sizeof words);
      ctx.r[1] = r.at;
      guest_call(&ctx, sym("faulty"));
      uint32_t stored;
      memcpy(&stored, g_guest_base + r.at + 4, 4);
      return ctx.r[0] == 0x11 && stored == 0x11 && ctx.r[2] == 0x22 && ctx.r[3] == 0x33 ? 0 : 1;
    });
    EXPECT_EQ(res.exit_code, 0) << std::hex << r.at << res.output;
    const uint32_t pc = sym("faulty");
    // One row per 4-byte access: ldrd and vldr each make two. The rows with first unset have no
    // full line expected, but still check that the count for their pc is one.
    const struct { uint32_t pc, at; int size; const char *how; bool first; } accesses[] = {
        {pc, r.at, 4, "read", true}, {pc + 4, r.at + 4, 4, "write", true}, {pc + 8, r.at + 8, 4, "read", true},
        {pc + 8, r.at + 12, 4, "read", false}, {pc + 12, r.at + 16, 4, "read", false},
        {pc + 12, r.at + 20, 4, "read", false}};
    for (const auto &x : accesses) {
      char line[200];
      snprintf(line, sizeof line, "[forge] [WARN] mod.nso: %d-byte %s at 0x%08X (%s) by code at +0x%X (pc %08X) r0=",
               x.size, x.how, x.at, r.reason ? r.reason : "", x.pc - TEXT, x.pc);
      if (x.first) {
        EXPECT_EQ(res.has_line(line), r.reason != nullptr) << line << "\n" << res.output;
      }
      // Each instruction warns once, whichever of its accesses came first.
      snprintf(line, sizeof line, "(pc %08X)", x.pc);
      EXPECT_EQ(res.times(line), r.reason ? 1u : 0u) << line << "\n" << res.output;
    }
    if (!r.reason) {
      EXPECT_EQ(res.output.find("[forge]"), std::string::npos) << res.output;
    }
  }
}

// Falling through onto the entry lr in the middle of a block ends the run there; the same block then
// runs whole for a caller whose entry lr lies elsewhere.
TEST_F(InterpRun, FallThroughOntoTheEntryLrInsideABlockEndsTheRun) {
  auto run_to_third = [&] {
    // 77 is a value smc never writes, so it survives only if the third instruction did not run.
    ctx.r[2] = 77;
    ctx.r[14] = sym("smc_third");
    ctx.target = sym("smc");
    interp_run(&ctx);
    EXPECT_EQ(ctx.r[0], 1u);
    EXPECT_EQ(ctx.r[1], 2u);
    EXPECT_EQ(ctx.r[2], 77u);
    EXPECT_EQ(g_ip_last, sym("smc") + 4);
  };
  run_to_third();
  guest_call(&ctx, sym("smc"));
  EXPECT_EQ(ctx.r[2], 3u);
  run_to_third();  // the block is cached now
}

// The changed word is the third of its block, so the entry address and the first two words still
// match what was built before. Nothing tells the interpreter about the write; the next run has to
// notice it, both for the patch and for the restore.
TEST_F(InterpRun, ChangedCodeIsRebuiltWhereItChanged) {
  guest_call(&ctx, sym("smc"));
  EXPECT_EQ(ctx.r[2], 3u);
  uint32_t third = sym("smc_third"), old, mov9 = 0xE3A02009;  // mov r2, #9
  memcpy(&old, g_guest_base + third, 4);
  memcpy(g_guest_base + third, &mov9, 4);
  guest_call(&ctx, sym("smc"));
  EXPECT_EQ(ctx.r[0], 1u);
  EXPECT_EQ(ctx.r[2], 9u);
  memcpy(g_guest_base + third, &old, 4);
  guest_call(&ctx, sym("smc"));
  EXPECT_EQ(ctx.r[2], 3u);
}

TEST_F(InterpRun, CodeWrittenByItsOwnBlockTakesEffect) {
  guest_call(&ctx, sym("smc_self"));
  EXPECT_EQ(ctx.r[2], 9u);
}

// Each call makes two passes over 25,000 additions, giving 50,000. A chain left pointing at a
// discarded block would skip or repeat additions and change the sum. The second call starts from
// whatever state the first left in the cache.
TEST_F(InterpRun, ArenaFlushesWhileRunningKeepChainingSound) {
  for (int i = 0; i < 2; i++) {
    guest_call(&ctx, sym("big"));
    EXPECT_EQ(ctx.r[0], 50000u);
  }
}

TEST_F(InterpRun, HookedEntryRunsTheWordsThePatchReplaced) {
  uint32_t a = sym("hooked"), kept[2], stub[2] = {0xE51FF004, g_host_mark};
  memcpy(kept, g_guest_base + a, 8);
  // The original words are handed over before the stub overwrites them, and the bit is set last,
  // so whoever sees the bit finds both in place. Undoing it goes the other way: bit first, then
  // the words.
  fnhook_keep_entry(a, kept[0], kept[1]);
  memcpy(g_guest_base + a, stub, 8);
  // One bit per 4-byte instruction, so a byte covers 32 bytes of code. For example, 0x1400024 maps
  // to byte 0xA0001, bit 1.
  __atomic_fetch_or(&g_fnhook[a >> 5], (uint8_t)(1u << ((a >> 2) & 7)), __ATOMIC_RELEASE);
  mark_calls = 0;
  for (int i = 0; i < 3; i++) {
    ctx.r[0] = 10;
    guest_call(&ctx, a);
    // 10 + 1 + 2 = 13: the kept words ran, and the bx lr after them. The repeats cover the entry
    // once it has already been run.
    EXPECT_EQ(ctx.r[0], 13u);
  }
  EXPECT_EQ(mark_calls, 0u);
  __atomic_fetch_and(&g_fnhook[a >> 5], (uint8_t)~(1u << ((a >> 2) & 7)), __ATOMIC_RELEASE);
  memcpy(g_guest_base + a, kept, 8);
}

TEST_F(InterpRun, OddTargetsInsideARangeStopAsThumb) {
  // offset: the target lies that far past fn (an unaligned entry names itself, not an earlier run's pc).
  struct row { const char *fn; uint32_t offset; const char *site; uint32_t site_offset; };
  // The odd_ routines set bit 0 of an address and load it into pc in three ways, and the message
  // must name the instruction that jumped. The last row enters at inc + 2, which is even but not
  // word aligned.
  const row rows[] = {{"odd_alu", 0, "odd_alu_site", 0}, {"odd_ldr", 0, "odd_ldr_site", 0},
                      {"odd_ldm", 0, "odd_ldm_site", 0}, {"inc", 2, "inc", 2}};
  for (const row &r : rows) {
    child_result res = run_child([&] {
      ctx.r[0] = 1;
      guest_call(&ctx, sym("inc"));  // an earlier run leaves its last pc behind
      guest_call(&ctx, sym(r.fn) + r.offset);
      return 0;
    });
    char line[64];
    snprintf(line, sizeof line, "FATAL: BLX to Thumb code at %x\n", sym(r.site) + r.site_offset);
    EXPECT_TRUE(res.has_line(line)) << r.fn << ":\n" << res.output;
    EXPECT_EQ(res.exit_code, 20) << r.fn;
  }
}

TEST_F(InterpRun, ConditionsAndBranchConditionsFromTheBlockCacheMatchTheConditionTable) {
  for (uint32_t cond = 0; cond < 14; cond++)
    for (uint32_t flags = 0; flags < 16; flags++) {
      // Called by hand because the framework runs it once per test, while each of the 224
      // combinations needs a fresh context.
      SetUp();
      // flags packs N, Z, C, V from bit 3 down to bit 0, and the same number selects the bit in
      // cond_tab[cond]. With only Z set, flags is 4, so the expected result for eq is bit 4 of
      // cond_tab[0].
      ctx.n = flags >> 3;
      ctx.z = (flags >> 2) & 1;
      ctx.c = (flags >> 1) & 1;
      ctx.v = flags & 1;
      guest_cpu saved = ctx;
      guest_call(&ctx, sym("conds") + 12 * cond);
      EXPECT_EQ(ctx.r[0], (uint32_t)(cond_tab[cond] >> flags) & 1) << "condition " << cond << " flags " << flags;
      ctx = saved;
      guest_call(&ctx, sym("bconds") + 16 * cond);
      EXPECT_EQ(ctx.r[0], (uint32_t)(cond_tab[cond] >> flags) & 1) << "branch condition " << cond << " flags " << flags;
    }
}

// Ops pass on to each other and blocks chain to each other without returning; the host stack must not
// grow with the length of the run (a small thread stack; 25,000 chained blocks, twice).
TEST_F(InterpRun, LongChainsRunInASmallHostStack) {
  struct arg { guest_cpu *ctx; uint32_t entry; };
  arg in{&ctx, sym("big")};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The thread-locals are carved out of the thread's stack, so their size is added to leave the
  // intended 256 KiB for the run.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024 + static_tls_bytes()), 0);  // 256 KiB besides the thread-locals
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, [](void *p) -> void * {
    arg *a = (arg *)p;
    guest_call(a->ctx, a->entry);
    return nullptr;
  }, &in), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(ctx.r[0], 50000u);
}

TEST_F(InterpRun, ThreadCacheIsFreedWhenItsThreadEnds) {
  struct mallinfo2 before = mallinfo2();
  for (int i = 0; i < 4; i++) {
    std::thread th([&] {
      guest_cpu c;
      memset(&c, 0, sizeof c);
      c.r[13] = STACK_TOP;
      c.r[0] = 1;
      guest_call(&c, sym("inc"));
    });
    th.join();
  }
  struct mallinfo2 after = mallinfo2();
  // Large blocks may be counted as mapped and small ones as heap, so both figures are summed. The
  // four threads together may leave less than 1 MiB behind.
  EXPECT_LT(after.hblkhd + after.uordblks, before.hblkhd + before.uordblks + (1u << 20));
}

// Ranges include their start and exclude their end: 0x1002FFF is owned, 0x1003000 is not. The
// third range is added out of address order, and the fourth ends before it starts, so it must not
// claim 0x1004800. All of them lie below TEXT and leave the loaded image alone.
TEST(InterpRanges, MergeTouchingRangesAndRefuseEmptyOnes) {
  interp_add_range(0x1001000, 0x1002000);
  interp_add_range(0x1002000, 0x1003000);
  interp_add_range(0x1000500, 0x1000800);
  interp_add_range(0x1005000, 0x1004000);
  struct row { uint32_t a; int owned; };
  const row rows[] = {{0x1001000, 1}, {0x1002FFF, 1}, {0x1003000, 0}, {0x1000FFF, 0}, {0x1000500, 1},
                      {0x10007FF, 1}, {0x1000800, 0}, {0x1004800, 0}, {0x10004FF, 0}};
  for (const row &r : rows) EXPECT_EQ(interp_owns(r.a), r.owned) << std::hex << r.a;
}

TEST(InterpRanges, The513thRangeIsFatal) {
  child_result res = run_child([] {
    // Each range is 0x10 long and starts 0x100 after the last, so the gaps prevent merging and 600
    // separate ranges are asked for, past the limit of 512.
    for (uint32_t i = 0; i < 600; i++) interp_add_range(0x10000000 + i * 0x100, 0x10000000 + i * 0x100 + 0x10);
    return 0;
  });
  EXPECT_TRUE(res.has_line("FATAL: interp: too many code ranges")) << res.output;
  EXPECT_EQ(res.exit_code, 20);
}

}  // namespace
