// The menu pointer: which menu the mouse is on, where the window's pixels fall on the game's screen, the
// cell under the pointer, and the requests that the widget hooks carry out inside the game's update;
// the cursor operations of menu learning; and the host side that turns SDL motion, clicks and the wheel
// into requests and scripted presses.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "input/act_live.h"
#include "input/host_input.h"
#include "input/input_view.h"
#include "input/menuptr.h"
#include "input/menuptr_addrs.h"
#include "input/mousecam.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {
// Turns mouse motion, clicks and wheel notches into menu requests. Window pixels are mapped to the
// 1280x720 menu space, pointer_menu picks the menu in charge, menuptr_hit finds the cell, and the
// request is left in shared atomics for the widget hooks. Where the widget is not running,
// menuptr_nudge_key names a key press instead, either to wake it or to walk the bar towards the
// target. Cursor entries are copied out under g_cur_lock before their geometry is looked up.
constexpr uint64_t MS = 1000000ull;
constexpr auto ACQ = std::memory_order_acquire;
constexpr auto REL = std::memory_order_release;

uint64_t present_now() { return __atomic_load_n(&g_present_count, __ATOMIC_RELAXED); }

// A time of 0 stands for "has not happened" and fails whatever the window.
bool within(uint64_t then, uint64_t now, uint64_t ns) { return then && now - then < ns; }
bool ran(const std::atomic<uint64_t> &word, uint64_t ns) { return within(word.load(ACQ), host_input_now(), ns); }

std::atomic<uint64_t> g_off_pair{0};  // the last "pointer off menu" pair logged

int cell_index(const menu_cursor &c) { return c.row * std::max(c.columns, 1) + c.column; }

// Prefers geometry seen live in the last 200 ms, then a stored variant for exactly this cell
// count, then one with variant 0, then the last stored. With variants 0, 6 and 8, a menu of 8
// cells gets the third and one of 7 cells the first.
bool geometry_for(const menu_cursor &c, menu_geom *out) {
  menu_geom live;
  uint64_t set = menuptr_live_get(&live), now = host_input_now();
  if (set && now - set <= 199999999ull && live.id == (uint32_t)c.id && (live.variant == 0 || live.variant == c.cells)) {
    *out = live;
    return true;
  }
  menu_geom v[MENU_GEOMS_PER_ID];
  int n = menuptr_variants((uint32_t)c.id, v, MENU_GEOMS_PER_ID);
  if (!n) return false;
  int exact = -1, any = -1;
  for (int i = 0; i < n; i++) {
    if (v[i].variant && v[i].variant == c.cells) exact = i;
    if (!v[i].variant) any = i;
  }
  *out = v[exact >= 0 ? exact : any >= 0 ? any : n - 1];
  return true;
}

void play(const char *name) { add_step(name, present_now() + 1, 12); }
}  // namespace

// ---- Cursor operations of menu learning ----

bool menuptr_frame_taken(const menu_geom &g) {
  // The ids are gathered under the lock and their geometry is looked up after its release.
  int32_t ids[MENU_CURSORS];
  int n = 0;
  {
    std::lock_guard<std::mutex> hold(g_cur_lock);
    uint64_t mine = 0;
    for (const menu_cursor &c : g_cursors)
      if (c.id == (int32_t)g.id && c.updated) mine = c.updated;
    // Only menus whose widget ran later than this one's count as rivals; if this one's has not
    // run, mine is 0 and every other updated menu does.
    for (const menu_cursor &c : g_cursors)
      if (c.id && c.id != (int32_t)g.id && c.updated && c.updated > mine) ids[n++] = c.id;
  }
  for (int i = 0; i < n; i++) {
    menu_geom other;
    if (menuptr_variants((uint32_t)ids[i], &other, 1) != 1 || other.bar_w == 0) continue;
    if (fabsf(other.bar_layer - g.bar_layer) < 0.5f && fabsf(other.bar_w - g.bar_w) < 0.01f &&
        fabsf(other.bar_h - g.bar_h) < 0.01f)
      return true;
  }
  return false;
}

