// The profiler's three modes through the entry reports of the stand-in's generated functions and direct
// calls, with an injected clock; VORN_FNTRACE values as a table. Each case runs in a child process
// (the profiler's state is process-wide).
#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/fnprof.h"
#include "fnprof_race.h"
#include "standin_fixture.h"
#include "support/child.h"

static uint64_t s_now;
static uint64_t fake_clock() { return s_now; }

static int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(Fnprof, TraceSettingsFromTheEnvironment) {
  const struct { const char *trace; bool prof; uint32_t flag; int traced; } rows[] = {
      {"200000-200100:3", false, 1, 3},
      {"200000-200100", false, 1, 8},     // no count: 2,000
      {"200040-200041:9", false, 1, 8},   // only 0x200040 is in range
      {"200100-200000:5", false, 0, 0},   // reversed: refused
      {"zz", false, 0, 0},                // no leading hexadecimal number
      {"200000-200100:3", true, 1, 0},    // profile mode wins
      {nullptr, true, 1, 0},
  };
  for (const auto &row : rows) {
    child_result r = run_child([&] {
      if (!standin_start()) return 99;
      unsetenv("VORN_FNTRACE");
      unsetenv("VORN_FNPROF");
      if (row.trace) setenv("VORN_FNTRACE", row.trace, 1);
      if (row.prof) setenv("VORN_FNPROF", "", 1);
      fnprof_set_clock(fake_clock);
      fnprof_init();
      guest_cpu cpu;
      standin_fresh_cpu(&cpu);
      for (int i = 0; i < 8; i++) {
        cpu.r[0] = (uint32_t)i, cpu.r[1] = 1, cpu.r[GUEST_LR] = 0x200008;
        f_200040(&cpu);
        f_2400040(&cpu);  // a replacement branch: no report
      }
      return (int)g_fnprof;
    });
    const char *name = row.trace ? row.trace : "(none)";
    EXPECT_EQ(r.exit_code, (int)row.flag) << name << "\n" << r.output;
    EXPECT_EQ(count_of(r.output, "[fntrace] t0 00200040 from 00200008 r0="), row.traced) << name << "\n" << r.output;
    EXPECT_EQ(count_of(r.output, "[fntrace]"), row.traced + (row.flag == 0 && row.trace && row.trace[0] != 'z'))
        << name << "\n" << r.output;
  }
}

TEST(Fnprof, TraceRangeCountAndR0Filter) {
  const struct { uint32_t r0_lo, r0_hi; int32_t count; const char *expected; } rows[] = {
      {5, 5, 10, "r0=00000003 r0=00000004 r0=00000005 r0=00000006 r0=00000007 "},  // [5,5): no filter
      {5, 7, 10, "r0=00000005 r0=00000006 "},
      {0, 0, 2, "r0=00000003 r0=00000004 "},
  };
  for (const auto &row : rows) {
    child_result r = run_child([&] {
      fntrace_set(0x1000, 0x2000, row.count, row.r0_lo, row.r0_hi);
      for (uint32_t r0 = 3; r0 < 8; r0++) {
        fnprof_hit(0x1000, 0x20, r0);
        fnprof_hit(0x2000, 0x20, r0);  // hi is outside
      }
      return (int)g_fnprof;
    });
    EXPECT_EQ(r.exit_code, 1);
    std::string got;
    for (size_t at = r.output.find("r0="); at != std::string::npos; at = r.output.find("r0=", at + 1))
      got += r.output.substr(at, 11) + " ";
    EXPECT_EQ(got, row.expected) << r.output;
  }
  child_result off = run_child([] {
    fntrace_set(0x1000, 0x2000, 0, 0, 0);
    return (int)g_fnprof;
  });
  EXPECT_EQ(off.exit_code, 0);
}

TEST(Fnprof, ProfileReportsTheTopTwentyEveryFiveSeconds) {
  child_result r = run_child([] {
    setenv("VORN_FNPROF", "1", 1);
    fnprof_set_clock(fake_clock);
    fnprof_init();
    s_now = 5000000001ull;  // the last report time starts at 0: the first counted call reports
    fnprof_hit(0x100, 0, 0);
    s_now += 1000;
    for (uint32_t f = 0; f < 25; f++)
      for (uint32_t k = 0; k <= f; k++) fnprof_hit(0x1000 + 4 * f, 0, 0);
    log_raw("--\n");
    s_now = 5000000001ull + 5000000000ull;  // exactly 5 s later: not yet
    fnprof_hit(0x100, 0, 0);
    log_raw("--\n");
    s_now += 1;
    fnprof_hit(0x100, 0, 0);
    return 0;
  });
  std::string expected = "[fnprof] 00000100          1 \n--\n--\n";
  for (uint32_t f = 25; f-- > 5;) {  // counts 25 down to 6; 0x100 (2) and the rest carry over
    char line[64];
    snprintf(line, sizeof line, "[fnprof] %08x %10u \n", 0x1000 + 4 * f, f + 1);
    expected += line;
  }
  EXPECT_EQ(r.output.substr(r.output.find("[fnprof]")), expected);
}

TEST(Fnprof, FirstCallsAfterLearning) {
  child_result r = run_child([] {
    fnprof_set_clock(fake_clock);
    s_now = 1000;
    fnnew_set(0x1000, 0x2000, 100);
    if (!g_fnprof) return 1;
    fnprof_hit(0x1000, 0x10, 1);  // learned silently
    s_now += 100000001ull;
    fnprof_hit(0x1000, 0x10, 2);  // seen before: never logged
    fnprof_hit(0x1004, 0x14, 3);  // first call after learning: logged once
    fnprof_hit(0x1004, 0x14, 4);
    fnprof_hit(0x2000, 0x18, 5);  // outside [lo, hi)
    fnnew_set(0x2000, 0x2000, 0);
    return g_fnprof ? 2 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "[fnnew] t0 00001004 from 00000014 r0=00000003\n");
}

TEST(Fnprof, LearningPeriodDefaultsToThreeSeconds) {
  child_result r = run_child([] {
    fnprof_set_clock(fake_clock);
    s_now = 0;
    fnnew_set(0x1000, 0x2000, 0);
    s_now = 2999999999ull;
    fnprof_hit(0x1000, 0, 0);
    s_now = 3000000000ull;
    fnprof_hit(0x1004, 0, 0);
    return 0;
  });
  EXPECT_EQ(r.output, "[fnnew] t0 00001004 from 00000000 r0=00000000\n");
}

// Every guest thread reports at once while the debug channel switches modes: each mode's marked call is
// reported, the trace count and r0 filter hold, and no line tears (tsan_fnprof runs the same under
// ThreadSanitizer).
TEST(Fnprof, ConcurrentReportsWhileModesChange) {
  child_result r = run_child([] {
    fnprof_race::run();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
  EXPECT_EQ(fnprof_race::check(r.output), "");
}
