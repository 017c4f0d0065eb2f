// Saving the settings: golden files (the user's lines, spelling, comments, line endings, unknown keys and
// action sections survive; missing keys and sections are added), validation texts, the file's mode, the
// failures that must leave the old file byte for byte, and load(save(r)) == r for random records.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "shell/config.h"
#include "support/child.h"

namespace {

// Points the program at a settings file for the lifetime of the object. The destructor unsets
// VORN_CONFIG even when an ASSERT leaves the test early, so the next test does not inherit this
// path. Declare it after the temp_dir, so the variable goes before the folder does.
struct config_at {
  std::string path;
  explicit config_at(const std::string &p) : path(p) { setenv("VORN_CONFIG", p.c_str(), 1); }
  ~config_at() { unsetenv("VORN_CONFIG"); }
};

// Saves and returns the message, checking the outcome on the way; tests of failures pass false and
// compare the text. The buffer starts as "untouched", so a failure that gave no message would show
// up as that word.
std::string save(const Config &r, bool expect_ok = true) {
  char msg[256] = "untouched";
  bool ok = config_save(&r, msg, sizeof msg);
  EXPECT_EQ(ok, expect_ok) << msg;
  return msg;
}

// Counts the entries of a folder, which is how the tests notice a temporary file left behind.
// Names that begin with a dot are skipped, "." and ".." among them, and a folder that cannot be
// opened counts as 0.
int files_in(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Awkward on purpose: FPS stands twice in Performance and once more in an action section, Quest300
// gives one factor for four players, a header has spaces inside its brackets, and the last line
// has no line end.
const char GOLDEN_IN[] =
    "; My settings\n"
    "[Display]\n"
    "Mode = fullscreen\n"
    "Resolution = 1920 x 1080   ; my monitor\n"
    "\n"
    "[Performance]\n"
    "FPS = 60 ; cap\n"
    "VSync = On\n"
    "Unknown = keep me\n"
    "  ShowFPS = off\n"
    "FPS = 60\n"
    "\n"
    "[Actions.Keyboard]\n"
    "Jump = Space\n"
    "FPS = 30\n"
    "\n"
    "[Monster HP]\n"
    "1Player = 1.0\n"
    "Quest100 = 1.0, 1.0, 1.0, 1.0\n"
    "Quest200 = 2 # was 2\n"
    "Quest300 = 1.5\n"
    "# end\n"
    "[ Quest Rewards ]\n"
    "HoldASend = yes";

// Both FPS lines of Performance become 90 while the one under Actions.Keyboard stays 30. Quest100
// is gone, Quest200 keeps its comment, and Quest300 is written out with four factors. 1Player =
// 1.0 and HoldASend = yes keep their spelling because their values did not change. Missing keys go
// at the very end of their section, after its blank line, and missing sections follow the last
// line of the file.
const char GOLDEN_OUT[] = R"INI(; My settings
[Display]
Mode = fullscreen
Resolution = 1920 x 1080   ; my monitor

RenderResolution = Auto
AspectRatio = Auto
FOV = 1
UIAnchor = Center
[Performance]
FPS = 90 ; cap
VSync = On
Unknown = keep me
  ShowFPS = On
FPS = 90

ShowBattery = Off
ShowTemperature = Off
ShaderPrewarm = On
LoadingIndicator = On
[Actions.Keyboard]
Jump = Space
FPS = 30

[Monster HP]
1Player = 1.0
Quest200 = 3, 3, 3, 3 # was 2
Quest300 = 1.5, 1.5, 1.5, 1.5
# end
2Players = 1
3Players = 1
4Players = 1
Quest400 = 1, 2, 3, 4
[ Quest Rewards ]
HoldASend = yes

[Anti-aliasing]
MSAA = Off
FXAA = On
FXAAMode = Original

[Upscaler]
FSR = Off
FSRQuality = NativeAA
Sharpness = 0.8
ObjectMotion = On
Reactive = 0.9
AnimSurf = On

[Graphics]
DrawDistance = 1
AnisotropicFiltering = Off
SmoothGradients = Off
FixKerning = On
BoldText = Off

[HDR]
HDR = Off
PeakBrightness = 1000
GameBrightness = 203
UIBrightness = 203
ToneMapper = RenoDRT
GammaCorrection = 2.2
Exposure = 0.65
Highlights = 60
Shadows = 50
Contrast = 50
Saturation = 50
HighlightSaturation = 82
Flare = 0
Bloom = 100
UnclampedScene = On
Analysis = Off
HDRFormat = Auto

[Controls]
FaceButtons = Position
MenuConfirm = Original
BackgroundInput = On
KeyboardPrompts = On
MenuChord = On
TitleBackExit = On
ComboInputWindow = Lenient
ChatKey = /
PauseKey = Pause

[Mouse]
MouseSensitivity = 1
MouseSensitivityY = 1
MouseInvertY = Off
MouseSmoothing = 0
MouseCapture = Click
MenuMouse = On

[Keybinds]
MoveUp = W
MoveDown = S
MoveLeft = A
MoveRight = D
Walk = Left Shift
A = Mouse Right
B = Space
X = Mouse Left
Y = R, Mouse Middle
L = Q
R = E
ZL = Tab
ZR = T
Plus = Return, Keypad Enter
Minus = Backspace
DpadUp = Up
DpadDown = Down
DpadLeft = Left
DpadRight = Right
LeftStickClick = Left Ctrl, Right Ctrl
RightStickClick = Left Alt, Right Alt
ItemLeft = Wheel Up
ItemRight = Wheel Down

[Multiplayer]
Port = 39500
Join = 
Server = 
Key = 
Direct = On
FriendRequests = On
FriendOnlineNotices = Off
FriendHubNotices = Off
SyncSmallMonsters = On
LagCompensation = On
ShareUrgentCredit = On
ShareDeviantCredit = On
RyuServers = 
RyuHost = 
RyuPassphrase = 
RoomServer = 
RoomPassword = 
RoomName = 
RoomHost = Off
RyuServe = Off
RyuServePort = 30456
RoomServe = Off
RoomServePort = 24872

[Android]
SaveFolder = 
GameFolder = 

[Dual Screen]
SecondDisplay = Off
Panels = itembar@0,0 map@0,1 arts3v@2,0
Background = Dark
Wallpaper = 

[Village Quests]
VillageQuestsInHub = On
HubHP = 1.5

[Discord]
RichPresence = On
ShowHunter = On

[Bonus Content]
BonusContent = On

[Audio]
Volume = 100
MuteInBackground = Off
Output = Stereo
Device = 

[Application]
ConfirmExit = On
Language = English
ButtonIcons = Xbox
Theme = Hunter
MenuScale = 100
Updates = Ask
SaveLocation = 

[Save Backups]
Backups = On
BackupsKept = 10
BackupLocation = 
)INI";

// The record the golden input is saved with: FPS and ShowFPS changed, Mode and Resolution as the file
// spells them, quest 100 removed, 200 changed, 300 kept, 400 added.
Config golden_record() {
  // Whatever is not set here stays at its default, and that decides much of the golden output: a
  // new default or a new setting changes the text expected above.
  Config r = config_defaults();
  r.Mode = 1;
  r.Resolution[0] = 1920;
  r.Resolution[1] = 1080;
  r.FPS = 90;
  r.ShowFPS = 1;
  r.hp.count = 3;
  r.hp.quests[0] = {200, {3, 3, 3, 3}};
  r.hp.quests[1] = {300, {1.5f, 1.5f, 1.5f, 1.5f}};
  r.hp.quests[2] = {400, {1, 2, 3, 4}};
  return r;
}

// The golden files with the Display header written with white space inside its brackets: the section is
// still the one the Display keys belong to, so the missing ones go at its end, not into a new section.
std::string spaced_header(std::string s, const char *header = "[ Display\t]") {
  s.replace(s.find("[Display]"), 9, header);
  return s;
}

std::string crlf(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ConfigSave, GoldenFiles) {
  struct golden {
    const char *name;
    std::string in, out;
  };
  // Input and expected output go through the same change, so the rows ask for one result in
  // different dress: line endings and the header's own white space must survive, form feed and
  // vertical tab included.
  const golden cases[] = {{"LF", GOLDEN_IN, GOLDEN_OUT},
                          {"CRLF", crlf(GOLDEN_IN), crlf(GOLDEN_OUT)},
                          {"header with spaces", spaced_header(GOLDEN_IN), spaced_header(GOLDEN_OUT)},
                          {"header with form feeds", spaced_header(GOLDEN_IN, "[\fDisplay\v]"),
                           spaced_header(GOLDEN_OUT, "[\fDisplay\v]")}};
  for (const golden &g : cases) {
    SCOPED_TRACE(g.name);
    temp_dir dir;
    config_at at(dir / "vornrecomp.ini");
    write_file(at.path, g.in);
    save(golden_record());
    EXPECT_EQ(read_file(at.path), g.out);
    EXPECT_EQ(files_in(dir.path), 1);  // no temporary file left
    // Saving the same record again changes nothing.
    save(golden_record());
    // The second save reads the output of the first, so this also shows that the added keys and
    // sections are found again and not added twice.
    EXPECT_EQ(read_file(at.path), g.out);
  }
}

TEST(ConfigSave, FirstCrLfLineSetsTheEndingOfAddedLines) {
  temp_dir dir;
  config_at at(dir / "vornrecomp.ini");
  std::string in = DEFAULT_INI;
  // The search starts at the line end before the header and the erase stops at the one before the
  // next header, so exactly one section disappears and its neighbours still stand on lines of
  // their own.
  size_t discord = in.find("\n[Discord]");
  in.erase(discord, in.find("\n[", discord + 1) - discord);  // the whole section, up to the next one
  std::string mixed = in;
  size_t fps = mixed.find("FPS = 60\n");
  mixed.replace(fps, 9, "FPS = 60\r\n");  // lines before it keep LF, added lines get CRLF
  write_file(at.path, mixed);
  Config r = config_defaults();
  r.FPS = 90;
  save(r);
  std::string out = read_file(at.path);
  std::string expected = mixed;
  // The changed line keeps the CRLF it had. The missing section goes to the end of the file after
  // a blank line, with the ending of the first CRLF line although the lines around it use LF.
  expected.replace(expected.find("FPS = 60\r\n"), 10, "FPS = 90\r\n");
  expected += "\r\n[Discord]\r\nRichPresence = On\r\nShowHunter = On\r\n";
  EXPECT_EQ(out, expected);
}

TEST(ConfigSave, WithoutAFileEverySectionInTableOrder) {
  temp_dir dir;
  config_at at(dir / "vornrecomp.ini");
  save(config_defaults());
  std::string out = read_file(at.path);
  EXPECT_EQ(out.rfind("\n[Display]\nMode = Borderless\nResolution = Desktop\nRenderResolution = Auto\n"
                      "AspectRatio = Auto\nFOV = 1\nUIAnchor = Center\n\n[Anti-aliasing]\nMSAA = Off\n",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find(';'), std::string::npos);  // no comments
  const char *order[] = {"Display", "Anti-aliasing", "Upscaler", "Graphics", "HDR", "Performance", "Controls",
                         "Mouse", "Keybinds", "Multiplayer", "Android", "Dual Screen", "Monster HP",
                         "Village Quests", "Quest Rewards", "Discord", "Bonus Content", "Audio", "Application",
                         "Save Backups"};
  size_t at_pos = 0;
  for (const char *s : order) {
    std::string header = "\n\n[" + std::string(s) + "]\n";
    // The first header has one line end before it, not two, so it is placed at 0 by hand; the
    // check of the file's start covers it. Each later search begins at the previous header, which
    // makes a section out of order come back as npos.
    size_t p = s == order[0] ? 0 : out.find(header, at_pos);
    ASSERT_NE(p, std::string::npos) << s;
    EXPECT_EQ(out.find(header, p + 1), std::string::npos) << s << " twice";
    at_pos = p;
  }
  EXPECT_NE(out.find("\nRoomServePort = 24872\n\n[Android]\n"), std::string::npos);  // Multiplayer gathered
  struct stat st;
  ASSERT_EQ(stat(at.path.c_str(), &st), 0);
  // A new file is open to its owner only, as it can hold Key, RoomPassword and RyuPassphrase.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigSave, KeepsTheFilesMode) {
  // 0400 is the telling one: its owner may not write to it, so the save has to put a new file in
  // its place and carry the old mode over.
  const mode_t modes[] = {0600, 0640, 0400, 0644};
  for (mode_t m : modes) {
    temp_dir dir;
    config_at at(dir / "vornrecomp.ini");
    write_file(at.path, "[Performance]\nFPS = 60\n");
    ASSERT_EQ(chmod(at.path.c_str(), m), 0);
    Config r = config_defaults();
    r.FPS = 120;
    save(r);
    struct stat st;
    ASSERT_EQ(stat(at.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, m);
    EXPECT_NE(read_file(at.path).find("FPS = 120\n"), std::string::npos);
  }
}

// Each of these must fail with its text and leave the old file (if any) byte for byte.
TEST(ConfigSave, FailuresKeepTheOldFile) {
  struct failure {
    const char *name;
    std::string (*prepare)(const temp_dir &);  // returns the settings path
    const char *text;
  };
  const failure cases[] = {
      {"a 5,000-character line",
       [](const temp_dir &d) {
         // The long line sits between good ones, and a save that dropped or cut it would lose the
         // user's text, so the whole save is refused.
         write_file(d / "vornrecomp.ini", "[Performance]\nFPS = 60\n; " + std::string(5000, 'x') + "\nVSync = On\n");
         return d / "vornrecomp.ini";
       },
       "Could not save settings; the previous file was kept."},
      {"the file replaced by a folder",
       [](const temp_dir &d) {
         mkdir((d / "vornrecomp.ini").c_str(), 0700);
         write_file(d / "vornrecomp.ini/inside", "x");
         return d / "vornrecomp.ini";
       },
       "Cannot read the existing settings file."},
      {"a link that leads to itself",
       [](const temp_dir &d) {
         symlink("vornrecomp.ini", (d / "vornrecomp.ini").c_str());
         return d / "vornrecomp.ini";
       },
       "Cannot read the existing settings file."},
      {"a file standing where the folder should be",
       [](const temp_dir &d) {
         // A path through a plain file fails as unreadable, while a missing folder, the next case,
         // looks like a file not there yet; that save gets as far as its temporary file and fails
         // there, hence the other text.
         write_file(d / "plain", "not a folder");
         return d / "plain/vornrecomp.ini";
       },
       "Cannot read the existing settings file."},
      {"a missing folder",
       [](const temp_dir &d) { return d / "nowhere/vornrecomp.ini"; }, "Cannot create a temporary settings file."},
      {"a path too long",
       [](const temp_dir &d) { return d.path + "/" + std::string(1150, 'p'); }, "Settings path is too long."},
  };
  for (const failure &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    std::string path = c.prepare(dir);
    std::string before = read_file(path);
    int files = files_in(dir.path);
    config_at at(path);
    Config r = config_defaults();
    r.FPS = 144;
    EXPECT_EQ(save(r, false), c.text);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(files_in(dir.path), files);  // the temporary file is gone
    // A failed save must not reach the program's own record either: 144 was only in r, and the
    // editable settings may not take it over.
    EXPECT_NE(config_editable().FPS, 144);
  }
}

// A link at the settings path stays a link: the file it leads to is the one replaced, and keeps its mode.
TEST(ConfigSave, WritesThroughASymbolicLink) {
  struct link_case {
    const char *name;
    bool absolute;
    bool chained;  // a link to a link
    bool target_exists;
  };
  const link_case cases[] = {{"relative", false, false, true},
                             {"absolute", true, false, true},
                             {"a link to a link", false, true, true},
                             {"to a file not there yet", false, false, false}};
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    mkdir((dir / "real").c_str(), 0700);
    std::string target = dir / "real/settings.ini", path = dir / "vornrecomp.ini";
    if (c.target_exists) {
      write_file(target, "; mine\n[Performance]\nFPS = 60\n");
      ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    // A relative link is read from the folder it lies in, not from the working directory: this one
    // from dir, while middle.ini lies in real and so names settings.ini without a folder. The save
    // has to resolve each step from the right place.
    std::string first = c.absolute ? target : "real/settings.ini";
    if (c.chained) {
      ASSERT_EQ(symlink("settings.ini", (dir / "real/middle.ini").c_str()), 0);
      first = "real/middle.ini";
    }
    ASSERT_EQ(symlink(first.c_str(), path.c_str()), 0);
    config_at at(path);
    Config r = config_defaults();
    r.FPS = 120;
    save(r);
    struct stat st;
    // lstat looks at the link itself; a save that renamed over the settings path would leave a
    // plain file here. The stat further down follows the link to its target.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string out = read_file(target);
    EXPECT_NE(out.find("FPS = 120\n"), std::string::npos) << out;
    if (c.target_exists) {
      EXPECT_EQ(out.rfind("; mine\n", 0), 0u);
    }
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.target_exists ? 0640u : 0600u);
    EXPECT_EQ(files_in(dir.path), 2);  // the link and the folder
    // Both folders are counted, since a temporary file could be left beside the link or beside its
    // target. The chained case has middle.ini and settings.ini in real.
    EXPECT_EQ(files_in(dir / "real"), c.chained ? 2 : 1);
  }
}

// A full disk: a small tmpfs that holds the old file but not a second copy of it.
TEST(ConfigSave, DiskFullKeepsTheOldFile) {
  temp_dir dir;
  std::string mnt = dir / "small";
  mkdir(mnt.c_str(), 0700);
  // mount is tried only as root, and even then a container may refuse it, so the test is skipped
  // instead of failing.
  if (geteuid() != 0 || mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string path = mnt + "/vornrecomp.ini";
  std::string old = "[Performance]\nFPS = 60\n";
  // 400 lines of 103 bytes make about 41 KB: the old file fits into 64 KB, a second copy does not.
  for (int i = 0; i < 400; i++) old += "; " + std::string(100, 'a' + i % 26) + "\n";
  write_file(path, old);
  ASSERT_EQ(read_file(path), old);
  {
    config_at at(path);
    Config r = config_defaults();
    r.FPS = 144;
    EXPECT_EQ(save(r, false), "Could not save settings; the previous file was kept.");
  }
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(files_in(mnt), 1);
  // Unmounted before dir goes out of scope, since a folder with something mounted on it cannot be
  // removed.
  umount(mnt.c_str());
}

TEST(ConfigValidate, FirstErrorInOrder) {
  struct invalid {
    void (*set)(Config &);
    const char *text;
  };
  // Rows with two errors show the order: FPS 10 and Mode 9 together give the display text, so Mode
  // is checked before FPS. NAN has to be refused as a factor too, though it compares as neither
  // under 0.5 nor over 10.
  const invalid cases[] = {
      {[](Config &c) { c.Resolution[0] = 100, c.Resolution[1] = 100; },
       "Resolution must be Desktop/Auto or 320x180 to 16384x16384."},
      {[](Config &c) { c.FPS = 10, c.Mode = 9; }, "Resolution must be Desktop/Auto or 320x180 to 16384x16384."},
      {[](Config &c) { c.FPS = 10, c.Volume = 101; }, "Invalid frame cap, anti-aliasing, controller, HUD or volume setting."},
      {[](Config &c) { c.MouseSmoothing = 1; }, "Mouse sensitivity must be 0.1-10 and smoothing 0-0.9."},
      {[](Config &c) { c.Keybinds[3][1] = 58; }, "Invalid keybind."},
      {[](Config &c) { strcpy(c.RoomPassword, "a;b"); }, "Invalid emulator crossplay address, name or password (no newlines, ';' or '#')."},
      {[](Config &c) { c.hp.HubHP = 0.5f; }, "Invalid village HP or quest override count."},
      {[](Config &c) { c.hp.count = 257; }, "Invalid village HP or quest override count."},
      {[](Config &c) { c.hp.count = 1, c.hp.quests[0] = {0, {1, 1, 1, 1}}; }, "Quest IDs must be greater than zero."},
      {[](Config &c) { c.hp.count = 2, c.hp.quests[0] = {5, {1, 1, 1, 1}}, c.hp.quests[1] = {5, {1, 1, 1, 1}}; },
       "Duplicate quest ID."},
      {[](Config &c) { c.hp.count = 1, c.hp.quests[0] = {5, {1, 1, 0.4f, 1}}; }, "Quest HP factors must be 0.5-10."},
      {[](Config &c) { c.hp.count = 1, c.hp.quests[0] = {5, {1, NAN, 1, 1}}; }, "Quest HP factors must be 0.5-10."},
      {[](Config &c) { c.BackupsKept = 0; }, "Backups to keep must be 1-100."},
  };
  for (const invalid &c : cases) {
    Config r = config_defaults();
    c.set(r);
    char msg[256] = "x";
    EXPECT_FALSE(config_validate(&r, msg, sizeof msg));
    EXPECT_STREQ(msg, c.text);
    EXPECT_FALSE(config_validate(&r, nullptr, 0));
    // The text is optional, and a small buffer gets as much as fits: 4 bytes take 3 characters and
    // the terminator. The verdict is the same either way.
    char tiny[4];
    EXPECT_FALSE(config_validate(&r, tiny, sizeof tiny));
    EXPECT_EQ(strlen(tiny), 3u);
  }
  Config ok = config_defaults();
  char msg[64] = "stale";
  EXPECT_TRUE(config_validate(&ok, msg, sizeof msg));
  EXPECT_STREQ(msg, "");
  EXPECT_TRUE(config_validate(&ok, nullptr, 0));
}

TEST(ConfigSave, InvalidRecordWritesNothing) {
  temp_dir dir;
  config_at at(dir / "vornrecomp.ini");
  write_file(at.path, "[Performance]\nFPS = 60\n");
  Config r = config_defaults();
  // 500 is over the frame cap's limit, and validation has to refuse it before the file is touched,
  // so not even a temporary file may appear.
  r.FPS = 500;
  EXPECT_EQ(save(r, false), "Invalid frame cap, anti-aliasing, controller, HUD or volume setting.");
  EXPECT_EQ(read_file(at.path), "[Performance]\nFPS = 60\n");
  EXPECT_EQ(files_in(dir.path), 1);
}

// Random valid records, written and read back.
Config random_record(std::mt19937 &rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Config r = config_defaults();
  std::vector<int32_t> bindable;
  // 4200 lies past the last wheel code, 4113, so mouse and wheel are drawn too. Reserved keys are
  // left out because validation would refuse the record.
  for (int32_t c = 1; c < 4200; c++)
    if (*config_key_name(c) && !config_key_reserved(c)) bindable.push_back(c);
  // Walks the settings table and not a list of fields, so a new row of a known kind is covered
  // without a change here. field is the byte offset in Config, and kind says what type lies there.
  for (int i = 0; i < g_nsettings; i++) {
    const setting_def *row = &g_settings[i];
    char *f = (char *)&r + row->field;
    switch (row->kind) {
      case KIND_ONOFF: *(int32_t *)f = pick(0, 1); break;
      case KIND_INT: *(int32_t *)f = pick((int)row->min, (int)row->max); break;
      // Draws whole hundredths between min and max, 137 giving 1.37; rounding the lower bound up
      // and the upper bound down is meant to keep the value inside the range.
      case KIND_NUMBER:
      case KIND_FACTOR:
      case KIND_ASPECT: {
        // Values with few digits, which "%g" writes exactly.
        float v = pick((int)std::ceil(row->min * 100), (int)(row->max * 100)) / 100.0f;
        if (row->kind == KIND_ASPECT && pick(0, 3) == 0) v = 0;
        *(float *)f = v;
        break;
      }
      case KIND_CHOICE: *(int32_t *)f = config_choice_value(row, pick(0, config_choice_count(row) - 1)); break;
      case KIND_SIZE:
        // For a size, second is the offset of the height; for a text it is the size of the buffer.
        // Width and height go to 0 together, which means Desktop or Auto.
        if (pick(0, 3) == 0) {
          *(int32_t *)f = *(int32_t *)((char *)&r + row->second) = 0;
        } else {
          *(int32_t *)f = pick(320, 16384);
          *(int32_t *)((char *)&r + row->second) = pick(180, 16384);
        }
        break;
      case KIND_TEXT: {
        int n = pick(0, (int)row->second - 1);
        std::string t;
        for (int k = 0; k < n; k++) {
          char c = (char)pick(33, 126);
          t += (c == ';' || c == '#') ? 'q' : c;
          if (k > 0 && k + 1 < n && pick(0, 9) == 0) t += ' ';
        }
        // The spaces put in above come on top of n, so the text may have outgrown its buffer: it
        // is cut to leave room for the terminator, and the cut can leave a space at the end.
        t = t.substr(0, row->second - 1);
        while (!t.empty() && t.back() == ' ') t.pop_back();  // the reader trims values
        memset(f, 0, row->second);
        memcpy(f, t.data(), t.size());
        break;
      }
      case KIND_KEYS: {
        int32_t *p = (int32_t *)f;
        int kind = pick(0, 2);
        p[0] = kind ? bindable[pick(0, (int)bindable.size() - 1)] : 0;
        p[1] = kind == 2 ? bindable[pick(0, (int)bindable.size() - 1)] : 0;
        // The parser folds a repeated key into one, so W with W would come back as W alone and
        // fail the comparison.
        if (p[1] == p[0]) p[1] = 0;
        break;
      }
    }
  }
  r.hp.count = (uint32_t)pick(0, 6);
  for (uint32_t q = 0; q < r.hp.count; q++) {
    r.hp.quests[q].id = 1000 + q * (uint32_t)pick(1, 50000);
    for (float &f : r.hp.quests[q].factor) f = pick(50, 1000) / 100.0f;
  }
  return r;
}

TEST(ConfigSave, LoadOfSaveGivesTheRecordBack) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; round++) {
    Config r = random_record(rng);
    char msg[256];
    ASSERT_TRUE(config_validate(&r, msg, sizeof msg)) << msg;
    temp_dir dir;
    config_at at(dir / "vornrecomp.ini");
    // The old file lists quests 100 to 300, which no random record has since their IDs start at
    // 1000; the save must drop those lines.
    if (round % 2) write_file(at.path, GOLDEN_IN);  // rewriting in place as well as writing anew
    save(r);
    testing::internal::CaptureStderr();
    config_load();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("is not a value"), std::string::npos) << log;
    Config back = config_editable();
    for (int i = 0; i < g_nsettings; i++) {
      char a[300], b[300];
      config_format(&g_settings[i], &back, a, sizeof a);
      config_format(&g_settings[i], &r, b, sizeof b);
      EXPECT_TRUE(config_equal(&g_settings[i], &back, &r)) << g_settings[i].key << " round " << round << "\n" << a << "\n" << b;
    }
    // ASSERT, because the memcmp below takes its length from the count.
    ASSERT_EQ(back.hp.count, r.hp.count);
    EXPECT_EQ(memcmp(back.hp.quests, r.hp.quests, sizeof(hp_quest) * r.hp.count), 0);
  }
}

