// Where the game (version 1.4.0) keeps its hunt camera and aiming: the functions the mouse camera hooks
// and calls, and the record offsets it turns. Shared with the test fixture that stands for the game.
#pragma once
#include <cstdint>

namespace mousecam_addr {
constexpr uint32_t camera_stick = 0x2255CC;  // (camera, option flags)
constexpr uint32_t aim_camera = 0x226E84;    // (camera)
constexpr uint32_t aim_turn = 0x4A1738;      // (hunter, mode)
constexpr uint32_t pitch_limit = 0x21EADC;   // (camera, 29 or 30): degrees in s0
constexpr uint32_t option_word = 0x1A8CA48;  // guest word: the option object
constexpr uint32_t option_invert = 0x66;     // bit 0: inverted aiming
constexpr uint32_t cam_hunter = 0x85C, cam_eye_pitch = 0x9D8, cam_aim_yaw = 0x9DC, cam_pitch_now = 0x9E0,
                   cam_yaw_now = 0x9E4, cam_pitch_target = 0x9E8, cam_yaw_target = 0x9EC;
constexpr uint32_t hunter_yaw = 0x14A0, hunter_aim_pitch = 0x14B8, hunter_aim_pitch2 = 0x14BC,
                   hunter_mode1_pitch = 0x2714;
}  // namespace mousecam_addr
