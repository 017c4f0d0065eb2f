// Screenshots. Requests are written by the input thread, the debug channel and plugins while the
// presenting thread takes them, so the request strings live behind a lock: a path is never read half
// written. The PNG is written on a detached thread so the frame does not wait for the encoder.
#include "nvn/vulkan/frame/shots.h"

#include <pthread.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "shell/log.h"

static std::mutex s_request_lock;
static char g_shot_request[256];  // file name under shots/, empty when none
static char g_burst_name[256];
static int g_burst_left, g_burst_index;

bool shot_name_ok(const char *name) {
  size_t n = name ? strnlen(name, 256) : 0;
  return n > 0 && n < 200 && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

static bool refuse(const char *name) {
  log_printf("[vk] screenshot name refused (a file name without '/', '\\' or '..' is needed): %.80s\n", name ? name : "(null)");
  return false;
}

bool vk_request_shot(const char *name) {
  if (!shot_name_ok(name)) return refuse(name);
  std::lock_guard<std::mutex> g(s_request_lock);
  snprintf(g_shot_request, sizeof g_shot_request, "%s", name);
  return true;
}

bool vk_request_burst(const char *name, int count) {
  if (!shot_name_ok(name)) return refuse(name);
  std::lock_guard<std::mutex> g(s_request_lock);
  snprintf(g_burst_name, sizeof g_burst_name, "%s", name);
  g_burst_left = count > 0 ? count : 0;
  g_burst_index = 0;
  return true;
}

// VORN_SHOT_AT: comma-separated decimal frame numbers, read once.
static bool shot_at(uint64_t frame) {
  enum { MAX_FRAMES = 64 };
  static uint64_t frames[MAX_FRAMES];
  static int n = [] {
    int count = 0;
    const char *s = getenv("VORN_SHOT_AT");
    while (s && *s && count < MAX_FRAMES) {
      char *end;
      unsigned long long v = strtoull(s, &end, 10);
      if (end == s) break;
      frames[count++] = v;
      s = *end == ',' ? end + 1 : end;
      if (*end && *end != ',') break;
    }
    return count;
  }();
  for (int k = 0; k < n; k++)
    if (frames[k] == frame) return true;
  return false;
}

bool shot_decide(uint64_t frame, char *path, size_t size) {
  bool take = false;
  {
    std::lock_guard<std::mutex> g(s_request_lock);
    if (g_shot_request[0]) {
      snprintf(path, size, "shots/%s", g_shot_request);
      g_shot_request[0] = 0;
      take = true;
    } else if (g_burst_left > 0) {
      g_burst_left--;
      snprintf(path, size, "shots/%s_%d.png", g_burst_name, g_burst_index++);
      take = true;
    }
  }
  if (!take && shot_at(frame)) {
    snprintf(path, size, "shots/frame_%05llu.png", (unsigned long long)frame);
    take = true;
  }
  if (take) mkdir("shots", 0755);
  return take;
}

bool vk_save_png(const char *path, const uint8_t *rgba, uint32_t width, uint32_t height) {
  char tmp[320];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  errno = 0;
  if (!stbi_write_png(tmp, (int)width, (int)height, 4, rgba, (int)(width * 4)) || rename(tmp, path) != 0) {
    int e = errno;
    remove(tmp);
    log_printf("[vk] saving %s failed: %s\n", path, e ? strerror(e) : "could not write the file");
    return false;
  }
  log_printf("[vk] saved %s (%ux%u)\n", path, width, height);
  return true;
}

// Screenshots started and not yet written, for the exit path.
static std::mutex s_jobs_lock;
static std::condition_variable s_jobs_done;
static int s_jobs;

namespace {
struct shot_job {
  char path[300];
  uint8_t *rgba;
  uint32_t width, height;
  uint8_t swap_rb;
};

void *shot_thread(void *arg) {
  shot_job *job = (shot_job *)arg;
  if (!job->rgba) {
    log_printf("[vk] saving %s failed: out of memory\n", job->path);
  } else {
    uint64_t n = (uint64_t)job->width * job->height;
    for (uint64_t k = 0; k < n; k++) {
      uint8_t *p = job->rgba + 4 * k;
      if (job->swap_rb) {
        uint8_t t = p[0];
        p[0] = p[2];
        p[2] = t;
      }
      p[3] = 255;
    }
    vk_save_png(job->path, job->rgba, job->width, job->height);
  }
  free(job->rgba);
  free(job);
  // Told under the lock: once a waiter sees the count fall this thread no longer touches the condition,
  // which the process may then destroy on its way out.
  std::lock_guard<std::mutex> g(s_jobs_lock);
  s_jobs--;
  s_jobs_done.notify_all();
  return nullptr;
}
}  // namespace

void shot_start(const char *path, const uint8_t *pixels, uint32_t width, uint32_t height, bool swap_rb) {
  shot_job *job = (shot_job *)calloc(1, sizeof(shot_job));
  if (!job) {
    log_printf("[vk] saving %s failed: out of memory\n", path);
    return;
  }
  snprintf(job->path, sizeof job->path, "%s", path);
  job->width = width;
  job->height = height;
  job->swap_rb = swap_rb;
  job->rgba = (uint8_t *)malloc((size_t)width * height * 4);
  if (job->rgba) memcpy(job->rgba, pixels, (size_t)width * height * 4);
  {
    std::lock_guard<std::mutex> g(s_jobs_lock);
    s_jobs++;
  }
  pthread_t t;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  bool started = job->rgba && pthread_create(&t, &attr, shot_thread, job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) shot_thread(job);
}

void shots_wait_written(uint64_t max_ns) {
  std::unique_lock<std::mutex> g(s_jobs_lock);
  s_jobs_done.wait_for(g, std::chrono::nanoseconds(max_ns), [] { return s_jobs == 0; });
}
