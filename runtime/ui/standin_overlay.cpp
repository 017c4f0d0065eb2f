// Stand-ins for the overlay's notices and for the second display, so that the shell links and runs
// without them: no second window.
#include "ui/overlay.h"

#include "shell/log.h"

void overlay_notice(const char *title, const char *text) { log_printf("[overlay] notice: %s: %s\n", title, text); }  // stand-in until overlay lands

bool second_display_event(SDL_Event *) { return false; }  // stand-in until second_display lands
bool second_display_window_open() { return false; }  // stand-in until second_display lands
void second_display_tick() {}  // stand-in until second_display lands
