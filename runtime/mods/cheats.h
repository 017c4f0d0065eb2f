// The cheat engine's per-pass entry, run by the main loop.
#pragma once
#include <cstdint>

void cheats_frame();
