// A smoke test on a real X server (Xvfb in CI) with SDL's x11 driver: the window gets the focus, the
// player's click grabs the mouse, and the update really turns relative mouse mode on, then Escape and the
// update turn it off again.
#include <gtest/gtest.h>

#include <SDL.h>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "input/host_input.h"
#include "shell/config.h"

namespace {

TEST(HostMouseX11, ClickGrabsAndTheUpdateCapturesForReal) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test runs under xvfb-run)";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  Config c = config_defaults();
  publish_live(&c, true);
  SDL_Window *w = SDL_CreateWindow("capture", 0, 0, 320, 200, SDL_WINDOW_SHOWN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  host_input_set_window(w);
  SDL_RaiseWindow(w);
  SDL_SetWindowInputFocus(w);
  bool focused = false;
  for (int i = 0; i < 200 && !focused; i++) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      host_input_event(&e);
      focused |= e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
    }
    if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(focused) << "the window never got the focus";
  SDL_Event click;
  SDL_zero(click);
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = 1;
  host_input_event(&click);
  host_input_update();
  EXPECT_TRUE(g_mouse.captured);
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  SDL_Event esc;
  SDL_zero(esc);
  esc.type = SDL_KEYDOWN;
  esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  host_input_event(&esc);
  host_input_update();
  EXPECT_FALSE(g_mouse.captured);
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  host_input_set_window(nullptr);
  SDL_DestroyWindow(w);
  SDL_Quit();
}

}  // namespace
