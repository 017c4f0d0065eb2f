// What the settings load asks of SDL: the primary display's desktop size and the preferred locales.
#include "shell/config_internal.h"

#include <SDL.h>
#include <cstring>

bool config_desktop_size(int *w, int *h) {
  SDL_DisplayMode mode;
  if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
    return false;
  // SDL2's modes are in pixels already (no separate pixel density).
  *w = mode.w;
  *h = mode.h;
  return true;
}

int config_preferred_locales(char (*out)[64], int max) {
  SDL_Locale *list = SDL_GetPreferredLocales();
  if (!list) return 0;
  int n = 0;
  for (SDL_Locale *l = list; l->language && n < max; l++) {
    if (l->country)
      snprintf(out[n], 64, "%s_%s", l->language, l->country);
    else
      snprintf(out[n], 64, "%s", l->language);
    n++;
  }
  SDL_free(list);
  return n;
}
