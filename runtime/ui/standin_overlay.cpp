// Stand-ins for the second display, so that the shell links and runs without it: no second window.
#include "ui/overlay.h"

bool second_display_event(SDL_Event *) { return false; }  // stand-in until second_display lands
bool second_display_window_open() { return false; }  // stand-in until second_display lands
void second_display_tick() {}  // stand-in until second_display lands
