// Direct paths between players whose link the hub server relays: each end asks the server for the other
// end's public address, both send small hellos there until the routers between them let datagrams
// through, and game packets then go straight to the other player while the path keeps proving that it
// works both ways. The host thread and the station's datagram thread call in here on every pass and
// with the datagrams that belong to a direct path.
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/ldn_internal.h"
#include "net/ldn_paths.h"
#include "shell/log.h"

namespace {

constexpr uint64_t SECOND = 1000000000ull;
// A path that is up gets a hello at least once a second, so it survives three lost answers in a
// row before it counts as quiet.
constexpr int64_t QUIET_NS = 3500000000ll;

// VORN_LDN_BLOCK_DIRECT: direct datagrams are ignored from from_ns to to_ns after a link starts.
int64_t from_ns = -2, to_ns = -1;
pthread_once_t block_once = PTHREAD_ONCE_INIT;

// Takes seconds as "from" or "from-to": "5-20" ignores direct datagrams from second 5 up to second
// 20, "5" from second 5 on without end. Unset, empty or negative turns it off.
void block_read() {
  const char *e = getenv("VORN_LDN_BLOCK_DIRECT");
  from_ns = -1;
  if (!e || !*e) return;
  char *end = nullptr;
  long from = strtol(e, &end, 10);
  if (end == e || from < 0) return;
  from_ns = (int64_t)from * (int64_t)SECOND;
  if (*end == '-') {
    long to = strtol(end + 1, nullptr, 10);
    to_ns = (int64_t)to * (int64_t)SECOND;
  }
  log_printf("[ldn] VORN_LDN_BLOCK_DIRECT: direct datagrams ignored %s s after a link starts\n", e);
}

bool direct_blocked(const ldn_link *link, uint64_t now) {
  pthread_once(&block_once, block_read);
  if (from_ns < 0) return false;
  // Counted from direct_reset, so every new link goes through the window afresh. Just the
  // receiving side is blocked; hellos still go out.
  int64_t since = (int64_t)now - link->start_ns;
  return since >= from_ns && (to_ns < 0 || since < to_ns);
}

// A VRNP naming an address no player can have, or one on this machine or a multicast range, is ignored
// unless the hub server itself is on this machine: otherwise a hostile server could aim every player's
// hellos at any machine for as long as the link lives. Private addresses stay: players behind one router.
bool peer_address_usable(uint32_t peer_be, const sockaddr_in &server) {
  uint32_t server_ip = ntohl(server.sin_addr.s_addr);
  if ((server_ip >> 24) == 127) return true;
  uint32_t ip = ntohl(peer_be);
  return ip != 0 && (ip >> 24) != 127 && ip < 0xE0000000u;
}

// The went-quiet rule of both sides.
void went_quiet_check(ldn_link *link, uint64_t now, const char *name) {
  if (!direct_up_of(link) || (int64_t)now - direct_ns_of(link) <= QUIET_NS) return;
  double quiet_s = (double)((int64_t)now - direct_ns_of(link)) / 1e9;
  set_direct_up(link, 0);
  link->acks = 0;
  // Moving both times to now brings back the fast pace of a new link: queries every second for 30
  // s and hellos five times a second for 15 s. was_up is kept, which makes the station ask for
  // more proof next time.
  link->query_base_ns = link->learned_ns = (int64_t)now;
  link->next_query_ns = 0;
  link->told_no_punch = 0;
  log_printf("[ldn] %s: the direct connection went quiet (%.1f s without proof it works both ways): game packets go "
             "through the hub server again\n",
             name, quiet_s);
}

// Reads 16 bytes, so the caller checks the length first. The token compared is the pair token from
// the server's VRNP, not the relay token used towards the server.
bool prefix_matches(const uint8_t *d, const ldn_link *link) {
  uint64_t token;
  memcpy(&token, d + 8, 8);
  return memcmp(d, "VRNR", 4) == 0 && rd32(d + 4) == link->relay_id && token == pair_token_of(link);
}

}  // namespace

// Takes mu itself, so station_thread releases it before calling. The relay id must be set by then,
// since a link without one gets no direct path.
void direct_reset(ldn_link *link, bool enabled) {
  uint64_t now = net_now();
  static const uint8_t zero[8] = {};
  pthread_mutex_lock(&link->mu);
  link->direct_on = enabled && link->relay_id != 0;
  link->was_up = link->told_no_offer = link->told_no_punch = 0;
  set_direct_up(link, 0);
  link->peer_known = 0;
  set_pair_token(link, zero);
  link->acks = 0;
  set_direct_ns(link, 0);
  link->learned_ns = link->next_query_ns = link->next_hello_ns = 0;
  link->start_ns = link->query_base_ns = (int64_t)now;
  pthread_mutex_unlock(&link->mu);
}

