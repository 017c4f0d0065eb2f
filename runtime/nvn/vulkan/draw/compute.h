// Compute dispatches of the command lists: one compute entry per compute shader code address, translated
// on first use on the executing thread, its pipeline built on the compile workers, and the dispatch
// recorded outside any render pass. Render thread, under the renderer lock.
#pragma once
#include <atomic>
#include <cstdint>

struct vk_compute;

struct cs_entry {
  uint64_t code;  // guest address of the compute shader code
  vk_compute *compute;
};
enum : uint32_t { CS_TAB_MAX = 256 };
extern cs_entry g_cs_tab[CS_TAB_MAX];
extern uint32_t g_cs_n;

// DispatchCompute of the bound program with x, y, z workgroups.
void dispatch_compute(uint64_t x, uint64_t y, uint64_t z);

extern std::atomic<uint64_t> stat_dispatches;
