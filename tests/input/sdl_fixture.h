// Real SDL2 for the host input tests: the dummy video driver with the background-events hint, virtual
// controllers, pushed events handed to host_input_event, a fake monotonic clock and log capture.
#pragma once
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "input/host_input.h"
#include "input/input_pub.h"
#include "os/services/swkbd.h"
#include "shell/config.h"
#include "shell/pause.h"
#include "shell/textinput.h"

namespace {

uint64_t fake_now = 1000000000000ull;
uint64_t fake_clock() { return fake_now; }

struct virtual_pad {
  SDL_Joystick *js = nullptr;
};

class HostInput : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    host_input_set_clock(fake_clock);
  }
  void SetUp() override {
    Config c = config_defaults();
    publish_live(&c, true);
    config_store_loaded(&c);
    // What a case before may have left: a text entry or the chat box open, a pause asked, the window in
    // the background, the mouse given to a mod or a mod's press not taken.
    testing::internal::CaptureStderr();
    textinput_end();
    chat_close();
    pause_resume();
    host_input_set_mouse_free(0);
    testing::internal::GetCapturedStderr();
    config_window_focus(true);
    mod_mouse m;
    host_input_mouse_take(&m);
    pump();
    g_mouse = {};
    memset(&g_keys, 0, sizeof g_keys);
    host_input_key_take();
    host_input_steps_reset();
  }
  void TearDown() override {
    for (virtual_pad &p : attached) detach(p);
    attached.clear();
    pump();
    unsetenv("VORN_PAD");
  }
  // Attaches a virtual controller (6 axes, 26 buttons) claiming a vendor and product.
  virtual_pad attach(uint16_t vendor, uint16_t product, const char *name,
                     int (*rumble)(void *, uint16_t, uint16_t) = nullptr, void *data = nullptr) {
    virtual_pad p;
    p.js = host_input_attach_vpad(vendor, product, name, rumble, data);
    EXPECT_NE(p.js, nullptr) << SDL_GetError();
    attached.push_back(p);
    return p;
  }
  void detach(virtual_pad &p) {
    if (!p.js) return;
    // The list's copy too, so that TearDown never closes it a second time through a freed pointer.
    for (virtual_pad &q : attached)
      if (&q != &p && q.js == p.js) q.js = nullptr;
    SDL_JoystickID id = SDL_JoystickInstanceID(p.js);
    SDL_JoystickClose(p.js);
    for (int i = 0; i < SDL_NumJoysticks(); i++)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    p.js = nullptr;
  }
  void button(virtual_pad &p, int b, bool down) {
    SDL_JoystickSetVirtualButton(p.js, b, down ? 1 : 0);
    pump();
  }
  void axis(virtual_pad &p, int a, int16_t value) {
    SDL_JoystickSetVirtualAxis(p.js, a, value);
    pump();
  }
  // Hands every queued event to host input, as the main loop does.
  void pump() {
    SDL_GameControllerUpdate();
    SDL_Event e;
    while (SDL_PollEvent(&e)) host_input_event(&e);
  }
  void push(SDL_Event e) {
    SDL_PushEvent(&e);
    pump();
  }
  void key(SDL_Scancode sc, bool down, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    push(e);
  }
  void click(int b, bool down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = (uint8_t)b;
    e.button.clicks = 1;
    push(e);
  }
  void wheel(int y, bool flipped) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    push(e);
  }
  void window_event(uint8_t what) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    push(e);
  }
  std::vector<virtual_pad> attached;
};

// One update and what it published.
struct published {
  uint64_t buttons;
  int32_t s[4];
};
inline published pass() {
  host_input_update();
  published p;
  input_get(&p.buttons, p.s);
  return p;
}

inline std::string captured_log(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}


}  // namespace
