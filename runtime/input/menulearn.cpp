// Menu learning. The renderer's thread reports the frame's 2D pieces and runs the frame step; the piece
// list, the previous still frame and the pending observations belong to that thread and have no lock.
// Everything shared with the widget hooks and host input goes through the locked operations of the
// geometry store and the cursor table. All tables are fixed; nothing is allocated.
#include "input/menulearn.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "input/host_input.h"
#include "input/menuptr.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {
using piece = menulearn_piece_rec;

// Learns where menu rows and columns lie by watching 2D pieces move. menulearn_piece collects the
// pieces of a frame, menulearn_piece_final adds the final position of the one just reported, and
// menulearn_frame uses the list and then empties it. Geometry already known first yields the bar
// cursors, the live geometry and the screen map. Once the focus has rested for 12 presents, the
// list is compared with the one saved at the last rest: a change of row or column alone goes
// through learn_step and find_step to observe, which publishes a geometry when two sightings in a
// row agree.
struct final_pos {
  bool set;
  float x, y;
};

piece g_cur[MENULEARN_PIECES];
final_pos g_final[MENULEARN_PIECES];
int g_ncur;
bool g_pending;  // the last reported piece awaits its final record

piece g_prev[MENULEARN_PIECES];
int g_nprev;
int32_t g_prev_lr;
// -1 in g_prev_row means that no still frame is saved. g_prev_lr is the menu id the saved frame
// belongs to.
int g_prev_row = -1, g_prev_col, g_prev_page;
uint64_t g_prev_ns;

struct observation {
  menu_geom g;
  int kind;  // 0 row step, 1 column step
  int count;  // 0 free
};
observation g_obs[16];

bool g_logging;
std::atomic<bool> g_log_request{false};
int g_debug = -1;  // VORN_MENULEARN_LOG, read once

constexpr uint64_t MS = 1000000ull;

bool debug() {
  if (g_debug < 0) g_debug = getenv("VORN_MENULEARN_LOG") != nullptr;
  return g_debug == 1;
}
uint64_t present_now() { return __atomic_load_n(&g_present_count, __ATOMIC_RELAXED); }

bool near(float a, float b, float e) { return fabsf(a - b) < e; }
// Compares layer and scale but not position, so that a piece can be recognised after it has moved.
bool same_bar_piece(const piece &p, float z, float sx, float sy) {
  return near(p.z, z, 0.01f) && near(p.sx, sx, 0.01f) && near(p.sy, sy, 0.01f);
}
bool same_piece(const piece &a, const piece &b) {
  return same_bar_piece(a, b.z, b.sx, b.sy) && near(a.x, b.x, 0.01f) && near(a.y, b.y, 0.01f);
}
// The scales are half sizes, so 4 * sx * sy is the area: 10 by 2 gives 80 and is small, 105 by 17
// gives 7140 and is not. fabsf covers negative scales.
bool small_piece(const piece &p) { return fabsf(4 * p.sx * p.sy) < 100; }
bool small_bar(const menu_geom &g) { return fabsf(g.bar_w * 4 * g.bar_h) < 100; }


// Lookups over the current and the previous pieces for learning from a step, through orders sorted by x
// and by sx so that a frame of 1024 pieces against 1024 is not a quadratic search.
uint16_t g_cur_by_x[MENULEARN_PIECES], g_prev_by_x[MENULEARN_PIECES], g_prev_by_sx[MENULEARN_PIECES];
bool g_vanished[MENULEARN_PIECES];  // previous pieces no longer present

