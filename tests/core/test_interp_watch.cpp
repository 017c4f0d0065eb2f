// The interpreter's developer watches and statistics: small ARM loops written into the guest window,
// run through guest_call in a child process whose log lines are compared; the statistics run on an
// injected clock so that their 5-second report is exact.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "core/interp.h"
#include "core/interp_deps.h"
#include "core/interp_watch.h"
#include "shell/plat.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

const uint32_t CODE = 0x600000, STACK = 0x620000, DATA = 0x8000000;

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

void setup() {
  arm_guest_window();
  plat_commit(g_guest_base + CODE, 0x20000);
  plat_commit(g_guest_base + DATA, 0x1000);
  static bool ranged = [] { interp_add_range(CODE, CODE + 0x10000); return true; }();
  (void)ranged;
}

void put_words(uint32_t at, const std::vector<uint32_t> &words) {
  memcpy(g_guest_base + at, words.data(), 4 * words.size());
}

void call(uint32_t at, uint32_t r0 = 0, uint32_t r4 = 0) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.r[0] = r0;
  ctx.r[4] = r4;
  ctx.r[13] = STACK;
  ctx.excl_addr = 0xFFFFFFFFu;
  guest_call(&ctx, at);
}

int count_lines(const std::string &out, const std::string &prefix) {
  int n = 0;
  for (size_t p = out.find(prefix); p != std::string::npos; p = out.find(prefix, p + 1)) n++;
  return n;
}

// ---- Write watch ----

// Stores 0, 1, ..., 5 into [r0], then 5 once more.
const std::vector<uint32_t> store_loop = {
    0xE3A01000,  // mov r1, #0
    0xE5801000,  // 1: str r1, [r0]
    0xE2811001,  // add r1, r1, #1
    0xE3510005,  // cmp r1, #5
    0xBAFFFFFB,  // blt 1b
    0xE5801000,  // str r1, [r0]      (5, then 5 again: no change)
    0xE5801000,  // str r1, [r0]
    0xE12FFF1E,  // bx lr
};

TEST(InterpWatch, WriteWatchReportsChangesUpToItsCount) {
  setup();
  struct row { int32_t count; int lines; };
  const row rows[] = {{2, 2}, {100, 5}, {0, 0}};
  for (const row &r : rows) {
    child_result res = run_child([&] {
      put_words(CODE, store_loop);
      memset(g_guest_base + DATA + 0x40, 0, 4);
      interp_watch(DATA + 0x40, r.count);
      call(CODE, DATA + 0x40);
      interp_watch(0, 0);
      return 0;
    });
    EXPECT_EQ(count_lines(res.output, "[watch] "), r.lines) << res.output;
    if (r.lines >= 2) {
      EXPECT_TRUE(res.has_line(fmt("[watch] %08x: 00000000 -> 00000001 by %08x (r0 %08x lr 00000000)", DATA + 0x40, CODE + 4, DATA + 0x40)))
          << res.output;
      EXPECT_TRUE(res.has_line(fmt("[watch] %08x: 00000001 -> 00000002 by %08x (r0 %08x lr 00000000)", DATA + 0x40, CODE + 4, DATA + 0x40)))
          << res.output;
    }
    EXPECT_EQ(res.exit_code, 0);
  }
}

TEST(InterpWatch, WatchInTheNullPageIsNoWatch) {
  setup();
  interp_watch(0x100, 5);
  EXPECT_EQ(g_interp_watch, 0u);
  EXPECT_FALSE(interp_watching());
}

// ---- Read watch ----

TEST(InterpWatch, ReadWatchReportsEachInstructionOnce) {
  setup();
  child_result res = run_child([&] {
    put_words(CODE, {
                        0xE3A02000,  // mov r2, #0
                        0xE5901010,  // 1: ldr r1, [r0, #16]
                        0xE2822001,  // add r2, r2, #1
                        0xE3520003,  // cmp r2, #3
                        0xBAFFFFFB,  // blt 1b
                        0xE1D032B2,  // ldrh r3, [r0, #34]
                        0xE5903200,  // ldr r3, [r0, #0x200]  (outside the range)
                        0xE12FFF1E,  // bx lr
                    });
    uint32_t words[2] = {0x11223344, 0xAABBCCDD};
    memcpy(g_guest_base + DATA + 0x10, &words[0], 4);
    memcpy(g_guest_base + DATA + 0x20, &words[1], 4);
    interp_read_watch(DATA, DATA + 0x100);
    call(CODE, DATA);
    call(CODE, DATA);  // already reported
    interp_read_watch(0, 0);
    return 0;
  });
  EXPECT_EQ(count_lines(res.output, "[readwatch] "), 2) << res.output;
  EXPECT_TRUE(res.has_line(fmt("[readwatch] %08x reads %08x (+10) = 11223344 (r0 %08x lr 00000000)", CODE + 4, DATA + 0x10, DATA)))
      << res.output;
  EXPECT_TRUE(res.has_line(fmt("[readwatch] %08x reads %08x (+22) = aabbccdd (r0 %08x lr 00000000)", CODE + 20, DATA + 0x22, DATA)))
      << res.output;
}

