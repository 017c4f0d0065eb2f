// Start-up's own decisions: wait requests, main.npdm, and the game-file checks with their exact texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>

#include "game/game_constants.h"
#include "shell/startup.h"
#include "support/child.h"
#include "support/game_files.h"

// Feeds start-up's decision functions prepared strings, files and folders, and compares their
// answers literally. Calls that read or change the environment, or move the error stream, run in a
// child process through run_child, so their effects don't reach later tests. The game-file cases
// all go through check(), which folds exit code and output into one string. GameFileMessages works
// on a single folder tree that each step changes further, so its steps only hold in the order
// written.
TEST(Startup, WaitPid) {
  struct row {
    const char *value;
    int pid;
  } rows[] = {{"123", 123},        {"0", 0},         {"", 0},          {"12x", 0},
              {"-1", 0},           {"+5", 0},        {" 5", 0},        {"2147483647", 2147483647},
              {"2147483648", 0},   {"4294967295", 0}, {"99999999999999999999", 0}};
  // Only plain digits that fit a signed 32-bit int count: 2147483647 passes and 2147483648 gives
  // 0. A sign, a leading blank or a trailing letter also gives 0, so the result 0 can mean either
  // the text "0" or a refusal.
  for (const row &r : rows) EXPECT_EQ(startup_wait_pid(r.value), r.pid) << r.value;
}

// Folders the user names keep meaning what they meant where the program was started.
TEST(Startup, ResolveDir) {
  struct row {
    const char *start, *dir;
    // Capacity told to the function, terminating null included. "/home/u/mygame" has 14
    // characters, so 15 is just enough and 14 fails; "/abs/game" has 9 and fails at 9, so absolute
    // folders obey the same rule.
    size_t size;
    bool ok;
    const char *out;
  } rows[] = {
      {"/home/u", "mygame", 64, true, "/home/u/mygame"},
      {"/home/u", "../games/x", 64, true, "/home/u/../games/x"},
      {"/home/u", "/abs/game", 64, true, "/abs/game"},
      {"", "mygame", 64, true, "mygame"},  // the starting folder was not known: left as given
      {"/home/u", "mygame", 15, true, "/home/u/mygame"},
      {"/home/u", "mygame", 14, false, nullptr},  // cut, it would name another folder
      {"/home/u", "/abs/game", 9, false, nullptr},
  };
  for (const row &r : rows) {
    char out[64];
    EXPECT_EQ(startup_resolve_dir(r.start, r.dir, out, r.size), r.ok) << r.dir << " " << r.size;
    // After a refusal the buffer's content is unspecified here; callers must go by the return
    // value.
    if (r.ok) {
      EXPECT_STREQ(out, r.out) << r.dir;
    }
  }
}