// The keys must not be NaN, which would break the ordering std::sort needs; menulearn_piece lets
// only finite values in.
template <class key_fn>
void sort_order(uint16_t *order, int n, key_fn key) {
  for (int i = 0; i < n; i++) order[i] = (uint16_t)i;
  std::sort(order, order + n, [&](uint16_t a, uint16_t b) { return key(a) < key(b); });
}
// The first position in order whose key is at least v.
template <class key_fn>
int lower(const uint16_t *order, int n, float v, key_fn key) {
  return (int)(std::lower_bound(order, order + n, v, [&](uint16_t i, float x) { return key(i) < x; }) - order);
}
bool found_in(const piece *set, const uint16_t *by_x, int n, const piece &p) {
  for (int k = lower(by_x, n, p.x - 0.01f, [&](uint16_t i) { return set[i].x; }); k < n && set[by_x[k]].x < p.x + 0.01f; k++)
    if (same_piece(set[by_x[k]], p)) return true;
  return false;
}
bool in_prev(const piece &p) { return found_in(g_prev, g_prev_by_x, g_nprev, p); }
bool in_cur(const piece &p) { return found_in(g_cur, g_cur_by_x, g_ncur, p); }
// Must run before the lookups. g_cur_by_x has to be sorted before the last loop, because in_cur
// searches it.
void index_pieces() {
  sort_order(g_cur_by_x, g_ncur, [](uint16_t i) { return g_cur[i].x; });
  sort_order(g_prev_by_x, g_nprev, [](uint16_t i) { return g_prev[i].x; });
  sort_order(g_prev_by_sx, g_nprev, [](uint16_t i) { return g_prev[i].sx; });
  for (int i = 0; i < g_nprev; i++) g_vanished[i] = !in_cur(g_prev[i]);
}
// Calls fn(index) for each vanished previous piece of the same size and layer as p, until it answers true.
template <class fn_t>
bool each_counterpart(const piece &p, fn_t fn) {
  for (int k = lower(g_prev_by_sx, g_nprev, p.sx - 0.01f, [](uint16_t i) { return g_prev[i].sx; });
       k < g_nprev && g_prev[g_prev_by_sx[k]].sx < p.sx + 0.01f; k++) {
    int j = g_prev_by_sx[k];
    if (g_vanished[j] && same_bar_piece(g_prev[j], p.z, p.sx, p.sy) && fn(j)) return true;
  }
  return false;
}

// ---- 2. Bar cursors of menus known by their bar ----

void bar_cursors() {
  menu_geom small[32];
  int n = menuptr_small_geoms(small, 32);
  for (int k = 0; k < n; k++) {
    const menu_geom &g = small[k];
    if (g.columns < 1 || menuptr_frame_taken(g)) continue;
    float ox = g.first_x - g.bar_dx, oy = g.first_y - g.bar_dy;
    for (int i = 0; i < g_ncur; i++) {
      const piece &p = g_cur[i];
      if (!same_bar_piece(p, g.bar_layer, g.bar_w, g.bar_h)) continue;
      float dx = p.x - ox, dy = p.y - oy;
      long c = 0, r = 0;
      if (g.col_dx != 0 ? !menulearn_nearest(dx / g.col_dx, &c)
          : g.col_dy != 0 ? !menulearn_nearest(dy / g.col_dy, &c)
                          : false)
        continue;
      if (c < 0 || c >= g.columns) continue;
      float rx = dx - g.col_dx * (float)c, ry = dy - g.col_dy * (float)c;
      if (g.row_dy != 0 ? !menulearn_nearest(ry / g.row_dy, &r)
          : g.row_dx != 0 ? !menulearn_nearest(rx / g.row_dx, &r)
                          : false)
        continue;
      if (r < 0 || r > 63) continue;
      float px, py;
      menuptr_row_offset(g, (int)r, &px, &py);
      // Rounding turns any distance into some row, so the result is checked: against a row offset
      // of 80, a piece at 81 passes and one at 83 lies between rows and is refused.
      if (fabsf(px - rx) > 1 || fabsf(py - ry) > 1) continue;
      menuptr_bar_at(g, (int)r, (int)c);
      break;
    }
  }
}

// ---- 3. The live geometry of the pointer's menu ----

