// What the main loop hands to host input: each window-system event, and one update per pass.
#pragma once
#include <SDL.h>
#include <cstdint>

void host_input_event(const SDL_Event *event);
// The per-pass update; its result is passed unchanged to cheats_frame (the held keys the cheats test).
uint32_t host_input_update();
