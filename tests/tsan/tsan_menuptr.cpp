// Built with ThreadSanitizer over the menu pointer and menu learning: a game thread runs the fake game's
// list, grid and slider through the widget hooks; the main thread asks for cells (hovers and clicks),
// turns pages, moves the slider, nudges and takes confirms; a presenting thread reports 2D pieces and
// runs menu learning's frame step, which reads the cursor table and publishes bar cursors, the live
// geometry and the screen map. Host input and the action layer are small fakes here.
// Each click request raises at most one confirm.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/mman.h>

#include "fakegame/fakegame.h"
#include "input/act_live.h"
#include "input/actions.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "input/menulearn.h"
#include "input/menuptr.h"
#include "input/menuptr_addrs.h"
#include "shell/config.h"
#include "tsan/fake_fnhook.h"

// ---- Host input, the renderer's clock, settings and the action layer ----
host_keys g_keys;
host_mouse_mode g_mouse;
menu_ptr_host g_menu_ptr_host;
uint64_t g_present_count;
float g_render_aspect;
uint64_t host_input_now() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
SDL_Window *host_input_window() { return nullptr; }
static std::atomic<int> s_steps{0};
bool add_step(const char *, uint64_t, uint64_t) { return ++s_steps, true; }
bool config_path(char *buffer, size_t capacity) { return snprintf(buffer, capacity, "/nonexistent/vornrecomp.ini") > 0; }
static action_profile s_profile;
const action_profile *act_profile() { return &s_profile; }
uint8_t act_flag(const uint8_t *flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }
uint8_t act_enabled() { return 1; }
bool mousecam_active() { return false; }
bool input_view_hunt_menu_open() { return false; }

namespace mp = menuptr_addr;
constexpr uint32_t LIST = 0x8100000, GRID = 0x8100100, SLIDER = 0x8100200, VALUE = 0x8100300;
constexpr uint32_t MENU = 0x980040, GRID_MENU = 0x5890A8;

int main() {
  void *w = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (w == MAP_FAILED) return 2;
  g_guest_base = (uint8_t *)w;
  game_wr8(LIST + 0x0E, 6), game_wr16(LIST + 0x12, 1), game_wr16(LIST + 0x14, 6);
  game_wr8(GRID + 0x16, 8), game_wr8(GRID + 0x17, 3), game_wr16(GRID + 0x1A, 3), game_wr16(GRID + 0x1C, 60);
  game_wr32(SLIDER + mp::slider_value, 40), game_wr32(SLIDER + mp::slider_value_object, VALUE);
  fg.slider = SLIDER;
  fg.page_key[0] = 0x1000, fg.page_key[1] = 0x2000;
  menuptr_init();
  std::atomic<bool> stop{false};
  std::thread game([&] {
    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.r[GUEST_SP] = 0x8010000;
    for (int i = 0; i < 30000; i++) {
      fg.call_fn = i % 4 == 3 ? mp::grid_fn : mp::list_fn;
      fg.call_lr = i % 4 == 3 ? GRID_MENU : MENU;
      cpu.r[0] = i % 4 == 3 ? GRID : LIST, cpu.r[1] = 0, cpu.r[2] = 0;
      guest_call(&cpu, FG_WIDGET_CALL);
      if (i % 50 == 0) {
        cpu.r[0] = SLIDER, cpu.r[2] = 0;
        guest_call(&cpu, mp::slider_fn);
      }
      if (i % 97 == 0) {
        fg.call_fn = mp::list_widget_fn, fg.call_lr = 0x00a40040;
        cpu.r[0] = LIST, cpu.r[1] = 0;
        guest_call(&cpu, FG_WIDGET_CALL);
      }
    }
    stop = true;
  });
  std::thread present([&] {
    // The renderer's thread: the frame's 2D pieces (the list's bar, a cursor icon of the shipped grid, a
    // panel) into menu learning, then its frame step; beside it the cursor table's readers.
    menu_geom bar = {};
    bar.id = 0xc20020, bar.first_x = 100, bar.first_y = 100, bar.row_dy = 36, bar.bar_layer = 97, bar.bar_w = 150;
    bar.bar_h = 17, bar.columns = 1;
    unsigned long long seen = 0;
    for (int i = 0; !stop; i++) {
      __atomic_store_n(&g_present_count, (uint64_t)i, __ATOMIC_RELAXED);
      float m[16] = {};
      m[0] = 287, m[5] = 50, m[12] = 706, m[13] = 142 + 102.0f * (float)((i / 20) % 6), m[14] = 97;
      menulearn_piece(m);
      menulearn_piece_final(m);
      m[0] = 1, m[5] = 1, m[12] = 880 + 36.0f * (float)(i % 10), m[13] = 100;
      menulearn_piece(m);
      m[0] = 640, m[5] = 360, m[12] = 0, m[13] = 0, m[14] = 50;
      menulearn_piece(m);
      if (i % 500 == 0) menulearn_request_log(1);
      menulearn_frame();
      int32_t id;
      int row, col;
      uint64_t frame;
      if (menuptr_pointer_focus(&id, &row, &col, &frame)) seen += (uint64_t)row;
      seen += menuptr_frame_taken(bar);
      menuptr_bar_at(bar, i % 5, 0);
      menu_geom live = {};
      if (i % 7 == 0 && menuptr_variants(MENU, &live, 1)) menuptr_live(&live);
    }
    printf("tsan_menuptr: presenting thread done (%llu)\n", seen);
  });
  int clicks = 0, sliders = 0, confirms = 0;
  for (int i = 0; !stop; i++) {
    int cell = i % 6;
    bool click = i % 3 == 0;
    menuptr_select_at(cell, click, 800, 150 + 102.0f * (float)cell);
    clicks += click;
    bool fast;
    menuptr_nudge_key(&fast);
    if (i % 5 == 0) menuptr_nudged();
    if (i % 11 == 0) menuptr_page_turn(1);
    if (i % 13 == 0) menuptr_slider_set(i & 1, 143 + 2.0f * (float)(i % 184)), sliders++;
    menuptr_hit(800, 300);
    menuptr_rows();
    menu_geom g;
    menuptr_geometry(&g);
    menu_ptr_wheel(i % 3 - 1);
    confirms += menuptr_take_confirm();
    std::this_thread::yield();
  }
  game.join();
  present.join();
  confirms += menuptr_take_confirm();
  printf("tsan_menuptr: %d click requests, %d slider requests, %d confirms\n", clicks, sliders, confirms);
  // A click (at once or on arrival) and a slider request (the value shown, or a pick on arrival) each
  // raise at most one confirm.
  return confirms <= clicks + sliders ? 0 : 1;
}
