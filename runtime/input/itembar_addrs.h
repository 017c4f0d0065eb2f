// Where the game (version 1.4.0) keeps its item bars: the functions the item-bar hooks sit on and call,
// and the record offsets they read. Shared with the test fixture that stands for the game.
#pragma once
#include <cstdint>

namespace itembar_addr {
constexpr uint32_t item_bar = 0x4F7F38;        // the hunter's item bar update
constexpr uint32_t sidekin_bar = 0x1417D68;    // the companion-mode bar update
constexpr uint32_t local_player = 0x47BCD0;    // (object, 0, 0): 1 for the local player
constexpr uint32_t busy = 0x47B918;            // (object, 0, 0): non-zero while the bar may not turn
constexpr uint32_t hunter_turn = 0x4880FC;     // (object, slot, left): the new slot
constexpr uint32_t sidekin_turn = 0x1417EFC;
constexpr uint32_t vt_may_turn = 0x230;        // virtual-table entry (object, argument, 0): 1 may turn
constexpr uint32_t vt_companion_bar = 0x5C4;   // virtual-table entry holding sidekin_bar for companions
constexpr uint32_t hunter_slot = 0x3298, hunter_flags = 0x253C, hunter_may_arg = 1;
constexpr uint32_t sidekin_slot = 0x3336, sidekin_flags = 0x3338, sidekin_may_arg = 0x10;
}  // namespace itembar_addr
