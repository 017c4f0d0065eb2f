// Reading the settings file: the default text, the line reader and its messages, quest lines, added
// sections, the default file written with the guessed language, environment overrides, and help texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <SDL.h>
#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "shell/config.h"
#include "support/xvfb.h"
#include "support/child.h"

namespace {

using env_list = std::vector<std::pair<std::string, std::string>>;

// Sets each variable for the guard's lifetime, overwriting an earlier value, and removes it at the
// end. The earlier value is not put back, so after a guard on LANG the process has no LANG at all.
// An empty value still counts as set, which the VORN_CONFIG test relies on.
struct env_guard {
  std::vector<std::string> names;
  explicit env_guard(const env_list &vars) {
    for (auto &v : vars) {
      setenv(v.first.c_str(), v.second.c_str(), 1);
      // The name is copied, so the destructor does not depend on the caller's list still being
      // alive.
      names.push_back(v.first);
    }
  }
  ~env_guard() {
    for (auto &n : names) unsetenv(n.c_str());
  }
};

// Loads `ini` (or no file when null) from a fresh folder; returns the log.
struct loaded {
  // Must stay declared before `path`, whose initialiser uses it: members are initialised in
  // declaration order.
  temp_dir dir;
  // A test may point this elsewhere before calling load(), as the test with a link does; load()
  // and file() follow it.
  std::string path = dir / "vornrecomp.ini";
  std::string log;
  std::string file() const { return read_file(path); }
};

// Puts VORN_CONFIG after the caller's variables, runs config_load() with stderr captured and
// leaves the outcome in the config globals. A null `ini` writes nothing, so whatever already
// stands at l.path is read; calling it again that way on the same `loaded` plays a second start.
// The variables are gone once it returns, so a later call that needs the path has to set it again.
void load(loaded &l, const char *ini, std::vector<std::pair<std::string, std::string>> env = {}) {
  if (ini) write_file(l.path, ini);
  env.push_back({"VORN_CONFIG", l.path});
  env_guard g(env);
  testing::internal::CaptureStderr();
  config_load();
  l.log = testing::internal::GetCapturedStderr();
}

// A plain substring search: a line given without its "\n" also matches a longer one, so tests that
// mean the line's end include the newline.
bool has(const std::string &log, const std::string &line) { return log.find(line) != std::string::npos; }

TEST(ConfigDefaultText, ReadsBackAsTheDefaults) {
  loaded l;
  load(l, DEFAULT_INI);
  EXPECT_FALSE(has(l.log, "line ")) << l.log;  // nothing unknown, nothing rejected
  EXPECT_FALSE(has(l.log, "added the")) << l.log;
  Config saved = config_editable(), d = config_defaults();
  // Compares through the settings table, so a mismatch names its key. The quest multipliers are
  // compared separately, as bytes, just below.
  for (int i = 0; i < g_nsettings; i++)
    EXPECT_TRUE(config_equal(&g_settings[i], &saved, &d)) << g_settings[i].key;
  EXPECT_EQ(memcmp(&saved.hp, &d.hp, sizeof d.hp), 0);
  // The default text holds each section, so the load has nothing to append and must leave the file
  // byte for byte as it was.
  EXPECT_EQ(l.file(), DEFAULT_INI);
}

TEST(ConfigDefaultText, Layout) {
  std::string ini = DEFAULT_INI;
  // rfind with position 0 can only match at the very start, so this is a "starts with" test; the
  // same idiom is used on file contents further down.
  EXPECT_EQ(ini.rfind("; VORN Recomp settings. Delete this file to reset to default settings, the file is "
                      "regenerated.\n\n[Display]\n",
                      0),
            0u);
  const char *display =
      "[Display]\n; Fullscreen, Windowed, Borderless\nMode = Borderless\n\n; Resolution (WxH)\nResolution = "
      "Desktop\n\n; Rendering resolution (WxH)\n; Higher = sharper (for supersampling)\n; Default: Auto\n"
      "RenderResolution = Auto\n\n; Set to 16:9 to preserve the game's native aspect ratio\n; Default: Auto\n"
      "AspectRatio = Auto\n\n; Field of view\n; Between 0.5 and 2\n; Default: 1.0\nFOV = 1.0\n\n; At resolutions "
      "wider than 16:9, determines where the HUD goes\n; Center, Edges\n; Default: Center\nUIAnchor = Center\n\n"
      "[Anti-aliasing]\n";
  EXPECT_NE(ini.find(display), std::string::npos);
  const char *sections[] = {"Display",     "Anti-aliasing", "Upscaler",      "Graphics",      "HDR",
                            "Performance", "Controls",      "Mouse",         "Keybinds",      "Multiplayer",
                            "Monster HP",  "Village Quests", "Quest Rewards", "Discord",      "Bonus Content",
                            "Audio",       "Application",   "Save Backups",  "Android",       "Dual Screen"};
  size_t at = 0;
  for (const char *s : sections) {
    // The search starts behind the previous header, so the array's order is also the order
    // required of the text. The blank line in front is part of the match.
    size_t p = ini.find("\n\n[" + std::string(s) + "]\n", at);
    ASSERT_NE(p, std::string::npos) << s;
    at = p + 1;
  }
  // Every setting once, under its own section (Multiplayer gathered), at the start of a line.
  for (int i = 0; i < g_nsettings; i++) {
    // A table key can list several names separated by "|"; the default text is expected to use the
    // first one.
    std::string key(g_settings[i].key, strcspn(g_settings[i].key, "|"));
    // The newline in front and the " =" behind make this match a whole key at the start of a line:
    // "RyuServe" does not hit "RyuServePort", and a mention inside a comment does not count.
    std::string line = "\n" + key + " =";
    size_t p = ini.find(line);
    ASSERT_NE(p, std::string::npos) << key;
    EXPECT_EQ(ini.find(line, p + 1), std::string::npos) << key;
    // The nearest header above the setting is its section. Adding 2 skips the newline and the
    // bracket, and the compared length includes the closing "]", so a section whose name merely
    // begins the same way does not pass.
    size_t header = ini.rfind("\n[", p);
    EXPECT_EQ(ini.compare(header + 2, strlen(g_settings[i].section) + 1, std::string(g_settings[i].section) + "]"), 0)
        << key;
  }
  // Groups of keys whose relative order matters to a reader of the file. Where a group ends in a
  // section header, its last key must also come before that next section.
  const std::vector<std::vector<const char *>> orders = {
      {"\nFaceButtons =", "\nMenuConfirm =", "\nBackgroundInput =", "\nKeyboardPrompts =", "\nComboInputWindow =",
       "\nMenuChord =", "\nTitleBackExit =", "\nChatKey ="},
      {"\nBloom =", "\nUnclampedScene =", "\nHDRFormat =", "\nAnalysis =", "\n[Performance]"},
      {"\nPort =", "\nJoin =", "\nServer =", "\nKey =", "\nDirect =", "\nFriendRequests =", "\nFriendOnlineNotices =",
       "\nFriendHubNotices =", "\nSyncSmallMonsters =", "\nLagCompensation =", "\nShareUrgentCredit =",
       "\nShareDeviantCredit =", "\nRyuServers =", "\nRyuHost =", "\nRyuPassphrase =", "\nRyuServe =",
       "\nRyuServePort =", "\nRoomServe =", "\nRoomServePort =", "\nRoomServer =", "\nRoomPassword =",
       "\nRoomName =", "\nRoomHost =", "\n[Monster HP]"}};
  for (const auto &order : orders)
    for (size_t i = 1; i < order.size(); i++) EXPECT_LT(ini.find(order[i - 1]), ini.find(order[i])) << order[i];
  EXPECT_NE(ini.find("\n4Players = 1.0\n\n; (Optional: quest-specific HP multipliers go here. Comma-separated per "
                     "playercount, 1 line per quest. Example:)\n; Quest10107 = 1.0, 1.0, 1.0, 1.0\n\n[Village Quests]"),
            std::string::npos);
  EXPECT_NE(ini.find("\nLanguage = English\n"), std::string::npos);
  EXPECT_NE(ini.find("\nY = R, Mouse Middle\n"), std::string::npos);
  EXPECT_NE(ini.find("Mouse Left, Mouse Right, Mouse Middle, Mouse 4, Mouse 5, Wheel Up, Wheel Down"),
            std::string::npos);
}

TEST(ConfigLoad, LinesOfAFile) {
  loaded l;
  std::string ini =
      "; a comment\n"
      "# another\n"
      "[Performance]\n"
      "FrameRate = 90 ; my cap\n"
      "VSync=off#inline\n"
      "NoSuchThing = 3\n"
      "FPS = 1000\n"
      "just words\n"
      "[Actions.Keyboard]\n"
      "Mode = Windowed\n"
      "VSync = on\n"
      "[Display]\n"
      "   Mode   =   fullscreen   \n"
      "[Monster HP]\n"
      "Quest100 = 1.2\n"
      "Quest200 = 1.1, 1.2, 1.3\n"
      "Quest300 = 2x, 3x, 4x, 5x\n"
      "Quest100 = 1.4\n"
      "Quest0 = 1\n"
      "Quest12a = 1\n"
      "Quest400 = 20, 0.1, nan, 1\n"
      "Server = a=b\n";
  load(l, ini.c_str());
  const Config s = config_editable();
  EXPECT_EQ(s.FPS, 90);
  EXPECT_EQ(s.VSync, 0);  // the later line lies in an actions section
  EXPECT_EQ(s.Mode, 1);
  // Only the first '=' splits a line, so the value keeps its own. The line stands under [Monster
  // HP] and is still taken: for an ordinary setting the header above it does not matter.
  EXPECT_STREQ(s.Server, "a=b");
  EXPECT_TRUE(has(l.log, "[config] line 6: unknown setting \"NoSuchThing\" (ignored)\n")) << l.log;
  EXPECT_TRUE(has(l.log, "[config] line 7: \"1000\" is not a value FPS takes; using the default\n"));
  EXPECT_TRUE(has(l.log, "[config] line 8: no '=' (ignored)\n"));
  // Lines of an actions section are passed over silently, neither applied nor reported as unknown.
  EXPECT_FALSE(has(l.log, "line 10:"));
  EXPECT_FALSE(has(l.log, "line 11:"));
  EXPECT_TRUE(has(l.log, "[config] line 16: \"1.1, 1.2, 1.3\" is not a value Quest200 takes; using the default\n"));
  EXPECT_TRUE(has(l.log, "[config] line 19: \"1\" is not a value Quest0 takes"));
  EXPECT_TRUE(has(l.log, "[config] line 20: \"1\" is not a value Quest12a takes"));
  // Only quests 100 and 300 survive. Quest200 has three values where one or four are needed, 0 and
  // 12a are no quest numbers, and Quest400 holds values that are not accepted. ASSERT, because the
  // entries are indexed next.
  ASSERT_EQ(s.hp.count, 2u);
  EXPECT_EQ(s.hp.quests[0].id, 100u);
  // A single value stands for all four player counts. The repeated quest overwrites its first
  // entry instead of adding another, so it keeps index 0.
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(s.hp.quests[0].factor[i], 1.4f);  // the later line wins
  EXPECT_EQ(s.hp.quests[1].id, 300u);
  // The factors of Quest300 are written with a trailing "x"; "5x" reads as 5.
  EXPECT_FLOAT_EQ(s.hp.quests[1].factor[3], 5.0f);
  EXPECT_TRUE(has(l.log, "[config] monster HP in Hub quests: x1.00 / 1.00 / 1.00 / 1.00 for 1-4 hunters, 2 quest(s) "
                         "set apart\n"));
  EXPECT_TRUE(has(l.log, "[config] Village quests at the Hub counter: on (their HP x1.50 first)\n"));
  // The sections the file lacks were added, the ones it has were not.
  EXPECT_TRUE(has(l.log, "[config] added the [upscaler] section to " + l.path + "\n"));
  EXPECT_FALSE(has(l.log, "added the [display]"));
  EXPECT_FALSE(has(l.log, "added the [performance]"));
  EXPECT_FALSE(has(l.log, "added the [monster hp]"));
  // Missing sections go after the existing text, so the original content, rejected lines included,
  // must still be the beginning of the file.
  EXPECT_EQ(l.file().rfind(ini, 0), 0u);  // the user's lines come through untouched
}

TEST(ConfigLoad, QuestsBeyondTheLimitAreDropped) {
  std::string ini = "[Monster HP]\n";
  for (int i = 1; i <= 257; i++) ini += "Quest" + std::to_string(i) + " = 2\n";
  loaded l;
  load(l, ini.c_str());
  EXPECT_EQ(config_editable().hp.count, 256u);
  EXPECT_TRUE(has(l.log, "[config] line 258: more than 256 quests set apart\n")) << l.log;
}

TEST(ConfigLoad, OverlongLinesNeverSetATail) {
  // A comment whose bytes from 512 on read "FPS = 240": the tail must not become a setting.
  std::string ini = "; " + std::string(509, 'c') + "FPS = 240\n" + "VSync = " + std::string(600, ' ') + "off\n" +
                    "FPS = 75 ; " + std::string(800, 'z') + "\n";
  loaded l;
  load(l, ini.c_str());
  EXPECT_EQ(config_editable().FPS, 75);
  EXPECT_EQ(config_editable().VSync, 1);  // its value lies past the first 511 bytes
  EXPECT_TRUE(has(l.log, "[config] line 1 is longer than 511 bytes: the rest of it is ignored\n")) << l.log;
  EXPECT_FALSE(has(l.log, "line 2 is longer")) << "reported once";
  EXPECT_FALSE(has(l.log, "line 4")) << l.log;  // line numbers count whole lines
}

TEST(ConfigLoad, EmptyFileGetsEverySectionInOrder) {
  loaded l;
  load(l, "");
  std::string expected;
  // Rebuilds the expected file from the default text: it is cut in front of each header and every
  // section is put back with one empty line before it. The +1 keeps the newline that ends the
  // section, and next + 2 lands on the following "[". The last section has no successor and runs
  // to the end of the text.
  for (const char *p = strstr(DEFAULT_INI, "[Display]"); p;) {
    const char *next = strstr(p, "\n\n[");
    size_t n = next ? (size_t)(next - p) + 1 : strlen(p);
    expected += "\n" + std::string(p, n);
    p = next ? next + 2 : nullptr;
  }
  EXPECT_EQ(l.file(), expected);
  Config s = config_editable(), d = config_defaults();
  // Compares the whole record as bytes, quest multipliers included.
  EXPECT_EQ(memcmp(&s, &d, sizeof s), 0);
}

// A header with spaces inside its brackets names the same section: nothing is added for it, so the
// user's values are still there at the second start.
TEST(ConfigLoad, HeaderWithSpacesKeepsItsValuesAtTheSecondStart) {
  loaded l;
  load(l, "[ Display ]\nFOV = 1.5\n[\tPerformance  ]\nFPS = 90\n");
  EXPECT_FALSE(has(l.log, "added the [display] section")) << l.log;
  EXPECT_FALSE(has(l.log, "added the [performance] section")) << l.log;
  EXPECT_TRUE(has(l.log, "added the [upscaler] section")) << l.log;
  EXPECT_FLOAT_EQ(config_editable().FOV, 1.5f);
  // Taken after the first load has appended its sections, so the comparison at the end shows that
  // a second start adds nothing more.
  std::string first = l.file();
  load(l, nullptr);  // the second start reads what the first one left
  EXPECT_FLOAT_EQ(config_editable().FOV, 1.5f);
  EXPECT_EQ(config_editable().FPS, 90);
  EXPECT_FALSE(has(l.log, "added the")) << l.log;
  EXPECT_EQ(l.file(), first);
}

// Counts the entries directly inside the folder. Subfolders and links count as one each and are
// not entered, so a leftover temporary file shows up as one too many.
long files_in(const std::string &dir) {
  return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

// What stands at the settings path when it is not a regular file is neither read (a FIFO or a device
// would hang start-up) nor replaced, by the load or by a save.
TEST(ConfigLoad, OnlyARegularFileIsRead) {
  // One kind of thing that can stand at the path, with the call that creates it. The lambdas
  // capture nothing, so they convert to plain function pointers; 0 means success, as with the
  // system calls they wrap.
  struct odd {
    const char *name;
    int (*make)(const char *path);
  };
  const odd cases[] = {
      {"a folder", [](const char *p) { return mkdir(p, 0700); }},
      {"a FIFO", [](const char *p) { return mkfifo(p, 0600); }},
      {"a link to a device", [](const char *p) { return symlink("/dev/zero", p); }},
  };
  for (const odd &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::string path = dir / "vornrecomp.ini";
    ASSERT_EQ(c.make(path.c_str()), 0);
    struct stat before;
    // lstat looks at the link itself. With stat, the third case would describe /dev/zero and a
    // replaced link would go unnoticed.
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    // Runs in a child with a limit of 10 seconds: opening a FIFO without a writer blocks and
    // /dev/zero never ends, so a wrong read becomes a time-out instead of hanging the suite. Exit
    // code 1 means the defaults were not in use, 2 that the save claimed success.
    child_result r = run_child(
        [&] {
          setenv("VORN_CONFIG", path.c_str(), 1);
          config_load();
          Config rec = config_editable();
          if (rec.FPS != 60) return 1;
          rec.FPS = 120;
          char msg[128];
          if (config_save(&rec, msg, sizeof msg)) return 2;
          fprintf(stderr, "save: %s\n", msg);
          return 0;
        },
        10);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("[config] " + path + " is not a regular file; using the defaults and leaving it alone"))
        << r.output;
    EXPECT_TRUE(r.has_line("save: Cannot read the existing settings file.")) << r.output;
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // An unchanged inode and mode show that the very same object still stands there, not a new one
    // renamed over it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(files_in(dir.path), 1);  // no temporary file left beside it
  }
}

// A full disk while the missing sections are added, simulated by a file size limit: the file stays as it
// was (not cut mid-line) and the settings read from it still hold.
TEST(ConfigLoad, SectionsThatCannotBeAddedLeaveTheFileWhole) {
  temp_dir dir;
  std::string path = dir / "vornrecomp.ini";
  std::string old = "[Display]\nFOV = 1.5\n";
  // The padding brings the file to 2080 bytes: 20 for the first two lines and 20 times 103 for the
  // comments. That fits under the limit of 4096 set below, while the file with its added sections
  // does not.
  for (int i = 0; i < 20; i++) old += "; " + std::string(100, (char)('a' + i)) + "\n";
  write_file(path, old);
  // The size limit and the ignored signal belong to the process, so they are set in a child; the
  // test's own process can go on writing files.
  child_result r = run_child([&] {
    // SIGXFSZ ends the process by default, and then the error path under test would never run.
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    setenv("VORN_CONFIG", path.c_str(), 1);
    config_load();
    return config_editable().FOV == 1.5f ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[config] could not add the missing sections to " + path + "; the file was left as it was"))
      << r.output;
  EXPECT_FALSE(r.has_line("added the [")) << r.output;
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(files_in(dir.path), 1);
}

// The sections are added to the file a link at the path points at, which keeps its mode; the link stays.
TEST(ConfigLoad, SectionsAreAddedThroughALink) {
  temp_dir dir;
  mkdir((dir / "real").c_str(), 0700);
  std::string target = dir / "real/settings.ini", path = dir / "vornrecomp.ini";
  write_file(target, "[Performance]\nFPS = 75\n");
  // Set with chmod, so the umask has no say. 0640 differs from the 0600 given to a freshly written
  // default file, so it tells a kept mode from a new one.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A relative target is resolved from the folder the link is in, not from the working directory.
  ASSERT_EQ(symlink("real/settings.ini", path.c_str()), 0);
  loaded l;
  l.path = path;
  load(l, nullptr);
  EXPECT_TRUE(has(l.log, "[config] added the [display] section to " + path + "\n")) << l.log;
  EXPECT_EQ(config_editable().FPS, 75);
  struct stat st;
  // lstat asks about the link and must still find one; stat further down follows it to the real
  // file, whose mode is checked.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(target).rfind("[Performance]\nFPS = 75\n\n[Display]\n", 0), 0u);
  // The folder "real" and the link. A temporary file left in either folder would raise one of
  // these two counts.
  EXPECT_EQ(files_in(dir.path), 2);
  EXPECT_EQ(files_in(dir / "real"), 1);
  // With no file at the link's end yet, the default file is written there.
  ASSERT_EQ(unlink(target.c_str()), 0);
  load(l, nullptr);
  EXPECT_TRUE(has(l.log, "[config] wrote the default settings to " + path)) << l.log;
  EXPECT_EQ(read_file(target).rfind("; VORN Recomp settings.", 0), 0u);
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(ConfigLoad, MissingFileIsWrittenWithTheGuessedLanguage) {
  // A locale, the index of the language it must lead to, and the name by which that language
  // appears in both the log and the written file.
  struct lang {
    const char *locale;
    int language;
    const char *name;
  };
  const lang cases[] = {{"ko_KR", 3, "한국어"}, {"eng", 0, "English"}, {"es-ES", 1, "Spanish"}, {"zh_CN", 2, "中文"}};
  for (const lang &c : cases) {
    loaded l;
    load(l, nullptr, {{"VORN_LOCALE", c.locale}});
    EXPECT_EQ(config_language(), c.language) << c.locale;
    EXPECT_EQ(config_editable().Language, c.language);
    EXPECT_TRUE(has(l.log, "[config] wrote the default settings to " + l.path + " (menu language " + c.name + ")\n"))
        << l.log;
    std::string text = l.file(), expected = DEFAULT_INI;
    // 19 is the length of "Language = English\n" with its newline. The guessed language is the
    // only difference allowed between the written file and the default text.
    expected.replace(expected.find("Language = English\n"), 19, std::string("Language = ") + c.name + "\n");
    EXPECT_EQ(text, expected);
    struct stat st;
    ASSERT_EQ(stat(l.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds passwords
  }
  // SDL's preferred locales when VORN_LOCALE is not set.
  loaded l;
  // French is not among the languages on offer, so the second entry of LANGUAGE decides and gives
  // Spanish, index 1.
  load(l, nullptr, {{"LANGUAGE", "fr_FR:es_ES"}, {"LANG", "fr_FR.UTF-8"}});
  EXPECT_EQ(config_editable().Language, 1);
}

TEST(ConfigLoad, UnwritableLocationUsesTheDefaults) {
  temp_dir dir;
  // "plain" is a regular file used as if it were a folder, so nothing can be created below it.
  // This fails for root too, which a folder without write permission would not.
  write_file(dir / "plain", "x");
  std::string path = dir / "plain/vornrecomp.ini";
  env_guard g(env_list{{"VORN_CONFIG", path}});
  testing::internal::CaptureStderr();
  config_load();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(log, "[config] " + path + " is missing and could not be written; using the defaults\n")) << log;
  EXPECT_EQ(config_editable().FPS, 60);
}

TEST(ConfigLanguage, Guess) {
  struct guess {
    std::vector<const char *> candidates;
    int language;
  };
  // The first candidate that is recognised wins, and 0, English, is the answer when none is. Two
  // letters decide, in either case, provided no further letter follows: "es1" is Spanish, but
  // "kor" is not Korean, so {"kor", "es"} gives 1. A lone "k" is too short, and an empty list is
  // allowed.
  const guess cases[] = {{{"en"}, 0},          {{"es-ES"}, 1},        {{"zh_CN"}, 2},   {{"ko-KR"}, 3},
                         {{"KO"}, 3},          {{"eng"}, 0},          {{"kor", "es"}, 1}, {{"fr", "de_DE"}, 0},
                         {{}, 0},              {{"k"}, 0},            {{"fr", "zh"}, 2}, {{"es1"}, 1}};
  for (const guess &c : cases)
    EXPECT_EQ(config_guess_language(c.candidates.data(), (int)c.candidates.size()), c.language)
        << (c.candidates.empty() ? "(none)" : c.candidates[0]);
}

const char *fake_env_value(const char *name);
// The variables of the case being run. It must be set before config_apply_env() is called and
// point to a list that outlives that call.
std::vector<std::pair<std::string, std::string>> *fake_env;
// Stands in for getenv: null for a variable that is not there, the value, possibly empty, for one
// that is. The difference matters for VORN_HIDDEN, which takes effect even when empty. The pointer
// refers to the string in the list and is not a copy.
const char *fake_env_value(const char *name) {
  for (auto &kv : *fake_env)
    if (kv.first == name) return kv.second.c_str();
  return nullptr;
}

TEST(ConfigEnv, OverridesTable) {
  struct env_case {
    std::vector<std::pair<std::string, std::string>> env;
    bool (*check)(const Config &);
    // When null, the case must log nothing at all; otherwise the log must be exactly this text and
    // no more.
    const char *log = nullptr;  // a line the override must log
  };
  // MSAA and AF counts go down to a power of two: 3 gives 2, 9 gives 8, 15 gives 8, and text
  // without a number gives 1. A port may have text behind it, so "40000x" is 40000, but one
  // outside 1 to 65535 is reported and the default 39500 stays. Text with a line break, ';' or '#'
  // is refused whole, since in the file it would end the value or start another line.
  const env_case cases[] = {
      {{{"VORN_WINDOW", "1280x720"}}, [](const Config &c) { return c.Mode == 0 && c.Resolution[0] == 1280 && c.Resolution[1] == 720; }},
      {{{"VORN_WINDOW", " 1280 X 720 "}}, [](const Config &c) { return c.Resolution[0] == 1280 && c.Mode == 0; }},
      {{{"VORN_WINDOW", "100x100"}}, [](const Config &c) { return c.Mode == 1 && c.Resolution[0] == 0; }},
      {{{"VORN_HIDDEN", ""}}, [](const Config &c) { return c.Mode == 0; }},
      {{{"VORN_MSAA", "3"}}, [](const Config &c) { return c.MSAA == 2; }},
      {{{"VORN_MSAA", "many"}}, [](const Config &c) { return c.MSAA == 1; }},
      {{{"VORN_MSAA", "9"}}, [](const Config &c) { return c.MSAA == 8; }},
      {{{"VORN_AF", "15"}}, [](const Config &c) { return c.AnisotropicFiltering == 8; }},
      {{{"VORN_FXAA", "0"}}, [](const Config &c) { return c.FXAA == 0; }},
      {{{"VORN_PAD_POSITIONAL", "0"}}, [](const Config &c) { return c.FaceButtons == 1; }},
      {{{"VORN_PAD_POSITIONAL", "2"}}, [](const Config &c) { return c.FaceButtons == 0; }},
      {{{"VORN_LDN_PORT", "40000x"}}, [](const Config &c) { return c.Port == 40000; }},
      {{{"VORN_LDN_PORT", "65535"}}, [](const Config &c) { return c.Port == 65535; }},
      {{{"VORN_LDN_PORT", "1"}}, [](const Config &c) { return c.Port == 1; }},
      {{{"VORN_LDN_PORT", "70000"}}, [](const Config &c) { return c.Port == 39500; },
       "[config] VORN_LDN_PORT 70000 is not a port from 1 to 65535; ignored\n"},
      {{{"VORN_LDN_PORT", "0"}}, [](const Config &c) { return c.Port == 39500; },
       "[config] VORN_LDN_PORT 0 is not a port from 1 to 65535; ignored\n"},
      {{{"VORN_LDN_PORT", "-1"}}, [](const Config &c) { return c.Port == 39500; },
       "[config] VORN_LDN_PORT -1 is not a port from 1 to 65535; ignored\n"},
      {{{"VORN_LDN_PORT", "4294967297"}}, [](const Config &c) { return c.Port == 39500; },  // wraps to 1 as an int
       "[config] VORN_LDN_PORT 2147483647 is not a port from 1 to 65535; ignored\n"},
      {{{"VORN_LDN_JOIN", "10.0.0.2:39500, host.example"}},
       [](const Config &c) { return !strcmp(c.Join, "10.0.0.2:39500, host.example"); }},
      {{{"VORN_LDN_JOIN", "10.0.0.2 ; FPS = 5"}}, [](const Config &c) { return !strcmp(c.Join, ""); },
       "[config] VORN_LDN_JOIN holds a line break, ';' or '#'; ignored\n"},
      {{{"VORN_LDN_JOIN", "10.0.0.2\nFPS = 5"}}, [](const Config &c) { return !strcmp(c.Join, ""); },
       "[config] VORN_LDN_JOIN holds a line break, ';' or '#'; ignored\n"},
      {{{"VORN_LDN_JOIN", "host#2"}}, [](const Config &c) { return !strcmp(c.Join, ""); },
       "[config] VORN_LDN_JOIN holds a line break, ';' or '#'; ignored\n"},
      {{{"VORN_LDN_KEY", "k\r"}}, [](const Config &c) { return !strcmp(c.Key, ""); },
       "[config] VORN_LDN_KEY holds a line break, ';' or '#'; ignored\n"},
      {{{"VORN_LDN_ROOM", "room.example:1;x"}}, [](const Config &c) { return !strcmp(c.RoomServer, ""); },
       "[config] VORN_LDN_ROOM holds a line break, ';' or '#'; ignored\n"},
      {{{"VORN_LDN_KEY", std::string(100, 'k')}}, [](const Config &c) { return strlen(c.Key) == 63; }},
      {{{"VORN_ASPECT", "21:9"}}, [](const Config &c) { return std::abs(c.AspectRatio - 2.3333f) < 1e-3; }},
      {{{"VORN_ASPECT", "wide"}}, [](const Config &c) { return c.AspectRatio == 0.7f; }},
      {{{"VORN_FOV", "2.5"}}, [](const Config &c) { return c.FOV == 1.0f; }},
      {{{"VORN_FOV", "1.5"}}, [](const Config &c) { return c.FOV == 1.5f; }},
      {{{"VORN_UI_ANCHOR", "edges"}}, [](const Config &c) { return c.UIAnchor == 4; }},
      {{{"VORN_RENDER", "2560*1440"}}, [](const Config &c) { return c.RenderResolution[0] == 2560; }},
      {{{"VORN_FSR", "1"}, {"VORN_FSR_QUALITY", "performance"}}, [](const Config &c) { return c.FSR == 1 && c.FSRQuality == 3; }},
      {{{"VORN_FSR_SHARPNESS", "1.5"}, {"VORN_FSR_REACTIVE", "0.25"}}, [](const Config &c) { return c.Sharpness == 0.8f && c.Reactive == 0.25f; }},
      {{{"VORN_WINDOW", "800x600"}, {"VORN_HIDDEN", "1"}}, [](const Config &c) { return c.Mode == 0 && c.Resolution[0] == 800; }},
  };
  for (const env_case &c : cases) {
    Config cfg = config_defaults();
    // Starting from Mode 1 and an odd aspect ratio makes an untouched field recognisable:
    // "100x100" and "wide" must leave 1 and 0.7 in place, while VORN_HIDDEN must visibly change
    // the mode to 0.
    cfg.Mode = 1;
    cfg.AspectRatio = 0.7f;
    // A copy, because the table is const and fake_env points to a list that is not.
    auto env = c.env;
    fake_env = &env;
    testing::internal::CaptureStderr();
    config_apply_env(&cfg, fake_env_value);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.check(cfg)) << c.env[0].first << "=" << c.env[0].second;
    if (c.log) {
      EXPECT_EQ(log, c.log) << c.env[0].first << "=" << c.env[0].second;
    } else {
      EXPECT_EQ(log, "") << c.env[0].first << "=" << c.env[0].second;
    }
  }
}

TEST(ConfigLoad, EnvironmentOverridesStayOutOfTheSavedCopy) {
  loaded l;
  load(l, "[Display]\nMode = Fullscreen\n[Upscaler]\nFSR = On\n[HDR]\nHDR = On\n",
       {{"VORN_WINDOW", "1280x720"}, {"VORN_MSAA", "3"}});
  // g_config is what this run uses and carries the overrides. config_editable() below must still
  // return the file's own values, as otherwise a save would write a one-time override into the
  // file.
  EXPECT_EQ(g_config.Mode, 0);
  EXPECT_EQ(g_config.Resolution[0], 1280);
  EXPECT_EQ(g_config.MSAA, 2);
  EXPECT_EQ(g_config.FSR, 0);  // HDR wins for the run
  EXPECT_TRUE(has(l.log, "[config] HDR is on: FSR off\n"));
  EXPECT_EQ(config_live_fxaa(), 1);  // FXAA follows its setting, FSR being off
  EXPECT_EQ(config_live_msaa(), 2);
  Config s = config_editable();
  EXPECT_EQ(s.Mode, 1);
  EXPECT_EQ(s.Resolution[0], 0);
  EXPECT_EQ(s.MSAA, 1);
  EXPECT_EQ(s.FSR, 1);
  // The summary describes the running values, overrides included: 1280 / 720 gives the shape
  // 1.778.
  EXPECT_TRUE(has(l.log, "[config] " + l.path + ": windowed 1280x720, 3D 1280x720 (shape 1.778, FOV x1.00, HUD "
                         "1.778 wide), 60 fps, vsync on, MSAA 2x, FXAA on, AF 1x, face buttons by position, "
                         "controller on in the background\n"))
      << l.log;
}

TEST(ConfigLoad, DesktopResolutionWithoutADisplay) {
  loaded l;
  load(l, "[Display]\nMode = Windowed\n");
  // With no desktop size to be had, "Desktop" falls back to 1920 x 1080.
  EXPECT_EQ(g_config.Resolution[0], 1920);
  EXPECT_EQ(g_config.Resolution[1], 1080);
  EXPECT_EQ(g_render_size[0], 1920u);
  EXPECT_EQ(g_ui_size[0], 1280u);
  EXPECT_EQ(g_gpu_pool_size, 891289600u);
}

TEST(ConfigLoad, PathFromTheEnvironment) {
  char buf[CONFIG_PATH_MAX];
  // Clears a value the suite may have been started with, so the built-in name is what gets tested.
  // The guards in the blocks below leave the variable unset again for the next one.
  unsetenv("VORN_CONFIG");
  EXPECT_TRUE(config_path(buf, sizeof buf));
  EXPECT_STREQ(buf, "vornrecomp.ini");
  {
    env_guard g(env_list{{"VORN_CONFIG", ""}});
    EXPECT_TRUE(config_path(buf, sizeof buf));
    // An empty variable counts as not set.
    EXPECT_STREQ(buf, "vornrecomp.ini");
  }
  {
    env_guard g(env_list{{"VORN_CONFIG", "/x/y.ini"}});
    EXPECT_TRUE(config_path(buf, sizeof buf));
    EXPECT_STREQ(buf, "/x/y.ini");
    // "/x/y.ini" has 8 characters and needs a ninth byte for its terminator, so a buffer of 8 is
    // just too small. The call fails and leaves an empty string behind.
    EXPECT_FALSE(config_path(buf, 8));  // never a cut path
    EXPECT_STREQ(buf, "");
  }
}

TEST(ConfigHelp, FromTheDefaultComments) {
  struct help {
    const char *key;
    bool ok;
    // Null where only the result of the lookup is checked and not the wording.
    const char *text;
  };
  // Keys are matched whole and with their case, so "fov" and "FO" find nothing. Quest10107 occurs
  // in the default text only inside a comment, which does not make it a setting. A failed lookup
  // leaves an empty string.
  const help cases[] = {
      {"RenderResolution", true, "Rendering resolution (WxH)\nHigher = sharper (for supersampling)\nDefault: Auto"},
      {"Mode", true, "Fullscreen, Windowed, Borderless"},
      {"FOV", true, "Field of view\nBetween 0.5 and 2\nDefault: 1.0"},
      {"MSAA", true, "Multi-Sample Anti Aliasing, cycle modes with F7 key\nOff, 2x, 4x, 8x\nDefault: Off"},
      {"Contrast", true, nullptr},
      {"ItemRight", true, nullptr},
      {"4Players", true,
       "Playercount-specific HP multipliers for monsters in Hub quests.\nOnly affects large monster health.\n"
       "When joining a hub, the host's scaling settings are always used.\nFrom 0.5 to 10.\nDefault: 1.0"},
      {"fov", false, ""},
      {"Quest10107", false, ""},
      {"FO", false, ""},
      {"", false, ""},
  };
  for (const help &c : cases) {
    char buf[2048];
    EXPECT_EQ(config_help(c.key, buf, sizeof buf), c.ok) << c.key;
    if (c.text) {
      EXPECT_STREQ(buf, c.text) << c.key;
    }
  }
  char a[2048], b[2048];
  ASSERT_TRUE(config_help("Highlights", a, sizeof a));
  ASSERT_TRUE(config_help("HighlightSaturation", b, sizeof b));
  EXPECT_STREQ(a, b);  // one block for the grading settings
  EXPECT_NE(strstr(a, "(lighter shadows above 50), Contrast"), nullptr) << a;  // a wrapped line is joined
  ASSERT_TRUE(config_help("MoveUp", a, sizeof a));
  EXPECT_NE(strstr(a, "separated by a comma, or None.\nMouse buttons"), nullptr) << a;
  EXPECT_NE(strstr(a, "\nMouse buttons: Mouse Left, Mouse Right,"), nullptr) << a;
  EXPECT_NE(strstr(a, "Wheel Down.\nEsc, Insert"), nullptr) << a;  // a line ending in "." keeps its own line
  // A setting added to the table without a comment block that applies to it in the default text
  // fails here.
  for (int i = 0; i < g_nsettings; i++) {
    std::string key(g_settings[i].key, strcspn(g_settings[i].key, "|"));
    EXPECT_TRUE(config_help(key.c_str(), a, sizeof a)) << key;
  }
  char small[8];
  EXPECT_TRUE(config_help("FOV", small, sizeof small));
  // Unlike the path, help text may be cut: 8 bytes hold 7 characters and the terminator, and the
  // call still succeeds. With a size of 0 there is no room even for the terminator, so it fails.
  EXPECT_STREQ(small, "Field o");
  EXPECT_FALSE(config_help("FOV", small, 0));
}

// The desktop size comes from SDL's primary display; a portrait desktop counts as landscape.
TEST(ConfigLoad, DesktopSizeFromARealDisplay) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  // The screen to start, the resolution expected from it with the longer side as width, and the
  // expected widths for 3D rendering and the HUD.
  struct desk {
    int w, h;
    int want_w, want_h;
    uint32_t render_w, ui_w;
  };
  const desk cases[] = {{2560, 1080, 2560, 1080, 2560, 1280}, {1080, 1920, 1920, 1080, 1920, 1280}};
  for (const desk &c : cases) {
    temp_dir dir;
    std::string path = dir / "vornrecomp.ini";
    write_file(path, "[Display]\nMode = Borderless\nResolution = Desktop\n");
    // Declared outside the loop, so the checks after it see the result of the last attempt.
    child_result r;
    // Other X servers on the machine (other suites' Xvfb in their own folders) can hold the same
    // display number's abstract socket; a child that reaches a server other than its own (no connection,
    // or a screen of another size) tries again with a fresh server.
    for (int attempt = 0; attempt < 4; attempt++) {
      std::string screen = std::to_string(c.w) + "x" + std::to_string(c.h) + "x24";
      // Each attempt has a server of its own, which lasts to the end of that pass of the loop.
      own_xvfb x(screen.c_str());
      ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
      // The child keeps SDL's video state and the changed variables out of the test process, where
      // other tests expect to find no display.
      r = run_child([&] {
        setenv("DISPLAY", x.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("VORN_CONFIG", path.c_str(), 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
          fprintf(stderr, "SDL: %s on %s\n", SDL_GetError(), x.display.c_str());
          return 2;
        }
        SDL_DisplayMode m;
        if (SDL_GetDesktopDisplayMode(0, &m) != 0 || m.w != c.w || m.h != c.h) {
          fprintf(stderr, "SDL reached another server on %s (%dx%d)\n", x.display.c_str(), m.w, m.h);
          return 3;
        }
        // Called once SDL's video part is up and known to be on the right server, because that is
        // where the desktop size comes from.
        config_load();
        bool ok = g_config.Resolution[0] == c.want_w && g_config.Resolution[1] == c.want_h &&
                  g_render_host[0] == (uint32_t)c.want_w && g_render_size[0] == c.render_w &&
                  g_ui_size[0] == c.ui_w && config_editable().Resolution[0] == 0;
        return ok ? 0 : 1;
      });
      // 2 and 3 mean that the child did not reach its own server, which is worth another try. 1
      // means wrong values on the right server and must not be retried away.
      if (r.exit_code != 2 && r.exit_code != 3) break;
    }
    EXPECT_EQ(r.exit_code, 0) << c.w << "x" << c.h << "\n" << r.output;
    EXPECT_TRUE(r.has_line("borderless " + std::to_string(c.want_w) + "x" + std::to_string(c.want_h))) << r.output;
  }
}

// The desktop size comes from SDL's primary display: SDL's dummy driver (a fixed 1024 x 768 desktop),
// and the X display the suite runs under when there is one (its size asked of SDL independently).
TEST(ConfigLoad, DesktopSizeFromSdlDrivers) {
  struct driver {
    const char *name;
    bool needs_display;
  };
  const driver drivers[] = {{"dummy", false}, {"x11", true}};
  for (const driver &d : drivers) {
    // Without DISPLAY the x11 round is left out and only the dummy driver is tested.
    if (d.needs_display && !getenv("DISPLAY")) continue;
    temp_dir dir;
    std::string path = dir / "vornrecomp.ini";
    write_file(path, "[Display]\nMode = Borderless\nResolution = Desktop\n");
    child_result r = run_child([&] {
      setenv("SDL_VIDEODRIVER", d.name, 1);
      setenv("VORN_CONFIG", path.c_str(), 1);
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 2;
      }
      SDL_DisplayMode m;
      if (SDL_GetDesktopDisplayMode(0, &m) != 0) return 3;
      // The longer side is the expected width, so the check also holds on a portrait monitor.
      int w = m.w > m.h ? m.w : m.h, h = m.w > m.h ? m.h : m.w;
      config_load();
      bool ok = g_config.Resolution[0] == w && g_config.Resolution[1] == h && g_render_host[0] == (uint32_t)w &&
                config_editable().Resolution[0] == 0;
      fprintf(stderr, "desktop %dx%d\n", w, h);
      return ok ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << d.name << "\n" << r.output;
    // Only the dummy driver has a size known in advance, so only there can the summary be checked
    // literally: 1024 / 768 gives 1.333.
    if (!strcmp(d.name, "dummy")) {
      EXPECT_TRUE(r.has_line("borderless 1024x768, 3D 1024x768 (shape 1.333")) << r.output;
    }
  }
}

}  // namespace

namespace {

// Loads the file, saves the record through the writer into a new file (every value written as the record
// holds it) and loads that: what each load read, and both logs.
struct round_trip {
  loaded l;
  std::string first, second, first_log, second_log;
};

// The record passes from file to memory, through config_save() to a new file and back, so a value
// that is altered on either way shows up as a difference between `first` and `second`.
void load_save_load(round_trip &t, const std::string &ini) {
  load(t.l, ini.c_str());
  t.first_log = t.l.log;
  t.first = config_editable().RyuPassphrase;
  Config c = config_editable();
  char msg[128];
  // load() has already removed VORN_CONFIG again, and config_save() needs it to find the file. The
  // last load() sets and removes it once more by itself, after which this guard's removal changes
  // nothing.
  env_guard g(env_list{{"VORN_CONFIG", t.l.path}});
  // With the old file gone, the save cannot carry over its overlong line; the second load sees
  // only what the writer produced.
  unlink(t.l.path.c_str());
  testing::internal::CaptureStderr();
  bool saved = config_save(&c, msg, sizeof msg);
  // Ends the capture and drops the text: only the logs of the two loads are compared.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(saved) << msg;
  load(t.l, nullptr);
  t.second_log = t.l.log;
  t.second = config_editable().RyuPassphrase;
}

}  // namespace

// A value longer than its field is cut once, on a character boundary and without the blanks the cut leaves
// at its end, with one line naming the setting (never the value); the saved file reads back unchanged.
// (Cut again at the next load, it used to lose the blank the first cut left at its end.)
TEST(ConfigLoad, AValueLongerThanItsFieldIsCutOnceAndReadsBackUnchanged) {
  // The field holds 39 bytes. 38 letters and a blank fill it, and dropping the blank leaves 38; 30
  // letters and 9 blanks shrink to 30. In the two-byte case the 39th byte is the first half of a
  // character, so that half goes as well and 38 remain.
  const struct {
    const char *what;
    std::string value, kept;
  } rows[] = {
      {"40 characters", "Ryujinx-0123456789abcdef0123456789abcdef", "Ryujinx-0123456789abcdef0123456789abcde"},
      {"a blank where the cut ends", std::string(38, 'k') + " tail", std::string(38, 'k')},
      {"blanks before the cut", std::string(30, 'k') + "         zz", std::string(30, 'k')},
      {"a two-byte character across the cut", std::string(38, 'k') + "\xc3\xa9", std::string(38, 'k')},
      {"a value longer than a line's value", std::string(300, 'q'), std::string(39, 'q')},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    round_trip t;
    load_save_load(t, "[Multiplayer]\nRyuPassphrase = " + row.value + "\n");
    EXPECT_EQ(t.first, row.kept);
    EXPECT_EQ(t.second, t.first) << "the value changed between save and reload";
    std::string cut = "[config] line 2: the value of [Multiplayer] RyuPassphrase is longer than its 39 bytes: cut to " +
                      std::to_string(row.kept.size()) + "\n";
    EXPECT_TRUE(has(t.first_log, cut)) << t.first_log;
    // Searching for the kept part is enough, since a log holding the full value would contain it
    // too.
    EXPECT_FALSE(has(t.first_log, row.kept)) << "the value reached the log\n" << t.first_log;
    EXPECT_FALSE(has(t.second_log, "is longer than")) << t.second_log;
  }
  round_trip fits;
  load_save_load(fits, "[Multiplayer]\nRyuPassphrase = Ryujinx-0123abcd\n");
  EXPECT_EQ(fits.first, "Ryujinx-0123abcd");
  EXPECT_FALSE(has(fits.first_log, "is longer than")) << fits.first_log;
}

// Text of the file reaches the log escaped, as guest text does: a terminal's control sequences or bytes
// that are no text never reach it raw.
TEST(ConfigLoad, FileTextInTheLogIsEscaped) {
  loaded l;
  load(l, "[Display]\n\x1b[2J\x01key = 1\nFPS = \x1b[31mfast\x7f\n");
  EXPECT_TRUE(has(l.log, "[config] line 2: unknown setting \"\\x1b[2J\\x01key\" (ignored)\n")) << l.log;
  EXPECT_TRUE(has(l.log, "[config] line 3: \"\\x1b[31mfast\\x7f\" is not a value FPS takes; using the default\n"))
      << l.log;
  // Beyond the two lines above, the whole log must be newlines and printable ASCII. Bytes from
  // 0x80 up fail whether char is signed or not: they are either negative or above the upper bound.
  for (char ch : l.log) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << (int)(unsigned char)ch;
}

// A loop of symbolic links at the settings path is said to be one, used as no file, and left alone.
TEST(ConfigLoad, ALoopOfSymbolicLinksIsNamedAndLeftAlone) {
  loaded l;
  // The link names itself, the shortest possible loop; following it can never reach a file.
  ASSERT_EQ(symlink(l.path.c_str(), l.path.c_str()), 0);
  load(l, nullptr);
  EXPECT_TRUE(has(l.log, "[config] " + l.path + " is a loop of symbolic links; using the defaults and leaving it alone\n"))
      << l.log;
  EXPECT_FALSE(has(l.log, "is missing")) << l.log;
  EXPECT_EQ(config_editable().FPS, 60);
  char target[4096];
  // readlink adds no terminator, so the string is built from the returned length. If the link has
  // gone or was replaced by a file, it returns -1, the string is empty and the comparison fails.
  ssize_t n = readlink(l.path.c_str(), target, sizeof target);
  EXPECT_EQ(std::string(target, n > 0 ? (size_t)n : 0), l.path);
}
