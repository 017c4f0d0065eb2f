// The bridge between a hub on a RyuLDN server and the players of a room this program hosts: room players
// find the hub with their scan and join it through connections the bridge opens on their behalf, and their
// datagrams are relayed both ways with the addresses inside them rewritten. (The room side's calls into
// it are declared in room_hub.h.)
#pragma once
#include <cstddef>
#include <cstdint>

// Offers the hub (its NetworkInfo, this player's hub address and mask) to the room's players.
void xb_begin(const uint8_t *info, uint32_t host_ip, uint32_t host_mask);
// Room players joined to the hub.
int xb_players();
// A lobby change from the RyuLDN client; null: the lobby is gone (the bridge ends).
void xb_lobby(const uint8_t *info);

// ---- Pieces the tests, fuzz programs and benchmarks reach ----
struct xb_sub {
  uint8_t room[6], hub[6];
  uint32_t len;  // 4 an address, 6 a MAC
};
enum : int { XB_SUBS_MAX = 64 };
// The substitution list for this player's room address own_room (4 bytes, network order); its length.
int xb_build_subs(const uint8_t own_room[4], xb_sub *subs);
// Rewrites every match in data: room to hub (to_hub) or hub to room, entry by entry in list order.
void xb_translate(uint8_t *data, size_t len, const xb_sub *subs, int n, bool to_hub);
// The NetworkInfo room players are shown.
void xb_room_view(const uint8_t own_room[4], uint8_t *out);
// What a per-player connection's reader hands over: a datagram for the player of record (context).
void xb_peer_data(void *context, const uint8_t *address, const uint8_t *data, uint32_t len);
// Test seam: the record of a room player as joined on conn (may be null: its sends are dropped); its
// context, null when no record is free.
struct ryu_conn;
void *xb_test_joined(const uint8_t room_ip[4], const uint8_t mac[6], uint32_t hub_ip, ryu_conn *conn = nullptr);
// Test seam: no record is taken (every reaper and join worker is done with its record).
bool xb_test_idle();
