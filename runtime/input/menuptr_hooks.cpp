// The hooks on the game's menu widgets and the cursor table they keep. Each widget update records the
// widget's cursor and, when the pointer asked for a cell of its menu, steers the game's own cursor there
// as a player would: the cursor is put one step short of the target and one direction is pressed, so the
// game moves, animates and sounds as usual. The slider, spinner and trade-in hooks watch those widgets
// and move them when asked. No lock is held across a call into the game.
#include <algorithm>
#include <cmath>

#include "core/fnhook.h"
#include "core/hle.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/menuptr.h"
#include "input/menuptr_addrs.h"
#include "nvn/vulkan/renderer.h"
#include "shell/log.h"

using namespace menuptr_addr;

// Turns requests for a cell, a page, a spinner step or a slider value into button bits and small
// writes to the game's objects, applied inside the hooked calls. The list, grid and choice hooks
// share one routine that names a menu by its call site, applies a page turn or one step towards
// the target, lets the original run, then records the cursor and checks whether the target was
// reached. Requests travel through the atomics below, with the word that triggers the hook stored
// last; g_cur_lock covers the cursor table.
std::mutex g_cur_lock;
// Id 0 marks an empty entry. An entry can be fed from two sides: updated is stamped by a widget
// hook, bar_seen by the sighting of a menu's bar.
menu_cursor g_cursors[MENU_CURSORS];

// The wanted cell as row * columns + column, so row 2, column 1 of a 3-column grid is 7; -1 means
// no request.
std::atomic<int32_t> g_target{-1};
std::atomic<uint32_t> g_target_lr{0};
std::atomic<float> g_target_gx{-1.0f}, g_target_gy{-1.0f};
// g_click says that arriving at the target should also confirm; g_confirm is the resulting
// one-shot.
std::atomic<uint8_t> g_click{0}, g_confirm{0};
std::atomic<uint64_t> g_asked_ns{0};
std::atomic<uint32_t> g_page_lr{0};
std::atomic<int32_t> g_page_dir{0};
std::atomic<uint64_t> g_any_cursor_ns{0}, g_nudge_ns{0};
std::atomic<uint64_t> g_spin_ns{0};
// Signed steps still owed to the spinner; each spinner update takes one off, towards zero.
std::atomic<int32_t> g_spin_step{0};
std::atomic<uint64_t> g_slider_ns{0};
std::atomic<int32_t> g_slider_tone{0}, g_slider_target{-1};
std::atomic<uint8_t> g_slider_pick{0};
std::atomic<uint64_t> g_wait_ns{0};
std::atomic<uint32_t> g_widget_lr{0};
// The column of selector_menu's cursor, taken from the row of the separate selector widget and
// kept here between the two updates.
std::atomic<int32_t> g_link_col{0};