// log.txt is opened with synchronous writes, so that the lines before a hard crash are on the disk.
TEST(Startup, LogFileWritesSynchronously) {
  temp_dir home;
  // Moving descriptor 2 affects the whole process, so it happens in a child and the test's own
  // error stream stays where it is.
  child_result r = run_child([&] {
    setenv("XDG_DATA_HOME", home.path.c_str(), 1);
    plat_standalone();  // the error stream is a pipe here, so it is moved to log.txt
    int flags = fcntl(2, F_GETFL);
    // O_SYNC is more than one bit on Linux and includes O_DSYNC's, so the full mask is compared; a
    // plain non-zero test would also accept O_DSYNC alone.
    return flags >= 0 && (flags & O_SYNC) == O_SYNC ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(read_file(home.path + "/VORNRecomp/log.txt").find("=== VORN Recomp Linux Startup ===\n"), std::string::npos);
}

TEST(Startup, Npdm) {
  temp_dir t;
  struct row {
    const char *name;
    size_t size;
    const char *magic;
    int prio;
    uint32_t stack;
  } rows[] = {{"full", 128, "META", 49, 0x80000}, {"short", 100, "META", 44, 0x100000},
              {"other magic", 128, "ATEM", 44, 0x100000}};
  for (const row &r : rows) {
    std::string path = t / r.name;
    // Every file carries priority 49 and stack 0x80000, whatever its size or magic. Reading 44 and
    // 0x100000 back therefore shows that the file was rejected and the defaults were used.
    write_npdm(path, 49, 0x80000, r.size, r.magic);
    // Left unset on purpose of the check: the function has to write both outputs on every path,
    // failures included.
    int prio;
    uint32_t stack;
    startup_read_npdm(path.c_str(), &prio, &stack);
    EXPECT_EQ(prio, r.prio) << r.name;
    EXPECT_EQ(stack, r.stack) << r.name;
  }
  int prio;
  uint32_t stack;
  startup_read_npdm((t / "missing").c_str(), &prio, &stack);
  EXPECT_EQ(prio, 44);
  EXPECT_EQ(stack, 0x100000u);
}

static const std::string k_title = VORN_GAME_TITLE;
static const std::string k_pkg = VORN_SHADER_PACKAGE;

// Returns "ok" for exit code 0, otherwise everything the child printed. The comparison is exact,
// so a stray line of output would fail a message case too.
static std::string check(const std::string &game, bool romfs_any = false) {
  child_result r = run_child([&] {
    if (romfs_any) setenv("VORN_ROMFS_ANY", "", 1);
    else unsetenv("VORN_ROMFS_ANY");
    char msg[900];
    // "/the/data" only appears in the message texts; the files are looked up under the game folder
    // passed first.
    int code = startup_check_game_files(game.c_str(), "/the/data", msg, sizeof msg);
    if (code) printf("%s", msg);
    return code;
  });
  return r.exit_code == 0 ? "ok" : r.output;
}

// The incomplete-romfs message writes the package path with backslashes, while k_pkg uses slashes.
// The argument is a copy, so k_pkg itself stays as it is.
static std::string backslashed(std::string s) {
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

TEST(Startup, GameFileMessages) {
  // Sixteen hex digits and the terminating null.
  char id[17];
  snprintf(id, sizeof id, "%016llX", (unsigned long long)configured_build_id());
  const std::string not_found =
      "The game files were not found. Put your own dump's exefs and romfs folders in the data folder of VORN Recomp "
      "in /the/data (data/exefs, data/romfs).";
  const std::string wrong_version = "The game files in the data folder of VORN Recomp in /the/data are not version "
                                    "1.4.0 of " + k_title + " (exefs/main, build id " + id +
                                    "). Dump the game with its 1.4.0 update applied (exefs from the update, romfs merged).";
  auto incomplete = [](int n, const std::string &remark) {
    return "The game files in data/romfs are incomplete: " + std::to_string(n) + " files, where " + k_title +
           " 1.4.0 has 35531" + remark +
           ". Extract the romfs again with the 1.4.0 update applied (the base game's files with the update's merged "
           "over them) and replace data/romfs with it.";
  };

  temp_dir t;
  std::string game = t / "data";
  // Nothing has been created below the temporary folder yet, so exefs/main is absent.
  EXPECT_EQ(check(game), not_found);

  // The module head.
  struct head {
    const char *name;
    uint64_t id;
    const char *magic;
    size_t size;
  } heads[] = {{"short file", configured_build_id(), "NSO0", 71},
               {"other magic", configured_build_id(), "NRO0", 72},
               {"other build", configured_build_id() ^ 1, "NSO0", 72}};
  for (const head &h : heads) {
    write_nso_head(game + "/exefs/main", h.id, h.magic, h.size);
    // There is no romfs folder at this point, so this also fixes the order: the module is judged
    // before the romfs is counted.
    EXPECT_EQ(check(game), wrong_version) << h.name;
  }
  // A valid head from here on; without it the romfs checks below would never be reached.
  write_nso_head(game + "/exefs/main", configured_build_id());

  // The romfs: 34,999 files with the package, then without it, then 35,000.
  std::string romfs = game + "/romfs";
  make_romfs(romfs, 34999, k_pkg);
  EXPECT_EQ(check(game), incomplete(34999, ""));
  EXPECT_EQ(check(game, true), "ok");
  // One more file in a subfolder makes 35,000. That is accepted although the message quotes 35531,
  // so the count is a lower bound and includes nested folders.
  make_romfs(romfs + "/extra", 1, "");
  EXPECT_EQ(check(game), "ok");

  // "nativeNX" in other capitals is accepted; any other component is not, even with VORN_ROMFS_ANY.
  std::string first = k_pkg.substr(0, k_pkg.find('/'));
  std::string rest = k_pkg.substr(first.size());
  ASSERT_EQ(rename((romfs + "/" + first).c_str(), (romfs + "/NATIVEnx").c_str()), 0);
  EXPECT_EQ(check(game), "ok");
  // For a package "a/b/c", first is "a", rest is "/b/c" and second is "b"; the path expected in
  // the message becomes "NATIVEnx/B/c". The second component needs a small letter, or upper-casing
  // changes nothing and no mismatch arises.
  std::string second = rest.substr(1, rest.find('/', 1) - 1);
  std::string upper = second;
  for (char &c : upper) c = (char)toupper(c);
  ASSERT_EQ(rename((romfs + "/NATIVEnx/" + second).c_str(), (romfs + "/NATIVEnx/" + upper).c_str()), 0);
  std::string found = "NATIVEnx/" + upper + rest.substr(1 + second.size());
  const std::string wrong_caps = "The game files in data/romfs have names with the wrong capital letters, so the game "
                                 "can't find them: for example " + found + ", which should be " + k_pkg +
                                 ". Extract the romfs again with a tool that keeps the names as they are, and replace "
                                 "data/romfs with it.";
  // Renaming leaves the count at 35,000, so only the name can cause this message.
  EXPECT_EQ(check(game), wrong_caps);
  EXPECT_EQ(check(game, true), wrong_caps);

  // The package absent: the remark names it; VORN_ROMFS_ANY lets start-up go on.
  std::string cmd = "rm -rf '" + romfs + "/NATIVEnx'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // The package is the one file below NATIVEnx, so removing that folder drops the count to 34,999
  // and adds the remark.
  EXPECT_EQ(check(game), incomplete(35000 - 1, ", and " + backslashed(k_pkg) + " is missing"));
  EXPECT_EQ(check(game, true), "ok");
}

// The missing-files window names the folder it really watches: the user folder, or without one the folder
// the module path lies in (the working directory's data folder, or another one VORN_DATA_DIR named).
TEST(Startup, MissingFilesWindowNamesTheWatchedFolder) {
  struct row {
    const char *user, *main_path, *cwd;
    const char *heading, *go_to, *looking;
  } rows[] = {
      {"/home/u/.local/share/VORNRecomp", "/home/u/.local/share/VORNRecomp/data/exefs/main", "/home/u/.local/share/VORNRecomp",
       "The VORN Recomp folder is ready at /home/u/.local/share/VORNRecomp:",
       "2. Go to: '/home/u/.local/share/VORNRecomp' -> 'data'\n",
       "Looking for: /home/u/.local/share/VORNRecomp/data/exefs/main\n"},
      {nullptr, "data/exefs/main", "/srv/play", "The VORN Recomp folder is ready at /srv/play:",
       "2. Go to: '/srv/play' -> 'data'\n", "Looking for: /srv/play/data/exefs/main\n"},
      {nullptr, "./data/exefs/main", "/srv/play", "The VORN Recomp folder is ready at /srv/play:",
       "2. Go to: '/srv/play' -> 'data'\n", "Looking for: /srv/play/data/exefs/main\n"},
      {nullptr, "/mnt/dump/exefs/main", "/srv/play", "The VORN Recomp folder is ready at /mnt/dump:",
       "2. Go to: '/mnt/dump'\n", "Looking for: /mnt/dump/exefs/main\n"},
  };
  // The watched folder is the module path without exefs/main, made absolute with cwd. If it ends
  // in data, the heading names its parent and step 2 goes on to 'data'; /mnt/dump/exefs/main gives
  // /mnt/dump with no second step.
  for (const row &r : rows) {
    char heading[1300], info[2800];
    missing_files_texts(r.user, r.main_path, r.cwd, heading, sizeof heading, info, sizeof info);
    EXPECT_STREQ(heading, r.heading) << r.main_path;
    std::string text = info;
    EXPECT_NE(text.find(r.go_to), std::string::npos) << text;
    EXPECT_NE(text.find(r.looking), std::string::npos) << text;
    // A leading "./" in the module path has to vanish, not turn up as a folder called '.'.
    EXPECT_EQ(text.find("'.'"), std::string::npos) << text;
  }
  // A sign the font cannot draw would show as "?": the texts stand without it.
  EXPECT_STREQ(missing_files_warning(false), "Action Required: Game dump files not found");
  EXPECT_STREQ(missing_files_warning(true), "\xE2\x9A\xA0  Action Required: Game dump files not found");
  EXPECT_STREQ(missing_files_check_label(false), "Check Files Again");
}
