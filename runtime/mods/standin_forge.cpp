// Stand-in for the plugin host's test hook, which the debug control channel's "testhook" calls.
#include <cstdint>

#include "game/standin_record.h"

void forge_test_hook(uint32_t) { standin_record("forge_test_hook"); }  // stand-in until forge lands