// The prefix alone, without a payload. A lost datagram does no harm, as host_direct_tick repeats
// it every second while the link has no working UDP.
void relay_register(int sock, ldn_link *link) {
  uint8_t p[PREFIX_SIZE];
  memcpy(p, "VRNR", 4);
  wr32(p + 4, link->relay_id);
  memcpy(p + 8, link->relay_token, 8);
  sockaddr_in to = addr_of(link);
  sendto(sock, p, sizeof p, MSG_NOSIGNAL, (const sockaddr *)&to, sizeof to);
}

void peer_query(int sock, ldn_link *link, uint64_t now, const char *name) {
  // Queries go on after the address is known, until the path is up, so that a changed address is
  // still picked up.
  if (!link->direct_on || direct_up_of(link)) return;
  int64_t t = (int64_t)now;
  if (!link->peer_known && !link->told_no_offer && t - link->start_ns > 30 * (int64_t)SECOND) {
    link->told_no_offer = 1;
    log_printf("[ldn] %s: no direct connection: the other end does not offer one (its Direct = Off, an older version, "
               "or an older hub server); game packets stay on the hub server\n",
               name);
  }
  if (link->peer_known && !link->told_no_punch && t - link->learned_ns > 15 * (int64_t)SECOND) {
    link->told_no_punch = 1;
    log_printf("[ldn] %s: no direct connection after %d s of trying (a router that gives each destination its own port, "
               "as symmetric / carrier-grade NAT, or a firewall): game packets stay on the hub server, still trying "
               "every 2 s\n",
               name, 15);
  }
  if (t < link->next_query_ns) return;
  // A query every second for the first 30 s, then every 15 s: on a link 40 s into its search the
  // next one is due at 55 s.
  link->next_query_ns = t + (t - link->query_base_ns < 30 * (int64_t)SECOND ? 1 : 15) * (int64_t)SECOND;
  uint8_t q[PEER_MSG_SIZE] = {};
  if (link->relay_id) {
    memcpy(q, "VRNR", 4);
    wr32(q + 4, link->relay_id);
    memcpy(q + 8, link->relay_token, 8);
  }
  memcpy(q + PREFIX_SIZE, "VRNQ", 4);
  sockaddr_in to = addr_of(link);
  sendto(sock, q, sizeof q, MSG_NOSIGNAL, (const sockaddr *)&to, sizeof to);
}

// True means the datagram was meant for this link, even if it brought nothing new;
// host_peer_answer stops looking then. Past the prefix, the address is at 16, the port at 20 and
// the pair token at 24, with address and port kept in network byte order.
bool peer_answer(ldn_link *link, const void *datagram, int len, const char *name) {
  const uint8_t *d = (const uint8_t *)datagram;
  if (!link->direct_on || len != (int)PEER_MSG_SIZE || memcmp(d, "VRNP", 4) != 0 || rd32(d + 4) != link->relay_id ||
      memcmp(d + 8, link->relay_token, 8) != 0)
    return false;
  uint32_t ip_be;
  uint16_t port_be;
  memcpy(&ip_be, d + 16, 4);
  memcpy(&port_be, d + 20, 2);
  if (!peer_address_usable(ip_be, addr_of(link))) return false;
  set_pair_token(link, d + 24);
  sockaddr_in known = peer_addr_of(link);
  // Leaves before learned_ns is touched: a repeated answer would otherwise restart the 15 s of
  // fast hellos each time and put off the message about failed tries.
  if (link->peer_known && known.sin_addr.s_addr == ip_be && known.sin_port == port_be) return true;
  if (link->peer_known) log_printf("[ldn] %s: the other end's address changed (a network change?)\n", name);
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = ip_be;
  peer.sin_port = port_be;
  sockaddr_store(&link->peer_addr, peer);
  link->learned_ns = (int64_t)net_now();
  link->next_hello_ns = 0;
  if (!link->peer_known) log_printf("[ldn] %s: the hub server gave the other end's address, trying a direct connection\n", name);
  link->peer_known = 1;
  return true;
}

