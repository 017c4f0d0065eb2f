// The upscaler's blob cache under ThreadSanitizer: eight callers ask for every pass in two permutations
// while the eleven warm-up threads build theirs. Each permutation is compiled once and every caller gets
// the same blob. The compiler is a stand-in that hands out a small valid module after a short delay.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "../../third_party/fsr-vulkan/src/ffx_fsr3_shaderblobs.h"

static std::atomic<int> s_compiles;

// OpCapability Shader; OpMemoryModel Logical GLSL450; OpEntryPoint GLCompute %1 "main";
// OpExecutionMode %1 LocalSize 8 8 1; %2 = OpTypeVoid; %3 = OpTypeFunction %2; %1 = OpFunction;
// OpLabel; OpReturn; OpFunctionEnd.
static const uint32_t k_module[] = {0x07230203, 0x00010000, 0, 5, 0,
                                    (2 << 16) | 17, 1,
                                    (3 << 16) | 14, 0, 1,
                                    (5 << 16) | 15, 5, 1, 0x6e69616d, 0,
                                    (6 << 16) | 16, 1, 17, 8, 8, 1,
                                    (2 << 16) | 19, 2,
                                    (3 << 16) | 33, 3, 2,
                                    (5 << 16) | 54, 2, 1, 0, 3,
                                    (2 << 16) | 248, 4,
                                    (1 << 16) | 253,
                                    (1 << 16) | 56};

uint32_t *vk_glsl_to_spirv_ex(const char *, size_t, const char *, const char *const *, int,
                              const char *(*)(const char *, size_t *), uint64_t, int, size_t *out_word_count) {
  s_compiles.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  uint32_t *w = (uint32_t *)malloc(sizeof k_module);
  memcpy(w, k_module, sizeof k_module);
  *out_word_count = sizeof k_module / 4;
  return w;
}
void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
extern "C" void ffxVkPortableNoteError(const char *, int) {}

int main() {
  const uint32_t options[2] = {0, FSR3_OPT_HDR};
  const int callers = 8;
  std::vector<const uint8_t *> got((size_t)callers * 2 * FSR3_PASS_COUNT);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; t++)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 2; k++)
        for (uint32_t pass = 0; pass < FSR3_PASS_COUNT; pass++) {
          uint32_t p = (pass + (uint32_t)t) % FSR3_PASS_COUNT;  // callers start at different passes
          ffx_shader_blob b;
          if (fsr3UpscalerGetPermutationBlobByIndex(p, options[k], &b) != 0) failures++;
          got[((size_t)t * 2 + k) * FSR3_PASS_COUNT + p] = b.data;
        }
    });
  for (auto &th : threads) th.join();
  // The warm-up threads are detached: wait for their one extra permutation (pass 7 with sharpening).
  ffx_shader_blob b;
  uint32_t first = 0;
  for (uint32_t o : options)
    if (fsr3UpscalerGetPermutationBlobByIndex(7, o | FSR3_OPT_SHARPENING, &b) == 0) first++;
  for (int t = 1; t < callers; t++)
    for (size_t i = 0; i < 2 * FSR3_PASS_COUNT; i++)
      if (got[(size_t)t * 2 * FSR3_PASS_COUNT + i] != got[i]) failures++;
  // Ten entries a permutation (passes 6 and 7 share one), the warm-up's pass 7 with sharpening, and the
  // other option set's pass 7 with sharpening asked just above: 22 blobs, each compiled twice.
  int compiles = s_compiles.load();
  fprintf(stderr, "compiles %d, failures %d, builds %u\n", compiles, failures.load(), fsr3_builds());
  return failures == 0 && first == 2 && compiles == 44 && fsr3_builds() == 22 ? 0 : 1;
}
