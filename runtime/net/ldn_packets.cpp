// Game packets between the players: the path each packet takes (a datagram while that path is known to
// work, else the TCP link), the host's routing to its stations, the datagram side of the host thread,
// the station's datagram socket and thread, the counters and round trips, and the testing switches
// that hold back or drop received packets.
#include <arpa/inet.h>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/ldn.h"
#include "net/ldn_internal.h"
#include "net/ldn_paths.h"
#include "net/room_hub.h"
#include "net/vsock.h"
#include "shell/log.h"

namespace {

constexpr int64_t GAP_NS = 1999999999ll;

// ---- Counters and round trips ----
std::atomic<int> rtt_on{-1};
std::atomic<uint32_t> pkt_tx[3], pkt_rx[3];

struct rtt_entry {
  uint32_t count;
  double sum, min, max;
};
pthread_mutex_t rtt_mu = PTHREAD_MUTEX_INITIALIZER;
rtt_entry rtt_acc[2];

}  // namespace

bool rtt_enabled() {
  int v = rtt_on.load(std::memory_order_relaxed);
  if (v < 0) {
    const char *e = getenv("VORN_LDN_RTT");
    rtt_on.store(v = e && atoi(e) > 0 ? 1 : 0, std::memory_order_relaxed);
  }
  return v == 1;
}

void pkt_count_tx(int path) {
  if (rtt_enabled()) pkt_tx[path].fetch_add(1, std::memory_order_relaxed);
}
void pkt_count_rx(int path) {
  if (rtt_enabled()) pkt_rx[path].fetch_add(1, std::memory_order_relaxed);
}

