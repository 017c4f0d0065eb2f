// The settings panel's window in a headless ImGui 1.86 context, driven through the frame's input record:
// open, change, Back and the dialogs, F1, the save shortcut, activation, the flags, folder picks; and its
// pure pieces: placement, tabs per row, values cut on whole characters, help texts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "game/game_constants.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/settings_fixture.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"
#include "ui/settings_text.h"

using namespace sp;

namespace {

class SettingsFrame : public testing::Test {
 protected:
  temp_dir t;
  std::string ini;
  bool open = true;

  void SetUp() override {
    ini = t / "vornrecomp.ini";
    settings_user_folder(t, "[Display]\n");
    config_load();
    state_reset_for_test();
    settings_imgui_context(1280, 720);
    char drop[UI_PATH];
    ui_take_picked_folder(drop, sizeof drop);
  }
  void TearDown() override {
    bool closed = false;
    settings_panel(&closed);
    ImGui::DestroyContext();
    state_reset_for_test();
    settings_user_folder_end();
  }

  void frame(PanelInput in = PanelInput{}) {
    g_panel_input = in;
    ImGui::NewFrame();
    settings_panel(&open);
    ImGui::Render();
  }
  static PanelInput key(bool PanelInput::*field) {
    PanelInput in{};
    in.*field = true;
    return in;
  }
};

TEST_F(SettingsFrame, BackDialogDiscardAndReopen) {
  frame();
  ASSERT_TRUE(s.initialised);
  s.tab = 3;
  frame();
  int vsync = s.working.VSync;
  s.working.VSync ^= 1;
  frame();
  EXPECT_TRUE(settings_panel_dirty());
  frame(key(&PanelInput::back));
  EXPECT_TRUE(open);
  EXPECT_EQ(s.view, VIEW_UNSAVED);
  EXPECT_EQ(s.focus, "dialog.cancel");
  EXPECT_TRUE(settings_panel_confirming());
  PanelInput down{};
  down.vertical = 1;
  frame(down);
  frame(down);
  EXPECT_EQ(s.focus, "dialog.discard");
  frame(key(&PanelInput::activate));
  EXPECT_FALSE(open);
  frame();  // the closed call
  EXPECT_FALSE(s.initialised);
  EXPECT_FALSE(settings_panel_dirty());
  open = true;
  frame();
  EXPECT_EQ(s.working.VSync, vsync);
  EXPECT_EQ(s.tab, 3);  // the tab of the last visit
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_FALSE(settings_panel_confirming());
}

TEST_F(SettingsFrame, BackWithNothingToSaveCloses) {
  frame();
  frame(key(&PanelInput::back));
  EXPECT_FALSE(open);
  open = true;
  frame();
  frame();
  settings_panel_request_back();  // F1 through the overlay: the same as Back
  frame();
  EXPECT_FALSE(open);
}

TEST_F(SettingsFrame, SaveShortcutAndActivation) {
  frame();
  std::string before = read_file(ini);
  frame(key(&PanelInput::face_up));  // nothing to save
  EXPECT_EQ(read_file(ini), before);
  EXPECT_FALSE(s.saved);
  s.working.FPS = 90;
  frame(key(&PanelInput::ctrl_s));
  frame();
  EXPECT_TRUE(s.saved);
  EXPECT_NE(read_file(ini), before);
  EXPECT_EQ(s.focus, "reset");  // Save is disabled once saved
  frame();
  // The record's activation presses the focused row once, and it is not a save.
  frame(key(&PanelInput::activate));
  EXPECT_EQ(s.view, VIEW_RESET);
  EXPECT_EQ(s.stack.size(), 1u);
  EXPECT_TRUE(settings_panel_confirming());
  frame(key(&PanelInput::back));
  EXPECT_EQ(s.view, VIEW_MAIN);
  // Shoulder buttons switch tabs, wrapping.
  s.tab = 8;
  frame(key(&PanelInput::r1));
  EXPECT_EQ(s.tab, 0);
  frame(key(&PanelInput::l1));
  EXPECT_EQ(s.tab, 8);
}

// A press on the tab bar that moves past ImGui's drag threshold detaches the window and moves it.
TEST_F(SettingsFrame, DragDetaches) {
  frame();
  frame();
  ImGuiWindow *w = ImGui::FindWindowByName("Settings##main");
  ASSERT_NE(w, nullptr);
  ImVec2 at(w->Pos.x + w->Size.x / 2, w->Pos.y + 4), pos = w->Pos;
  ImGuiIO &io = ImGui::GetIO();
  io.MousePos = at;
  io.MouseDown[0] = true;
  frame();
  io.MousePos = ImVec2(at.x + 2, at.y + 1);  // within the threshold: nothing yet
  frame();
  EXPECT_FALSE(s.detached);
  io.MousePos = ImVec2(at.x + 40, at.y + 30);
  frame();
  EXPECT_TRUE(s.detached);
  EXPECT_FLOAT_EQ(s.custom_pos[0], pos.x + 40);
  EXPECT_FLOAT_EQ(s.custom_pos[1], pos.y + 30);
  frame();
  EXPECT_FLOAT_EQ(w->Pos.x, pos.x + 40);
  io.MouseDown[0] = false;
  frame();
  EXPECT_EQ(s.drag_mode, 0);
  EXPECT_TRUE(s.detached);
  // Move menu, then Back (Escape) in its view: the window goes back where the move began.
  s.move_origin[0] = s.custom_pos[0], s.move_origin[1] = s.custom_pos[1];
  push(VIEW_MOVE, "move.accept");
  PanelInput right{};
  right.horizontal = 1;
  frame(right);
  EXPECT_FLOAT_EQ(s.custom_pos[0], s.move_origin[0] + 16);
  frame(key(&PanelInput::back));
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_FLOAT_EQ(s.custom_pos[0], s.move_origin[0]);
}

TEST_F(SettingsFrame, FolderPicks) {
  frame();
  struct Case {
    int kind;
    std::string path;
    bool stored;
  };
  const Case cases[] = {
      {UI_PICK_SAVE, "/" + std::string(254, 'a'), true},
      {UI_PICK_BACKUP, "/" + std::string(255, 'b'), false},
      {UI_PICK_SAVE, "/" + std::string(299, 'c'), false},
      {UI_PICK_BACKUP, "/games/save;x", false},
      {UI_PICK_BACKUP, "/games/backups", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 20));
    Config before = s.working;
    const char *files[] = {c.path.c_str(), nullptr};
    folder_picked((void *)(intptr_t)c.kind, files, 0);  // as the picker's thread hands it over
    frame();
    const char *field = c.kind == UI_PICK_SAVE ? s.working.SaveLocation : s.working.BackupLocation;
    if (c.stored) {
      EXPECT_EQ(std::string(field), c.path);
    } else {
      EXPECT_EQ(memcmp(&before, &s.working, sizeof before), 0);
    }
  }
}

