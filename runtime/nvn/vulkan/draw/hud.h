// HUD anchoring for pictures wider or narrower than 16:9: the game lays its interface out on a 1280x720
// canvas; each UI draw's transform block is rewritten so that pieces keep to the edges of the real picture.
// Render thread, under the renderer lock.
#pragma once
#include <atomic>
#include <cstdint>

// Scissor requests of the current draw (reset by ui_anchor_block for every block it is given; the draw
// clears them again once it has applied them).
extern uint8_t ui_relax_scissor;  // the draw's scissor becomes the whole target
extern int32_t ui_scissor_v;      // vertical code (0 top, 1 centre, 2 bottom) of a narrow picture, -1 none

// Rewrites one UI draw's 64-byte (or larger) transform block in place: `block` is the copy the draw
// binds, which lives until its submission ends (a group may move it again when it closes). Stage binding
// calls it for the vertex stage's block at binding 3; it leaves the block alone unless the draw is a UI
// draw (depth test off, pass height over pass scale = the game's render height), the block holds 64
// bytes and the picture's aspect differs from 16:9 by more than 0.01.
void ui_anchor_block(float *block, uint32_t size);
// The two tests of that: a UI draw (depth test off, in a pass at the game's render height), and a
// picture whose aspect differs from 16:9 by more than 0.01.
bool ui_interface_draw();
bool ui_off_sixteen_nine();
// Resets the per-pass interface flags: called when a pass begins.
void ui_pass_begin();
// Closes the open HUD group: at a pass end and before a preview is mapped.
void ui_group_end();
// The correction of a 3D preview drawn inside the interface: {sx, kx, sy, ky}; false when the draw is none.
bool ui_preview_map(float map[4]);

// ---- What the other stages read ----

// Per-pass flags, cleared by ui_pass_begin (ui_frontend_pass is set there when ui_frontend_frame is the
// current present count).
extern uint8_t ui_loading_pass;    // the loading screen's rows were seen
extern uint8_t ui_loading_rows;    // bit set of loading rows seen (1, 2, 4)
extern uint8_t ui_title_pass;
extern uint8_t ui_frontend_pass;
extern uint8_t ui_stamp_pass;
extern uint8_t ui_results_pass;
extern uint8_t ui_companion_pass;
extern uint8_t ui_menu_pass;
// Kept across passes: present counts of the last menu and front-end pieces (UINT64_MAX: never), and the
// results flag of the last pass that recorded an interface piece (vk_end_pass copies it).
extern uint64_t ui_menu_frame;
extern uint64_t ui_frontend_frame;
extern uint8_t ui_results_last;

// Vertical codes: a piece's (0 top, 1 bottom, 2 centre; letters "TBC") and a group's (0 top, 1 centre,
// 2 bottom; letters "TCB"). Pieces are recorded in the group form. Horizontal: 0 left, 1 right, 2 centre.
constexpr int32_t UI_TOP = 0, UI_CENTRE = 1, UI_BOTTOM = 2;
constexpr int32_t UI_LEFT = 0, UI_RIGHT = 1, UI_HCENTRE = 2;

// The interface pieces recorded lately, with the game's (unmoved) position and the anchors they got.
struct ui_recent_piece {
  float x, y, z;
  uint8_t v;  // group form
  uint8_t h;
};
constexpr uint32_t UI_RECENT = 256;
extern ui_recent_piece ui_recent[UI_RECENT];
extern uint32_t ui_nrecent;      // pieces recorded so far; entry = counter & 255
extern uint32_t ui_pass_recent;  // ui_nrecent when the pass began

// Pieces that belong together (a window and its text) move as one group.
constexpr uint32_t UI_GROUP_MAX = 512, UI_KNOWN_GROUPS = 64;
struct ui_group_piece {
  float *block;  // the rewritten block the draw binds
  float x, y;    // the game's position
  uint8_t v;     // group form
  int32_t recent;  // ui_nrecent value of its recent entry, -1 none
};
struct ui_group_state {
  uint32_t count;  // 0: none open
  int32_t known;   // vertical code this group had when last seen, -1 none
  float z, first_x, first_y;
  float x0, x1, y0, y1;
  uint32_t vmask;  // bit per vertical code seen
  ui_group_piece pieces[UI_GROUP_MAX];
};
struct ui_prev_piece {
  float *block;
  float y;
  int32_t recent;
};
struct ui_group_prev_state {
  uint32_t count;
  int32_t v;
  float z, x0, x1, y0, y1;
  ui_prev_piece pieces[UI_GROUP_MAX];
};
struct ui_known_group {
  float z, first_x, first_y;
  int32_t v;
};
extern ui_group_state ui_group;
extern ui_group_prev_state ui_group_prev;  // the last group closed in this pass
extern ui_known_group ui_group_known[UI_KNOWN_GROUPS];
extern uint32_t ui_nknown;  // round-robin counter of ui_group_known

// Adds a piece (its rewritten block, vertical code in the group form, the game's position) to the open
// group, first closing that group when the piece does not belong to it.
void ui_group_add(float *block, int32_t v, float z, float x, float y);
// Vertical code of the open group, or -1.
int32_t ui_group_vanchor();
// qsort order of floats; a total order (NaN after everything), so that guest values cannot upset a sort.
int ui_float_cmp(const void *a, const void *b);

// The last 3D preview box seen on a narrow picture, in canvas units, with its vertical code (group form,
// -1 none) and present count.
extern float ui_pv_x0, ui_pv_x1, ui_pv_y0, ui_pv_y1;
extern int32_t ui_pv_v;
extern uint64_t ui_pv_present;

// Frames still to trace: every "[hud]" line is written only while this is nonzero. Armed by the debug
// control channel, counted down at each present.
extern std::atomic<uint32_t> g_hudtrace_active;
