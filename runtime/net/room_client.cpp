// The room client: joins a room of the yuzu family over ENet (one peer, one channel, every packet
// reliable), runs the service thread that receives the room's messages and sends the queued ones, and
// compresses proxy data with Zstandard unless the member it goes to sends raw data itself.
#include <enet/enet.h>
#include <pthread.h>
#include <zstd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "game/game_constants.h"
#include "net/room.h"
#include "net/room_internal.h"
#include "net/room_wire.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {

struct queued {
  queued *next;
  uint32_t len;
  uint8_t bytes[];
};

// Shared state of the one membership. Join and leave touch host and peer only while the service
// thread isn't running; in between that thread alone uses ENet, so other threads hand it their
// messages through the queue and follow progress through the atomics.
struct client {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;  // guards the send queue
  ENetHost *host;
  ENetPeer *peer;
  pthread_t thread;
  uint8_t thread_started;
  std::atomic<uint8_t> running;
  std::atomic<int> state;  // 0 not connected, 1 joining, 2 joined
  std::atomic<int> error;  // the message that ended the membership, 0 none
  std::atomic<uint32_t> my_ip;  // the four bytes as they came
  queued *queue_head, *queue_tail;
} R;

pthread_mutex_t g_jmu = PTHREAD_MUTEX_INITIALIZER;  // serialises join and leave
pthread_mutex_t s_self_mu = PTHREAD_MUTEX_INITIALIZER;
char s_self[48];
pthread_mutex_t s_hooks_mu = PTHREAD_MUTEX_INITIALIZER;
room_hooks g_hooks;
// Raised while leave_locked waits for the service thread, so a wanted leave isn't reported as a
// lost connection.
std::atomic<uint8_t> g_leaving{0};

struct raw_peer {
  uint8_t ip[4];
  uint8_t raw, used;
};
pthread_mutex_t raw_mu = PTHREAD_MUTEX_INITIALIZER;
raw_peer raw_peers[32];

const uint8_t k_zstd_magic[4] = {0x28, 0xB5, 0x2F, 0xFD};

room_hooks hooks() {
  pthread_mutex_lock(&s_hooks_mu);
  room_hooks h = g_hooks;
  pthread_mutex_unlock(&s_hooks_mu);
  return h;
}

bool self_set() {
  pthread_mutex_lock(&s_self_mu);
  bool set = s_self[0] != 0;
  pthread_mutex_unlock(&s_self_mu);
  return set;
}

// Picks the slot in three steps: the address's own entry, else the first unused one, else a slot
// forced by the last address byte. With a full table, an address ending in 77 takes over slot 77 %
// 32 = 13, and the member that was there is unknown again.
void raw_note(const uint8_t ip[4], uint8_t raw) {
  pthread_mutex_lock(&raw_mu);
  raw_peer *e = nullptr;
  for (raw_peer &p : raw_peers)
    if (p.used && memcmp(p.ip, ip, 4) == 0) e = &p;
  for (raw_peer &p : raw_peers)
    if (!e && !p.used) e = &p;
  if (!e) e = &raw_peers[ip[3] % 32];
  memcpy(e->ip, ip, 4);
  e->raw = raw;
  e->used = 1;
  pthread_mutex_unlock(&raw_mu);
}

bool sends_raw(const uint8_t ip[4]) {
  pthread_mutex_lock(&raw_mu);
  bool raw = false;
  for (const raw_peer &p : raw_peers)
    if (p.used && memcmp(p.ip, ip, 4) == 0) raw = p.raw;
  pthread_mutex_unlock(&raw_mu);
  return raw;
}

// A copy of the message goes to the end of the queue while the connection lives.
void queue(const void *bytes, size_t len) {
  // Either condition is enough to accept a message: room_client_pretend sets a state without a
  // running thread, and messages still queue.
  if (R.state.load() == 0 && !R.running.load()) return;
  queued *q = (queued *)malloc(sizeof(queued) + len);
  if (!q) return;
  q->next = nullptr;
  q->len = (uint32_t)len;
  memcpy(q->bytes, bytes, len);
  pthread_mutex_lock(&R.lock);
  if (R.queue_tail) R.queue_tail->next = q;
  else R.queue_head = q;
  R.queue_tail = q;
  pthread_mutex_unlock(&R.lock);
}

void free_queue() {
  pthread_mutex_lock(&R.lock);
  queued *q = R.queue_head;
  R.queue_head = R.queue_tail = nullptr;
  pthread_mutex_unlock(&R.lock);
  while (q) {
    queued *next = q->next;
    free(q);
    q = next;
  }
}

