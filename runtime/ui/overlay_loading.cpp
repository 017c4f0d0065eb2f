// The loading box in the overlay's frames: "Loading", a turning arc and what is being done (mods read or
// applied, shaders compiled), shown at least one second after the overlay's frames begin and while
// shaders are prewarmed, then faded out over 0.4 s for the rest of the run.
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "mods/romfs_progress.h"
#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "ui/overlay_internal.h"
#include "ui/settings_text.h"

// The box moves through a one-way state kept in s_loading: loading_opacity notes the first frame's
// time, later the start of the fade, and at last marks the box as over. Its result is the alpha
// for draw_loading, which asks loading_text for the optional second line. loading_frame_due reads
// the same state, so the present pass stops its own loading frames once loading_opacity has
// started the clock. The two progress sources are reached through pointers.
bool (*g_prewarm_progress)(uint64_t *done, uint64_t *total) = shader_prewarm_progress;
bool (*g_mods_progress)(uint32_t *done, uint32_t *total) = romfs_mods_progress;

namespace {
// Touched only under g_frame_lock.
struct LoadingState {
  // Times in nanoseconds; 0 means that point has not been reached.
  uint64_t t0, fade;
  bool over;
} s_loading;
}  // namespace

void loading_reset_for_test() { s_loading = {}; }

bool loading_indicator_on() { return g_config.LoadingIndicator != 0; }

// The first 60 presented frames, until an overlay frame has run (g_frame_lock held).
bool loading_frame_due() {
  return g_config.LoadingIndicator && !s_loading.t0 && !s_loading.over && g_present_count <= 59;
}

float loading_opacity(uint64_t now) {
  if (!g_config.LoadingIndicator) {
    // Marking it over means that switching the indicator back on later does not bring the box
    // back.
    s_loading.over = true;
    return 0;
  }
  if (s_loading.over) return 0;
  if (!s_loading.t0) s_loading.t0 = now;
  if (s_loading.fade) {
    // 0.1 s into the fade gives 1 - 0.25 = 0.75.
    float a = 1 - (float)((double)(now - s_loading.fade) / 0.4e9);
    if (a <= 0) {
      s_loading.over = true;
      return 0;
    }
    return a;
  }
  // The null arguments ask only whether a prewarm is running. This frame is still drawn opaque;
  // the fade shows from the next one.
  if (now - s_loading.t0 >= 1000000000ull && !g_prewarm_progress(nullptr, nullptr)) s_loading.fade = now;
  return 1;
}

bool loading_text(char line[128], char measure[128]) {
  int language = config_language();
  uint32_t done = 0, total = 0;
  uint64_t pdone = 0, ptotal = 0;
  // Mod progress comes first; shader progress is shown only when no mod work is reported.
  if (g_mods_progress(&done, &total)) {
    if (total > 0) {
      const char *what = settings_text(language, "Applying mods");
      snprintf(line, 128, "%s  %d / %d", what, (int)done, (int)total);
      // Measured with the total in both places, so the box keeps its width while the count grows:
      // "7 / 120" is measured as "120 / 120".
      snprintf(measure, 128, "%s  %d / %d", what, (int)total, (int)total);
    } else {
      snprintf(line, 128, "%s  %d %s", settings_text(language, "Reading mods"), (int)done, settings_text(language, "files"));
      snprintf(measure, 128, "%s", line);
    }
    return true;
  }
  // A running prewarm with a total still at 0 gives no second line.
  if (g_prewarm_progress(&pdone, &ptotal) && ptotal > 0) {
    const char *what = settings_text(language, "Compiling shaders");
    snprintf(line, 128, "%s  %llu / %llu", what, (unsigned long long)pdone, (unsigned long long)ptotal);
    snprintf(measure, 128, "%s  %llu / %llu", what, (unsigned long long)ptotal, (unsigned long long)ptotal);
    return true;
  }
  return false;
}

void draw_loading(uint64_t now, float s, float alpha) {
  const char *title = settings_text(config_language(), "Loading");
  char line[128], measure[128];
  bool has_line = loading_text(line, measure);
  ImFont *font = ImGui::GetFont();
  float size = ImGui::GetFontSize(), big = 1.25f * size;
  ImVec2 ts = font->CalcTextSizeA(big, FLT_MAX, 0, title);
  ImVec2 ms = has_line ? font->CalcTextSizeA(size, FLT_MAX, 0, measure) : ImVec2(0, 0);
  float p = 10 * s, r = 0.55f * big, g = 3 * s;
  // Three paddings (left, between arc and text, right), the arc's diameter and the wider of the
  // two texts.
  float w = 3 * p + 2 * r + (ts.x > ms.x ? ts.x : ms.x);
  float h = 2 * p + ts.y + (has_line ? g + ms.y : 0);
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  // Right and bottom edges, 24 scaled units inside the work area; the box grows left and up from
  // them.
  float R = vp->WorkPos.x + vp->WorkSize.x - 24 * s, B = vp->WorkPos.y + vp->WorkSize.y - 24 * s;
  ImVec2 p0(R - w, B - h);
  ImDrawList *dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(p0, ImVec2(R, B), ImGui::ColorConvertFloat4ToU32(ImVec4(0.025f, 0.04f, 0.065f, 0.85f * alpha)), 6 * s);
  ImVec2 c(p0.x + p + r, p0.y + h / 2);
  // One turn per second. The remainder is taken on the integer, since a float could not hold a
  // large nanosecond count finely enough for smooth motion.
  float a0 = 2 * 3.14159265f * (float)(now % 1000000000ull) / 1e9f;
  // 4.712389 is three quarters of a circle in radians.
  dl->PathArcTo(c, r, a0, a0 + 4.712389f, 32);
  dl->PathStroke(ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.72f, 0.3f, alpha)), 0, 3 * s);
  ImVec2 tp(c.x + r + p, p0.y + p);
  dl->AddText(font, big, tp, ImGui::ColorConvertFloat4ToU32(ImVec4(0.96f, 0.97f, 1.0f, alpha)), title);
  if (has_line)
    dl->AddText(font, size, ImVec2(tp.x, tp.y + ts.y + g), ImGui::ColorConvertFloat4ToU32(ImVec4(0.72f, 0.76f, 0.84f, alpha)), line);
}
