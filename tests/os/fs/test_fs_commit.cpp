// The save commit protocol: staging rules, the commit and its log lines, recovery at mount, named crash
// points in a forked child, a bounded SIGKILL loop, the power-loss model over every cut point, the
// syscall order under strace, ENOSPC and EIO, write tracking and the commit guard.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "fs_fixture.h"
#include "os/kernel/kernel_fixture.h"
#include "os/loader/loader_fixture.h"  // stderr_capture
#include "os/fs/fs.h"
#include "shell/abort.h"

namespace {

// A missing file reads as an empty string, the same as an empty one, so tests that care about the
// difference ask fs_exists as well.
std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A fresh save folder on the real disk for each instance. The tests that need power cuts or
// injected errors use fsd::use_double instead.
struct real_save {
  temp_dir t;
  real_save(int backups = 0) { fs_fresh(t.path.c_str(), backups); }
  // Joins below the temporary folder. Since / binds tighter than +, "[fs] " + s / "x" + ": y"
  // builds the path first and then the message around it.
  std::string operator/(const std::string &n) const { return t / n; }
};

TEST(FsCommit, BytesLandOnlyAtTheCommitAndStagingFilesGo) {
  real_save s;
  host_fs *fs = fs_mount("save_1", true);
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(fs_stage(fs, "/system", "new bytes"), 0u);
  EXPECT_FALSE(fs_exists((s / "save_1/system").c_str()));
  EXPECT_EQ(slurp(s / "save_1/system.vorn-tmp"), "new bytes");
  // A staged change counts as writing until it is committed or dropped, even though no file is
  // open at this point.
  EXPECT_TRUE(fs_writing());
  EXPECT_EQ(fs_commit(fs), 0u);
  EXPECT_FALSE(fs_writing());
  EXPECT_EQ(slurp(s / "save_1/system"), "new bytes");
  EXPECT_FALSE(fs_exists((s / "save_1/system.vorn-tmp").c_str()));
  EXPECT_FALSE(fs_exists((s / "save_1/system.vorn-commit").c_str()));
  fs_unmount(fs);
}

// One row: what exists before, the steps, and what the commit leaves.
struct staging_case {
  const char *name;
  bool real_before;
  std::vector<std::pair<char, uint32_t>> steps;  // c create, d delete, t entry type (result), o open
  uint32_t commit_result;
  const char *after;  // contents of "f" after the commit, or null for absent
};

TEST(FsCommit, StagingRules) {
  // 0x402 answers a create whose name is taken, 0x202 a step on a name that is absent. In the
  // second row the delete is only staged, yet type and open already report the file as absent and
  // a create is allowed, so the commit leaves "new" in place of "old".
  const std::vector<staging_case> cases = {
      {"create over a real file", true, {{'c', 0x402}}, 0, "old"},
      {"create after a staged delete", true, {{'d', 0}, {'t', 0x202}, {'o', 0x202}, {'c', 0}, {'t', 0}}, 0, "new"},
      {"delete of a file created here", false, {{'c', 0}, {'d', 0}, {'t', 0x202}}, 0, nullptr},
      {"delete of a missing file", false, {{'d', 0x202}}, 0, nullptr},
      {"delete twice", true, {{'d', 0}, {'d', 0x202}}, 0, nullptr},
      {"create twice", false, {{'c', 0}, {'c', 0x402}}, 0, "new"},
      {"open of the real file", true, {{'o', 0}, {'t', 0}}, 0, "old"},
  };
  for (const staging_case &c : cases) {
    real_save s;
    host_fs *fs = fs_mount("save_2", true);
    std::string p = s / "save_2/f";
    if (c.real_before) write_file(p, "old");
    for (auto [step, want] : c.steps) {
      uint32_t got = 0, type = 9;
      open_file *f = nullptr;
      switch (step) {
        case 'c':
          got = fs_create_file(fs, p.c_str(), 0);
          // Only a create that succeeded writes "new", so the contents after the commit tell whose
          // file survived. In the first row the create is refused and "old" stays.
          if (!got) {
            fs_open_file(fs, p.c_str(), 2, &f);
            fs_write_at(f->fd, "new", 3, 0);
            fs_close_file(f);
          }
          break;
        case 'd': got = fs_delete_file(fs, p.c_str()); break;
        case 't': got = fs_entry_type(fs, p.c_str(), &type); break;
        case 'o':
          got = fs_open_file(fs, p.c_str(), 1, &f);
          fs_close_file(f);
          break;
      }
      EXPECT_EQ(got, want) << c.name << " step " << step;
    }
    EXPECT_EQ(fs_commit(fs), c.commit_result) << c.name;
    if (c.after)
      EXPECT_EQ(slurp(p), c.after) << c.name;
    else
      EXPECT_FALSE(fs_exists(p.c_str())) << c.name;
    EXPECT_FALSE(fs_exists((p + ".vorn-tmp").c_str())) << c.name;
    fs_unmount(fs);
  }
}

// Names f0 to f15 fill the table of 16 pending changes. The next create must fail without leaving
// a staging file behind, and the 16 accepted before it must still commit.
TEST(FsCommit, SeventeenthChangeIsRefused) {
  real_save s;
  host_fs *fs = fs_mount("save_3", true);
  for (int i = 0; i < 16; i++) ASSERT_EQ(fs_create_file(fs, (s / ("save_3/f" + std::to_string(i))).c_str(), 1), 0u);
  stderr_capture cap;
  std::string p17 = s / "save_3/f16";
  EXPECT_EQ(fs_create_file(fs, p17.c_str(), 1), 0x1F4002u);
  EXPECT_NE(cap.finish().find("[fs] " + p17 + ": too many changes before a commit\n"), std::string::npos);
  EXPECT_FALSE(fs_exists((p17 + ".vorn-tmp").c_str()));
  EXPECT_EQ(fs_commit(fs), 0u);
  fs_unmount(fs);
}

TEST(FsCommit, UnmountDropsStagedChangesAndEmptyCommitMakesNoBackup) {
  real_save s(3);
  host_fs *fs = fs_mount("save_0", true);
  // Written straight to the disk, past the mount, so the table of changes stays empty and the
  // commit has nothing to do.
  write_file(s / "save_0/system", "kept");
  EXPECT_EQ(fs_commit(fs), 0u);  // empty table: no backup
  EXPECT_FALSE(fs_exists((s / "backups").c_str()));
  for (const char *n : {"/a", "/b", "/c"}) fs_stage(fs, n, "x");
  stderr_capture cap;
  fs_unmount(fs);
  EXPECT_NE(cap.finish().find("[fs] " + s.t.path + "/save_0 unmounted without a commit: 3 change(s) dropped\n"),
            std::string::npos);
  for (const char *n : {"a", "b", "c"}) EXPECT_FALSE(fs_exists((s / ("save_0/" + std::string(n) + ".vorn-tmp")).c_str()));
  EXPECT_FALSE(fs_writing());
}

// The files are laid out as a process that died would leave them. A .vorn-commit copy had passed
// its rename and is applied; a .vorn-tmp file had not and is removed.
TEST(FsCommit, RecoveryAtMountIncludingSubFolders) {
  real_save s;
  mkdir((s / "save_4").c_str(), 0755);
  mkdir((s / "save_4/sub").c_str(), 0755);
  write_file(s / "save_4/system", "old");
  write_file(s / "save_4/system.vorn-commit", "new");
  // There is no live "deep" beside this copy, so recovery has to create the file and not just
  // overwrite one.
  write_file(s / "save_4/sub/deep.vorn-commit", "deep new");
  write_file(s / "save_4/other.vorn-tmp", "never committed");
  write_file(s / "save_4/.vorn-tmp", "a plain name");  // 9 characters: not a staging file
  stderr_capture cap;
  host_fs *fs = fs_mount("save_4", true);
  std::string log = cap.finish();
  EXPECT_EQ(slurp(s / "save_4/system"), "new");
  EXPECT_EQ(slurp(s / "save_4/sub/deep"), "deep new");
  EXPECT_FALSE(fs_exists((s / "save_4/system.vorn-commit").c_str()));
  EXPECT_FALSE(fs_exists((s / "save_4/other.vorn-tmp").c_str()));
  EXPECT_TRUE(fs_exists((s / "save_4/.vorn-tmp").c_str()));
  EXPECT_NE(log.find("[fs] " + s / "save_4/system: finished an interrupted save\n"), std::string::npos);
  EXPECT_NE(log.find("[fs] " + s / "save_4/other.vorn-tmp: removed an uncommitted save file\n"), std::string::npos);
  EXPECT_NE(log.find("[fs] mounted host directory " + s / "save_4\n"), std::string::npos);
  // Recovery must be over before the mount is announced. The checks above have already shown that
  // both lines are in the log, so comparing their positions means something.
  EXPECT_LT(log.find("finished an interrupted save"), log.find("mounted host directory"));
  fs_unmount(fs);
}

// ---- Named crash points ----

struct crash_case {
  // Name handed to the test hook when the commit code passes this point.
  const char *point;
  int occurrence;   // which time the point is met
  long want_first;  // generation of "system" after the remount
  long want_second; // generation of "system_backup" (two-file commits)
  const char *line; // a line of the remount
};

// The parent commits generation 1 of both files, then a child stages generation 2 of both and dies
// inside its commit. The rename to .vorn-commit decides each file: dying at the first
// "commit:renamed" gives 2 and 1 after the remount, dying at the second gives 2 and 2.
TEST(FsCrash, NamedPointsThenRemount) {
  const std::vector<crash_case> cases = {
      {"commit:synced", 1, 1, 1, "removed an uncommitted save file"},
      {"commit:renamed", 1, 2, 1, "finished an interrupted save"},
      {"copy:chunk", 1, 2, 1, "finished an interrupted save"},
      {"copy:chunk", 2, 2, 1, "finished an interrupted save"},
      {"commit:copied", 1, 2, 1, "finished an interrupted save"},
      {"commit:unlinked", 1, 2, 1, ""},
      {"commit:between", 1, 2, 1, "removed an uncommitted save file"},
      {"commit:renamed", 2, 2, 2, "finished an interrupted save"},
  };
  for (const crash_case &c : cases) {
    real_save s;
    host_fs *fs = fs_mount("save_5", true);
    ASSERT_EQ(fs_stage(fs, "/system", generation_bytes(1)), 0u);
    ASSERT_EQ(fs_stage(fs, "/system_backup", generation_bytes(1)), 0u);
    ASSERT_EQ(fs_commit(fs), 0u);
    // Static because the hook is a lambda without captures and could not reach locals. Both are
    // set before the fork, so the child starts with this row's values.
    static const char *point;
    static int left;
    point = c.point, left = c.occurrence;
    child_result r = run_child([&] {
      // Installed in the child only, so the parent's commits and the recovery below run without
      // it.
      g_fs_test_point = [](const char *name) {
        // _exit runs no destructors or exit handlers, so nothing tidies the staging files away.
        // With occurrence 2 the first meeting lowers left to 1 and the second ends the child.
        if (!strcmp(name, point) && --left == 0) _exit(77);
      };
      fs_stage(fs, "/system", generation_bytes(2));
      fs_stage(fs, "/system_backup", generation_bytes(2));
      fs_commit(fs);
      return 0;
    });
    // 77 proves that the point was reached; a child that got through its commit would return 0.
    EXPECT_EQ(r.exit_code, 77) << c.point << " " << c.occurrence;
    // The child's staged changes lived in its own copy of the memory. The parent's mount has
    // nothing pending, so this does not drop the files the child left.
    fs_unmount(fs);
    fs_recover_reset();  // a new process
    stderr_capture cap;
    host_fs *again = fs_mount("save_5", true);
    std::string log = cap.finish();
    EXPECT_EQ(generation_of(slurp(s / "save_5/system")), c.want_first) << c.point << " " << c.occurrence;
    EXPECT_EQ(generation_of(slurp(s / "save_5/system_backup")), c.want_second) << c.point << " " << c.occurrence;
    if (*c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << c.point << "\n" << log;
    }
    for (const char *left_over : {"system.vorn-tmp", "system.vorn-commit", "system_backup.vorn-tmp",
                                  "system_backup.vorn-commit"})
      EXPECT_FALSE(fs_exists((s / "save_5/" + left_over).c_str())) << c.point << " " << left_over;
    fs_unmount(again);
  }
}

// A child commits generation after generation and acknowledges each; it is killed at a random moment.
TEST(FsCrash, RandomKillLoopKeepsEveryAcknowledgedGeneration) {
  real_save s;
  // A fixed seed repeats the same delays on each run, though how far the child gets in that time
  // still varies.
  std::mt19937 rng(7);
  long acknowledged = 0;
  for (int round = 0; round < 25; round++) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      fs_recover_reset();
      host_fs *fs = fs_mount("save_6", true);
      // Goes on from the last generation known to be on disk and has no end of its own: the child
      // leaves by the kill, or with 3 or 4 when a step fails.
      for (uint32_t gen = (uint32_t)acknowledged + 1;; gen++) {
        if (fs_stage(fs, "/system", generation_bytes(gen, 300000)) || fs_commit(fs)) _exit(3);
        // The number is sent only after fs_commit returned success, so whatever the parent reads
        // was promised to be on disk.
        if (write(fds[1], &gen, 4) != 4) _exit(4);
      }
    }
    // The parent's copy of the write end must go, or the read loop below would never see the end
    // of the pipe.
    close(fds[1]);
    usleep((useconds_t)(rng() % 50000));
    kill(pid, SIGKILL);
    // What the child wrote before it died stays readable in the pipe; the loop drains it and keeps
    // the last number.
    uint32_t gen;
    while (read(fds[0], &gen, 4) == 4) acknowledged = gen;
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    // Fails the round if the child ended by itself, that is, if staging, committing or the pipe
    // write went wrong before the kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    fs_recover_reset();
    host_fs *fs = fs_mount("save_6", true);
    std::string bytes = slurp(s / "save_6/system");
    // In the first round the kill may come before any commit, and then there is no file to read:
    // generation 0.
    long got = bytes.empty() ? 0 : generation_of(bytes);
    EXPECT_GE(got, acknowledged) << "round " << round;
    // The kill can fall between the commit and the write to the pipe. With 12 acknowledged the
    // disk may then hold 13, but not 14, because 14 is staged only after 13 was sent.
    EXPECT_LE(got, acknowledged + 1) << "round " << round;
    // Takes over a generation that reached the disk unacknowledged, so losing it in a later round
    // fails too.
    acknowledged = std::max(acknowledged, got);
    fs_unmount(fs);
  }
}

