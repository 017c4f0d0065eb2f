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
  for (const char *file : {"main.c", "kernel_cases.c", "ipc_cases.c", "fs_cases.c", "hid_cases.c"}) {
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

// The same title through the real vornrecomp, its window and renderer, with the end-to-end form of the
// generated code (no function at all: every guest function runs in the interpreter). The services answer
// the title as they answer the game.
TEST(GuestTitle, VornrecompRunsTheTitleInTheInterpreter) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves;
  child_result r = run_program({VORN_BINARY, k_guest},
                               {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                "VORN_INFLATE=game",
                                "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_interp.so"},
                               "", 120);
  std::string log = read_file(home.path + "/VORNRecomp/log.txt");
  EXPECT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  EXPECT_FALSE(r.has_line("[guest] FAIL") || log.find("[guest] FAIL") != std::string::npos) << log;
  for (const std::string &name : title_cases()) EXPECT_NE(log.find("[guest] ok " + name + "\n"), std::string::npos) << name;
  for (const char *line : {"[guest] ok all_cases\n", "[sm] GetService lm\n", "[lm] hello from the title!\n",
                           "[nvn] device initialized\n", "[exit] code 0 (closed normally)\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
