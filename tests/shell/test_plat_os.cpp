// Clocks, processes, folders and paths against the real system: real children, real trees, find -L.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "shell/plat.h"
#include "support/child.h"

// Runs the system layer against the live system and compares it with an outside answer: the
// monotonic clock, a child's exit, the kernel's self link or the find command. Cases that change
// the environment, the working directory or signal handling do so in a child process, which
// reports back through its exit code. Folder cases build their trees under temporary folders.
// Small buffers are passed on purpose, to pin down which calls refuse and which cut.
TEST(Clock, SleepUntilReachesTheDeadline) {
  EXPECT_GT(plat_now_ns(), 0u);
  for (uint64_t wait : {0ull, 150000ull, 5000000ull}) {
    uint64_t deadline = plat_now_ns() + wait;
    plat_sleep_until_ns(deadline);
    EXPECT_GE(plat_now_ns(), deadline);
  }
  uint64_t t0 = plat_now_ns();
  plat_sleep_until_ns(t0 - 1000000);  // in the past: at once
  // A deadline already 1 ms past must cost less than 1 ms.
  EXPECT_LT(plat_now_ns() - t0, 1000000u);
}

static pid_t spawn_sleep(const char *seconds) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", seconds, (char *)nullptr);
    // If exec fails, the child must leave here; returning would run the rest of the tests a second
    // time in the copy.
    _exit(127);
  }
  return pid;
}

TEST(Process, WaitProcess) {
  // A process that does not exist: true at once.
  pid_t gone = spawn_sleep("0");
  // Reaping removes the process entry. An ended but unreaped child still has its id and would look
  // alive to a probe.
  waitpid(gone, nullptr, 0);
  uint64_t t0 = plat_now_ns();
  EXPECT_TRUE(plat_wait_process(gone));
  EXPECT_LT(plat_now_ns() - t0, 100000000u);

  // Not process ids: never probe a process group or every process.
  EXPECT_FALSE(plat_wait_process(0));
  EXPECT_FALSE(plat_wait_process(-1));

  // A real process that ends after 0.3 s; a thread reaps it so that the probe sees it vanish.
  pid_t s = spawn_sleep("0.3");
  std::thread reaper([s] { waitpid(s, nullptr, 0); });
  t0 = plat_now_ns();
  EXPECT_TRUE(plat_wait_process(s));
  // The clock is started after the fork, so part of the 0.3 s may already be over; 250 ms leaves
  // room for that.
  EXPECT_GE(plat_now_ns() - t0, 250000000u);
  reaper.join();
}

