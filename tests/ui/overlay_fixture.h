// A live ImGui 1.86 overlay context without a window: events built by hand, frames built with a fixed
// display size, and the menu state reset between cases.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "shell/config.h"
#include "ui/imgui_compat.h"
#include "ui/overlay_internal.h"

// A sym of 0 means "take the keycode from the scancode", so SDLK_UNKNOWN cannot be passed on
// purpose; the state is derived from the type, so the two cannot disagree.
inline SDL_Event key_ev(uint32_t type, SDL_Scancode sc, SDL_Keycode sym = 0, uint16_t mod = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym ? sym : SDL_GetKeyFromScancode(sc);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  return e;
}
inline SDL_Event button_ev(uint32_t type, int button, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = (uint8_t)button;
  e.button.x = x;
  e.button.y = y;
  return e;
}
inline SDL_Event motion_ev(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
inline SDL_Event wheel_ev(int y, float px, float py, uint32_t dir = SDL_MOUSEWHEEL_NORMAL) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = y;
  e.wheel.preciseX = px;
  e.wheel.preciseY = py;
  e.wheel.direction = dir;
  return e;
}
// Text shorter than the event's array ends in a NUL because the event starts zeroed; text that
// fills the array or is cut to fit has no terminator.
inline SDL_Event text_ev(const char *text, size_t n) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  memcpy(e.text.text, text, n < sizeof e.text.text ? n : sizeof e.text.text);
  return e;
}
inline SDL_Event focus_ev(bool gained) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  return e;
}

// One built frame: the queue drained, NewFrame, the body, Render.
template <class F>
void overlay_test_frame(F body) {
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60;
  // This comes before NewFrame because ImGui works out clicks and key presses there, from what io
  // holds at that moment.
  apply_input(io);
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

// Menu states the cases start from.
enum Menus { CLOSED, SETTINGS, FORGE, FORGE_OVER, DISABLED };

// Starts from the defaults, so every other setting in the published config goes back to its
// default too.
inline void set_confirm(int value) {
  Config c = config_defaults();
  c.MenuConfirm = value;
  publish_live(&c, true);
}

struct OverlayTest : testing::Test {
  static void SetUpTestSuite() {
    // The context is created once and shared by later suites in the process, since nothing here
    // destroys it; hence the per-case reset in SetUp.
    if (!ImGui::GetCurrentContext()) overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
  }
  void SetUp() override {
    g_enabled = true;
    g_open = g_settings_open = g_forge_open = g_forge_over = false;
    g_menu_key = SDL_SCANCODE_INSERT;
    set_confirm(0);
    frame();  // release whatever the last case left held
    overlay_input_reset_for_test();
    // Only queued here: it takes effect in the frame below, when apply_input drains the queue.
    Ev reset{};
    reset.kind = EV_RESET;
    queue(reset);
    frame();
  }
  // Sets the flags directly, without any input events. FORGE_OVER opens both settings and forge,
  // and g_open follows from those two; DISABLED leaves everything closed with g_enabled false.
  void menus(Menus m) {
    g_enabled = m != DISABLED;
    g_settings_open = m == SETTINGS || m == FORGE_OVER;
    g_forge_open = m == FORGE || m == FORGE_OVER;
    g_forge_over = m == FORGE_OVER;
    g_open = g_settings_open || g_forge_open;
  }
  template <class F>
  void frame(F body) {
    overlay_test_frame(body);
  }
  // An empty body still drains the queue, so this is enough to apply events a case has queued.
  void frame() {
    overlay_test_frame([] {});
  }
};
