// The menu geometry store: where each menu's cells lie on the game's screen, from the built-in records,
// the shipped lines and menus_learned.txt, merged by one set of rules; the cell rectangle every reader
// uses; and the live geometry and screen map that menu learning publishes for the pointer.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input/host_input.h"
#include "input/menuptr.h"
#include "shell/config.h"
#include "shell/log.h"

std::mutex g_geom_lock;

namespace {

menu_geom g_geoms[MENU_GEOMS];  // under g_geom_lock
int g_ngeoms;
bool g_no_builtin;
char g_learned_path[1200];

std::mutex g_live_lock;
menu_geom g_live_geom;
uint64_t g_live_ns;

std::mutex g_map_lock;
float g_map[4];
uint64_t g_map_ns;

constexpr uint64_t MAP_AGE_NS = 199999999ull;

menu_geom builtin(uint32_t id, float fx, float fy, float cw, float ch, float rdx, float rdy, float layer, float bw,
                  float bh, float cdx, float cdy, int columns) {
  menu_geom g = {};
  g.id = id, g.first_x = fx, g.first_y = fy, g.cell_w = cw, g.cell_h = ch, g.row_dx = rdx, g.row_dy = rdy;
  g.bar_layer = layer, g.bar_w = bw, g.bar_h = bh, g.col_dx = cdx, g.col_dy = cdy, g.columns = columns;
  return g;
}
menu_geom with_rows(menu_geom g, std::initializer_list<float> ys) {
  g.row_mask = 1;
  int r = 1;
  for (float y : ys) g.row_mask |= 1u << r, g.row_y[r++] = y;
  return g;
}

const menu_geom BUILTINS[MENU_BUILTINS] = {
    builtin(0x980040, 706, 142, 574, 100, 0, 102, 0, 0, 0, 0, 0, 0),
    builtin(0x931D1C, 868, 51, 364, 45, 0, 48, 0, 0, 0, 0, 0, 0),
    builtin(0x9839B8, 740, 142, 540, 40, 0, 50, 0, 0, 0, 0, 0, 0),
    builtin(0x984314, 740, 142, 540, 40, 0, 50, 0, 0, 0, 0, 0, 0),
    builtin(0x981F1C, 740, 202, 540, 37, 0, 42, 0, 0, 0, 0, 0, 0),
    with_rows(builtin(0x967514, 428, 170, 372, 36, 0, 36, 97, 186, 18, 0, 0, 1), {36, 145}),
    builtin(0x993D04, 322, 213, 159, 148, 0, 148, 0, 0, 0, 159, 0, 4),
    builtin(0x5890A8, 883, 135, 44, 40, 0, 40, 0, 0, 0, 44, 0, 8),
    builtin(0x3B6278, 883, 135, 44, 40, 0, 40, 0, 0, 0, 44, 0, 8),
    builtin(0x3B4420, 28, 135, 372, 34, 0, 36, 97, 186, 17, 0, 0, 1),
    with_rows(builtin(0x3B8514, 896, 100, 356, 36, 0, 38, 97, 178, 18, 0, 0, 1), {38, 76, 114, 152, 254}),
    builtin(0x86F8EC, 970, 101, 282, 34, 0, 36, 97, 141, 17, 0, 0, 0),
    builtin(0x87D824, 170, 153, 940, 64, 0, 84, 0, 0, 0, 0, 0, 0),
    builtin(0x880798, 170, 195, 940, 64, 0, 84, 0, 0, 0, 0, 0, 0),
    builtin(0x5E29A0, 55, 146, 565, 98, 0, 116, 0, 0, 0, 0, 0, 0),
    builtin(0x87F8A0, 170, 278, 940, 64, 0, 84, 0, 0, 0, 0, 0, 0),
    builtin(0x8874CC, 95, 280, 215, 215, 295, 0, 0, 0, 0, 0, 0, 0),
};

// The menu lines shipped inside the program (the ones known to this build; other menus are learned).
const char *const SHIPPED[] = {
    "003b6110 28 100 336 32 0 34 97 168 16 0 0 0 0 1",
    "003b6110 off 1 0 34 97 168 16",
    "005853ec 880 100 0 0 0 36 97 1 1 0 0 36 0 10",
    "00776e64 932 101 320 34 0 50 100 160 17 0 0 0 0 1 9",
};

bool builtin_id(uint32_t id) {
  if (g_no_builtin) return false;
  for (const menu_geom &b : BUILTINS)
    if (b.id == id) return true;
  return false;
}

bool bar_close(const menu_geom &a, const menu_geom &b) {
  return fabsf(a.bar_layer - b.bar_layer) < 0.5f && fabsf(a.bar_w - b.bar_w) < 0.01f && fabsf(a.bar_h - b.bar_h) < 0.01f;
}
bool row_step_zero(const menu_geom &g) { return g.row_dx == 0 && g.row_dy == 0; }
bool col_step_zero(const menu_geom &g) { return g.col_dx == 0 && g.col_dy == 0; }

// Splits a line into at most max blank-separated fields; the count, or max + 1 when there are more.
int split(char *text, char **fields, int max) {
  int n = 0;
  for (char *p = strtok(text, " \t\r\n"); p; p = strtok(nullptr, " \t\r\n")) {
    if (n == max) return max + 1;
    fields[n++] = p;
  }
  return n;
}
bool whole_float(const char *s, float *out) {
  char *end;
  errno = 0;
  float v = strtof(s, &end);
  if (end == s || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}
bool whole_int(const char *s, int base, long long *out) {
  char *end;
  errno = 0;
  long long v = strtoll(s, &end, base);
  if (end == s || *end || errno) return false;
  *out = v;
  return true;
}

bool parse_geometry(const char *text, menu_geom *g) {
  char copy[256];
  snprintf(copy, sizeof copy, "%s", text);
  char *f[16];
  int n = split(copy, f, 16);
  if (n != 7 && n != 12 && n != 14 && n != 15 && n != 16) return false;
  *g = menu_geom{};
  long long id;
  if (!whole_int(f[0], 16, &id) || id < 0 || id > 0xFFFFFFFFll) return false;
  g->id = (uint32_t)id;
  float *floats[13] = {&g->first_x, &g->first_y, &g->cell_w, &g->cell_h, &g->row_dx, &g->row_dy, &g->bar_layer,
                       &g->bar_w,   &g->bar_h,   &g->bar_dx, &g->bar_dy, &g->col_dx, &g->col_dy};
  for (int i = 1; i < n && i <= 13; i++)
    if (!whole_float(f[i], floats[i - 1])) return false;
  long long v;
  if (n >= 15) {
    if (!whole_int(f[14], 10, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    g->columns = (int32_t)v;
  }
  if (n == 16) {
    if (!whole_int(f[15], 10, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    g->variant = (int32_t)v;
  }
  return true;
}

void set_row(menu_geom &g, int row, float x, float y) {
  if (!(g.row_mask & 1)) g.row_x[0] = g.row_y[0] = 0, g.row_mask |= 1;
  g.row_mask |= 1u << row;
  g.row_x[row] = x, g.row_y[row] = y;
}

void append_line(const char *line) {
  if (!g_learned_path[0]) return;
  FILE *f = fopen(g_learned_path, "a");
  if (!f) return;
  fputs(line, f);
  fclose(f);
}

// Reads a line of at most 255 characters (the rest of a longer line is dropped); false at the end.
bool read_line(FILE *f, char *out) {
  int c, n = 0;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n < 255) out[n++] = (char)c;
  }
  out[n] = 0;
  return any;
}

// A line of the learned file that is neither a row-offset line nor a geometry line (an empty line is
// neither damaged nor taken). Lines that parse but are not taken, such as a built-in menu's, are not damaged.
bool line_damaged(const char *line) {
  if (!line[strspn(line, " \t\r")]) return false;
  unsigned id;
  int row;
  float v[5];
  if (sscanf(line, "%x off %d %f %f %f %f %f", &id, &row, &v[0], &v[1], &v[2], &v[3], &v[4]) == 7) {
    for (float x : v)
      if (!std::isfinite(x)) return true;
    return false;
  }
  menu_geom g;
  return !parse_geometry(line, &g);
}
}  // namespace

bool menu_same_bar(const menu_geom &a, const menu_geom &b) {
  if (a.bar_w == 0 && b.bar_w == 0) return true;
  if (a.bar_w == 0 || b.bar_w == 0) return false;
  return bar_close(a, b) && fabsf(a.cell_w - b.cell_w) < 0.5f && fabsf(a.cell_h - b.cell_h) < 0.5f;
}

const menu_geom *menuptr_builtins() { return BUILTINS; }
bool menuptr_is_builtin(uint32_t id) { return builtin_id(id); }

menu_geom *geom_put(const menu_geom &n) {
  menu_geom *e = nullptr;
  if (n.variant)
    for (int i = 0; i < g_ngeoms && !e; i++)
      if (g_geoms[i].id == n.id && g_geoms[i].variant == n.variant && menu_same_bar(g_geoms[i], n)) e = &g_geoms[i];
  for (int i = 0; i < g_ngeoms && !e; i++)
    if (g_geoms[i].id == n.id && menu_same_bar(g_geoms[i], n)) e = &g_geoms[i];
  int32_t v = n.variant;
  if (e) {
    if (e->bar_w == 0) {
      *e = n;
      return nullptr;
    }
    bool agree = fabsf(e->row_dx - n.row_dx) < 0.5f && fabsf(e->row_dy - n.row_dy) < 0.5f;
    if (n.variant == 0 || n.variant == e->variant || row_step_zero(*e) || row_step_zero(n) || agree) {
      bool took = false;
      if (row_step_zero(*e) && !row_step_zero(n)) e->row_dx = n.row_dx, e->row_dy = n.row_dy, took = true;
      if (col_step_zero(*e) && !col_step_zero(n)) e->col_dx = n.col_dx, e->col_dy = n.col_dy, took = true;
      e->first_x = n.first_x, e->first_y = n.first_y;
      if (e->columns == 0 && n.columns != 0) {
        e->columns = n.columns;
        return e;
      }
      return took ? e : nullptr;
    }
  }
  bool same_bar = false;
  int same_id = 0, first = -1;
  for (int i = 0; i < g_ngeoms; i++) {
    if (g_geoms[i].id != n.id) continue;
    if (first < 0) first = i;
    same_id++;
    if (menu_same_bar(g_geoms[i], n)) same_bar = true;
  }
  if (!same_bar) v = 0;
  menu_geom *slot;
  if (same_id >= MENU_GEOMS_PER_ID) slot = &g_geoms[first];
  else if (g_ngeoms >= MENU_GEOMS) return nullptr;
  else slot = &g_geoms[g_ngeoms++];
  *slot = n;
  slot->variant = v;
  return slot;
}

int geoms_line(const char *text) {
  unsigned id;
  int row;
  float x, y, layer, bw, bh;
  if (sscanf(text, "%x off %d %f %f %f %f %f", &id, &row, &x, &y, &layer, &bw, &bh) == 7) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(layer) || !std::isfinite(bw) || !std::isfinite(bh))
      return 0;
    menu_geom probe = {};
    probe.bar_layer = layer, probe.bar_w = bw, probe.bar_h = bh;
    std::lock_guard<std::mutex> hold(g_geom_lock);
    for (int i = 0; i < g_ngeoms; i++) {
      menu_geom &g = g_geoms[i];
      if (g.id != id || g.bar_w == 0 || !bar_close(g, probe)) continue;
      if (row < 0 || row > 15) return 1;
      set_row(g, row, x, y);
      return 1;
    }
    return 0;
  }
  menu_geom g;
  if (!parse_geometry(text, &g)) return 0;
  if (builtin_id(g.id)) return 0;
  std::lock_guard<std::mutex> hold(g_geom_lock);
  geom_put(g);
  return 1;
}

void menuptr_learned_path_from(const char *config, char *out, size_t capacity) {
  const char *a = strrchr(config, '/'), *b = strrchr(config, '\\');
  const char *cut = a > b ? a : b;
  size_t folder = cut ? (size_t)(cut - config + 1) : 0;
  snprintf(out, capacity, "%.*s%s", (int)folder, config, "menus_learned.txt");
}

const char *menuptr_learned_path() { return g_learned_path; }

void menuptr_load() {
  bool no_shipped = getenv("VORN_MENUPTR_NO_SHIPPED") != nullptr;
  g_no_builtin = getenv("VORN_MENUPTR_NO_BUILTIN") != nullptr;
  {
    std::lock_guard<std::mutex> hold(g_geom_lock);
    g_ngeoms = 0;
    memset(g_geoms, 0, sizeof g_geoms);
    if (!g_no_builtin)
      for (const menu_geom &b : BUILTINS) geom_put(b);
  }
  int shipped = 0, learned = 0;
  if (!g_no_builtin && !no_shipped)
    for (const char *line : SHIPPED) {
      char cut[256];
      snprintf(cut, sizeof cut, "%s", line);
      shipped += geoms_line(cut);
    }
  char config[CONFIG_PATH_MAX];
  if (!config_path(config, sizeof config)) config[0] = 0;
  char path[1200];
  menuptr_learned_path_from(config, path, sizeof path);
  snprintf(g_learned_path, sizeof g_learned_path, "%s", path);
  FILE *f = fopen(g_learned_path, "r");
  if (f) {
    char line[256];
    int damaged = 0;
    while (read_line(f, line)) {
      int taken = geoms_line(line);
      learned += taken;
      if (!taken && line_damaged(line)) damaged++;
    }
    fclose(f);
    // The file is only appended to: a damaged line stays in it, skipped at every start, and says so.
    if (damaged) log_printf("[menuptr] %s: %d damaged line(s) skipped\n", g_learned_path, damaged);
  }
  log_printf("[menuptr] %d shipped menu line(s), %d learned from %s\n", shipped, learned, f ? g_learned_path : "(none yet)");
}

void menuptr_init() {
  menuptr_load();
  menuptr_hooks_init();
}

int menu_geom_format(const menu_geom &g, char *out, size_t capacity) {
  return snprintf(out, capacity, "%08x %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.2f %.2f %.1f %.1f %.1f %.1f %d %d\n", g.id,
                  g.first_x, g.first_y, g.cell_w, g.cell_h, g.row_dx, g.row_dy, g.bar_layer, g.bar_w, g.bar_h, g.bar_dx,
                  g.bar_dy, g.col_dx, g.col_dy, g.columns, g.variant);
}

void menuptr_learned(const menu_geom &record) {
  if (builtin_id(record.id)) return;
  menu_geom g = record;
  g.variant = menuptr_live_cells(record.id);
  menu_geom stored;
  {
    std::lock_guard<std::mutex> hold(g_geom_lock);
    menu_geom *s = geom_put(g);
    if (!s) return;
    stored = *s;
  }
  log_printf("[menuptr] learned menu %08x: first cell %.0f,%.0f %.0fx%.0f, next row %+.0f,%+.0f, next column %+.0f,%+.0f "
             "(bar: layer %.0f, %.1f x %.1f)\n",
             stored.id, stored.first_x, stored.first_y, stored.cell_w, stored.cell_h, stored.row_dx, stored.row_dy,
             stored.col_dx, stored.col_dy, stored.bar_layer, stored.bar_w, stored.bar_h);
  char line[400];
  menu_geom_format(stored, line, sizeof line);
  append_line(line);
}

void menuptr_row_offset(const menu_geom &g, int row, float *x, float *y) {
  if (!g.row_mask) {
    *x = g.row_dx * (float)row, *y = g.row_dy * (float)row;
    return;
  }
  int best = -1;
  for (int m = 0; m < 16; m++)
    if ((g.row_mask >> m) & 1)
      if (best < 0 || abs(m - row) < abs(best - row)) best = m;
  *x = g.row_x[best] + g.row_dx * (float)(row - best);
  *y = g.row_y[best] + g.row_dy * (float)(row - best);
}

void menuptr_row_seen(const menu_geom &record, int row, float x, float y) {
  // Menu learning's thread only.
  static uint32_t s_id;
  static uint64_t s_appeared;
  static bool s_row0;
  static float s_x0, s_y0;
  menu_cursor c;
  uint64_t appeared = menuptr_cursor_of((int32_t)record.id, &c) ? c.appeared : 0;
  if (record.id != s_id || appeared != s_appeared) s_id = record.id, s_appeared = appeared, s_row0 = false;
  if (row == 0) {
    s_x0 = x, s_y0 = y, s_row0 = true;
    return;
  }
  if (row < 1 || row > 15 || !s_row0 || builtin_id(record.id)) return;
  float px, py;
  menuptr_row_offset(record, row, &px, &py);
  float dx = x - s_x0, dy = y - s_y0;
  if (fabsf(dx - px) <= 1 && fabsf(dy - py) <= 1) return;
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(g_geom_lock);
    for (int i = 0; i < g_ngeoms && !found; i++)
      if (g_geoms[i].id == record.id && menu_same_bar(g_geoms[i], record)) set_row(g_geoms[i], row, dx, dy), found = true;
  }
  if (!found) return;
  log_printf("[menuptr] menu %08x: row %d is at %+.0f,%+.0f from the first (not %+.0f,%+.0f)\n", record.id, row, dx, dy,
             px, py);
  char line[200];
  snprintf(line, sizeof line, "%08x off %d %.1f %.1f %.1f %.2f %.2f\n", record.id, row, dx, dy, record.bar_layer,
           record.bar_w, record.bar_h);
  append_line(line);
}