// ---- The power-loss model ----

const fsd::keep_mode k_modes[] = {fsd::KEEP_NONE, fsd::KEEP_ALL, fsd::KEEP_DIRS_ONLY, fsd::KEEP_DATA_ONLY,
                                  fsd::KEEP_RANDOM};

// Runs work against the double with a power cut before each mutation in turn, boots from every kind of
// surviving image, recovers with a mount and hands the result to check (acknowledged: work had returned
// success before the cut).
void every_cut(const std::function<void(fsd::double_fs &)> &setup, const std::function<bool()> &work,
               const std::function<void(fsd::double_fs &, bool acknowledged, const std::string &where)> &check) {
  fsd::use_double u;
  setup(u.fs);
  // The setup runs once; each pass boots from this snapshot, so no pass sees what an earlier one
  // wrote.
  fsd::state start = u.fs.s;
  long total = -1;
  for (long cut = 0; total < 0 || cut <= total; cut++) {
    u.fs.boot(start);
    // What recovery and the backups remember lives in process memory and would survive the boot of
    // the double. It is cleared here and again after the power loss, as a restart would do.
    fs_recover_reset();
    save_backup_reset();
    u.fs.cut_at = cut;
    bool ok = work();
    // A cut only saves a snapshot and lets the work run on, so even the pass with cut 0 counts all
    // mutations of a full run.
    if (total < 0) total = u.fs.mutations;
    fsd::state at = u.fs.have_cut ? u.fs.at_cut : u.fs.s;
    // True only in the pass that meets no cut, the last one. Earlier passes may end with the old
    // or the new bytes, while this one must show the new bytes in every mode.
    bool acknowledged = !u.fs.have_cut && ok;
    for (fsd::keep_mode mode : k_modes)
      for (unsigned seed = 0; seed < (mode == fsd::KEEP_RANDOM ? 4u : 1u); seed++) {
        u.fs.boot(fsd::double_fs::after_power_loss(at, mode, seed));
        fs_recover_reset();
        save_backup_reset();
        stderr_capture cap;
        host_fs *fs = fs_mount("save_0", true);
        fs_unmount(fs);
        cap.finish();
        check(u.fs, acknowledged,
              "cut " + std::to_string(cut) + "/" + std::to_string(total) + " mode " + std::to_string(mode) + " seed " +
                  std::to_string(seed));
      }
  }
}

