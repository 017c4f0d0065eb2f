// Display, layers and vsync: host replacements of the game's display and graphics-driver set-up functions,
// the vsync event with its pacing thread, and the frame-rate value written into the game.
#pragma once
#include <atomic>
#include <cstdint>

enum : uint32_t {
  VI_FRAME_TIMING_PTR = 0x2326764,  // the game's pointer to its frame-timing object
  VI_FRAME_RATE_OFFSET = 0x3C,      // the object's frame-rate float
  VI_HEAP_START = 0x8000000,
  VI_HEAP_END = 0xA8000000,
};

extern std::atomic<uint64_t> g_vsync_count;
extern uint32_t g_native_window;

// The configured frame rate, also written into the game's frame-rate value when its pointer is valid
// (and the value differs). The renderer's present step calls it every frame.
float vi_apply_framerate();
// The readable vsync handle, 0 before the event exists.
uint32_t vi_vsync_handle();
// Makes the vsync event and starts its thread, once.
void vi_vsync_start();
// The pacing period for a frame rate: 1 s / max(rate, 60), a NaN rate counting as 60.
uint64_t vi_vsync_period_ns(float rate);
