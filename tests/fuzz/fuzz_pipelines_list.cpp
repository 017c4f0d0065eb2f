// pipelines.list is outside input (it travels beside the program or is named by VORN_PIPELIST): load
// arbitrary bytes as a list, with the export on, so the header checks, the record checks and the
// export's duplicate check all see them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"

#include "nvn/vulkan/shaders/pipelines.h"
#include "nvn/vulkan/shaders/programs.h"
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
char *vk_hdr_wrap_fs(const char *, int) { return nullptr; }
translation_result *maxwell_translate(const void *, size_t, int, const translation_key *) { abort(); }

// Seeds: lists written by the export itself, from three programs met with typical pipeline states (a
// textured triangle list, a blended strip with depth, a multisampled pass with two targets), then the
// same bytes cut to fewer records, with a record of another kind, and with a count that lies.
void fuzz_write_seeds() {
  std::string dir = fuzz_temp_dir("fuzz_plist"), path = dir + "/made.list";
  setenv("VORN_PIPELIST_EXPORT", path.c_str(), 1);
  for (int k = 0; k < 3; k++) {
    static vk_program programs[3];
    vk_program &p = programs[k];
    p.code_hashes[0] = 0x1111111111111111ull * (k + 1);
    p.code_hashes[1] = 0x2222222222222222ull * (k + 1);
    p.vs_key.form = p.fs_key.form = 1;
    p.vs_key.depth_remap = 1;
    p.fs_key.vertex_outputs = 0x3u << k;
    p.fs_key.alpha_func = (uint8_t)(k * 3);
    pipecache_record r = {};
    memcpy(r.tag, "PIP1", 4);
    r.content_key = 0x100 + k;
    r.color[0] = VK_FORMAT_R8G8B8A8_UNORM;
    if (k == 2) r.color[1] = VK_FORMAT_R16G16B16A16_SFLOAT;
    r.depth = k ? VK_FORMAT_D24_UNORM_S8_UINT : 0;
    pipeline_state &st = r.state;
    st.color_count = k == 2 ? 2 : 1;
    st.samples = k == 2 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
    st.attr_mask = 0x7;
    for (int a = 0; a < 3; a++) {
      st.attr_format[a] = VK_FORMAT_R32G32B32_SFLOAT;
      st.attr_offset[a] = 12 * a;
    }
    st.stream_mask = 1;
    st.stream_stride[0] = 36;
    st.write_mask[0] = st.write_mask[1] = 0xF;
    st.blend_enable = k == 1;
    st.topology = k == 1 ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    st.cull = (uint8_t)k;
    st.depth_test = st.depth_write = k != 0;
    st.depth_func = VK_COMPARE_OP_LESS_OR_EQUAL;
    plist_export_add(&p, r);
  }
  plist_export_finish();
  std::string made = fuzz_read_file(path);
  if (made.size() != sizeof(plist_header) + 3 * sizeof(plist_record)) abort();
  fuzz_seed("three.list", made);
  fuzz_seed("one.list", made.substr(0, sizeof(plist_header) + sizeof(plist_record)));
  std::string other = made;
  memcpy(&other[sizeof(plist_header) + sizeof(plist_record)], "PIP1", 4);
  fuzz_seed("other_tag.list", other);
  std::string lying = made;
  uint32_t count = 1000;
  memcpy(&lying[offsetof(plist_header, count)], &count, 4);
  fuzz_seed("count_lies.list", lying);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    std::string d = fuzz_temp_dir("fuzz_plist");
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
