// The real vornrecomp on the road title with a settings file whose [Actions...] sections have problems:
// start-up loads the bindings and reports each problem once per table in use, in the log a user reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "input/actions.h"
#include "support/child.h"
#include "support/game_files.h"

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";

struct actions_run {
  temp_dir home, game;
  std::string log;

  // Runs the road title (its ARM modules, run by their generated code) to its own exit.
  explicit actions_run(const std::string &ini, const std::vector<std::string> &extra_env = {}) {
    std::string exefs = game / "exefs";
    mkdir(exefs.c_str(), 0755);
    for (const char *m : {"main", "sdk"}) write_file(exefs + "/" + m, read_file(k_guest + "/road_" + m + ".nso"));
    write_npdm(exefs + "/main.npdm", 40, 0x20000);
    write_file(home / "vornrecomp.ini", ini);
    std::vector<std::string> env = {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path + "/xdg",
                                    "VORN_CONFIG=" + home.path + "/vornrecomp.ini",
                                    "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_road.so"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    child_result r = run_program({VORN_BINARY, game.path}, env, "", 60);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    log = read_file(home.path + "/xdg/VORNRecomp/log.txt");
  }
  // The "[actions]" lines of the log, in order.
  std::string actions_lines() const {
    std::string out;
    size_t pos = 0;
    while ((pos = log.find("[actions]", pos)) != std::string::npos) {
      size_t end = log.find('\n', pos);
      out += log.substr(pos, end - pos + 1);
      pos = end;
    }
    return out;
  }
};

const char PROBLEMS[] =
    "[Display]\n"
    "Mode = window\n"
    "[Actions.Kbm]\n"
    "Dodge = key:F9\n"
    "MenuUp = key:Q\n"
    "MenuDown = key:Q\n"
    "Interact = key:E\n"
    "Crouch = key:E\n"
    "[Actions.Kbm.Weapon.Class3]\n"
    "MenuLeft = key:R\n"
    "MenuRight = key:R\n";

TEST(ActionsE2E, StartUpReportsEveryProblemOncePerTable) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  actions_run run(PROBLEMS);
  EXPECT_EQ(run.actions_lines(),
            "[actions] on (menus on, pointer off)\n"
            "[actions] Dodge uses F9, which the recomp keeps for itself (Debug)\n"
            "[actions] conflict: MenuUp and MenuDown are both on key:Q\n"
            "[actions] conflict: Interact and Crouch are both on key:E\n"
            "[actions] Dodge uses F9, which the recomp keeps for itself (Debug)\n"
            "[actions] conflict: MenuUp and MenuDown are both on key:Q for Class3\n"
            "[actions] conflict: MenuLeft and MenuRight are both on key:R for Class3\n"
            "[actions] conflict: Interact and Crouch are both on key:E for Class3\n"
            "[actions] conflict: Crouch and Interact are both on key:E: standing still Interact wins and Crouch does "
            "not fire\n"
            "[actions] note: Dodge is the same game input as " + std::string(act_shared_with(ACT_DODGE)) + "\n"
            "[actions] translators hooked\n")
      << run.log;
  // The report comes at the translators' place in the start-up order, before their hooks.
  EXPECT_LT(run.log.find("[actions] on"), run.log.find("[hook] 005de064"));
}

TEST(ActionsE2E, TheLayerSwitchedOffByTheEnvironment) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  actions_run run(PROBLEMS, {"VORN_ACTIONS=0"});
  EXPECT_EQ(run.actions_lines(), "") << run.log;
  EXPECT_EQ(run.log.find("[hook] 005de064"), std::string::npos) << "no translator is installed";
  EXPECT_NE(run.log.find("[hook] 0086eeec"), std::string::npos) << "the hunt-menu hook is";
}

}  // namespace
