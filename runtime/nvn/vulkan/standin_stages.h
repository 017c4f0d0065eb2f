// The stages backend_init runs that later renderer stages and neighbouring subsystems build: each logs
// that it is not built yet.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>

#include "ui/bottom_hud.h"  // the bottom-screen HUD panels: classification, record, flush and discard
#include "ui/second_display.h"  // second_display_apply at start-up

void vk_exec_init();          // the command-list executor's state record
void create_swapchain();      // the swapchain of the window
void vk_end_pass();          // ends the open render pass
void stall_watch_start();     // the stall watchdog thread
void engine_modules_shutdown();  // the engine modules, last loaded first