// A missing file counts as generation 0, which is how the first-save test below accepts a save
// that never came to be.
long double_generation(fsd::double_fs &d, const char *path) {
  std::string s;
  return d.read_file(path, &s) ? generation_of(s) : 0;
}

TEST(FsPowerLoss, EveryCutOfATwoFileCommitRecoversWholeFiles) {
  fs_fresh("/s");
  every_cut(
      [](fsd::double_fs &d) {
        d.make_dirs("/s/save_0");
        d.write_file("/s/save_0/system", generation_bytes(1, 1500000));
        d.write_file("/s/save_0/system_backup", generation_bytes(1, 1500000));
      },
      [] {
        host_fs *fs = fs_mount("save_0", true);
        bool ok = !fs_stage(fs, "/system", generation_bytes(2, 1500000)) &&
                  !fs_stage(fs, "/system_backup", generation_bytes(2, 1500000)) && !fs_commit(fs);
        fs_unmount(fs);
        return ok;
      },
      [](fsd::double_fs &d, bool acknowledged, const std::string &where) {
        // The promise holds for each file and not for the pair: a cut between the two may leave
        // system at generation 2 and system_backup at 1.
        for (const char *f : {"/s/save_0/system", "/s/save_0/system_backup"}) {
          long g = double_generation(d, f);
          if (acknowledged) {
            EXPECT_EQ(g, 2) << where << " " << f;
          } else {
            EXPECT_TRUE(g == 1 || g == 2) << where << " " << f << " generation " << g;
          }
        }
        // Whatever the cut left behind, one mount must clear all staging files and commit copies.
        for (auto &n : d.names("/s/save_0"))
          EXPECT_EQ(n.find(".vorn-"), std::string::npos) << where << " " << n;
      });
}

