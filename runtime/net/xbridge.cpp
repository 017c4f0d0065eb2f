// The bridge between a RyuLDN hub and room players: the room view, the substitution list and translation,
// the room's scans, joins and leaves, join workers and reapers, and the relay of datagrams both ways.
// Locks: mu guards all bridge state; it is never held while sending or calling into the RyuLDN client or
// the room. A record's busy count keeps its connection open while a datagram is being sent on it.
#include "net/xbridge.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/ldn_internal.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/ryuldn_client.h"
#include "shell/log.h"

namespace {

// These values, 0 to 5, are passed to the room as the message type, so their order must not
// change.
enum : uint8_t { RL_SCAN = 0, RL_SCAN_REPLY, RL_JOIN, RL_UPDATE, RL_LEAVE, RL_DISCONNECT };
// The one protocol relayed: room packets with another are dropped, and datagrams from the hub are
// sent into the room with it.
constexpr uint8_t k_room_game = 4;
// Hub players who are not in the room appear to it under this network, with their lobby node index
// as n: node 3 is 192.168.250.3. xb_room_proxy turns that back into the node's hub address.
constexpr uint32_t k_view_net = 0xC0A8FA00u;  // 192.168.250.n
constexpr uint32_t k_max_datagram = 65536;
// A lobby has eight nodes and node 0 is the host, which leaves seven places.
constexpr int k_peers = 7;

// One room player's place in the hub. room_join sets used, join_worker sets conn, hub_ip and
// joined, and retire sets retiring and takes conn away. used stays set until reap has closed the
// connection, so the record cannot be handed out earlier. room_ip holds bytes in network order,
// while hub_ip is an integer.
struct xb_peer {
  uint8_t used, joined, retiring;
  uint8_t room_ip[4];
  uint8_t mac[6];
  uint8_t node[NODE_SIZE];
  uint32_t hub_ip;
  ryu_conn *conn;
  uint64_t busy;
  uint32_t gen;  // bumped whenever the record is taken, so a late join worker knows it lost it
};

pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
// Signalled when a record's busy count falls to 0. All records share it, so a waiter must check
// its own count again.
pthread_cond_t idle = PTHREAD_COND_INITIALIZER;
bool active;
// The hub's latest NetworkInfo, with hub addresses. What the room sees is made on a copy by
// room_view_locked.
uint8_t lobby[INFO_SIZE];
uint32_t host_ip, host_mask;
xb_peer peers[k_peers];

uint32_t be_u32(const uint8_t *a) { return (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3]; }
void u32_be(uint8_t *a, uint32_t v) { a[0] = (uint8_t)(v >> 24), a[1] = (uint8_t)(v >> 16), a[2] = (uint8_t)(v >> 8), a[3] = (uint8_t)v; }
uint8_t *node_of(uint8_t *info, int n) { return info + NI_NODES + NODE_SIZE * n; }

const char *log_net() {
  // Any value turns these logs on, even 0, because only the presence of the variable is tested.
  static const char *env = getenv("VORN_LOG_NET");
  return env;
}
int s_debug_lines;  // under mu
// The caller holds mu, since the counter is a plain int. After 40 lines it stays silent for the
// rest of the run.
bool debug_line() {
  if (!log_net() || s_debug_lines >= 40) return false;
  s_debug_lines++;
  return true;
}

void room_mac_of(const uint8_t ip[4], uint8_t mac[6]) {
  mac[0] = 2, mac[1] = 0;
  memcpy(mac + 2, ip, 4);
}

bool all_zero(const uint8_t *p, int n) {
  for (int i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

void add_addr(xb_sub *subs, int *n, uint32_t room, uint32_t hub) {
  if (*n > XB_SUBS_MAX - 2) return;
  xb_sub &a = subs[(*n)++];
  memset(&a, 0, sizeof a);
  u32_be(a.room, room), u32_be(a.hub, hub), a.len = 4;
  xb_sub &b = subs[(*n)++];
  memset(&b, 0, sizeof b);
  wr32(b.room, room), wr32(b.hub, hub), b.len = 4;
}

void add_mac(xb_sub *subs, int *n, const uint8_t *room, const uint8_t *hub) {
  // An all-zero MAC is left out because it would match any run of six zero bytes in a datagram.
  if (*n > XB_SUBS_MAX - 1 || memcmp(room, hub, 6) == 0 || all_zero(room, 6) || all_zero(hub, 6)) return;
  xb_sub &s = subs[(*n)++];
  memcpy(s.room, room, 6), memcpy(s.hub, hub, 6), s.len = 6;
}

// Order matters, because xb_translate applies the entries one after another. Room players come
// before the 192.168.250.n entries, so a room player's hub address becomes its real room address
// before the general entry for its node could claim it. With distinct node addresses the list
// holds at most 3 + 21 + 14 = 38 entries.
int build_subs_locked(const uint8_t own_room[4], xb_sub *subs) {
  int n = 0;
  uint32_t own = be_u32(own_room);
  if (own != host_ip && own && host_ip) add_addr(subs, &n, own, host_ip);
  uint8_t own_mac[6];
  room_mac_of(own_room, own_mac);
  add_mac(subs, &n, own_mac, node_of(lobby, 0) + ND_MAC);
  for (xb_peer &p : peers) {
    if (!p.used || !p.joined) continue;
    uint32_t room = be_u32(p.room_ip);
    if (room != p.hub_ip && room && p.hub_ip) add_addr(subs, &n, room, p.hub_ip);
    // The hub knows this player by another MAC than the room does; the lobby node with the
    // player's hub address tells which.
    for (int k = 1; k < 8; k++) {
      uint8_t *node = node_of(lobby, k);
      if (node[ND_CONNECTED] && rd32(node + ND_IP) == p.hub_ip) add_mac(subs, &n, p.mac, node + ND_MAC);
    }
  }
  for (int k = 1; k < 8; k++) {
    uint8_t *node = node_of(lobby, k);
    uint32_t ip = rd32(node + ND_IP);
    if (node[ND_CONNECTED] && ip && ip != (k_view_net | (uint32_t)k)) add_addr(subs, &n, k_view_net | (uint32_t)k, ip);
  }
  return n;
}

void room_view_locked(const uint8_t own_room[4], uint8_t *out) {
  memcpy(out, lobby, INFO_SIZE);
  uint8_t own_mac[6];
  room_mac_of(own_room, own_mac);
  memcpy(out + NI_BSSID, own_mac, 6);
  // The length counts the 18 characters of the name without a terminating zero.
  out[NI_SSID_LEN] = 18;
  memcpy(out + NI_SSID, "YuzuFakeSsidForLdn", 18);
  for (int k = 0; k < 8; k++) {
    uint8_t *node = node_of(out, k);
    if (!node[ND_CONNECTED]) continue;
    // Node 0 is the host, this player, whom the room reaches at its own room address.
    if (k == 0) {
      wr32(node + ND_IP, be_u32(own_room));
      memcpy(node + ND_MAC, own_mac, 6);
      continue;
    }
    // The hub address must be read before the next line overwrites it, as the search for a room
    // player below compares against it.
    uint32_t ip = rd32(node + ND_IP);
    wr32(node + ND_IP, k_view_net | (uint32_t)k);
    for (const xb_peer &p : peers)
      if (p.used && p.joined && p.hub_ip == ip) {
        wr32(node + ND_IP, be_u32(p.room_ip));
        memcpy(node + ND_MAC, p.mac, 6);
      }
  }
}

// Copies the view and the recipients under mu and sends after unlocking. With no active hub, n
// stays 0 and nothing is sent. Players still joining are left out.
void sync_all() {
  uint8_t own[4], view[INFO_SIZE], to[k_peers][4];
  room_own_ip(own);
  int n = 0;
  pthread_mutex_lock(&mu);
  if (active) {
    room_view_locked(own, view);
    for (const xb_peer &p : peers)
      if (p.used && p.joined) memcpy(to[n++], p.room_ip, 4);
  }
  pthread_mutex_unlock(&mu);
  for (int i = 0; i < n; i++) room_send_ldn(RL_UPDATE, own, to[i], 0, view, INFO_SIZE);
}

void send_disconnect(const uint8_t to[4]) {
  uint8_t own[4];
  room_own_ip(own);
  room_send_ldn(RL_DISCONNECT, own, to, 0, nullptr, 0);
}

struct reap_job {
  int index;
  ryu_conn *conn;
};

// The order is what protects the record: wait until no send uses the connection, close it, and
// only then clear used. Cleared sooner, room_join could give the record to another player while
// the old connection still had it as its callback context.
void reap(reap_job job) {
  xb_peer &p = peers[job.index];
  pthread_mutex_lock(&mu);
  while (p.busy > 0) pthread_cond_wait(&idle, &mu);
  pthread_mutex_unlock(&mu);
  ryu_peer_close(job.conn);
  pthread_mutex_lock(&mu);
  p.used = 0;
  p.retiring = 0;
  pthread_mutex_unlock(&mu);
}

void *reaper(void *arg) {
  reap_job job = *(reap_job *)arg;
  free(arg);
  reap(job);
  return nullptr;
}

// On false the thread never ran, so arg still belongs to the caller, who must free it or do the
// work itself.
bool start_detached(void *(*fn)(void *), void *arg) {
  pthread_t tid;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  bool ok = pthread_create(&tid, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

// Lets go of a player's place: its connection closes once nothing is being sent on it.
void retire(int index, bool notice) {
  xb_peer &p = peers[index];
  pthread_mutex_lock(&mu);
  // Several paths can let go of the same player at once; the first one sets retiring and the
  // others return here, so a connection is closed once.
  if (!p.used || p.retiring) {
    pthread_mutex_unlock(&mu);
    return;
  }
  p.retiring = 1;
  ryu_conn *conn = p.conn;
  // With conn and joined cleared under mu, no new send can start, so busy can only fall from here
  // on.
  p.conn = nullptr;
  p.joined = 0;
  uint8_t to[4];
  memcpy(to, p.room_ip, 4);
  pthread_mutex_unlock(&mu);
  if (notice) send_disconnect(to);
  reap_job *job = (reap_job *)malloc(sizeof(reap_job));
  if (job) *job = {index, conn};
  // Normally the wait and the close happen on a thread of their own, so the caller is not held up.
  // Without memory or a thread, the caller does both itself.
  if (!job || !start_detached(reaper, job)) {
    free(job);
    reap({index, conn});
  }
}

void peer_lobby(void *context, const uint8_t *info) {
  if (info) return;  // lobby changes come through the main connection
  retire((int)((xb_peer *)context - peers), true);
}

// Carries its own copy of the lobby, so the worker can join without holding mu while the shared
// one changes.
struct join_job {
  int index;
  uint32_t gen;
  uint8_t lobby[INFO_SIZE];
};

// Opens the hub connection for one room player without holding mu, then checks whether the record
// is still its own. In the meantime the player may have left, the hub may have ended, or the
// record may have gone to someone else.
void *join_worker(void *arg) {
  join_job *job = (join_job *)arg;
  xb_peer &p = peers[job->index];
  uint8_t node[NODE_SIZE];
  pthread_mutex_lock(&mu);
  memcpy(node, p.node, NODE_SIZE);
  pthread_mutex_unlock(&mu);
  uint8_t security[68] = {}, user[48] = {};
  memcpy(security, job->lobby + NI_SEC_MODE, 2);
  memcpy(user, node + ND_NAME, 32);
  uint32_t version = rd16(node + ND_VERSION);
  // A player that reports version 0 joins with the version of the host, node 0.
  if (!version) version = rd16(node_of(job->lobby, 0) + ND_VERSION);
  uint8_t joined_info[INFO_SIZE];
  uint32_t hub_ip = 0, mask = 0, result = 0;
  ryu_conn *conn = ryu_peer_join(job->lobby, security, user, version, peer_lobby, xb_peer_data, &p, joined_info, &hub_ip,
                                 &mask, &result);
  pthread_mutex_lock(&mu);
  // ours says that the record still belongs to this job; kept also needs a connection and an
  // active hub. Ours but not kept frees the record and tells the player. If it is not ours, the
  // record is left alone and only the new connection is closed.
  bool ours = p.used && p.gen == job->gen && !p.retiring;
  bool kept = conn && active && ours;
  uint8_t to[4];
  memcpy(to, p.room_ip, 4);
  if (kept) {
    p.conn = conn;
    p.hub_ip = hub_ip;
    p.joined = 1;
    // Stored before sync_all runs, so the update sent to the room is built from the lobby this
    // join returned.
    memcpy(lobby, joined_info, INFO_SIZE);
  } else if (ours) {
    p.used = 0;
  }
  pthread_mutex_unlock(&mu);
  if (kept) {
    log_printf("[xbridge] room player %.32s joined the hub on the server as %u.%u.%u.%u\n", (const char *)node + ND_NAME,
               hub_ip >> 24, hub_ip >> 16 & 0xFF, hub_ip >> 8 & 0xFF, hub_ip & 0xFF);
    sync_all();
  } else {
    log_printf("[xbridge] a room player could not be joined to the hub (result %#x)\n", result);
    ryu_peer_close(conn);
    if (ours) send_disconnect(to);
  }
  free(job);
  return nullptr;
}

// Also finds players who are still joining or being let go of, as used is set throughout.
int peer_by_room_locked(const uint8_t room_ip[4]) {
  for (int i = 0; i < k_peers; i++)
    if (peers[i].used && memcmp(peers[i].room_ip, room_ip, 4) == 0) return i;
  return -1;
}

void room_join(const uint8_t *source, const uint8_t *data, uint32_t len) {
  log_printf("[xbridge] a room player wants to join (%u.%u.%u.%u, %u bytes)\n", source[0], source[1], source[2],
             source[3], len);
  if (len < NODE_SIZE) return;
  pthread_mutex_lock(&mu);
  // A repeated request starts no second worker; the joined players are just sent the current view
  // again.
  if (peer_by_room_locked(source) >= 0) {
    pthread_mutex_unlock(&mu);
    sync_all();
    return;
  }
  int free_at = -1;
  for (int i = 0; i < k_peers && free_at < 0; i++)
    if (!peers[i].used) free_at = i;
  // Refused when all seven records are taken, no hub is offered, or the lobby is full, such as 8
  // of 8 nodes.
  if (free_at < 0 || !active || lobby[NI_NODE_COUNT] >= lobby[NI_NODE_MAX]) {
    pthread_mutex_unlock(&mu);
    send_disconnect(source);
    return;
  }
  xb_peer &p = peers[free_at];
  // gen has to survive the memset: it is what tells a late worker that the record has been taken
  // again.
  uint32_t gen = p.gen + 1;
  memset(&p, 0, sizeof p);
  p.gen = gen;
  p.used = 1;
  memcpy(p.room_ip, source, 4);
  memcpy(p.node, data, NODE_SIZE);
  memcpy(p.mac, data + ND_MAC, 6);
  join_job *job = (join_job *)malloc(sizeof(join_job));
  if (job) job->index = free_at, job->gen = gen, memcpy(job->lobby, lobby, INFO_SIZE);
  pthread_mutex_unlock(&mu);
  if (!job || !start_detached(join_worker, job)) {
    free(job);
    pthread_mutex_lock(&mu);
    if (p.gen == gen) p.used = 0;
    pthread_mutex_unlock(&mu);
  }
}

void room_scan(const uint8_t *source) {
  log_printf("[xbridge] a room player scans (%u.%u.%u.%u)\n", source[0], source[1], source[2], source[3]);
  uint8_t own[4], view[INFO_SIZE];
  room_own_ip(own);
  pthread_mutex_lock(&mu);
  // A scan gets no reply at all when the hub is gone or full, or when its policy byte is 1.
  bool answer = active && lobby[NI_NODE_COUNT] >= 1 && lobby[NI_NODE_COUNT] < lobby[NI_NODE_MAX] && lobby[NI_POLICY] != 1;
  if (answer) room_view_locked(own, view);
  pthread_mutex_unlock(&mu);
  if (answer) room_send_ldn(RL_SCAN_REPLY, own, source, 0, view, INFO_SIZE);
}

}  // namespace

void xb_begin(const uint8_t *info, uint32_t ip, uint32_t mask) {
  pthread_mutex_lock(&mu);
  memcpy(lobby, info, INFO_SIZE);
  host_ip = ip;
  host_mask = mask;
  // Records still being let go of finish on their reapers.
  for (xb_peer &p : peers)
    if (!p.retiring) {
      // Keeping gen means a worker left from an earlier hub finds used at 0 or a higher gen, and
      // closes its own connection instead of claiming the record.
      uint32_t gen = p.gen;
      memset(&p, 0, sizeof p);
      p.gen = gen;
    }
  active = true;
  pthread_mutex_unlock(&mu);
  log_printf("[xbridge] the hub is also offered to the room's players\n");
}

void xb_end() {
  pthread_mutex_lock(&mu);
  bool was = active;
  // Cleared before any player is let go of, so new joins are refused and a worker that finishes
  // now does not keep its connection. A second call returns early.
  active = false;
  pthread_mutex_unlock(&mu);
  if (!was) return;
  for (int i = 0; i < k_peers; i++) {
    pthread_mutex_lock(&mu);
    // The state can change after the unlock, so retire checks it again. It takes mu itself and
    // must not be called with mu held.
    bool take = peers[i].used && !peers[i].retiring;
    pthread_mutex_unlock(&mu);
    if (take) retire(i, true);
  }
  log_printf("[xbridge] the hub is no longer offered to the room\n");
}

bool xb_active() {
  pthread_mutex_lock(&mu);
  bool a = active;
  pthread_mutex_unlock(&mu);
  return a;
}

int xb_players() {
  int n = 0;
  pthread_mutex_lock(&mu);
  for (const xb_peer &p : peers) n += p.used && p.joined;
  pthread_mutex_unlock(&mu);
  return n;
}

void xb_lobby(const uint8_t *info) {
  if (!info) return xb_end();
  pthread_mutex_lock(&mu);
  bool a = active;
  if (a) memcpy(lobby, info, INFO_SIZE);
  pthread_mutex_unlock(&mu);
  if (a) sync_all();
}

void xb_room_ldn(uint8_t type, const uint8_t *source, const uint8_t *, uint8_t, const uint8_t *data, uint32_t len) {
  if (type == RL_LEAVE) {
    pthread_mutex_lock(&mu);
    int i = peer_by_room_locked(source);
    pthread_mutex_unlock(&mu);
    // The player left by itself, so it is sent no disconnect.
    if (i >= 0) retire(i, false);
  } else if (type == RL_SCAN) {
    room_scan(source);
  } else if (type == RL_JOIN) {
    room_join(source, data, len);
  }
}

// Relays one room datagram to the hub on the sender's own connection. Everything that depends on
// shared state, from the destination to the substitution list, is settled under mu; the rewriting
// and the send then work on local copies.
void xb_room_proxy(const uint8_t *source, uint16_t source_port, const uint8_t *destination, uint16_t destination_port,
                   uint8_t protocol, uint8_t broadcast, const uint8_t *data, uint32_t len) {
  uint8_t own[4];
  room_own_ip(own);
  pthread_mutex_lock(&mu);
  if (debug_line())
    log_printf("[xbridge] room packet %u.%u.%u.%u:%u -> %u.%u.%u.%u:%u proto %u%s, %u bytes\n", source[0], source[1],
               source[2], source[3], source_port, destination[0], destination[1], destination[2], destination[3],
               destination_port, protocol, broadcast ? " (broadcast)" : "", len);
  if (protocol != k_room_game || len > k_max_datagram) {
    pthread_mutex_unlock(&mu);
    return;
  }
  int i = peer_by_room_locked(source);
  if (i < 0 || !peers[i].joined || !peers[i].conn) {
    if (log_net()) log_printf("[xbridge]   (not from a joined room player: dropped)\n");
    pthread_mutex_unlock(&mu);
    return;
  }
  uint32_t dst = be_u32(destination), hub_dst = 0;
  if (broadcast || dst == 0xFFFFFFFFu || (dst & 0xFF) == 0xFF) hub_dst = host_ip | ~host_mask;
  else if (dst == be_u32(own)) hub_dst = host_ip;
  else if ((dst & 0xFFFFFF00u) == k_view_net && (dst & 0xFF) >= 1 && (dst & 0xFF) <= 7) {
    uint8_t *node = node_of(lobby, (int)(dst & 0xFF));
    if (node[ND_CONNECTED]) hub_dst = rd32(node + ND_IP);
  }
  // Still 0 for an address outside the known ones, or for a 192.168.250.n whose node is not
  // connected.
  if (!hub_dst) {
    if (log_net()) log_printf("[xbridge]   (no hub address for it: dropped)\n");
    pthread_mutex_unlock(&mu);
    return;
  }
  xb_peer &p = peers[i];
  uint8_t address[RYU_ADDR_SIZE];
  // Source and destination address at 0 and 4, ports at 8 and 10, protocol at 12: the same layout
  // xb_peer_data reads.
  wr32(address, p.hub_ip);
  wr32(address + 4, hub_dst);
  wr16(address + 8, source_port);
  wr16(address + 10, destination_port);
  wr32(address + 12, RYU_PROTO_UDP);
  // Raised under the same lock that found conn, so a retire from now on makes the reaper wait for
  // this send.
  p.busy++;
  ryu_conn *conn = p.conn;
  xb_sub subs[XB_SUBS_MAX];
  int n = build_subs_locked(own, subs);
  pthread_mutex_unlock(&mu);
  // malloc(0) may return null, which would look like a failure; asking for 1 byte lets an empty
  // datagram through.
  uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
  if (copy) {
    memcpy(copy, data, len);
    xb_translate(copy, len, subs, n, true);
    ryu_peer_send(conn, address, copy, len);
    free(copy);
  }
  pthread_mutex_lock(&mu);
  // Reached even when the copy could not be made, so every increment is matched and the reaper
  // does not wait forever.
  if (--p.busy == 0) pthread_cond_broadcast(&idle);
  pthread_mutex_unlock(&mu);
}

void xb_room_members(const uint32_t *addresses, int count) {
  for (int i = 0; i < k_peers; i++) {
    pthread_mutex_lock(&mu);
    xb_peer &p = peers[i];
    bool gone = active && p.used && !p.retiring;
    // A player is gone when none of the addresses equals its own, so a count of 0 lets go of
    // everyone, including those still joining. The addresses are compared as bytes in network
    // order.
    for (int k = 0; gone && k < count; k++) gone = memcmp(&addresses[k], p.room_ip, 4) != 0;
    uint8_t ip[4];
    memcpy(ip, p.room_ip, 4);
    pthread_mutex_unlock(&mu);
    if (!gone) continue;
    log_printf("[xbridge] room player %u.%u.%u.%u left the room: let go of its place in the hub\n", ip[0], ip[1], ip[2],
               ip[3]);
    retire(i, false);
  }
}

void xb_peer_data(void *context, const uint8_t *address, const uint8_t *data, uint32_t len) {
  if (rd32(address + 12) != RYU_PROTO_UDP || len > k_max_datagram) return;
  xb_peer &p = *(xb_peer *)context;
  uint8_t own[4];
  room_own_ip(own);
  uint32_t src = rd32(address), dst = rd32(address + 4);
  pthread_mutex_lock(&mu);
  // Each player has its own connection, so only datagrams for this player or for a broadcast
  // address are passed on.
  bool ok = active && p.used && p.joined && (dst == p.hub_ip || dst == 0xFFFFFFFFu || dst == (host_ip | ~host_mask));
  for (const xb_peer &q : peers)
    if (ok && q.used && q.joined && q.hub_ip == src) ok = false;  // room players reach each other in the room
  uint8_t from[4] = {};
  if (ok && src == host_ip) {
    memcpy(from, own, 4);
  } else if (ok) {
    ok = false;
    // Another hub player appears under its 192.168.250.k address, matching the room view. A source
    // that is no connected node leaves ok false and the datagram is dropped.
    for (int k = 7; k >= 1 && !ok; k--) {
      uint8_t *node = node_of(lobby, k);
      if (node[ND_CONNECTED] && rd32(node + ND_IP) == src) u32_be(from, k_view_net | (uint32_t)k), ok = true;
    }
  }
  xb_sub subs[XB_SUBS_MAX];
  int n = ok ? build_subs_locked(own, subs) : 0;
  uint8_t to[4];
  memcpy(to, p.room_ip, 4);
  pthread_mutex_unlock(&mu);
  if (!ok) return;
  uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
  if (!copy) return;
  memcpy(copy, data, len);
  xb_translate(copy, len, subs, n, false);
  // The broadcast flag is 0 even for a hub broadcast, because the datagram goes to this one player
  // only.
  room_send_proxy(from, rd16(address + 8), to, rd16(address + 10), k_room_game, 0, copy, len);
  free(copy);
}

int xb_build_subs(const uint8_t own_room[4], xb_sub *subs) {
  pthread_mutex_lock(&mu);
  int n = build_subs_locked(own_room, subs);
  pthread_mutex_unlock(&mu);
  return n;
}

// The length never changes, since both sides of an entry have the same size. The search resumes
// after each replacement, so an entry does not match its own output, though later entries can.
// With 10 bytes and a 4-byte hit at 3, it goes on at 7 and stops, as 7 + 4 exceeds 10.
void xb_translate(uint8_t *data, size_t len, const xb_sub *subs, int n, bool to_hub) {
  for (int i = 0; i < n; i++) {
    const uint8_t *want = to_hub ? subs[i].room : subs[i].hub;
    const uint8_t *put = to_hub ? subs[i].hub : subs[i].room;
    size_t w = subs[i].len, at = 0;
    while (at + w <= len) {
      uint8_t *hit = (uint8_t *)memmem(data + at, len - at, want, w);
      if (!hit) break;
      memcpy(hit, put, w);
      at = (size_t)(hit - data) + w;
    }
  }
}

void xb_room_view(const uint8_t own_room[4], uint8_t *out) {
  pthread_mutex_lock(&mu);
  room_view_locked(own_room, out);
  pthread_mutex_unlock(&mu);
}

void *xb_test_joined(const uint8_t room_ip[4], const uint8_t mac[6], uint32_t hub_ip, ryu_conn *conn) {
  pthread_mutex_lock(&mu);
  xb_peer *slot = nullptr;
  for (xb_peer &p : peers)
    if (!p.used && !slot) slot = &p;
  if (slot) {
    // Bumped as in room_join, so a join worker left from an earlier use does not mistake this
    // record for its own.
    uint32_t gen = slot->gen + 1;
    memset(slot, 0, sizeof *slot);
    slot->gen = gen;
    slot->used = slot->joined = 1;
    memcpy(slot->room_ip, room_ip, 4);
    memcpy(slot->mac, mac, 6);
    slot->hub_ip = hub_ip;
    slot->conn = conn;
  }
  pthread_mutex_unlock(&mu);
  return slot;
}

bool xb_test_idle() {
  pthread_mutex_lock(&mu);
  bool idle_now = true;
  // used covers joining, joined and retiring records alike, so this turns true only after the last
  // reaper has finished.
  for (const xb_peer &p : peers) idle_now = idle_now && !p.used;
  pthread_mutex_unlock(&mu);
  return idle_now;
}
