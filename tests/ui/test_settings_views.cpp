// The settings panel's views: navigation as a table of (rows, focus, input) cases, spatial moves over the
// entry's key grid, the dropdown's rows and place, the tab reset checked against every row of the settings
// table, the text entry's edits, the changelog's files and layout, and the clipboard read on the main loop.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "shell/mainq.h"
#include "support/child.h"
#include "ui/settings_edit.h"
#include "ui/settings_internal.h"

using namespace sp;

namespace {

// The panel keeps its state in the shared object s, so it is reset on both sides of a test to keep
// one from affecting the next. Equal working and baseline settings mean nothing is unsaved.
class SettingsViews : public testing::Test {
 protected:
  void SetUp() override {
    state_reset_for_test();
    s.working = config_defaults();
    s.baseline = s.working;
  }
  void TearDown() override { state_reset_for_test(); }
};

// A row list from a compact text: one letter per row; '-' disabled, 'a' with adjust, 'L'/'R' the left and
// right half of a pair, 'h' a header, '.' a plain row. Keys are "r<index>".
std::vector<Row> rows_of(const char *layout, int *adjusted = nullptr) {
  std::vector<Row> rows;
  for (int i = 0; layout[i]; i++) {
    Row r;
    r.key = "r" + std::to_string(i);
    char c = layout[i];
    // For navigation a header is simply a row that cannot take the focus, so both letters give the
    // same kind of row.
    if (c == '-' || c == 'h') r.enabled = 0;
    // The lambda keeps the pointer, so the int it points to must outlive the rows.
    if (c == 'a') r.adjust = [adjusted](int d) { if (adjusted) *adjusted = d; };
    if (c == 'L') r.column = 1;
    if (c == 'R') r.column = 2;
    rows.push_back(std::move(r));
  }
  return rows;
}

PanelInput press(int v, int h = 0, bool tab = false) {
  PanelInput in{};
  in.vertical = v;
  in.horizontal = h;
  in.by_tab = tab;
  return in;
}

// navigate decides and apply_navigation carries out: the first returns a row index or -1 and a
// step, the second changes s.focus or calls the row's adjust. Both halves are checked for each
// case.
TEST_F(SettingsViews, Navigation) {
  struct Case {
    const char *what;
    const char *layout;
    const char *focus;
    PanelInput in;
    int expect_focus;  // -1: unchanged
    int expect_adjust;
    bool dropdown = false;
  };
  PanelInput home{}, end{};
  home.home = true;
  end.end = true;
  // In \".LR.\" rows 1 and 2 share a line, so Down from either half goes to row 3, while Tab
  // visits the halves one by one. The three cases without input show how a focus that is gone or
  // disabled is repaired: forward to the next enabled row, or back if there is none.
  const Case cases[] = {
      {"down", "...", "r0", press(1), 1, 0},
      {"down on the last", "...", "r2", press(1), -1, 0},
      {"up on the first", "...", "r0", press(-1), -1, 0},
      {"disabled passed over", ".-.", "r0", press(1), 2, 0},
      {"the end over disabled rows", "..-", "r1", press(1), -1, 0},
      {"up over a header", "h.-.", "r3", press(-1), 1, 0},
      {"up to the first over a header", "h..", "r1", press(-1), -1, 0},
      {"down from a left half skips its partner", ".LR.", "r1", press(1), 3, 0},
      {"up from a right half skips its partner", ".LR.", "r2", press(-1), 0, 0},
      {"a vertical landing on a right half takes its left partner", "LR.", "r2", press(-1), 0, 0},
      {"a disabled left partner is not taken", "-R.", "r2", press(-1), 1, 0},
      {"Tab from a left half goes to its partner", "LR.", "r0", press(1, 0, true), 1, 0},
      {"Tab from a right half goes on", "LR.", "r1", press(1, 0, true), 2, 0},
      {"Shift+Tab onto a right half stays there", "LR.", "r2", press(-1, 0, true), 1, 0},
      {"Shift+Tab", "...", "r2", press(-1, 0, true), 1, 0},
      {"Tab passes disabled rows", ".-.", "r0", press(1, 0, true), 2, 0},
      {"Home", "-...", "r3", home, 1, 0},
      {"End", "...-", "r0", end, 2, 0},
      {"Right on an adjustable row steps it", ".a.", "r1", press(0, 1), -1, 1},
      {"Left on an adjustable row", ".a.", "r1", press(0, -1), -1, -1},
      {"Right on a plain row moves on", "...", "r0", press(0, 1), 1, 0},
      {"Right in the dropdown does nothing", ".a.", "r1", press(0, 1), -1, 0, true},
      {"a vanished focus takes the first enabled row", "-..", "gone", PanelInput{}, 1, 0},
      {"a disabled focus takes the next enabled row", ".-.", "r1", PanelInput{}, 2, 0},
      {"a disabled last focus takes the one before", "..-", "r2", PanelInput{}, 1, 0},
      {"all rows disabled", "--", "r0", press(1), -1, 0},
      {"an empty list", "", "r0", press(1), -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at 0 for each case, so an expected 0 means that adjust was not called.
    int adjusted = 0;
    std::vector<Row> rows = rows_of(c.layout, &adjusted);
    // No targets and a false last argument select movement along the list; SpatialNavigation
    // passes true and the recorded centres.
    NavResult r = navigate(rows, c.focus, {}, c.in, c.dropdown, false);
    EXPECT_EQ(r.focus, c.expect_focus);
    s.focus = c.focus;
    apply_navigation(rows, r);
    EXPECT_EQ(adjusted, c.expect_adjust);
    if (c.expect_focus >= 0) {
      EXPECT_EQ(s.focus, rows[(size_t)c.expect_focus].key);
    }
  }
}

// The 43-key grid of the entry, ten keys a line, with the centres the last frame recorded.
TEST_F(SettingsViews, SpatialNavigation) {
  std::vector<Row> rows;
  std::vector<Target> targets;
  for (int i = 0; i < 43; i++) {
    Row r;
    r.key = "key." + std::to_string(i);
    rows.push_back(r);
    // Key i is centred at (i % 10 * 30 + 15, i / 10 * 30 + 15), so key.35 lies at (165, 105). The
    // last line holds just keys 40 to 42, at x 15, 45 and 75.
    targets.push_back({r.key, {(float)(i % 10) * 30 + 15, (float)(i / 10) * 30 + 15}, true});
  }
  Row del;
  del.key = "key.delete";
  rows.push_back(del);
  targets.push_back({"key.delete", {60, 170}, true});
  struct Case {
    const char *from;
    int v, h;
    const char *to;  // null: the focus stays
  };
  // Down from key.35 finds nothing straight below and takes the nearest key of the short line,
  // key.42. Delete at x 60 is 15 away from both key.41 and key.42, so Up takes the earlier one.
  // Right from key.9 does not wrap to the next line.
  const Case cases[] = {
      {"key.0", 0, 1, "key.1"},      {"key.9", 0, 1, nullptr},      {"key.0", 0, -1, nullptr},
      {"key.5", 1, 0, "key.15"},     {"key.41", -1, 0, "key.31"},   {"key.35", 1, 0, "key.42"},
      {"key.42", 1, 0, "key.delete"}, {"key.delete", -1, 0, "key.41"}, {"key.0", -1, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.v << "," << c.h);
    NavResult r = navigate(rows, c.from, targets, press(c.v, c.h), false, true);
    if (c.to) {
      ASSERT_GE(r.focus, 0);
      EXPECT_EQ(rows[(size_t)r.focus].key, c.to);
    } else {
      EXPECT_EQ(r.focus, -1);
    }
  }
  // Ties go to the first in list order; Tab moves linearly.
  std::vector<Target> tie = {{"key.0", {100, 100}, true}, {"key.1", {90, 130}, true}, {"key.2", {110, 130}, true}};
  NavResult r = navigate(rows, "key.0", tie, press(1), false, true);
  EXPECT_EQ(r.focus, 1);
  r = navigate(rows, "key.5", targets, press(1, 0, true), false, true);
  EXPECT_EQ(r.focus, 6);
}

// Activating a choice row opens its list and moves the focus into it, here to the last item
// because the current index 7 is out of range. Picking an item calls back with its index, closes
// the list and returns the focus to the row that opened it.
TEST_F(SettingsViews, Dropdown) {
  std::vector<Row> rows;
  int picked = -1;
  add_choice(rows, "fps", "Frame rate", 7, {"30", "60", "90"}, [&](int i) { picked = i; }, nullptr);
  rows[0].activate();
  std::vector<Row> items = dropdown_rows();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].key, "choice.2");
  for (const Row &r : items) EXPECT_FALSE(r.marked);  // 7 lies outside the list
  EXPECT_EQ(s.focus, "choice.2");
  items[1].activate();
  EXPECT_EQ(picked, 1);
  EXPECT_FALSE(s.dropdown_open);
  EXPECT_EQ(s.focus, "fps");
  rows.clear();
  add_choice(rows, "fps", "Frame rate", 1, {"30", "60", "90"}, [&](int i) { picked = i; }, nullptr);
  rows[0].activate();
  items = dropdown_rows();
  EXPECT_TRUE(items[1].marked);
  EXPECT_FALSE(items[0].marked);
  // A pick that opens another list keeps that list open.
  s.on_choice = [](int) { s.dropdown_open = true; };
  // The list has to be closed before the callback runs; closing it afterwards would undo the
  // reopening.
  dropdown_rows()[0].activate();
  EXPECT_TRUE(s.dropdown_open);

