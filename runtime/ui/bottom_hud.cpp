// The bottom-screen HUD panels: the panel kinds and the grid, the Panels setting parsed into a list of
// placed panels, the classification of the game's HUD draws into panel pieces, the mapping between the
// panel picture and the grid canvas, the empty picture and touch.
#include "ui/bottom_hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "input/itembar.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "shell/log.h"

std::atomic<bool> g_bottom_hud_on;
// bottom_hud_touch calls through this pointer for taps on the ends of the item bar, so the action
// can be exchanged without touching the touch code.
void (*bottom_hud_scroll_fn)(int dir) = itembar_scroll;

// ---- Settings ----

static std::mutex s_settings_lock;

// Copies all four settings under one lock, so that a reader never gets the panels of one change
// with the background of another. The last byte of each text is forced to zero, whatever the
// source held.
void bottom_hud_settings_get(bottom_hud_settings *out) {
  std::lock_guard<std::mutex> g(s_settings_lock);
  out->second_display = g_config.SecondDisplay;
  memcpy(out->panels, g_config.Panels, sizeof out->panels);
  out->panels[sizeof out->panels - 1] = 0;
  out->background = g_config.Background;
  memcpy(out->wallpaper, g_config.Wallpaper, sizeof out->wallpaper);
  out->wallpaper[sizeof out->wallpaper - 1] = 0;
}

// Texts too long for the configuration are cut. The published panel list is not touched here: a
// new Panels text takes effect after bottom_hud_panels_check has noticed it.
void bottom_hud_settings_set(const bottom_hud_settings &in) {
  std::lock_guard<std::mutex> g(s_settings_lock);
  g_config.SecondDisplay = in.second_display;
  snprintf(g_config.Panels, sizeof g_config.Panels, "%s", in.panels);
  g_config.Background = in.background;
  snprintf(g_config.Wallpaper, sizeof g_config.Wallpaper, "%s", in.wallpaper);
}

// ---- Kinds and grid ----

#define ART_PIECES {{100, 640, 560, 980, 610}, {100, 640, 610, 980, 660}, {100, 640, 660, 980, 715}}
// Name, width and height in cells, whether it is an art panel, whether its parts lie side by side,
// the number of pieces, and per piece a depth with left, top, right, bottom in the game's
// coordinates. A placed panel stores its index here, and the K_ constants rely on the same order.
const bottom_hud_kind bottom_hud_kinds[8] = {
    {"arts3v", 2, 3, 1, 0, 3, ART_PIECES},
    {"arts3h", 4, 1, 1, 1, 3, ART_PIECES},
    {"map", 2, 2, 0, 0, 1, {{105, 900, 60, 1280, 360}}},
    {"itembar", 2, 1, 0, 0, 1, {{103, 980, 560, 1280, 720}}},
    {"status", 4, 1, 0, 0, 1, {{103, 0, 0, 760, 95}}},
    {"comrad", 4, 1, 0, 0, 1, {{103, 0, 95, 760, 200}}},  // the companion creature's status
    {"target", 2, 1, 0, 0, 1, {{100, 1150, 20, 1260, 100}}},
    {"dpad", 2, 2, 0, 0, 0, {}},  // a pad of our own that works the right stick
};
#undef ART_PIECES
// Edges, not cells: five for four columns and four for three rows. A panel of width w therefore
// ends at edge column + w. The picture shows the canvas from y = 24 to 238.
const int16_t bottom_hud_cell_x[5] = {2, 81, 161, 240, 319};
const int16_t bottom_hud_cell_y[4] = {26, 97, 168, 237};

enum { K_ARTS3V, K_ARTS3H, K_MAP, K_ITEMBAR, K_STATUS, K_COMRAD, K_TARGET, K_DPAD };
// These three fill the grid exactly: 2 cells of item bar, 4 of map and 6 of arts.
static const char k_default_panels[] = "itembar@0,0 map@0,1 arts3v@2,0";

// ---- Parsing ----

