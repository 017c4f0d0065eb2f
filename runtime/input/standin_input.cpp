// Stand-ins for the parts of input not built yet: the per-pass update (the open text entry gets its
// update; nothing is sampled or published), the menu pointer's and the item bar's share of the events,
// which record their calls.
#include "input/host_input.h"

#include "game/standin_record.h"
#include "shell/textinput.h"

// stand-in until host_input_update lands
uint32_t host_input_update() {
  textinput_update();
  return 0;
}

void menu_ptr_move(float, float) { standin_record("menu_ptr_move"); }            // stand-in until menuptr lands
void menu_ptr_click(int, int, float, float) { standin_record("menu_ptr_click"); }  // stand-in until menuptr lands
void menu_ptr_wheel(int) { standin_record("menu_ptr_wheel"); }                    // stand-in until menuptr lands
void wheel_turn(int) { standin_record("wheel_turn"); }                            // stand-in until itembar lands