void send_packet(const void *data, size_t len) {
  ENetPacket *packet = enet_packet_create(data, len, ENET_PACKET_FLAG_RELIABLE);
  // ENet owns the packet once enet_peer_send succeeds; on failure it stays ours and must be
  // destroyed here. enet_packet_create has copied the data, so the caller may free its buffer at
  // once.
  if (packet && enet_peer_send(R.peer, 0, packet) != 0) enet_packet_destroy(packet);
}

// Sends the whole queue in one batch with one flush.
void send_queue() {
  pthread_mutex_lock(&R.lock);
  queued *q = R.queue_head;
  R.queue_head = R.queue_tail = nullptr;
  pthread_mutex_unlock(&R.lock);
  bool any = q != nullptr;
  while (q) {
    queued *next = q->next;
    send_packet(q->bytes, q->len);
    free(q);
    q = next;
  }
  if (any) enet_host_flush(R.host);
}

// Walks the message just to collect the member addresses. The texts vary in length, so even unused
// fields must be read in wire order to reach the next one. A list cut short is dropped whole.
void room_information(const uint8_t *data, size_t len) {
  room_hooks h = hooks();
  if (!h.members) return;
  room_reader r{data + 1, len - 1};
  r.text(nullptr, 0);  // room name
  r.text(nullptr, 0);
  r.u32();  // member slots
  r.u16();  // port
  r.text(nullptr, 0);
  r.text(nullptr, 0);  // host name
  uint32_t count = r.u32();
  if (!r.ok || count > 256) return;
  uint32_t addresses[256];
  for (uint32_t i = 0; i < count; i++) {
    r.text(nullptr, 0);  // nickname
    r.take(&addresses[i], 4);
    r.text(nullptr, 0);  // game name
    r.u64();
    r.text(nullptr, 0);  // game version
    for (int k = 0; k < 3; k++) r.text(nullptr, 0);
  }
  if (!r.ok) return;
  h.members(addresses, (int)count);
}

void proxy_packet(const uint8_t *data, size_t len) {
  // 13 bytes reach the end of the destination address: 1 message id + 1 family + 4 address + 2
  // port + 1 byte + 4 address. A full header has 21.
  if (len < 13) return;
  room_reader r{data + 1, len - 1};
  uint8_t source[4], destination[4];
  r.u8();  // family
  r.take(source, 4);
  uint16_t source_port = r.u16();
  r.u8();
  r.take(destination, 4);
  uint16_t destination_port = r.u16();
  uint8_t protocol = r.u8(), broadcast = r.u8();
  uint32_t n = r.u32();  // fields missing at the end read as zero
  if (n > r.left) return;
  const uint8_t *payload = n ? r.p : nullptr;
  room_hooks h = hooks();
  if (n >= 4 && memcmp(payload, k_zstd_magic, 4) == 0) {
    unsigned long long size = ZSTD_getFrameContentSize(payload, n);
    // Zstandard reports an unknown size and an error as the two highest 64-bit values, so this one
    // comparison catches them too.
    if (size > ROOM_MAX_PACKET) return;  // too big, unknown or not a frame
    // One buffer per thread, overwritten by the next compressed packet: the proxy hook must copy
    // what it wants to keep.
    static thread_local uint8_t out[ROOM_MAX_PACKET];
    size_t got = ZSTD_decompress(out, (size_t)size, payload, n);
    if (ZSTD_isError(got)) return;
    raw_note(source, 0);
    if (h.proxy) h.proxy(source, source_port, destination, destination_port, protocol, broadcast, out, (uint32_t)got);
    return;
  }
  raw_note(source, 1);
  if (h.proxy) h.proxy(source, source_port, destination, destination_port, protocol, broadcast, payload, n);
}

void ldn_packet(const uint8_t *data, size_t len) {
  if (len < 10) return;
  room_reader r{data + 1, len - 1};
  uint8_t type = r.u8(), source[4], destination[4];
  r.take(source, 4);
  r.take(destination, 4);
  uint8_t broadcast = r.u8();
  uint32_t n = r.u32();
  if (n > r.left) return;
  room_hooks h = hooks();
  // The payload points into the ENet packet, which loop destroys after this returns, so the hook
  // must copy anything it keeps.
  if (h.ldn) h.ldn(type, source, destination, broadcast, n ? r.p : nullptr, n);
}

