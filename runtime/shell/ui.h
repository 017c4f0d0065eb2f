// The host main loop and its window.
#pragma once

struct SDL_Window;

// The main window, or null before it exists.
SDL_Window *ui_window();
