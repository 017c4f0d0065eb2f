// Rich presence: the activity's JSON, the IPC frames and the thread that talks to the desktop chat client.
#include "game/discord.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "game/game_constants.h"
#include "net/ldn.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/plat.h"

// Turns an activity record into JSON and delivers it to the desktop client from one background
// thread. Callers only replace g_wanted under g_mu and raise g_signalled; discord_pass copies the
// text, then does all socket work without the lock, so a slow client cannot hold up the game. Each
// pass connects and shakes hands if needed, drains incoming frames and sends the text if it
// differs from the last one sent. Received payloads pass through g_rx, which the next receive
// overwrites. discord_init has to run before the first discord_set_activity, because it puts
// g_wanted back to "null".
static std::mutex g_mu;
static std::condition_variable g_cv;
// The same size as the buffer in discord_set_activity and as discord_ipc::sent, because whole
// arrays are copied between them with memcpy. The JSON text "null" stands for no activity.
static char g_wanted[2048] = "null";  // guarded by g_mu
static bool g_signalled;              // guarded by g_mu
static bool g_started;                // guarded by g_mu
static int g_sock = -1;               // the IPC thread's alone
static bool g_connected;              // the IPC thread's alone (atomic reads for tests)
// 65536 bytes is the longest payload discord_frame_recv takes; the last byte is for the NUL.
static char g_rx[65537];              // the last received payload, NUL-terminated
// Kept beside the text because a payload may contain NULs, and the ping answer has to return every
// byte. Only a complete receive updates it.
static size_t g_rx_len;

static const discord_clock *g_clock;
static const char *const *g_bases;
static int g_nbases;

// ---- the activity's JSON ----------------------------------------------------------------------------

enum { DISCORD_ESCAPED_MAX = 292 };

// Length of the valid UTF-8 sequence at s (n bytes left), 0 when the bytes there are not one.
static int utf8_len(const unsigned char *s, size_t n) {
  unsigned c = s[0];
  int len;
  // lo and hi bound the second byte only; later bytes may be anything from 80 to BF. Some lead
  // bytes narrow the range, which is how overlong forms and code points outside Unicode are
  // refused.
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  // C0 and C1 are left out since they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    // ED followed by A0 or more would encode a UTF-16 surrogate, which is not a character.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    // F4 followed by 90 or more would lie beyond U+10FFFF.
    if (c == 0xF4) hi = 0x8F;
  } else
    return 0;
  // A sequence cut off by the end of the field counts as invalid, so the bytes after it are not
  // read.
  if (n < (size_t)len) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (int i = 2; i < len; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return len;
}

// Writes "value" (quotes included) escaped into out; the escaped value stops at 292 characters, cut only
// between whole escapes and whole characters, and invalid UTF-8 becomes U+FFFD. Returns the length.
static size_t put_string(char *out, const char *value, size_t value_cap) {
  size_t n = 0;
  out[n++] = '"';
  // Bounded by the field's size, so a field filled to its last byte without a NUL is read no
  // further.
  size_t len = strnlen(value, value_cap);
  const unsigned char *s = (const unsigned char *)value;
  for (size_t i = 0; i < len;) {
    char piece[8];
    size_t pn;
    int step = 1;
    unsigned c = s[i];
    if (c < 0x20) {
      pn = (size_t)snprintf(piece, sizeof piece, "\\u%04x", c);
    } else if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = (char)c;
      pn = 2;
    } else if ((step = utf8_len(s + i, len - i)) == 0) {
      memcpy(piece, "\xEF\xBF\xBD", 3);  // U+FFFD
      pn = 3;
      // Only one byte is skipped after a bad one, so a valid character right behind it is still
      // found.
      step = 1;
    } else {
      memcpy(piece, s + i, (size_t)step);
      pn = (size_t)step;
    }
    // n - 1 leaves out the opening quote. With 290 characters written, a control character needs 6
    // more, which makes 296, so the loop ends there and the text stays at 290.
    if (n - 1 + pn > DISCORD_ESCAPED_MAX) break;
    memcpy(out + n, piece, pn);
    n += pn;
    i += (size_t)step;
  }
  out[n++] = '"';
  out[n] = 0;
  return n;
}

// A text being built: pieces are added whole or not at all, keeping room for the closing bytes.
struct json_buf {
  char *p;
  size_t cap;  // bytes usable, the NUL included
  size_t len;
};

