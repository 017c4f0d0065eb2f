// The overlay: a Dear ImGui interface over the game's picture. What the shell, host input, the plugin
// host and the settings panel use of it: set-up, events and the controller, menu state, redraws while
// paused, notices and the exit confirmation; and the second-display window's share of the main loop.
#pragma once
#include <SDL.h>

#include <cstdint>

struct guest_cpu;

// The controller state host input hands over once per pass (each byte 0 or 1; sticks -1..1, y up).
struct OverlayPad {
  uint8_t a, b, x, y, up, down, left, right, l, r, plus, minus;
  float lx, ly;
};
static_assert(sizeof(OverlayPad) == 20, "OverlayPad is 20 bytes");

// Set-up: early with ImGui's built-in font (start-up), then with the plugin framework's font and keys.
void overlay_init_early();
void overlay_init(const char *font_path, const char *glyph_path, int32_t menu_scancode, float font_size);

// Input, on the main thread: true means the overlay consumed the event.
bool overlay_event(const SDL_Event *event);
void overlay_pad(const OverlayPad *pad);
void overlay_face_positions(const uint32_t positions[4]);
uint32_t overlay_face_position(uint32_t label);
void overlay_menu_chord();
void overlay_toggle_settings();

// Menu state and queries (any thread).
void overlay_request_close();
bool overlay_settings_dirty();
bool overlay_wants_text();
bool overlay_menu_open();
bool overlay_enabled();

void overlay_frame(guest_cpu *cpu);
void overlay_notice(const char *title, const char *text);

bool second_display_event(SDL_Event *event);
bool second_display_window_open();
void second_display_tick();
