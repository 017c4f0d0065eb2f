// Where the game (version 1.4.0) keeps what the hunter-side frame-rate fixes touch: the attack update and
// its attack objects, the cyclic buff timer's function, and the hunter's button-combination fields.
// Shared with the fake game.
#pragma once
#include <cstdint>

namespace hunter_addr {
// Attacks: the per-frame update of an attack object (r0).
constexpr uint32_t attack_update = 0x36919C;
constexpr uint32_t atk_alive = 0x05;   // u8
constexpr uint32_t atk_owner = 0x0C;   // guest word
constexpr uint32_t atk_flags = 0x31;   // u8; bit 1: the owner's speed applies
constexpr uint32_t atk_logged = 0x38;  // u32, only logged
constexpr uint32_t atk_delay = 0x5C;   // f32: frames before the hit window opens
constexpr uint32_t atk_open = 0x60;    // f32: length of the open hit window
constexpr uint32_t atk_kind = 0x6D;    // u8: the fix acts on kind 2
constexpr uint32_t owner_speed = 0x50C;  // f32
// The cyclic buff timer: its function and the timer of its object (r0), s32 16.16.
constexpr uint32_t buff_step = 0x834D00;
constexpr uint32_t buff_timer = 0x04;
constexpr uint32_t buff_reload = 0x140000;
// Button combinations: the hunter's check (r0 the hunter) and its fields.
constexpr uint32_t combo_check = 0x47CA28;
constexpr uint32_t hn_combo_enable = 0x13CC;  // u8, bit 0
constexpr uint32_t hn_held = 0x13F4;          // u16: buttons held now
constexpr uint32_t hn_trigger = 0x13F8;       // u16: the buttons the check sees this frame
constexpr uint32_t hn_combo_state = 0x1444;   // u32: bit 0 window open; bits 13 and up the buttons in it
constexpr uint32_t hn_combo_timer = 0x1448;   // f32: the window timer
constexpr uint32_t trio_word = 0x1A97F78;     // guest word: an object whose byte at + 0x446E picks B
constexpr uint32_t trio_choice = 0x446E;
}  // namespace hunter_addr
