// Text layout fixes. Once, at the first glyph placed with FixKerning on, the Latin glyphs of the game's
// text font are measured on its texture page 0: each gets an ink box with even margins and a profile of
// its rows, and pairs of glyphs of one height get kerning of up to 3 texels. The placement hook then sets
// each glyph by its box and its pair with the glyph before (on the same thread, layout and font). The quad
// hooks shrink the quads the game widened by its bold amount, unless BoldText is on. The measurement's
// tables are built once and only read after; the previous glyph is per thread.
#include "game/textlayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/game_constants.h"
#include "game/textlayout_addrs.h"
#include "input/game_call.h"
#include "input/prompts.h"
#include "mods/mods.h"
#include "nvn/texdec/tegra_layout.h"
#include "nvn/texdec/texdec.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace ta = textlayout_addr;

constexpr int CODES = TEXTLAYOUT_CODES, ROWS = 32;
constexpr int8_t NO_LEFT = 99, NO_RIGHT = -99;

struct glyph_record {
  uint32_t code, where, size;
  int8_t left, width;  // left trim and trimmed width, in texels
  int8_t row_left[ROWS], row_right[ROWS];
};

// The measurement's results: written by the one measurement, read by every placement after g_done.
std::atomic<int> g_ready{0};
int16_t g_index[CODES];
glyph_record *g_glyph;
int g_count;
int8_t *g_kern;
std::atomic<bool> g_done{false};
std::mutex g_once;

// The glyph placed last on this thread, and the layout and font it was placed in.
thread_local int t_prev = -1;
thread_local uint32_t t_layout, t_font;

bool latin(uint32_t c) {
  if (c >= (uint32_t)CODES) return false;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 170 || c == 181 || c == 186) return true;
  return c >= 192 && c != 215 && c != 247;
}
bool digit(uint32_t c) { return c >= '0' && c <= '9'; }
uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint32_t size_width(uint32_t size) { return size & 0xFFF; }
uint32_t size_height(uint32_t size) { return (size >> 12) & 0xFFF; }

void free_tables() {
  free(g_glyph);
  free(g_kern);
  g_glyph = nullptr;
  g_kern = nullptr;
  g_count = 0;
}

// The page's coverage: the alpha bytes of its RGBA8 texels, width x height.
struct coverage {
  const uint8_t *rgba;
  int width, height;
  int at(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : rgba[((size_t)y * (size_t)width + (size_t)x) * 4 + 3];
  }
};

// The page's level 0 as row-major RGBA8 texels (a new heap buffer), or null: the "not read" case.
uint8_t *read_page(const uint8_t *page, uint64_t size, uint32_t *w_out, uint32_t *h_out) {
  prompts_tex t;
  if (!prompts_tex_parse(page, size, &t)) return nullptr;  // level 0 would start past the entry
  uint32_t word = rd32(page + 8);
  bool bc3 = t.format == 0x17;
  if ((t.format != 0x07 && !bc3) || word < 0x80000u || !t.width) return nullptr;
  if (bc3 && ((t.width & 3) || (t.height & 3))) return nullptr;
  static const nvn_format_row rgba8 = {4, 1, 1, NVN_FORMAT_COLOR, {}}, bc3_row = {16, 4, 4, NVN_FORMAT_COMPRESSED, {}};
  tegra_layout layout = {};
  layout.width = t.width, layout.height = t.height, layout.depth = 1, layout.layers = 1, layout.levels = 1;
  layout.format = bc3 ? &bc3_row : &rgba8;
  tegra_layout_init(&layout);
  tegra_level_info level = tegra_level(&layout, 0);
  uint64_t need = tegra_layer_size(&layout);
  if (t.texels > size || need > size - t.texels) return nullptr;
  uint32_t bpb = bc3 ? 16 : 4;
  uint64_t linear_size = (uint64_t)level.width_blocks * level.height_blocks * bpb;
  uint8_t *linear = (uint8_t *)malloc(linear_size);
  uint8_t *rgba = bc3 && linear ? (uint8_t *)malloc((uint64_t)t.width * t.height * 4) : linear;
  if (!rgba) {
    free(linear);
    return nullptr;
  }
  tegra_deswizzle(page + t.texels, linear, level.width_blocks, level.height_blocks, 1, bpb, level.block_height_log2,
                  level.block_depth_log2);
  if (bc3) {
    bcn_decode(BCN_BC3, linear, linear_size, t.width, t.height, rgba);
    free(linear);
  }
  *w_out = t.width, *h_out = t.height;
  return rgba;
}

