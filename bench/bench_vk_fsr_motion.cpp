// The upscaler's own passes at 960x540 -> 1920x1080, GPU time from timestamps: the render-size passes
// (prep with camera motion, animated-surface detection, finish with a mask and tiles, the motion-vector
// check, the picture store) and the correction at output size, beside a plain copy of the same
// full-screen image in the same run. Run it under Xvfb with lavapipe:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_fsr_motion`.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "nvn/vulkan/renderer.h"
#include "vk/fsr/fsr_scene.h"

namespace {

struct motion_bench {
  nvn_texture full_t = {}, depth_t = {}, mask_t = {}, out_t = {}, copy_t = {};
  vk_image full = {}, depth = {}, mask = {}, out = {}, copy = {};
  VkQueryPool pool = VK_NULL_HANDLE;
  double tick_ns = 1;
  float r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.004f, 0, 0, 1};  // a small pan
};

motion_bench &bench() {
  static motion_bench *b = [] {
    setenv("VORN_FSR_MVCHECK", "1", 1);
    bench_backend("[Display]\nMode = Windowed\nResolution = 1920x1080\n[Upscaler]\nFSR = on\nFSRQuality = Performance\n");
    if (!g_fsr_on || fsr_rw != 960) abort();
    motion_bench *m = new motion_bench;
    frame_bench::make(m->full_t, m->full, VK_FORMAT_R8G8B8A8_UNORM, 37, 960, 540);
    frame_bench::make(m->depth_t, m->depth, VK_FORMAT_R32_SFLOAT, 37, 960, 540);
    frame_bench::make(m->mask_t, m->mask, VK_FORMAT_R8G8B8A8_UNORM, 37, 960, 540);
    frame_bench::make(m->copy_t, m->copy, VK_FORMAT_R8G8B8A8_UNORM, 37, 960, 540);
    frame_bench::make(m->out_t, m->out, VK_FORMAT_R8G8B8A8_UNORM, 37, 1920, 1080);
    std::vector<uint8_t> pic = fsr_render(960, 540, 0, 0);
    fsr_upload(image_of(&m->full), pic.data(), pic.size());
    fsr_prev_store(&m->full);
    VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = 2;
    if (vkCreateQueryPool(g_vk.dev, &qi, nullptr, &m->pool) != VK_SUCCESS) abort();
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(g_vk.phys, &p);
    m->tick_ns = p.limits.timestampPeriod;
    renderer_sync();
    return m;
  }();
  return *b;
}

// Records `work` between two timestamps, submits and waits; the GPU time in seconds.
template <typename F>
double timed(motion_bench &b, F &&work) {
  VkCommandBuffer cb = vk_cmd();
  vkCmdResetQueryPool(cb, b.pool, 0, 2);
  vk_full_barrier(cb);
  vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, b.pool, 0);
  work();
  vkCmdWriteTimestamp(vk_cmd(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, b.pool, 1);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
  uint64_t t[2] = {};
  vkGetQueryPoolResults(g_vk.dev, b.pool, 0, 2, sizeof t, t, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  return (double)(t[1] - t[0]) * b.tick_ns * 1e-9;
}

void bm_motion_passes(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  motion_bench &b = bench();
  uint64_t sums[16] = {}, stats[5] = {};
  auto passes = [&] {
    fsr_prep(&b.depth, b.r, true);
    fsr_anim_in in = {};
    in.mask = &b.mask;
    in.count = true;
    in.p22 = 0, in.p32 = 1;
    vk_image *tiles = fsr_anim_detect(&b.full, in);
    fsr_finish(&b.mask, tiles, false, false, 0.9f);
    fsr_mvcheck(&b.full, 0, 0);
    fsr_prev_store(&b.full);
    fsr_anim_bypass(&b.out, &b.full, tiles, 0.25f, -0.25f);
  };
  timed(b, passes);  // the passes' pipelines made before the timing
  for (auto _ : s) {
    s.SetIterationTime(timed(b, passes));
    fsr_mvcheck_collect(sums);
    fsr_anim_collect(stats);
  }
}

// Each pass on its own: 0 prep, 1 detection, 2 finish, 3 check, 4 picture store, 5 correction.
void bm_one_pass(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  motion_bench &b = bench();
  uint64_t sums[16] = {}, stats[5] = {};
  fsr_anim_in in = {};
  in.mask = &b.mask;
  in.p22 = 0, in.p32 = 1;
  vk_image *tiles = fsr_anim_detect(&b.full, in);
  renderer_sync();
  auto pass = [&] {
    switch (s.range(0)) {
      case 0: fsr_prep(&b.depth, b.r, true); break;
      case 1: tiles = fsr_anim_detect(&b.full, in); break;
      case 2: fsr_finish(&b.mask, tiles, false, false, 0.9f); break;
      case 3: fsr_mvcheck(&b.full, 0, 0); break;
      case 4: fsr_prev_store(&b.full); break;
      default: fsr_anim_bypass(&b.out, &b.full, tiles, 0.25f, -0.25f); break;
    }
  };
  timed(b, pass);  // its pipeline made before the timing
  fsr_mvcheck_collect(sums);
  for (auto _ : s) {
    s.SetIterationTime(timed(b, pass));
    fsr_mvcheck_collect(sums);
    fsr_anim_collect(stats);
  }
}

void bm_plain_copy(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  motion_bench &b = bench();
  for (auto _ : s) {
    s.SetIterationTime(timed(b, [&] {
      VkImageCopy c = {};
      c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      c.extent = {960, 540, 1};
      vkCmdCopyImage(vk_cmd(), b.full.image, VK_IMAGE_LAYOUT_GENERAL, b.copy.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
      vk_full_barrier(vk_cmd());
    }));
  }
}

BENCHMARK(bm_motion_passes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();
BENCHMARK(bm_one_pass)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseManualTime();
BENCHMARK(bm_plain_copy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
