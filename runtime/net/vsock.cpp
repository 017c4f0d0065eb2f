// Virtual sockets: the table of the game's sockets on the local-play network, port allocation, a small
// TCP of its own (open, accept, data, finish, reset; no acknowledgement and no retransmission), the
// receive queues, polling and options. Packets leave through ldn_send and arrive through vsock_deliver.
// One mutex guards the table; every blocked call waits on the one condition it broadcasts. ldn_send is
// never called with the mutex held: delivery to this node's own sockets comes straight back in.
#include "net/vsock.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "game/net_calls.h"
#include "net/ldn.h"
#include "net/ldn_internal.h"
#include "os/kernel/kernel.h"
#include "shell/log.h"

namespace {

// The values are the guest's own type numbers: x_socket stores its argument unchanged once it
// matches one of them, and x_getsockopt hands the field back as it is.
enum : uint32_t { T_TCP = 1, T_UDP = 2 };
// TS_CLOSED must stay 0, because free_slot zeroes the slot and a new socket starts closed.
// x_connect sets TS_CONNECTING, an accept packet turns that into TS_CONNECTED and a reset into
// TS_REFUSED, which falls back to TS_CLOSED once the refusal has been reported. A UDP socket stays
// at TS_CLOSED.
enum : uint32_t { TS_CLOSED, TS_LISTENING, TS_CONNECTING, TS_CONNECTED, TS_REFUSED };
// Error numbers as the guest sees them, with the values Linux uses, written out so that they do
// not depend on the host's errno.h.
enum : int {
  E_BADF = 9, E_AGAIN = 11, E_FAULT = 14, E_INVAL = 22, E_MFILE = 24, E_PIPE = 32, E_DESTADDRREQ = 89,
  E_MSGSIZE = 90, E_PROTONOSUPPORT = 93, E_OPNOTSUPP = 95, E_AFNOSUPPORT = 97, E_ADDRINUSE = 98,
  E_NETUNREACH = 101, E_CONNRESET = 104, E_ISCONN = 106, E_NOTCONN = 107, E_TIMEDOUT = 110,
  E_CONNREFUSED = 111, E_ALREADY = 114, E_INPROGRESS = 115,
};
enum : uint32_t {
  BACKLOG_MAX = 16,
  DGRAMS_MAX = 512,
  UDP_PAYLOAD_MAX = 65504,
  TCP_SEGMENT = 32768,
  RBUF_FIRST = 16384,
  // Limits the unread bytes of one stream, not its allocation: rbuf_append may double a 4 MiB
  // buffer to 8 MiB to make room behind a read offset. It grows no further, since at that size the
  // offset is past the unread bytes whenever space runs out.
  RBUF_HELD_MAX = 4194304,
  // Bounds of what the game may leave unread: one UDP socket's queue, and all the table holds.
  UDP_QUEUE_BYTES_MAX = 1 << 20,
  TABLE_BYTES_MAX = 64 << 20,
  // Ports 0xC000 to 0xFFFF are handed out automatically: 16384 of them, the number of tries
  // ephemeral makes.
  PORT_FIRST = 0xC000,
  CONNECT_MS = 10000,
};

// One allocation holds the header and the payload. The queue owns it until do_recv takes it off or
// free_queue drops it.
struct vdgram {
  vdgram *next;
  uint32_t src;
  uint16_t sport;
  uint32_t len;
  uint8_t data[];
};

struct vsock {
  // A pending slot is a connection waiting in a listener's backlog: in_use keeps take_slot away
  // from it, while valid refuses its number until x_accept clears the mark.
  uint8_t in_use, pending;
  uint32_t type;
  uint8_t nonblocking;
  // Addresses and ports are kept as plain numbers, the first address byte on top. A local_addr of
  // 0 means any address of this node.
  uint32_t local_addr, peer_addr;
  uint16_t local_port, peer_port;
  uint32_t rcv_timeout_ms;
  vdgram *dgram_head, *dgram_tail;
  int ndgrams;
  // Payload bytes only, without the vdgram headers. It must move together with held_bytes.
  uint32_t dgram_bytes;
  uint32_t tcp_state;
  // peer_fin: the other end sends no more, so reads return 0 once the buffer is empty. shut: this
  // end has sent its finish, so sends fail with E_PIPE. broken: a reset came, the peer left or the
  // network went down.
  uint8_t peer_fin, shut, broken;
  // The stream's bytes are rbuf[roff, roff + rlen): a read moves roff instead of the data.
  uint8_t *rbuf;
  uint32_t rlen, rcap, roff;
  // Indexes into socks, not socket numbers, with the oldest connection first.
  int backlog[BACKLOG_MAX];
  int nbacklog;
  int listener;
  uint32_t gen;  // counts the slot's owners, so a waiter sees its socket closed and the slot taken again
};

pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cv;
vsock socks[VSOCK_MAX];
uint16_t next_port = PORT_FIRST;
// Changes only with mu held, in step with a socket's rlen or dgram_bytes. If the two drift apart,
// the table's limit refuses data too early or too late.
uint64_t held_bytes;  // datagram and stream bytes of the whole table
bool told_queue_full, told_rbuf_full;
thread_local int s_errno;

// Runs during static initialisation. The condition has to use the monotonic clock, because wait_cv
// builds its absolute times from mono_ms; on the default real-time clock those deadlines would lie
// far in the past.
int init_cv = [] {
  pthread_condattr_t a;
  pthread_condattr_init(&a);
  pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
  pthread_cond_init(&cv, &a);
  pthread_condattr_destroy(&a);
  return 0;
}();

// Reads the environment once and keeps the answer; -1 means not read yet. Two threads that get
// here together compute the same value, so no lock is needed.
bool log_on() {
  static std::atomic<int> on{-1};
  int v = on.load(std::memory_order_relaxed);
  if (v < 0) on.store(v = getenv("VORN_LOG_NET") ? 1 : 0, std::memory_order_relaxed);
  return v == 1;
}

int fail(int e) {
  s_errno = e;
  return -1;
}

uint64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// The node's datagram socket as a waiting guest thread reads it (vsock_set_pump): `pumping` is taken by
// the one thread that does, which a change of the table then kicks out of its wait.
std::atomic<bool (*)()> pump_ready{nullptr};
// Plain pointers, published by the later store to pump_ready. They may be used only after
// pump_ready was seen set, or while pumping is nonzero, which implies it.
void (*pump_fn)(int ms);
void (*pump_kick)();
std::atomic<int> pumping{0};
// True while this thread is inside pump_fn. If a packet it reads changes the table on this same
// thread, unlock_and_wake must not kick the thread's own wait.
thread_local bool t_pumping;

// Ends a change of the table: the waiters are woken once the mutex is free, so that none of them wakes
// only to sleep again on the mutex.
void unlock_and_wake() {
  pthread_mutex_unlock(&mu);
  pthread_cond_broadcast(&cv);
  if (!t_pumping && pumping.load()) pump_kick();
}

// Waits by reading the node's datagram socket when no other thread does: at most until the deadline, at
// most 100 ms. False when the wait must go on the condition instead. Called with mu held; the thread
// takes `pumping` before it lets go of mu, so a change made meanwhile kicks it.
bool pump_wait(uint64_t deadline_ms) {
  bool (*ready)() = pump_ready.load();
  int none = 0;
  if (!ready || !ready() || !pumping.compare_exchange_strong(none, 1)) return false;
  uint64_t now = mono_ms();
  // With no deadline the slice is 100 ms. With 30 ms left it is 30, with 5000 left it is cut to
  // 100, and past the deadline it is 0, which still gives the pump one call without waiting.
  uint64_t left = !deadline_ms ? 100 : deadline_ms > now ? deadline_ms - now : 0;
  // The mutex has to be free during the pump: a packet delivered from inside it locks mu again,
  // and mu is not recursive.
  pthread_mutex_unlock(&mu);
  t_pumping = true;
  pump_fn(left < 100 ? (int)left : 100);
  t_pumping = false;
  pumping.store(0);
  pthread_mutex_lock(&mu);
  return true;
}

// Waits on cv until woken or until the deadline (ms of the monotonic clock; 0 none); false at the deadline.
bool wait_cv(uint64_t deadline_ms) {
  // A finished pump slice says nothing about whether the table changed, so a true result only
  // means "look again". The callers test their condition in a loop.
  if (pump_wait(deadline_ms)) return !deadline_ms || mono_ms() < deadline_ms;
  if (!deadline_ms) {
    pthread_cond_wait(&cv, &mu);
    return true;
  }
  uint64_t now = mono_ms();
  if (now >= deadline_ms) return false;
  // Splits the deadline into seconds and nanoseconds: 12345 ms becomes 12 s and 345000000 ns.
  timespec ts = {(time_t)(deadline_ms / 1000), (long)(deadline_ms % 1000) * 1000000};
  pthread_cond_timedwait(&cv, &mu, &ts);
  return mono_ms() < deadline_ms;
}

// Turns a socket number into its slot, or null when it is out of range, free or still pending.
// Needs mu held, and the pointer is good only until mu is let go, after which still must look it
// up again.
vsock *valid(int s) {
  if (s < VSOCK_FIRST || s >= VSOCK_FIRST + VSOCK_MAX) return nullptr;
  vsock *k = &socks[s - VSOCK_FIRST];
  return k->in_use && !k->pending ? k : nullptr;
}
int number(const vsock *k) { return (int)(k - socks) + VSOCK_FIRST; }
// The socket s still is the one whose generation was gen.
vsock *still(int s, uint32_t gen) {
  vsock *k = valid(s);
  return k && k->gen == gen ? k : nullptr;
}

// ---- Guest ranges ----
bool mapped(uint32_t at, uint32_t len) { return len == 0 || (at != 0 && kernel_mapped(at, len)); }
// The caller must have checked the range first. The copy by memcpy allows a guest address of any
// alignment.
uint32_t gword(uint32_t at) {
  uint32_t v;
  memcpy(&v, g_guest_base + at, 4);
  return v;
}
void gput(uint32_t at, uint32_t v) { memcpy(g_guest_base + at, &v, 4); }

struct sockaddr_v {
  uint32_t addr;
  uint16_t port;
};
// A guest socket address of at least 8 bytes: 1 read, 0 missing or short, -1 unmapped.
int read_addr(uint32_t at, uint32_t len, sockaddr_v *out) {
  if (!at || len < 8) return 0;
  if (!kernel_mapped(at, 8)) return -1;
  // Port and address are stored high byte first: bytes 1F 90 give port 8080, and C0 A8 00 05 give
  // 0xC0A80005. The first two bytes, length and family, are not looked at.
  const uint8_t *p = g_guest_base + at;
  out->port = (uint16_t)(p[2] << 8 | p[3]);
  out->addr = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
  return 1;
}
// The address argument of bind and connect: 0, or the error number of a missing, short or unmapped one.
int need_addr(uint32_t at, uint32_t len, sockaddr_v *out) {
  int got = read_addr(at, len, out);
  return got > 0 ? 0 : got == 0 ? E_INVAL : E_FAULT;
}

// Where an address output goes: out and its length in and out (either may be 0). False: unmapped.
struct out_addr {
  uint32_t at, len_at, len;
};
bool addr_out_check(uint32_t at, uint32_t len_at, out_addr *o) {
  *o = {at, len_at, 16};
  if (len_at) {
    if (!kernel_mapped(len_at, 4)) return false;
    // The guest's length limits what is written, up to 16 bytes. With no length pointer the full
    // 16 are assumed, so that much must be mapped.
    o->len = gword(len_at);
    if (o->len > 16) o->len = 16;
  }
  return !at || mapped(at, o->len);
}
void addr_write(const out_addr &o, uint32_t addr, uint16_t port) {
  if (o.at) {
    // The guest's layout: total length 16, family 2, port and address high byte first, the rest
    // zero. A shorter output buffer gets only the first o.len bytes.
    uint8_t a[16] = {16, 2, (uint8_t)(port >> 8), (uint8_t)port, (uint8_t)(addr >> 24), (uint8_t)(addr >> 16),
                     (uint8_t)(addr >> 8), (uint8_t)addr};
    memcpy(g_guest_base + o.at, a, o.len);
  }
  // Reports the full size even when the address was cut, so a caller that offered 8 bytes reads
  // back 16.
  if (o.len_at) gput(o.len_at, 16);
}

// ---- Packets ----
struct vpacket {
  uint8_t h[VH_SIZE];
};
vpacket make_header(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t proto, uint8_t kind) {
  vpacket p = {};
  wr32(p.h + VH_SRC, src);
  wr32(p.h + VH_DST, dst);
  wr16(p.h + VH_SPORT, sport);
  wr16(p.h + VH_DPORT, dport);
  p.h[VH_PROTO] = proto;
  p.h[VH_KIND] = kind;
  return p;
}
// A socket not bound to one address sends under the node's current address, looked up for each
// header.
uint32_t source_of(const vsock *k) { return k->local_addr ? k->local_addr : ldn_own_ip(); }
vpacket tcp_header(const vsock *k, uint8_t kind) {
  return make_header(source_of(k), k->peer_addr, k->local_port, k->peer_port, VP_TCP, kind);
}

// ---- The table ----
void free_queue(vsock *k) {
  for (vdgram *d = k->dgram_head; d;) {
    vdgram *n = d->next;
    free(d);
    d = n;
  }
  // The queue's whole byte count leaves the table's total here, so this has to come before
  // dgram_bytes is zeroed.
  held_bytes -= k->dgram_bytes;
  k->dgram_head = k->dgram_tail = nullptr;
  k->ndgrams = 0;
  k->dgram_bytes = 0;
}

// Releases all that a slot owns and leaves it free. It also works on a slot that is already free,
// which take_slot relies on. It sends nothing to the peer and wakes nobody; that is left to the
// caller, who holds mu.
void free_slot(vsock *k) {
  free_queue(k);
  held_bytes -= k->rlen;
  free(k->rbuf);
  // The count must survive the memset. If it restarted with each owner, a thread still waiting on
  // the old socket could take the next owner's socket for its own.
  uint32_t gen = k->gen;
  memset(k, 0, sizeof *k);
  k->gen = gen;
  k->listener = -1;
}

// Takes the lowest free slot, or gives null when the table is full. The new generation number
// makes every waiter of an earlier owner fail in still.
vsock *take_slot() {
  for (vsock &k : socks)
    if (!k.in_use) {
      free_slot(&k);
      k.in_use = 1;
      k.gen++;
      return &k;
    }
  return nullptr;
}

// A UDP port is taken by any UDP socket on it, a TCP port only by a listener. Accepted connections
// share their listener's port and so do not stop a new listener from binding it.
bool port_free(uint32_t type, uint16_t port) {
  for (const vsock &k : socks)
    if (k.in_use && k.type == type && k.local_port == port && (type == T_UDP || k.tcp_state == TS_LISTENING))
      return false;
  return true;
}

// Tries each port of the range once, starting after the last one handed out, and returns 0 when
// all are taken. A port just closed therefore comes round again only after the others. Needs mu
// held, as next_port is shared.
uint16_t ephemeral(uint32_t type) {
  for (int tries = 0; tries < 16384; tries++) {
    uint16_t p = next_port;
    next_port = p == 0xFFFF ? (uint16_t)PORT_FIRST : (uint16_t)(p + 1);
    if (port_free(type, p)) return p;
  }
  return 0;
}

// Logged once, not per datagram, so a game that stops reading does not flood the log. Only
// vsock_reset_for_tests arms the message again.
void log_queue_full() {
  if (!told_queue_full) log_printf("[net] a socket's receive queue is full: dropping datagrams\n");
  told_queue_full = true;
}
void log_rbuf_full() {
  if (!told_rbuf_full) log_printf("[net] a TCP socket's receive buffer is full: dropping data\n");
  told_rbuf_full = true;
}

// Appends stream data; false when the socket or the table would hold too much.
bool rbuf_append(vsock *k, const uint8_t *p, uint32_t n) {
  // Checked before anything changes, so a refused append leaves the stream as it was. The sum is
  // made in 64 bits and cannot wrap.
  if ((uint64_t)k->rlen + n > RBUF_HELD_MAX || held_bytes + n > TABLE_BYTES_MAX) return false;
  if ((uint64_t)k->roff + k->rlen + n > k->rcap) {
    // Example: rcap 16384, roff 12000, rlen 3000, n 2000. The end would be 17000, past the buffer,
    // but 5000 bytes fit and 12000 is at least 3000, so the unread bytes move to the front and
    // nothing is allocated.
    if (k->rlen + n <= k->rcap && k->roff >= k->rlen) {
      // Moving the bytes down costs no more than the bytes already read past.
      memmove(k->rbuf, k->rbuf + k->roff, k->rlen);
    } else {
      uint32_t cap = k->rcap ? k->rcap : RBUF_FIRST;
      while (cap < k->rlen + n) cap *= 2;
      // Example: rcap 16384, roff 6000, rlen 9000, n 2000. The 11000 bytes would fit, but the
      // offset is smaller than the data to move, so the buffer doubles to 32768. This keeps the
      // copying in proportion to the bytes read.
      if (cap == k->rcap) cap *= 2;  // full of unread bytes behind a read offset: room to move them
      uint8_t *b = (uint8_t *)malloc(cap);
      // The old buffer is still in place here, so running out of memory loses only the new data.
      if (!b) return false;
      if (k->rlen) memcpy(b, k->rbuf + k->roff, k->rlen);
      free(k->rbuf);
      k->rbuf = b;
      k->rcap = cap;
    }
    k->roff = 0;
  }
  memcpy(k->rbuf + k->roff + k->rlen, p, n);
  k->rlen += n;
  held_bytes += n;
  return true;
}

// n must not exceed rlen. Once the stream is empty the offset returns to 0, which makes the whole
// buffer usable again without a copy; the buffer itself stays until the slot is freed.
void rbuf_consume(vsock *k, uint32_t n) {
  k->roff += n;
  k->rlen -= n;
  held_bytes -= n;
  if (!k->rlen) k->roff = 0;
}

// ---- Delivery ----
vdgram *dgram_new(uint32_t src, uint16_t sport, const uint8_t *payload, unsigned len) {
  vdgram *d = (vdgram *)malloc(sizeof(vdgram) + len);
  if (!d) return nullptr;
  d->next = nullptr;
  d->src = src;
  d->sport = sport;
  d->len = len;
  if (len) memcpy(d->data, payload, len);
  return d;
}

void deliver_udp(const uint8_t *h, const uint8_t *payload, unsigned len) {
  uint32_t src = rd32(h + VH_SRC), dst = rd32(h + VH_DST);
  uint16_t sport = rd16(h + VH_SPORT), dport = rd16(h + VH_DPORT);
  // There is no return here: after the handler has seen the message, it is still offered to game
  // sockets bound to this port. The calls come before mu is taken.
  if (dport == VSOCK_HITSYNC_PORT) {
    if (g_aux_observer) g_aux_observer("hitsync_aux_received", payload, len);
    hitsync_aux_received(payload, len);
  }
  bool broadcast = dst == 0xFFFFFFFFu || dst == ldn_broadcast_ip();
  // The first copy is made before the table is locked; a broadcast that several sockets take makes the others inside.
  vdgram *spare = dgram_new(src, sport, payload, len);
  pthread_mutex_lock(&mu);
  bool took = false;
  for (vsock &k : socks) {
    if (!k.in_use || k.type != T_UDP || k.local_port != dport) continue;
    // A socket bound to one address takes only datagrams for that address, except that a broadcast
    // reaches it too.
    if (k.local_addr && !broadcast && k.local_addr != dst) continue;
    // A socket with a peer set by x_connect takes datagrams from that address and port alone.
    if ((k.peer_addr || k.peer_port) && (k.peer_addr != src || k.peer_port != sport)) continue;
    // A full socket is passed over, not treated as the end of the search: another socket on the
    // same port may still take the datagram.
    if (k.ndgrams >= (int)DGRAMS_MAX || k.dgram_bytes + len > UDP_QUEUE_BYTES_MAX ||
        held_bytes + len > TABLE_BYTES_MAX) {
      log_queue_full();
      continue;
    }
    // The first taker gets the copy made outside the lock; only further takers of a broadcast cost
    // an allocation under it.
    vdgram *d = spare ? spare : dgram_new(src, sport, payload, len);
    spare = nullptr;
    if (!d) continue;
    if (k.dgram_tail) k.dgram_tail->next = d;
    else k.dgram_head = d;
    k.dgram_tail = d;
    k.ndgrams++;
    k.dgram_bytes += len;
    held_bytes += len;
    took = true;
    // A datagram for one address goes to the first socket that takes it, a broadcast to every
    // match.
    if (!broadcast) break;
  }
  if (took) unlock_and_wake();
  else pthread_mutex_unlock(&mu);
  // Still set only when no socket took the first copy; otherwise it is null and this does nothing.
  free(spare);
}

void deliver_tcp(const uint8_t *h, const uint8_t *payload, unsigned len) {
  uint32_t src = rd32(h + VH_SRC), dst = rd32(h + VH_DST);
  uint16_t sport = rd16(h + VH_SPORT), dport = rd16(h + VH_DPORT);
  uint8_t kind = h[VH_KIND];
  if (kind == TK_OPEN) {
    pthread_mutex_lock(&mu);
    vsock *l = nullptr;
    // A listener with 16 waiting connections is skipped as if it were not there, so the caller
    // gets a reset, just as when nobody listens or the table is full.
    for (vsock &k : socks)
      if (k.in_use && !k.pending && k.type == T_TCP && k.tcp_state == TS_LISTENING && k.local_port == dport &&
          k.nbacklog < (int)BACKLOG_MAX) {
        l = &k;
        break;
      }
    vsock *c = l ? take_slot() : nullptr;
    if (c) {
      // The connection counts as connected before the game accepts it. The loop further down does
      // not skip pending slots, so data the peer sends at once is already buffered when x_accept
      // hands the socket out.
      c->pending = 1;
      c->type = T_TCP;
      c->tcp_state = TS_CONNECTED;
      // Takes the address the peer called, so that packets from this end carry the source the peer
      // expects.
      c->local_addr = dst;
      c->local_port = dport;
      c->peer_addr = src;
      c->peer_port = sport;
      c->listener = (int)(l - socks);
      l->backlog[l->nbacklog++] = (int)(c - socks);
    }
    if (c) unlock_and_wake();
    else pthread_mutex_unlock(&mu);
    if (log_on())
      log_printf("[net] tcp SYN %s:%u -> %s:%u: %s\n", ipstr(src), sport, ipstr(dst), dport, c ? "accepted" : "refused");
    // Source and destination are swapped for the answer. It leaves after the unlock, because a
    // caller on this same node gets it delivered before ldn_send returns.
    vpacket answer = make_header(dst, src, dport, sport, VP_TCP, c ? TK_ACCEPT : TK_RESET);
    ldn_send(answer.h, nullptr, 0);
    return;
  }
  pthread_mutex_lock(&mu);
  for (vsock &k : socks) {
    // A connection is found by its own port and the peer's address and port. Listeners and closed
    // sockets fail the state test, so a late packet for them is dropped without an answer.
    if (!k.in_use || k.type != T_TCP || k.local_port != dport || k.peer_port != sport || k.peer_addr != src ||
        (k.tcp_state != TS_CONNECTING && k.tcp_state != TS_CONNECTED))
      continue;
    if (kind == TK_ACCEPT) {
      // Only a waiting connect is completed; a repeated accept packet changes nothing.
      if (k.tcp_state == TS_CONNECTING) k.tcp_state = TS_CONNECTED;
    } else if (kind == TK_FINISH) {
      k.peer_fin = 1;
    } else if (kind == TK_RESET) {
      k.broken = 1;
      if (k.tcp_state == TS_CONNECTING) k.tcp_state = TS_REFUSED;
    } else if (len && !rbuf_append(&k, payload, len)) {
      log_rbuf_full();
    }
    return unlock_and_wake();
  }
  pthread_mutex_unlock(&mu);
}

}  // namespace

