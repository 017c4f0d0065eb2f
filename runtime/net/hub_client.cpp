// The hub server client's protocol side: the request header with its key hash, one list exchange and the
// parsing of hub lists, the failure texts, the hub status record with its translated notices, the
// settings panel's check and status, and the search's list thread.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/game_constants.h"
#include "net/hub.h"
#include "net/hub_internal.h"
#include "shell/config.h"
#include "shell/log.h"
#include "ui/overlay.h"
#include "ui/settings_text.h"

// ---- Header and key hash ----
static const char k_default_key[] = "common-table";

// The key as it is hashed: spaces (only the space character) cut at both ends, the default key when
// nothing remains. True when the player's own key remains.
static bool key_trimmed(const char *key, char *out, size_t size) {
  char configured[64];
  // A null key stands for the configured Key setting. An empty string does not: it passes on and
  // ends as the default key below.
  if (!key) {
    config_live_ldn(nullptr, 0, configured, sizeof configured);
    key = configured;
  }
  while (*key == ' ') key++;
  // At most 63 bytes count, so the result and its terminator fit the 64-byte buffer in key_hash.
  // For "  ab " the loop above leaves "ab ", n is 3, and the loop below brings it to 2, giving
  // "ab".
  size_t n = strnlen(key, 63);
  while (n && key[n - 1] == ' ') n--;
  if (!n) {
    snprintf(out, size, "%s", k_default_key);
    return false;
  }
  snprintf(out, size, "%.*s", (int)n, key);
  return true;
}

