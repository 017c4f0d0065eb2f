// The windowed runner's read-back of the upscaler's object motion: VORN_RUNNER_VELOCITY=<present> reads
// back the upscaler's object velocity (img_vel) against its camera motion (img_mv) at the end of that
// present and logs them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvn/vulkan/fsr/fsr.h"
#include "nvn/vulkan/textures/textures.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"

namespace {

uint64_t velocity_at;

std::vector<uint8_t> read_image(const vk_image *im, uint32_t texel_bytes) {
  VkCommandBuffer cb = vk_cmd();
  vk_full_barrier(cb);
  uint64_t size = (uint64_t)im->width * im->height * texel_bytes;
  vk_span rb = vk_readback(size);
  VkBufferImageCopy c = {};
  c.bufferOffset = rb.offset;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {im->width, im->height, 1};
  vkCmdCopyImageToBuffer(cb, im->image, VK_IMAGE_LAYOUT_GENERAL, rb.buf, 1, &c);
  vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
  renderer_sync();
  return std::vector<uint8_t>(rb.ptr, rb.ptr + size);
}

float half(uint16_t h) {
  int e = (h >> 10) & 31, m = h & 1023;
  float v = e == 0 ? std::ldexp((float)m, -24) : e == 31 ? INFINITY : std::ldexp((float)(m | 1024), e - 25);
  return h & 0x8000 ? -v : v;
}

// The texels with object vectors: those more than half a pixel from the camera's motion (moving
// objects) with their mean and range, and how far the others are from it on average.
void log_velocity(uint64_t present) {
  fsr_own_images own = fsr_images();
  if (!own.vel || !own.vel->image) return;
  std::vector<uint8_t> vel = read_image(own.vel, 8), mv = read_image(own.mv, 8);
  uint32_t with = 0, moving = 0;
  double sx = 0, sy = 0, rest = 0, lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
  for (size_t i = 0; i < (size_t)own.vel->width * own.vel->height; i++) {
    uint16_t v[4];
    float m[2];
    memcpy(v, &vel[i * 8], 8);
    memcpy(m, &mv[i * 8], 8);
    if (!(half(v[2]) > 0.5f)) continue;
    with++;
    float x = half(v[0]), y = half(v[1]);
    double d = std::hypot(x - m[0], y - m[1]);
    if (d <= 0.5) {
      rest += d;
      continue;
    }
    moving++;
    sx += x, sy += y;
    lo[0] = std::fmin(lo[0], x), hi[0] = std::fmax(hi[0], x), lo[1] = std::fmin(lo[1], y), hi[1] = std::fmax(hi[1], y);
  }
  double n = moving ? moving : 1;
  log_printf("[runner] img_vel at present %llu: %u texels with object vectors, %u moving against the camera (> 0.5 px): "
             "mean (%.3f, %.3f), x %.3f..%.3f, y %.3f..%.3f; the others %.4f px from the camera's on average\n",
             (unsigned long long)present, with, moving, sx / n, sy / n, moving ? lo[0] : 0, moving ? hi[0] : 0,
             moving ? lo[1] : 0, moving ? hi[1] : 0, with > moving ? rest / (with - moving) : 0.0);
}

void at_present(uint64_t present) {
  if (present == velocity_at) log_velocity(present);
}

}  // namespace

void runner_velocity_from_env() {
  const char *at = getenv("VORN_RUNNER_VELOCITY");
  velocity_at = at ? strtoull(at, nullptr, 10) : 0;
  if (velocity_at) g_fsr_present_observer = at_present;
}
