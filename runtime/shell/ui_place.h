// The main window's placement as plain data: the window.txt line, the restore rules, the window size
// and flags for each [Display] Mode, the display check, the fit and the clamp, and placement tracking.
// No SDL calls, so every rule can be tested with made-up displays.
#pragma once
#include <SDL.h>
#include <cstddef>
#include <cstdint>

enum { WIN_NO_POS = 0x1FFF0000 };
enum { MODE_WINDOWED = 0, MODE_FULLSCREEN = 1, MODE_BORDERLESS = 2 };
enum { PLACE_NUMBERS = 9, PLACE_MIN_W = 160, PLACE_MIN_H = 90 };

struct ui_place {
  int x, y;  // the last windowed position; x is WIN_NO_POS while none is known
  int w, h;  // the windowed size
  bool max;  // maximized
  bool full; // full screen
};

// The settings a placement is saved under.
struct place_settings {
  int mode;
  int res_w, res_h;
};

// Reads up to nine decimal numbers separated by single spaces; returns how many were read.
int place_parse(const char *text, int v[PLACE_NUMBERS]);
// Applies what window.txt held to p (which starts from the settings). True when the file's full-screen
// state was taken and differs from the setting's.
bool place_restore(ui_place *p, const int v[PLACE_NUMBERS], int n, place_settings s);
// The window.txt line, ended by a line feed.
int place_format(char *out, size_t size, const ui_place *p, place_settings s);

// The window size before the fit: Resolution, but the display's size in Borderless mode.
void ui_initial_size(int mode, int res_w, int res_h, int display_w, int display_h, int *w, int *h);
// The SDL flags of the main window.
uint32_t ui_window_flags(int mode, bool full, bool hidden, bool max);
// The full-screen flag of a mode: exclusive full screen for Fullscreen, the desktop's otherwise.
uint32_t ui_fullscreen_flag(int mode);

// The display whose usable bounds share the most area with r, or -1 when none does.
int ui_pick_display(SDL_Rect r, const SDL_Rect *usable, int n);
// Shrinks w x h, keeping its shape, to what fits the usable bounds with the window borders; true when
// it had to.
bool ui_fit(SDL_Rect usable, int *w, int *h);
// The place of a w x h window centred on the usable bounds, its borders included.
void ui_center(SDL_Rect usable, int w, int h, int *x, int *y);
// Keeps enough of a window of width w on the usable bounds to be grabbed.
void ui_clamp(SDL_Rect usable, int w, int *x, int *y);

// The window events placement tracking follows.
enum { PLACE_MOVED, PLACE_RESIZED, PLACE_MAXIMIZED, PLACE_RESTORED, PLACE_DISPLAY };
// Follows one window event: `flags` are the window's SDL flags, `now` its position and size, `display`
// the display a PLACE_DISPLAY event names. True when a change was recorded.
bool place_track(ui_place *p, int kind, uint32_t flags, SDL_Rect now, int display, const SDL_Rect *usable, int n);
