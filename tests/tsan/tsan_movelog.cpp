// Built with ThreadSanitizer over the move logger: the control channel's thread posts action requests,
// sweeps and snapshot runs while a game thread runs the hunter's input update under "movelog:pl_input",
// which takes them and runs the actions through the hooked do-action function and appends snapshots to a
// temporary file. Each request's three numbers are related, so a request read half old, half new shows.
// The rest of the program is reduced to stand-ins.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "game/enhance_input.h"
#include "shell/startup_deps.h"
#include "standin/gen_contract.h"
#include "tsan/fake_fnhook.h"

// ---- What the logger calls of the rest of the program ----
uint64_t g_present_count;
static std::atomic<uint64_t> s_now{1000000000ull};
uint64_t plat_now_ns() { return s_now.fetch_add(10000000); }  // 10 ms a call
void plat_sleep_until_ns(uint64_t) {}
void log_printf(const char *, ...) {}

// ---- The game: the hunter's input update and the do-action function ----
static std::atomic<uint32_t> s_updates{0}, s_actions{0}, s_torn{0};
static void f_47ca28(guest_cpu *ctx) {
  PROLOGUE(0x47CA28);
  s_updates.fetch_add(1, std::memory_order_relaxed);
}
// Requests are (state, state ^ 0x5A, state & 3); sweeps run state 1 with parameter 0.
static void f_4ab670(guest_cpu *ctx) {
  PROLOGUE(0x4AB670);
  uint32_t state = R(1), action = R(2), param = R(3);
  bool swept = state == 1 && param == 0;
  if (!swept && (action != ((state ^ 0x5A) & 0xFFFF) || param != (state & 3))) s_torn.fetch_add(1);
  s_actions.fetch_add(1, std::memory_order_relaxed);
  memcpy(g_guest_base + R(0) + 0x2506, &state, 2);
  memcpy(g_guest_base + R(0) + 0x250A, &action, 2);
}
static void f_stub(guest_cpu *ctx) { (void)ctx; }
static const uint32_t s_addrs[] = {0x47CA28, 0x4831E0, 0x4AB670, 0x4E9B7C, 0x4E9C50};
static const host_fn s_fns[] = {f_47ca28, f_stub, f_4ab670, f_stub, f_stub};
static const uint32_t s_count = 5, s_sdk = 0;
static const game_tables s_tables = {1, "0000000000000000", s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_sdk};
extern "C" const game_tables *vorngame_tables(void) { return &s_tables; }

int main() {
  g_guest_base = (uint8_t *)mmap(nullptr, 0x9000000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (g_guest_base == MAP_FAILED) return 2;
  char path[] = "/tmp/tsan_movelog_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 2;
  close(fd);
  setenv("VORN_LOG_MOVES", "1", 1), setenv("VORN_PLSNAP", path, 1);
  movelog_init();
  constexpr int N = 20000;
  static std::atomic<bool> done{false};
  std::thread control([] {
    for (int i = 0; i < N; i++) {
      int state = 2 + i % 300;
      movelog_request(state, state ^ 0x5A, state & 3);
      if (i % 8 == 0) usleep(20);  // let the game take some
      if (i % 1000 == 0) movelog_snap(i == 0 ? 0 : 3);
      if (i % 5000 == 0) movelog_sweep(1, 10, 12);
    }
    done.store(true);
  });
  std::thread game([] {
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    // The game's frames go on while the channel posts.
    for (int i = 0; i < N || !done.load(); i++) {
      cpu.r[GUEST_SP] = 0x8400000;
      cpu.r[0] = 0x8260000;
      guest_call(&cpu, 0x47CA28);
      __atomic_fetch_add(&g_present_count, 1, __ATOMIC_RELAXED);
    }
  });
  control.join();
  game.join();
  FILE *f = fopen(path, "rb");
  long size = 0;
  if (f) fseek(f, 0, SEEK_END), size = ftell(f), fclose(f);
  unlink(path);
  if (s_updates.load() < N || s_actions.load() == 0 || s_torn.load() || size <= 0 || size % (16 + 0x3800)) {
    printf("tsan_movelog: %u updates, %u actions, %u torn, %ld snapshot bytes\n", s_updates.load(), s_actions.load(),
           s_torn.load(), size);
    return 1;
  }
  printf("tsan_movelog: ok (%u actions, %ld snapshots)\n", s_actions.load(), size / (16 + 0x3800));
  return 0;
}
