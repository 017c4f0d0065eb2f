// Hubs in a room: the game's local-communication handshake travels as the room's LDN packets (scan,
// scan reply, join, network update, leave, disconnect) and its datagrams as the room's proxy packets.
// The room callbacks run on the room client's service thread; the keeper keeps the room joined while
// local play is initialised.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "net/ldn_internal.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/vsock.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

// These values go over the wire as the LDN packet's type byte, so their order must stay.
enum : uint8_t { RL_SCAN = 0, RL_SCAN_REPLY, RL_JOIN, RL_UPDATE, RL_LEAVE, RL_DISCONNECT };
// Proxy packets of the game's datagrams carry this protocol value.
constexpr uint8_t k_room_udp = 4;

std::atomic<uint8_t> room_wanted{0};
std::atomic<int> room_keep_gen{0};

static pthread_mutex_t room_scan_mu = PTHREAD_MUTEX_INITIALIZER;
static uint8_t room_scanning;
static int room_nscan;
static uint8_t room_scan[32][INFO_SIZE];

// Room addresses: four bytes in network order; the session's addresses are host-order u32.
static uint32_t host_order(const uint8_t ip[4]) {
  return (uint32_t)ip[0] << 24 | (uint32_t)ip[1] << 16 | (uint32_t)ip[2] << 8 | ip[3];
}
static void net_order(uint32_t ip, uint8_t out[4]) {
  for (int i = 0; i < 4; i++) out[i] = (uint8_t)(ip >> (24 - 8 * i));
}

void room_mac(const uint8_t ip[4], uint8_t mac[6]) {
  mac[0] = 0x02, mac[1] = 0x00;
  memcpy(mac + 2, ip, 4);
}

// The node record of this member: own address, MAC 02:00 + address; the rest zero.
static void own_node(uint8_t node[NODE_SIZE]) {
  uint8_t ip[4];
  room_own_ip(ip);
  memset(node, 0, NODE_SIZE);
  wr32(node + ND_IP, host_order(ip));
  room_mac(ip, node + ND_MAC);
}

// The caller holds L's lock. room_addr may keep old bytes, as it's read only for slots whose
// room_node flag is set.
static void clear_room_nodes_locked() {
  memset(L.room_node, 0, sizeof L.room_node);
}

// Copies the info and the targets under the lock and sends after releasing it, so callers must
// release the lock first. Slot 0 is the host itself, which leaves at most seven members to tell.
void room_sync_all() {
  uint8_t info[INFO_SIZE], to[8][4], own[4];
  int n = 0;
  L_lock();
  memcpy(info, L.info, INFO_SIZE);
  for (int i = 1; i < 8; i++)
    if (L.room_node[i]) memcpy(to[n++], L.room_addr[i], 4);
  L_unlock();
  room_own_ip(own);
  for (int i = 0; i < n; i++) room_send_ldn(RL_UPDATE, own, to[i], 0, info, INFO_SIZE);
}

// Tells the others after the hub is already marked as left, so their late packets are ignored. The
// targets must be collected first, because clear_room_nodes_locked drops the flags that list them.
// A joined member writes to one address, the host's, which is node 0 of the info.
void room_stop() {
  if (!L.in_room.load()) return;
  uint8_t own[4], to[8][4], node[NODE_SIZE];
  int n = 0, s = ldn_state();
  L_lock();
  if (s == ST_CONNECTED) net_order(rd32(L.info + NI_NODES + ND_IP), to[n++]);
  if (s == ST_HOSTING)
    for (int i = 1; i < 8; i++)
      if (L.room_node[i]) memcpy(to[n++], L.room_addr[i], 4);
  clear_room_nodes_locked();
  L.in_room = 0;
  L_unlock();
  room_own_ip(own);
  if (s == ST_CONNECTED) {
    own_node(node);
    room_send_ldn(RL_LEAVE, own, to[0], 0, node, NODE_SIZE);
  } else {
    for (int i = 0; i < n; i++) room_send_ldn(RL_DISCONNECT, own, to[i], 0, nullptr, 0);
  }
  vsock_network_down();
}

