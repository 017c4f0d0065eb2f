// The settings panel's Controls, Menu Options and Misc tabs as row lists over working copies: each tab's
// rows in order with their values, enabled and restart marks and own help, the steps and picks that
// store fields, the per-quest HP overrides, the language names by font, every text of the tabs found in
// the Korean table, and a folder pick served by the real picker with a stand-in dialog program.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "game/game_constants.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/overlay_internal.h"
#include "ui/settings_fixture.h"
#include "ui/settings_internal.h"
#include "ui/settings_rows.h"
#include "ui/settings_keys.h"
#include "ui/settings_panel.h"
#include "ui/settings_text.h"

using namespace sp;

namespace {

class SettingsTabs : public testing::Test {
 protected:
  void SetUp() override {
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    state_reset_for_test();
    changelog_reset_for_test();
    s.working = config_defaults();
    s.baseline = s.working;
  }
  void TearDown() override {
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    g_ui_font = nullptr;
    g_han_tried = g_hangul_tried = false;
    changelog_reset_for_test();
    state_reset_for_test();
  }
};

// One expected row: its key, value, enabled flag, restart mark and whether it carries a help text of its own.
struct HelpedWant {
  const char *key;
  const char *value;
  bool enabled, restart, own_help;
};

void expect_rows(const std::vector<Row> &rows, const std::vector<HelpedWant> &want) {
  std::vector<::Want> plain;
  for (const HelpedWant &w : want) plain.push_back({w.key, w.value, w.enabled, w.restart});
  ::expect_rows(rows, plain);
  for (size_t i = 0; i < want.size() && i < rows.size(); i++)
    EXPECT_EQ(!rows[i].help.empty(), want[i].own_help) << want[i].key;
}

void step(const std::string &key, int dir, int tab_number) {
  std::vector<Row> rows = tab(tab_number);
  Row *r = find(rows, key);
  ASSERT_TRUE(r && r->adjust) << key;
  r->adjust(dir);
}

void press(const std::string &key, int tab_number) {
  std::vector<Row> rows = tab(tab_number);
  Row *r = find(rows, key);
  ASSERT_TRUE(r && r->activate) << key;
  ASSERT_TRUE(r->enabled) << key;
  r->activate();
}

TEST_F(SettingsTabs, ControlsRows) {
  expect_rows(tab(2), {
                          {"face", "Position", true, false, false},
                          {"background", "On", true, false, false},
                          {"kbm.prompts", "On", true, false, false},
                          {"combo", "Lenient", true, false, false},
                          {"mouse", "1.00", true, false, false},
                          {"mouse.y", "1.00", true, false, false},
                          {"mouse.invert", "Off", true, false, false},
                          {"mouse.smooth", "0.00", true, false, false},
                          {"mouse.capture", "Click", true, false, false},
                          {"mouse.menus", "On", true, false, false},
                          {"keybinds", "", true, false, true},
                          {"actions", "", true, false, true},
                          {"menu.chord", "On", true, false, true},
                          {"title.back", "On", true, false, true},
                      });
  std::vector<Row> rows = tab(2);
  EXPECT_EQ(rows[0].label, "Face buttons");
  EXPECT_EQ(rows[12].label, "Plus + Minus opens this menu");
  EXPECT_EQ(rows[4].ini, "MouseSensitivity");
  EXPECT_TRUE(rows[0].arrow && rows[3].arrow && rows[8].arrow);

  // Steps store fields; choices wrap, numbers stop at the table's range.
  step("face", 1, 2);
  EXPECT_EQ(s.working.FaceButtons, 1);
  step("face", 1, 2);
  EXPECT_EQ(s.working.FaceButtons, 0);
  step("combo", -1, 2);
  EXPECT_EQ(s.working.ComboInputWindow, 1);
  step("mouse.capture", 1, 2);
  EXPECT_EQ(s.working.MouseCapture, 1);
  step("mouse", 1, 2);
  EXPECT_FLOAT_EQ(s.working.MouseSensitivity, 1.05f);
  for (int i = 0; i < 300; i++) step("mouse.y", 1, 2);
  EXPECT_FLOAT_EQ(s.working.MouseSensitivityY, 10.0f);
  for (int i = 0; i < 300; i++) step("mouse.y", -1, 2);
  EXPECT_FLOAT_EQ(s.working.MouseSensitivityY, 0.1f);
  for (int i = 0; i < 30; i++) step("mouse.smooth", 1, 2);
  EXPECT_FLOAT_EQ(s.working.MouseSmoothing, 0.9f);
  press("menu.chord", 2);
  EXPECT_EQ(s.working.MenuChord, 0);
  press("keybinds", 2);
  EXPECT_EQ(s.view, VIEW_KEYBINDS);
  EXPECT_EQ(s.focus, "bind.0");
  pop();
  press("actions", 2);
  EXPECT_EQ(s.view, VIEW_ACTIONS);
  EXPECT_EQ(s.focus, "act.enable");
}

TEST_F(SettingsTabs, MenuOptionsRows) {
  std::vector<HelpedWant> want = {
      {"look.header", "", false, false, false},
      {"language", "English", true, false, false},
      {"theme", "Hunter", true, false, false},
      {"scale", "100", true, false, false},
      {"detach", "", true, false, true},
      {"menu.controls.header", "", false, false, false},
      {"menu.confirm", "Original", true, false, false},
      {"icons", "Xbox", true, false, false},
      {"general.header", "", false, false, false},
      {"confirm.exit", "On", true, false, false},
      {"updates", "Ask", true, false, false},
      {"bonus", "On", true, false, false},
      {"save.header", "", false, false, false},
      {"save.location", "Default folder", true, true, true},
      {"save.location.pick", "", true, false, true},
      {"save.location.reset", "", false, false, true},
      {"backups", "Off", true, false, true},
      {"backups.kept", "10", true, false, true},
      {"backup.location", "In the save folder", true, true, true},
      {"backup.location.pick", "", true, false, true},
      {"backup.location.reset", "", false, false, true},
  };
  s.working.Backups = 0;
  expect_rows(tab(8), want);

  // Detached, with a changelog and both folders set.
  temp_dir t;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(mkdir((t / "update").c_str(), 0755), 0);
  write_file(t / "update/changelog.txt", std::string(VORN_VERSION) + "\n- Fixed things\n");
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  changelog_reset_for_test();
  s.detached = true;
  snprintf(s.working.SaveLocation, sizeof s.working.SaveLocation, "/srv/saves");
  snprintf(s.working.BackupLocation, sizeof s.working.BackupLocation, "/srv/backups");
  std::vector<Row> rows = tab(8);
  ASSERT_EQ(chdir(cwd), 0);
  want.insert(want.begin() + 5, {"move", "", true, false, false});
  want.insert(want.begin() + 12, {"changelog", "", true, false, true});
  want[15].value = "/srv/saves";
  want[17].enabled = true;
  want[20].value = "/srv/backups";
  want[22].enabled = true;
  expect_rows(rows, want);
  EXPECT_EQ(rows[4].label, "Attach menu");
  EXPECT_EQ(rows[12].label, std::string("What's new in ") + VORN_VERSION);
  rows[12].activate();
  EXPECT_EQ(s.view, VIEW_CHANGELOG);
  pop();

  // "Attach menu" clears the custom size; "Move menu" goes with the detached state.
  s.custom_size[0] = 600, s.custom_size[1] = 400;
  press("detach", 8);
  EXPECT_FALSE(s.detached);
  EXPECT_EQ(s.custom_size[0], 0);
  EXPECT_EQ(s.custom_size[1], 0);
  EXPECT_EQ(find(rows = tab(8), "move"), nullptr);

  // The folder resets empty their fields and then dim themselves.
  press("save.location.reset", 8);
  EXPECT_STREQ(s.working.SaveLocation, "");
  rows = tab(8);
  EXPECT_EQ(find(rows, "save.location")->value, "Default folder");
  EXPECT_FALSE(find(rows, "save.location.reset")->enabled);
  press("backup.location.reset", 8);
  EXPECT_STREQ(s.working.BackupLocation, "");
  EXPECT_EQ(find(rows = tab(8), "backup.location")->value, "In the save folder");

  // Interface scale: 100 up to 200 in steps of 10, and never under 50.
  for (int want_scale = 110; want_scale <= 200; want_scale += 10) {
    step("scale", 1, 8);
    EXPECT_EQ(s.working.MenuScale, want_scale);
  }
  step("scale", 1, 8);
  EXPECT_EQ(s.working.MenuScale, 200);
  s.working.MenuScale = 50;
  step("scale", -1, 8);
  EXPECT_EQ(s.working.MenuScale, 50);

  // Choices store their index.
  struct Choice {
    const char *key;
    int32_t Config::*field;
    int dir, stored;
  };
  for (Choice c : {Choice{"language", &Config::Language, -1, 3}, Choice{"theme", &Config::Theme, 1, 0},
                   Choice{"menu.confirm", &Config::MenuConfirm, 1, 1}, Choice{"icons", &Config::ButtonIcons, -1, 2},
                   Choice{"updates", &Config::Updates, 1, 1}}) {
    s.working = config_defaults();
    step(c.key, c.dir, 8);
    EXPECT_EQ(s.working.*c.field, c.stored) << c.key;
  }
  // The text rows edit through the entry with the whole record validated.
  s.working = config_defaults();
  press("save.location", 8);
  ASSERT_EQ(s.view, VIEW_ENTRY);
  std::string message;
  EXPECT_FALSE(s.accept("/a;b", message));
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(s.accept("/mnt/save", message));
  EXPECT_STREQ(s.working.SaveLocation, "/mnt/save");
}

TEST_F(SettingsTabs, LanguageNamesByFont) {
  auto options = [] {
    std::vector<Row> rows = tab(8);
    Row *r = find(rows, "language");
    r->activate();
    std::vector<std::string> texts = s.choice_texts;
    s.dropdown_open = false;
    return texts;
  };
  std::vector<std::string> english = {"English", "Espa\xc3\xb1ol", "Chinese", "Korean"};
  EXPECT_EQ(options(), english);  // no context yet
  context_init(nullptr, nullptr, 0);
  ImGui::GetIO().IniFilename = nullptr;
  EXPECT_EQ(options(), english);  // the built-in font
  language_font_merge(2);
  language_font_merge(3);
  std::vector<std::string> native = {"English", "Espa\xc3\xb1ol", "\xe4\xb8\xad\xe6\x96\x87",
                                     "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"};
  EXPECT_EQ(options(), native);
}

TEST_F(SettingsTabs, MiscRows) {
  std::vector<HelpedWant> want = {
      {"hub.header", "", false, false, false},  {"sync", "On", true, false, false},
      {"lagcomp", "On", true, false, false},   {"village", "On", true, false, false},
      {"urgent", "On", true, false, false},    {"deviant", "On", true, false, false},
      {"rewards.hold", "On", true, false, false}, {"hp.header", "", false, false, false},
      {"hp.preset.1", "", true, false, true},   {"hp.preset.2", "", true, false, true},
      {"hp.0", "1.00", true, false, false},     {"hp.1", "1.00", true, false, false},
      {"hp.2", "1.00", true, false, false},     {"hp.3", "1.00", true, false, false},
      {"hp.village", "1.50", true, false, false}, {"hp.advanced", "", true, false, true},
  };
  // A list closed shows no override rows, whatever it holds.
  s.working.hp.count = 2;
  s.working.hp.quests[0] = {7, {1, 1, 1, 1}};
  s.working.hp.quests[1] = {9, {2, 1, 1, 1}};
  fresh_quest_serials();
  std::vector<Row> rows = tab(5);
  expect_rows(rows, want);
  EXPECT_EQ(rows[8].column, 1);
  EXPECT_EQ(rows[9].column, 2);
  EXPECT_EQ(rows[8].help, rows[9].help);
  EXPECT_EQ(rows[8].help, TEXT_HP_PRESET_HELP);
  std::vector<std::string> labels;
  for (int i = 10; i < 14; i++) {
    labels.push_back(rows[i].label);
    EXPECT_EQ(rows[i].ini, "1Player");
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"1 Hunter", "2 Hunters", "3 Hunters", "4 Hunters"}));
  EXPECT_EQ(rows[14].ini, "HubHP");

  // Opened: five number rows and a remove button per entry, keyed by serials, then "Add quest".
  press("hp.advanced", 5);
  rows = tab(5);
  std::vector<std::string> keys = keys_of(rows);
  std::vector<std::string> tail(keys.begin() + 16, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"quest.1", "quest.1.0", "quest.1.1", "quest.1.2", "quest.1.3",
                                            "quest.1.remove", "quest.2", "quest.2.0", "quest.2.1", "quest.2.2",
                                            "quest.2.3", "quest.2.remove", "hp.add"}));
  const std::string q = "HP multipliers for single quests, by their quest ID: in those quests they are used instead "
                        "of the ones above.";
  for (size_t i = 15; i < rows.size(); i++) {
    EXPECT_EQ(rows[i].help, q) << rows[i].key;
    EXPECT_FALSE(rows[i].restart) << rows[i].key;
  }
  EXPECT_EQ(rows[16].label, "Quest ID");
  EXPECT_EQ(rows[16].value, "7");
  EXPECT_EQ(rows[22].value, "9");
  EXPECT_EQ(rows[23].value, "2.00");
  EXPECT_EQ(rows[23].label, "1 Hunter");
  EXPECT_EQ(rows[21].label, "Remove quest");

  // Steps of the factor rows stay in 0.5-10.
  for (int i = 0; i < 400; i++) step("quest.2.0", 1, 5);
  EXPECT_FLOAT_EQ(s.working.hp.quests[1].factor[0], 10.0f);
  for (int i = 0; i < 400; i++) step("hp.3", -1, 5);
  EXPECT_FLOAT_EQ(s.working.hp.players[3], 0.5f);
  for (int i = 0; i < 400; i++) step("hp.village", -1, 5);
  EXPECT_FLOAT_EQ(s.working.hp.HubHP, 1.0f);

  press("hp.advanced", 5);
  EXPECT_EQ(keys_of(tab(5)).back(), "hp.advanced");
}