// Changes the stored port as a side effect. Both callers test prefix_matches first, so a datagram
// without the pair token can't redirect the link.
bool direct_from(ldn_link *link, const sockaddr_in *sender) {
  if (!link->peer_known) return false;
  sockaddr_in peer = peer_addr_of(link);
  if (sender->sin_addr.s_addr != peer.sin_addr.s_addr) return false;
  if (direct_blocked(link, net_now())) return false;
  // The other end's router may give its datagrams another port.
  if (sender->sin_port != peer.sin_port) {
    peer.sin_port = sender->sin_port;
    sockaddr_store(&link->peer_addr, peer);
  }
  return true;
}

// ---- The host's side ----
// The host thread works on a link under its mu: a station thread sets the link up for its next player
// (direct_reset included) while the host thread may still look at the link of the player before.
void host_direct_tick(int udp, uint64_t now) {
  // One timer for all links: those that need registering do so in the same pass, once a second.
  static thread_local uint64_t next_register;
  bool registering = now >= next_register;
  if (registering) next_register = now + SECOND;
  for (int n = 1; n < 8; n++) {
    ldn_link *link = &L.links[n];
    pthread_mutex_lock(&link->mu);
    if (link->active.load() && link->relay_id) {
      // Registers until UDP works on the link, and again once nothing has come in for 15 s.
      if (registering && (!udp_ok_of(link) || (int64_t)now - udp_ns_of(link) >= 15 * (int64_t)SECOND)) relay_register(udp, link);
      if (link->direct_on) {
        char name[16];
        snprintf(name, sizeof name, "node %d", n);
        went_quiet_check(link, now, name);
        peer_query(udp, link, now, name);
        if (link->peer_known && !direct_up_of(link) && (int64_t)now >= link->next_hello_ns) {
          // Five hellos a second for 15 s after the address was learned, then one every 2 s.
          link->next_hello_ns =
              (int64_t)now + ((int64_t)now - link->learned_ns < 15 * (int64_t)SECOND ? SECOND / 5 : 2 * SECOND);
          sockaddr_in to = peer_addr_of(link);
          udp_send(udp, &to, link, false, DK_HOST_HELLO, 0, nullptr, nullptr, 0);
        }
      }
    }
    pthread_mutex_unlock(&link->mu);
  }
}

// Called for each direct datagram that matters, so it returns early when nothing changes and the
// log gets one line per switch.
static void host_direct_up(int node, ldn_link *link, uint8_t up) {
  if (up == direct_up_of(link)) return;
  if (up) log_printf("[ldn] node %d: direct connection up: game packets go straight to the player\n", node);
  else log_printf("[ldn] node %d: the player gets no direct datagrams: game packets go through the hub server\n", node);
  set_direct_up(link, up);
}

void host_direct_datagram(int udp, const uint8_t *d, size_t len, const sockaddr_in *from) {
  if (len < PREFIX_SIZE + DGRAM_HEAD || memcmp(d, "VRNR", 4) != 0) return;
  ldn_link *link = nullptr;
  int node = 0;
  for (int n = 1; n < 8 && !link; n++) {
    ldn_link *l = &L.links[n];
    pthread_mutex_lock(&l->mu);
    // A datagram from the server's own address is not a direct one and is left out here. On a
    // match the loop ends with the link's mu still locked, and every path below has to release it.
    if (l->active.load() && l->relay_id && pair_token_of(l) && prefix_matches(d, l) && !same_addr(addr_of(l), *from))
      link = l, node = n;  // held until the datagram is handled
    else pthread_mutex_unlock(&l->mu);
  }
  if (!link) return;
  d += PREFIX_SIZE, len -= PREFIX_SIZE;
  uint8_t kind = d[8];
  bool game = false;
  uint8_t header[16];
  // link_id is drawn anew for each join, so a late datagram meant for the slot's previous player
  // is dropped.
  if (memcmp(d, "VRND", 4) == 0 && rd32(d + 4) == link->link_id && direct_from(link, from) && kind <= DK_HELLO) {
    set_direct_ns(link, (int64_t)net_now());
    if (kind == DK_HELLO) {
      // Byte 9 is the station's own view of the path. It says up after an answer has reached it,
      // so the host switches when both directions are known to work.
      host_direct_up(node, link, d[9] ? 1 : 0);
      // Sends back up to 8 bytes of the payload, which hold the station's send time, so that the
      // station can measure the round trip.
      size_t echo = len - DGRAM_HEAD < 8 ? len - DGRAM_HEAD : 8;
      udp_send(udp, from, link, false, DK_ANSWER, 0, nullptr, d + DGRAM_HEAD, (unsigned)echo);
    } else if (len >= DGRAM_HEAD + 16) {
      host_direct_up(node, link, 1);
      memcpy(header, d + DGRAM_HEAD, 16);
      // The first four bytes become the link's own virtual address, whatever the player wrote
      // there, as station_message does for packets over TCP.
      wr32(header, link->ip);
      game = true;
    }
  }
  // Released before the packet is handed on, so that handling it does not hold up link_send, which
  // needs the same mu. The header is a copy for that reason.
  pthread_mutex_unlock(&link->mu);
  if (!game) return;
  pkt_count_rx(PATH_DIRECT);
  link_received(node, header, d + DGRAM_HEAD + 16, (unsigned)(len - DGRAM_HEAD - 16));
}

