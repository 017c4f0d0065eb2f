// The stall watchdog: a thread that reports when the renderer hangs in a window call or when no frame
// has been presented for 10 s. It only reports; it never acts on a stall.
#pragma once
#include <cstddef>
#include <cstdint>

// What the watchdog remembers between its looks.
struct stall_watch_state {
  uint64_t last_change;    // clock when the frame count last changed
  uint64_t frames_seen;    // the frame count then
  uint64_t reported_seq;   // the window call already reported as stuck
  uint8_t stalled;         // a missing-frames report is standing
};

// One look at the renderer at clock `now` (ns), with the frame count and the window call in progress
// (step 0 none, its sequence number and start time) as read without locks.
void stall_check(stall_watch_state *st, uint64_t now, uint64_t frames, uint32_t step, uint64_t seq, uint64_t t0);

// "swapchain WxH <mode>; window <mode>, focused|not focused[, minimised]" into buf (at most cap-1 bytes).
void window_state(char *buf, size_t cap);
