// A whole frame of the renderer's upscaling path at 960x540 -> 1920x1080 with ObjectMotion and AnimSurf
// on, as the game plays it: the camera stands still with a valid projection, so the history is kept and
// every motion pass runs (the camera motion, the object-motion pass, the animated-surface detection, the
// finish pass, the correction and the picture store around the upscale), beside the same frame scaled
// plainly (no scene), in the same run. (bench_vk_fsr's frames have no projection, so each of them resets
// the history and skips the passes that need one.) Run it under Xvfb with lavapipe:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_fsr_frame`.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "nvn/vulkan/renderer.h"
#include "vk/fsr/fsr_scene.h"

namespace {

frame_bench &bench() {
  static frame_bench *b = [] {
    bench_backend("[Display]\nMode = Windowed\nResolution = 1920x1080\n[Upscaler]\nFSR = on\nFSRQuality = Performance\n"
                  "ObjectMotion = on\nAnimSurf = on\n");
    if (!g_fsr_on || fsr_rw != 960) abort();
    frame_bench *f = new frame_bench;
    f->projection = true;
    return f;
  }();
  return *b;
}

void bm_frame(benchmark::State &s, bool scene) {
  BENCH_NEED_DISPLAY(s);
  frame_bench &b = bench();
  // The picture stays (as a static scene's does) and the jitter alternates.
  uint64_t k = 0;
  auto frame = [&] {
    b.frame(scene, (k++ & 1) ? 0.25f : -0.25f, false, false);
    renderer_sync();
  };
  for (int i = 0; i < 3; i++) frame();  // pipelines made, the history started
  for (auto _ : s) frame();
}
void bm_frame_upscaled(benchmark::State &s) { bm_frame(s, true); }
void bm_frame_plain(benchmark::State &s) { bm_frame(s, false); }

BENCHMARK(bm_frame_upscaled)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(bm_frame_plain)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