// Feeds the cursor table from the position of a menu's bar, which lets the pointer work on menus
// whose widget is not updating.
void menuptr_bar_at(const menu_geom &g, int row, int column) {
  uint64_t now = host_input_now(), frame = present_now();
  int columns = std::max(g.columns, 1);
  int32_t reached = -1;
  {
    std::lock_guard<std::mutex> hold(g_cur_lock);
    menu_cursor *c = nullptr;
    for (menu_cursor &k : g_cursors)
      if (k.id == (int32_t)g.id) c = &k;
    if (!c) {
      c = &g_cursors[0];
      // Compares the later of the two times, so a menu kept alive by either source is not the
      // first to be replaced.
      for (menu_cursor &k : g_cursors)
        if (std::max(k.updated, k.bar_seen) < std::max(c->updated, c->bar_seen)) c = &k;
      *c = menu_cursor{};
      // The bar does not tell how many items there are, so 16 rows are assumed: 3 columns give 48
      // cells.
      c->id = (int32_t)g.id, c->cells = columns * 16, c->columns = columns, c->pages = 1;
      c->row = row, c->column = column, c->appeared = now, c->changed_frame = frame;
    }
    // A widget that updated within 50 ms is the better source: its row, column and cell count
    // stay, and the bar only refreshes its own times.
    bool widget = c->updated && now - c->updated < 50 * MS;
    if (!widget) {
      if (c->row != row || c->column != column) c->changed_frame = frame;
      c->row = row, c->column = column, c->cells = columns * 16;
      if (c->columns == 0) c->columns = columns;
    }
    // A gap of more than 150 ms counts as the bar coming back, which restarts bar_appeared.
    if (!c->bar_seen || now - c->bar_seen > 150 * MS) c->bar_appeared = now;
    c->bar_seen = now;
    c->known = 1;
    if (!widget) reached = cell_index(*c);
  }
  // Completes a request for a menu without a running widget, as the hook does for the others. The
  // exchange succeeds only if the bar stands on the wanted cell.
  if (reached >= 0 && g_target_lr.load(ACQ) == g.id) {
    int32_t t = reached;
    if (g_target.compare_exchange_strong(t, -1, std::memory_order_acq_rel) && g_click.exchange(0, std::memory_order_acq_rel))
      g_confirm.store(1, REL);
  }
}

namespace {
// The focus: the cursor whose menu came on screen or changed last, among those the filter keeps.
template <class keep_fn>
bool pick_focus(keep_fn keep, menu_cursor *out) {
  std::lock_guard<std::mutex> hold(g_cur_lock);
  const menu_cursor *best = nullptr;
  uint64_t best_key = 0;
  for (const menu_cursor &c : g_cursors) {
    // Drops empty entries and also ids with the top bit set, which are negative here.
    if (c.id <= 0 || !keep(c)) continue;
    // An entry no widget has updated gets key 0 and loses to any that has one. On equal keys the
    // later entry wins.
    uint64_t key = c.updated ? std::max(c.appeared, c.changed) : 0;
    if (!best || key >= best_key) best = &c, best_key = key;
  }
  if (best) *out = *best;
  return best != nullptr;
}
}  // namespace

bool menuptr_pointer_focus(int32_t *id, int *row, int *column, uint64_t *changed_frame) {
  uint64_t now = host_input_now();
  menu_cursor c;
  if (!pick_focus([&](const menu_cursor &k) { return k.known && within(k.updated, now, 30000 * MS); }, &c)) return false;
  *id = c.id, *row = c.row, *column = c.column, *changed_frame = c.changed_frame;
  return true;
}

bool menuptr_focus(int32_t *id, int *row, int *column, int *page, uint64_t *changed_frame, int *columns) {
  uint64_t now = host_input_now();
  menu_cursor c;
  // Stricter than the pointer's focus: the menu needs more than one cell and an update in the last
  // 3 seconds, not 30, but its geometry need not be known.
  if (!pick_focus([&](const menu_cursor &k) { return k.cells > 1 && within(k.updated, now, 3000 * MS); }, &c)) return false;
  *id = c.id, *row = c.row, *column = c.column, *page = c.page, *changed_frame = c.changed_frame, *columns = c.columns;
  return true;
}

// ---- Queries ----