// Step 5's box of a Latin glyph: its ink with m texels of margin each side, unless that reaches ink of
// the page outside the game's own box (a neighbour's), or the box would not fit the record.
void trim(glyph_record *r, const coverage &page, int m) {
  int x = (int)((r->where >> 8) & 0xFFF), y = (int)(r->where >> 20), w = r->width, h = (int)size_height(r->size);
  auto column_max = [&](int col) {
    int best = 0;
    for (int row = 0; row < h; row++) best = std::max(best, page.at(x + col, y + row));
    return best;
  };
  int O = -1, Q = -1, P = -1, R = -1;
  for (int col = 0; col < w; col++) {
    int c = column_max(col);
    if (c >= 100) {
      if (O < 0) O = col;
      Q = col;
    }
    if (c > 0) {
      if (P < 0) P = col;
      R = col;
    }
  }
  if (O < 0) return;
  int start = std::min(O - m, P), end = std::max(Q + m, R);
  for (int col = start; col <= end; col++)
    if ((col < 0 || col >= w) && column_max(col) > 0) return;
  if (end - start + 1 > 127) return;
  r->left = (int8_t)start;
  r->width = (int8_t)(end - start + 1);
}

// Step 6: the first and last column above 101 of rows 0-31 within the trimmed box.
void profile(glyph_record *r, const coverage &page) {
  int x = (int)((r->where >> 8) & 0xFFF) + r->left, y = (int)(r->where >> 20), h = (int)size_height(r->size);
  for (int row = 0; row < ROWS; row++) {
    int8_t first = NO_LEFT, last = NO_RIGHT;
    for (int col = 0; row < h && col < r->width; col++)
      if (page.at(x + col, y + row) > 101) {
        if (first == NO_LEFT) first = (int8_t)col;
        last = (int8_t)col;
      }
    r->row_left[row] = first, r->row_right[row] = last;
  }
}

// Step 7: how much closer the right glyph k may sit to the left glyph j (0 or -1 .. -3).
int8_t kern_of(const glyph_record &j, const glyph_record &k) {
  if (size_height(j.size) != size_height(k.size) || digit(j.code) || digit(k.code)) return 0;
  if (!latin(j.code) && !latin(k.code)) return 0;
  int gap = 1 << 20;
  for (int row = 0; row < ROWS; row++)
    if (j.row_right[row] != NO_RIGHT && k.row_left[row] != NO_LEFT)
      gap = std::min(gap, k.row_left[row] + j.width - j.row_right[row] - 1);
  if (gap == 1 << 20 || gap <= 3) return 0;
  return (int8_t)-std::min(3, (int)std::floor((gap - 3) * 0.75 + 0.5));
}

// The decompressed entry of the archive whose 64-byte name is `name`.
bool arc_entry(const prompts_file *file, const char *name, std::vector<uint8_t> *out) {
  uint32_t n = prompts_arc_count(file);
  for (uint32_t i = 0; i < n; i++) {
    prompts_arc_info e;
    if (prompts_arc_entry(file, i, &e) && strncmp(e.name, name, 64) == 0) return prompts_arc_read(file, &e, out);
  }
  return false;
}

void load() {
  g_ready.store(-1, std::memory_order_relaxed);
  for (int16_t &i : g_index) i = -1;
  char path[512];
  snprintf(path, sizeof path, "nativeNX/loc/arc/%s", VORN_PROMPTS_COMMON_ARC);
  const char *host = romfs_host_path(path);
  int fd = host ? open(host, O_RDONLY | O_CLOEXEC) : -1;
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    log_printf("[text] %s not found: the game's spacing\n", path);
    return;
  }
  prompts_file file = {nullptr, fd, (uint64_t)st.st_size};
  std::vector<uint8_t> def, page;
  bool def_ok = arc_entry(&file, VORN_TEXT_FONT_DEF, &def);
  bool page_ok = arc_entry(&file, VORN_TEXT_FONT_PAGE, &page);
  close(fd);
  if (!def_ok) def.clear();
  if (!page_ok) page.clear();
  textlayout_measure(def.data(), def.size(), page.data(), page.size(), path);
}
}  // namespace

