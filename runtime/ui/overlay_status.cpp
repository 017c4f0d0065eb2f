// The overlay's timed notices (queued from any thread, shown one at a time at the top centre for 7 s),
// the pause banner and the frame counter, drawn inside the overlay frame.
#include <imgui.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>

#include "game/chat.h"
#include "nvn/vulkan/hdr/hdr_stats.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "shell/log.h"
#include "ui/overlay_internal.h"
#include "ui/settings_panel.h"
#include "ui/settings_text.h"

namespace {
// shown_ns is 0 while the notice waits. It is set when the notice is first drawn, so time spent in
// the queue does not count against its display time.
struct Notice {
  std::string title, text;
  uint64_t shown_ns;
};
std::mutex g_notice_lock;
std::deque<Notice> g_notices;

constexpr size_t k_notices_max = 6;
constexpr uint64_t k_notice_ns = 7000000000ull;

ImU32 colour(float r, float g, float b, float a) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, a)); }
}  // namespace

// Null strings become empty ones. A notice equal to one still queued, including the one on screen,
// is dropped before it is logged; once that one has expired, the same notice can be queued again.
void overlay_notice(const char *title, const char *text) {
  Notice n{title ? title : "", text ? text : "", 0};
  // Titles and texts may carry remote players' names: escaped for the log, drawn as plain text.
  char t[200], x[400];
  // Escaping works on local data and is done before the lock is taken, so other threads wait less.
  log_escape(t, sizeof t, n.title.data(), n.title.size());
  log_escape(x, sizeof x, n.text.data(), n.text.size());
  std::lock_guard<std::mutex> g(g_notice_lock);
  for (const Notice &q : g_notices)
    if (q.title == n.title && q.text == n.text) return;
  log_printf("[overlay] notice: %s: %s\n", t, x);
  // With six queued, the second goes and the new one joins at the back, so the count stays at six.
  if (g_notices.size() >= k_notices_max) g_notices.erase(g_notices.begin() + 1);  // the front may be showing
  g_notices.push_back(std::move(n));
}

size_t notices_queued(std::string *front_title) {
  std::lock_guard<std::mutex> g(g_notice_lock);
  if (front_title) *front_title = g_notices.empty() ? "" : g_notices.front().title;
  return g_notices.size();
}

void notices_clear() {
  std::lock_guard<std::mutex> g(g_notice_lock);
  g_notices.clear();
}

// Removes at most one notice per call. The next one still has shown_ns 0 and gets its full time
// from its first drawing.
bool notices_expire(uint64_t now) {
  std::lock_guard<std::mutex> g(g_notice_lock);
  // The test for a nonzero shown_ns keeps a notice that was never drawn from expiring.
  if (!g_notices.empty() && g_notices.front().shown_ns && now - g_notices.front().shown_ns >= k_notice_ns)
    g_notices.pop_front();
  return !g_notices.empty();
}

void draw_first_notice(uint64_t now, float s) {
  Notice n;
  {
    std::lock_guard<std::mutex> g(g_notice_lock);
    if (g_notices.empty()) return;
    Notice &f = g_notices.front();
    // 0 means not yet shown, so a clock value of 0 is stored as 1.
    if (!f.shown_ns) f.shown_ns = now > 1 ? now : 1;
    // A copy is drawn, so text layout runs without the lock and another thread may change the
    // queue meanwhile.
    n = f;
  }
  float t = (float)((double)(now - n.shown_ns) / 1e9);
  // The lower of two ramps, clamped to 0..1 below: in over the first 0.15 s, out over the last 0.5
  // s. At t = 0.075 and at t = 6.75 the alpha is 0.5.
  float a = (7 - t) * 2 < t / 0.15f ? (7 - t) * 2 : t / 0.15f;
  a = a < 0 ? 0 : a > 1 ? 1 : a;
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImFont *font = ImGui::GetFont();
  float size = 1.25f * ImGui::GetFontSize();
  // Lines wrap at 620 scaled units or 60% of the work area's width, whichever is smaller.
  float wrap = 620 * s < 0.6f * vp->WorkSize.x ? 620 * s : 0.6f * vp->WorkSize.x;
  ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, wrap, n.title.c_str());
  ImVec2 xs = font->CalcTextSizeA(size, FLT_MAX, wrap, n.text.c_str());
  float p = 10 * s, b = 4 * s, gap = 3 * s;
  // The accent bar, the wider of the two texts and padding on both sides; the height stacks title,
  // gap and text.
  float w = b + (ts.x > xs.x ? ts.x : xs.x) + 2 * p, h = 2 * p + ts.y + gap + xs.y;
  float x0 = vp->WorkPos.x + (vp->WorkSize.x - w) / 2, y0 = vp->WorkPos.y + 20 * s;
  ImDrawList *dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), colour(0.025f, 0.04f, 0.065f, 0.92f * a), 6 * s);
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + b, y0 + h), colour(1.0f, 0.72f, 0.3f, a), 6 * s, ImDrawFlags_RoundCornersLeft);
  dl->AddText(font, size, ImVec2(x0 + b + p, y0 + p), colour(1.0f, 0.8f, 0.45f, a), n.title.c_str(), nullptr, wrap);
  dl->AddText(font, size, ImVec2(x0 + b + p, y0 + p + ts.y + gap), colour(0.96f, 0.97f, 1.0f, a), n.text.c_str(), nullptr, wrap);
}

