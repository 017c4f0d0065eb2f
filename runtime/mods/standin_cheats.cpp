// Stand-in for the cheat engine: no cheats.
#include "mods/cheats.h"

void cheats_frame(uint32_t) {}  // stand-in until cheats lands
