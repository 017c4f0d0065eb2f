// Where the game (version 1.4.0) looks difficulty rows up and keeps what monster HP scaling reads: the
// area type, the current quest, the difficulty table, the hunters on the quest and a monster's body
// record. Shared with the fake game.
#pragma once
#include <cstdint>

namespace hpscale_addr {
constexpr uint32_t row_lookup = 0x2BAAAC;   // (monster, kind): r0 the row's guest address
constexpr uint32_t area_word = 0x1A8CA48;   // guest word: the area object
constexpr uint32_t area_type = 0x4C;        // u8: 0 hub, 1-4 villages, 6 academy, 7 pub, 0xFF on a quest
constexpr uint32_t quest_word = 0x1A8AD90;  // guest word: an object whose + 0xA4 is the quest object
constexpr uint32_t quest_object = 0xA4;
constexpr uint32_t quest_id = 0x08;         // u32 of the quest object
constexpr uint32_t table_word = 0x1A51FE0;  // guest word: an object whose + 0x257C is the difficulty table
constexpr uint32_t table_object = 0x257C;
constexpr uint32_t table_first_row = 0x64;  // guest word
constexpr uint32_t table_rows = 0x68;       // u32
constexpr uint32_t row_size = 32;
constexpr uint32_t row_hp = 0;              // f32: HP multiplier (kind 0)
constexpr uint32_t row_part = 12;           // f32: part multiplier (kind 2)
constexpr uint32_t quest_hunters_word = 0x1A8AE38;  // guest word: an object whose i32 at + 0xD750 is the count
constexpr uint32_t quest_hunters = 0xD750;
constexpr uint32_t player_list_word = 0x1A85B58;    // guest word: the hunter list, slots at + 0x1C .. 0x28
constexpr uint32_t player_slots = 0x1C;
constexpr uint32_t monster_body = 0x1428;   // guest word of the monster: its body record
constexpr uint32_t body_kind = 0x1B6;       // u16
constexpr uint32_t body_max_hp = 0x374;     // i32
constexpr uint32_t body_parts = 0x3BE;      // 8 x 12 bytes: u16 at + 0, s16 at + 2
constexpr uint32_t part_stride = 12, parts = 8;
}  // namespace hpscale_addr
