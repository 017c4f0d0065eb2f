// The real vornrecomp binary, run as a user would: exit codes, the log in the user folder, the order of
// start-up, and the missing-files window under X.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/child.h"
#include "support/game_files.h"
#include "support/xvfb.h"

struct user_env {
  temp_dir home;
  std::vector<std::string> env() const { return {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path + "/xdg"}; }
  std::string user() const { return home.path + "/xdg/VORNRecomp"; }
  std::string log() const { return read_file(user() + "/log.txt"); }
};

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";
const std::string k_road_lib = std::string(VORN_BUILD_DIR) + "/standin/vorngame_road.so";

// The road title (its ARM modules, run by their generated code) in <dir>/<name>/exefs: a game that starts
// up all the way and ends through ExitProcess with code 0.
void make_road_game(const std::string &dir, const std::string &name) {
  std::string exefs = dir + "/" + name + "/exefs";
  mkdir((dir + "/" + name).c_str(), 0755);
  mkdir(exefs.c_str(), 0755);
  write_file(exefs + "/main", read_file(k_guest + "/road_main.nso"));
  write_file(exefs + "/sdk", read_file(k_guest + "/road_sdk.nso"));
  write_npdm(exefs + "/main.npdm", 40, 0x20000);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether the program's log holds `text` within `seconds`.
bool logged_within(const user_env &u, const std::string &text, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (u.log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    sleep_ms(20);
  }
  return true;
}

// Runs vornrecomp until its log holds `text`, then does `then` with its pid and collects the end.
child_result run_until_logged(const user_env &u, const std::vector<std::string> &env, const std::string &text,
                              const std::function<void(pid_t)> &then) {
  child_result r;
  std::thread prog([&] { r = run_program({VORN_BINARY}, env, "", 90); });
  bool seen = logged_within(u, text, 60);
  std::vector<pid_t> pids = processes_with(VORN_BINARY, getpid());
  if (seen && pids.size() == 1) then(pids[0]);
  prog.join();
  EXPECT_TRUE(seen) << text << "\n" << u.log();
  return r;
}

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
  temp_dir game;
  // Timed from before the process exists: it lives at least 0.4 s from there, and the program cannot see
  // it gone before then, however slowly anything here starts on a loaded machine.
  auto t0 = std::chrono::steady_clock::now();
  pid_t s = fork();
  if (s == 0) {
    execlp("sleep", "sleep", "0.4", (char *)nullptr);
    _exit(127);
  }
  std::thread reaper([s] { waitpid(s, nullptr, 0); });
  child_result r = run_program({VORN_BINARY, "--recomp-wait=" + std::to_string(s), game.path}, u.env());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  reaper.join();
  EXPECT_GE(took, 0.39);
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

// Every start-up step in its order, each by the line it logs: "[main] <name>: not built yet" while it is a
// stand-in, else the real module's own first line. A step replaced by a real module must get that module's
// line here. fnprof_init, crash_handler_install, kernel_init and dispatch_init log nothing on these runs.
struct step {
  const char *name;
  std::string line;
};
std::string standin(const char *name) { return std::string("[main] ") + name + ": not built yet\n"; }

// Each line must be in the log, after the one before it.
void expect_in_order(const std::string &log, const std::vector<step> &steps) {
  size_t at = 0;
  std::string prev = "(start)";
  for (const step &s : steps) {
    size_t p = log.find(s.line, at);
    EXPECT_NE(p, std::string::npos) << s.name << " (\"" << s.line << "\") missing, or not after " << prev << "\n" << log;
    if (p == std::string::npos) continue;
    at = p + s.line.size();
    prev = s.name;
  }
}

// Steps 9-10 up to the renderer, on both roads.
void add_banner_to_backend(std::vector<step> *steps) {
  steps->push_back({"banner", "VORN Recomp 0.20.5.1-linux\n"});
  steps->push_back({"ui_init", "[ui] SDL "});
  // engine_modules_init logs nothing without an enabled.txt, and overlay_init_early nothing at all: they
  // sit between these two, and the renderer's first line follows them.
  steps->push_back({"backend_init", "[vk] gpu 0: "});
  // backend_loading_screen logs only when the game presents its first frame.
}

// The default-folder road: the folders are made before the banner; the generated code cannot be loaded,
// so start-up ends there with code 30.
TEST(StartupE2E, StartupOrderOnTheDefaultFolders) {
  user_env u;
  write_nso_head(u.user() + "/data/exefs/main", configured_build_id());
  std::vector<std::string> env = u.env();
  env.push_back("VORN_ROMFS_ANY=1");
  env.push_back("VORN_GAME_LIB=" + u.home.path + "/no/vorngame.so");
  child_result r = run_program({VORN_BINARY}, env, "", 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 30) << r.output << u.log();
  struct stat mods;  // the three *_make_dir log nothing: their folders are there
  EXPECT_TRUE(stat((u.user() + "/mods").c_str(), &mods) == 0 && S_ISDIR(mods.st_mode));
  EXPECT_TRUE(stat((u.user() + "/engine_modules").c_str(), &mods) == 0 && S_ISDIR(mods.st_mode));
  EXPECT_TRUE(stat((u.user() + "/cheats").c_str(), &mods) == 0 && S_ISDIR(mods.st_mode));
  std::vector<step> steps;
  add_banner_to_backend(&steps);
  steps.push_back({"gamelib_load", "FATAL: " + u.home.path + "/no/vorngame.so: "});
  steps.push_back({"exit", "[exit] code 30 (can't start on this PC)\n"});
  expect_in_order(u.log(), steps);
}

// A user folder that cannot be made, or cannot be written, is said once on the error stream (the log of a
// launcher's user, and the terminal's), with the folder and the reason; saves are named where they go.
TEST(StartupE2E, AnUnusableUserFolderIsSaidOnce) {
  // Uncreatable: its parent is a file (refused even to root).
  {
    temp_dir base, start;
    write_file(base / "file", "");
    write_nso_head(start.path + "/data/exefs/main", configured_build_id() ^ 0xFF);
    child_result r = run_program({VORN_BINARY}, {"HOME=" + base.path, "XDG_DATA_HOME=" + base / "file", "DISPLAY="},
                                 start.path, 30);
    EXPECT_EQ(r.exit_code, 30) << r.output;
    std::string said = "[plat] the user folder " + base / "file" + "/VORNRecomp can't be made (Not a directory): the "
                       "settings, caches and saves go to the working directory " + start.path +
                       ", and the log only to the error stream\n";
    EXPECT_TRUE(r.has_line(said)) << r.output;
    EXPECT_EQ(r.output.find(said), r.output.rfind(said)) << "said once";
    EXPECT_TRUE(r.has_line("[main] no user data folder: saves go to " + start.path + "/save\n")) << r.output;
    EXPECT_FALSE(r.has_line("\\")) << r.output;
  }
  // Read-only: the program runs as an ordinary user (root writes everywhere) in a folder it may only read.
  {
    temp_dir home;
    chmod(home.path.c_str(), 0755);
    std::string user = home.path + "/VORNRecomp";
    write_nso_head(user + "/data/exefs/main", configured_build_id() ^ 0xFF);
    write_file(user + "/log.txt", "the previous run\n");
    for (const std::string &d : {user, user + "/data", user + "/data/exefs"}) chmod(d.c_str(), 0555);
    chmod((user + "/data/exefs/main").c_str(), 0444);
    child_result r = run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VORN_BINARY},
                                 {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "DISPLAY=", "VORN_ROMFS_ANY=1"},
                                 "/", 30);
    chmod(user.c_str(), 0755);  // the folder can be removed again
    EXPECT_EQ(r.exit_code, 30) << r.output;
    std::string said = "[plat] the user folder " + user + " can't be written (Permission denied): the log, settings, "
                       "caches and saves are not kept\n";
    EXPECT_TRUE(r.has_line(said)) << r.output;
    EXPECT_EQ(r.output.find(said), r.output.rfind(said)) << "said once";
    EXPECT_TRUE(r.has_line("are not version 1.4.0 of")) << "the log stays on the error stream\n" << r.output;
    EXPECT_EQ(read_file(user + "/log.txt"), "the previous run\n");
  }
}

