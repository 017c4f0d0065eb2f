// The test title end to end: the headless runner loads the title's main and sdk, and the guest program
// runs its table of cases in the interpreter on the kernel; every case must report ok, and the program
// must end through ExitProcess with code 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/child.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

// The case names, read from the title's own sources so that a case added there is checked here too.
std::vector<std::string> title_cases() {
  std::vector<std::string> names;
  for (const char *file : {"main.c", "kernel_cases.c", "ipc_cases.c", "fs_cases.c"}) {
    std::istringstream src(read_file(std::string(VORN_SOURCE_DIR) + "/tests/guest/" + file));
    for (std::string line; std::getline(src, line);) {
      size_t at = line.find("{\"");
      if (at != std::string::npos && line.find(", case_") != std::string::npos)
        names.push_back(line.substr(at + 2, line.find('"', at + 2) - at - 2));
    }
  }
  return names;
}

TEST(GuestTitle, EveryCaseReportsOkAndTheProgramExitsWithZero) {
  temp_dir saves;  // the title writes a save
  child_result r = run_program({k_guest + "/guest_runner", k_guest + "/exefs"},
                               {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path}, "", 60);
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(r.has_line("[guest] FAIL")) << r.output;
  std::vector<std::string> cases = title_cases();
  ASSERT_FALSE(cases.empty());
  for (const std::string &name : cases) EXPECT_TRUE(r.has_line("[guest] ok " + name + "\n")) << name << "\n" << r.output;
  EXPECT_TRUE(r.has_line("[guest] ok all_cases\n")) << r.output;
  EXPECT_TRUE(r.has_line("[lm] hello from the title!\n")) << r.output;  // the game's log through lm
  EXPECT_TRUE(r.has_line("main thread: prio 40, stack 0x80000\n")) << r.output;
  EXPECT_TRUE(r.has_line("init sdk (DT_INIT 24")) << r.output;  // the sdk's DT_INIT runs its own array
  EXPECT_TRUE(r.has_line(", 1 init_array entries)\n")) << r.output;
  EXPECT_TRUE(r.has_line("init main (DT_INIT 0, 1 init_array entries)\n")) << r.output;
}

}  // namespace
