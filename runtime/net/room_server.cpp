// The room server of our own: admits members of the yuzu family's room protocol over ENet, gives each a
// virtual address, tells every member who is in the room, and relays proxy and LDN packets between
// them without looking into them. One service thread owns the ENet host and the member table.
#include <enet/enet.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "net/room.h"
#include "net/room_internal.h"
#include "net/room_wire.h"

namespace {

// Runs a small room over ENet: a peer connects, sends a join message, and once admitted has its
// packets passed on to other members. Packets go from loop to received, which picks join,
// game_info or relay by the first byte; joins, departures and game changes end in broadcast_info
// so that members see the same list. The table in S has no lock, so while the room runs only the
// service thread may use it. roomsrv_start fills it before that thread exists, and roomsrv_stop
// waits for the thread before destroying the host.
constexpr int k_members = 16, k_peers = 17;
constexpr size_t k_max_packet = ROOM_MAX_PACKET, k_info_size = 8192;

// Must stay plain data: entries are cleared with memset and shifted with memmove. The first
// S.count entries of the table are live, in the order of joining.
struct member {
  ENetPeer *peer;
  char nickname[64];
  uint8_t ip[4];
  char game_name[96];
  char game_version[32];
  uint64_t game_id;
  uint8_t host;
};

struct server {
  ENetHost *host;
  pthread_t thread;
  std::atomic<uint8_t> running;
  uint8_t started;
  char name[64], password[64], host_name[64];
  uint16_t port;
  member members[k_members];
  int count;
} S;

// The connect time of a peer (ENet milliseconds with the lowest bit set; 0: none).
uintptr_t connect_time(ENetPeer *peer) { return (uintptr_t)peer->data; }
void set_connect_time(ENetPeer *peer, uintptr_t t) { peer->data = (void *)t; }

void send_to(ENetPeer *peer, const void *data, size_t len) {
  ENetPacket *packet = enet_packet_create(data, len, ENET_PACKET_FLAG_RELIABLE);
  // ENet takes over the packet only when the send succeeds; after a failure it is still ours to
  // destroy.
  if (packet && enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
}
void send_id(ENetPeer *peer, uint8_t id) { send_to(peer, &id, 1); }

member *by_peer(ENetPeer *peer) {
  for (int i = 0; i < S.count; i++)
    if (S.members[i].peer == peer) return &S.members[i];
  return nullptr;
}
member *by_ip(const uint8_t ip[4]) {
  for (int i = 0; i < S.count; i++)
    if (memcmp(S.members[i].ip, ip, 4) == 0) return &S.members[i];
  return nullptr;
}
// Counts up the last two bytes from 1 and 1 and takes the first address no member holds. That
// gives 254 * 254 = 64516 candidates against at most 16 members, so the fallback below is not
// reached with this table size.
void free_ip(uint8_t out[4]) {
  for (int i = 1; i <= 254; i++)
    for (int j = 1; j <= 254; j++) {
      uint8_t ip[4] = {10, 255, (uint8_t)i, (uint8_t)j};
      if (!by_ip(ip)) return (void)memcpy(out, ip, 4);
    }
  const uint8_t none[4] = {10, 255, 0, 0};
  memcpy(out, none, 4);
}

void broadcast_info() {
  if (!S.count) return;
  // One static buffer is enough because broadcasts are built one at a time on the service thread.
  static uint8_t buf[k_info_size];
  room_writer w{buf, sizeof buf};
  w.u8(ROOM_INFO);
  w.text(S.name);
  w.text("");
  w.u32(k_members);
  w.u16(S.port);
  w.text("");
  w.text(S.host_name);
  w.u32((uint32_t)S.count);
  for (int i = 0; i < S.count; i++) {
    const member &m = S.members[i];
    w.text(m.nickname);
    w.put(m.ip, 4);
    w.text(m.game_name);
    w.u64(m.game_id);
    w.text(m.game_version);
    w.text(""), w.text(""), w.text("");
  }
  // With the present field sizes the largest message is 153 bytes plus 16 members of 225 bytes,
  // 3753 in all. Longer fields or more members count against the same limit.
  if (!w.ok) return;  // room information over 8 KiB is not sent
  for (int i = 0; i < S.count; i++) send_to(S.members[i].peer, buf, w.at);
}

void remove_member(member *m) {
  int i = (int)(m - S.members);
  // Closes the gap and keeps the order: with 5 members and i = 1, the 3 after it move down by one.
  // Member pointers taken before this call may now refer to another entry.
  memmove(&S.members[i], &S.members[i + 1], (size_t)(S.count - i - 1) * sizeof(member));
  S.count--;
  broadcast_info();
}

// The table changes only after the last check has passed. A repeated join or a malformed one gets
// no answer. Apart from a wrong password, a refusal leaves the peer connected, so it can try again
// until the deadline in loop.
void join(ENetPeer *peer, const uint8_t *data, size_t len) {
  if (by_peer(peer)) return;
  if (S.count >= k_members) return send_id(peer, ROOM_FULL);
  room_reader r{data + 1, len - 1};
  char nickname[64], password[64], token[64];
  uint8_t preferred[4] = {};
  r.text(nickname, sizeof nickname);
  r.take(preferred, 4);
  uint32_t version = r.u32();
  r.text(password, sizeof password);
  r.text(token, sizeof token);
  if (!r.ok) return;
  if (strcmp(password, S.password) != 0) {
    send_id(peer, ROOM_WRONG_PASSWORD);
    // The "later" variant lets the queued refusal go out before the connection ends.
    enet_peer_disconnect_later(peer, 0);
    return;
  }
  bool from_loopback = ((const uint8_t *)&peer->address.host)[0] == 127;  // kept in network order
  // An empty nickname is answered as if it were taken.
  bool taken = !nickname[0];
  for (int i = 0; i < S.count && !taken; i++) taken = strcmp(S.members[i].nickname, nickname) == 0;
  bool is_host = S.host_name[0] && strcmp(nickname, S.host_name) == 0;
  // The host's name is accepted only from loopback, because the host flag lets a member send under
  // other source addresses and receive packets for unknown destinations.
  if (taken || (is_host && !from_loopback)) return send_id(peer, ROOM_NAME_TAKEN);
  uint8_t ip[4];
  static const uint8_t any[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Four 0xFF bytes ask for any free address; other values are a request for exactly that address.
  if (memcmp(preferred, any, 4) == 0) {
    free_ip(ip);
  } else {
    if (by_ip(preferred) || (preferred[0] == 192 && preferred[1] == 168 && preferred[2] == 250))
      return send_id(peer, ROOM_ADDRESS_TAKEN);
    memcpy(ip, preferred, 4);
  }
  if (version != 1) {
    uint8_t reply[5] = {ROOM_VERSION, 0, 0, 0, 1};
    return send_to(peer, reply, sizeof reply);
  }
  member &m = S.members[S.count++];
  memset(&m, 0, sizeof m);
  m.peer = peer;
  snprintf(m.nickname, sizeof m.nickname, "%s", nickname);
  memcpy(m.ip, ip, 4);
  m.host = is_host;
  uint8_t reply[5] = {ROOM_JOINED, ip[0], ip[1], ip[2], ip[3]};
  send_to(peer, reply, sizeof reply);
  broadcast_info();
}

void game_info(member *m, const uint8_t *data, size_t len) {
  room_reader r{data + 1, len - 1};
  char name[96], version[32];
  r.text(name, sizeof name);
  uint64_t id = r.u64();
  r.text(version, sizeof version);
  if (!r.ok) return;
  // Stored only once the whole message has been read, so a truncated one leaves the previous game
  // in place.
  memcpy(m->game_name, name, sizeof name);
  memcpy(m->game_version, version, sizeof version);
  m->game_id = id;
  broadcast_info();
}

// Proxy (5) and LDN (6) packets: the source is bytes 2..5; the destination and broadcast flag at their
// offsets; a forged source is dropped unless the sender is the host member.
void relay(member *from, const uint8_t *data, size_t len, size_t dest_at, size_t flag_at) {
  // This check covers the reads below: the source ends at byte 5, and the destination ends before
  // the flag in both layouts (9 + 4 = 13 against 16, 6 + 4 = 10 against 10).
  if (len <= flag_at) return;
  if (!from->host && memcmp(data + 2, from->ip, 4) != 0) return;
  if (data[flag_at]) {
    for (int i = 0; i < S.count; i++)
      if (&S.members[i] != from) send_to(S.members[i].peer, data, len);
    return;
  }
  member *to = by_ip(data + dest_at);
  // An address no member holds goes to the host member, if there is one.
  if (!to)
    for (int i = 0; i < S.count && !to; i++)
      if (S.members[i].host) to = &S.members[i];
  if (to && to != from) send_to(to->peer, data, len);
}

void received(ENetPeer *peer, const uint8_t *data, size_t len) {
  // A length of at least 1 is what makes data[0] here and len - 1 in join and game_info valid.
  if (len == 0 || len > k_max_packet) return;
  member *m = by_peer(peer);
  switch (data[0]) {
    case ROOM_JOIN:
      join(peer, data, len);
      break;
    case ROOM_GAME_INFO:
      if (m) game_info(m, data, len);
      break;
    case ROOM_PROXY:
      if (m) relay(m, data, len, 9, 16);
      break;
    case ROOM_LDN:
      if (m) relay(m, data, len, 6, 10);
      break;
    default:
      break;
  }
}

void *loop(void *) {
  while (S.running) {
    ENetEvent e;
    bool any = false;
    while (enet_host_service(S.host, &e, 5) > 0) {
      any = true;
      if (e.type == ENET_EVENT_TYPE_CONNECT) {
        set_connect_time(e.peer, enet_time_get() | 1);
      } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
        set_connect_time(e.peer, 0);
        if (member *m = by_peer(e.peer)) remove_member(m);
      } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        received(e.peer, e.packet->data, e.packet->dataLength);
        enet_packet_destroy(e.packet);
      }
      // Under steady traffic the inner loop may not run dry, so a stop is looked for after each
      // event.
      if (!S.running) break;
    }
    if (any) continue;
    uint32_t now = enet_time_get();
    for (size_t i = 0; i < S.host->peerCount; i++) {
      ENetPeer *p = &S.host->peers[i];
      uintptr_t t = connect_time(p);
      // Drops a peer that has not joined in about 10 seconds: connected at 5000, it is stored as
      // 5001 and goes at 15002. The 32-bit unsigned subtraction stays right when the clock wraps.
      if (p->state == ENET_PEER_STATE_CONNECTED && t && !by_peer(p) && now - (uint32_t)t >= 10001) {
        // enet_peer_disconnect_now raises no disconnect event on this side, so the time is cleared
        // here.
        set_connect_time(p, 0);
        enet_peer_disconnect_now(p, 0);
      }
    }
  }
  for (int i = 0; i < S.count; i++) send_id(S.members[i].peer, ROOM_CLOSED);
  // Flushed before disconnecting, which would throw away messages still queued.
  enet_host_flush(S.host);
  for (int i = 0; i < S.count; i++) enet_peer_disconnect_now(S.members[i].peer, 0);
  S.count = 0;
  return nullptr;
}

void fail(char *error, size_t size, const char *text) {
  if (error && size) snprintf(error, size, "%s", text);
}

}  // namespace

