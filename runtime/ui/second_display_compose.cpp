// The second display's picture: the newest panel picture over the wallpaper (or the background), and the
// wallpapers themselves: one named file or up to 16 BMPs of the "wallpapers" folder, scaled to cover the
// picture, changing every 30 s with a one-second cross-fade.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/log.h"
#include "ui/bottom_hud.h"
#include "ui/second_display.h"

namespace {

struct wallpapers {
  bool loaded;
  int32_t background;
  char name[64];
  uint32_t w, h;
  uint32_t *pics[16];
  int n;
  int shown;
  uint64_t shown_at;
  int from;  // the picture faded from, -1 none
  uint32_t *blend;
};
wallpapers wp;

void drop() {
  for (int i = 0; i < wp.n; i++) free(wp.pics[i]);
  free(wp.blend);
  wp.n = 0;
  wp.blend = nullptr;
}

// A wallpaper is decoded whole before it is scaled: a header may claim any size (a 118-byte file can
// claim 30000 x 30000), so the size is read first and a picture above this, as RGBA, is refused.
const uint64_t k_max_wallpaper_bytes = 64ull << 20;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The pixel size a BMP's header claims (either header form; a top-down picture's negative height as its
// size), read from the start of `rw`, which is left there again. False when the header is not a BMP's:
// the decoder then says what is wrong with it.
bool bmp_size(SDL_RWops *rw, int32_t *w, int32_t *h) {
  uint8_t b[26];
  bool ok = SDL_RWread(rw, b, 1, sizeof b) == sizeof b && b[0] == 'B' && b[1] == 'M';
  SDL_RWseek(rw, 0, RW_SEEK_SET);
  if (!ok) return false;
  if (le32(b + 14) == 12) {  // the old core header: 16-bit sizes
    *w = (int16_t)(b[18] | b[19] << 8), *h = (int16_t)(b[20] | b[21] << 8);
  } else {
    *w = (int32_t)le32(b + 18), *h = (int32_t)le32(b + 22);
  }
  *w = *w == INT32_MIN ? INT32_MAX : std::abs(*w);
  *h = *h == INT32_MIN ? INT32_MAX : std::abs(*h);
  return true;
}

// "wallpapers/<name>" as an opaque w x h picture: scaled to cover, centred and cut, nearest pixel.
uint32_t *load(const char *name, uint32_t w, uint32_t h) {
  char path[320];
  snprintf(path, sizeof path, "wallpapers/%s", name);
  if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) {
    log_printf("[second-display] no wallpaper (%s): %s\n", path, "not a plain file name");
    return nullptr;
  }
  SDL_RWops *rw = SDL_RWFromFile(path, "rb");
  int32_t bw = 0, bh = 0;
  if (rw && bmp_size(rw, &bw, &bh) && (uint64_t)bw * (uint64_t)bh * 4 > k_max_wallpaper_bytes) {
    SDL_RWclose(rw);
    log_printf("[second-display] no wallpaper (%s): %dx%d is larger than %d MiB decoded\n", path, bw, bh,
               (int)(k_max_wallpaper_bytes >> 20));
    return nullptr;
  }
  SDL_Surface *s = rw ? SDL_LoadBMP_RW(rw, 1) : nullptr;
  SDL_Surface *c = s ? SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
  if (s) SDL_FreeSurface(s);
  if (!c) {
    log_printf("[second-display] no wallpaper (%s): %s\n", path, SDL_GetError());
    return nullptr;
  }
  uint32_t *out = (uint32_t *)malloc((size_t)w * h * 4);
  if (!out || c->w < 1 || c->h < 1) {
    log_printf("[second-display] no wallpaper (%s): %s\n", path, out ? "an empty picture" : "out of memory");
    free(out);
    SDL_FreeSurface(c);
    return nullptr;
  }
  double scale = std::max((double)w / c->w, (double)h / c->h);
  double ox = (c->w * scale - w) / 2, oy = (c->h * scale - h) / 2;
  std::vector<int> xs(w);
  for (uint32_t x = 0; x < w; x++) xs[x] = std::clamp((int)((x + 0.5 + ox) / scale), 0, c->w - 1);
  SDL_LockSurface(c);
  for (uint32_t y = 0; y < h; y++) {
    int sy = std::clamp((int)((y + 0.5 + oy) / scale), 0, c->h - 1);
    const uint32_t *row = (const uint32_t *)((const uint8_t *)c->pixels + (size_t)sy * c->pitch);
    for (uint32_t x = 0; x < w; x++) out[(size_t)y * w + x] = row[xs[x]] | 0xFF000000u;
  }
  SDL_UnlockSurface(c);
  log_printf("[second-display] wallpaper %s %dx%d\n", path, c->w, c->h);
  SDL_FreeSurface(c);
  return out;
}

