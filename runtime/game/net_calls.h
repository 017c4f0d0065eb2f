// What the multiplayer layer calls in the game enhancements: the monster HP settings' receiver of
// auxiliary messages, the hunter's name for the friends service, and the send-rate counter's count of UDP
// datagrams.
#pragma once
#include <cstddef>
#include <cstdint>

// Offered every auxiliary message received (on the network thread that received it).
void hpscale_aux_received(const uint8_t *data, uint32_t length);

// The local hunter's name as rich presence last read it (cut to size); false while none was seen.
// Called by the friends thread.
bool presence_hunter_name(char *buf, size_t size);
// Every UDP datagram of the virtual sockets, with its length (any thread); counted while VORN_NETRATE is on.
void netrate_udp(uint32_t length);
// Tests: forgets the send sites, the noted time and the datagram counts (the switch stays).
void netrate_reset();
