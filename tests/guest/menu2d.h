/* The test title's menu of 2D pieces (menu_cases.c), shared by the title, the build-time generator of its
   programs (draw_gen.cpp) and the tests that run it. Plain C constants only.
   The menu draws only when the test leaves "/menu_case.txt" on the SD card; its line is
   "<frames> <every> <moves>": the frames to present, and the cursor's moves one row down every <every>
   frames, <moves> of them, from row 0. Each piece is one draw whose 2D matrix (the game's: m0 and m5 the
   half size, m12 and m13 the top left corner in the 1280 x 720 screen, y down, m14 the layer, m15 1) is
   the draw's uniform block at MENU_BLOCK_BINDING, drawn without depth into a MENU_W x MENU_H picture: the
   tests give the runner that render size. The widget's cursor lives in a list widget object (the game's
   layout: row byte at 0x0D, visible rows at 0x0E, page, pages and items as 16-bit words at 0x10, 0x12 and
   0x14) that the title's own list update moves each frame; the title's menu variant (main_menu) puts that
   update at MENU_LIST_FN, the game's list update, where the menu pointer's widget hook sits. */
#ifndef MENU2D_H
#define MENU2D_H

#define MENU_MARKER "/menu_case.txt"
#define MENU_W 320
#define MENU_H 180
#define MENU_BLOCK_BINDING 0 /* vertex uniform-buffer slot 0 */
#define MENU_LIST_FN 0x74EE98
#define MENU_ROWS 5

/* x, y, layer, half width, half height of the pieces: the panel, the bar of row 0, and the row labels
   (label r at its y + r * MENU_ROW_STEP). */
#define MENU_PANEL_X 240.0f
#define MENU_PANEL_Y 120.0f
#define MENU_PANEL_Z 10.0f
#define MENU_PANEL_SX 400.0f
#define MENU_PANEL_SY 240.0f
#define MENU_BAR_X 280.0f
#define MENU_BAR_Y 154.0f
#define MENU_BAR_Z 40.0f
#define MENU_BAR_SX 200.0f
#define MENU_BAR_SY 16.0f
#define MENU_LABEL_X 300.0f
#define MENU_LABEL_Y 160.0f
#define MENU_LABEL_Z 50.0f
#define MENU_LABEL_SX 100.0f
#define MENU_LABEL_SY 10.0f
#define MENU_ROW_STEP 40.0f
/* Pieces a frame: the panel, the bar and the labels. */
#define MENU_PIECES (2 + MENU_ROWS)
#endif