// Only the first call counts. pump_ready is stored last, so a thread that sees it set also sees
// the two function pointers.
void vsock_set_pump(bool (*ready)(), void (*pump)(int ms), void (*kick)()) {
  if (pump_ready.load()) return;
  pump_fn = pump;
  pump_kick = kick;
  pump_ready.store(ready);
}

bool vsock_pumping() { return pumping.load() != 0; }

// The number is kept per thread and written only on failure, so it has a meaning only right after
// a call that returned -1.
int vsock_errno() { return s_errno; }
void vsock_set_errno(int e) { s_errno = e; }

// The kind test is needed because deliver_tcp treats whatever is not open, accept, finish or reset
// as data. Queued payload is copied.
void vsock_deliver(const uint8_t *header, const uint8_t *payload, unsigned len) {
  // Protocols and kinds this TCP does not know are dropped.
  if (header[VH_PROTO] == VP_UDP) deliver_udp(header, payload, len);
  else if (header[VH_PROTO] == VP_TCP && header[VH_KIND] <= TK_RESET) deliver_tcp(header, payload, len);
}

// Marks the TCP connections to that node as broken, those still in a backlog included. Bytes
// already received can still be read, since do_recv looks at the buffer before the mark.
void vsock_peer_gone(uint32_t ip) {
  pthread_mutex_lock(&mu);
  for (vsock &k : socks)
    if (k.in_use && k.type == T_TCP && k.peer_addr == ip && k.tcp_state != TS_LISTENING) k.broken = 1;
  unlock_and_wake();
}

