// The stages backend_init runs that later renderer stages and neighbouring subsystems build: each logs
// that it is not built yet.
#pragma once

void vk_exec_init();          // the command-list executor's state record
void vk_fsr_init();           // the upscaler
void create_swapchain();      // the swapchain of the window
void vk_end_pass();          // ends the open render pass
void stall_watch_start();     // the stall watchdog thread
void engine_modules_shutdown();  // the engine modules, last loaded first
int bottom_hud_test_init();   // 1 when a bottom-HUD test was started
void second_display_apply();  // asks the second display to apply its settings again
