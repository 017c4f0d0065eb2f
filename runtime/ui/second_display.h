// The second display: a borderless window on another monitor that shows the bottom-screen panel picture
// and turns its touches and clicks into panel presses. Everything here runs on the main thread, driven by
// the main loop's tick and its events.
#pragma once
#include <SDL.h>

#include <cstdint>

// Once per main-loop pass: the monitor check every second (or on a settings request), opening and
// closing the window, and the picture every 16 ms.
void second_display_tick();
// An event the main loop offers first: true when it belonged to the bottom window (consumed); key events
// are never consumed.
bool second_display_event(SDL_Event *event);
bool second_display_window_open();
// Asks for the settings to be applied again at the next tick.
void second_display_apply();

// The composition state: the last copy taken, whether the empty picture is shown, whether a panel
// picture was ever shown.
struct second_display_state {
  uint64_t last_seq;
  bool empty;
  bool shown;
};
// Composes the picture to show into frame (w x h); true when it changed.
bool second_display_compose(uint32_t *frame, uint32_t w, uint32_t h, second_display_state *st);
// The wallpaper picture to show now (w x h, opaque, red in the low byte), or null; `changed` tells
// whether it differs from what the last call returned.
const uint32_t *second_display_wallpaper(uint32_t w, uint32_t h, bool *changed);

// ---- What the tests replace ----
struct second_display_monitor {
  char name[64];
  SDL_Rect bounds;
};
// The monitors: their count, one of them, and the index of the main window's (-1 unknown).
struct second_display_source {
  int (*count)();
  bool (*get)(int index, second_display_monitor *out);
  int (*main_index)();
};
extern second_display_source second_display_monitors;
extern uint64_t (*second_display_clock)();  // milliseconds (SDL's tick counter)
extern bool (*second_display_take)(void (*fn)(const uint32_t *, uint32_t, uint32_t, void *), void *user,
                                   uint64_t *last_seq);
extern void (*second_display_touch)(bool down, float px, float py);
// The picture size and the picture last composed (null before the first window).
void second_display_picture(uint32_t *w, uint32_t *h, const uint32_t **frame);