// Listeners and bound ports survive, and so do unread stream bytes. Waiting datagrams are thrown
// away.
void vsock_network_down() {
  pthread_mutex_lock(&mu);
  for (vsock &k : socks) {
    if (!k.in_use) continue;
    if (k.type == T_TCP &&
        (k.tcp_state == TS_CONNECTING || k.tcp_state == TS_CONNECTED || k.tcp_state == TS_REFUSED))
      k.broken = 1;
    free_queue(&k);
  }
  unlock_and_wake();
}

void vsock_reset_for_tests() {
  pthread_mutex_lock(&mu);
  for (vsock &k : socks) free_slot(&k);
  next_port = PORT_FIRST;
  held_bytes = 0;
  told_queue_full = told_rbuf_full = false;
  unlock_and_wake();
}

uint64_t vsock_bytes_held() {
  pthread_mutex_lock(&mu);
  uint64_t n = held_bytes;
  pthread_mutex_unlock(&mu);
  return n;
}

// ---- Socket, bind and ports ----
int x_socket(int domain, int type, int protocol) {
  if (domain != 2) return fail(E_AFNOSUPPORT);
  if (type != (int)T_TCP && type != (int)T_UDP) return fail(E_PROTONOSUPPORT);
  pthread_mutex_lock(&mu);
  vsock *k = take_slot();
  // take_slot leaves the type at 0, which matches neither protocol in the delivery loops, so it is
  // set before mu is let go.
  if (k) k->type = (uint32_t)type;
  pthread_mutex_unlock(&mu);
  if (!k) return fail(E_MFILE);
  int s = number(k);
  if (log_on()) log_printf("[net] socket(%s) -> %d\n", type == (int)T_UDP ? "udp" : "tcp", s);
  return s;
}

