// The shader job queues under ThreadSanitizer: ordering with move-to-front, and many jobs queued from
// several threads on a three-worker queue.
#include <cstdio>

#include "tsan/job_stubs.h"
#include "vk/jobs_cases.h"

int main() {
  for (int i = 0; i < 20; i++)
    if (run_order_case() != "gbca") return 1;
  if (run_many_case() != 2000) return 2;
  if (int r = run_stop_case()) return 10 + r;
  static std::atomic<int> status{0};
  enqueue(compile_q, 3, false, [](void *) { set_status(status, 1); }, &status);
  if (!await_build(status, &status, 60000000000ull, 1)) return 3;
  puts("ok");
  return 0;
}
