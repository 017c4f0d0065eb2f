// The stages backend_init runs that later renderer stages and neighbouring subsystems build: each logs
// that it is not built yet.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

void vk_exec_init();          // the command-list executor's state record
void create_swapchain();      // the swapchain of the window
void vk_end_pass();          // ends the open render pass
void stall_watch_start();     // the stall watchdog thread
void engine_modules_shutdown();  // the engine modules, last loaded first
int bottom_hud_test_init();   // 1 when a bottom-HUD test was started
void second_display_apply();  // asks the second display to apply its settings again

// The bottom-screen HUD panels and menu learning, as the renderer uses them.
extern uint8_t g_bottom_hud_on;
// Index of the placed panel piece that holds (x, y) at layer z, or -1.
int32_t bottom_hud_group(float z, float x, float y);
// Copies one 416-byte bottom HUD record into the pass's list for the panels.
void bottom_hud_record(const void *record);
// At the end of a game pass: draws the pieces collected in it; nonzero when it recorded a pass.
int bottom_hud_flush(VkCommandBuffer cb, VkRenderPass rp, const VkFormat *formats, uint32_t count, VkFormat depth,
                     uint32_t samples, uint64_t submission);
void bottom_hud_discard();
// The renderer's report of one 2D piece (its 16-float transform in guest memory), then of the block it bound.
void menulearn_piece(const float *matrix);
void menulearn_piece_final(const void *record);
