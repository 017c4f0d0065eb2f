// What the multiplayer layer calls in the game enhancements: the monster HP settings' receiver of
// auxiliary messages, and the hunter's name for the friends service.
#pragma once
#include <cstddef>
#include <cstdint>

// Offered every auxiliary message received (on the network thread that received it).
void hpscale_aux_received(const uint8_t *data, uint32_t length);

// The local hunter's name (at most size - 1 bytes, terminated); false with an empty name when the game has
// none to give.
bool presence_hunter_name(char *buffer, size_t size);