// A game folder named on the command line: the whole order, up to the guest's own exit.
TEST(StartupE2E, StartupOrder) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  user_env u;
  temp_dir dir;
  make_road_game(dir.path, "game");
  std::vector<std::string> env = u.env();
  env.push_back("VORN_GAME_LIB=" + k_road_lib);
  child_result r = run_program({VORN_BINARY, dir.path + "/game"}, env, "", 60);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.output << u.log();
  std::vector<step> steps;
  add_banner_to_backend(&steps);
  for (step s : std::vector<step>{{"gamelib_load", "[gamelib] " + k_road_lib},
                                  {"loader_load", "loaded main "},  // then mods_patch_code: nothing queued, no line
                                  {"forge_init", "[forge] [DEBUG] Initializing Forge...\n"}})
    steps.push_back(s);
  // The difficulty-row lookup is not a recompiled function of this title: the hook is refused.
  steps.push_back({"hpscale_init", "[hook] 002baaac is not the start of a recompiled function: not hooked\n"});
  // Nor are the first functions the equipment check, the village quests, the reward box and the quest
  // credit hook.
  for (step s : std::vector<step>{{"equipcheck_init", "[hook] 00760918 is not the start of a recompiled function: not hooked\n"},
                                  {"villagehub_init", "[hook] 005a08e8 is not the start of a recompiled function: not hooked\n"},
                                  {"rewardbox_init", "[hook] 00588ee8 is not the start of a recompiled function: not hooked\n"},
                                  {"urgentcredit_init", "[hook] 005ae75c is not the start of a recompiled function: not hooked\n"}})
    steps.push_back(s);
  // The frame-rate fixes' game functions are not recompiled functions of this title: their hooks are refused.
  for (step s : std::vector<step>{{"mashrate_init", "[hook] 0047f590 is not the start of a recompiled function: not hooked\n"},
                                  {"hatestep_init", "[hook] 002bbf98 is not the start of a recompiled function: not hooked\n"},
                                  {"shellstep_init", "[hook] 0066c880 is not the start of a recompiled function: not hooked\n"},
                                  {"atkstep_init", "[hook] 0036919c is not the start of a recompiled function: not hooked\n"}})
    steps.push_back(s);
  steps.push_back({"inflate_init", "[hook] "});  // its hooks find no recompiled function in this title
  // camjit_init logs nothing with FSR off.
  steps.push_back({"fastload_init", "[hook] 008bd720 is not the start of a recompiled function: not hooked\n"});
  // movelog_init and quickhunt_init log nothing with their tools off.
  // The test title has no save-commit function to guard.
  steps.push_back({"fs_commit_guard_init", "[fs] _ZN2nn2fs6detail18FileSystemAccessor6CommitEv not hooked"});
  // The camera and item-bar hooks find no recompiled function in this title either.
  for (const char *name : {"mousecam_init", "itembar_init"}) steps.push_back({name, "[hook] "});
  steps.push_back({"menuptr_init", "[menuptr] 4 shipped menu line(s), 0 learned from (none yet)\n"});
  steps.push_back({"prompts_init", "[hook] "});  // nor the button prompts' hooks
  steps.push_back({"input_view_init", "[hook] 0086eeec"});
  steps.push_back({"title_exit_init", "[hook] 0087b544 is not the start of a recompiled function: not hooked\n"});
  // Nor is the text's glyph placement.
  steps.push_back({"textlayout_init", "[hook] 00c45e64 is not the start of a recompiled function: not hooked\n"});
  // Nor is the chat's receive function.
  steps.push_back({"chat_init", "[hook] 0041e580 is not the start of a recompiled function: not hooked\n"});
  // emtrace_init, camtrace_init, kotrace_init, dummy_init and netrate_init (switched off), cheats_init and
  // discord_init log nothing at start. The hit, collision, small-monster send and action functions are not
  // recompiled functions of this title either.
  for (step s : std::vector<step>{{"hitsync_init", "[hook] 00370968 is not the start of a recompiled function: not hooked\n"},
                                  {"partsync_init", "[hook] 0036b15c is not the start of a recompiled function: not hooked\n"},
                                  {"emsync_init", "[hook] 002cafe8 is not the start of a recompiled function: not hooked\n"}})
    steps.push_back(s);
  // The fresh save folder gets this install's identity.
  steps.push_back({"ldn_friends_start", "[ldn] a friend code made for this install ("});
  steps.push_back({"main thread", "main thread: prio 40, stack 0x20000\n"});
  steps.push_back({"rtld_init_sdk", "init sdk "});
  steps.push_back({"rtld_init_main", "init main "});
  steps.push_back({"exit", "[exit] code 0 (closed normally)\n"});
  expect_in_order(u.log(), steps);
}

