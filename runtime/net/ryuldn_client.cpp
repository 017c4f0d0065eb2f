// The RyuLDN client: the server list, one record and reader thread per TCP connection, scan with its
// cache, create, join, leave, the host's own proxy, reject, advertise data, accept policy, sending, and
// the bridge's per-player connections.
// Locks: g_mu (module state and the identity records) before a connection's state mutex or send mutex;
// hooks run on the readers with no lock of this file held.
#include "net/ryuldn_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/ldn_internal.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {

// Speaks a lobby protocol over TCP, in which each packet is a 12-byte header followed by up to
// 131059 bytes of payload. A reader thread per connection feeds handle_packet, which stores
// answers in the ryu_conn under smu or passes them to hooks; callers send a request and then poll
// those fields every 5 ms. Creating and joining go through begin, conn_send and wait_joined and
// leave their connection in g_main, with g_p2p beside it when the host runs its own proxy. Scans
// use short connections of their own on a detached worker, and per-player connections belong to
// whoever called ryu_peer_join.
enum : uint8_t {
  P_INITIALIZE = 0, P_PASSPHRASE = 1, P_CREATE = 2, P_EXTERNAL_PROXY = 4, P_SYNC = 7, P_REJECT = 8,
  P_REJECT_REPLY = 9, P_SCAN = 10, P_SCAN_REPLY = 11, P_SCAN_END = 12, P_CONNECT = 13, P_CONNECTED = 15,
  P_DISCONNECT = 16, P_PROXY_CONFIG = 17, P_PROXY_DATA = 20, P_ACCEPT_POLICY = 22, P_ADVERTISE = 23,
  P_PING = 254, P_ERROR = 255,
};
enum : unsigned {
  MAGIC = 0x4E444C52,
  HEAD = 12,
  MAX_PAYLOAD = 131059,
  IDENT = 22,
  DEFAULT_PORT = 30456,
  MAX_SERVERS = 4,
  SCAN_MAX = 64,
  PROXY_HEAD = 20,
  EXT_PROXY = 38,
};

// Monotonic, so a change of the system clock does not move the deadlines, retry times or scan
// interval built on it.
uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
void nap_5ms() {
  timespec ts = {0, 5000000};
  nanosleep(&ts, nullptr);
}

struct server_rec {
  char host[128];
  int port;
};

}  // namespace

// One TCP connection in one of four roles: the lobby's main connection, the host's own proxy, a
// scan, or a single player (peer set). The record is freed by conn_close, after its reader has
// ended and refs is 0.
struct ryu_conn {
  int sock;
  pthread_t reader;
  bool started;
  pthread_mutex_t smu;  // what the reader stores
  pthread_mutex_t tmu;  // whole packets on the socket
  std::atomic<uint8_t> connected;
  // Set under tmu once a packet could not be sent whole; nothing more is sent on this connection
  // after that.
  uint8_t send_failed;
  uint8_t own_proxy;
  uint8_t server_loopback;  // the server is on this machine's loopback
  // Index in the server list, or -1 for the host address.
  int index;
  uint8_t scan_done, joined, reject_answered;
  int32_t error, reject_error;
  // Borrowed buffer with room for scan_cap records of INFO_SIZE; null while no scan collects from
  // this connection.
  uint8_t *scan_out;
  int scan_count, scan_cap;
  uint8_t addressed;
  uint32_t address, mask;
  uint8_t info[INFO_SIZE];
  uint8_t info_updated;
  // Whether the reader may call hooks and report a lost lobby; conn_close clears it first.
  std::atomic<uint8_t> deliver;
  // The main connection that offered this proxy. It must outlive this one, whose reader writes the
  // assigned address into it.
  ryu_conn *parent;
  uint8_t peer, peer_joined;
  void *peer_ctx;
  ryu_peer_lobby_fn peer_lobby;
  ryu_peer_data_fn peer_data;
  uint8_t *ident;         // the identity record it sends and keeps up to date
  uint8_t own_ident[IDENT];  // a per-player connection's own record
  int refs;               // callers waiting on it outside g_mu (under g_mu)
};