bool pointer_menu(menu_cursor *out) {
  uint64_t now = host_input_now();
  // While the spinner or the trade-in wait is active no menu owns the pointer, so a click can act
  // as a plain confirm.
  if (within(g_spin_ns.load(ACQ), now, 150 * MS) || within(g_wait_ns.load(ACQ), now, 150 * MS)) return false;
  menu_cursor chosen;
  uint32_t front = 0;
  {
    std::lock_guard<std::mutex> hold(g_cur_lock);
    bool any_updated = false;
    for (const menu_cursor &c : g_cursors)
      if (c.id > 0 && c.known && within(c.updated, now, 150 * MS)) any_updated = true;
    const menu_cursor *best = nullptr;
    uint64_t best_key = 0;
    for (const menu_cursor &c : g_cursors) {
      if (c.id <= 0 || !c.known) continue;
      if (!within(c.updated, now, 150 * MS) && !within(c.bar_seen, now, 150 * MS)) continue;
      // If a known widget is updating, the menu that appeared or changed last wins and bar-only
      // menus get 0. If none is, the latest widget update or bar appearance decides.
      uint64_t key = any_updated ? (c.updated ? std::max(c.appeared, c.changed) : 0)
                                 : (c.updated ? c.updated : c.bar_appeared);
      if (!best || key >= best_key) best = &c, best_key = key;
    }
    if (!best) return false;
    chosen = *best;
    // A menu of unknown layout that appeared over 100 ms after the chosen one is taken to cover
    // it, so the pointer is refused instead of acting on the menu behind.
    for (const menu_cursor &o : g_cursors)
      if (o.id > 0 && !o.known && o.cells > 1 && within(o.updated, now, 150 * MS) && o.appeared > chosen.appeared + 100 * MS)
        front = (uint32_t)o.id;
  }
  if (front) {
    uint64_t pair = (uint64_t)(uint32_t)chosen.id << 32 | front;
    // Logged once per pair, as this query runs on each pointer motion.
    if (g_off_pair.exchange(pair, std::memory_order_relaxed) != pair)
      log_printf("[menuptr] pointer off menu %08x: %08x, not known, came on screen after it (in front)\n",
                 (uint32_t)chosen.id, front);
    return false;
  }
  if (out) *out = chosen;
  return true;
}

bool menuptr_spinner_open() { return ran(g_spin_ns, 150 * MS); }
bool menuptr_slider_open() { return ran(g_slider_ns, 150 * MS); }
bool menuptr_click_confirms() { return ran(g_spin_ns, 150 * MS) || ran(g_wait_ns, 150 * MS); }

bool menuptr_open() { return pointer_menu(nullptr) || menuptr_slider_open() || menuptr_spinner_open() || ran(g_wait_ns, 150 * MS); }

int menuptr_row() {
  menu_cursor c;
  return pointer_menu(&c) ? cell_index(c) : -1;
}
int menuptr_rows() {
  menu_cursor c;
  return pointer_menu(&c) ? c.cells : 0;
}
int menuptr_cols() {
  menu_cursor c;
  return pointer_menu(&c) ? std::max(c.columns, 1) : 1;
}
int menuptr_pages() {
  menu_cursor c;
  return pointer_menu(&c) ? c.pages : 0;
}
uint32_t menuptr_menu_id() {
  menu_cursor c;
  // Mixing in the time of appearance gives a reopened menu a new value, so hovering starts afresh;
  // 0 means no menu.
  return pointer_menu(&c) ? (uint32_t)c.id ^ (uint32_t)c.appeared : 0;
}

bool menuptr_geometry(menu_geom *out) {
  menu_cursor c;
  return pointer_menu(&c) && geometry_for(c, out);
}

