// Inside the rooms: the room client's and the room server's packet handling for the tests and fuzz
// targets that drive them without a connection.
#pragma once
#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

// The client's handling of one packet from the room, as its service thread does it.
void room_client_packet(const uint8_t *data, size_t len);
// The client's memory of which members send raw proxy data (tests): the flag for address, -1 unknown.
int room_raw_flag(const uint8_t address[4]);
void room_raw_reset();
// The client's state as the service thread leaves it (0 none, 1 joining, 2 joined) and the ending id.
int room_client_state();
int room_client_error();
// Tests and fuzz targets: pretend to be joined with address (no connection; nothing is sent).
// Empties the send queue.
void room_client_pretend(int state, const uint8_t address[4]);
// The oldest queued message, taken off the queue (its length, cut copy in out); 0 when none.
size_t room_client_pop(uint8_t *out, size_t size);

// The server's handling of one packet from peer, with its member table as it stands; the table emptied
// and its texts set without starting anything.
void roomsrv_received(ENetPeer *peer, const uint8_t *data, size_t len);
void roomsrv_reset_table(const char *password, const char *host_name);