TEST_F(SettingsTabs, HpPresets) {
  s.working.hp.HubHP = 2.5f;
  press("hp.preset.2", 5);
  EXPECT_EQ(s.working.hp.players[0], 0.74f);
  EXPECT_EQ(s.working.hp.players[1], 1.0f);
  EXPECT_EQ(s.working.hp.players[2], 1.26f);
  EXPECT_EQ(s.working.hp.players[3], 1.48f);
  press("hp.preset.1", 5);
  for (float f : s.working.hp.players) EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(s.working.hp.HubHP, 2.5f);
}

void quests(std::initializer_list<uint32_t> ids) {
  s.working.hp.count = 0;
  for (uint32_t id : ids) s.working.hp.quests[s.working.hp.count++] = {id, {1, 1, 1, 1}};
  fresh_quest_serials();
  s.quests_open = true;
}

std::vector<uint32_t> ids() {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < s.working.hp.count; i++) out.push_back(s.working.hp.quests[i].id);
  return out;
}

std::string quest_key(uint32_t entry) { return "quest." + std::to_string(s.quest_serials[entry]); }

TEST_F(SettingsTabs, QuestAdd) {
  struct Case {
    std::initializer_list<uint32_t> before;
    uint32_t added;
  };
  for (Case c : {Case{{}, 1}, Case{{1}, 2}, Case{{1, 2, 4}, 3}, Case{{2, 3}, 1}, Case{{1, 3}, 2}}) {
    quests(c.before);
    uint64_t serial = s.next_serial;
    press("hp.add", 5);
    ASSERT_EQ(s.working.hp.count, c.before.size() + 1);
    const hp_quest &e = s.working.hp.quests[c.before.size()];
    EXPECT_EQ(e.id, c.added);
    for (float f : e.factor) EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(s.quest_serials[c.before.size()], serial);
    EXPECT_EQ(s.next_serial, serial + 1);
    EXPECT_EQ(s.focus, "quest." + std::to_string(serial));
    EXPECT_TRUE(s.focus_changed);
  }
  // With ids 1 and 3, the added 2 stepped up skips 3.
  step(quest_key(2), 1, 5);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{1, 3, 4}));

  // 256 entries: "Add quest" is disabled and adds nothing.
  s.working.hp.count = 0;
  for (uint32_t i = 0; i < HP_QUEST_MAX; i++) s.working.hp.quests[s.working.hp.count++] = {i + 1, {1, 1, 1, 1}};
  fresh_quest_serials();
  std::vector<Row> rows = tab(5);
  EXPECT_EQ(rows.size(), 16u + 6 * HP_QUEST_MAX + 1);
  EXPECT_FALSE(find(rows, "hp.add")->enabled);
  quest_add();
  EXPECT_EQ(s.working.hp.count, (uint32_t)HP_QUEST_MAX);
}

