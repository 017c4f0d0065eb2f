// Built with ThreadSanitizer over the hooks on the game's item bars, camera and input code. A game thread
// runs the fake game's bar, camera and input frame functions through the hooks while the main thread
// queues item-bar steps and wheel turns, adds mouse motion and asks the translators' queries. The hook
// layer, the action layer and the settings are small fakes here: the words they share are atomics of
// their own, so a report can only come from the hooks.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <sys/mman.h>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame/fakegame.h"
#include "input/act_live.h"
#include "input/actions.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/input_pub.h"
#include "input/input_view.h"
#include "input/input_view_addrs.h"
#include "input/itembar.h"
#include "input/itembar_addrs.h"
#include "input/mousecam.h"
#include "input/mousecam_addrs.h"
#include "shell/config.h"

#include "tsan/fake_hooks.h"

// ---- Host input, settings and the action layer ----
host_keys g_keys;
static std::atomic<uint64_t> s_now{1000000000ull};
uint64_t host_input_now() { return s_now.load(); }
int32_t config_live_bind(int index, int slot) { return index == 22 && slot == 0 ? (int32_t)IN_WHEEL_UP : 0; }
float config_live_mouse_sensitivity() { return 1; }
float config_live_mouse_sensitivity_y() { return 1; }
float config_live_mouse_smoothing() { return 0.5f; }
int config_live_mouse_invert_y() { return 0; }
bool config_path(char *, size_t) { return false; }
static action_profile s_profile;
const action_profile *act_profile() { return &s_profile; }
uint8_t act_flag(const uint8_t *flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }
uint8_t act_enabled() { return 1; }
uint8_t act_split() { return 1; }
uint8_t act_art_keys() { return 1; }
uint8_t act_target_log() { return 0; }
uint64_t act_interact_share(int) { return 1ull << 31; }
int act_shared_frames() { return 4; }
void act_set_target(int) {}
bool act_uses_input(input_code) { return false; }
void act_init(const char *) {}
void act_set_log(void (*)(const char *)) {}
uint64_t act_gate(act_gate_state *, uint64_t actions, uint64_t, bool, uint64_t, uint64_t) { return actions; }
uint32_t act_view(uint32_t, uint32_t game, uint64_t actions, bool) { return game | (uint32_t)(actions & 0xFFFF); }
uint32_t act_view_managed(uint32_t, bool) { return 0xFFFF; }
uint32_t act_virtual_bits(uint64_t actions) { return (actions >> 30) & 1 ? 0x8000 : 0; }
const char *act_weapon_name(int) { return "class"; }
const char *act_name(int) { return "action"; }
static std::atomic<uint64_t> s_held{0};
void input_act_latch(act_record *out) {
  memset(out, 0, sizeof *out);
  for (uint64_t &h : out->held) h = s_held.load();
}

int main() {
  // The guest window, pages given on first touch.
  void *w = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (w == MAP_FAILED) return 2;
  g_guest_base = (uint8_t *)w;
  namespace iv = input_view_addr;
  const uint32_t manager = 0x8100000, player = 0x8110000, vt = 0x8118000, camera = 0x8130000;
  game_wr32(iv::manager_word, manager);
  game_wr32(player, vt);
  game_wr32(vt + itembar_addr::vt_may_turn, FG_MAY_TURN);
  game_wr32(vt + iv::vt_bar_query, FG_BAR_QUERY);
  game_wr32(camera + mousecam_addr::cam_hunter, player);
  fg.local_player = player;
  fg.may_turn = 1;
  fg.pitch_limit[0] = fg.pitch_limit[1] = 30;
  mousecam_init();
  itembar_init();
  input_view_init();
  std::atomic<bool> stop{false};
  std::thread game([&] {
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.r[GUEST_SP] = 0x8010000;
    for (int i = 0; i < 20000; i++) {
      s_now += 4000000;
      cpu.r[0] = player, cpu.r[1] = 0;
      guest_call(&cpu, FG_FRAME);
      cpu.r[0] = player;
      guest_call(&cpu, itembar_addr::item_bar);
      cpu.r[0] = camera, cpu.r[1] = 0;
      guest_call(&cpu, mousecam_addr::camera_stick);
      if (i % 3 == 0) {
        cpu.r[0] = camera;
        guest_call(&cpu, mousecam_addr::aim_camera);
      }
      cpu.r[0] = player, cpu.r[1] = i & 1;
      guest_call(&cpu, mousecam_addr::aim_turn);
      cpu.r[0] = player;
      guest_call(&cpu, iv::mappers[i % 15]);
    }
    stop = true;
  });
  unsigned long long seen = 0;
  for (int i = 0; !stop; i++) {
    itembar_scroll(i & 1 ? 1 : -1);
    wheel_turn(i % 5 - 2);
    mousecam_add(1.5f, -0.5f);
    s_held = (i & 8) ? (1ull << 0 | 1ull << 30) : 0;
    seen += input_view_dash_zr() + (uint32_t)input_view_weapon() + mousecam_active() + itembar_active() +
            (input_view_context()[0] == 'F') + input_view_hunt_menu_open() + itembar_pending();
  }
  game.join();
  printf("tsan_game_hooks: done (%llu)\n", seen);
  return 0;
}
