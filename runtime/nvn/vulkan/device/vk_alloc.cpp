// The renderer's allocator: one VkDeviceMemory per resource, host-visible memory mapped once at creation
// and kept mapped. Resources are few and long-lived, so the driver's own allocator is the sub-allocator.
#include "nvn/vulkan/device/vk_alloc.h"

#include <cstdlib>
#include <new>

// Gives a buffer or image its own VkDeviceMemory and keeps what is needed to flush, invalidate and
// free it later. A create call makes the handle, asks Vulkan for its memory requirements, lets
// vk_alloc_pick_type choose a type, allocates and, on request, maps the memory, then binds it at
// offset 0. Nothing here waits for the GPU, so a caller must know that the GPU is done with a
// resource before destroying it.
struct vk_allocator {
  VkDevice dev;
  VkPhysicalDeviceMemoryProperties mem;
  VkDeviceSize atom;  // nonCoherentAtomSize
};

struct vk_allocation {
  VkDeviceMemory mem;
  VkDeviceSize size;
  // Null unless mapping was requested; otherwise valid until release.
  void *mapped;
  uint32_t type;
  bool coherent;
};

VkResult vmaCreateAllocator(const VmaAllocatorCreateInfo *info, VmaAllocator *out) {
  vk_allocator *a = new (std::nothrow) vk_allocator{};
  if (!a) return VK_ERROR_OUT_OF_HOST_MEMORY;
  a->dev = info->device;
  vkGetPhysicalDeviceMemoryProperties(info->physicalDevice, &a->mem);
  VkPhysicalDeviceProperties p;
  vkGetPhysicalDeviceProperties(info->physicalDevice, &p);
  // atom_range divides by this value, so a reported 0 becomes 1.
  a->atom = p.limits.nonCoherentAtomSize ? p.limits.nonCoherentAtomSize : 1;
  *out = a;
  return VK_SUCCESS;
}

// Best type for the use: every required flag, then as many wanted flags as possible; -1 when none fits.
int vk_alloc_pick_type(const VkPhysicalDeviceMemoryProperties *props, uint32_t type_bits, uint32_t flags,
                       VmaMemoryUsage usage) {
  // Any one of these flags means CPU access, which makes host-visible memory a requirement.
  bool host = (flags & (VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT |
                        VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT)) != 0;
  VkMemoryPropertyFlags need = host ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : 0;
  VkMemoryPropertyFlags want = 0;
  // Coherence is only a preference, so a non-coherent type can be chosen; CPU writes to it then
  // need vmaFlushAllocation.
  if (host) want |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  if (flags & VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT) want |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  if (!host || usage == VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE) want |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  int best = -1, best_score = -1;
  for (uint32_t i = 0; i < props->memoryTypeCount; i++) {
    if (!(type_bits & (1u << i))) continue;
    VkMemoryPropertyFlags f = props->memoryTypes[i].propertyFlags;
    if ((f & need) != need) continue;
    // For random host access a visible and coherent type scores 1, and one that is also cached
    // scores 2 and wins. On equal scores the lower index stays, since only a higher score replaces
    // it.
    int score = __builtin_popcount(f & want);
    if (score > best_score) {
      best = (int)i;
      best_score = score;
    }
  }
  return best;
}