void draw_pause_banner(float) {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  // The background list lies behind the ImGui windows, so an open menu stays bright above the
  // dimmed picture.
  ImDrawList *dl = ImGui::GetBackgroundDrawList();
  dl->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), IM_COL32(0, 0, 0, 140));
  const char *text = settings_text(config_language(), "PAUSED");
  // 7.5% of the height, at least 24: a height of 1080 gives 81, and the shadow below is offset by
  // about 4 pixels.
  float t = 0.075f * vp->Size.y > 24 ? 0.075f * vp->Size.y : 24;
  float o = 0.05f * t > 1 ? 0.05f * t : 1;
  ImVec2 size = ImGui::GetFont()->CalcTextSizeA(t, FLT_MAX, 0, text);
  ImVec2 c(vp->Pos.x + (vp->Size.x - size.x) / 2, vp->Pos.y + (vp->Size.y - size.y) / 2);
  dl->AddText(ImGui::GetFont(), t, ImVec2(c.x + o, c.y + o), IM_COL32(0, 0, 0, 200), text);
  dl->AddText(ImGui::GetFont(), t, c, IM_COL32(255, 255, 255, 255), text);
}

// The frame counter's interval over the presented-frame count: restarted on a rewound count, published
// every half second (0 FPS and 0.0 ms when nothing was presented).
void frame_counter_step(FrameCounter &c, uint64_t now, uint64_t presented) {
  // A zero t0 means not started. Without the restart on a rewound count, the unsigned difference
  // below would wrap to a huge number.
  if (c.t0 == 0 || presented < c.f0) {
    c.t0 = now;
    c.f0 = presented;
  }
  if (now - c.t0 >= 500000000ull) {
    uint64_t n = presented - c.f0;
    double span = (double)(now - c.t0);
    // 30 frames over 0.5 s give 60 FPS and about 16.7 ms. Until the next interval ends, fps and ms
    // keep these values.
    c.fps = (float)(n * 1e9 / span);
    c.ms = n ? (float)(span / 1e6 / n) : 0;
    c.t0 = now;
    c.f0 = presented;
  }
}

// Lives across frames, because an interval spans many of them.
static FrameCounter s_counter;