static bool jb_add(json_buf *b, const char *piece, size_t n, size_t keep) {
  // keep reserves room for what must still follow, and the 1 is for the NUL. In a 2048-byte buffer
  // with keep 1, members may reach length 2046; the closing brace, added with keep 0, then still
  // fits.
  if (b->len + n + keep + 1 > b->cap) return false;
  memcpy(b->p + b->len, piece, n);
  b->len += n;
  b->p[b->len] = 0;
  return true;
}

// Adds ,"key":"value" (without the comma when first) when value is not empty and the member fits whole.
static void jb_member(json_buf *b, const char *key, const char *value, size_t value_cap, size_t keep) {
  if (!value[0]) return;
  char m[2 * DISCORD_ESCAPED_MAX];
  // A length above 1 means something already follows the opening brace. A member that did not fit
  // leaves the length unchanged, so the next one still gets the right comma.
  size_t n = (size_t)snprintf(m, sizeof m, "%s\"%s\":", b->len > 1 ? "," : "", key);
  n += put_string(m + n, value, value_cap);
  jb_add(b, m, n, keep);
}

size_t discord_activity_json(const discord_activity *a, char *out, size_t size) {
  if (!a) return (size_t)snprintf(out, size, "null");
  json_buf b{out, size, 0};
  jb_add(&b, "{", 1, 1);
  jb_member(&b, "details", a->details, sizeof a->details, 1);
  jb_member(&b, "state", a->state, sizeof a->state, 1);
  char m[1200];
  if (a->start != 0) {
    int n = snprintf(m, sizeof m, "%s\"timestamps\":{\"start\":%lld}", b.len > 1 ? "," : "", (long long)a->start);
    jb_add(&b, m, (size_t)n, 1);
  }
  // Assets are built in a buffer of their own, so the object enters the activity whole or not at
  // all, and is left out when no image or text is set.
  char assets[700];
  json_buf ab{assets, sizeof assets, 0};
  jb_add(&ab, "{", 1, 1);
  jb_member(&ab, "large_image", a->large_image, sizeof a->large_image, 1);
  jb_member(&ab, "large_text", a->large_text, sizeof a->large_text, 1);
  jb_member(&ab, "small_image", a->small_image, sizeof a->small_image, 1);
  jb_member(&ab, "small_text", a->small_text, sizeof a->small_text, 1);
  if (ab.len > 1) {
    jb_add(&ab, "}", 1, 0);
    int n = snprintf(m, sizeof m, "%s\"assets\":%s", b.len > 1 ? "," : "", assets);
    jb_add(&b, m, (size_t)n, 1);
  }
  // A party is written only when its numbers make sense: 1 of 4 gives "size":[1,4], while size 0
  // or a maximum below the size drops the party.
  if (a->party_size >= 1 && a->party_max >= a->party_size) {
    char id[2 * DISCORD_ESCAPED_MAX];
    put_string(id, a->party_id[0] ? a->party_id : "solo", a->party_id[0] ? sizeof a->party_id : 5);
    int n = snprintf(m, sizeof m, "%s\"party\":{\"id\":%s,\"size\":[%d,%d]}", b.len > 1 ? "," : "", id,
                     (int)a->party_size, (int)a->party_max);
    // The join secret goes in only if the party did, so a party that is missing or did not fit
    // also leaves out the secret.
    if (jb_add(&b, m, (size_t)n, 1) && a->join_secret[0]) {
      char secret[2 * DISCORD_ESCAPED_MAX];
      put_string(secret, a->join_secret, sizeof a->join_secret);
      n = snprintf(m, sizeof m, ",\"secrets\":{\"join\":%s}", secret);
      jb_add(&b, m, (size_t)n, 1);
    }
  }
  jb_add(&b, "}", 1, 0);
  return b.len;
}

void discord_wanted(char *out, size_t size) {
  std::lock_guard<std::mutex> hold(g_mu);
  snprintf(out, size, "%s", g_wanted);
}

void discord_set_activity(const discord_activity *activity) {
  char text[2048];
  discord_activity_json(activity, text, sizeof text);
  std::lock_guard<std::mutex> hold(g_mu);
  // An unchanged text wakes nobody, so the game may hand over the same record repeatedly at little
  // cost.
  if (strcmp(text, g_wanted) == 0) return;
  memcpy(g_wanted, text, sizeof g_wanted);
  if (g_started) {
    // The flag records the change even when the thread is not waiting at that moment; its next
    // wait then returns at once.
    g_signalled = true;
    g_cv.notify_one();
  }
}

