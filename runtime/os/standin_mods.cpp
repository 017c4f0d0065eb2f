// The module patching the loader calls, until the module patcher is built: mods carry no patches.
#include "os/loader_deps.h"

// stand-in until mod patches land
void mods_patch_module(guest_module *, const uint8_t *) {}
