// The allocator's choice of memory type against made-up devices: host access needs host-visible memory
// and prefers coherent (and cached for read-back) memory; device buffers prefer device-local memory.
#include <gtest/gtest.h>

#include "nvn/vulkan/device/vk_alloc.h"

namespace {

const VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                            HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

VkPhysicalDeviceMemoryProperties device_of(std::initializer_list<VkMemoryPropertyFlags> types) {
  VkPhysicalDeviceMemoryProperties p = {};
  for (VkMemoryPropertyFlags f : types) p.memoryTypes[p.memoryTypeCount++] = {f, 0};
  p.memoryHeapCount = 1;
  return p;
}

TEST(VkAlloc, PicksTheMemoryTypeForTheUse) {
  const uint32_t seq = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  const uint32_t rnd = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT | VMA_ALLOCATION_CREATE_MAPPED_BIT;
  // A discrete GPU: device-only, host coherent, host cached.
  VkPhysicalDeviceMemoryProperties gpu = device_of({DL, HV | HC, HV | HC | CA});
  // Lavapipe: one type that is everything.
  VkPhysicalDeviceMemoryProperties cpu = device_of({DL | HV | HC | CA});
  // A device whose only host type is not coherent.
  VkPhysicalDeviceMemoryProperties odd = device_of({DL, HV | CA});
  struct row {
    const VkPhysicalDeviceMemoryProperties *dev;
    uint32_t bits, flags;
    VmaMemoryUsage usage;
    int type;
  } rows[] = {
      {&gpu, 0x7, 0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE, 0},
      {&gpu, 0x7, seq, VMA_MEMORY_USAGE_AUTO, 1},
      {&gpu, 0x7, rnd, VMA_MEMORY_USAGE_AUTO, 2},
      {&gpu, 0x1, seq, VMA_MEMORY_USAGE_AUTO, -1},  // the buffer allows only device memory
      {&gpu, 0x6, 0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE, 1},
      {&cpu, 0x1, seq, VMA_MEMORY_USAGE_AUTO, 0},
      {&cpu, 0x1, 0, VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE, 0},
      {&odd, 0x3, seq, VMA_MEMORY_USAGE_AUTO, 1},
  };
  for (const row &r : rows)
    EXPECT_EQ(vk_alloc_pick_type(r.dev, r.bits, r.flags, r.usage), r.type) << r.bits << " " << r.flags;
}

}  // namespace