TEST_F(SettingsTabs, QuestIdSteps) {
  struct Case {
    std::initializer_list<uint32_t> list;
    uint32_t entry;
    int dir;
    std::vector<uint32_t> after;
  };
  const Case cases[] = {
      {{5, 6, 7}, 0, 1, {8, 6, 7}},              // skips the ids the others use
      {{2, 1}, 0, -1, {2, 1}},                   // only 1 below, and it is taken: unchanged
      {{1}, 0, -1, {1}},                         // the lower bound
      {{4294967295u}, 0, 1, {4294967295u}},      // the upper bound
      {{4294967294u}, 0, 1, {4294967295u}},
      {{4294967294u, 4294967295u}, 0, 1, {4294967294u, 4294967295u}},  // the only free id is past the bound
      {{3, 2}, 0, -1, {1, 2}},
  };
  for (const Case &c : cases) {
    quests(c.list);
    step(quest_key(c.entry), c.dir, 5);
    EXPECT_EQ(ids(), c.after);
  }
  // A run of 254 taken ids is stepped over. (A step could give up only after 256 refused ids, more than the
  // 255 other entries a list can hold.)
  s.working.hp.count = 0;
  for (uint32_t i = 0; i < HP_QUEST_MAX; i++) s.working.hp.quests[s.working.hp.count++] = {i + 1, {1, 1, 1, 1}};
  s.working.hp.quests[0].id = 1000;
  fresh_quest_serials();
  step(quest_key(1), -1, 5);  // id 2 down: 1 is free
  EXPECT_EQ(s.working.hp.quests[1].id, 1u);
  s.working.hp.quests[1].id = 2;
  step(quest_key(1), 1, 5);  // 3 .. 256 taken, 257 free
  EXPECT_EQ(s.working.hp.quests[1].id, 257u);
}

