// The settings panel's cost inside the overlay's frame: overlay_frame with the panel open on each tab of
// the main view and on its other views, in English and in Korean, beside the same frame with the panel
// closed and the frame counter on (the anchor) and with ImGui's demo window. Each case builds 2,000
// frames and reports their median and 99th percentile in microseconds (p50_us, p99_us); run with
// --benchmark_repetitions=3 for three runs side by side. The renderer is real (lavapipe), so the frames
// upload and publish as in the program; run under an X server (xvfb-run).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "shell/config.h"
#include "nvn/vulkan/renderer.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/settings_fixture.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"
#include "vk/vk_fixture.h"

using namespace sp;

namespace {

constexpr int k_frames = 2000;

// The renderer and the overlay once per process (lavapipe, a hidden 1280x720 window: run under an X
// server), the user folder's settings, and the frame counter as asked.
struct Overlay {
  explicit Overlay(bool fps) {
    static bool made = [] {
      static temp_dir dir;
      std::string ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n[Performance]\nLoadingIndicator = Off\n";
      if (!vk_bench_env(dir)) abort();
      settings_user_folder(dir, ini);
      ui_init();
      backend_init();
      SDL_ShowWindow(ui_window());  // a hidden window presents nothing
      SDL_PumpEvents();
      overlay_init_early();
      ImGui::GetIO().IniFilename = nullptr;
      backend_present(nullptr);  // the renderer starts and learns the picture's size
      return true;
    }();
    (void)made;
    Config c = config_editable();
    c.ShowFPS = fps;
    publish_live(&c, true);
    state_reset_for_test();
  }
  ~Overlay() {
    g_settings_open = false;
    set_open(false);
    overlay_frame(nullptr);
    Config c = config_editable();
    c.ShowFPS = 0;
    publish_live(&c, true);
  }
};

// Times each of 2,000 runs of frame() and reports the median and the 99th percentile.
template <class F>
void timed(benchmark::State &state, F frame) {
  std::vector<double> us;
  us.reserve(k_frames);
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    frame();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Arg 0: the tab (0-8), or 9 + a view: 10 the text entry, 11 the unsaved dialog, 12 the exit dialog,
// 20 the changelog view; arg 1: the language (0 English, 3 Korean).
void BM_PanelOpen(benchmark::State &state) {
  Overlay o(false);
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  s.working.Language = (int)state.range(1);
  int which = (int)state.range(0);
  if (which < 9) s.tab = which;
  else push(which - 9, "dialog.cancel");
  overlay_frame(nullptr);  // the language's font merged
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
}
BENCHMARK(BM_PanelOpen)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 20}, {0, 3}})
    ->Iterations(k_frames)
    ->Unit(benchmark::kMicrosecond);

// The anchor: the panel closed, the frame counter shown.
void BM_PanelClosedFrameCounter(benchmark::State &state) {
  Overlay o(true);
  g_settings_open = false;
  set_open(false);
  overlay_frame(nullptr);
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
}
BENCHMARK(BM_PanelClosedFrameCounter)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

// The Controls (2), Misc (5) and Menu Options (8) tabs as shown by default, and Misc with 256 per-quest
// overrides open (about 1,550 rows); second arg the language. The rows counter and the cost per row say what
// the list's length costs.
void BM_TabFrame(benchmark::State &state) {
  Overlay o(false);
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  int tab = (int)state.range(0);
  s.tab = tab == 55 ? 5 : tab;
  s.working.Language = (int)state.range(1);
  if (tab == 55) {
    s.working.hp.count = 0;
    for (uint32_t i = 0; i < HP_QUEST_MAX; i++) s.working.hp.quests[s.working.hp.count++] = {i + 1, {1, 1, 1, 1}};
    fresh_quest_serials();
    s.quests_open = true;
  }
  overlay_frame(nullptr);  // the language's font merged
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
  size_t rows = main_rows(false).size();
  state.counters["rows"] = (double)rows;
  state.counters["us_per_row"] = state.counters["p50_us"] / (double)rows;
}
BENCHMARK(BM_TabFrame)
    ->ArgsProduct({{2, 5, 55, 8}, {0, 3}})
    ->Iterations(k_frames)
    ->Unit(benchmark::kMicrosecond);

// ImGui's demo window built as the overlay builds a frame and published as its snapshot.
void BM_DemoWindow(benchmark::State &state) {
  Overlay o(false);
  ImGuiIO &io = ImGui::GetIO();
  timed(state, [&] {
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::ShowDemoWindow();
    ImGui::Render();
    snapshot_publish(ImGui::GetDrawData());
  });
}
BENCHMARK(BM_DemoWindow)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