// ---- frames ------------------------------------------------------------------------------------------

bool discord_frame_send(int fd, uint32_t op, const char *text, size_t len) {
  unsigned char head[8];
  uint32_t l = (uint32_t)len;
  // Written byte by byte, so the header is little-endian on any host. Opcode 1 with length 300
  // becomes 01 00 00 00 2C 01 00 00.
  for (int i = 0; i < 4; i++) {
    head[i] = (unsigned char)(op >> (8 * i));
    head[4 + i] = (unsigned char)(l >> (8 * i));
  }
  const char *parts[2] = {(const char *)head, text};
  size_t sizes[2] = {8, len};
  for (int p = 0; p < 2; p++) {
    size_t done = 0;
    while (done < sizes[p]) {
      // MSG_NOSIGNAL turns a write to a closed socket into an error return; without it SIGPIPE
      // would by default end the process. send may take only part of the bytes, hence the loop.
      ssize_t w = send(fd, parts[p] + done, sizes[p] - done, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += (size_t)w;
    }
  }
  return true;
}

static bool read_full(int fd, void *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t r = recv(fd, (char *)buf + done, len - done, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the other side closed the connection, so a partly received frame counts as a
    // failure.
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

bool discord_frame_recv(int fd, uint32_t *op, char *buf, size_t size) {
  unsigned char head[8];
  // Cleared first, so after a failed receive discord_rx gives an empty text and not the previous
  // payload.
  g_rx[0] = 0;
  if (!read_full(fd, head, 8)) return false;
  uint32_t o = 0, l = 0;
  for (int i = 0; i < 4; i++) {
    o |= (uint32_t)head[i] << (8 * i);
    l |= (uint32_t)head[4 + i] << (8 * i);
  }
  // An oversized payload is left unread in the socket. The stream is then out of step, so the
  // caller has to drop the connection after false.
  if (l > 65536) return false;
  if (!read_full(fd, g_rx, l)) {
    g_rx[0] = 0;
    return false;
  }
  g_rx[l] = 0;
  g_rx_len = l;
  *op = o;
  if (size) snprintf(buf, size, "%s", g_rx);
  return true;
}

const char *discord_rx() { return g_rx; }

bool discord_peer_accepted(int fd, uid_t me) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  // Credentials that cannot be read count as a refusal.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == me;
}

// ---- the thread --------------------------------------------------------------------------------------

static uint64_t now_ns() {
  if (g_clock) return g_clock->now_ns();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static void sleep_20ms() {
  if (g_clock) return g_clock->sleep_ns(20000000ull);
  struct timespec ts = {0, 20000000};
  // nanosleep writes the time left back into ts, so a signal only interrupts the wait and does not
  // restart it.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

static void disconnect(const char *why) {
  // A failed handshake comes here before g_connected is set, so only its own message is logged.
  if (g_connected) log_printf("[discord] disconnected: %s\n", why);
  if (g_sock >= 0) close(g_sock);
  g_sock = -1;
  __atomic_store_n(&g_connected, false, __ATOMIC_RELEASE);
}

static const char *const k_subpaths[4] = {"", "/app/" VORN_DISCORD_FLATPAK_ID, "/snap.discord",
                                          "/.flatpak/" VORN_DISCORD_FLATPAK_ID "/xdg-run"};

// The first candidate socket that connects and runs as this user; -1 when none.
static int connect_any() {
  // Room for the four environment folders and /tmp. Unset variables are skipped, and folders named
  // twice are simply tried twice.
  const char *bases[5];
  int nb = 0;
  if (g_bases) {
    for (int i = 0; i < g_nbases && nb < 5; i++) bases[nb++] = g_bases[i];
  } else {
    for (const char *var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
      const char *v = getenv(var);
      if (v) bases[nb++] = v;
    }
    bases[nb++] = "/tmp";
  }
  for (int b = 0; b < nb; b++)
    for (const char *sub : k_subpaths)
      for (int k = 0; k < 10; k++) {
        struct sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        int n = snprintf(addr.sun_path, sizeof addr.sun_path, "%s%s/discord-ipc-%d", bases[b], sub, k);
        // Longer paths are skipped. As sun_path holds 108 bytes on Linux, a path cut by snprintf
        // is skipped as well.
        if (n < 0 || n > 103) continue;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
          close(fd);
          continue;
        }
        if (!discord_peer_accepted(fd, getuid())) {
          // a socket in a shared folder may be another user's, who would read the join secret
          log_printf("[discord] %s belongs to another user: skipped\n", addr.sun_path);
          close(fd);
          continue;
        }
        return fd;
      }
  return -1;
}

// Waits up to 5 s for the handshake's answer; null on success, else the reason.
static const char *handshake(int fd, char *reason, size_t size) {
  char hello[128];
  int n = snprintf(hello, sizeof hello, "{\"v\":1,\"client_id\":\"%s\"}", VORN_DISCORD_APP_ID);
  if (!discord_frame_send(fd, 0, hello, (size_t)n)) return "(no answer)";
  // The wait is made of zero-timeout polls and 20 ms sleeps instead of one long poll, so a test
  // clock can run through the 5 s without real time passing.
  uint64_t end = now_ns() + 5000000000ull;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return "(no answer)";
    if (r > 0) {
      uint32_t op;
      char text[512];
      if (!discord_frame_recv(fd, &op, text, sizeof text)) return "(no answer)";
      if (op == 1 && strstr(g_rx, "\"READY\"")) return nullptr;  // the whole payload: READY may come late
      if (op == 2) {
        snprintf(reason, size, "%s", text);
        return reason;
      }
      // The first frame decides: whatever is neither READY nor a close ends the attempt.
      return "(no answer)";
    }
    if (now_ns() >= end) return "(no answer)";
    sleep_20ms();
  }
}

// The join secret of an ACTIVITY_JOIN dispatch: the text between the next two quotes after "secret".
static bool join_secret(const char *text, char *secret, size_t size) {
  if (!strstr(text, "\"ACTIVITY_JOIN\"") || !strstr(text, "\"DISPATCH\"")) return false;
  const char *key = strstr(text, "\"secret\"");
  if (!key) return false;
  // The 8 steps over "secret" with its quotes. In "secret":"abc" the next quote opens the value
  // and the one after closes it, giving length 3.
  const char *open = strchr(key + 8, '"');
  if (!open) return false;
  const char *close_q = strchr(open + 1, '"');
  if (!close_q) return false;
  size_t len = (size_t)(close_q - open - 1);
  if (len < 1 || len > 199 || len + 1 > size) return false;
  memcpy(secret, open + 1, len);
  secret[len] = 0;
  return true;
}

bool discord_drain(int fd) {
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // Nothing more is waiting. This is the normal way out, so a pass handles all pending frames
    // and then goes on.
    if (r == 0) return true;
    if (!(p.revents & POLLIN)) return false;
    char peek;
    ssize_t pr;
    // A closed connection also polls as readable. Peeking tells the two apart without taking a
    // byte from the frame that follows.
    do pr = recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
    while (pr < 0 && errno == EINTR);
    if (pr <= 0) return false;  // hang-up
    uint32_t op;
    char text[1024];
    if (!discord_frame_recv(fd, &op, text, sizeof text)) return false;
    if (op == 1) {
      if (strstr(text, "\"ERROR\"")) log_printf("[discord] %.300s\n", text);
      char secret[200];
      if (join_secret(text, secret, sizeof secret)) {
        log_printf("[discord] join from Discord\n");
        ldn_join_from_secret(secret);
      }
    } else if (op == 3) {
      if (!discord_frame_send(fd, 4, g_rx, g_rx_len)) return false;  // the same bytes, NULs and all
    } else if (op == 2) {
      log_printf("[discord] closed by Discord: %.200s\n", text);
      return false;
    }
  }
}

// The activity for the log, its join secret shown as "***".
static void log_activity(const char *text) {
  char shown[2048];
  const char *key = strstr(text, "\"secrets\":{\"join\":\"");
  if (!key) return log_printf("[discord] %s\n", text);
  // The head includes the value's opening quote, and end stops at the closing one, so only the
  // secret between them is replaced.
  size_t head = (size_t)(key - text) + strlen("\"secrets\":{\"join\":\"");
  const char *end = text + head;
  while (*end && *end != '"') end += (*end == '\\' && end[1]) ? 2 : 1;
  snprintf(shown, sizeof shown, "%.*s***%s", (int)head, text, end);
  log_printf("[discord] %s\n", shown);
}

static bool log_sends() {
  static int on = -1;  // the IPC thread's alone
  if (on < 0) on = getenv("VORN_LOG_DISCORD") != nullptr;
  return on;
}

void discord_pass(discord_ipc *st) {
  char wanted[2048];
  {
    std::unique_lock<std::mutex> lock(g_mu);
    if (g_clock) {
      g_signalled = false;
    } else {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      // Waits up to a second for a new activity. The timeout still lets the pass run, so pings, a
      // closed connection and a changed setting are noticed while the activity stays the same.
      g_cv.wait_until(lock, until, [] { return g_signalled; });
      g_signalled = false;
    }
    memcpy(wanted, g_wanted, sizeof wanted);
  }
  if (g_clock && g_clock->waited) g_clock->waited();
  uint64_t now = now_ns();
  if (!config_live_discord()) {
    if (g_connected) disconnect("turned off");
    st->sent[0] = 0;
    return;
  }
  if (!g_connected) {
    if (now < st->retry_ns) return;
    // Set before the attempt, so a missing client and a refused handshake both wait 15 s. A
    // connection that lasted longer than that may be renewed on the next pass after it drops.
    st->retry_ns = now + 15000000000ull;
    int fd = connect_any();
    if (fd < 0) return;
    g_sock = fd;
    char reason[512];
    const char *failed = handshake(fd, reason, sizeof reason);
    if (failed) {
      log_printf("[discord] Discord did not accept the connection: %.200s\n", failed);
      disconnect("");
      return;
    }
    __atomic_store_n(&g_connected, true, __ATOMIC_RELEASE);
    log_printf("[discord] connected\n");
    static const char k_subscribe[] = "{\"cmd\":\"SUBSCRIBE\",\"evt\":\"ACTIVITY_JOIN\",\"args\":{},\"nonce\":\"join\"}";
    if (!discord_frame_send(fd, 1, k_subscribe, sizeof k_subscribe - 1)) return disconnect("connection lost");
    st->sent[0] = 0;
  }
  if (!discord_drain(g_sock)) return disconnect("connection lost");
  // Passes once 4 s have gone by. With a send at 10 s, a change at 12 s stays pending and the
  // first pass from 14 s on sends the text wanted by then; texts replaced in between are not sent.
  // sent_ns survives a reconnect, so the gap holds across connections too.
  if (strcmp(wanted, st->sent) != 0 && now - st->sent_ns > 3999999999ull) {
    char msg[2176];
    int n = snprintf(msg, sizeof msg, "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":%lu,\"activity\":%s},\"nonce\":\"%u\"}",
                     (unsigned long)plat_process_id(), wanted, ++st->counter);
    if (n < 0 || (size_t)n >= sizeof msg || !discord_frame_send(g_sock, 1, msg, (size_t)n))
      return disconnect("connection lost");
    memcpy(st->sent, wanted, sizeof st->sent);
    st->sent_ns = now;
    if (log_sends()) log_activity(wanted);
  }
}

static void *discord_thread(void *) {
  // Starts zeroed, so the first connection attempt does not wait for retry_ns.
  static discord_ipc st;  // the IPC thread's alone
  for (;;) discord_pass(&st);
  return nullptr;
}

void discord_init() {
  // Held until g_started is set, so the new thread's first pass cannot get beyond taking the lock
  // before that.
  std::lock_guard<std::mutex> hold(g_mu);
  snprintf(g_wanted, sizeof g_wanted, "null");
  pthread_t t;
  if (pthread_create(&t, nullptr, discord_thread, nullptr) != 0) return;
  pthread_detach(t);
  g_started = true;
}

void discord_test_setup(const discord_clock *clock, const char *const *bases, int nbases) {
  // The pointers are kept and no lock guards them: what they point to must outlive its use, and no
  // pass may be running during the change.
  g_clock = clock;
  g_bases = bases;
  g_nbases = nbases;
}

void discord_test_reset() {
  if (g_sock >= 0) close(g_sock);
  g_sock = -1;
  __atomic_store_n(&g_connected, false, __ATOMIC_RELEASE);
  std::lock_guard<std::mutex> hold(g_mu);
  snprintf(g_wanted, sizeof g_wanted, "null");
  g_signalled = false;
}

bool discord_connected() { return __atomic_load_n(&g_connected, __ATOMIC_ACQUIRE); }
