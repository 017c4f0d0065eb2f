// HUD anchoring for pictures wider or narrower than 16:9: the game lays its interface out on a 1280x720
// canvas; each UI draw's transform block is rewritten so that pieces keep to the edges of the real picture.
// Render thread, under the renderer lock.
#pragma once
#include <cstdint>

// Scissor requests of the current draw (reset by stage binding before each UI draw).
extern uint8_t ui_relax_scissor;  // the draw's scissor becomes the whole target
extern int32_t ui_scissor_v;      // vertical code (0 top, 1 centre, 2 bottom) of a narrow picture, -1 none

// Rewrites one UI draw's 64-byte (or larger) transform block in place: `block` is the copy the draw
// binds, which lives until its submission ends (a group may move it again when it closes). Called only
// for a UI draw when the picture's aspect differs from 16:9 by more than 0.01.
void ui_anchor_block(float *block, uint32_t size);
// Resets the per-pass interface flags: called when a pass begins.
void ui_pass_begin();
// Closes the open HUD group: at a pass end and before a preview is mapped.
void ui_group_end();
// The correction of a 3D preview drawn inside the interface: {sx, kx, sy, ky}; false when the draw is none.
bool ui_preview_map(float map[4]);