// A relative game folder means the folder below the one the program was started in, although start-up
// then works in the user folder.
TEST(StartupE2E, RelativeGameFolder) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  const struct {
    const char *arg, *env;
  } rows[] = {{"mygame", nullptr}, {"./mygame/", nullptr}, {nullptr, "VORN_GAME_DIR=mygame"}};
  for (const auto &row : rows) {
    user_env u;
    temp_dir start;
    make_road_game(start.path, "mygame");
    std::vector<std::string> env = u.env();
    env.push_back("VORN_GAME_LIB=" + k_road_lib);
    if (row.env) env.push_back(row.env);
    std::vector<std::string> argv = {VORN_BINARY};
    if (row.arg) argv.push_back(row.arg);
    child_result r = run_program(argv, env, start.path, 60);
    std::string log = u.log();
    EXPECT_EQ(r.exit_code, 0) << (row.arg ? row.arg : row.env) << "\n" << log;
    EXPECT_NE(log.find("[guest] road markers: SM\n"), std::string::npos) << log;
  }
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
  ASSERT_TRUE(logged_within(u, waiting, 40)) << u.log();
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

// VORN_DATA_DIR names a folder the same way: the default-folder checks find the module below the folder
// the program was started in, and start-up goes on to the banner (then stops without a display).
TEST(StartupE2E, RelativeDataDir) {
  user_env u;
  temp_dir start;
  write_nso_head(start.path + "/mydata/exefs/main", configured_build_id());
  std::vector<std::string> env = u.env();
  env.push_back("VORN_DATA_DIR=mydata");
  env.push_back("VORN_ROMFS_ANY=1");
  env.push_back("DISPLAY=");
  child_result r = run_program({VORN_BINARY}, env, start.path, 30);
  std::string log = u.log();
  EXPECT_FALSE(r.timed_out) << log;
  EXPECT_EQ(log.find("[main] waiting for "), std::string::npos) << log;
  EXPECT_NE(log.find("VORN Recomp 0.20.5.1-linux\n"), std::string::npos) << log;
}