// Takes only 0-9 and lower-case a-f, as 'b' gives 98 - 97 + 10 = 11. An upper-case letter would
// come out negative.
static int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Hashes the salt and then the trimmed key, and keeps the first 16 of the 32 digest bytes. Both
// ends must feed the same bytes in the same order for the hashes to match, so the salt goes in
// without its terminator and outer spaces make no difference.
static bool key_hash(const char *key, uint8_t out[16]) {
  char trimmed[64];
  bool own = key_trimmed(key, trimmed, sizeof trimmed);
  sha256_state s;
  sha256_init(&s);
  sha256_update(&s, VORN_HUB_KEY_SALT, sizeof VORN_HUB_KEY_SALT - 1);
  sha256_update(&s, trimmed, strlen(trimmed));
  char hex[65];
  sha256_hex(&s, hex);
  // Two hex digits make one byte: "3f" gives 3 << 4 | 15 = 63. Only the first 32 of the 64 digits
  // are read.
  for (int i = 0; i < 16; i++) out[i] = (uint8_t)(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  return own;
}

void lobby_key_hash(const char *key, uint8_t out[16]) { key_hash(key, out); }

// Fills all 24 bytes: four letters, two 16-bit values, then the 16-byte key hash from offset 8. A
// change to this layout must keep LOBBY_HDR_SIZE in step, because callers send the whole array.
bool lobby_header(uint8_t out[LOBBY_HDR_SIZE], const char *key) {
  memcpy(out, "VRNS", 4);
  wr16(out + 4, 1);
  wr16(out + 6, 4);
  return key_hash(key, out + 8);
}

// ---- Exchanges ----
const char *refuse_text(uint32_t reason) {
  switch (reason) {
    case REFUSE_GONE: return "the hub is gone";
    case REFUSE_HOST_SILENT: return "the host did not answer";
    case REFUSE_BUSY: return "the server is busy (too many hubs or requests from this address)";
    case REFUSE_VERSION: return "the server speaks another protocol version";
    default: return "refused";
  }
}

// Relies on hub_exchange having emptied io_fail first, so an empty text here means the frame layer
// gave no reason and "failed" stands in for it.
void hub_failure(char *out, size_t size, int received, uint8_t type, int ms) {
  if (received < 0) snprintf(out, size, "%s, after %d ms", io_fail[0] ? io_fail : "failed", ms);
  else snprintf(out, size, "an unexpected reply (type %u, %d bytes), after %d ms", type, received, ms);
}

// The limit holds for each receive call, not for a whole frame, so a reply that trickles in can
// take longer in total.
void hub_recv_timeout(int sock, int seconds) {
  timeval tv = {seconds, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The reply stays in the thread's frame buffer, so callers must finish reading it before the next
// exchange on the same thread. The time covers sending and waiting but not connecting, which the
// caller has done before.
int hub_exchange(int sock, uint8_t type, const void *a, unsigned len_a, const void *b, unsigned len_b,
                 int recv_seconds, uint8_t *reply_type, int *ms) {
  hub_recv_timeout(sock, recv_seconds);
  // Clears the text of an earlier failure, which hub_failure would otherwise report for this one.
  io_fail[0] = 0;
  uint64_t sent = net_now();
  *reply_type = 0;
  // When sending fails nothing is received: the length is -1 and the reply type stays 0, which no
  // message type uses.
  int len = frame_send(sock, type, a, len_a, b, len_b) ? frame_recv(sock, reply_type, frame_buffer()) : -1;
  *ms = (int)((net_now() - sent) / 1000000);
  return len;
}

// Reads a 4-byte count followed by entries of fixed size. A plain entry is an 8-byte id and the
// info; a coded one puts a 2-byte version and an 8-byte code between them, so its info starts at
// 18 instead of 8. Both leave 1152 bytes for the info.
void lobby_hubs(const uint8_t *p, size_t len, uint8_t type, hub_list *out) {
  bool coded = type == LOBBY_HUBS_CODED;
  size_t size = coded ? HUB_CODED_ENTRY_SIZE : HUB_ENTRY_SIZE;
  out->count = 0;
  if (len < 4) return;
  uint32_t n = rd32(p);
  for (uint32_t i = 0; i < n; i++) {
    // The count in the payload is only an upper limit: reading stops at 24 kept hubs or where the
    // next entry would end past len. With 2400 bytes of coded entries, two fit (4 + 2 * 1170 =
    // 2344) and a third would need 3514.
    if (out->count >= (int)HUB_LIST_MAX || 4 + size * ((size_t)i + 1) > len) break;
    const uint8_t *e = p + 4 + size * i;
    uint64_t id = (uint64_t)rd32(e) | (uint64_t)rd32(e + 4) << 32;
    // Plain entries carry neither a version nor a code, so they keep these values.
    uint16_t version = 4;
    char code[9] = "";
    const uint8_t *info = e + 8;
    if (coded) {
      version = rd16(e + 8);
      // Skipped before a slot is taken, so the kept hubs stay without gaps and k can be smaller
      // than i.
      if (version <= 2) continue;
      // Link version 4 speaks as 3 does: it is kept, and no newer one is claimed.
      if (version > 4) version = 4;
      // The code has no terminator in the payload, and ldn_code_normalize reads up to a zero byte.
      char raw[9];
      memcpy(raw, e + 10, 8);
      raw[8] = 0;
      // Only 8 bytes that are 8 alphabet characters make a code (a hyphen or space leaves fewer).
      if (strnlen(raw, 8) != 8 || !ldn_code_normalize(raw, code)) code[0] = 0;
      info = e + 18;
    }
    // The same index k ties together the id, version, code and info of one hub in the four arrays.
    int k = out->count++;
    out->ids[k] = id;
    out->versions[k] = version;
    memcpy(out->codes[k], code, 9);
    memcpy(out->infos[k], info, INFO_SIZE);
  }
}

static void dotted(const sockaddr_in *a, char out[16]) {
  inet_ntop(AF_INET, &a->sin_addr, out, 16);
}

// Returns the same state it stores in out. ms stays -1 when no exchange took place, and why is
// filled only for an unreachable server or a missing answer. out->server must stay untouched here,
// because lobby_list_thread passes that very field as server.
int lobby_list(const char *server, const char *key, int connect_ms, hub_list *out) {
  out->count = 0;
  out->ms = -1;
  out->why[0] = 0;
  if (!resolve_host(server, HUB_PORT, &out->server_addr)) return out->state = HUB_NOT_FOUND;
  char at[16];
  dotted(&out->server_addr, at);
  int sock = connect_to(&out->server_addr, connect_ms);
  if (sock < 0) {
    snprintf(out->why, sizeof out->why, "at %s", at);
    return out->state = HUB_UNREACHABLE;
  }
  uint8_t hdr[LOBBY_HDR_SIZE];
  lobby_header(hdr, key);
  uint8_t type;
  int len = hub_exchange(sock, LOBBY_LIST, hdr, sizeof hdr, nullptr, 0, 2, &type, &out->ms);
  // The socket can go before the reply is parsed, since the reply is already in the frame buffer.
  close(sock);
  const uint8_t *p = frame_buffer();
  if (len >= 4 && type == LOBBY_REFUSED) {
    uint32_t r = rd32(p);
    // Refusals other than version and busy all become HUB_REFUSED.
    return out->state = r == REFUSE_VERSION ? HUB_VERSION : r == REFUSE_BUSY ? HUB_BUSY : HUB_REFUSED;
  }
  if (len >= 4 && (type == LOBBY_HUBS || type == LOBBY_HUBS_CODED)) {
    lobby_hubs(p, (size_t)len, type, out);
    return out->state = HUB_OK;
  }
  char detail[112];
  // Reached when nothing was received, when the reply was under 4 bytes, or when its type does not
  // belong to a list request.
  hub_failure(detail, sizeof detail, len, type, out->ms);
  snprintf(out->why, sizeof out->why, "at %s, %s", at, detail);
  return out->state = HUB_NO_ANSWER;
}

// ---- Status and notices ----
namespace {
// The last known result together with the server and key it was obtained for, so that
// ldn_hub_status can tell whether it applies to the texts being edited.
struct hub_status {
  int state, ms, count;
  char server[256];
  char key[64];
};
// Guards the status record, the check number and the notice memory below.
pthread_mutex_t hub_mu = PTHREAD_MUTEX_INITIALIZER;
hub_status hub_now = {HUB_IDLE, -1, -1, "", ""};
// Number of the newest check. A check thread holding a lower number has been overtaken and must
// not write its result.
int check_seq;
// Last outcome per kind of use, indexed by HUB_KIND_*. The initial 0 lies below HUB_NOT_FOUND and
// so counts as no failure shown.
int note_last[3];
uint64_t note_at[3];

// The caller holds hub_mu. The texts are copied and cut to the record's sizes.
void status_set_locked(int state, int ms, int count, const char *server, const char *key) {
  hub_now.state = state, hub_now.ms = ms, hub_now.count = count;
  snprintf(hub_now.server, sizeof hub_now.server, "%s", server);
  snprintf(hub_now.key, sizeof hub_now.key, "%s", key);
}

const char *failure_title(int state) {
  switch (state) {
    case HUB_NOT_FOUND: return "Hub server %s not found";
    case HUB_UNREACHABLE: return "Can't reach the hub server %s";
    case HUB_LOST: return "Lost the connection to the hub server %s";
    case HUB_BUSY: return "The hub server %s is busy";
    case HUB_VERSION: return "The hub server %s runs another version";
    case HUB_REFUSED: return "The hub server %s refused the request";
    default: return "The hub server %s did not answer";
  }
}
}  // namespace

// With a null arg the title is only translated, not formatted. hub_report calls this after
// releasing hub_mu, so the lock is not held during translation and display.
void hub_notice(const char *title_format, const char *arg, const char *text) {
  int language = config_language();
  std::string title = arg ? settings_fmt(language, title_format, arg) : settings_text(language, title_format);
  if (title.size() > 383) title.resize(383);
  overlay_notice(title.c_str(), settings_text(language, text));
}

// Takes the outcome of a listing, search or join, updates the status record and decides whether
// the player sees a notice. The decision is made under hub_mu, the notice itself is shown after
// the unlock.
void hub_report(int kind, const char *server, int state, int ms, int count) {
  char key[64];
  config_live_ldn(nullptr, 0, key, sizeof key);
  uint64_t now = net_now();
  const char *title = nullptr, *text = nullptr;
  pthread_mutex_lock(&hub_mu);
  // A join leaves the record alone. While a check is running its thread will write the result, so
  // other outcomes must not replace the "checking" state.
  if (kind != HUB_KIND_JOIN && hub_now.state != HUB_CHECKING) status_set_locked(state, ms, count, server, key);
  if (state == HUB_OK) {
    // Success is silent except when the listing recovers from a failure, which are the values from
    // HUB_NOT_FOUND up.
    if (kind != HUB_KIND_LISTING || note_last[0] < HUB_NOT_FOUND) {
      note_last[kind] = HUB_OK;
    } else {
      note_last[0] = HUB_OK;
      note_at[0] = now;
      title = "Connected to the hub server %s";
      text = "Your hub is listed online again.";
    }
  } else if (kind == HUB_KIND_JOIN || note_last[kind] != state || now - note_at[kind] > 10000000000ull) {
    // The time is stored only when a notice is shown, so the same failure repeats at most about
    // every 10 s. A search failing at 0, 4, 8 and 12 s is reported at 0 and 12. A different
    // failure is shown at once, and a failed join always is.
    note_last[kind] = state;
    note_at[kind] = now;
    title = failure_title(state);
    if (kind == HUB_KIND_LISTING) {
      text = "Your hub is not listed online. Trying again...";
    } else if (kind == HUB_KIND_SEARCH) {
      char join[256];
      config_live_ldn_join(join, sizeof join);
      text = join[0] ? "Only hubs on your local network and Join addresses are shown."
                     : "Only hubs on your local network are shown.";
    } else {
      text = "Could not join the hub.";
    }
  }
  pthread_mutex_unlock(&hub_mu);
  if (title) hub_notice(title, server, text);
}

// The listing kind starts each hosting with no failure shown.
void hub_note_listing_ok() {
  pthread_mutex_lock(&hub_mu);
  // The first listing success then gives no "listed online again" notice, and the first failure is
  // shown without regard to the 10 s gap.
  note_last[HUB_KIND_LISTING] = HUB_OK;
  pthread_mutex_unlock(&hub_mu);
}

// ---- The settings panel's check ----
namespace {
// Heap copy handed to the check thread, so the caller's texts need not outlive ldn_hub_check.
struct check_record {
  int seq;
  char server[256];
  char key[64];
};

void check_thread(void *arg) {
  check_record c = *(check_record *)arg;
  free(arg);
  // One list per thread, so that two checks running at once do not write into each other's
  // results.
  static thread_local hub_list list;
  int state = lobby_list(c.server, c.key, 3000, &list);
  int count = state == HUB_OK ? list.count : -1;
  pthread_mutex_lock(&hub_mu);
  // If check 1 still waits on a slow server when check 2 starts, check_seq is 2 and the late
  // result of check 1 is only logged.
  if (c.seq == check_seq) status_set_locked(state, list.ms, count, c.server, c.key);
  pthread_mutex_unlock(&hub_mu);
  log_printf("[ldn] hub server check: %s: state %d, %d ms, %d hub(s) for this key%s%s\n", c.server, state, list.ms,
             count, list.why[0] ? ": " : "", list.why);
}
}  // namespace

void ldn_hub_check(const char *server, const char *key) {
  check_record *c = (check_record *)calloc(1, sizeof *c);
  if (!c) return;
  hub_name_of(server ? server : "", c->server, sizeof c->server);
  snprintf(c->key, sizeof c->key, "%s", key ? key : "");
  pthread_mutex_lock(&hub_mu);
  // Counted up even when the server is off, so that an earlier check still running cannot
  // overwrite the off state.
  c->seq = ++check_seq;
  status_set_locked(c->server[0] ? HUB_CHECKING : HUB_OFF, -1, -1, c->server, c->key);
  pthread_mutex_unlock(&hub_mu);
  if (!c->server[0]) {
    free(c);
    return;
  }
  // Kept apart from c, which belongs to the thread once it starts and is freed before these are
  // used when it does not.
  char server_name[256], key_text[64];
  memcpy(server_name, c->server, sizeof server_name);
  memcpy(key_text, c->key, sizeof key_text);
  if (!spawn(check_thread, c)) {
    free(c);
    pthread_mutex_lock(&hub_mu);
    // Without this the record would stay at "checking", and hub_report would then refuse to update
    // it.
    status_set_locked(HUB_IDLE, -1, -1, server_name, key_text);
    pthread_mutex_unlock(&hub_mu);
  }
}

int ldn_hub_status(const char *server, const char *key, int *ms, int *hubs) {
  char name[256];
  // The same naming rule as in ldn_hub_check, so an empty text matches a record stored under the
  // default server's name.
  hub_name_of(server ? server : "", name, sizeof name);
  if (!name[0]) return HUB_OFF;
  pthread_mutex_lock(&hub_mu);
  if (ms) *ms = hub_now.ms;
  // The hub count holds for one key only, so another key text hides it while the server's state
  // still applies.
  if (hubs) *hubs = strcmp(hub_now.key, key ? key : "") == 0 ? hub_now.count : -1;
  int state = strcmp(hub_now.server, name) == 0 ? hub_now.state : HUB_IDLE;
  pthread_mutex_unlock(&hub_mu);
  return state;
}

// ---- The search's list thread ----
void hub_scan_release(hub_scan_request *q) {
  pthread_mutex_lock(&q->mu);
  // The searching side and the list thread can finish in either order, and whoever brings the
  // count to 0 frees the request. The mutex is unlocked first because a locked one must not be
  // destroyed.
  bool last = --q->refs == 0;
  pthread_mutex_unlock(&q->mu);
  if (!last) return;
  pthread_mutex_destroy(&q->mu);
  pthread_cond_destroy(&q->cv);
  free(q);
}

// Runs one list request into q->list and wakes the waiter. It holds a reference of its own, so the
// request stays valid even when the searching side has given up.
void lobby_list_thread(void *arg) {
  hub_scan_request *q = (hub_scan_request *)arg;
  // The last failure logged, shared by all these threads, so that repeated searches do not log the
  // same failure each time.
  static std::atomic<int> logged{0};
  hub_list *l = &q->list;
  int state = lobby_list(l->server, nullptr, 1500, l);
  if (state != HUB_OK && state != logged.exchange(state)) {
    const char *what = state == HUB_NOT_FOUND ? "not found" : state == HUB_UNREACHABLE ? "unreachable" : "no list";
    log_printf("[ldn] hub server %s: %s%s%s: only LAN / Join hubs are searched\n", l->server, what,
               l->why[0] ? ": " : "", l->why);
  }
  hub_report(HUB_KIND_SEARCH, l->server, state, l->ms, state == HUB_OK ? l->count : -1);
  pthread_mutex_lock(&q->mu);
  // Set under the lock after the list is complete, so a waiter that sees done under q->mu can read
  // the whole list.
  q->done = 1;
  pthread_cond_signal(&q->cv);
  pthread_mutex_unlock(&q->mu);
  scan_lists_out.fetch_sub(1);
  hub_scan_release(q);
}

// ---- Joining a listed hub through the server ----
uint32_t hub_join(const ldn_found *entry, int *sock_out, uint32_t *relay_id, uint8_t relay_token[8]) {
  char server[256], at[16];
  inet_ntop(AF_INET, &entry->addr.sin_addr, at, sizeof at);
  hub_server_name(server, sizeof server);
  // With no server name from the settings, the notices name the address being joined.
  if (!server[0]) snprintf(server, sizeof server, "%s", at);
  int sock = connect_to(&entry->addr, 3000);
  if (sock < 0) {
    log_printf("[ldn] can't reach the hub server\n");
    hub_report(HUB_KIND_JOIN, server, HUB_UNREACHABLE, -1, -1);
    return LDN_UNREACHABLE;
  }
  uint8_t request[LOBBY_HDR_SIZE + 16];
  lobby_header(request, nullptr);
  // The id goes out low byte first: 0x0102 is sent as 02 01 and six zeros.
  for (int i = 0; i < 8; i++) request[LOBBY_HDR_SIZE + i] = (uint8_t)(entry->hub_id >> (8 * i));
  // The code is added only when it has its full 8 characters, making the request 40 bytes instead
  // of 32.
  bool with_code = strnlen(entry->code, 9) == 8;
  if (with_code) memcpy(request + LOBBY_HDR_SIZE + 8, entry->code, 8);
  uint8_t type;
  int ms;
  int len = hub_exchange(sock, LOBBY_JOIN, request, LOBBY_HDR_SIZE + (with_code ? 16 : 8), nullptr, 0, 12, &type, &ms);
  const uint8_t *p = frame_buffer();
  // A 4-byte relay id and an 8-byte token make the 12 bytes needed. Only here does the socket stay
  // open and pass to the caller; the other paths close it and leave the outputs unset.
  if (len >= 12 && type == LOBBY_LINKED) {
    *sock_out = sock;
    *relay_id = rd32(p);
    memcpy(relay_token, p + 4, 8);
    return LDN_OK;
  }
  close(sock);
  // No refusal has the value 0, so it marks a missing, short or unexpected reply.
  uint32_t reason = len >= 4 && type == LOBBY_REFUSED ? rd32(p) : 0;
  char detail[112] = "";
  if (reason == 0) hub_failure(detail, sizeof detail, len, type, ms);
  log_printf("[ldn] joining through the hub server (%s) failed: %s%s\n", at, reason ? refuse_text(reason) : "no answer: ",
             detail);
  // Sets both what the game gets and what the player sees. A hub that is gone gives no notice
  // here, only LDN_NO_MATCH, and a busy server is the one case returned as LDN_REFUSED.
  switch (reason) {
    case REFUSE_GONE: return LDN_NO_MATCH;
    case 0: hub_report(HUB_KIND_JOIN, server, HUB_NO_ANSWER, ms, -1); return LDN_UNREACHABLE;
    case REFUSE_HOST_SILENT:
      hub_notice("Could not join the hub.", nullptr, "The host did not answer through the hub server.");
      return LDN_UNREACHABLE;
    case REFUSE_BUSY: hub_report(HUB_KIND_JOIN, server, HUB_BUSY, ms, -1); return LDN_REFUSED;
    case REFUSE_VERSION: hub_report(HUB_KIND_JOIN, server, HUB_VERSION, ms, -1); return LDN_UNREACHABLE;
    default: hub_report(HUB_KIND_JOIN, server, HUB_REFUSED, ms, -1); return LDN_UNREACHABLE;
  }
}
