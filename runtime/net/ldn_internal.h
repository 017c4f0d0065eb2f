// Inside the local-play session: the session record L, the link record, the NetworkInfo layout, the
// frame layer, the search results and the helpers the session, hosting and search files share.
// Lock order: L, then a link's mu; the kernel lock only after L is released (every signal_change).
#pragma once
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/guest_cpu.h"

// ---- Result codes of the local-communication module ----
enum : uint32_t {
  LDN_OK = 0,
  LDN_BAD_STATE = 0x40CB,
  LDN_NOT_JOINABLE = 0x80CB,
  LDN_NO_MATCH = 0x82CB,
  LDN_UNREACHABLE = 0x84CB,
  LDN_REFUSED = 0x86CB,
  LDN_VERSION_LOW = 0xE2CB,
  LDN_VERSION_HIGH = 0xE4CB,
  LDN_FULL = 0x120CB,
  LDN_CREATE_FAILED = 0x60CB,  // a hub that a RyuLDN server did not make
};

// ---- Session states and the game's records ----
enum : int { ST_NONE, ST_INIT, ST_AP, ST_HOSTING, ST_STATION, ST_CONNECTED, ST_ERROR };

enum : unsigned {
  INFO_SIZE = 1152,
  NODE_SIZE = 64,
  ADV_MAX = 384,
  // NetworkInfo offsets
  NI_INTENT = 0x000,
  NI_SCENE = 0x00A,
  NI_SESSION = 0x010,
  NI_BSSID = 0x020,
  NI_SSID_LEN = 0x026,
  NI_SSID = 0x027,
  NI_CHANNEL = 0x048,
  NI_LINK_LEVEL = 0x04A,
  NI_NET_TYPE = 0x04B,
  NI_SEC_DATA = 0x050,
  NI_SEC_MODE = 0x060,
  NI_POLICY = 0x062,
  NI_NODE_MAX = 0x066,
  NI_NODE_COUNT = 0x067,
  NI_NODES = 0x068,
  NI_ADV_SIZE = 0x26A,
  NI_ADV = 0x26C,
  NI_AUTH = 0x478,
  // Node offsets
  ND_IP = 0,
  ND_MAC = 4,
  ND_ID = 10,
  ND_CONNECTED = 11,
  ND_NAME = 12,
  ND_VERSION = 46,
  // NetworkConfig, ScanFilter
  NC_CHANNEL = 16,
  NC_NODE_MAX = 18,
  NC_VERSION = 20,
  SF_BSSID = 0x24,
  SF_FLAGS = 0x5C,
};

// ---- Link protocol ----
enum : uint8_t { LINK_HELLO = 1, LINK_INFO, LINK_JOINED, LINK_REFUSED, LINK_GAME, LINK_BYE, LINK_AUX };
enum : unsigned {
  FRAME_MAX_PAYLOAD = 65600,
  HELLO_SIZE = 52,
  JOINED_SIZE = 1160,
  LAN_QUERY_SIZE = 8,
  LAN_REPLY_SIZE = 1160,
  LDN_MAX_JOIN = 8,
  FOUND_MAX = 32,
};

// Thread-local failure of the last frame operation.
extern thread_local char io_fail[64];
extern thread_local int io_hung_up;
bool frame_send(int sock, int type, const void *a, unsigned len_a, const void *b, unsigned len_b);
int frame_recv(int sock, uint8_t *type, void *payload);
// The receiving thread's payload buffer (FRAME_MAX_PAYLOAD bytes).
uint8_t *frame_buffer();

// ---- Link record ----
struct ldn_link {
  int sock;
  pthread_mutex_t mu;
  pthread_t tid;
  // active: the link is up (set and cleared under mu); busy: a thread owns the slot (set and cleared under L)
  std::atomic<uint8_t> active, busy;
  uint32_t ip, link_id;
  sockaddr_in addr;
  uint8_t udp_ok;
  int64_t udp_ns;
  uint32_t relay_id;
  uint8_t relay_token[8];
  uint8_t direct_on;
  sockaddr_in peer_addr;
  uint8_t peer_known, direct_up;
  int64_t direct_ns;
  uint8_t pair_token[8];
  uint32_t acks;
  uint8_t was_up, told_no_offer, told_no_punch;
  int64_t start_ns, query_base_ns, learned_ns, next_query_ns, next_hello_ns;
};