void live_geometry() {
  int32_t id;
  int row, col;
  uint64_t changed;
  if (!menuptr_pointer_focus(&id, &row, &col, &changed)) return;
  uint64_t still = present_now() - changed;
  if (still < 3) return;
  menu_geom v[MENU_GEOMS_PER_ID];
  int n = menuptr_variants((uint32_t)id, v, MENU_GEOMS_PER_ID);
  for (int k = 0; k < n; k++) {
    const menu_geom &g = v[k];
    if (g.bar_w == 0) continue;
    bool large = !small_bar(g);
    // A small bar is accepted only for a plain list whose rows run sideways, and then only within
    // 0.5 of the stored x.
    if (!large && !(g.row_dy == 0 && g.row_dx != 0 && g.col_dx == 0 && g.col_dy == 0)) continue;
    float px, py;
    menuptr_row_offset(g, row, &px, &py);
    px += (float)col * g.col_dx, py += (float)col * g.col_dy;
    double best = 1e18;
    int found = -1;
    float bx = 0, by = 0;
    for (int i = 0; i < g_ncur; i++) {
      const piece &p = g_cur[i];
      if (!same_bar_piece(p, g.bar_layer, g.bar_w, g.bar_h)) continue;
      float X = g.bar_dx + p.x - px, Y = g.bar_dy + p.y - py;
      if (!large && fabsf(X - g.first_x) > 0.5f) continue;
      // Several pieces can share the bar's shape; the one that puts the first cell nearest the
      // stored place wins.
      double d = (double)(X - g.first_x) * (X - g.first_x) + (double)(Y - g.first_y) * (Y - g.first_y);
      if (d < best) best = d, found = i, bx = X, by = Y;
    }
    if (found < 0) continue;
    menu_geom live = g;
    live.first_x = bx, live.first_y = by;
    menuptr_live(&live);
    const piece &p = g_cur[found];
    if (large)
      menuptr_row_seen(g, row, g.bar_dx + p.x - g.col_dx * (float)col, g.bar_dy + p.y - g.col_dy * (float)col);
    return;
  }
  // No variant's bar was found, so there is no live geometry to give. What follows serves the last
  // row alone: exactly one piece of layer 97 and scale 105 by 17 gives that row's y, while two
  // would be ambiguous and record nothing.
  menuptr_live(nullptr);
  if (still < 12 || col != 0 || row < 1 || row != menuptr_rows() - 1) return;
  for (int k = 0; k < n; k++) {
    if (v[k].bar_w == 0 || small_bar(v[k])) continue;
    int hits = 0, at = -1;
    for (int i = 0; i < g_ncur; i++)
      if (near(g_cur[i].z, 97, 0.01f) && near(g_cur[i].sx, 105, 0.2f) && near(g_cur[i].sy, 17, 0.2f)) hits++, at = i;
    if (hits == 1) menuptr_row_seen(v[k], row, v[k].first_x, g_cur[at].y);
    return;
  }
}

// ---- 4. The screen map ----

void screen_map() {
  menu_cursor c;
  menu_geom g;
  if (!pointer_menu(&c) || !menuptr_geometry(&g) || c.cells < 1) return;
  int columns = std::max(c.columns, 1);
  float bx0 = 1e30f, by0 = 1e30f, bx1 = -1e30f, by1 = -1e30f;
  // Three corner cells span the grid: with 10 cells in 4 columns these are cells 0, 3 and 9.
  for (int cell : {0, std::min(c.cells, columns) - 1, c.cells - 1}) {
    float x0, y0, x1, y1;
    menuptr_row_rect(g, cell, columns, &x0, &y0, &x1, &y1);
    bx0 = std::min(bx0, x0), by0 = std::min(by0, y0), bx1 = std::max(bx1, x1), by1 = std::max(by1, y1);
  }
  bx0 -= 8, by0 -= 8, bx1 += 8, by1 += 8;
  const float wide = 16.0f / 9.0f;
  float a = g_render_aspect > 0 ? g_render_aspect : wide;
  float kx = a > wide ? wide / a : 1, ky = a < wide ? a / wide : 1;
  for (int i = 0; i < g_ncur; i++) {
    const piece &p = g_cur[i];
    if (p.z > 200 || p.x < bx0 || p.x > bx1 || p.y < by0 || p.y > by1) continue;
    float fx = g_final[i].set ? g_final[i].x : p.x, fy = g_final[i].set ? g_final[i].y : p.y;
    menuptr_set_screen_map(kx, fx - kx * p.x, ky, fy - ky * p.y);
    return;
  }
}