// ---- The room callbacks ----
static void scan_request(const uint8_t *source) {
  uint8_t info[INFO_SIZE];
  L_lock();
  bool answer = L.in_room.load() && ldn_state() == ST_HOSTING;
  if (answer) memcpy(info, L.info, INFO_SIZE);
  L_unlock();
  if (!answer) return;
  uint8_t own[4];
  room_own_ip(own);
  room_send_ldn(RL_SCAN_REPLY, own, source, 0, info, INFO_SIZE);
}

// Stores one entry per BSSID, so a second reply from a hub replaces its first. With 32 entries
// stored, new hubs are dropped while known ones still update.
static void scan_reply(const uint8_t *data, uint32_t len) {
  if (len < INFO_SIZE) return;
  uint8_t info[INFO_SIZE];
  memcpy(info, data, INFO_SIZE);
  if (!info_sane(info)) return;
  pthread_mutex_lock(&room_scan_mu);
  if (room_scanning) {
    int at = -1;
    for (int i = 0; i < room_nscan && at < 0; i++)
      if (memcmp(room_scan[i] + NI_BSSID, info + NI_BSSID, 6) == 0) at = i;
    if (at < 0 && room_nscan < 32) at = room_nscan++;
    if (at >= 0) memcpy(room_scan[at], info, INFO_SIZE);
  }
  pthread_mutex_unlock(&room_scan_mu);
}

static void member_joins(const uint8_t *source, const uint8_t *data, uint32_t len) {
  if (len < NODE_SIZE) return;
  L_lock();
  if (!L.in_room.load() || ldn_state() != ST_HOSTING) return L_unlock();
  // A repeated join from a listed member takes no second slot; the info is just sent again.
  for (int i = 1; i < 8; i++)
    if (L.room_node[i] && memcmp(L.room_addr[i], source, 4) == 0) {
      L_unlock();
      room_sync_all();
      return;
    }
  uint8_t *info = L.info;
  uint16_t version = rd16(data + ND_VERSION);
  int slot = -1;
  // Slot 0 is the host's, so the search for a free node starts at 1. No slot is given when the hub
  // is full, accept_policy is 1 or the version differs; version 0 passes as a match.
  if (info[NI_NODE_COUNT] < info[NI_NODE_MAX] && L.accept_policy != 1 && (version == 0 || version == L.version))
    for (int i = 1; i < 8 && slot < 0; i++)
      if (!info[NI_NODES + NODE_SIZE * i + ND_CONNECTED]) slot = i;
  if (slot < 0) {
    L_unlock();
    uint8_t own[4];
    room_own_ip(own);
    room_send_ldn(RL_DISCONNECT, own, source, 0, nullptr, 0);
    return;
  }
  uint8_t *node = info + NI_NODES + NODE_SIZE * slot;
  // The joiner's record is taken over, then the fields the host decides are overwritten: the id,
  // the connected flag and the zero that ends the name.
  memcpy(node, data, NODE_SIZE);
  node[ND_ID] = (uint8_t)slot;
  node[ND_CONNECTED] = 1;
  node[ND_NAME + 32] = 0;
  L.room_node[slot] = 1;
  memcpy(L.room_addr[slot], source, 4);
  info[NI_NODE_COUNT]++;
  L_unlock();
  log_printf("[ldn] room member %u.%u.%u.%u joined the hub as node %d\n", source[0], source[1], source[2], source[3],
             slot);
  // Sent after unlocking, since room_sync_all takes the lock itself. This update is also what the
  // joiner's room_connect waits for.
  room_sync_all();
  signal_change();
}

