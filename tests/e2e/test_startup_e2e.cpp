// The real vornrecomp binary, run as a user would: exit codes, the log in the user folder, the order of
// start-up, and the missing-files window under X.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/child.h"
#include "support/game_files.h"

struct user_env {
  temp_dir home;
  std::vector<std::string> env() const { return {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path + "/xdg"}; }
  std::string user() const { return home.path + "/xdg/VORNRecomp"; }
  std::string log() const { return read_file(user() + "/log.txt"); }
};

TEST(StartupE2E, BadWaitRequestsReturnOne) {
  for (const char *arg : {"--recomp-wait=0", "--recomp-wait=12x", "--recomp-wait=", "--recomp-wait=-1",
                          "--recomp-wait=4294967295"}) {
    user_env u;
    child_result r = run_program({VORN_BINARY, arg}, u.env());
    EXPECT_EQ(r.exit_code, 1) << arg << r.output;
    EXPECT_EQ(access((u.user() + "/log.txt").c_str(), F_OK), -1) << arg << ": nothing prepared";
  }
}

TEST(StartupE2E, WaitsForARealProcess) {
  user_env u;
  pid_t s = fork();
  if (s == 0) {
    execlp("sleep", "sleep", "0.4", (char *)nullptr);
    _exit(127);
  }
  std::thread reaper([s] { waitpid(s, nullptr, 0); });
  temp_dir game;
  auto t0 = std::chrono::steady_clock::now();
  child_result r = run_program({VORN_BINARY, "--recomp-wait=" + std::to_string(s), game.path}, u.env());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  reaper.join();
  EXPECT_GE(took, 0.35);
  EXPECT_NE(u.log().find("VORN Recomp 0.20.5.1-linux\n"), std::string::npos) << u.log();
}