void menuptr_row_rect(const menu_geom &g, int cell, int columns, float *x0, float *y0, float *x1, float *y1) {
  int row = cell, col = 0;
  if (columns >= 1) row = cell / columns, col = cell % columns;
  float rx, ry;
  menuptr_row_offset(g, row, &rx, &ry);
  float px = g.first_x + rx + (float)col * g.col_dx, py = g.first_y + ry + (float)col * g.col_dy;
  float u = std::max(fabsf(g.row_dx), fabsf(g.col_dx)), v = std::max(fabsf(g.row_dy), fabsf(g.col_dy));
  if (g.cell_w > 0 || g.cell_h > 0) {
    float w = g.cell_w, h = g.cell_h;
    *x0 = px, *y0 = py;
    if (u > g.cell_w) *x0 = px - (u - g.cell_w) / 2, w = u;
    if (v > g.cell_h) *y0 = py - (v - g.cell_h) / 2, h = v;
    *x1 = *x0 + w, *y1 = *y0 + h;
  } else if (v <= 0 && u > 0 && col_step_zero(g)) {
    *x0 = px - u / 2, *y0 = py - u / 2, *x1 = px + u / 2, *y1 = py + u / 2;
  } else {
    *x0 = px, *y0 = py;
    *y1 = py + (v > 0 ? v : u);
    if (u > 0) *x1 = px + u;
    else if (v > 0) *x1 = px >= 640 ? 1280 : px >= 200 ? 1280 - px : 640;
    else *x1 = px;
  }
}