void draw_frame_counter(float) {
  frame_counter_step(s_counter, g_overlay_clock(), g_present_count);
  // Applied only on first use, so a window the user has moved stays where it was put.
  ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowBgAlpha(0.6f);
  ImGui::Begin("FPS##counter", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::Text("%.0f FPS  %.1f ms", s_counter.fps, s_counter.ms);
  ImGui::End();
}

// The chat box: the typed text with a blinking cursor, growing upward from its bottom edge, in the
// settings panel's theme.
void draw_chat_box(const char *typed, uint64_t now, float s) {
  // The last character changes between an underscore and a space every half second, which makes
  // the cursor blink.
  std::string text = std::string("Chat: ") + typed + ((now / 500000000ull) % 2 ? "_" : " ");
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImFont *font = ImGui::GetFont();
  float f = 1.25f * ImGui::GetFontSize();
  float wrap = 560 * s < 0.45f * vp->WorkSize.x ? 560 * s : 0.45f * vp->WorkSize.x;
  ImVec2 size = font->CalcTextSizeA(f, FLT_MAX, wrap, text.c_str());
  float fx, fy;
  chat_position(&fx, &fy);
  float p = 8 * s, b = 4 * s;
  // The text area is at least 320 scaled units wide, so the box does not shrink around a short
  // text.
  float w = b + (size.x > 320 * s ? size.x : 320 * s) + 2 * p, h = size.y + 2 * p;
  // The position is a fraction of the work area and gives the left and bottom edges; the top
  // follows from the height, which is why more lines push it upward.
  float x0 = vp->WorkPos.x + vp->WorkSize.x * fx, y1 = vp->WorkPos.y + vp->WorkSize.y * fy;
  float y0 = y1 - h, x1 = x0 + w;
  // The box is reported back in the same fractions of the work area, whatever the resolution.
  chat_set_box((x0 - vp->WorkPos.x) / vp->WorkSize.x, (y0 - vp->WorkPos.y) / vp->WorkSize.y,
               (x1 - vp->WorkPos.x) / vp->WorkSize.x, (y1 - vp->WorkPos.y) / vp->WorkSize.y);
  ImDrawList *dl = ImGui::GetForegroundDrawList();
  int theme = settings_panel_theme();
  if (theme == 2) {
    float d = 2 * s;
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), IM_COL32(50, 25, 24, 236));
    dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), IM_COL32(0, 0, 0, 255), 0, 0, d);
    // Two strips along each edge, the outer one d thick and the inner one 0.7 d, mirrored at the
    // bottom.
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + d), IM_COL32(176, 34, 30, 255));
    dl->AddRectFilled(ImVec2(x0, y0 + d), ImVec2(x1, y0 + 1.7f * d), IM_COL32(80, 142, 54, 255));
    dl->AddRectFilled(ImVec2(x0, y1 - 1.7f * d), ImVec2(x1, y1 - d), IM_COL32(80, 142, 54, 255));
    dl->AddRectFilled(ImVec2(x0, y1 - d), ImVec2(x1, y1), IM_COL32(176, 34, 30, 255));
  } else {
    // Theme 0 uses gold on brown; any theme other than 0 and 2 gets the blue accent.
    bool gold = theme == 0;
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), gold ? IM_COL32(34, 25, 19, 240) : IM_COL32(6, 10, 17, 235), 6 * s);
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + b, y1), gold ? IM_COL32(213, 162, 79, 255) : IM_COL32(111, 216, 255, 255),
                      6 * s, ImDrawFlags_RoundCornersLeft);
  }
  ImU32 ink = theme == 0 ? IM_COL32(242, 216, 170, 255) : IM_COL32(244, 247, 252, 255);
  dl->AddText(font, f, ImVec2(x0 + b + p, y0 + p), ink, text.c_str(), nullptr, wrap);
}

// ---- HDR analysis view ----

int hdr_lines(const hdr_analysis_result &r, char lines[11][64]) {
  // n is both the next row and the count. With the optional "outside" row exactly 11 rows are
  // filled, so another line needs a larger array in the callers too.
  int n = 0;
  snprintf(lines[n++], 64, "HDR analysis (%s)", r.hdr10 != 0 ? "HDR10" : "scRGB");
  snprintf(lines[n++], 64, "        %10s %10s", "nits", "CLL");
  snprintf(lines[n++], 64, "max     %10.2f %10.2f", r.max_lum, r.max_cll);
  snprintf(lines[n++], 64, "avg     %10.2f %10.2f", r.avg_lum, r.avg_cll);
  snprintf(lines[n++], 64, "min     %10.4f", r.min_lum);
  snprintf(lines[n++], 64, "centre  %10.2f %10.2f", r.centre_lum, r.centre_cll);
  snprintf(lines[n++], 64, "BT.709  %9.3f%%", r.gamut_share[0]);
  snprintf(lines[n++], 64, "DCI-P3  %9.3f%%", r.gamut_share[1]);
  snprintf(lines[n++], 64, "BT.2020 %9.3f%%", r.gamut_share[2]);
  if (r.gamut_share[3] > 0) snprintf(lines[n++], 64, "outside %9.3f%%", r.gamut_share[3]);
  snprintf(lines[n++], 64, "peak %.0f  game %.0f  UI %.0f", r.peak, r.game, r.ui);
  return n;
}

void hdr_mark_label(float v, char out[16]) {
  // 0.25 gives "0.25", 2.5 gives "2.5", and 1 or 400 are printed without decimals.
  snprintf(out, 16, v < 1 ? "%.2f" : (v != floorf(v) && v < 10) ? "%.1f" : "%.0f", v);
}