static void network_update(const uint8_t *source, const uint8_t *data, uint32_t len) {
  if (len < INFO_SIZE) return;
  uint8_t info[INFO_SIZE];
  memcpy(info, data, INFO_SIZE);
  if (!info_sane(info)) return;
  L_lock();
  int s = ldn_state();
  // Accepted only from the host, known by node 0's address. The first update turns a station into
  // a connected member and so ends the wait in room_connect; later ones just refresh the info.
  if (L.in_room.load() && (s == ST_STATION || s == ST_CONNECTED) &&
      host_order(source) == rd32(L.info + NI_NODES + ND_IP)) {
    memcpy(L.info, info, INFO_SIZE);
    state_store(ST_CONNECTED, s == ST_STATION ? 0 : -1);
  }
  L_unlock();
  signal_change();
}

// Identifies the member by the packet's source address; the payload is checked for its length but
// not read.
static void member_leaves(const uint8_t *source, uint32_t len) {
  if (len < NODE_SIZE) return;
  bool any = false;
  L_lock();
  if (L.in_room.load() && ldn_state() == ST_HOSTING)
    for (int i = 1; i < 8; i++) {
      if (!L.room_node[i] || memcmp(L.room_addr[i], source, 4) != 0) continue;
      uint8_t *node = L.info + NI_NODES + NODE_SIZE * i;
      // The emptied node keeps its id and has no connected flag, so member_joins can give the slot
      // out again. The count stops at 1, the host.
      memset(node, 0, NODE_SIZE);
      node[ND_ID] = (uint8_t)i;
      L.room_node[i] = 0;
      if (L.info[NI_NODE_COUNT] > 1) L.info[NI_NODE_COUNT]--;
      any = true;
    }
  L_unlock();
  if (!any) return;
  room_sync_all();
  signal_change();
}

static void host_closed(const uint8_t *source) {
  L_lock();
  // A disconnect counts only while connected and only from the hub's host; one from another
  // member's address changes nothing.
  bool closed = L.in_room.load() && ldn_state() == ST_CONNECTED && host_order(source) == rd32(L.info + NI_NODES + ND_IP);
  if (closed) {
    state_store(ST_STATION, 4);
    L.my_ip = L.net_ip = 0;
    clear_room_nodes_locked();
    L.in_room = 0;
  }
  L_unlock();
  if (!closed) return;
  log_printf("[ldn] the room's hub was closed by its host\n");
  vsock_network_down();
  signal_change();
}

void room_ldn_received(uint8_t type, const uint8_t *source, const uint8_t *destination, uint8_t broadcast,
                       const uint8_t *data, uint32_t len) {
  // While the bridge is active it gets the packets a host would handle; replies, updates and
  // disconnects still go to the functions below.
  if (xb_active() && (type == RL_SCAN || type == RL_JOIN || type == RL_LEAVE))
    return xb_room_ldn(type, source, destination, broadcast, data, len);
  switch (type) {
    case RL_SCAN: scan_request(source); break;
    case RL_SCAN_REPLY: scan_reply(data, len); break;
    case RL_JOIN: member_joins(source, data, len); break;
    case RL_UPDATE: network_update(source, data, len); break;
    case RL_LEAVE: member_leaves(source, len); break;
    case RL_DISCONNECT: host_closed(source); break;
    default: break;
  }
}

void room_proxy_received(const uint8_t *source, uint16_t source_port, const uint8_t *destination,
                         uint16_t destination_port, uint8_t protocol, uint8_t broadcast, const uint8_t *data,
                         uint32_t len) {
  if (xb_active())
    return xb_room_proxy(source, source_port, destination, destination_port, protocol, broadcast, data, len);
  if (protocol != k_room_udp || !L.in_room.load()) return;
  uint32_t from = host_order(source);
  // Only datagrams from a connected node of the current hub are delivered; other members of the
  // room may be in another hub.
  bool known = false;
  L_lock();
  int s = ldn_state();
  if (s == ST_HOSTING || s == ST_CONNECTED)
    for (int i = 0; i < 8 && !known; i++) {
      const uint8_t *node = L.info + NI_NODES + NODE_SIZE * i;
      known = node[ND_CONNECTED] && rd32(node + ND_IP) == from;
    }
  L_unlock();
  if (!known) return;
  uint8_t header[VH_SIZE] = {};
  wr32(header + VH_SRC, from);
  wr32(header + VH_DST, host_order(destination));
  wr16(header + VH_SPORT, source_port);
  wr16(header + VH_DPORT, destination_port);
  header[VH_PROTO] = VP_UDP;
  vsock_deliver(header, data, len);
}

