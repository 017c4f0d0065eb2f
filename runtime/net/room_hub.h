// Inside the local-play session: the hubs that live in a room, the room branches of the game's calls,
// the keeper that keeps the room joined, and the calls into the bridge between a RyuLDN hub and the room.
#pragma once
#include <atomic>
#include <cstdint>

#include "net/ldn_internal.h"

// The room callbacks (registered by room_keep_start), on the room client's service thread.
void room_ldn_received(uint8_t type, const uint8_t *source, const uint8_t *destination, uint8_t broadcast,
                       const uint8_t *data, uint32_t len);
void room_proxy_received(const uint8_t *source, uint16_t source_port, const uint8_t *destination,
                         uint16_t destination_port, uint8_t protocol, uint8_t broadcast, const uint8_t *data,
                         uint32_t len);
void room_lost();
void room_members_changed(const uint32_t *addresses, int count);

// The keeper: joins the room while its generation is current; leaves when it ends and no keeper is wanted.
extern std::atomic<uint8_t> room_wanted;
extern std::atomic<int> room_keep_gen;
void room_keeper(int generation);
// Initialize: the callbacks once per process, room_wanted, a new generation and its detached keeper.
void room_keep_start();
// Finalize: room_wanted cleared and the generation advanced (the keeper leaves the room).
void room_keep_end();

// Sends the NetworkInfo to every member node of the room hub.
void room_sync_all();
// Leaves the room hub: a leave to the host (joined) or a disconnect to every member (hosting).
void room_stop();
// MAC 02:00 followed by the room address.
void room_mac(const uint8_t ip[4], uint8_t mac[6]);

// The search's room step: a scan request to the room, 700 ms of replies, at most room_for of them.
int room_search(uint8_t (*out)[INFO_SIZE], int room_for);
// Creating a hub: when hosting in a connected room, the MAC by the room address (true).
bool room_take_host_address(uint8_t mac[6]);
// Joining a room entry: the join to its host and the wait for the network update.
uint32_t room_connect(const uint8_t *entry_info, uint32_t user_at, uint16_t version);
// Reject in a room hub: the member nodes with that address leave and are told; their count.
int room_reject(uint32_t address);
// ldn_send in a room: the game's datagram as a proxy packet (own sockets first for broadcasts).
void room_send_game(const uint8_t *header, const void *data, int len);

// ---- The bridge between a RyuLDN hub and room players (its own module) ----
bool xb_active();
void xb_room_ldn(uint8_t type, const uint8_t *source, const uint8_t *destination, uint8_t broadcast,
                 const uint8_t *data, uint32_t len);
void xb_room_proxy(const uint8_t *source, uint16_t source_port, const uint8_t *destination,
                   uint16_t destination_port, uint8_t protocol, uint8_t broadcast, const uint8_t *data, uint32_t len);
void xb_room_members(const uint32_t *addresses, int count);
void xb_end();
