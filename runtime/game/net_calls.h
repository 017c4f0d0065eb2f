// What the multiplayer layer calls in the game enhancements: the monster HP settings' receiver of
// auxiliary messages.
#pragma once
#include <cstdint>

// Offered every auxiliary message received (on the network thread that received it).
void hpscale_aux_received(const uint8_t *data, uint32_t length);
// Counts one UDP datagram the game sent on the local-play network, for the send-rate tracer.
void netrate_udp(uint32_t length);
