// Rooms of the yuzu family over ENet: the room client, the room server of our own and the hubs that live
// in a room.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Room client ----
// What the room hands to the program, called on the client's service thread. Addresses are four bytes in
// network order, ports host-order integers; members gets the member addresses as u32 in network order.
struct room_hooks {
  void (*ldn)(uint8_t type, const uint8_t *source, const uint8_t *destination, uint8_t broadcast,
              const uint8_t *data, uint32_t len);
  void (*proxy)(const uint8_t *source, uint16_t source_port, const uint8_t *destination, uint16_t destination_port,
                uint8_t protocol, uint8_t broadcast, const uint8_t *data, uint32_t len);
  void (*lost)();
  void (*members)(const uint32_t *addresses, int count);
};
void room_set_hooks(const room_hooks *hooks);
// The address of this program's own room server while it runs ("127.0.0.1:port"); null or "": none.
void room_set_self(const char *text);
// The room to join: the own room server when it runs, else the RoomServer setting (copied into out).
void room_server(char *out, size_t size);
// "VORN Host" in the own room, else the RoomName setting, else "VORN Player".
const char *room_nick();
bool room_hosting();
bool room_enabled();
bool room_connected();
void room_own_ip(uint8_t out[4]);
// Joins the room at address ("host" or "host:port"); true with the given address in out. On failure the
// reason goes to error (cut to size) and the log.
bool room_join(const char *address, const char *nickname, const char *password, uint8_t out[4], char *error,
               size_t size);
void room_leave();
// Queue one LDN packet or one proxy packet for the room (only while joined, data of at most 128 KiB).
void room_send_ldn(uint8_t type, const uint8_t *source, const uint8_t *destination, uint8_t broadcast,
                   const void *data, uint32_t len);
void room_send_proxy(const uint8_t *source, uint16_t source_port, const uint8_t *destination,
                     uint16_t destination_port, uint8_t protocol, uint8_t broadcast, const void *data, uint32_t len);

// ---- Room server of our own ----
// Starts the room server on port with the room's name (null: "VORN"), password (a join must carry exactly
// it) and the nickname kept for the host member; true at once when it runs. On failure the reason goes
// to error (cut to size).
bool roomsrv_start(int port, const char *name, const char *password, const char *host_name, char *error,
                   size_t size);
void roomsrv_stop();
bool roomsrv_running();
