// What the device, queue and sync calls offer the renderer and the window calls.
#pragma once
#include <atomic>
#include <cstdint>

#include "nvn/nvn_records.h"

// The process-wide device settings, read by the renderer when it draws, presents and prepares shaders.
uint32_t nvn_window_origin();
uint32_t nvn_depth_mode();
// For the renderer's command-buffer fence: finds (or creates) the sync record of the guest sync object,
// marks it fenced and stores the sequence number.
void nvn_sync_set_seq(uint32_t object, uint64_t seq);

uint32_t nvn_device_integer(uint32_t key);
// Counter-report ticks (614.4 MHz) to nanoseconds, floor(t x 625 / 384) with a 128-bit intermediate.
uint64_t nvn_ticks_to_ns(uint64_t ticks);
// The sync record behind a guest sync object, created zero-filled when the object holds 0; null (logged
// once per `told`) when the object holds something that is no live sync record.
nvn_sync *nvn_sync_find_or_create(uint32_t object, const char *function, std::atomic<bool> *told);
#define NVN_SYNC(object)                                                    \
  ([](uint32_t object_, const char *function_) {                            \
    static std::atomic<bool> told_;                                         \
    return nvn_sync_find_or_create(object_, function_, &told_);             \
  }(object, NVN_FUNCTION_NAME))
