// The renderer's statistics report (VORN_VK_STATS: two lines every 2 s of executed lists).
// Render thread, under the renderer lock.
#pragma once
#include <atomic>
#include <cstdint>

// Time spent executing lists, and the part of it spent uploading guest data (texture uploads, buffer to
// texture copies and the device vertex cache's refreshes: reading guest memory into staging memory).
extern std::atomic<uint64_t> stat_exec_ns, stat_upload_ns;

// After each executed list, with the frame counter and the time: notes the slowest frame and, with
// VORN_VK_STATS set, reports and resets the counters once more than 2 s passed since the last report.
void vk_stats_after_execute(uint64_t frame, uint64_t now_ns);
