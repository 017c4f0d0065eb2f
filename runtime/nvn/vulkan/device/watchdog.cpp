// The stall watchdog. A hang inside the driver or the window system shows up here as a window call that
// has not returned; a game that stops presenting without being in one shows up as missing frames, and
// whether the renderer lock is held then tells a deadlock on our side from a guest that stopped drawing.
#include "nvn/vulkan/device/watchdog.h"

#include <SDL.h>

#include <cstdio>
#include <thread>

#include "nvn/vulkan/frame/present.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/ui.h"

static const uint64_t k_stuck_ns = 4999999999ull;
static const uint64_t k_no_frame_ns = 10000000000ull;

void window_state(char *buf, size_t cap) {
  SDL_Window *w = ui_window();
  uint32_t flags = w ? SDL_GetWindowFlags(w) : 0;
  const char *mode = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP ? "borderless"
                     : (flags & SDL_WINDOW_FULLSCREEN)                                       ? "exclusive full screen"
                                                                                               : "windowed";
  snprintf(buf, cap, "swapchain %ux%u %s; window %s, %s%s", g_vk.width, g_vk.height, vk_present_name(), mode,
           (flags & SDL_WINDOW_INPUT_FOCUS) ? "focused" : "not focused", (flags & SDL_WINDOW_MINIMIZED) ? ", minimised" : "");
}

void stall_check(stall_watch_state *st, uint64_t now, uint64_t frames, uint32_t step, uint64_t seq, uint64_t t0) {
  char ws[200];
  if (step && seq != st->reported_seq && now > t0 && now - t0 > k_stuck_ns) {
    window_state(ws, sizeof ws);
    log_printf("[vk] stuck %.0f s %s: %s\n", (now - t0) / 1e9, step_name(step), ws);
    st->reported_seq = seq;
  }
  if (frames != st->frames_seen) {
    if (st->stalled) log_printf("[vk] frames again after %.1f s\n", (now - st->last_change) / 1e9);
    st->frames_seen = frames;
    st->last_change = now;
    st->stalled = 0;
    return;
  }
  if (frames && !step && !st->stalled && now - st->last_change >= k_no_frame_ns) {
    // Only a try: the watchdog must never wait on the lock it is reporting about.
    bool free_now = vk_try_lock();
    if (free_now) vk_unlock();
    window_state(ws, sizeof ws);
    log_printf("[vk] no frame for 10 s, not in a window call (renderer lock %s): %s\n", free_now ? "free" : "held", ws);
    st->stalled = 1;
  }
}

static void stall_watch() {
  stall_watch_state st = {plat_now_ns(), vk_frame_counter(), 0, 0};
  while (!vk_exiting()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (vk_exiting()) break;
    stall_check(&st, plat_now_ns(), vk_frame_counter(), step_now.load(std::memory_order_acquire),
                step_seq.load(std::memory_order_relaxed), step_t0.load(std::memory_order_relaxed));
  }
}

void stall_watch_start() {
  try {
    std::thread(stall_watch).detach();
  } catch (...) {
    // Without the watchdog the renderer runs as before; it only reports.
  }
}