static bool parse_token(const char *tok, char *name, int *column, int *row) {
  size_t n = 0;
  while ((tok[n] >= 'a' && tok[n] <= 'z') || (tok[n] >= '0' && tok[n] <= '9')) n++;
  if (n == 0 || n > 15 || tok[n] != '@') return false;
  memcpy(name, tok, n);
  name[n] = 0;
  const char *p = tok + n + 1;
  auto number = [&p](int *out) {
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      // Further digits are skipped once the value reaches 100000, so a long number cannot
      // overflow; it stays far too large for the grid and is refused there.
      if (v < 100000) v = v * 10 + (*p - '0');
      p++;
    }
    *out = (int)(neg ? -v : v);
    return true;
  };
  // The order matters: the comma test also steps over the comma, and each test runs only if the
  // one before it succeeded, so reading never goes past the end of the text.
  if (!number(column) || *p++ != ',' || !number(row)) return false;
  return *p == 0;
}

// Panels that only share an edge do not overlap: the item bar in row 0 and the map starting in row
// 1 can stand above each other.
static bool overlaps(const bottom_hud_panel &a, const bottom_hud_panel &b) {
  const bottom_hud_kind &ka = bottom_hud_kinds[a.kind], &kb = bottom_hud_kinds[b.kind];
  return a.column < b.column + kb.w && b.column < a.column + ka.w && a.row < b.row + kb.h && b.row < a.row + ka.h;
}

// A bad token is logged and skipped, and the rest of the text still counts.
void place_panels(const char *spec, bottom_hud_list *out) {
  out->n = 0;
  // Keeps the setting as it was given, even when it is empty and the default panels are used,
  // because bottom_hud_panels_check compares this text with the setting.
  snprintf(out->from, sizeof out->from, "%s", spec);
  char text[256];
  snprintf(text, sizeof text, "%s", spec[0] ? spec : k_default_panels);
  char *save = nullptr;
  for (char *tok = strtok_r(text, " \t", &save); tok; tok = strtok_r(nullptr, " \t", &save)) {
    char name[16];
    int column, row;
    if (!parse_token(tok, name, &column, &row)) {
      log_printf("[bottom-hud] panel '%s': not name@column,row\n", tok);
      continue;
    }
    int kind = -1;
    for (int k = 0; k < 8; k++)
      if (strcmp(bottom_hud_kinds[k].name, name) == 0) kind = k;
    if (kind < 0) {
      log_printf("[bottom-hud] panel '%s': no such panel\n", tok);
      continue;
    }
    const bottom_hud_kind &K = bottom_hud_kinds[kind];
    // Checked before the values are narrowed to bytes. "arts3v@3,0" is refused, since 3 + 2 goes
    // past the fourth column.
    if (column < 0 || row < 0 || column + K.w > 4 || row + K.h > 3) {
      log_printf("[bottom-hud] panel '%s' does not fit at %d,%d\n", tok, column, row);
      continue;
    }
    bottom_hud_panel p = {(uint8_t)kind, (uint8_t)column, (uint8_t)row};
    int kept = 0;
    // The later panel wins: earlier ones it overlaps are removed and the rest move up, so the kept
    // panels never overlap each other.
    for (int i = 0; i < out->n; i++)
      if (!overlaps(out->placed[i], p)) out->placed[kept++] = out->placed[i];
    out->n = kept;
    if (out->n < 12) out->placed[out->n++] = p;
  }
  log_printf("[bottom-hud] %d panels from \"%s\"\n", out->n, spec[0] ? spec : k_default_panels);
}

// The published list, made under the parse lock and never changed or freed once published: a reader may
// hold a list for as long as it likes. A list is kept per Panels text it was made from and found again when
// the setting returns to that text, so the kept lists grow only with the texts a user has typed.
static std::unordered_map<std::string, bottom_hud_list *> *s_made;
static std::atomic<const bottom_hud_list *> s_list;
static std::mutex s_parse_lock;

const bottom_hud_list *bottom_hud_panels() {
  const bottom_hud_list *l = s_list.load(std::memory_order_acquire);
  if (l) return l;
  std::lock_guard<std::mutex> g(s_parse_lock);
  // Looked at again under the lock, because another thread may have published a list while this
  // one was waiting.
  l = s_list.load(std::memory_order_acquire);
  if (l) return l;
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  if (!s_made) s_made = new std::unordered_map<std::string, bottom_hud_list *>;
  // A reference to the map's own slot, so that assigning to it below also stores the new list. A
  // text not seen before starts as null.
  bottom_hud_list *&made = (*s_made)[s.panels];
  if (!made) {
    made = new bottom_hud_list;
    place_panels(s.panels, made);
  }
  // Released only when the list is complete; together with the acquiring load above, a reader that
  // sees the pointer also sees the contents.
  s_list.store(made, std::memory_order_release);
  return made;
}

