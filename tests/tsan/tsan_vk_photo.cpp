// The quest photo under ThreadSanitizer: a game thread asks for photos while a present thread advances
// the frame counter and the render thread waits for builds that compile workers finish.
#include <cstdarg>
#include <cstdio>
#include <thread>
#include <time.h>

#include "core/contract.h"
#include "nvn/vulkan/shaders/shader_jobs.h"

static std::atomic<uint64_t> frames;
static std::atomic<int> lines;
uint64_t vk_frame_counter() { return frames.load(); }
void log_printf(const char *, ...) { lines++; }
uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

int main() {
  std::atomic<bool> done{false};
  std::thread game([&] {
    while (!done.load()) backend_photo_requested();
  });
  std::thread present([&] {
    while (!done.load()) {
      frames++;
      std::this_thread::yield();
    }
  });
  for (int k = 0; k < 200; k++) {
    static std::atomic<int> status[200];
    enqueue(compile_q, JOB_COMPILE_WORKERS, false, [](void *s) { set_status(*(std::atomic<int> *)s, 1); }, &status[k]);
    // Pending or not, the worker sets it within the minute.
    if (!await_build(status[k], &status[k], 60000000000ull, frames.load())) return 1;
  }
  done = true;
  game.join();
  present.join();
  if (lines.load() < 1) return 2;
  puts("ok");
  return 0;
}
