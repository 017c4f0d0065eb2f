// The mouse camera: captured mouse motion turns the hunt camera, and while aiming the hunter and the aim.
#pragma once
#include <cstdint>

void mousecam_init();
void mousecam_add(float dx, float dy);
bool mousecam_active();
void mousecam_status();

struct mousecam_turn {
  bool turned;
  int32_t yaw, pitch;
};
// One turn step with the game's flags (bit 1 inverts yaw, bit 0 pitch); the hooks' own step, open to tests.
mousecam_turn mousecam_take_turn(uint32_t flags);