// ---- The session record ----
struct ldn_session {
  pthread_mutex_t lock;
  // State in the low half, reason in the high half: one store changes both.
  std::atomic<uint64_t> state_reason;
  uint8_t info[INFO_SIZE];
  std::atomic<uint32_t> my_ip, net_ip;  // read without the lock by the status queries
  uint8_t mac[6];
  uint8_t adv[ADV_MAX];
  uint32_t adv_len;
  uint32_t accept_policy;
  uint16_t version;
  void *state_event;
  uint32_t state_handle;
  // host fields
  int listen_sock, host_udp;
  pthread_t host_tid;
  std::atomic<uint8_t> hosting;
  int port;
  std::atomic<uint8_t> on_ryu, in_room;
  uint32_t ryu_mask;
  // In a room: per node 1..7 a member flag and the member's room address (network order)
  uint8_t room_node[8];
  uint8_t room_addr[8][4];
  ldn_link links[8];
  ldn_link uplink;
  uint8_t hub_dirty;
  char hub_code[9];
  uint8_t hub_code_listed;
  char joined_code[9];
};
extern ldn_session L;

// Takes and releases L; debug builds remember who holds it so that no leave routine runs under it.
void L_lock();
void L_unlock();
bool L_held();
void assert_L_free();

int ldn_state();
int ldn_reason();
// The one store of the session state: reason < 0 keeps the reason.
void state_store(int state, int reason);
// Signals the state-change event; never with L held.
void signal_change();
extern std::atomic<uint64_t> g_ldn_signals;  // signals sent (read by tests)
extern std::atomic<int64_t> g_net_left_ns;
// Times of the last game packet sent and received (0 none); element 0 of gap_rx is the host on a station.
extern std::atomic<int64_t> gap_tx;
extern std::atomic<int64_t> gap_rx[8];

// ---- Search results ----
struct ldn_found {
  uint8_t bssid[6];
  uint8_t session[16];
  sockaddr_in addr;
  uint64_t hub_id;
  uint32_t ryu_source;
  uint32_t room;
  uint16_t link_version;
  char code[9];
  uint8_t info[INFO_SIZE];
};
extern ldn_found found[FOUND_MAX];
extern int nfound;
extern std::atomic<int> scan_lists_out;
// The game's Scan: r0 array, r1 count out, r2 capacity, r3 filter.
void ldn_search(guest_cpu *cpu);
// A searcher's check of one LAN datagram: true with info and the host's address filled in when it is a
// reply; info is not yet checked by info_sane.
bool lan_reply_take(const uint8_t *data, size_t len, const sockaddr_in *from, uint8_t *info, sockaddr_in *host);
// The host's answer to one "VRNL" datagram from `from` (false: not answered); sends on sock.
bool host_lan_query(int sock, const uint8_t *data, size_t len, const sockaddr_in *from);
// A waiting guest thread reads the node's datagram socket (vsock_set_pump): the host's part, the wait
// on the socket or a kick (true: the socket has something), the registration (false without it) and the
// wait until no guest thread reads a socket about to close.
bool host_pump_ready();
void host_pump(int ms);
bool ldn_pump_poll(int udp, int ms);
bool ldn_pump_register();
void ldn_pump_leave();
// Builds the LAN reply for info and port into out (LAN_REPLY_SIZE bytes).
void lan_reply_build(uint8_t *out, uint16_t version, uint16_t port, const uint8_t *info);

// ---- Hosting ----
uint32_t create_network(uint32_t config, uint32_t security, uint32_t param, uint32_t user);
void host_stop();
struct ldn_conn {
  int sock;
  sockaddr_in peer;
  uint32_t relay_id;
  uint8_t relay_token[8];
  uint8_t counted;  // the connection is one of g_hello_waiting
};
void station_thread(void *conn);
// One message of an accepted station's receive loop.
void station_message(int node, uint8_t type, const uint8_t *p, int len);
void push_info_locked(int except_node);
bool link_send(ldn_link *link, int type, const void *a, unsigned len_a, const void *b, unsigned len_b);
// Ends the link: clears active and shuts the socket down both ways under mu. The thread that receives on
// the socket closes it when it ends, so that no other socket can take its number while it still reads.
void link_close(ldn_link *link);
void links_reset_locked();
const char *ipstr(uint32_t ip);
// Connections waiting for their hello (at most HELLO_WAIT_MAX).
enum : int { HELLO_WAIT_MAX = 16 };
extern std::atomic<int> g_hello_waiting;

// ---- Shared helpers ----
struct sha256_state {
  uint32_t h[8];
  uint64_t count;
  uint8_t block[64];
};
void sha256_init(sha256_state *s);
void sha256_update(sha256_state *s, const void *data, size_t len);
void sha256_hex(sha256_state *s, char out[65]);
bool info_sane(uint8_t *info);
bool resolve_host(const char *text, int default_port, sockaddr_in *out);
int connect_to(const sockaddr_in *addr, int ms);
bool spawn(void (*fn)(void *), void *arg);
void code_new(char out[9]);
extern const char k_code_alphabet[33];
// The hub server name by the Server setting: "off" in any case gives "", empty the default server.
void hub_server_name(char *out, size_t size);
uint32_t net_random();
void net_random_bytes(void *out, size_t n);
// Copies a text from the wire for a log line: at most max bytes, bytes below 0x20 and 0x7F as '?'.
void wire_text(char *out, const void *in, size_t max);

