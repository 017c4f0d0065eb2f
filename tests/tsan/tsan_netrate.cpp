// Built with ThreadSanitizer over the send-rate counter: two network threads count UDP datagrams while two
// game threads send through the game's network send under "netrate:send" from many send sites, on a clock
// fast enough that reports are made meanwhile. The rest of the program is reduced to stand-ins.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "game/net_calls.h"
#include "shell/startup_deps.h"
#include "standin/gen_contract.h"
#include "tsan/fake_fnhook.h"

// ---- What the counter calls of the rest of the program ----
uint64_t g_present_count;
static std::atomic<uint64_t> s_now{1000000000ull};
uint64_t plat_now_ns() { return s_now.fetch_add(1000000); }  // a millisecond a call: a report every 5,000
void plat_sleep_until_ns(uint64_t) {}
static std::atomic<uint32_t> s_reports{0};
void log_printf(const char *format, ...) {
  if (strncmp(format, "[netrate] %.1f fps", 18) == 0) s_reports++;
}

// ---- The game: its network send ----
static std::atomic<uint32_t> s_sends{0};
static void f_bfc3d8(guest_cpu *ctx) {
  PROLOGUE(0xBFC3D8);
  s_sends.fetch_add(1, std::memory_order_relaxed);
}
static const uint32_t s_addrs[] = {0xBFC3D8};
static const host_fn s_fns[] = {f_bfc3d8};
static const uint32_t s_count = 1, s_sdk = 0;
static const game_tables s_tables = {1, "0000000000000000", s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_sdk};
extern "C" const game_tables *vorngame_tables(void) { return &s_tables; }

int main() {
  setenv("VORN_NETRATE", "1", 1);
  netrate_init();
  constexpr int N = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; t++)
    threads.emplace_back([] {
      for (int i = 0; i < N; i++) netrate_udp(100 + (uint32_t)i % 1400);
    });
  for (int t = 0; t < 2; t++)
    threads.emplace_back([t] {
      guest_cpu cpu;
      memset(&cpu, 0, sizeof cpu);
      for (int i = 0; i < N; i++) {
        cpu.r[14] = 0x400000 + 0x10 * (uint32_t)((i * 7 + t) % 80);  // more sites than the table holds
        guest_call(&cpu, 0xBFC3D8);
        __atomic_fetch_add(&g_present_count, 1, __ATOMIC_RELAXED);
      }
    });
  for (std::thread &t : threads) t.join();
  if (s_sends.load() != 2 * N || s_reports.load() == 0) {
    printf("tsan_netrate: %u sends, %u reports\n", s_sends.load(), s_reports.load());
    return 1;
  }
  printf("tsan_netrate: ok (%u reports)\n", s_reports.load());
  return 0;
}
