// Backtraces, symbol names and boxes, checked against addr2line and the dynamic loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <regex>
#include <sstream>

#include "shell/plat.h"
#include "shell/plat_internal.h"
#include "support/child.h"

// Checks crash diagnostics by running them in child processes and comparing the captured output
// with an independent source. Two nested functions with plain C names give the backtrace known
// frames, whose offsets are then passed to addr2line. Symbol lookup is compared with what the
// dynamic loader reports. The box cases cover the text printed when there is no window, and the
// line breaking of messages.
extern "C" __attribute__((noinline)) void vorn_bt_leaf() {
  plat_print_backtrace();
  // A statement after the call keeps it from becoming a tail jump, which would drop this
  // function's frame from the backtrace.
  asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline)) void vorn_bt_middle() {
  vorn_bt_leaf();
  asm volatile("" ::: "memory");
}

TEST(Backtrace, ExecutableFramesResolveWithAddr2line) {
  child_result r = run_child([] {
    vorn_bt_middle();
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0);
  // The groups are the frame number, a 16-digit address, the module name and the hexadecimal
  // offset within that module.
  std::regex line_re(R"(  #(\d+) *([0-9a-f]{16}) (\S+)\+([0-9a-f]+))");
  std::stringstream ss(r.output);
  std::string line, offsets;
  bool libc = false;
  int frames = 0;
  while (std::getline(ss, line)) {
    std::smatch m;
    // Other output of the child is passed over; only whole lines of this shape count as frames.
    if (!std::regex_match(line, m, line_re)) continue;
    frames++;
    // Only the program's own frames are collected, since addr2line is given just this one
    // executable to resolve them in.
    if (m[3] == "vornrecomp") offsets += " 0x" + m[4].str();
    if (m[3] == "libc.so.6") libc = true;
  }
  EXPECT_GE(frames, 3) << r.output;
  EXPECT_TRUE(libc) << "a frame inside libc names libc.so.6:\n" << r.output;
  char exe[1024];
  ASSERT_TRUE(plat_exe_path(exe, sizeof exe));
  // With -f addr2line prints function names as well as source positions, and one run takes all the
  // offsets. The quotes keep a path with blanks in one piece.
  std::string cmd = std::string("addr2line -f -e '") + exe + "'" + offsets;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string names;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) names += buf;
  pclose(p);
  EXPECT_NE(names.find("plat_print_backtrace"), std::string::npos) << names;
  EXPECT_NE(names.find("vorn_bt_leaf"), std::string::npos) << names;
  EXPECT_NE(names.find("vorn_bt_middle"), std::string::npos) << names;
}

TEST(Backtrace, SymbolNamesSharedLibrariesOnly) {
  uintptr_t off = 1;
  EXPECT_EQ(plat_symbol((void *)&vorn_bt_leaf, &off), nullptr);  // the program itself
  void *fn = dlsym(RTLD_DEFAULT, "strlen");
  ASSERT_NE(fn, nullptr);
  const char *name = plat_symbol(fn, &off);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "libc.so.6");
  Dl_info di;
  ASSERT_TRUE(dladdr(fn, &di));
  // The offset counts from the address at which the library was loaded, so it does not depend on
  // where that was.
  EXPECT_EQ(off, (uintptr_t)fn - (uintptr_t)di.dli_fbase);
  // Address 16 belongs to no loaded module, and a caller that does not want the offset may pass
  // null.
  EXPECT_EQ(plat_symbol((void *)16, nullptr), nullptr);
}

TEST(Boxes, ErrorBoxBeforeTheWindowOnlyLogs) {
  child_result r = run_child([] {
    plat_error_box("Something to fix");
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "\n*** Something to fix\n");
}

TEST(Boxes, FatalNoticeOnlyWhenTheLogIsOurs) {
  temp_dir t;
  child_result quiet = run_child([] {
    g_own_log = false;
    plat_fatal_notice();
    plat_edr_layer(true);  // no window: nothing
    return 0;
  });
  EXPECT_EQ(quiet.output, "");
  child_result told = run_child([&] {
    // The message names the user folder, so the variable is set to make its text predictable.
    setenv("XDG_DATA_HOME", t.path.c_str(), 1);
    g_own_log = true;
    plat_fatal_notice();
    return 0;
  });
  EXPECT_EQ(told.output, "\n*** The game stopped because of an error. Check log.txt in " + t.path + "/VORNRecomp.\n");
}

// The error box's text is broken into lines no longer than the box: at blanks, a long path after a "/",
// a word without either at the width, never inside a character; the words themselves are kept.
TEST(Boxes, TextIsWrappedToTheBoxWidth) {
  // All rows use a width of 10. "one two" has 7 characters and " three" would make 13, so the line
  // breaks there, while "three four" fits exactly. A word too long for a line first moves to a new
  // one: "in /home/" would fit in 9, yet "/home/" starts its own line.
  const struct {
    const char *what;
    std::string in, out;
  } rows[] = {
      {"short", "Short one.", "Short one."},
      {"at blanks", "one two three four five", "one two\nthree four\nfive"},
      {"a line break kept", "one\ntwo three four", "one\ntwo three\nfour"},
      {"blanks around a break go", "one two    three", "one two\nthree"},
      {"a long path after a slash", "in /home/someone/abcdef", "in\n/home/\nsomeone/\nabcdef"},
      {"a word without a slash", "abcdefghijklmnopqrstuvw", "abcdefghij\nklmnopqrst\nuvw"},
      {"characters counted, not bytes", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"a blank too many", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"a long word of characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n\xc3\xa9"},
  };
  for (const auto &row : rows) {
    char out[256];
    plat_wrap_text(row.in.c_str(), out, sizeof out, 10);
    EXPECT_EQ(std::string(out), row.out) << row.what;
  }
  // A buffer too small keeps whole characters only.
  char small[6];
  // "ab" and the first two-byte character take 4 bytes. The second would need 6 plus the
  // terminator, one more than the buffer has, so it is left out whole.
  plat_wrap_text("ab\xc3\xa9\xc3\xa9", small, sizeof small, 10);
  EXPECT_STREQ(small, "ab\xc3\xa9");
}
