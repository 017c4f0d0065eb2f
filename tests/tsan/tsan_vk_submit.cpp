// Submissions on lavapipe with the graphics API's fence, wait and finish calls running on other threads
// at the same time, as guest threads call them outside the renderer lock: in the timeline mode and in
// the fence mode with the fence thread. The device is made here without a window; the few neighbours
// submit.cpp calls are small stand-ins below.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "core/exit.h"
#include "nvn/vulkan/standin_stages.h"
#include "nvn/vulkan/vk.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "tsan/vk_tsan_device.h"

vk_state g_vk;
static std::mutex s_lock;

void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
void rt_fatal_trace() { _exit(20); }
void vk_fail(const char *call, int result, const char *, int line) {
  fprintf(stderr, "FATAL: %s failed: %d (line %d)\n", call, result, line);
  _exit(20);
}
uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}
bool vk_exiting() { return false; }
void vk_lock() { s_lock.lock(); }
void vk_unlock() { s_lock.unlock(); }
void vk_end_pass() {}
void gp_submission(int, VkCommandBuffer) {}  // no profile runs here
void vk_collect_dead() {}

static int run(bool fences) {
  if (!make_device(fences)) {
    fprintf(stderr, "no lavapipe device\n");
    return 2;
  }
  const int SUBMITS = 300;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> guests;
  for (int t = 0; t < 3; t++)
    guests.emplace_back([&, t] {
      while (!done) {
        uint64_t f = renderer_fence_seq();
        if (t == 0) renderer_wait_seq(f);
        else if (t == 1) renderer_sync();
        else if (vk_completed_seq() > vk_pending_seq()) bad++;
      }
    });
  for (int i = 0; i < SUBMITS; i++) {
    vk_lock();
    vk_span s = vk_transient(256, 16);
    vkCmdFillBuffer(vk_cmd(), s.buf, s.offset, 256, (uint32_t)i);
    vk_submit_extra(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vk_unlock();
  }
  renderer_sync();
  done = true;
  for (std::thread &t : guests) t.join();
  if (vk_completed_seq() < (uint64_t)SUBMITS && !fences) bad++;
  return bad ? 1 : 0;
}

int main() {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  for (bool fences : {false, true}) {
    pid_t pid = fork();
    if (pid == 0) _exit(run(fences));
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      fprintf(stderr, "%s mode failed (status %d)\n", fences ? "fence" : "timeline", st);
      return 1;
    }
  }
  return 0;
}
