// Where the game (version 1.4.0) keeps what the button prompts hook and read: the pause-menu toggle, the
// Hunter Art panel row builder and the row sequence call inside it, and the row and menu offsets. Shared
// with the test fixture that stands for the game.
#pragma once
#include <cstdint>

namespace prompts_addr {
constexpr uint32_t melody_toggle = 0x8786D0;  // (pause menu object, ...)
constexpr uint32_t art_row = 0x84CFC0;        // (row)
constexpr uint32_t row_seq = 0x76E538;        // (row, ..., sequence id)
constexpr uint32_t row_seq_return = 0x84D2A4; // the call of row_seq that builds an art row
constexpr uint32_t menu_hunt_flag = 220;      // byte of the pause menu: 1 while the hunt view shows
constexpr uint32_t row_rebuild = 212;         // byte of a row: 255 makes the game rebuild it
constexpr uint32_t row_slot = 136;            // u32 of a row: its art slot
constexpr uint32_t art_sequence_base = 1000109;  // the sequence that shows art key 1 + slot
}  // namespace prompts_addr