// The clock of the session's timers (plat_now_ns unless a test sets its own).
void net_set_clock(uint64_t (*now_ns)(), void (*sleep_until_ns)(uint64_t));
uint64_t net_now();
void net_sleep_until(uint64_t t);

// ---- Guest records ----
bool guest_ok(uint32_t address, uint32_t length);
void guest_read(uint32_t address, void *out, uint32_t length);  // zeros when the range is not valid
void guest_write(uint32_t address, const void *in, uint32_t length);

// ---- Joining and the auxiliary channel ----
// One message from the host on a station's uplink; a LINK_BYE's reason goes to *bye_reason.
void uplink_message(uint8_t type, const uint8_t *p, int len, uint32_t *bye_reason);
// Hands one auxiliary message to every receiver, in their fixed order.
void aux_dispatch(const uint8_t *msg, uint32_t len);
// The host's handling of an auxiliary message from station `node`: the receivers, then every other link.
void aux_from_station(int node, const uint8_t *msg, uint32_t len);
void emsync_aux_received(const uint8_t *msg, uint32_t len);
void hitsync_aux_received(const uint8_t *msg, uint32_t len);
void partsync_aux_received(const uint8_t *msg, uint32_t len);
void friends_aux_received(const uint8_t *msg, uint32_t len);
// Tests: told of every auxiliary message before each receiver is offered it (and of every datagram to the
// hit synchronisation's port), with the receiver's name.
extern void (*g_aux_observer)(const char *receiver, const uint8_t *msg, uint32_t len);

// ---- Calls into parts that land later ----
uint32_t connect_network(const uint8_t *info, uint32_t user, uint16_t version);
void station_leave();
void link_received(int from, uint8_t *header, const uint8_t *data, unsigned len);
void vsock_peer_gone(uint32_t ip);
void vsock_network_down();
void friends_poke();
// The RyuLDN client's own server ("127.0.0.1:port"; none: empty).
void ryu_set_self(const char *text);

// ---- The network on a RyuLDN server ----
// Registers the client's hooks (once; under L).
void ryu_register_hooks();
// CreateNetwork's branch (state 2, on_ryu set while it runs) and Connect's for an entry of a RyuLDN server.
uint32_t ryu_network_create(const uint8_t *config, uint32_t security_at, uint32_t user_at);
uint32_t ryu_network_connect(const ldn_found *entry, uint32_t user_at, uint16_t version);
// Leaves the lobby and clears on_ryu and ryu_mask; never with L held.
void ryu_network_leave();
// One game packet (UDP) as ProxyData; Reject of the nodes with this address.
void ryu_game_send(const uint8_t *header, const void *data, int len);
void ryu_reject_address(uint32_t address);

// ---- Game packets ----
// At every join, on both sides: a link starts without a direct path (tried only when relayed and direct_on).
void direct_reset(ldn_link *link, bool direct_on);
// The virtual network's way out: one virtual packet (16-byte header, then data) to its node or to all.
void ldn_send(const uint8_t *header, const void *data, int len);
// The host's routing of a packet from from_node (0 the host itself) to its own sockets and the stations.
void host_route(int from_node, uint8_t *header, const uint8_t *data, unsigned len);
// One game datagram ("VRND", the link's id, kind, flag, then the header and data); false when not sent whole.
bool udp_send(int sock, const sockaddr_in *to, ldn_link *link, bool use_relay_token, uint8_t kind, uint8_t flag,
              const uint8_t *header, const void *data, unsigned len);
void rtt_add(int path, const void *echoed, int len);
// The host thread's share: one received "VRND" datagram, and the counters' report every 10 s.
void host_game_datagram(int udp, const uint8_t *d, size_t len, const sockaddr_in *from);
void host_packets_tick();
// The station datagram thread's handling of one received datagram.
// *next_direct: the thread's next direct hello, set to 0 (at once) when an answer asks for one.
void station_game_datagram(const uint8_t *d, size_t len, const sockaddr_in *from, uint64_t *next_direct = nullptr);
// The station's datagram socket and thread: opened once joined; the run flag cleared when the uplink
// ends; closed (thread joined) when leaving.
void station_udp_open();
void station_udp_stop();
void station_udp_close();

// Little-endian field access.
inline uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
inline void wr16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void wr32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i)); }
