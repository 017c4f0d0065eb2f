// The settings table and its kinds: row order and columns, parse/format/valid/equal per kind from the
// documented edge cases, key matching, and a round trip of every row from the built-in defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shell/config.h"

namespace {

// Formats one row's field of a record into a std::string, so that tests compare contents, not
// pointers. The string is built from the local buffer before the function returns.
std::string fmt(const setting_def *row, const Config &r) {
  char buf[512];
  config_format(row, &r, buf, sizeof buf);
  return buf;
}

// Width in bytes of the field a row points at. Sizes and key pairs are two 4-byte values, and a
// text takes its capacity from row->second. For a size row the same column holds the offset of the
// second number instead, so read second only together with kind.
size_t field_bytes(const setting_def *row) {
  switch (row->kind) {
    case KIND_SIZE:
    case KIND_KEYS:
      return 8;
    case KIND_TEXT:
      return row->second;
    default:
      return 4;
  }
}

// The bytes of the record outside the row's field are the same in both.
bool only_field_differs(const setting_def *row, const Config &a, const Config &b) {
  // The records are compared as raw bytes. EachRowReachesItsOwnField backs this up by requiring a
  // row for every byte outside the quest list, which leaves no room for stray padding there.
  const char *pa = (const char *)&a, *pb = (const char *)&b;
  size_t lo = row->field, hi = row->field + field_bytes(row);
  // For a size the range ends after the second number, found through its own offset. With second
  // equal to field + 4, as the ownership test requires, this is again field + 8.
  if (row->kind == KIND_SIZE) hi = row->second + 4;
  return memcmp(pa, pb, lo) == 0 && memcmp(pa + hi, pb + hi, sizeof(Config) - hi) == 0;
}

// Each entry is a run of consecutive rows with the same section, not a total per section.
// Multiplayer is listed three times because its rows stand in three separate places, with 1, 11
// and 11 rows. Moving a row between sections, or adding one, means changing the matching run here
// and both counts of 135.
TEST(ConfigTable, SectionRunsInTableOrder) {
  struct run {
    const char *section;
    int rows;
  };
  const run runs[] = {{"Display", 6},     {"Anti-aliasing", 3},  {"Upscaler", 6},      {"Graphics", 5},
                      {"HDR", 17},        {"Performance", 7},    {"Controls", 9},      {"Mouse", 6},
                      {"Keybinds", 23},   {"Multiplayer", 1},    {"Android", 2},       {"Dual Screen", 4},
                      {"Multiplayer", 11}, {"Monster HP", 4},    {"Village Quests", 2}, {"Quest Rewards", 1},
                      {"Multiplayer", 11}, {"Discord", 2},       {"Bonus Content", 1}, {"Audio", 4},
                      {"Application", 7}, {"Save Backups", 3}};
  // This has to be an ASSERT, since the loop below indexes g_settings by the run lengths and would
  // read past the end of a shorter table.
  ASSERT_EQ(g_nsettings, 135);
  int i = 0;
  for (const run &r : runs)
    for (int k = 0; k < r.rows; k++, i++) EXPECT_STREQ(g_settings[i].section, r.section) << g_settings[i].key;
  // Checks the list above as well as the table: the run lengths must add up to 135, or some rows
  // were never compared.
  EXPECT_EQ(i, 135);
  EXPECT_STREQ(g_settings[0].key, "Mode");
  EXPECT_STREQ(g_settings[134].key, "BackupLocation");
}

// Builds a map from each byte of Config to the row that claims it. Two rows sharing a byte fail
// inside the loop, and a byte without a row fails in the pass after it.
TEST(ConfigTable, EachRowReachesItsOwnField) {
  std::vector<int> owner(sizeof(Config), -1);
  for (int i = 0; i < g_nsettings; i++) {
    const setting_def *row = &g_settings[i];
    // Must come before field_bytes, which would treat an unknown kind as a 4-byte field.
    ASSERT_LE(row->kind, (uint32_t)KIND_KEYS);
    size_t lo = row->field, hi = lo + field_bytes(row);
    if (row->kind == KIND_SIZE) {
      // field_bytes counts a size as 8 bytes in one piece, which holds only if the height directly
      // follows the width.
      EXPECT_EQ(row->second, row->field + 4) << row->key;
    }
    // Stops the test before the loop below can write past the end of owner.
    ASSERT_LE(hi, sizeof(Config)) << row->key;
    for (size_t b = lo; b < hi; b++) {
      // The failure message names the row that claimed the byte first. The conditional keeps the
      // index from being -1 for an unclaimed byte.
      EXPECT_EQ(owner[b], -1) << row->key << " overlaps " << g_settings[owner[b] < 0 ? 0 : owner[b]].key;
      owner[b] = i;
    }
    EXPECT_TRUE(row->error && *row->error) << row->key;
    if (row->kind == KIND_CHOICE) {
      EXPECT_TRUE(row->choices) << row->key;
    }
  }
  // Every byte of the record belongs to a row, except the quest override list of the monster-HP block.
  size_t quests_lo = offsetof(Config, hp.count), quests_hi = quests_lo + 4 + sizeof(hp_quest) * HP_QUEST_MAX;
  // The skipped range is the 4-byte count plus HP_QUEST_MAX entries. A field added to Config
  // without a row of its own fails here, and so does padding that the compiler inserts between
  // fields.
  for (size_t b = 0; b < sizeof(Config); b++)
    if (b < quests_lo || b >= quests_hi) {
      EXPECT_NE(owner[b], -1) << "byte " << b;
    }
}

// Pins kind, limits, restart flag and error text for a sample of rows. Choice, on/off, text and
// key rows are expected to have 0 for both limits. Rows can share a message and still differ
// elsewhere: Port and RyuServePort have the same error text, but Port starts at 1 and RyuServePort
// at 0.
TEST(ConfigTable, ColumnsOfChosenRows) {
  struct expect {
    const char *key;
    uint32_t kind;
    float min, max;
    uint32_t restart;
    const char *error;
  };
  const expect rows[] = {
      {"Mode", KIND_CHOICE, 0, 0, 1, "Resolution must be Desktop/Auto or 320x180 to 16384x16384."},
      {"AspectRatio", KIND_ASPECT, 0.5f, 10, 1, "Aspect ratio must be Auto or between 0.5 and 10."},
      {"FOV", KIND_NUMBER, 0.5f, 2, 0, "FOV must be 0.5-2.0 and mouse sensitivity 0.1-10."},
      {"UIAnchor", KIND_CHOICE, 0, 0, 1, "Invalid frame cap, anti-aliasing, controller, HUD or volume setting."},
      {"FSRQuality", KIND_CHOICE, 0, 0, 1, "Invalid FSR quality, sharpness or reactive mask."},
      {"DrawDistance", KIND_NUMBER, 0, 10, 0, "Draw distance must be 0-10 (0: no limit)."},
      {"PeakBrightness", KIND_NUMBER, 80, 10000, 0, "Invalid HDR setting."},
      {"MenuConfirm", KIND_CHOICE, 0, 0, 0, "Invalid menu confirmation policy."},
      {"MouseSmoothing", KIND_NUMBER, 0, 0.9f, 0, "Mouse sensitivity must be 0.1-10 and smoothing 0-0.9."},
      {"ItemRight", KIND_KEYS, 0, 0, 0, "Invalid keybind."},
      {"Port", KIND_INT, 1, 65535, 0, "Invalid port or Join address list (no newlines, ';' or '#')."},
      {"SaveFolder", KIND_TEXT, 0, 0, 1, "Invalid save folder (one line, no ';' or '#')."},
      {"GameFolder", KIND_TEXT, 0, 0, 1, "Invalid game files folder (one line, no ';' or '#')."},
      {"Panels", KIND_TEXT, 0, 0, 0, "Invalid bottom screen panel list (one line, no ';' or '#')."},
      {"Wallpaper", KIND_TEXT, 0, 0, 0, "Invalid wallpaper file name (one line, no ';' or '#')."},
      {"Key", KIND_TEXT, 0, 0, 0, "Invalid hub server or matchmaking key (no newlines, ';' or '#')."},
      {"4Players", KIND_FACTOR, 0.5f, 10, 0, "HP factors must be 0.5-10."},
      {"HubHP", KIND_FACTOR, 1, 10, 0, "Invalid village HP or quest override count."},
      {"RoomName", KIND_TEXT, 0, 0, 1,
       "Invalid emulator crossplay address, name or password (no newlines, ';' or '#')."},
      {"RyuServePort", KIND_INT, 0, 65535, 1, "Invalid port or Join address list (no newlines, ';' or '#')."},
      {"Language", KIND_CHOICE, 0, 0, 0, "Invalid menu language."},
      {"ButtonIcons", KIND_CHOICE, 0, 0, 0, "Invalid button icon layout."},
      {"MenuScale", KIND_INT, 50, 200, 0, "Invalid interface scale."},
      {"Updates", KIND_CHOICE, 0, 0, 0, "Invalid update setting."},
      {"BackupsKept", KIND_INT, 1, 100, 0, "Backups to keep must be 1-100."},
      {"BackupLocation", KIND_TEXT, 0, 0, 1, "Invalid backup folder (one line, no ';' or '#')."},
      {"VSync", KIND_ONOFF, 0, 0, 0, "Invalid On/Off value."},
  };
  for (const expect &e : rows) {
    // Looked up by name rather than by index, so these expectations survive a reordering of the
    // table.
    const setting_def *row = config_setting(e.key);
    ASSERT_TRUE(row) << e.key;
    EXPECT_EQ(row->kind, e.kind) << e.key;
    // The limits are compared exactly, which works because the expected values are floats too,
    // such as 0.9f.
    EXPECT_EQ(row->min, e.min) << e.key;
    EXPECT_EQ(row->max, e.max) << e.key;
    EXPECT_EQ(row->restart, e.restart) << e.key;
    EXPECT_STREQ(row->error, e.error) << e.key;
  }
  // The quest override list has no row in the table, so its messages are separate constants and
  // are checked directly.
  EXPECT_STREQ(CONFIG_QUEST_ID_ERROR, "Quest IDs must be greater than zero.");
  EXPECT_STREQ(CONFIG_QUEST_DUP_ERROR, "Duplicate quest ID.");
  EXPECT_STREQ(CONFIG_QUEST_FACTOR_ERROR, "Quest HP factors must be 0.5-10.");
}

// A row's key can list several spellings separated by '|', and any of them finds the row. Case,
// spaces, '_' and '-' are ignored, so "frame_rate" and "Frame Rate" both reach FPS|FrameRate. The
// whole name has to match: "Resolutions" finds nothing, and "a" finds the row A rather than a
// longer key starting with that letter.
TEST(ConfigTable, KeyMatchingFirstRowWins) {
  struct match {
    const char *name;
    const char *row;  // null: no row
  };
  const match cases[] = {
      {"FPS", "FPS|FrameRate"},  {"FrameRate", "FPS|FrameRate"}, {"frame_rate", "FPS|FrameRate"},
      {"Frame Rate", "FPS|FrameRate"}, {"frame-rate", "FPS|FrameRate"},
      {"anisotropy", "AnisotropicFiltering|Anisotropy|AF"}, {"AF", "AnisotropicFiltering|Anisotropy|AF"},
      {"1players", "1Player|1Players"}, {"2 player", "2Players|2Player"}, {"a", "A"}, {"MODE", "Mode"},
      {"Quest10107", nullptr}, {"", nullptr}, {"Resolutions", nullptr},
  };
  for (const match &m : cases) {
    const setting_def *row = config_setting(m.name);
    if (!m.row) {
      EXPECT_EQ(row, nullptr) << m.name;
      continue;
    }
    ASSERT_TRUE(row) << m.name;
    EXPECT_STREQ(row->key, m.row) << m.name;
  }
  EXPECT_EQ(config_setting(nullptr), nullptr);
  // The restart query accepts the same loose spellings as config_setting, and an unknown name
  // counts as needing no restart.
  EXPECT_TRUE(config_restart_key("mode"));
  EXPECT_TRUE(config_restart_key("Ryu Serve Port"));
  EXPECT_FALSE(config_restart_key("FOV"));
  EXPECT_FALSE(config_restart_key("NoSuchSetting"));
}

// Integer, number, factor and aspect rows report a range. Choice, text, key and on/off rows return
// false, as does an unknown name, and must not touch the outputs.
TEST(ConfigTable, RangeLeavesOutputsAloneWhenItFails) {
  struct rng {
    const char *name;
    bool ok;
    float min, max;
  };
  const rng cases[] = {{"FOV", true, 0.5f, 2},          {"FPS", true, 30, 240},  {"HubHP", true, 1, 10},
                       {"AspectRatio", true, 0.5f, 10}, {"Mode", false, -7, -7}, {"Server", false, -7, -7},
                       {"MoveUp", false, -7, -7},       {"nope", false, -7, -7}, {"VSync", false, -7, -7}};
  for (const rng &c : cases) {
    // -7 is not a limit of any row listed above, so finding it afterwards shows that nothing was
    // written. It is set again for each case so that an earlier success cannot leak into a later
    // failure.
    float lo = -7, hi = -7;
    EXPECT_EQ(config_range(c.name, &lo, &hi), c.ok) << c.name;
    EXPECT_EQ(lo, c.min) << c.name;
    EXPECT_EQ(hi, c.max) << c.name;
  }
}

// text is a std::string so that cases can use inputs built at run time, such as the 300-character
// ones. written is ignored for a failing case, and a null skips the comparison of the formatted
// text.
struct parse_case {
  const char *key;
  std::string text;
  bool ok;
  const char *written;  // the field written back (when ok)
};

// Cases per kind. A failed parse must leave the whole record as it was; a successful one touches
// only the row's field.
TEST(ConfigKinds, ParseAndFormatTable) {
  // 300 nines are far beyond int and float but still finite as a double, so a check for infinity
  // on a double alone would not reject them.
  const std::string long_digits(300, '9');
  const std::string long_text(300, 'k');
  // The padding is dropped along with other spaces, so this must still read as "on" however long
  // the input is.
  const std::string padded_on = "  on" + std::string(300, ' ');
  // The kinds treat out-of-range input differently. Integers, numbers, sizes and aspects reject
  // it, whereas a factor is clamped: HubHP has a minimum of 1, so 0.7 becomes 1, and 1Player turns
  // 20 into 10 and 0.1 into 0.5. Integers drop the fraction, so "60.9" gives 60, and ignore inner
  // spaces, so "1 00" gives 100. A factor may end in one 'x', one comma or "x,", but nothing more.
  // Empty input fails for numbers and choices, yet is a valid empty text and clears a key row to
  // "None".
  const parse_case cases[] = {
      // on/off
      {"VSync", "on", true, "On"}, {"VSync", "TRUE", true, "On"}, {"VSync", "yes", true, "On"},
      {"VSync", "1", true, "On"}, {"VSync", "off", true, "Off"}, {"VSync", "No", true, "Off"},
      {"VSync", "0", true, "Off"}, {"VSync", "2", false, ""}, {"VSync", "", false, ""},
      {"VSync", "o n", true, "On"}, {"VSync", "onn", false, ""}, {"VSync", padded_on, true, "On"},
      // integer
      {"FrameRate", "90", true, "90"}, {"FPS", "29", false, ""}, {"FPS", "241", false, ""},
      {"FPS", "60.9", true, "60"}, {"FPS", "30", true, "30"}, {"FPS", "240", true, "240"},
      {"FPS", "60fps", false, ""}, {"FPS", "", false, ""}, {"FPS", "nan", false, ""},
      {"FPS", "inf", false, ""}, {"FPS", long_digits, false, ""}, {"Port", "65535", true, "65535"},
      {"Port", "0", false, ""}, {"RyuServePort", "0", true, "0"}, {"Volume", "1 00", true, "100"},
      // number
      {"FOV", "1.25", true, "1.25"}, {"FOV", "0.4", false, ""}, {"FOV", "2.5", false, ""},
      {"DrawDistance", "-1", true, "1"}, {"DrawDistance", "0", true, "0"}, {"Exposure", "nan", false, ""},
      {"Exposure", "infinity", false, ""}, {"Exposure", "1,5", false, ""}, {"MouseSmoothing", "0.9", true, "0.9"},
      {"MouseSmoothing", "0.91", false, ""}, {"PeakBrightness", "1e3", true, "1000"},
      // factor
      {"HubHP", "0.7", true, "1"}, {"1Player", "20", true, "10"}, {"1Player", "1.5x", true, "1.5"},
      {"1Player", "1.5x,", true, "1.5"}, {"1Player", "1.5,", true, "1.5"}, {"1Player", "1.5, 2", false, ""},
      {"1Player", "1.5x2", false, ""}, {"1Player", "inf", false, ""}, {"1Player", "nan", false, ""},
      {"1Player", "0.1", true, "0.5"}, {"1Player", "x", false, ""}, {"1Player", "1.5x,,", false, ""},
      {"3Player", "2", true, "2"},
      // choice
      {"Mode", "borderless window", true, "Borderless"}, {"Mode", "full", false, ""},
      {"Mode", "fullscreen", true, "Fullscreen"}, {"Mode", "Exclusive Full-Screen", true, "Fullscreen"},
      {"Mode", "window", true, "Windowed"}, {"MSAA", "1", true, "Off"}, {"MSAA", "4", true, "4x"},
      {"MSAA", "3", false, ""}, {"MSAA", "none", true, "Off"}, {"MSAA", "8X", true, "8x"},
      {"UIAnchor", "16:9", true, "Center"}, {"UIAnchor", "21:9", true, "21:9"}, {"UIAnchor", "3", true, "32:9"},
      {"UIAnchor", "edges", true, "Edges"}, {"UIAnchor", "5", false, ""}, {"FXAAMode", "3_11", true, "3_11"},
      {"FXAAMode", "311", true, "3_11"}, {"GammaCorrection", "2.4", true, "BT.1886"},
      {"GammaCorrection", "bt.1886", true, "BT.1886"}, {"AF", "16", true, "16x"}, {"AF", "32x", false, ""},
      {"Language", "中文", true, "中文"}, {"Language", "zh", true, "中文"}, {"Language", "KOREAN", true, "한국어"},
      {"Language", "한국어", true, "한국어"}, {"Language", "klingon", false, ""}, {"Output", "5.1", true, "5.1"},
      {"Output", "5.1 surround", true, "5.1"}, {"ShowTemperature", "f", true, "Fahrenheit"},
      {"Theme", "", false, ""}, {"FSRQuality", "ultraperf", true, "UltraPerformance"},
      // size
      {"Resolution", "1920 x 1080", true, "1920x1080"}, {"Resolution", "300x200", false, ""},
      {"Resolution", "desktop", true, "Desktop"}, {"Resolution", "AUTO", true, "Desktop"},
      {"Resolution", "1920*1080", true, "1920x1080"}, {"Resolution", "1920X1080", true, "1920x1080"},
      {"Resolution", "320x180", true, "320x180"}, {"Resolution", "320x179", false, ""},
      {"Resolution", "16384x16384", true, "16384x16384"}, {"Resolution", "16385x1000", false, ""},
      {"Resolution", "1920x", false, ""}, {"Resolution", "1920x1080x", false, ""},
      {"Resolution", "x1080", false, ""}, {"Resolution", "1920,1080", false, ""},
      {"Resolution", "99999999999999999999x1080", false, ""}, {"RenderResolution", "auto", true, "Auto"},
      {"RenderResolution", "desktop", false, ""},
      // aspect
      {"AspectRatio", "21:9", true, "2.33333"}, {"AspectRatio", "0.4", false, ""},
      {"AspectRatio", "auto", true, "Auto"}, {"AspectRatio", "AUTO", true, "Auto"},
      {"AspectRatio", "16/9", true, "1.77778"}, {"AspectRatio", "1.5", true, "1.5"},
      {"AspectRatio", "0:9", false, ""}, {"AspectRatio", "16:0", false, ""}, {"AspectRatio", "16:", false, ""},
      {"AspectRatio", "16:9:1", false, ""}, {"AspectRatio", "inf", false, ""}, {"AspectRatio", "nan", false, ""},
      {"AspectRatio", "100:9", false, ""}, {"AspectRatio", "1e400:1e400", false, ""},
      // text
      {"Server", "hub.example:39510", true, "hub.example:39510"}, {"Server", "", true, ""},
      {"Key", long_text, true, nullptr}, {"Panels", "  map@0,0  ", true, "  map@0,0  "},
      // keys
      {"Y", "R, Mouse Middle", true, "R, Mouse Middle"}, {"MoveUp", "w", true, "W"},
      {"MoveUp", "W, W", true, "W"}, {"MoveUp", "W, S, A", false, ""}, {"MoveUp", "Escape", false, ""},
      {"MoveUp", "F1", false, ""}, {"MoveUp", "", true, "None"}, {"MoveUp", "NONE", true, "None"},
      {"MoveUp", "W,", false, ""}, {"MoveUp", ",W", false, ""}, {"MoveUp", "Semicolon", true, "Semicolon"},
      {"MoveUp", "wheel down , mouse 5", true, "Wheel Down, Mouse 5"}, {"MoveUp", "NoSuchKey", false, ""},
      {"MoveUp", "#", false, ""},
  };
  for (const parse_case &c : cases) {
    const setting_def *row = config_setting(c.key);
    ASSERT_TRUE(row) << c.key;
    // Every case gets a fresh copy of the defaults, so the order of the cases does not matter.
    Config r = config_defaults();
    // Start from a value no case writes, so that a parse that writes the default is still seen.
    const Config before = r;
    bool ok = config_parse(row, c.text.c_str(), &r);
    EXPECT_EQ(ok, c.ok) << c.key << " = \"" << c.text << "\"";
    if (!ok) {
      // The whole record is compared, which also catches a parser that stores the first half of a
      // pair before it rejects the second, as could happen with "1920x" or "W, S, A".
      EXPECT_EQ(memcmp(&r, &before, sizeof r), 0) << "failed parse wrote: " << c.key << " = " << c.text;
      continue;
    }
    EXPECT_TRUE(only_field_differs(row, r, before)) << c.key;
    if (c.written) {
      // The expected text is the canonical spelling, not the input: "1920 x 1080" comes back as
      // "1920x1080" and "16" for AF as "16x".
      EXPECT_EQ(fmt(row, r), c.written) << c.key << " = \"" << c.text << "\"";
    }
  }
}

// Checks the raw stored numbers, which the formatted text does not show. Some choice rows store a
// meaningful value, others a position: MSAA "4x" is stored as 4 and "Off" as 1, while UIAnchor
// "21:9" is stored as 2.
TEST(ConfigKinds, StoredValues) {
  struct stored {
    const char *key, *text;
    double value;
  };
  const stored cases[] = {{"MSAA", "1", 1},        {"MSAA", "4x", 4},        {"UIAnchor", "16:9", 1},
                          {"UIAnchor", "21:9", 2}, {"UIAnchor", "Edges", 4}, {"AF", "off", 1},
                          {"AF", "16", 16},        {"Mode", "borderless", 2}, {"Theme", "Gold", 0},
                          {"FPS", "60.9", 60},     {"HubHP", "0.7", 1},      {"1Player", "20", 10},
                          {"AspectRatio", "21:9", 21.0 / 9.0}};
  for (const stored &c : cases) {
    const setting_def *row = config_setting(c.key);
    Config r = config_defaults();
    ASSERT_TRUE(config_parse(row, c.text, &r)) << c.key;
    const char *p = (const char *)&r + row->field;
    // Choice and integer fields are read as int32, everything else as float. That fits the kinds
    // listed above, but a text, key, size or on/off row added to the list would be misread.
    double got = (row->kind == KIND_CHOICE || row->kind == KIND_INT) ? *(const int32_t *)p : *(const float *)p;
    // The tolerance is needed for values such as 21/9, which a float can only approximate.
    EXPECT_NEAR(got, c.value, 1e-4) << c.key << " = " << c.text;
  }
  Config r = config_defaults();
  // Desktop has no flag of its own; it is stored as the pair 0, 0.
  ASSERT_TRUE(config_parse(config_setting("Resolution"), "desktop", &r));
  EXPECT_EQ(r.Resolution[0], 0);
  EXPECT_EQ(r.Resolution[1], 0);
  ASSERT_TRUE(config_parse(config_setting("Resolution"), "1920 x 1080", &r));
  EXPECT_EQ(r.Resolution[0], 1920);
  EXPECT_EQ(r.Resolution[1], 1080);
  // A key row fills two slots in the order written, here R first and the mouse button second. The
  // row named Y uses entry 8 of Keybinds.
  ASSERT_TRUE(config_parse(config_setting("Y"), "R, Mouse Middle", &r));
  EXPECT_EQ(r.Keybinds[8][0], 21);
  EXPECT_EQ(r.Keybinds[8][1], KEY_MOUSE_MIDDLE);
}

TEST(ConfigKinds, TextsAreCutWholeAndValidatedForTheFile) {
  const setting_def *key = config_setting("Key");  // 64 bytes
  Config r = config_defaults();
  // An overlong text is cut, not refused: the 64-byte field keeps 63 characters and the
  // terminator.
  ASSERT_TRUE(config_parse(key, std::string(300, 'k').c_str(), &r));
  EXPECT_EQ(std::string(r.Key), std::string(63, 'k'));
  // A three-byte character that does not fit whole is dropped, not split.
  std::string cut = std::string(61, 'a') + "中";
  // 61 + 3 bytes would fill all 64 and leave no room for the terminator, so the last character
  // goes as a whole.
  ASSERT_TRUE(config_parse(key, cut.c_str(), &r));
  EXPECT_EQ(std::string(r.Key), std::string(61, 'a'));
  // 60 + 3 = 63 bytes is the longest text that still fits with its terminator.
  std::string fits = std::string(60, 'a') + "中";
  ASSERT_TRUE(config_parse(key, fits.c_str(), &r));
  EXPECT_EQ(std::string(r.Key), fits);

  // Parsing accepts these characters and stores them; it is config_valid that refuses them. A
  // caller that takes text from a user therefore needs both calls, as a successful parse does not
  // make the value valid.
  const char *bad[] = {"a;b", "a#b", "line\nbreak", "cr\r"};
  for (const char *t : bad) {
    ASSERT_TRUE(config_parse(key, t, &r));
    EXPECT_FALSE(config_valid(key, &r)) << t;
  }
  memset(r.Key, 'z', sizeof r.Key);  // no terminator within the capacity
  EXPECT_FALSE(config_valid(key, &r));
  char buf[128];
  config_format(key, &r, buf, sizeof buf);
  // The output buffer has 128 bytes, so a length of exactly 64 shows that formatting stopped at
  // the field's capacity and not at the end of the buffer.
  EXPECT_EQ(strlen(buf), sizeof r.Key);
}

// The setters write straight into the record, past the parser, to reach values that parsing would
// reject or clamp. HubHP 0.7 is one: parsing turns it into 1, but stored directly it is invalid.
TEST(ConfigKinds, ValidityAndEquality) {
  struct validity {
    const char *key;
    void (*set)(Config &);
    bool valid;
    const char *written;
  };
  // Formatting must cope with invalid values too. An unknown choice falls back to a listed name,
  // so MSAA 3 prints "Off" and Theme 7 prints "Gold", while a number out of range is printed as it
  // is, like 241. A Resolution with a zero width prints "Desktop" even though 0 by 5 is invalid.
  // An empty first key slot is skipped, leaving just the second key's name.
  const validity cases[] = {
      {"MSAA", [](Config &c) { c.MSAA = 3; }, false, "Off"},
      {"Theme", [](Config &c) { c.Theme = 7; }, false, "Gold"},
      {"VSync", [](Config &c) { c.VSync = 2; }, false, nullptr},
      {"FPS", [](Config &c) { c.FPS = 241; }, false, "241"},
      {"FOV", [](Config &c) { c.FOV = NAN; }, false, nullptr},
      {"FOV", [](Config &c) { c.FOV = INFINITY; }, false, nullptr},
      {"AspectRatio", [](Config &c) { c.AspectRatio = 0; }, true, "Auto"},
      {"AspectRatio", [](Config &c) { c.AspectRatio = 0.3f; }, false, nullptr},
      {"AspectRatio", [](Config &c) { c.AspectRatio = NAN; }, false, nullptr},
      {"Resolution", [](Config &c) { c.Resolution[0] = 0, c.Resolution[1] = 5; }, false, "Desktop"},
      {"Resolution", [](Config &c) { c.Resolution[0] = 1280, c.Resolution[1] = 720; }, true, "1280x720"},
      {"HubHP", [](Config &c) { c.hp.HubHP = 0.7f; }, false, "0.7"},
      {"MoveUp", [](Config &c) { c.Keybinds[0][0] = 41; }, false, nullptr},
      {"MoveUp", [](Config &c) { c.Keybinds[0][1] = 158; }, false, nullptr},
      {"MoveUp", [](Config &c) { c.Keybinds[0][0] = 0, c.Keybinds[0][1] = 4113; }, true, "Wheel Down"},
  };
  for (const validity &c : cases) {
    const setting_def *row = config_setting(c.key);
    Config r = config_defaults();
    c.set(r);
    EXPECT_EQ(config_valid(row, &r), c.valid) << c.key;
    if (c.written) {
      EXPECT_EQ(fmt(row, r), c.written) << c.key;
    }
    Config d = config_defaults();
    // A setter may happen to store the default value. The record is then unchanged, and expecting
    // a difference would be wrong.
    if (memcmp(&r, &d, sizeof r) != 0) {
      EXPECT_FALSE(config_equal(row, &r, &d)) << c.key;
    }
    // NaN does not compare equal to itself, so a field holding NaN is allowed to differ from its
    // own copy.
    EXPECT_TRUE(config_equal(row, &r, &r) || std::isnan(*(float *)((char *)&r + row->field))) << c.key;
  }
}

// Every row: the default formats to a text that parses back to the same value, and the default is valid.
TEST(ConfigKinds, RoundTripOfEveryRowFromTheDefaults) {
  const Config d = config_defaults();
  for (int i = 0; i < g_nsettings; i++) {
    const setting_def *row = &g_settings[i];
    std::string text = fmt(row, d);
    Config r;
    // Filling the record with a pattern instead of the defaults means that a parser which returns
    // true without writing its field is noticed by the comparison with d.
    memset(&r, 0x5a, sizeof r);
    // A text field is cleared over its full capacity, so that no pattern bytes remain behind the
    // parsed text.
    if (row->kind == KIND_TEXT) memset((char *)&r + row->field, 0, row->second);
    ASSERT_TRUE(config_parse(row, text.c_str(), &r)) << row->key << " = " << text;
    EXPECT_TRUE(config_equal(row, &r, &d)) << row->key;
    EXPECT_TRUE(config_valid(row, &d)) << row->key;
    // Formatting the parsed value again must give the same text, so saving and loading repeatedly
    // does not make a default drift.
    EXPECT_EQ(fmt(row, r), text) << row->key;
  }
}

// Every choice of every choice row, written and read back.
TEST(ConfigKinds, EveryChoiceRoundTrips) {
  for (int i = 0; i < g_nsettings; i++) {
    const setting_def *row = &g_settings[i];
    if (row->kind != KIND_CHOICE) continue;
    int n = config_choice_count(row);
    for (int c = 0; c < n; c++) {
      // The record gets the value of the choice, not its index c, because the two can differ: MSAA
      // stores 4 for "4x".
      Config r = config_defaults();
      *(int32_t *)((char *)&r + row->field) = config_choice_value(row, c);
      ASSERT_TRUE(config_valid(row, &r)) << row->key << " " << c;
      std::string text = fmt(row, r);
      char name[64];
      config_choice_name(row, c, name, sizeof name);
      // config_format and config_choice_name must agree on the spelling, since the same text is
      // parsed back below.
      EXPECT_EQ(text, name);
      Config back = config_defaults();
      ASSERT_TRUE(config_parse(row, text.c_str(), &back)) << row->key << " " << text;
      EXPECT_TRUE(config_equal(row, &r, &back)) << row->key << " " << text;
    }
  }
}

// In a name list, ',' separates choices and '|' separates spellings of one choice, so in
// "a|b,c|d*" both "c" and "d" give 1. A trailing '*' accepts any ending, including none. The first
// match wins, which is why "x*,x" gives 0 for "x". An empty entry still takes up a number: in
// "a,,b" the name "b" is choice 2.
TEST(ConfigKinds, NameMatchPieces) {
  struct nm {
    const char *list, *text;
    int choice;
  };
  const nm cases[] = {{"a|b,c|d*", "d", 1},     {"a|b,c|d*", "dxyz", 1}, {"a|b,c|d*", "c", 1},
                      {"a|b,c|d*", "b", 0},     {"a|b,c|d*", "e", -1},   {"x*,x", "x", 0},
                      {"Left-Shift", "leftshift", 0}, {"", "", 0},       {"a,,b", "b", 2}};
  for (const nm &c : cases) EXPECT_EQ(config_match_name(c.list, c.text), c.choice) << c.list << " / " << c.text;
  char out[8];
  // The last argument is the number of bytes to keep without the terminator, hence 7 for an 8-byte
  // buffer. "leftshiftkey..." is cut to "leftshi".
  config_normalize("  Left_Shift-KEY\t中 ", out, 7);
  EXPECT_STREQ(out, "leftshi");
  char out2[32];
  // Only ASCII letters are folded and separators dropped; the bytes of other characters pass
  // through, which lets names such as "中文" match.
  config_normalize("A b-C_中", out2, 31);
  EXPECT_STREQ(out2, "abc中");
}

TEST(ConfigRecord, CopiesAreIndependent) {
  Config b = config_defaults();
  EXPECT_EQ(b.FPS, 60);
  // Requires that g_config still holds the built-in defaults when this runs. The other tests here
  // parse only into local records, and a new test that changes g_config would have to restore it.
  EXPECT_EQ(memcmp(&g_config, &b, sizeof b), 0);
  EXPECT_EQ(b.hp.HubHP, 1.5f);
  EXPECT_EQ(b.hp.count, 0u);
  EXPECT_STREQ(b.Panels, "itembar@0,0 map@0,1 arts3v@2,0");
  // Fixes the layout of the quest block: 24 bytes plus 20 for each of the HP_QUEST_MAX entries.
  // The ownership test computes the range it skips from the same types.
  EXPECT_EQ(sizeof(hp_quest), 20u);
  EXPECT_EQ(sizeof(hp_settings), 24u + 20u * HP_QUEST_MAX);
}

}  // namespace