namespace {

// Not recursive: functions ending in _locked expect it held, and the public functions that take it
// must not be called with it held.
pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_unref = PTHREAD_COND_INITIALIZER;
server_rec g_srv[MAX_SERVERS];
// -1 until the setting has been read; 0 means it was read and held no usable server.
int g_nsrv = -1;
char g_self[40];
// Identity records as the servers last returned them: 0 to 3 for the listed servers, 4 for the
// host address. They start as zeros and outlive the connections that point at them.
uint8_t g_ident[5][IDENT];
// ryu_leave takes both out under g_mu before closing them, so a connection reached through these
// pointers cannot be freed while g_mu is held.
ryu_conn *g_main, *g_p2p;
bool g_in_lobby, g_p2p_expected, g_p2p_ready;
std::atomic<ryu_lobby_fn> g_lobby_hook{nullptr};
std::atomic<ryu_data_fn> g_data_hook{nullptr};

// The last scan's results and the state of the running one. Its mutex is never held together with
// g_mu, nor during network work.
struct scan_cache {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  bool scanning;
  uint64_t start_ns, end_ns;
  uint8_t filter[96];
  uint8_t *results;
  int servers[SCAN_MAX];
  int count;
  uint64_t retry_ns[MAX_SERVERS];
} S;

// ---- Server list ----
void load_servers_locked() {
  // Read once: a later change of the setting is not picked up. A setting with no valid entry also
  // counts as read.
  if (g_nsrv >= 0) return;
  g_nsrv = 0;
  char buf[256];
  // Works on a copy because strtok_r writes into its input.
  snprintf(buf, sizeof buf, "%s", g_config.RyuServers);
  char *save = nullptr;
  // A rejected item leaves g_nsrv alone, so the next one reuses its slot; entries past the fourth
  // valid one are ignored.
  for (char *item = strtok_r(buf, ",;", &save); item && g_nsrv < (int)MAX_SERVERS; item = strtok_r(nullptr, ",;", &save))
    if (ryu_parse_server(item, g_srv[g_nsrv].host, sizeof g_srv[g_nsrv].host, &g_srv[g_nsrv].port)) g_nsrv++;
}

void host_addr_locked(char *out, size_t size) {
  char host[128];
  snprintf(host, sizeof host, "%s", g_config.RyuHost);
  snprintf(out, size, "%s", host[0] ? host : g_self);
}

bool is_hex(char c) { return isxdigit((unsigned char)c) != 0; }

// ---- Connections ----
bool send_all(int sock, const uint8_t *p, size_t n) {
  while (n) {
    size_t piece = n < 65536 ? n : 65536;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process. A send that hits the socket's 5 s timeout also ends up as false.
    ssize_t r = send(sock, p, piece, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= (size_t)r;
  }
  return true;
}

// Sends the header and up to two payload pieces as one packet. tmu is held for all three, or
// packets from different threads would mix on the stream. It may be called with g_mu held, but not
// with tmu held.
bool conn_send(ryu_conn *c, uint8_t type, const void *a, uint32_t la, const void *b, uint32_t lb) {
  // The sum is taken in 64 bits so that it cannot wrap. The largest payload let through is 131059,
  // the same limit the reader applies.
  if (!c || !c->connected.load() || (uint64_t)la + lb >= 131060) return false;
  pthread_mutex_lock(&c->tmu);
  bool ok = !c->send_failed;
  if (ok) {
    uint8_t h[HEAD] = {};
    wr32(h, MAGIC);
    h[4] = type;
    h[5] = 1;
    wr32(h + 8, la + lb);
    ok = send_all(c->sock, h, HEAD) && (!la || send_all(c->sock, (const uint8_t *)a, la)) &&
         (!lb || send_all(c->sock, (const uint8_t *)b, lb));
    if (!ok) {
      c->send_failed = 1;
      // Part of a packet may already be out, so the stream can't be continued. The shutdown wakes
      // the reader from recv, and reader_end then reports the loss.
      if (c->sock >= 0) shutdown(c->sock, SHUT_RDWR);
    }
  }
  pthread_mutex_unlock(&c->tmu);
  return ok;
}

bool recv_all(int sock, uint8_t *p, size_t n) {
  while (n) {
    ssize_t r = recv(sock, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= (size_t)r;
  }
  return true;
}

void *reader_main(void *arg);

ryu_conn *conn_alloc() {
  ryu_conn *c = (ryu_conn *)calloc(1, sizeof(ryu_conn));
  if (!c) return nullptr;
  pthread_mutex_init(&c->smu, nullptr);
  pthread_mutex_init(&c->tmu, nullptr);
  // calloc left 0 here, which is a valid descriptor; -1 marks that there is no socket.
  c->sock = -1;
  c->ident = c->own_ident;
  return c;
}

void conn_free(ryu_conn *c) {
  pthread_mutex_destroy(&c->smu);
  pthread_mutex_destroy(&c->tmu);
  free(c);
}

// Connects to host:port (4 s at most) and starts the reader; with handshake sends Initialize with the
// identity record and the pass phrase. own_ident: a record of its own, starting at zero (per-player
// connections), else the record of the server index (4 for the host address).
ryu_conn *conn_open(const char *host, int port, int index, bool deliver, bool handshake, bool own_ident,
                    ryu_conn *parent) {
  addrinfo hints = {}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  int sock = -1;
  bool loopback = false;
  if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
    sockaddr_in to = *(const sockaddr_in *)res->ai_addr;
    to.sin_port = htons((uint16_t)port);
    // Judged by the resolved address, so a name that resolves to this machine counts as well.
    loopback = (ntohl(to.sin_addr.s_addr) >> 24) == 127;
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock >= 0) {
      int flags = fcntl(sock, F_GETFL, 0);
      // Non-blocking just for the connect, so that poll can limit the wait.
      fcntl(sock, F_SETFL, flags | O_NONBLOCK);
      int r = connect(sock, (const sockaddr *)&to, sizeof to);
      if (r != 0 && errno == EINPROGRESS) {
        pollfd pf = {sock, POLLOUT, 0};
        int err = 0;
        socklen_t el = sizeof err;
        // A writable socket only means the attempt is over; SO_ERROR tells whether it succeeded.
        r = poll(&pf, 1, 4000) == 1 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0 ? 0 : -1;
      }
      if (r != 0) {
        close(sock);
        sock = -1;
      } else {
        // Back to blocking mode: recv_all and send_all treat a "would block" error as a lost
        // connection.
        fcntl(sock, F_SETFL, flags);
      }
    }
  }
  if (res) freeaddrinfo(res);
  if (sock < 0) {
    log_printf("[ryuldn] can't reach %s:%d\n", host, port);
    return nullptr;
  }
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Limits how long a stalled server can block a sender, which may be holding g_mu.
  timeval tv = {5, 0};
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ryu_conn *c = conn_alloc();
  if (!c) {
    close(sock);
    return nullptr;
  }
  c->sock = sock;
  c->connected = 1;
  c->index = index;
  c->deliver = deliver;
  c->server_loopback = loopback;
  c->parent = parent;
  c->own_proxy = parent != nullptr;
  // The record is shared, not copied, so the identity a server returns is there for the next
  // connection to it. An index outside 0 to 3 selects slot 4.
  if (!own_ident) c->ident = g_ident[index >= 0 && index < (int)MAX_SERVERS ? index : 4];
  // The fields the reader depends on are set before this line, since it may run at once.
  if (pthread_create(&c->reader, nullptr, reader_main, c) != 0) {
    close(sock);
    conn_free(c);
    return nullptr;
  }
  c->started = true;
  if (handshake) {
    uint8_t ident[IDENT];
    pthread_mutex_lock(&g_mu);
    // Copied under g_mu because the reader, already running, may replace the record with the
    // server's answer.
    memcpy(ident, c->ident, IDENT);
    pthread_mutex_unlock(&g_mu);
    uint8_t phrase[128];
    char setting[sizeof g_config.RyuPassphrase];
    snprintf(setting, sizeof setting, "%s", g_config.RyuPassphrase);
    ryu_passphrase_bytes(setting, phrase);
    conn_send(c, P_INITIALIZE, ident, IDENT, nullptr, 0);
    conn_send(c, P_PASSPHRASE, phrase, sizeof phrase, nullptr, 0);
  }
  return c;
}

// Ends a connection: no more hooks, the reader joined, the socket closed, the record freed once no
// caller waits on it.
void conn_close(ryu_conn *c) {
  // Accepts null. Must not run on the connection's own reader, and so not from a hook called
  // there, because it joins that thread. Must not be called with g_mu held either: the reader may
  // need it to finish, and it is taken below.
  if (!c) return;
  // Cleared before the shutdown, so that reader_end does not report this ending as a lost lobby.
  c->deliver = 0;
  if (c->sock >= 0) shutdown(c->sock, SHUT_RDWR);
  if (c->started) pthread_join(c->reader, nullptr);
  // Ends the polling loop of a caller in ryu_reject, which then drops its reference.
  c->connected = 0;
  pthread_mutex_lock(&g_mu);
  while (c->refs > 0) pthread_cond_wait(&g_unref, &g_mu);
  pthread_mutex_unlock(&g_mu);
  // Closed only after the reader and the waiting callers are done; otherwise they could use a
  // descriptor number already given to something else.
  if (c->sock >= 0) close(c->sock);
  conn_free(c);
}

void unref_locked(ryu_conn *c) {
  if (--c->refs == 0) pthread_cond_broadcast(&g_unref);
}

// The host's own proxy may sit on any public or LAN address, but never on this machine, a link-local
// or a multicast address unless the server itself is on this machine.
bool proxy_allowed(const uint8_t *a, bool server_loopback) {
  if (server_loopback) return true;
  // From 224 up covers multicast, the reserved range and the broadcast address.
  if (a[0] == 0 || a[0] == 127 || a[0] >= 224) return false;
  return !(a[0] == 169 && a[1] == 254);
}

// Hands new lobby information to the right hook: a player's own one, or the module's while in a
// lobby. The hook and its context are copied under the lock and called after it is released, so
// the hook may take locks itself.
void pass_on(ryu_conn *c, const uint8_t *info) {
  if (c->peer) {
    pthread_mutex_lock(&c->smu);
    bool joined = c->peer_joined;
    ryu_peer_lobby_fn hook = c->peer_lobby;
    void *ctx = c->peer_ctx;
    pthread_mutex_unlock(&c->smu);
    if (joined && hook) hook(ctx, info);
    return;
  }
  pthread_mutex_lock(&g_mu);
  bool in = g_in_lobby;
  pthread_mutex_unlock(&g_mu);
  ryu_lobby_fn hook = g_lobby_hook.load();
  if (in && hook) hook(info);
}

// Reports the end of the lobby by calling the hook with null. The flag is read and cleared in one
// locked step, so a Disconnect packet followed by the loss of the connection gives one report, not
// two. Nothing is closed here, as this runs on a reader; ryu_leave or ryu_peer_close does that
// later.
void lobby_gone(ryu_conn *c, const char *line) {
  if (c->peer) {
    pthread_mutex_lock(&c->smu);
    bool joined = c->peer_joined;
    c->peer_joined = 0;
    ryu_peer_lobby_fn hook = c->peer_lobby;
    void *ctx = c->peer_ctx;
    pthread_mutex_unlock(&c->smu);
    if (joined && hook) hook(ctx, nullptr);
    return;
  }
  pthread_mutex_lock(&g_mu);
  bool was = g_in_lobby;
  g_in_lobby = false;
  pthread_mutex_unlock(&g_mu);
  if (!was) return;
  log_printf("%s", line);
  ryu_lobby_fn hook = g_lobby_hook.load();
  if (hook) hook(nullptr);
}

void set_error(ryu_conn *c, int32_t code) {
  pthread_mutex_lock(&c->smu);
  // Set for both kinds of waiter, since a packet does not say which request failed: wait_joined
  // reads error, ryu_reject reads reject_error.
  c->error = c->reject_error = code;
  pthread_mutex_unlock(&c->smu);
}

// An ExternalProxy offer on the main connection: connect to the host's own proxy and hand it the token.
void follow_proxy(ryu_conn *c, const uint8_t *p, uint32_t len) {
  // The family is the 32-bit value at offset 16, and 2 stands for IPv4 (AF_INET). The address is
  // then bytes 0 to 3 and the port is at offset 20.
  if (len < EXT_PROXY || rd32(p + 16) != 2) {
    log_printf("[ryuldn] the host's proxy needs an address family this client doesn't speak\n");
    set_error(c, 5);
    return;
  }
  char host[16];
  snprintf(host, sizeof host, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
  int port = rd16(p + 20);
  if (!proxy_allowed(p, c->server_loopback)) {
    log_printf("[ryuldn] can't reach the host's own proxy at %s:%d\n", host, port);
    set_error(c, 5);
    return;
  }
  pthread_mutex_lock(&g_mu);
  // Set before connecting, so that wait_joined goes on waiting even if the main connection already
  // has its address.
  g_p2p_expected = true;
  g_p2p_ready = false;
  pthread_mutex_unlock(&g_mu);
  // Runs on the main connection's reader, which handles no further packets until this returns.
  ryu_conn *np = conn_open(host, port, c->index, true, false, false, c);
  if (!np) {
    log_printf("[ryuldn] can't reach the host's own proxy at %s:%d\n", host, port);
    set_error(c, 5);
    return;
  }
  pthread_mutex_lock(&g_mu);
  // ryu_leave may have emptied g_main during the connect. Checking and storing under one hold of
  // g_mu makes sure that either ryu_leave finds the new connection or it is closed here.
  const char *why = g_main != c ? "leaving the lobby" : g_p2p ? "it already has one" : nullptr;
  if (!why) {
    g_p2p = np;
    conn_send(np, P_EXTERNAL_PROXY, p, EXT_PROXY, nullptr, 0);
  }
  pthread_mutex_unlock(&g_mu);
  if (why) {
    log_printf("[ryuldn] ignored an offer of the host's own proxy (%s:%d): %s\n", host, port, why);
    conn_close(np);
  } else {
    log_printf("[ryuldn] the host runs its own proxy (%s:%d): connected to it\n", host, port);
  }
}

// Runs on the connection's reader. p points into a buffer the next packet overwrites, so hooks
// must use or copy the data before they return. Packets too short for their type are ignored.
void handle_packet(ryu_conn *c, uint8_t type, const uint8_t *p, uint32_t len) {
  switch (type) {
    case P_INITIALIZE:
      if (len >= IDENT && !c->own_proxy) {
        pthread_mutex_lock(&g_mu);
        memcpy(c->ident, p, IDENT);
        pthread_mutex_unlock(&g_mu);
      }
      break;
    case P_EXTERNAL_PROXY:
      // Taken only on a delivering main connection: scans, players and the proxy itself can't lead
      // to a further connection.
      if (c->deliver.load() && !c->own_proxy && !c->peer) follow_proxy(c, p, len);
      break;
    case P_SYNC:
    case P_CONNECTED:
      if (len >= INFO_SIZE) {
        pthread_mutex_lock(&c->smu);
        memcpy(c->info, p, INFO_SIZE);
        c->info_updated = 1;
        // Set under the same lock as the copy above, so a waiter that sees joined also finds the
        // complete info.
        if (type == P_CONNECTED) c->joined = 1;
        pthread_mutex_unlock(&c->smu);
        if (c->deliver.load()) pass_on(c, p);
      }
      break;
    case P_REJECT_REPLY:
      pthread_mutex_lock(&c->smu);
      c->reject_answered = 1;
      pthread_mutex_unlock(&c->smu);
      break;
    case P_SCAN_REPLY:
      if (len >= INFO_SIZE) {
        pthread_mutex_lock(&c->smu);
        // Records beyond the capacity are dropped, as are those that arrive after the worker has
        // detached its buffer.
        if (c->scan_out && c->scan_count < c->scan_cap) memcpy(c->scan_out + (size_t)INFO_SIZE * c->scan_count++, p, INFO_SIZE);
        pthread_mutex_unlock(&c->smu);
      }
      break;
    case P_SCAN_END:
      pthread_mutex_lock(&c->smu);
      c->scan_done = 1;
      pthread_mutex_unlock(&c->smu);
      break;
    case P_DISCONNECT:
      if (c->deliver.load()) lobby_gone(c, "[ryuldn] the lobby was closed\n");
      break;
    case P_PROXY_CONFIG:
      if (len >= 8) {
        uint32_t a = rd32(p), m = rd32(p + 4);
        pthread_mutex_lock(&c->smu);
        c->addressed = 1, c->address = a, c->mask = m;
        pthread_mutex_unlock(&c->smu);
        // wait_joined watches the main connection, so the address given by the host's own proxy is
        // written there too.
        if (c->own_proxy && c->parent) {
          pthread_mutex_lock(&g_mu);
          g_p2p_ready = true;
          pthread_mutex_unlock(&g_mu);
          pthread_mutex_lock(&c->parent->smu);
          c->parent->addressed = 1, c->parent->address = a, c->parent->mask = m;
          pthread_mutex_unlock(&c->parent->smu);
        }
      }
      break;
    case P_PROXY_DATA:
      // The stated length must match the packet exactly. The 64-bit sum matters: with 0xFFFFFFFF
      // stated, 20 + 4294967295 would wrap to 19 in 32 bits.
      if (len >= PROXY_HEAD && c->deliver.load() && len == PROXY_HEAD + (uint64_t)rd32(p + 16)) {
        uint8_t addr[RYU_ADDR_SIZE];
        // On the wire the fields sit at 0 (32 bits), 4 (16), 6 (32), 10 (16) and 12 (32); the
        // address record keeps both 32-bit ones first, then the 16-bit ones. proxy_header does the
        // reverse.
        wr32(addr, rd32(p));
        wr32(addr + 4, rd32(p + 6));
        wr16(addr + 8, rd16(p + 4));
        wr16(addr + 10, rd16(p + 10));
        wr32(addr + 12, rd32(p + 12));
        if (c->peer) {
          pthread_mutex_lock(&c->smu);
          ryu_peer_data_fn hook = c->peer_data;
          void *ctx = c->peer_ctx;
          pthread_mutex_unlock(&c->smu);
          if (hook) hook(ctx, addr, p + PROXY_HEAD, len - PROXY_HEAD);
        } else {
          ryu_data_fn hook = g_data_hook.load();
          if (hook) hook(addr, p + PROXY_HEAD, len - PROXY_HEAD);
        }
      }
      break;
    case P_PING:
      // Only a ping whose first byte is 0 is answered, with the same two bytes.
      if (len >= 2 && p[0] == 0) conn_send(c, P_PING, p, 2, nullptr, 0);
      break;
    case P_ERROR:
      if (len >= 4) {
        int32_t code = (int32_t)rd32(p);
        // Code 1 is ignored and does not fail a waiting caller.
        if (code != 1) {
          log_printf("[ryuldn] the server answered with error %d\n", code);
          set_error(c, code);
        }
      }
      break;
    default:
      break;
  }
}

void reader_end(ryu_conn *c) {
  // Cleared first, so that polling callers stop waiting whatever follows.
  bool was = c->connected.exchange(0) != 0;
  if (!was || !c->deliver.load()) return;
  if (c->peer) {
    lobby_gone(c, "");
    return;
  }
  pthread_mutex_lock(&g_mu);
  // With the host's proxy gone the lobby's data path is gone, so the server is told we leave.
  // Holding g_mu keeps g_main from being freed during the send.
  if (c->own_proxy && c == g_p2p && g_main) {
    uint8_t zero[4] = {};
    conn_send(g_main, P_DISCONNECT, zero, 4, nullptr, 0);
  }
  // False once ryu_leave has taken the connection out of the globals, which keeps a deliberate
  // leave quiet.
  bool ours = c == g_main || c == g_p2p;
  pthread_mutex_unlock(&g_mu);
  if (ours) lobby_gone(c, "[ryuldn] the connection to the lobby was lost\n");
}

void *reader_main(void *arg) {
  ryu_conn *c = (ryu_conn *)arg;
  uint8_t *buf = (uint8_t *)malloc(MAX_PAYLOAD);
  uint8_t h[HEAD];
  while (buf && recv_all(c->sock, h, HEAD)) {
    uint32_t size = rd32(h + 8);
    // The stream has no way to find the next packet start after a bad header, so the connection
    // ends. The size check also keeps the payload within buf.
    if (rd32(h) != MAGIC || h[5] != 1 || size > MAX_PAYLOAD) break;
    if (size && !recv_all(c->sock, buf, size)) break;
    handle_packet(c, h[4], buf, size);
  }
  free(buf);
  reader_end(c);
  return nullptr;
}

// Waits up to 8 s for the join to finish: Connected and ProxyConfig, and the own proxy's when one was
// offered.
uint32_t wait_joined(ryu_conn *c, uint32_t *ip, uint32_t *mask, uint8_t *info) {
  uint64_t end = now_ns() + 8000000000ull;
  for (;;) {
    pthread_mutex_lock(&c->smu);
    bool joined = c->joined, addressed = c->addressed;
    int32_t error = c->error;
    pthread_mutex_unlock(&c->smu);
    bool proxy_ok = true;
    if (!c->peer) {
      pthread_mutex_lock(&g_mu);
      // Without an offered proxy this is true at once; with one it waits for that proxy's
      // ProxyConfig.
      proxy_ok = !g_p2p_expected || g_p2p_ready;
      pthread_mutex_unlock(&g_mu);
    }
    if (error) return ryu_error_result(error);
    // Tested before the connection state, so a join that finished just before a disconnect still
    // counts.
    if (joined && addressed && proxy_ok) {
      pthread_mutex_lock(&c->smu);
      if (ip) *ip = c->address;
      if (mask) *mask = c->mask;
      if (info) memcpy(info, c->info, INFO_SIZE);
      pthread_mutex_unlock(&c->smu);
      return 0;
    }
    if (!c->connected.load()) return LDN_NOT_JOINABLE;
    // A timeout after Connected means the address or the proxy is missing; one before it means the
    // server did not answer the request.
    if (now_ns() > end) return joined ? LDN_NOT_JOINABLE : LDN_UNREACHABLE;
    nap_5ms();
  }
}

// Opens the lobby connection: to the host address (index below 0 with use_host) or a listed server.
ryu_conn *begin(int index, bool use_host, uint32_t *result) {
  // At most one lobby at a time: the previous one is closed before the new connection is opened.
  ryu_leave();
  server_rec s = {};
  pthread_mutex_lock(&g_mu);
  load_servers_locked();
  bool ok = true;
  if (use_host && index < 0) {
    char addr[128];
    host_addr_locked(addr, sizeof addr);
    ok = ryu_parse_server(addr, s.host, sizeof s.host, &s.port);
    if (!ok) *result = LDN_NOT_JOINABLE;
  } else if (index < 0 || index >= g_nsrv) {
    ok = false;
    *result = LDN_NO_MATCH;
  } else {
    s = g_srv[index];
  }
  pthread_mutex_unlock(&g_mu);
  if (!ok) return nullptr;
  // Opened without g_mu, because resolving and connecting can take seconds.
  ryu_conn *c = conn_open(s.host, s.port, index < 0 ? -1 : index, true, true, false, nullptr);
  if (!c) {
    *result = LDN_UNREACHABLE;
    return nullptr;
  }
  pthread_mutex_lock(&g_mu);
  // Published before the caller sends its request: follow_proxy refuses an offer from a connection
  // that is not g_main.
  g_main = c;
  g_in_lobby = true;
  g_p2p_expected = g_p2p_ready = false;
  pthread_mutex_unlock(&g_mu);
  return c;
}

void leave_after_failure() {
  pthread_mutex_lock(&g_mu);
  // Cleared first so that ryu_leave sends no Disconnect for a lobby that was never entered.
  g_in_lobby = false;
  pthread_mutex_unlock(&g_mu);
  ryu_leave();
}

// The Connect request: security config, user config, version, option 0, reserved, the lobby.
void connect_request(uint8_t out[1280], const uint8_t *info, const uint8_t *security, const uint8_t *user,
                     uint32_t version) {
  // Also leaves bytes 120 to 127, between the version and the lobby, as zeros.
  memset(out, 0, 1280);
  memcpy(out, security, 68);
  memcpy(out + 68, user, 48);
  wr32(out + 116, version);
  memcpy(out + 128, info, INFO_SIZE);
}

void proxy_header(uint8_t out[PROXY_HEAD], const uint8_t *a, uint32_t len) {
  wr32(out, rd32(a));
  wr16(out + 4, rd16(a + 8));
  wr32(out + 6, rd32(a + 4));
  wr16(out + 10, rd16(a + 10));
  wr32(out + 12, rd32(a + 12));
  wr32(out + 16, len);
}

// Asks the servers one after another and publishes the results together at the end, so callers see
// the previous scan until then. It works on copies of the filter and the server list. ryu_scan has
// loaded that list before starting this thread.
void *scan_worker(void *) {
  uint8_t filter[96];
  pthread_mutex_lock(&S.mu);
  memcpy(filter, S.filter, sizeof filter);
  pthread_mutex_unlock(&S.mu);
  server_rec srv[MAX_SERVERS];
  pthread_mutex_lock(&g_mu);
  int n = g_nsrv;
  memcpy(srv, g_srv, sizeof srv);
  pthread_mutex_unlock(&g_mu);
  uint8_t *found = (uint8_t *)malloc((size_t)INFO_SIZE * SCAN_MAX);
  int from[SCAN_MAX];
  int got = 0;
  for (int i = 0; found && i < n && got < (int)SCAN_MAX; i++) {
    pthread_mutex_lock(&S.mu);
    // A server that was out of reach or did not finish its answer is left out for 10 seconds.
    bool skip = S.retry_ns[i] > now_ns();
    pthread_mutex_unlock(&S.mu);
    if (skip) continue;
    ryu_conn *c = conn_open(srv[i].host, srv[i].port, i, false, true, false, nullptr);
    if (!c) {
      pthread_mutex_lock(&S.mu);
      S.retry_ns[i] = now_ns() + 10000000000ull;
      pthread_mutex_unlock(&S.mu);
      continue;
    }
    pthread_mutex_lock(&c->smu);
    // Attached before the request goes out, so that no reply is lost. Results are appended: with
    // 60 found so far, this server can add 4.
    c->scan_out = found + (size_t)INFO_SIZE * got;
    c->scan_cap = SCAN_MAX - got;
    c->scan_count = 0;
    pthread_mutex_unlock(&c->smu);
    conn_send(c, P_SCAN, filter, sizeof filter, nullptr, 0);
    uint64_t end = now_ns() + 4000000000ull;
    bool done = false;
    for (;;) {
      pthread_mutex_lock(&c->smu);
      done = c->scan_done;
      pthread_mutex_unlock(&c->smu);
      if (done || !c->connected.load() || now_ns() > end) break;
      nap_5ms();
    }
    pthread_mutex_lock(&c->smu);
    int added = c->scan_count;
    // Detached under smu, so the reader cannot be writing into found any longer when the count is
    // used.
    c->scan_out = nullptr;
    c->scan_cap = 0;
    pthread_mutex_unlock(&c->smu);
    // Remembers for each result which server it came from; ryu_connect needs that index.
    for (int k = 0; k < added; k++) from[got + k] = i;
    got += added;
    // What arrived before a timeout or disconnect is kept; only the next attempt is put off.
    if (!done) {
      pthread_mutex_lock(&S.mu);
      S.retry_ns[i] = now_ns() + 10000000000ull;
      pthread_mutex_unlock(&S.mu);
    }
    conn_close(c);
  }
  pthread_mutex_lock(&S.mu);
  if (!S.results) S.results = (uint8_t *)malloc((size_t)INFO_SIZE * SCAN_MAX);
  // If memory ran out, the results of the scan before stay in place.
  if (S.results && found) {
    memcpy(S.results, found, (size_t)INFO_SIZE * got);
    memcpy(S.servers, from, sizeof(int) * (size_t)got);
    S.count = got;
  }
  S.end_ns = now_ns();
  S.scanning = false;
  pthread_mutex_unlock(&S.mu);
  free(found);
  return nullptr;
}

}  // namespace

// ---- Pieces with no state ----
bool ryu_parse_server(const char *text, char *host, size_t host_size, int *port) {
  while (*text == ' ') text++;
  if (!*text) return false;
  *port = DEFAULT_PORT;
  const char *colon = strchr(text, ':');
  size_t n = strlen(text);
  // A single colon separates the port; with two or more the whole text is taken as the host.
  if (colon && !strchr(colon + 1, ':')) {
    n = (size_t)(colon - text);
    char *end = nullptr;
    long v = strtol(colon + 1, &end, 10);
    // A port that is missing, not a number or out of range falls back to the default: "box:40000"
    // gives 40000, "box:99999" gives box with 30456.
    if (end != colon + 1 && v >= 1 && v <= 65535) *port = (int)v;
  }
  while (n && text[n - 1] == ' ') n--;
  // Room for the terminating zero is included. On failure host is untouched, but *port may already
  // have changed.
  if (n < 1 || n > 127 || n + 1 > host_size) return false;
  memcpy(host, text, n);
  host[n] = 0;
  return true;
}

// Accepts exactly the 8-character prefix followed by 8 hex digits. Anything else gives 128 zero
// bytes, the same as an empty setting.
void ryu_passphrase_bytes(const char *setting, uint8_t out[128]) {
  memset(out, 0, 128);
  if (strlen(setting) != 16 || strncmp(setting, "Ryujinx-", 8) != 0) return;
  for (int i = 8; i < 16; i++)
    if (!is_hex(setting[i])) return;
  memcpy(out, setting, 16);
}

uint32_t ryu_error_result(int error) {
  switch (error) {
    case 0: return 0;
    case 2: return LDN_FULL;
    case 3: return LDN_VERSION_LOW;
    case 4: return LDN_VERSION_HIGH;
    case 6: return LDN_NO_MATCH;
    case 7: return LDN_UNREACHABLE;
    case 8: return LDN_REFUSED;
    // Also takes code 5, which follow_proxy sets when the host's own proxy can't be used.
    default: return LDN_NOT_JOINABLE;
  }
}

// ---- The module ----
void ryu_set_hooks(ryu_lobby_fn lobby, ryu_data_fn data) {
  g_lobby_hook.store(lobby);
  g_data_hook.store(data);
}

int ryu_server_count() {
  pthread_mutex_lock(&g_mu);
  load_servers_locked();
  int n = g_nsrv;
  pthread_mutex_unlock(&g_mu);
  return n;
}

int ryu_servers(char (*hosts)[128], int *ports, int capacity) {
  pthread_mutex_lock(&g_mu);
  load_servers_locked();
  int n = g_nsrv < capacity ? g_nsrv : capacity;
  for (int i = 0; i < n; i++) memcpy(hosts[i], g_srv[i].host, 128), ports[i] = g_srv[i].port;
  pthread_mutex_unlock(&g_mu);
  return n;
}

void ryu_set_self(const char *text) {
  pthread_mutex_lock(&g_mu);
  snprintf(g_self, sizeof g_self, "%s", text ? text : "");
  pthread_mutex_unlock(&g_mu);
}

void ryu_host_addr(char *out, size_t size) {
  pthread_mutex_lock(&g_mu);
  host_addr_locked(out, size);
  pthread_mutex_unlock(&g_mu);
}

bool ryu_enabled() {
  char addr[128];
  ryu_host_addr(addr, sizeof addr);
  return ryu_server_count() > 0 || addr[0];
}

bool ryu_in_lobby() {
  pthread_mutex_lock(&g_mu);
  bool in = g_in_lobby;
  pthread_mutex_unlock(&g_mu);
  return in;
}

// Returns the cached results, at most capacity of them, and starts a new scan if the last began
// more than 2 s ago. The cache is not tied to a filter, so the results may come from a scan with
// an earlier one.
int ryu_scan(const uint8_t *filter, uint8_t *out, int *servers, int capacity) {
  if (ryu_server_count() <= 0) return 0;
  pthread_mutex_lock(&S.mu);
  bool was_running = S.scanning;
  uint64_t t = now_ns();
  if (!S.scanning && (S.start_ns == 0 || t - S.start_ns > 2000000000ull)) {
    memcpy(S.filter, filter, sizeof S.filter);
    S.scanning = true;
    S.start_ns = t;
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached because nobody joins the worker; scanning is what keeps a second one from starting.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&tid, &attr, scan_worker, nullptr) != 0) S.scanning = false;
    pthread_attr_destroy(&attr);
  }
  bool never = S.end_ns == 0;
  pthread_mutex_unlock(&S.mu);
  // Only the caller that meets an empty cache with no scan running waits, for up to 300 * 5 ms =
  // 1.5 s. Later calls return at once with what is there.
  if (!was_running && never)
    for (int i = 0; i < 300; i++) {
      pthread_mutex_lock(&S.mu);
      bool running = S.scanning;
      pthread_mutex_unlock(&S.mu);
      if (!running) break;
      nap_5ms();
    }
  pthread_mutex_lock(&S.mu);
  int n = S.results ? (S.count < capacity ? S.count : capacity) : 0;
  if (n > 0) {
    memcpy(out, S.results, (size_t)INFO_SIZE * n);
    memcpy(servers, S.servers, sizeof(int) * (size_t)n);
  }
  pthread_mutex_unlock(&S.mu);
  return n;
}

