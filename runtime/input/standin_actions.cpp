// Stand-in for the action layer: no live profile, so the menus' confirm follows the MenuConfirm setting.
#include "input/actions.h"

int act_menu_confirm_policy() { return -1; }  // stand-in until actions lands
