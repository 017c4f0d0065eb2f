// The settings panel's frame in a headless ImGui 1.86 context: each tab of the main view and a dialog,
// in English and Korean, beside the same frame without the panel (the anchor) and ImGui's demo window.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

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

// The p50 and p99 of single frames, in nanoseconds.
void frame_percentiles(benchmark::State &state, std::vector<double> &ns) {
  std::sort(ns.begin(), ns.end());
  state.counters["p50_ns"] = ns.empty() ? 0 : ns[ns.size() / 2];
  state.counters["p99_ns"] = ns.empty() ? 0 : ns[ns.size() * 99 / 100];
}

// The Controls (2), Misc (5) and Menu Options (8) tabs as shown by default, and Misc with 256 per-quest
// overrides open (about 1,550 rows), timed frame by frame; second arg the language. The rows counter and
// the cost per row say what the list's length costs.
void BM_TabFrame(benchmark::State &state) {
  Context c;
  bool open = true;
  ImGui::NewFrame();
  settings_panel(&open);
  ImGui::Render();
  int tab = (int)state.range(0);
  s.tab = tab == 55 ? 5 : tab;
  s.working.Language = (int)state.range(1);
  if (tab == 55) {
    s.working.hp.count = 0;
    for (uint32_t i = 0; i < HP_QUEST_MAX; i++) s.working.hp.quests[s.working.hp.count++] = {i + 1, {1, 1, 1, 1}};
    fresh_quest_serials();
    s.quests_open = true;
  }
  std::vector<double> ns;
  ns.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ImGui::NewFrame();
    settings_panel(&open);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
    auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  size_t rows = main_rows(false).size();
  frame_percentiles(state, ns);
  state.counters["rows"] = (double)rows;
  state.counters["ns_per_row"] = state.counters["p50_ns"] / (double)rows;
}
BENCHMARK(BM_TabFrame)->ArgsProduct({{2, 5, 55, 8}, {0, 3}});

void BM_EmptyFrame(benchmark::State &state) {
  Context c;
  std::vector<double> ns;
  ns.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ImGui::NewFrame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
    auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  frame_percentiles(state, ns);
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