// An index below 0 creates the lobby on the host address, otherwise on that listed server. Returns
// 0 on success; "not joinable" is turned into "create failed", whether it came from begin or from
// wait_joined.
uint32_t ryu_create(int index, const uint8_t *config, const uint8_t *security, const uint8_t *user, const uint8_t *adv,
                    uint32_t adv_len, uint8_t *out_info, uint32_t *out_ip, uint32_t *out_mask) {
  uint32_t result = 0;
  ryu_conn *c = begin(index, index < 0, &result);
  if (!c) return result == LDN_NOT_JOINABLE ? LDN_CREATE_FAILED : result;
  // Security at 0, user at 68, config at 116, the version text at 148 and the advertise data at
  // 188; gaps stay zero. Only the advertise bytes in use are sent.
  uint8_t req[188 + ADV_MAX] = {};
  memcpy(req, security, 68);
  memcpy(req + 68, user, 48);
  memcpy(req + 116, config, 32);
  memcpy(req + 148, "1.4.0", 5);
  uint32_t n = adv_len < ADV_MAX ? adv_len : ADV_MAX;
  if (n) memcpy(req + 188, adv, n);
  conn_send(c, P_CREATE, req, 188 + n, nullptr, 0);
  uint32_t ip = 0;
  uint32_t r = wait_joined(c, &ip, out_mask, out_info);
  if (r) {
    leave_after_failure();
    return r == LDN_NOT_JOINABLE ? LDN_CREATE_FAILED : r;
  }
  if (out_ip) *out_ip = ip;
  char addr[128] = "";
  if (index < 0) ryu_host_addr(addr, sizeof addr);
  // The first octet is in the top byte: 0x0A000102 prints as 10.0.1.2.
  log_printf("[ryuldn] lobby created on %s as %u.%u.%u.%u\n", addr[0] ? addr : "the server", ip >> 24, ip >> 16 & 0xFF,
             ip >> 8 & 0xFF, ip & 0xFF);
  return 0;
}