int x_bind(int s, uint32_t addr, uint32_t addr_len) {
  sockaddr_v a;
  if (int e = need_addr(addr, addr_len, &a)) return fail(e);
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  int r = 0, e = 0;
  if (!k) e = E_BADF;
  else if (k->local_port) e = E_INVAL;
  else {
    // Port 0 asks for an automatic port. A socket that got its port from an earlier listen,
    // connect or send counts as bound and was refused above.
    uint16_t port = a.port ? a.port : ephemeral(k->type);
    // Only TCP listeners exclude each other. UDP sockets may share a port: each then gets the
    // broadcasts, and other datagrams go to the first one that takes them.
    if (k->type == T_TCP && a.port && !port_free(T_TCP, port)) e = E_ADDRINUSE;
    else {
      k->local_port = port;
      // The broadcast address is stored as "any": kept as it is, it would become the source of
      // outgoing packets and shut out datagrams sent to the node's own address.
      k->local_addr = a.addr == ldn_broadcast_ip() ? 0 : a.addr;
    }
  }
  pthread_mutex_unlock(&mu);
  if (e) r = fail(e);
  if (log_on()) log_printf("[net] bind(%d, %s:%u) -> %d\n", s, ipstr(a.addr), a.port, r);
  return r;
}

// The guest's backlog length is not used; each listener holds up to BACKLOG_MAX connections. An
// unbound socket gets an automatic port here.
int x_listen(int s, int) {
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  int e = !k ? E_BADF : k->type != T_TCP ? E_OPNOTSUPP : 0;
  uint16_t port = 0;
  if (!e) {
    if (!k->local_port) k->local_port = ephemeral(T_TCP);
    k->tcp_state = TS_LISTENING;
    port = k->local_port;
  }
  pthread_mutex_unlock(&mu);
  int r = e ? fail(e) : 0;
  if (log_on()) log_printf("[net] listen(%d) port %u -> %d\n", s, port, r);
  return r;
}

