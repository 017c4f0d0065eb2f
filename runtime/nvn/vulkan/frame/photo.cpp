// The quest photo: a patched point of the game calls this as it takes a photo, so that the pictures of
// the next frames are drawn whole instead of with the draws whose shaders are still building (the
// shader wait raises its bound while `photo_until` lies ahead, shader_jobs.cpp).
#include "core/contract.h"
#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "shell/log.h"

enum : uint64_t { PHOTO_FRAMES = 8 };

void backend_photo_requested(void) {
  uint64_t frame = vk_frame_counter();
  uint64_t before = photo_until.exchange(frame + PHOTO_FRAMES);
  if (!photo_pending(before, frame))
    log_printf("[vk] quest photo requested (frame %llu): draws wait for their shaders until it is taken\n",
               (unsigned long long)frame);
}
