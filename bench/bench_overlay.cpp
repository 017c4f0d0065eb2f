// The overlay's game-thread costs: an idle overlay_frame (nothing shown), and a frame's build plus its
// snapshot with one window, with ImGui's demo window and with 64k vertices.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"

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

BENCHMARK_MAIN();
