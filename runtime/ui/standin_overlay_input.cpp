// Stand-ins for the overlay's share of host input until the overlay lands: no overlay takes an event and
// no overlay menu is open. Weak, so the real overlay's definitions take their place when it links in.
#include <SDL.h>

__attribute__((weak)) bool overlay_event(const SDL_Event *) { return false; }  // stand-in until overlay lands
__attribute__((weak)) bool overlay_menu_open() { return false; }               // stand-in until overlay lands
