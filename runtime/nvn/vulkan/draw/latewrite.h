// The late-write check of guest vertex data (VORN_LATE_WRITES): notes taken by the draw path as it copies
// small vertex ranges, compared with guest memory at each present (vk_latewrite_frame, in vk.h).
#pragma once
#include <cstdint>

bool vk_latewrite_on();
// Notes a copied range of at most 512 bytes at guest address `addr` (the draw path has checked it lies
// in guest memory); at most 4,096 a frame.
void vk_latewrite_note(uint32_t addr, uint32_t len, uint32_t stride, uint32_t count, uint64_t prog, float vp_y,
                       bool depth_only);
