// Menu learning from the frame's 2D draws: the renderer reports each 2D draw's matrix (and its final
// placement) while recording, and runs one step per presented frame. That step tracks the cursor bars of
// menus without a hooked widget, publishes the live geometry of the menu under the pointer and the screen
// map, and learns geometries from bars that move when a widget's cursor moves.
#pragma once
#include <cstdint>

enum { MENULEARN_PIECES = 1024 };

// One 2D draw: its 16-float matrix (in guest memory); beyond 1024 a frame, ignored.
void menulearn_piece(const float *matrix);
// The renderer's final draw record of the piece reported last (floats 12 and 13: its final position).
void menulearn_piece_final(const void *record);
// Once per presented frame, after the frame's draws, under the renderer lock.
void menulearn_frame();
// Logs the pieces of the next frame (the debug control channel's "pieces").
void menulearn_request_log(int frames);

// What tests read: the pieces reported so far this frame, and a fresh start (pieces, the previous still
// frame, the observations; the debug switch is read again).
struct menulearn_piece_rec {
  float x, y, z, sx, sy;
};
int menulearn_pieces(menulearn_piece_rec *out, int max);
// The nearest integer of a quotient, when it is one that a row or column index can be (finite, within a
// million); false otherwise.
bool menulearn_nearest(float q, long *out);
void menulearn_reset();