uint32_t ryu_connect(int index, const uint8_t *info, const uint8_t *security, const uint8_t *user, uint32_t version,
                     uint8_t *out_info, uint32_t *out_ip, uint32_t *out_mask) {
  uint32_t result = 0;
  ryu_conn *c = begin(index, false, &result);
  if (!c) return result;
  uint8_t req[1280];
  connect_request(req, info, security, user, version);
  conn_send(c, P_CONNECT, req, sizeof req, nullptr, 0);
  uint32_t ip = 0;
  uint32_t r = wait_joined(c, &ip, out_mask, out_info);
  if (r) {
    leave_after_failure();
    return r;
  }
  if (out_ip) *out_ip = ip;
  log_printf("[ryuldn] joined a lobby as %u.%u.%u.%u\n", ip >> 24, ip >> 16 & 0xFF, ip >> 8 & 0xFF, ip & 0xFF);
  return 0;
}

void ryu_leave() {
  pthread_mutex_lock(&g_mu);
  ryu_conn *m = g_main, *p = g_p2p;
  bool in = g_in_lobby;
  // Emptied under the lock, so two callers can't both close the same connection and no sender
  // picks it up afterwards.
  g_main = g_p2p = nullptr;
  g_in_lobby = false;
  pthread_mutex_unlock(&g_mu);
  if (in && m) {
    uint8_t zero[4] = {};
    conn_send(m, P_DISCONNECT, zero, 4, nullptr, 0);
  }
  // The proxy goes first: its reader may still write into its parent, the main connection.
  conn_close(p);
  conn_close(m);
}