TEST_F(SettingsFrame, FlagsOfTheViews) {
  frame();
  for (int view : {VIEW_UNSAVED, VIEW_EXIT, VIEW_RESTART, VIEW_RESET, VIEW_ENTRY, VIEW_MOVE}) {
    push(view, "dialog.cancel");
    frame();
    EXPECT_EQ(settings_panel_confirming(), view >= VIEW_UNSAVED && view <= VIEW_RESET) << view;
    pop();
  }
  // An open entry with a changed text counts as unsaved.
  std::vector<Row> rows;
  text(rows, "server", "Hub server", s.working.Server, sizeof s.working.Server, "", "Server");
  rows[0].activate();
  PanelInput typed{};
  typed.typed = "x";
  frame(typed);
  EXPECT_EQ(s.entry_text, "x");
  EXPECT_TRUE(settings_panel_dirty());
  s.working.Theme = 2;
  EXPECT_EQ(settings_panel_theme(), 2);  // the working copy's, while open
  s.working.Language = 3;
  EXPECT_EQ(settings_panel_language(), 3);
  bool closed = false;
  settings_panel(&closed);
  EXPECT_EQ(settings_panel_language(), config_editable().Language);
  EXPECT_FALSE(settings_panel_take_forge());
}

// The window named by `name`, or the child whose name holds it; null when it was not drawn last frame.
ImGuiWindow *drawn(const char *name) {
  for (ImGuiWindow *w : GImGui->Windows)
    if (strstr(w->Name, name) && w->WasActive) return w;
  return nullptr;
}

