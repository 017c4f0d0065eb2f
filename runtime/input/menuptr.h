// Pointing at the game's menus with the mouse: the menu geometry store and the learned-menus file, the
// menu widget hooks with their cursor table and request words, and the pointer's queries, requests and
// host-side handlers. All positions are in the game's 1280 x 720 screen units unless named pixels.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

// ---- Geometry store ----

struct menu_geom {
  uint32_t id;
  float first_x, first_y;
  float cell_w, cell_h;    // 0 x 0: none given
  float row_dx, row_dy;    // step from one row to the next
  float bar_layer;         // depth of the cursor bar's draw; 0 none known
  float bar_w, bar_h;      // x and y scale of the bar's draw; bar_w 0: no bar known
  float bar_dx, bar_dy;    // cell origin minus the bar's position
  uint32_t row_mask;       // bit r: row r has its own offset
  float row_x[16], row_y[16];
  float col_dx, col_dy;    // step from one column to the next
  int32_t columns;         // 0: not given
  int32_t variant;         // cells of the menu instance this applies to; 0 any
};

enum { MENU_GEOMS = 512, MENU_GEOMS_PER_ID = 4, MENU_BUILTINS = 17 };

extern std::mutex g_geom_lock;

// Loads the table (built-ins, shipped lines, the learned file) and installs the widget hooks.
void menuptr_init();
// The same load without the hooks (tests); empties the table first.
void menuptr_load();
// Takes one line of the shared format: 1 taken (or a row-offset line for a row outside 0-15 that
// matches a record), 0 not.
int geoms_line(const char *text);
// Merges a record into the table (caller holds g_geom_lock): the stored record that was added or
// changed, or null when nothing is reported.
menu_geom *geom_put(const menu_geom &record);
// The 17 built-in records, and whether an id is built-in while built-ins are on.
const menu_geom *menuptr_builtins();
bool menuptr_is_builtin(uint32_t id);
void menuptr_learned(const menu_geom &record);
void menuptr_row_seen(const menu_geom &record, int row, float x, float y);
void menuptr_row_offset(const menu_geom &record, int row, float *x, float *y);
void menuptr_row_rect(const menu_geom &record, int cell, int columns, float *x0, float *y0, float *x1, float *y1);
bool menuptr_rect_holds(const menu_geom &record, int cell, int columns, float x, float y);
int menuptr_variants(uint32_t id, menu_geom *out, int max);
int menuptr_small_geoms(menu_geom *out, int max);
bool menuptr_has_geom(uint32_t id);
int menuptr_geom_count();
// A copy of the whole table in table order; the count.
int menuptr_geoms_copy(menu_geom *out, int max);
// Publishes (or with null clears) the live geometry; reads it with the time it was set (0 none).
void menuptr_live(const menu_geom *record);
uint64_t menuptr_live_get(menu_geom *out);
void menuptr_set_screen_map(float x_scale, float x_offset, float y_scale, float y_offset);
// A map set within the last 200 ms, into out (x scale, x offset, y scale, y offset).
bool menuptr_screen_map(float *out);
// The learned file's path ("" when none), and the rule that makes it from the settings path.
const char *menuptr_learned_path();
void menuptr_learned_path_from(const char *config, char *out, size_t capacity);
// The same bar: both without one, or matching layer, bar size and cell size.
bool menu_same_bar(const menu_geom &a, const menu_geom &b);
// Formats a record as a geometry line (all 16 fields, with the line feed).
int menu_geom_format(const menu_geom &g, char *out, size_t capacity);

// ---- Cursor table and request words ----

struct menu_cursor {
  int32_t id;              // 0 free
  uint64_t updated;        // last widget update; 0 for a cursor known only from its bar
  uint64_t appeared, changed, changed_frame;
  uint64_t bar_seen, bar_appeared;
  int32_t row, column, cells, columns, page, pages;
  uint8_t known;
};
enum { MENU_CURSORS = 16 };
extern std::mutex g_cur_lock;
extern menu_cursor g_cursors[MENU_CURSORS];

extern std::atomic<int32_t> g_target;
extern std::atomic<uint32_t> g_target_lr;
extern std::atomic<float> g_target_gx, g_target_gy;
extern std::atomic<uint8_t> g_click, g_confirm;
extern std::atomic<uint64_t> g_asked_ns;
extern std::atomic<uint32_t> g_page_lr;
extern std::atomic<int32_t> g_page_dir;
extern std::atomic<uint64_t> g_any_cursor_ns, g_nudge_ns;
extern std::atomic<uint64_t> g_spin_ns;
extern std::atomic<int32_t> g_spin_step;
extern std::atomic<uint64_t> g_slider_ns;
extern std::atomic<int32_t> g_slider_tone, g_slider_target;
extern std::atomic<uint8_t> g_slider_pick;
extern std::atomic<uint64_t> g_wait_ns;
extern std::atomic<uint32_t> g_widget_lr;
extern std::atomic<int32_t> g_link_col;

// Installs the eight widget hooks.
void menuptr_hooks_init();
// Clears the cursor table and every request and activity word (tests).
void menuptr_cursors_reset();
// The cursor of an id copied out; false when none.
bool menuptr_cursor_of(int32_t id, menu_cursor *out);
// The cell count of the last cursor of an id that has run its update at least once, or 0.
int menuptr_live_cells(uint32_t id);

// ---- Cursor operations of menu learning ----

bool menuptr_frame_taken(const menu_geom &geometry);
void menuptr_bar_at(const menu_geom &geometry, int row, int column);
bool menuptr_pointer_focus(int32_t *id, int *row, int *column, uint64_t *changed_frame);
bool menuptr_focus(int32_t *id, int *row, int *column, int *page, uint64_t *changed_frame, int *columns);

// ---- Menu pointer: queries and requests ----

bool pointer_menu(menu_cursor *out);
bool menuptr_open();
int menuptr_row();
int menuptr_rows();
int menuptr_cols();
int menuptr_pages();
uint32_t menuptr_menu_id();
bool menuptr_geometry(menu_geom *out);
int menuptr_hit(float gx, float gy);
void menuptr_row_centre(int cell, float *x, float *y);
void menuptr_select_at(int cell, bool click, float gx, float gy);
void menuptr_select(int cell, bool click);
void menuptr_page_turn(int dir);
bool menuptr_spinner_open();
void menuptr_spinner_step(int dir);
bool menuptr_slider_open();
bool menuptr_slider_hit(float gx, float gy);
bool menuptr_slider_panel(float gx, float gy);
void menuptr_slider_set(bool pick, float gx);
void menuptr_slider_step(int dir);
bool menuptr_click_confirms();
bool menuptr_take_confirm();
const char *menuptr_nudge_key(bool *fast);
void menuptr_nudged();
bool menuptr_cursor_ran(uint64_t ns);

// ---- Host side (main thread, window pixels) ----

// The mapping of a w x h window with a picture aspect (<= 0: 16:9) and a screen map (null: none).
bool menu_ptr_mapping(int w, int h, float aspect, const float *map, float *x0, float *y0, float *sx, float *sy);
bool menu_ptr_geometry(void *window, float *x0, float *y0, float *sx, float *sy);
void menu_ptr_move(float x, float y);
void menu_ptr_click(int button, int clicks, float x, float y);
void menu_ptr_wheel(int notches);
void host_input_mouse_status();
// Forgets the host side's anchor and the menu it saw (tests).
void menu_ptr_host_reset();
