// Test-side start-up of the enhancements' fake game: its records (timing object, local slot, hunter and
// monster lists with body records) at valid heap addresses with the game's guest words pointing at
// them, game functions compiled from C at a game address and run in the interpreter, and log capture.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/interp.h"
#include "fakegame_enh.h"
#include "fakegame_fixture.h"
#include "game/enhance.h"
#include "game/frame_addrs.h"
#include "support/arm_guest.h"
#include "support/child.h"

enum : uint32_t {
  FGE_HEAP = 0x8200000,
  FGE_HEAP_SIZE = 0x90000,
  FGE_TIMING = 0x8200000,
  FGE_SLOT_OBJECT = 0x8200100,
  FGE_HUNTER_LIST = 0x8200200,
  FGE_MONSTER_LIST = 0x8200400,
  FGE_BODIES = 0x8201000,    // 0x100 apart, one per monster below FGE_MONSTER_COUNT
  FGE_MONSTERS = 0x8204000,  // 0x2000 apart
  FGE_MONSTER_COUNT = 40,
  FGE_HUNTERS = 0x8260000,   // 0x8000 apart, one per slot
  FGE_SCRATCH = 0x8280000,   // 0x10000 bytes for what the tests' own game functions record
};

inline uint32_t fakegame_monster_at(uint32_t i) { return FGE_MONSTERS + 0x2000 * i; }
inline uint32_t fakegame_hunter_at(uint32_t slot) { return FGE_HUNTERS + 0x8000 * slot; }

// Zeroes the records and what the fake game saw, and leaves the game's words at 0 (no objects yet).
inline void fakegame_enh_reset() {
  namespace fa = frame_addr;
  memset(g_guest_base + FGE_HEAP, 0, FGE_HEAP_SIZE);
  fge = fakegame_enh_state{};
  for (uint32_t w : {fa::timing_word, fa::local_slot_word, fa::hunter_list_word, fa::monster_list_word}) game_wr32(w, 0);
}

inline bool fakegame_enh_start() {
  namespace fa = frame_addr;
  if (!fakegame_start()) return false;
  plat_commit(g_guest_base + FGE_HEAP, FGE_HEAP_SIZE);
  for (uint32_t w : {fa::timing_word, fa::local_slot_word, fa::hunter_list_word, fa::monster_list_word}) fakegame_page(w);
  fakegame_enh_reset();
  return true;
}

// The timing object with its frame step (2.0 at 30 fps, 1.0 at 60), or none.
inline void fakegame_set_step(float step) {
  game_wr32(frame_addr::timing_word, FGE_TIMING);
  game_wrf(FGE_TIMING + frame_addr::timing_step, step);
}
inline void fakegame_no_timing() { game_wr32(frame_addr::timing_word, 0); }

// The hunter list with a hunter in each of the first `hunters` slots, and the local player's slot.
inline void fakegame_set_hunters(uint32_t hunters, uint32_t local_slot) {
  namespace fa = frame_addr;
  game_wr32(fa::local_slot_word, FGE_SLOT_OBJECT);
  game_wr32(FGE_SLOT_OBJECT + fa::local_slot, local_slot);
  game_wr32(fa::hunter_list_word, FGE_HUNTER_LIST);
  for (uint32_t s = 0; s < fa::hunter_slots; s++)
    game_wr32(FGE_HUNTER_LIST + fa::hunter_list_slots + 4 * s, s < hunters ? fakegame_hunter_at(s) : 0);
}

// Monster i with its monster step and, unless kind is negative, a body record of that kind id.
inline uint32_t fakegame_monster(uint32_t i, float step, int kind = 1) {
  namespace fa = frame_addr;
  uint32_t m = fakegame_monster_at(i);
  game_wrf(m + fa::monster_step, step);
  uint32_t body = kind < 0 ? 0 : FGE_BODIES + 0x100 * i;
  game_wr32(m + fa::monster_body, body);
  if (body) game_wr16(body + fa::body_kind, (uint16_t)kind);
  return m;
}
// The zone's ten monster slots (0 = empty).
inline void fakegame_set_zone(std::initializer_list<uint32_t> monsters) {
  namespace fa = frame_addr;
  game_wr32(fa::monster_list_word, FGE_MONSTER_LIST);
  uint32_t i = 0;
  for (uint32_t m : monsters) game_wr32(FGE_MONSTER_LIST + fa::monster_list_slots + 4 * i++, m);
  for (; i < fa::monster_slots; i++) game_wr32(FGE_MONSTER_LIST + fa::monster_list_slots + 4 * i, 0);
}

// A game function the enhancements call, compiled from C (freestanding, -O2, ARM) with its text at
// address, loaded into the guest window and run in the interpreter; *img gives its symbols. "" or
// what failed.
inline std::string fakegame_arm_fn(const std::string &c_source, uint32_t address, arm_elf *img) {
  static temp_dir dir;
  static int n;
  std::string log, name = "fge_fn" + std::to_string(n++);
  std::string elf = arm_build_c(dir.path, name, ".global _start\n_start:\n  b _start\n", c_source, address, &log);
  if (elf.empty()) return log;
  *img = arm_load(elf);
  if (!img->ok) return img->error;
  interp_add_range(img->text_lo, img->text_hi);
  return "";
}

// What a piece of code logged.
inline std::string fakegame_logged(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}
