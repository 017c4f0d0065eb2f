// The upscaler's portability interface: plain records with size tags, checked before use, a device
// capability query, an upscale context that owns its three shared images and records its work into a
// command buffer the caller supplies, results mapped to a handful of codes, and one log hook. Frame
// generation is declared but not offered. Behind it runs the runtime's own temporal upscaler
// (vorn_upscaler.h), not AMD's FidelityFX SDK, which this platform does not have.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cwchar>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FFX_VK_PORTABLE_OK = 0,
  FFX_VK_PORTABLE_NULL = -1,
  FFX_VK_PORTABLE_SIZE = -2,
  FFX_VK_PORTABLE_VULKAN = -3,
  FFX_VK_PORTABLE_INVALID = -4,
  FFX_VK_PORTABLE_NO_MEMORY = -5,
  FFX_VK_PORTABLE_UNSUPPORTED = -6,
  FFX_VK_PORTABLE_FAILED = -7,
};

// Validation issue bits.
enum {
  FFX_VK_ISSUE_STRUCT_SIZE = 1,
  FFX_VK_ISSUE_NULL_HANDLE = 2,
  FFX_VK_ISSUE_ZERO_EXTENT = 4,
  FFX_VK_ISSUE_RENDER_SIZE = 8,
  FFX_VK_ISSUE_OUTPUT_SIZE = 16,
  FFX_VK_ISSUE_RESOURCE_SMALL = 32,
  FFX_VK_ISSUE_FORMAT = 64,
  FFX_VK_ISSUE_USAGE = 128,
  FFX_VK_ISSUE_NON_FINITE = 256,
  FFX_VK_ISSUE_FRAME_TIME = 512,
  FFX_VK_ISSUE_PRE_EXPOSURE = 1024,
  FFX_VK_ISSUE_SHARPNESS = 2048,
  FFX_VK_ISSUE_CAMERA = 4096,
  FFX_VK_ISSUE_RECT = 8192,
  FFX_VK_ISSUE_LUMINANCE = 16384,
};

// Create flag bits 0-6 go to the upscaler as they are: 1 colour is HDR, 2 motion vectors at output size,
// 4 motion vectors carry the jitter, 8 inverted depth, 16 infinite far plane, 32 auto exposure, 64
// dynamic resolution. Bit 7 turns the debug checking on (its messages go to the log hook).
enum { FFX_VK_CREATE_DEBUG = 128, FFX_VK_CREATE_INFINITE_DEPTH = 16 };

struct FfxVkPortableDeviceInfo {  // size tag 104
  uint32_t size;
  VkInstance instance;
  VkPhysicalDevice physical_device;
  VkDevice device;
  PFN_vkGetDeviceProcAddr get_device_proc_addr;
  const VkAllocationCallbacks *allocator;  // may be null; used for the wrapper's own images
  VkQueue queue;
  uint32_t queue_family;
  uint32_t protected_memory;  // 1: memory types with the protected bit may be used
  uint32_t half_precision;
  uint32_t reserved[8];
  uint32_t storage_write_without_format;  // must be 1
};

struct FfxVkPortableUpscaleCreateInfo {  // size tag 24
  uint32_t size;
  uint32_t flags;
  uint32_t max_render_width, max_render_height;
  uint32_t output_width, output_height;
};

struct FfxVkPortableImage {  // size tag 48
  uint32_t size;
  VkImage image;  // null: absent
  uint32_t format;
  uint32_t width, height;
  uint32_t mip_levels;
  uint32_t layers;
  uint32_t usage;
  uint32_t aspect;
  uint32_t state;  // 0 undefined content, 1-8 the states of ffx_vk_state_of, 3 the general layout
};

struct FfxVkPortableUpscaleDispatchInfo {  // size tag 432
  uint32_t size;
  VkCommandBuffer command_buffer;
  FfxVkPortableImage color, depth, motion_vectors, exposure, reactive, transparency, output;
  float jitter_x, jitter_y;              // render pixels
  float motion_scale_x, motion_scale_y;  // motion vector units to render pixels
  uint32_t render_width, render_height;
  uint32_t output_width, output_height;
  float frame_time_ms;
  float pre_exposure;
  float camera_near, camera_far, camera_fov_y, metres_per_unit;
  float sharpness;  // 0..1
  uint32_t sharpening;
  uint32_t reset;
  uint64_t frame_index;
};

struct FfxVkPortableDeviceCapabilities {  // size tag 96
  uint32_t size;
  uint32_t api_version, driver_version, vendor_id, device_id;
  uint32_t subgroup_size, min_subgroup_size;
  uint32_t has_compute_queue;
  uint32_t subgroup_operations;
  uint32_t subgroup_size_control;
  uint32_t compute_full_subgroups;
  uint32_t shader_float16;
  uint32_t shader_int8;
  uint32_t storage_buffer_8bit;
  uint32_t uniform_and_storage_buffer_8bit;
  uint32_t integer_dot_product;
  uint32_t dot8_signed_accelerated;
  uint32_t timeline_semaphore;
  uint32_t synchronization2;
  uint32_t storage_formats;
  uint32_t upscale_supported;
  uint32_t upscale_timeline_supported;
  uint32_t dot8_path_supported;
  uint32_t reserved;
};

struct FfxVkPortableMemoryUsage {  // size tag 24
  uint32_t size;
  uint64_t total_bytes;
  uint64_t aliasable_bytes;
};

// Frame generation records (the calls answer "not supported"; the validators check them).
struct FfxVkPortableFrameGenerationCreateInfo {  // size tag 32
  uint32_t size;
  uint32_t flags;
  uint32_t max_render_width, max_render_height;
  uint32_t output_width, output_height;
  uint32_t back_buffer_format;
  uint32_t ui_format;
};