// Withdraws the published list when the Panels text has changed; the next call of
// bottom_hud_panels then makes or finds the new one.
void bottom_hud_panels_check() {
  const bottom_hud_list *l = s_list.load(std::memory_order_acquire);
  if (!l) return;
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  if (strcmp(l->from, s.panels) == 0) return;
  std::lock_guard<std::mutex> g(s_parse_lock);
  // Another thread may have replaced the list since it was read above, and that newer one must not
  // be thrown away.
  if (s_list.load(std::memory_order_relaxed) == l) s_list.store(nullptr, std::memory_order_release);
}

// ---- Geometry ----

void bottom_hud_part_rect(const bottom_hud_list &l, int panel, int part, float r[4]) {
  const bottom_hud_panel &p = l.placed[panel];
  const bottom_hud_kind &k = bottom_hud_kinds[p.kind];
  r[0] = bottom_hud_cell_x[p.column];
  r[1] = bottom_hud_cell_y[p.row];
  r[2] = bottom_hud_cell_x[p.column + k.w];
  r[3] = bottom_hud_cell_y[p.row + k.h];
  if (!k.art || part < 0) return;
  // Index a picks the axis to divide, with r[a] its low and r[a + 2] its high edge. For arts3v@2,0
  // the height from 26 to 237 is split, and part 1 runs from about 96.3 to 166.7.
  int a = k.horizontal ? 0 : 1;
  float lo = r[a], len = r[a + 2] - r[a];
  r[a] = lo + len * (float)part / 3;
  r[a + 2] = lo + len * (float)(part + 1) / 3;
}

// The larger scale at which the 320 by 214 area still fits: 1280 by 720 gives the smaller of 4 and
// 3.36. The rest is shared evenly between both sides by the two mappings below.
float bottom_hud_scale(uint32_t W, uint32_t H) { return std::fmin((float)W / 320, (float)H / 214); }

void bottom_hud_to_pixel(uint32_t W, uint32_t H, float cx, float cy, float *px, float *py) {
  float k = bottom_hud_scale(W, H);
  *px = ((float)W - 320 * k) / 2 + cx * k;
  *py = ((float)H - 214 * k) / 2 - 24 * k + cy * k;
}

// The inverse of bottom_hud_to_pixel. It divides by the scale, so neither W nor H may be zero.
void bottom_hud_to_canvas(uint32_t W, uint32_t H, float px, float py, float *cx, float *cy) {
  float k = bottom_hud_scale(W, H);
  *cx = (px - ((float)W - 320 * k) / 2) / k;
  *cy = (py - ((float)H - 214 * k) / 2 + 24 * k) / k;
}

void bottom_hud_pixel_rect(uint32_t W, uint32_t H, const float r[4], float inset, int32_t out[4]) {
  float k = bottom_hud_scale(W, H);
  float x0, y0, x1, y1;
  bottom_hud_to_pixel(W, H, r[0], r[1], &x0, &y0);
  bottom_hud_to_pixel(W, H, r[2], r[3], &x1, &y1);
  // Pulls the right and bottom edges in by one canvas unit, which leaves a gap between neighbours.
  // At 640 by 428 the scale is 2, so the first column covers pixels 4 to 160 and the next starts
  // at 162.
  x1 -= k, y1 -= k;
  x0 += inset * k, y0 += inset * k, x1 -= inset * k, y1 -= inset * k;
  // Keeps the result within the picture, which fill relies on, as it does no checks of its own.
  auto clamp = [](float v, uint32_t hi) { return (int32_t)std::fmin(std::fmax(std::round(v), 0.0f), (float)hi); };
  out[0] = clamp(x0, W), out[1] = clamp(y0, H), out[2] = clamp(x1, W), out[3] = clamp(y1, H);
}

// ---- Classification ----

static std::atomic<uint64_t> s_clock_frame;

