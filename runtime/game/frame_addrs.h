// Where the game (version 1.4.0) keeps what every enhancement reads: its timing object and frame step,
// the local player's slot, the hunter and monster lists and a monster's step and body record. Shared with
// the fake game that stands for the game in the tests.
#pragma once
#include <cstdint>

namespace frame_addr {
constexpr uint32_t timing_word = 0x2326764;    // guest word: the timing object
constexpr uint32_t timing_step = 0x68;         // f32: the frame step (2.0 at 30 fps, 1.0 at 60)
constexpr uint32_t local_slot_word = 0x1A8CA48;  // guest word: the object holding the local player's slot
constexpr uint32_t local_slot = 0x30;          // u32: that slot (0-3)
constexpr uint32_t hunter_list_word = 0x1A85B58;  // guest word: the hunter list
constexpr uint32_t hunter_list_slots = 0x1C;   // u32 x 4: the hunter of each slot
constexpr uint32_t hunter_slots = 4;
constexpr uint32_t monster_list_word = 0x1A51FE0;  // guest word: the zone's monster list
constexpr uint32_t monster_list_slots = 0x1C;  // u32 x 10: the zone's monsters (0 = empty)
constexpr uint32_t monster_slots = 10;
constexpr uint32_t monster_step = 0x1C;        // f32: the monster step, on the frame step's scale
constexpr uint32_t monster_body = 0x1428;      // guest word: the monster's body record
constexpr uint32_t body_kind = 0x1B6;          // u16: kind id, below 10000 a large monster
constexpr uint32_t large_kind_limit = 10000;
}  // namespace frame_addr
