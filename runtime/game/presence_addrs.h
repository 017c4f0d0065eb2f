// Where the game (version 1.4.0) keeps what rich presence reads: the area object and the local hunter's
// slot, the hunter table, the hunter and its save data, the quest object, the quest party and the
// monster-name index. Shared with the fake game.
#pragma once
#include <cstdint>

namespace presence_addr {
constexpr uint32_t area_word = 0x1A8CA48;   // guest word: the area object
constexpr uint32_t area_type = 0x4C;        // u8: 0 hub, 1-4 villages, 6 academy, 7 pub, 0xFF on a quest
constexpr uint32_t local_slot = 0x30;       // u32 of the area object: the local player's slot (0-3)
constexpr uint32_t player_list_word = 0x1A85B58;  // guest word: the hunter table, slots at + 0x1C
constexpr uint32_t player_slots = 0x1C;
constexpr uint32_t hunter_area = 0x1054;    // u8 of the hunter: its area on the map (0 the camp)
constexpr uint32_t hunter_save = 0x13C4;    // guest word of the hunter: its save data
constexpr uint32_t save_name = 0x514;       // 32 bytes, not always terminated
constexpr uint32_t save_rank = 0x554;       // u16: hunter rank
constexpr uint32_t save_class = 0x14C;      // u32: weapon class
constexpr uint32_t quest_word = 0x1A8AD90;  // guest word: an object whose + 0xA4 is the quest object
constexpr uint32_t quest_object = 0xA4;
constexpr uint32_t quest_id = 0x08;         // u32
constexpr uint32_t quest_map = 0x10;        // u8, taken modulo 100
constexpr uint32_t target1_kind = 0x1B, target1_id = 0x1C;  // u8, u16
constexpr uint32_t target2_kind = 0x20, target2_id = 0x22;  // u8, u16
constexpr uint32_t listed_ids = 100, listed_stride = 14, listed = 5;  // u16 x 5
constexpr uint32_t party_word = 0x1A8AE38;  // guest word: the quest party
constexpr uint32_t party_count = 0xD750;    // i32: hunters on the quest
constexpr uint32_t party_max = 0xD74C;      // i32
constexpr uint32_t monster_index = 0x1797EA4;    // 137 pairs of u32: monster id, index
constexpr uint32_t monster_messages = 0x182E7F8; // u32 x 137: message number of each index
constexpr uint32_t monster_pairs = 137;
}  // namespace presence_addr
