// Built with ThreadSanitizer over the button prompts. A renderer thread shows sheet copies and other
// textures to prompts_texture_seen, a present thread runs prompts_frame while the last device flips,
// a guest thread runs the fake game's pause-menu toggle and art-row builder through the prompts' hooks,
// and the main thread changes the bindings. The renderer and the present step share the renderer lock,
// as they do in the renderer; the hook layer, the game files and host input are small fakes.
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame/fakegame.h"
#include "input/act_live.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/prompts.h"
#include "input/prompts_addrs.h"
#include "shell/config.h"
#include "support/prompts_files.h"

#include "tsan/fake_fnhook.h"

// ---- Game files, host input and the game's context ----
static std::string s_romfs;
const char *romfs_host_path(const char *path) {
  static thread_local std::string host;
  host = s_romfs + "/" + path;
  return access(host.c_str(), R_OK) == 0 ? host.c_str() : nullptr;
}
bool plat_committed(uintptr_t address, uintptr_t *end) {
  *end = address + (1u << 20);
  return true;
}
static std::atomic<int> s_device{1};
int host_input_last_device() { return s_device.load(); }
int host_input_sw_sources(int button, int, input_code *out, int capacity) {
  if (capacity < 1) return 0;
  out[0] = button == 0 ? 0x1003 : 4 + (input_code)button;
  return 1;
}
const char *input_view_context() { return "FIELD"; }
bool input_view_hunt_menu_open() { return false; }
bool input_view_dash_zr() { return false; }
int input_view_weapon() { return 2; }
bool menuptr_open() { return false; }
bool menuptr_cursor_ran(uint64_t) { return false; }
int chat_key_prompt() { return 6; }
uint64_t plat_now_ns() { return 0; }

int main() {
  void *w = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (w == MAP_FAILED) return 2;
  g_guest_base = (uint8_t *)w;
  char tmpl[] = "/tmp/tsan-prompts-XXXXXX";
  s_romfs = mkdtemp(tmpl);
  prompts_game_data data = prompts_write_game_data(s_romfs);
  Config c = config_defaults();
  c.KeyboardPrompts = 1;
  config_store_loaded(&c);
  action_profile p;
  act_profile_defaults(&p);
  p.HunterArtKeys = 1;
  act_use_profile(&p);
  prompts_init();
  const uint32_t tex = 0x9000000, menu = 0x8100000, row = 0x8101000;
  std::mutex renderer_lock;
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    std::string other(256 * 256, '\x33');
    for (int i = 0; i < 400; i++) {
      std::lock_guard<std::mutex> hold(renderer_lock);
      uint32_t a = tex + (uint32_t)(i % 10) * 0x400000u;
      const std::string &bytes = i % 3 == 2 ? other : data.sheet[i % 2];
      memcpy(g_guest_base + a, bytes.data(), bytes.size());
      prompts_texture_seen(a, g_guest_base + a, bytes.size());
    }
    stop = true;
  });
  std::thread present([&] {
    for (int i = 0; !stop; i++) {
      std::lock_guard<std::mutex> hold(renderer_lock);
      s_device = (i / 4) & 1;
      prompts_frame(0);
    }
  });
  std::thread game([&] {
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.r[GUEST_SP] = 0x8010000;
    for (uint32_t i = 0; !stop; i++) {
      cpu.r[0] = menu;
      guest_call(&cpu, prompts_addr::melody_toggle);
      uint32_t r = row + 0x100 * (i % 12);
      game_wr32(r + prompts_addr::row_slot, i % 5);
      cpu.r[0] = r;
      guest_call(&cpu, prompts_addr::art_row);
    }
  });
  uint64_t seen = 0;
  for (int i = 0; !stop; i++) {
    p.HunterArtKeys = (uint8_t)(i & 1);
    act_parse_binding(i & 2 ? "key:F11" : "mouse:middle", &p.set[1].table[0][ACT_DODGE]);
    act_use_profile(&p);
    uint32_t rows[8];
    uint8_t states[8];
    seen += (uint64_t)prompts_rows(rows, states) + prompts_art_rows() + prompts_pause_menu();
  }
  renderer.join();
  present.join();
  game.join();
  std::string cmd = "rm -rf " + s_romfs;
  if (system(cmd.c_str()) != 0) return 3;
  printf("tsan_prompts: done (%llu, %d ready)\n", (unsigned long long)seen, prompts_ready());
  return prompts_ready() == 1 ? 0 : 1;
}