TEST(ConfigSave, EnvironmentOverridesNeverReachTheFile) {
  temp_dir dir;
  config_at at(dir / "vornrecomp.ini");
  write_file(at.path, DEFAULT_INI);
  setenv("VORN_MSAA", "8", 1);
  setenv("VORN_LDN_SERVER", "override.example", 1);
  testing::internal::CaptureStderr();
  config_load();
  testing::internal::GetCapturedStderr();
  // Both variables are gone before the save, yet the overrides stay: config_load took them in, and
  // it keeps them apart from the record config_editable returns.
  unsetenv("VORN_MSAA");
  unsetenv("VORN_LDN_SERVER");
  EXPECT_EQ(config_live_msaa(), 8);
  Config r = config_editable();
  r.FPS = 100;
  save(r);
  std::string out = read_file(at.path);
  EXPECT_NE(out.find("\nMSAA = Off\n"), std::string::npos);
  EXPECT_EQ(out.find("override.example"), std::string::npos);
  // The override stays in force after the save, since the saved MSAA did not change; the new FPS is live.
  EXPECT_EQ(config_live_msaa(), 8);
  EXPECT_EQ(config_live_fps(), 100.0f);
  char server[256];
  config_live_ldn(server, sizeof server, nullptr, 0);
  EXPECT_STREQ(server, "override.example");
  // Once the player changes the setting itself, the saved value replaces the override.
  r.MSAA = 2;
  save(r);
  EXPECT_EQ(config_live_msaa(), 2);
}

