// The game's abort, exit and failed-check replacements: their report lines and exit codes, run in a child
// each since they end the process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/guest_cpu.h"
#include "os/loader/loader.h"
#include "os/loader/loader_deps.h"
#include "shell/abort.h"
#include "shell/plat.h"
#include "support/child.h"

// Runs each replacement in a child process and checks the exit code and the report lines it leaves
// behind. guest_fixture stands in for the guest's state: registers, a string area at kStrings and
// a stack at kStack, all offsets from g_guest_base. A case fills registers and stack words as the
// ARM calling convention would, calls the host function directly, and run() hands back the child's
// result. The last case also checks that looking up guest symbol names yields these same host
// functions.
static const uint32_t kStrings = 0x8000000, kStack = 0x8100000;

struct guest_fixture {
  guest_cpu cpu = {};
  guest_fixture() {
    // Reserving 4 GiB gives every 32-bit guest address a place behind g_guest_base; only the part
    // committed next is used here.
    plat_reserve_guest(g_guest_base, 1ull << 32);
    // These 2 MiB run up to 0x8200000, so they hold the strings and also the stack, with 1 MiB
    // above kStack for the stack arguments the cases write.
    plat_commit(g_guest_base + kStrings, 0x200000);
    cpu.r[GUEST_SP] = kStack;
    cpu.r[GUEST_LR] = 0x200100;
    cpu.excl_addr = 0xFFFFFFFF;
  }
  // Copies the terminator too and returns the guest address, so the result can go straight into a
  // register or a stack word.
  uint32_t text(uint32_t at, const std::string &s) {
    memcpy(g_guest_base + at, s.c_str(), s.size() + 1);
    return at;
  }
  void word(uint32_t at, uint32_t v) { memcpy(g_guest_base + at, &v, 4); }
};

// 99 is none of the codes the cases expect (0, 21, 22, 23), so a replacement that returned would
// show up as a wrong exit code.
static child_result run(const std::function<void(guest_fixture &)> &fn) {
  return run_child([&] {
    guest_fixture g;
    fn(g);
    return 99;  // the replacements never return
  });
}

TEST(Abort, VAbortImpl) {
  // No texts at all: "-" three times and no message line.
  child_result r = run([](guest_fixture &g) {
    hle__ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list(&g.cpu);
  });
  EXPECT_EQ(r.exit_code, 21) << r.output;
  EXPECT_TRUE(r.has_line("[abort] failed check: - in - (-:0)\n")) << r.output;
  EXPECT_FALSE(r.has_line("[abort] message")) << r.output;
  EXPECT_FALSE(r.has_line("[abort] result")) << r.output;

  // Texts, a result that hints at a file left open, and a format that must not be used as one.
  r = run([](guest_fixture &g) {
    g.cpu.r[0] = g.text(kStrings, "size > 0");
    g.cpu.r[1] = g.text(kStrings + 0x100, "Alloc");
    g.cpu.r[2] = g.text(kStrings + 0x200, "heap.cpp");
    g.cpu.r[3] = 42;
    // The low 9 bits hold the module and the bits above them the description: 0x327202 gives 2 and
    // 6457, printed as 2002-6457.
    g.word(kStrings + 0x300, 0x327202);
    // The first four arguments travel in r0 to r3 and the rest on the stack: the result pointer at
    // sp, the exception info at sp + 4 (left alone here) and the format at sp + 8.
    g.word(kStack, kStrings + 0x300);
    g.word(kStack + 8, g.text(kStrings + 0x400, "bad %s%n%x"));
    hle__ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list(&g.cpu);
  });
  EXPECT_EQ(r.exit_code, 21) << r.output;
  EXPECT_TRUE(r.has_line("[abort] failed check: size > 0 in Alloc (heap.cpp:42)\n")) << r.output;
  EXPECT_TRUE(r.has_line("[abort] result 00327202 (2002-6457)\n")) << r.output;
  EXPECT_TRUE(r.has_line("[abort] message: bad %s%n%x\n")) << r.output;
  EXPECT_TRUE(r.has_line("[abort] (no file is open for writing on the host side)\n")) << r.output;

  // An unterminated text is cut at 199 characters.
  r = run([](guest_fixture &g) {
    memset(g_guest_base + kStrings, 'A', 0x1000);
    g.cpu.r[0] = kStrings;
    hle__ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list(&g.cpu);
  });
  EXPECT_TRUE(r.has_line("[abort] failed check: " + std::string(199, 'A') + " in -")) << r.output;
}

TEST(Abort, ExitCodesFollowTheCaller) {
  struct row {
    const char *name;
    uint32_t code, lr;
    int expect;
  } rows[] = {
      {"exit(0) from anywhere", 0, 0x2810, 0},
      {"exit(1) from game code", 1, 0x200100, 21},
      {"exit(1) from a mod's module", 1, 0x2800100, 23},
      {"exit(1) from a plugin's area", 1, 0x3300000, 22},
  };
  for (const row &c : rows) {
    // The return address picks the code for exit(1): 0x200100 lies in main (0x200000 to
    // 0x1200000), 0x2800100 in the third module, and 0x3300000 in none of the three.
    child_result r = run([&](guest_fixture &g) {
      // main, sdk and one mod's module from the exefs folder.
      const uint32_t bases[3][2] = {{0x200000, 0x1000000}, {0x2400000, 0x400000}, {0x2800000, 0x10000}};
      for (int i = 0; i < 3; i++) {
        g_modules[i].base = bases[i][0];
        g_modules[i].image_size = bases[i][1];
      }
      g_nexefs = 3;
      // The count is stored last, with release order, so a reader that sees 3 also sees the filled
      // entries.
      __atomic_store_n(&g_nmodules, 3, __ATOMIC_RELEASE);
      g.cpu.r[0] = c.code;
      g.cpu.r[GUEST_LR] = c.lr;
      hle_exit(&g.cpu);
    });
    EXPECT_EQ(r.exit_code, c.expect) << c.name << "\n" << r.output;
    EXPECT_TRUE(r.has_line("[abort] exit(" + std::to_string(c.code) + ")\n")) << c.name;
  }
}

TEST(Abort, ExitFromTheGamesErrorRoutine) {
  child_result r = run([](guest_fixture &g) {
    g.cpu.r[0] = 3;
    // This return address marks the call as coming from the error routine; the report then takes
    // the text from sp + 4 and the routine's own caller from sp + 1044.
    g.cpu.r[GUEST_LR] = 0xA3E1C8;
    g.text(kStack + 4, "Communication error 2618-0513");
    g.word(kStack + 1044, 0x5F00C4);
    hle_exit(&g.cpu);
  });
  EXPECT_EQ(r.exit_code, 21) << r.output;
  EXPECT_TRUE(r.has_line("[abort] the game's error: Communication error 2618-0513 (called from 5f00c4)\n")) << r.output;
}

TEST(Abort, AbortAndTheReplacementTable) {
  child_result r = run([](guest_fixture &g) { hle_abort(&g.cpu); });
  EXPECT_EQ(r.exit_code, 21) << r.output;
  EXPECT_TRUE(r.has_line("[exit] code 21 (a crash in the game's code)")) << r.output;
  EXPECT_EQ(hle_lookup_impl("abort"), &hle_abort);
  EXPECT_EQ(hle_lookup_impl("exit"), &hle_exit);
  EXPECT_EQ(hle_lookup_impl("_ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list"),
            &hle__ZN2nn4diag6detail10VAbortImplEPKcS3_S3_iPKNS_6ResultEPKNS_2os17UserExceptionInfoES3_St9__va_list);
}
