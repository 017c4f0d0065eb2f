// The settings panel's cost inside the overlay's frame: overlay_frame with the panel open on each tab of
// the main view and on its other views, in English and in Korean, beside the same frame with the panel
// closed and the frame counter on (the anchor) and with ImGui's demo window. Each case builds 2,000
// frames and reports their median and 99th percentile in microseconds (p50_us, p99_us); run with
// --benchmark_repetitions=3 for three runs side by side. The renderer is real (lavapipe), so the frames
// upload and publish as in the program; run under an X server (xvfb-run).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "shell/config.h"
#include "shell/mainq.h"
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

void bench_screens(int *w, int *h) { *w = 3840, *h = 2160; }
void bench_playback(PlaybackList *out) { out->names = {"Speakers", "Headphones", "USB DAC"}; }

// The Controls (2), Misc (5) and Menu Options (8) tabs as shown by default, and: 10 Display with custom
// sizes and the bottom-screen rows, 11 Graphics & Audio with FSR on, 12 with HDR on, 55 Misc with 256
// per-quest overrides open (about 1,550 rows); second arg the language. The rows counter and the cost per
// row say what the list's length costs.
void BM_TabFrame(benchmark::State &state) {
  Overlay o(false);
  void (*screens)(int *, int *) = g_read_screens;
  void (*playback)(PlaybackList *) = g_read_playback;
  g_read_screens = bench_screens;
  g_read_playback = bench_playback;
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  int tab = (int)state.range(0);
  s.tab = tab == 55 ? 5 : tab == 10 ? 0 : tab == 11 || tab == 12 ? 1 : tab;
  s.working.Language = (int)state.range(1);
  Config &w = s.working;
  if (tab == 55) {
    w.hp.count = 0;
    for (uint32_t i = 0; i < HP_QUEST_MAX; i++) w.hp.quests[w.hp.count++] = {i + 1, {1, 1, 1, 1}};
    fresh_quest_serials();
    s.quests_open = true;
  }
  if (tab == 10) {
    w.Resolution[0] = w.RenderResolution[0] = 1920, w.Resolution[1] = w.RenderResolution[1] = 1080;
    w.AspectRatio = 1.5f, w.SecondDisplay = 1, w.Background = 0;
    config_set_second_display_available(true);
  }
  if (tab == 11) w.FSR = 1, w.HDR = 0;
  if (tab == 12) w.HDR = 1;
  overlay_frame(nullptr);  // the language's font merged
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
  size_t rows = main_rows(false).size();
  state.counters["rows"] = (double)rows;
  state.counters["us_per_row"] = state.counters["p50_us"] / (double)rows;
  config_set_second_display_available(false);
  mainq_drain();
  host_lists_reset_for_test();
  g_read_screens = screens;
  g_read_playback = playback;
}
BENCHMARK(BM_TabFrame)
    ->ArgsProduct({{10, 11, 12, 2, 5, 55, 8}, {0, 3}})
    ->Iterations(k_frames)
    ->Unit(benchmark::kMicrosecond);

uint64_t g_bench_now = 1;
uint64_t bench_ticks() { return g_bench_now; }

// A folder of 500 pictures as the working folder's "wallpapers".
struct Wallpapers {
  temp_dir t;
  char cwd[4096];
  Wallpapers() {
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    mkdir((t / "wallpapers").c_str(), 0755);
    for (int i = 0; i < 500; i++) write_file(t / ("wallpapers/picture" + std::to_string(i) + ".bmp"), "");
    if (chdir(t.path.c_str()) != 0) cwd[0] = 0;
  }
  ~Wallpapers() {
    if (cwd[0] && chdir(cwd) != 0) cwd[0] = 0;
  }
};

// The Display tab with the wallpaper row over 500 pictures; arg 1: every frame a second after the last, so
// each one looks at the folder again (read in full while its time is recent, then a stat).
void BM_WallpaperRescanFrame(benchmark::State &state) {
  Wallpapers folder;
  Overlay o(false);
  uint64_t (*ticks)() = g_panel_ticks;
  g_panel_ticks = bench_ticks;
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  s.tab = 0;
  s.working.SecondDisplay = 1, s.working.Background = 0;
  config_set_second_display_available(true);
  overlay_frame(nullptr);
  uint64_t step = state.range(0) ? 1000 : 0;
  timed(state, [step] {
    g_bench_now += step;
    overlay_frame(nullptr);
  });
  config_set_second_display_available(false);
  host_lists_reset_for_test();
  g_panel_ticks = ticks;
}
BENCHMARK(BM_WallpaperRescanFrame)->Arg(0)->Arg(1)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

// readdir of the same folder, alone.
void BM_WallpaperReaddir(benchmark::State &state) {
  Wallpapers folder;
  timed(state, [] {
    int n = 0;
    if (DIR *d = opendir("wallpapers")) {
      while (readdir(d)) n++;
      closedir(d);
    }
    benchmark::DoNotOptimize(n);
  });
}
BENCHMARK(BM_WallpaperReaddir)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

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
