// Ending the real vornrecomp as a user does, on an X server of the test's own: an interrupt, a termination
// signal or the window's close button while the test title runs, and the same signals while an error box
// waits for a click (before the main window exists, and for the window itself).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/child.h"
#include "support/game_files.h"
#include "support/xvfb.h"
#include "support/xwin.h"

extern char **environ;

namespace {

const std::string k_guest = std::string(VORN_BUILD_DIR) + "/guest";
const std::string k_interp_lib = std::string(VORN_BUILD_DIR) + "/standin/vorngame_interp.so";

using clock_type = std::chrono::steady_clock;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Started without a thread of the test's own (a fork beside a running thread may inherit a held lock):
// `env` entries "NAME=value" are set, a bare "NAME" is removed.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
  std::vector<std::string> all;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string &change : env) {
      std::string name = change.substr(0, change.find('='));
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) all.push_back(entry);
  }
  for (const std::string &change : env)
    if (change.find('=') != std::string::npos) all.push_back(change);
  std::vector<char *> envp, args;
  for (std::string &e : all) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string &a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit code, or -1 (killed) when the program has not ended within the timeout.
int wait_exit(pid_t pid, double timeout_s) {
  auto end = clock_type::now() + std::chrono::duration<double>(timeout_s);
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (got < 0) return -1;
    if (clock_type::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(5000);
  }
}

bool wait_until(const std::function<bool()> &done, double timeout_s) {
  auto end = clock_type::now() + std::chrono::duration<double>(timeout_s);
  while (!done()) {
    if (clock_type::now() > end) return false;
    sleep_ms(20);
  }
  return true;
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

struct user_home {
  temp_dir home, saves;
  std::string user() const { return home.path + "/xdg/VORNRecomp"; }
  std::string log() const { return read_file(user() + "/log.txt"); }
  std::vector<std::string> env(const std::string &display) const {
    return {"HOME=" + home.path, "XDG_DATA_HOME=" + home.path + "/xdg", "VORN_SAVE_DIR=" + saves.path,
            "DISPLAY=" + display, "VORN_INFLATE=game", "VORN_GAME_LIB=" + k_interp_lib};
  }
};

// Starts the test title on `display` (with `more` entries added to its environment) and waits until its
// renderer is up (`*up`).
pid_t start_title(const user_home &u, const std::string &display, bool *up, const std::vector<std::string> &more = {}) {
  std::vector<std::string> env = u.env(display);
  env.insert(env.end(), more.begin(), more.end());
  pid_t pid = spawn({VORN_BINARY, k_guest}, env);
  *up = pid > 0 && wait_until([&] { return u.log().find("[vk] using ") != std::string::npos; }, 60);
  return pid;
}

}  // namespace

// With ConfirmExit on (the default), each way of ending goes to the settings panel's exit dialog, which
// waits for an overlay frame; the title in the interpreter form builds none, so the same way given a second
// time ends the still running title through the exit request, code 0, with one log line. No wait of the
// program's own lies on that path, so the end comes within the wait's deadline, long before the title's own
// end; how soon is the machine's load (a loaded machine took 4.8 s), not a fixed figure.
TEST(QuitE2E, SignalsAndTheCloseButtonEndTheRunningTitle) {
  own_xvfb x("1920x1080x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const struct {
    const char *name;
    std::function<bool(pid_t)> end;
  } rows[] = {
      {"SIGINT", [](pid_t p) { return kill(p, SIGINT) == 0; }},
      {"SIGTERM", [](pid_t p) { return kill(p, SIGTERM) == 0; }},
      {"close button", [&](pid_t) {
         unsigned long w = x_find_window(x.display, "VORN Recomp");
         return w && x_close_window(x.display, w);
       }},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    user_home u;
    pid_t pid = spawn({VORN_BINARY, k_guest}, u.env(x.display));
    ASSERT_GT(pid, 0);
    bool up = wait_until([&] { return u.log().find("[vk] using ") != std::string::npos; }, 60);
    bool sent = up && row.end(pid);
    // The first request opened the panel (the overlay logs it); then the second, which ends the title.
    sent = sent && wait_until([&] { return u.log().find("settings open\n") != std::string::npos; }, 30);
    sent = sent && row.end(pid);
    int code = wait_exit(pid, up ? 30 : 1);
    std::string log = u.log();
    ASSERT_TRUE(up) << log;
    EXPECT_TRUE(sent);
    EXPECT_EQ(code, 0) << log;
    EXPECT_EQ(log.find("[guest] ok all_cases"), std::string::npos) << "the title ended by itself first\n" << log;
    const std::string line = "[settings] a second close request came before the exit dialog could show: exiting\n";
    size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once\n" << log;
    EXPECT_NE(log.find("[exit] code 0 (closed normally)\n"), std::string::npos) << log;
  }
}

