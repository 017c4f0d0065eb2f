// Where the game (version 1.4.0) keeps what the mashing, shell, arrow, carry and stage-view fixes touch:
// the hooked updates, the functions that make the patch calls, and the objects' fields. Shared with the
// fake game.
#pragma once
#include <cstdint>

namespace shell_addr {
constexpr uint32_t mash_check = 0x47F590;    // (mash object): r0 non-zero when a mash is counted
constexpr uint32_t shell_update = 0x66C880;  // (shell)
constexpr uint32_t arrow_update = 0x67957C;  // (arrow)
constexpr uint32_t carry_a = 0x49028C, carry_b = 0x494200;  // plcarry_push(r4) into s6
constexpr uint32_t stage_view = 0x5D6DF0;    // stageview_skip_push(the kind's address)
constexpr uint32_t step = 0x1C;              // f32: every object's frame step
// Mash object.
constexpr uint32_t mash_enable = 0x13CC;     // u8, bit 0 enables counting
constexpr uint32_t mash_buttons = 0x13FC;    // u32: compared at each evaluation
constexpr uint32_t mash_prev = 0x1400;       // u32: the previous buttons when a slot is set up
constexpr uint32_t mash_mask = 0xFF05F0;
// Shells and arrows.
constexpr uint32_t pos = 0x40;               // f32 x 3
constexpr uint32_t age = 0x1378, prev_age = 0x137C;  // f32
constexpr uint32_t mv = 0x13E0;              // s16, only logged
constexpr uint32_t shell_hits = 0x15D8;      // u16
constexpr uint32_t arrow_vel = 0x1010;       // f32 x 3
constexpr uint32_t arrow_countdown = 0x1404;  // f32
constexpr uint32_t arrow_timer = 0x15EC;     // f32: the hit timer
constexpr uint16_t stage_kind_skipped = 10;
constexpr float carry_push = 2.5f;           // the game's own push value
}  // namespace shell_addr
