// Exit codes, blame and every fatal stop, each run in a child process and checked by its exact lines
// and exit code, including a real SIGSEGV inside a stand-in generated function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>
#include <unistd.h>

#include "core/exit.h"
#include "core/hle.h"
#include "core/owners.h"
#include "os/kernel/kernel.h"
#include "core/dispatch.h"
#include "core/hle.h"
#include "standin_fixture.h"
#include "shell/plat.h"
#include "support/child.h"


static std::string exit_line(int code, const char *meaning) {
  return "[exit] code " + std::to_string(code) + " (" + meaning + ")\n";
}

TEST(Exit, MeaningsTable) {
  const struct { int code; const char *meaning; } rows[] = {
      {0, "closed normally"},          {20, "a crash in the port's own code"},
      {21, "a crash in the game's code"}, {22, "a crash in a Forge plugin"},
      {23, "a crash in a mod's subsdk"},  {24, "a crash in an engine module"},
      {30, "can't start on this PC"},  {31, "closed to restart"},
      {25, "?"}, {1, "?"}, {-1, "?"},
  };
  for (const auto &row : rows) EXPECT_STREQ(rt_exit_meaning(row.code), row.meaning) << row.code;
}

// main, sdk, a mod's subsdk from the exefs folder, then a plugin.
static void set_modules() {
  const struct { const char *name; uint32_t base, size; } mods[] = {
      {"main", 0x200000, 0x200000}, {"sdk", 0x2400000, 0x100000}, {"subsdk0", 0x2500000, 0x10000}, {"plugin", 0x3200000, 0x10000}};
  g_nmodules = 0;
  for (const auto &m : mods) {
    guest_module &g = g_modules[g_nmodules++];
    memset(&g, 0, sizeof g);
    snprintf(g.name, sizeof g.name, "%s", m.name);
    g.base = m.base, g.image_size = m.size;
  }
  g_nexefs = 3;
}

TEST(Exit, BlameByGuestAddress) {
  set_modules();
  const struct { uint32_t address, expected; } rows[] = {
      {0x200000, 21},   {0x3ffffc, 21},   {0x2400010, 21},  {0x2500000, 23},   {0x250fffc, 23},
      {0x2510000, 7},   {0x3200010, 22},  {0x3300000, 22},  {0x3fffffc, 22},   {0x3000000, 7},
      {0x31ffffc, 7},   {0xF0100000, 22}, {0xF80ffffc, 22}, {0xF8100000, 7},   {0x100, 7},
  };
  for (const auto &row : rows) EXPECT_EQ(rt_blame_guest(row.address, 7), row.expected) << std::hex << row.address;
  g_nexefs = 4;  // the same module counted among the exefs modules is a mod's
  EXPECT_EQ(rt_blame_guest(0x3200010, 7), 23u);
  g_nmodules = 0;
}

