// The renderer's start-up choices that need no device: the GPU score and the MSAA sample counts.
#pragma once
#include <climits>
#include <cstdint>

enum { VK_SCORE_NONE = INT_MIN };  // a device below Vulkan 1.1 is never scored

// Score of device `index` of the given API version, VkPhysicalDeviceType and name; `preferred` is the
// VORN_GPU index (-1 for none). The highest score wins, the earlier device on a tie.
int vk_device_score(uint32_t api_version, int type, const char *name, uint32_t index, long preferred);
// The sample count render targets start with: the configured count halved until `supported` (a mask
// of 2, 4 and 8) has it; 1 when none is.
uint32_t vk_msaa_start(int configured, uint32_t supported);
// vk_set_msaa's choice: 8, 4 or 2 when supported and n reaches it, else 1.
uint32_t vk_msaa_pick(int n, uint32_t supported);
// The next count of the cycle 1, 2, 4, 8, 1 over the supported counts.
uint32_t vk_msaa_next(uint32_t current, uint32_t supported);