void ryu_set_advertise(const uint8_t *data, uint32_t len) {
  pthread_mutex_lock(&g_mu);
  // g_mu stays held during the send so that ryu_leave can't free the connection under it.
  if (g_in_lobby && g_main) conn_send(g_main, P_ADVERTISE, data, len < ADV_MAX ? len : ADV_MAX, nullptr, 0);
  pthread_mutex_unlock(&g_mu);
}

void ryu_set_accept_policy(uint32_t policy) {
  uint8_t b = (uint8_t)policy;
  pthread_mutex_lock(&g_mu);
  if (g_in_lobby && g_main) conn_send(g_main, P_ACCEPT_POLICY, &b, 1, nullptr, 0);
  pthread_mutex_unlock(&g_mu);
}

bool ryu_reject(uint32_t node, uint32_t reason) {
  pthread_mutex_lock(&g_mu);
  ryu_conn *c = g_in_lobby ? g_main : nullptr;
  // The wait below is too long to hold g_mu, so the reference keeps conn_close from freeing the
  // record.
  if (c) c->refs++;
  pthread_mutex_unlock(&g_mu);
  if (!c) return false;
  pthread_mutex_lock(&c->smu);
  // Reset before the request is sent, so an answer to an earlier one is not taken for this one.
  c->reject_answered = 0;
  c->reject_error = 0;
  pthread_mutex_unlock(&c->smu);
  uint8_t req[8];
  wr32(req, node);
  wr32(req + 4, reason);
  conn_send(c, P_REJECT, req, 8, nullptr, 0);
  uint64_t end = now_ns() + 4000000000ull;
  bool answered = false;
  int32_t error = 0;
  for (;;) {
    pthread_mutex_lock(&c->smu);
    answered = c->reject_answered;
    error = c->reject_error;
    pthread_mutex_unlock(&c->smu);
    if (answered || !c->connected.load() || now_ns() > end) break;
    nap_5ms();
  }
  pthread_mutex_lock(&g_mu);
  unref_locked(c);
  pthread_mutex_unlock(&g_mu);
  // A timeout, a lost connection and an error from the server all count as failure.
  return answered && !error;
}

