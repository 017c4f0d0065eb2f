// The deferred code patcher's read side under ThreadSanitizer: the moved-word table and the bad jumps are
// filled on one thread before any guest thread exists, then read from 8 threads at once through
// mods_code_word and mods_jump_note, as interpreter fetches and dispatcher failures read them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/exit.h"
#include "core/interp.h"
#include "mods/mods_patch.h"

extern "C" uint8_t *g_guest_base;
uint8_t *g_guest_base;
guest_module g_modules[LOADER_MAX_MODULES];
uint32_t g_nmodules, g_nexefs;

// A mod's subsdk laid out at 0x1000000 and placed 1 MiB higher; no translated functions.
bool loader_moved(uint32_t address, uint32_t slack, uint32_t *displacement) {
  if (address + slack < 0x1000000u || address >= 0x1004000u + slack) return false;
  *displacement = 0x100000;
  return true;
}
uint32_t dispatch_function_at(uint32_t, uint32_t *next) {
  if (next) *next = 0;
  return 0;
}
int dispatch_interpret(uint32_t, uint32_t) { return -1; }
void rt_fatal_trace() { abort(); }

int main() {
  g_guest_base = (uint8_t *)calloc(1, 0x220000);
  guest_module &main_m = g_modules[0];
  snprintf(main_m.name, sizeof main_m.name, "main");
  main_m.base = 0x200000, main_m.image_size = 0x20000, main_m.text_size = 0x10000;
  guest_module &sub = g_modules[2];
  snprintf(sub.name, sizeof sub.name, "subsdk0");
  sub.base = 0x1100000, sub.image_size = 0x4000, sub.text_size = 0x4000, sub.moved_from = 0x1000000;
  g_nexefs = 3;
  // 1,000 BLs into the moved subsdk and 100 into nowhere, one word each.
  std::vector<uint32_t> words(1100);
  for (uint32_t i = 0; i < 1100; i++) {
    uint32_t at = 0x200000 + 4 * i, target = i < 1000 ? 0x1000000 + 4 * (i % 64) : 0x1800000 + 16 * i;
    words[i] = 0xEB000000u | (((target - (at + 8)) >> 2) & 0xFFFFFF);
  }
  mods_queue_code(&main_m, 0, (uint32_t)words.size() * 4, (const uint8_t *)words.data(), "Sub", "sub.ips");
  mods_patch_code();
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      char note[400];
      for (int round = 0; round < 200; round++)
        for (uint32_t i = (uint32_t)t; i < 1100; i += 8) {
          uint32_t w = words[i];
          int moved = mods_code_word(0x200000 + 4 * i, &w);
          if (moved != (i < 1000) || (moved && w == words[i])) bad++;
          uint32_t target = 0x1800000 + 16 * i;
          if (i >= 1000 && i < 1000 + 256 && !mods_jump_note(target, note, sizeof note)) bad++;
        }
    });
  for (std::thread &t : threads) t.join();
  printf("tsan_mods_code: %d wrong answers\n", bad.load());
  return bad ? 1 : 0;
}
