// The 3D preview boxes the HUD anchoring notes on narrow pictures, read without a lock by the camera
// patch on the game thread. Apart from hud.cpp so that the shell's camera values link without the renderer.
#include <atomic>
#include <cstdint>

#include "nvn/vulkan/renderer.h"

std::atomic<float> g_preview_box_aspect[4];
std::atomic<uint64_t> g_preview_box_present[4];