// While the room is started, further calls return true and ignore their arguments.
bool roomsrv_start(int port, const char *name, const char *password, const char *host_name, char *error,
                   size_t size) {
  if (S.started) return true;
  static bool inited = false;
  if (!inited) {
    if (enet_initialize() != 0) return fail(error, size, "ENet did not start"), false;
    inited = true;
  }
  S.count = 0;
  memset(S.members, 0, sizeof S.members);
  snprintf(S.name, sizeof S.name, "%s", name ? name : "VORN");
  snprintf(S.password, sizeof S.password, "%s", password ? password : "");
  snprintf(S.host_name, sizeof S.host_name, "%s", host_name ? host_name : "");
  S.port = (uint16_t)port;
  ENetAddress address = {};
  address.host = ENET_HOST_ANY;
  address.port = S.port;
  // 17 peers for 16 members leave a slot in which a newcomer can connect and be told ROOM_FULL.
  // The single channel is the channel 0 that send_to uses.
  S.host = enet_host_create(&address, k_peers, 1, 0, 0);
  if (!S.host) return fail(error, size, "the port may be in use"), false;
  S.host->maximumPacketSize = k_max_packet;
  S.host->maximumWaitingData = ROOM_MAX_WAITING;
  S.running = 1;
  if (pthread_create(&S.thread, nullptr, loop, nullptr) != 0) {
    S.running = 0;
    enet_host_destroy(S.host);
    S.host = nullptr;
    return fail(error, size, "could not start the room thread"), false;
  }
  S.started = 1;
  return true;
}

void roomsrv_stop() {
  if (!S.started) return;
  S.running = 0;
  // The host must outlive the thread, which still sends the closing messages through it.
  pthread_join(S.thread, nullptr);
  enet_host_destroy(S.host);
  S.host = nullptr;
  S.started = 0;
}

bool roomsrv_running() { return S.started; }

void roomsrv_received(ENetPeer *peer, const uint8_t *data, size_t len) { received(peer, data, len); }

// Call only while no service thread runs. Both texts must be non-null, unlike in roomsrv_start.
void roomsrv_reset_table(const char *password, const char *host_name) {
  S.count = 0;
  memset(S.members, 0, sizeof S.members);
  snprintf(S.name, sizeof S.name, "VORN");
  snprintf(S.password, sizeof S.password, "%s", password);
  snprintf(S.host_name, sizeof S.host_name, "%s", host_name);
}
