// The bottom-screen HUD: the game's touch-screen HUD parts (item bar, map, hunter-art buttons, status
// lines) cut into panels on a 4 x 3 grid, recognised among the game's HUD draws, redrawn into a panel
// picture at every pass end and read back for the second display (or the developer test). Touching the
// picture presses the matching game controls.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

// ---- Settings ----
// The [Dual Screen] settings, copied under one lock: the settings save writes them while the renderer,
// the main thread and the test thread read them.
struct bottom_hud_settings {
  int32_t second_display;  // SecondDisplay
  char panels[256];        // Panels
  int32_t background;      // Background: 0 Wallpaper, 1 Dark, 2 Black
  char wallpaper[64];      // Wallpaper
};
void bottom_hud_settings_get(bottom_hud_settings *out);
// Writes them into the running settings (the settings save goes through here).
void bottom_hud_settings_set(const bottom_hud_settings &in);

// ---- Panels, classification and touch ----
struct bottom_hud_kind {
  const char *name;
  uint8_t w, h;  // grid cells
  uint8_t art, horizontal;
  uint8_t npieces;
  float pieces[3][5];  // z, x0, y0, x1, y1 in the game's 1280 x 720 HUD space
};
extern const bottom_hud_kind bottom_hud_kinds[8];
extern const int16_t bottom_hud_cell_x[5];
extern const int16_t bottom_hud_cell_y[4];

struct bottom_hud_panel {
  uint8_t kind, column, row;
};
// One parsed Panels text: published whole, never changed after.
struct bottom_hud_list {
  int32_t n;
  bottom_hud_panel placed[12];
  char from[256];
};
// The list for the current Panels setting (parsed on first use, and again after the setting changed).
const bottom_hud_list *bottom_hud_panels();
// Parses a Panels text into `out` with its log lines (the default list when the text is empty).
void place_panels(const char *spec, bottom_hud_list *out);
// Forgets the list when the Panels setting no longer equals the text it was made from.
void bottom_hud_panels_check();

// The canvas rectangle of placed panel i and of its part (0-2, art panels in thirds), in canvas units.
void bottom_hud_part_rect(const bottom_hud_list &l, int panel, int part, float r[4]);
// Canvas to picture pixels and back, for a W x H picture.
float bottom_hud_scale(uint32_t W, uint32_t H);
void bottom_hud_to_pixel(uint32_t W, uint32_t H, float cx, float cy, float *px, float *py);
void bottom_hud_to_canvas(uint32_t W, uint32_t H, float px, float py, float *cx, float *cy);
// The pixel rectangle [x0, x1) x [y0, y1) of a canvas rectangle: mapped top-left to mapped bottom-right
// less k, rounded and clamped to the picture; `inset` (in units of k) shrinks it on every side.
void bottom_hud_pixel_rect(uint32_t W, uint32_t H, const float r[4], float inset, int32_t out[4]);

int32_t bottom_hud_group(float z, float x, float y);
void bottom_hud_set_size(uint32_t w, uint32_t h);
void bottom_hud_size(uint32_t *w, uint32_t *h);
bool bottom_hud_covers(uint32_t px, uint32_t py, uint32_t W, uint32_t H);
// bottom_hud_covers for whole rows and columns: bit i of columns[x] and of rows[y] set when panel i's
// range holds that column or row (a pixel is covered when the two share a bit).
void bottom_hud_cover_masks(uint32_t W, uint32_t H, uint16_t *columns, uint16_t *rows);
// A picture to show: inside the placed panels the HUD picture, elsewhere the wallpaper (the HUD picture
// everywhere without one), every pixel opaque (wallpapers are opaque already).
void bottom_hud_compose(uint32_t *out, const uint32_t *hud, const uint32_t *wallpaper, uint32_t W, uint32_t H);
// Pixels as 32-bit words, red in the low byte.
void bottom_hud_empty_picture(uint32_t *pixels, uint32_t W, uint32_t H, bool outlines);
// The background colour of the setting, red in the low byte (alpha 0 for Wallpaper).
uint32_t bottom_hud_background(int32_t background);
// A panel's frame and inside colours, red in the low byte.
void bottom_hud_frame_colours(const bottom_hud_kind &k, uint32_t *frame, uint32_t *inside);
void bottom_hud_touch(bool down, float px, float py);
void bottom_hud_touch_input(uint64_t *buttons, int32_t *rx, int32_t *ry);
// The piece index under the finger, -1 none.
int32_t bottom_hud_touched();
// The item-bar step the touch makes (itembar_scroll by default; tests replace it).
extern void (*bottom_hud_scroll_fn)(int dir);

// While set, the renderer hands the HUD draws to the panels (written on the main thread, read per draw
// on the renderer's thread).
extern std::atomic<bool> g_bottom_hud_on;

// ---- Picture, redraw and read-back ----
void bottom_hud_record(const void *record);
void bottom_hud_discard();
int bottom_hud_flush(VkCommandBuffer cb, VkRenderPass rp, const VkFormat *formats, uint32_t count, VkFormat depth,
                     uint32_t samples, uint64_t submission);
bool bottom_hud_take(void (*fn)(const uint32_t *pixels, uint32_t w, uint32_t h, void *user), void *user,
                     uint64_t *last_seq);
bool bottom_hud_stale();
int bottom_hud_test_init();
// The records handed over since the last flush or discard (the renderer's tests read them).
uint32_t bottom_hud_recorded();
const void *bottom_hud_recorded_at(uint32_t i);

// ---- Read-back slots ----
// The three copies' hand-over between the renderer (writer) and one reader thread. A slot's sequence is
// the submission that wrote it, -1 while it is being written. Both sides store first and check second.
struct bottom_hud_slots {
  std::atomic<int64_t> seq[3];
  std::atomic<int32_t> reading;
  int32_t last;  // slot written last (writer only)
};
void bottom_hud_slots_reset(bottom_hud_slots &s);
// The writer's slot for a new copy, its sequence marked -1; -1 when every slot is busy.
int bottom_hud_slots_claim(bottom_hud_slots &s);
void bottom_hud_slots_publish(bottom_hud_slots &s, int slot, uint64_t seq);
// The reader's slot: the newest completed (<= completed) and newer than *last_seq, marked as read;
// -1 when none. bottom_hud_slots_done ends the read and moves *last_seq on.
int bottom_hud_slots_begin(bottom_hud_slots &s, uint64_t completed, uint64_t last_seq, uint64_t *got);
void bottom_hud_slots_done(bottom_hud_slots &s);