bool textlayout_measure(const uint8_t *def, uint64_t def_size, const uint8_t *page, uint64_t page_size,
                        const char *arc_path) {
  uint64_t started = enh_now_ns();
  g_ready.store(-1, std::memory_order_relaxed);
  for (int16_t &i : g_index) i = -1;
  free_tables();
  // The definition: its magic, a glyph count and the glyph table inside it; the page's header.
  uint32_t count = def && def_size >= 72 ? rd32(def + 28) : 0;
  bool def_ok = count && def_size >= 72 && memcmp(def, "GFD", 4) == 0 &&
                73 + (uint64_t)rd32(def + 68) + 20 * (uint64_t)count <= def_size;
  bool head_ok = page && page_size >= 24 && memcmp(page, "TEX", 4) == 0 && page[4] == 0xA0;
  if (!def_ok || !head_ok) {
    log_printf("[text] %s: font %s unreadable: the game's spacing\n", arc_path, VORN_TEXT_FONT_DEF);
    return false;
  }
  uint32_t pw = 0, ph = 0;
  uint8_t *rgba = read_page(page, page_size, &pw, &ph);
  if (!rgba) {
    log_printf("[text] %s: font %s's page %s not read (format 0x%x: RGBA8 0x7 and BC3 0x17 are): the game's spacing\n",
               arc_path, VORN_TEXT_FONT_DEF, VORN_TEXT_FONT_PAGE, page[13]);
    return false;
  }
  std::vector<prompts_glyph> glyphs(count);
  int n = gfd_glyphs(def, def_size, glyphs.data(), (int)count);
  coverage cov = {rgba, (int)pw, (int)ph};

  // The height G of the Latin glyphs and the margin m.
  int G = 0;
  for (int i = 0; i < n; i++)
    if (latin(glyphs[i].code) && glyphs[i].page == 0 && glyphs[i].h <= 192) G = std::max(G, (int)glyphs[i].h);
  G = std::max(G, 24);
  int m = (G + 12) / 24;

  glyph_record *records = (glyph_record *)calloc(CODES, sizeof(glyph_record));
  if (!records) {
    free(rgba);
    return false;
  }
  int nrec = 0;
  for (int i = 0; i < n; i++) {
    const prompts_glyph &g = glyphs[i];
    if (g.code >= (uint32_t)CODES || g.page != 0 || g_index[g.code] >= 0 || 2 * m + (g.w & ~1u) > 127) continue;
    glyph_record *r = &records[nrec];
    r->code = g.code, r->where = g.where, r->size = g.size;
    r->left = 0, r->width = (int8_t)(g.size & 0xFF);
    if (latin(g.code) && r->width) trim(r, cov, m);
    profile(r, cov);
    g_index[g.code] = (int16_t)nrec++;
  }
  free(rgba);
  int8_t *kern = G <= 24 ? (int8_t *)calloc((size_t)nrec * nrec + 1, 1) : nullptr;
  if (G <= 24 && !kern) {
    free(records);
    for (int16_t &i : g_index) i = -1;
    return false;
  }
  int pairs = 0;
  for (int j = 0; kern && j < nrec; j++)
    for (int k = 0; k < nrec; k++)
      if ((kern[(size_t)j * nrec + k] = kern_of(records[j], records[k])) != 0) pairs++;
  g_glyph = records, g_count = nrec, g_kern = kern;
  g_ready.store(1, std::memory_order_relaxed);
  double ms = (double)(enh_now_ns() - started) / 1e6;
  if (G <= 24)
    log_printf("[text] %s: %d Latin glyphs measured, %d kerning pairs (%.0f ms)\n", VORN_TEXT_FONT_DEF, nrec, pairs, ms);
  else
    log_printf("[text] %s: %d Latin glyphs measured (%d px, %s: margins %d px each side, no kerning) (%.0f ms)\n",
               VORN_TEXT_FONT_DEF, nrec, G, page[13] == 0x17 ? "BC3" : "RGBA8", m, ms);
  return true;
}