// ---- Learning from a step ----

struct box {
  float x0, y0, x1, y1;
  bool any;
  void add(float ax, float ay, float bx, float by) {
    float lx = std::min(ax, bx), hx = std::max(ax, bx), ly = std::min(ay, by), hy = std::max(ay, by);
    if (!any) x0 = lx, y0 = ly, x1 = hx, y1 = hy, any = true;
    else x0 = std::min(x0, lx), y0 = std::min(y0, ly), x1 = std::max(x1, hx), y1 = std::max(y1, hy);
  }
};

// A vanished piece of the previous still frame that p may be, moved by a multiple of n with a step of at
// least 4 units along one axis; the step per unit of n.
bool counterpart_step(const piece &p, int n, float *sx, float *sy) {
  // Dividing by the signed n gives the same step whichever way the focus went: 40 units up for n =
  // -1 is still +40.
  return each_counterpart(p, [&](int j) {
    float dx = p.x - g_prev[j].x, dy = p.y - g_prev[j].y;
    if (fabsf(dy) < 0.5f && fabsf(dx / (float)n) >= 4) return *sx = dx / (float)n, *sy = 0, true;
    if (fabsf(dx) < 0.5f && fabsf(dy / (float)n) >= 4) return *sx = 0, *sy = dy / (float)n, true;
    return false;
  });
}
// Whether p has a vanished counterpart displaced by exactly n times (sx, sy).
bool displaced_by(const piece &p, int n, float sx, float sy) {
  return each_counterpart(p, [&](int j) {
    return fabsf(p.x - g_prev[j].x - (float)n * sx) < 0.5f && fabsf(p.y - g_prev[j].y - (float)n * sy) < 0.5f;
  });
}
bool higher(const piece &a, const piece &b) {  // a is above b (then left of it)
  if (fabsf(a.y - b.y) >= 0.5f) return a.y < b.y;
  return a.x < b.x;
}

