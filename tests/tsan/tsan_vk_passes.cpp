// Four threads ask the render-pass cache for the same 48 passes in different orders, through the cache
// itself and through the pipeline stages' hook; every thread must get the one pass of each key, and the
// cache's table must not race. The neighbours pass_cache.cpp calls are small stand-ins below.
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "nvn/vulkan/passes/passes.h"
#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/textures/textures.h"
#include "tsan/vk_tsan_device.h"

vk_state g_vk;
pass_for_formats_fn pass_for_formats;
void (*vk_view_dropped)(VkImageView);
void vk_defer_framebuffer(VkFramebuffer) {}
void vk_fail(const char *call, int result, const char *, int line) {
  fprintf(stderr, "FATAL: %s failed: %d (line %d)\n", call, result, line);
  _exit(20);
}

enum { KEYS = 48, THREADS = 4 };

static const VkFormat k_formats[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
static const uint32_t k_samples[] = {1, 2, 4, 8};

// Key k: a colour format, a count of 1 or 2 slots, with or without depth, a sample count.
static VkRenderPass ask(int k, bool hook) {
  VkFormat f = k_formats[k % 3];
  uint32_t count = 1 + (k / 3) % 2;
  VkFormat depth = (k / 6) % 2 ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_UNDEFINED;
  uint32_t samples = k_samples[(k / 12) % 4];
  VkFormat fs[2] = {f, f};
  if (!hook) return vk_render_pass(fs, count, depth, samples);
  uint32_t u[8] = {(uint32_t)f, (uint32_t)f};
  return pass_for_formats(u, count, (uint32_t)depth, samples);
}

int main() {
  if (!make_device(false)) {
    fprintf(stderr, "no lavapipe device\n");
    return 2;
  }
  if (!pass_for_formats) {
    fprintf(stderr, "the pass cache did not hook the pipeline stages\n");
    return 1;
  }
  VkRenderPass got[THREADS][KEYS] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < KEYS; i++) {
        static const int k_step[THREADS] = {1, 5, 7, 11};  // prime to KEYS: each order visits every key
        int k = (i * k_step[t] + t * 7) % KEYS;
        got[t][k] = ask(k, t % 2);
      }
    });
  for (std::thread &th : threads) th.join();
  for (int k = 0; k < KEYS; k++)
    for (int t = 0; t < THREADS; t++)
      if (!got[t][k] || got[t][k] != got[0][k]) {
        fprintf(stderr, "key %d: thread %d got another pass (%p, not %p)\n", k, t, (void *)got[t][k], (void *)got[0][k]);
        return 1;
      }
  // An impossible sample count from a pipeline file is refused, not made into a fatal pass.
  uint32_t f[8] = {VK_FORMAT_R8G8B8A8_UNORM};
  if (pass_for_formats(f, 1, 0, 3) != VK_NULL_HANDLE || pass_for_formats(f, 9, 0, 1) != VK_NULL_HANDLE) {
    fprintf(stderr, "a bad pipeline record was made into a pass\n");
    return 1;
  }
  printf("ok\n");
  return 0;
}
