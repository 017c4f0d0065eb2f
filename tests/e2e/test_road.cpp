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

// A game folder holding exefs/main and exefs/sdk (the given builds of them) and a main.npdm.
struct road_game {
  temp_dir dir;
  explicit road_game(const char *sdk, const char *main = "road_main.nso") {
    std::string exefs = dir.path + "/exefs";
    mkdir(exefs.c_str(), 0755);
    write_file(exefs + "/main", read_file(k_guest + "/" + main));
    write_file(exefs + "/sdk", read_file(k_guest + "/" + sdk));
    write_npdm(exefs + "/main.npdm", 40, 0x20000);
  }
  std::string exefs() const { return dir.path + "/exefs"; }
};

struct road_user {
  temp_dir home;
  std::vector<std::string> env() const {
    return {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path + "/xdg", "VORN_GAME_LIB=" + k_lib,
            std::string("DISPLAY=") + getenv("DISPLAY")};
  }
  std::string log() const { return read_file(home.path + "/xdg/VORNRecomp/log.txt"); }
};

// Lower-case hexadecimal, padded with zeros to width digits.
std::string hex(uint32_t v, int width = 0) {
  char b[16];
  snprintf(b, sizeof b, "%0*x", width, v);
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

// The tracer reports every entry of a generated function: which ones ran, in what order, and the lr
// and r0 their prologues saw. Entered from a host call (guest_call), lr is 0.
std::string entered(uint32_t address, const std::string &r0 = "") {
  return " " + hex(address, 8) + " from 00000000 r0=" + r0;
}

child_result run_road(const road_game &game, const road_user &user, bool traced) {
  std::vector<std::string> env = user.env();
  if (traced) env.push_back("VORN_FNTRACE=200000-2800000:100");
  return run_program({VORN_BINARY, game.dir.path}, env, "", 60);
}

#define NEEDS_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "ui_init opens a real window: needs an X display (scripts/test runs under xvfb-run)"

TEST(Road, StartUpRunsToTheGuestsExitProcess) {
  NEEDS_DISPLAY();
  road_game game("road_sdk.nso");
  road_user u;
  child_result r = run_road(game, u, true);
  std::string log = u.log();
  EXPECT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  expect_in_order(log, {
      "VORN Recomp ",
      "[gamelib] " + k_lib + " (2 + 3 functions)\n",
      "main thread: prio 40, stack 0x20000\n",
      entered(ROAD_START),
      "init sdk (DT_INIT 0, 1 init_array entries)\n",
      entered(ROAD_SDK_INIT),
      entered(ROAD_MARK, hex(ROAD_STATE, 8) + "\n"),  // reached by a tail call: lr stays 0
      "init main (DT_INIT 0, 1 init_array entries)\n",
      entered(ROAD_MAIN_INIT),
      entered(ROAD_MARK, hex(ROAD_STATE, 8) + "\n"),  // through the dispatcher from a bx r3
      k_line,
      "ExitProcess (the game quit): lr " + hex(ROAD_START_AFTER_MAIN) + " ",  // the return of the second blx
      "[exit] code 0 (closed normally)",
  });
  EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
}

// The line the ARM code itself writes, interpreted by the headless runner.
std::string interpreted_line(const road_game &game) {
  child_result r = run_program({k_guest + "/guest_runner", game.exefs()}, {}, "", 60);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  size_t at = r.output.find("[guest] ");
  return at == std::string::npos ? "" : r.output.substr(at, r.output.find('\n', at) + 1 - at);
}

TEST(Road, TheInterpreterWritesTheSameLine) {
  road_game game("road_sdk.nso");
  EXPECT_EQ(interpreted_line(game), k_line);
}

// main's DT_INIT marks "D"; its init_array entry ("M") must then not run.
TEST(Road, DtInitWinsOverTheInitArray) {
  NEEDS_DISPLAY();
  road_game game("road_sdk.nso", "road_main_dtinit.nso");
  road_user u;
  child_result r = run_road(game, u, true);
  std::string log = u.log();
  EXPECT_EQ(r.exit_code, 0) << r.output << log;
  const std::string line = "[guest] road markers: SD\n";
  expect_in_order(log, {"init main (DT_INIT " + hex(ROAD_MAIN_DTINIT) + ", 1 init_array entries)\n",
                        entered(ROAD_MAIN_DTINIT), line, "[exit] code 0 (closed normally)"});
  EXPECT_EQ(log.find(entered(ROAD_MAIN_INIT)), std::string::npos) << log;
  EXPECT_EQ(interpreted_line(game), line);
}

TEST(Road, ModulesWithoutStartEndFatally) {
  NEEDS_DISPLAY();
  road_game game("road_sdk_nostart.nso");
  road_user u;
  child_result r = run_road(game, u, false);
  std::string log = u.log();
  EXPECT_FALSE(r.timed_out) << log;
  // Nothing blamed the game: the fatal trace ends with the runtime's code.
  EXPECT_EQ(r.exit_code, 20) << log;
  expect_in_order(log, {"[gamelib] " + k_lib + " (2 + 3 functions)\n", "main thread: prio 40, stack 0x20000\n",
                        "FATAL: nn::init::Start not found\n", "[exit] code 20 (a crash in the port's own code)\n"});
  EXPECT_EQ(log.find("init sdk"), std::string::npos) << log;
  EXPECT_EQ(log.find("[guest]"), std::string::npos) << log;
}

}  // namespace
