// The menu pointer and menu learning as programs over host input alone see them (the control channel's
// fuzz target, the action layer's ThreadSanitizer program): no menu is ever open, nothing is asked.
#include "input/host_input.h"
#include "input/update_deps.h"

void menu_ptr_move(float, float) {}
void menu_ptr_click(int, int, float, float) {}
void menu_ptr_wheel(int) {}
bool menuptr_open() { return false; }
int menuptr_row() { return -1; }
bool menuptr_take_confirm() { return false; }
const char *menuptr_nudge_key(bool *) { return nullptr; }
void menuptr_nudged() {}
void menuptr_row_centre(int, float *x, float *y) {
  *x = 640;
  *y = 360;
}
bool menu_ptr_geometry(void *, float *, float *, float *, float *) { return false; }
void host_input_mouse_status() {}
void menulearn_request_log(int) {}
