// The second display: a borderless window on another monitor that shows the bottom-screen panel picture
// and turns its touches and clicks into panel presses. Everything here runs on the main thread.
#pragma once
#include <cstdint>

// The wallpaper picture to show now (w x h, opaque, red in the low byte), or null; `changed` tells
// whether it differs from the last call's.
const uint32_t *second_display_wallpaper(uint32_t w, uint32_t h, bool *changed);
// Asks for the settings to be applied again at the next tick.
void second_display_apply();
