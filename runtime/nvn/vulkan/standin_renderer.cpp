// The renderer's entry points, stages and frame words that later renderer stages build, and what
// backend_init and its exit path use of the engine modules and the bottom-screen HUD until they are
// built. Each call logs that it is not built yet, so the start-up order can be read from the log.
#include <cstring>

#include "nvn/vulkan/renderer.h"
#include "nvn/vulkan/passes.h"
#include "nvn/vulkan/standin_stages.h"
#include "shell/log.h"

uint64_t g_present_count;          // stand-in until the present stage lands
uint64_t g_preview_cam_present;    // stand-in until the present stage lands

void engine_modules_shutdown() { log_standin("engine_modules_shutdown"); }
int bottom_hud_test_init() {
  log_standin("bottom_hud_test_init");
  return 0;
}
void second_display_apply() { log_standin("second_display_apply"); }

// The graphics API's entries into the later stages.
void backend_pool_written(uint64_t, uint64_t) {}


// The bottom-screen HUD and menu learning until they are built: off, nothing collected.
uint8_t g_bottom_hud_on;
int32_t bottom_hud_group(float, float, float) { return -1; }
// It keeps the last record it was handed, and counts them, for the renderer's tests.
uint8_t bottom_hud_standin_last[416];
uint32_t bottom_hud_standin_count;
void bottom_hud_record(const void *record) {
  memcpy(bottom_hud_standin_last, record, sizeof bottom_hud_standin_last);
  bottom_hud_standin_count++;
}
int bottom_hud_flush(VkCommandBuffer, VkRenderPass, const VkFormat *, uint32_t, VkFormat, uint32_t, uint64_t) {
  return 0;
}
void bottom_hud_discard() {}
void menulearn_piece(const float *) {}
void menulearn_piece_final(const void *) {}