// Finds the bar at its new place, the box of the focused cell and the step per unit of n, in three
// tries. When none fits it returns false and leaves the outputs untouched.
bool find_step(int n, int kind, piece *bar, box *b, float *step_x, float *step_y) {
  index_pieces();
  bool fresh[MENULEARN_PIECES];
  for (int i = 0; i < g_ncur; i++) fresh[i] = !in_prev(g_cur[i]);
  // 1. A moved bar: the largest new piece with a displaced counterpart.
  int best = -1;
  float bsx = 0, bsy = 0, area = 0;
  for (int i = 0; i < g_ncur; i++) {
    const piece &p = g_cur[i];
    float sx, sy;
    if (!fresh[i] || small_piece(p) || !counterpart_step(p, n, &sx, &sy)) continue;
    float a = fabsf(4 * p.sx * p.sy);
    if (best < 0 || a > area) best = i, area = a, bsx = sx, bsy = sy;
  }
  if (best >= 0) {
    // A bar may consist of several pieces, so all new pieces displaced by the same step are joined
    // into the cell's box. The position is a corner, hence the addition of twice the half size.
    box u = {};
    for (int i = 0; i < g_ncur; i++) {
      const piece &p = g_cur[i];
      if (fresh[i] && displaced_by(p, n, bsx, bsy)) u.add(p.x, p.y, p.x + 2 * p.sx, p.y + 2 * p.sy);
    }
    if (u.any && u.x1 > u.x0 && u.y1 > u.y0) return *bar = g_cur[best], *b = u, *step_x = bsx, *step_y = bsy, true;
  }
  // 2. Small pieces, all displaced by one step: the topmost is the bar.
  int top = -1;
  float ssx = 0, ssy = 0;
  for (int i = 0; i < g_ncur; i++) {
    const piece &p = g_cur[i];
    float sx, sy;
    if (!fresh[i] || !small_piece(p) || !counterpart_step(p, n, &sx, &sy)) continue;
    if (top >= 0 && (fabsf(sx - ssx) > 0.5f || fabsf(sy - ssy) > 0.5f)) break;
    if (top < 0) ssx = sx, ssy = sy;
    if (top < 0 || higher(p, g_cur[top])) top = i;
  }
  if (top >= 0) {
    // A small bar says nothing about the cell's extent, so the box is a point and the learned cell
    // size is 0.
    const piece &p = g_cur[top];
    *bar = p, *b = box{p.x, p.y, p.x, p.y, true}, *step_x = ssx, *step_y = ssy;
    return true;
  }
  if (kind != 0) return false;
  // 3. A slide: every new piece moved sideways by one distance, some right and some left.
  int right = -1, left = -1, fresh_count = 0;
  float dist = -1;
  for (int i = 0; i < g_ncur; i++) {
    if (!fresh[i]) continue;
    fresh_count++;
    const piece &p = g_cur[i];
    float moved = 0;
    bool ok = false;
    // The first match sets the distance; later new pieces must have moved by the same one, or this
    // is no slide.
    ok = each_counterpart(p, [&](int j) {
      const piece &q = g_prev[j];
      if (fabsf(p.y - q.y) >= 0.5f || fabsf(p.x - q.x) < 4) return false;
      if (dist >= 0 && fabsf(fabsf(p.x - q.x) - dist) >= 0.5f) return false;
      moved = p.x - q.x;
      return true;
    });
    if (!ok) return false;
    if (dist < 0) dist = fabsf(moved);
    int &group = moved > 0 ? right : left;
    if (group < 0 || higher(p, g_cur[group])) group = i;
  }
  if (!fresh_count || right < 0 || left < 0) return false;
  const piece &r = g_cur[right], &l = g_cur[left];
  // The group whose top lies further in the direction of the row change is the new row.
  const piece &now = (n > 0) == (r.y > l.y) ? r : l, &other = &now == &r ? l : r;
  // With n = 1 and tops at 300 and 260, the row at 300 is the new one and sy is 40; with n = -1 it
  // is the one at 260, and sy is again 40. Equal tops give 0 and are refused below.
  float sy = (now.y - other.y) / (float)n;
  if (sy < 4) return false;
  *bar = now, *b = box{now.x, now.y, now.x, now.y, true}, *step_x = 0, *step_y = sy;
  return true;
}

// A first sighting is only stored. A second that agrees makes the count 2 and publishes; one that
// differs starts again at 1. The first cell's position is not compared, so a menu that has moved
// still agrees.
void observe(const menu_geom &g, int kind) {
  observation *same = nullptr;
  for (observation &o : g_obs)
    if (o.count && o.g.id == g.id && o.kind == kind) same = &o;
  if (same) {
    const menu_geom &e = same->g;
    bool agree = near(e.bar_layer, g.bar_layer, 0.5f) && near(e.bar_w, g.bar_w, 0.01f) && near(e.bar_h, g.bar_h, 0.01f) &&
                 near(e.cell_w, g.cell_w, 0.5f) && near(e.cell_h, g.cell_h, 0.5f) && near(e.row_dx, g.row_dx, 0.5f) &&
                 near(e.row_dy, g.row_dy, 0.5f) && near(e.col_dx, g.col_dx, 0.5f);
    bool col_dy = near(e.col_dy, g.col_dy, 0.5f);
    same->g = g;
    if (agree && col_dy) {
      same->count++;
      menuptr_learned(g);
    } else {
      same->count = 1;
    }
    return;
  }
  // If no entry is free, entry 0 is overwritten.
  observation *slot = &g_obs[0];
  for (observation &o : g_obs)
    if (!o.count) slot = &o;
  *slot = observation{g, kind, 1};
}

