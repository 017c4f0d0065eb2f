// Stand-in for the plugin host's test hook, which the debug control channel's "testhook" calls.
#include <cstdint>

#include "game/standin_record.h"

void forge_test_hook(uint32_t) { standin_record("forge_test_hook"); }  // stand-in until forge lands

// The plugins' input snapshot, until the plugin input API lands: nothing to read.
#include "mods/forge_deps.h"
void forge_input_snapshot() {}  // stand-in until the plugin input API lands
// The test hooks of VORN_FORGE_TESTHOOK, until the hook API lands.
#include "mods/forge.h"
void forge_test_hooks_from_env() {}  // stand-in until the hook API lands
