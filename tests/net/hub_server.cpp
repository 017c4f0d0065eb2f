// vorn_test_hub: a hub server of the project's own for the tests of the hub server client. It speaks the
// hub server protocol's frames on one TCP port (lists per key hash, hosting with session codes, joining
// through the server with a byte pipe between the two players, code look-up) from one poll loop, with
// fault switches per request type, and logs one line per request (never a token or a secret). On the
// same port number over UDP it relays the game datagrams of joined pairs and answers address queries;
// SIGUSR1 makes it log how many datagrams of each kind it got.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/game_constants.h"

namespace {

// Runs everything from one thread: main polls the listener, the UDP socket and the open
// connections, frames() cuts a connection's input into frames, and request() serves each by its
// type and the connection's role. A false result travels back up to main, which calls drop. A JOIN
// parks its connection with a call token and sends that token to the host over its listing
// connection; the host's ATTACH on a new connection names the token, turns both into a byte pipe
// and creates the relay that udp_one serves. Hubs and relays refer to connections by descriptor,
// so drop clears them together.
enum : uint8_t {
  T_LIST = 1, T_HOST, T_ATTACH, T_JOIN, T_UPDATE, T_ALIVE, T_FIND, T_FRIENDS,
  T_HUBS = 16, T_HOSTED, T_CALL, T_LINKED, T_REFUSED, T_HUBS_CODED, T_FRIENDS_STATE,
};
// k_hdr is the request header in front of a body, k_info the fixed size of a hub's info block.
// k_frame_max bounds a frame's length field, which counts the type byte and the payload but not
// its own 4 bytes.
constexpr size_t k_hdr = 24, k_info = 1152, k_frame_max = 65601;

const char *type_name(int t) {
  static const char *const names[] = {"?", "LIST", "HOST", "ATTACH", "JOIN", "UPDATE", "ALIVE", "FIND", "FRIENDS"};
  return t >= 1 && t <= 8 ? names[t] : "?";
}

// Reason 0 means no refusal. A positive count runs down by one per refusal, and at 0 the type is
// served again: a count of 2 refuses two requests and answers the third.
struct fault {
  int refuse_reason = 0, refuse_count = -1;  // -1: every time
  bool silent = false, close_at_once = false, partial = false, oversize = false, slow = false;
};

struct options {
  int port = 39510;
  std::string bind = "127.0.0.1";
  bool no_codes = false, old = false;
  int calls = 1;  // LOBBY_CALLs sent per join (a hostile server's flood)
  int version = 4;
  int move_peer_s = -1;  // from this many seconds after linking, address answers name another port
  fault faults[9];
} opt;

// An entry lives exactly as long as the connection in fd, which is also the way calls reach the
// host.
struct hub {
  uint64_t id;
  int fd;  // its listing connection
  std::string key;  // key hash, 16 bytes
  std::string code;  // 8 characters or empty
  std::string info;
};

// R_NEW becomes R_LISTING by HOST, R_WAITING by JOIN and R_PIPE once a pair is linked; R_PIPE
// bytes are no longer parsed as frames. R_SILENT connections stay open without a finished answer:
// silent faults, held flood calls and replies sent slowly.
enum role { R_NEW, R_LISTING, R_WAITING, R_PIPE, R_SILENT };

struct conn {
  int fd;
  role r = R_NEW;
  std::string in;
  std::string peer;
  int partner = -1;
  uint64_t hub_id = 0;
  std::string token;  // a waiting joiner's call token
  uint64_t deadline_ms = 0;
  std::string slow_out;  // a reply sent one byte a second (--slow)
  uint64_t slow_next_ms = 0;
};

// Keyed by descriptor. A map keeps references to its other elements valid through inserts and
// erases, which request() relies on when it holds two connections at once; after drop a reference
// to that connection is dead.
std::map<int, conn> conns;

// A joined pair's UDP relay: each end has its own relay token (which tells the ends apart) and the
// address its last datagram came from; both share the relay id and the pair token.
struct relay_end {
  int fd = -1;  // the end's link connection
  std::string token;
  sockaddr_in addr = {};
  bool known = false, queried = false;
};
struct relay {
  uint32_t id = 0;
  std::string pair;
  uint64_t linked_ms = 0;
  relay_end end[2];
};
std::map<uint32_t, relay> relays;
struct udp_counts {
  unsigned registered, forwarded, queries, answers, dropped;
} counts;
// The signal handler only sets this; the log line is written from the main loop, because stdio
// must not be used in a handler.
volatile sig_atomic_t counts_wanted;
std::vector<hub> hubs;
std::vector<std::string> flood_tokens;  // the extra calls of --calls

uint64_t next_hub_id = 0x1000, next_relay = 1;

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("[hub] ", stdout);
  vfprintf(stdout, fmt, ap);
  fputc('\n', stdout);
  // Flushes every line, since stdout to a file is otherwise buffered in blocks and hub_start waits
  // for the first line to appear in it.
  fflush(stdout);
  va_end(ap);
}

