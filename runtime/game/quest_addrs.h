// Where the game (version 1.4.0) keeps what the equipment check, the event skip, the fast load and the
// quest conveniences read and change: hunters' weapon classes and pieces, the weapon-class jump table, the
// icon functions, events, the village-leave and music objects, the reward box and the pad object, the
// quest-credit functions and the title menu. Shared with the fake game.
#pragma once
#include <cstdint>

namespace quest_addr {
// ---- Equipment ----
constexpr uint32_t put_piece = 0x46E964;       // patch call equipcheck_swap: r4 the hunter, r5 the piece
constexpr uint32_t class_switch = 0x475A68;    // patch call equipcheck_class(hunter)
constexpr uint32_t panel = 0x80DCEC;           // patch call equipcheck_panel_class(hunter)
constexpr uint32_t hunter_class = 0x4D4;       // u8 weapon class (the game's switch covers 0-15)
constexpr uint32_t hunter_weapon = 0x18;       // the weapon: an equipment piece inside the hunter
constexpr uint32_t piece_kind = 0x04;          // u16: bits 0-4 the kind, bit 15 kept on a rewrite
constexpr uint32_t piece_id = 0x06;            // u16
constexpr uint32_t piece_attrs = 0x08;         // 16 x u16, the first the look
constexpr uint32_t piece_extra = 0x28;         // u32, cleared on a rewrite
constexpr uint32_t class_table = 0x475B18;     // u32 x 16: the switch's jump table
constexpr uint32_t class_default = 668;        // the entry of a class without code
constexpr uint32_t substitute_kind = 7;
constexpr uint32_t icon_rect = 0x760918;       // r1 icon kind, r2 class, r3 four f32
constexpr uint32_t icon_set = 0x76E6A8;        // r0 menu, r1 element, r2 sub-index, r3 icon kind, [sp] class
constexpr uint32_t colour_set = 0x74700C;      // (W, element, sub-index, colour)
constexpr uint32_t icon_weapon = 4;
constexpr uint32_t menu_w = 0x24, w_count = 0x298, w_table = 0xF8, w_table2 = 0x294, e1_e2 = 0xD8;
constexpr uint32_t red = 0xFF2020FF, white = 0xFFFFFFFF;
// ---- Events ----
constexpr uint32_t event_update = 0xB66164;    // patch call evskip_update: r0 the event
constexpr uint32_t event_timer = 0x3C;         // f32
constexpr uint32_t event_lock = 0x40;          // u8, u8 at 0x40 and 0x41: both 0 when it may be skipped
constexpr uint32_t event_resource = 0x54;      // guest word: the resource, its path at + 0x08
constexpr uint32_t resource_path = 0x08;
// ---- Fast load ----
constexpr uint32_t town_leave = 0x8BD720;      // r0 the village-leave object
constexpr uint32_t leave_state = 0x05, leave_wait = 0xE4;
constexpr uint32_t stream_stop = 0x6E3ECC;
constexpr uint32_t stream_callers[2] = {0x6DEA34, 0x6DE210};
constexpr uint32_t music_fade = 0x6DEE48;      // r0 the music object
constexpr uint32_t music_fade_value = 0x1C;    // f32
constexpr uint32_t music_callers[2] = {0x8BD90C, 0x89FCC0};
// ---- Reward box ----
constexpr uint32_t reward_update = 0x588EE8;   // r0 the screen, r1 the list number 0-5
constexpr uint32_t rb_state = 0x44, rb_choosing = 4;
constexpr uint32_t rb_col = 0xD8, rb_row = 0xD9, rb_cols = 0xDA, rb_rows = 0xDB, rb_page = 0xDC;
constexpr uint32_t rb_slots[6] = {0x5C, 0x64, 0x6C, 0x74, 0x5C, 0x5C};
constexpr uint32_t pad_word = 0x1A3931C;       // the address of the guest word holding the pad object
constexpr uint32_t pad_held = 0x6BF4, pad_pressed = 0x6BFC, pad_second = 0x6C34, pad_a = 0x2000;
// ---- Quest credit ----
constexpr uint32_t credit_urgent = 0x5AE75C, credit_deviant = 0x5AE768;  // r0 the quest object
constexpr uint32_t deviant_caller = 0x588DC0;
constexpr uint32_t credit_quest_id = 0xE0;
constexpr uint32_t quest_unlocked = 0x74AF8C;  // (id, 255): low byte of r0 non-zero when unlocked
// ---- Title menu ----
constexpr uint32_t title_update = 0x87B544;    // r0 the title menu object
constexpr uint32_t title_page = 0x04, title_main_menu = 0x10;
}  // namespace quest_addr
