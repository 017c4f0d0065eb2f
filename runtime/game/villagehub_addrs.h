// Where the game (version 1.4.0) keeps what the hub's village quests need: the quest-counter functions
// hooked and called, the resource manager, the counter's list, the online-play object, the cutscene table,
// the running quest's spawn slots, the supply box and the button-help bar. Shared with the fake game.
#pragma once
#include <cstdint>

namespace villagehub_addr {
// Hooked.
constexpr uint32_t counter_accept = 0x984E94;  // r1 the quest id (only with VORN_VQ_ACCEPT)
constexpr uint32_t quest_unlocked = 0x74AF8C;  // (id, 255): low byte of r0 non-zero when unlocked; also called
constexpr uint32_t spawn_update = 0x5A08E8;    // r0 the running-quest object
constexpr uint32_t supply_fill = 0x5ACE14;     // r0 the supply box
constexpr uint32_t counter_filter = 0x5B8090;  // r1 the quest id, r2 the counter type: low bit of r0 listed
constexpr uint32_t list_lookup = 0x5BA50C;     // (list, id): the entry or 0
constexpr uint32_t list_load = 0x5B7FD8;       // r0 the list; also called by the reload
constexpr uint32_t category_build = 0x5B85D8, category_fill = 0x5BB318, category_get = 0x5BC96C;
constexpr uint32_t ui_rows = 0x983074, ui_update = 0x981E34, ui_draw = 0x981BB0;  // r0 the counter UI object
// Called.
constexpr uint32_t list_loaded = 0x5B8070;     // (list): non-zero once it has loaded
constexpr uint32_t list_rebuild = 0x5BA8FC;    // (list, 0, 0, 0)
constexpr uint32_t resource_release = 0xA87660;  // (handle, 0, 0)
constexpr uint32_t release_monsters = 0x5A3ECC;  // (running quest, 1, 0, 0)
constexpr uint32_t help_bar = 0x85E758;        // (0, 0): the bar object or 0
constexpr uint32_t help_add = 0x85E8CC;        // (entry, text, 0, 0)
constexpr uint32_t help_refresh = 0x8439EC;    // (bar, bar + 0x4C, bar + 0x50, 1)
// The resource manager: its function table's load entry at + 0x30 takes (manager, type, path, 2).
constexpr uint32_t manager_word = 0x2326A64, manager_load = 0x30;
constexpr uint32_t type_archive = 0x2324DF0, type_quest = 0x1A8AB98;
constexpr uint32_t handle_state = 0x50;        // u8: bit 0 set once loaded
// The area object: its type byte and the game's language byte.
constexpr uint32_t area_word = 0x1A8CA48, area_type = 0x4C, area_language = 0xA5;
// The quest counter's list: u32 entries array at 0x24, u32 count at 0x28 (at most 864).
constexpr uint32_t counter_list_word = 0x1A8AE38, list_entries = 0x24, list_count = 0x28, list_max = 864;
// The online-play object: its byte at 0x63E is set while playing online.
constexpr uint32_t online_word = 0x1A843F0, online_flag = 0x63E;
// The cutscene table: 106 entries of 12 bytes (active byte, event number, -, area; u32 quest id at 8).
constexpr uint32_t cutscenes = 0x17A06FC, cutscene_count = 106, cutscene_size = 12;
constexpr uint32_t cs_active = 0, cs_event = 1, cs_area = 3, cs_quest = 8;
// The hunters' list (four slots from 0x1C) and each hunter's current area.
constexpr uint32_t hunter_list_word = 0x1A85B58, hunter_slots = 0x1C, hunter_area = 0x1054;
// The running-quest object: state byte (2 while it runs), quest id and five 12-byte spawn slots.
constexpr uint32_t quest_state = 0x50, quest_running = 2, quest_id = 0xE0;
constexpr uint32_t spawn_slots = 0x1514, spawn_slot_size = 12, spawn_slot_count = 5;
// The supply box: its quest object (quest id at + 8), 40 slots of (u16 item, u16 count) from 12, and the
// available-at-once bits from 0xC0.
constexpr uint32_t box_quest = 4, box_quest_id = 8, box_slots = 12, box_slot_count = 40, box_now_bits = 0xC0;
constexpr uint16_t map_item = 1715;
// The counter UI object's state byte: 1 or 2 while the quest list is shown.
constexpr uint32_t ui_state = 0x3C;
// The button-help bar's four text slots (i32 entry id, -1 free; u32 text) and the refresh's two words.
constexpr uint32_t bar_slots = 0x228, bar_word1 = 0x4C, bar_word2 = 0x50, help_entry_lr = 5;
}  // namespace villagehub_addr