TEST(ConfigSave, RestartRequiredAgainstStartUp) {
  temp_dir dir;
  config_at at(dir / "vornrecomp.ini");
  write_file(at.path, DEFAULT_INI);
  testing::internal::CaptureStderr();
  config_load();
  testing::internal::GetCapturedStderr();
  Config r = config_editable();
  EXPECT_FALSE(config_restart_required(&r));
  r.FOV = 1.5f;  // takes effect at once
  EXPECT_FALSE(config_restart_required(&r));
  r.FSR = 1;
  EXPECT_TRUE(config_restart_required(&r));
  save(r);
  EXPECT_TRUE(config_restart_required(&r));  // still differs from what the program started with
  // Back at the start-up value: no restart is needed although the file now says On, because the
  // comparison is with the start and not with the last save.
  r.FSR = 0;
  EXPECT_FALSE(config_restart_required(&r));
  strcpy(r.RyuHost, "bad#host");
  EXPECT_TRUE(config_restart_required(&r));
}

// A writer holding the settings-file lock (the action profile's save) keeps a settings save waiting.
TEST(ConfigSave, WaitsForAnotherWriterOfTheFile) {
  temp_dir dir;
  config_at at(dir / "vornrecomp.ini");
  write_file(at.path, "[Performance]\nFPS = 60\n");
  config_file_lock();
  std::atomic<bool> done{false};
  std::thread saver([&] {
    Config r = config_defaults();
    r.FPS = 33;
    char msg[128];
    EXPECT_TRUE(config_save(&r, msg, sizeof msg)) << msg;
    done = true;
  });
  // Gives the saver 50 ms to reach the lock. A slow start cannot fail the test, as done is false
  // and the file unchanged in that case too.
  usleep(50000);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(read_file(at.path), "[Performance]\nFPS = 60\n");
  // Unlock before join: the saver cannot finish while the lock is held, so joining first would
  // hang.
  config_file_unlock();
  saver.join();
  EXPECT_TRUE(done.load());
  EXPECT_NE(read_file(at.path).find("FPS = 33\n"), std::string::npos);
}

}  // namespace