// There is no older file here, so a cut may leave either no save or the whole generation 5. The
// second argument turns backups on, which puts their mutations among the cut points too.
TEST(FsPowerLoss, EveryCutOfAFirstSaveAndOfItsBackup) {
  fs_fresh("/s", 2);
  every_cut([](fsd::double_fs &d) { d.make_dirs("/s/save_0"); },
            [] {
              host_fs *fs = fs_mount("save_0", true);
              bool ok = !fs_stage(fs, "/system", generation_bytes(5, 40000)) && !fs_commit(fs);
              fs_unmount(fs);
              return ok;
            },
            [](fsd::double_fs &d, bool acknowledged, const std::string &where) {
              long g = double_generation(d, "/s/save_0/system");
              if (acknowledged) {
                EXPECT_EQ(g, 5) << where;
              } else {
                EXPECT_TRUE(g == 0 || g == 5) << where << " generation " << g;
              }
              // Every complete backup holds the whole save; partial folders are the next backup's to remove.
              for (auto &n : d.names("/s/backups")) {
                // Only folders with a name of 19 characters are held to be complete; any other
                // length is a partial one and is passed over.
                if (n.size() != 19) continue;
                EXPECT_EQ(double_generation(d, ("/s/backups/" + n + "/system").c_str()), 5) << where << " " << n;
              }
            });
  // Backups were switched on for this test; the setting is process-wide and would otherwise reach
  // the tests after it.
  fs_live_settings(0, false);
}

