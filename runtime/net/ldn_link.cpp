// The link protocol's frames, the LAN search datagrams and the search the game's Scan runs: Join
// addresses asked by a search hello, the LAN asked by broadcast, then the filter into `found` and the
// game's array.
#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/hub_internal.h"
#include "net/ldn_internal.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/ryuldn_client.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

// Moves length-prefixed frames over stream sockets, packs and checks LAN reply datagrams, and
// gathers the networks one game search can see. `ldn_search` runs the steps in turn under
// `scan_mu`, each appending to `cand` and returning the new count. The session-code hub has to go
// in first, because the twin removal compares against slot 0. The candidates that pass the sanity
// check and the game's filter are then copied to `found`, and to guest memory as far as there is
// room. Failed transfers leave their reason in per-thread variables.
thread_local char io_fail[64];
// 1 after the other end closed in an orderly way, 0 after a socket error or a bad frame. A
// successful transfer leaves it untouched, so it means something only right after a failure.
thread_local int io_hung_up;

// Each thread has one buffer, so a received payload must be used or copied before the same thread
// fills the buffer again.
uint8_t *frame_buffer() {
  static thread_local uint8_t buffer[FRAME_MAX_PAYLOAD];
  return buffer;
}

static void io_error(const char *prefix, int err) {
  io_hung_up = 0;
  const char *what = err == EAGAIN || err == EWOULDBLOCK ? "nothing came in time"
                     : err == EPIPE || err == ECONNRESET ? "connection reset"
                                                         : "socket error";
  snprintf(io_fail, sizeof io_fail, "%s%s (error %d)", prefix, what, err);
}

// Reports a failed or ended transfer in io_fail; true when n is a count of bytes moved.
static bool transfer_ok(ssize_t n, bool sending) {
  if (n > 0) return true;
  // A receive of 0 bytes is the end of the stream, not an error, and errno says nothing about it.
  if (n == 0) {
    io_hung_up = 1;
    snprintf(io_fail, sizeof io_fail, "the other end hung up");
  } else {
    io_error(sending ? "sending: " : "", errno);
  }
  return false;
}

