// HUD anchoring for pictures wider or narrower than 16:9. The game lays its interface out on a 1280x720
// canvas; stretched to another shape it would be distorted, so each UI draw's transform block is rewritten
// as it is bound: the piece keeps its proportions and is pinned to an edge (or kept centred), and pieces
// that belong together close as one group. 3D previews inside menus follow the box they sit in.
// Owns the per-pass interface flags, the recent pieces, the groups and the preview state.
#include "nvn/vulkan/draw/hud.h"

#include <cmath>
#include <cstdlib>

#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "shell/log.h"

uint8_t ui_relax_scissor;
int32_t ui_scissor_v = -1;

uint8_t ui_loading_pass, ui_loading_rows, ui_title_pass, ui_frontend_pass, ui_stamp_pass, ui_results_pass,
    ui_companion_pass, ui_menu_pass;
// "Never" rather than 0, so that the very first frame is not taken for a menu or front-end frame.
uint64_t ui_menu_frame = UINT64_MAX;
uint64_t ui_frontend_frame = UINT64_MAX;
uint8_t ui_results_last;

ui_recent_piece ui_recent[UI_RECENT];
uint32_t ui_nrecent, ui_pass_recent;

ui_group_state ui_group = {0, -1, 0, 0, 0, 0, 0, 0, 0, 0, {}};
ui_group_prev_state ui_group_prev;
ui_known_group ui_group_known[UI_KNOWN_GROUPS];
uint32_t ui_nknown;

float ui_pv_x0, ui_pv_x1, ui_pv_y0, ui_pv_y1;
int32_t ui_pv_v = -1;
uint64_t ui_pv_present;

std::atomic<uint32_t> g_hudtrace_active;

