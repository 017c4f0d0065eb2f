// Stand-ins for the plugin host's graphics hooks, until the plugin host lands: no plugins run.
#include "nvn/nvn_deps.h"

// stand-in until the plugin host lands
void forge_nvn_device(uint32_t) {}
// stand-in until the plugin host lands
void forge_nvn_window_textures(uint32_t, int32_t) {}
// stand-in until the plugin host lands
void forge_nvn_present(guest_cpu *, uint32_t, uint32_t, int32_t) {}
