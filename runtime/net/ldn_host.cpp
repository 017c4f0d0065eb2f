// Hosting a network: the NetworkInfo and address range of a new network, the TCP and UDP sockets on the
// Port, the host thread (connections and datagrams), one station thread per joined player, and the end
// of it all in host_stop.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/hub_internal.h"
#include "net/ldn_internal.h"
#include "net/vsock.h"
#include "net/ldn_paths.h"
#include "net/room_hub.h"
#include "net/ryuldn_client.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

std::atomic<int> g_hello_waiting{0};
static std::atomic<int> s_stopping{0};  // host_stop is ending the network: leaving stations keep their nodes

const char *ipstr(uint32_t ip) {
  static thread_local char texts[2][20];
  static thread_local int turn;
  char *t = texts[turn ^= 1];
  snprintf(t, 20, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255, ip & 255);
  return t;
}

bool link_send(ldn_link *link, int type, const void *a, unsigned len_a, const void *b, unsigned len_b) {
  pthread_mutex_lock(&link->mu);
  bool ok = link->active && frame_send(link->sock, type, a, len_a, b, len_b);
  pthread_mutex_unlock(&link->mu);
  return ok;
}

void link_close(ldn_link *link) {
  pthread_mutex_lock(&link->mu);
  if (link->active) {
    link->active = 0;
    shutdown(link->sock, SHUT_RDWR);
  }
  pthread_mutex_unlock(&link->mu);
}

void push_info_locked(int except_node) {
  for (int n = 1; n < 8; n++)
    if (n != except_node) link_send(&L.links[n], LINK_INFO, L.info, INFO_SIZE, nullptr, 0);
  L.hub_dirty = 1;
}

// Inactive, no relay, no direct state; the mutex, the thread and its busy flag stay.
static void link_reset(ldn_link *link) {
  pthread_mutex_lock(&link->mu);
  if (link->active) shutdown(link->sock, SHUT_RDWR);
  link->sock = -1;
  link->active = 0;
  link->ip = link->link_id = 0;
  memset(&link->addr, 0, sizeof link->addr);
  link->udp_ok = 0;
  link->udp_ns = 0;
  link->relay_id = 0;
  memset(link->relay_token, 0, 8);
  link->direct_on = link->peer_known = link->direct_up = 0;
  memset(&link->peer_addr, 0, sizeof link->peer_addr);
  link->direct_ns = 0;
  memset(link->pair_token, 0, 8);
  link->acks = 0;
  link->was_up = link->told_no_offer = link->told_no_punch = 0;
  link->start_ns = link->query_base_ns = link->learned_ns = link->next_query_ns = link->next_hello_ns = 0;
  pthread_mutex_unlock(&link->mu);
}

void links_reset_locked() {
  for (ldn_link &link : L.links) link_reset(&link);
}

// ---- LAN queries ----
namespace {
// Answers per address in the current second: a host answers one address at most 4 times a second.
struct answer_rate {
  uint32_t ip;
  uint64_t second;
  int count;
};
answer_rate rates[32];
pthread_mutex_t rate_mu = PTHREAD_MUTEX_INITIALIZER;

bool rate_allows(uint32_t ip) {
  uint64_t second = net_now() / 1000000000ull;
  pthread_mutex_lock(&rate_mu);
  answer_rate *slot = nullptr, *oldest = &rates[0];
  for (answer_rate &r : rates) {
    if (r.count && r.ip == ip) {
      slot = &r;
      break;
    }
    if (r.second < oldest->second) oldest = &r;  // unused entries have second 0
  }
  if (!slot) *(slot = oldest) = {ip, second, 0};
  if (slot->second != second) slot->second = second, slot->count = 0;
  bool ok = slot->count < 4;
  if (ok) slot->count++;
  pthread_mutex_unlock(&rate_mu);
  return ok;
}
}  // namespace