namespace {
constexpr uint64_t MS = 1000000ull;
constexpr auto ACQ = std::memory_order_acquire;
constexpr auto REL = std::memory_order_release;

// A widget kind: byte offsets into the game's widget object (-1 none).
struct widget_desc {
  uint32_t fn;
  // Row, visible, column and columns are read as single bytes; page, pages and items as 16-bit
  // values.
  int row, visible, page, pages, items, column, columns;
  // When non-zero this is the cell count, and the widget is treated as a single page.
  int fixed_cells;
  bool step_regs;  // previous and next bits come in r2 and r3
};
constexpr widget_desc LIST = {list_fn, 0x0D, 0x0E, 0x10, 0x12, 0x14, -1, -1, 0, false};
constexpr widget_desc GRID = {grid_fn, 0x15, 0x17, 0x18, 0x1A, 0x1C, 0x14, 0x16, 0, false};
constexpr widget_desc GRID2 = {grid2_fn, 0x15, 0x17, 0x18, 0x1A, 0x1C, 0x14, 0x16, 0, false};
constexpr widget_desc CHOICE = {choice_fn, 0x00, -1, -1, -1, -1, -1, -1, 2, true};

bool g_probe;

uint64_t present_now() { return __atomic_load_n(&g_present_count, __ATOMIC_RELAXED); }

// ---- Probe: one line per change of a widget's object, row, column, visible rows or page ----

struct probe_seen {
  uint32_t id, object;
  int row, column, visible, page;
};
probe_seen g_probe_seen[32];  // game thread only
int g_probe_next;

void probe(const widget_desc &d, uint32_t object, uint32_t id, int row0, int row1, int visible, int col0, int col1,
           int columns, int page, unsigned pages, unsigned items, uint32_t bits, bool known) {
  if (!g_probe) return;
  probe_seen now = {id, object, row1, col1, visible, page};
  probe_seen *slot = nullptr;
  for (probe_seen &p : g_probe_seen)
    if (p.id == id) slot = &p;
  if (slot && slot->object == object && slot->row == row1 && slot->column == col1 && slot->visible == visible &&
      slot->page == page)
    return;
  // A new id takes the slots in turn and overwrites the oldest entry once all 32 are used; an
  // overwritten id is logged again at its next update.
  if (!slot) slot = &g_probe_seen[g_probe_next], g_probe_next = (g_probe_next + 1) % 32;
  *slot = now;
  const char *kind = d.column >= 0 ? "grid" : d.fixed_cells ? "choice" : "cursor";
  log_printf("[menuptr] %s %08x from %08x row %d -> %d of %d, column %d -> %d of %d, page %d / %u, %u items, bits %08x%s\n",
             kind, object, id, row0, row1, visible, col0, col1, columns, page, pages, items, bits, known ? " (known)" : "");
}

// Clears the target when it is still the one given; a click target then raises the confirm once.
void reach(int32_t target) {
  // The exchange fails when another target has replaced this one meanwhile, which leaves the new
  // request and its click alone.
  if (!g_target.compare_exchange_strong(target, -1, std::memory_order_acq_rel)) return;
  if (g_click.exchange(0, std::memory_order_acq_rel)) g_confirm.store(1, REL);
}
void drop_target() {
  g_target.store(-1, REL);
  g_click.store(0, REL);
}

menu_cursor *cursor_slot(int32_t id) {
  for (menu_cursor &c : g_cursors)
    if (c.id == id) return &c;
  return nullptr;
}

bool first_geom(uint32_t id, menu_geom *out) { return menuptr_variants(id, out, 1) == 1; }

// A bar width of 0 means there is no bar to compare, so such a menu matches nothing.
bool bars_agree(const menu_geom &a, const menu_geom &b) {
  return a.bar_w != 0 && b.bar_w != 0 && fabsf(a.bar_layer - b.bar_layer) < 0.5f && fabsf(a.bar_w - b.bar_w) < 0.01f &&
         fabsf(a.bar_h - b.bar_h) < 0.01f;
}

// Adoption: a target of a menu that does not update may belong to this widget when their bars agree.
void adopt(uint32_t id, int cells, int columns, uint64_t now) {
  int32_t t = g_target.load(ACQ);
  uint32_t other = g_target_lr.load(ACQ);
  if (t < 0 || other == id) return;
  {
    std::lock_guard<std::mutex> hold(g_cur_lock);
    menu_cursor *c = cursor_slot((int32_t)other);
    // A widget that updated within the last 50 ms is still running and will steer to the target
    // itself.
    if (c && c->updated && now - c->updated < 50 * MS) return;
  }
  menu_geom a, b;
  if (!first_geom(other, &a) || !first_geom(id, &b) || !bars_agree(a, b)) return;
  float gx = g_target_gx.load(ACQ), gy = g_target_gy.load(ACQ);
  // With a pointer position the cell is looked up again in this widget's own layout, as the same
  // number may lie elsewhere there. A point outside its cells ends the request.
  if (gx >= 0) {
    for (int cell = 0; cell < cells; cell++)
      if (menuptr_rect_holds(b, cell, columns, gx, gy)) {
        // The target goes to -1 first so that a reader does not pair the old cell with the new
        // menu id.
        g_target.store(-1, REL);
        g_target_lr.store(id, REL);
        g_target.store(cell, REL);
        return;
      }
    drop_target();
    return;
  }
  // Without a pointer position the cell number carries over only when both layouts start, step and
  // divide into columns alike.
  if (fabsf(a.first_x - b.first_x) < 0.5f && fabsf(a.first_y - b.first_y) < 0.5f && fabsf(a.row_dx - b.row_dx) < 0.5f &&
      fabsf(a.row_dy - b.row_dy) < 0.5f && fabsf(a.col_dx - b.col_dx) < 0.5f && fabsf(a.col_dy - b.col_dy) < 0.5f &&
      a.columns == b.columns)
    g_target_lr.store(id, REL);
}

// The steps taken for the current target (game thread).
int g_steps;
// The target and menu that the step count belongs to; a different pair starts the count from zero.
int32_t g_last_target = -1;
uint32_t g_last_target_lr;

// Returns the button bits for the original call. Rows are settled first, columns in a later
// update: from cell 0 of a 3-column grid to cell 7, the first update writes row 1 and presses next
// to land on row 2, the second writes column 0 and presses 0x20 to land on column 1.
uint32_t steer(const widget_desc &d, uint32_t object, uint32_t id, uint32_t r1, uint32_t prev_bit, uint32_t next_bit,
               int row, int col, int columns, int cells) {
  int32_t t = g_target.load(ACQ);
  if (t < 0 || g_target_lr.load(ACQ) != id) return r1;
  // The player's own directions are cleared, or a held key could add a second move to the steered
  // one.
  r1 &= ~(prev_bit | next_bit | 0xF0u);
  if (t != g_last_target || id != g_last_target_lr) g_steps = 0, g_last_target = t, g_last_target_lr = id;
  // A cell outside the menu, or one not reached after four steered updates, is dropped so the
  // cursor is not pushed about without end.
  if (t >= cells || g_steps >= 4) {
    log_printf("[menuptr] %08x: cell %d given up (cells %d, steps %d, at %d,%d)\n", id, t, cells, g_steps, row, col);
    int32_t expect = t;
    if (g_target.compare_exchange_strong(expect, -1, std::memory_order_acq_rel)) g_click.store(0, REL);
    return r1;
  }
  g_steps++;
  // Rounded up so that a part-filled last row counts: 7 cells in 3 columns make 3 rows.
  int rows = (cells + columns - 1) / columns;
  int R = t / columns;
  if (R != row && rows > 1) {
    bool sideways = false;
    menu_geom g;
    // A plain list whose rows advance along x alone lies sideways and is moved with the 0x20 and
    // 0x80 bits.
    if (d.column < 0 && !d.step_regs && first_geom(id, &g)) sideways = g.row_dy == 0 && g.row_dx != 0;
    // Row 0 has nothing before it, so it is approached from row 1 with the previous bit; the rows
    // > 1 test ensures that row 1 exists.
    game_wr8(object + d.row, (uint8_t)(R == 0 ? 1 : R - 1));
    if (sideways) r1 |= R == 0 ? 0x80u : 0x20u;
    else r1 |= R == 0 ? prev_bit : next_bit;
  } else if (columns > 1 && id != selector_menu && d.column >= 0) {
    int C = t % columns;
    if (C != col) {
      game_wr8(object + d.column, (uint8_t)(C == 0 ? 1 : C - 1));
      r1 |= C == 0 ? 0x80u : 0x20u;
    }
  }
  return r1;
}

void record_cursor(uint32_t id, uint64_t now, int row, int col, int page, int pages, bool known, int columns, int cells) {
  uint64_t frame = present_now();
  std::lock_guard<std::mutex> hold(g_cur_lock);
  menu_cursor *c = cursor_slot((int32_t)id);
  if (!c) {
    c = &g_cursors[0];
    // A new id takes the entry with the oldest widget update. Empty entries and those known only
    // from a bar hold 0 there and go first.
    for (menu_cursor &k : g_cursors)
      if (k.updated < c->updated) c = &k;
    *c = menu_cursor{};
    c->id = (int32_t)id, c->appeared = now, c->changed = 0, c->changed_frame = frame;
  } else {
    // A menu's return to the screen is inferred from silence: 3 seconds of it, or 100 ms during
    // which another menu appeared or moved. The new appeared time then puts it ahead when the
    // pointer's menu is chosen.
    bool fresh = now - c->updated > 2999999999ull;
    if (!fresh && now - c->updated >= 100 * MS)
      for (const menu_cursor &o : g_cursors)
        if (&o != c && o.id != 0 && o.updated && (o.appeared > c->updated || o.changed > c->updated)) fresh = true;
    if (fresh) {
      c->appeared = now, c->changed = 0;
    } else if (row != c->row || col != c->column || page != c->page) {
      c->changed = now, c->changed_frame = frame;
    }
  }
  c->updated = now, c->row = row, c->column = col, c->page = page, c->pages = pages, c->known = known;
  c->columns = std::max(columns, 1), c->cells = cells;
}

void cursor_update_as(guest_cpu *ctx, const widget_desc &d) {
  uint64_t now = host_input_now();
  g_any_cursor_ns.store(now, REL);
  uint32_t object = ctx->r[0];
  // The return address, less its Thumb bit, identifies the menu, because the same widget function
  // serves many call sites.
  uint32_t lr = ctx->r[14] & ~1u, id = lr;
  uint32_t widget = g_widget_lr.load(ACQ);
  // Lists updated from inside list_widget would share their ids among all its callers, so the
  // caller's address is used instead, with the top bit marking the second list.
  if (widget && (lr == list_call1 || lr == list_call2)) id = widget | (lr == list_call2 ? 0x80000000u : 0);
  // The top bit makes the id negative as int32_t, and the focus and pointer searches skip such
  // ids.
  if (id == menu_tracked) id = 0x80000000u | menu_tracked;
  if (!game_ptr_ok(object)) return fnhook_call_original(ctx, d.fn);
  uint64_t nudge = g_nudge_ns.load(ACQ);
  // Shortly after a nudge the 0x40 bit comes from the DOWN press meant to wake the widget;
  // removing it keeps the cursor where it was.
  if (nudge && now - nudge < 150 * MS) ctx->r[1] &= ~0x40u;

  uint32_t prev_bit = d.step_regs ? ctx->r[2] : 0x10u, next_bit = d.step_regs ? ctx->r[3] : 0x40u;
  int row0 = game_rd8(object + d.row);
  int visible = d.fixed_cells ? d.fixed_cells : d.visible >= 0 ? game_rd8(object + d.visible) : 0;
  unsigned items = d.items >= 0 ? game_rd16(object + d.items) : 0;
  unsigned pages = d.pages >= 0 ? game_rd16(object + d.pages) : 1;
  int page0 = d.page >= 0 ? game_rd16(object + d.page) : 0;

  // The selector's row is the linked menu's column, four to a row. For target 6 this widget goes
  // to 6 & 3 = 2 while selector_menu goes to row 1. It returns before record_cursor, so it has no
  // table entry of its own.
  if (id == selector) {
    int32_t t = g_target.load(ACQ);
    if (g_target_lr.load(ACQ) == selector_menu && t >= 0) {
      int k = t & 3;
      ctx->r[1] &= ~0xF0u;
      if (k != row0) {
        game_wr8(object + d.row, (uint8_t)(k == 0 ? 1 : k - 1));
        ctx->r[1] |= k == 0 ? 0x80u : 0x20u;
      }
    }
    uint32_t bits = ctx->r[1];
    int before = game_rd8(object + d.row);
    fnhook_call_original(ctx, d.fn);
    int after = game_rd8(object + d.row);
    probe(d, object, id, before, after, visible, 0, 0, 1, page0, pages, items, bits, menuptr_has_geom(id));
    g_link_col.store(after, REL);
    return;
  }

  int col0 = d.column >= 0 ? game_rd8(object + d.column) : 0;
  int columns = d.columns >= 0 ? std::max<int>(1, game_rd8(object + d.columns)) : 1;
  // Counts the cells of the current page: 23 items in one column with 10 visible rows leave 23 -
  // 20 = 3 on page 2. The clamp gives 0 for a page past the end.
  int cells = d.fixed_cells ? d.fixed_cells
                            : std::clamp((int)items - columns * visible * page0, 0, columns * visible);
  if (id == selector_menu) col0 = g_link_col.load(ACQ), cells *= 4, columns = 4;

  bool paging = false;
  if (g_page_lr.load(ACQ) == id && g_page_dir.load(ACQ)) {
    // The exchange consumes the request, so one request turns one page.
    int dir = g_page_dir.exchange(0, std::memory_order_acq_rel);
    if (dir) {
      paging = true;
      // The pending target counts cells of the page being left, so it would mean another item on
      // the new one.
      drop_target();
      ctx->r[1] &= ~0xF0u;
      if (d.column >= 0)
        ctx->r[1] |= game_call(ctx, dir > 0 ? page_key_next : page_key_prev, object, 0, 0);
      else
        ctx->r[1] |= dir > 0 ? 0x20u : 0x80u;
    }
  }
  // Adoption comes before steering so that a target just taken over is acted on in this same
  // update.
  adopt(id, cells, columns, now);
  if (!paging) ctx->r[1] = steer(d, object, id, ctx->r[1], prev_bit, next_bit, row0, col0, columns, cells);

  uint32_t bits = ctx->r[1];
  int before_row = game_rd8(object + d.row);
  int before_col = d.column >= 0 ? game_rd8(object + d.column) : col0;
  fnhook_call_original(ctx, d.fn);

  int row = game_rd8(object + d.row);
  int col = id == selector_menu ? g_link_col.load(ACQ) : d.column >= 0 ? game_rd8(object + d.column) : 0;
  int page = d.fixed_cells ? 0 : d.page >= 0 ? game_rd16(object + d.page) : 0;
  int npages = d.fixed_cells ? 1 : (int)(d.pages >= 0 ? game_rd16(object + d.pages) : 1);
  bool known = menuptr_has_geom(id);
  probe(d, object, id, before_row, row, visible, before_col, col, columns, page, (unsigned)npages, items, bits, known);
  record_cursor(id, now, row, col, page, npages, known, columns, cells);
  // Tested against where the game really put the cursor, after the original ran, so a step the
  // game refused does not count as arrival.
  if (g_target_lr.load(ACQ) == id) {
    int32_t t = g_target.load(ACQ);
    if (t >= 0 && t == row * columns + col) reach(t);
  }
}

void cursor_update(guest_cpu *ctx) { cursor_update_as(ctx, LIST); }
void grid_update(guest_cpu *ctx) { cursor_update_as(ctx, GRID); }
void grid_update2(guest_cpu *ctx) { cursor_update_as(ctx, GRID2); }
void choice_update(guest_cpu *ctx) { cursor_update_as(ctx, CHOICE); }

// The game's setter of the slider's value object, with r0-r15 and s0 as they were afterwards.
void call_setter(guest_cpu *ctx, uint32_t value_object, float value) {
  // The setter call overwrites argument registers that slider_fn still needs when the hook goes on
  // to call it.
  uint32_t saved[16], saved_s0 = cpu_s_bits(ctx, 0);
  memcpy(saved, ctx->r, sizeof saved);
  ctx->r[0] = value_object, ctx->r[1] = 16;
  cpu_set_s(ctx, 0, value);
  guest_call(ctx, slider_setter);
  memcpy(ctx->r, saved, sizeof saved);
  cpu_set_s_bits(ctx, 0, saved_s0);
}

void slider_update(guest_cpu *ctx) {
  uint32_t object = ctx->r[0];
  if (!game_ptr_ok(object)) return fnhook_call_original(ctx, slider_fn);
  int32_t target = g_slider_target.load(ACQ);
  uint32_t value = game_rd32(object + slider_value);
  // The value is set one short and a direction pressed: target 50 sets 49 and presses 0x20, while
  // target 1 sets 2 and presses 0x80. The target stays pending until the value read back equals
  // it.
  if (target >= 1 && target <= 184 && (uint32_t)target != value) {
    uint32_t vo = game_rd32(object + slider_value_object);
    if ((vo & 3) == 0 && vo >= 0x8000000u) {
      call_setter(ctx, vo, target == 1 ? 2.0f : (float)(target - 1));
      ctx->r[2] = (ctx->r[2] & ~0xF0u) | (target == 1 ? 0x80u : 0x20u);
    }
  }
  fnhook_call_original(ctx, slider_fn);
  value = game_rd32(object + slider_value);
  g_slider_tone.store((int32_t)value, REL);
  g_slider_ns.store(host_input_now(), REL);
  int32_t t = g_slider_target.load(ACQ);
  if (t >= 1 && (uint32_t)t == value && g_slider_target.compare_exchange_strong(t, -1, std::memory_order_acq_rel))
    if (g_slider_pick.exchange(0, std::memory_order_acq_rel)) g_confirm.store(1, REL);
}

uint32_t g_spinner_lr;  // game thread only

void spinner_update(guest_cpu *ctx) {
  uint64_t now = host_input_now();
  uint32_t lr = ctx->r[14] & ~1u;
  uint64_t last = g_spin_ns.load(ACQ);
  if (lr != g_spinner_lr && now - last > 150 * MS)
    log_printf("[menuptr] quantity spinner from %08x: a click is Confirm\n", lr);
  g_spinner_lr = lr;
  int32_t step = g_spin_step.load(ACQ);
  // A failed exchange reloads step and tries again. On success step keeps the old value, whose
  // sign picks the button: 3 leaves 2 owed and presses 0x10.
  while (step && !g_spin_step.compare_exchange_weak(step, step > 0 ? step - 1 : step + 1, std::memory_order_acq_rel)) {
  }
  if (step) ctx->r[3] = (ctx->r[3] & ~0x50u) | (step > 0 ? 0x10u : 0x40u);
  g_spin_ns.store(now, REL);
  fnhook_call_original(ctx, spinner_fn);
}

void tradein_update(guest_cpu *ctx) {
  uint32_t object = ctx->r[0];
  if (game_ptr_ok(object) && game_rd8(object + tradein_state) == tradein_waiting) g_wait_ns.store(host_input_now(), REL);
  fnhook_call_original(ctx, tradein_fn);
}

void list_widget(guest_cpu *ctx) {
  // The previous caller is put back afterwards, so a nested call does not lose the outer one's id.
  uint32_t previous = g_widget_lr.exchange(ctx->r[14] & ~1u, std::memory_order_acq_rel);
  fnhook_call_original(ctx, list_widget_fn);
  g_widget_lr.store(previous, REL);
}
}  // namespace

