// What the renderer and the platform around the HUD stage hold, for the programs that build hud.cpp on its
// own with the shell's camera values (the fuzz target and the ThreadSanitizer run). Include it in exactly
// one file.
#pragma once
#include <cstdint>
#include <ctime>

#include "nvn/vulkan/draw/exec.h"
#include "nvn/vulkan/passes/passes.h"

nvn_state st;
vk_pass_state g_pass;
uint64_t g_present_count;
uint64_t g_preview_cam_present;

uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}
