// Where the game (version 1.4.0) translates its buttons: the functions the action translators hook and
// call, the guest words they read and the record offsets they touch. Shared with the test fixture that
// stands for the game.
#pragma once
#include <cstdint>

namespace input_view_addr {
// Hooked functions.
constexpr uint32_t mb_update = 0x5DE064, tr_mb1 = 0x5DE4B0, tr_mb2 = 0x5DE4F8, player_update = 0x4A79CC,
                   town_update = 0x48D1F0, pl_no_input = 0x47ECCC, req_clear = 0x485EC4, town_pad = 0x992728,
                   kc_r = 0x85F93C, hunt_menu = 0x86EEEC;
constexpr uint32_t mappers[15] = {0x1360058, 0x1369554, 0x136F404, 0x137731C, 0x137EB58,
                                  0x138C920, 0x1399114, 0x13A03A8, 0x13AA60C, 0x13B1DC8,
                                  0x13BAEF0, 0x13C2D54, 0x13CBD88, 0x13D42B0, 0x13E426C};
// Called functions.
constexpr uint32_t local_player = 0x47BCD0, pointer_slot = 0xDAD28C, arts_blocked = 0x5A5ED0;
// Return addresses the hooks tell their callers by.
constexpr uint32_t no_input_caller = 0x4A7B80, req_clear_caller = 0x47EE08;
constexpr uint32_t weapon_code_lo = 0x1360000, weapon_code_hi = 0x13EFFFF;
constexpr uint32_t weapon_r_callers[8] = {0x47CC58, 0x47D2FC, 0x47D3F8, 0x47D480,
                                          0x47D508, 0x47D530, 0x47D564, 0x4A7BB0};
// Guest words holding objects.
constexpr uint32_t manager_word = 0x1A3CBFC, dash_option_word = 0x1A97F78, arts_object_word = 0x1A38D28;
// Input manager.
constexpr uint32_t mgr_command = 0x6B98, mgr_ptr_x = 0x68DC, mgr_ptr_y = 0x68E0, mgr_slot_size = 0xB50,
                   mgr_slot_word = 0x1D0, mgr_town = 0x6BF4;  // current, previous, went down, went up
constexpr uint32_t dash_option_zr = 0x446E;
// Player.
constexpr uint32_t vt_bar_query = 0x25C, pl_drawn = 0x114C, pl_held_bits = 0x13CC, pl_arts = 0x143C,
                   pl_state = 0x2506, pl_state_no = 0x250A, pl_lock = 0x2540, pl_target = 0x32B4;
}  // namespace input_view_addr