// Returns a cell, -1 for nothing, or -2 and -3 for the page arrows, which a click turns into LEFT
// and RIGHT.
int menuptr_hit(float gx, float gy) {
  menu_cursor c;
  menu_geom g;
  if (!pointer_menu(&c) || !geometry_for(c, &g)) return -1;
  using namespace menuptr_addr;
  if (c.pages > 1) {
    if ((uint32_t)c.id == menu_paged_a && gy >= 146 && gy < 184) {
      if (gx >= 1144 && gx < 1182) return -2;
      if (gx >= 1236 && gx < 1274) return -3;
    }
    if ((uint32_t)c.id == menu_paged_b && gy >= 64 && gy < 97) {
      if (gx >= 1108 && gx < 1146) return -2;
      if (gx >= 1214 && gx < 1252) return -3;
    }
  }
  int columns = std::max(c.columns, 1);
  // With several columns but no column step in the geometry, only whole rows can be told apart.
  // Each row is tested once and gives its first cell: with 4 columns, a hit on row rectangle 2
  // returns cell 8.
  bool rows_only = columns > 1 && g.col_dx == 0 && g.col_dy == 0;
  for (int cell = 0; cell < c.cells; cell++) {
    if (rows_only) {
      if (cell % columns) continue;
      if (menuptr_rect_holds(g, cell / columns, 1, gx, gy)) return cell;
    } else if (menuptr_rect_holds(g, cell, columns, gx, gy)) {
      return cell;
    }
  }
  return -1;
}

void menuptr_row_centre(int cell, float *x, float *y) {
  menu_cursor c;
  menu_geom g;
  *x = 640, *y = 360;
  if (!pointer_menu(&c) || !geometry_for(c, &g)) return;
  float x0, y0, x1, y1;
  menuptr_row_rect(g, cell, std::max(c.columns, 1), &x0, &y0, &x1, &y1);
  *x = (x0 + x1) / 2, *y = (y0 + y1) / 2;
}

// ---- Requests ----

void menuptr_select_at(int cell, bool click, float gx, float gy) {
  // The position is kept for a hook that must find the cell again in another menu's layout; a
  // negative x means there is none.
  g_target_gx.store(gx, REL);
  g_target_gy.store(gy, REL);
  if (cell < 0) return;
  menu_cursor c;
  if (!pointer_menu(&c)) return;
  if (!click || cell != cell_index(c)) {
    // The target is withdrawn first and stored last, so a hook that sees the new cell also sees
    // its menu, click flag and time.
    g_target.store(-1, REL);
    g_target_lr.store((uint32_t)c.id, REL);
    g_click.store(click ? 1 : 0, REL);
    g_asked_ns.store(host_input_now(), REL);
    g_target.store(cell, REL);
  } else {
    // The cursor is already on the clicked cell, so there is no arrival to wait for and the
    // confirm is raised at once.
    g_target.store(-1, REL);
    g_click.store(0, REL);
    g_confirm.store(1, REL);
  }
}

void menuptr_select(int cell, bool click) { menuptr_select_at(cell, click, -1.0f, -1.0f); }

void menuptr_page_turn(int dir) {
  menu_cursor c;
  if (!pointer_menu(&c) || c.pages <= 1) return;
  g_page_lr.store((uint32_t)c.id, REL);
  g_asked_ns.store(host_input_now(), REL);
  // Stored after the menu id, because a non-zero direction is what sets the hook going.
  g_page_dir.store(dir < 1 ? -1 : 1, REL);
}

void menuptr_spinner_step(int dir) {
  // Replaces the pending step instead of adding to it, so quick wheel turns do not pile up.
  if (dir) g_spin_step.store(dir > 0 ? 1 : -1, REL);
}

bool menuptr_slider_hit(float gx, float gy) { return gx >= 130 && gx < 540 && gy >= 268 && gy < 392; }
bool menuptr_slider_panel(float gx, float gy) { return gx >= 20 && gx < 666 && gy >= 214 && gy < 558; }

void menuptr_slider_set(bool pick, float gx) {
  // NaN would pass through std::clamp, and converting it to int is undefined.
  if (!std::isfinite(gx)) return;
  // Two units of x make one value: x 145 gives 1, 243 gives 50 and 511 gives 184. Positions
  // further out are held at the ends.
  float v = std::clamp(std::round((gx - 143) / 2), 1.0f, 184.0f);  // std::round takes halves away from zero
  int value = (int)v;
  if (value == g_slider_tone.load(ACQ)) {
    g_confirm.store(1, REL);
    return;
  }
  // The pick flag goes first, so the hook that reaches the target finds the flag that belongs to
  // it.
  g_slider_pick.store(pick ? 1 : 0, REL);
  g_slider_target.store(value, REL);
}

void menuptr_slider_step(int dir) {
  // Counts from the value the hook last read, so several calls between two slider updates ask for
  // the same target.
  g_slider_target.store(std::clamp(g_slider_tone.load(ACQ) + dir, 1, 184), REL);
}

