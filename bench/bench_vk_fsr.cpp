// The upscaler: one upscale 960x540 -> 1920x1080 on the renderer's device beside a plain linear blit of
// the same picture in the same run (each submitted and waited for), and a whole frame of the renderer's
// upscaling path beside the same frame scaled plainly. Run it under Xvfb with lavapipe:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_fsr`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "nvn/vulkan/renderer.h"
#include "shell/ui.h"
#include "support/child.h"
#include "vk/fsr/fsr_scene.h"

namespace {

fsr_bench &bench() {
  static fsr_bench *b = [] {
    bench_backend("[Display]\nMode = Windowed\nResolution = 1920x1080\n[Upscaler]\nFSR = on\nFSRQuality = Performance\n");
    fsr_bench *f = new fsr_bench(960, 540, 1920, 1080);
    if (f->make() != 0) abort();
    std::vector<uint8_t> pic = fsr_render(960, 540, 0, 0);
    fsr_upload(f->color, pic.data(), pic.size());
    f->dispatch(f->record(0, 0));  // pipelines and first-use work out of the way
    renderer_sync();
    return f;
  }();
  return *b;
}

void bm_upscale(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  fsr_bench &b = bench();
  for (auto _ : s) {
    float jx, jy;
    fsr_jitter(b.frame, 32, &jx, &jy);
    FfxVkPortableUpscaleDispatchInfo d = b.record(jx, jy);
    d.sharpening = 1;
    d.sharpness = 0.5f;
    b.dispatch(d);
    renderer_sync();
  }
}

void bm_linear_blit(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  fsr_bench &b = bench();
  for (auto _ : s) {
    fsr_blit(b.color, b.output);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
  }
}

// A whole frame of the renderer's upscaling path at 960x540 -> 1920x1080: a tracked scene upscaled at
// the HUD start, or (no scene) the picture scaled plainly.
frame_bench &frames() {
  bench();
  static frame_bench *f = [] {
    frame_bench *b = new frame_bench;
    b->frame(true);
    b->frame(false);
    renderer_sync();
    return b;
  }();
  return *f;
}

void bm_frame(benchmark::State &s, bool scene) {
  BENCH_NEED_DISPLAY(s);
  frame_bench &b = frames();
  for (auto _ : s) {
    b.frame(scene, 0.25f, false, false);
    renderer_sync();
  }
}
void bm_frame_upscaled(benchmark::State &s) { bm_frame(s, true); }
void bm_frame_plain(benchmark::State &s) { bm_frame(s, false); }

BENCHMARK(bm_frame_upscaled)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(bm_frame_plain)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(bm_upscale)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(bm_linear_blit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