void received(const uint8_t *data, size_t len) {
  if (len < 1 || len > ROOM_MAX_PACKET) return;
  switch (data[0]) {
    case ROOM_NAME_TAKEN: case ROOM_ADDRESS_TAKEN: case ROOM_VERSION: case ROOM_WRONG_PASSWORD:
    case ROOM_CLOSED: case ROOM_FULL: case ROOM_ENDED: case ROOM_BANNED:
      // The error goes in before the state: join_steps stops waiting when the state changes and
      // then reads the error for its text.
      R.error = data[0];
      R.state = 0;
      R.running = 0;
      break;
    case ROOM_JOINED: case ROOM_JOINED_TOO:
      if (len >= 5) {
        uint32_t ip;
        memcpy(&ip, data + 1, 4);
        // Stored before the state becomes 2, because join_steps reads the address as soon as it
        // sees that.
        R.my_ip = ip;
        R.state = 2;
      }
      break;
    case ROOM_INFO:
      room_information(data, len);
      break;
    case ROOM_PROXY:
      proxy_packet(data, len);
      break;
    case ROOM_LDN:
      ldn_packet(data, len);
      break;
    default:
      break;
  }
}

// The service thread. Each round handles at most one ENet event and then sends the queue, so on a
// quiet link a queued message waits about 5 ms at most. It ends when running drops: by a leave, a
// disconnect or a message that ends the membership.
void *loop(void *) {
  bool was_joined = false;
  while (R.running) {
    ENetEvent e;
    if (enet_host_service(R.host, &e, 5) > 0) {
      if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
        if (R.state == 2) R.error = ROOM_CLOSED;
        R.state = 0;
        R.running = 0;
      } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        received(e.packet->data, e.packet->dataLength);
        enet_packet_destroy(e.packet);
      }
    }
    send_queue();
    if (R.state == 0 && R.running) R.running = 0;
    if (R.state == 2) was_joined = true;
  }
  R.running = 0;
  // A join that never completed is reported by room_join's result instead. The lost hook runs on
  // this thread, so it must not call room_leave or room_join: both wait for this thread to end.
  if (was_joined && !g_leaving) {
    room_hooks h = hooks();
    if (h.lost) h.lost();
  }
  return nullptr;
}

// Brings R back to the unconnected state from a full membership, a join that failed halfway or no
// join at all. The caller holds g_jmu. The thread is stopped first because an ENet host must not
// be used by two threads at once.
void leave_locked() {
  g_leaving = 1;
  R.running = 0;
  if (R.thread_started) pthread_join(R.thread, nullptr);
  R.thread_started = 0;
  g_leaving = 0;
  if (R.peer) {
    enet_peer_disconnect(R.peer, 0);
    ENetEvent e;
    // Gives the disconnect a chance to reach the room. The disconnect event, 20 ms without an
    // event or 20 other events end the wait, so it takes about 20 * 20 = 400 ms at worst.
    for (int others = 0; others < 20;) {
      if (enet_host_service(R.host, &e, 20) <= 0) break;
      if (e.type == ENET_EVENT_TYPE_DISCONNECT) break;
      if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
      others++;
    }
  }
  if (R.host) enet_host_destroy(R.host);
  R.host = nullptr;
  R.peer = nullptr;
  R.state = 0;
  free_queue();
}

// ROOM_CLOSED, ROOM_ENDED and 0, the value left when the wait ran out, all get the default text.
const char *error_text(int id) {
  switch (id) {
    case ROOM_NAME_TAKEN: return "the name is taken in the room";
    case ROOM_ADDRESS_TAKEN: return "address collision in the room";
    case ROOM_VERSION: return "the room runs another protocol version";
    case ROOM_WRONG_PASSWORD: return "wrong room password";
    case ROOM_FULL: return "the room is full";
    case ROOM_BANNED: return "banned from the room";
    default: return "the room did not answer the join";
  }
}

// Splits "host[:port]": a second colon keeps the whole text as the host.
bool split_address(const char *address, char *host, size_t size, int *port) {
  const char *colon = strchr(address, ':');
  *port = ROOM_DEFAULT_PORT;
  // "host:5000" gives host and port 5000; "::1" has a second colon and stays whole with the
  // default port.
  if (colon && !strchr(colon + 1, ':')) {
    snprintf(host, size, "%.*s", (int)(colon - address), address);
    char *end = nullptr;
    long p = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end || p < 1 || p > 65535) return false;
    *port = (int)p;
  } else {
    snprintf(host, size, "%s", address);
  }
  return host[0] != 0;
}