  // Left, top, right and bottom of the row the list hangs from, so it is 300 wide.
  const float anchor[4] = {100, 500, 400, 530};
  DropdownPlace below = dropdown_place(anchor, 50, 10, 8, 4, 3, 0, 800);
  EXPECT_FALSE(below.upward);
  EXPECT_FLOAT_EQ(below.y, 530);
  EXPECT_FLOAT_EQ(below.w, 120);  // 0.4 of the anchor at least
  EXPECT_FLOAT_EQ(below.x, 280);  // right-aligned
  // Three items of 21 with a gap of 4 between them and a padding of 8 above and below: 87 in all,
  // which fits between 530 and 800.
  EXPECT_FLOAT_EQ(below.h, 3 * (21 + 4) - 4 + 16);
  // Only 70 are left below the anchor, from 530 to 600, and 500 above it, so the list opens
  // upward.
  DropdownPlace above = dropdown_place(anchor, 500, 10, 8, 4, 20, 0, 600);
  EXPECT_TRUE(above.upward);
  EXPECT_FLOAT_EQ(above.w, 300);  // at most the anchor's width
  EXPECT_FLOAT_EQ(above.h, 500);  // 20 items want 512: cut to the room above
  EXPECT_FLOAT_EQ(above.y, 0);
  // 40 items want 40 * 25 - 4 + 16 = 1012. There is 500 above and 1200 - 530 = 670 below, so it
  // opens downward and is cut to 670.
  DropdownPlace cut = dropdown_place(anchor, 50, 10, 8, 4, 40, 0, 1200);
  EXPECT_FALSE(cut.upward);  // too tall for either side, more room below
  EXPECT_FLOAT_EQ(cut.h, 670);
}