namespace {

constexpr float SIXTEEN_NINE = 16.0f / 9.0f;
constexpr char H_LETTER[] = "LRC";
constexpr char V_LETTER[] = "TCB";

bool at(float value, float mark) { return std::fabs(value - mark) < 0.5f; }

uint32_t code_bit(int32_t v) { return v >= 0 && v < 32 ? 1u << v : 0; }

bool tracing() { return g_hudtrace_active.load(std::memory_order_relaxed) != 0; }

// Before the settings have set the shape, the picture counts as 16:9.
float picture_aspect() { return g_render_aspect > 0 ? g_render_aspect : SIXTEEN_NINE; }

// The pass size in guest pixels (a pass drawn at a resolution scale is divided back).
uint32_t guest_size(uint32_t size, float scale) {
  return (uint32_t)std::llround((double)size / (scale > 0 ? scale : 1.0));
}
uint32_t pass_guest_w() { return guest_size(g_pass.w, g_pass.sx); }
uint32_t pass_guest_h() { return guest_size(g_pass.h, g_pass.sy); }

// A pass at the game's render height: the one its interface is drawn into.
bool interface_pass() { return pass_guest_h() == g_render_size[1]; }
bool depth_test_on() { return (st.depth_stencil & 0xff) != 0; }

// The aspect of the area wide pictures keep their HUD on; front-end screens always use 16:9.
float anchor_aspect() {
  float u = ui_frontend_pass || g_ui_anchor_aspect <= 0 ? SIXTEEN_NINE : g_ui_anchor_aspect;
  return std::fmin(u, picture_aspect());
}

bool menu_seen() { return ui_menu_frame != UINT64_MAX && g_present_count - ui_menu_frame <= 1; }

struct shape {
  float aspect, kx, ky;
  float offset;  // canvas units between the picture's edge and the anchor area
};

shape picture_shape() {
  shape s;
  s.aspect = picture_aspect();
  s.kx = s.aspect > SIXTEEN_NINE ? SIXTEEN_NINE / s.aspect : 1.0f;
  s.ky = s.aspect < SIXTEEN_NINE ? s.aspect / SIXTEEN_NINE : 1.0f;
  s.offset = (1.0f - anchor_aspect() / s.aspect) * 640.0f;
  return s;
}

float anchored_x(int32_t h, float x, const shape &s) {
  if (h == UI_LEFT) return s.offset + s.kx * x;
  if (h == UI_RIGHT) return 1280.0f - s.offset - s.kx * (1280.0f - x);
  return 640.0f + s.kx * (x - 640.0f);
}

float anchored_y(int32_t v, float y, float ky) {
  if (v == UI_TOP) return ky * y;
  if (v == UI_BOTTOM) return 720.0f - ky * (720.0f - y);
  return 360.0f + ky * (y - 360.0f);
}

int32_t h_by_x(float x) { return x <= 430 ? UI_LEFT : x >= 650 ? UI_RIGHT : UI_HCENTRE; }
int32_t v_by_y(float y) { return y < 240 ? UI_TOP : y > 480 ? UI_BOTTOM : UI_CENTRE; }

// The recent entry of a piece, while it is still among the last 256.
ui_recent_piece *recent_entry(int32_t recent) {
  if (recent < 0 || ui_nrecent - (uint32_t)recent > UI_RECENT) return nullptr;
  return &ui_recent[(uint32_t)recent & (UI_RECENT - 1)];
}

// Horizontal anchor of a span of pieces: centred when it sits on the middle, else the nearer edge.
int32_t span_h(float x0, float x1) {
  if (x1 >= 640 && x0 <= 640 && std::fabs(x0 + x1 - 1280) < 8) return UI_HCENTRE;
  return x0 + x1 >= 1280 ? UI_RIGHT : UI_LEFT;
}

// Vertical code of a box by its gaps to the top and the bottom of the canvas.
int32_t box_v(float y0, float y1) {
  float top = y0, bottom = 720 - y1;
  if (top < bottom / 2) return UI_TOP;
  if (bottom < top / 2) return UI_BOTTOM;
  return UI_CENTRE;
}

// A group's own vertical code: none unless its pieces disagree.
int32_t group_v(const ui_group_state &g) {
  if (g.count < 2) return -1;
  bool same = true;
  for (uint32_t i = 1; i < g.count && same; i++) same = g.pieces[i].v == g.pieces[0].v;
  return same ? -1 : box_v(g.y0, g.y1);
}

void trace_kept(const float *m, const char *why) {
  if (tracing())
    log_printf("[hud] z %.1f pos %.1f,%.1f m %.2f %.2f %.2f %.2f: %s\n", m[14], m[12], m[13], m[0], m[1], m[4], m[5],
               why);
}

// The anchors of one piece by its layer and place; may set the pass flags and the relaxed scissor.
void choose_anchors(float x, float y, float z, bool in_menu_group, int32_t &h, int32_t &v) {
  if (ui_title_pass && at(z, 100)) {
    h = UI_HCENTRE, v = UI_CENTRE;
  } else if (ui_loading_pass && z >= 94 && z < 109.5f) {
    h = UI_HCENTRE, v = UI_CENTRE;
  } else if (z < 95 && !in_menu_group) {
    h = UI_HCENTRE, v = v_by_y(y);
  } else if (at(z, 96)) {
    h = x >= 650 ? UI_RIGHT : UI_LEFT;
    v = y >= 360 ? UI_BOTTOM : UI_TOP;
  } else if (at(z, 97) || at(z, 98) || in_menu_group) {
    if (at(z, 97)) {
      ui_menu_pass = 1;
      ui_menu_frame = g_present_count;
      if (at(x, 640) && (y < 60 || y > 680)) ui_stamp_pass = 1;
    }
    h = ui_stamp_pass ? UI_HCENTRE : x > 430 ? UI_RIGHT : UI_LEFT;
    v = y > 650 ? UI_BOTTOM : UI_TOP;
  } else if (at(z, 100)) {
    h = UI_RIGHT;
    if ((y < 360 && x > 1000) || y < 10) v = UI_TOP;
    else v = x < 630 && y < 560 && ui_menu_pass ? UI_TOP : UI_BOTTOM;
  } else if (at(z, 103)) {
    bool left_top = y < 300 || (y < 500 && x < 900);
    h = left_top ? UI_LEFT : UI_RIGHT;
    v = left_top ? UI_TOP : UI_BOTTOM;
    if (!left_top) ui_relax_scissor = 1;
  } else if (at(z, 105)) {
    h = UI_RIGHT, v = UI_TOP;
  } else {
    h = h_by_x(x);
    v = y >= 240 && y <= 480 && at(z, 99) ? UI_BOTTOM : v_by_y(y);
  }
}

// The screens that place their pieces in their own way: results, companion, loading and the pieces
// beside a 3D preview.
void adjust_anchors(float x, float y, float z, float ky, int32_t &h, int32_t &v) {
  if (at(z, 99) && at(y, 643) && (at(x, 80) || at(x, 1180))) ui_results_pass = 1;
  if ((ui_results_pass || ui_results_last) && z > 98.5f && z < 101.5f) {
    if (y < 60) v = UI_TOP, h = h_by_x(x);
    else if (y > 600) v = UI_BOTTOM;
    else h = UI_HCENTRE, v = UI_CENTRE;
  }
  if (at(z, 105) && x == 215 && y == 0) ui_companion_pass = 1;
  if (!ui_loading_pass && at(z, 110)) v = UI_CENTRE;
  else if (ui_companion_pass && z > 97.5f && z < 105.5f) v = y > 600 ? UI_BOTTOM : UI_TOP;
  if (ky < 1 && ui_pv_v >= 0 && ui_pv_present + 2 >= g_present_count && at(z, 100) && x >= ui_pv_x0 - 60 &&
      x <= ui_pv_x1 + 60 && y >= ui_pv_y0 - 60 && y <= ui_pv_y1 + 40)
    v = ui_pv_v;
}

bool joins_group(const shape &s, float y, float z, bool in_menu_group) {
  if (y < 10 || y > 712) return false;
  if (s.ky < 1)
    return !(ui_loading_pass && z >= 94 && z < 109.5f) && !at(z, 103) && !at(z, 105);
  if (s.kx < 1)
    return (at(z, 97) || at(z, 98) || at(z, 100) || in_menu_group) && !ui_frontend_pass && !ui_title_pass &&
           !ui_loading_pass && !ui_results_pass && !ui_results_last && !ui_stamp_pass && !ui_companion_pass;
  return false;
}

void scale_basis(float *m, const shape &s, float ky) {
  m[0] *= s.kx, m[4] *= s.kx, m[8] *= s.kx;
  m[1] *= ky, m[5] *= ky, m[9] *= ky;
}

void group_end_wide(const shape &s) {
  ui_group_state &g = ui_group;
  int32_t left = span_h(g.x0, g.x1), right = left;
  float cut = 0;
  bool split = false;
  if (g.x0 < 640 && 640 < g.x1 && g.count >= 2) {
    float xs[UI_GROUP_MAX];
    for (uint32_t i = 0; i < g.count; i++) xs[i] = g.pieces[i].x;
    qsort(xs, g.count, sizeof xs[0], ui_float_cmp);
    float gap = -1, a = 0, b = 0;
    for (uint32_t i = 1; i < g.count; i++)
      if (xs[i] - xs[i - 1] > gap) gap = xs[i] - xs[i - 1], a = xs[i - 1], b = xs[i];
    split = left == UI_HCENTRE ? a < 640 && b > 640 && gap > 320 && g.x1 - b > 160 && a - g.x0 > 160 : gap > 320;
    if (split) left = span_h(g.x0, a), right = span_h(b, g.x1), cut = b;
  }
  for (uint32_t i = 0; i < g.count; i++) {
    ui_group_piece &p = g.pieces[i];
    int32_t h = split && p.x >= cut ? right : left;
    p.block[12] = anchored_x(h, p.x, s);
    if (ui_recent_piece *r = recent_entry(p.recent)) r->h = (uint8_t)h;
  }
  if (tracing())
    log_printf("[hud] group z %.1f: %d pieces, x %.1f..%.1f -> %c%c (cut %.1f)\n", g.z, (int)g.count, g.x0, g.x1,
               H_LETTER[left], H_LETTER[right], cut);
}

void known_note(const ui_group_state &g, int32_t v) {
  uint32_t used = ui_nknown < UI_KNOWN_GROUPS ? ui_nknown : UI_KNOWN_GROUPS;
  for (uint32_t i = 0; i < used; i++) {
    ui_known_group &k = ui_group_known[i];
    if (k.z == g.z && k.first_x == g.first_x && k.first_y == g.first_y) {
      k.v = v;
      return;
    }
  }
  ui_group_known[ui_nknown++ % UI_KNOWN_GROUPS] = {g.z, g.first_x, g.first_y, v};
}

void move_group_y(int32_t v, float ky) {
  for (uint32_t i = 0; i < ui_group.count; i++) {
    ui_group_piece &p = ui_group.pieces[i];
    p.block[13] = anchored_y(v, p.y, ky);
    if (ui_recent_piece *r = recent_entry(p.recent)) r->v = (uint8_t)v;
  }
}

void move_prev_y(int32_t v, float ky) {
  for (uint32_t i = 0; i < ui_group_prev.count; i++) {
    ui_prev_piece &p = ui_group_prev.pieces[i];
    p.block[13] = anchored_y(v, p.y, ky);
    if (ui_recent_piece *r = recent_entry(p.recent)) r->v = (uint8_t)v;
  }
}

void group_end_narrow(const shape &s) {
  ui_group_state &g = ui_group;
  int32_t v = group_v(g);
  known_note(g, v >= 0 ? v : g.pieces[0].v);
  if (v >= 0) {
    move_group_y(v, s.ky);
    if (tracing())
      log_printf("[hud] group z %.1f: %d pieces, y %.1f..%.1f -> %c\n", g.z, (int)g.count, g.y0, g.y1, V_LETTER[v]);
  }
  // A window drawn as two groups one above the other (its frame and its list) keeps together.
  ui_group_prev_state &p = ui_group_prev;
  if (p.count && p.v >= 0 && v != p.v && std::fabs(g.z - p.z) <= 0.5f && g.x0 <= p.x1 && p.x0 <= g.x1 &&
      (std::fabs(g.y0 - p.y1) <= 8 || std::fabs(g.y1 - p.y0) <= 8)) {
    int32_t joint = box_v(std::fmin(g.y0, p.y0), std::fmax(g.y1, p.y1));
    move_group_y(joint, s.ky);
    move_prev_y(joint, s.ky);
    if (tracing())
      log_printf("[hud] stacked z %.1f: y %.1f..%.1f with %.1f..%.1f -> %c\n", g.z, g.y0, g.y1, p.y0, p.y1,
                 V_LETTER[joint]);
    v = joint;
  }
  p.count = g.count, p.v = v, p.z = g.z;
  p.x0 = g.x0, p.x1 = g.x1, p.y0 = g.y0, p.y1 = g.y1;
  for (uint32_t i = 0; i < g.count; i++) p.pieces[i] = {g.pieces[i].block, g.pieces[i].y, g.pieces[i].recent};
}

// Keeps one of the four preview-box slots for the camera patch: the slot of this aspect, else the oldest.
void note_preview_box(float aspect) {
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; i++) {
    float a = g_preview_box_aspect[i].load(std::memory_order_relaxed);
    if (a != 0 && std::fabs(aspect / a - 1.0f) < 0.001f) slot = i;
  }
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < 4; i++)
      if (g_preview_box_present[i].load(std::memory_order_relaxed) <
          g_preview_box_present[slot].load(std::memory_order_relaxed))
        slot = i;
  }
  g_preview_box_aspect[slot].store(aspect, std::memory_order_relaxed);
  g_preview_box_present[slot].store(g_present_count, std::memory_order_release);
}

}  // namespace

