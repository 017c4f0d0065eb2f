// The action translators: outer hooks on the game's input code that learn the player's context and
// replace the game's button words by words built from the actions of that context.
#pragma once
#include <cstdint>

void input_view_init();
void input_view_apply();
bool input_view_dash_zr();
int input_view_weapon();
const char *input_view_context();  // "FIELD", "TOWN" or "MENU"
void input_view_status();
bool input_view_hunt_menu_open();
void input_view_hunt_menu_reset();
bool input_view_menu_cancel(bool fallback);
