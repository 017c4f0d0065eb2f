// Stand-ins for the renderer's shared frame words and for the entries the graphics API calls, until the
// renderer lands.
#include "nvn/vulkan/renderer.h"
#include "shell/log.h"

uint64_t g_present_count;          // stand-in until renderer lands
float g_preview_box_aspect[4];     // stand-in until renderer lands
uint64_t g_preview_box_present[4]; // stand-in until renderer lands
uint64_t g_preview_cam_present;    // stand-in until renderer lands

// Nothing is executed or presented, and every submission counts as complete.

void backend_execute(uint64_t) {
  if (LOG_FIRST_TIME()) log_standin("backend_execute");
}
void backend_present(void *) {
  if (LOG_FIRST_TIME()) log_standin("backend_present");
}
void backend_pool_written(uint64_t, uint64_t) {}
void renderer_sync() {}
uint64_t renderer_fence_seq() { return 0; }
void renderer_wait_seq(uint64_t) {}
// No images or programs are made, so a finalized texture and a new program leave nothing to update.
void backend_texture_destroyed(void *) {}
void backend_program_created(void *) {}
