// The renderer's frame clock and its notes on menu 3D preview boxes, shared with the camera values of
// the patched game code (which read the clock and the boxes and write g_preview_cam_present).
#pragma once
#include <cstdint>

extern uint64_t g_present_count;           // frames presented so far
extern float g_preview_box_aspect[4];      // aspect of a preview box the renderer drew
extern uint64_t g_preview_box_present[4];  // g_present_count when it last drew it
extern uint64_t g_preview_cam_present;     // g_present_count when a preview camera was last corrected
