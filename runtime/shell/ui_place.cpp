// Placement rules of the main window, as plain functions over ui_place.
#include "shell/ui_place.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

// Turns the saved line of nine numbers into a window placement and back, and works out size,
// position and flags from plain rectangles. The count that place_parse returns tells place_restore
// which fields it may use; place_track then keeps the ui_place current, and place_format writes it
// in the order place_parse reads. ui_fit and ui_center take off the same border allowances, so a
// size that went through ui_fit also centres with its borders inside the bounds. Nothing is stored
// here between calls.
enum { BORDER_LEFT = 8, BORDER_RIGHT = 8, BORDER_TOP = 32, BORDER_BOTTOM = 8, GRAB = 128 };

int place_parse(const char *text, int v[PLACE_NUMBERS]) {
  int n = 0;
  const char *p = text;
  while (n < PLACE_NUMBERS) {
    if (n > 0) {
      if (*p != ' ') break;
      p++;
    }
    // strtol itself would skip blanks and accept a plus sign, so the first character is checked
    // here.
    if (!(*p == '-' || (*p >= '0' && *p <= '9'))) break;
    char *end;
    errno = 0;
    long value = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || value < INT_MIN || value > INT_MAX) break;
    v[n++] = (int)value;
    p = end;
  }
  return n;
}

// The line holds x, y, max, w, h, res_w, res_h, full and mode. Each group counts only under the
// settings it was saved with: a line saved at 1280x720 and read at 1920x1080 still gives its
// position, but not its size.
bool place_restore(ui_place *p, const int v[PLACE_NUMBERS], int n, place_settings s) {
  bool full_changed = false;
  if (n == PLACE_NUMBERS && v[8] == s.mode) {
    bool full = v[7] != 0;
    full_changed = full != p->full;
    p->full = full;
  }
  if (n >= 3 && v[0] != WIN_NO_POS) {
    p->x = v[0];
    p->y = v[1];
    p->max = v[2] != 0;
    if (n >= 7 && v[5] == s.res_w && v[6] == s.res_h && v[3] >= PLACE_MIN_W && v[4] >= PLACE_MIN_H) {
      p->w = v[3];
      p->h = v[4];
    }
  }
  return full_changed;
}

int place_format(char *out, size_t size, const ui_place *p, place_settings s) {
  return snprintf(out, size, "%d %d %d %d %d %d %d %d %d\n", p->x, p->y, p->max ? 1 : 0, p->w, p->h, s.res_w, s.res_h,
                  p->full ? 1 : 0, s.mode);
}

// On the desktop a window opens at Resolution; only Borderless (desktop full screen) takes the display's
// size. Exclusive full screen keeps Resolution, which picks the display mode.
void ui_initial_size(int mode, int res_w, int res_h, int display_w, int display_h, int *w, int *h) {
  *w = res_w;
  *h = res_h;
  if (mode == MODE_BORDERLESS && display_w > 0 && display_h > 0) {
    *w = display_w;
    *h = display_h;
  }
}

uint32_t ui_fullscreen_flag(int mode) { return mode == MODE_FULLSCREEN ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP; }

uint32_t ui_window_flags(int mode, bool full, bool hidden, bool max) {
  uint32_t f = SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE;
  if (full) f |= ui_fullscreen_flag(mode);
  if (hidden) f |= SDL_WINDOW_HIDDEN;
  if (max) f |= SDL_WINDOW_MAXIMIZED;
  return f;
}

// The comparison is strict, so of equal areas the lower index wins, and touching edges don't
// count.
int ui_pick_display(SDL_Rect r, const SDL_Rect *usable, int n) {
  int best = -1;
  long long best_area = 0;
  for (int i = 0; i < n; i++) {
    SDL_Rect common;
    if (!SDL_IntersectRect(&r, &usable[i], &common)) continue;
    long long area = (long long)common.w * common.h;
    if (area > best_area) {
      best = i;
      best_area = area;
    }
  }
  return best;
}

// Usable bounds of 1280x720 leave 1264x680. A 1920x1080 window first becomes 1264x711 by width,
// then 1208x680 by height. Bounds smaller than the borders change nothing.
bool ui_fit(SDL_Rect usable, int *w, int *h) {
  int aw = usable.w - (BORDER_LEFT + BORDER_RIGHT), ah = usable.h - (BORDER_TOP + BORDER_BOTTOM);
  if (aw <= 0 || ah <= 0 || (*w <= aw && *h <= ah)) return false;
  long long nw = *w, nh = *h;
  if (nw > aw) {
    nh = nh * aw / nw;
    nw = aw;
  }
  if (nh > ah) {
    nw = nw * ah / nh;
    nh = ah;
  }
  *w = (int)(nw > 0 ? nw : 1);
  *h = (int)(nh > 0 ? nh : 1);
  return true;
}

void ui_center(SDL_Rect usable, int w, int h, int *x, int *y) {
  int aw = usable.w - (BORDER_LEFT + BORDER_RIGHT), ah = usable.h - (BORDER_TOP + BORDER_BOTTOM);
  *x = usable.x + BORDER_LEFT + (aw - w) / 2;
  *y = usable.y + BORDER_TOP + (ah - h) / 2;
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// With bounds 0 to 1920 and a width of 1280, x stays between -1152 and 1792, so 128 pixels remain
// in reach.
void ui_clamp(SDL_Rect usable, int w, int *x, int *y) {
  *x = clamp_int(*x, usable.x - w + GRAB, usable.x + usable.w - GRAB);
  *y = clamp_int(*y, usable.y + 16, usable.y + usable.h - 64);
}

bool place_track(ui_place *p, int kind, uint32_t flags, SDL_Rect now, int display, const SDL_Rect *usable, int n) {
  if (flags & SDL_WINDOW_MINIMIZED) return false;
  bool full = (flags & SDL_WINDOW_FULLSCREEN) != 0;  // SDL_WINDOW_FULLSCREEN_DESKTOP includes it
  bool max = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  bool changed = false;
  // The full-screen or maximized rectangle is not recorded, so the windowed one survives for the
  // way back.
  if (!full) {
    if (max != p->max) {
      p->max = max;
      changed = true;
    }
    if (!max) {
      if (now.x != p->x || now.y != p->y) {
        p->x = now.x;
        p->y = now.y;
        changed = true;
      }
      if (now.w != p->w || now.h != p->h) {
        p->w = now.w;
        p->h = now.h;
        changed = true;
      }
    }
  }
  // Moves the remembered windowed place to the middle of the display the window went to, unless it
  // already lies mostly there.
  if ((full || max) && kind == PLACE_DISPLAY && display >= 0 && display < n) {
    int holder = p->x == WIN_NO_POS ? -1 : ui_pick_display({p->x, p->y, p->w, p->h}, usable, n);
    if (holder != display) {
      p->x = usable[display].x + (usable[display].w - p->w) / 2;
      p->y = usable[display].y + (usable[display].h - p->h) / 2;
      changed = true;
    }
  }
  return changed;
}
