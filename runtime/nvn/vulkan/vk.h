// The renderer's shared record and the calls its stages make of one another: the device (device.cpp),
// numbered submissions and their completion (submit.cpp), GLSL to SPIR-V with its disk cache and
// reflection (shaders.cpp), the built-in shaders (builtin_shaders.cpp) and the small memory allocator
// (vk_alloc.h).
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nvn/vulkan/shaders/spirv_reflect.h"
#include "nvn/vulkan/device/vk_alloc.h"

struct vk_state {
  VkInstance instance;
  VkPhysicalDevice phys;
  VkDevice dev;
  VkQueue queue;
  uint32_t qfam;  // -1 until found
  VmaAllocator vma;
  VkPhysicalDeviceProperties props;
  VkPipelineCache pcache;
  VkSemaphore timeline;  // null when completion runs on fences
  PFN_vkGetSemaphoreCounterValue get_counter;
  PFN_vkWaitSemaphores wait_semaphores;
  uint8_t api11;
  uint8_t fences;
  uint8_t no_poll;
  uint8_t bias_sync;
  uint8_t no_mirror_clamp;
  VkCommandPool pool;
  uint8_t divisor;
  uint8_t custom_border;
  uint8_t depth_clamp;
  uint8_t stencil_export;
  uint8_t sample_shading;
  float max_aniso;
  void *set_depth_bias2;  // vkCmdSetDepthBias2EXT (VK_EXT_depth_bias_control is newer than our headers)
  uint8_t bc;
  uint32_t msaa;
  uint32_t msaa_supported;
  uint8_t fsr_half;
  uint8_t storage_write_no_format;
  uint8_t portability;
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  uint32_t sc_format;
  uint32_t width, height;
  uint32_t sc_count;
  VkImage sc_images[16];
  VkImageView sc_views[16];
};
extern vk_state g_vk;

// "FATAL: <call> failed: <result> (<file>:<line>)" and the fatal stop, for a Vulkan call on the creation
// and submission paths. The file is named from runtime/ on, as the sources are laid out.
[[noreturn]] void vk_fail(const char *call, int result, const char *file, int line);
#define VK_CHECK(call)                                          \
  do {                                                          \
    VkResult r_ = (call);                                       \
    if (r_ != VK_SUCCESS) vk_fail(#call, r_, __FILE__, __LINE__); \
  } while (0)

// ---- device.cpp ----
void backend_init();
bool vk_exiting();
void vk_lock();
void vk_unlock();
bool vk_try_lock();  // true: taken, release with vk_unlock
void vk_set_msaa(int n);
void vk_cycle_msaa();
// What start-up learnt for the swapchain and HDR stages: the instance offers surface capabilities 2 and
// the swapchain colour spaces, exclusive full screen is disallowed, vkSetHdrMetadataEXT (null without it).
extern uint8_t surface_caps2, colorspace_ext, no_exclusive;
extern PFN_vkSetHdrMetadataEXT set_hdr_metadata;
extern std::atomic<int> vk_up;  // the whole stack is ready (the loading screen waits for it)
// Warnings and errors the validation messenger received (0 without the validation layer).
uint32_t vk_debug_count();
// The depth-stencil format render targets use: D24S8 where the device has it whole, else D32S8.
VkFormat vk_depth24_stencil8();

// ---- submit.cpp ----
uint64_t vk_pending_seq();
uint64_t vk_completed_seq();
void vk_wait_seq(uint64_t n);
VkCommandBuffer vk_cmd();
VkCommandBuffer vk_upload_cmd();
void vk_full_barrier(VkCommandBuffer cb);
void vk_submit_extra(VkSemaphore wait_sem, VkSemaphore signal_sem);
void renderer_flush();
void renderer_sync();
uint64_t renderer_fence_seq();
void renderer_wait_seq(uint64_t n);
VkDescriptorSet vk_alloc_set(VkDescriptorSetLayout layout);
struct vk_span {
  VkBuffer buf;
  uint64_t offset;
  uint8_t *ptr;
};
vk_span vk_transient(uint64_t len, uint64_t align);
vk_span vk_transient_copy(const void *src, uint64_t len, uint64_t align);
vk_span vk_readback(uint64_t size);
// A small host-visible storage buffer that shaders write and the CPU reads (a pass's sums), mapped for
// its lifetime; the mapping, or null when it could not be made.
void *vk_host_storage_buffer(VkDeviceSize size, VkBuffer *buf, VmaAllocation *mem);
void vk_latewrite_frame();

extern uint64_t gcopy_gen;
extern std::atomic<uint64_t> stat_wait_ns;  // waits happen on guest threads and the renderer at once
// The fence wait, replaceable by tests that need a GPU which never finishes.
extern PFN_vkWaitForFences vk_wait_fences_fn;
// Capacity of the shared read-back buffer (0 before the first read-back).
uint64_t vk_readback_capacity();
// Size of the transient chunk that the last vk_transient call took its bytes from.
uint64_t vk_transient_chunk_size();

// ---- shaders.cpp ----
typedef const char *(*glsl_include_resolver)(const char *name, size_t *out_len);

void vk_shaders_init();
uint64_t spirv_key(const char *text, size_t length, int stage, const char *const *defines, int define_count,
                   bool has_resolver, uint64_t variant, int optimise);
uint32_t *glsl_compile(const char *text, size_t length, int stage, const char *name, const char *const *defines,
                       int define_count, glsl_include_resolver resolver, uint64_t variant, int optimise,
                       size_t *out_word_count);
uint32_t *vk_glsl_to_spirv(const char *text, int stage, const char *name, size_t *out_word_count);
uint32_t *vk_glsl_to_spirv_ex(const char *text, size_t length, const char *name, const char *const *defines,
                              int define_count, glsl_include_resolver resolver, uint64_t variant, int optimise,
                              size_t *out_word_count);
VkShaderModule vk_compile_glsl(const char *text, int stage, const char *name);
VkShaderModule vk_module(const uint32_t *words, size_t word_count);
// Whether the last compile on this thread was answered from cache/spirv, and under which key. A module
// or pipeline that fails to build from such words drops the file (vk_spirv_drop) and compiles the text
// again, once: only a failure of fresh words is the renderer's own.
bool vk_spirv_last_cached(uint64_t *key);
void vk_spirv_drop(uint64_t key, const char *name);
VkDescriptorSetLayout vk_set_layout(const spirv_binding *records, uint32_t record_count, uint32_t set,
                                    VkShaderStageFlags stage_flags);

// ---- builtin_shaders.cpp ----
const char *vk_builtin_source(const char *name);
VkShaderModule vk_builtin_shader(const char *name);
// A pipeline of the built-in shader failed to build: when its module came from cache/spirv, the file is
// dropped and the module made again from its text (true: worth building the pipeline once more).
bool vk_builtin_rebuild(const char *name);
