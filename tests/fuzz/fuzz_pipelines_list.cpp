// pipelines.list is outside input (it travels beside the program or is named by VORN_PIPELIST): load
// arbitrary bytes as a list, with the export on, so the header checks, the record checks and the
// export's duplicate check all see them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nvn/vulkan/pipelines.h"
#include "nvn/vulkan/programs.h"
#include "nvn/vulkan/vk.h"
#include "shell/config.h"

// What the pipeline and program files use of the renderer and the translator, reduced to nothing: no
// device exists here, and a list record only reaches Vulkan through a program the cache knows.
vk_state g_vk;
Config g_config;
uint8_t *g_guest_base;
uint64_t maxwell_gmem_base, maxwell_gmem_size;
void log_printf(const char *, ...) {}
uint64_t plat_now_ns() { return 0; }
VkFormat vk_depth24_stencil8() { return VK_FORMAT_D24_UNORM_S8_UINT; }
void vk_fail(const char *, int, const char *, int) { abort(); }
uint32_t *vk_glsl_to_spirv(const char *, int, const char *, size_t *) { return nullptr; }
VkShaderModule vk_module(const uint32_t *, size_t) { return VK_NULL_HANDLE; }
bool vk_spirv_last_cached(uint64_t *) { return false; }
void vk_spirv_drop(uint64_t, const char *) {}
VkDescriptorSetLayout vk_set_layout(const spirv_binding *, uint32_t, uint32_t, VkShaderStageFlags) { return VK_NULL_HANDLE; }
const char *vk_builtin_source(const char *) { return nullptr; }
translation_result *maxwell_translate(const void *, size_t, int, const translation_key *) { abort(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    char dir[] = "/tmp/fuzz_plistXXXXXX";
    std::string d = mkdtemp(dir) ? dir : "/tmp";
    setenv("VORN_PIPELIST_EXPORT", (d + "/out.list").c_str(), 1);
    return d + "/pipelines.list";
  }();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  setenv("VORN_PIPELIST", path.c_str(), 1);
  plist_load();
  plist_export_finish();
  return 0;
}