// The game actions view brings the diagram's window: beside the panel on a wide viewport, above it on a
// narrow tall one, none in the main view; the window is never the navigation's.
TEST_F(SettingsFrame, DiagramWindowPlaces) {
  struct Case {
    float vw, vh;
    int mode;
  };
  for (Case c : {Case{1920, 1080, 2}, Case{800, 700, 3}, Case{800, 500, 1}}) {
    SCOPED_TRACE(c.vw);
    ImGui::GetIO().DisplaySize = ImVec2(c.vw, c.vh);
    s.view = VIEW_MAIN;
    frame();
    frame();
    EXPECT_EQ(drawn("Settings##bind"), nullptr);
    push(VIEW_ACTIONS, "bind.back");
    frame();
    frame();
    ImGuiWindow *panel = drawn("Settings##main"), *bind = drawn("Settings##bind");
    ASSERT_NE(panel, nullptr);
    float font = ImGui::GetFontSize(), margin = std::min(c.vw * 0.025f, 16.0f), gap = std::max(0.6f * font, 6.0f);
    float none[2] = {0, 0};
    Placement p = placement(c.vw, c.vh, font, true, none, false, 0);
    ASSERT_EQ(p.mode, c.mode);
    if (c.mode == 1) {
      EXPECT_EQ(bind, nullptr);
      continue;
    }
    ASSERT_NE(bind, nullptr);  // (places to within a pixel: ImGui puts windows on whole pixels)
    EXPECT_TRUE(bind->Flags & ImGuiWindowFlags_NoNav);
    EXPECT_NE(GImGui->NavWindow, bind);
    if (c.mode == 2) {
      EXPECT_NEAR(bind->Pos.x, panel->Pos.x + panel->Size.x + gap, 1);
      EXPECT_NEAR(bind->Pos.y, panel->Pos.y, 1);
      EXPECT_NEAR(bind->Size.x, p.diagram_w, 1);
      EXPECT_NEAR(panel->Pos.x, (c.vw - p.panel_w - gap - p.diagram_w) / 2, 1);  // both centred together
    } else {
      EXPECT_NEAR(bind->Pos.y, margin, 1);
      EXPECT_NEAR(bind->Pos.x, panel->Pos.x, 1);
      EXPECT_NEAR(bind->Size.y, p.diagram_h, 1);
      EXPECT_NEAR(panel->Pos.y, margin + p.diagram_h + gap, 1);
    }
    pop();
  }
}

// The changelog scrolls in a region of its own as tall as the room above the Back row; pages and held
// directions move it, clamped at its ends.
TEST_F(SettingsFrame, ChangelogRegionScrolls) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  mkdir((t / "update").c_str(), 0755);
  std::string notes = std::string(VORN_VERSION) + "\n";
  for (int i = 0; i < 200; i++) notes += "- change " + std::to_string(i) + "\n";
  write_file(t / "update/changelog.txt", notes);
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  changelog_reset_for_test();
  frame();
  push(VIEW_CHANGELOG, "changelog.back");
  frame();
  frame();
  ImGuiWindow *region = drawn("##changelog");
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(region->Flags & ImGuiWindowFlags_NoNav);
  float font = ImGui::GetFontSize();
  EXPECT_GE(region->Size.y, 6 * font);
  EXPECT_LE(region->Pos.y + region->Size.y, 720 - 16 - 2 * font);  // the Back row still shows
  EXPECT_GT(region->ScrollMax.y, 0);
  PanelInput page{};
  page.pages = 1;
  frame(page);
  frame();
  EXPECT_NEAR(region->Scroll.y, 0.9f * region->Size.y, 1);
  PanelInput held{};
  held.held = -1;
  float before = region->Scroll.y;
  frame(held);
  frame();
  EXPECT_NEAR(region->Scroll.y, before - 25 * font / 60, 1);  // ImGui scrolls by whole pixels
  page.pages = 1000;
  frame(page);
  frame();
  EXPECT_NEAR(region->Scroll.y, region->ScrollMax.y, 0.5);
  EXPECT_EQ(s.focus, "changelog.back");
  ASSERT_EQ(chdir(cwd), 0);
  changelog_reset_for_test();
}

// Every tab and view drawn in each language: every text the panel asks to translate has its entry (the
// tables hold the texts that stay as written too), so a misspelt text at a call site fails here.
std::vector<std::string> g_misses;
void note_miss(int language, const char *text) {
  g_misses.push_back(std::to_string(language) + " " + text);
}

