// The overlay's game-thread costs: an idle overlay_frame (nothing shown), and a frame's build plus its
// snapshot with one window, with ImGui's demo window and with 64k vertices; beside them the settings
// texts' lookup (Korean, the largest table), by its index and by a scan, and a panel frame's 250 lookups.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/settings_text.h"
#include "ui/settings_text_tables.h"

#include <string>
#include <vector>

static void context() {
  static bool made = [] {
    overlay_init_early();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    return true;
  }();
  (void)made;
}

static void BM_OverlayFrameIdle(benchmark::State &state) {
  context();
  g_ready = true;
  g_open = false;
  for (auto _ : state) overlay_frame(nullptr);
  g_ready = false;
}
BENCHMARK(BM_OverlayFrameIdle);

template <class F>
static void build(benchmark::State &state, F body) {
  context();
  ImGuiIO &io = ImGui::GetIO();
  for (auto _ : state) {
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    body();
    ImGui::Render();
    snapshot_publish(ImGui::GetDrawData());
  }
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

static void BM_BuildOneWindow(benchmark::State &state) {
  build(state, [] {
    ImGui::Begin("forge");
    ImGui::CollapsingHeader("About Forge");
    ImGui::CollapsingHeader("Loaded Plugins");
    ImGui::CollapsingHeader("Plugin UI");
    ImGui::End();
  });
}
BENCHMARK(BM_BuildOneWindow);

static void BM_BuildDemoWindow(benchmark::State &state) {
  build(state, [] { ImGui::ShowDemoWindow(); });
}
BENCHMARK(BM_BuildDemoWindow);

static void BM_Build64kVertices(benchmark::State &state) {
  build(state, [] {
    ImDrawList *dl = ImGui::GetForegroundDrawList();
    for (int i = 0; i < 16384; i++) dl->AddRectFilled(ImVec2((float)(i % 128) * 10, (float)(i / 128) * 5), ImVec2((float)(i % 128) * 10 + 8, (float)(i / 128) * 5 + 4), 0xFF0000FF);
  });
}
BENCHMARK(BM_Build64kVertices);

// Every key of the table in turn: a hit uniform over the table.
template <const char *(*Find)(const settings_table *, const char *)>
static void BM_SettingsTextKoHit(benchmark::State &state) {
  const settings_table &t = g_settings_ko;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Find(&t, t.pairs[i].key));
    if (++i == t.count) i = 0;
  }
}
BENCHMARK_TEMPLATE(BM_SettingsTextKoHit, settings_table_find)->Name("BM_SettingsTextKoHit/index");
BENCHMARK_TEMPLATE(BM_SettingsTextKoHit, settings_table_scan)->Name("BM_SettingsTextKoHit/scan");

// A text no table has, as a help line or a value often is.
template <const char *(*Find)(const settings_table *, const char *)>
static void BM_SettingsTextKoMiss(benchmark::State &state) {
  static const char text[] = "A value text that is not a key, such as a device name";
  for (auto _ : state) benchmark::DoNotOptimize(Find(&g_settings_ko, text));
}
BENCHMARK_TEMPLATE(BM_SettingsTextKoMiss, settings_table_find)->Name("BM_SettingsTextKoMiss/index");
BENCHMARK_TEMPLATE(BM_SettingsTextKoMiss, settings_table_scan)->Name("BM_SettingsTextKoMiss/scan");

// One Graphics & Audio frame's worth: 250 lookups through settings_text, one in five a miss.
static void BM_SettingsTextKoFrame250(benchmark::State &state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 250; i++)
    texts.push_back(i % 5 == 4 ? "not a key " + std::to_string(i) : g_settings_ko.pairs[(i * 7919) % g_settings_ko.count].key);
  for (auto _ : state)
    for (const std::string &t : texts) benchmark::DoNotOptimize(settings_text(3, t.c_str()));
}
BENCHMARK(BM_SettingsTextKoFrame250);

BENCHMARK_MAIN();
