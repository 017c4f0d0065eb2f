// The modules of a program as the compile workers build pipelines with them: taken and given back by
// each build, and replaced once when words from cache/spirv make no pipeline (the replaced ones are
// destroyed only when no build holds them).
#include <cstdlib>
#include <cstring>

#include "nvn/vulkan/shaders/programs.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

void prog_modules_take(vk_program *p, VkShaderModule used[2]) {
  std::lock_guard<std::mutex> g(p->module_lock);
  p->module_users++;
  used[0] = p->vs_module;
  used[1] = p->fs_module;
}

void prog_modules_give(vk_program *p, bool built) {
  std::lock_guard<std::mutex> g(p->module_lock);
  if (built) {
    for (int i = 0; i < 2; i++) {
      p->spirv_cached[i] = 0;
      free(p->stage_text[i]);
      p->stage_text[i] = nullptr;
    }
  }
  if (--p->module_users) return;
  for (VkShaderModule &m : p->retired) {
    if (m) vkDestroyShaderModule(g_vk.dev, m, nullptr);
    m = VK_NULL_HANDLE;
  }
}

bool prog_modules_again(vk_program *p, const VkShaderModule used[2]) {
  std::lock_guard<std::mutex> g(p->module_lock);
  if (p->vs_module != used[0] || p->fs_module != used[1]) return true;
  bool again = false;
  for (int i = 0; i < 2; i++) {
    uint64_t key = p->spirv_cached[i].exchange(0);
    char *text = p->stage_text[i];
    p->stage_text[i] = nullptr;
    if (!key || !text) {
      free(text);
      continue;
    }
    const char *name = i ? "fs" : "vs";
    vk_spirv_drop(key, name);
    size_t n = 0;
    uint32_t *w = vk_glsl_to_spirv(text, i, name, &n);
    free(text);
    VkShaderModule m = w ? vk_module(w, n) : VK_NULL_HANDLE;
    // The layout was made from the dropped words' bindings and draws may be using it: fresh words that
    // declare others cannot take their place in this run (the next run builds the program from them).
    spirv_binding fresh[PROG_BINDINGS];
    uint32_t first = i ? p->vs_binding_count : 0, count = i ? p->binding_count - first : p->vs_binding_count;
    bool same = m && vk_reflect(w, n, fresh, PROG_BINDINGS) == count &&
                !memcmp(fresh, p->bindings + first, count * sizeof fresh[0]);
    free(w);
    if (!m) continue;  // the compiler or the driver said why
    if (!same) {
      log_printf("[shader] %s: compiled again, its bindings are not the dropped words': not drawn in this run\n", name);
      vkDestroyShaderModule(g_vk.dev, m, nullptr);
      continue;
    }
    VkShaderModule &slot = i ? p->fs_module : p->vs_module;
    p->retired[i] = slot;
    slot = m;
    again = true;
  }
  return again;
}
