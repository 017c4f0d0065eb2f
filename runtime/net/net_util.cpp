// Helpers of the multiplayer layer: SHA-256, the NetworkInfo check, host names and connects, the thread
// starter with its joinable slots, session codes, random numbers, the session clock and guest records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "game/game_constants.h"
#include "net/hub_internal.h"
#include "net/ldn_internal.h"
#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/plat.h"

// ---- SHA-256 ----
static const uint32_t k_sha_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must stay between 1 and 31, because a shift by 32 is undefined for a 32-bit value; the callers
// here pass 2 to 25.
static inline uint32_t ror(uint32_t x, int n) { return x >> n | x << (32 - n); }

// Mixes one 64-byte block into the eight state words at h. The block is only read, and the result
// depends on what earlier blocks left in h, so blocks must come in message order.
static void sha256_block(uint32_t *h, const uint8_t *b) {
  uint32_t w[64];
  // Words are big-endian whatever the host's byte order. The cast on the first byte keeps a value
  // of 0x80 or more from being shifted into the sign bit of an int.
  for (int i = 0; i < 16; i++) w[i] = (uint32_t)b[4 * i] << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3];
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ w[i - 15] >> 3;
    uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ w[i - 2] >> 10;
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k_sha_k[i] + w[i];
    uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten, and e needs d before d becomes c.
    hh = g, g = f, f = e, e = d + t1, d = c, c = bb, bb = a, a = t1 + t2;
  }
  h[0] += a, h[1] += bb, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

void sha256_init(sha256_state *s) {
  static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(s->h, iv, sizeof iv);
  s->count = 0;
}

// Input may arrive in pieces of any size. With 60 bytes already buffered and 10 new ones, the
// first pass takes 4 and compresses the full block, and the second stores the remaining 6 at the
// start of the buffer.
void sha256_update(sha256_state *s, const void *data, size_t len) {
  const uint8_t *p = (const uint8_t *)data;
  while (len) {
    size_t used = s->count % 64, take = 64 - used < len ? 64 - used : len;
    memcpy(s->block + used, p, take);
    s->count += take, p += take, len -= take;
    if (s->count % 64 == 0) sha256_block(s->h, s->block);
  }
}

void sha256_hex(sha256_state *s, char out[65]) {
  // Taken before the padding, since sha256_update also counts the padding bytes. A 3-byte message
  // gives 24 bits here, is padded to 56 bytes, and the 8 length bytes complete the block at 64.
  // With 60 bytes the padding runs on into a second block. The state is used up afterwards and
  // needs sha256_init before another message.
  uint64_t bits = s->count * 8;
  uint8_t pad = 0x80, zero = 0, length[8];
  sha256_update(s, &pad, 1);
  while (s->count % 64 != 56) sha256_update(s, &zero, 1);
  for (int i = 0; i < 8; i++) length[i] = (uint8_t)(bits >> (56 - 8 * i));
  sha256_update(s, length, 8);
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    // Picks digest bytes from the top of each word down: i = 5 reads h[1] shifted right by 16.
    uint8_t byte = (uint8_t)(s->h[i / 4] >> (24 - 8 * (i % 4)));
    out[2 * i] = hex[byte >> 4];
    out[2 * i + 1] = hex[byte & 15];
  }
  out[64] = 0;
}

// ---- NetworkInfo check ----
bool info_sane(uint8_t *info) {
  unsigned max = info[NI_NODE_MAX], count = info[NI_NODE_COUNT];
  // The limit of 8 matches the node entries walked below, and count can't exceed the record's own
  // maximum. A refused record is left unchanged.
  if (info[NI_SSID_LEN] > 32 || max < 1 || max > 8 || count < 1 || count > max || rd16(info + NI_ADV_SIZE) > ADV_MAX)
    return false;
  // Ends the name at its longest allowed length, so later string reads stop inside the field.
  info[NI_SSID + 32] = 0;
  for (int n = 0; n < 8; n++) {
    uint8_t *node = info + NI_NODES + NODE_SIZE * n;
    if (node[ND_CONNECTED]) {
      // The entry's position decides its id, whatever the record carried, and any non-zero
      // connected flag becomes 1. Entries that aren't connected are wiped so no stale bytes
      // survive.
      node[ND_ID] = (uint8_t)n;
      node[ND_CONNECTED] = 1;
      node[ND_NAME + 32] = 0;
    } else {
      memset(node, 0, NODE_SIZE);
    }
  }
  return true;
}

