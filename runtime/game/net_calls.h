// What the multiplayer layer calls in the game enhancements: the monster HP settings' receiver of
// auxiliary messages, and the hunter name rich presence keeps.
#pragma once
#include <cstddef>
#include <cstdint>

// Offered every auxiliary message received (on the network thread that received it).
void hpscale_aux_received(const uint8_t *data, uint32_t length);

// The local hunter's name as rich presence last read it (cut to size); false while none was seen.
// Called by the friends thread.
bool presence_hunter_name(char *buf, size_t size);
