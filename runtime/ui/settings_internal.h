// The settings panel's own state and row machinery, shared by its units: the state record with its
// working copies, the row record and its builders, the view stack, the dropdown and text-entry openers,
// and the translation helpers bound to the language being edited. Tests reach them here.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "input/actions.h"
#include "mods/mods.h"
#include "shell/config.h"

struct BVParams;

namespace sp {

// ---- Rows ----

// One row of a view, rebuilt every frame. Callbacks hold by value what they change (a field pointer
// into `s.working`, an index), never the list the row is in.
struct Row {
  std::string key;
  std::string label;  // already translated
  std::string value;
  std::string ini;   // settings-file key of the setting edited, or empty
  std::string help;  // own help text, already translated; empty: the setting's help
  uint8_t enabled = 1;
  uint8_t restart = 0;
  uint8_t wide = 0;
  uint8_t warn = 0;
  uint8_t is_header = 0;
  uint8_t marked = 0;
  uint8_t arrow = 0;
  int column = 0;  // 0 full width, 1 left half, 2 right half beside the row before
  std::function<void(int)> adjust;  // -1 or +1
  std::function<void()> activate;
};

struct Target {
  std::string key;
  float centre[2];
  bool enabled;
};

struct Origin {
  int view;
  std::string focus;
  float scroll;
};

// ---- State ----

struct State {
  Config working;
  Config baseline;
  bool initialised;
  bool detached;
  bool quests_open;
  bool focus_changed;
  bool saved;
  int tab;
  int view;
  int save_requested;
  std::string focus;
  std::string status;
  std::string help_key;
  std::string hover_key;
  bool pointing;
  float help_height;
  std::vector<Target> targets;
  std::vector<Origin> stack;
  bool dropdown_open, dropdown_hovered, dropdown_anchor_seen;
  std::string dropdown_owner;
  std::vector<std::string> choice_texts;
  int choice;
  std::function<void(int)> on_choice;
  float dropdown_anchor[4];
  std::string keyboard_title, text_start, entry_text;
  size_t cursor;
  size_t max_len;
  bool caps;
  bool select_all;
  std::function<bool(const std::string &, std::string &)> accept;
  bool paste_only;
  bool masked;  // the entry shows one '*' per character typed (a secret's row opened it)
  uint64_t quest_serials[HP_QUEST_MAX];
  uint64_t next_serial;
  bool scroll_pending;
  float scroll_y;
  float footer_height;
  int focus_frames;
  float move_origin[2];
  float custom_pos[2], custom_size[2];
  float drag_mouse[2], drag_start[2];
  int drag_mode;  // 0 none, 1 move, 2 resize
  bool dragging;
  float header_height;
  bool place_pending;
  int capture_target;  // 0-22 a Keybinds row, -1 the chat key, -2 the pause key
  bool capture_second;
  bool capture_from_actions;
};

// The Mods tab's conflict scan, shared by the panel and the scan thread; the last one to let go frees the
// conflict list. The panel reads `result` only once it has read `done` as set.
struct ScanResult {
  std::vector<std::string> names;  // the working list's names when the scan started, case-insensitively sorted
  mod_scan_result result{};        // written by the thread before `done`
  std::atomic<bool> done{false};
  ~ScanResult() { modscan_free(&result); }
};

struct Mods {
  std::vector<ModEntry> edit, saved, at_start;
  bool have_at_start = false;
  std::shared_ptr<ScanResult> scan;
};

struct Cheats {
  std::vector<uint8_t> edit, saved;  // one byte per cheat, 1 on
};

struct ActionEditor {
  action_profile edit, saved;
  int tab;
  int device;  // 0 controller, 1 keyboard and mouse
  int table;   // 0 base bindings, 1-15 a weapon class
  int capture_action, capture_row;
  int layout;  // 1 simple, 2 advanced
  uint8_t append;
  uint64_t capture_started;
};

extern State s;
extern Mods mods;
extern Cheats cheat_tab;
extern std::atomic<int> captured_key;
ActionEditor &acts();  // made on first use, kept for the life of the process

// Views of the panel.
enum {
  VIEW_MAIN = 0,
  VIEW_ENTRY = 1,
  VIEW_UNSAVED = 2,
  VIEW_EXIT = 3,
  VIEW_RESTART = 4,
  VIEW_RESET = 5,
  VIEW_MOVE = 6,
  VIEW_CONFLICTS = 7,
  VIEW_CAPTURE = 8,
  VIEW_KEYBINDS = 9,
  VIEW_ACTIONS = 10,
  VIEW_CHANGELOG = 11,
  VIEW_OFFLINE = 12,
};

// The copies an opening takes (the settings, the action profile, the mod list, the cheat states).
void opening();
// Gives every entry of the working quest list a fresh serial from `next_serial`.
void fresh_quest_serials();
// Puts the state back to its start values (tests; the program's statics start there).
void state_reset_for_test();

// ---- Texts in the language being edited ----

const char *tr(const char *text);
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- View stack, dropdown, text entry ----

void push(int view, const std::string &focus);
void pop();
void choices(const Row &owner, std::vector<std::string> options, int current, std::function<void(int)> apply);
void keyboard(const std::string &title, const std::string &text, size_t max_len,
              std::function<bool(const std::string &, std::string &)> accept);

// ---- Row builders: each appends one row ----

void header(std::vector<Row> &rows, const std::string &key, const std::string &label);
void action(std::vector<Row> &rows, const std::string &key, const std::string &label, std::function<void()> activate,
            bool enabled);
void add_bool(std::vector<Row> &rows, const char *key, const char *label, int32_t *field, const char *ini);
void add_choice(std::vector<Row> &rows, const char *key, const char *label, int current,
                std::vector<std::string> options, std::function<void(int)> set, const char *ini);
void number(std::vector<Row> &rows, const char *key, const char *label, int32_t *field, int min, int max, int step,
            const char *ini);
void number(std::vector<Row> &rows, const std::string &key, const std::string &label, float *field, float min,
            float max, float step, const char *ini);
void add_number(std::vector<Row> &rows, const std::string &key, const std::string &label, std::function<double()> get,
                std::function<void(double)> set, double min, double max, double step, bool integer, const char *ini,
                std::function<bool(double, std::string &)> validate);
void text(std::vector<Row> &rows, const char *key, const char *label, char *buffer, size_t size,
          const std::string &value, const char *ini);
// An on/off row over one byte of the working action profile.
void flag_row(std::vector<Row> &rows, const char *key, const char *label, uint8_t *byte, const char *help);
std::string language_name(const char *native, const char *fallback, unsigned glyph);


// ---- Change tracking and the save ----

bool equal(const Config &a, const Config &b);
// Two mod lists differ in length, in a name or in a state.
bool mods_differ(const std::vector<ModEntry> &a, const std::vector<ModEntry> &b);
bool dirty();
bool actions_dirty();
bool pending_text();
// Whether a saved state needs a restart: a restart-only setting differs from this run's, or the mod list
// differs from the one first read in this process.
bool restart_pending();
bool save();
// Tests: called after each step of the save that succeeded (2 settings, 3 mods, 4 cheats, 5 actions).
extern void (*g_save_step_hook)(int step);

// ---- The main view ----

// The rows of the selected tab, then the footer; the frame passes its one dirty() of the frame.
std::vector<Row> main_rows(bool is_dirty = dirty());
void footer_rows(std::vector<Row> &rows, bool is_dirty);
void cheat_rows(std::vector<Row> &rows);
// Button rows the tabs place.
void keybinds_row(std::vector<Row> &rows);
void actions_row(std::vector<Row> &rows);
void detach_row(std::vector<Row> &rows);
void move_row(std::vector<Row> &rows);  // only while detached
void folder_rows(std::vector<Row> &rows, bool backup);  // the picker and the reset of one folder
// The Mods tab: its rows (the scan started when there is none), the counted conflicts of a finished scan
// as rows (and view 7: those, then Back), the suggested order, the rescan of the mods folder, the
// working list's entry of a name (-1 when none), and the request for the Forge plugin menu.
void mods_rows(std::vector<Row> &rows);
void conflict_rows(std::vector<Row> &rows);
void conflict_view_rows(std::vector<Row> &rows);
std::vector<ModEntry> suggested_mods();
void rescan_mods();
int mod_index(const std::string &name);
void request_forge();
// The rows of tabs 0 (Display), 1 (Graphics & Audio), 2 (Controls), 5 (Misc) and 8 (Menu Options).
void display_rows(std::vector<Row> &rows);
void graphics_rows(std::vector<Row> &rows);
void controls_rows(std::vector<Row> &rows);
void misc_rows(std::vector<Row> &rows);
void menu_rows(std::vector<Row> &rows);
// Number rows bounded by their setting's range in the settings table (the label is translated).
void ranged(std::vector<Row> &rows, const char *key, const char *label, float *field, float step, const char *ini);
void ranged(std::vector<Row> &rows, const char *key, const char *label, int32_t *field, int step, const char *ini);
// What the Display and Graphics & Audio tabs read of the host. The largest screen size found, read once
// per run on the main thread (through mainq_call), and the limits of the display rows it gives (16384
// where a size found is not usable).
extern void (*g_read_screens)(int *w, int *h);
void screen_limits(int found_w, int found_h, int *mw, int *mh);
// The playback devices as SDL lists them, with the default device's name: read on the main thread (the
// panel queues the read with mainq_post at most once a second and shows the last list read).
struct PlaybackList {
  std::vector<std::string> names;
  std::string default_name;
};
extern void (*g_read_playback)(PlaybackList *out);
// The device names the Device row offers: not empty, at most 255 bytes, without CR, LF, ';' and '#', not
// "Default" in any case, each once, in the order listed.
std::vector<std::string> playback_names(const std::vector<std::string> &listed);
// A file name the wallpaper row lists: 5 to 63 bytes, ending ".bmp" in any case.
bool wallpaper_name(const char *name);
// Milliseconds for the lists' refreshes (SDL's ticks).
extern uint64_t (*g_panel_ticks)();
// Tests: forget the screen size, the wallpaper list and the device list read so far.
void host_lists_reset_for_test();
void playback_reset_for_test();
// The Misc tab's monster HP presets: 0 Original, 1 Rebalanced.
void hp_preset(int which);
// The per-quest overrides: the entry added (smallest free quest id, factors 1.0, a new serial) and removed
// (later entries and serials move down), each moving the focus as the rows expect.
void quest_add();
void quest_remove(uint32_t entry);


// ---- Input and navigation ----

// One frame's presses, as the panel reads them. Directions count key repeat; a vertical move by Tab
// (Shift+Tab is -1) is told apart from arrows, D-pad and stick, which alone move spatially and pass
// pairs over.
struct PanelInput {
  int vertical;    // +1 down, -1 up
  int horizontal;  // +1 right, -1 left
  bool by_tab;     // the vertical move came from Tab
  bool home, end;
  int pages;       // PageDown presses minus PageUp presses (with repeat)
  int held;        // +1 a down direction held, -1 an up one (changelog scrolling)
  bool back, activate, face_up, ctrl_s, l1, r1;
  bool backspace, del, ctrl_a, ctrl_v, enter;
  bool shift;
  std::string typed;  // characters typed, UTF-8
};

// What a frame's navigation does: focus another row, or step the focused row's value.
struct NavResult {
  int focus = -1;  // the row to focus, -1 to keep the focus
  int adjust = -1;  // the row whose adjust runs, with dir
  int dir = 0;
};

// The focus key's row: the first enabled row with that key; a key whose row is disabled falls to the next
// enabled row after it (else the last before it); a key that is gone to the first enabled row. -1 when
// no row is enabled; *moved tells whether the focus had to change.
int focused_row(const std::vector<Row> &rows, const std::string &focus, bool *moved);
// Navigation over a list (the dropdown's rows with in_dropdown), with the previous frame's targets for
// spatial moves in the text entry.
NavResult navigate(const std::vector<Row> &rows, const std::string &focus, const std::vector<Target> &targets,
                   const PanelInput &in, bool in_dropdown, bool spatial);
// Applies a navigation to the panel's focus; true when something changed.
bool apply_navigation(const std::vector<Row> &rows, const NavResult &r);

// The dropdown window's place for an owner row's rectangle.
struct DropdownPlace {
  float x, y, w, h;
  bool upward;
};
DropdownPlace dropdown_place(const float anchor[4], float widest_text, float font, float padding, float spacing,
                             int items, float viewport_top, float viewport_bottom);
std::vector<Row> dropdown_rows();

// ---- Views ----

struct TabDef {
  int kind;
  const char *name;
};
std::vector<TabDef> tab_defs();
int tab_kind();
void tab_step(int step);
extern const char *const bind_titles[CONFIG_BINDINGS];
extern const char *const tab_names[9];
std::string view_title();
std::vector<Row> rows_for_view(bool *open);
// Rows of views that later parts of the panel build (7, 8, 9, 10, 12); null: a dialog with Cancel alone.
extern void (*g_view_rows[13])(std::vector<Row> &rows);
void reset_section(int tab);
void discard();
// Shows the main loop's refusal of a restart, once asked (every frame).
void restart_poll();

// ---- Text entry and changelog ----

void insert(const std::string &piece);
void paste_clipboard();
// The entry's keys of one frame (typed characters, Backspace, Delete, Ctrl+A/V, L1/R1, Enter).
void entry_keys(const PanelInput &in);
// The entry text with "|" at the cursor, as the view shows it.
std::string entry_shown();
const std::string &changelog();
// The Menu Options row that opens the changelog, present only when there is one.
void changelog_row(std::vector<Row> &rows);
// Tests: forget the changelog read in this process.
void changelog_reset_for_test();


// ---- Drawing ----

// A theme: 15 colours, then the focus style, the rounding, the frame flag and the framed tab bar colour.
struct Theme {
  ImU32 c[15];
  int filled_focus;
  float rounding;
  int framed;
  ImU32 c15;
};
const Theme &theme();  // by the working copy's Theme (any other value: gold)
ImU32 color_of(uint32_t rrggbbaa);
void draw_rows(std::vector<Row> &rows, bool in_dropdown);
std::string help_text(const Row &row);
// A value cut on whole characters with "..." until it fits the room.
std::string fit_value(const std::string &value, float room, float (*width)(const std::string &));
struct SettingsIcons {
  // style 0 Xbox, 1 Switch, 2 PlayStation; kind 6 D-pad, 4/5 shoulders, else a face button (face 0-3).
  static void draw(ImDrawList *dl, ImVec2 pos, float size, int style, int kind, int face);
};

// ---- The frame ----

// Where the window goes: mode 0 no diagram, 1 the diagram inside the panel, 2 beside it, 3 above it.
struct Placement {
  int mode;
  float panel_w;
  float diagram_w, diagram_h;
  float x, y;    // the panel's place (attached)
  float max_h;   // the panel's height limit
};
Placement placement(float vw, float vh, float font, bool diagram, const float custom_size[2], bool custom_pos,
                    float panel_right);
// The frame's presses; settings_panel_before_frame fills them, tests set them. Taken (and cleared) by
// each frame.
extern PanelInput g_panel_input;
// The flags other threads read and the requests they make: one byte each, sequentially consistent.
extern std::atomic<bool> is_dirty, is_confirming, is_capturing, capture_mouse, capture_pad, capture_pointing,
    capture_wheel, request_back, request_exit;
extern std::atomic<bool> forge_requested;
// Tests: the input adapter's held times and the close requests' state back to their start.
void hooks_reset_for_test();
// The binding diagram of the game actions view and its captures, at the cursor: the available width, the
// height limit, and whether its help area shows under it (the side window's). The diagram raises
// g_bv_pointing while the pointer is over it (the panel clears it each frame); g_bv_help is the help text
// the panel gives it. With `fit` (a window of a fixed room), a drawing that no width brings within the
// limit is drawn smaller until it is.
void draw_bind_view(float width, float height_limit, bool show_help, bool fit = false);
// The most height draw_bind_view takes beside the drawing at a width: the tab strip, the note under the
// drawing and, with show_help, the help area at its tallest.
float bind_view_around(float width, bool show_help);
extern uint8_t g_bv_pointing;
extern std::string g_bv_help;
// Tabs per row of the tab bar for an available width.
int tabs_per_row(float avail, float font);

// ---- Keybinds and game actions ----

// Another use of a key, translated (a reserved role, another keybind's title, the chat or pause key), or null;
// index is the binding shown (0-22, -1 the chat key, -2 the pause key).
const char *key_use(int code, int index);
// The scancodes of the working chat and pause key names (0: SDL does not know the name).
int chat_code();
int pause_code();
Row bind_row(int index, const std::string &key);
void chat_key_row(std::vector<Row> &rows);
void pause_key_row(std::vector<Row> &rows);
void reset_keybinds();
// View 9, view 8 (both kinds of capture) and view 10.
void keybind_rows(std::vector<Row> &rows);
void capture_rows(std::vector<Row> &rows);
void action_rows(std::vector<Row> &rows);
// Starts a key capture for a keybind (0-22), the chat key (-1) or the pause key (-2).
void capture(int target, bool second);
// Starts an action capture; the Simple layout's rows then set capture_row.
void action_capture(int action, bool append);
// What a captured input does to the capture's target; true when the capture is done.
bool bind_take(int code);
bool action_take(int code);
// The class flags of both binding sets after an edit.
void action_touch();
// The table the Advanced layout edits now: the weapon class chosen on the Hunt tab, else the general one.
int edit_table();
int panel_sources(void *data, int button, int device, input_code *out, int max);
std::string binding_text(const ActBinding &b);
// Whether two actions of the Advanced layout on one input get in each other's way.
bool actions_clash(const action_profile &p, int a, int b);
// A row key's target: kind in the low 32 bits (1 action, 2 action row, 3 keybind, 4 chat key, 5 pause
// key, 0 none), index in the high 32 bits.
uint64_t focus_target(const std::string &key);
int target_kind(uint64_t target);
int target_index(uint64_t target);
// The target a row key stands for on a tab group (3 the Keys tab), -1 when none. Not the overlay's
// key_of(scancode, keycode).
int key_of(const std::string &key, int group);

// ---- The binding editor view ----

// A row or action label cut for a chip: before a ',' or ':', without a trailing " (...)".
std::string short_label(const std::string &label);
// The host inputs of a binding on a device (console buttons through the dash mapping to their sources), and
// those of an action's built-in default.
void binding_inputs(const ActBinding &b, int device, std::vector<int> &out);
void default_inputs(int action, int device, std::vector<int> &out);
// The widths of the diagram's tabs for their labels' widths: natural, or all shrunk by one factor when they
// do not fit.
std::vector<float> tab_widths(const std::vector<float> &label_widths, float width, float font);
// Tests: handed each frame's diagram request once it is drawn, with the diagram's top-left corner and width.
extern void (*g_bv_params_hook)(const BVParams &params, float x, float y, float width);

}  // namespace sp