TEST_F(SettingsTabs, QuestRemove) {
  quests({10, 20, 30});
  std::string third = quest_key(2), first = quest_key(0);
  press(quest_key(1) + ".remove", 5);
  EXPECT_EQ(ids(), (std::vector<uint32_t>{10, 30}));
  EXPECT_EQ(s.focus, third);
  EXPECT_TRUE(s.focus_changed);
  // The remaining entries keep their keys.
  std::vector<Row> rows = tab(5);
  EXPECT_EQ(find(rows, third)->value, "30");
  EXPECT_EQ(find(rows, first)->value, "10");
  press(first + ".remove", 5);
  EXPECT_EQ(s.focus, third);
  EXPECT_EQ(find(rows = tab(5), third)->value, "30");
  press(third + ".remove", 5);
  EXPECT_EQ(s.working.hp.count, 0u);
  EXPECT_EQ(s.focus, "hp.add");
  EXPECT_EQ(keys_of(tab(5)).back(), "hp.add");

  // Removing the last of several focuses "Add quest".
  quests({1, 2});
  press(quest_key(1) + ".remove", 5);
  EXPECT_EQ(s.focus, "hp.add");
}

TEST_F(SettingsTabs, QuestSerialsOnReopen) {
  temp_dir t;
  settings_user_folder(t, "[Display]\n");
  config_load();
  quests({4, 5});
  std::string before = quest_key(0);
  s.initialised = false;
  Config saved = config_editable();
  saved.hp.count = 2;
  saved.hp.quests[0] = {4, {1, 1, 1, 1}};
  saved.hp.quests[1] = {5, {1, 1, 1, 1}};
  char why[512];
  ASSERT_TRUE(config_save(&saved, why, sizeof why)) << why;
  opening();
  EXPECT_FALSE(s.quests_open);  // closed at every opening
  EXPECT_EQ(ids(), (std::vector<uint32_t>{4, 5}));
  EXPECT_NE(quest_key(0), before);
  EXPECT_NE(quest_key(0), quest_key(1));
  settings_user_folder_end();
}

