// The shader job queues under ThreadSanitizer: ordering with move-to-front, and many jobs queued from
// several threads on a three-worker queue.
#include <cstdarg>
#include <cstdio>
#include <time.h>

#include "vk/jobs_cases.h"

void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

int main() {
  for (int i = 0; i < 20; i++)
    if (run_order_case() != "gbca") return 1;
  if (run_many_case() != 2000) return 2;
  static std::atomic<int> status{0};
  enqueue(compile_q, 3, false, [](void *) { set_status(status, 1); }, &status);
  if (!await_build(status, &status, 60000000000ull, 1)) return 3;
  puts("ok");
  return 0;
}
