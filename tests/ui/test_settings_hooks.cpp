// The settings panel's hooks: what a running capture takes (keys, mouse buttons, wheel steps, controller
// inputs) in each capture state, the close request and its exit when no frame takes it; and the input
// adapter on the overlay's real event queue: presses and typematic repeats, activation without a save,
// keys kept from plugin windows while the panel is open, the save shortcut, the left stick, typed text.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

#include "shell/config.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/imgui_compat.h"
#include "ui/overlay.h"
#include "ui/overlay_fixture.h"
#include "ui/settings_fixture.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"

using namespace sp;

namespace {

// ---- The hooks over the flags ----

TEST(SettingsHooks, WhatEachCaptureTakes) {
  struct Case {
    const char *what;
    bool capturing, mouse, pointing, pad;
    int key_stored;          // after settings_panel_key(22), -1 none
    int mouse_left, mouse_3;  // after settings_panel_mouse(1) and (3)
    int wheel_up, wheel_down;
    int pad_stored;  // after settings_panel_pad(8200)
  };
  const Case cases[] = {
      {"no capture", false, false, false, false, -1, -1, -1, -1, -1, -1},
      {"a key capture of the keybinds list", true, true, false, false, 22, 4097, 4099, 4112, 4113, -1},
      {"the same with the pointer on a row", true, true, true, false, 22, -1, 4099, 4112, 4113, -1},
      {"an action capture on the controller", true, false, false, true, 22, -1, -1, -1, -1, 8200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hooks_reset_for_test();
    is_capturing = c.capturing;
    capture_mouse = capture_wheel = c.mouse;
    capture_pointing = c.pointing;
    capture_pad = c.pad;
    auto take = [] { return captured_key.exchange(-1); };
    EXPECT_EQ(settings_panel_key(22), c.key_stored >= 0);
    EXPECT_EQ(take(), c.key_stored);
    EXPECT_EQ(settings_panel_mouse(1), c.mouse_left >= 0);
    EXPECT_EQ(take(), c.mouse_left);
    EXPECT_EQ(settings_panel_mouse(3), c.mouse_3 >= 0);
    EXPECT_EQ(take(), c.mouse_3);
    EXPECT_FALSE(settings_panel_mouse(0));
    EXPECT_FALSE(settings_panel_mouse(6));
    EXPECT_EQ(settings_panel_wheel(2), c.wheel_up >= 0);
    EXPECT_EQ(take(), c.wheel_up);
    EXPECT_EQ(settings_panel_wheel(-1), c.wheel_down >= 0);
    EXPECT_EQ(take(), c.wheel_down);
    EXPECT_FALSE(settings_panel_wheel(0));
    EXPECT_EQ(settings_panel_pad_capture(), c.pad);
    settings_panel_pad(8200);
    EXPECT_EQ(take(), c.pad_stored);
    // A second code before the next frame replaces the first.
    if (c.capturing) {
      settings_panel_key(4);
      settings_panel_key(5);
      EXPECT_EQ(take(), 5);
    }
  }
  hooks_reset_for_test();
}

// ---- The panel's frames ----

class SettingsHooksFrame : public OverlayTest {
 protected:
  temp_dir t;
  bool open = true;
  int pressed = 0;  // the counting row's presses
  void (*saved_rows)(std::vector<Row> &) = nullptr;
  static SettingsHooksFrame *self;

  void SetUp() override {
    settings_user_folder(t, "[Display]\n");
    config_load();
    state_reset_for_test();
    hooks_reset_for_test();
    OverlayTest::SetUp();
    menus(SETTINGS);
    self = this;
    saved_rows = g_view_rows[VIEW_OFFLINE];
    // View 12 holds one row that counts its presses, then its Cancel.
    g_view_rows[VIEW_OFFLINE] = [](std::vector<Row> &rows) {
      action(rows, "count", "Count", [] { self->pressed++; }, true);
    };
    ui_take_request();
  }
  void TearDown() override {
    g_view_rows[VIEW_OFFLINE] = saved_rows;
    bool closed = false;
    settings_panel(&closed);
    menus(CLOSED);
    state_reset_for_test();
    hooks_reset_for_test();
    settings_user_folder_end();
    ui_take_request();
  }
  // One overlay frame as overlay_frame orders it, with a plugin window after the panel that reports
  // which of Escape, Space and Enter it saw pressed.
  std::string panel_frame(float dt = 1.0f / 60) {
    std::string plugin_saw;
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = dt;
    apply_input(io);
    settings_panel_before_frame(open);
    last_input = g_panel_input;
    ImGui::NewFrame();
    settings_panel(&open);
    ImGui::Begin("plugin");
    for (int k : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN})
      if (ImGui::IsKeyPressed(k)) plugin_saw += SDL_GetScancodeName((SDL_Scancode)k) + std::string(" ");
    ImGui::End();
    ImGui::Render();
    return plugin_saw;
  }
  void key(SDL_Scancode sc, bool down, uint16_t mod = 0) {
    SDL_Event e = key_ev(down ? SDL_KEYDOWN : SDL_KEYUP, sc, 0, mod);
    overlay_event(&e);
  }
  void tap(SDL_Scancode sc, uint16_t mod = 0) {
    key(sc, true, mod);
    panel_frame();
    key(sc, false, mod);
    panel_frame();
  }
  void pad(OverlayPad p) {
    overlay_pad(&p);
    panel_frame();
  }
  void counting_view() {
    panel_frame();
    push(VIEW_OFFLINE, "count");
    panel_frame();
  }
  PanelInput last_input{};
};
SettingsHooksFrame *SettingsHooksFrame::self;

TEST_F(SettingsHooksFrame, HeldDownRepeatsAfterTheDelayThenAtTheRate) {
  counting_view();
  key(SDL_SCANCODE_DOWN, true);
  std::vector<int> at;  // frames (of 10 ms) whose input moved down
  for (int f = 0; f < 100; f++) {
    panel_frame(0.01f);
    for (int i = 0; i < last_input.vertical; i++) at.push_back(f);
  }
  key(SDL_SCANCODE_DOWN, false);
  panel_frame();
  ASSERT_GE(at.size(), 10u);
  EXPECT_EQ(at[0], 0);                 // the press
  EXPECT_NEAR(at[1], 28, 1);           // 0.275 s later
  for (size_t i = 2; i < at.size(); i++) EXPECT_NEAR(at[i] - at[i - 1], 5, 1) << i;  // every 0.05 s
  EXPECT_NEAR((double)at.size(), 1 + 1 + (99 - 28) / 5, 1);
}

TEST_F(SettingsHooksFrame, EnterSpaceAndPadAPressTheFocusedRowOnce) {
  std::string before = read_file(t / "vornrecomp.ini");
  counting_view();
  ASSERT_EQ(s.focus, "count");
  key(SDL_SCANCODE_RETURN, true);
  for (int i = 0; i < 40; i++) panel_frame();  // held past the repeat delay
  key(SDL_SCANCODE_RETURN, false);
  panel_frame();
  EXPECT_EQ(pressed, 1);
  tap(SDL_SCANCODE_SPACE);
  EXPECT_EQ(pressed, 2);
  tap(SDL_SCANCODE_KP_ENTER);
  EXPECT_EQ(pressed, 3);
  OverlayPad a{};
  a.a = 1;
  pad(a);  // (the first press after the menu opened waits for a release)
  pad(OverlayPad{});
  pad(a);
  pad(OverlayPad{});
  EXPECT_EQ(pressed, 4);
  EXPECT_EQ(s.view, VIEW_OFFLINE);
  EXPECT_FALSE(s.saved);
  EXPECT_EQ(read_file(t / "vornrecomp.ini"), before);
}

TEST_F(SettingsHooksFrame, PluginWindowsSeeNoPanelKeysWhileItIsOpen) {
  counting_view();
  std::string saw;
  for (SDL_Scancode k : {SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}) {
    key(k, true);
    saw += panel_frame();
    key(k, false);
    saw += panel_frame();
  }
  EXPECT_EQ(saw, "");
  EXPECT_EQ(s.view, VIEW_MAIN);  // Escape went back
  tap(SDL_SCANCODE_ESCAPE);      // and closes the panel with nothing to save
  ASSERT_FALSE(open);
  menus(CLOSED);
  g_open = true;  // the plugin menu alone still reads its keys
  for (SDL_Scancode k : {SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE}) {
    key(k, true);
    saw += panel_frame();
    key(k, false);
    panel_frame();
  }
  EXPECT_EQ(saw, "Space Return Escape ");
}

TEST_F(SettingsHooksFrame, SaveShortcutOnlyWhenDirty) {
  panel_frame();
  struct stat before {};
  stat((t / "vornrecomp.ini").c_str(), &before);
  tap(SDL_SCANCODE_S, KMOD_LCTRL);
  EXPECT_FALSE(s.saved);
  s.working.VSync ^= 1;
  panel_frame();
  ASSERT_TRUE(settings_panel_dirty());
  tap(SDL_SCANCODE_S, KMOD_LCTRL);
  EXPECT_TRUE(s.saved);
  EXPECT_FALSE(settings_panel_dirty());
  config_load();
  EXPECT_EQ(config_editable().VSync, s.working.VSync);
}

TEST_F(SettingsHooksFrame, LeftStickNavigates) {
  panel_frame();
  push(VIEW_UNSAVED, "dialog.cancel");
  panel_frame();
  std::string first = s.focus;
  OverlayPad down{};
  down.ly = -0.9f;
  pad(down);
  EXPECT_EQ(last_input.vertical, 1);
  pad(OverlayPad{});
  EXPECT_NE(s.focus, first);
  OverlayPad weak{};
  weak.ly = 0.15f;  // under the threshold
  pad(weak);
  EXPECT_EQ(last_input.vertical, 0);
  OverlayPad up{};
  up.ly = 0.9f;
  pad(up);
  pad(OverlayPad{});
  EXPECT_EQ(s.focus, first);
}

TEST_F(SettingsHooksFrame, TypedTextReachesTheEntry) {
  panel_frame();
  std::vector<Row> rows;
  text(rows, "server", "Hub server", s.working.Server, sizeof s.working.Server, "", "Server");
  rows[0].activate();
  panel_frame();
  ASSERT_EQ(s.view, VIEW_ENTRY);
  panel_frame();  // (1.86 reads the frame's wish at the next NewFrame)
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);  // SDL's text input stays on
  SDL_Event e = text_ev("h\xc3\xa9 ", 4);
  overlay_event(&e);
  panel_frame();
  EXPECT_EQ(s.entry_text, "h\xc3\xa9 ");
  tap(SDL_SCANCODE_BACKSPACE);
  EXPECT_EQ(s.entry_text, "h\xc3\xa9");
  tap(SDL_SCANCODE_RETURN);  // Enter accepts in the entry
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_STREQ(s.working.Server, "h\xc3\xa9");
}

TEST_F(SettingsHooksFrame, CloseRequests) {
  panel_frame();
  settings_panel_request_close();
  EXPECT_TRUE(settings_panel_confirming());  // before the next frame
  panel_frame();
  EXPECT_EQ(s.view, VIEW_EXIT);
  settings_panel_request_close();
  panel_frame();
  EXPECT_EQ(s.view, VIEW_EXIT);
  EXPECT_EQ(s.stack.size(), 1u);  // pushed once
  EXPECT_EQ(ui_take_request(), 0);
  // No frame comes between two requests: the program exits.
  settings_panel_request_close();
  settings_panel_request_close();
  EXPECT_EQ(ui_take_request(), UI_REQ_EXIT);
}

}  // namespace