TEST(Process, ExePathIsTheResolvedSelfLink) {
  char expect[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", expect), nullptr);
  char out[1024];
  ASSERT_TRUE(plat_exe_path(out, sizeof out));
  EXPECT_STREQ(out, expect);
  char small[4];
  EXPECT_FALSE(plat_exe_path(small, sizeof small));  // never a cut path
}

TEST(Process, InitIgnoresBrokenPipes) {
  child_result r = run_child([] {
    plat_init();
    int fds[2];
    if (pipe(fds) != 0) return 2;
    // With the read end closed, a write raises SIGPIPE, which kills the process by default. Once
    // ignored, the write returns -1 instead and the child exits with 0.
    close(fds[0]);
    return write(fds[1], "x", 1) < 0 ? 0 : 1;
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Folders, UserDir) {
  temp_dir t;
  struct row {
    const char *xdg;  // null: unset
    const char *home;
    const char *expect;  // null: false
  } rows[] = {
      {"XDG", "HOME", "XDG/VORNRecomp"},
      {nullptr, "HOME", "HOME/.local/share/VORNRecomp"},
      {"relative/path", "HOME", "HOME/.local/share/VORNRecomp"},
      {"", "HOME", "HOME/.local/share/VORNRecomp"},
      {nullptr, "", nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const row &r : rows) {
    // Turns a leading "XDG" or "HOME" into a folder of that name under the temporary one, so the
    // rows can stay constant: "HOME/.local" becomes the temporary path followed by "/HOME/.local".
    auto expand = [&](std::string s) {
      for (const char *k : {"XDG", "HOME"}) {
        size_t p = s.find(k);
        if (p == 0) s = t.path + "/" + k + s.substr(strlen(k));
      }
      return s;
    };
    child_result c = run_child([&] {
      // The empty value and the one starting with "r" go in unexpanded, because those rows test
      // that an empty or relative path is passed over in favour of HOME.
      if (r.xdg) setenv("XDG_DATA_HOME", r.xdg[0] && r.xdg[0] != 'r' ? expand(r.xdg).c_str() : r.xdg, 1);
      else unsetenv("XDG_DATA_HOME");
      if (r.home) setenv("HOME", r.home[0] ? expand(r.home).c_str() : "", 1);
      else unsetenv("HOME");
      char out[1024];
      // The exit code tells which check failed: 1 no folder where one was expected, 2 a folder
      // where none was, 3 not a directory, 4 another path.
      if (!plat_user_dir(out, sizeof out)) return r.expect ? 1 : 0;
      if (!r.expect) return 2;
      struct stat st;
      if (stat(out, &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
      return expand(r.expect) == out ? 0 : 4;
    });
    EXPECT_EQ(c.exit_code, 0) << (r.xdg ? r.xdg : "-") << " " << (r.home ? r.home : "-") << c.output;
  }
  child_result small = run_child([&] {
    setenv("HOME", t.path.c_str(), 1);
    char out[8];
    return plat_user_dir(out, sizeof out) ? 1 : 0;
  });
  EXPECT_EQ(small.exit_code, 0);
}

static bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Folders, MkdirP) {
  temp_dir t;
  child_result r = run_child([&] {
    // Relative paths need a known working directory, and changing it in the child leaves the test
    // runner's own alone.
    if (chdir(t.path.c_str()) != 0) return 9;
    if (!mkdir_p("a/b/c")) return 1;
    if (!mkdir_p("a/b/c")) return 2;  // again: still true
    if (!mkdir_p("a/b/c/")) return 3;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(is_dir(t / "a/b/c"));

  write_file(t / "file", "x");
  // A regular file in the middle of the path cannot hold a folder, so this fails.
  EXPECT_FALSE(mkdir_p((t / "file/sub").c_str()));
  EXPECT_TRUE(mkdir_p((t / "file").c_str()));  // EEXIST counts as success; plat_use_folder checks the kind
  EXPECT_FALSE(mkdir_p(""));

  // Too long for the buffer: refused, and no cut prefix is created.
  std::string longp = t.path + "/" + std::string(1100, 'x');
  EXPECT_FALSE(mkdir_p(longp.c_str()));
  std::string cut = longp.substr(0, 1023);
  EXPECT_FALSE(is_dir(cut));
}

TEST(Folders, UseFolder) {
  temp_dir t;
  char out[64];
  // The marker shows whether a refused call wrote anything into the buffer.
  memset(out, '#', sizeof out);
  EXPECT_FALSE(plat_use_folder("", out, sizeof out));
  // 80 characters do not fit the 64-byte buffer but make a valid folder name, so the check below
  // would notice a folder created before the refusal.
  std::string longp = t / std::string(80, 'y');
  EXPECT_FALSE(plat_use_folder(longp.c_str(), out, sizeof out));
  EXPECT_FALSE(is_dir(longp));
  EXPECT_EQ(out[0], '#');  // untouched

  write_file(t / "f", "x");
  char big[1024];
  EXPECT_FALSE(plat_use_folder((t / "f").c_str(), big, sizeof big));
  EXPECT_TRUE(plat_use_folder((t / "new/sub").c_str(), big, sizeof big));
  EXPECT_EQ(std::string(big), t / "new/sub");
  EXPECT_TRUE(is_dir(t / "new/sub"));
}

static int find_count(const std::string &root) {
  // -L follows links, the prune drops hidden entries together with all below them, and -type f
  // leaves out fifos and dangling links. Error output is discarded because find complains about
  // link cycles.
  std::string cmd = "find -L '" + root + "' -mindepth 1 -maxdepth 33 -name '.*' -prune -o -type f -print 2>/dev/null | wc -l";
  FILE *p = popen(cmd.c_str(), "r");
  int n = -1;
  if (p) {
    if (fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
  }
  return n;
}

// ASSERT_EQ returns without a value, so the helper has to be void. A failure leaves only the
// helper, and the calling test goes on.
static void sh(const std::string &cmd) { ASSERT_EQ(system(cmd.c_str()), 0) << cmd; }

TEST(Folders, CountFilesMatchesFind) {
  // A linked folder counts again under its link, so that tree gives 4 files. The cycle gives 2, as
  // a link back to a parent is not entered. With find's limit of 33 levels, the deep tree gives
  // 32: the file in the 32nd folder is itself at level 33.
  struct tree {
    const char *name;
    const char *script;  // run in the tree's root
  } trees[] = {
      {"flat", "touch a b c"},
      {"hidden names", "touch a .h; mkdir .hd d; touch .hd/x d/y d/.z"},
      {"link to a folder", "mkdir -p real/in; touch real/in/f real/g; ln -s real link"},
      {"link cycle", "mkdir -p a/b; touch a/f a/b/g; ln -s .. a/b/up; ln -s ../.. a/b/top"},
      {"dangling link and fifo", "touch f; ln -s nowhere dl; mkfifo p"},
      {"depth 40", "p=.; for i in $(seq 1 40); do p=$p/d; mkdir $p; touch $p/f; done"},
  };
  for (const tree &tr : trees) {
    temp_dir t;
    sh("cd '" + t.path + "' && " + tr.script);
    EXPECT_EQ(plat_count_files(t.path.c_str()), find_count(t.path)) << tr.name;
  }
  EXPECT_EQ(plat_count_files("/nonexistent/folder"), 0);
}

TEST(Folders, CountFilesSkipsPathsTooLongForItsBuffer) {
  temp_dir t;
  // Components of 200 bytes: the fifth level passes 1,023 bytes in all.
  std::string comp(200, 'n'), p = t.path;
  for (int i = 0; i < 5; i++) {
    p += "/" + comp;
    sh("mkdir '" + p + "' && touch '" + p + "/f'");
  }
  // Worked out from the real length of the temporary path. With 20 bytes, the fourth file path has
  // 20 + 4 * 201 + 2 = 826 and fits; the fifth has 1,027 and does not.
  int fitting = 0;
  std::string q = t.path;
  for (int i = 0; i < 5; i++) {
    q += "/" + comp;
    if ((q + "/f").size() <= 1023) fitting++;
  }
  EXPECT_EQ(plat_count_files(t.path.c_str()), fitting);
}

TEST(Paths, Utf8PathAndPlainEntry) {
  char out[8];
  EXPECT_STREQ(plat_utf8_path("abc", out, sizeof out), "abc");
  EXPECT_STREQ(plat_utf8_path("abcdefghij", out, sizeof out), "abcdefg");  // cut and terminated
  char one[1] = {'x'};
  // A buffer of one byte has room for the terminator alone.
  plat_utf8_path("abc", one, 1);
  EXPECT_EQ(one[0], 0);

  temp_dir t;
  sh("cd '" + t.path + "' && mkdir d && touch f && ln -s d ld && ln -s f lf");
  // The entry itself is judged and not what it points to: "ld" leads to a folder and "lf" to a
  // file, yet neither passes.
  struct row {
    const char *name;
    bool folder, expect;
  } rows[] = {{"d", true, true}, {"d", false, false}, {"f", false, true}, {"f", true, false},
              {"ld", true, false}, {"lf", false, false}, {"missing", false, false}};
  for (const row &r : rows) EXPECT_EQ(plat_plain_entry((t / r.name).c_str(), r.folder), r.expect) << r.name;
}
