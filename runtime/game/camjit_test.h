// For the renderer's tests only: synthetic captures and menu cameras, stored as the projection hook
// stores them, and the viewport size the renderer last gave a menu camera.
#pragma once
#include "game/camjit.h"

// One captured camera: its sequence number is given here (the newest 64 are kept).
uint64_t camjit_test_push(const camjit_capture &capture);
// Menu camera slot `index` with its projection scales, seen at `present`.
void camjit_test_menu(uint32_t index, float m0, float m5, uint64_t present);
// The viewport size last stored for menu camera `index` (0 when none).
void camjit_test_viewport(uint32_t index, float *width, float *height);
// Back to the state at start: no capture, no view, empty menu slots, the settings at start.
void camjit_test_reset();