void host_peer_answer(const uint8_t *d, size_t len, const sockaddr_in *from) {
  if (len != PEER_MSG_SIZE) return;
  for (int n = 1; n < 8; n++) {
    ldn_link *link = &L.links[n];
    char name[16];
    snprintf(name, sizeof name, "node %d", n);
    pthread_mutex_lock(&link->mu);
    // Several links may share the server's address; the relay id and token tested in peer_answer
    // pick the right one.
    bool taken = link->active.load() && link->relay_id && same_addr(addr_of(link), *from) && peer_answer(link, d, (int)len, name);
    pthread_mutex_unlock(&link->mu);
    if (taken) return;
  }
}

// ---- The station's side ----
void station_direct_tick(int udp, uint64_t now, uint64_t *next_hello) {
  ldn_link *up = &L.uplink;
  if (!up->direct_on) return;
  went_quiet_check(up, now, "station");
  peer_query(udp, up, now, "station");
  if (!up->peer_known || now < *next_hello) return;
  uint8_t is_up = direct_up_of(up);
  sockaddr_in to = peer_addr_of(up);
  // The payload is the time of sending, which the host returns in its answer, and is_up tells the
  // host which way to send.
  udp_send(udp, &to, up, false, DK_HELLO, is_up, nullptr, &now, 8);
  // While up, one hello a second keeps the proof fresh, or four a second when round trips are
  // measured. While down, the pace is that of the host's hellos.
  uint64_t gap = is_up ? (rtt_enabled() ? SECOND / 4 : SECOND)
                       : ((int64_t)now - up->learned_ns < 15 * (int64_t)SECOND ? SECOND / 5 : 2 * SECOND);
  *next_hello = now + gap;
}

bool station_direct_accepts(const uint8_t *d, size_t len, const sockaddr_in *from) {
  ldn_link *up = &L.uplink;
  // direct_from stands last because it may store a new port, which is right just for a datagram
  // whose prefix matched.
  return up->relay_id && len >= PREFIX_SIZE && pair_token_of(up) && prefix_matches(d, up) && direct_from(up, from);
}

// Expects d past the prefix, at the VRND head, with at least DGRAM_HEAD bytes: the kind is read at
// d[8] and the payload length is len - DGRAM_HEAD.
void station_direct_datagram(const uint8_t *d, size_t len, uint64_t *next_hello) {
  ldn_link *up = &L.uplink;
  uint8_t kind = d[8];
  if (kind == DK_HOST_HELLO) {
    // The host can reach us, so a hello goes out on the next tick instead of waiting out the gap.
    if (!direct_up_of(up)) *next_hello = 0;
  } else if (kind == DK_ANSWER) {
    rtt_add(1, d + DGRAM_HEAD, (int)(len - DGRAM_HEAD));
    // An answer exists because our hello arrived, so it proves both directions. Game packets prove
    // one and don't renew this time.
    set_direct_ns(up, (int64_t)net_now());
    if (direct_up_of(up)) return;
    up->acks++;
    // The first time one answer is enough. After a path has been lost it takes three, so a shaky
    // one does not switch back and forth on single answers.
    if (up->acks == (up->was_up ? 3u : 1u)) {
      log_printf("[ldn] direct connection to the host %s: game packets go straight to it, not through the hub server\n",
                 up->was_up ? "back" : "up");
      // The hello that follows at once carries the new flag, and with it the host switches too.
      set_direct_up(up, 1);
      up->was_up = 1;
      *next_hello = 0;
    }
  } else if (kind == DK_GAME && len >= DGRAM_HEAD + 16) {
    uint8_t header[16];
    memcpy(header, d + DGRAM_HEAD, 16);
    pkt_count_rx(PATH_DIRECT);
    link_received(0, header, d + DGRAM_HEAD + 16, (unsigned)(len - DGRAM_HEAD - 16));
  }
}