bool ui_off_sixteen_nine() { return std::fabs(picture_aspect() - SIXTEEN_NINE) > 0.01f; }

// Before the settings have given the render height no pass counts as the interface's.
bool ui_interface_draw() { return g_render_size[1] && !depth_test_on() && interface_pass(); }

int ui_float_cmp(const void *a, const void *b) {
  float x = *(const float *)a, y = *(const float *)b;
  bool xn = std::isnan(x), yn = std::isnan(y);
  if (xn || yn) return (int)xn - (int)yn;
  return x < y ? -1 : x > y ? 1 : 0;
}

void ui_pass_begin() {
  ui_loading_pass = ui_loading_rows = ui_title_pass = ui_stamp_pass = ui_results_pass = ui_companion_pass =
      ui_menu_pass = 0;
  ui_frontend_pass = ui_frontend_frame == g_present_count;
  ui_pass_recent = ui_nrecent;
  ui_group_prev.count = 0;
}

void ui_anchor_block(float *m, uint32_t size) {
  ui_relax_scissor = 0;
  ui_scissor_v = -1;
  if (size < 64 || depth_test_on() || !interface_pass() || !ui_off_sixteen_nine()) return;
  const float x = m[12], y = m[13], z = m[14];
  if ((std::fabs(x - 640) < 1 && std::fabs(y - 360) < 1 && (std::fabs(m[0]) >= 1200 || std::fabs(m[5]) >= 700)) ||
      (std::fabs(x) <= 1 && std::fabs(y) <= 1)) {
    trace_kept(m, "whole screen, kept");
    return;
  }
  shape s = picture_shape();
  float ky = s.ky;
  bool loading_row = false;
  // The loading screen's layer 110 is never squashed, and its rows mark the screen. Only that layer:
  // the screen's other layers are centred and shrunk like any piece.
  if (at(z, 110)) {
    uint8_t row = std::fabs(y - 168) < 0.3f ? 1 : std::fabs(y - 433) < 0.3f ? 2 : std::fabs(y - 570) < 0.3f ? 4 : 0;
    ui_loading_rows |= row;
    if (__builtin_popcount(ui_loading_rows) >= 2) ui_loading_pass = 1;
    if (row || ui_loading_pass) ky = 1;
    loading_row = row != 0;
  }
  if (at(x, 640) && at(z, 250) && at(y, 360)) {
    ui_frontend_pass = 1;
    ui_frontend_frame = g_present_count;
    s = picture_shape();  // the front end's anchor area is 16:9
  }
  if (z > 180) {
    trace_kept(m, "3D overlay, not moved");
    scale_basis(m, s, ky);
    return;
  }
  const float game[4] = {m[0], m[1], m[4], m[5]};
  const ui_group_state &g = ui_group;
  const bool in_menu_group = z < 95 && g.count && at(g.z, 97) && x >= g.x0 && x <= g.x1 && y >= g.y0 && y <= g.y1;
  if (at(x, 640) && at(z, 108) && at(y, 360)) ui_title_pass = 1;
  int32_t h, v;
  choose_anchors(x, y, z, in_menu_group, h, v);
  adjust_anchors(x, y, z, ky, h, v);

  float nx = loading_row ? s.kx * x : anchored_x(h, x, s);
  float ny = anchored_y(v, y, ky);
  ui_recent[ui_nrecent & (UI_RECENT - 1)] = {x, y, z, (uint8_t)v, (uint8_t)h};
  ui_nrecent++;
  scale_basis(m, s, ky);
  m[12] = nx, m[13] = ny, m[14] = z;

  bool grouped = joins_group(s, y, z, in_menu_group);
  if (grouped) ui_group_add(m, v, in_menu_group ? 97.0f : z, x, y);
  if (ky < 1) {
    int32_t gv = grouped ? ui_group_vanchor() : -1;
    ui_scissor_v = grouped && ui_group.known >= 0 ? ui_group.known : gv >= 0 ? gv : v;
  }
  if (tracing())
    log_printf("[hud] z %.1f pos %.1f,%.1f m %.2f %.2f %.2f %.2f -> %c%c %.1f,%.1f%s sc %d,%d %dx%d\n", z, x, y,
               game[0], game[1], game[2], game[3], H_LETTER[h], V_LETTER[v], nx, ny, ui_menu_pass ? " menu" : "",
               st.scissors[0][0], st.scissors[0][1], st.scissors[0][2], st.scissors[0][3]);
}

