// The runtime's own temporal upscaler: the library behind the portability wrapper (ffx_vk_portable.h),
// in the place the FidelityFX SDK takes on other platforms. It keeps the SDK's shape where the wrapper
// relies on it (error codes from 0x80000000, surface formats, resource states and descriptions, a
// backend interface in caller scratch memory, shared resources the caller owns, wide-text messages)
// and runs three compute passes of its own from the shader blobs: dilate depth and motion, accumulate
// (reproject, clamp, blend), sharpen.
#pragma once
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>

enum : uint32_t {
  TU_OK = 0,
  TU_ERROR_INVALID_POINTER = 0x80000000,
  TU_ERROR_INVALID_ALIGNMENT,
  TU_ERROR_INVALID_SIZE,
  TU_ERROR_END_OF_FILE,
  TU_ERROR_INVALID_PATH,
  TU_ERROR_EOF,
  TU_ERROR_MALFORMED_DATA,
  TU_ERROR_OUT_OF_MEMORY,
  TU_ERROR_INCOMPLETE_INTERFACE,
  TU_ERROR_INVALID_ENUM,
  TU_ERROR_INVALID_ARGUMENT,
  TU_ERROR_OUT_OF_RANGE,
  TU_ERROR_NULL_DEVICE,
  TU_ERROR_BACKEND_API,
  TU_ERROR_INSUFFICIENT_MEMORY,
};

// Surface formats of the shared resources, in the library's numbering.
enum { TU_SURFACE_R32_UINT = 8, TU_SURFACE_R16G16_FLOAT = 18, TU_SURFACE_R16G16_SINT = 20, TU_SURFACE_R32_FLOAT = 28 };
// VK_FORMAT_UNDEFINED for a surface format the library never uses for its shared resources.
VkFormat tu_surface_format_vk(uint32_t surface);

// Resource states (bits), as the wrapper hands its images over.
enum {
  TU_STATE_UNORDERED_ACCESS = 1,
  TU_STATE_COMPUTE_READ = 2,
  TU_STATE_PIXEL_READ = 4,
  TU_STATE_COPY_SRC = 8,
  TU_STATE_COPY_DEST = 16,
  TU_STATE_INDIRECT_ARGUMENT = 32,
  TU_STATE_PRESENT = 64,
  TU_STATE_RENDER_TARGET = 128,
  TU_STATE_DEPTH_ATTACHMENT = 256,
  TU_STATE_DEPTH_READ = 512,
};
enum { TU_RESOURCE_FLAG_UNDEFINED = 2 };  // the contents may be dropped
enum { TU_RESOURCE_USAGE_RENDER_TARGET = 1, TU_RESOURCE_USAGE_UAV = 2 };

struct tu_resource_desc {
  uint32_t surface_format;  // shared resources: TU_SURFACE_*; 0 for an outside image
  VkFormat vk_format;
  uint32_t width, height, mip_levels, layers;
  uint32_t usage;  // TU_RESOURCE_USAGE_* (shared resources) or the Vulkan usage (outside images)
  uint32_t flags;
};
struct tu_resource {
  VkImage image;  // null: absent
  tu_resource_desc desc;
  uint32_t state;
  char name[64];
};
tu_resource_desc tu_image_description(VkImage image, const VkImageCreateInfo *info, uint32_t flags);
tu_resource tu_get_resource(VkImage image, const tu_resource_desc *desc, const char *name, uint32_t state);

struct tu_device_desc {
  VkDevice device;
  VkPhysicalDevice physical_device;
  PFN_vkGetDeviceProcAddr get_device_proc_addr;
};
typedef const tu_device_desc *tu_device;
tu_device tu_get_device(const tu_device_desc *desc);

struct tu_backend_interface;
typedef uint32_t (*tu_create_backend_context_fn)(tu_backend_interface *iface, uint32_t *out_id);
typedef uint32_t (*tu_destroy_backend_context_fn)(tu_backend_interface *iface, uint32_t id);
struct tu_backend_interface {
  tu_device device;
  void *scratch;
  size_t scratch_size;
  uint32_t max_contexts;
  tu_create_backend_context_fn create_backend_context;
  tu_destroy_backend_context_fn destroy_backend_context;
};
size_t tu_scratch_size(VkPhysicalDevice physical_device, uint32_t max_contexts);
uint32_t tu_get_interface(tu_backend_interface *out, tu_device device, void *scratch, size_t scratch_size,
                          uint32_t max_contexts);

enum { TU_MESSAGE_ERROR = 0, TU_MESSAGE_WARNING = 1 };
typedef void (*tu_message_fn)(uint32_t type, const wchar_t *message);

// Context flags: bits 0-6 as the wrapper's create flags; 256 debug checking (messages to `message`).
enum {
  TU_FLAG_HDR = 1,
  TU_FLAG_DISPLAY_RES_MV = 2,
  TU_FLAG_JITTERED_MV = 4,
  TU_FLAG_INVERTED_DEPTH = 8,
  TU_FLAG_INFINITE_DEPTH = 16,
  TU_FLAG_DEBUG = 256,
};
struct tu_context_desc {
  uint32_t flags;
  uint32_t max_render_width, max_render_height;
  uint32_t output_width, output_height;
  tu_backend_interface iface;
  tu_message_fn message;
  uint32_t half_precision;  // blobs with half precision where a pass has it
};
struct tu_context {
  void *impl;
};
uint32_t tu_context_create(tu_context *ctx, const tu_context_desc *desc);

struct tu_shared_resources {
  tu_resource_desc dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
};
uint32_t tu_shared_resource_descriptions(tu_context *ctx, tu_shared_resources *out);
uint32_t tu_gpu_memory_usage(tu_context *ctx, uint64_t *total, uint64_t *aliasable);

struct tu_dispatch_desc {
  VkCommandBuffer command_buffer;
  tu_resource color, depth, motion_vectors, exposure, reactive, transparency, output;
  tu_resource dilated_depth, dilated_motion_vectors, reconstructed_previous_depth;
  float jitter[2], motion_scale[2];
  uint32_t render_width, render_height, output_width, output_height;
  uint32_t sharpening;
  float sharpness, frame_time_ms, pre_exposure;
  uint32_t reset;
  float camera_near, camera_far, camera_fov_y, metres_per_unit;
};
// Records the passes into the command buffer. All images are in the general layout and stay there;
// the library keeps 16 dispatches' worth of descriptor sets and views in turn, so fewer than 16 of its
// dispatches may be in flight on the device at once.
uint32_t tu_context_dispatch(tu_context *ctx, const tu_dispatch_desc *d);
uint32_t tu_context_destroy(tu_context *ctx);

// The permutation word of a pass for context flags (sharpening asked or not).
uint32_t tu_permutation(uint32_t flags, bool sharpening, bool half);

// Benchmarks: a timestamp query pool of four or more queries (VK_NULL_HANDLE: none, as in the program).
// Each dispatch then resets queries 0-3 and writes 0 before its first pass and 1, 2 and 3 after the
// dilate, accumulate and sharpen passes (3 right after 2 without sharpening).
void tu_set_pass_timestamps(VkQueryPool pool);