// Every row of the settings table changed from its default, then one tab reset: exactly that tab's
// settings are back at their defaults.
TEST_F(SettingsViews, ResetSection) {
  // Each tab starts from the same fully changed copy. After its reset a setting must equal either
  // the default or the changed value, which catches settings a tab misses as well as those it
  // should leave alone.
  const Config defaults = config_defaults();
  Config changed = defaults;
  for (int i = 0; i < g_nsettings; i++) {
    const setting_def &row = g_settings[i];
    // field is a byte offset into Config. For a text, second is the buffer size; for a size, it is
    // the offset of the second number.
    uint8_t *p = (uint8_t *)&changed + row.field;
    switch (row.kind) {
      case KIND_NUMBER:
      case KIND_FACTOR:
      case KIND_ASPECT: *(float *)p += 0.5f; break;
      case KIND_TEXT: snprintf((char *)p, row.second, "changed"); break;
      case KIND_SIZE:
        *(int32_t *)p += 1;
        *(int32_t *)((uint8_t *)&changed + row.second) += 1;
        break;
      case KIND_KEYS: *(int32_t *)p += 1; break;
      default: *(int32_t *)p += 1; break;
    }
    // Proves that the change registers. If changed and default compared equal, the checks below
    // could not tell a reset setting from an untouched one.
    ASSERT_FALSE(config_equal(&row, &changed, &defaults)) << row.key;
  }
  changed.hp.count = 2;
  changed.hp.quests[1] = {42, {2, 2, 2, 2}};

  // Indexed by tab. A setting that a tab resets must be named in that tab's list, except the
  // Keybinds section, which is matched by section name for tab 2. Tabs 6 and 7 are empty because
  // their contents, mods and cheats, are tested after the loop.
  const std::set<std::string> lists[9] = {
      {"Mode", "Resolution", "RenderResolution", "AspectRatio", "FOV", "UIAnchor", "SecondDisplay", "Panels",
       "Background", "Wallpaper"},
      {"FPS", "VSync", "MSAA", "FXAA", "FXAAMode", "AnisotropicFiltering", "SmoothGradients", "FixKerning", "BoldText",
       "FSR", "FSRQuality", "Sharpness", "ObjectMotion", "Reactive", "AnimSurf", "ShaderPrewarm", "DrawDistance", "HDR",
       "PeakBrightness", "GameBrightness", "UIBrightness", "ToneMapper", "GammaCorrection", "Exposure", "Highlights",
       "Shadows", "Contrast", "Saturation", "HighlightSaturation", "Flare", "Bloom", "UnclampedScene", "HDRFormat",
       "Analysis", "ShowFPS", "ShowBattery", "ShowTemperature", "Volume", "MuteInBackground", "Output", "Device"},
      {"FaceButtons", "BackgroundInput", "KeyboardPrompts", "MenuChord", "TitleBackExit", "ComboInputWindow",
       "MouseSensitivity", "MouseSensitivityY", "MouseInvertY", "MouseSmoothing", "MouseCapture", "MenuMouse",
       "ChatKey", "PauseKey"},
      {"Port", "Join", "Server", "Key", "Direct", "RyuServers", "RyuHost", "RyuPassphrase", "RoomServer",
       "RoomPassword", "RoomName", "RoomHost", "RyuServe", "RyuServePort", "RoomServe", "RoomServePort"},
      {"FriendRequests", "FriendOnlineNotices", "FriendHubNotices"},
      {"SyncSmallMonsters", "LagCompensation", "VillageQuestsInHub", "HoldASend", "ShareUrgentCredit",
       "ShareDeviantCredit", "1Player", "2Players", "3Players", "4Players", "HubHP"},
      {},
      {},
      {"Language", "ButtonIcons", "MenuScale", "MenuConfirm", "ConfirmExit", "Updates", "Theme", "SaveLocation",
       "Backups", "BackupsKept", "BackupLocation", "BonusContent"},
  };
  for (int tab = 0; tab < 9; tab++) {
    SCOPED_TRACE(tab_names[tab]);
    s.working = changed;
    s.next_serial = 100;
    reset_section(tab);
    for (int i = 0; i < g_nsettings; i++) {
      const setting_def &row = g_settings[i];
      std::string name(row.key, strcspn(row.key, "|"));
      bool listed = lists[tab].count(name) || (tab == 2 && strcmp(row.section, "Keybinds") == 0);
      EXPECT_TRUE(config_equal(&row, &s.working, listed ? &defaults : &changed)) << name;
    }
    if (tab == 5) {
      EXPECT_EQ(s.working.hp.count, defaults.hp.count);
      // Each restored entry takes a fresh serial, so the counter moves on from 100 by the length
      // of the default list.
      EXPECT_EQ(s.next_serial, 100u + defaults.hp.count);
    } else {
      EXPECT_EQ(s.working.hp.count, 2u);
    }
    EXPECT_EQ(memcmp(&s.working.Keybinds, tab == 2 ? &defaults.Keybinds : &changed.Keybinds, sizeof defaults.Keybinds),
              0);
  }

  auto mod = [](const char *name, bool on) {
    ModEntry m{};
    snprintf(m.name, sizeof m.name, "%s", name);
    m.enabled = on;
    return m;
  };
  // The reset sorts the mods and enables them, except _extra with its leading underscore. The
  // expected order ignores case: by bytes Zeta would come first, since 'Z' is 0x5A, '_' 0x5F and
  // 'a' 0x61.
  mods.edit = {mod("Zeta", false), mod("_extra", true), mod("alpha", false)};
  cheat_tab.edit = {0, 1, 0};
  action_profile before = acts().edit;
  reset_section(6);
  ASSERT_EQ(mods.edit.size(), 3u);
  EXPECT_STREQ(mods.edit[0].name, "_extra");
  EXPECT_EQ(mods.edit[0].enabled, 0);
  EXPECT_STREQ(mods.edit[1].name, "alpha");
  EXPECT_EQ(mods.edit[1].enabled, 1);
  EXPECT_STREQ(mods.edit[2].name, "Zeta");
  EXPECT_EQ(mods.edit[2].enabled, 1);
  reset_section(7);
  EXPECT_EQ(cheat_tab.edit, (std::vector<uint8_t>{1, 1, 1}));
  reset_section(2);
  EXPECT_EQ(memcmp(&before, &acts().edit, sizeof before), 0);  // the game actions are left alone
}