// ---- Addresses and connects ----
bool resolve_host(const char *text, int default_port, sockaddr_in *out) {
  char host[256];
  size_t n = strnlen(text, 256);
  if (n > 255) return false;
  memcpy(host, text, n);
  host[n] = 0;
  long port = default_port;
  // The last colon splits off the port. "host:80" gives 80, while "host:" and "host:80x" are
  // refused; end is still null in the first of those, so the empty port has to be tested before
  // *end.
  if (char *colon = strrchr(host, ':')) {
    char *end = nullptr;
    errno = 0;
    port = colon[1] ? strtol(colon + 1, &end, 10) : 0;
    if (!colon[1] || *end || errno) return false;
    *colon = 0;
  }
  if (port < 1 || port > 65535 || !host[0]) return false;
  // A ".invalid" name never resolves: it is answered here, so no query leaves the computer for it.
  size_t hn = strlen(host);
  while (hn && host[hn - 1] == '.') hn--;
  // Trailing dots are already left out of hn and case is ignored, so "Room.Invalid." is refused
  // too: hn is 12 and the compare starts at offset 4.
  if ((hn == 7 && strncasecmp(host, "invalid", 7) == 0) || (hn > 7 && strncasecmp(host + hn - 8, ".invalid", 8) == 0))
    return false;
  addrinfo hints = {}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
  memset(out, 0, sizeof *out);
  memcpy(out, res->ai_addr, sizeof *out < res->ai_addrlen ? sizeof *out : res->ai_addrlen);
  out->sin_family = AF_INET;
  out->sin_port = htons((uint16_t)port);
  freeaddrinfo(res);
  return true;
}

// Returns a connected socket that the caller must close, or -1. The socket is non-blocking only
// during the attempt, so that poll can limit the wait to ms milliseconds.
int connect_to(const sockaddr_in *addr, int ms) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int flags = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int r = connect(s, (const sockaddr *)addr, sizeof *addr);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p = {s, POLLOUT, 0};
    r = poll(&p, 1, ms) == 1 ? 0 : -1;
    int err = 0;
    socklen_t len = sizeof err;
    // A socket also turns ready when the connect was refused, so the outcome has to be read from
    // SO_ERROR.
    if (r == 0 && (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) r = -1;
  }
  if (r != 0) {
    close(s);
    return -1;
  }
  fcntl(s, F_SETFL, flags);
  int one = 1;
  // Turns off Nagle's algorithm, so small writes aren't held back to be merged.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// ---- Thread starter ----
namespace {
// used and tid are handled under spawn_mu. finished is the one field the running thread sets
// itself, without the lock, hence the atomic.
struct spawn_slot {
  pthread_t tid;
  uint8_t used;
  std::atomic<uint8_t> finished;
};
struct spawn_start {
  void (*fn)(void *);
  void *arg;
  int slot;
};
spawn_slot spawned[64];
pthread_mutex_t spawn_mu = PTHREAD_MUTEX_INITIALIZER;

// Owns the heap record p and frees it before running fn, so a long-running thread doesn't hold it.
// Slot -1 marks a detached thread, which has no slot to report to.
void *spawn_main(void *p) {
  spawn_start start = *(spawn_start *)p;
  free(p);
  start.fn(start.arg);
  if (start.slot >= 0) spawned[start.slot].finished.store(1, std::memory_order_release);
  return nullptr;
}
}  // namespace