// Tells which panel piece a draw at this depth and position belongs to, as panel * 3 + piece, or
// -1. With the default panels, depth 100 at 800,630 is the second piece of panel 2, so 7.
int32_t bottom_hud_group(float z, float x, float y) {
  const bottom_hud_list *l = bottom_hud_panels();
  uint64_t now = __atomic_load_n(&g_present_count, __ATOMIC_RELAXED);
  if (z > 102.5f && z < 103.5f && x < 60 && y < 70) s_clock_frame.store(now, std::memory_order_relaxed);
  uint64_t seen = s_clock_frame.load(std::memory_order_relaxed);
  // Nothing is classified unless a draw near depth 103 in the top left corner was seen in this
  // frame or the one before. Zero stands for not seen yet.
  if (!seen || seen + 1 < now) return -1;
  for (int i = 0; i < l->n; i++) {
    const bottom_hud_kind &k = bottom_hud_kinds[l->placed[i].kind];
    for (int j = 0; j < k.npieces; j++) {
      const float *p = k.pieces[j];
      // Both edges count, so a draw exactly on the line between two pieces goes to the first of
      // them.
      if (std::fabs(z - p[0]) < 0.5f && x >= p[1] && x <= p[3] && y >= p[2] && y <= p[4]) return i * 3 + j;
    }
  }
  return -1;
}

// ---- Picture size and coverage ----

static std::atomic<uint32_t> s_want_w, s_want_h;

void bottom_hud_set_size(uint32_t w, uint32_t h) {
  s_want_w.store(w, std::memory_order_relaxed);
  s_want_h.store(h, std::memory_order_relaxed);
}

void bottom_hud_size(uint32_t *w, uint32_t *h) {
  *w = s_want_w.load(std::memory_order_relaxed);
  *h = s_want_h.load(std::memory_order_relaxed);
}

static bool panel_holds(const bottom_hud_list &l, int i, float cx, float cy) {
  float r[4];
  bottom_hud_part_rect(l, i, -1, r);
  // The right and bottom edges are left out, so a point on the border of two panels belongs to
  // just one.
  return cx >= r[0] && cx < r[2] && cy >= r[1] && cy < r[3];
}

bool bottom_hud_covers(uint32_t px, uint32_t py, uint32_t W, uint32_t H) {
  if (!W || !H) return false;
  const bottom_hud_list *l = bottom_hud_panels();
  float cx, cy;
  bottom_hud_to_canvas(W, H, (float)px, (float)py, &cx, &cy);
  for (int i = 0; i < l->n; i++)
    if (panel_holds(*l, i, cx, cy)) return true;
  return false;
}

// The canvas mapping is separable, so a pixel is covered exactly when its column and its row both lie in
// one panel's range: one bit per placed panel in each column's and each row's word.
void bottom_hud_cover_masks(uint32_t W, uint32_t H, uint16_t *columns, uint16_t *rows) {
  const bottom_hud_list *l = bottom_hud_panels();
  float r[12][4];
  for (int i = 0; i < l->n; i++) bottom_hud_part_rect(*l, i, -1, r[i]);
  for (uint32_t x = 0; x < W; x++) {
    float cx, cy;
    bottom_hud_to_canvas(W, H, (float)x, 0, &cx, &cy);
    uint16_t m = 0;
    for (int i = 0; i < l->n; i++) m |= (uint16_t)((cx >= r[i][0] && cx < r[i][2]) << i);
    columns[x] = m;
  }
  for (uint32_t y = 0; y < H; y++) {
    float cx, cy;
    bottom_hud_to_canvas(W, H, 0, (float)y, &cx, &cy);
    uint16_t m = 0;
    for (int i = 0; i < l->n; i++) m |= (uint16_t)((cy >= r[i][1] && cy < r[i][3]) << i);
    rows[y] = m;
  }
}

// Copies n pixels with alpha set, four at a time in the machine's vector registers.
typedef uint32_t pixels4 __attribute__((vector_size(16)));
// The two buffers must not overlap. Loading and storing through memcpy allows rows that start at
// any pixel; the second loop takes the up to three pixels left over.
static void opaque(uint32_t *__restrict out, const uint32_t *__restrict in, size_t n) {
  const pixels4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    pixels4 v;
    memcpy(&v, in + i, sizeof v);
    v |= alpha;
    memcpy(out + i, &v, sizeof v);
  }
  for (; i < n; i++) out[i] = in[i] | 0xFF000000u;
}

