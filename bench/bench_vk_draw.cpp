// The draw path's CPU cost with warm caches on lavapipe: a list of 5,000 draws of one seeded program
// (pipeline built, copies and views cached) run through the executor, in microseconds per draw, beside
// the same state-record walk with every draw replaced by a record the executor reads past. The GPU's
// own work is waited for outside the timed part. Needs an X display (xvfb-run) and lavapipe.
//
// Instruction counts of draw() alone, with warm caches (the counts are zeroed after the warm-up; fewer
// draws a list and no waits for the GPU, since lavapipe runs under valgrind too and would miss the
// renderer's 10 s completion limit):
//   VORN_BENCH_DRAWS=200 VORN_BENCH_NO_WAIT=1 xvfb-run -a valgrind --tool=callgrind --callgrind-out-file=cg.out
//     --toggle-collect='draw(unsigned char const*, bool)' build/bench/bench_vk_draw
//     --benchmark_filter=BM_Draws --benchmark_min_time=0.01   (one command line)
//   callgrind_annotate cg.out | head   (the total over the "draws" count printed at the end)
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdlib>

#include "shell/ui.h"
#include "vk/vk_draw_fixture.h"

namespace {

uint32_t DRAWS = 5000;
uint64_t g_drawn;  // draws run by the benchmarks
bool g_no_wait;

void gpu_wait() {
  if (!g_no_wait) renderer_sync();
}

test_prog g_prog{k_vs_basic, k_fs_varying};
scene g_scene;
uint64_t g_draws, g_walk;

// The list: the scene's state, then DRAWS draws, each after the state records a game sends between
// draws (program, attributes, streams, buffers); `with_draws` false puts an unused opcode in their place.
uint64_t make_list(bool with_draws) {
  draw_list *l = new draw_list();
  l->start = galloc(DRAWS * 600 + 4096, 8);
  l->b.at = l->start;
  bind_scene(*l, g_scene);
  for (uint32_t i = 0; i < DRAWS; i++) {
    l->program(g_scene.prog->po);
    l->vbuf(0, g_scene.vertices, V_COUNT * 16);
    l->vbuf(1, g_scene.white, 16);
    if (with_draws) l->arrays(4, V_TOP_LEFT, 3);
    else l->b.rec(56, {4, V_TOP_LEFT, 3, 0, 1});
  }
  return l->end();
}

void run(benchmark::State &st, uint64_t list) {
  for (auto _ : st) {
    backend_execute(list);
    g_drawn += list == g_draws ? DRAWS : 0;
    st.PauseTiming();
    gpu_wait();
    st.ResumeTiming();
  }
  st.counters["us_per_draw"] =
      benchmark::Counter((double)st.iterations() * DRAWS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
}

void BM_Draws(benchmark::State &st) { run(st, g_draws); }
void BM_WalkWithoutDraws(benchmark::State &st) { run(st, g_walk); }
BENCHMARK(BM_Draws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkWithoutDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  temp_dir dir;
  if (!vk_bench_env(dir)) return 1;
  setenv("VORN_SYNC_SHADERS", "1", 1);
  setenv("VORN_NO_PIPELIST", "1", 1);
  g_no_wait = getenv("VORN_BENCH_NO_WAIT") != nullptr;
  if (const char *n = getenv("VORN_BENCH_DRAWS")) DRAWS = (uint32_t)std::max(1, atoi(n));
  nvn_boot();
  seed_programs(dir, {&g_prog});
  g_scene = {0, gfloats(positions()), gfloats({1, 1, 1, 1}), &g_prog};
  ui_init();
  backend_init();
  g_scene.target = make_texture_record(16, 16, FMT_RGBA8);
  g_draws = make_list(true);
  g_walk = make_list(false);
  backend_execute(g_draws);  // builds the pipeline and makes the views
  gpu_wait();
  CALLGRIND_ZERO_STATS;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("draws %llu\n", (unsigned long long)g_drawn);
  fflush(stdout);
  _exit(0);  // the renderer's exit path is not what is measured
}
