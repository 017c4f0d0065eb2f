// The settings panel's navigation of one frame: a linear move on a 64-row list with headers and pairs, a
// spatial move on the text entry's 43-key grid, beside a loop that only finds the focused key.
#include <benchmark/benchmark.h>

#include "ui/settings_internal.h"

using namespace sp;

namespace {

std::vector<Row> list64() {
  std::vector<Row> rows;
  for (int i = 0; i < 64; i++) {
    Row r;
    r.key = "row.key." + std::to_string(i);
    if (i % 8 == 0) r.enabled = 0, r.is_header = 1;
    if (i % 8 == 5) r.column = 1;
    if (i % 8 == 6) r.column = 2;
    rows.push_back(std::move(r));
  }
  return rows;
}

void BM_NavigateLinear(benchmark::State &state) {
  std::vector<Row> rows = list64();
  PanelInput in{};
  in.vertical = 1;
  for (auto _ : state) benchmark::DoNotOptimize(navigate(rows, "row.key.60", {}, in, false, false));
}
BENCHMARK(BM_NavigateLinear);

void BM_NavigateSpatial(benchmark::State &state) {
  std::vector<Row> rows;
  std::vector<Target> targets;
  for (int i = 0; i < 43; i++) {
    Row r;
    r.key = "key." + std::to_string(i);
    targets.push_back({r.key, {(float)(i % 10) * 30, (float)(i / 10) * 30}, true});
    rows.push_back(std::move(r));
  }
  PanelInput in{};
  in.vertical = 1;
  for (auto _ : state) benchmark::DoNotOptimize(navigate(rows, "key.35", targets, in, false, true));
}
BENCHMARK(BM_NavigateSpatial);

void BM_FindFocus(benchmark::State &state) {
  std::vector<Row> rows = list64();
  std::string focus = "row.key.60";
  for (auto _ : state) {
    int found = -1;
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i].key == focus) {
        found = (int)i;
        break;
      }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindFocus);

}  // namespace

BENCHMARK_MAIN();