TEST(Exit, BlameIsPerThread) {
  rt_blame(23);
  uint32_t other = 99;
  std::thread([&] { other = rt_blamed(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(rt_blamed(), 23u);
  rt_blame(0);
}

// Every stop of a guest instruction: its line, the exit line, the blame of the module that holds it.
TEST(Exit, GuestInstructionStops) {
  const struct {
    const char *what;
    void (*stop)(guest_cpu *);
    bool modules;
    const char *line;
    int code;
  } rows[] = {
      {"udf in the game", [](guest_cpu *c) { f_200100(c); }, true, "FATAL: undefined instruction / trap at 200100\n", 21},
      {"udf outside modules", [](guest_cpu *c) { f_200100(c); }, false, "FATAL: undefined instruction / trap at 200100\n", 20},
      {"udf in a mod", [](guest_cpu *c) { rt_udf(c, 0x2500040); }, true, "FATAL: undefined instruction / trap at 2500040\n", 23},
      {"thumb in a plugin", [](guest_cpu *c) { rt_thumb(c, 0x3200101); }, true, "FATAL: BLX to Thumb code at 3200101\n", 22},
      {"bkpt in the game", [](guest_cpu *c) { rt_bkpt(c, 0x1234, 0x200300); }, true, "FATAL: bkpt #4660 at 200300\n", 21},
  };
  for (const auto &row : rows) {
    child_result r = run_child([&] {
      if (!standin_start()) return 99;
      if (row.modules) set_modules();
      guest_cpu cpu;
      standin_fresh_cpu(&cpu);
      row.stop(&cpu);
      return 98;
    });
    EXPECT_EQ(r.exit_code, row.code) << row.what << "\n" << r.output;
    EXPECT_TRUE(r.has_line(row.line)) << row.what << "\n" << r.output;
    EXPECT_TRUE(r.has_line("host backtrace (guest functions are f_<addr>):\n")) << r.output;
    EXPECT_TRUE(r.has_line(exit_line(row.code, rt_exit_meaning(row.code)))) << r.output;
  }
}

TEST(Exit, UnsetBlameIsTheRuntimeAndNoGuestLinesWithoutAContext) {
  child_result r = run_child([]() -> int { rt_fatal_trace(); });
  EXPECT_EQ(r.exit_code, 20);
  EXPECT_TRUE(r.has_line(exit_line(20, "a crash in the port's own code"))) << r.output;
  EXPECT_FALSE(r.has_line("guest: ")) << r.output;
  child_result other = run_child([]() -> int {
    rt_blame(25);
    rt_fatal_trace();
  });
  EXPECT_EQ(other.exit_code, 25);
  EXPECT_TRUE(other.has_line(exit_line(25, "?"))) << other.output;
}

TEST(Exit, GuestRegistersOfTheCallingThread) {
  child_result r = run_child([]() -> int {
    // The trace reads the context of the calling guest thread, so the stop happens on one.
    plat_reserve_guest(g_guest_base, 1ull << 32);
    uint32_t entry = hle_register("<exit test thread>", [](guest_cpu *cpu) {
      for (int i = 0; i < 16; i++) cpu->r[i] = 0x1000 + (uint32_t)i;
      cpu->r[GUEST_SP] = 0x7fff0000, cpu->r[GUEST_LR] = 0x200044, cpu->target = 0x2400000;
      rt_blame(21);
      rt_fatal_trace();
    });
    thread_start(thread_new(entry, 0, 0x7fff0000, 44, 0));
    for (;;) pause();
  });
  EXPECT_EQ(r.exit_code, 21);
  const char *expected =
      "guest: sp=7fff0000 lr=00200044 (?+200044) pc=02400000\n"
      "  r0  00001000  r1  00001001  r2  00001002  r3  00001003\n"
      "  r4  00001004  r5  00001005  r6  00001006  r7  00001007\n"
      "  r8  00001008  r9  00001009  r10 0000100a  r11 0000100b\n"
      "  r12 0000100c  r13 7fff0000  r14 00200044  r15 0000100f\n"
      "[exit] code 21 (a crash in the game's code)\n";
  EXPECT_TRUE(r.has_line(expected)) << r.output;
}

// A real fault inside generated code names the function and blames the game; the same fault while the
// interpreter runs a plugin's code blames the plugin.
TEST(Exit, SegfaultInsideAGeneratedFunction) {
  const struct { uint32_t ip_pc; int code; } rows[] = {{0, 21}, {0x3200100, 22}};
  for (const auto &row : rows) {
    temp_dir dir;
    child_result r = run_child([&] {
      if (!standin_start()) return 99;
      plat_crash_report_in(dir.path.c_str());
      crash_handler_install();
      plat_protect(g_guest_base + 0x9000000, 0x10000, 0);
      guest_cpu cpu;
      standin_fresh_cpu(&cpu);
      cpu.r[0] = 0x9000010;
      g_ip_pc = row.ip_pc;
      f_200240(&cpu);
      return 98;
    });
    EXPECT_EQ(r.exit_code, row.code) << r.output;
    std::smatch m;
    std::regex report(R"(\n\*\*\* SIGSEGV \(code \d+, addr [0-9a-f]+\) accessing 0x[0-9a-f]+ \(guest 09000010\)\n    host pc [0-9a-f]+ \(f_200240\+([0-9a-f]+)\)\n    host lr [0-9a-f]+ \(.*\)\n)");
    ASSERT_TRUE(std::regex_search(r.output, m, report)) << r.output;
    EXPECT_LT(strtoul(m[1].str().c_str(), nullptr, 16), 0x100ul);
    EXPECT_TRUE(r.has_line(exit_line(row.code, rt_exit_meaning(row.code)))) << r.output;
    EXPECT_NE(read_file(dir / "CRASH.txt").find("FATAL SIGNAL: SIGSEGV"), std::string::npos);
  }
}

TEST(Exit, HostAddressesOutsideGeneratedCodeBlameTheRuntime) {
  ASSERT_TRUE(standin_start());
  EXPECT_EQ(rt_blame_host((uintptr_t)&f_200040 + 4), 21u);
  EXPECT_EQ(rt_blame_host((uintptr_t)&rt_blame_host), 20u);
  EXPECT_EQ(rt_blame_host((uintptr_t)&strlen), 20u);
  uintptr_t off = 0;
  EXPECT_STREQ(rt_host_fn_name((uintptr_t)&f_200080 + 3, &off), "f_200080");
  EXPECT_EQ(off, 3u);
}

struct destructor_noise {
  ~destructor_noise() { log_raw("static destructor ran\n"); }
};

TEST(Exit, ExitRunsHandlersButNoStaticDestructors) {
  child_result r = run_child([]() -> int {
    static destructor_noise noise;  // registered before the exit hook: must never run
    (void)noise;
    crash_handler_install();
    // The handlers see the status the process ends with.
    atexit([] { log_raw_printf("exit handler ran with status %d\n", rt_exit_status()); });
    rt_exit(31);
  });
  EXPECT_EQ(r.exit_code, 31);
  EXPECT_EQ(r.output, "[exit] code 31 (closed to restart)\nexit handler ran with status 31\n");
}

// What other threads are doing is finished before any exit handler or library clean-up runs, also those
// registered after it (a library's, made when it is first used).
TEST(Exit, FirstStepsRunBeforeEveryExitHandler) {
  child_result r = run_child([]() -> int {
    crash_handler_install();
    rt_exit_first([] { log_raw("first step one\n"); });
    atexit([] { log_raw("exit handler ran\n"); });
    rt_exit_first([] { log_raw("first step two\n"); });
    rt_exit(0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "[exit] code 0 (closed normally)\nfirst step one\nfirst step two\nexit handler ran\n");
}
