// What the multiplayer layer calls in the game enhancements: the monster HP settings' receiver of
// auxiliary messages.
#pragma once
#include <cstdint>

// Offered every auxiliary message received (on the network thread that received it).
void hpscale_aux_received(const uint8_t *data, uint32_t length);