// Connects, sends the join and the game information, starts the service thread and waits for the
// answer. The caller holds g_jmu and has run leave_locked. On failure, whatever was already
// created stays in R for the caller's second leave_locked, and why points to a constant string
// that needs no freeing.
bool join_steps(const char *address, const char *nickname, const char *password, uint8_t out[4], const char **why) {
  static bool inited = false;
  if (!inited) {
    if (enet_initialize() != 0) return *why = "ENet did not start", false;
    inited = true;
  }
  char host_name[256];
  int port;
  if (!split_address(address, host_name, sizeof host_name, &port)) return *why = "bad room address", false;
  R.host = enet_host_create(nullptr, 1, 1, 0, 0);
  if (!R.host) return *why = "could not create the client", false;
  R.host->maximumPacketSize = ROOM_MAX_PACKET;
  R.host->maximumWaitingData = ROOM_MAX_WAITING;
  ENetAddress to = {};
  if (enet_address_set_host(&to, host_name) != 0) return *why = "room address not found", false;
  to.port = (uint16_t)port;
  R.peer = enet_host_connect(R.host, &to, 1, 0);
  if (!R.peer) return *why = "could not connect", false;
  ENetEvent e;
  if (enet_host_service(R.host, &e, 5000) <= 0 || e.type != ENET_EVENT_TYPE_CONNECT)
    return *why = "no answer from the room", false;
  // Set before the thread starts: loop runs only while running is set and stops itself when it
  // finds state 0.
  R.state = 1, R.error = 0, R.running = 1, R.my_ip = 0;
  uint8_t buf[512];
  room_writer w{buf, sizeof buf};
  w.u8(ROOM_JOIN);
  w.text(nickname);
  w.u32(0xFFFFFFFFu);  // no preferred address
  w.u32(1);
  w.text(password);
  w.text("");
  if (!w.ok) return *why = "nickname or password too long", false;
  send_packet(buf, w.at);
  uint8_t game[512];
  room_writer g{game, sizeof game};
  g.u8(ROOM_GAME_INFO);
  g.text(VORN_GAME_TITLE);
  g.u64(strtoull(VORN_GAME_PROGRAM_ID, nullptr, 16));
  g.text("1.4.0");
  if (g.ok) send_packet(game, g.at);
  enet_host_flush(R.host);
  if (pthread_create(&R.thread, nullptr, loop, nullptr) != 0) return *why = "could not start the room thread", false;
  R.thread_started = 1;
  // 100 rounds of 50 ms give the room 5 seconds; a refusal or a disconnect ends the wait early.
  for (int i = 0; i < 100 && R.state == 1 && R.running; i++) {
    timespec ts = {0, 50000000};
    nanosleep(&ts, nullptr);
  }
  if (R.state == 2) {
    uint32_t ip = R.my_ip;
    memcpy(out, &ip, 4);
    return true;
  }
  *why = error_text(R.error);
  return false;
}

}  // namespace

void room_set_hooks(const room_hooks *h) {
  pthread_mutex_lock(&s_hooks_mu);
  g_hooks = *h;
  pthread_mutex_unlock(&s_hooks_mu);
}

void room_set_self(const char *text) {
  pthread_mutex_lock(&s_self_mu);
  snprintf(s_self, sizeof s_self, "%s", text ? text : "");
  pthread_mutex_unlock(&s_self_mu);
}

void room_server(char *out, size_t size) {
  pthread_mutex_lock(&s_self_mu);
  snprintf(out, size, "%s", s_self[0] ? s_self : g_config.RoomServer);
  pthread_mutex_unlock(&s_self_mu);
}

const char *room_nick() {
  if (self_set()) return "VORN Host";
  return g_config.RoomName[0] ? g_config.RoomName : "VORN Player";
}

bool room_hosting() { return g_config.RoomHost || self_set(); }
bool room_enabled() { return g_config.RoomServer[0] || self_set(); }
bool room_connected() { return R.state.load() == 2; }

// Gives the bytes in wire order. A leave doesn't clear them, so check room_connected before
// relying on them.
void room_own_ip(uint8_t out[4]) {
  uint32_t ip = R.my_ip;
  memcpy(out, &ip, 4);
}

// Ends any current membership, then tries the new one, holding g_jmu throughout; a room_leave on
// another thread waits until the attempt is over. out is written only on success.
bool room_join(const char *address, const char *nickname, const char *password, uint8_t out[4], char *error,
               size_t size) {
  pthread_mutex_lock(&g_jmu);
  leave_locked();
  const char *why = nullptr;
  bool ok = join_steps(address, nickname, password, out, &why);
  if (ok) {
    log_printf("[room] joined %s as %u.%u.%u.%u\n", address, out[0], out[1], out[2], out[3]);
  } else {
    if (error && size) snprintf(error, size, "%s", why);
    log_printf("[room] can't join %s: %s\n", address, why);
    leave_locked();
  }
  pthread_mutex_unlock(&g_jmu);
  return ok;
}