void ui_group_add(float *block, int32_t v, float z, float x, float y) {
  ui_group_state &g = ui_group;
  const bool wide = picture_aspect() > SIXTEEN_NINE;
  if (g.count) {
    bool far_off = (wide || !(g.vmask & code_bit(v))) && (x < g.x0 - 24 || x > g.x1 + 24) &&
                   (y < g.y0 - 24 || y > g.y1 + 24);
    bool other_half = ui_companion_pass && (y < 530) != (g.first_y < 530);
    if (std::fabs(z - g.z) > 0.5f || y < g.y0 - 470 || y > g.y1 + 470 || far_off || other_half ||
        g.count >= UI_GROUP_MAX)
      ui_group_end();
  }
  if (!g.count) {
    g.z = z, g.first_x = x, g.first_y = y;
    g.known = -1;
    uint32_t used = ui_nknown < UI_KNOWN_GROUPS ? ui_nknown : UI_KNOWN_GROUPS;
    for (uint32_t i = 0; i < used; i++) {
      const ui_known_group &k = ui_group_known[i];
      if (k.z == z && k.first_x == x && k.first_y == y) g.known = k.v;
    }
    g.x0 = g.x1 = x, g.y0 = g.y1 = y;
    g.vmask = 0;
  }
  g.x0 = std::fmin(g.x0, x), g.x1 = std::fmax(g.x1, x);
  g.y0 = std::fmin(g.y0, y), g.y1 = std::fmax(g.y1, y);
  g.vmask |= code_bit(v);
  g.pieces[g.count++] = {block, x, y, (uint8_t)v, ui_nrecent ? (int32_t)(ui_nrecent - 1) : -1};
}

