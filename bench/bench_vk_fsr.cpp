// The upscaler: one upscale 960x540 -> 1920x1080 on the renderer's device beside a plain linear blit of
// the same picture in the same run (each submitted and waited for), the same upscale with the passes
// sharing a workgroup's texels through workgroup memory (the same picture), each upscale's passes timed
// by timestamps (counters in ms), and a whole frame of the renderer's upscaling path beside
// the same frame scaled plainly. Run it under Xvfb with lavapipe:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_fsr`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "ffx_fsr3_shaderblobs.h"
#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/vk.h"
#include "vorn_upscaler.h"
#include "shell/ui.h"
#include "support/child.h"
#include "vk/fsr/fsr_scene.h"

namespace {

fsr_bench *make_bench(bool shared_tiles) {
  fsr3_set_shared_tiles(shared_tiles);
  fsr_bench *f = new fsr_bench(960, 540, 1920, 1080);
  if (f->make() != 0) abort();
  std::vector<uint8_t> pic = fsr_render(960, 540, 0, 0);
  fsr_upload(f->color, pic.data(), pic.size());
  f->dispatch(f->record(0, 0));  // pipelines and first-use work out of the way
  renderer_sync();
  fsr3_set_shared_tiles(false);
  return f;
}

fsr_bench &bench() {
  static fsr_bench *b = [] {
    bench_backend("[Display]\nMode = Windowed\nResolution = 1920x1080\n[Upscaler]\nFSR = on\nFSRQuality = Performance\n");
    return make_bench(false);
  }();
  return *b;
}

fsr_bench &bench_shared_tiles() {
  bench();
  static fsr_bench *b = make_bench(true);
  return *b;
}

// The passes' GPU time from the upscaler's timestamps, where the device has them.
VkQueryPool timestamps() {
  static VkQueryPool pool = [] {
    VkQueryPool p = VK_NULL_HANDLE;
    VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = 4;
    if (g_vk.props.limits.timestampComputeAndGraphics && vkCreateQueryPool(g_vk.dev, &qi, nullptr, &p) != VK_SUCCESS)
      p = VK_NULL_HANDLE;
    return p;
  }();
  return pool;
}

void upscale(benchmark::State &s, fsr_bench &b) {
  VkQueryPool pool = timestamps();
  tu_set_pass_timestamps(pool);
  double pass_ms[3] = {}, period = g_vk.props.limits.timestampPeriod / 1e6;
  for (auto _ : s) {
    float jx, jy;
    fsr_jitter(b.frame, 32, &jx, &jy);
    FfxVkPortableUpscaleDispatchInfo d = b.record(jx, jy);
    d.sharpening = 1;
    d.sharpness = 0.5f;
    b.dispatch(d);
    renderer_sync();
    uint64_t t[4];
    if (pool && vkGetQueryPoolResults(g_vk.dev, pool, 0, 4, sizeof t, t, sizeof t[0],
                                      VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT) == VK_SUCCESS)
      for (int i = 0; i < 3; i++) pass_ms[i] += (double)(t[i + 1] - t[i]) * period;
  }
  tu_set_pass_timestamps(VK_NULL_HANDLE);
  if (!pool) return;
  const char *names[3] = {"dilate_ms", "accumulate_ms", "sharpen_ms"};
  for (int i = 0; i < 3; i++) s.counters[names[i]] = pass_ms[i] / (double)s.iterations();
}

void bm_upscale(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  upscale(s, bench());
}

// The same upscale with the passes' shared tiles.
void bm_upscale_shared_tiles(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  upscale(s, bench_shared_tiles());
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
BENCHMARK(bm_upscale_shared_tiles)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(bm_linear_blit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
