// A small memory allocator with the call shapes of the Vulkan Memory Allocator, which this platform does
// not ship: one dedicated allocation per buffer or image, host-visible memory mapped for its whole life.
// Enough for the renderer's few long-lived resources (transient chunks, read-back, images, vertex cache).
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

// Vulkan records are written as {sType} with the rest zero, as the API intends (every renderer file
// includes this header).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct vk_allocator;
struct vk_allocation;
typedef vk_allocator *VmaAllocator;
typedef vk_allocation *VmaAllocation;

enum VmaMemoryUsage { VMA_MEMORY_USAGE_AUTO = 7, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE = 8 };
enum {
  VMA_ALLOCATION_CREATE_MAPPED_BIT = 0x4,
  VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT = 0x400,
  VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT = 0x800,
};

struct VmaAllocatorCreateInfo {
  VkPhysicalDevice physicalDevice;
  VkDevice device;
  VkInstance instance;
  uint32_t vulkanApiVersion;
};
struct VmaAllocationCreateInfo {
  uint32_t flags;
  VmaMemoryUsage usage;
};
struct VmaAllocationInfo {
  VkDeviceMemory deviceMemory;
  VkDeviceSize offset;
  VkDeviceSize size;
  void *pMappedData;
  uint32_t memoryType;
};

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo *info, VmaAllocator *out);
VkResult vmaCreateBuffer(VmaAllocator a, const VkBufferCreateInfo *bi, const VmaAllocationCreateInfo *ai,
                         VkBuffer *buf, VmaAllocation *mem, VmaAllocationInfo *info);
VkResult vmaCreateImage(VmaAllocator a, const VkImageCreateInfo *ii, const VmaAllocationCreateInfo *ai,
                        VkImage *image, VmaAllocation *mem, VmaAllocationInfo *info);
void vmaDestroyBuffer(VmaAllocator a, VkBuffer buf, VmaAllocation mem);
void vmaDestroyImage(VmaAllocator a, VkImage image, VmaAllocation mem);
void vmaGetAllocationInfo(VmaAllocator a, VmaAllocation mem, VmaAllocationInfo *info);
// Make host writes visible to the device, and device writes visible to the host, on memory that is not
// coherent (ranges are widened to nonCoherentAtomSize); nothing to do on coherent memory.
VkResult vmaFlushAllocation(VmaAllocator a, VmaAllocation mem, VkDeviceSize offset, VkDeviceSize size);
VkResult vmaInvalidateAllocation(VmaAllocator a, VmaAllocation mem, VkDeviceSize offset, VkDeviceSize size);
// Pick a memory type: exposed so the choice can be tested against made-up memory properties.
int vk_alloc_pick_type(const VkPhysicalDeviceMemoryProperties *props, uint32_t type_bits, uint32_t flags,
                       VmaMemoryUsage usage);
