// Stand-ins for the parts of input not built yet: the menu pointer's share of the events, which record
// their calls, and the later parts the update asks.
#include "input/host_input.h"

#include "game/standin_record.h"

void menu_ptr_move(float, float) { standin_record("menu_ptr_move"); }            // stand-in until menuptr lands
void menu_ptr_click(int, int, float, float) { standin_record("menu_ptr_click"); }  // stand-in until menuptr lands
void menu_ptr_wheel(int) { standin_record("menu_ptr_wheel"); }                    // stand-in until menuptr lands

// Input's own later parts, each answering "nothing there".
#include "input/update_deps.h"

bool menuptr_open() { return false; }                              // stand-in until menuptr lands
int menuptr_row() { return -1; }                                   // stand-in until menuptr lands
bool menuptr_take_confirm() { return false; }                      // stand-in until menuptr lands
const char *menuptr_nudge_key(bool *) { return nullptr; }          // stand-in until menuptr lands
void menuptr_nudged() {}                                           // stand-in until menuptr lands
void menuptr_row_centre(int, float *x, float *y) {                 // stand-in until menuptr lands
  *x = 640;
  *y = 360;
}
bool menu_ptr_geometry(void *, float *, float *, float *, float *) { return false; }  // stand-in until menuptr lands
void host_input_mouse_status() {}                                  // stand-in until menuptr lands
void menulearn_request_log(int) {}                                 // stand-in until menulearn lands