bool menuptr_rect_holds(const menu_geom &g, int cell, int columns, float x, float y) {
  float x0, y0, x1, y1;
  menuptr_row_rect(g, cell, columns, &x0, &y0, &x1, &y1);
  return x0 <= x && x < x1 && y0 <= y && y < y1;
}

int menuptr_variants(uint32_t id, menu_geom *out, int max) {
  std::lock_guard<std::mutex> hold(g_geom_lock);
  int n = 0;
  for (int i = 0; i < g_ngeoms && n < max; i++)
    if (g_geoms[i].id == id) out[n++] = g_geoms[i];
  return n;
}

int menuptr_small_geoms(menu_geom *out, int max) {
  std::lock_guard<std::mutex> hold(g_geom_lock);
  int n = 0;
  for (int i = 0; i < g_ngeoms && n < max; i++) {
    const menu_geom &g = g_geoms[i];
    if (g.bar_w != 0 && g.columns > 0 && fabsf(g.bar_w * 4 * g.bar_h) < 100) out[n++] = g;
  }
  return n;
}

bool menuptr_has_geom(uint32_t id) {
  std::lock_guard<std::mutex> hold(g_geom_lock);
  for (int i = 0; i < g_ngeoms; i++)
    if (g_geoms[i].id == id) return true;
  return false;
}

