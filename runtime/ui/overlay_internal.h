// State and module-internal functions the overlay's units share (input, context and fonts, frame).
#pragma once
#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ui/overlay.h"

// One input record, queued on the main thread and applied to ImGui when a frame is built.
struct Ev {
  int32_t kind;  // 0 mouse position, 1 mouse button, 2 wheel, 3 key, 4 text, 5 focus, 6 reset
  uint8_t down;
  uint32_t button;
  float x, y;
  int32_t key;
  uint16_t mods;
  char text[32];
};
static_assert(sizeof(Ev) == 60, "an input record is 60 bytes");

enum { EV_POS, EV_BUTTON, EV_WHEEL, EV_KEY, EV_TEXT, EV_FOCUS, EV_RESET };
constexpr size_t k_queue_max = 4096;

extern std::atomic<bool> g_enabled, g_open, g_settings_open, g_forge_open, g_forge_over, g_wants_text;
extern std::atomic<int32_t> g_menu_key;
// Held while a frame is built or drawn, and while the context or its fonts change.
extern std::mutex g_frame_lock;

void set_open(bool forge);
void queue(const Ev &e);
void apply_input(ImGuiIO &io);
// Records waiting for the next built frame (tests).
size_t overlay_queued();
// Forgets the pad statics and the queue (tests start from a fresh state).
void overlay_input_reset_for_test();

// Context, fonts and style.
extern float g_font_size;
extern ImFont *g_ui_font;
extern std::string g_ui_cjk;
extern bool g_ui_release, g_han_tried, g_hangul_tried;
extern ImGuiStyle g_base_style;
extern float g_scale;  // the interface scale the current style was made for; 0 = make it again

struct FontFile {
  std::string path;
  int face;
};
bool context_init(const char *font_path, const char *glyph_path, float size);
bool font_merge(ImFont *font, const char *path, int face, const ImWchar *ranges = nullptr);
void language_font_merge(int language);
bool can_read(const char *path);
FontFile han_font_find();
FontFile hangul_font_find();
// The search lists (tests replace them): {path, face} rows ending with a null path.
struct FontRow {
  const char *path;
  int face;
};
extern const FontRow *g_han_list, *g_hangul_list;
// The glyph ranges a Chinese or Korean merge rasterises: ImGui's common set of the language and every
// character of its settings texts.
const ImWchar *han_ranges();
const ImWchar *hangul_ranges();
// Where the program is, for the CJK file beside it (tests point it elsewhere).
extern bool (*g_overlay_exe_path)(char *out, size_t size);

// ---- Frame and drawing ----
extern std::atomic<bool> g_ready;
extern std::atomic<uint32_t> g_disp_w, g_disp_h;
extern std::mutex g_snap_lock;
// Frames built and published (tests).
uint64_t overlay_frames_built();
// The clock frames use (tests replace it).
extern uint64_t (*g_overlay_clock)();

// ---- Status displays and the loading box, drawn inside the frame ----
struct hdr_analysis_result;
// Expires the first notice when its time is up; true while any notice is queued.
bool notices_expire(uint64_t now);
void draw_pause_banner(float s);
void draw_first_notice(uint64_t now, float s);
void draw_chat_box(const char *text, uint64_t now, float s);
void draw_frame_counter(float s);
void draw_hdr_stats(const hdr_analysis_result *stats, float s);
// The loading box's opacity for this frame (0: not shown), and the box itself.
float loading_opacity(uint64_t now);
void draw_loading(uint64_t now, float s, float opacity);
// Whether the present pass still draws its own loading frames instead of the snapshot (g_frame_lock
// held), and whether the loading box is wanted at all.
bool loading_frame_due();
bool loading_indicator_on();
struct OverlayTarget;
typedef struct VkCommandBuffer_T *VkCommandBuffer;
bool backend_ready(const OverlayTarget *t);
void loading_frame(VkCommandBuffer cmd, const OverlayTarget *t);
// The loading box's two lines: the second line and the text its width is measured with; false when
// there is no second line. The progress sources (tests replace them) and a fresh state for tests.
bool loading_text(char line[128], char measure[128]);
extern bool (*g_prewarm_progress)(uint64_t *done, uint64_t *total);
extern bool (*g_mods_progress)(uint32_t *done, uint32_t *total);
void loading_reset_for_test();

// The notice queue as tests see it: how many are queued, the front one's title; emptied.
size_t notices_queued(std::string *front_title);
void notices_clear();
// The frame counter's interval: `t0` its start (0 not started), `f0` the presented count then.
struct FrameCounter {
  uint64_t t0, f0;
  float fps, ms;
};
void frame_counter_step(FrameCounter &c, uint64_t now, uint64_t presented);
// The HDR analysis view's text lines (10 or 11: "outside" only above 0) and a mark's label.
int hdr_lines(const hdr_analysis_result &r, char lines[11][64]);
void hdr_mark_label(float nits, char out[16]);
// A heat-map cell's alpha for a bin count (0 for an empty bin).
int hdr_cell_alpha(uint32_t count, uint32_t largest);