void ryu_send(const uint8_t *address, const void *data, uint32_t len) {
  // Leaves at most 131039 bytes of data after the 20-byte header; longer packets are dropped
  // without notice.
  if ((uint64_t)len + PROXY_HEAD > MAX_PAYLOAD) return;
  uint8_t h[PROXY_HEAD];
  proxy_header(h, address, len);
  pthread_mutex_lock(&g_mu);
  // Once the host's own proxy is connected, data goes through it and not through the server.
  ryu_conn *c = g_p2p ? g_p2p : g_main;
  if (g_in_lobby && c) conn_send(c, P_PROXY_DATA, h, PROXY_HEAD, data, len);
  pthread_mutex_unlock(&g_mu);
}

// Opens a connection that is not entered in the module's globals, so ryu_leave does not end it;
// the caller owns the result and must pass it to ryu_peer_close. The hooks can run on the reader
// before this returns, so context must be ready for use beforehand.
ryu_conn *ryu_peer_join(const uint8_t *lobby, const uint8_t *security, const uint8_t *user, uint32_t version,
                        ryu_peer_lobby_fn on_lobby, ryu_peer_data_fn on_data, void *context, uint8_t *out_info,
                        uint32_t *out_ip, uint32_t *out_mask, uint32_t *result) {
  char addr[128];
  server_rec s = {};
  ryu_host_addr(addr, sizeof addr);
  if (!addr[0] || !ryu_parse_server(addr, s.host, sizeof s.host, &s.port)) {
    *result = LDN_NOT_JOINABLE;
    return nullptr;
  }
  // Each player keeps an identity of its own: the host's record would give every player the host's MAC.
  ryu_conn *c = conn_open(s.host, s.port, -1, false, true, true, nullptr);
  if (!c) {
    *result = LDN_UNREACHABLE;
    return nullptr;
  }
  pthread_mutex_lock(&c->smu);
  c->peer = 1;
  c->peer_ctx = context;
  c->peer_lobby = on_lobby;
  c->peer_data = on_data;
  c->peer_joined = 1;
  // Opened with delivery off and switched on only now, after the hooks and context are in place.
  c->deliver = 1;
  pthread_mutex_unlock(&c->smu);
  uint8_t req[1280];
  connect_request(req, lobby, security, user, version);
  conn_send(c, P_CONNECT, req, sizeof req, nullptr, 0);
  *result = wait_joined(c, out_ip, out_mask, out_info);
  if (*result) {
    pthread_mutex_lock(&c->smu);
    // Keeps the lobby hook from being called for a join that failed.
    c->peer_joined = 0;
    pthread_mutex_unlock(&c->smu);
    conn_close(c);
    return nullptr;
  }
  return c;
}

