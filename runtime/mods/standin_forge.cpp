
// The plugins' input snapshot, until the plugin input API lands: nothing to read.
#include "mods/forge_deps.h"
void forge_input_snapshot() {}  // stand-in until the plugin input API lands