// A failure a user must see is shown in a box, also before the main window exists, and printed once. An
// interrupt or a termination signal while the box waits ends the program, box included, with the code the
// failure ends with after a click.
TEST(QuitE2E, SignalsEndAProgramShowingAnErrorBox) {
  own_xvfb x("1920x1080x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  temp_dir scratch;
  const struct {
    const char *name;
    std::function<void(const user_home &)> prepare;
    std::vector<std::string> args, env;
    std::string text;  // in the box and, once, in the log
    int sig;
  } rows[] = {
      {"game files of another version",
       [](const user_home &u) { write_nso_head(u.user() + "/data/exefs/main", configured_build_id() ^ 0xFF); },
       {}, {"VORN_ROMFS_ANY=1"}, "are not version 1.4.0 of", SIGTERM},
      {"no Vulkan driver", nullptr, {k_guest}, {"VK_ICD_FILENAMES=" + scratch.path + "/none.json"},
       "install the Vulkan loader (libvulkan1) and a Vulkan driver", SIGINT},
      {"a named game folder that is not there", nullptr, {scratch.path + "/nothing"}, {},
       "FATAL: the game folder " + scratch.path + "/nothing can't be opened: No such file or directory", SIGTERM},
      {"a named game folder without exefs/main", nullptr, {scratch.path}, {},
       "FATAL: the game folder " + scratch.path + " holds no exefs/main: No such file or directory", SIGTERM},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    user_home u;
    if (row.prepare) row.prepare(u);
    std::vector<std::string> env = u.env(x.display);
    env.push_back("VORN_NO_BOX");  // the test runner keeps boxes away; these cases want them
    env.insert(env.end(), row.env.begin(), row.env.end());
    std::vector<std::string> argv = {VORN_BINARY};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    pid_t pid = spawn(argv, env);
    ASSERT_GT(pid, 0);
    std::string helper = "--recomp-error-box " + std::to_string(pid) + " ";
    bool boxed = wait_until([&] { return !processes_with(helper, pid).empty(); }, 60);
    bool has_text = boxed && !processes_with(helper, pid).empty() &&
                    !processes_with(row.text, pid).empty();
    if (boxed) kill(pid, row.sig);
    auto t0 = clock_type::now();
    int code = wait_exit(pid, boxed ? 10 : 1);
    double took = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::string log = u.log();
    ASSERT_TRUE(boxed) << "no box appeared\n" << log;
    EXPECT_TRUE(has_text) << row.text;
    EXPECT_EQ(code, 30) << log;
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(count(log, row.text), 1u) << log;
    std::string said = std::string("[plat] ") + (row.sig == SIGINT ? "SIGINT" : "SIGTERM") +
                       ": the error box is closed and the program ends\n";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return processes_with(helper).empty(); }, 5)) << "the box outlived the program";
  }
}

