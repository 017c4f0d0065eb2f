// The whole road through the real vornrecomp: the road title's ARM modules in a game folder named on the
// command line and their generated code loaded from VORN_GAME_LIB. Start-up runs to its end: the
// generated nn::init::Start calls the two module initialisers it gets in r2/r3, whose init_array entries
// mark a line in guest memory, writes the line through OutputDebugString and ends through ExitProcess.
// The headless runner interprets the same modules and must write the same line.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include "road_addrs.h"
#include "support/child.h"
#include "support/game_files.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";
const std::string k_lib = std::string(VORN_STANDIN_DIR) + "/vorngame_road.so";
const char k_line[] = "[guest] road markers: SM\n";

// A game folder holding exefs/main, exefs/sdk (the given build of it) and a main.npdm.
struct road_game {
  temp_dir dir;
  explicit road_game(const char *sdk) {
    std::string exefs = dir.path + "/exefs";
    mkdir(exefs.c_str(), 0755);
    write_file(exefs + "/main", read_file(k_guest + "/road_main.nso"));
    write_file(exefs + "/sdk", read_file(k_guest + "/" + sdk));
    write_npdm(exefs + "/main.npdm", 40, 0x20000);
  }
  std::string exefs() const { return dir.path + "/exefs"; }
};

struct road_user {
  temp_dir home;
  std::vector<std::string> env(std::initializer_list<std::string> more = {}) const {
    std::vector<std::string> e = {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path + "/xdg", "VORN_GAME_LIB=" + k_lib,
                                  std::string("DISPLAY=") + getenv("DISPLAY")};
    e.insert(e.end(), more);
    return e;
  }
  std::string log() const { return read_file(home.path + "/xdg/VORNRecomp/log.txt"); }
};

std::string hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08x", v);
  return b;
}

// Each text must be in the log, after the one before it.
void expect_in_order(const std::string &log, const std::vector<std::string> &texts) {
  size_t at = 0;
  for (const std::string &t : texts) {
    size_t p = log.find(t, at);
    EXPECT_NE(p, std::string::npos) << "missing or out of order: " << t << "\n" << log;
    if (p != std::string::npos) at = p + t.size();
  }
}

#define NEEDS_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "ui_init opens a real window: needs an X display (scripts/test runs under xvfb-run)"

TEST(Road, StartUpRunsToTheGuestsExitProcess) {
  NEEDS_DISPLAY();
  road_game game("road_sdk.nso");
  road_user u;
  // The tracer reports every entry of a generated function: which ones ran, in what order, and the lr
  // and r0 their prologues saw.
  child_result r = run_program({VORN_BINARY, game.dir.path}, u.env({"VORN_FNTRACE=200000-2800000:100"}), "", 60);
  std::string log = u.log();
  EXPECT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  expect_in_order(log, {
      "VORN Recomp ",
      "[gamelib] " + k_lib + " (1 + 3 functions)\n",
      "main thread: prio 40, stack 0x20000\n",
      " " + hex8(ROAD_START) + " from 00000000 r0=",
      "init sdk (DT_INIT 0, 1 init_array entries)\n",
      " " + hex8(ROAD_SDK_INIT) + " from 00000000 r0=",
      " " + hex8(ROAD_MARK) + " from 00000000 r0=" + hex8(ROAD_STATE) + "\n",
      "init main (DT_INIT 0, 1 init_array entries)\n",
      " " + hex8(ROAD_MAIN_INIT) + " from 00000000 r0=",
      " " + hex8(ROAD_MARK) + " from 00000000 r0=" + hex8(ROAD_STATE) + "\n",
      k_line,
      "[exit] code 0 (closed normally)",
  });
  EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
}

TEST(Road, TheInterpreterWritesTheSameLine) {
  road_game game("road_sdk.nso");
  child_result r = run_program({k_guest + "/guest_runner", game.exefs()}, {}, "", 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line(k_line)) << r.output;
}

TEST(Road, ModulesWithoutStartEndFatally) {
  NEEDS_DISPLAY();
  road_game game("road_sdk_nostart.nso");
  road_user u;
  child_result r = run_program({VORN_BINARY, game.dir.path}, u.env(), "", 60);
  std::string log = u.log();
  EXPECT_FALSE(r.timed_out) << log;
  // Nothing blamed the game: the fatal trace ends with the runtime's code.
  EXPECT_EQ(r.exit_code, 20) << log;
  expect_in_order(log, {"[gamelib] " + k_lib + " (1 + 3 functions)\n", "main thread: prio 40, stack 0x20000\n",
                        "FATAL: nn::init::Start not found\n", "[exit] code 20 (a crash in the port's own code)\n"});
  EXPECT_EQ(log.find("init sdk"), std::string::npos) << log;
  EXPECT_EQ(log.find("[guest]"), std::string::npos) << log;
}

}  // namespace
