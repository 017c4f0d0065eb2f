// Save backups after commits of the main save: on an injected wall clock (in UTC), with the kept count,
// the merge of a save's two steps, pruning, leftovers of interrupted backups, folders that are not
// backups (never deleted), and crash points of a backup in a forked child.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>

#include "fs_fixture.h"
#include "os/loader/loader_fixture.h"  // stderr_capture

namespace {

// Seconds since 1970, read by the backup code through fake_now. Time stands still until a test
// changes this, so folder names and the gaps between backups are exact.
int64_t g_now;
int64_t fake_now() { return g_now; }

// One temporary tree per case: the live save in save_0 and its backups beside it in backups. The
// constructor resets the process-wide state, so nothing remembered from an earlier case can merge
// with this one's first backup.
struct backups {
  temp_dir t;
  std::string root;
  backups(int kept) {
    setenv("TZ", "UTC", 1);
    tzset();
    fs_fresh(t.path.c_str(), kept);
    g_backup_clock = fake_now;
    g_now = 1700000000;  // 2023-11-14_22-13-20 UTC
    root = t / "save_0";
    mkdir(root.c_str(), 0755);
    write_file(root + "/system", "save");
    write_file(root + "/system_backup", "save backup");
  }
  // The settings are process-wide, so backups are switched off again for whatever test runs next.
  ~backups() { fs_live_settings(0, false); }
  std::string base() const { return t / "backups"; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // A backups folder that was never made gives an empty list. readdir promises no order, hence
    // the sort, which for these names is also oldest first.
    if (DIR *d = opendir(base().c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Plants an earlier backup under the name its time would give: 1600000000 becomes
  // 2020-09-13_12-26-40. Returns the bare folder name, not its path.
  std::string backup(int64_t at, const std::string &contents = "old") {
    char name[32];
    time_t tt = (time_t)at;
    strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S", gmtime(&tt));
    mkdir(base().c_str(), 0755);
    mkdir((base() + "/" + name).c_str(), 0755);
    write_file(base() + "/" + name + "/system", contents);
    return name;
  }
  std::string run() {
    stderr_capture cap;
    save_backup(root.c_str());
    return cap.finish();
  }
};

TEST(FsBackup, OffMakesNothing) {
  backups b(0);
  b.run();
  EXPECT_FALSE(fs_exists(b.base().c_str()));
}

TEST(FsBackup, KeepsThreeAndLeavesWhatIsNotABackup) {
  backups b(3);
  b.backup(1600000000), b.backup(1600000100), b.backup(1600000200);
  std::string extra = b.backup(1500000000);
  write_file(b.base() + "/" + extra + "/notes.txt", "mine");  // not only save files: never touched
  temp_dir elsewhere;
  write_file(elsewhere / "system", "precious");
  // A link with a valid backup name, older than all the others. Pruning must neither count it nor
  // follow it into the target.
  ASSERT_EQ(symlink(elsewhere.path.c_str(), (b.base() + "/2000-01-01_00-00-00").c_str()), 0);
  std::string partial = b.backup(1650000000);
  // Looks like a backup cut off before its final rename, so the next run must clear it away.
  rename((b.base() + "/" + partial).c_str(), (b.base() + "/" + partial + ".partial").c_str());
  mkdir((b.base() + "/photos").c_str(), 0755);
  std::string log = b.run();
  // Three planted backups plus the new one make four, so 12-26-40 goes. The folder with notes, the
  // link and photos stay without using up any of the three places.
  EXPECT_EQ(b.names(), (std::vector<std::string>{"2000-01-01_00-00-00", extra, "2020-09-13_12-28-20",
                                                 "2020-09-13_12-30-00", "2023-11-14_22-13-20", "photos"}))
      << log;
  EXPECT_EQ(read_file(elsewhere / "system"), "precious");
  EXPECT_EQ(read_file(b.base() + "/" + extra + "/notes.txt"), "mine");
  EXPECT_EQ(read_file(b.base() + "/2023-11-14_22-13-20/system"), "save");
  EXPECT_EQ(read_file(b.base() + "/2023-11-14_22-13-20/system_backup"), "save backup");
  EXPECT_NE(log.find("[fs] save backup: " + b.base() + "/2023-11-14_22-13-20\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[fs] old save backup deleted: " + b.base() + "/2020-09-13_12-26-40\n"), std::string::npos) << log;
}

struct merge_case {
  const char *name;
  std::vector<int64_t> commits;  // seconds after the start
  // Sorted, as names() returns them.
  std::vector<std::string> left;
  int replace_lines;
};

TEST(FsBackup, TwoStepsOfOneSaveMerge) {
  const std::vector<merge_case> cases = {
      {"2 s apart", {0, 2}, {"2023-11-14_22-13-22"}, 1},
      {"the same second", {0, 0}, {"2023-11-14_22-13-20"}, 1},
      {"a third within 5 s", {0, 2, 4}, {"2023-11-14_22-13-22", "2023-11-14_22-13-24"}, 1},
      {"6 s apart", {0, 6}, {"2023-11-14_22-13-20", "2023-11-14_22-13-26"}, 0},
  };
  for (const merge_case &c : cases) {
    backups b(10);
    std::string log;
    for (int64_t at : c.commits) {
      g_now = 1700000000 + at;
      log += b.run();
    }
    EXPECT_EQ(b.names(), c.left) << c.name << "\n" << log;
    size_t lines = 0;
    for (size_t at = log.find("the same save's first step"); at != std::string::npos;
         at = log.find("the same save's first step", at + 1))
      lines++;
    EXPECT_EQ(lines, (size_t)c.replace_lines) << c.name << "\n" << log;
  }
}

TEST(FsBackup, OnlySystemWhenThereIsNoSystemBackup) {
  backups b(5);
  unlink((b.root + "/system_backup").c_str());
  b.run();
  ASSERT_EQ(b.names().size(), 1u);
  std::string folder = b.base() + "/" + b.names()[0];
  EXPECT_TRUE(fs_exists((folder + "/system").c_str()));
  EXPECT_FALSE(fs_exists((folder + "/system_backup").c_str()));
}

TEST(FsBackup, OnlySaveFilesAndDelete) {
  temp_dir t;
  mkdir((t / "ok").c_str(), 0755);
  write_file(t / "ok/system", "s");
  mkdir((t / "empty").c_str(), 0755);
  EXPECT_TRUE(only_save_files((t / "ok").c_str(), 1));
  // The second argument is the least number of save files the folder must hold; one file does not
  // satisfy two.
  EXPECT_FALSE(only_save_files((t / "ok").c_str(), 2));
  EXPECT_TRUE(only_save_files((t / "empty").c_str(), 0));
  EXPECT_FALSE(only_save_files((t / "empty").c_str(), 1));
  EXPECT_FALSE(only_save_files((t / "ok/system").c_str(), 0));
  mkdir((t / "sub").c_str(), 0755);
  mkdir((t / "sub/system").c_str(), 0755);  // named like a save file, but a folder
  EXPECT_FALSE(only_save_files((t / "sub").c_str(), 0));
  stderr_capture cap;
  EXPECT_FALSE(delete_backup((t / "sub").c_str(), 0));
  cap.finish();
  EXPECT_TRUE(delete_backup((t / "ok").c_str(), 1));
  EXPECT_FALSE(fs_exists((t / "ok").c_str()));
}

// A backup killed after its copies or after its rename: the save stays committed, and the next backup
// removes the partial folder.
TEST(FsBackup, CrashPointsInAChild) {
  for (const char *point : {"backup:copied", "backup:renamed"}) {
    backups b(3);
    // Static so that the inner lambda can read it without a capture; only a captureless lambda
    // converts to a plain function pointer.
    static const char *at;
    at = point;
    child_result r = run_child([&] {
      g_fs_test_point = [](const char *name) {
        // _exit skips destructors, so the child's copy of the fixture cannot remove the folder
        // that the parent goes on to check. Code 77 tells a reached crash point from the normal
        // return of 0.
        if (!strcmp(name, at)) _exit(77);
      };
      host_fs *fs = fs_mount("save_0", true);
      fs_stage(fs, "/system", "committed");
      fs_commit(fs);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 77) << point;
    EXPECT_EQ(read_file(b.root + "/system"), "committed") << point;
    // Moves past the merge window and gives the parent's backup a different name from the child's.
    g_now += 60;
    std::string log = b.run();
    for (const std::string &n : b.names()) {
      // A finished name such as 2023-11-14_22-13-20 has 19 characters; a leftover ending in
      // .partial would have 27.
      EXPECT_EQ(n.size(), 19u) << point << " " << n << "\n" << log;
      EXPECT_TRUE(only_save_files((b.base() + "/" + n).c_str(), 1)) << point << " " << n;
    }
  }
}

}  // namespace
