// Building a 40-row tab as the settings panel does each frame (builders, callbacks, translated texts),
// in English and in Korean, beside 40 rows made of constant strings with no callbacks.
#include <benchmark/benchmark.h>

#include "ui/settings_internal.h"

using namespace sp;

namespace {

// Each block adds eight rows, so five blocks give the 40 that BM_PlainRows matches. Keys repeat
// from block to block, which is harmless here because the rows are only built, not looked up.
void build_tab(std::vector<Row> &rows) {
  Config &w = s.working;
  // Static, so the mode names are built once and stay out of the cost per pass.
  static const std::vector<std::string> modes = {"Windowed", "Fullscreen", "Borderless"};
  for (int block = 0; block < 5; block++) {
    header(rows, "display.header", tr("Display"));
    add_choice(rows, "display.mode", "Mode", w.Mode, modes, [](int i) { s.working.Mode = i; }, "Mode");
    number(rows, "display.width", "Width", &w.Resolution[0], 320, 16384, 80, "Resolution");
    number(rows, "fov", tr("Field of view"), &w.FOV, 0.5f, 2.0f, 0.05f, "FOV");
    add_bool(rows, "vsync", "VSync", &w.VSync, "VSync");
    add_bool(rows, "fsr", "FSR", &w.FSR, "FSR");
    text(rows, "server", "Hub server", w.Server, sizeof w.Server, w.Server, "Server");
    action(rows, "reset", tr("Reset this tab"), [] { push(VIEW_RESET, "dialog.cancel"); }, true);
  }
}

void BM_TabRows(benchmark::State &state) {
  state_reset_for_test();
  s.working = config_defaults();
  // Set after the defaults are assigned, which would otherwise overwrite the language.
  s.working.Language = (int)state.range(0);
  std::vector<Row> rows;
  for (auto _ : state) {
    // Clearing destroys the rows but keeps the vector's capacity, so later passes don't pay for
    // its growth.
    rows.clear();
    build_tab(rows);
    benchmark::DoNotOptimize(rows.data());
  }
  // Any nonzero argument is labelled Korean; another language added below needs its own label.
  state.SetLabel(state.range(0) ? "Korean" : "English");
}
BENCHMARK(BM_TabRows)->Arg(0)->Arg(3);

void BM_PlainRows(benchmark::State &state) {
  std::vector<Row> rows;
  for (auto _ : state) {
    rows.clear();
    for (int i = 0; i < 40; i++) {
      Row r;
      r.key = "display.width";
      r.label = "Width";
      r.value = "1920";
      r.ini = "Resolution";
      rows.push_back(std::move(r));
    }
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_PlainRows);

}  // namespace

BENCHMARK_MAIN();