// Without a wallpaper the whole HUD picture is copied as opaque. With one, the HUD shows inside
// the panels and the wallpaper everywhere else.
void bottom_hud_compose(uint32_t *out, const uint32_t *hud, const uint32_t *wallpaper, uint32_t W, uint32_t H) {
  if (!wallpaper) {
    opaque(out, hud, (size_t)W * H);
    return;
  }
  std::vector<uint16_t> columns(W), rows(H);
  bottom_hud_cover_masks(W, H, columns.data(), rows.data());
  // Rows come in bands of one mask: the row's runs (start, end, from the picture) are made once per band.
  std::vector<uint32_t> runs;
  uint16_t band = 0;
  for (uint32_t y = 0; y < H; y++) {
    size_t at = (size_t)y * W;
    uint16_t row = rows[y];
    // The test for empty runs is needed for the first row: its mask may be 0, the same as the
    // starting value of band.
    if (row != band || runs.empty()) {
      band = row;
      runs.clear();
      for (uint32_t x = 0; x < W;) {
        bool in = (columns[x] & row) != 0;
        uint32_t end = x;
        while (end < W && ((columns[end] & row) != 0) == in) end++;
        // Three numbers per run. Together the runs cover the row from 0 to W without gaps, so
        // every output pixel gets written.
        runs.insert(runs.end(), {x, end, in});
        x = end;
      }
    }
    for (size_t r = 0; r < runs.size(); r += 3) {
      size_t x = runs[r], n = runs[r + 1] - x;
      if (runs[r + 2])
        opaque(out + at + x, hud + at + x, n);
      else
        memcpy(out + at + x, wallpaper + at + x, n * 4);
    }
  }
}

// ---- Empty picture ----

static uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// Value 0 gives the same grey as the default but fully transparent, 2 gives opaque black, and any
// other value opaque grey.
uint32_t bottom_hud_background(int32_t background) {
  if (background == 0) return rgba(0x29, 0x2D, 0x29, 0);
  if (background == 2) return rgba(0, 0, 0, 0xFF);
  return rgba(0x29, 0x2D, 0x29, 0xFF);
}

void bottom_hud_frame_colours(const bottom_hud_kind &k, uint32_t *frame, uint32_t *inside) {
  *frame = k.art ? rgba(0x8E, 0x85, 0x63, 0xFF) : rgba(0xB7, 0xA9, 0x7B, 0xFF);
  *inside = k.art ? rgba(0x6E, 0x68, 0x4D, 0xFF) : rgba(0xE6, 0xE3, 0xC5, 0xFF);
}

static void fill(uint32_t *pixels, uint32_t W, const int32_t r[4], uint32_t colour) {
  for (int32_t y = r[1]; y < r[3]; y++)
    for (int32_t x = r[0]; x < r[2]; x++) pixels[(size_t)y * W + x] = colour;
}

void bottom_hud_empty_picture(uint32_t *pixels, uint32_t W, uint32_t H, bool outlines) {
  const bottom_hud_list *l = bottom_hud_panels();
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  uint32_t bg = bottom_hud_background(s.background);
  for (size_t i = 0, n = (size_t)W * H; i < n; i++) pixels[i] = bg;
  if (!outlines || !W || !H) return;
  for (int i = 0; i < l->n; i++) {
    const bottom_hud_kind &k = bottom_hud_kinds[l->placed[i].kind];
    uint32_t frame, inside;
    bottom_hud_frame_colours(k, &frame, &inside);
    for (int part = 0; part < (k.art ? 3 : 1); part++) {
      float r[4];
      bottom_hud_part_rect(*l, i, k.art ? part : -1, r);
      int32_t outer[4], inner[4];
      bottom_hud_pixel_rect(W, H, r, 0, outer);
      bottom_hud_pixel_rect(W, H, r, 2, inner);
      // The inside is painted over the frame, so this order must stay. The inset of 2 canvas units
      // is what remains visible as the border, 4 pixels at scale 2.
      fill(pixels, W, outer, frame);
      fill(pixels, W, inner, inside);
    }
  }
}

// ---- Touch ----

