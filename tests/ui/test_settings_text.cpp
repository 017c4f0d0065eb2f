// The settings texts: the lookups over the built tables and over small tables made here, formatting with a
// translated format, the build-time generator's refusals, and the tables' checks against the key file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "settings_texts_check.h"
#include "shell/config.h"
#include "support/child.h"
#include "ui/settings_keys.h"
#include "ui/settings_text.h"
#include "ui/settings_text_tables.h"

namespace {

// Languages 1, 2 and 3 select the Spanish, Chinese and Korean tables. These rows pin exact
// wording, so changing one of these translations means changing it here too.
TEST(SettingsText, LanguagesPickTheirTable) {
  struct Case {
    int language;
    const char *text, *want;
  } cases[] = {
      {1, "SETTINGS", "OPCIONES"},          {2, "SETTINGS", "设置"},      {3, "SETTINGS", "설정"},
      {1, "Saved - restart pending", "Guardado - reinicio pendiente"}, {2, "PAUSED", "已暂停"},
      {3, "What's new in %s", "%s 변경 사항"}, {2, "Game actions: %s", "游戏动作：%s"},
  };
  for (const Case &c : cases) EXPECT_STREQ(settings_text(c.language, c.text), c.want) << c.language << " " << c.text;
  EXPECT_STREQ(settings_text_zh("Back"), "返回");
  EXPECT_STREQ(settings_text_ko("Back"), "뒤로");
}

// EXPECT_EQ on two char pointers compares addresses: a lookup that finds nothing must hand back
// the caller's own pointer, not a copy. Language numbers without a table, such as 7, -1 or 1000,
// behave like English.
TEST(SettingsText, EnglishOtherLanguagesAndMissesGiveTheSamePointer) {
  static const char save[] = "Save", spaced[] = "Save ", none[] = "A text no table has";
  for (int language : {0, 7, -1, 4, 1000}) EXPECT_EQ(settings_text(language, save), save) << language;
  for (int language : {1, 2, 3}) {
    EXPECT_EQ(settings_text(language, spaced), spaced) << language;  // a trailing space is another text
    EXPECT_EQ(settings_text(language, none), none) << language;
    EXPECT_STREQ(settings_text(language, nullptr), "") << language;
  }
  EXPECT_STREQ(settings_text(0, nullptr), "");
  EXPECT_STREQ(settings_text(7, nullptr), "");
  EXPECT_STREQ(settings_text_zh(nullptr), "");
  EXPECT_STREQ(settings_text_ko(nullptr), "");
  EXPECT_EQ(settings_text_ko(none), none);
  // Spanish has no entry for the settings file's help lines: they stay English there.
  static const char wxh[] = "Resolution (WxH)";
  EXPECT_EQ(settings_text(1, wxh), wxh);
  EXPECT_EQ(settings_text(1, TEXT_LAG_COMPENSATION_HELP), TEXT_LAG_COMPENSATION_HELP);
}

// A table made here, with its index built as the generator builds it.
struct small_table {
  std::vector<settings_pair> pairs;
  std::vector<uint16_t> index;
  // Points into the storage of the two vectors, so they must not change after construction, and t
  // is usable only while this object lives.
  settings_table t;
  // The index is an open-addressing hash table of pair numbers counted from 1, which leaves 0 to
  // mean a free slot. slots must be a power of two, because slots - 1 is the mask, and not below
  // the number of pairs, or the probing loop would never end.
  explicit small_table(std::vector<settings_pair> p, uint32_t slots = 16) : pairs(std::move(p)), index(slots, 0) {
    for (size_t i = 0; i < pairs.size(); i++) {
      // The low bits of the hash pick the first slot; a taken one sends the pair to the next,
      // wrapping at the end. With 4 slots the mask is 3, so after slot 3 comes (3 + 1) & 3 = 0.
      uint32_t h = settings_text_hash(pairs[i].key, strlen(pairs[i].key)) & (slots - 1);
      while (index[h]) h = (h + 1) & (slots - 1);
      index[h] = (uint16_t)(i + 1);
    }
    t = {pairs.data(), (int)pairs.size(), index.data(), slots - 1};
  }
};

// An entry with an empty text acts like a miss and returns the pointer it was given, while its
// neighbours still translate. The number in a pair is the key's length in bytes.
TEST(SettingsText, EmptyTranslationKeepsTheEnglish) {
  small_table s({{"Save", "Guardar", 4}, {"Back", "", 4}, {"Exit", "Salir", 4}});
  static const char back[] = "Back";
  EXPECT_EQ(settings_table_text(1, &s.t, back), back);
  EXPECT_STREQ(settings_table_text(1, &s.t, "Save"), "Guardar");
  EXPECT_STREQ(settings_table_text(1, &s.t, "Exit"), "Salir");
  EXPECT_STREQ(settings_table_text(1, &s.t, nullptr), "");
}

// The linear scan is the reference: the hashed lookup has to agree with it on hits and on misses.
TEST(SettingsText, IndexAnswersAsTheScan) {
  // Three keys in four slots: probe chains collide and wrap around the end.
  small_table tiny({{"a", "1", 1}, {"b", "2", 1}, {"c", "3", 1}}, 4);
  for (const char *k : {"a", "b", "c", "d", "e", ""}) {
    const char *a = settings_table_find(&tiny.t, k), *b = settings_table_scan(&tiny.t, k);
    EXPECT_TRUE(a == b || (a && b && strcmp(a, b) == 0)) << k;
  }
  for (const settings_table *t : {&g_settings_es, &g_settings_zh, &g_settings_ko}) {
    for (int i = 0; i < t->count; i++) {
      const char *key = t->pairs[i].key;
      EXPECT_EQ(settings_table_find(t, key), settings_table_scan(t, key)) << key;
      // Near misses, one byte longer and one byte shorter than a real key. The shorter one is
      // compared with the scan instead of null, because it may itself be a key. Cutting a byte off
      // needs a key that is not empty.
      std::string longer = std::string(key) + " ", shorter(key, strlen(key) - 1);
      EXPECT_EQ(settings_table_find(t, longer.c_str()), nullptr) << key;
      EXPECT_EQ(settings_table_find(t, shorter.c_str()), settings_table_scan(t, shorter.c_str())) << key;
    }
  }
}

// The hook receives a language and a text and nothing else, so its list has to live outside the
// test.
std::vector<std::pair<int, std::string>> g_misses;
void record_miss(int language, const char *text) { g_misses.emplace_back(language, text); }

// A miss is a text absent from the table of language 1, 2 or 3. Hits, English and the unknown
// language 7 are not reported. Spanish reports its deliberate gaps too, and settings_text_zh
// reports as language 2.
TEST(SettingsText, MissHookSeesOnlyMisses) {
  g_misses.clear();
  settings_text_set_miss_hook(record_miss);
  settings_text(3, "SETTINGS");
  settings_text(0, "not a key");
  settings_text(7, "not a key");
  settings_text(3, "not a key");
  settings_text(1, "Resolution (WxH)");
  settings_text_zh("also not a key");
  // Null turns the hook off, which also keeps later tests from adding to g_misses.
  settings_text_set_miss_hook(nullptr);
  settings_text(2, "after the hook");
  std::vector<std::pair<int, std::string>> want = {{3, "not a key"}, {1, "Resolution (WxH)"}, {2, "also not a key"}};
  EXPECT_EQ(g_misses, want);
}

// The expected text is built from the table's own translation, so rewording it does not break the
// test while it keeps its %s.
TEST(SettingsFmt, TranslatedFormatGetsTheArguments) {
  EXPECT_EQ(settings_fmt(0, "Use %s", "Mod A"), "Use Mod A");
  std::string ko = settings_text_ko("Use %s");
  // Without this, a missing Korean entry would give English on both sides and the test would still
  // pass.
  ASSERT_NE(ko, "Use %s");
  std::string want = ko.replace(ko.find("%s"), 2, "Mod A");
  EXPECT_EQ(settings_fmt(3, "Use %s", "Mod A"), want);
  EXPECT_EQ(settings_fmt(7, "Online, %d ms", 42), "Online, 42 ms");
  // An argument that holds '%' is text, never a format.
  std::string zh = settings_text_zh("Use %s");
  EXPECT_EQ(settings_fmt(2, "Use %s", "100%d"), zh.replace(zh.find("%s"), 2, "100%d"));
}

// A cut that falls inside a UTF-8 character moves back to its first byte. 171 three-byte
// characters make 513 bytes, so 170 of them, 510 bytes, stay. One 'a' and 128 four-byte characters
// also make 513, and 1 + 127 * 4 = 509 stay. In the last case the cut lands among one-byte x's, so
// the full 511 are used.
TEST(SettingsFmt, CutsAt511BytesOnACharacterStart) {
  struct Case {
    std::string arg;
    size_t want;
  } cases[] = {
      {std::string(511, 'a'), 511},
      {std::string(512, 'a'), 511},
      {std::string(2000, 'a'), 511},
      {[] { std::string s; for (int i = 0; i < 171; i++) s += "设"; return s; }(), 510},   // 3-byte: 510 whole
      {[] { std::string s; for (int i = 0; i < 170; i++) s += "설"; return s; }(), 510},   // 510 bytes: not cut
      {"a" + [] { std::string s; for (int i = 0; i < 128; i++) s += "\xF0\x9F\x98\x80"; return s; }(), 509},
      {"ab" + [] { std::string s; for (int i = 0; i < 128; i++) s += "\xC3\xA9"; return s; }() + std::string(300, 'x'), 511},
  };
  for (const Case &c : cases) {
    std::string got = settings_fmt(0, "%s", c.arg.c_str());
    EXPECT_EQ(got.size(), c.want) << c.arg.size();
    // The right size could still hide a changed text, so the result must also be an exact prefix.
    EXPECT_EQ(got, c.arg.substr(0, c.want));
    std::vector<unsigned> cps;
    EXPECT_TRUE(texts_utf8(got, &cps));
  }
}

// Used as a format, the %A in %APPDATA% would ask for a double while the call passes the int 1.
// settings_fmt has to recognise such a text and return it, translated where a table has it,
// without formatting.
TEST(SettingsFmt, TextsWithAStrayPercentAreShownAsWritten) {
  // Held in variables: these texts must never reach printf as formats, whatever is passed.
  const char *texts[] = {
      "Volume (%)",
      "Interface scale (%)",
      "Keeps the save in the default folder again (%APPDATA%\\VORNRecomp\\save on Windows, "
      "~/.local/share/VORNRecomp/save on Linux) after Save and a restart. The save in the other folder is left where it is.",
      "100% %n",
  };
  for (const char *t : texts) {
    for (int language : {0, 2, 3}) {
      std::string got = settings_fmt(language, t, 1);
      EXPECT_EQ(got, std::string(settings_text(language, t)).substr(0, 511)) << t;
    }
  }
}

// ---- The generator ----

child_result run_gen(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {VORN_BUILD_DIR "/settings_texts_gen"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// Has the four section kinds; own texts carry a constant's name before a tab. Four backslashes
// here are two in the file, which the generator reads as one.
const char KEYS[] =
    "# test keys\n@common\nSave\nBack\nUse %s\nVolume (%)\n[X] Save\n@no-es\nResolution (WxH)\nHDR\n"
    "@own\nTEXT_ONE\tOur own text\n@own-no-es\nTEXT_TWO\tAnother \\\\ text\n";
// Back stands before Save, the reverse of the key file. Spanish may do that; the Chinese table is
// refused for it below.
const char ES[] = "Back\tVolver\nSave\tGuardar\n";
const char KO[] = "Save\t저장\nVolume (%)\t음량 (%)\nOur own text\t우리 글\n";

struct GenFixture : ::testing::Test {
  temp_dir dir;
  std::string p(const char *name) { return dir / name; }
  void SetUp() override {
    write_file(p("keys.txt"), KEYS);
    // Names keys whose translation may equal the key. The Chinese HDR entry relies on it, as it
    // also holds no Han character.
    write_file(p("same.txt"), "# may stay\nHDR\n");
    write_file(p("es.txt"), ES);
    write_file(p("zh.txt"), "Save\t保存\nBack\t返回\nUse %s\t使用 %s\nHDR\tHDR\nAnother \\\\ text\t另一个 \\\\ 文本\n");
    write_file(p("ko.txt"), KO);
  }
  // The extra options go last, and a repeated option replaces the earlier one, so a test can
  // redirect --es or -o.
  child_result gen(std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--keys", p("keys.txt"), "--same", p("same.txt"), "--es", p("es.txt"),
                                  "--zh", p("zh.txt"), "--ko", p("ko.txt"), "-o", p("out.cpp"), "-H", p("out.h")};
    a.insert(a.end(), extra.begin(), extra.end());
    return run_gen(a);
  }
};

TEST_F(GenFixture, GoodTablesGiveTablesAndConstants) {
  child_result r = gen();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string cpp = read_file(p("out.cpp")), h = read_file(p("out.h"));
  // 14 is the key's length in bytes with the escape read as one backslash: 7 + 1 + 1 + 1 + 4.
  EXPECT_NE(cpp.find("{\"Another \\\\ text\", \"另一个 \\\\ 文本\", 14}"), std::string::npos) << cpp;
  EXPECT_NE(cpp.find("g_settings_ko = {k_ko_pairs, 3,"), std::string::npos);
  EXPECT_NE(h.find("inline constexpr char TEXT_ONE[] = \"Our own text\";"), std::string::npos) << h;
  EXPECT_NE(h.find("TEXT_TWO[] = \"Another \\\\ text\";"), std::string::npos) << h;
  // Without --complete missing keys are allowed; with it they are not.
  r = gen({"--complete"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("es.txt:2: no translation of \"Use %s\""), std::string::npos) << r.output;
}

// Each case damages one file of a good set. A lone '%', as in Volume (%), also counts as a
// sequence that the translation must keep, and comments and blank lines count in line numbers.
TEST_F(GenFixture, DamagedTableIsRefusedWithFileAndLine) {
  struct Case {
    const char *file, *data, *message;
  } cases[] = {
      {"es.txt", "Save\tGuardar\nBack Volver\n", "es.txt:2: no tab between the key and its translation"},
      {"es.txt", "Save\tGuar\\qdar\n", "es.txt:1: unknown escape \\q"},
      {"es.txt", "Save\tGuardar\\\n", "es.txt:1: a backslash ends the text"},
      {"es.txt", "# c\n\nSave\tGu\xC3(ardar\n", "es.txt:3: not UTF-8"},
      {"es.txt", "Save\tGuardar\r\n", "es.txt:1: ends in a carriage return"},
      {"es.txt", "Save\tGuardar\tmas\n", "es.txt:1: a second tab"},
      {"es.txt", "Sav\tGuardar\n", "es.txt:1: not a key: \"Sav\""},
      {"es.txt", "Save\tGuardar\nSave\tSalvar\n", "es.txt:2: the key \"Save\" twice"},
      {"es.txt", "Save\t\n", "es.txt:1: an empty translation"},
      {"es.txt", "Resolution (WxH)\tResolución\n", "es.txt:1: the Spanish table has no entry for"},
      {"es.txt", "Save\tSave\n", "es.txt:1: the translation of \"Save\" is the key itself"},
      {"es.txt", "Use %s\tUsar %d\n", "es.txt:1: the translation of \"Use %s\" changes its '%' sequences"},
      {"ko.txt", "Volume (%)\t음량\n", "ko.txt:1: the translation of \"Volume (%)\" changes its '%' sequences"},
      {"zh.txt", "Back\t返回\nSave\t保存\n", "zh.txt:2: \"Save\" is out of the key file's order"},
      {"zh.txt", "Save\tSave it\n", "zh.txt:1: the translation of \"Save\" holds no Han character"},
      {"ko.txt", "Save\t保存\n", "ko.txt:1: the translation of \"Save\" holds no Hangul syllable"},
      {"keys.txt", "Save\n", "keys.txt:1: a key before the first section"},
      {"keys.txt", "@common\nSave\nSave\n", "keys.txt:3: the key \"Save\" twice"},
      {"keys.txt", "@own\nlower\tText\n", "keys.txt:2: \"lower\" is not a constant's name"},
      {"keys.txt", "@other\n", "keys.txt:1: unknown section @other"},
  };
  for (const Case &c : cases) {
    // Called again by hand, because the framework runs it once per test and the previous case left
    // a damaged file behind.
    SetUp();
    // One output exists and the other does not, so a refused run that overwrites a file or creates
    // one is noticed.
    write_file(p("out.cpp"), "old");
    unlink(p("out.h").c_str());
    write_file(p(c.file), c.data);
    child_result r = gen();
    EXPECT_EQ(r.exit_code, 1) << c.message;
    // The message must start right after the 20-character program prefix, the folder path and a
    // slash: a path of 12 characters gives position 33. A missing message gives npos and fails as
    // well.
    EXPECT_EQ(r.output.find(c.message), std::string("settings_texts_gen: ").size() + dir.path.size() + 1) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(read_file(p("out.cpp")), "old") << c.message;  // nothing written
    EXPECT_NE(access(p("out.h").c_str(), F_OK), 0) << c.message;
  }
}

// Exit codes: 0 for success and help, 2 for a command line it cannot use, 1 for a file it cannot
// read, accept or write.
TEST_F(GenFixture, BehavesAsACommandLineTool) {
  child_result r = run_gen({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("usage: settings_texts_gen"), std::string::npos);
  r = run_gen({"--keys"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("--keys needs a file"), std::string::npos) << r.output;
  r = run_gen({"--bogus"});
  EXPECT_EQ(r.exit_code, 2);
  r = gen({"--es", p("missing.txt")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("missing.txt: No such file or directory"), std::string::npos) << r.output;
  // The tables to standard output.
  std::vector<std::string> a = {"--keys", p("keys.txt"), "--same", p("same.txt"), "--es", p("es.txt"),
                                "--zh", p("zh.txt"), "--ko", p("ko.txt"), "-o", "-"};
  r = run_gen(a);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("g_settings_zh"), std::string::npos);
  // A folder at the output path is refused, and left as it is.
  mkdir(p("dir.cpp").c_str(), 0755);
  r = gen({"-o", p("dir.cpp")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
}

// ---- The project's own tables ----

struct texts_files {
  std::vector<texts_key> keys;
  std::vector<std::string> same;
  std::vector<texts_pair> es, zh, ko;
};

// Parses the files on the first call and returns the same object afterwards, so a parse failure is
// reported in whichever test calls first. The checks are EXPECTs because a fatal ASSERT needs a
// function returning void.
const texts_files &project_texts() {
  static texts_files f = [] {
    texts_files t;
    std::string dir = VORN_SOURCE_DIR "/runtime/ui/texts/", data, err;
    auto read = [&](const char *name) {
      EXPECT_TRUE(texts_read_file(dir + name, &data, &err)) << err;
      return data;
    };
    EXPECT_TRUE(texts_parse_keys("keys.txt", read("keys.txt"), &t.keys, &err)) << err;
    EXPECT_TRUE(texts_parse_list("same.txt", read("same.txt"), &t.same, &err)) << err;
    EXPECT_TRUE(texts_parse_table("es.txt", read("es.txt"), &t.es, &err)) << err;
    EXPECT_TRUE(texts_parse_table("zh.txt", read("zh.txt"), &t.zh, &err)) << err;
    EXPECT_TRUE(texts_parse_table("ko.txt", read("ko.txt"), &t.ko, &err)) << err;
    return t;
  }();
  return f;
}

// Adding or dropping a key means updating these counts. Together they make 788, the size of the
// Chinese and Korean tables; the two with Spanish, 661 + 7, make the 668 Spanish entries.
TEST(SettingsTexts, KeyFileHoldsTheKeys) {
  const texts_files &f = project_texts();
  int common = 0, no_es = 0, own = 0, own_no_es = 0;
  for (const texts_key &k : f.keys) {
    std::vector<unsigned> cps;
    ASSERT_TRUE(texts_utf8(k.text, &cps));
    for (unsigned c : cps) EXPECT_LT(c, 0x80u) << k.text;
    if (k.name.empty()) (k.spanish ? common : no_es)++;
    else (k.spanish ? own : own_no_es)++;
  }
  EXPECT_EQ(common, 661);
  EXPECT_EQ(no_es, 116);
  EXPECT_EQ(own, 7);
  EXPECT_EQ(own_no_es, 4);
  // The one backslash of the folder texts, and the quotes inside keys, are the key's own.
  int backslashed = 0, quoted = 0;
  for (const texts_key &k : f.keys) {
    if (k.text.find("%APPDATA%\\VORNRecomp\\save on Windows") != std::string::npos) backslashed++;
    if (k.text.find('"') != std::string::npos) quoted++;
  }
  EXPECT_EQ(backslashed, 2);
  EXPECT_EQ(quoted, 9);
}

TEST(SettingsTexts, TablesPassTheirChecks) {
  const texts_files &f = project_texts();
  std::string err;
  EXPECT_TRUE(texts_check_table("es.txt", f.es, f.keys, f.same, true, false, true, TEXTS_LATIN, &err)) << err;
  EXPECT_TRUE(texts_check_table("zh.txt", f.zh, f.keys, f.same, false, true, true, TEXTS_HAN, &err)) << err;
  EXPECT_TRUE(texts_check_table("ko.txt", f.ko, f.keys, f.same, false, true, true, TEXTS_HANGUL, &err)) << err;
  EXPECT_EQ(f.es.size(), 668u);
  // Chinese and Korean: the key file's 788 keys, in its order, and nothing else.
  for (const std::vector<texts_pair> *t : {&f.zh, &f.ko}) {
    ASSERT_EQ(t->size(), f.keys.size());
    ASSERT_EQ(t->size(), 788u);
    for (size_t i = 0; i < t->size(); i++) EXPECT_EQ((*t)[i].key, f.keys[i].text) << i;
  }
  // An entry must match a key that allows Spanish, not just some key.
  for (const texts_pair &p : f.es) EXPECT_TRUE(std::any_of(f.keys.begin(), f.keys.end(), [&](const texts_key &k) {
    return k.text == p.key && k.spanish;
  })) << p.key;
}

// Compares the tables linked into this test with the text files as they are now, in file order, so
// tables generated from older texts fail here.
TEST(SettingsTexts, BuiltTablesAreTheFiles) {
  const texts_files &f = project_texts();
  struct {
    const settings_table *t;
    const std::vector<texts_pair> *pairs;
  } tables[] = {{&g_settings_es, &f.es}, {&g_settings_zh, &f.zh}, {&g_settings_ko, &f.ko}};
  for (auto &t : tables) {
    ASSERT_EQ((size_t)t.t->count, t.pairs->size());
    for (int i = 0; i < t.t->count; i++) {
      EXPECT_EQ(t.t->pairs[i].key, (*t.pairs)[i].key);
      EXPECT_EQ(t.t->pairs[i].text, (*t.pairs)[i].text);
    }
  }
}

// Settings help, over the real config_help: every line of it is a key of the Chinese and Korean tables (so
// it translates), a "Default: " line whose value is a key or may stay as written, or a list of ini value
// names. A later change of a comment block fails here until its lines are keys.
TEST(SettingsTexts, EverySettingsHelpLineIsAKey) {
  const texts_files &f = project_texts();
  std::set<std::string> keys;
  for (const texts_key &k : f.keys) keys.insert(k.text);
  const std::set<std::string> value_lists = {
      "On, Off", "Vanilla, None, RenoDRT", "Off, 2.2, BT.1886", "Auto, HDR10, scRGB", "Off, Celsius, Fahrenheit",
      "Click, Hunt", "Stereo, 5.1", "Wallpaper, Dark, Black",
  };
  const std::set<std::string> values = {
      "NativeAA", "RenoDRT", "Center", "English", "Xbox", "/", "Pause", "itembar@0,0 map@0,1 arts3v@2,0",
      "Highlights 60.0, Shadows 50.0, Contrast 50.0, Saturation 50.0, HighlightSaturation 82.0",
  };
  ASSERT_TRUE(keys.count("Default"));
  for (int i = 0; i < g_nsettings; i++) {
    // The help is asked for by the part of the key before '|'; without a '|', strcspn gives the
    // full length.
    std::string name(g_settings[i].key, strcspn(g_settings[i].key, "|"));
    char help[2048];
    ASSERT_TRUE(config_help(name.c_str(), help, sizeof help)) << name;
    std::string text = help, line;
    // The + 1 steps over the line feed. On the last line find gives npos, and substr trims the
    // huge count to the end of the text. Because of <=, a text ending in a line feed yields one
    // more, empty line, which has to pass too.
    for (size_t pos = 0; pos <= text.size(); pos += line.size() + 1) {
      line = text.substr(pos, text.find('\n', pos) - pos);
      if (line.rfind("Default: ", 0) == 0) {
        std::string v = line.substr(9);
        // Digits and dots make a number, so 60.0 passes; a value with a sign or unit must be a key
        // or be listed above.
        bool number = !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
        EXPECT_TRUE(keys.count(v) || values.count(v) || number) << name << ": " << line;
        EXPECT_STRNE(settings_text_zh("Default"), "Default");
      } else {
        EXPECT_TRUE(keys.count(line) || value_lists.count(line)) << name << ": " << line;
        if (keys.count(line)) {
          // The built tables answer it: a Chinese and a Korean line, never the English one.
          EXPECT_NE(settings_table_find(&g_settings_zh, line.c_str()), nullptr) << line;
          EXPECT_NE(settings_table_find(&g_settings_ko, line.c_str()), nullptr) << line;
        }
      }
    }
  }
}

}  // namespace
