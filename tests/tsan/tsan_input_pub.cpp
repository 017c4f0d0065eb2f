// Built with ThreadSanitizer: the main thread publishes at about 1 kHz with one-frame presses, three game
// threads poll at about 60 Hz and one of them latches the delivered record as the translators do. Every
// press must be delivered exactly once, every latched record's held words must come from one
// publication, and the sanitizer must see no data race.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <thread>

#include "core/guest_cpu.h"
#include "input/input_pub.h"
#include "os/kernel/kernel.h"

// What input_pub needs of the rest of the runtime, reduced: a small guest window, no kernel events.
uint8_t *g_guest_base;
pthread_mutex_t g_klock = PTHREAD_MUTEX_INITIALIZER;
kernel_event *kernel_create_event_pair(uint32_t *, uint32_t *) { return nullptr; }
void kernel_signal(kernel_object *) {}
uint32_t guest_sym(const char *) { return 0; }
void guest_call(guest_cpu *, uint32_t) {}
// Monster HP scaling's per-frame step reads the game's records; it has its own program (tsan_hpscale).
void hpscale_tick() {}
// So does rich presence's (tsan_presence).
void presence_tick() {}
uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

int main() {
  static uint8_t window[1 << 16];
  g_guest_base = window;
  static action_profile p;
  act_profile_defaults(&p);
  act_use_profile(&p);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> published_presses{0}, delivered_presses{0};
  std::atomic<int> torn{0}, polls{0};

  auto poll = [&](uint32_t base) {
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.r[0] = base;
    cpu.r[1] = base + 64;
    memset(window + base + 64, 0, 4);
    fill_state(&cpu);
    polls++;
  };
  auto latch = [&] {
    act_record r;
    input_act_latch(&r);
    for (int t = 0; t < ACT_TABLES; t++) {
      delivered_presses += (uint64_t)__builtin_popcountll(r.pressed[t]);
      if (r.held[t] != r.held[0]) torn++;
    }
  };

  std::thread main_thread([&] {
    for (uint64_t i = 0; !stop.load(); i++) {
      act_record r;
      memset(&r, 0, sizeof r);
      for (int t = 0; t < ACT_TABLES; t++) r.held[t] = i;
      // One press a frame, on a bit that comes round again only after 1024 frames.
      uint64_t slot = i % (ACT_TABLES * 64);
      r.pressed[slot / 64] = 1ull << (slot % 64);
      input_act_stage(&r);
      input_set(i & 0xFFFF, (int32_t)i, -(int32_t)i, 0, 0);
      published_presses++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread pollers[3];
  for (int k = 0; k < 3; k++)
    pollers[k] = std::thread([&, k] {
      while (!stop.load()) {
        poll(1024 * (uint32_t)(k + 1));
        if (k == 0) latch();
        uint64_t b;
        int32_t s[4];
        input_get(&b, s);
        input_npad_state(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    });
  // At least 1.5 s, and on a loaded machine until the pollers have run often enough (at most 60 s).
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500) ||
         (polls.load() <= 30 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  main_thread.join();
  for (std::thread &t : pollers) t.join();
  poll(8192);  // what the last publication left reaches the delivered record
  latch();
  printf("%llu presses published, %llu delivered, %d polls, %d torn\n", (unsigned long long)published_presses.load(),
         (unsigned long long)delivered_presses.load(), polls.load(), torn.load());
  return published_presses == delivered_presses && torn == 0 && polls > 30 ? 0 : 1;
}