// After a commit the unlink of its copy may not be durable yet; bytes then written in place and flushed
// must survive a power cut that brings that copy back.
TEST(FsPowerLoss, FlushedInPlaceWritesAreNotRolledBackByAnOldCommitCopy) {
  fs_fresh("/s");
  fsd::use_double u;
  u.fs.make_dirs("/s/save_0");
  host_fs *fs = fs_mount("save_0", true);
  ASSERT_EQ(fs_stage(fs, "/system", generation_bytes(1, 5000)), 0u);
  ASSERT_EQ(fs_commit(fs), 0u);
  fs_unmount(fs);
  // The file opened for writing in place, written and flushed through IFile, as the game may do.
  stderr_capture cap;
  fs = fs_mount("save_0", true);
  open_file *f = nullptr;
  // Mode 2 on an existing file opens the live file itself, so the write below goes past staging
  // and makes no commit copy of its own.
  ASSERT_EQ(fs_open_file(fs, "/s/save_0/system", 2, &f), 0u);
  std::string newer = generation_bytes(2, 5000);
  ASSERT_TRUE(fs_write_at(f->fd, newer.data(), newer.size(), 0));
  // This flush has to make more than the new bytes durable: the earlier unlink of the commit copy
  // must hold as well, or recovery would find that copy and put generation 1 back over generation
  // 2.
  fs_flush_file(f);
  fs_close_file(f);
  fs_unmount(fs);
  cap.finish();
  // The harshest mode for this case: whatever was not synced is lost, including an unlink that no
  // sync has covered.
  u.fs.boot(fsd::double_fs::after_power_loss(u.fs.s, fsd::KEEP_NONE, 0));
  fs_recover_reset();
  stderr_capture quiet;
  fs_unmount(fs_mount("save_0", true));
  quiet.finish();
  EXPECT_EQ(double_generation(u.fs, "/s/save_0/system"), 2);
}

// ---- The syscall order on a real commit ----

TEST(FsStrace, SyscallOrderOfARealCommit) {
  // The test plays two parts. The parent runs its own binary again under strace with this variable
  // set, and that second process takes this branch, does one real commit and returns.
  if (const char *dir = getenv("FS_STRACE_CHILD")) {
    fs_fresh(dir);
    host_fs *fs = fs_mount("save_7", true);
    fs_stage(fs, "/system", std::string(3000000, 'n'));
    // The marker shows up in the trace as a write call. Searching from there on leaves out the
    // calls made while mounting and staging.
    write(2, "COMMIT-BEGIN\n", 13);
    EXPECT_EQ(fs_commit(fs), 0u);
    fs_unmount(fs);
    return;
  }
  if (system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  temp_dir t;
  std::string trace = t / "trace.txt";
  char self[4096];
  // readlink adds no terminating zero, so one byte is kept free for it and it is set by hand
  // below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The -y option prints the path beside each descriptor, as in fsync(5</path>), and the patterns
  // below depend on that to tell which file was synced.
  child_result r = run_program({"strace", "-f", "-y", "-o", trace, "-e",
                   "trace=openat,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,write", self,
                   "--gtest_filter=FsStrace.SyscallOrderOfARealCommit"},
                  {"FS_STRACE_CHILD=" + t.path});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string text = slurp(trace);
  size_t begin = text.find("COMMIT-BEGIN");
  ASSERT_NE(begin, std::string::npos);
  std::string p = t / "save_7/system";
  // Position of the first match, counted from the marker, or npos when there is none, so that two
  // calls can be compared by their offsets.
  auto at = [&](const std::string &pattern) {
    std::smatch m;
    std::string rest = text.substr(begin);
    if (!std::regex_search(rest, m, std::regex(pattern))) return std::string::npos;
    return (size_t)m.position(0);
  };
  // Escapes the characters that are special in a regular expression, so a dot in the path matches
  // only a dot.
  auto esc = [](const std::string &s) { return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); };
  size_t sync_tmp = at("fsync\\(\\d+<" + esc(p) + "\\.vorn-tmp>");
  size_t rename = at("rename(at2?)?\\(.*" + esc(p) + "\\.vorn-tmp.*" + esc(p) + "\\.vorn-commit");
  size_t sync_dir_after_rename = std::string::npos, open_real = at("openat\\(.*\"" + esc(p) + "\", O_WRONLY\\|O_CREAT\\|O_TRUNC");
  // The > straight after the path ends the match there, so the sync of system.vorn-tmp is not
  // taken for the sync of the live file.
  size_t sync_real = at("fsync\\(\\d+<" + esc(p) + ">");
  size_t unlink_commit = at("unlink(at)?\\(.*" + esc(p) + "\\.vorn-commit");
  {
    std::smatch m;
    // The folder may be synced earlier as well, so the search starts at the rename. Adding the
    // rename's offset back puts the result on the same scale as the other positions.
    std::string rest = text.substr(begin + rename);
    if (std::regex_search(rest, m, std::regex("fsync\\(\\d+<" + esc(t / "save_7") + ">")))
      sync_dir_after_rename = rename + (size_t)m.position(0);
  }
  // npos is the largest size_t, so a call missing from the right-hand side of a comparison below
  // would let it pass. These checks rule that out first.
  ASSERT_NE(sync_tmp, std::string::npos) << text.substr(begin);
  ASSERT_NE(rename, std::string::npos) << text.substr(begin);
  ASSERT_NE(open_real, std::string::npos) << text.substr(begin);
  ASSERT_NE(sync_real, std::string::npos) << text.substr(begin);
  ASSERT_NE(unlink_commit, std::string::npos) << text.substr(begin);
  EXPECT_LT(sync_tmp, rename);               // the staged bytes are durable before the rename
  EXPECT_LT(sync_dir_after_rename, open_real);  // and the rename before the live file is truncated
  EXPECT_LT(open_real, sync_real);
  EXPECT_LT(sync_real, unlink_commit);       // the commit copy goes only once the live file is synced
}