// Ends the hub without messages to its members, as the connection they would travel on is gone. A
// host falls back to ST_AP, a joined member goes to ST_ERROR.
void room_lost() {
  log_printf("[room] the room connection ended\n");
  xb_end();
  L_lock();
  int s = ldn_state();
  bool ended = L.in_room.load() && (s == ST_HOSTING || s == ST_CONNECTED);
  if (ended) {
    if (s == ST_HOSTING) state_store(ST_AP, 4);
    else state_store(ST_ERROR, 6);
    clear_room_nodes_locked();
    L.in_room = 0;
  }
  L_unlock();
  if (!ended) return;
  vsock_network_down();
  signal_change();
}

void room_members_changed(const uint32_t *addresses, int count) {
  if (xb_active()) xb_room_members(addresses, count);
}

// ---- The keeper ----
static void *keeper_thread(void *arg) {
  room_keeper((int)(intptr_t)arg);
  return nullptr;
}

// Checks about every half second whether the room must be joined, so a lost connection is retried
// in the next round. After a failed join it waits 15 s, counted from the end of the attempt
// because room_join itself can take many seconds. A stale generation ends the loop.
void room_keeper(int generation) {
  uint64_t next_try = 0;
  while (room_keep_gen.load() == generation) {
    uint64_t now = plat_now_ns();
    if (room_enabled() && !room_connected() && now >= next_try) {
      char server[256], error[96] = "";
      uint8_t ip[4];
      room_server(server, sizeof server);
      if (!room_join(server, room_nick(), g_config.RoomPassword, ip, error, sizeof error))
        next_try = plat_now_ns() + 15000000000ull;
    }
    plat_sleep_until_ns(now + 500000000ull);
  }
  // When room_keep_start has already begun a newer generation, room_wanted is 1 and the connection
  // stays for the new keeper.
  if (!room_wanted.load()) room_leave();
}

void room_keep_start() {
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) {
    room_hooks h = {room_ldn_received, room_proxy_received, room_lost, room_members_changed};
    room_set_hooks(&h);
  }
  // Set before the generation advances: an old keeper that notices the change must find
  // room_wanted set and not leave the room.
  room_wanted = 1;
  int generation = ++room_keep_gen;
  pthread_t tid;
  if (pthread_create(&tid, nullptr, keeper_thread, (void *)(intptr_t)generation) == 0) pthread_detach(tid);
}

void room_keep_end() {
  // Cleared first, so the keeper that sees its generation end also sees that it must leave.
  room_wanted = 0;
  ++room_keep_gen;
}

// ---- The local-play calls' room branches ----
int room_search(uint8_t (*out)[INFO_SIZE], int room_for) {
  pthread_mutex_lock(&room_scan_mu);
  room_nscan = 0;
  room_scanning = 1;
  pthread_mutex_unlock(&room_scan_mu);
  uint8_t own[4], all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  room_own_ip(own);
  room_send_ldn(RL_SCAN, own, all, 1, nullptr, 0);
  // The replies arrive on the service thread during this sleep, so room_scan_mu must not be held
  // here.
  plat_sleep_until_ns(plat_now_ns() + 700000000ull);
  pthread_mutex_lock(&room_scan_mu);
  room_scanning = 0;
  int n = room_nscan < room_for ? room_nscan : room_for;
  memcpy(out, room_scan, (size_t)n * INFO_SIZE);
  pthread_mutex_unlock(&room_scan_mu);
  return n;
}

