// Where the game (version 1.4.0) integrates monster jumps and runs the monster hate and notice updates:
// the hooked updates, the functions whose generated code makes the monster fixes' patch calls, and the
// record fields those calls read and write. Shared with the fake game.
#pragma once
#include <cstdint>

namespace monster_addr {
constexpr uint32_t hate_update = 0x2BBF98;    // (monster)
constexpr uint32_t notice_update = 0x2BADAC;  // (monster)
constexpr uint32_t body_notice_exempt = 0x2BC;  // u8 of the body record: non-zero runs notice every frame
// Callers of the patch calls.
constexpr uint32_t jump_step = 0x10F6CD0;     // emjump_pos x3, then emjump_vel x3, jerk 0
constexpr uint32_t jump_step_jerk = 0x11229D4;  // the same with jerk -0.2 on axis 1, then emjump_acc(1)
constexpr uint32_t jump_launch = 0x13085E8;   // emjump_launch
constexpr uint32_t stall_step = 0x2C3D08;     // emstall_scale
constexpr uint32_t turn_step = 0x10DC598;     // emturn_div: key r4, a s6, b s0, f s2, result s0
constexpr float jump_jerk = -0.2f;            // the jerk 0x11229D4 passes on axis 1
// The jump record (r0 of the jump patch calls).
constexpr uint32_t jump_vel = 0x10;   // f32 x 3
constexpr uint32_t jump_acc = 0x20;   // f32 x 3
constexpr uint32_t jump_pos = 0x40;   // f32 x 3
}  // namespace monster_addr
