// The settings panel's frame in a headless ImGui 1.86 context: each tab of the main view and a dialog,
// in English and Korean, beside the same frame without the panel (the anchor) and ImGui's demo window.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/stat.h>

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

void BM_EmptyFrame(benchmark::State &state) {
  Context c;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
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
