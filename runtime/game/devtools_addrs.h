// Where the game (version 1.4.0) keeps what the developer tools for monsters and hits read and call: the
// hooked collision, hit, damage, shape-test and attack functions, the monster and camera functions the
// tracers hook, the functions they call, and the record fields. Shared with the fake game.
#pragma once
#include <cstdint>

namespace dev_addr {
// Hits and attacks.
constexpr uint32_t collision = 0x36B15C;   // an object's collision step (r0)
constexpr uint32_t damage = 0x29D6F8;      // r0 monster, r1 part, r2 damage, r3 kind
constexpr uint32_t pl_collision = 0x36C0C0;  // r1 the attack
constexpr uint32_t hit = 0x370968;         // r1 the hit record, r2 the target
constexpr uint32_t attack_collision = 0x36BB38;  // r1 the attack, r2 the target
constexpr uint32_t shape_sphere = 0x368198, shape_capsule = 0x367B5C, shape_three = 0x3683DC;  // r0, r1 shapes
constexpr uint32_t attack_update = 0x36919C;  // r0 the attack
constexpr uint32_t hold_monster = 0x2B0870;   // r0 the monster, s0 0.0
constexpr uint32_t class_large_attack = 0x19F1D44;  // first word of an owner of the large monsters' class
constexpr uint32_t class_attack_owner = 0x19F3104;  // first word of the owners the attack tracer follows
// Monsters.
constexpr uint32_t monster_frame = 0xDA5824;   // a per-frame game function
constexpr uint32_t set_action = 0x276154;      // r0 monster, r1 group, r2 index, r3 mode
constexpr uint32_t hate_rate = 0x2BB828;       // r0 monster, fifth argument (first stack word) 1 or 2
constexpr uint32_t command_interp = 0x282F80;  // patch call emtrace_cmd: r8 the monster, r0 the command
// Camera.
constexpr uint32_t area_load = 0x20FC1C, em_ledge = 0x2A5900, town_move = 0x8BDFD0, cam_move = 0x221A90,
                   cam_play = 0x21D4A0, cam_stop = 0x21D728, cam_stop_type = 0x21D900, em_play = 0x249DCC,
                   em_stop = 0x249D94, pl_play = 0x4A0698, scd_push = 0x2162A8, scd_pop = 0x21635C,
                   cam_acc = 0x229F24, cam_470 = 0x229244;
constexpr uint32_t ledge_command = 0x701EC0;  // r0 list, r1 area, r2 id, r3 command, a float on the stack
constexpr uint32_t ledge_list_word = 0x1A977A0;
constexpr uint32_t ledge_count = 0x27C, ledge_ptrs = 0x21C, ledges_max = 32;
constexpr uint32_t vt_cut_in = 0x1C4;  // the monster's virtual function that starts its cut-in
// Hunter and monster fields.
constexpr uint32_t area = 0x1054, sub_area = 0x1063;  // u8
constexpr uint32_t pos = 0x40;       // f32 x 3 (hunter, body record)
constexpr uint32_t rot = 0x50;       // f32 x 4, the hunter's rotation quaternion (x, y, z, w)
constexpr uint32_t hp_now = 0x13D6, hp_regain = 0x13D8, hp_copy = 0x13DA;  // s16 of the hunter
constexpr int16_t hp_full = 5000;
constexpr uint32_t aim = 0x14B8;     // f32 x 2 of the hunter
constexpr uint32_t hn_13cc = 0x13CC; // u8, logged
constexpr uint32_t scale = 0x60;     // f32 x 3 of the monster
constexpr uint32_t action = 0x73E0;  // u32 of the monster: low byte group, next byte index
constexpr uint32_t own_state = 0x7420;  // u8 of the monster
constexpr uint32_t species = 0xB5F0;    // u32 of the monster
constexpr uint32_t black_copy = 0xCAC8, black_countdown = 0xCAFC;  // of the monster
constexpr uint32_t body_hp = 0x370, body_hp_max = 0x374, body_hate = 0x254;  // s32 of the body
constexpr uint32_t body_yaw = 0x54;  // u32, 65536 a turn
constexpr uint32_t body_black = 0x1BB, body_rage = 0x518, body_rage_timer = 0x514;
// Attack objects.
constexpr uint32_t atk_owner = 0x0C, atk_w30 = 0x30, atk_w34 = 0x34, atk_w38 = 0x38, atk_delay = 0x5C,
                   atk_open = 0x60, atk_kind = 0x6D;
}  // namespace dev_addr