// Nothing here keeps the connection alive, so the caller must not let ryu_peer_close run at the
// same time.
bool ryu_peer_send(ryu_conn *c, const uint8_t *address, const void *data, uint32_t len) {
  if (!c || (uint64_t)len + PROXY_HEAD > MAX_PAYLOAD) return false;
  pthread_mutex_lock(&c->smu);
  bool joined = c->peer_joined;
  pthread_mutex_unlock(&c->smu);
  if (!joined) return false;
  uint8_t h[PROXY_HEAD];
  proxy_header(h, address, len);
  return conn_send(c, P_PROXY_DATA, h, PROXY_HEAD, data, len);
}

void ryu_peer_close(ryu_conn *c) {
  if (!c) return;
  pthread_mutex_lock(&c->smu);
  bool joined = c->peer_joined;
  // Cleared before the Disconnect is sent, so the player's hook gets no "lobby gone" call for a
  // deliberate close.
  c->peer_joined = 0;
  pthread_mutex_unlock(&c->smu);
  if (joined) {
    uint8_t zero[4] = {};
    conn_send(c, P_DISCONNECT, zero, 4, nullptr, 0);
  }
  conn_close(c);
}

// ---- Fuzzing the reader ----
ryu_conn *ryu_test_conn(bool deliver, bool peer, bool own_proxy, uint8_t *scan_out, int scan_cap,
                        ryu_peer_lobby_fn on_lobby, ryu_peer_data_fn on_data) {
  // Has neither socket nor reader: packets come in through ryu_test_packet, and a reply such as a
  // ping answer fails on descriptor -1. scan_out must have room for scan_cap records.
  ryu_conn *c = conn_alloc();
  if (!c) return nullptr;
  c->scan_out = scan_out;
  c->scan_cap = scan_cap;
  c->peer_lobby = on_lobby;
  c->peer_data = on_data;
  c->connected = 1;
  c->deliver = deliver;
  c->peer = peer;
  c->peer_joined = peer;
  c->own_proxy = own_proxy;
  c->index = -1;
  return c;
}

void ryu_test_packet(ryu_conn *c, uint8_t type, const uint8_t *payload, uint32_t len) { handle_packet(c, type, payload, len); }

void ryu_test_conn_free(ryu_conn *c) { conn_free(c); }