bool menuptr_take_confirm() { return g_confirm.exchange(0, std::memory_order_acq_rel) != 0; }

namespace {
int g_nudge_distance;         // main thread
// The request time written by the last step; the starting value matches no real request.
uint64_t g_nudge_asked = ~0ull;

void drop_requests() {
  g_target.store(-1, REL);
  g_click.store(0, REL);
  g_page_dir.store(0, REL);
  g_page_lr.store(0, REL);
}
}  // namespace

// Names the key to press for a request the hooks cannot carry out because the widget is not
// updating, or null when there is nothing to press. With *fast set the key only wakes the widget;
// otherwise it is a real step of the bar.
const char *menuptr_nudge_key(bool *fast) {
  *fast = false;
  uint64_t now = host_input_now();
  if (menuptr_click_confirms()) {
    drop_requests();
    return nullptr;
  }
  int32_t target = g_target.load(ACQ);
  bool paging = g_page_dir.load(ACQ) != 0;
  uint64_t asked = g_asked_ns.load(ACQ);
  // A request gets 400 ms; left pending, it could move the cursor long after the pointer had gone
  // elsewhere.
  if ((target >= 0 || paging) && now - asked > 400 * MS) {
    log_printf("[menuptr] %08x: cell %d not reached in time, given up\n",
               paging ? g_page_lr.load(ACQ) : g_target_lr.load(ACQ), target);
    drop_requests();
    return nullptr;
  }
  uint32_t id = paging ? g_page_lr.load(ACQ) : target >= 0 ? g_target_lr.load(ACQ) : 0;
  if (!paging && target < 0) return nullptr;
  menu_cursor c;
  if (!menuptr_cursor_of((int32_t)id, &c)) return nullptr;
  // No key is needed while the hook is running, and none is sent when the bar has not been seen
  // lately.
  if (within(c.updated, now, 50 * MS) || !within(c.bar_seen, now, 150 * MS)) return nullptr;
  // This menu has had a widget update before, or a page turn is waiting, and both need the hook.
  // DOWN gets the widget going, and the hook strips that bit after menuptr_nudged.
  if (c.updated || paging || target < 0) {
    *fast = true;
    return "DOWN";
  }
  int columns = std::max(c.columns, 1);
  int tr = target / columns, tc = target % columns;
  // Steps still to go: from row 0, column 0 of 3 columns to cell 7 it is 2 + 1 = 3.
  int distance = abs(tr - c.row) + abs(tc - c.column);
  // The time matches only when the request is the one stepped last. If the distance has not shrunk
  // since, the menu is not following the keys.
  if (asked == g_nudge_asked && distance >= g_nudge_distance) {
    log_printf("[menuptr] %08x: cell %d not reached by steps (at %d,%d), given up\n", id, target, c.row, c.column);
    int32_t t = target;
    if (g_target.compare_exchange_strong(t, -1, std::memory_order_acq_rel)) g_click.store(0, REL);
    return nullptr;
  }
  g_nudge_distance = distance;
  g_nudge_asked = now;
  // Each step that makes progress renews the 400 ms, so a far cell is not cut off halfway.
  g_asked_ns.store(now, REL);
  menu_geom g;
  if (menuptr_variants(id, &g, 1) != 1) return nullptr;
  if (tr == c.row) {
    // Keys follow the layout on screen: columns that advance only downwards need UP and DOWN, and
    // rows that advance only sideways need LEFT and RIGHT.
    if (g.col_dx == 0 && g.col_dy != 0) return tc > c.column ? "DOWN" : "UP";
    return tc > c.column ? "RIGHT" : "LEFT";
  }
  if (g.row_dx != 0 && g.row_dy == 0) return tr > c.row ? "RIGHT" : "LEFT";
  return tr > c.row ? "DOWN" : "UP";
}

void menuptr_nudged() { g_nudge_ns.store(host_input_now(), REL); }

bool menuptr_cursor_ran(uint64_t ns) { return ran(g_any_cursor_ns, ns); }

// ---- Host side ----