int x_close(int s) {
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  if (!k) {
    pthread_mutex_unlock(&mu);
    return fail(E_BADF);
  }
  // No finish goes out when the connection is already broken or x_shutdown has sent one.
  bool finish = k->type == T_TCP && k->tcp_state == TS_CONNECTED && !k->broken && !k->shut;
  // The header has to be built now, since free_slot wipes the addresses and ports it is made from.
  vpacket fin = tcp_header(k, TK_FINISH);
  // Connections not yet accepted have no number the game could close, so their slots would stay
  // taken if they did not go with the listener.
  if (k->type == T_TCP && k->tcp_state == TS_LISTENING)
    for (int i = 0; i < k->nbacklog; i++) free_slot(&socks[k->backlog[i]]);
  free_slot(k);
  // Threads blocked on this socket wake, find that still returns null, and leave with E_BADF.
  unlock_and_wake();
  if (finish) ldn_send(fin.h, nullptr, 0);
  if (log_on()) log_printf("[net] close(%d)\n", s);
  return 0;
}

// ---- TCP connection ----
int x_accept(int s, uint32_t addr_out, uint32_t len_io) {
  out_addr o;
  if (!addr_out_check(addr_out, len_io, &o)) return fail(E_FAULT);
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  uint32_t gen = k ? k->gen : 0;
  int e = 0;
  while (!e) {
    // Looked up afresh after each wait, because mu was free meanwhile and another thread may have
    // closed the socket or accepted the connection first.
    if (!(k = still(s, gen))) e = E_BADF;
    else if (k->type != T_TCP || k->tcp_state != TS_LISTENING) e = E_INVAL;
    else if (k->nbacklog) break;
    else if (k->nonblocking) e = E_AGAIN;
    else wait_cv(0);
  }
  if (e) {
    pthread_mutex_unlock(&mu);
    return fail(e);
  }
  vsock *c = &socks[k->backlog[0]];
  // Drops the oldest entry: with three waiting, the count falls to 2 and the two remaining indexes
  // move down one place.
  memmove(k->backlog, k->backlog + 1, sizeof(int) * (size_t)--k->nbacklog);
  c->pending = 0;
  addr_write(o, c->peer_addr, c->peer_port);
  int r = number(c);
  // Copied for the log line, which runs after the unlock, when the new socket may already be
  // closed by another thread.
  uint32_t peer = c->peer_addr;
  uint16_t port = c->peer_port;
  pthread_mutex_unlock(&mu);
  if (log_on()) log_printf("[net] accept(%d) -> %d from %s:%u\n", s, r, ipstr(peer), port);
  return r;
}