bool host_lan_query(int sock, const uint8_t *data, size_t len, const sockaddr_in *from) {
  if (len < 6 || memcmp(data, "VRNL", 4) != 0) return false;
  uint16_t version = rd16(data + 4);
  if (version != 3 && version != 4) return false;
  // A reply carries its port at 6 (never 0): answering it would start two hosts answering each other.
  if (len >= 8 && rd16(data + 6) != 0) return false;
  if (!rate_allows(ntohl(from->sin_addr.s_addr))) return false;
  uint8_t reply[LAN_REPLY_SIZE];
  L_lock();
  lan_reply_build(reply, version, (uint16_t)L.port, L.info);
  L_unlock();
  return sendto(sock, reply, sizeof reply, 0, (const sockaddr *)from, sizeof *from) == (ssize_t)sizeof reply;
}

// ---- Station threads ----
static void refuse(int sock, uint32_t code, bool relayed) {
  uint8_t p[4];
  wr32(p, code);
  frame_send(sock, LINK_REFUSED, p, 4, nullptr, 0);
  close(sock);
  log_printf("[ldn] refused a player%s (result %#x)\n", relayed ? " through the hub server" : "", code);
}

void station_thread(void *arg) {
  ldn_conn c = *(ldn_conn *)arg;
  free(arg);
  bool relayed = c.relay_id != 0;
  timeval tv = {5, 0};
  setsockopt(c.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t *buf = frame_buffer();
  uint8_t type = 0;
  int len = frame_recv(c.sock, &type, buf);
  if (c.counted) g_hello_waiting.fetch_sub(1);
  if (len < (int)HELLO_SIZE || type != LINK_HELLO) {
    close(c.sock);
    return;
  }
  uint8_t hello[HELLO_SIZE];
  memcpy(hello, buf, HELLO_SIZE);
  uint16_t link_version = rd16(hello + 4);
  if (memcmp(hello, "VRNL", 4) != 0 || (link_version != 3 && link_version != 4)) {
    uint8_t p[4];
    wr32(p, LDN_REFUSED);
    frame_send(c.sock, LINK_REFUSED, p, 4, nullptr, 0);
    close(c.sock);
    return;
  }
  L_lock();
  if (hello[6] != 0 || ldn_state() != ST_HOSTING) {
    static thread_local uint8_t info[INFO_SIZE];
    bool hosting = ldn_state() == ST_HOSTING;
    memcpy(info, L.info, INFO_SIZE);
    L_unlock();
    if (hosting) frame_send(c.sock, LINK_INFO, info, INFO_SIZE, nullptr, 0);
    close(c.sock);
    return;
  }
  uint16_t version = rd16(hello + 8);
  uint32_t code = 0;
  int t = 0;
  if (version < L.version) code = LDN_VERSION_LOW;
  else if (version > L.version) code = LDN_VERSION_HIGH;
  else if (L.accept_policy == 1) code = LDN_REFUSED;
  else if (L.info[NI_NODE_COUNT] >= L.info[NI_NODE_MAX]) code = LDN_FULL;
  else {
    for (t = 1; t < 8 && (L.links[t].active || L.links[t].busy); t++) {
    }
    if (t >= 8 || t >= L.info[NI_NODE_MAX]) code = LDN_FULL;
  }
  if (code) {
    L_unlock();
    refuse(c.sock, code, relayed);
    return;
  }
  ldn_link *link = &L.links[t];
  pthread_mutex_lock(&link->mu);
  link->sock = c.sock;
  link->busy = 1;
  link->tid = pthread_self();
  link->ip = L.net_ip | (uint32_t)(t + 1);
  link->link_id = net_random() | 1;
  // Game threads that sent to this slot's previous player may still read these.
  set_udp_ok(link, 0);
  set_udp_ns(link, 0);
  link->relay_id = c.relay_id;
  memcpy(link->relay_token, c.relay_token, 8);
  sockaddr_store(&link->addr, c.peer);
  pthread_mutex_unlock(&link->mu);
  // The host thread reads a link's datagram and direct fields once it sees the link active: all set first.
  direct_reset(link, config_live_ldn_direct() != 0);
  link->active = 1;
  uint8_t *node = L.info + NI_NODES + NODE_SIZE * t;
  memset(node, 0, NODE_SIZE);
  wr32(node + ND_IP, link->ip);
  memcpy(node + ND_MAC, hello + 10, 6);
  node[ND_ID] = (uint8_t)t;
  node[ND_CONNECTED] = 1;
  memcpy(node + ND_NAME, hello + 16, 32);
  wr16(node + ND_VERSION, version);
  L.info[NI_NODE_COUNT]++;
  uint8_t joined[8] = {(uint8_t)t};
  wr32(joined + 4, link->link_id);
  link_send(link, LINK_JOINED, joined, 8, L.info, INFO_SIZE);
  push_info_locked(t);
  uint32_t ip = link->ip;
  L_unlock();

  tv = {0, 0};
  setsockopt(c.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char name[33];
  wire_text(name, hello + 16, 32);
  log_printf("[ldn] %.32s joined %s as %s (node %d)\n", name, relayed ? "through the hub server" : "from the LAN / by address",
             ipstr(ip), t);
  signal_change();

  for (;;) {
    len = frame_recv(c.sock, &type, buf);
    if (len < 0) break;
    station_message(t, type, buf, len);
  }

  L_lock();
  link_close(link);
  close(c.sock);
  if (ldn_state() == ST_HOSTING && !s_stopping.load()) {
    memset(L.info + NI_NODES + NODE_SIZE * t, 0, NODE_SIZE);
    if (L.info[NI_NODE_COUNT] > 1) L.info[NI_NODE_COUNT]--;
    push_info_locked(0);
  }
  link->busy = 0;
  L_unlock();
  int64_t last = gap_rx[t].exchange(0);
  double ago = last ? (double)((int64_t)net_now() - last) / 1e9 : -1.0;
  log_printf("[ldn] node %d (%s) left (its last game packet %.1f s ago)\n", t, ipstr(ip), ago);
  vsock_peer_gone(ip);
  signal_change();
}

void station_message(int node, uint8_t type, const uint8_t *p, int len) {
  if (type == LINK_GAME && len >= 16) {
    uint8_t header[16];
    memcpy(header, p, 16);
    L_lock();
    uint32_t ip = L.links[node].ip;
    L_unlock();
    wr32(header, ip);
    link_received(node, header, p + 16, (unsigned)len - 16);
  } else if (type == LINK_AUX && len >= 1) {
    aux_from_station(node, p, (uint32_t)len);
  }
}

// ---- The host thread ----
// A station thread started ahead waits for the next connection: a thread that is woken runs at once,
// while a new one waits for its first turn on a busy machine, and every join would wait with it.
static pthread_mutex_t s_spare_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_spare_cv = PTHREAD_COND_INITIALIZER;
static int s_spares;            // spare threads waiting
static ldn_conn *s_spare_conn;  // a connection handed over, not yet taken
static uintptr_t s_spare_gen;   // raised when hosting ends: the spares of before leave

static void spare_main(void *arg) {
  uintptr_t gen = (uintptr_t)arg;
  pthread_mutex_lock(&s_spare_mu);
  s_spares++;
  while (!s_spare_conn && s_spare_gen == gen) pthread_cond_wait(&s_spare_cv, &s_spare_mu);
  s_spares--;
  ldn_conn *c = s_spare_conn;
  s_spare_conn = nullptr;
  pthread_mutex_unlock(&s_spare_mu);
  if (c) station_thread(c);
}

static void spare_start() {
  pthread_mutex_lock(&s_spare_mu);
  uintptr_t gen = s_spare_gen;
  pthread_mutex_unlock(&s_spare_mu);
  spawn(spare_main, (void *)gen);
}

// Hands a connection to the waiting spare; false when none waits. The host thread makes the next spare
// a little later, once the join's answer is out (making a thread takes CPU time the answer waits for).
static uint64_t s_spare_due;  // host thread only: when to make the next spare (0: none due)
static bool spare_take(ldn_conn *c) {
  pthread_mutex_lock(&s_spare_mu);
  bool taken = s_spares > 0 && !s_spare_conn;
  if (taken) {
    s_spare_conn = c;
    pthread_cond_signal(&s_spare_cv);
  }
  pthread_mutex_unlock(&s_spare_mu);
  if (taken) s_spare_due = plat_now_ns() + 5000000;
  return taken;
}

static void spares_end() {
  pthread_mutex_lock(&s_spare_mu);
  s_spare_gen++;
  pthread_cond_broadcast(&s_spare_cv);
  pthread_mutex_unlock(&s_spare_mu);
}

static void accept_one() {
  sockaddr_in peer = {};
  socklen_t plen = sizeof peer;
  int s = accept4(L.listen_sock, (sockaddr *)&peer, &plen, SOCK_CLOEXEC);
  if (s < 0) return;
  if (g_hello_waiting.load() >= HELLO_WAIT_MAX) {
    close(s);
    static std::atomic<uint64_t> told{0};
    uint64_t now = net_now(), last = told.load();
    if ((!last || now - last >= 60000000000ull) && told.compare_exchange_strong(last, now))
      log_printf("[ldn] %d connections are waiting for their hello: closed one more from %s\n", HELLO_WAIT_MAX,
                 ipstr(ntohl(peer.sin_addr.s_addr)));
    return;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ldn_conn *c = (ldn_conn *)calloc(1, sizeof *c);
  if (!c) {
    close(s);
    return;
  }
  c->sock = s;
  c->peer = peer;
  c->counted = 1;
  g_hello_waiting.fetch_add(1);
  if (spare_take(c)) return;
  if (!spawn(station_thread, c)) {
    g_hello_waiting.fetch_sub(1);
    close(s);
    free(c);
  }
}

// One datagram that is waiting, without blocking; false when none was.
static bool datagram_one(int udp) {
  static thread_local uint8_t d[8236];
  sockaddr_in from = {};
  socklen_t flen = sizeof from;
  ssize_t len = recvfrom(udp, d, sizeof d, MSG_DONTWAIT, (sockaddr *)&from, &flen);
  if (len < 0) return false;
  if (len < 4) return true;
  if (len >= 6 && memcmp(d, "VRNL", 4) == 0) host_lan_query(udp, d, (size_t)len, &from);
  else if (len >= 12 && memcmp(d, "VRND", 4) == 0) host_game_datagram(udp, d, (size_t)len, &from);
  else if (len >= 28 && memcmp(d, "VRNR", 4) == 0) host_direct_datagram(udp, d, (size_t)len, &from);
  else if (len == 32 && memcmp(d, "VRNP", 4) == 0) host_peer_answer(d, (size_t)len, &from);
  return true;
}

// ---- A guest thread that waits on its sockets reads the host's datagram socket itself ----
// Only on a host without the hub server (so without relayed links, whose direct paths belong to this
// thread); host_stop stops it and waits until no guest thread reads the socket.
static std::atomic<uint8_t> s_pump_on;

bool host_pump_ready() { return s_pump_on.load(); }
// A guest thread is reading the host's datagram socket now.
static bool guest_reads_udp() { return s_pump_on.load() && vsock_pumping(); }

void host_pump(int ms) {
  int udp = __atomic_load_n(&L.host_udp, __ATOMIC_RELAXED);
  if (!s_pump_on.load() || udp < 0 || !ldn_pump_poll(udp, ms)) return;
  for (int i = 0; i < 64 && datagram_one(udp); i++) {
  }
}

static void *host_thread(void *) {
  int listen_sock = L.listen_sock, udp = L.host_udp;
  spare_start();
  s_spare_due = 0;
  while (L.hosting.load()) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listen_sock, &set);
    // While a guest thread waits on the datagram socket it reads it; this thread looks again every 2 ms.
    bool pumped = guest_reads_udp();
    if (udp >= 0 && !pumped) FD_SET(udp, &set);
    timeval tv = {0, pumped ? 2000 : 100000};
    if (s_spare_due) {
      uint64_t now = plat_now_ns();
      if (now >= s_spare_due) {
        s_spare_due = 0;
        spare_start();
      } else {
        tv.tv_usec = (suseconds_t)((s_spare_due - now) / 1000 + 1);
      }
    }
    int n = select((listen_sock > udp ? listen_sock : udp) + 1, &set, nullptr, nullptr, &tv);
    // Game packets first: a guest waits for them. What has come in one wake-up is taken in one go (a
    // bounded run, so the listener is not starved).
    if (n > 0 && udp >= 0 && FD_ISSET(udp, &set) && !guest_reads_udp())
      for (int i = 0; i < 64 && datagram_one(udp); i++) {
      }
    host_packets_tick();
    if (udp >= 0) host_direct_tick(udp, net_now());
    if (n > 0 && FD_ISSET(listen_sock, &set)) accept_one();
  }
  spares_end();
  return nullptr;
}

// ---- Creating and ending a network ----
static int bound_socket(int type, int port) {
  int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  if (type == SOCK_STREAM) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  else setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (bind(s, (const sockaddr *)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

static void open_sockets() {
  int p = config_live_ldn_port();
  char server[256];
  hub_server_name(server, sizeof server);
  bool s_on = server[0] != 0;
  int tcp = bound_socket(SOCK_STREAM, p);
  bool on_p = tcp >= 0;
  if (tcp < 0 && s_on) tcp = bound_socket(SOCK_STREAM, 0);
  if (tcp >= 0 && listen(tcp, 8) != 0) {
    close(tcp);
    tcp = -1;
  }
  if (tcp < 0) {
    log_printf("[ldn] can't listen on TCP port %d (in use by another program?): nobody can join this hub\n", p);
    return;
  }
  int udp = bound_socket(SOCK_DGRAM, on_p ? p : 0);
  bool udp_on_p = udp >= 0 && on_p;
  if (udp < 0 && s_on) udp = bound_socket(SOCK_DGRAM, 0);
  if (on_p && !udp_on_p) log_printf("[ldn] UDP port %d is in use: no LAN search (only Join addresses)\n", p);
  L.listen_sock = tcp;
  __atomic_store_n(&L.host_udp, udp, __ATOMIC_RELAXED);
  L.port = p;
  L.hosting.store(1);
  if (pthread_create(&L.host_tid, nullptr, host_thread, nullptr) != 0) {
    L.hosting.store(0);
    close(tcp);
    __atomic_store_n(&L.host_udp, -1, __ATOMIC_SEQ_CST);
    udp_senders_wait();
    if (udp >= 0) close(udp);
    L.listen_sock = -1;
    return;
  }
  if (on_p)
    log_printf("[ldn] hosting: players join this computer's address, port %d (TCP, and UDP for LAN search and game "
               "packets)\n",
               p);
  else log_printf("[ldn] port %d is in use: hosting only through the hub server\n", p);
  if (udp >= 0 && !s_on && ldn_pump_register()) s_pump_on.store(1);
  hub_listing_start(server);
}

uint32_t create_network(uint32_t config_at, uint32_t security_at, uint32_t param_at, uint32_t user_at) {
  if (ldn_state() != ST_AP) return LDN_BAD_STATE;
  uint8_t config[32], security[2], param[32], user[32];
  guest_read(config_at, config, sizeof config);
  guest_read(security_at, security, sizeof security);
  guest_read(user_at, user, sizeof user);
  if (param_at) guest_read(param_at, param, sizeof param);
  else net_random_bytes(param, sizeof param);
  char ryu_host[128];
  ryu_host_addr(ryu_host, sizeof ryu_host);
  if (ryu_host[0]) return ryu_network_create(config, security_at, user_at);
  uint8_t room_mac[6];
  bool in_room = room_take_host_address(room_mac);
  L_lock();
  if (in_room) memcpy(L.mac, room_mac, 6);
  uint8_t *info = L.info;
  memset(info, 0, INFO_SIZE);
  memcpy(info + NI_INTENT, config, 16);
  memcpy(info + NI_SEC_DATA, param, 16);
  memcpy(info + NI_SESSION, param + 16, 16);
  memcpy(info + NI_BSSID, L.mac, 6);
  char ssid[40];
  uint32_t a = net_random(), b = net_random();
  snprintf(ssid, sizeof ssid, "VORNRecomp%08x%08x", a, b);
  info[NI_SSID_LEN] = 26;
  memcpy(info + NI_SSID, ssid, 26);
  uint16_t channel = rd16(config + NC_CHANNEL);
  wr16(info + NI_CHANNEL, channel ? channel : 6);
  info[NI_LINK_LEVEL] = 3;
  info[NI_NET_TYPE] = 2;
  memcpy(info + NI_SEC_MODE, security, 2);
  info[NI_POLICY] = (uint8_t)L.accept_policy;
  uint8_t max = config[NC_NODE_MAX];
  info[NI_NODE_MAX] = max >= 1 && max <= 8 ? max : 8;
  info[NI_NODE_COUNT] = 1;
  L.version = rd16(config + NC_VERSION);
  if (in_room) {
    memset(info + NI_SSID, 0, 33);
    info[NI_SSID_LEN] = 18;
    memcpy(info + NI_SSID, "YuzuFakeSsidForLdn", 18);
    uint32_t room_ip;
    memcpy(&room_ip, room_mac + 2, 4);
    L.my_ip = ntohl(room_ip);
    L.net_ip = L.my_ip & 0xFFFFFF00u;
    memset(L.room_node, 0, sizeof L.room_node);
  } else {
    uint32_t x = net_random() % 254;
    L.net_ip = 0xA9FE0000u | (x + 1) << 8;
    L.my_ip = L.net_ip | 1;
  }
  uint8_t *node = info + NI_NODES;
  wr32(node + ND_IP, L.my_ip);
  memcpy(node + ND_MAC, L.mac, 6);
  node[ND_ID] = 0;
  node[ND_CONNECTED] = 1;
  memcpy(node + ND_NAME, user, 32);
  wr16(node + ND_VERSION, L.version);
  wr16(info + NI_ADV_SIZE, (uint16_t)L.adv_len);
  memcpy(info + NI_ADV, L.adv, L.adv_len);
  uint32_t hi = net_random(), lo = net_random();
  wr32(info + NI_AUTH, lo);
  wr32(info + NI_AUTH + 4, hi);
  links_reset_locked();
  code_new(L.hub_code);
  L.hub_code_listed = 0;
  uint32_t my_ip = L.my_ip;
  int players = info[NI_NODE_MAX];
  uint16_t version = L.version;
  L_unlock();
  if (in_room) L.in_room = 1;
  else open_sockets();
  state_store(ST_HOSTING, -1);
  log_printf("[ldn] network created%s: %s, up to %d players, version %u\n", in_room ? " in the room" : "", ipstr(my_ip),
             players, version);
  signal_change();
  return LDN_OK;
}

void host_stop() {
  assert_L_free();
  s_stopping.store(1);
  hub_listing_stop();
  L_lock();
  L.hub_code[0] = 0;
  L.hub_code_listed = 0;
  L_unlock();
  friends_poke();
  gap_tx.store(0);
  for (auto &g : gap_rx) g.store(0);
  if (L.hosting.load()) {
    L.hosting.store(0);
    pthread_join(L.host_tid, nullptr);
    s_pump_on.store(0);
    ldn_pump_leave();
    close(L.listen_sock);
    int udp = L.host_udp;
    // Game threads' sends read the socket without the lock.
    __atomic_store_n(&L.host_udp, -1, __ATOMIC_SEQ_CST);
    udp_senders_wait();
    if (udp >= 0) close(udp);
    L.listen_sock = -1;
  }
  uint8_t bye[4];
  wr32(bye, 3);
  for (int n = 1; n < 8; n++) {
    link_send(&L.links[n], LINK_BYE, bye, 4, nullptr, 0);
    link_close(&L.links[n]);
  }
  for (int n = 1; n < 8; n++)
    for (int i = 0; i < 200; i++) {
      L_lock();
      bool busy = L.links[n].busy;
      L_unlock();
      if (!busy) break;
      struct timespec ts = {0, 5000000};
      nanosleep(&ts, nullptr);
    }
  s_stopping.store(0);
}
