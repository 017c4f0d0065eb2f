// The bottom-screen HUD's costs: the classification of one HUD draw with the default three panels placed
// (ns per call, the renderer asks for every UI draw), and one pass end's flush (the picture cleared and
// framed, 12 HUD draws replayed, the copy into a read-back slot) with the read-back taken, beside a plain
// copy of an image of the same size into a host buffer in the same command buffer. The GPU times come
// from timestamps around each part; lavapipe runs the GPU on the CPU, so the ratio is what counts.
// The picture's images are made once per process: the size comes from VORN_BENCH_HUD_SIZE (default
// 1280x720; run again with 640x360). Needs an X display (xvfb-run) and lavapipe; validation stays off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/textures/textures.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/bottom_hud.h"
#include "vk/hud_gpu.h"
#include "vk/vk_fixture.h"

namespace {

uint32_t W = 1280, H = 720;

void BM_Group(benchmark::State &st) {
  // A HUD frame's mix: the clock, pieces of each placed panel, and draws outside them.
  static const float draws[][3] = {{103.2f, 10, 20},  {103, 1000, 600}, {105, 1000, 200}, {100, 700, 580},
                                   {100, 700, 650},   {100, 700, 700},  {103, 100, 50},   {100, 1200, 60},
                                   {101, 300, 300},   {103, 1290, 700}, {105, 100, 100},  {100, 639, 600}};
  g_present_count = 10;
  bottom_hud_group(103.2f, 10, 20);
  int32_t sum = 0;
  size_t i = 0;
  for (auto _ : st) {
    const float *d = draws[i++ % 12];
    sum += bottom_hud_group(d[0], d[1], d[2]);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Group);

hud_gpu g_gpu;
VkQueryPool g_pool;
vk_image g_plain;
VkBuffer g_plain_buf;
VmaAllocation g_plain_mem;
std::vector<bottom_hud_rec> g_draws;
uint64_t g_frames;

void take(const uint32_t *pixels, uint32_t w, uint32_t h, void *user) {
  memcpy(user, pixels, (size_t)w * h * 4);
}

void setup_gpu() {
  g_gpu = make_gpu(VK_FORMAT_R8G8B8A8_UNORM);
  bottom_hud_set_size(W, H);
  g_bottom_hud_on = true;
  VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qi.queryCount = 4;
  VK_CHECK(vkCreateQueryPool(g_vk.dev, &qi, nullptr, &g_pool));
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {W, H, 1};
  ci.mipLevels = ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo ai = {0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
  VK_CHECK(vmaCreateImage(g_vk.vma, &ci, &ai, &g_plain.image, &g_plain.mem, nullptr));
  vk_image_init_layout(vk_upload_cmd(), g_plain.image, VK_IMAGE_ASPECT_COLOR_BIT);
  VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = (VkDeviceSize)W * H * 4;
  bi.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VmaAllocationCreateInfo bai = {VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT,
                                 VMA_MEMORY_USAGE_AUTO};
  VK_CHECK(vmaCreateBuffer(g_vk.vma, &bi, &bai, &g_plain_buf, &g_plain_mem, nullptr));
}

// Twelve HUD draws over the default panels: item bar, map, and each art part's prompt and bar.
void make_draws() {
  static const float colour[4] = {0.8f, 0.3f, 0.2f, 1};
  struct d {
    int32_t piece;
    float q[4];
  } list[] = {{0, {980, 560, 1280, 720}},  {0, {1000, 600, 1100, 650}}, {3, {1030, 130, 1200, 315}},
              {3, {1050, 150, 1100, 200}}, {6, {660, 582, 720, 610}},   {6, {730, 570, 960, 610}},
              {7, {660, 632, 720, 660}},   {7, {730, 620, 960, 660}},   {8, {660, 682, 720, 710}},
              {8, {730, 670, 960, 710}},   {0, {1200, 600, 1270, 700}}, {3, {1100, 250, 1190, 310}}};
  g_draws.clear();
  for (const d &x : list) g_draws.push_back(quad(g_gpu, x.piece, x.q, colour));
}

double elapsed_ns(const uint64_t t[4], int a, int b) {
  return (double)(t[b] - t[a]) * g_vk.props.limits.timestampPeriod;
}

void BM_FlushAndReadBack(benchmark::State &st) {
  std::vector<uint32_t> out((size_t)W * H);
  uint64_t seq = 0;
  double flush_ns = 0, copy_ns = 0;
  for (auto _ : st) {
    g_present_count = ++g_frames;  // every pass the first of its frame: cleared and framed
    make_draws();
    for (const bottom_hud_rec &r : g_draws) bottom_hud_record(&r);
    VkCommandBuffer cb = vk_cmd();
    vkCmdResetQueryPool(cb, g_pool, 0, 4);
    vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g_pool, 0);
    bottom_hud_flush(cb, g_gpu.rp, &g_gpu.format, 1, VK_FORMAT_UNDEFINED, 1, vk_pending_seq());
    vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g_pool, 1);
    vk_full_barrier(cb);
    vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g_pool, 2);
    VkBufferImageCopy c = {0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {W, H, 1}};
    vkCmdCopyImageToBuffer(cb, g_plain.image, VK_IMAGE_LAYOUT_GENERAL, g_plain_buf, 1, &c);
    vk_full_barrier(cb);
    vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, g_pool, 3);
    renderer_flush();
    renderer_sync();
    if (!bottom_hud_take(take, out.data(), &seq)) st.SkipWithError("no copy taken");
    uint64_t t[4];
    VK_CHECK(vkGetQueryPoolResults(g_vk.dev, g_pool, 0, 4, sizeof t, t, 8,
                                   VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT));
    flush_ns += elapsed_ns(t, 0, 1);
    copy_ns += elapsed_ns(t, 2, 3);
  }
  double n = (double)st.iterations();
  st.counters["flush_gpu_us"] = flush_ns / n / 1000;
  st.counters["copy_gpu_us"] = copy_ns / n / 1000;
  st.counters["flush_over_copy"] = copy_ns > 0 ? flush_ns / copy_ns : 0;
  st.SetLabel(std::to_string(W) + "x" + std::to_string(H));
}
BENCHMARK(BM_FlushAndReadBack)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  if (const char *s = getenv("VORN_BENCH_HUD_SIZE")) sscanf(s, "%ux%u", &W, &H);
  temp_dir dir;
  if (!vk_bench_env(dir)) return 1;
  ui_init();
  backend_init();
  setup_gpu();
  renderer_flush();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fflush(stdout);
  _exit(0);  // the renderer's exit path is not what is measured
}