void menuptr_hooks_init() {
  g_probe = getenv("VORN_MENUPTR_PROBE") != nullptr;
  struct hook {
    const char *label;
    uint32_t address;
    host_fn fn;
  };
  static const hook hooks[] = {
      {"menuptr:cursor_update", list_fn, cursor_update},
      {"menuptr:grid_update", grid_fn, grid_update},
      {"menuptr:grid_update2", grid2_fn, grid_update2},
      {"menuptr:slider_update", slider_fn, slider_update},
      {"menuptr:choice_update", choice_fn, choice_update},
      {"menuptr:spinner_update", spinner_fn, spinner_update},
      {"menuptr:tradein_update", tradein_fn, tradein_update},
      {"menuptr:list_widget", list_widget_fn, list_widget},
  };
  // Each handler is set on the same address it later passes to fnhook_call_original.
  for (const hook &h : hooks) fnhook_set(h.address, hle_register(h.label, h.fn));
}

void menuptr_cursors_reset() {
  {
    std::lock_guard<std::mutex> hold(g_cur_lock);
    memset(g_cursors, 0, sizeof g_cursors);
  }
  g_target = -1, g_target_lr = 0, g_target_gx = -1.0f, g_target_gy = -1.0f, g_click = 0, g_confirm = 0;
  g_asked_ns = 0, g_page_lr = 0, g_page_dir = 0, g_any_cursor_ns = 0, g_nudge_ns = 0, g_spin_ns = 0;
  g_spin_step = 0, g_slider_ns = 0, g_slider_tone = 0, g_slider_target = -1, g_slider_pick = 0, g_wait_ns = 0;
  g_widget_lr = 0, g_link_col = 0;
  g_steps = 0, g_last_target = -1, g_last_target_lr = 0;
  memset(g_probe_seen, 0, sizeof g_probe_seen);
  g_probe_next = 0;
  g_probe = getenv("VORN_MENUPTR_PROBE") != nullptr;
}

// Copies the entry out so that the caller can use it without the lock; *out is left untouched when
// the id has no entry.
bool menuptr_cursor_of(int32_t id, menu_cursor *out) {
  std::lock_guard<std::mutex> hold(g_cur_lock);
  menu_cursor *c = cursor_slot(id);
  if (c) *out = *c;
  return c != nullptr;
}

// Gives 0 for a menu known only from its bar, whose cell count in the table is assumed, not read
// from the game.
int menuptr_live_cells(uint32_t id) {
  std::lock_guard<std::mutex> hold(g_cur_lock);
  int cells = 0;
  for (const menu_cursor &c : g_cursors)
    if (c.id == (int32_t)id && c.updated) cells = c.cells;
  return cells;
}
