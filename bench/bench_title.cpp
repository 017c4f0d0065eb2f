// The test title's whole run in the interpreter: the headless runner from process start to ExitProcess.
#include <benchmark/benchmark.h>

#include <string>

#include "support/child.h"

namespace {

void BM_title_run(benchmark::State &s) {
  const std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
  for (auto _ : s) {
    child_result r = run_program({guest + "/guest_runner", guest + "/exefs"}, {"VORN_INFLATE=game"});
    if (r.exit_code != 0) s.SkipWithError("the title failed");
  }
}
BENCHMARK(BM_title_run)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