void textlayout_load_once() {
  if (g_done.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(g_once);
  if (g_done.load(std::memory_order_relaxed)) return;
  load();
  g_done.store(true, std::memory_order_release);
}

int textlayout_ready() { return g_done.load(std::memory_order_acquire) ? g_ready.load(std::memory_order_relaxed) : 0; }

bool textlayout_trim(uint32_t code, int *left, int *width) {
  if (code >= (uint32_t)CODES || g_index[code] < 0 || !g_glyph) return false;
  *left = g_glyph[g_index[code]].left, *width = g_glyph[g_index[code]].width;
  return true;
}

int textlayout_kern(uint32_t a, uint32_t b) {
  if (!g_kern || a >= (uint32_t)CODES || b >= (uint32_t)CODES || g_index[a] < 0 || g_index[b] < 0) return 0;
  return g_kern[(size_t)g_index[a] * g_count + g_index[b]];
}

void textlayout_forget() {
  std::lock_guard<std::mutex> hold(g_once);
  free_tables();
  for (int16_t &i : g_index) i = -1;
  g_ready.store(0, std::memory_order_relaxed);
  g_done.store(false, std::memory_order_release);
  t_prev = -1;
  t_layout = t_font = 0;
}

namespace {
// Before the game places a glyph: set it by its measured box and kern it against the previous one.
void place_glyph(guest_cpu *ctx) {
  uint32_t layout = ctx->r[0], place = ctx->r[1];
  if (config_live_fix_kerning() && game_ptr_ok(layout) && game_ptr_ok(place) &&
      game_rd32(layout + ta::layout_mode) != 3 && game_rd32(layout + ta::layout_busy) == 0) {
    textlayout_load_once();
    uint32_t desc = game_rd32(place + ta::place_glyph_desc), font = game_rd32(layout + ta::layout_font);
    int used = -1;
    if (game_ptr_ok(desc) && g_ready.load(std::memory_order_relaxed) == 1 && game_ptr_ok(font)) {
      uint32_t code = game_rd32(desc + ta::desc_code);
      int i = code < (uint32_t)CODES ? g_index[code] : -1;
      if (i >= 0 && game_rd32(desc + ta::desc_where) == g_glyph[i].where &&
          game_rd32(desc + ta::desc_size) == g_glyph[i].size && (g_glyph[i].size & 0xFF))
        used = i;
    }
    if (used < 0) t_prev = -1;
    else {
      const glyph_record &g = g_glyph[used];
      float x = game_rdf(place + ta::place_width) / (float)(g.size & 0xFF);
      if (x > 0.0f && x < 16.0f) {
        int kern = t_prev >= 0 && t_layout == layout && t_font == font ? g_kern ? g_kern[(size_t)t_prev * g_count + used] : 0 : 0;
        game_wrf(place + ta::place_x, (float)(kern - g.left) * x + game_rdf(font + ta::font_base_x));
        game_wrf(place + ta::place_advance, x * (float)(kern + g.width));
      }
      t_layout = layout, t_font = font, t_prev = used;
    }
  }
  fnhook_call_original(ctx, ta::place_glyph);
}

// The three quad draws: with BoldText off, a quad widened by the bold amount b is drawn b texels in on
// each side, then put back as the game left it.
void draw_quad(guest_cpu *ctx, uint32_t address) {
  uint32_t style = ctx->r[1], quad = ctx->r[2];
  uint32_t desc = game_ptr_ok(quad) ? game_rd32(quad + ta::quad_glyph) : 0;
  if (!game_ptr_ok(desc) || !game_ptr_ok(style) || config_live_bold_text()) {
    fnhook_call_original(ctx, address);
    return;
  }
  uint32_t object = game_rd32(style + ta::style_object);
  bool never_thinned = game_ptr_ok(object) && (game_rd8(object + ta::style_flags) & 4);
  float b = never_thinned ? 0.0f : game_rdf(style + ta::style_bold);
  uint32_t size = game_rd32(desc + ta::desc_size);
  float gw = (float)size_width(size), gh = (float)size_height(size);
  float q[4];
  for (int i = 0; i < 4; i++) q[i] = game_rdf(quad + ta::quad_x + 4 * i);
  if (!(b > 0.0f && b < 4.0f && 2 * b < gw && 2 * b < gh && q[2] > 0.0f && q[3] > 0.0f)) {
    fnhook_call_original(ctx, address);
    return;
  }
  float dx = b * q[2] / gw, dy = b * q[3] / gh;
  game_wrf(quad + ta::quad_x, q[0] + dx);
  game_wrf(quad + ta::quad_y, q[1] + dy);
  game_wrf(quad + ta::quad_w, q[2] - 2 * dx);
  game_wrf(quad + ta::quad_h, q[3] - 2 * dy);
  fnhook_call_original(ctx, address);
  for (int i = 0; i < 4; i++) game_wrf(quad + ta::quad_x + 4 * i, q[i]);
}
void draw_quad_a(guest_cpu *ctx) { draw_quad(ctx, ta::quad_a); }
void draw_quad_b(guest_cpu *ctx) { draw_quad(ctx, ta::quad_b); }
void draw_quad_c(guest_cpu *ctx) { draw_quad(ctx, ta::quad_c); }
}  // namespace

void textlayout_init() {
  fnhook_set(ta::place_glyph, hle_register("text:place_glyph", place_glyph));
  fnhook_set(ta::quad_a, hle_register("text:quad_a", draw_quad_a));
  fnhook_set(ta::quad_b, hle_register("text:quad_b", draw_quad_b));
  fnhook_set(ta::quad_c, hle_register("text:quad_c", draw_quad_c));
}