namespace {

void log_packets(const char *side) {
  uint32_t tx[3], rx[3];
  for (int i = 0; i < 3; i++) tx[i] = pkt_tx[i].exchange(0), rx[i] = pkt_rx[i].exchange(0);
  log_printf("[ldn] %s: game packets in the last 10 s, sent / received: direct %u / %u, UDP via server or LAN %u / %u, "
             "TCP %u / %u\n",
             side, tx[0], rx[0], tx[1], rx[1], tx[2], rx[2]);
}

void note_sent() {
  int64_t now = (int64_t)net_now(), last = gap_tx.exchange(now);
  if (last && now - last > GAP_NS) log_printf("[ldn] the game sent no packets for %.1f s\n", (double)(now - last) / 1e9);
}

bool is_broadcast(uint32_t dst) { return dst == 0xFFFFFFFFu || dst == ldn_broadcast_ip(); }

// ---- Held-back packets (VORN_LDN_LAG) ----
struct held_packet {
  held_packet *next;
  uint64_t due;
  int from;
  uint8_t header[16];
  unsigned len;
  uint8_t data[];
};
pthread_mutex_t lag_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t lag_cv = PTHREAD_COND_INITIALIZER;
held_packet *lag_head, *lag_tail;
int lag_ms, loss_pct;
pthread_once_t switches_once = PTHREAD_ONCE_INIT;

void hand_on(int from, uint8_t *header, const uint8_t *data, unsigned len) {
  if (from == 0) vsock_deliver(header, data, len);
  else host_route(from, header, data, len);
}

void *lag_thread(void *) {
  for (;;) {
    pthread_mutex_lock(&lag_mu);
    while (!lag_head) pthread_cond_wait(&lag_cv, &lag_mu);
    held_packet *p = lag_head;
    if (p->due > net_now()) {
      uint64_t due = p->due;
      pthread_mutex_unlock(&lag_mu);
      net_sleep_until(due);
      continue;
    }
    lag_head = p->next;
    if (!lag_head) lag_tail = nullptr;
    pthread_mutex_unlock(&lag_mu);
    hand_on(p->from, p->header, p->data, p->len);
    free(p);
  }
  return nullptr;
}

void read_switches() {
  const char *lag = getenv("VORN_LDN_LAG"), *loss = getenv("VORN_LDN_LOSS");
  lag_ms = lag ? atoi(lag) : 0;
  loss_pct = loss ? atoi(loss) : 0;
  if (lag_ms > 0) {
    pthread_t t;
    if (pthread_create(&t, nullptr, lag_thread, nullptr) == 0) {
      pthread_detach(t);
      log_printf("[ldn] VORN_LDN_LAG: received packets are held back %d ms\n", lag_ms);
    } else {
      lag_ms = 0;
    }
  }
  if (loss_pct > 0) log_printf("[ldn] VORN_LDN_LOSS: dropping %d%% of the received packets\n", loss_pct);
}

uint32_t loss_random() {
  static thread_local uint32_t x;
  if (!x) x = net_random() | 1;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// ---- The station's datagram socket ----
std::atomic<int> st_udp{-1};
pthread_t st_tid;
std::atomic<uint8_t> st_run{0};

void *station_datagram_thread(void *);

}  // namespace

// ---- Sending ----
bool udp_send(int sock, const sockaddr_in *to, ldn_link *link, bool use_relay_token, uint8_t kind, uint8_t flag,
              const uint8_t *header, const void *data, unsigned len) {
  if (sock < 0 || len > DGRAM_DATA_MAX) return false;
  uint8_t d[PREFIX_SIZE + DGRAM_HEAD + VH_SIZE + DGRAM_DATA_MAX];
  unsigned n = 0;
  if (link->relay_id) {
    memcpy(d, "VRNR", 4);
    wr32(d + 4, link->relay_id);
    if (use_relay_token) {
      memcpy(d + 8, link->relay_token, 8);
    } else {
      uint64_t pair = pair_token_of(link);
      memcpy(d + 8, &pair, 8);
    }
    n = PREFIX_SIZE;
  }
  memcpy(d + n, "VRND", 4);
  wr32(d + n + 4, link->link_id);
  d[n + 8] = kind;
  d[n + 9] = flag;
  d[n + 10] = d[n + 11] = 0;
  n += DGRAM_HEAD;
  if (header) memcpy(d + n, header, VH_SIZE), n += VH_SIZE;
  if (len) memcpy(d + n, data, len), n += len;
  return sendto(sock, d, n, MSG_NOSIGNAL, (const sockaddr *)to, sizeof *to) == (ssize_t)n;
}

// Game threads send on the node's datagram socket without the session lock. Whoever closes it marks it
// gone first, then waits until no send that may have read its number is still inside: a number closed under
// a send can already be another socket or file of the process.
static std::atomic<int> s_udp_senders{0};

void udp_senders_wait() {
  while (s_udp_senders.load()) {
    struct timespec ts = {0, 20000};
    nanosleep(&ts, nullptr);
  }
}

// The first datagram path that works for one game packet: direct while it keeps proving itself, else the
// other end's address or the hub server's relay while hellos are answered. False: not sent.
static bool datagram_out(int udp, ldn_link *link, int64_t now, const uint8_t *header, const void *data, unsigned len) {
  if (direct_fresh(link, now)) {
    sockaddr_in to = peer_addr_of(link);
    if (udp_send(udp, &to, link, false, DK_GAME, 0, header, data, len)) {
      pkt_count_tx(PATH_DIRECT);
      return true;
    }
  }
  if (udp_fresh(link, now)) {
    sockaddr_in to = addr_of(link);
    if (udp_send(udp, &to, link, true, DK_GAME, 0, header, data, len)) {
      pkt_count_tx(PATH_DGRAM);
      return true;
    }
  }
  return false;
}

// datagram_out on the socket that `socket()` reads, counted as a send in progress meanwhile.
template <class Socket>
static bool datagram_send(Socket socket, ldn_link *link, int64_t now, const uint8_t *header, const void *data,
                          unsigned len) {
  s_udp_senders.fetch_add(1);
  int udp = socket();
  bool sent = udp >= 0 && datagram_out(udp, link, now, header, data, len);
  s_udp_senders.fetch_sub(1);
  return sent;
}

// Virtual TCP segments travel only on the links: a datagram may be lost or pass a larger segment still
// on its way, and the stream has no way to notice.
static bool by_datagram(const uint8_t *header) { return header[VH_PROTO] == VP_UDP; }

void ldn_send(const uint8_t *header, const void *data, int len) {
  if (len < 0) return;
  int state = ldn_state();
  uint32_t dst = rd32(header + VH_DST), own = ldn_own_ip();
  if (L.on_ryu.load() || L.in_room.load()) {
    if (state != ST_HOSTING && state != ST_CONNECTED) return;
    if (L.in_room.load()) return room_send_game(header, data, len);
    // On a RyuLDN server only datagrams travel.
    if (header[VH_PROTO] != VP_UDP) return;
    if (is_broadcast(dst) || dst == own) vsock_deliver(header, (const uint8_t *)data, (unsigned)len);
    if (dst != own) ryu_game_send(header, data, len);
    return;
  }
  if (state == ST_CONNECTED) {
    if (dst == 0xFFFFFFFFu || dst == (L.net_ip.load() | 0xFF) || dst == own) {
      vsock_deliver(header, (const uint8_t *)data, (unsigned)len);
      if (dst == own) return;
    }
    note_sent();
    ldn_link *up = &L.uplink;
    if (by_datagram(header) &&
        datagram_send([] { return st_udp.load(); }, up, (int64_t)net_now(), header, data, (unsigned)len))
      return;
    if (link_send(up, LINK_GAME, header, VH_SIZE, data, (unsigned)len)) pkt_count_tx(PATH_TCP);
  } else if (state == ST_HOSTING) {
    note_sent();
    host_route(0, (uint8_t *)header, (const uint8_t *)data, (unsigned)len);
  }
}

void host_route(int from_node, uint8_t *header, const uint8_t *data, unsigned len) {
  uint32_t dst = rd32(header + VH_DST);
  bool broadcast = is_broadcast(dst);
  if (broadcast || dst == ldn_own_ip()) vsock_deliver(header, data, len);
  int64_t now = (int64_t)net_now();
  for (int n = 1; n < 8; n++) {
    ldn_link *link = &L.links[n];
    if (n == from_node || !link->active.load() || (!broadcast && link->ip != dst)) continue;
    if (by_datagram(header) &&
        datagram_send([] { return __atomic_load_n(&L.host_udp, __ATOMIC_SEQ_CST); }, link, now, header, data, len))
      continue;
    if (link_send(link, LINK_GAME, header, VH_SIZE, data, len)) pkt_count_tx(PATH_TCP);
  }
}

// ---- Receiving ----
void link_received(int from, uint8_t *header, const uint8_t *data, unsigned len) {
  pthread_once(&switches_once, read_switches);
  if (from >= 0 && from < 8) {
    int64_t now = (int64_t)net_now(), last = gap_rx[from].exchange(now);
    if (last && now - last > GAP_NS)
      log_printf("[ldn] %s%.0d: no packets for %.1f s\n", from ? "node " : "the host", from, (double)(now - last) / 1e9);
  }
  if (loss_pct > 0 && loss_random() % 100 < (uint32_t)loss_pct) return;
  if (lag_ms <= 0) return hand_on(from, header, data, len);
  held_packet *p = (held_packet *)malloc(sizeof(held_packet) + len);
  if (!p) return;
  p->next = nullptr;
  p->due = net_now() + (uint64_t)lag_ms * 1000000ull;
  p->from = from;
  memcpy(p->header, header, 16);
  p->len = len;
  if (len) memcpy(p->data, data, len);
  pthread_mutex_lock(&lag_mu);
  if (lag_tail) lag_tail->next = p;
  else lag_head = p;
  lag_tail = p;
  pthread_cond_signal(&lag_cv);
  pthread_mutex_unlock(&lag_mu);
}

void rtt_add(int path, const void *echoed, int len) {
  if (!rtt_enabled() || len < 8 || path < 0 || path > 1) return;
  uint64_t t;
  memcpy(&t, echoed, 8);
  uint64_t now = net_now();
  if (t > now || now - t > 10000000000ull) return;
  double ms = (double)(now - t) / 1e6;
  pthread_mutex_lock(&rtt_mu);
  rtt_entry &e = rtt_acc[path];
  if (!e.count || ms < e.min) e.min = ms;
  if (!e.count || ms > e.max) e.max = ms;
  e.count++;
  e.sum += ms;
  pthread_mutex_unlock(&rtt_mu);
}

// ---- The host thread's datagrams ----
void host_game_datagram(int udp, const uint8_t *d, size_t len, const sockaddr_in *from) {
  if (len < DGRAM_HEAD || memcmp(d, "VRND", 4) != 0) return;
  uint32_t id = rd32(d + 4);
  int node = 0;
  for (int n = 1; n < 8 && !node; n++)
    if (L.links[n].active.load() && L.links[n].link_id == id) node = n;
  if (!node) return;
  ldn_link *link = &L.links[node];
  if (link->relay_id) {
    sockaddr_in known = addr_of(link);
    if (!same_addr(known, *from)) return;
  } else {
    // A link without relay follows its station's address; the link id is the only proof of the sender.
    sockaddr_store(&link->addr, *from);
  }
  set_udp_ns(link, (int64_t)net_now());
  uint8_t kind = d[8];
  if (kind == DK_HELLO) {
    if (!udp_ok_of(link)) {
      log_printf("[ldn] node %d: game packets go by UDP%s\n", node, link->relay_id ? " through the hub server" : "");
      set_udp_ok(link, 1);
    }
    size_t echo = len - DGRAM_HEAD < 8 ? len - DGRAM_HEAD : 8;
    udp_send(udp, from, link, true, DK_ANSWER, 0, nullptr, d + DGRAM_HEAD, (unsigned)echo);
  } else if (kind == DK_GAME && len >= DGRAM_HEAD + VH_SIZE) {
    uint8_t header[VH_SIZE];
    memcpy(header, d + DGRAM_HEAD, VH_SIZE);
    wr32(header + VH_SRC, link->ip);
    pkt_count_rx(PATH_DGRAM);
    link_received(node, header, d + DGRAM_HEAD + VH_SIZE, (unsigned)(len - DGRAM_HEAD - VH_SIZE));
  }
}

void host_packets_tick() {
  static thread_local uint64_t next;
  uint64_t now = net_now();
  if (!next) next = now + 10000000000ull;
  if (now < next) return;
  next = now + 10000000000ull;
  bool any = false;
  for (int n = 1; n < 8; n++) any = any || L.links[n].active.load();
  if (any && rtt_enabled()) log_packets("host");
}

// ---- The station's datagram thread ----
namespace {

void rtt_text(char *out, size_t size, const rtt_entry &e) {
  if (!e.count) snprintf(out, size, "none");
  else snprintf(out, size, "%u, avg %.2f, min %.2f, max %.2f ms", e.count, e.sum / e.count, e.min, e.max);
}

void station_report() {
  rtt_entry e[2];
  pthread_mutex_lock(&rtt_mu);
  memcpy(e, rtt_acc, sizeof e);
  memset(rtt_acc, 0, sizeof rtt_acc);
  pthread_mutex_unlock(&rtt_mu);
  char a[80], b[80];
  rtt_text(a, sizeof a, e[0]);
  rtt_text(b, sizeof b, e[1]);
  log_printf("[ldn] round trip (UDP hello -> answer, last 10 s): %s %s | direct %s\n",
             L.uplink.relay_id ? "through the hub server" : "to the host (LAN / address)", a, b);
  log_packets("station");
}

}  // namespace

void station_game_datagram(const uint8_t *d, size_t len, const sockaddr_in *from, uint64_t *next_direct) {
  ldn_link *up = &L.uplink;
  sockaddr_in host = addr_of(up);
  bool direct = false;
  if (same_addr(*from, host)) {
    if (up->relay_id && peer_answer(up, d, (int)len, "station")) {
      if (next_direct) *next_direct = 0;
      return;
    }
  } else if (station_direct_accepts(d, len, from)) {
    d += PREFIX_SIZE, len -= PREFIX_SIZE;
    direct = true;
  } else {
    return;
  }
  if (len < DGRAM_HEAD || memcmp(d, "VRND", 4) != 0 || rd32(d + 4) != up->link_id) return;
  if (direct) {
    uint64_t ignored = 0;
    return station_direct_datagram(d, len, next_direct ? next_direct : &ignored);
  }
  set_udp_ns(up, (int64_t)net_now());
  if (d[8] == DK_ANSWER) {
    rtt_add(0, d + DGRAM_HEAD, (int)(len - DGRAM_HEAD));
    if (!udp_ok_of(up)) {
      set_udp_ok(up, 1);
      log_printf("[ldn] UDP to the host works: game packets go by UDP%s\n", up->relay_id ? " through the hub server" : "");
    }
  } else if (d[8] == DK_GAME && len >= DGRAM_HEAD + VH_SIZE) {
    uint8_t header[VH_SIZE];
    memcpy(header, d + DGRAM_HEAD, VH_SIZE);
    pkt_count_rx(PATH_DGRAM);
    link_received(0, header, d + DGRAM_HEAD + VH_SIZE, (unsigned)(len - DGRAM_HEAD - VH_SIZE));
  }
}

namespace {

// Hands on every datagram waiting on the station's socket, without blocking.
void station_take(int udp, uint64_t *next_direct) {
  static thread_local uint8_t d[DGRAM_RECV_MAX];
  for (;;) {
    sockaddr_in from = {};
    socklen_t flen = sizeof from;
    ssize_t n = recvfrom(udp, d, sizeof d, MSG_DONTWAIT, (sockaddr *)&from, &flen);
    if (n < 0) return;
    station_game_datagram(d, (size_t)n, &from, next_direct);
  }
}

// ---- A guest thread that waits on its sockets reads the station's datagram socket itself ----
// Only on a link without the hub server's relay: the direct paths' state belongs to the datagram thread.
int st_kick = -1;             // an eventfd that ends a guest thread's wait on the socket
std::atomic<uint8_t> st_lan;  // the socket's link has no relay (set with the socket)

bool station_pump_ready() { return st_run.load() && st_lan.load(); }

// The station's or the host's socket, whichever this node has.
bool node_pump_ready() { return station_pump_ready() || host_pump_ready(); }
void station_pump(int ms);
void node_pump(int ms) {
  if (station_pump_ready()) station_pump(ms);
  else host_pump(ms);
}

void station_pump(int ms) {
  // Whoever closes the socket first stops st_run, then waits until no guest thread reads it.
  int udp = st_udp.load();
  if (st_run.load() && udp >= 0 && ldn_pump_poll(udp, ms)) station_take(udp, nullptr);
}

void station_pump_kick() {
  uint64_t one = 1;
  if (write(st_kick, &one, sizeof one) < 0) {
    // the counter is full: the wait ends anyway
  }
}

void *station_datagram_thread(void *) {
  ldn_link *up = &L.uplink;
  int udp = st_udp.load();
  uint64_t next_hello = 0, next_direct = 0, next_report = net_now() + 10000000000ull;
  while (st_run.load()) {
    uint64_t now = net_now();
    if (now >= next_hello) {
      sockaddr_in to = addr_of(up);
      udp_send(udp, &to, up, true, DK_HELLO, 0, nullptr, &now, 8);
      next_hello = now + (!udp_ok_of(up) ? 500000000ull : rtt_enabled() ? 250000000ull : 2000000000ull);
    }
    if (up->relay_id) station_direct_tick(udp, now, &next_direct);
    if (rtt_enabled() && now >= next_report) {
      next_report = now + 10000000000ull;
      station_report();
    }
    if (udp_ok_of(up) && (int64_t)now - udp_ns_of(up) > 15000000000ll) {
      set_udp_ok(up, 0);
      log_printf("[ldn] nothing by UDP from the host for 15 s: game packets go by TCP\n");
    }
    // While a guest thread waits on the socket it reads it; this thread keeps to its timers and looks
    // again every 2 ms.
    if (vsock_pumping()) {
      timespec ts = {0, 2000000};
      nanosleep(&ts, nullptr);
      continue;
    }
    pollfd p = {udp, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || vsock_pumping()) continue;
    station_take(udp, &next_direct);
  }
  return nullptr;
}

}  // namespace

bool ldn_pump_poll(int udp, int ms) {
  pollfd p[2] = {{udp, POLLIN, 0}, {st_kick, POLLIN, 0}};
  if (poll(p, 2, ms) <= 0) return false;
  if (p[1].revents & POLLIN) {
    uint64_t count;
    if (read(st_kick, &count, sizeof count) < 0) {
      // already drained by an earlier wait
    }
  }
  return p[0].revents != 0;
}

bool ldn_pump_register() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    st_kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (st_kick >= 0) vsock_set_pump(node_pump_ready, node_pump, station_pump_kick);
  });
  return st_kick >= 0;
}

void ldn_pump_leave() {
  // A guest thread may still be reading the socket: it sees its socket's flag off and leaves.
  while (vsock_pumping()) {
    station_pump_kick();
    timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }
}

void station_udp_open() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  if (bind(s, (const sockaddr *)&any, sizeof any) != 0) {
    close(s);
    return;
  }
  ldn_pump_register();
  st_lan.store(L.uplink.relay_id ? 0 : 1);
  st_udp.store(s);
  st_run.store(1);
  if (pthread_create(&st_tid, nullptr, station_datagram_thread, nullptr) != 0) {
    st_run.store(0);
    st_udp.store(-1);
    udp_senders_wait();
    close(s);
  }
}

void station_udp_stop() { st_run.store(0); }

void station_udp_close() {
  int s = st_udp.load();
  if (s < 0) return;
  st_run.store(0);
  pthread_join(st_tid, nullptr);
  ldn_pump_leave();
  st_udp.store(-1);
  udp_senders_wait();
  close(s);
  set_udp_ok(&L.uplink, 0);
}
