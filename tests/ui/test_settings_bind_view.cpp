// The binding editor view with the real diagram inside the settings panel's headless frames: each frame's
// diagram request is copied (chips per input, conflicts, lit inputs, hint) for tables of (layout, device,
// tab, profile, focus); clicks go in as the mouse's own events at the centre of an input's shape.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "input/act_live.h"
#include "input/host_input.h"
#include "shell/ui.h"
#include "ui/settings_fixture.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"
#define key_reserved bv_key_reserved_unused
#include "ui/binding_view.h"
#undef key_reserved

using namespace sp;

namespace {

// What the last frame asked the diagram for, with a copy of the request whose pointers point into it.
struct Seen {
  int frames = 0;
  int kind = -1;
  std::map<int, std::vector<std::string>> chips;
  std::map<int, bool> conflict;
  std::vector<std::string> selected;
  std::vector<int> focused, hovered;
  bool has_hint = false;
  std::string hint;
  BVParams params;
  std::deque<std::string> labels;
  std::vector<BVAction> actions;
  std::vector<BVInput> inputs;
  float x = 0, y = 0, w = 0;
};
Seen g_seen;

void keep(const BVParams &p, float x, float y, float w) {
  Seen &s = g_seen;
  int frames = s.frames + 1;
  s = Seen{};
  s.frames = frames;
  s.kind = p.kind;
  size_t total = 0;
  for (int i = 0; i < p.input_count; i++) total += (size_t)p.inputs[i].count;
  s.actions.reserve(total);
  for (int i = 0; i < p.input_count; i++) {
    const BVInput &in = p.inputs[i];
    size_t first = s.actions.size();
    for (int j = 0; j < in.count; j++) {
      s.chips[in.code].push_back(in.actions[j].label);
      if (in.actions[j].selected) s.selected.push_back(in.actions[j].label);
      s.labels.push_back(in.actions[j].label);
      s.actions.push_back({in.actions[j].target, s.labels.back().c_str(), in.actions[j].selected});
    }
    s.inputs.push_back({in.code, s.actions.data() + first, in.count, in.conflict});
    s.conflict[in.code] = in.conflict;
  }
  s.focused.assign(p.focused, p.focused + p.focused_count);
  s.hovered.assign(p.hovered, p.hovered + p.hovered_count);
  s.has_hint = p.hint != nullptr;
  if (p.hint) s.hint = p.hint;
  s.params = p;
  s.params.inputs = s.inputs.data();
  s.params.focused = s.focused.data();
  s.params.hovered = s.hovered.data();
  s.params.held = nullptr;
  s.params.held_count = 0;
  s.params.hint = s.has_hint ? s.hint.c_str() : nullptr;
  s.x = x, s.y = y, s.w = w;
}

ActBinding keys(std::initializer_list<input_code> one_each) {
  ActBinding b;
  memset(&b, 0, sizeof b);
  b.set = 1;
  for (input_code c : one_each) {
    b.alt[b.count].n = 1;
    b.alt[b.count++].codes[0] = c;
  }
  return b;
}

bool has(const std::vector<std::string> &v, const std::string &x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class SettingsBindView : public testing::Test {
 protected:
  temp_dir t;
  bool open = true;

  void SetUp() override {
    settings_user_folder(t, "[Display]\n");
    config_load();
    state_reset_for_test();
    settings_imgui_context(1280, 720);
    g_seen = Seen{};
    g_bv_params_hook = keep;
    frame();  // the opening
    push(VIEW_ACTIONS, "act.enable");
    ActionEditor &e = acts();
    act_profile_defaults(&e.edit);
    e.device = 1;
    e.layout = e.edit.Layout = 2;
    e.tab = 0;
  }
  void TearDown() override {
    g_bv_params_hook = nullptr;
    bool closed = false;
    settings_panel(&closed);
    ImGui::DestroyContext();
    state_reset_for_test();
    settings_user_folder_end();
  }
  void frame() {
    g_panel_input = PanelInput{};
    ImGui::NewFrame();
    settings_panel(&open);
    ImGui::Render();
  }
  // A left click at the centre of an input's shape, through the mouse's own state over two frames.
  bool click(int code) {
    frame();
    ImVec2 c;
    if (!bv_input_center(g_seen.params, g_seen.w, code, &c)) return false;
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = ImVec2(g_seen.x + c.x, g_seen.y + c.y);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(-1, -1);
    return true;
  }
};

TEST_F(SettingsBindView, Chips) {
  const std::string dodge = short_label(act_label(ACT_DODGE)), attack_x = short_label(act_label(ACT_ATTACK_X)),
                    interact = short_label(act_label(ACT_INTERACT));
  const input_code pad_b = [] {
    input_code codes[16];
    return host_input_sw_sources(act_default_switch(ACT_DODGE), 0, codes, 16) > 0 ? codes[0] : 0;
  }();
  struct Case {
    const char *what;
    int layout, device, tab;
    std::function<void(action_profile &)> setup;
    const char *focus;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"no focus: nothing selected or lit, no hint", 2, 1, 0,
       [](action_profile &p) { p.set[1].table[0][ACT_DODGE] = keys({SDL_SCANCODE_H}); }, "act.enable",
       [&] {
         EXPECT_EQ(g_seen.chips[SDL_SCANCODE_H], (std::vector<std::string>{dodge, "Crouch"})) << "Crouch follows Dodge";
         EXPECT_FALSE(g_seen.conflict[SDL_SCANCODE_H]) << "one source";
         EXPECT_TRUE(g_seen.selected.empty());
         EXPECT_TRUE(g_seen.focused.empty());
         EXPECT_FALSE(g_seen.has_hint);
       }},
      {"the focused action selected, lit and named in the hint", 2, 1, 0,
       [](action_profile &p) { p.set[1].table[0][ACT_DODGE] = keys({SDL_SCANCODE_H, SDL_SCANCODE_J}); }, "act.Dodge",
       [&] {
         EXPECT_EQ(g_seen.selected, (std::vector<std::string>{dodge, dodge}));
         EXPECT_EQ(g_seen.focused, (std::vector<int>{SDL_SCANCODE_H, SDL_SCANCODE_J}));
         EXPECT_EQ(g_seen.hint, "Click to give it to: " + dodge);
         EXPECT_EQ(g_seen.kind, 1);
       }},
      {"Dodge and Interact on one input: no conflict", 2, 1, 0,
       [](action_profile &p) {
         p.set[1].table[0][ACT_DODGE] = keys({SDL_SCANCODE_H});
         p.set[1].table[0][ACT_INTERACT] = keys({SDL_SCANCODE_H});
         p.set[1].table[0][ACT_CROUCH] = keys({SDL_SCANCODE_J});  // else it follows Dodge, and clashes with Interact
       },
       "act.Dodge",
       [&] {
         EXPECT_TRUE(has(g_seen.chips[SDL_SCANCODE_H], dodge) && has(g_seen.chips[SDL_SCANCODE_H], interact));
         EXPECT_FALSE(g_seen.conflict[SDL_SCANCODE_H]);
       }},
      {"Dodge and Attack X on one input: a conflict", 2, 1, 0,
       [](action_profile &p) {
         p.set[1].table[0][ACT_DODGE] = keys({SDL_SCANCODE_H});
         p.set[1].table[0][ACT_ATTACK_X] = keys({SDL_SCANCODE_H});
       },
       "act.Dodge", [&] { EXPECT_TRUE(g_seen.conflict[SDL_SCANCODE_H]); }},
      {"a default input another action uses is not shown for the defaulted one", 2, 0, 0,
       [&](action_profile &p) { p.set[0].table[0][ACT_ATTACK_X] = keys({pad_b}); }, "act.Dodge",
       [&] {
         EXPECT_TRUE(has(g_seen.chips[(int)pad_b], attack_x));
         EXPECT_FALSE(has(g_seen.chips[(int)pad_b], dodge));
         EXPECT_EQ(g_seen.kind, 0);
       }},
      {"a default input nobody else uses is shown", 2, 0, 0, nullptr, "act.Dodge",
       [&] { EXPECT_TRUE(has(g_seen.chips[(int)pad_b], dodge)); }},
      {"the Keys tab in the Simple layout", 1, 1, 2, nullptr, "key.0",
       [] {
         std::vector<std::string> all;
         for (auto &c : g_seen.chips) all.insert(all.end(), c.second.begin(), c.second.end());
         EXPECT_TRUE(has(all, "Move forward") && has(all, "Walk") && has(all, "Item left") && has(all, "Chat key") &&
                     has(all, "Pause/Suspend"));
         EXPECT_FALSE(has(all, "A") || has(all, "D-pad up"));
         EXPECT_EQ(g_seen.selected, std::vector<std::string>{"Move forward"});
         EXPECT_EQ(g_seen.hint, "Click to give it to: Move forward");
       }},
      {"an unknown chat key name gives no chip", 2, 1, 3, [](action_profile &) {
         snprintf(s.working.ChatKey, sizeof s.working.ChatKey, "NoSuchKey");
       }, "chat.key",
       [] {
         for (auto &c : g_seen.chips) EXPECT_FALSE(has(c.second, "Chat key"));
         EXPECT_TRUE(g_seen.focused.empty());
         EXPECT_EQ(g_seen.hint, "Click to give it to: Chat key");
       }},
      {"a Simple row", 1, 1, 0,
       [](action_profile &p) {
         ActBinding h = keys({SDL_SCANCODE_H});
         act_row_set(&p, 1, 3, &h);
       },
       "act.row.Dodge",
       [&] {
         EXPECT_TRUE(has(g_seen.chips[SDL_SCANCODE_H], "Dodge / roll"));
         EXPECT_EQ(g_seen.focused, std::vector<int>{SDL_SCANCODE_H});
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ActionEditor &e = acts();
    act_profile_defaults(&e.edit);
    s.working = s.baseline;
    e.layout = e.edit.Layout = c.layout;
    e.device = c.device;
    e.tab = c.tab;
    if (c.setup) c.setup(e.edit);
    s.focus = c.focus;
    s.focus_changed = true;
    int before = g_seen.frames;
    frame();
    frame();
    ASSERT_GT(g_seen.frames, before) << "the diagram was drawn";
    c.check();
  }
  EXPECT_EQ(short_label("Attack X / draw weapon (X)"), "Attack X / draw weapon");
  EXPECT_EQ(short_label("Item bar: next item, L held (A)"), "Item bar");
  EXPECT_EQ(short_label("D-pad up"), "D-pad up");
  EXPECT_EQ(short_label("Sprint (R) more"), "Sprint (R) more");
}

TEST_F(SettingsBindView, Clicks) {
  ActionEditor &e = acts();
  // No row of a bindable kind has the focus: only the message.
  s.focus = "act.enable";
  s.focus_changed = true;
  ASSERT_TRUE(click(SDL_SCANCODE_G));
  EXPECT_EQ(s.status, "Select a row of the list first, then click the input for it.");
  EXPECT_EQ(e.edit.set[1].table[0][ACT_DODGE].set, 0u);
  // The focused action gets the input; a refused one leaves the take's message.
  s.focus = "act.Dodge";
  s.focus_changed = true;
  ASSERT_TRUE(click(SDL_SCANCODE_G));
  EXPECT_EQ(e.edit.set[1].table[0][ACT_DODGE].count, 1u);
  EXPECT_EQ(e.edit.set[1].table[0][ACT_DODGE].alt[0].codes[0], (input_code)SDL_SCANCODE_G);
  EXPECT_EQ(e.capture_action, -1);
  ASSERT_TRUE(click(SDL_SCANCODE_F1));
  EXPECT_EQ(e.edit.set[1].table[0][ACT_DODGE].count, 1u) << "the diagram keeps the program's own keys unclickable";
  // A keybind on the Keys tab; the pause key refuses Return with the take's message.
  e.tab = 3;
  s.focus = "pause.key";
  s.focus_changed = true;
  ASSERT_TRUE(click(SDL_SCANCODE_RETURN));
  EXPECT_EQ(s.status, "That key can't be used.");
  EXPECT_STREQ(s.working.PauseKey, "Pause");
  s.focus = "key.2";
  s.focus_changed = true;
  ASSERT_TRUE(click(SDL_SCANCODE_J));
  EXPECT_EQ(s.working.Keybinds[2][0], SDL_SCANCODE_J);
  EXPECT_EQ(s.capture_target, -1);
  // During a capture the click is the press; a left click over the diagram stays a click.
  e.tab = 0;
  s.focus = "act.Dodge";
  action_capture(ACT_DODGE, true);
  frame();
  ASSERT_EQ(s.view, VIEW_CAPTURE);
  ImVec2 c;
  ASSERT_TRUE(bv_input_center(g_seen.params, g_seen.w, SDL_SCANCODE_K, &c));
  ImGui::GetIO().MousePos = ImVec2(g_seen.x + c.x, g_seen.y + c.y);
  frame();
  EXPECT_FALSE(settings_panel_mouse(1)) << "the pointer is the diagram's";
  EXPECT_TRUE(settings_panel_mouse(3));
  captured_key = -1;
  ASSERT_TRUE(click(SDL_SCANCODE_K));
  frame();  // the diagram beside the panel is drawn after the rows: the next frame's capture takes the click
  EXPECT_EQ(s.view, VIEW_ACTIONS);
  EXPECT_EQ(e.edit.set[1].table[0][ACT_DODGE].count, 2u);
  EXPECT_EQ(e.edit.set[1].table[0][ACT_DODGE].alt[1].codes[0], (input_code)SDL_SCANCODE_K);
}

TEST(SettingsBindViewPieces, TabWidths) {
  // Room enough: each label and 1.6 fonts (the strip keeps 4.6 fonts for the shoulder hints).
  std::vector<float> natural = tab_widths({30, 50, 20}, 1000, 10);
  EXPECT_EQ(natural, (std::vector<float>{46, 66, 36}));
  // Too narrow: every tab by one factor, room / (sum of natural widths and gaps), the gaps kept.
  std::vector<float> shrunk = tab_widths({30, 50, 20}, 46 + 100, 10);
  float factor = 100.0f / (46 + 66 + 36 + 3 * 4);
  ASSERT_EQ(shrunk.size(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_NEAR(shrunk[i], natural[i] * factor, 1e-4) << i;
  EXPECT_EQ(tab_widths({30}, 10, 10), std::vector<float>{0}) << "no room at all";
}

// A panel too narrow for the diagram beside it draws the diagram inside, where the tabs' natural widths do
// not fit the strip: as drawn (the blue theme's opaque fills in the panel's draw list), every tab is its
// natural width times one factor, the tabs keep their gaps and lie between the shoulder hints, and each
// label lies within its tab, one wider than the tab's inner width drawn at a font size shrunk to fit it.
TEST_F(SettingsBindView, TabsOverflowingANarrowPanel) {
  settings_imgui_context(320, 400);
  s.working.Theme = 1;
  for (int i = 0; i < 3; i++) frame();
  // Back to the panel's top (the strip on the screen), no row kept in view.
  s.focus.clear();
  s.focus_frames = 0;
  s.scroll_pending = true;
  s.scroll_y = 0;
  frame();
  frame();
  ASSERT_EQ(ImGui::FindWindowByName("Settings##main")->Scroll.y, 0);
  ImGuiWindow *beside = ImGui::FindWindowByName("Settings##bind");
  ASSERT_TRUE(!beside || !beside->Active) << "the diagram is inside the panel";
  ImGuiWindow *panel = ImGui::FindWindowByName("Settings##main");
  ASSERT_TRUE(panel);
  const Theme &t = theme();
  float Y = ImGui::GetFontSize();
  std::vector<TabDef> defs = tab_defs();
  ASSERT_EQ(defs.size(), 4u);
  // The strip's row: above the diagram's top, 2 fonts high.
  float top = g_seen.y - 3 * Y, bottom = g_seen.y;
  struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    void add(ImVec2 p) { x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y); }
  };
  std::vector<Box> tabs, labels;
  Box hints;
  const ImDrawList *dl = panel->DrawList;
  bool in_tab = false;
  for (const ImDrawVert &v : dl->VtxBuffer) {
    if (v.pos.y < top || v.pos.y > bottom) {
      in_tab = false;
      continue;
    }
    ImU32 opaque = v.col | IM_COL32_A_MASK;
    bool fill = opaque == (t.c[5] | IM_COL32_A_MASK) || opaque == (t.c[6] | IM_COL32_A_MASK);
    if (fill) {
      if (!in_tab) tabs.emplace_back(), labels.emplace_back();
      if (v.col == t.c[5] || v.col == t.c[6]) tabs.back().add(v.pos);  // (the fringe's are transparent)
      in_tab = true;
      continue;
    }
    in_tab = false;
    if (v.col == 0xffd3b8a0)
      hints.add(v.pos);
    else if (!tabs.empty() && (v.col == t.c[8] || v.col == t.c[9]) && tabs.size() == labels.size()) {
      labels.back().add(v.pos);  // the label's glyphs, drawn right after its tab's fill
    }
  }
  ASSERT_EQ(tabs.size(), defs.size());
  // Filled rectangles keep half a pixel inside for the antialiased fringe.
  std::vector<float> natural, drawn;
  for (size_t i = 0; i < tabs.size(); i++) {
    natural.push_back(ImGui::CalcTextSize(tr(defs[i].name)).x + 1.6f * Y);
    drawn.push_back(tabs[i].x1 - tabs[i].x0 + 1);
  }
  float factor = drawn[0] / natural[0];
  EXPECT_LT(factor, 0.9f) << "the tabs fit: the case no longer overflows";
  int shrunk = 0;
  for (size_t i = 0; i < tabs.size(); i++) {
    SCOPED_TRACE(defs[i].name);
    EXPECT_NEAR(drawn[i], natural[i] * factor, 1) << "one factor for every tab";
    if (i > 0) EXPECT_NEAR(tabs[i].x0 - tabs[i - 1].x1 - 1, 0.4f * Y, 1) << "the gap";
    EXPECT_NEAR(tabs[i].y1 - tabs[i].y0 + 1, 2 * Y, 1);
    // The label (and the selected tab's bar, in the label's colour in this theme) within its tab; a label
    // wider than the tab's inner width drawn to fit it.
    EXPECT_GE(labels[i].x0, tabs[i].x0 - 0.5f) << "the label within its tab";
    EXPECT_LE(labels[i].x1, tabs[i].x1 + 0.5f);
    float label = natural[i] - 1.6f * Y, text = labels[i].x1 - labels[i].x0;
    if (label > drawn[i] - 0.4f * Y) {
      shrunk++;
      EXPECT_LE(text, drawn[i] - 0.4f * Y + 1) << "the label shrunk to fit";
    }
  }
  EXPECT_GT(shrunk, 0) << "no label needed shrinking: the case shows less than it should";
  // Between the shoulder hints (1.5 fonts at each end of the strip).
  EXPECT_GE(tabs.front().x0, hints.x0 + 1.5f * Y);
  EXPECT_LE(tabs.back().x1, hints.x1 - 1.5f * Y);
  EXPECT_NEAR(tabs.front().x0, hints.x0 + 2.3f * Y, 1.5f);
}

TEST_F(SettingsBindView, TabStripClick) {
  ActionEditor &e = acts();
  s.focus = "act.Dodge";
  frame();
  // The tabs sit in the strip's row above the diagram: the third tab ("Menus") is clicked by its place.
  ImGuiWindow *w = ImGui::FindWindowByName("Settings##bind");
  ASSERT_TRUE(w);
  ImGuiIO &io = ImGui::GetIO();
  float Y = ImGui::GetFontSize();
  bool found = false;
  for (float x = w->Pos.x; x < w->Pos.x + w->Size.x && !found; x += Y / 2) {
    io.MousePos = ImVec2(x, g_seen.y - 1.4f * Y - 5);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    found = e.tab == 2;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(s.focus, "act.tab");
}

}  // namespace