int x_connect(int s, uint32_t addr, uint32_t addr_len) {
  sockaddr_v a;
  if (int e = need_addr(addr, addr_len, &a)) return fail(e);
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  if (!k) {
    pthread_mutex_unlock(&mu);
    return fail(E_BADF);
  }
  // For UDP nothing is sent. The peer becomes the default destination for sends and the only
  // source deliver_udp lets in.
  if (k->type == T_UDP) {
    if (!k->local_port) k->local_port = ephemeral(T_UDP);
    k->peer_addr = a.addr;
    k->peer_port = a.port;
    pthread_mutex_unlock(&mu);
    if (log_on()) log_printf("[net] connect(%d, udp %s:%u)\n", s, ipstr(a.addr), a.port);
    return 0;
  }
  int e = k->tcp_state == TS_CONNECTING ? E_ALREADY : k->tcp_state == TS_CONNECTED ? E_ISCONN
          : !ldn_net_up()                   ? E_NETUNREACH
                                            : 0;
  if (e) {
    pthread_mutex_unlock(&mu);
    if (log_on()) log_printf("[net] connect(%d, tcp %s:%u) -> %d (errno %d)\n", s, ipstr(a.addr), a.port, -1, e);
    return fail(e);
  }
  if (!k->local_port) k->local_port = ephemeral(T_TCP);
  k->peer_addr = a.addr;
  k->peer_port = a.port;
  // Set before the open packet leaves: a listener on this node answers before ldn_send returns,
  // and an accept that found another state would be ignored.
  k->tcp_state = TS_CONNECTING;
  // Clears the marks of an earlier connection; a leftover broken would make the first send fail
  // with E_CONNRESET.
  k->broken = k->peer_fin = k->shut = 0;
  uint32_t gen = k->gen;
  vpacket open = tcp_header(k, TK_OPEN);
  pthread_mutex_unlock(&mu);
  ldn_send(open.h, nullptr, 0);
  uint64_t deadline = mono_ms() + CONNECT_MS;
  pthread_mutex_lock(&mu);
  bool first = true;
  for (;;) {
    if (!(k = still(s, gen))) {
      e = E_BADF;
      break;
    }
    if (k->tcp_state == TS_CONNECTED) break;
    if (k->tcp_state == TS_REFUSED) {
      // Back to closed, with the reset's mark removed, so the game can call connect again on the
      // same socket.
      k->tcp_state = TS_CLOSED;
      k->broken = 0;
      e = E_CONNREFUSED;
      break;
    }
    if (k->tcp_state != TS_CONNECTING) {  // closed by another thread's pending-error read
      e = E_CONNREFUSED;
      break;
    }
    // Tested on the first pass only, after the state checks: an answer that came during ldn_send
    // still gives 0 or a refusal at once. Otherwise the attempt goes on, and x_poll or
    // x_getsockopt reports the outcome.
    if (first && k->nonblocking) {
      e = E_INPROGRESS;
      break;
    }
    first = false;
    if (!wait_cv(deadline)) {
      // The deadline counts only if the attempt is still open. If an answer or a close came at the
      // last moment, the loop runs again and reports that instead.
      if ((k = still(s, gen)) && k->tcp_state == TS_CONNECTING) {
        k->tcp_state = TS_CLOSED;
        e = E_TIMEDOUT;
        break;
      }
    }
  }
  pthread_mutex_unlock(&mu);
  int r = e ? fail(e) : 0;
  if (log_on()) log_printf("[net] connect(%d, tcp %s:%u) -> %d (errno %d)\n", s, ipstr(a.addr), a.port, r, e);
  return r;
}

int x_shutdown(int s, int how) {
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  if (!k) {
    pthread_mutex_unlock(&mu);
    return fail(E_BADF);
  }
  // With how 0, reading only, nothing is sent and the call still succeeds. The shut mark keeps a
  // second shutdown, or the later close, from sending another finish.
  bool finish = k->type == T_TCP && k->tcp_state == TS_CONNECTED && how != 0 && !k->shut;
  if (finish) k->shut = 1;
  vpacket fin = tcp_header(k, TK_FINISH);
  unlock_and_wake();
  if (finish) ldn_send(fin.h, nullptr, 0);
  return 0;
}