TEST(StartupE2E, NoGuestWindowEndsWithTwenty) {
  user_env u;
  temp_dir game;
  // An address-space limit below 4 GiB: the reservation fails for real.
  child_result r = run_program({"sh", "-c", std::string("ulimit -v 1000000; exec '") + VORN_BINARY + "' '" + game.path + "'"}, u.env());
  EXPECT_EQ(r.exit_code, 20) << r.output;
  std::string log = u.log();
  EXPECT_NE(log.find("[plat] FATAL: failed to reserve 4 GB virtual guest space: "), std::string::npos) << log;
  EXPECT_NE(log.find("FATAL: the guest address window at 0 is not free\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n*** FATAL: Failed to reserve 4 GB guest virtual address space. Check log.txt in " + u.user() + ".\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("[exit] code 20 (a crash in the port's own code)"), std::string::npos);
}

TEST(StartupE2E, WrongGameFilesEndWithThirty) {
  user_env u;
  write_nso_head(u.user() + "/data/exefs/main", configured_build_id() ^ 0xFF);
  child_result r = run_program({VORN_BINARY}, u.env());
  EXPECT_EQ(r.exit_code, 30);
  std::string log = u.log();
  EXPECT_NE(log.find("are not version 1.4.0 of"), std::string::npos) << log;
  EXPECT_NE(log.find("[exit] code 30 (can't start on this PC)"), std::string::npos) << log;
  EXPECT_NE(log.find("=== VORN Recomp Linux Startup ===\n[plat] Documents initialized at: " + u.user() + "\n"),
            std::string::npos) << log;
}

TEST(StartupE2E, UserFolderAndLogRotation) {
  user_env u;
  temp_dir game;
  run_program({VORN_BINARY, game.path}, u.env());
  write_file(u.user() + "/README.txt", "my notes\n");
  std::string first = u.log();
  run_program({VORN_BINARY, game.path}, u.env());
  EXPECT_EQ(read_file(u.user() + "/log.prev.txt"), first);
  EXPECT_EQ(read_file(u.user() + "/README.txt"), "my notes\n");  // the user's edit stays
  for (const char *f : {"data/exefs/put_main_and_npdm_here.txt", "data/romfs/put_romfs_folders_here.txt", "mods/README_MODS.txt"})
    EXPECT_EQ(access((u.user() + "/" + f).c_str(), R_OK), 0) << f;
  EXPECT_EQ(read_file(u.user() + "/data/exefs/put_main_and_npdm_here.txt"),
            "Place 'main', 'main.npdm', and 'sdk' from your Switch v1.4.0 exefs here.\n");
}

// The stand-ins of subsystems not built yet log their names; whatever of them is present must come in
// start-up's order.
TEST(StartupE2E, StartupOrder) {
  const std::vector<std::string> order = {
      "mods_make_dir", "cheats_make_dir", "engine_modules_make_dir", "fnprof_init", "ui_init",
      "engine_modules_init", "overlay_init_early", "backend_init", "backend_loading_screen", "gamelib_load",
      "loader_load", "kernel_init", "dispatch_init", "mods_patch_code", "forge_init", "hpscale_init",
      "equipcheck_init", "villagehub_init", "rewardbox_init", "urgentcredit_init", "mashrate_init",
      "hatestep_init", "shellstep_init", "atkstep_init", "inflate_init", "fastload_init", "movelog_init",
      "quickhunt_init", "camjit_init", "fs_commit_guard_init", "mousecam_init", "itembar_init", "menuptr_init",
      "prompts_init", "input_view_init", "title_exit_init", "textlayout_init", "chat_init", "emtrace_init",
      "camtrace_init", "kotrace_init", "dummy_init", "hitsync_init", "partsync_init", "emsync_init",
      "netrate_init", "cheats_init", "discord_init", "ldn_friends_start"};
  user_env u;
  write_nso_head(u.user() + "/data/exefs/main", configured_build_id());
  std::vector<std::string> env = u.env();
  env.push_back("VORN_ROMFS_ANY=1");
  child_result r = run_program({VORN_BINARY}, env, "", 60);
  (void)r;
  std::string log = u.log();
  size_t at = 0, seen = 0;
  std::string prev = "(start)";
  for (const std::string &name : order) {
    size_t p = log.find("[main] " + name + ": not built yet\n");
    if (p == std::string::npos) continue;
    EXPECT_GT(p, at) << name << " comes after " << prev << "\n" << log;
    at = p;
    prev = name;
    seen++;
  }
  EXPECT_GT(seen, 0u) << log;
  size_t banner = log.find("VORN Recomp 0.20.5.1-linux\n");
  ASSERT_NE(banner, std::string::npos) << log;
  EXPECT_LT(log.find("engine_modules_make_dir"), banner);
}

TEST(StartupE2E, MissingFilesWindowEndsWhenTheFileArrives) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  user_env u;
  std::vector<std::string> env = u.env();
  env.push_back("VORN_ROMFS_ANY=1");
  env.push_back(std::string("DISPLAY=") + getenv("DISPLAY"));
  child_result r;
  std::thread prog([&] { r = run_program({VORN_BINARY}, env, "", 60); });
  std::string waiting = "[main] waiting for " + u.user() + "/data/exefs/main\n";
  for (int i = 0; i < 200 && u.log().find(waiting) == std::string::npos; i++) usleep(50000);
  ASSERT_NE(u.log().find(waiting), std::string::npos) << u.log();
  usleep(500000);
  std::string tmp = u.user() + "/data/exefs/main.part";
  write_nso_head(tmp, configured_build_id());
  ASSERT_EQ(rename(tmp.c_str(), (u.user() + "/data/exefs/main").c_str()), 0);
  auto t0 = std::chrono::steady_clock::now();
  std::string found = "[main] found " + u.user() + "/data/exefs/main\n";
  while (u.log().find(found) == std::string::npos &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    usleep(10000);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  prog.join();
  EXPECT_NE(u.log().find(found), std::string::npos) << u.log();
  EXPECT_LT(took, 1.0) << "the window re-checks after every slice of at most a quarter second";
  EXPECT_NE(u.log().find("VORN Recomp 0.20.5.1-linux\n"), std::string::npos);
}

// Leaving the missing-files window is a start-up that failed: code 30, never 0. A TERM signal reaches SDL as
// a quit event, as closing the window does.
TEST(StartupE2E, LeavingTheMissingFilesWindowEndsWithThirty) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  user_env u;
  std::vector<std::string> env = u.env();
  env.push_back(std::string("DISPLAY=") + getenv("DISPLAY"));
  std::string script = std::string("'") + VORN_BINARY + "' & p=$!; i=0; "
                       "while ! grep -q 'waiting for' '" + u.user() + "/log.txt' 2>/dev/null && [ $i -lt 100 ]; do "
                       "sleep 0.1; i=$((i+1)); done; sleep 0.3; kill -TERM $p; wait $p";
  child_result r = run_program({"sh", "-c", script}, env, "", 60);
  EXPECT_EQ(r.exit_code, 30) << r.output << u.log();
  EXPECT_NE(u.log().find("[main] closed while waiting for the game files\n[exit] code 30 (can't start on this PC)"),
            std::string::npos) << u.log();
}
