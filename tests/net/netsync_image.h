// The game's records the co-operative synchronisation reads, laid out in the guest window: the three
// global words (monster list, hunter list, player-slot record), hunters with their area, and monster
// objects of the game's size with state records, each with defaults a test then overrides. Used by the
// fake game's tests and by the stand-alone programs (which commit the window themselves).
#pragma once
#include <cstdint>

#include "input/game_call.h"
#include "net/netsync_addrs.h"

enum : uint32_t {
  FGS_HEAP = 0x9000000,
  FGS_HEAP_SIZE = 0x100000,
  FGS_MONSTER_LIST = 0x9000000,
  FGS_HUNTER_LIST = 0x9000100,
  FGS_SLOT_RECORD = 0x9000200,
  FGS_HITS = 0x9000400,       // hit records and received messages, 0x100 apart
  FGS_SHELLS = 0x9001000,     // shells, 0x2000 apart (two)
  FGS_BUF = 0x9004000,        // what the stand-alone hle_alloc hands out
  FGS_VTABLE = 0x9005000,     // a monster method table
  FGS_PART_DESC = 0x9006000,  // a part description record
  FGS_PART_TABLE = 0x9006100, // its part table
  FGS_HUNTERS = 0x9008000,    // 0x2000 apart, one per slot
  FGS_STATES = 0x9010000,     // state records, 0x6000 apart, one per list position
  FGS_MONSTERS = 0x9050000,   // monster objects, 0xC000 apart
};

inline uint32_t fgs_hunter(uint32_t slot) { return FGS_HUNTERS + 0x2000 * slot; }
inline uint32_t fgs_state(uint32_t i) { return FGS_STATES + sync_addr::st_size * i; }
inline uint32_t fgs_monster(uint32_t i) { return FGS_MONSTERS + 0xC000 * i; }
inline uint32_t fgs_hit(uint32_t i) { return FGS_HITS + 0x100 * i; }
inline uint32_t fgs_shell(uint32_t i) { return FGS_SHELLS + 0x2000 * i; }

// The world of one game: its own slot, and a hunter in area areas[s] for every slot whose area is not
// negative (no hunter for the others). The monster list is there, empty.
inline void fgs_world(int own_slot, const int (&areas)[4]) {
  namespace ya = sync_addr;
  game_wr32(ya::monster_list_word, FGS_MONSTER_LIST);
  game_wr32(ya::hunter_list_word, FGS_HUNTER_LIST);
  game_wr32(ya::slot_word, FGS_SLOT_RECORD);
  game_wr32(FGS_SLOT_RECORD + ya::own_slot, (uint32_t)own_slot);
  for (uint32_t s = 0; s < 4; s++) {
    game_wr32(FGS_HUNTER_LIST + ya::list_slots + 4 * s, areas[s] < 0 ? 0 : fgs_hunter(s));
    if (areas[s] >= 0) game_wr8(fgs_hunter(s) + ya::hunter_area, (uint8_t)areas[s]);
  }
}
inline void fgs_hunter_area(uint32_t slot, uint8_t area) { game_wr8(fgs_hunter(slot) + sync_addr::hunter_area, area); }

// Monster i of the list: network id, area, a set-up state word, runs-here 1 and owner 0 (the game's own
// start), species 0x100 + i, nothing held.
inline uint32_t fgs_monster_put(uint32_t i, uint16_t id, uint8_t area) {
  namespace ya = sync_addr;
  uint32_t m = fgs_monster(i), st = fgs_state(i);
  game_wr32(FGS_MONSTER_LIST + ya::list_slots + 4 * i, m);
  game_wr32(m + ya::mon_state, st);
  game_wr8(m + ya::mon_area, area);
  game_wr32(m + ya::mon_state_word, 1);
  game_wr8(m + ya::mon_runs_here, 1);
  game_wr8(m + ya::mon_owner, 0);
  game_wr32(m + ya::mon_species, 0x100 + i);
  game_wr16(st + ya::st_id, id);
  game_wr8(st + ya::st_set_once, 255);
  return m;
}