int menuptr_geom_count() {
  std::lock_guard<std::mutex> hold(g_geom_lock);
  return g_ngeoms;
}

int menuptr_geoms_copy(menu_geom *out, int max) {
  std::lock_guard<std::mutex> hold(g_geom_lock);
  int n = std::min(max, g_ngeoms);
  memcpy(out, g_geoms, sizeof(menu_geom) * (size_t)n);
  return n;
}

void menuptr_live(const menu_geom *record) {
  uint64_t now = host_input_now();
  std::lock_guard<std::mutex> hold(g_live_lock);
  if (record) g_live_geom = *record, g_live_ns = now ? now : 1;
  else g_live_ns = 0;
}

uint64_t menuptr_live_get(menu_geom *out) {
  std::lock_guard<std::mutex> hold(g_live_lock);
  if (g_live_ns) *out = g_live_geom;
  return g_live_ns;
}

void menuptr_set_screen_map(float x_scale, float x_offset, float y_scale, float y_offset) {
  uint64_t now = host_input_now();
  std::lock_guard<std::mutex> hold(g_map_lock);
  g_map[0] = x_scale, g_map[1] = x_offset, g_map[2] = y_scale, g_map[3] = y_offset;
  g_map_ns = now ? now : 1;
}

bool menuptr_screen_map(float *out) {
  uint64_t now = host_input_now();
  std::lock_guard<std::mutex> hold(g_map_lock);
  memcpy(out, g_map, sizeof g_map);
  return g_map_ns && now - g_map_ns <= MAP_AGE_NS;
}