TEST_F(SettingsFrame, EveryTextHasItsTranslation) {
  settings_text_set_miss_hook(note_miss);
  g_misses.clear();
  for (int language = 1; language <= 3; language++) {
    frame();
    s.working.Language = language;
    for (int tab = 0; tab < 9; tab++) {
      s.tab = tab;
      s.focus.clear();
      for (int i = 0; i < 40; i++) {  // every row focused once, so every help text is asked for
        PanelInput down{};
        down.vertical = 1;
        frame(down);
      }
    }
    s.tab = 0;
    for (int view = 1; view <= 12; view++) {
      push(view, "dialog.cancel");
      frame();
      frame();
      pop();
    }
  }
  settings_text_set_miss_hook(nullptr);
  // What may go without an entry: the lines of the settings file's own help, which the help area asks for
  // line by line (their defaults and value lists, and in Spanish the help itself, stay as written), and
  // the product names and the controller's button names that title keybinds. A text a row asks for is in
  // none of these.
  std::set<std::string> allowed = {"MSAA", "FXAA", "FSR", "A", "B", "X", "Y", "L", "R", "ZL", "ZR"};
  for (int i = 0; i < g_nsettings; i++) {
    std::string first(g_settings[i].key, strcspn(g_settings[i].key, "|"));
    char help[2048];
    if (!config_help(first.c_str(), help, sizeof help)) continue;
    for (const char *line = help; *line;) {
      size_t n = strcspn(line, "\n");
      std::string text(line, n);
      allowed.insert(text.rfind("Default: ", 0) == 0 ? text.substr(9) : text);
      line += n + (line[n] ? 1 : 0);
    }
  }
  std::string unexpected;
  for (const std::string &m : g_misses) {
    std::string text = m.substr(2);
    bool spanish_only = m[0] == '1' && settings_text_zh(text.c_str()) != text.c_str();
    if (allowed.count(text) || spanish_only) continue;
    if (unexpected.find(m + "\n") == std::string::npos) unexpected += m + "\n";
  }
  EXPECT_EQ(unexpected, "");
}

TEST(SettingsFramePieces, Placement) {
  struct Case {
    float vw, vh;
    bool diagram;
    float custom_w;
    bool custom_pos;
    int mode;
    float panel_w;
  };
  const float font = 13;
  const Case cases[] = {
      {1920, 1080, false, 0, false, 0, 56 * font},
      {600, 400, false, 0, false, 0, 600 - 2 * 15},
      {1920, 1080, true, 0, false, 2, 56 * font},   // room for 72 fonts of diagram: the panel keeps its width
      {1000, 800, true, 0, false, 2, 40 * font},    // the panel narrows to 40 fonts to make room
      {800, 700, true, 0, false, 3, 56 * font},     // no room beside, tall enough: above
      {800, 500, true, 0, false, 1, 56 * font},     // neither: inside
      {1920, 1080, true, 1000, false, 2, 56 * font}, // a custom size leaves room beside
      {1920, 1080, true, 1500, false, 1, 56 * font}, // a custom size too wide: inside, never above
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.vw << "x" << c.vh << (c.diagram ? " diagram" : ""));
    float custom[2] = {c.custom_w, c.custom_w ? 600.0f : 0.0f};
    Placement p = placement(c.vw, c.vh, font, c.diagram, custom, c.custom_pos, 0);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_NEAR(p.panel_w, c.panel_w, 0.01);
  }
  EXPECT_EQ(tabs_per_row(50 * 13 + 4.2f * 13 - 1, 13), 5);
  EXPECT_EQ(tabs_per_row(50 * 13 + 4.2f * 13 + 1, 13), 9);
}

TEST(SettingsFramePieces, ValueCut) {
  auto bytes = [](const std::string &v) { return (float)v.size(); };
  EXPECT_EQ(fit_value("short", 10, bytes), "short");
  EXPECT_EQ(fit_value("abcdefghijkl", 8, bytes), "abcde...");
  std::string han = "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad";  // three 3-byte characters
  EXPECT_EQ(fit_value(han, 8, bytes), "\xe4\xb8\xad...");   // never part of a character
  EXPECT_EQ(fit_value(han, 2, bytes), "...");
}

TEST(SettingsFramePieces, HelpTexts) {
  Row own;
  own.help = "Own help";
  own.ini = "VSync";
  EXPECT_EQ(help_text(own), "Own help");
  Row none;
  EXPECT_EQ(help_text(none), "");
  Row unknown;
  unknown.ini = "NoSuchSetting";
  EXPECT_EQ(help_text(unknown), "");
  Row vsync;
  vsync.ini = "VSync";
  char buffer[2048];
  ASSERT_TRUE(config_help("VSync", buffer, sizeof buffer));
  std::string want;
  for (const char *p = buffer; *p;) {
    const char *lf = strchr(p, '\n');
    std::string line = lf ? std::string(p, lf) : std::string(p);
    if (!want.empty()) want += '\n';
    want += line.rfind("Default: ", 0) == 0 ? std::string(tr("Default")) + ": " + tr(line.c_str() + 9) : tr(line.c_str());
    p = lf ? lf + 1 : p + line.size();
  }
  EXPECT_EQ(help_text(vsync), want);
  EXPECT_NE(want.find("Default: "), std::string::npos);
}

}  // namespace