int hdr_cell_alpha(uint32_t count, uint32_t largest) {
  if (!count) return 0;
  // A logarithmic scale keeps rare values visible beside very frequent ones. With a largest count
  // of 1023, a count of 1 gives 60 + 195 * 0.1 = 79 and 1023 gives 255. Adding 1 lets a count of 1
  // rise above the base of 60.
  double k = log((double)largest + 1);
  double e = k <= 0 ? 1 : log((double)count + 1) / k;
  return (int)(60 + 195 * e);
}

void draw_hdr_stats(const hdr_analysis_result *r, float s) {
  static const float k_marks[12] = {0.01f, 0.05f, 0.25f, 1, 2.5f, 10, 25, 100, 400, 1000, 4000, 10000};
  // Placed lower when the frame counter is on, to leave room for its default place at the top
  // left.
  ImGui::SetNextWindowPos(ImVec2(10 * s, config_show_fps() ? 50 * s : 10 * s));
  ImGui::SetNextWindowBgAlpha(0.6f);
  ImGui::Begin("HDR analysis##stats", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMouseInputs);
  char lines[11][64];
  int n = hdr_lines(*r, lines);
  for (int i = 0; i < n; i++) ImGui::TextUnformatted(lines[i]);
  ImGui::End();

  const ImGuiIO &io = ImGui::GetIO();
  float width = io.DisplaySize.x, height = io.DisplaySize.y;
  ImDrawList *dl = ImGui::GetForegroundDrawList();
  ImVec2 c(width / 2, height / 2);
  dl->AddLine(ImVec2(c.x - 6 * s, c.y), ImVec2(c.x + 6 * s, c.y), IM_COL32(255, 255, 255, 160), 1);
  dl->AddLine(ImVec2(c.x, c.y - 6 * s), ImVec2(c.x, c.y + 6 * s), IM_COL32(255, 255, 255, 160), 1);
  float gw = 0.34f * width, gh = 0.3f * height;
  float R = width - 10 * s, B = height - 10 * s, L = R - gw, T = B - gh;
  // The widest mark label sets the margin left of the graph.
  float lw = ImGui::CalcTextSize("10000").x;
  dl->AddRectFilled(ImVec2(L - lw - 8 * s, T - 4 * s), ImVec2(R + 4 * s, B + 4 * s), IM_COL32(0, 0, 0, 170));
  auto y = [&](float v) {
    // Maps 0.01..10000 nits to 0..1 on a log scale: 1 nit lies a third of the way up, 10 nits half
    // way. The lower limit keeps zero and negative values out of the logarithm, and the clamp
    // below keeps lines inside the graph.
    float t = (log10f(v > 1e-6f ? v : 1e-6f) + 2) / 6;
    return B - (t < 0 ? 0 : t > 1 ? 1 : t) * gh;
  };
  for (float v : k_marks) {
    dl->AddLine(ImVec2(L, y(v)), ImVec2(R, y(v)), IM_COL32(255, 255, 255, 40), 1);
    char label[16];
    hdr_mark_label(v, label);
    dl->AddText(ImVec2(L - lw - 6 * s, y(v) - ImGui::GetFontSize() / 2), IM_COL32(200, 200, 200, 255), label);
  }
  float cw = gw / 160, ch = gh / 96;
  // An empty histogram draws no cells; the scale and the two level lines still appear.
  if (r->hist_max)
    for (int row = 0; row < 96; row++)
      for (int col = 0; col < 160; col++) {
        // Stored row by row, 160 columns each, with row 0 at the bottom of the graph.
        uint32_t count = r->hist[row * 160 + col];
        if (!count) continue;
        int a = hdr_cell_alpha(count, r->hist_max);
        // The extra half pixel makes neighbouring cells overlap, so no gaps show at fractional
        // cell sizes.
        dl->AddRectFilled(ImVec2(L + col * cw, B - (row + 1) * ch), ImVec2(L + col * cw + cw + 0.5f, B - row * ch + 0.5f),
                          IM_COL32(255, 255, 255, a > 255 ? 255 : a));
      }
  // Drawn after the cells to stay visible over them, and placed by the same scale as the marks.
  dl->AddLine(ImVec2(L, y(r->peak)), ImVec2(R, y(r->peak)), IM_COL32(255, 60, 60, 220), 1.5f);
  dl->AddLine(ImVec2(L, y(r->game)), ImVec2(R, y(r->game)), IM_COL32(255, 210, 60, 160), 1);
}
