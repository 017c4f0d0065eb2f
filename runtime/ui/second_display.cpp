// The second display window, until it is built: no wallpaper.
#include "ui/second_display.h"

const uint32_t *second_display_wallpaper(uint32_t, uint32_t, bool *changed) {  // stand-in until second_display lands
  *changed = false;
  return nullptr;
}