// ---- Sending and receiving ----
int do_send(int s, uint32_t data, uint32_t len, uint32_t dest, uint32_t dest_len) {
  sockaddr_v to = {};
  int got = read_addr(dest, dest_len, &to);
  if (got < 0 || !mapped(data, len)) return fail(E_FAULT);
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  if (!k) {
    pthread_mutex_unlock(&mu);
    return fail(E_BADF);
  }
  const uint8_t *p = g_guest_base + data;
  if (k->type == T_UDP) {
    // With no destination given, the peer from x_connect is used. A peer port of 0 means there is
    // none, hence E_DESTADDRREQ.
    if (!got) to = {k->peer_addr, k->peer_port};
    int e = !got && !k->peer_port ? E_DESTADDRREQ : 0;
    // An unbound socket gets a port on its first send, so that replies have somewhere to go.
    if (!e && !k->local_port) k->local_port = ephemeral(T_UDP);
    if (!e && len > UDP_PAYLOAD_MAX) e = E_MSGSIZE;
    if (!e && !ldn_net_up()) e = E_NETUNREACH;
    vpacket h = make_header(source_of(k), to.addr, k->local_port, to.port, VP_UDP, TK_DATA);
    pthread_mutex_unlock(&mu);
    if (e) return fail(e);
    ldn_send(h.h, p, (int)len);
    netrate_udp(len);
    return (int)len;
  }
  // The order decides the error: a broken connection reports the reset even if it was also shut
  // down.
  int e = k->broken ? E_CONNRESET : k->tcp_state != TS_CONNECTED ? E_NOTCONN : k->shut ? E_PIPE : 0;
  vpacket h = tcp_header(k, TK_DATA);
  pthread_mutex_unlock(&mu);
  if (e) return fail(e);
  // 70000 bytes go out as 32768, 32768 and 4464. With no acknowledgement, the returned length
  // means handed to ldn_send, not received. A length of 0 sends nothing and returns 0.
  for (uint32_t off = 0; off < len; off += TCP_SEGMENT) {
    uint32_t n = len - off < TCP_SEGMENT ? len - off : TCP_SEGMENT;
    ldn_send(h.h, p + off, (int)n);
  }
  return (int)len;
}

int do_recv(int s, uint32_t buf, uint32_t len, int flags, uint32_t src_out, uint32_t len_io) {
  out_addr o;
  if (!mapped(buf, len) || !addr_out_check(src_out, len_io, &o)) return fail(E_FAULT);
  bool peek = flags & 0x2, dontwait = flags & 0x80;
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  uint32_t gen = k ? k->gen : 0;
  // Fixed once before the loop, so wake-ups meant for other sockets do not prolong the wait. A
  // deadline of 0 means no limit.
  uint64_t deadline = k && k->rcv_timeout_ms ? mono_ms() + k->rcv_timeout_ms : 0;
  int r = -1, e = 0;
  for (;;) {
    if (!(k = still(s, gen))) {
      e = E_BADF;
      break;
    }
    if (k->type == T_UDP) {
      if (vdgram *d = k->dgram_head) {
        // A datagram is taken whole: one of 100 bytes read into 40 returns 40, and the other 60
        // are gone. That is why the counters below drop by d->len and not by n.
        uint32_t n = d->len < len ? d->len : len;
        memcpy(g_guest_base + buf, d->data, n);
        addr_write(o, d->src, d->sport);
        if (!peek) {
          k->dgram_head = d->next;
          if (!k->dgram_head) k->dgram_tail = nullptr;
          k->ndgrams--;
          k->dgram_bytes -= d->len;
          held_bytes -= d->len;
          free(d);
        }
        r = (int)n;
        break;
      }
    } else {
      // A broken connection passes this test on purpose: the order below is unread bytes first,
      // then the reset, then the peer's finish as a return of 0.
      if (k->tcp_state != TS_CONNECTED && !k->broken) {
        e = E_NOTCONN;
        break;
      }
      if (k->rlen) {
        uint32_t n = k->rlen < len ? k->rlen : len;
        memcpy(g_guest_base + buf, k->rbuf + k->roff, n);
        if (!peek) rbuf_consume(k, n);
        addr_write(o, k->peer_addr, k->peer_port);
        r = (int)n;
        break;
      }
      if (k->broken) {
        e = E_CONNRESET;
        break;
      }
      if (k->peer_fin) {
        r = 0;
        break;
      }
    }
    if (dontwait || k->nonblocking || !wait_cv(deadline)) {
      // A failed wait can also mean that another thread closed the socket, so the error depends on
      // whether it still exists.
      if (still(s, gen)) e = E_AGAIN;
      else e = E_BADF;
      break;
    }
  }
  pthread_mutex_unlock(&mu);
  return e ? fail(e) : r;
}

