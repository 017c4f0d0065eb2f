// What the per-frame update and the control channel call of other subsystems and of input's own later
// parts (the menu pointer, the translators, the item bar, the mouse camera, menu learning).
#pragma once
#include <cstdint>

// The overlay and the bottom-screen HUD.
bool overlay_menu_open();
void overlay_menu_chord(int flag);
void overlay_face_positions(const int32_t positions[4]);  // by console button A, B, X, Y
int overlay_face_position(int button);
void overlay_pad(const uint8_t record[20]);  // 12 button bytes, then the left stick as two floats
void bottom_hud_touch(int down, float x, float y);
void bottom_hud_touch_input(uint64_t *buttons, int32_t *rx, int32_t *ry);
// The settings panel's controller capture.
bool settings_panel_pad_capture();
void settings_panel_pad(uint32_t code);

// Input's own later parts.
bool mousecam_active();
void mousecam_add(float dx, float dy);
void mousecam_status();
bool input_view_dash_zr();
bool input_view_hunt_menu_open();
void input_view_hunt_menu_reset();
void input_view_status();
void itembar_scroll(int step);
bool menuptr_open();
int menuptr_row();
bool menuptr_take_confirm();
const char *menuptr_nudge_key(bool *fast);
void menuptr_nudged();
void menuptr_row_centre(int cell, float *x, float *y);
bool menu_ptr_geometry(void *window, float *x0, float *y0, float *sx, float *sy);
void host_input_mouse_status();
void menulearn_request_log(int frames);
