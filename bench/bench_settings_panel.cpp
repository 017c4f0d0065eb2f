// The settings panel's frame in a headless ImGui 1.86 context: each tab of the main view and a dialog,
// in English and Korean, beside the same frame without the panel (the anchor) and ImGui's demo window.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "shell/mainq.h"
#include "support/child.h"
#include "ui/settings_fixture.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"

using namespace sp;

namespace {

struct Context {
  temp_dir t;
  Context() {
    settings_user_folder(t, "[Display]\n");
    config_load();
    state_reset_for_test();
    settings_imgui_context(1280, 720);
  }
  ~Context() {
    bool closed = false;
    settings_panel(&closed);
    ImGui::DestroyContext();
  }
};

// Arg: tab (0-8), 9 the exit dialog; second arg the language.
void BM_PanelFrame(benchmark::State &state) {
  Context c;
  bool open = true;
  ImGui::NewFrame();
  settings_panel(&open);
  ImGui::Render();
  s.tab = (int)(state.range(0) % 9);
  if (state.range(0) == 9) push(VIEW_EXIT, "dialog.cancel");
  s.working.Language = (int)state.range(1);
  for (auto _ : state) {
    ImGui::NewFrame();
    settings_panel(&open);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
BENCHMARK(BM_PanelFrame)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 3}});

// Frames timed one by one (with the panel when `open` is given; `each` runs before every frame, not
// timed), reported as the p50 and p99 of single frames in nanoseconds.
void timed_frames(benchmark::State &state, bool *open, const std::function<void()> &each = nullptr) {
  std::vector<double> ns;
  ns.reserve(1 << 16);
  for (auto _ : state) {
    if (each) each();
    auto t0 = std::chrono::steady_clock::now();
    ImGui::NewFrame();
    if (open) settings_panel(open);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
    auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = ns.empty() ? 0 : ns[ns.size() / 2];
  state.counters["p99_ns"] = ns.empty() ? 0 : ns[ns.size() * 99 / 100];
}

void bench_screens(int *w, int *h) { *w = 3840, *h = 2160; }
void bench_playback(PlaybackList *out) { out->names = {"Speakers", "Headphones", "USB DAC"}; }

// The tabs by their number as shown by default, and: 10 Display with custom sizes and the bottom-screen
// rows, 11 Graphics & Audio with FSR on, 12 with HDR on, 55 Misc with 256 per-quest overrides open (about
// 1,550 rows); timed frame by frame; second arg the language. The rows counter and the cost per row say
// what a list's length costs.
void BM_TabFrame(benchmark::State &state) {
  Context c;
  void (*screens)(int *, int *) = g_read_screens;
  void (*playback)(PlaybackList *) = g_read_playback;
  g_read_screens = bench_screens;
  g_read_playback = bench_playback;
  bool open = true;
  ImGui::NewFrame();
  settings_panel(&open);
  ImGui::Render();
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
  timed_frames(state, &open);
  size_t rows = main_rows(false).size();
  state.counters["rows"] = (double)rows;
  state.counters["ns_per_row"] = state.counters["p50_ns"] / (double)rows;
  config_set_second_display_available(false);
  mainq_drain();
  host_lists_reset_for_test();
  g_read_screens = screens;
  g_read_playback = playback;
}
BENCHMARK(BM_TabFrame)->ArgsProduct({{10, 11, 12, 2, 5, 55, 8}, {0, 3}});

uint64_t g_bench_now = 1;
uint64_t bench_ticks() { return g_bench_now; }

// A folder of 500 pictures beside the working folder.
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

// The Display tab's frame with the wallpaper row, every frame a second after the last: each frame reads
// the folder again.
void BM_WallpaperRescanFrame(benchmark::State &state) {
  Wallpapers folder;
  Context c;
  uint64_t (*ticks)() = g_panel_ticks;
  g_panel_ticks = bench_ticks;
  bool open = true;
  ImGui::NewFrame();
  settings_panel(&open);
  ImGui::Render();
  s.tab = 0;
  s.working.SecondDisplay = 1, s.working.Background = 0;
  config_set_second_display_available(true);
  uint64_t step = state.range(0) ? 1000 : 0;
  timed_frames(state, &open, [step] { g_bench_now += step; });
  config_set_second_display_available(false);
  host_lists_reset_for_test();
  g_panel_ticks = ticks;
}
BENCHMARK(BM_WallpaperRescanFrame)->Arg(0)->Arg(1);

// readdir of the same folder, alone.
void BM_WallpaperReaddir(benchmark::State &state) {
  Wallpapers folder;
  for (auto _ : state) {
    int n = 0;
    if (DIR *d = opendir("wallpapers")) {
      while (readdir(d)) n++;
      closedir(d);
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_WallpaperReaddir);

void BM_EmptyFrame(benchmark::State &state) {
  Context c;
  timed_frames(state, nullptr);
}
BENCHMARK(BM_EmptyFrame);

void BM_DemoWindow(benchmark::State &state) {
  Context c;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::ShowDemoWindow();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
BENCHMARK(BM_DemoWindow);

}  // namespace

BENCHMARK_MAIN();