// ---- Polling ----
int x_poll(uint32_t fds, uint32_t count, int timeout_ms) {
  // The bound keeps count * 8 within 32 bits: 0x1FFFFFFF entries give 0xFFFFFFF8 bytes. Without it
  // a huge count would wrap to a small range and pass the check.
  if (count > 0x1FFFFFFFu || !mapped(fds, count * 8)) return fail(E_FAULT);
  uint64_t deadline = timeout_ms > 0 ? mono_ms() + (uint64_t)timeout_ms : 0;
  pthread_mutex_lock(&mu);
  int counted = 0;
  for (;;) {
    // Each pass starts over, since any socket may have changed during the wait, and rewrites the
    // result field of every entry.
    counted = 0;
    for (uint32_t i = 0; i < count; i++) {
      uint8_t *e = g_guest_base + fds + 8 * i;
      int32_t s = (int32_t)rd32(e);
      uint16_t want = rd16(e + 4), got = 0;
      bool counts = false;
      // An entry with a negative number is skipped: its result is 0 and it does not count.
      if (s < 0) {
      } else if (const vsock *k = valid(s)) {
        if (k->type == T_UDP) {
          // A UDP socket can always send, so a caller that asks for 0x4 never waits on it; the
          // bits of 0x41 need a queued datagram.
          got = want & (k->ndgrams ? 0x45 : 0x4);
        } else if (k->tcp_state == TS_LISTENING) {
          got = k->nbacklog ? want & 0x41 : 0;
        } else {
          // Readable means that a receive would not block, which holds for buffered bytes and also
          // for a finish or a break.
          if (k->rlen || k->peer_fin || k->broken) got |= want & 0x41;
          if (k->tcp_state == TS_CONNECTED && !k->broken) got |= want & 0x4;
          // These bits are reported whether asked for or not, and make the entry count even when
          // want is 0.
          if (k->tcp_state == TS_REFUSED || k->broken) got |= 0x18, counts = true;
          if (k->peer_fin) got |= 0x10, counts = true;
        }
        counts = counts || got;
      } else {
        got = 0x20;
        counts = true;
      }
      wr16(e + 6, got);
      counted += counts;
    }
    // The zero timeout has to be tested before wait_cv, where a deadline of 0 means waiting
    // without limit. A negative timeout uses just that.
    if (counted || timeout_ms == 0 || !wait_cv(deadline)) break;
  }
  pthread_mutex_unlock(&mu);
  return counted;
}

// ---- Options ----
int x_setsockopt(int s, int level, int name, uint32_t value, uint32_t len) {
  // The guest range is checked before the table's lock (the kernel's lock is never taken under it).
  bool nonblocking = level == 0xFFFF && name == 0x1100 && len >= 4;
  bool timeout = level == 0xFFFF && name == 0x1006 && len >= 8;
  // The timeout comes in two layouts, told apart by the length: two 32-bit words from 8 bytes on,
  // two 64-bit ones from 16.
  uint32_t need = nonblocking ? 4 : !timeout ? 0 : len < 16 ? 8 : 16;
  if (need && !mapped(value, need)) return fail(E_FAULT);
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  if (k && nonblocking) k->nonblocking = gword(value) != 0;
  if (k && timeout) {
    int64_t sec, usec;
    if (need == 8) sec = (int32_t)gword(value), usec = (int32_t)gword(value + 4);
    else memcpy(&sec, g_guest_base + value, 8), memcpy(&usec, g_guest_base + value + 8, 8);
    // Large seconds are capped before the multiplication, which could overflow: 4294967 s still
    // gives 4294967000 ms, which fits 32 bits. 2 s and 500000 us give 2500.
    int64_t ms = sec > 4294967 ? 4294967295ll : sec * 1000 + usec / 1000;
    k->rcv_timeout_ms = ms <= 0 ? 0 : ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)ms;
  }
  pthread_mutex_unlock(&mu);
  if (!k) return fail(E_BADF);
  // Other options have no effect but still succeed, so the log is the only trace of them.
  if (!need && log_on()) log_printf("[net] setsockopt(%d, %#x, %#x, len %u) (accepted)\n", s, level, name, len);
  return 0;
}

int x_getsockopt(int s, int level, int name, uint32_t value_out, uint32_t len_io) {
  bool write = value_out && len_io;
  if (write && (!kernel_mapped(len_io, 4) || (gword(len_io) >= 4 && !kernel_mapped(value_out, 4))))
    return fail(E_FAULT);
  // A guest length below 4 gets no value written, yet the call succeeds and still clears a pending
  // refusal.
  write = write && gword(len_io) >= 4;
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  if (!k) {
    pthread_mutex_unlock(&mu);
    return fail(E_BADF);
  }
  uint32_t v = 0;
  if (level == 0xFFFF) {
    if (name == 0x1007) {
      // Reading the refusal uses it up and closes the socket. A thread blocked in x_connect then
      // finds neither connecting nor refused and reports the refusal itself.
      if (k->tcp_state == TS_REFUSED) v = E_CONNREFUSED, k->tcp_state = TS_CLOSED;
      else if (k->broken) v = E_CONNRESET;
    } else if (name == 0x1008) v = k->type;
    else if (name == 0x0002) v = k->tcp_state == TS_LISTENING;
    else if (name == 0x1100) v = k->nonblocking;
    else if (name == 0x1001 || name == 0x1002) v = 65536;
  }
  if (write) gput(value_out, v), gput(len_io, 4);
  pthread_mutex_unlock(&mu);
  return 0;
}

// Only the 0x800 bit is kept: command 4 sets or clears it, command 3 returns it, and other
// commands return 0 without effect.
int x_fcntl(int s, int cmd, uint32_t arg) {
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  int r = 0;
  if (!k) r = -1;
  else if (cmd == 4) k->nonblocking = (arg & 0x800) != 0;
  else if (cmd == 3) r = k->nonblocking ? 0x800 : 0;
  pthread_mutex_unlock(&mu);
  if (!k) return fail(E_BADF);
  if (cmd != 3 && cmd != 4 && log_on()) log_printf("[net] fcntl(%d, cmd %d, %#x): ignored\n", s, cmd, arg);
  return r;
}

static int name_of(int s, uint32_t addr_out_at, uint32_t len_io, bool peer) {
  out_addr o;
  if (!addr_out_check(addr_out_at, len_io, &o)) return fail(E_FAULT);
  pthread_mutex_lock(&mu);
  vsock *k = valid(s);
  // A UDP socket has a peer once x_connect has given it a port. For the local name nothing is
  // required: an unbound socket reports address 0 and port 0.
  int e = !k ? E_BADF : peer && !k->peer_port && k->tcp_state != TS_CONNECTED ? E_NOTCONN : 0;
  if (!e) {
    if (peer) addr_write(o, k->peer_addr, k->peer_port);
    else addr_write(o, k->local_addr, k->local_port);
  }
  pthread_mutex_unlock(&mu);
  return e ? fail(e) : 0;
}

int x_getsockname(int s, uint32_t addr_out_at, uint32_t len_io) { return name_of(s, addr_out_at, len_io, false); }
int x_getpeername(int s, uint32_t addr_out_at, uint32_t len_io) { return name_of(s, addr_out_at, len_io, true); }
