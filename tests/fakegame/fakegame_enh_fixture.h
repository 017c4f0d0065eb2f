// Test-side start-up of the enhancements' fake game: its records (timing object, local slot, hunter and
// monster lists with body records) at valid heap addresses with the game's guest words pointing at
// them, game functions compiled from C at a game address and run in the interpreter, and log capture.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/fnhook.h"
#include "core/interp.h"
#include "fakegame_enh.h"
#include "fakegame_fixture.h"
#include "game/enhance.h"
#include "game/frame_addrs.h"
#include "game/hpscale_addrs.h"
#include "support/arm_guest.h"
#include "support/child.h"

enum : uint32_t {
  FGE_HEAP = 0x8200000,
  FGE_HEAP_SIZE = 0xC0000,
  FGE_TIMING = 0x8200000,
  FGE_SLOT_OBJECT = 0x8200100,  // also the area object
  FGE_HUNTER_LIST = 0x8200200,
  FGE_BODIES = 0x8201000,    // 0x100 apart, one per monster below FGE_MONSTER_COUNT
  FGE_MONSTERS = 0x8204000,  // 0x2000 apart
  FGE_MONSTER_COUNT = 40,
  FGE_HUNTERS = 0x8260000,   // 0x8000 apart, one per slot
  FGE_SCRATCH = 0x8280000,   // 0x10000 bytes for what the tests' own game functions record
  FGE_MONSTER_LIST = 0x8290000,  // also the holder of the difficulty table
  FGE_QUEST_HUNTERS = 0x82A0000,  // the object holding the quest's hunter count
  FGE_QUEST_HOLDER = 0x82AE000,
  FGE_QUEST = 0x82AE100,
  FGE_DIFFICULTY = 0x82AF000,
  FGE_ROWS = 0x82B0000,      // 32-byte rows
};

inline uint32_t fakegame_monster_at(uint32_t i) { return FGE_MONSTERS + 0x2000 * i; }
// Any other game object (attacks, shells, arrows, mash objects): the same 0x2000-byte places.
inline uint32_t fakegame_object_at(uint32_t i) { return fakegame_monster_at(i); }
inline uint32_t fakegame_hunter_at(uint32_t slot) { return FGE_HUNTERS + 0x8000 * slot; }

// The game's words the enhancements read.
inline constexpr uint32_t k_fakegame_enh_words[] = {frame_addr::timing_word,       frame_addr::local_slot_word,
                                                    frame_addr::hunter_list_word,  frame_addr::monster_list_word,
                                                    hpscale_addr::quest_word,      hpscale_addr::quest_hunters_word};

// Zeroes the records and what the fake game saw, and leaves the game's words at 0 (no objects yet).
inline void fakegame_enh_reset() {
  memset(g_guest_base + FGE_HEAP, 0, FGE_HEAP_SIZE);
  fge = fakegame_enh_state{};
  for (uint32_t w : k_fakegame_enh_words) game_wr32(w, 0);
}

inline bool fakegame_enh_start() {
  if (!fakegame_start()) return false;
  plat_commit(g_guest_base + FGE_HEAP, FGE_HEAP_SIZE);
  for (uint32_t w : k_fakegame_enh_words) fakegame_page(w);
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

// The area type of the area object (the local slot's object), the current quest and its hunter count
// (-1: no count object), and a difficulty table of `rows` rows with these HP and part multipliers.
inline void fakegame_set_area(uint8_t type) {
  game_wr32(hpscale_addr::area_word, FGE_SLOT_OBJECT);
  game_wr8(FGE_SLOT_OBJECT + hpscale_addr::area_type, type);
}
inline void fakegame_set_quest(uint32_t id, int hunters = -1) {
  namespace hp = hpscale_addr;
  game_wr32(hp::quest_word, FGE_QUEST_HOLDER);
  game_wr32(FGE_QUEST_HOLDER + hp::quest_object, FGE_QUEST);
  game_wr32(FGE_QUEST + hp::quest_id, id);
  game_wr32(hp::quest_hunters_word, hunters < 0 ? 0u : (uint32_t)FGE_QUEST_HUNTERS);
  game_wr32(FGE_QUEST_HUNTERS + hp::quest_hunters, (uint32_t)hunters);
}
inline void fakegame_set_difficulty(uint32_t rows, float hp_mult, float part_mult) {
  namespace hp = hpscale_addr;
  game_wr32(hp::table_word, FGE_MONSTER_LIST);
  game_wr32(FGE_MONSTER_LIST + hp::table_object, FGE_DIFFICULTY);
  game_wr32(FGE_DIFFICULTY + hp::table_first_row, FGE_ROWS);
  game_wr32(FGE_DIFFICULTY + hp::table_rows, rows);
  for (uint32_t r = 0; r < rows; r++) {
    for (uint32_t b = 0; b < hp::row_size; b += 4) game_wr32(FGE_ROWS + hp::row_size * r + b, 0x1000 * r + b);
    game_wrf(FGE_ROWS + hp::row_size * r + hp::row_hp, hp_mult);
    game_wrf(FGE_ROWS + hp::row_size * r + hp::row_part, part_mult);
  }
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

// Game functions the enhancements only call, each compiled from C as `fn` at its game address (a branch
// there leads to it) with REC, the words at FGE_SCRATCH, in scope: "" or what failed.
struct fakegame_callee {
  uint32_t at;
  const char *body;
};
inline std::string fakegame_arm_callees(const fakegame_callee *callees, size_t n) {
  static temp_dir dir;
  static int built;
  for (size_t i = 0; i < n; i++) {
    std::string log, name = "fge_callee" + std::to_string(built++);
    std::string src = "typedef unsigned int u32;\n#define REC ((volatile u32 *)" + std::to_string(FGE_SCRATCH) + "u)\n";
    std::string elf = arm_build_c(dir.path, name, ".global _start\n_start:\n  b fn\n", src + callees[i].body, callees[i].at, &log);
    if (elf.empty()) return log;
    arm_elf img = arm_load(elf);
    if (!img.ok) return img.error;
    interp_add_range(img.text_lo, img.text_hi);
  }
  return "";
}

// A pass-through hook on the game's function at A (it runs only the game's own function), for benchmarks
// that set it in place of an enhancement's hook.
template <uint32_t A>
void fakegame_passthrough(guest_cpu *ctx) {
  fnhook_call_original(ctx, A);
}

// What a piece of code logged.
inline std::string fakegame_logged(const std::function<void()> &fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}
