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

static bool make_device(bool fences) {
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo ci = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  if (vkCreateInstance(&ci, nullptr, &g_vk.instance) != VK_SUCCESS) return false;
  uint32_t n = 1;
  if (vkEnumeratePhysicalDevices(g_vk.instance, &n, &g_vk.phys) < 0 || n == 0) return false;
  vkGetPhysicalDeviceProperties(g_vk.phys, &g_vk.props);
  float prio = 1.0f;
  VkDeviceQueueCreateInfo qi = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.timelineSemaphore = VK_TRUE;
  VkDeviceCreateInfo di = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &f12};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  if (vkCreateDevice(g_vk.phys, &di, nullptr, &g_vk.dev) != VK_SUCCESS) return false;
  g_vk.qfam = 0;
  vkGetDeviceQueue(g_vk.dev, 0, 0, &g_vk.queue);
  g_vk.fences = fences;
  g_vk.no_poll = fences;
  if (!fences) {
    g_vk.get_counter = vkGetSemaphoreCounterValue;
    g_vk.wait_semaphores = vkWaitSemaphores;
    VkSemaphoreTypeCreateInfo ti = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    ti.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti};
    if (vkCreateSemaphore(g_vk.dev, &si, nullptr, &g_vk.timeline) != VK_SUCCESS) return false;
  }
  VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  if (vkCreateCommandPool(g_vk.dev, &pi, nullptr, &g_vk.pool) != VK_SUCCESS) return false;
  VmaAllocatorCreateInfo ai = {g_vk.phys, g_vk.dev, g_vk.instance, VK_API_VERSION_1_2};
  return vmaCreateAllocator(&ai, &g_vk.vma) == VK_SUCCESS;
}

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