// A quit while the title draws and its shaders compile ends cleanly every time: the renderer's work is
// finished and the device idle before the exit handlers and the libraries' own clean-up run. Three copies
// at a time (each on its own user folder) keep the machine loaded; each round quits at another moment.
TEST(QuitE2E, ThirtyQuitsWhileTheTitleDrawsEndCleanly) {
  own_xvfb x("1920x1080x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const int rounds = 10, copies = 3;
  int clean = 0;
  for (int round = 0; round < rounds; round++) {
    std::vector<user_home> homes(copies);
    std::vector<pid_t> pids;
    for (const user_home &u : homes) {
      pids.push_back(spawn({VORN_BINARY, k_guest}, u.env(x.display)));
    }
    for (int i = 0; i < copies; i++) {
      SCOPED_TRACE("round " + std::to_string(round) + ", copy " + std::to_string(i));
      ASSERT_GT(pids[i], 0);
      bool up = wait_until([&] { return homes[i].log().find("[vk] using ") != std::string::npos; }, 60);
      sleep_ms(150 * (round % 4) + 40 * i);  // the moment of the quit moves through start-up's first frames
      if (up) kill(pids[i], SIGTERM);
      int code = wait_exit(pids[i], up ? 30 : 1);
      std::string log = homes[i].log();
      ASSERT_TRUE(up) << log;
      EXPECT_EQ(code, 0) << log;
      EXPECT_NE(log.find("[exit] code 0 (closed normally)\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("LLVM ERROR"), std::string::npos) << log;
      EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
      EXPECT_EQ(read_file(homes[i].user() + "/CRASH.txt"), "") << log;
      clean += code == 0;
    }
  }
  EXPECT_EQ(clean, rounds * copies);
}

// A window destroyed from outside (a tool, a crashed window manager) ends the program as a lost display
// does, with the runtime's code and its line, never with code 0 and no word.
TEST(QuitE2E, AWindowDestroyedFromOutsideEndsAsALostDisplay) {
  own_xvfb x("1920x1080x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  user_home u;
  bool up;
  pid_t pid = start_title(u, x.display, &up);
  ASSERT_GT(pid, 0);
  unsigned long w = up ? x_find_window(x.display, "VORN Recomp") : 0;
  child_result closed;
  if (w) closed = run_program({"xdotool", "windowclose", std::to_string(w)}, {"DISPLAY=" + x.display});
  int code = wait_exit(pid, w ? 30 : 1);
  std::string log = u.log();
  ASSERT_TRUE(up) << log;
  ASSERT_NE(w, 0ul) << log;
  EXPECT_EQ(closed.exit_code, 0) << closed.output;
  EXPECT_EQ(code, 20) << log;
  // Whichever notices first: Xlib's refused request, or the renderer's lost surface.
  EXPECT_TRUE(log.find("FATAL: the X display refused a request") != std::string::npos ||
              log.find("FATAL: the window's surface is lost") != std::string::npos)
      << log;
  EXPECT_NE(log.find("[exit] code 20 (the connection to the display was lost)\n"), std::string::npos) << log;
}

// A second copy on the user folder of a running one says so and ends with code 30, before it touches the
// folder: the first copy's log, saves and settings stay as they were. Once the first has ended, the folder
// is free again.
TEST(QuitE2E, ASecondCopyOnOneUserFolderEndsWithCode30) {
  own_xvfb x("1920x1080x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  user_home u;
  // The first copy is held in the pause while the second runs: the title writes saves of its own as it
  // goes on, and on a loaded machine it would still be writing them while the second copy runs (or
  // would have ended by itself before the second starts).
  std::string control = u.home.path + "/control.txt";
  write_file(control, "");
  chmod(control.c_str(), 0600);
  auto send = [&](const char *line) {
    FILE *f = fopen(control.c_str(), "a");
    if (f) fputs(line, f), fclose(f);
  };
  bool up;
  pid_t first = start_title(u, x.display, &up, {"VORN_CONTROL=" + control});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(up) << u.log();
  send("sdlkey Pause\n");
  ASSERT_TRUE(wait_until([&] { return u.log().find("[pause] paused\n") != std::string::npos; }, 60)) << u.log();
  int saves_before = dir_entries(u.saves.path);
  std::string settings_before = read_file(u.user() + "/vornrecomp.ini");
  std::vector<std::string> env = u.env(x.display);
  child_result second = run_program({VORN_BINARY, k_guest}, env, "", 60);
  std::string log = u.log();
  EXPECT_EQ(second.exit_code, 30) << second.output;
  EXPECT_TRUE(second.has_line("[plat] the user folder " + u.user() +
                              " is in use by another copy of VORN Recomp: this one ends\n"))
      << second.output;
  EXPECT_NE(second.output.find("VORN Recomp is already running with the user folder " + u.user()), std::string::npos)
      << second.output;
  EXPECT_TRUE(second.has_line("[exit] code 30 (can't start on this PC)\n")) << second.output;
  EXPECT_EQ(log.find("in use by another copy"), std::string::npos) << log;
  EXPECT_NE(log.find("[vk] using "), std::string::npos) << "the running copy's log was replaced\n" << log;
  EXPECT_EQ(dir_entries(u.saves.path), saves_before);
  EXPECT_EQ(read_file(u.user() + "/vornrecomp.ini"), settings_before);
  send("sdlkey Pause\n");  // the same key resumes
  EXPECT_TRUE(wait_until([&] { return u.log().find("[pause] resumed") != std::string::npos; }, 60)) << u.log();
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, 30), 0) << u.log();
  // The kernel let go of the lock with the process.
  pid_t again = spawn({VORN_BINARY, k_guest}, u.env(x.display));
  ASSERT_GT(again, 0);
  EXPECT_TRUE(wait_until(
      [&] {
        return read_file(u.user() + "/log.prev.txt").find("[vk] using ") != std::string::npos &&
               u.log().find("[vk] using ") != std::string::npos;
      },
      60))
      << u.log();
  kill(again, SIGKILL);
  wait_exit(again, 10);
}

// The error box's text is wrapped to the box: a message naming a long path stays on the screen.
TEST(QuitE2E, AnErrorBoxWithALongPathFitsTheScreen) {
  own_xvfb x("1280x1024x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  temp_dir scratch;
  user_home u;
  std::string folder = scratch.path + "/" + std::string(200, 'g') + "_the_game_folder_that_is_not_there";
  std::vector<std::string> env = u.env(x.display);
  env.push_back("VORN_NO_BOX");
  pid_t pid = spawn({VORN_BINARY, folder}, env);
  ASSERT_GT(pid, 0);
  unsigned long w = 0;
  bool shown = wait_until([&] { return (w = x_find_window(x.display, "VORN Recomp")) != 0; }, 60);
  x_rect r;
  bool placed = shown && wait_until([&] { return x_window_rect(x.display, w, &r) && r.w > 1; }, 10);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10), 30);
  ASSERT_TRUE(shown) << u.log();
  ASSERT_TRUE(placed);
  EXPECT_LE(r.w, 1280) << "the box is wider than the screen";
  EXPECT_GE(r.x, 0);
  EXPECT_LE(r.x + r.w, 1280);
}
