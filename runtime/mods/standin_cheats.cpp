// Stand-in for the cheat engine: no cheats.
#include "mods/cheats.h"

void cheats_frame() {}  // stand-in until cheats lands

#include "game/standin_record.h"

void forge_test_hook(uint32_t) { standin_record("forge_test_hook"); }  // stand-in until forge lands
