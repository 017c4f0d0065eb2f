// Looks at and acts on another program's windows over a connection of the test's own to an X server, as a
// window manager or the user would: find a window by its title, ask it to close, read its place and take
// a screenshot of the screen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct x_rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The top-level window titled `title` on `display` (":N"); 0 when there is none.
unsigned long x_find_window(const std::string &display, const std::string &title);
// Sends the window the close request a window manager sends for its close button (WM_DELETE_WINDOW).
bool x_close_window(const std::string &display, unsigned long window);
// The window's place on the screen and its size.
bool x_window_rect(const std::string &display, unsigned long window, x_rect *out);
// The screen's pixels in `r` as 0xRRGGBB, row by row (empty when it could not be read).
std::vector<uint32_t> x_screenshot(const std::string &display, x_rect r);