// Builds a geometry from one step. A known variant with the same bar lends the step of the other
// axis and its row positions, which serve only to work back to the first cell.
void learn_step(int32_t id, int row, int col, int columns, int n, int kind) {
  piece bar;
  box b;
  float sx, sy;
  bool found = find_step(n, kind, &bar, &b, &sx, &sy);
  if (debug())
    log_printf("[menulearn]   %s step: %s %+.1f,%+.1f at %.0f,%.0f\n", kind ? "column" : "row", found ? "found" : "none",
               found ? sx : 0.0f, found ? sy : 0.0f, found ? b.x0 : 0.0f, found ? b.y0 : 0.0f);
  if (!found) return;
  menu_geom base = {};
  menu_geom v[MENU_GEOMS_PER_ID];
  int nv = menuptr_variants((uint32_t)id, v, MENU_GEOMS_PER_ID);
  for (int k = 0; k < nv; k++)
    if (v[k].bar_w != 0 && same_bar_piece(bar, v[k].bar_layer, v[k].bar_w, v[k].bar_h)) {
      base = v[k];
      break;
    }
  menu_geom g = {};
  g.id = (uint32_t)id;
  g.cell_w = b.x1 - b.x0, g.cell_h = b.y1 - b.y0;
  g.bar_layer = bar.z, g.bar_w = bar.sx, g.bar_h = bar.sy;
  g.bar_dx = b.x0 - bar.x, g.bar_dy = b.y0 - bar.y;
  g.columns = columns;
  if (kind == 0) g.row_dx = sx, g.row_dy = sy, g.col_dx = base.col_dx, g.col_dy = base.col_dy;
  else g.col_dx = sx, g.col_dy = sy, g.row_dx = base.row_dx, g.row_dy = base.row_dy;
  g.row_mask = base.row_mask;
  memcpy(g.row_x, base.row_x, sizeof g.row_x);
  memcpy(g.row_y, base.row_y, sizeof g.row_y);
  float px, py;
  menuptr_row_offset(g, row, &px, &py);
  // A box at y 280 on row 2, with a row offset of 80 and column 0, puts the first cell at 200.
  g.first_x = b.x0 - px - (float)col * g.col_dx;
  g.first_y = b.y0 - py - (float)col * g.col_dy;
  // The borrowed values are taken out again, so that observe compares only what this step showed.
  g.row_mask = 0;
  memset(g.row_x, 0, sizeof g.row_x);
  memset(g.row_y, 0, sizeof g.row_y);
  if (kind == 0) g.col_dx = g.col_dy = 0;
  else g.row_dx = g.row_dy = 0;
  observe(g, kind);
}
}  // namespace

// A quotient of overflowed steps may be NaN, whose rounding is the CPU's own (x86 gives LONG_MIN, ARM 0).
bool menulearn_nearest(float q, long *out) {
  if (!std::isfinite(q) || fabsf(q) > 1e6f) return false;
  *out = lroundf(q);
  return true;
}

// Elements 12 to 14 are the position, 0 and 5 the scales. g_pending is cleared first, so that the
// final record of a refused piece is not given to the piece before it.
void menulearn_piece(const float *m) {
  g_pending = false;
  if (g_ncur >= MENULEARN_PIECES) return;
  piece p = {m[12], m[13], m[14], m[0], m[5]};
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.sx) || !std::isfinite(p.sy))
    return;
  if (g_logging)
    log_printf("[pieces] z %.1f pos %.1f,%.1f m0 %.2f m1 %.2f m4 %.2f m5 %.2f\n", p.z, p.x, p.y, m[0], m[1], m[4], m[5]);
  g_final[g_ncur] = final_pos{};
  g_cur[g_ncur++] = p;
  g_pending = true;
}