void room_leave() {
  pthread_mutex_lock(&g_jmu);
  leave_locked();
  pthread_mutex_unlock(&g_jmu);
}

// Queues the message for the service thread; outside a joined room the call does nothing. The 15
// in the limit is the header: id 1, type 1, addresses 4 + 4, broadcast 1, length 4.
void room_send_ldn(uint8_t type, const uint8_t *source, const uint8_t *destination, uint8_t broadcast,
                   const void *data, uint32_t len) {
  if (R.state.load() != 2 || len > ROOM_MAX_PACKET - 15) return;
  static thread_local uint8_t buf[ROOM_MAX_PACKET];
  room_writer w{buf, sizeof buf};
  w.u8(ROOM_LDN);
  w.u8(type);
  w.put(source, 4);
  w.put(destination, 4);
  w.u8(broadcast);
  w.u32(len);
  w.put(data, len);
  if (w.ok) queue(buf, w.at);
}

void room_send_proxy(const uint8_t *source, uint16_t source_port, const uint8_t *destination,
                     uint16_t destination_port, uint8_t protocol, uint8_t broadcast, const void *data, uint32_t len) {
  if (R.state.load() != 2 || len > ROOM_MAX_PACKET) return;
  static thread_local uint8_t buf[ROOM_MAX_PACKET + 64];
  const size_t head = 21;
  const void *payload = data;
  size_t n = len;
  // Holds the worst case: for 131072 bytes ZSTD_compressBound gives 131584, within 131072 + 4096 =
  // 135168.
  static thread_local uint8_t packed[ROOM_MAX_PACKET + 4096];
  // A broadcast is compressed whatever the table says, since it isn't meant for one member. A
  // single member gets raw data only if its last noted proxy packet was raw; an unknown one gets
  // compressed data.
  if (len && (broadcast || !sends_raw(destination))) {
    size_t bound = ZSTD_compressBound(len);
    if (bound > sizeof packed) return;
    size_t got = ZSTD_compress(packed, bound, data, len, 3);
    if (ZSTD_isError(got) || got > ROOM_MAX_PACKET) return;
    payload = packed, n = got;
  }
  // Nothing above 128 KiB leaves, header included.
  if (head + n > ROOM_MAX_PACKET) return;
  room_writer w{buf, sizeof buf};
  w.u8(ROOM_PROXY);
  w.u8(1);
  w.put(source, 4);
  w.u16(source_port);
  w.u8(1);
  w.put(destination, 4);
  w.u16(destination_port);
  w.u8(protocol);
  w.u8(broadcast);
  w.u32((uint32_t)n);
  w.put(payload, n);
  if (w.ok) queue(buf, w.at);
}

// ---- Tests and fuzz targets ----
void room_client_packet(const uint8_t *data, size_t len) { received(data, len); }

int room_raw_flag(const uint8_t address[4]) {
  pthread_mutex_lock(&raw_mu);
  int flag = -1;
  for (const raw_peer &p : raw_peers)
    if (p.used && memcmp(p.ip, address, 4) == 0) flag = p.raw;
  pthread_mutex_unlock(&raw_mu);
  return flag;
}

void room_raw_reset() {
  pthread_mutex_lock(&raw_mu);
  memset(raw_peers, 0, sizeof raw_peers);
  pthread_mutex_unlock(&raw_mu);
}

int room_client_state() { return R.state.load(); }
int room_client_error() { return R.error.load(); }

// Puts the client in a given state without a connection. With state 2 the send functions accept
// messages, and room_client_pop takes them out in place of the service thread.
void room_client_pretend(int state, const uint8_t address[4]) {
  uint32_t ip;
  memcpy(&ip, address, 4);
  R.my_ip = ip;
  R.state = state;
  R.error = 0;
  free_queue();
}

// Takes the oldest message and returns its full length, or 0 for an empty queue. 300 bytes into a
// buffer of 100 copies 100 and returns 300, so a result above size means the copy was cut.
size_t room_client_pop(uint8_t *out, size_t size) {
  pthread_mutex_lock(&R.lock);
  queued *q = R.queue_head;
  if (q) {
    R.queue_head = q->next;
    // The tail would otherwise point at the node freed below, and the next queue call would write
    // through it.
    if (!R.queue_head) R.queue_tail = nullptr;
  }
  pthread_mutex_unlock(&R.lock);
  if (!q) return 0;
  size_t n = q->len < size ? q->len : size;
  if (n) memcpy(out, q->bytes, n);
  size_t len = q->len;
  free(q);
  return len;
}
