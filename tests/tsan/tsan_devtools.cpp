// Built with ThreadSanitizer over the developer tools for monsters: the control channel's thread moves the
// training dummy and posts forced actions and sweeps while a game thread runs the game's collision step
// under "dummy:collision" and its per-frame monster function under "emtrace:frame", which takes the
// requests and forces them through the hooked set-action function. Each request's three numbers are
// related, so a request read half old, half new shows. The rest of the program is reduced to stand-ins.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "game/devtools_addrs.h"
#include "game/enhance_input.h"
#include "game/frame_addrs.h"
#include "shell/startup_deps.h"
#include "standin/gen_contract.h"
#include "tsan/fake_fnhook.h"

namespace da = dev_addr;
namespace fa = frame_addr;

// ---- What the tools call of the rest of the program ----
uint64_t g_present_count;
static std::atomic<uint64_t> s_now{1000000000ull};
uint64_t plat_now_ns() { return s_now.fetch_add(1000000); }
void plat_sleep_until_ns(uint64_t) {}
static std::atomic<uint32_t> s_lines{0};
void log_printf(const char *, ...) { s_lines.fetch_add(1, std::memory_order_relaxed); }

// ---- The game ----
static std::atomic<uint32_t> s_collisions{0}, s_frames{0}, s_holds{0}, s_forced{0}, s_torn{0};
static void f_36b15c(guest_cpu *ctx) {
  PROLOGUE(0x36B15C);
  s_collisions.fetch_add(1, std::memory_order_relaxed);
}
static void f_da5824(guest_cpu *ctx) {
  PROLOGUE(0xDA5824);
  s_frames.fetch_add(1, std::memory_order_relaxed);
}
static void f_2b0870(guest_cpu *ctx) {
  PROLOGUE(0x2B0870);
  s_holds.fetch_add(1, std::memory_order_relaxed);
}
// Set-action: the control thread posts (group, group ^ 0x5A, group & 3); the sweep posts mode 0 for group 1.
static void f_276154(guest_cpu *ctx) {
  PROLOGUE(0x276154);
  uint32_t group = R(1), index = R(2), mode = R(3);
  bool swept = group == 1 && mode == 0 && index <= 5;
  if (!swept && (index != ((group ^ 0x5A) & 0xFFFF) || mode != (group & 3))) s_torn.fetch_add(1);
  s_forced.fetch_add(1, std::memory_order_relaxed);
  MEM32(R(0) + da::action) = (group & 0xFF) | (index & 0xFF) << 8;
}
static const uint32_t s_addrs[] = {0x276154, 0x2B0870, 0x36B15C, 0xDA5824};
static const host_fn s_fns[] = {f_276154, f_2b0870, f_36b15c, f_da5824};
static const uint32_t s_count = 4, s_sdk = 0;
static const game_tables s_tables = {1, "0000000000000000", s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_sdk};
extern "C" const game_tables *vorngame_tables(void) { return &s_tables; }

static void wr32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
static void wrf(uint32_t a, float v) { memcpy(g_guest_base + a, &v, 4); }

int main() {
  g_guest_base = (uint8_t *)mmap(nullptr, 0x9000000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (g_guest_base == MAP_FAILED) return 2;
  // A timing object, the local hunter in area 3 facing +z, and one large monster.
  const uint32_t timing = 0x8200000, slot = 0x8200100, hunters = 0x8200200, monsters = 0x8200400, hunter = 0x8260000,
                 monster = 0x8300000, body = 0x8310000;
  wr32(fa::timing_word, timing), wrf(timing + fa::timing_step, 1.0f);
  wr32(fa::local_slot_word, slot), wr32(fa::hunter_list_word, hunters), wr32(hunters + fa::hunter_list_slots, hunter);
  wrf(hunter + da::rot + 12, 1.0f);
  g_guest_base[hunter + da::area] = 3;
  wr32(fa::monster_list_word, monsters), wr32(monsters + fa::monster_list_slots, monster);
  wr32(monster + fa::monster_body, body);
  setenv("VORN_DUMMY", "1", 1), setenv("VORN_DUMMY_FACE", "1", 1), setenv("VORN_EMTRACE", "2", 1);
  dummy_init();
  emtrace_init();
  constexpr int N = 20000;
  static std::atomic<bool> done{false};
  std::thread control([] {
    for (int i = 0; i < N; i++) {
      dummy_set((float)(i % 500), (float)(i % 360));
      int group = 2 + i % 200;
      emtrace_request(group, group ^ 0x5A, group & 3);
      if (i % 8 == 0) usleep(20);  // let the game take some
      if (i % 4000 == 0) emtrace_sweep(1, 0, 5);
    }
    done.store(true);
  });
  std::thread game([] {
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    // The game's frames go on while the channel posts.
    for (int i = 0; i < N || !done.load(); i++) {
      cpu.r[GUEST_SP] = 0x8400000;
      cpu.r[0] = 0x8300000;
      guest_call(&cpu, 0x36B15C);
      guest_call(&cpu, 0xDA5824);
      __atomic_fetch_add(&g_present_count, 1, __ATOMIC_RELAXED);
    }
  });
  control.join();
  game.join();
  if (s_collisions.load() < N || s_frames.load() != s_collisions.load() || s_holds.load() != s_collisions.load() || s_forced.load() == 0 || s_torn.load()) {
    printf("tsan_devtools: %u collisions, %u frames, %u holds, %u forced, %u torn\n", s_collisions.load(), s_frames.load(),
           s_holds.load(), s_forced.load(), s_torn.load());
    return 1;
  }
  printf("tsan_devtools: ok (%u forced actions)\n", s_forced.load());
  return 0;
}
