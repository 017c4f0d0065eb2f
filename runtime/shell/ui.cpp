// Stand-in for the host main loop until it lands: there is no main window yet.
#include "shell/ui.h"

SDL_Window *ui_window() { return nullptr; }
