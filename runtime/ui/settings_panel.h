// What the overlay asks of the settings panel: captures of keys, mouse buttons and wheel steps, the
// requests to step back or to close, and whether changes are unsaved.
#pragma once

bool settings_panel_key(int scancode);
bool settings_panel_mouse(int button);
bool settings_panel_wheel(int steps);
void settings_panel_request_back();
void settings_panel_request_close();
bool settings_panel_dirty();