// ---- ENOSPC and EIO ----

struct fault_case {
  const char *name;
  int kind;
  long nth;       // 0: a full disk (short writes) after the staged bytes
  int error;
  long want;      // generation of system after the next mount
};

// A fault before the rename to .vorn-commit leaves generation 1 in force. After it the commit
// still reports failure, but generation 2 is safe in the copy and the next mount applies it.
TEST(FsFaults, DiskFullAndIoErrorsKeepTheCommitCopy) {
  const std::vector<fault_case> cases = {
      {"ENOSPC while copying over the save", fsd::OP_PWRITE, 0, ENOSPC, 2},
      {"EIO on the staged file's sync", fsd::OP_FSYNC, 1, EIO, 1},
      {"EIO on the rename", fsd::OP_RENAME, 1, EIO, 1},
      {"EIO on the live file's sync", fsd::OP_FSYNC, 2, EIO, 2},
      {"EIO reading the commit copy", fsd::OP_PREAD, 1, EIO, 2},
  };
  for (const fault_case &c : cases) {
    fs_fresh("/s");
    fsd::use_double u;
    u.fs.make_dirs("/s/save_0");
    u.fs.write_file("/s/save_0/system", generation_bytes(1, 50000));
    host_fs *fs = fs_mount("save_0", true);
    ASSERT_EQ(fs_stage(fs, "/system", generation_bytes(2, 50000)), 0u);
    // The faults are set only after staging, so they strike inside the commit. In the disk-full
    // row 50000 bytes have to go over the live file with a limit of 20000, so that copy cannot
    // finish and only the commit copy is whole.
    if (c.nth == 0)
      u.fs.short_write_after = 20000;
    else
      u.fs.fail_kind = c.kind, u.fs.fail_nth = c.nth, u.fs.fail_errno = c.error;
    stderr_capture cap;
    EXPECT_EQ(fs_commit(fs), 0x1F4002u) << c.name;
    std::string log = cap.finish();
    EXPECT_NE(log.find("[fs] commit /s/save_0/system: "), std::string::npos) << c.name << log;
    // The faults are lifted so that the later commit and the recovering mount can do their work.
    u.fs.short_write_after = -1, u.fs.fail_kind = -1;
    if (c.want == 2) {
      std::string kept;
      EXPECT_TRUE(u.fs.read_file("/s/save_0/system.vorn-commit", &kept)) << c.name;
      EXPECT_EQ(generation_of(kept), 2) << c.name;
      EXPECT_NE(log.find("kept in /s/save_0/system.vorn-commit"), std::string::npos) << c.name;
      // A later commit in the same process must not delete that copy before it is applied.
      EXPECT_EQ(fs_stage(fs, "/other", "x"), 0u);
      EXPECT_EQ(fs_commit(fs), 0u);
      EXPECT_TRUE(u.fs.read_file("/s/save_0/system.vorn-commit", &kept)) << c.name;
    }
    fs_unmount(fs);
    host_fs *again = fs_mount("save_0", true);  // the same process: the failed root is recovered again
    EXPECT_EQ(double_generation(u.fs, "/s/save_0/system"), c.want) << c.name;
    // The rows that expect generation 2 also committed "other" above, so two names are right for
    // them and one for the rest. In either case no staging file may remain.
    EXPECT_TRUE(u.fs.names("/s/save_0") == (std::vector<std::string>{"system"}) ||
                u.fs.names("/s/save_0") == (std::vector<std::string>{"other", "system"}))
        << c.name;
    fs_unmount(again);
  }
}