static std::atomic<int32_t> s_touched{-1};
static std::atomic<uint64_t> s_touch_buttons;
static std::atomic<int32_t> s_touch_rx, s_touch_ry;
// A plain variable with no lock around it, so bottom_hud_touch has to be called from one thread at
// a time.
static bool s_was_down;

enum : uint64_t { B_A = 1 << 0, B_B = 1 << 1, B_X = 1 << 2, B_Y = 1 << 3, B_LSTICK = 1 << 4, B_RSTICK = 1 << 5, B_ZL = 1 << 8 };

// Turns the current touch into buttons and a stick direction. Everything starts from zero on each
// call, so lifting the finger or sliding off the panels releases what was held.
void bottom_hud_touch(bool down, float px, float py) {
  int32_t touched = -1;
  uint64_t buttons = 0;
  int32_t rx = 0, ry = 0;
  uint32_t W, H;
  bottom_hud_size(&W, &H);
  const bottom_hud_list *l = down && W && H ? bottom_hud_panels() : nullptr;
  if (l && l->n > 0) {
    float cx, cy;
    bottom_hud_to_canvas(W, H, px, py, &cx, &cy);
    for (int i = 0; i < l->n; i++) {
      if (!panel_holds(*l, i, cx, cy)) continue;
      float r[4];
      bottom_hud_part_rect(*l, i, -1, r);
      float fx = (cx - r[0]) / (r[2] - r[0]), fy = (cy - r[1]) / (r[3] - r[1]);
      const bottom_hud_kind &k = bottom_hud_kinds[l->placed[i].kind];
      // Limited to 2 in case rounding brings the fraction up to 1 at the far edge.
      int part = k.art ? std::min(2, (int)std::floor(3 * (k.horizontal ? fx : fy))) : 0;
      touched = i * 3 + part;
      switch (l->placed[i].kind) {
        case K_ARTS3V:
        case K_ARTS3H: {
          float f = l->placed[i].kind == K_ARTS3V ? fy : fx;
          // The three thirds press X, A or B, in each case together with ZL.
          buttons |= B_ZL | (f < 1.0f / 3 ? B_X : f < 2.0f / 3 ? B_A : B_B);
          break;
        }
        case K_MAP: buttons |= B_LSTICK; break;
        case K_ITEMBAR:
          if (fx < 0.3f || fx > 0.7f) {
            // The ends of the bar scroll once, at the moment the finger comes down; holding it or
            // sliding into them does nothing more. The middle holds Y for as long as it is
            // touched.
            if (!s_was_down) bottom_hud_scroll_fn(fx < 0.3f ? -1 : 1);
          } else {
            buttons |= B_Y;
          }
          break;
        case K_TARGET: buttons |= B_RSTICK; break;
        case K_DPAD: {
          // The vertical distance is turned round, so that up is positive.
          float dx = fx - 0.5f, dy = 0.5f - fy, d = std::sqrt(dx * dx + dy * dy);
          // Within 5 percent of the middle the stick stays at rest. Beyond that only the direction
          // counts: the vector is brought to full deflection however far out the finger is.
          if (d > 0.05f) rx = (int32_t)(dx / d * 32767), ry = (int32_t)(dy / d * 32767);
          break;
        }
        default: break;  // status lines press nothing
      }
    }
  }
  s_was_down = down;
  s_touched.store(touched, std::memory_order_relaxed);
  s_touch_rx.store(rx, std::memory_order_relaxed);
  s_touch_ry.store(ry, std::memory_order_relaxed);
  // Stored last with release, while bottom_hud_touch_input loads the buttons first with acquire,
  // so a reader that sees new buttons also sees the stick values belonging to them.
  s_touch_buttons.store(buttons, std::memory_order_release);
}

int32_t bottom_hud_touched() { return s_touched.load(std::memory_order_relaxed); }

void bottom_hud_touch_input(uint64_t *buttons, int32_t *rx, int32_t *ry) {
  *buttons |= s_touch_buttons.load(std::memory_order_acquire);
  int32_t x = s_touch_rx.load(std::memory_order_relaxed), y = s_touch_ry.load(std::memory_order_relaxed);
  // The buttons are added to what the caller already holds, but the stick is overwritten, and only
  // while the pad panel is being pushed; otherwise the caller's own stick values stay.
  if (x || y) *rx = x, *ry = y;
}