// On failure the record and any memory obtained are freed and the output is left untouched. On
// success the caller owns the record until it goes to release.
static VkResult allocate(VmaAllocator a, const VkMemoryRequirements &req, const VmaAllocationCreateInfo *ai,
                         VmaAllocation *out, VmaAllocationInfo *info) {
  int type = vk_alloc_pick_type(&a->mem, req.memoryTypeBits, ai->flags, ai->usage);
  if (type < 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  vk_allocation *m = new (std::nothrow) vk_allocation{};
  if (!m) return VK_ERROR_OUT_OF_HOST_MEMORY;
  VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mi.allocationSize = req.size;
  mi.memoryTypeIndex = (uint32_t)type;
  VkResult r = vkAllocateMemory(a->dev, &mi, nullptr, &m->mem);
  if (r != VK_SUCCESS) {
    delete m;
    return r;
  }
  m->size = req.size;
  m->type = (uint32_t)type;
  VkMemoryPropertyFlags f = a->mem.memoryTypes[type].propertyFlags;
  m->coherent = (f & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  if ((ai->flags & VMA_ALLOCATION_CREATE_MAPPED_BIT) && (f & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
    // The whole memory is mapped here once, so later users share this pointer and need no map
    // calls of their own.
    r = vkMapMemory(a->dev, m->mem, 0, VK_WHOLE_SIZE, 0, &m->mapped);
    if (r != VK_SUCCESS) {
      vkFreeMemory(a->dev, m->mem, nullptr);
      delete m;
      return r;
    }
  }
  *out = m;
  if (info) vmaGetAllocationInfo(a, m, info);
  return VK_SUCCESS;
}

VkResult vmaCreateBuffer(VmaAllocator a, const VkBufferCreateInfo *bi, const VmaAllocationCreateInfo *ai,
                         VkBuffer *buf, VmaAllocation *mem, VmaAllocationInfo *info) {
  // The handle comes first because memory requirements can be queried only from an existing
  // buffer.
  VkResult r = vkCreateBuffer(a->dev, bi, nullptr, buf);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(a->dev, *buf, &req);
  r = allocate(a, req, ai, mem, info);
  if (r == VK_SUCCESS) r = vkBindBufferMemory(a->dev, *buf, (*mem)->mem, 0);
  if (r != VK_SUCCESS) {
    vkDestroyBuffer(a->dev, *buf, nullptr);
    *buf = VK_NULL_HANDLE;
  }
  return r;
}

VkResult vmaCreateImage(VmaAllocator a, const VkImageCreateInfo *ii, const VmaAllocationCreateInfo *ai,
                        VkImage *image, VmaAllocation *mem, VmaAllocationInfo *info) {
  VkResult r = vkCreateImage(a->dev, ii, nullptr, image);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(a->dev, *image, &req);
  r = allocate(a, req, ai, mem, info);
  if (r == VK_SUCCESS) r = vkBindImageMemory(a->dev, *image, (*mem)->mem, 0);
  if (r != VK_SUCCESS) {
    vkDestroyImage(a->dev, *image, nullptr);
    *image = VK_NULL_HANDLE;
  }
  return r;
}

// Frees the memory and the record, so the handle is dead afterwards; null is accepted and does
// nothing.
static void release(VmaAllocator a, VmaAllocation m) {
  if (!m) return;
  if (m->mapped) vkUnmapMemory(a->dev, m->mem);
  vkFreeMemory(a->dev, m->mem, nullptr);
  delete m;
}

void vmaDestroyBuffer(VmaAllocator a, VkBuffer buf, VmaAllocation mem) {
  if (buf) vkDestroyBuffer(a->dev, buf, nullptr);
  release(a, mem);
}

void vmaDestroyImage(VmaAllocator a, VkImage image, VmaAllocation mem) {
  if (image) vkDestroyImage(a->dev, image, nullptr);
  release(a, mem);
}

void vmaGetAllocationInfo(VmaAllocator, VmaAllocation m, VmaAllocationInfo *info) {
  info->deviceMemory = m->mem;
  // Zero because the resource has the VkDeviceMemory to itself.
  info->offset = 0;
  info->size = m->size;
  info->pMappedData = m->mapped;
  info->memoryType = m->type;
}

// Widens a range to whole atoms, as Vulkan requires for non-coherent memory. With an atom of 64
// and 1000 bytes of memory, offset 100 and size 50 become offset 64 and size 128.
static VkMappedMemoryRange atom_range(VmaAllocator a, VmaAllocation m, VkDeviceSize offset, VkDeviceSize size) {
  VkMappedMemoryRange r = {VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
  r.memory = m->mem;
  // VK_WHOLE_SIZE is tested first because adding an offset to it would wrap round.
  VkDeviceSize end = size == VK_WHOLE_SIZE || offset + size > m->size ? m->size : offset + size;
  r.offset = offset / a->atom * a->atom;
  VkDeviceSize up = (end + a->atom - 1) / a->atom * a->atom;
  // Rounding up can pass the end of the memory: in those 1000 bytes an end of 990 becomes 1024, so
  // the range runs to the end of the mapping instead.
  r.size = up > m->size ? VK_WHOLE_SIZE : up - r.offset;
  return r;
}

// Belongs after the CPU writes and before the submission that reads them.
VkResult vmaFlushAllocation(VmaAllocator a, VmaAllocation m, VkDeviceSize offset, VkDeviceSize size) {
  if (m->coherent || !m->mapped) return VK_SUCCESS;
  VkMappedMemoryRange r = atom_range(a, m, offset, size);
  return vkFlushMappedMemoryRanges(a->dev, 1, &r);
}

// Belongs after the GPU has finished writing and before the CPU reads, which could otherwise see
// stale cache contents.
VkResult vmaInvalidateAllocation(VmaAllocator a, VmaAllocation m, VkDeviceSize offset, VkDeviceSize size) {
  if (m->coherent || !m->mapped) return VK_SUCCESS;
  VkMappedMemoryRange r = atom_range(a, m, offset, size);
  return vkInvalidateMappedMemoryRanges(a->dev, 1, &r);
}
