// What the plugin host calls of the overlay and of the plugin input API.
#pragma once
#include <cstdint>

struct guest_cpu;

// The overlay's fonts (null when none), the plugin menu's key and the font size.
void overlay_init(const char *font, const char *glyphs, int32_t menu_key, float font_size);
void overlay_frame(guest_cpu *cpu);
// The plugins' input snapshot of this frame.
void forge_input_snapshot();