// On a screen smaller than the window's 1920 x 1080 the missing-files window is fitted to the usable bounds.
TEST(StartupE2E, MissingFilesWindowFitsASmallerScreen) {
  own_xvfb x("1280x1024x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  user_env u;
  std::vector<std::string> env = u.env();
  env.push_back("DISPLAY=" + x.display);
  // The window's line: its signal and display handlers are in place from then on.
  child_result r = run_until_logged(u, env, "[main] missing-files window ", [](pid_t p) {
    sleep_ms(200);
    kill(p, SIGTERM);
  });
  EXPECT_EQ(r.exit_code, 30) << u.log();
  std::string log = u.log();
  size_t at = log.find("[main] missing-files window ");
  ASSERT_NE(at, std::string::npos) << log;
  int w = 0, h = 0, wx = -1, wy = -1;
  ASSERT_EQ(sscanf(log.c_str() + at, "[main] missing-files window %dx%d at %d,%d", &w, &h, &wx, &wy), 4) << log;
  EXPECT_GE(wx, 0);
  EXPECT_GE(wy, 0);
  EXPECT_LE(wx + w, 1280);
  EXPECT_LE(wy + h, 1024);
  EXPECT_NEAR((double)w / h, 1920.0 / 1080, 0.01) << w << "x" << h;
}

// The X server goes away while the missing-files window waits: the program ends with the runtime's code.
TEST(StartupE2E, LostDisplayEndsTheProgram) {
  own_xvfb x("1280x1024x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  user_env u;
  std::vector<std::string> env = u.env();
  env.push_back("DISPLAY=" + x.display);
  child_result r = run_until_logged(u, env, "[main] missing-files window ", [&](pid_t) {
    sleep_ms(200);
    x.stop();
  });
  EXPECT_FALSE(r.timed_out) << u.log();
  EXPECT_EQ(r.exit_code, 20) << u.log();
  std::string log = u.log();
  EXPECT_NE(log.find("FATAL: the connection to the X display was lost\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[exit] code 20 (the connection to the display was lost)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("host backtrace"), std::string::npos) << log;
}

// The headless runner takes the game folder as vornrecomp does, or the exefs folder; anything else is a
// one-line error with code 1.
TEST(GuestRunner, GameFolderOrExefsFolder) {
  const std::string runner = k_guest + "/guest_runner";
  temp_dir dir;
  make_road_game(dir.path, "game");
  for (const std::string &arg : {dir.path + "/game", dir.path + "/game/exefs"}) {
    child_result r = run_program({runner, arg}, {}, "", 60);
    EXPECT_EQ(r.exit_code, 0) << arg << "\n" << r.output;
    EXPECT_TRUE(r.has_line("[guest] road markers: SM\n")) << arg << "\n" << r.output;
  }
  child_result help = run_program({runner, "--help"}, {}, "", 10);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.has_line("usage: guest_runner GAME\n")) << help.output;
  EXPECT_TRUE(help.has_line("the game folder, the one holding exefs/")) << help.output;
  EXPECT_TRUE(help.has_line("or that exefs folder itself")) << help.output;
  const struct {
    std::vector<std::string> args;
    std::string line;
  } bad[] = {
      {{}, "guest_runner: expected one game folder (see --help)\n"},
      {{"a", "b"}, "guest_runner: expected one game folder (see --help)\n"},
      {{"--bogus"}, "guest_runner: expected one game folder (see --help)\n"},
      {{dir.path + "/nothing"}, "guest_runner: " + dir.path + "/nothing is not a folder\n"},
  };
  for (const auto &b : bad) {
    std::vector<std::string> argv = {runner};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    child_result r = run_program(argv, {}, "", 10);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.output, b.line);
  }
}
