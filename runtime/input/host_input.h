// What the main loop hands to host input: each window-system event, and one update per pass.
#pragma once
#include <SDL.h>
#include <cstdint>

void host_input_event(const SDL_Event *event);
// The per-pass update; its result is passed unchanged to cheats_frame (the held keys the cheats test).
uint32_t host_input_update();

// Rumble amplitudes 0 to 0xFFFF for the low and the high band; host input applies them to the controllers.
void input_set_rumble(uint32_t low, uint32_t high);
// The pair as one word (low in the upper 16 bits).
uint32_t input_rumble_word();

// The console controller as the game sees it: button bits (the low 16 the console's) and the sticks
// (left X, left Y, right X, right Y; up and right positive).
void input_get(uint64_t *buttons, int32_t sticks[4]);
// What input_get answers until host input lands (tests set it).
void input_standin_set(uint64_t buttons, const int32_t sticks[4]);