bool room_take_host_address(uint8_t mac[6]) {
  if (!room_hosting() || !room_connected()) return false;
  uint8_t ip[4];
  room_own_ip(ip);
  room_mac(ip, mac);
  return true;
}

uint32_t room_connect(const uint8_t *entry_info, uint32_t user_at, uint16_t version) {
  if (!room_connected()) return LDN_NOT_JOINABLE;
  uint8_t own[4], host[4], node[NODE_SIZE];
  room_own_ip(own);
  own_node(node);
  node[ND_CONNECTED] = 1;
  guest_read(user_at, node + ND_NAME, 32);
  wr16(node + ND_VERSION, version);
  L_lock();
  // L must be filled before the join is sent: network_update compares the sender with the host in
  // L.info and ignores updates while in_room is 0, and the answer can arrive at once.
  memcpy(L.info, entry_info, INFO_SIZE);
  L.in_room = 1;
  L.my_ip = host_order(own);
  L.net_ip = L.my_ip & 0xFFFFFF00u;
  L.version = version;
  clear_room_nodes_locked();
  net_order(rd32(L.info + NI_NODES + ND_IP), host);
  L_unlock();
  room_send_ldn(RL_JOIN, own, host, 0, node, NODE_SIZE);
  bool accepted = false;
  // 300 rounds of 10 ms, so about 3 seconds for the host's update.
  for (int i = 0; i < 300 && !accepted; i++) {
    accepted = ldn_state() == ST_CONNECTED;
    if (!accepted) plat_sleep_until_ns(plat_now_ns() + 10000000ull);
  }
  if (!accepted) {
    // With in_room cleared, an update that comes too late is ignored.
    L_lock();
    L.in_room = 0;
    L.my_ip = L.net_ip = 0;
    L_unlock();
    log_printf("[ldn] the room's host did not answer the join\n");
    return LDN_UNREACHABLE;
  }
  log_printf("[ldn] joined a hub in the room as %s\n", ipstr(host_order(own)));
  signal_change();
  return LDN_OK;
}

int room_reject(uint32_t address) {
  uint8_t gone[8][4];
  int n = 0;
  L_lock();
  for (int i = 1; i < 8; i++) {
    uint8_t *node = L.info + NI_NODES + NODE_SIZE * i;
    if (!L.room_node[i] || rd32(node + ND_IP) != address) continue;
    memcpy(gone[n++], L.room_addr[i], 4);
    memset(node, 0, NODE_SIZE);
    node[ND_ID] = (uint8_t)i;
    L.room_node[i] = 0;
    if (L.info[NI_NODE_COUNT] > 1) L.info[NI_NODE_COUNT]--;
  }
  L_unlock();
  if (!n) return 0;
  uint8_t own[4];
  room_own_ip(own);
  // The removed members are told one by one, as room_sync_all no longer finds them in the slots.
  for (int i = 0; i < n; i++) room_send_ldn(RL_DISCONNECT, own, gone[i], 0, nullptr, 0);
  room_sync_all();
  signal_change();
  return n;
}

void room_send_game(const uint8_t *header, const void *data, int len) {
  if (header[VH_PROTO] != VP_UDP) return;  // only datagrams travel in a room
  uint32_t dst = rd32(header + VH_DST), own = L.my_ip.load();
  bool broadcast = dst == 0xFFFFFFFFu || dst == (L.net_ip.load() | 0xFFu);
  if (broadcast || dst == own) vsock_deliver(header, (const uint8_t *)data, (unsigned)len);
  if (dst == own) return;
  uint8_t src[4], to[4];
  net_order(rd32(header + VH_SRC), src);
  net_order(dst, to);
  room_send_proxy(src, rd16(header + VH_SPORT), to, rd16(header + VH_DPORT), k_room_udp, broadcast, data,
                  (uint32_t)len);
}