// Staging a delete touches nothing on disk; the unlink comes with the commit. The fault is
// therefore set between the two and the error appears in the commit's result.
TEST(FsFaults, FailedDeleteFailsTheCommit) {
  fs_fresh("/s");
  fsd::use_double u;
  u.fs.make_dirs("/s/save_1");
  u.fs.write_file("/s/save_1/f", "x");
  host_fs *fs = fs_mount("save_1", true);
  ASSERT_EQ(fs_delete_file(fs, "/s/save_1/f"), 0u);
  u.fs.fail_kind = fsd::OP_UNLINK, u.fs.fail_nth = 1, u.fs.fail_errno = EIO;
  stderr_capture cap;
  EXPECT_EQ(fs_commit(fs), 0x1F4002u);
  EXPECT_NE(cap.finish().find("[fs] commit: deleting /s/save_1/f: "), std::string::npos);
  fs_unmount(fs);
}

// ---- Paths ----

TEST(FsPaths, RefusedAndJoined) {
  // Joining needs nothing but the root, so a bare struct stands in for a mounted one and the
  // folder need not exist.
  host_fs fs{};
  strcpy(fs.root, "/saves/save_0");
  // A ".." component is refused wherever it stands, and so is an empty one, from a double slash or
  // a slash after a name. A single dot passes through unchanged, and "..." is an ordinary name.
  struct row {
    const char *guest;
    const char *host;  // null: refused
  } rows[] = {
      {"/system", "/saves/save_0/system"}, {"system", "/saves/save_0/system"}, {"/", "/saves/save_0/"},
      {"", "/saves/save_0/"},              {"a/b", "/saves/save_0/a/b"},        {"./x", "/saves/save_0/./x"},
      {"..", nullptr},                     {"/../save_1/system", nullptr},      {"a/../../x", nullptr},
      {"a//b", nullptr},                   {"//etc/passwd", nullptr},           {"a/", nullptr},
      {"...", "/saves/save_0/..."},
  };
  for (const row &r : rows) {
    char out[FS_PATH_MAX];
    stderr_capture cap;
    uint32_t result = fs_host_path(&fs, r.guest, out, sizeof out);
    cap.finish();
    if (r.host) {
      EXPECT_EQ(result, 0u) << r.guest;
      EXPECT_STREQ(out, r.host);
    } else {
      EXPECT_EQ(result, 0x1F4002u) << r.guest;
    }
  }
  // The guest path alone has FS_PATH_MAX characters, so with the root in front it cannot fit.
  // Cutting it short would name a different file, hence the refusal.
  std::string long_path(FS_PATH_MAX, 'x');
  char out[FS_PATH_MAX];
  stderr_capture cap;
  EXPECT_EQ(fs_host_path(&fs, long_path.c_str(), out, sizeof out), 0x1F4002u);  // never cut
  EXPECT_NE(cap.finish().find("path too long"), std::string::npos);
}

TEST(FsPaths, EmptySaveDirCountsAsUnset) {
  temp_dir t;
  fs_fresh(t.path.c_str());
  setenv("VORN_SAVE_DIR", "", 1);
  stderr_capture cap;
  host_fs *fs = fs_mount("save_8", false);
  cap.finish();
  EXPECT_EQ(std::string(fs->root), t / "save_8");
  fs_unmount(fs);
  temp_dir other;
  // The variable is looked up at each mount and goes before the folder given to fs_fresh, so the
  // same name now lands under the other directory.
  setenv("VORN_SAVE_DIR", other.path.c_str(), 1);
  fs = fs_mount("save_8", false);
  EXPECT_EQ(std::string(fs->root), other / "save_8");
  fs_unmount(fs);
  unsetenv("VORN_SAVE_DIR");
}

// ---- Write tracking and the guard ----

double g_fake_ms;
double fake_clock() { return g_fake_ms += 1000; }  // each look at the clock: one more second

double g_set_ms;
// Stands still until a test changes g_set_ms, which lets the log lines be compared with exact
// times.
double set_clock() { return g_set_ms; }