namespace {
float g_ax, g_ay;          // the anchor (window pixels)
float g_gx = -1, g_gy = -1;  // the last pointer position in game units
uint32_t g_move_menu;      // the menu id seen at the last motion
}  // namespace

// Finds the origin and scale that take menu units to window pixels. A 1600x1200 window with a 16:9
// picture has a 1600x900 image, so without a map the scale is 1.25 both ways and y0 is 150.
bool menu_ptr_mapping(int w, int h, float a, const float *map, float *x0, float *y0, float *sx, float *sy) {
  if (w <= 0 || h <= 0) return false;
  const float wide = 16.0f / 9.0f;
  // Written this way round so that NaN falls back to 16:9 along with zero and negative values.
  if (!(a > 0)) a = wide;
  float pw, ph;
  if ((float)w / (float)h > a) pw = a * (float)h, ph = (float)h;
  else pw = (float)w, ph = (float)w / a;
  float kx, ox, ky, oy;
  if (map) {
    kx = map[0], ox = map[1], ky = map[2], oy = map[3];
  } else {
    // Without the renderer's map the menu is taken as a centred 16:9 area. At an aspect of 64/27,
    // kx is 0.75 and ox is 160, a quarter of the width being left at the sides.
    ky = a < wide ? a / wide : 1;
    kx = a > wide ? wide / a : 1;
    ox = (1 - kx) * 640, oy = (1 - ky) * 360;
  }
  *sx = pw * kx / 1280;
  *x0 = ((float)w - pw) / 2 + pw * ox / 1280;
  *sy = ph * ky / 720;
  *y0 = ((float)h - ph) / 2 + ph * oy / 720;
  return *sx > 0 && *sy > 0;
}

bool menu_ptr_geometry(void *window, float *x0, float *y0, float *sx, float *sy) {
  if (!window) return false;
  int w = 0, h = 0;
  SDL_GetWindowSize((SDL_Window *)window, &w, &h);
  float map[4];
  bool fresh = menuptr_screen_map(map);
  return menu_ptr_mapping(w, h, g_render_aspect, fresh ? map : nullptr, x0, y0, sx, sy);
}

static bool to_game(float x, float y, float *gx, float *gy) {
  float x0, y0, sx, sy;
  if (!menu_ptr_geometry(host_input_window(), &x0, &y0, &sx, &sy)) return false;
  *gx = (x - x0) / sx, *gy = (y - y0) / sy;
  return true;
}

void menu_ptr_host_reset() {
  g_menu_ptr_host = {false, false, -1};
  g_move_menu = 0;
  g_gx = g_gy = -1;
  g_nudge_distance = 0;
  g_nudge_asked = ~0ull;
  g_off_pair = 0;
}

void menu_ptr_move(float x, float y) {
  menu_ptr_host &h = g_menu_ptr_host;
  if (!h.live) {
    if (!h.anchor) {
      h.anchor = true, g_ax = x, g_ay = y;
      return;
    }
    float dx = x - g_ax, dy = y - g_ay;
    // The pointer goes live only 8 pixels from the anchor (8 * 8 = 64), so a knock of the mouse
    // does not move the menu cursor.
    if (dx * dx + dy * dy < 64) return;
    h.live = true;
  }
  float gx, gy;
  bool mapped = to_game(x, y, &gx, &gy);
  // An open slider takes all motion, and only a drag begun on its track changes the value.
  if (menuptr_slider_open() && mapped) {
    if (g_mouse.menu_ptr_drag) menuptr_slider_set(false, gx);
    return;
  }
  uint32_t menu = menuptr_menu_id();
  // A different or reopened menu forgets the hovered cell, so the same cell number counts as new
  // there.
  if (menu != g_move_menu) h.hovered = -1, g_move_menu = menu;
  if (!mapped) return;
  g_gx = gx, g_gy = gy;
  int hit = menuptr_hit(gx, gy);
  // Selects only on entering a cell; a small motion within it does not pull the cursor back after
  // the player has moved it by keys.
  if (hit >= 0 && hit != h.hovered) menuptr_select_at(hit, false, gx, gy);
  h.hovered = hit >= 0 ? hit : -1;
}

