// GPU scoring and the MSAA sample-count rules of the renderer's start-up, apart from the device so that
// they can be checked against any made-up device.
#include "nvn/vulkan/device/device_choice.h"

#include <cstring>
#include <vulkan/vulkan.h>

int vk_device_score(uint32_t api_version, int type, const char *name, uint32_t index, long preferred) {
  if (api_version < VK_API_VERSION_1_1) return VK_SCORE_NONE;
  if (preferred >= 0 && (long)index == preferred) return 100;
  int s = type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 3 : type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2 : 1;
  if (api_version < VK_API_VERSION_1_2) s -= 3;
  if (strncmp(name, "Microsoft Direct3D12", 20) == 0) s -= 4;  // a translation layer over Direct3D
  return s;
}

uint32_t vk_msaa_start(int configured, uint32_t supported) {
  for (int n = configured; n > 1; n >>= 1)
    if ((n == 2 || n == 4 || n == 8) && (supported & (uint32_t)n)) return (uint32_t)n;
  return 1;
}

uint32_t vk_msaa_pick(int n, uint32_t supported) {
  if ((supported & 8) && n >= 8) return 8;
  if ((supported & 4) && n >= 4) return 4;
  if ((supported & 2) && n >= 2) return 2;
  return 1;
}

uint32_t vk_msaa_next(uint32_t current, uint32_t supported) {
  uint32_t n = current;
  for (int i = 0; i < 4; i++) {
    n = n >= 8 ? 1 : n * 2;
    if (n == 1 || (supported & n)) return n;
  }
  return 1;
}