int32_t ui_group_vanchor() { return ui_group.count ? group_v(ui_group) : -1; }

void ui_group_end() {
  if (!ui_group.count) return;
  shape s = picture_shape();
  if (s.aspect > SIXTEEN_NINE) group_end_wide(s);
  else group_end_narrow(s);
  ui_group.count = 0;
}

bool ui_preview_map(float map[4]) {
  map[0] = 0, map[1] = 1, map[2] = 0, map[3] = 1;
  if (!ui_off_sixteen_nine() || !depth_test_on() || !interface_pass()) return false;
  ui_group_end();
  const float W = (float)pass_guest_w(), H = (float)pass_guest_h();
  const float *vp = st.viewports[0];
  // A viewport without height shows nothing and would give the camera patch no aspect.
  if (!(vp[2] >= 8 && vp[2] <= 0.9f * W && vp[3] > 0 && vp[3] <= 0.98f * H)) return false;
  const float cx0 = vp[0] * 1280 / W, cx1 = (vp[0] + vp[2]) * 1280 / W;
  const float cy0 = vp[1] * 720 / H, cy1 = (vp[1] + vp[3]) * 720 / H;
  const shape s = picture_shape();
  const bool menu = menu_seen();

  // The preview follows the piece whose box it sits in: the last one recorded above it and about its span.
  const uint32_t in_pass = ui_nrecent - ui_pass_recent;
  int32_t v = in_pass ? ui_recent[(ui_nrecent - 1) & (UI_RECENT - 1)].v : UI_CENTRE, h = -1;
  const uint32_t n = in_pass < UI_RECENT ? in_pass : UI_RECENT;
  for (uint32_t i = 1; i <= n; i++) {
    const ui_recent_piece &r = ui_recent[(ui_nrecent - i) & (UI_RECENT - 1)];
    if (r.x < cx0 - 60 || r.x > cx1 + 60 || r.y > cy1) continue;
    h = r.h, v = r.v;
    if (s.ky < 1 && menu && at(r.z, 100) && r.x < 630 && r.y < 560) v = UI_TOP;
    break;
  }
  if (s.kx < 1) {
    if (h < 0) h = h_by_x((cx0 + cx1) / 2);
    float edge = W / 1280 * (1 - anchor_aspect() / s.aspect) * 640;
    map[1] = s.kx;
    map[0] = h == UI_LEFT ? edge : h == UI_RIGHT ? W - edge - W * s.kx : (1 - s.kx) * W / 2;
  } else {
    note_preview_box(vp[2] / vp[3]);
    ui_pv_x0 = cx0, ui_pv_x1 = cx1, ui_pv_y0 = cy0, ui_pv_y1 = cy1;
    ui_pv_v = v;
    ui_pv_present = g_present_count;
    map[3] = s.ky;
    map[2] = v == UI_TOP ? 0 : v == UI_CENTRE ? (1 - s.ky) * H / 2 : (1 - s.ky) * H;
  }
  if (tracing())
    log_printf("[hud] preview vp %.0f,%.0f %.0fx%.0f sc %d,%d %dx%d (pass %.0fx%.0f) -> sx %.1f kx %.3f sy %.1f "
               "ky %.3f%s\n",
               vp[0], vp[1], vp[2], vp[3], st.scissors[0][0], st.scissors[0][1], st.scissors[0][2], st.scissors[0][3],
               W, H, map[0], map[1], map[2], map[3], menu ? " menu" : "");
  return true;
}