void menu_ptr_click(int button, int clicks, float x, float y) {
  // A click shows intent, so it skips the 8-pixel threshold.
  g_menu_ptr_host.live = true;
  float gx = -1, gy = -1;
  bool mapped = to_game(x, y, &gx, &gy);
  if (button == SDL_BUTTON_LEFT) {
    // While the slider is open the click ends here even outside its panel, so it cannot reach a
    // menu behind.
    if (menuptr_slider_open() && mapped) {
      if (menuptr_slider_hit(gx, gy)) {
        g_mouse.menu_ptr_drag = true;
        menuptr_slider_set(clicks > 1, gx);
      } else if (menuptr_slider_panel(gx, gy)) {
        play("A");
      }
      return;
    }
    // A miss on an open menu does nothing; A is pressed only when no menu is open or when the
    // spinner or trade-in wait makes a click a confirm.
    int hit = mapped ? menuptr_hit(gx, gy) : -1;
    if (hit >= 0) menuptr_select_at(hit, true, gx, gy);
    else if (hit == -3) play("RIGHT");
    else if (hit == -2) play("LEFT");
    else if (!(menuptr_open() && !menuptr_click_confirms())) play("A");
    return;
  }
  const action_profile *p = act_profile();
  // With the ManageMenus flag set, other buttons are passed on as mouse bits; without it, only the
  // right button acts, as B.
  if (act_enabled() && act_flag(&p->ManageMenus)) {
    g_keys.mouse_held |= 1u << button;
    g_keys.mouse_clicked |= 1u << button;
  } else if (button == SDL_BUTTON_RIGHT) {
    play("B");
  }
}

void menu_ptr_wheel(int n) {
  // The slider and spinner come before the menu test, since pointer_menu gives no menu while the
  // spinner is open.
  if (menuptr_slider_open()) return menuptr_slider_step(n < 1 ? -1 : 1);
  if (menuptr_spinner_open()) return menuptr_spinner_step(n);
  menu_cursor c;
  if (!pointer_menu(&c)) return;
  // On a paged menu the wheel turns pages instead of moving the cursor, and scrolling down goes to
  // the next page.
  if (c.pages > 1) return menuptr_page_turn(n < 1 ? 1 : -1);
  int cur = cell_index(c), columns = std::max(c.columns, 1);
  if (cur < 0 || c.cells < 1) return;
  // One notch is one row: from cell 4 of 3 columns, n = 1 gives cell 1. With n = 2 the result is
  // -2, which becomes 4 % 3 = 1, the top of the same column.
  int cell = cur - n * columns;
  if (cell < 0) cell = cur % columns;
  // Past the end the last cell is taken: from cell 6 of 8 in 3 columns, one notch down gives 9,
  // then 7.
  if (cell >= c.cells) cell = c.cells - 1;
  menuptr_select(cell, false);
}

void host_input_mouse_status() {
  log_printf("[mouse] hunt camera %d, hunt menu %d, captured %d, grab %d, released %d\n", mousecam_active() ? 1 : 0,
             input_view_hunt_menu_open() ? 1 : 0, g_mouse.captured ? 1 : 0, g_mouse.grab ? 1 : 0, g_mouse.released ? 1 : 0);
  menu_cursor c;
  menu_geom g;
  // Uses the same choice of menu and geometry as the hit test, so the log shows what a click would
  // act on.
  if (pointer_menu(&c) && geometry_for(c, &g)) {
    float map[4];
    bool fresh = menuptr_screen_map(map);
    log_printf("[mouse] menu %08x: cell %d of %d, %d columns, pages %d; first %.0f,%.0f %.0fx%.0f step %+.0f,%+.0f "
               "column %+.0f,%+.0f; pointer mode %d; map %s %.3f %+.1f %.3f %+.1f\n",
               (uint32_t)c.id, cell_index(c), c.cells, c.columns, c.pages, g.first_x, g.first_y, g.cell_w, g.cell_h,
               g.row_dx, g.row_dy, g.col_dx, g.col_dy, g_mouse.menu_ptr ? 1 : 0, fresh ? "renderer" : "none", map[0],
               map[1], map[2], map[3]);
  } else {
    log_printf("[mouse] no menu for the pointer (slider %d), pointer mode %d\n", menuptr_slider_open() ? 1 : 0,
               g_mouse.menu_ptr ? 1 : 0);
  }
}