// Receives len bytes whole, through partial transfers; false with io_fail set.
static bool recv_all(int sock, void *data, unsigned len) {
  uint8_t *p = (uint8_t *)data;
  while (len) {
    ssize_t n = recv(sock, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (!transfer_ok(n, false)) return false;
    p += n, len -= (unsigned)n;
  }
  return true;
}

// One frame goes out in one system call, header and both parts gathered: each call is a segment and a
// wake-up at the other end.
bool frame_send(int sock, int type, const void *a, unsigned len_a, const void *b, unsigned len_b) {
  uint8_t head[5];
  // The length counts the type byte and both parts but not its own four bytes: parts of 10 and 20
  // bytes give 31, and 35 bytes go out.
  wr32(head, 1 + len_a + len_b);
  head[4] = (uint8_t)type;
  iovec parts[3] = {{head, 5}, {(void *)a, len_a}, {(void *)b, len_b}};
  iovec *at = parts;
  size_t count = 3;
  while (count) {
    msghdr m = {};
    m.msg_iov = at;
    m.msg_iovlen = count;
    // MSG_NOSIGNAL turns a closed connection into EPIPE, where SIGPIPE would by default end the
    // process.
    ssize_t n = sendmsg(sock, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (!transfer_ok(n, true)) return false;
    // A partial send continues where it stopped. With parts of 5, 10 and 20 bytes and 8 sent, the
    // header is used up, 3 bytes remain in `left`, and the next call starts 3 bytes into the
    // second part with 7 to go. Empty parts are stepped over as well, so the loop ends when
    // `count` reaches 0.
    size_t left = (size_t)n;
    while (count && left >= at->iov_len) left -= at->iov_len, at++, count--;
    if (count) at->iov_base = (uint8_t *)at->iov_base + left, at->iov_len -= left;
  }
  return true;
}

// Returns the payload's size without the type byte, so 0 is a valid frame with no payload and -1
// is a failure. `payload` must have room for FRAME_MAX_PAYLOAD bytes.
int frame_recv(int sock, uint8_t *type, void *payload) {
  uint8_t head[4];
  if (!recv_all(sock, head, 4)) return -1;
  uint32_t length = rd32(head);
  // Checked before anything is read into `payload`: 0 would leave no type byte, and a larger value
  // would run past the buffer.
  if (length < 1 || length > FRAME_MAX_PAYLOAD + 1) {
    io_hung_up = 0;
    snprintf(io_fail, sizeof io_fail, "a bad frame (size %u)", length);
    return -1;
  }
  if (!recv_all(sock, type, 1)) return -1;
  if (length > 1 && !recv_all(sock, payload, length - 1)) return -1;
  return (int)length - 1;
}

// ---- LAN datagrams ----
void lan_reply_build(uint8_t *out, uint16_t version, uint16_t port, const uint8_t *info) {
  memcpy(out, "VRNL", 4);
  wr16(out + 4, version);
  wr16(out + 6, port);
  memcpy(out + 8, info, INFO_SIZE);
}

// Longer datagrams are accepted and their tail ignored. `info` and `host` are written only once
// the length, the tag and the version have passed.
bool lan_reply_take(const uint8_t *data, size_t len, const sockaddr_in *from, uint8_t *info, sockaddr_in *host) {
  if (len < LAN_REPLY_SIZE || memcmp(data, "VRNL", 4) != 0) return false;
  uint16_t version = rd16(data + 4);
  if (version != 3 && version != 4) return false;
  memcpy(info, data + 8, INFO_SIZE);
  *host = *from;
  // The host's address is the datagram's sender, but its port comes from the message: the reply's
  // own source port belongs to the datagram socket, not to the port the host announces.
  host->sin_port = htons(rd16(data + 6));
  return true;
}

// ---- The search ----
namespace {
struct candidate {
  uint8_t info[INFO_SIZE];
  sockaddr_in addr;
  uint64_t hub_id;
  uint16_t link_version;
  char code[9];
  // `ryu_source` is the server's index plus one, so that 0 can mean the network did not come from
  // a RyuLDN server.
  uint32_t ryu_source, room;
};
// Shared by all the steps and guarded by `scan_mu`. Slots are reused from search to search, so
// each step clears a slot before filling it.
candidate cand[FOUND_MAX];
pthread_mutex_t scan_mu = PTHREAD_MUTEX_INITIALIZER;  // the game scans from one thread; this keeps it so
// The last logged result, so that repeated searches with the same outcome log one line. The -1
// values make the first search log.
int last_found = -1, last_listed = -1, last_max = -1;

bool same_bssid(const uint8_t *a, const uint8_t *b) { return memcmp(a + NI_BSSID, b + NI_BSSID, 6) == 0; }

// Whether a network found at index `from` onwards already has this BSSID.
bool seen_since(int from, int n, const uint8_t *info) {
  for (int i = from; i < n; i++)
    if (same_bssid(cand[i].info, info)) return true;
  return false;
}

// Returns the new count, or `n` unchanged when the table is full. A null `addr` leaves the address
// zeroed.
int add(int n, const uint8_t *info, const sockaddr_in *addr) {
  if (n >= (int)FOUND_MAX) return n;
  candidate &c = cand[n];
  memset(&c, 0, sizeof c);
  memcpy(c.info, info, INFO_SIZE);
  if (addr) c.addr = *addr;
  c.link_version = 3;
  return n + 1;
}

// Step 3 and 4: each Join address is asked with a search hello.
int search_join(int n, int *direct) {
  char join[256];
  config_live_ldn_join(join, sizeof join);
  int port = config_live_ldn_port();
  sockaddr_in addrs[LDN_MAX_JOIN];
  int naddr = 0;
  char *save = nullptr;
  // Runs of separators count as one, so "a, b;;c" gives three words. A name that does not resolve
  // takes no slot in `addrs`.
  for (char *word = strtok_r(join, ", ;", &save); word; word = strtok_r(nullptr, ", ;", &save)) {
    if (naddr >= (int)LDN_MAX_JOIN) break;
    if (!resolve_host(word, port, &addrs[naddr])) {
      char shown[256];
      wire_text(shown, word, 255);
      log_printf("[ldn] Join address \"%s\" not found\n", shown);
      continue;
    }
    naddr++;
  }
  uint8_t hello[HELLO_SIZE] = {'V', 'R', 'N', 'L', 3, 0, 1};
  wr16(hello + 8, L.version);
  memcpy(hello + 10, L.mac, 6);
  uint8_t *buf = frame_buffer();
  // `direct` is carried on into the LAN step, so both steps together add at most 16 networks.
  for (int i = 0; i < naddr && *direct < 16; i++) {
    int s = connect_to(&addrs[i], 1500);
    if (s < 0) continue;
    // Limits each receive to 1.5 s, so that a host which accepts but never answers cannot hold up
    // the search.
    timeval tv = {1, 500000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t type = 0;
    int len = frame_send(s, LINK_HELLO, hello, sizeof hello, nullptr, 0) ? frame_recv(s, &type, buf) : -1;
    close(s);
    if (len >= (int)INFO_SIZE && type == LINK_INFO && n < (int)FOUND_MAX) {
      n = add(n, buf, &addrs[i]);
      ++*direct;
    }
  }
  return n;
}

// Step 5: the LAN, by broadcast and to this computer, for 400 ms.
int search_lan(int n, int first, int *direct) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return n;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  uint8_t query[LAN_QUERY_SIZE] = {'V', 'R', 'N', 'L', 3, 0, 0, 0};
  uint16_t port = (uint16_t)config_live_ldn_port();
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  sendto(s, query, sizeof query, 0, (const sockaddr *)&to, sizeof to);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(s, query, sizeof query, 0, (const sockaddr *)&to, sizeof to);
  uint64_t end = plat_now_ns() + 400000000ull;
  static thread_local uint8_t datagram[2048];
  static thread_local uint8_t info[INFO_SIZE];
  while (*direct < 16) {
    uint64_t now = plat_now_ns();
    if (now >= end) break;
    // The wait shrinks to what is left of the 400 ms, so stray or repeated replies cannot prolong
    // the search. With 250,000,000 ns left, select gets 0 s and 250,000 µs.
    uint64_t left = end - now;
    timeval tv = {(time_t)(left / 1000000000ull), (suseconds_t)(left % 1000000000ull / 1000)};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    if (select(s + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    sockaddr_in from = {};
    socklen_t flen = sizeof from;
    ssize_t len = recvfrom(s, datagram, sizeof datagram, 0, (sockaddr *)&from, &flen);
    sockaddr_in host;
    if (len <= 0 || !lan_reply_take(datagram, (size_t)len, &from, info, &host)) continue;
    // Looking from `first` leaves out the session-code hub. Its own LAN reply is therefore added
    // here and taken out later by `drop_code_hub_twins`.
    if (seen_since(first, n, info) || n >= (int)FOUND_MAX) continue;
    n = add(n, info, &host);
    ++*direct;
  }
  close(s);
  return n;
}

// Step 1: the hub server's list is asked for on a thread of its own while the other steps run.
bool s_told_earlier;
hub_scan_request *hub_list_request() {
  // At most one list request is under way at a time, so a server that does not answer cannot pile
  // up threads. The notice is logged once until a request can be tried again.
  if (scan_lists_out.load() >= 1) {
    if (!s_told_earlier) {
      log_printf("[ldn] the hub server's list from an earlier search has not come: only LAN / Join hubs are "
                 "searched\n");
      s_told_earlier = true;
    }
    return nullptr;
  }
  s_told_earlier = false;
  char server[256];
  hub_server_name(server, sizeof server);
  if (!server[0]) return nullptr;
  hub_scan_request *q = (hub_scan_request *)calloc(1, sizeof *q);
  if (!q) return nullptr;
  snprintf(q->list.server, sizeof q->list.server, "%s", server);
  pthread_mutex_init(&q->mu, nullptr);
  pthread_cond_init(&q->cv, nullptr);
  // One reference is for this search and one for the thread, so whichever finishes last can free
  // the request after a timed-out wait.
  q->refs = 2;
  scan_lists_out.fetch_add(1);
  if (!spawn(lobby_list_thread, q)) {
    // No thread shares the request here, so it is taken apart directly instead of through its
    // reference count.
    scan_lists_out.fetch_sub(1);
    pthread_mutex_destroy(&q->mu);
    pthread_cond_destroy(&q->cv);
    free(q);
    return nullptr;
  }
  return q;
}

// Step 2: the hub a session code look-up found.
int search_code_hub(int n) {
  static thread_local invite_hub hub;
  if (!invite_found_hub(&hub)) return n;
  // There is no bounds check: the search calls this with an empty table.
  candidate &c = cand[n];
  memset(&c, 0, sizeof c);
  memcpy(c.info, hub.info, INFO_SIZE);
  c.addr = hub.server_addr;
  c.hub_id = hub.hub_id;
  c.link_version = hub.version;
  memcpy(c.code, hub.code, 9);
  return n + 1;
}

// Step 6: the code hub is listed once, first.
int drop_code_hub_twins(int n) {
  // Slot 0 is kept and later entries close up over the gaps. With BSSIDs A, B, A, C, B stays, the
  // second A is skipped, C moves to slot 2 and the count is 3.
  int kept = 1;
  for (int i = 1; i < n; i++)
    if (!same_bssid(cand[i].info, cand[0].info)) {
      if (kept != i) memcpy(&cand[kept], &cand[i], sizeof cand[i]);
      kept++;
    }
  return kept;
}

// Step 7: the hub server's list, waited for until 4 s from now; the listed count for the summary.
int search_hub_list(hub_scan_request *q, int n, int *n_out) {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  // pthread_cond_timedwait takes an absolute time, so waking early does not restart the 4 s.
  until.tv_sec += 4;
  pthread_mutex_lock(&q->mu);
  while (!q->done)
    if (pthread_cond_timedwait(&q->cv, &q->mu, &until) == ETIMEDOUT) break;
  // Read again under the lock, so a list that arrives just as the wait times out is still used.
  bool done = q->done;
  pthread_mutex_unlock(&q->mu);
  int listed = 0;
  if (!done) {
    log_printf("[ldn] hub server %s: no list after %d s: only LAN / Join hubs are given to the game this time\n",
               q->list.server, 4);
  } else {
    const hub_list &l = q->list;
    for (int i = 0; i < l.count && n < (int)FOUND_MAX; i++) {
      if (seen_since(0, n, l.infos[i])) continue;
      candidate &c = cand[n++];
      memset(&c, 0, sizeof c);
      memcpy(c.info, l.infos[i], INFO_SIZE);
      c.addr = l.server_addr;
      c.hub_id = l.ids[i];
      c.link_version = l.versions[i];
      memcpy(c.code, l.codes[i], 9);
    }
    // Counts what the server listed, including the entries skipped above as already seen.
    listed = l.state == HUB_OK ? l.count : 0;
  }
  // Gives up the search's reference on both paths. `q` and `l` must not be used after this.
  hub_scan_release(q);
  *n_out = n;
  return listed;
}

// Step 8: the lobbies of the configured RyuLDN servers.
int search_ryu(int n, const uint8_t *filter) {
  if (n >= (int)FOUND_MAX || ryu_server_count() <= 0) return n;
  static uint8_t infos[FOUND_MAX][INFO_SIZE];
  int servers[FOUND_MAX];
  int got = ryu_scan(filter, infos[0], servers, (int)FOUND_MAX - n);
  for (int i = 0; i < got; i++) {
    n = add(n, infos[i], nullptr);
    cand[n - 1].ryu_source = (uint32_t)servers[i] + 1;
  }
  return n;
}

// Step 9: the hubs of the room, by a room scan.
int search_room(int n) {
  static uint8_t hubs[FOUND_MAX][INFO_SIZE];
  int got = room_search(hubs, (int)FOUND_MAX - n);
  for (int i = 0; i < got; i++) {
    candidate &c = cand[n++];
    memset(&c, 0, sizeof c);
    memcpy(c.info, hubs[i], INFO_SIZE);
    c.room = 1;
  }
  return n;
}

// Each flag bit switches on one comparison, and all that are on must match. Flags of 9 (1 and 8)
// compare only the intent and the BSSID; flags of 0 let everything through.
bool filter_passes(const uint8_t *info, const uint8_t *filter) {
  uint32_t flags = rd32(filter + SF_FLAGS);
  if ((flags & 1) && memcmp(info + NI_INTENT, filter, 8) != 0) return false;
  if ((flags & 2) && memcmp(info + NI_SESSION, filter + 16, 16) != 0) return false;
  if ((flags & 8) && memcmp(info + NI_BSSID, filter + SF_BSSID, 6) != 0) return false;
  if ((flags & 32) && memcmp(info + NI_SCENE, filter + NI_SCENE, 2) != 0) return false;
  return true;
}
}  // namespace

// Only the first `nfound` entries belong to the latest search; those after them may be left from
// an earlier one.
ldn_found found[FOUND_MAX];
int nfound;
std::atomic<int> scan_lists_out{0};

void ldn_search(guest_cpu *cpu) {
  uint32_t array = cpu->r[0], count_out = cpu->r[1], filter_at = cpu->r[3];
  int capacity = (int)cpu->r[2];
  uint8_t filter[96];
  guest_read(filter_at, filter, sizeof filter);
  pthread_mutex_lock(&scan_mu);
  int n = 0, direct = 0;
  hub_scan_request *q = hub_list_request();
  // The session-code hub comes first when there is one; the hub server's list after the LAN.
  n = search_code_hub(n);
  // 1 when the session-code hub fills slot 0, else 0.
  int first = n;
  n = search_join(n, &direct);
  n = search_lan(n, first, &direct);
  if (first) n = drop_code_hub_twins(n);
  int listed = q ? search_hub_list(q, n, &n) : 0;
  n = search_ryu(n, filter);
  if (room_connected() && n < (int)FOUND_MAX) n = search_room(n);
  nfound = 0;
  int given = 0;
  for (int i = 0; i < n; i++) {
    candidate &c = cand[i];
    if (!info_sane(c.info) || !filter_passes(c.info, filter)) continue;
    ldn_found &f = found[nfound++];
    memcpy(f.bssid, c.info + NI_BSSID, 6);
    memcpy(f.session, c.info + NI_SESSION, 16);
    f.addr = c.addr;
    f.hub_id = c.hub_id;
    f.ryu_source = c.ryu_source;
    f.room = c.room;
    f.link_version = c.link_version;
    memcpy(f.code, c.code, 9);
    memcpy(f.info, c.info, INFO_SIZE);
    // `found` keeps the networks the game's array has no room for: if five pass and `capacity` is
    // 3, `nfound` is 5 and `given` is 3. `given` moves on only after a write, so the array has no
    // gaps.
    if (given < capacity && guest_ok(array + (uint32_t)given * INFO_SIZE, INFO_SIZE)) {
      guest_write(array + (uint32_t)given * INFO_SIZE, c.info, INFO_SIZE);
      given++;
    }
  }
  if (count_out) guest_write(count_out, &given, 4);
  if (nfound != last_found || listed != last_listed || capacity != last_max) {
    log_printf("[ldn] scan: %d network(s) found (%d listed on the hub server), %d given to the game (room for %d)\n",
               nfound, listed, given, capacity);
    last_found = nfound, last_listed = listed, last_max = capacity;
  }
  pthread_mutex_unlock(&scan_mu);
  // Finding nothing is also a success; the game learns it from the count.
  cpu->r[0] = LDN_OK;
}