// The record must hold at least 14 floats, of which 12 and 13 are the final x and y. Only the
// first record after a piece counts.
void menulearn_piece_final(const void *record) {
  if (!g_pending) return;
  g_pending = false;
  float f[14];
  memcpy(f, record, sizeof f);
  if (std::isfinite(f[12]) && std::isfinite(f[13])) g_final[g_ncur - 1] = final_pos{true, f[12], f[13]};
}

void menulearn_request_log(int) { g_log_request.store(true, std::memory_order_release); }

void menulearn_frame() {
  if (g_logging) {
    log_printf("[pieces] frame done: %d pieces\n", g_ncur);
    g_logging = false;
  }
  // Taken after the old log is closed and before new pieces arrive, so that a log covers a whole
  // frame.
  if (g_log_request.exchange(false, std::memory_order_acq_rel)) g_logging = true;
  bar_cursors();
  live_geometry();
  screen_map();

  uint64_t frame = present_now(), now = host_input_now();
  int32_t id = 0;
  int row = 0, col = 0, page = 0, columns = 1;
  uint64_t changed = 0;
  bool focus = menuptr_focus(&id, &row, &col, &page, &changed, &columns);
  if (debug() && frame % 240 == 0)
    log_printf("[menulearn] focus %s %08x row %d column %d page %d, unchanged for %llu frames\n", focus ? "on" : "none",
               (uint32_t)id, row, col, page, (unsigned long long)(focus ? frame - changed : 0));
  // Twelve presents without a change give the menu time to settle, so that pieces are not compared
  // in mid-movement.
  if (focus && frame - changed >= 12) {
    if (g_prev_row >= 0) {
      if (debug() && (id != g_prev_lr || row != g_prev_row || col != g_prev_col || page != g_prev_page))
        log_printf("[menulearn] %08x row %d -> %d, column %d -> %d, page %d -> %d (was %08x), %d pieces\n", (uint32_t)id,
                   g_prev_row, row, g_prev_col, col, g_prev_page, page, (uint32_t)g_prev_lr, g_ncur);
      bool rows = row != g_prev_row, cols = col != g_prev_col;
      // If both row and column changed, the movement could not be split into two steps, and
      // another menu or page shows other pieces. Row 1 to row 3 gives n = 2 and kind 0.
      if (id == g_prev_lr && page == g_prev_page && rows != cols)
        learn_step(id, row, col, columns, rows ? row - g_prev_row : col - g_prev_col, rows ? 0 : 1);
    }
    // Saved on every still frame, so the next step is compared with the last still picture before
    // the focus moved.
    memcpy(g_prev, g_cur, sizeof(piece) * (size_t)g_ncur);
    g_nprev = g_ncur;
    g_prev_lr = id, g_prev_row = row, g_prev_col = col, g_prev_page = page, g_prev_ns = now;
  } else if (!focus && g_prev_row >= 0 && now - g_prev_ns > 30000 * MS) {
    // After 30 seconds without focus the saved frame is dropped, so the next still frame is saved
    // without learning from it.
    g_prev_row = -1;
  }
  g_ncur = 0;
  g_pending = false;
}

int menulearn_pieces(menulearn_piece_rec *out, int max) {
  int n = std::min(max, g_ncur);
  memcpy(out, g_cur, sizeof(piece) * (size_t)n);
  return n;
}

void menulearn_reset() {
  g_ncur = g_nprev = 0;
  g_pending = false;
  g_prev_row = -1, g_prev_lr = 0, g_prev_col = g_prev_page = 0, g_prev_ns = 0;
  memset(g_obs, 0, sizeof g_obs);
  g_logging = false;
  g_log_request = false;
  g_debug = -1;
}