TEST(FsTracking, OpenWritesAreListed) {
  real_save s;
  double (*saved)() = g_fs_clock_ms;
  g_fs_clock_ms = set_clock;
  g_set_ms = 1e12;  // closes of earlier cases are long past
  host_fs *fs = fs_mount("save_9", false);
  write_file(s / "save_9/a", "x");
  open_file *w = nullptr, *ro = nullptr;
  ASSERT_EQ(fs_open_file(fs, (s / "save_9/a").c_str(), 2, &w), 0u);
  // Opened for reading on the same path: it must not be listed, so the count below is 1 and not 2.
  ASSERT_EQ(fs_open_file(fs, (s / "save_9/a").c_str(), 1, &ro), 0u);
  EXPECT_TRUE(fs_writing());
  g_set_ms += 12;
  stderr_capture cap;
  EXPECT_EQ(fs_log_open_writes("[abort] open for writing"), 1);
  EXPECT_EQ(cap.finish(), "[abort] open for writing: " + s / "save_9/a" +
                              ", opened 12 ms ago by guest thread 0, the game's calls: (none found)\n"
                              "[abort] open for writing: (this thread is guest thread 0)\n");
  fs_close_file(w);
  fs_close_file(ro);
  EXPECT_FALSE(fs_writing());
  // The clock stood at 12 ms after the open when the file was closed; 3 more make the 15 ms since
  // opening and 3 ms since closing in the expected line.
  g_set_ms += 3;
  stderr_capture cap2;
  EXPECT_EQ(fs_log_open_writes("[x]"), 1);  // closed less than 5 s ago
  EXPECT_EQ(cap2.finish(), "[x] (closed since): " + s / "save_9/a" +
                               ", opened 15 ms ago, closed 3 ms ago by guest thread 0, the game's calls: (none found)\n"
                               "[x]: (this thread is guest thread 0)\n");
  // The close is now 5003 ms old, past the 5 s for which closed files are still listed.
  g_set_ms += 5000;
  EXPECT_EQ(fs_log_open_writes("[x]"), 0);
  g_fs_clock_ms = saved;
  fs_unmount(fs);
}

TEST(FsGuard, CommitWaitsForAnotherThreadsWriterAndGivesUpAfterTenSeconds) {
  kernel_boot();
  real_save s;
  host_fs *fs = fs_mount("save_10", true);
  write_file(s / "save_10/system", "x");
  uint32_t accessor = scratch_word(64);
  // The list head is at accessor + 0x20 and its second word points back to the head, which makes
  // an empty ring. The guard then has only the tracked open files to wait for.
  kmem_write32(accessor + 0x24, accessor + 0x20);  // the game's own list: empty
  std::atomic<int> stage{0};
  std::atomic<bool> committed{false};
  open_file *held = nullptr;
  // Holds the file open for writing until the other thread is about to enter the guard, and then
  // 50 ms longer, so that the guard really has to wait.
  make_thread([&](guest_cpu *) {
    fs_open_file(fs, (s / "save_10/system").c_str(), 2, &held);
    stage = 1;
    while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs_close_file(held);
  });
  while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> done{false};
  std::string log;
  make_thread([&](guest_cpu *) {
    stderr_capture cap;
    stage = 2;
    commit_guard_run(accessor, [](void *c) { *(std::atomic<bool> *)c = true; }, &committed);
    log = cap.finish();
    // Set last: the main thread reads log only after it has seen done, so the string is complete
    // by then.
    done = true;
  });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(committed);
  EXPECT_NE(log.find("[fs] a save commit (guest thread "), std::string::npos) << log;
  EXPECT_NE(log.find("waited "), std::string::npos) << log;

  // A writer that never closes: the guard goes ahead after 10 s on the injected clock.
  open_file *stuck = nullptr;
  done = false, committed = false;
  // Opened on a guest thread of its own, because the guard waits for the files of other threads
  // and not for those of its caller.
  make_thread([&](guest_cpu *) { fs_open_file(fs, (s / "save_10/system").c_str(), 2, &stuck); done = true; });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = false;
  double (*saved_clock)() = g_fs_clock_ms;
  // Each look at this clock adds 1000 ms, so the limit is reached after a few looks and the logged
  // wait comes out at exactly 10000 ms.
  g_fs_clock_ms = fake_clock;
  make_thread([&](guest_cpu *) {
    stderr_capture cap;
    commit_guard_run(accessor, [](void *c) { *(std::atomic<bool> *)c = true; }, &committed);
    log = cap.finish();
    done = true;
  });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_fs_clock_ms = saved_clock;
  EXPECT_TRUE(committed);
  EXPECT_NE(log.find("[fs] a save commit waited 10000 ms for other threads' files open for writing: going ahead\n"),
            std::string::npos) << log;
  // Closed before the last part, so that the list entry alone can hold the guard up there.
  fs_close_file(stuck);

  // The game's own list names a file open for writing (bit 1 at node + 0x18): the guard waits for it too.
  uint32_t node = scratch_word(128);
  // Links one node into the ring: the head's second word points to the node and the node's second
  // word back to the head.
  kmem_write32(accessor + 0x24, node);
  kmem_write32(node + 4, accessor + 0x20);
  *kmem(node + 0x18) = 2;
  // Nothing will clear the bit in the node, so the stepping clock is needed again to bring the
  // guard to its limit.
  g_fs_clock_ms = fake_clock;
  stderr_capture cap;
  committed = false;
  commit_guard_run(accessor, [](void *c) { *(std::atomic<bool> *)c = true; }, &committed);
  EXPECT_NE(cap.finish().find("waited 10000 ms"), std::string::npos);
  g_fs_clock_ms = saved_clock;
  EXPECT_TRUE(committed);
  fs_unmount(fs);
}

}  // namespace
