// The plugin host's log and formatter: guest-varargs layouts (register pairs, the 8-aligned stack slot,
// no register after the stack), the conversions against host snprintf, unknown letters ending the text,
// the three plugin log calls with their cuts, and Forge's settings file as a table of texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "core/guest_cpu.h"
#include "core/hle.h"
#include "mods/forge.h"
#include "os/kernel/kernel.h"
#include "os/loader/loader_fixture.h"
#include "support/arm_guest.h"
#include "support/child.h"

namespace {

constexpr uint32_t kStack = 0x210000, kText = 0x218000;

void memory() {
  static bool ready = [] {
    arm_guest_window();  // the one window of the process, which arm_load uses too
    kernel_map_region(0x210000, 0x10000, MEM_DATA, PERM_RW);
    return true;
  }();
  (void)ready;
  memset(g_guest_base + 0x210000, 0, 0x10000);
}

void put_word(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
void put_text(uint32_t a, const char *s) { memcpy(g_guest_base + a, s, strlen(s) + 1); }

std::string fmt_guest(const char *format, std::initializer_list<uint32_t> regs, std::initializer_list<uint32_t> stack,
                      int first = 0, size_t size = 1024) {
  forge_args a{};
  int i = 0;
  for (uint32_t r : regs) a.r[i++] = r;
  a.next = first;
  a.stack = kStack;
  uint32_t s = kStack;
  for (uint32_t w : stack) put_word(s, w), s += 4;
  std::string out(size, '\0');
  size_t n = gformat(out.data(), size, format, &a);
  EXPECT_EQ(n, strlen(out.c_str()));
  return out.c_str();
}

uint32_t lo(uint64_t v) { return (uint32_t)v; }
uint32_t hi(uint64_t v) { return (uint32_t)(v >> 32); }
uint64_t dbits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

TEST(ForgeFormat, VariadicLayoutOfTheGuest) {
  memory();
  put_text(kText, "hunter");
  const uint64_t big = 0x123456789ABCDEF0ull;
  struct row {
    const char *format;
    std::initializer_list<uint32_t> regs, stack;
    int first;
    std::string want;
  } rows[] = {
      // forge_log: format in r1, a leading 64-bit value in the pair r2:r3
      {"%lld", {0, 0, lo(big), hi(big)}, {}, 2, "1311768467463790320"},
      // 32-bit in r2, then the 64-bit value from the stack at the next 8-aligned word
      {"%d %llx", {0, 0, 7, 0xDEAD}, {lo(big), hi(big)}, 2, "7 123456789abcdef0"},
      // after a value from the stack, no register is used again
      {"%d %lld %d", {0, 0, 1, 0}, {lo(5), hi(5), 9}, 2, "1 5 9"},
      // a pair skips an odd register
      {"%d %lld", {1, 0, lo(big), hi(big)}, {}, 0, "1 1311768467463790320"},
      {"%f", {0, 0, lo(dbits(2.5)), hi(dbits(2.5))}, {}, 2, "2.500000"},
      {"%c", {65}, {}, 0, "A"},
      {"%5c|", {65}, {}, 0, "A|"},
      {"%s|%s", {kText, 0}, {}, 0, "hunter|(null)"},
      {"%-8s|%.3s", {kText, kText}, {}, 0, "hunter  |hun"},
      {"%p", {0x1234}, {}, 0, "0x1234"},
      {"%*d|%-*d|%.*f", {5, 42, 4, 7}, {3, 0, lo(dbits(1.0)), hi(dbits(1.0))}, 0, "   42|7   |1.000"},
      {"%d", {0xFFFFFFFF}, {}, 0, "-1"},
      {"%u %x %X %o", {0xFFFFFFFF, 255, 255, 8}, {}, 0, "4294967295 ff FF 10"},
      {"%hd", {70000}, {}, 0, "70000"},
      {"100%%", {}, {}, 0, "100%"},
      // unknown letters end the text just before their '%', so %n never writes
      {"a%nb%d", {1}, {}, 0, "a"},
      {"x%qy", {}, {}, 0, "x"},
      {"end%", {}, {}, 0, "end"},
      {"end%-08", {}, {}, 0, "end"},
      {"", {}, {}, 0, ""},
  };
  for (const row &r : rows) EXPECT_EQ(fmt_guest(r.format, r.regs, r.stack, r.first), r.want) << r.format;
}

TEST(ForgeFormat, MatchesHostSnprintfAndItsLimits) {
  memory();
  char want[512];
  snprintf(want, sizeof want, "%+08.3f %#x %-6lld|%e %G", -3.14159, 0xBEEFu, -12345678901ll, 1e-300, 6.02e23);
  uint64_t a = dbits(-3.14159), b = (uint64_t)-12345678901ll, c = dbits(1e-300), d = dbits(6.02e23);
  EXPECT_EQ(fmt_guest("%+08.3f %#x %-6lld|%e %G", {lo(a), hi(a), 0xBEEF, 0}, {lo(b), hi(b), lo(c), hi(c), lo(d), hi(d)}),
            want);
  // the output is cut to size - 1; a size below 2 gives ""
  EXPECT_EQ(fmt_guest("abcdef", {}, {}, 0, 4), "abc");
  EXPECT_EQ(fmt_guest("abcdef", {}, {}, 0, 1), "");
  // one converted piece is at most 511 characters
  EXPECT_EQ(fmt_guest("%600d", {1}, {}).size(), 511u);
  // a negative precision counts as none, "%.f" as 0; a huge width costs no more than a piece
  uint64_t h = dbits(1.5);
  EXPECT_EQ(fmt_guest("%.*f|%.f", {(uint32_t)-1, 0, lo(h), hi(h)}, {lo(h), hi(h)}), "1.500000|2");
  EXPECT_EQ(fmt_guest("%99999999999d", {1}, {}), std::string(511, ' '));
  // unmapped strings print empty
  EXPECT_EQ(fmt_guest("[%s]", {0x7F000000}, {}), "[]");
}

// Real call sites: forge_log(1, format, ...) compiled by arm-none-eabi-gcc as plugins are (soft-float
// calling convention) and run under qemu-arm, with forge_log a recorder of r0-r3, sp and the stack. Those
// words, fed to gformat with the caller's image in guest memory, must give host snprintf's text for the
// same values. A row whose format has an unknown conversion gives the text before it.
struct call_row {
  const char *format;   // as the caller passes it
  const char *args;     // the caller's argument list, C text shared by both sides
  std::function<std::string()> host;
};
template <typename... A> std::string host_text(const char *format, A... args) {
  char out[1024];
  snprintf(out, sizeof out, format, args...);
  return out;
}
#define ROW(format, ...) {format, #__VA_ARGS__, [] { return host_text(format, __VA_ARGS__); }}
// the text up to the unknown conversion (the host is given only what comes before it)
#define CUT(format, before, ...) {format, #__VA_ARGS__, [] { return host_text(before, __VA_ARGS__); }}

enum : uint32_t { kCallers = 0x400000, kCapWords = 4 + 1 + 40, kCallStack = 0x218800 };

std::string callers_source(const std::vector<call_row> &rows) {
  std::ostringstream s;
  s << "typedef unsigned u32;\nvoid forge_log(int level, const char *format, ...);\nu32 cap[" << kCapWords
    << "];\nunsigned long long stack[2048];\nvoid run_case(u32 k) {\n  switch (k) {\n";
  for (size_t k = 0; k < rows.size(); k++)
    s << "  case " << k << ": forge_log(1, \"" << rows[k].format << "\", " << rows[k].args << "); break;\n";
  s << "  }\n}\n" << arm_c_case_main(rows.size()) << "__asm__(\".text\\n.global _start\\n_start:\\n  ldr sp, =stack + 16384\\n  bl cmain\\n"
       ".global forge_log\\nforge_log:\\n  push {r4-r6}\\n  ldr r4, =cap\\n  stmia r4!, {r0-r3}\\n"
       "  add r5, sp, #12\\n  str r5, [r4], #4\\n  mov r6, #40\\n"
       "1: ldr r0, [r5], #4\\n  str r0, [r4], #4\\n  subs r6, r6, #1\\n  bne 1b\\n  pop {r4-r6}\\n  bx lr\\n.ltorg\\n\");\n";
  return s.str();
}

TEST(ForgeFormat, WhatRealArmCallersPassGivesHostSnprintfsText) {
  const std::vector<call_row> rows = {
      ROW("%lld", 1311768467463790320ll),
      ROW("%d %llx", 7, 0x123456789abcdef0ull),
      ROW("%d %lld %d", 1, -5ll, 9),
      ROW("%f", 2.5),
      ROW("%d %f", 3, -0.125),
      ROW("%d %d %f %d", 1, 2, 1e10, 4),
      ROW("%c%c", 'A', 'z'),
      ROW("%s|%-8s|%.3s|%8.2s", "hunter", "ab", "truncate", "xyz"),
      ROW("%*d|%-*d|%.*f", 5, 42, 4, 7, 3, 1.0),
      ROW("%u %x %X %o %#o %#X", 0xFFFFFFFFu, 255u, 255u, 8u, 8u, 0xBEEFu),
      ROW("%ld %lu %li", (long)-5, (unsigned long)7, (long)123456),
      ROW("%+08.3f %#x %-6lld|%e %G", -3.14159, 0xBEEFu, -12345678901ll, 1e-300, 6.02e23),
      ROW("%g %g %a %A %E", 0.0001, 123456789.0, 1.5, -0.75, 2.0),
      ROW("%llu %lld %lld", 18446744073709551615ull, (long long)(-9223372036854775807ll - 1), 0ll),
      ROW("%d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8),
      ROW("%d %d %d %lld %d", 1, 2, 3, 0x1122334455667788ll, 5),
      ROW("%f %f %f", 1.0, 2.0, 3.0),
      ROW("% d|%+d|%05d|%-5d|%x", 42, 42, 42, 42, 0u),
      ROW("100%% %s", "done"),
      CUT("%d before %n after %d", "%d before ", 1, 2),
      CUT("%lld then %q", "%lld then ", 77ll),
      CUT("%s%k", "%s", "text"),
  };
  memory();
  temp_dir dir;
  write_file(dir / "callers.c", callers_source(rows));
  child_result cc = run_program({"arm-none-eabi-gcc", "-O2", "-marm", "-march=armv7-a", "-mfloat-abi=soft",
                                 "-ffreestanding", "-nostdlib", "-fno-builtin", "-c", "-o", dir / "callers.o",
                                 dir / "callers.c"});
  ASSERT_EQ(cc.exit_code, 0) << cc.output;
  child_result ld = run_program({"ld.lld", "-static", "-Ttext", "0x400000", "-e", "_start", "-o", dir / "callers.elf",
                                 dir / "callers.o"});
  ASSERT_EQ(ld.exit_code, 0) << ld.output;
  bool ok = false;
  std::string images = arm_qemu(dir / "callers.elf", &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(images.size(), rows.size() * kCapWords * 4);
  arm_elf img = arm_load(dir / "callers.elf");
  ASSERT_TRUE(img.ok) << img.error;
  static bool mapped = (kernel_map_region(kCallers, 0x40000, MEM_DATA, PERM_RW), true);
  (void)mapped;
  for (size_t k = 0; k < rows.size(); k++) {
    const uint32_t *cap = reinterpret_cast<const uint32_t *>(images.data() + k * kCapWords * 4);
    EXPECT_EQ(cap[0], 1u);
    char format[512];
    forge_gstr(format, 511, cap[1]);
    EXPECT_STREQ(format, rows[k].format);
    // the stack image at an address of the caller's alignment
    uint32_t sp = kCallStack + (cap[4] & 7);
    memcpy(g_guest_base + sp, cap + 5, 40 * 4);
    forge_args a{};
    memcpy(a.r, cap, 16);
    a.next = 2;
    a.stack = sp;
    char out[1024];
    gformat(out, sizeof out, format, &a);
    EXPECT_EQ(out, rows[k].host()) << rows[k].format << " (" << rows[k].args << ")";
  }
}

// Guest strings stop at the NUL, at the limit or before the first unmapped byte (the first byte and each new
// page are checked); null and unmapped give "".
TEST(ForgeGuest, StringsAndMissingGameSymbols) {
  memory();
  put_text(kText, "hunter2");
  memcpy(g_guest_base + 0x21FFFC, "abcd", 4);  // the next page is not mapped
  struct row {
    uint32_t address;
    size_t limit;
    const char *want;
  } rows[] = {{kText, 255, "hunter2"}, {kText, 3, "hun"}, {0x21FFFC, 255, "abcd"}, {0, 255, ""}, {0x7F000000, 255, ""}};
  for (const row &r : rows) {
    char out[256];
    EXPECT_EQ(forge_gstr(out, r.limit, r.address), strlen(r.want)) << std::hex << r.address;
    EXPECT_STREQ(out, r.want) << std::hex << r.address;
  }
  // A missing game symbol is told once per name for the first 16 names, then at every miss.
  child_result c = run_child([] {
    for (int round = 0; round < 2; round++)
      for (int i = 0; i < 17; i++) {
        char name[32];
        snprintf(name, sizeof name, "missing_%d", i);
        if (gsym(name)) return 1;
      }
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  auto count = [&](const std::string &name) {
    std::string line = "[forge] the game has no " + name + ": the Forge call that needs it fails\n";
    int n = 0;
    for (size_t at = 0; (at = c.output.find(line, at)) != std::string::npos; at++) n++;
    return n;
  };
  for (int i = 0; i < 16; i++) EXPECT_EQ(count("missing_" + std::to_string(i)), 1) << i;
  EXPECT_EQ(count("missing_16"), 2);
}

struct plugin_call {
  guest_cpu cpu{};
  std::string run(const char *sym) {
    host_fn fn = hle_lookup_impl(sym);
    EXPECT_NE(fn, nullptr) << sym;
    testing::internal::CaptureStderr();
    if (fn) fn(&cpu);
    return testing::internal::GetCapturedStderr();
  }
};

TEST(ForgeLog, PluginCallsWithTheirLevelsAndCuts) {
  memory();
  forge_set_level(FORGE_INFO);
  plugin_call c;
  c.cpu.r[GUEST_SP] = kStack;
  put_text(kText, "frame %lld at %.1f\n\n");
  c.cpu.r[0] = FORGE_WARN, c.cpu.r[1] = kText, c.cpu.r[2] = 7, c.cpu.r[3] = 0;
  uint64_t half = dbits(0.5);
  put_word(kStack, lo(half)), put_word(kStack + 4, hi(half));
  EXPECT_EQ(c.run("forge_log"), "[forge] [WARN] frame 7 at 0.5\n");
  c.cpu.r[0] = FORGE_DEBUG;
  EXPECT_EQ(c.run("forge_log"), "");
  c.cpu.r[0] = (uint32_t)-1;
  EXPECT_EQ(c.run("forge_log"), "");
  c.cpu.r[0] = 9;
  EXPECT_EQ(c.run("forge_log"), "[forge] frame 7 at 0.5\n");
  // a plugin's line is escaped: it cannot start a line of its own
  put_text(kText, "a\nFATAL: b");
  c.cpu.r[0] = FORGE_ERROR;
  EXPECT_EQ(c.run("forge_log"), "[forge] [ERROR] a\\nFATAL: b\n");
  // prefix and text together at most 519 characters
  std::string longf(700, 'x');
  put_text(kText, longf.c_str());
  std::string line = c.run("forge_log");
  EXPECT_EQ(line, "[forge] [ERROR] " + std::string(519 - 8, 'x') + "\n");
  // the trace is written whatever the level; its arguments start at r1
  forge_set_level(FORGE_ERROR);
  put_text(kText, "trace %d");
  c.cpu.r[0] = kText, c.cpu.r[1] = 3;
  EXPECT_EQ(c.run("forge_log_trace"), "[forge] [DEBUG] trace 3\n");
  EXPECT_EQ(c.run("forge_log_getLevel"), "");
  EXPECT_EQ(c.cpu.r[0], (uint32_t)FORGE_ERROR);
  testing::internal::CaptureStderr();
  flog(FORGE_WARN, "hidden");
  flog(FORGE_ERROR, "shown %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[forge] [ERROR] shown 1\n");
  forge_set_level(FORGE_INFO);
}

TEST(ForgeConfig, FileTexts) {
  struct row {
    std::string text;
    bool ok;
    int level, key;
    float size;
  } rows[] = {
      {"", true, 1, 73, 12.0f},
      {"[log]\nlevel = debug\n", true, 0, 73, 12.0f},
      {"[LOG]\nLEVEL=Warn", true, 2, 73, 12.0f},
      {"[MENU]\nkey = 0x49 ; the Insert key\n", true, 1, 73, 12.0f},
      {"[menu]\nkey = 010\nfont_size = '14'\n", true, 1, 8, 14.0f},
      {"[menu]\nfont_size=\"16.5\" # big\n", true, 1, 73, 16.5f},
      {"[menu]\nmenu\n", false, 1, 73, 12.0f},
      {"[log]\nlevel = debug\n=value\n", false, 1, 73, 12.0f},
      {"[log]\nlevel = ''\n", true, 3, 73, 12.0f},
      {"[log]\nlevel = \"\"\n", true, 3, 73, 12.0f},
      {"[log]\nlevel = loud\n", true, 3, 73, 12.0f},
      {"[log]\nlevel =\n", true, 3, 73, 12.0f},
      {"[log]\nlevel = ;debug\n", true, 3, 73, 12.0f},
      {"\xEF\xBB\xBF[log]\nlevel=debug\n", true, 0, 73, 12.0f},
      {"  # comment\n; another\n\n[log]\r\n  level = error  \r\n", true, 3, 73, 12.0f},
      {"[log]\nlev\\\nel = de\\\nbug\n", true, 0, 73, 12.0f},
      {"[menu]\n[]\nkey = 5\n", true, 1, 5, 12.0f},
      {"[ menu ]\nkey = 6\n[other]\nkey = 7\n", true, 1, 6, 12.0f},
      {"[log]\nlevel = debug\n" + std::string(1023, '#') + "\n", true, 0, 73, 12.0f},
      {"[log]\nlevel = debug\n" + std::string(1024, '#') + "\n", false, 1, 73, 12.0f},
      {"[log]\nlevel = debug\n" + std::string(1024, '#'), true, 0, 73, 12.0f},
  };
  for (const row &r : rows) {
    forge_config c;
    EXPECT_EQ(forge_config_parse(r.text.data(), r.text.size(), &c), r.ok) << r.text.substr(0, 60);
    EXPECT_EQ(c.level, r.level) << r.text.substr(0, 60);
    EXPECT_EQ(c.menu_key, r.key) << r.text.substr(0, 60);
    EXPECT_EQ(c.font_size, r.size) << r.text.substr(0, 60);
  }
}

TEST(ForgeConfig, EnvironmentLevel) {
  setenv("VORN_FORGE_LOG", "WARN", 1);
  EXPECT_TRUE(forge_env_level());
  EXPECT_EQ(forge_level(), FORGE_WARN);
  setenv("VORN_FORGE_LOG", "chatty", 1);
  EXPECT_FALSE(forge_env_level());
  EXPECT_EQ(forge_level(), FORGE_WARN);
  unsetenv("VORN_FORGE_LOG");
  forge_set_level(FORGE_INFO);
}

}  // namespace
