// Where the game (version 1.4.0) keeps what the co-operative synchronisation reads and writes: its three
// global words, the monster, hunter and state records with their offsets, and the game functions the
// small-monster, hit and part-break synchronisation hook and call. Shared with the fake game.
#pragma once
#include <cstdint>

namespace sync_addr {
// Guest words.
constexpr uint32_t monster_list_word = 0x1A51FE0;  // + 0x1C + 4 i, i = 0..9: monster objects
constexpr uint32_t hunter_list_word = 0x1A85B58;   // + 0x1C + 4 slot, slot = 0..3: hunter objects
constexpr uint32_t slot_word = 0x1A8CA48;          // the player-slot record
constexpr uint32_t list_slots = 0x1C;
constexpr uint32_t monsters = 10, slots = 4;
constexpr uint32_t own_slot = 0x30;                // i32 of the player-slot record, used when 0..3

// Hunter object.
constexpr uint32_t hunter_area = 0x1054;           // u8

// Monster object.
constexpr uint32_t mon_vtable = 0x00;              // method table
constexpr uint32_t mon_area = 0x1054;              // u8
constexpr uint32_t mon_state = 0x1428;             // guest word: the state record
constexpr uint32_t mon_target_a = 0x142C;          // u32, then bytes B and C at + 0x1430, + 0x1431
constexpr uint32_t mon_target_b = 0x1430, mon_target_c = 0x1431;
constexpr uint32_t mon_state_word = 0x73E0;        // u32: non-zero once the game set the monster up
constexpr uint32_t mon_runs_here = 0x7420;         // u8: 1 = this game computes the monster
constexpr uint32_t mon_sync_seen = 0x7423;         // u8
constexpr uint32_t mon_owner = 0x7424;             // u8: owner slot, 255 = left alone
constexpr uint32_t mon_parts = 0x75EC;             // guest word: the part description record
constexpr uint32_t mon_species = 0xB5F0;           // u32
constexpr uint32_t mon_size = 0xB600;

// Monster state record.
constexpr uint32_t st_hold_clear0 = 0x5C;          // u32 cleared when a received hold is applied
constexpr uint32_t st_flags = 0x1A8;               // u32; bit 3 = the sync bit
constexpr uint32_t sync_bit = 8;
constexpr uint32_t st_id = 0x1B6;                  // u16 network id
constexpr uint32_t st_hp = 0x370;                  // i32
constexpr uint32_t st_bits = 0x3A0;                // u16 flag bits
constexpr uint32_t st_breaks = 0x3BC;              // 8 x 12 bytes: break count, second-stage count,
constexpr uint32_t part_stride = 12, parts = 8;    // part value (u16), second-stage value (u16)
constexpr uint32_t st_applied = 0x444;             // u8, 1 once a report is applied
constexpr uint32_t st_reaction = 0x484;            // u8 kind, u8 byte, u16 word
constexpr uint32_t st_counters = 0x488;            // 38 x u16; the first 8 are damage, the 38th the KO
constexpr uint32_t counters = 38;
constexpr uint32_t st_more = 0x4D8;                // 4 x u16
constexpr uint32_t more = 4;
constexpr uint32_t st_flags2 = 0x4E0;              // u32 flag bits
constexpr uint32_t st_reaction2 = 0x4E4;           // u8
constexpr uint32_t st_set_once = 0x4E5;            // u8, 255 = none yet
constexpr uint32_t st_bits6 = 0x4E6, st_bits7 = 0x4E7;
constexpr uint32_t st_reaction_block = 0x4F0;      // 16 bytes
constexpr uint32_t st_hold_mode = 0x5C2F;          // u8: 1..5 holds the hunter below
constexpr uint32_t st_held = 0x5C30;               // guest word: the held hunter
constexpr uint32_t st_hold_param = 0x5C34;         // u32
constexpr uint32_t st_hold_vec = 0x5C40;           // 3 x f32
constexpr uint32_t st_hold_clear1 = 0x5C4C;        // u32 cleared when a received hold is applied
constexpr uint32_t st_hold_scalar = 0x5C50;        // f32
constexpr uint32_t st_size = 0x6000;

// Hit record (r1 of the hit function) and shells.
constexpr uint32_t hit_attacker = 0x0C;            // guest word: hunter, or the shell of a shot
constexpr uint32_t hit_shot = 0x10;                // u8
constexpr uint32_t hit_words = 0x30;               // 4 x u32, logged
constexpr uint32_t hit_number = 0x34;              // u16, logged
constexpr uint32_t hit_type = 0x3A;                // u8
constexpr uint32_t hit_kind = 0x6D;                // u8, 1 = handled here
constexpr uint32_t hit_shot_off = 0x6E;            // u8, non-zero: the shot is not handled
constexpr uint32_t hit_shooter = 0x70;             // guest word: the hunter of a shot
constexpr uint32_t shell_class = 0x00;
constexpr uint32_t shell_pos = 0x40;               // 3 x f32
constexpr uint32_t shell_age = 0x1378;             // 2 x f32
constexpr uint32_t shell_classes[] = {0x1960820, 0x19609B8, 0x1960B50, 0x1961870, 0x1961A08};

// Part breaks.
constexpr uint32_t vt_part_breaks = 0x428;         // method (monster, part pack)
constexpr uint32_t vtable_min = 0x200000;
constexpr uint32_t pd_table = 0x68;                // guest word of the part description: the part table
constexpr uint32_t part_entry = 10, part_second = 6;  // 10-byte entries, i16 at + 6 above 0: a second stage

// Game functions.
constexpr uint32_t fn_send = 0x2CAFE8;             // small-monster send (monster, message type)
constexpr uint32_t fn_action = 0x276984;           // monster action (monster, action, action)
constexpr uint32_t fn_receive = 0x2CB120;          // small-monster receive: makes the filter's patch call
constexpr uint32_t fn_hit = 0x370968;              // (?, hit record, target)
constexpr uint32_t fn_aggro = 0x29DD40;            // (monster, 0, slot, amount; flag on the stack)
constexpr uint32_t fn_apply = 0x297DDC;            // (monster)
constexpr uint32_t fn_priority = 0x267254;         // (?, reaction kind): its priority
constexpr uint32_t fn_collision = 0x36B15C;
}  // namespace sync_addr
