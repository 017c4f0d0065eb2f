// What the graphics API calls in its neighbours outside the renderer: the plugin host's graphics hooks.
#pragma once
#include <cstdint>

struct guest_cpu;

// Remembers the game's graphics device for plugins.
void forge_nvn_device(uint32_t device);
// Copies up to 8 guest texture pointers into the plugins' list of swap-chain textures; negative empties it.
void forge_nvn_window_textures(uint32_t textures, int32_t count);
// Runs the plugins' graphics callbacks on the presenting thread (r0-r3 are not preserved).
void forge_nvn_present(guest_cpu *cpu, uint32_t queue, uint32_t window, int32_t index);