std::string u32(uint32_t v) { return std::string((const char *)&v, 4); }
std::string u64(uint64_t v) { return std::string((const char *)&v, 8); }
uint32_t rd32(const char *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t rd64(const char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

std::string random_bytes(size_t n) {
  std::string s(n, 0);
  arc4random_buf(s.data(), n);
  return s;
}

// Goes on after short writes until all is out. Accepted sockets block, so a peer that does not
// read holds up send and with it the whole server.
bool send_all(int fd, const std::string &b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    off += (size_t)n;
  }
  return true;
}

// A payload of 4 bytes gives the length 5 and 9 bytes on the wire.
std::string frame(uint8_t type, const std::string &payload) { return u32((uint32_t)payload.size() + 1) + (char)type + payload; }

void drop(int fd);

void hubs_of_fd_gone(int fd) {
  for (size_t i = 0; i < hubs.size();)
    if (hubs[i].fd == fd) {
      log_line("hub %#llx dropped with its listing connection", (unsigned long long)hubs[i].id);
      hubs.erase(hubs.begin() + (long)i);
    } else {
      i++;
    }
}

void drop(int fd) {
  auto it = conns.find(fd);
  if (it == conns.end()) return;
  // Copied before the erase; the entry is gone by the time the other end is dropped. That order
  // also ends the recursion, as the partner's own call back to this fd finds nothing.
  int partner = it->second.partner;
  hubs_of_fd_gone(fd);
  for (auto it2 = relays.begin(); it2 != relays.end();)
    if (it2->second.end[0].fd == fd || it2->second.end[1].fd == fd) it2 = relays.erase(it2);
    else ++it2;
  close(fd);
  conns.erase(it);
  if (partner >= 0) drop(partner);
}

// The reply to one request, through the fault switches of its type. False: the connection is closed.
uint64_t now_ms();
bool answer(conn &c, int type, const std::string &reply) {
  fault &f = opt.faults[type];
  if (f.slow) {
    // Only stored here: the main loop sends it byte by byte, the first in the same pass, so the
    // connection must stay open.
    c.slow_out = reply;
    c.slow_next_ms = now_ms();
    c.r = R_SILENT;
    return true;
  }
  if (f.partial) {
    // Half of a 9-byte refusal is 4 bytes: the length field and nothing after it.
    std::string b = reply.substr(0, reply.size() / 2);
    send_all(c.fd, b);
    return false;
  }
  return send_all(c.fd, reply);
}

std::string hubs_reply(const std::vector<const hub *> &list, bool oversize) {
  std::string p = u32(oversize ? (uint32_t)list.size() + 1000 : (uint32_t)list.size());
  for (const hub *h : list) {
    // An entry is 8 + 2 + 8 + 1152 = 1170 bytes with codes and 1160 without, and the frame type
    // tells the client which; a hub without a code sends 8 zeros.
    p += u64(h->id);
    if (!opt.no_codes) {
      uint16_t v = (uint16_t)opt.version;
      p += std::string((const char *)&v, 2);
      p += h->code.empty() ? std::string(8, 0) : h->code;
    }
    p += h->info;
  }
  return frame(opt.no_codes ? T_HUBS : T_HUBS_CODED, p);
}

bool header_ok(const std::string &p) {
  return p.size() >= k_hdr && memcmp(p.data(), "VRNS", 4) == 0 && p[4] == 1 && p[5] == 0;
}

hub *hub_by_id(uint64_t id) {
  for (hub &h : hubs)
    if (h.id == id) return &h;
  return nullptr;
}

// An install as its friends requests tell it: friend id (from its secret, with the build's salt), the
// friends it lists, its presence and hub code, its hunter name and the players it removed.
struct install {
  std::vector<std::string> friends, removed;
  uint8_t presence = 0;
  std::string code, name;
  uint64_t seen_ms = 0;
};
// Keyed by friend id. Entries are not removed; one that has not asked for 90 seconds merely stops
// counting as online.
std::map<std::string, install> installs;

std::string friend_id_of(const std::string &secret) {
  std::string salted = std::string(VORN_FRIEND_SALT) + secret;
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256((const uint8_t *)salted.data(), salted.size(), d);
  return std::string((const char *)d, 10);
}

bool lists(const install &i, const std::string &id) {
  for (const std::string &f : i.friends)
    if (f == id) return true;
  return false;
}

// The answer to one friends request: presence of the friends that list this install too, requests of
// the installs that list it while it does not list them, and the installs that removed it.
bool friends_request(conn &c, const std::string &body) {
  // 32 bytes of secret, 1 of presence, 8 of hub code and 1 for the friend count make the smallest
  // request, 42 bytes. The ids follow at 42, so with 2 friends the name's length byte is at 62.
  if (body.size() < 32 + 1 + 8 + 1) return false;
  std::string me = friend_id_of(body.substr(0, 32));
  install &i = installs[me];
  i.presence = (uint8_t)body[32];
  i.code = body.substr(33, 8);
  size_t n = (uint8_t)body[41], at = 42;
  if (n > 64 || at + 10 * n > body.size()) return false;
  i.friends.clear();
  for (size_t k = 0; k < n; k++) i.friends.push_back(body.substr(at + 10 * k, 10));
  at += 10 * n;
  i.name.clear();
  i.removed.clear();
  // The name and the list of removed players are optional tails; a request that ends before either
  // counts as having none.
  if (at < body.size()) {
    size_t l = (uint8_t)body[at++];
    if (l > 32 || at + l > body.size()) return false;
    i.name = body.substr(at, l);
    at += l;
  }
  if (at < body.size()) {
    size_t m = (uint8_t)body[at++];
    if (at + 10 * m > body.size()) return false;
    for (size_t k = 0; k < m; k++) i.removed.push_back(body.substr(at + 10 * k, 10));
  }
  i.seen_ms = now_ms();
  std::string presence, requests, removals;
  int np = 0, nr = 0, nx = 0;
  for (const std::string &f : i.friends) {
    auto it = installs.find(f);
    // A friend shows as online only if it is known, lists this install in return and asked within
    // the last 90 seconds.
    if (it == installs.end() || !lists(it->second, me) || now_ms() - it->second.seen_ms > 90000) continue;
    uint8_t state = it->second.presence == 1 ? 1 : it->second.presence == 2 ? 2 : 3;
    presence += f + (char)state + (it->second.code.size() == 8 ? it->second.code : std::string(8, 0));
    np++;
  }
  for (auto &[id, other] : installs) {
    if (id == me) continue;
    // One-sided listing is a request. The limit of 255 is what the count byte in the reply can
    // hold; np needs none, as n is at most 64.
    if (lists(other, me) && !lists(i, id) && nr < 255) {
      requests += id + (char)other.name.size() + other.name;
      nr++;
    }
    for (const std::string &r : other.removed)
      if (r == me && nx < 255) {
        removals += id;
        nx++;
      }
  }
  log_line("%s FRIENDS: %zu friend(s), %d online, %d request(s), %d removal(s)", c.peer.c_str(), n, np, nr, nx);
  return answer(c, T_FRIENDS, frame(T_FRIENDS_STATE, std::string(1, (char)np) + presence + std::string(1, (char)nr) +
                                                         requests + std::string(1, (char)nx) + removals)) &&
         false;
}

// One request on a new connection, or a frame on a listing connection. False: close the connection.
bool request(conn &c, int type, const std::string &p) {
  if (type < 1 || type > 8) {
    log_line("%s: unknown type %d", c.peer.c_str(), type);
    return false;
  }
  // The order from here matters: role, then faults, then ALIVE and UPDATE, which carry no header,
  // then the header, then the types that need one. A fault therefore acts even on a request with a
  // bad header.
  fault &f = opt.faults[type];
  // A listing connection takes nothing but updates and keep-alives; anything else closes it and so
  // takes its hub off the list.
  if (c.r == R_LISTING && type != T_UPDATE && type != T_ALIVE) return false;
  if (opt.old && (type == T_FIND || type == T_FRIENDS)) {
    log_line("%s %s: closed (old server)", c.peer.c_str(), type_name(type));
    return false;
  }
  if (f.close_at_once) {
    log_line("%s %s: closed at once", c.peer.c_str(), type_name(type));
    return false;
  }
  if (f.silent) {
    log_line("%s %s: silent", c.peer.c_str(), type_name(type));
    if (c.r == R_NEW) c.r = R_SILENT;
    return true;
  }
  if (f.refuse_reason && f.refuse_count != 0) {
    if (f.refuse_count > 0) f.refuse_count--;
    log_line("%s %s: refused %d", c.peer.c_str(), type_name(type), f.refuse_reason);
    return answer(c, type, frame(T_REFUSED, u32((uint32_t)f.refuse_reason))) && c.r == R_LISTING;
  }
  if (type == T_ALIVE) {
    log_line("%s ALIVE", c.peer.c_str());
    return answer(c, type, frame(T_ALIVE, ""));
  }
  if (type == T_UPDATE) {
    for (hub &h : hubs)
      if (h.fd == c.fd && p.size() >= k_info) h.info = p.substr(0, k_info);
    log_line("%s UPDATE", c.peer.c_str());
    return true;
  }
  if (!header_ok(p)) {
    log_line("%s %s: bad header", c.peer.c_str(), type_name(type));
    answer(c, type, frame(T_REFUSED, u32(4)));
    return false;
  }
  std::string key = p.substr(8, 16), body = p.substr(k_hdr);
  switch (type) {
    case T_LIST: {
      std::vector<const hub *> list;
      for (const hub &h : hubs)
        if (h.key == key) list.push_back(&h);
      log_line("%s LIST: %zu hub(s)", c.peer.c_str(), list.size());
      answer(c, type, hubs_reply(list, f.oversize));
      return f.slow;
    }
    case T_FIND: {
      std::vector<const hub *> list;
      // Looks through the hubs of every key, since a code names a hub by itself. Codes in hubs are
      // empty or 8 characters, so a shorter one finds nothing.
      std::string code = body.substr(0, 8);
      for (const hub &h : hubs)
        if (!h.code.empty() && h.code == code) list.push_back(&h);
      log_line("%s FIND: %zu hub(s)", c.peer.c_str(), list.size());
      answer(c, type, hubs_reply(list, f.oversize));
      return f.slow;
    }
    case T_HOST: {
      if (body.size() < k_info) return false;
      // The code is optional: a body of 1152 bytes has none, one of 1160 or more has it right
      // behind the info.
      std::string code = body.size() >= k_info + 8 ? body.substr(k_info, 8) : "";
      if (!code.empty() && opt.no_codes) {
        log_line("%s HOST: refused 5 (no codes)", c.peer.c_str());
        answer(c, type, frame(T_REFUSED, u32(5)));
        return false;
      }
      for (const hub &h : hubs)
        if (!code.empty() && h.code == code) {
          log_line("%s HOST: refused 6 (code taken)", c.peer.c_str());
          answer(c, type, frame(T_REFUSED, u32(6)));
          return false;
        }
      hub h{next_hub_id++, c.fd, key, code, body.substr(0, k_info)};
      hubs.push_back(h);
      c.r = R_LISTING;
      log_line("%s HOST: hub %#llx listed%s", c.peer.c_str(), (unsigned long long)h.id, code.empty() ? "" : " with a code");
      return answer(c, type, frame(T_HOSTED, u64(h.id)));
    }
    case T_JOIN: {
      if (body.size() < 8) return false;
      hub *h = hub_by_id(rd64(body.data()));
      // The code is compared only if the joiner sent one and the hub has one; a joiner with just
      // the id is let through.
      if (!h || (body.size() >= 16 && !h->code.empty() && body.substr(8, 8) != h->code)) {
        log_line("%s JOIN: refused 1 (no such hub)", c.peer.c_str());
        answer(c, type, frame(T_REFUSED, u32(1)));
        return false;
      }
      // Nothing is sent to the joiner yet. It hears T_LINKED from the ATTACH, or refusal 2 from
      // the main loop after 10 seconds.
      c.r = R_WAITING;
      c.hub_id = h->id;
      c.token = random_bytes(8);
      c.deadline_ms = now_ms() + 10000;
      log_line("%s JOIN: hub %#llx called %d time(s)", c.peer.c_str(), (unsigned long long)h->id, opt.calls);
      std::string calls = frame(T_CALL, c.token);
      // The first call carries the real token. With --calls 3 two more go out with tokens no
      // joiner has, in the same write.
      for (int i = 1; i < opt.calls; i++) {
        std::string token = random_bytes(8);
        flood_tokens.push_back(token);
        calls += frame(T_CALL, token);
      }
      send_all(h->fd, calls);
      return true;
    }
    case T_ATTACH: {
      std::string token = body.substr(0, 8);
      for (auto &[fd, w] : conns)
        if (w.r == R_WAITING && w.token == token) {
          uint32_t id = (uint32_t)next_relay++;
          relay &r = relays[id];
          r.id = id;
          r.pair = random_bytes(8);
          r.linked_ms = now_ms();
          // Each end gets a token of its own, host first, so that udp_one can tell from a datagram
          // alone who sent it; the pair token is the same for both.
          r.end[0].fd = c.fd, r.end[0].token = random_bytes(8);
          r.end[1].fd = fd, r.end[1].token = random_bytes(8);
          log_line("%s ATTACH: relay %u linked", c.peer.c_str(), id);
          if (!answer(c, type, frame(T_LINKED, u32(id) + r.end[0].token)) ||
              !send_all(w.fd, frame(T_LINKED, u32(id) + r.end[1].token)))
            return false;
          // Set after both T_LINKED frames are out, and before main reads again, so no piped bytes
          // can come ahead of them.
          c.r = w.r = R_PIPE;
          c.partner = fd;
          w.partner = c.fd;
          w.token.clear();
          return true;
        }
      for (const std::string &t : flood_tokens)
        if (t == token) {
          // A flood's answers are held until they give up.
          log_line("%s ATTACH: held", c.peer.c_str());
          c.r = R_SILENT;
          return true;
        }
      log_line("%s ATTACH: no such call", c.peer.c_str());
      answer(c, type, frame(T_REFUSED, u32(1)));
      return false;
    }
    case T_FRIENDS: return friends_request(c, body);
    default:
      log_line("%s %s: not served", c.peer.c_str(), type_name(type));
      return false;
  }
}

// Takes the whole frames out of a connection's input; false: close it.
bool frames(conn &c) {
  while (c.r != R_PIPE) {
    // Four bytes of length and the type are the least that make a frame; an incomplete one stays
    // in c.in until more arrives.
    if (c.in.size() < 5) return true;
    uint32_t len = rd32(c.in.data());
    if (len < 1 || len > k_frame_max) return false;
    if (c.in.size() < 4 + (size_t)len) return true;
    int type = (uint8_t)c.in[4];
    std::string payload = c.in.substr(5, len - 1);
    c.in.erase(0, 4 + (size_t)len);
    if (!request(c, type, payload)) return false;
  }
  // Bytes after the frame that linked the pair go on to the other end.
  if (!c.in.empty()) {
    auto it = conns.find(c.partner);
    if (it == conns.end() || !send_all(it->second.fd, c.in)) return false;
    c.in.clear();
  }
  return true;
}

void accept_one(int listener) {
  sockaddr_in a = {};
  socklen_t al = sizeof a;
  int fd = accept4(listener, (sockaddr *)&a, &al, SOCK_CLOEXEC);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  conn c;
  c.fd = fd;
  char ip[16];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  c.peer = std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
  conns[fd] = c;
}

// One datagram on the UDP side: a relay prefix alone registers its sender as that end; behind a prefix,
// an address query is answered once both ends asked, anything else goes on without the prefix to the
// other end's address. Whatever names no relay end is dropped.
void udp_one(int u) {
  static char b[70000];
  sockaddr_in from = {};
  socklen_t fl = sizeof from;
  ssize_t n = recvfrom(u, b, sizeof b, 0, (sockaddr *)&from, &fl);
  if (n < 0) return;
  relay *r = nullptr;
  int e = -1;
  // The prefix is 16 bytes: the tag, the relay id at 4 and the end's token at 8.
  if (n >= 16 && memcmp(b, "VRNR", 4) == 0) {
    auto it = relays.find(rd32(b + 4));
    if (it != relays.end())
      for (int k = 0; k < 2; k++)
        if (memcmp(it->second.end[k].token.data(), b + 8, 8) == 0) r = &it->second, e = k;
  }
  if (!r) {
    counts.dropped++;
    return;
  }
  relay_end &me = r->end[e], &other = r->end[1 - e];
  // Refreshed by every datagram with a matching prefix, so the relay follows an end whose address
  // changes.
  me.addr = from;
  me.known = true;
  if (n == 16) {
    counts.registered++;
  } else if (n == 32 && memcmp(b + 16, "VRNQ", 4) == 0) {
    counts.queries++;
    me.queried = true;
    // The end that asks first gets no answer now; it must ask again once the other has asked.
    if (!other.known || !other.queried) return;
    uint16_t port = other.addr.sin_port;
    if (opt.move_peer_s >= 0 && now_ms() - r->linked_ms >= (uint64_t)opt.move_peer_s * 1000)
      port = htons((uint16_t)(ntohs(port) + 1));
    // 4 for the tag, 4 id, 8 token, 4 address, 2 port, 2 zeros and 8 pair token make 32 bytes.
    std::string p = "VRNP" + u32(r->id) + me.token + std::string((const char *)&other.addr.sin_addr, 4) +
                    std::string((const char *)&port, 2) + std::string(2, 0) + r->pair;
    sendto(u, p.data(), p.size(), 0, (const sockaddr *)&from, sizeof from);
    counts.answers++;
  } else if (other.known) {
    sendto(u, b + 16, (size_t)n - 16, 0, (const sockaddr *)&other.addr, sizeof other.addr);
    counts.forwarded++;
  } else {
    counts.dropped++;
  }
}

void usage(FILE *to) {
  fputs("usage: vorn_test_hub [--port N] [--bind ADDRESS] [--no-codes] [--old] [--calls N] [--link-version N]\n"
        "                     [--refuse TYPE:REASON[:COUNT]] [--silent TYPE] [--close TYPE] [--partial TYPE]\n"
        "                     [--oversize TYPE] [--slow TYPE] [--move-peer SECONDS]\n"
        "A hub server for the tests: TYPE is a request number (1-8). Listens on 127.0.0.1 unless --bind says,\n"
        "over TCP and UDP. --move-peer: address answers name the other end's port + 1 from SECONDS after a\n"
        "pair links. SIGUSR1 logs the counts of the UDP side.\n",
        to);
}

// Takes the whole string or nothing: an empty one, text after the digits, overflow or a value
// outside lo to hi gives false and leaves *out as it was.
bool number(const char *s, int lo, int hi, int *out) {
  char *end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (!*s || *end || errno || v < lo || v > hi) return false;
  *out = (int)v;
  return true;
}

bool parse(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Steps i on to the switch's value, so the loop doesn't read it as a switch; null when the
    // command line ends here.
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    int t = 0;
    const char *v = nullptr;
    if (a == "--no-codes") opt.no_codes = true;
    else if (a == "--old") opt.old = true;
    else if (a == "--port") {
      if (!(v = value()) || !number(v, 1, 65535, &opt.port)) return false;
    } else if (a == "--bind") {
      if (!(v = value())) return false;
      opt.bind = v;
    } else if (a == "--calls") {
      if (!(v = value()) || !number(v, 1, 100, &opt.calls)) return false;
    } else if (a == "--move-peer") {
      if (!(v = value()) || !number(v, 0, 100000, &opt.move_peer_s)) return false;
    } else if (a == "--link-version") {
      if (!(v = value()) || !number(v, 0, 65535, &opt.version)) return false;
    } else if (a == "--refuse") {
      if (!(v = value())) return false;
      int reason = 0, count = -1;
      char type_s[16] = "", reason_s[16] = "", count_s[16] = "";
      // Two of the three parts must be there: 4:2 refuses every JOIN with reason 2, 4:2:1 only the
      // first. Each width of 15 leaves room for the closing zero.
      if (sscanf(v, "%15[0-9]:%15[0-9]:%15[0-9]", type_s, reason_s, count_s) < 2) return false;
      if (!number(type_s, 1, 8, &t) || !number(reason_s, 1, 1000, &reason)) return false;
      if (count_s[0] && !number(count_s, 0, 1000000, &count)) return false;
      opt.faults[t].refuse_reason = reason;
      opt.faults[t].refuse_count = count;
    } else if (a == "--silent" || a == "--close" || a == "--partial" || a == "--oversize" || a == "--slow") {
      if (!(v = value()) || !number(v, 1, 8, &t)) return false;
      fault &f = opt.faults[t];
      (a == "--silent"  ? f.silent
       : a == "--close" ? f.close_at_once
       : a == "--partial" ? f.partial
       : a == "--slow"    ? f.slow
                          : f.oversize) = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    }
  if (!parse(argc, argv)) {
    usage(stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)opt.port);
  if (inet_pton(AF_INET, opt.bind.c_str(), &a.sin_addr) != 1) {
    fprintf(stderr, "vorn_test_hub: not an IPv4 address: %s\n", opt.bind.c_str());
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, (sockaddr *)&a, sizeof a) != 0 || listen(listener, 64) != 0) {
    fprintf(stderr, "vorn_test_hub: can't listen on %s:%d: %s\n", opt.bind.c_str(), opt.port, strerror(errno));
    return 1;
  }
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp < 0 || bind(udp, (sockaddr *)&a, sizeof a) != 0) {
    fprintf(stderr, "vorn_test_hub: can't bind UDP %s:%d: %s\n", opt.bind.c_str(), opt.port, strerror(errno));
    return 1;
  }
  struct sigaction sa = {};
  sa.sa_handler = [](int) { counts_wanted = 1; };
  sigaction(SIGUSR1, &sa, nullptr);
  // Written only after both sockets are bound, because hub_start takes this text as the sign that
  // the server is up.
  log_line("listening on %s:%d", opt.bind.c_str(), opt.port);
  static char buf[65536];
  for (;;) {
    std::vector<pollfd> fds = {{listener, POLLIN, 0}, {udp, POLLIN, 0}};
    for (auto &[fd, c] : conns) fds.push_back({fd, POLLIN, 0});
    // The 100 ms limit keeps slow replies and join deadlines running without input. If a signal
    // interrupts the call, revents are still 0 and the pass does only the signal's log line and
    // the timed work.
    poll(fds.data(), fds.size(), 100);
    if (counts_wanted) {
      counts_wanted = 0;
      log_line("udp: registered %u, forwarded %u, queries %u, answers %u, dropped %u", counts.registered,
               counts.forwarded, counts.queries, counts.answers, counts.dropped);
    }
    if (fds[0].revents & POLLIN) accept_one(listener);
    if (fds[1].revents & POLLIN) udp_one(udp);
    for (size_t i = 2; i < fds.size(); i++) {
      if (!fds[i].revents) continue;
      // Looked up again because an earlier turn of this loop may have dropped this connection as
      // another's partner.
      auto it = conns.find(fds[i].fd);
      if (it == conns.end()) continue;
      conn &c = it->second;
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        drop(c.fd);
        continue;
      }
      if (c.r == R_PIPE) {
        auto p = conns.find(c.partner);
        if (p == conns.end() || !send_all(p->second.fd, std::string(buf, (size_t)n))) drop(c.fd);
        continue;
      }
      c.in.append(buf, (size_t)n);
      if (!frames(c)) drop(c.fd);
    }
    uint64_t now = now_ms();
    for (auto &[fd, c] : conns)
      if (!c.slow_out.empty() && now >= c.slow_next_ms) {
        send(fd, c.slow_out.data(), 1, MSG_NOSIGNAL);
        c.slow_out.erase(0, 1);
        c.slow_next_ms = now + 1000;
      }
    // A joiner whose host never attached hears that the host did not answer.
    std::vector<int> late;
    // Collected first, since drop erases from conns and would break the running loop.
    for (auto &[fd, c] : conns)
      if (c.r == R_WAITING && now >= c.deadline_ms) late.push_back(fd);
    for (int fd : late) {
      log_line("%s JOIN: refused 2 (the host did not attach)", conns[fd].peer.c_str());
      send_all(fd, frame(T_REFUSED, u32(2)));
      drop(fd);
    }
  }
}
