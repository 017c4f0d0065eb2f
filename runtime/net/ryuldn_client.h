// The RyuLDN client: the local-play session's network on a RyuLDN server (scan, create, join, leave,
// datagrams as ProxyData), the host's own proxy, and the per-player connections the bridge to a room
// opens. Plain functions over one module state under one mutex; one reader thread per connection.
#pragma once
#include <cstddef>
#include <cstdint>

// The datagram address record: u32 source address at 0, u32 destination at 4, u16 source port at 8,
// u16 destination port at 10, u32 IP protocol at 12 (17 = UDP); addresses as u32 values.
enum : unsigned { RYU_ADDR_SIZE = 16, RYU_PROTO_UDP = 17 };

// The lobby hook gets the lobby's NetworkInfo, or null when the lobby is gone; the data hook one
// datagram. Both run on reader threads with no lock of the client held.
typedef void (*ryu_lobby_fn)(const uint8_t *info);
typedef void (*ryu_data_fn)(const uint8_t *address, const uint8_t *data, uint32_t len);
// The same for a per-player connection, with its context.
typedef void (*ryu_peer_lobby_fn)(void *context, const uint8_t *info);
typedef void (*ryu_peer_data_fn)(void *context, const uint8_t *address, const uint8_t *data, uint32_t len);

struct ryu_conn;

void ryu_set_hooks(ryu_lobby_fn lobby, ryu_data_fn data);
// The number of configured servers (RyuServers, read once).
int ryu_server_count();
// This program's own server ("127.0.0.1:<port>"; null: none).
void ryu_set_self(const char *text);
// The server hubs are made on: RyuHost when set, else the own server; empty when neither.
void ryu_host_addr(char *out, size_t size);
bool ryu_enabled();
// Lobbies of the configured servers (up to one scan old): records into out, the index of each one's server
// into servers; the number copied.
int ryu_scan(const uint8_t *filter, uint8_t *out, int *servers, int capacity);
// Makes a hub on server index (-1: the host address). Results are the local-communication codes.
uint32_t ryu_create(int index, const uint8_t *config, const uint8_t *security, const uint8_t *user, const uint8_t *adv,
                    uint32_t adv_len, uint8_t *out_info, uint32_t *out_ip, uint32_t *out_mask);
uint32_t ryu_connect(int index, const uint8_t *info, const uint8_t *security, const uint8_t *user, uint32_t version,
                     uint8_t *out_info, uint32_t *out_ip, uint32_t *out_mask);
void ryu_leave();
bool ryu_in_lobby();
void ryu_set_advertise(const uint8_t *data, uint32_t len);
void ryu_set_accept_policy(uint32_t policy);
bool ryu_reject(uint32_t node, uint32_t reason);
void ryu_send(const uint8_t *address, const void *data, uint32_t len);

// A per-player connection to the host address's server, joined to the lobby; null on failure. *result
// always gets the code.
ryu_conn *ryu_peer_join(const uint8_t *lobby, const uint8_t *security, const uint8_t *user, uint32_t version,
                        ryu_peer_lobby_fn on_lobby, ryu_peer_data_fn on_data, void *context, uint8_t *out_info,
                        uint32_t *out_ip, uint32_t *out_mask, uint32_t *result);
bool ryu_peer_send(ryu_conn *conn, const uint8_t *address, const void *data, uint32_t len);
void ryu_peer_close(ryu_conn *conn);

// The session's receivers of the two hooks.
void ryu_lobby_changed(const uint8_t *info);
void ryu_data_received(const uint8_t *address, const uint8_t *data, uint32_t len);

// ---- Pieces the tests and fuzz programs reach ----
// One server item: host (at most 127 characters) and port (30456 unless a valid one is given).
bool ryu_parse_server(const char *text, char *host, size_t host_size, int *port);
// The configured list as "host:port" lines (loads it).
int ryu_servers(char (*hosts)[128], int *ports, int capacity);
// The 128 bytes sent as the pass phrase for a RyuPassphrase value.
void ryu_passphrase_bytes(const char *setting, uint8_t out[128]);
// The result code of a NetworkError answer to a join or create.
uint32_t ryu_error_result(int error);
// A connection without a socket (fuzzing the reader): deliver, peer mode and own proxy as given, scan
// results into scan_out (room for scan_cap), a per-player connection's hooks.
ryu_conn *ryu_test_conn(bool deliver, bool peer, bool own_proxy, uint8_t *scan_out, int scan_cap,
                        ryu_peer_lobby_fn on_lobby, ryu_peer_data_fn on_data);
// One received packet, handled as the reader handles it.
void ryu_test_packet(ryu_conn *conn, uint8_t type, const uint8_t *payload, uint32_t len);
void ryu_test_conn_free(ryu_conn *conn);