// The loads the read watch decodes, and words it leaves alone; r0 = base, r1 = 8.
TEST(InterpWatch, ReadWatchAddressOfEachForm) {
  setup();
  struct row { const char *text; uint32_t word; int32_t offset; bool reported; };
  const row rows[] = {
      {"ldr r2, [r0, #4]", 0xE5902004, 4, true},        {"ldr r2, [r0, #-4]", 0xE5102004, -4, true},
      {"ldr r2, [r0], #4", 0xE4902004, 0, true},        {"ldrb r2, [r0, r1]", 0xE7D02001, 8, true},
      {"ldr r2, [r0, -r1]", 0xE7102001, -8, true},      {"ldrh r2, [r0, #6]", 0xE1D020B6, 6, true},
      {"ldrsh r2, [r0, #-2]", 0xE15020F2, -2, true},    {"ldrh r2, [r0, r1]", 0xE19020B1, 8, true},
      {"ldrsb r2, [r0, r1]", 0xE19020D1, 8, true},      {"ldrsh r2, [r0, -r1]", 0xE11020F1, -8, true},
      {"vldr s0, [r0, #8]", 0xED900A02, 8, true},       {"vldr d0, [r0, #-8]", 0xED100B02, -8, true},
      {"ldrb r2, [r0, #3]!", 0xE5F02003, 3, true},      {"ldrsb r2, [r0, #1]", 0xE1D020D1, 0, false},
      {"ldr r2, [r0, r1, lsl #1]", 0xE7902081, 0, false}, {"str r2, [r0]", 0xE5802000, 0, false},
      {"ldrd r2, r3, [r0]", 0xE1C020D0, 0, false},      {"vldmia r0, {s0}", 0xEC900A01, 0, false},
  };
  const uint32_t base = DATA + 0x80;
  child_result res = run_child([&] {
    interp_read_watch(DATA, DATA + 0x100);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
      uint32_t at = CODE + 0x2000 + 8 * (uint32_t)i;
      put_words(at, {rows[i].word, 0xE12FFF1E});
      guest_cpu ctx;
      memset(&ctx, 0, sizeof ctx);
      ctx.r[0] = base;
      ctx.r[1] = 8;
      ctx.r[13] = STACK;
      guest_call(&ctx, at);
    }
    return 0;
  });
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    const row &r = rows[i];
    uint32_t at = CODE + 0x2000 + 8 * (uint32_t)i, ea = base + (uint32_t)r.offset;
    std::string prefix = fmt("[readwatch] %08x reads ", at);
    if (r.reported) {
      EXPECT_TRUE(res.has_line(prefix + fmt("%08x (+%x) = ", ea, ea - DATA))) << r.text << "\n" << res.output;
    } else {
      EXPECT_FALSE(res.has_line(prefix)) << r.text;
    }
  }
}

TEST(InterpWatch, ReadWatchRemembersAtMost256Instructions) {
  setup();
  child_result res = run_child([&] {
    std::vector<uint32_t> code;
    for (int i = 0; i < 300; i++) code.push_back(0xE5901000 | (uint32_t)(4 * (i % 64)));  // ldr r1, [r0, #k]
    code.push_back(0xE12FFF1E);
    put_words(CODE, code);
    interp_read_watch(DATA, DATA + 0x100);
    call(CODE, DATA);
    call(CODE, DATA);  // the 44 beyond the list are reported again
    return 0;
  });
  EXPECT_EQ(count_lines(res.output, "[readwatch] "), 300 + 44);
}

// ---- Statistics ----

uint64_t fake_now, fake_step;
uint64_t fake_clock() { return fake_now += fake_step; }

// Runs the function of the given code on a fresh context of its own: a nested interpreter run.
void nested_run(guest_cpu *ctx) {
  guest_cpu inner;
  memset(&inner, 0, sizeof inner);
  inner.r[0] = ctx->r[5];
  inner.r[13] = STACK - 0x1000;
  guest_call(&inner, CODE);
}

