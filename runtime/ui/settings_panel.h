// What the overlay and host input ask of the settings panel: captures of keys, mouse buttons, wheel
// steps and controller inputs, the requests to step back or to close, whether changes are unsaved, and
// its share of each overlay frame.
#pragma once
#include <cstdint>

bool settings_panel_key(int scancode);
bool settings_panel_mouse(int button);
bool settings_panel_wheel(int steps);
void settings_panel_request_back();
void settings_panel_request_close();
bool settings_panel_dirty();

// What host input asks of it while a binding waits for a controller input: whether the panel is
// capturing, and the input code of the first controller input pressed meanwhile.
bool settings_panel_pad_capture();
void settings_panel_pad(uint32_t code);

// The overlay frame: the panel itself (open is cleared when it closes), the keys it claims before the
// frame starts, whether a dialog keeps it open, its request for the plugin menu, the menu language.
void settings_panel(bool *open);
void settings_panel_before_frame(bool open);
bool settings_panel_confirming();
bool settings_panel_take_forge();
int settings_panel_language();
int settings_panel_theme();
