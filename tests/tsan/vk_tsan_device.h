// A lavapipe device for the renderer's ThreadSanitizer programs, made without a window into g_vk: the
// queue, a command pool, the allocator and, in the timeline mode, the timeline semaphore.
#pragma once
#include "nvn/vulkan/vk.h"

// Fills g_vk in dependency order, each handle feeding the next call, and returns false at the
// first failure, leaving the handles already made in place. It writes g_vk without a lock, so it
// has to finish before other threads use the renderer.
inline bool make_device(bool fences) {
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo ci = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  if (vkCreateInstance(&ci, nullptr, &g_vk.instance) != VK_SUCCESS) return false;
  uint32_t n = 1;
  // With n = 1 a machine with several devices gives VK_INCOMPLETE, which is positive, so only
  // negative results count as errors and the first device is taken.
  if (vkEnumeratePhysicalDevices(g_vk.instance, &n, &g_vk.phys) < 0 || n == 0) return false;
  vkGetPhysicalDeviceProperties(g_vk.phys, &g_vk.props);
  float prio = 1.0f;
  VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.timelineSemaphore = VK_TRUE;
  VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f12};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  if (vkCreateDevice(g_vk.phys, &di, nullptr, &g_vk.dev) != VK_SUCCESS) return false;
  // Matches the queueFamilyIndex left at zero in qi; the two must change together.
  g_vk.qfam = 0;
  vkGetDeviceQueue(g_vk.dev, 0, 0, &g_vk.queue);
  g_vk.fences = fences;
  g_vk.no_poll = fences;
  // With fences true, the timeline semaphore and both function pointers stay as they were in g_vk.
  if (!fences) {
    g_vk.get_counter = vkGetSemaphoreCounterValue;
    g_vk.wait_semaphores = vkWaitSemaphores;
    VkSemaphoreTypeCreateInfo ti = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
    if (vkCreateSemaphore(g_vk.dev, &si, nullptr, &g_vk.timeline) != VK_SUCCESS) return false;
  }
  VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets a command buffer be reset on its own, without resetting the whole pool.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  if (vkCreateCommandPool(g_vk.dev, &pi, nullptr, &g_vk.pool) != VK_SUCCESS) return false;
  VmaAllocatorCreateInfo ai = {g_vk.phys, g_vk.dev, g_vk.instance, VK_API_VERSION_1_2};
  return vmaCreateAllocator(&ai, &g_vk.vma) == VK_SUCCESS;
}