TEST(InterpStats, PeriodReportWithStubKeysAndNestedRuns) {
  setup();
  child_result res = run_child([&] {
    const uint32_t N = 500000;
    const uint32_t F = CODE, S = CODE + 0x100, OUTER = CODE + 0x200, H = CODE + 0x300;
    put_words(F, {0xE2500001, 0x1AFFFFFD, 0xE12FFF1E});   // 1: subs r0, r0, #1; bne 1b; bx lr
    put_words(S, {0xE51FF004, F});                        // the jump stub of a moved function
    put_words(OUTER, {0xE52DE004, 0xE12FFF34, 0xE49DF004});  // push {lr}; blx r4; pop {pc}
    put_words(H, {0xE3A00002, 0xE12FFF1E});               // mov r0, #2; bx lr
    uint32_t host = hle_register("<stats nested run>", nested_run);
    stats_on = 1;
    interp_stats_clock = fake_clock;
    interp_stats_reset();
    fake_now = 1000000000;
    fake_step = 1000000;
    call(F, N);
    call(S, N);
    guest_cpu ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.r[4] = host;
    ctx.r[5] = N;
    ctx.r[13] = STACK;
    guest_call(&ctx, OUTER);
    fake_now = 1002000000ull + 5000000000ull - 2 * fake_step;  // H ends exactly 5 s after the first sample
    call(H);
    call(H);  // a new period starts: no second report
    return 0;
  });
  const double s = 5.0;
  const uint64_t f = 2 * 500000 + 1;            // one call of F
  const uint64_t total = f + (f + 1) + (3 + f) + 2;  // the nested run counts in the outer run only
  const double ms = 6e6;                         // 1 ms per run, 3 ms for the outer one
  EXPECT_TRUE(res.has_line(fmt("[interp] %.1f M instructions/s, %.1f ms/s in the interpreter", total / s / 1e6, ms / s / 1e6)))
      << res.output;
  EXPECT_TRUE(res.has_line(fmt("[interp]   %08x %8.0f calls/s %10.0f instructions/s", CODE, 3 / s, (3 * f + 1) / s))) << res.output;
  EXPECT_TRUE(res.has_line(fmt("[interp]   %08x %8.0f calls/s %10.0f instructions/s", CODE + 0x200, 1 / s, (3 + f) / s))) << res.output;
  EXPECT_TRUE(res.has_line(fmt("[interp]   %08x %8.0f calls/s %10.0f instructions/s", CODE + 0x300, 1 / s, 2 / s))) << res.output;
  EXPECT_EQ(count_lines(res.output, "in the interpreter"), 1) << res.output;
  EXPECT_EQ(count_lines(res.output, "[interp]   "), 3) << res.output;
  // Most instructions first.
  EXPECT_LT(res.output.find(fmt("%08x", CODE) + " "), res.output.find(fmt("%08x", CODE + 0x200) + " "));
  EXPECT_EQ(res.exit_code, 0);
}

TEST(InterpStats, ReportListsAtMostTwelveFunctions) {
  setup();
  child_result res = run_child([&] {
    for (uint32_t k = 0; k < 20; k++) put_words(CODE + 0x1000 + 16 * k, {0xE3A00002, 0xE12FFF1E});
    stats_on = 1;
    interp_stats_clock = fake_clock;
    interp_stats_reset();
    fake_now = 0;
    fake_step = 1000;
    for (uint32_t k = 0; k < 20; k++) call(CODE + 0x1000 + 16 * k);
    fake_now += 5000000000ull;
    call(CODE + 0x1000);
    return 0;
  });
  EXPECT_EQ(count_lines(res.output, "[interp]   "), 12) << res.output;
}

TEST(InterpStats, FullTableDropsNewFunctions) {
  setup();
  const uint32_t big = CODE + 0x6000;
  child_result res = run_child([&] {
    for (uint32_t k = 0; k < 512; k++) put_words(CODE + 0x4000 + 8 * k, {0xE3A00002, 0xE12FFF1E});
    put_words(big, {0xE2500001, 0x1AFFFFFD, 0xE12FFF1E});  // 1: subs r0, r0, #1; bne 1b; bx lr
    stats_on = 1;
    interp_stats_clock = fake_clock;
    interp_stats_reset();
    fake_now = 0;
    fake_step = 1000;
    for (uint32_t k = 0; k < 512; k++) call(CODE + 0x4000 + 8 * k);
    call(big, 1000);  // a 513th function: no room in this period
    fake_now += 5000000000ull;
    call(CODE + 0x4000);
    return 0;
  });
  EXPECT_EQ(count_lines(res.output, "[interp]   "), 12) << res.output;
  EXPECT_FALSE(res.has_line(fmt("[interp]   %08x", big))) << res.output;
  EXPECT_EQ(res.exit_code, 0);
}

TEST(InterpStats, OffWithoutTheVariable) {
  child_result res = run_child([] {
    stats_on = -1;
    unsetenv("VORN_INTERP_STATS");
    return interp_stats_decide() == 0 ? 0 : 1;
  });
  EXPECT_EQ(res.exit_code, 0);
  child_result on = run_child([] {
    stats_on = -1;
    setenv("VORN_INTERP_STATS", "", 1);  // any value, even empty
    return interp_stats_decide() == 1 ? 0 : 1;
  });
  EXPECT_EQ(on.exit_code, 0);
}

}  // namespace