struct FfxVkPortableFrameGenerationPrepareInfo {  // size tag 232
  uint32_t size;
  VkCommandBuffer command_buffer;
  FfxVkPortableImage depth, motion_vectors;
  float jitter_x, jitter_y;
  float motion_scale_x, motion_scale_y;
  uint32_t render_width, render_height;
  float frame_time_ms;
  float camera_near, camera_far, camera_fov_y, metres_per_unit;
  float luminance_min, luminance_max;
  uint32_t luminance_mode;  // 0..2
  uint64_t frame_index;
  uint32_t reserved[14];
};

struct FfxVkPortableFrameGenerationDispatchInfo {  // size tag 280
  uint32_t size;
  VkCommandBuffer command_buffer;
  FfxVkPortableImage output, hudless, ui, distortion;
  int32_t rect_x, rect_y;
  uint32_t rect_width, rect_height;
  float frame_time_ms;
  float luminance_min, luminance_max;
  uint32_t luminance_mode;
  float camera_near, camera_far, camera_fov_y, metres_per_unit;
  uint64_t frame_index;
  uint32_t reserved[4];
};

typedef struct FfxVkPortableUpscaleContext FfxVkPortableUpscaleContext;
typedef struct FfxVkPortableFrameGenerationContext FfxVkPortableFrameGenerationContext;
typedef void (*FfxVkPortableLogFn)(const char *text);

int32_t ffxVkPortableQueryDeviceCapabilities(VkPhysicalDevice physical_device, FfxVkPortableDeviceCapabilities *caps);
uint32_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo *create);
uint32_t ffxVkPortableValidateUpscaleDispatchInfo(const FfxVkPortableUpscaleCreateInfo *create,
                                                  const FfxVkPortableUpscaleDispatchInfo *dispatch);
int32_t ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo *device,
                                          const FfxVkPortableUpscaleCreateInfo *create,
                                          FfxVkPortableUpscaleContext **out);
int32_t ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext *context,
                                                  FfxVkPortableMemoryUsage *usage);
int32_t ffxVkPortableUpscaleContextRecordDispatch(FfxVkPortableUpscaleContext *context,
                                                  const FfxVkPortableUpscaleDispatchInfo *dispatch);
int32_t ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext *context);

int32_t ffxVkPortableFrameGenerationContextCreate(const FfxVkPortableDeviceInfo *device,
                                                  const FfxVkPortableFrameGenerationCreateInfo *create,
                                                  FfxVkPortableFrameGenerationContext **out);
int32_t ffxVkPortableFrameGenerationContextPrepare(FfxVkPortableFrameGenerationContext *context,
                                                   const FfxVkPortableFrameGenerationPrepareInfo *prepare);
int32_t ffxVkPortableFrameGenerationContextRecordDispatch(FfxVkPortableFrameGenerationContext *context,
                                                          const FfxVkPortableFrameGenerationDispatchInfo *dispatch);
int32_t ffxVkPortableFrameGenerationContextDestroy(FfxVkPortableFrameGenerationContext *context);
uint32_t ffxVkPortableValidateFrameGenerationCreateInfo(const FfxVkPortableFrameGenerationCreateInfo *create);
uint32_t ffxVkPortableValidateFrameGenerationPrepareInfo(const FfxVkPortableFrameGenerationCreateInfo *create,
                                                         const FfxVkPortableFrameGenerationPrepareInfo *prepare);
uint32_t ffxVkPortableValidateFrameGenerationDispatchInfo(const FfxVkPortableFrameGenerationCreateInfo *create,
                                                          const FfxVkPortableFrameGenerationDispatchInfo *dispatch);

const char *ffxVkPortableValidationIssueName(uint32_t value);
void ffxVkPortableSetLog(FfxVkPortableLogFn fn);
void ffxVkPortableLogf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ffxVkPortableNoteError(const char *file, int line);

// The library side's answers mapped to the wrapper's: an upscaler error code (0x80000000 and up) to a
// result, and a Vulkan result to a result.
int32_t ffx_vk_result_of(uint32_t code);
int32_t ffx_vk_result_of_vulkan(VkResult r);
// A wrapper image state as the library takes it: 0 (undefined content) gives 1 and the undefined flag
// (2) in *flags, 1-8 give 20, 4, 2, 16, 32, 256, 512, 128, anything else 1.
uint32_t ffx_vk_state_of(uint32_t state, uint32_t *flags);
// A library message in wide text to the log hook: "FidelityFX warning: ..." or "FidelityFX error: ...".
void ffx_vk_on_message(uint32_t type, const wchar_t *message);
// The last path component of a file name (after the last slash or backslash).
const char *ffx_vk_base_name(const char *file);

#ifdef __cplusplus
}
#endif

static_assert(sizeof(FfxVkPortableDeviceInfo) == 104, "device record");
static_assert(sizeof(FfxVkPortableUpscaleCreateInfo) == 24, "create record");
static_assert(sizeof(FfxVkPortableImage) == 48, "image record");
static_assert(sizeof(FfxVkPortableUpscaleDispatchInfo) == 432, "dispatch record");
static_assert(sizeof(FfxVkPortableDeviceCapabilities) == 96, "capabilities record");
static_assert(sizeof(FfxVkPortableMemoryUsage) == 24, "memory usage record");
static_assert(sizeof(FfxVkPortableFrameGenerationCreateInfo) == 32, "frame generation create record");
static_assert(sizeof(FfxVkPortableFrameGenerationPrepareInfo) == 232, "frame generation prepare record");
static_assert(sizeof(FfxVkPortableFrameGenerationDispatchInfo) == 280, "frame generation dispatch record");
