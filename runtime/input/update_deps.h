// What the per-frame update and the control channel call of other subsystems and of input's own later
// parts (the menu pointer, the translators, the item bar, the mouse camera, menu learning).
#pragma once
#include <cstdint>

// The overlay, the bottom-screen HUD and the settings panel's controller capture come from their own
// headers, so that a call which does not meet the definition fails to compile.
#include "ui/bottom_hud.h"
#include "ui/overlay.h"
#include "ui/settings_panel.h"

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
