// HDR analysis over a 1920x1080 RGBA16F picture beside a plain full-screen copy of the same picture in
// the same run (each submitted and waited for). Run it under Xvfb with lavapipe:
// `xvfb-run -a -s "-screen 0 1920x1080x24" bench_vk_hdr`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>

#include "nvn/vulkan/hdr/hdr.h"
#include "nvn/vulkan/renderer.h"
#include "shell/ui.h"
#include "support/child.h"
#include "vk/fsr/fsr_scene.h"

namespace {

struct pictures {
  vk_image pic = {};
  test_image src, dst;
};

pictures &setup() {
  static pictures *p = [] {
    bench_backend("[Display]\nMode = Windowed\nResolution = 320x180\n[HDR]\nAnalysis = on\n");
    g_hdr_out = 1;
    pictures *q = new pictures;
    const VkImageUsageFlags u = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (!own_image(&q->pic, VK_FORMAT_R16G16B16A16_SFLOAT, 1920, 1080, u)) abort();
    q->src.img = q->pic.image, q->src.w = 1920, q->src.h = 1080, q->src.fmt = VK_FORMAT_R16G16B16A16_SFLOAT;
    q->dst = fsr_image(VK_FORMAT_R16G16B16A16_SFLOAT, 1920, 1080);
    vk_hdr_analyze(vk_cmd(), &q->pic);  // set-up out of the way
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
    return q;
  }();
  return *p;
}

void bm_analysis(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  pictures &p = setup();
  for (auto _ : s) {
    vk_hdr_analyze(vk_cmd(), &p.pic);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
  }
}

void bm_copy(benchmark::State &s) {
  BENCH_NEED_DISPLAY(s);
  pictures &p = setup();
  for (auto _ : s) {
    fsr_blit(p.src, p.dst);  // same size: a plain copy of every texel
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    renderer_sync();
  }
}

BENCHMARK(bm_analysis)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(bm_copy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
