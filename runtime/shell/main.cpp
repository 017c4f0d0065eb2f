// The process entry: SDL2 has no SDL_RunApp, so main calls SDL_main on the main thread itself.
#include "shell/startup.h"

int main(int argc, char **argv) { return SDL_main(argc, argv); }