// Every text the three tabs show has an entry in the Korean table: a key misspelt at a call site would
// show in English there.
std::vector<std::string> g_missed;
void record_miss(int, const char *text) { g_missed.push_back(text); }

TEST_F(SettingsTabs, EveryTextTranslated) {
  temp_dir t;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(mkdir((t / "update").c_str(), 0755), 0);
  write_file(t / "update/changelog.txt", std::string(VORN_VERSION) + "\nnotes\n");
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  s.working.Language = 3;
  s.detached = true;
  quests({1});
  g_missed.clear();
  settings_text_set_miss_hook(record_miss);
  for (bool detached : {true, false}) {
    s.detached = detached;
    for (int n : {2, 5, 8}) {
      std::vector<Row> rows = tab(n);
      for (const Row &r : rows) EXPECT_FALSE(r.label.empty() && !r.is_header) << n << " " << r.key;
    }
  }
  settings_text_set_miss_hook(nullptr);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(g_missed, std::vector<std::string>{});
}

// ---- In the panel's frames: a preset saved and read back, and folder pickers, the row's request served by
// the real picker with a stand-in dialog program ----

class TabFrames : public SettingsTabs {
 protected:
  temp_dir t, bin;
  std::string old_path;
  bool open = true;

  void SetUp() override {
    SettingsTabs::SetUp();
    settings_user_folder(t, "[Display]\n");
    config_load();
    state_reset_for_test();
    settings_imgui_context(1280, 720);
    char drop[UI_PATH];
    ui_take_picked_folder(drop, sizeof drop);
    ui_take_request();
    old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin.path + ":" + old_path).c_str(), 1);
    frame();
    s.tab = 8;
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    bool closed = false;
    settings_panel(&closed);
    settings_user_folder_end();
    SettingsTabs::TearDown();
  }
  void frame() {
    ImGui::NewFrame();
    settings_panel(&open);
    ImGui::Render();
  }
  // The stand-in dialog prints `answer` and ends with `status`, then leaves a mark that it ran.
  void dialog(const std::string &answer, int status) {
    write_file(bin / "answer", answer);
    unlink((bin / "ran").c_str());
    write_file(bin / "zenity", "#!/bin/sh\ncat '" + bin.path + "/answer'\necho \"$@\" > '" + bin.path +
                                   "/args'\ntouch '" + bin.path + "/ran'\nexit " + std::to_string(status) + "\n");
    chmod((bin / "zenity").c_str(), 0755);
  }
  // Frames until `done` holds, with a generous deadline.
  bool frames_until(const std::function<bool()> &done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // What the main loop does with the row's request: takes it and opens the picker.
  void serve(int kind) {
    press(kind == UI_PICK_SAVE ? "save.location.pick" : "backup.location.pick", 8);
    int request = ui_take_request();
    ASSERT_EQ(request, kind == UI_PICK_SAVE ? UI_REQ_PICK_SAVE : UI_REQ_PICK_BACKUP);
    ui_open_folder_picker(kind, "");
  }
  // Frames until the dialog ran and its answer reached the picked-folder slot, then takes it as the
  // panel does; false when it never came.
  bool wait_for_pick(char *path, int *kind) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      *kind = ui_take_picked_folder(path, UI_PATH);
      if (*kind) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(TabFrames, MiscPresetSavedAndReadBack) {
  s.tab = 5;
  s.focus = "hp.preset.2";
  s.focus_changed = true;
  frame();
  PanelInput in{};
  in.activate = true;
  g_panel_input = in;
  frame();
  EXPECT_EQ(s.working.hp.players[3], 1.48f);
  EXPECT_TRUE(dirty());
  in = PanelInput{};
  in.ctrl_s = true;
  g_panel_input = in;
  frame();
  ASSERT_TRUE(s.saved) << s.status;
  config_load();
  Config back = config_editable();
  EXPECT_EQ(back.hp.players[0], 0.74f);
  EXPECT_EQ(back.hp.players[1], 1.0f);
  EXPECT_EQ(back.hp.players[2], 1.26f);
  EXPECT_EQ(back.hp.players[3], 1.48f);
  EXPECT_EQ(back.hp.HubHP, config_defaults().hp.HubHP);
}

TEST_F(TabFrames, PickedFolderIsStored) {
  std::string folder = t / "chosen folder";
  dialog(folder + "\n", 0);
  serve(UI_PICK_SAVE);
  frames_until([&] { return std::string(s.working.SaveLocation) == folder; });
  EXPECT_EQ(std::string(s.working.SaveLocation), folder);
  EXPECT_STREQ(s.working.BackupLocation, "");
  EXPECT_TRUE(dirty());

  std::string backups = t / "b";
  dialog(backups + "\n", 0);
  serve(UI_PICK_BACKUP);
  frames_until([&] { return std::string(s.working.BackupLocation) == backups; });
  EXPECT_EQ(std::string(s.working.BackupLocation), backups);
  EXPECT_EQ(std::string(s.working.SaveLocation), folder);
}

TEST_F(TabFrames, BadPicksAreDropped) {
  struct Case {
    const char *what;
    std::string path;
    bool stored;
  };
  const Case cases[] = {
      {"255 bytes", "/" + std::string(254, 'a'), true},
      {"256 bytes", "/" + std::string(255, 'a'), false},
      {"300 bytes", "/" + std::string(299, 'a'), false},
      {"a ';'", "/srv/a;b", false},
      {"a '#'", "/srv/a#b", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    s.working.SaveLocation[0] = 0;
    dialog(c.path + "\n", 0);
    serve(UI_PICK_SAVE);
    // The picker delivers the whole path; the panel's frame takes it from the same slot.
    char path[UI_PATH];
    int kind = 0;
    ASSERT_TRUE(wait_for_pick(path, &kind));
    EXPECT_EQ(kind, UI_PICK_SAVE);
    EXPECT_EQ(std::string(path), c.path);
    const char *files[] = {path, nullptr};
    folder_picked((void *)(intptr_t)kind, files, 0);
    frame();
    EXPECT_EQ(std::string(s.working.SaveLocation), c.stored ? c.path : "");
  }
}

TEST_F(TabFrames, CancelChangesNothing) {
  snprintf(s.working.SaveLocation, sizeof s.working.SaveLocation, "/kept");
  dialog("", 1);
  serve(UI_PICK_SAVE);
  ASSERT_TRUE(frames_until([&] { return access((bin / "ran").c_str(), F_OK) == 0; }));
  // A later pick arrives after the cancelled one's answer (none), and only it is stored.
  std::string folder = t / "later";
  dialog(folder + "\n", 0);
  serve(UI_PICK_BACKUP);
  frames_until([&] { return std::string(s.working.BackupLocation) == folder; });
  EXPECT_EQ(std::string(s.working.BackupLocation), folder);
  EXPECT_STREQ(s.working.SaveLocation, "/kept");
}

}  // namespace
