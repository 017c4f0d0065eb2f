// Stand-ins for the overlay's and the settings panel's share of host input until they land: no overlay
// takes an event, no menu is open, nothing is captured; the calls that hand something over are recorded.
// Weak, so the real definitions take their place when they link in.
#include <SDL.h>
#include <cstdint>

#include "game/standin_record.h"

#define WEAK __attribute__((weak))

WEAK bool overlay_event(const SDL_Event *) { return false; }                       // stand-in until overlay lands
WEAK bool overlay_menu_open() { return false; }                                    // stand-in until overlay lands
WEAK void overlay_menu_chord(int) { standin_record("overlay_menu_chord"); }        // stand-in until overlay lands
WEAK void overlay_face_positions(const int32_t *) { standin_record("overlay_face_positions"); }  // stand-in until overlay lands
WEAK int overlay_face_position(int button) { return button == 0 ? 1 : button == 1 ? 0 : button == 2 ? 3 : 2; }  // stand-in until overlay lands
WEAK void overlay_pad(const uint8_t *) { standin_record("overlay_pad"); }          // stand-in until overlay lands
WEAK void bottom_hud_touch(int, float, float) { standin_record("bottom_hud_touch"); }  // stand-in until overlay lands
WEAK void bottom_hud_touch_input(uint64_t *, int32_t *, int32_t *) { standin_record("bottom_hud_touch_input"); }  // stand-in until overlay lands
WEAK bool settings_panel_pad_capture() { return false; }                           // stand-in until settings_panel lands
WEAK void settings_panel_pad(uint32_t) { standin_record("settings_panel_pad"); }   // stand-in until settings_panel lands