bool is_bmp(const char *name) {
  size_t n = strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".bmp") == 0;
}

void reload(const bottom_hud_settings &s, uint32_t w, uint32_t h, uint64_t now) {
  drop();
  wp.loaded = true;
  wp.background = s.background;
  snprintf(wp.name, sizeof wp.name, "%s", s.wallpaper);
  wp.w = w, wp.h = h;
  wp.shown = 0, wp.from = -1, wp.shown_at = now;
  if (s.background != 0) return;
  std::vector<std::string> names;
  if (s.wallpaper[0]) {
    names.push_back(s.wallpaper);
  } else {
    DIR *d = opendir("wallpapers");
    if (!d) {
      log_printf("[second-display] no wallpapers folder: %s\n", strerror(errno));
      return;
    }
    while (dirent *e = readdir(d))
      if (is_bmp(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());  // byte order
    if (names.size() > 16) names.resize(16);
  }
  for (const std::string &n : names)
    if (uint32_t *p = load(n.c_str(), w, h)) wp.pics[wp.n++] = p;
  if (wp.n >= 2) wp.blend = (uint32_t *)malloc((size_t)w * h * 4);
  if (!wp.blend && wp.n >= 2) wp.n = 1;  // no fades without memory for them
}

}  // namespace

const uint32_t *second_display_wallpaper(uint32_t w, uint32_t h, bool *changed) {
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  uint64_t now = second_display_clock();
  *changed = false;
  if (!wp.loaded || s.background != wp.background || strcmp(s.wallpaper, wp.name) != 0 || w != wp.w || h != wp.h) {
    reload(s, w, h, now);
    *changed = true;
  } else if (wp.n >= 2) {
    if (now - wp.shown_at >= 30000) {
      wp.from = wp.shown;
      wp.shown = (wp.shown + 1) % wp.n;
      wp.shown_at = now;
    }
    if (wp.from >= 0) {
      uint64_t elapsed = now - wp.shown_at;
      *changed = true;
      if (elapsed < 1000) {
        uint32_t d = (uint32_t)(elapsed * 256 / 1000);
        const uint8_t *a = (const uint8_t *)wp.pics[wp.from], *b = (const uint8_t *)wp.pics[wp.shown];
        uint8_t *o = (uint8_t *)wp.blend;
        for (size_t i = 0, n = (size_t)w * h * 4; i < n; i += 4) {
          for (int c = 0; c < 3; c++) o[i + c] = (uint8_t)((a[i + c] * (256 - d) + b[i + c] * d) / 256);
          o[i + 3] = 0xFF;
        }
        return wp.blend;
      }
      wp.from = -1;  // the fade is over: the new picture itself
    }
  }
  return wp.n ? wp.pics[wp.shown] : nullptr;
}

namespace {

struct compose_job {
  uint32_t *frame;
  uint32_t w, h;
  const uint32_t *wallpaper;
  bool done;
};

void put(const uint32_t *pixels, uint32_t w, uint32_t h, void *user) {
  compose_job &j = *(compose_job *)user;
  if (w != j.w || h != j.h) return;
  bottom_hud_compose(j.frame, pixels, j.wallpaper, w, h);
  j.done = true;
}

}  // namespace

bool second_display_compose(uint32_t *frame, uint32_t w, uint32_t h, second_display_state *st) {
  bool wp_changed;
  const uint32_t *wallpaper = second_display_wallpaper(w, h, &wp_changed);
  if (wp_changed) st->empty = false;
  compose_job j = {frame, w, h, wallpaper, false};
  if (second_display_take(put, &j, &st->last_seq) && j.done) {
    if (!st->shown) log_printf("[second-display] showing the game's bottom picture\n");
    st->shown = true;
    st->empty = false;
    return true;
  }
  if (st->empty) return false;
  if (st->shown && !bottom_hud_stale()) return false;
  if (wallpaper) {
    memcpy(frame, wallpaper, (size_t)w * h * 4);
  } else {
    bottom_hud_empty_picture(frame, w, h, false);
    for (size_t i = 0, n = (size_t)w * h; i < n; i++) frame[i] |= 0xFF000000u;
  }
  st->empty = true;
  return true;
}