bool spawn(void (*fn)(void *), void *arg) {
  spawn_start *start = (spawn_start *)malloc(sizeof *start);
  if (!start) return false;
  *start = {fn, arg, -1};
  // Held until after pthread_create, so another caller can't see a slot marked used before its tid
  // is written.
  pthread_mutex_lock(&spawn_mu);
  for (int i = 0; i < 64; i++) {
    // A finished thread may still be on its way out: it is joined by a later start rather than waited
    // for here (the host thread starts station threads while players wait for their answer).
    if (spawned[i].used && spawned[i].finished.load(std::memory_order_acquire) &&
        pthread_tryjoin_np(spawned[i].tid, nullptr) == 0)
      spawned[i].used = 0;
    // Keeps the first free slot but lets the loop go on, so finished threads in later slots are
    // joined too.
    if (!spawned[i].used && start->slot < 0) start->slot = i;
  }
  bool ok;
  if (start->slot >= 0) {
    spawn_slot &s = spawned[start->slot];
    s.used = 1;
    // Must come before pthread_create: a thread that ends at once would otherwise have its 1
    // overwritten, and its slot would never be reclaimed.
    s.finished.store(0, std::memory_order_relaxed);
    ok = pthread_create(&s.tid, nullptr, spawn_main, start) == 0;
    if (!ok) s.used = 0;
  } else {
    // With all 64 slots busy the thread runs detached, so nobody has to join it.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    ok = pthread_create(&tid, &attr, spawn_main, start) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_mutex_unlock(&spawn_mu);
  // After a successful start the record belongs to the new thread; it is freed here only when none
  // was created.
  if (!ok) free(start);
  return ok;
}

// ---- Session codes, random numbers, texts ----
const char k_code_alphabet[33] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

void code_new(char out[9]) {
  // The alphabet has exactly 32 characters, so the low five bits pick each one with equal chance.
  for (int i = 0; i < 8; i++) out[i] = k_code_alphabet[arc4random() & 31];
  out[8] = 0;
}

uint32_t net_random() { return arc4random(); }
void net_random_bytes(void *out, size_t n) { arc4random_buf(out, n); }

void hub_name_of(const char *text, char *out, size_t size) {
  // "off" in any case gives an empty name, whereas an empty text selects the built-in host.
  if (strcasecmp(text, "off") == 0) snprintf(out, size, "%s", "");
  else snprintf(out, size, "%.255s", text[0] ? text : VORN_HUB_HOST);
}

void hub_server_name(char *out, size_t size) {
  char server[256];
  config_live_ldn(server, sizeof server, nullptr, 0);
  hub_name_of(server, out, size);
}

// out needs max + 1 bytes, while in may lack a terminator if it has max readable bytes. Control
// characters become '?', and bytes from 0x80 up pass unchanged, so UTF-8 text survives.
void wire_text(char *out, const void *in, size_t max) {
  const uint8_t *p = (const uint8_t *)in;
  size_t i = 0;
  for (; i < max && p[i]; i++) out[i] = p[i] < 0x20 || p[i] == 0x7F ? '?' : (char)p[i];
  out[i] = 0;
}

// ---- Clock ----
static std::atomic<uint64_t (*)()> s_now{nullptr};
static std::atomic<void (*)(uint64_t)> s_sleep{nullptr};

// Null for either function brings back the platform's own. The two are stored separately, so a
// thread running meanwhile can briefly see one new and one old.
void net_set_clock(uint64_t (*now_ns)(), void (*sleep_until_ns)(uint64_t)) {
  s_now.store(now_ns);
  s_sleep.store(sleep_until_ns);
}
uint64_t net_now() {
  // Loaded once, so the pointer tested is also the one called.
  uint64_t (*f)() = s_now.load(std::memory_order_relaxed);
  return f ? f() : plat_now_ns();
}
void net_sleep_until(uint64_t t) {
  void (*f)(uint64_t) = s_sleep.load(std::memory_order_relaxed);
  if (f) f(t);
  else plat_sleep_until_ns(t);
}

// ---- Guest records ----
bool guest_ok(uint32_t address, uint32_t length) { return address != 0 && kernel_range_ok(address, length); }

// A bad range fills out with zeros, which the caller can't tell from a record that really holds
// zeros.
void guest_read(uint32_t address, void *out, uint32_t length) {
  if (guest_ok(address, length)) memcpy(out, g_guest_base + address, length);
  else memset(out, 0, length);
}

// A write to a bad range is dropped whole, with no partial copy and no report to the caller.
void guest_write(uint32_t address, const void *in, uint32_t length) {
  if (guest_ok(address, length)) memcpy(g_guest_base + address, in, length);
}
