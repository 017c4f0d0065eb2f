// Pipeline builds of one program on eight threads at once, its two stages made from cache/spirv words
// that make no pipeline: every build fails once with those modules, one of them compiles both stages
// again (each file dropped once), every build then succeeds with the fresh modules, no module is used
// after it was destroyed, and the replaced ones are destroyed once nobody holds them. The compiler, the
// device and the log are small stand-ins below.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/vk.h"

vk_state g_vk;
static std::atomic<int> drops, compiles, next_module{100};
static std::atomic<bool> destroyed[256];

void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
void vk_spirv_drop(uint64_t, const char *) { drops++; }
uint32_t *vk_glsl_to_spirv(const char *text, int, const char *, size_t *n) {
  compiles++;
  *n = 1;
  uint32_t *w = (uint32_t *)malloc(4);
  *w = (uint32_t)strlen(text);
  return w;
}
VkShaderModule vk_module(const uint32_t *, size_t) { return (VkShaderModule)(uintptr_t)next_module++; }
uint32_t vk_reflect(const uint32_t *, size_t, spirv_binding *, uint32_t) { return 0; }
VKAPI_ATTR void VKAPI_CALL vkDestroyShaderModule(VkDevice, VkShaderModule m, const VkAllocationCallbacks *) {
  if (destroyed[(uintptr_t)m].exchange(true)) {
    fprintf(stderr, "module %zu destroyed twice\n", (size_t)(uintptr_t)m);
    _exit(3);
  }
}

enum { THREADS = 8 };

int main() {
  vk_program *p = new vk_program();
  p->vs_module = (VkShaderModule)1;
  p->fs_module = (VkShaderModule)2;
  for (int i = 0; i < 2; i++) {
    p->spirv_cached[i] = 0x1000 + i;
    p->stage_text[i] = strdup(i ? "void main() { /* fs */ }" : "void main() {}");
  }
  std::atomic<int> built{0}, failed_first{0}, used_destroyed{0}, holding{0};
  std::vector<std::thread> t;
  for (int k = 0; k < THREADS; k++)
    t.emplace_back([&] {
      VkShaderModule used[2];
      prog_modules_take(p, used);
      for (VkShaderModule m : used) used_destroyed += destroyed[(uintptr_t)m].load();
      // Every build holds the cached modules before any fails with them.
      holding++;
      while (holding.load() < THREADS) std::this_thread::yield();
      bool ok = (uintptr_t)used[0] >= 100 && (uintptr_t)used[1] >= 100;  // only fresh modules build
      if (!ok && prog_modules_again(p, used)) {
        failed_first++;
        prog_modules_give(p, false);
        prog_modules_take(p, used);
        for (VkShaderModule m : used) used_destroyed += destroyed[(uintptr_t)m].load();
        ok = (uintptr_t)used[0] >= 100 && (uintptr_t)used[1] >= 100;
      }
      prog_modules_give(p, ok);
      built += ok;
    });
  for (std::thread &x : t) x.join();
  if (built != THREADS || failed_first != THREADS || used_destroyed || drops != 2 || compiles != 2) {
    fprintf(stderr, "built %d of %d (%d failed first), %d destroyed modules used, %d drops, %d compiles\n", built.load(),
            THREADS, failed_first.load(), used_destroyed.load(), drops.load(), compiles.load());
    return 1;
  }
  if (!destroyed[1] || !destroyed[2] || destroyed[(uintptr_t)p->vs_module] || destroyed[(uintptr_t)p->fs_module] ||
      p->stage_text[0] || p->stage_text[1]) {
    fputs("the replaced modules are not destroyed, or the texts are kept\n", stderr);
    return 2;
  }
  puts("ok");
  return 0;
}
