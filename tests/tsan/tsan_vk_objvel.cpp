// Object motion's capture variants under ThreadSanitizer: two threads ask for the same 256 variants (the
// draw path claims a state word from none to building and queues its build); three compile workers build
// them, writing what the variant holds before publishing the final state; the asking threads read a
// variant only once they see it built; a statistics thread takes the build counters all the while. Every
// variant is built exactly once and every build is counted once.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "nvn/vulkan/fsr/fsr_objvel_core.h"
#include "nvn/vulkan/shaders/shader_jobs.h"
#include "tsan/job_stubs.h"

namespace {
struct variant {
  std::atomic<int> state{0};
  uint64_t module = 0;  // written by the build before the state says built
  std::atomic<int> builds{0};
};
variant variants[256];

void build(void *arg) {
  variant *v = (variant *)arg;
  v->builds.fetch_add(1, std::memory_order_relaxed);
  v->module = 0x1000 + (uint64_t)(v - variants);
  objvel_builds.variants.fetch_add(1, std::memory_order_relaxed);
  objvel_builds.variant_ns.fetch_add(10, std::memory_order_relaxed);
  v->state.store(2, std::memory_order_release);
}

std::atomic<uint64_t> taken{0};
std::atomic<bool> done{false};
}  // namespace

int main() {
  auto asker = [](int seed, uint64_t *bad) {
    uint32_t left = 256;
    std::vector<bool> seen(256);
    for (uint32_t round = 0; left && round < 2000000; round++) {
      uint32_t i = (round * 7 + (uint32_t)seed * 13) % 256;
      variant &v = variants[i];
      int s = v.state.load(std::memory_order_acquire);
      if (s == 0 && objvel_claim(v.state)) enqueue(compile_q, JOB_COMPILE_WORKERS, false, build, &v);
      if (s == 2 && !seen[i]) {
        if (v.module != 0x1000 + i) (*bad)++;
        seen[i] = true;
        left--;
      }
    }
    if (left) (*bad) += left;
  };
  std::thread stats([] {
    objvel_counts c = {};
    char text[2048];
    while (!done.load()) {
      objvel_stats_text(c, 1, 0, "", text, sizeof text);
      unsigned long long n = 0;
      if (sscanf(text, "%*[^|]|%*[^|]| variants built %llu", &n) == 1) taken.fetch_add(n);
    }
  });
  uint64_t bad[2] = {0, 0};
  std::thread a(asker, 1, &bad[0]), b(asker, 2, &bad[1]);
  a.join();
  b.join();
  done.store(true);
  stats.join();
  taken.fetch_add(objvel_builds.variants.exchange(0));
  int twice = 0;
  for (variant &v : variants) twice += v.builds.load() != 1;
  if (bad[0] || bad[1] || twice || taken.load() != 256) {
    fprintf(stderr, "bad %llu/%llu, built other than once %d, counted %llu\n", (unsigned long long)bad[0],
            (unsigned long long)bad[1], twice, (unsigned long long)taken.load());
    return 1;
  }
  puts("ok");
  return 0;
}
