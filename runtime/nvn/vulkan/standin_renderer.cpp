// Stand-ins for the renderer's shared frame words until the renderer lands.
#include "nvn/vulkan/renderer.h"

uint64_t g_present_count;          // stand-in until renderer lands
float g_preview_box_aspect[4];     // stand-in until renderer lands
uint64_t g_preview_box_present[4]; // stand-in until renderer lands
uint64_t g_preview_cam_present;    // stand-in until renderer lands
