// Test-side start-up of the fake game: the guest window, its tables, the records the hooks read placed
// at valid heap addresses with the guest words that point at them, and a fresh context with a stack.
#pragma once
#include <cstring>

#include "core/dispatch.h"
#include "core/gamelib.h"
#include "core/guest_cpu.h"
#include "fakegame.h"
#include "input/game_call.h"
#include "input/input_view_addrs.h"
#include "input/itembar_addrs.h"
#include "input/menuptr.h"
#include "input/mousecam_addrs.h"
#include "shell/log.h"
#include "shell/plat.h"

// Where the fake game's records live.
enum : uint32_t {
  FG_STACK_TOP = 0x8010000,
  FG_HEAP = 0x8100000,
  FG_HEAP_SIZE = 0x40000,
  FG_MANAGER = 0x8100000,
  FG_PLAYER = 0x8110000,     // also the hunter the camera follows
  FG_PLAYER_VT = 0x8118000,
  FG_SIDEKIN = 0x8120000,    // a companion-mode bar owner
  FG_SIDEKIN_VT = 0x8128000,
  FG_CAMERA = 0x8130000,
  FG_DASH_OPTION = 0x8138000,
  FG_ARTS_OBJECT = 0x8139000,
  FG_OPTION = 0x813A000,
  FG_WIDGETS = 0x813C000,    // menu widget objects, 0x100 apart
};

inline void fakegame_page(uint32_t address) { plat_commit(g_guest_base + (address & ~0xFFFu), 0x2000); }

// Zeroes the records and the fake game's answers and points every guest word at its record.
inline void fakegame_reset() {
  namespace iv = input_view_addr;
  memset(g_guest_base + FG_HEAP, 0, FG_HEAP_SIZE);
  fg = fakegame_state{};
  fg.local_player = FG_PLAYER;
  fg.may_turn = 1;
  fg.page_key[0] = 0x1000, fg.page_key[1] = 0x2000;
  game_wr32(iv::manager_word, FG_MANAGER);
  game_wr32(iv::dash_option_word, FG_DASH_OPTION);
  game_wr32(iv::arts_object_word, FG_ARTS_OBJECT);
  game_wr32(mousecam_addr::option_word, FG_OPTION);
  game_wr32(FG_PLAYER, FG_PLAYER_VT);
  game_wr32(FG_PLAYER_VT + iv::vt_bar_query, FG_BAR_QUERY);
  game_wr32(FG_PLAYER_VT + itembar_addr::vt_may_turn, FG_MAY_TURN);
  game_wr32(FG_SIDEKIN, FG_SIDEKIN_VT);
  game_wr32(FG_SIDEKIN_VT + itembar_addr::vt_may_turn, FG_MAY_TURN);
  game_wr32(FG_SIDEKIN_VT + itembar_addr::vt_companion_bar, itembar_addr::sidekin_bar);
  game_wr32(FG_CAMERA + mousecam_addr::cam_hunter, FG_PLAYER);
}

inline bool fakegame_start() {
  if (!g_guest_base && !plat_reserve_guest(nullptr, 1ull << 32)) return false;
  char reason[512];
  if (!gamelib_load(reason, sizeof reason)) {
    log_printf("fakegame: %s\n", reason);
    return false;
  }
  dispatch_init();
  plat_commit(g_guest_base + FG_STACK_TOP - 0x10000, 0x10000);
  plat_commit(g_guest_base + FG_HEAP, FG_HEAP_SIZE);
  for (uint32_t w : {input_view_addr::manager_word, input_view_addr::dash_option_word,
                     input_view_addr::arts_object_word, mousecam_addr::option_word})
    fakegame_page(w);
  fakegame_reset();
  return true;
}

inline void fakegame_fresh_cpu(guest_cpu *cpu) {
  memset(cpu, 0, sizeof *cpu);
  cpu->excl_addr = 0xFFFFFFFFu;
  cpu->r[GUEST_SP] = FG_STACK_TOP;
}

// Runs the fake game's function at address with r0-r2, as its callers in the game do.
inline uint32_t fakegame_call(guest_cpu *cpu, uint32_t address, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0) {
  cpu->r[0] = r0, cpu->r[1] = r1, cpu->r[2] = r2;
  guest_call(cpu, address);
  return cpu->r[0];
}

// The menu pointer's start-up against the fake game (its table and widget hooks), with no learned file.
inline void fakegame_menuptr_init() {
  setenv("VORN_CONFIG", "/nonexistent-folder/vornrecomp.ini", 1);
  menuptr_init();
  unsetenv("VORN_CONFIG");
}
