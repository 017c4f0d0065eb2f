// What the shell uses of the overlay and the second-display window: redraws while paused, notices,
// the exit confirmation, text fields, and the second display's share of the main loop.
#pragma once
#include <SDL.h>

struct guest_cpu;

void overlay_frame(guest_cpu *cpu);
void overlay_notice(const char *title, const char *text);
bool overlay_settings_dirty();
void overlay_request_close();
bool overlay_wants_text();

bool second_display_event(SDL_Event *event);
bool second_display_window_open();
void second_display_tick();
