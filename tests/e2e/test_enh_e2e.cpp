// The enhancements end to end: vornrecomp on the test title's enhancements variant (tests/guest/enh_cases.c),
// whose game objects sit at the game's fixed guest addresses and whose monster hate update is a generated
// function of its game library (enh_gen.cpp), under the hook hatestep_init installs. The title's monster
// loop runs at the 60-fps step and calls the update every frame; the title reports what the update saw.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/child.h"

namespace {

TEST(EnhE2E, TheMonsterHateUpdateRunsEverySecondFrameAtTheThirtyFpsStep) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "vornrecomp opens a real window: needs an X display (scripts/test runs under xvfb-run)";
  temp_dir home, saves, work, game;
  const std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
  mkdir((game / "exefs").c_str(), 0755);
  write_file(game / "exefs/main", read_file(guest + "/main_enh.nso"));
  for (const char *f : {"sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(guest + "/exefs/" + f));
  mkdir((saves / "sdcard").c_str(), 0755);
  const std::string user = home / "VORNRecomp";
  mkdir(user.c_str(), 0755);
  write_file(user + "/vornrecomp.ini", "[Display]\nMode = Windowed\nResolution = 640x360\n[Performance]\nLoadingIndicator = Off\n");
  child_result r = run_program({VORN_BINARY, game.path},
                               {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_SAVE_DIR=" + saves.path,
                                "VORN_INFLATE=game", "VORN_SYNC_SHADERS=1",
                                "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_enh.so"},
                               work.path, 150);
  std::string out = r.output + read_file(user + "/log.txt");
  EXPECT_FALSE(r.timed_out) << out;
  EXPECT_EQ(r.exit_code, 0) << out;
  EXPECT_EQ(out.find("[hook] 002bbf98"), std::string::npos) << "the hate hook is installed: " << out;
  for (const char *line : {"[guest] ok enh_hate_runs\n", "[guest] ok enh_hate_every_second_frame\n",
                           "[guest] ok enh_hate_saw_step_2\n", "[guest] ok enh_monster_step_restored\n",
                           "[guest] ok all_cases\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find("[guest] FAIL"), std::string::npos) << out;
}

}  // namespace