// Row keys and labels are compared in order, so Cancel has to stay first in the confirmation
// dialogs. The view 42 stands for an unknown one, which still gets a Cancel row to leave by.
TEST_F(SettingsViews, DialogRows) {
  bool open = true;
  struct Case {
    int view;
    bool changed;
    std::vector<std::string> keys;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {VIEW_UNSAVED, true, {"dialog.cancel", "dialog.save", "dialog.discard"}, {"Cancel", "Save and close", "Discard and close"}},
      {VIEW_EXIT, false, {"dialog.cancel", "dialog.exit"}, {"Cancel", "Exit game"}},
      {VIEW_EXIT, true, {"dialog.cancel", "dialog.exit", "dialog.discard"}, {"Cancel", "Save and exit", "Exit without saving"}},
      {VIEW_RESTART, false, {"dialog.cancel", "dialog.restart"}, {"Cancel", "Save and restart"}},
      {VIEW_RESET, false, {"dialog.cancel", "dialog.reset"}, {"Cancel", "Reset"}},
      {VIEW_MOVE, false, {"move.accept", "move.cancel"}, {"Accept", "Cancel"}},
      {VIEW_CHANGELOG, false, {"changelog.back"}, {"Back"}},
      {VIEW_OFFLINE, false, {"offline.remove", "offline.back"}, {"Remove friends", "Back"}},
      {42, false, {"dialog.cancel"}, {"Cancel"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << c.view);
    s.working = s.baseline;
    // Flips one bit so that working differs from baseline, which is what adds the discard row to
    // the exit dialog.
    if (c.changed) s.working.VSync ^= 1;
    s.view = c.view;
    std::vector<Row> rows = rows_for_view(&open);
    std::vector<std::string> keys, labels;
    for (const Row &r : rows) keys.push_back(r.key), labels.push_back(r.label);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(labels, c.labels);
  }
  // An entry whose text was changed counts as a change for the exit dialog.
  s.working = s.baseline;
  // The settings are equal again here, so the label Save and exit can come only from the edited
  // entry text that lies beneath the dialog.
  keyboard("T", "old", 20, [](const std::string &, std::string &) { return true; });
  s.entry_text = "new";
  push(VIEW_EXIT, "dialog.cancel");
  EXPECT_EQ(rows_for_view(&open)[1].label, "Save and exit");

  // Cancel pops; Move's Cancel puts the window back.
  state_reset_for_test();
  s.working = s.baseline = config_defaults();
  // Cancel has to copy move_origin back, turning 300 into 10, and request a new placement.
  s.custom_pos[0] = 300, s.move_origin[0] = 10;
  push(VIEW_MOVE, "move.accept");
  rows_for_view(&open)[1].activate();
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_EQ(s.custom_pos[0], 10);
  EXPECT_TRUE(s.place_pending);
  push(VIEW_RESET, "dialog.cancel");
  rows_for_view(&open)[0].activate();
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_TRUE(open);
}

TEST_F(SettingsViews, Titles) {
  struct Case {
    int view;
    const char *title;
  };
  const Case cases[] = {
      {VIEW_UNSAVED, "Unsaved changes"}, {VIEW_EXIT, "Exit game?"},  {VIEW_RESTART, "Restart game?"},
      {VIEW_RESET, "Reset this tab?"},   {VIEW_MOVE, "Move menu"},   {VIEW_CONFLICTS, "Mod conflicts"},
      {VIEW_KEYBINDS, "Keybinds"},       {VIEW_OFFLINE, "Offline friends"},
      {VIEW_CHANGELOG, "What's new in 0.20.5.1-linux"}, {VIEW_ACTIONS, "Game actions: Controller"},
  };
  for (const Case &c : cases) {
    s.view = c.view;
    EXPECT_EQ(view_title(), c.title) << c.view;
  }
  s.view = VIEW_CAPTURE;
  s.capture_target = 19;
  EXPECT_EQ(view_title(), "Press a key or mouse button for Left stick click (Esc: cancel)");
  s.capture_target = -2;
  EXPECT_EQ(view_title(), "Press the key for Pause/Suspend (Esc: cancel)");
  s.capture_target = -1;
  EXPECT_EQ(view_title(), "Press the key for chat (Esc: cancel)");
  // capture_target is still -1 from the lines above, so this also shows that an action being
  // captured takes precedence in the title.
  acts().capture_action = 6;
  acts().capture_row = -1;
  acts().device = 1;
  EXPECT_EQ(view_title(), std::string("Press a key or mouse button for: ") + act_label(6) + " (Esc: cancel)");
  acts().device = 0;
  acts().layout = 1;
  EXPECT_EQ(tab_defs().size(), 2u);
  acts().layout = 2;
  acts().device = 1;
  EXPECT_EQ(tab_defs().size(), 4u);
  // An index out of range is clamped when the tab is read, and the corrected value is stored: with
  // four tabs 9 becomes 3, and -4 becomes 0. Stepping wraps instead, from 3 to 0 and back.
  acts().tab = 9;
  EXPECT_EQ(tab_kind(), 3);
  EXPECT_EQ(acts().tab, 3);
  tab_step(1);
  EXPECT_EQ(acts().tab, 0);
  tab_step(-1);
  EXPECT_EQ(acts().tab, 3);
  EXPECT_EQ(s.focus, "act.tab");
  acts().tab = -4;
  EXPECT_EQ(tab_kind(), 0);
}

TEST_F(SettingsViews, TextEntry) {
  // The callback judges the text on Enter: false keeps the entry open and shows the message, true
  // closes it. The limit of 8 counts bytes.
  keyboard("Name", "ab", 8, [](const std::string &text, std::string &message) {
    if (text == "bad") {
      message = "refused";
      return false;
    }
    return true;
  });
  bool open = true;
  std::vector<Row> rows = rows_for_view(&open);
  // The 43 keys of the grid and six more rows. Digits fill the first ten places, so the letters
  // start at row 10.
  ASSERT_EQ(rows.size(), 49u);
  EXPECT_EQ(rows[10].label, "a");
  EXPECT_EQ(rows[42].label, "@");
  s.caps = true;
  // The labels are set when the rows are built, so a change of caps shows after building them
  // again. Digits and the underscore keep their form.
  rows = rows_for_view(&open);
  EXPECT_EQ(rows[10].label, "A");
  EXPECT_EQ(rows[0].label, "1");
  EXPECT_EQ(rows[40].label, "_");
  rows[10].activate();
  EXPECT_EQ(s.entry_text, "abA");
  EXPECT_EQ(entry_shown(), "abA|");

  // UTF-8: a three-byte and a four-byte character, Backspace and Delete by character, moves by character.
  s.entry_text.clear();
  s.cursor = 0;
  insert("\xe4\xb8\xad");  // 中
  insert("\xf0\x9f\x98\x80");  // 😀
  // 3 + 4 bytes, one below the limit, so both characters fitted. Backspace then removes four bytes
  // at once, and l1 moves the cursor from 3 to 0.
  EXPECT_EQ(s.entry_text.size(), 7u);
  PanelInput in{};
  in.backspace = true;
  entry_keys(in);
  EXPECT_EQ(s.entry_text, "\xe4\xb8\xad");
  in = PanelInput{};
  in.l1 = true;
  entry_keys(in);
  EXPECT_EQ(s.cursor, 0u);
  in = PanelInput{};
  in.del = true;
  entry_keys(in);
  EXPECT_EQ(s.entry_text, "");
  // The room left: a piece that does not fit is refused whole.
  insert("12345");
  s.status = "kept";
  // 5 + 4 bytes would pass the limit of 8, so nothing is inserted and the status stays. The next
  // piece fills the room exactly, and success clears the status.
  insert("6789");
  EXPECT_EQ(s.entry_text, "12345");
  EXPECT_EQ(s.status, "kept");
  insert("678");
  EXPECT_EQ(s.entry_text, "12345678");
  EXPECT_EQ(s.status, "");
  // Invalid UTF-8 goes in as it is and is never split by the moves.
  s.entry_text = "\x80\x80";
  s.cursor = 2;
  in = PanelInput{};
  in.backspace = true;
  entry_keys(in);
  EXPECT_EQ(s.entry_text, "");
  // Ctrl+A then a key replaces the whole text.
  s.entry_text = "abc";
  s.cursor = 3;
  in = PanelInput{};
  // The selection has to last from this call to the next, where the typed text replaces it.
  in.ctrl_a = true;
  entry_keys(in);
  in = PanelInput{};
  in.typed = "z";
  entry_keys(in);
  EXPECT_EQ(s.entry_text, "z");
  // Enter: refused keeps the entry with the message; accepted pops.
  s.entry_text = "bad";
  in = PanelInput{};
  in.enter = true;
  entry_keys(in);
  EXPECT_EQ(s.view, VIEW_ENTRY);
  EXPECT_EQ(s.status, "refused");
  s.entry_text = "good";
  // in still has enter set, so this is a second Enter on the new text.
  entry_keys(in);
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_EQ(utf8_of_unit(0xE9), "\xc3\xa9");
  EXPECT_EQ(utf8_of_unit(0xD83D), "\xef\xbf\xbd");  // half of a pair: the replacement character
}

// The first line must equal the running version exactly, apart from one carriage return at its
// end; otherwise the changelog is empty. A new version number means updating these cases.
TEST_F(SettingsViews, ChangelogFiles) {
  struct Case {
    const char *what;
    std::string file;  // empty: no file
    std::string expect;
  };
  const Case cases[] = {
      {"LF", "0.20.5.1-linux\n- one\n", "- one\n"},
      {"CRLF: the version's CR goes, later ones stay", "0.20.5.1-linux\r\n- one\r\n", "- one\r\n"},
      {"the version and a blank", "0.20.5.1-linux \n- one\n", ""},
      {"no line feed", "0.20.5.1-linux", ""},
      {"another version", "0.20.5.0-linux\n- one\n", ""},
      {"the iOS version", "0.20.5.1-ios\n- one\n", ""},
      {"missing", "", ""},
  };
  char cwd[4096];
  // The changelog is opened relative to the working directory, so each case moves into its own
  // folder and returns before temp_dir goes out of scope.
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir t;
    mkdir((t / "update").c_str(), 0755);
    if (!c.file.empty()) write_file(t / "update/changelog.txt", c.file);
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    // Drops the text remembered from the previous case, or its file would answer for this one.
    changelog_reset_for_test();
    EXPECT_EQ(changelog(), c.expect);
    // Read once: a later change of the file is not seen.
    write_file(t / "update/changelog.txt", "0.20.5.1-linux\nnew\n");
    EXPECT_EQ(changelog(), c.expect);
    std::vector<Row> rows;
    changelog_row(rows);
    EXPECT_EQ(rows.size(), c.expect.empty() ? 0u : 1u);
    ASSERT_EQ(chdir(cwd), 0);
  }
  changelog_reset_for_test();

  // A tab counts as four columns, and the indent is (columns + 2) / 4 rounded down. Blank lines
  // become gaps, and the final line feed adds no seventh line.
  std::vector<ChangelogLine> lines = changelog_layout("Title\n\n  - two\n\t\t- deep\n   \nend\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_FALSE(lines[0].gap);
  EXPECT_EQ(lines[0].indent, 0);
  EXPECT_TRUE(lines[1].gap);
  EXPECT_EQ(lines[2].indent, 1);  // (2 + 2) / 4
  EXPECT_TRUE(lines[2].bullet);
  EXPECT_EQ(lines[2].text, "two");
  EXPECT_EQ(lines[3].indent, 2);  // two tabs: (8 + 2) / 4
  EXPECT_TRUE(lines[4].gap);
  EXPECT_EQ(lines[5].text, "end");
  EXPECT_EQ(changelog_layout(" x")[0].indent, 0);  // (1 + 2) / 4
  // The first step is 25, so 90 + 25 stops at the maximum of 100, and 10 - 25 stops at 0. The last
  // argument moves by 45 even with 0 as the fourth argument.
  EXPECT_FLOAT_EQ(changelog_scroll(0, 100, 10, 0.1f, 50, 1, 0), 25);
  EXPECT_FLOAT_EQ(changelog_scroll(90, 100, 10, 0.1f, 50, 1, 0), 100);
  EXPECT_FLOAT_EQ(changelog_scroll(50, 100, 10, 0, 50, 0, -1), 5);
  EXPECT_FLOAT_EQ(changelog_scroll(10, 100, 10, 0.1f, 50, -1, 0), 0);
}

// The paste reads the clipboard on the main loop: from the panel's thread it waits for the next drain.
TEST_F(SettingsViews, PasteWaitsForTheMainLoop) {
  // The dummy driver needs no display. It has to be chosen before the video subsystem starts,
  // because SDL picks its driver then.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  mainq_set_main_thread();
  ASSERT_EQ(SDL_SetClipboardText("pasted \xe4\xb8\xad"), 0) << SDL_GetError();
  keyboard("T", "", 50, nullptr);
  std::atomic<bool> done{false};
  std::thread panel([&] {
    paste_clipboard();
    done = true;
  });
  // The drain has to run before the join: paste_clipboard waits for this thread to do the reading,
  // so joining first would block both. The deadline bounds the draining.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) mainq_drain();
  panel.join();
  EXPECT_EQ(s.entry_text, "pasted \xe4\xb8\xad");
  // The entry holds 10 of its 50 bytes, so a piece of 60 is refused whole.
  SDL_SetClipboardText(std::string(60, 'x').c_str());
  paste_clipboard();  // on the main thread: at once; longer than the room: nothing
  EXPECT_EQ(s.entry_text, "pasted \xe4\xb8\xad");
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
