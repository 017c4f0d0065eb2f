// Session codes: their normalisation, the own hub's code, the look-up of a typed code on the hub server
// with its states, and the desktop chat client's join secret that carries a code and a server name.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/hub.h"
#include "net/hub_internal.h"
#include "net/ldn.h"
#include "shell/config.h"
#include "shell/log.h"

bool ldn_code_normalize(const char *text, char *out) {
  int n = 0;
  for (const char *c = text; *c; c++) {
    char ch = *c;
    if (ch == ' ' || ch == '-') continue;
    if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
    if (ch == 'O') ch = '0';
    if (ch == 'I' || ch == 'L') ch = '1';
    // The n == 8 test refuses a ninth character before it could be written over the terminator's
    // place.
    if (!strchr(k_code_alphabet, ch) || !ch || n == 8) return false;
    out[n++] = ch;
  }
  if (n != 8) return false;
  out[8] = 0;
  return true;
}

static void code_shown(const char *code, char *out, size_t size) { snprintf(out, size, "%.4s-%.4s", code, code + 4); }

// A two-player network that asks in its advertise data to stay between the two (byte 28 = 0xFF) shows
// no code to pass on; the caller holds L.
bool ldn_pair_only_locked() {
  const uint8_t *info = L.info;
  // The advertise size is checked first: byte 28 exists only from 29 bytes on.
  return info[NI_NODE_MAX] == 2 && rd16(info + NI_ADV_SIZE) >= 29 && info[NI_ADV + 28] == 0xFF;
}

bool ldn_session_code(char *out, size_t size) {
  char code[9] = "";
  L_lock();
  if (!ldn_pair_only_locked()) {
    int state = ldn_state();
    // A joined hub without a code leaves this empty, which the test after the unlock turns into
    // false.
    if (state == ST_CONNECTED) memcpy(code, L.joined_code, 9);
    else if (state == ST_HOSTING && L.hub_code_listed) memcpy(code, L.hub_code, 9);
  }
  L_unlock();
  if (!code[0]) return false;
  code_shown(code, out, size);
  return true;
}

// ---- The look-up ----
enum : int { INVITE_NONE, INVITE_SEARCHING, INVITE_FOUND, INVITE_NO_HUB, INVITE_NO_ANSWER, INVITE_OLD_SERVER };

namespace {
// The single look-up the client remembers; a new one replaces it. The fields from hub_id on are
// meaningful only while state is INVITE_FOUND.
struct invite_record {
  int state, seq;
  char code[9];
  char server[256];
  sockaddr_in server_addr;
  uint64_t found_at;
  uint64_t hub_id;
  uint16_t version;
  uint8_t info[INFO_SIZE];
};
// Guards the whole invite record. Notices and network calls happen without it.
pthread_mutex_t invite_mu = PTHREAD_MUTEX_INITIALIZER;
invite_record invite;
constexpr uint64_t k_found_life_ns = 600000000000ull;

// Indexed by the INVITE_* values, so both must keep the same order. The first two are empty
// because a look-up does not end in those states.
const char *const k_invite_log[] = {"", "", "found", "no such hub", "no answer",
                                    "the hub server doesn't know session codes"};

// The argument is the look-up's number itself, not a pointer, so there is nothing to free. The
// thread copies its inputs, asks the server without holding the lock, and stores the outcome only
// if no newer look-up has begun.
void lookup_thread(void *arg) {
  int seq = (int)(intptr_t)arg;
  char code[9], server[256];
  pthread_mutex_lock(&invite_mu);
  memcpy(code, invite.code, 9);
  memcpy(server, invite.server, 256);
  pthread_mutex_unlock(&invite_mu);
  // Stands when the server's name does not resolve or the connection fails.
  int outcome = INVITE_NO_ANSWER;
  const char *text = "The hub server did not answer.";
  sockaddr_in addr = {};
  static thread_local hub_list list;
  int sock = resolve_host(server, HUB_PORT, &addr) ? connect_to(&addr, 3000) : -1;
  if (sock >= 0) {
    uint8_t hdr[LOBBY_HDR_SIZE];
    lobby_header(hdr, nullptr);
    uint8_t type;
    int ms;
    uint64_t sent = net_now();
    // The request is the header followed by the 8 code characters without a terminator.
    int len = hub_exchange(sock, LOBBY_FIND, hdr, sizeof hdr, code, 8, 4, &type, &ms);
    // Tells a server that drops the request from one that stays silent: a connection closed after
    // 50 ms counts as an old server, while running into the 4 s receive limit stays "no answer".
    // The receive limit must therefore remain above the 3 s tested below.
    uint64_t waited = net_now() - sent;
    close(sock);
    const uint8_t *p = frame_buffer();
    if (len >= 4 && type == LOBBY_HUBS_CODED) {
      lobby_hubs(p, (size_t)len, type, &list);
      // Anything but exactly one hub with a plausible info counts as no hub.
      outcome = list.count == 1 && info_sane(list.infos[0]) ? INVITE_FOUND : INVITE_NO_HUB;
    } else if (len >= 4 && type == LOBBY_REFUSED && rd32(p) == REFUSE_BUSY) {
      // Busy is caught before the next branch, which would take the refusal for an old server.
      outcome = INVITE_NO_ANSWER;
    } else if ((len >= 4 && type == LOBBY_REFUSED) || waited <= 2999999999ull) {
      // A quick failure or refusal: a server that does not know the request.
      outcome = INVITE_OLD_SERVER;
      text = "The hub server is older than this game.";
    }
  }
  log_printf("[ldn] session code %s on %s: %s\n", code, server, k_invite_log[outcome]);
  pthread_mutex_lock(&invite_mu);
  // A newer look-up has raised invite.seq, and its state must not be replaced by this late result.
  if (seq == invite.seq) {
    invite.state = outcome;
    invite.server_addr = addr;
    invite.found_at = net_now();
    if (outcome == INVITE_FOUND) {
      invite.hub_id = list.ids[0];
      invite.version = list.versions[0];
      memcpy(invite.info, list.infos[0], INFO_SIZE);
    }
  }
  pthread_mutex_unlock(&invite_mu);
  if (outcome == INVITE_FOUND) hub_notice("Hub found", nullptr, "Search for hubs in Join Hub: it is first in the list.");
  else if (outcome == INVITE_NO_HUB)
    hub_notice("No hub has that code", nullptr, "It may have closed, or be on another hub server.");
  else hub_notice("Could not look up the code", nullptr, text);
}
}  // namespace

// True means only that a look-up was begun; how it ends is read through ldn_invite_state.
bool ldn_join_code(const char *text, const char *server_text) {
  char code[9], server[256];
  if (!text || !ldn_code_normalize(text, code)) return false;
  if (server_text && server_text[0]) snprintf(server, sizeof server, "%.255s", server_text);
  else hub_server_name(server, sizeof server);
  if (!server[0]) return false;
  pthread_mutex_lock(&invite_mu);
  // State, number, code and server change under one lock, so a look-up thread never sees a mix of
  // two requests.
  invite.state = INVITE_SEARCHING;
  int seq = ++invite.seq;
  memcpy(invite.code, code, 9);
  memcpy(invite.server, server, sizeof server);
  pthread_mutex_unlock(&invite_mu);
  if (!spawn(lookup_thread, (void *)(intptr_t)seq)) {
    pthread_mutex_lock(&invite_mu);
    // Another look-up may have started since the unlock, and its state is left alone.
    if (seq == invite.seq) invite.state = INVITE_NO_ANSWER;
    pthread_mutex_unlock(&invite_mu);
  }
  return true;
}

int ldn_invite_state(char *out, size_t size) {
  uint64_t now = net_now();
  pthread_mutex_lock(&invite_mu);
  // No timer ends a found result; it expires when the state is next asked for.
  if (invite.state == INVITE_FOUND && now - invite.found_at > k_found_life_ns) invite.state = INVITE_NONE;
  int state = invite.state;
  // The code is given in every state, also after expiry. Before the first look-up it is empty and
  // shows as "-".
  if (out && size) code_shown(invite.code, out, size);
  pthread_mutex_unlock(&invite_mu);
  return state;
}

bool invite_found_hub(invite_hub *out) {
  uint64_t now = net_now();
  pthread_mutex_lock(&invite_mu);
  // Tests the age itself, since ldn_invite_state may not have been called since the result ran
  // out.
  bool found = invite.state == INVITE_FOUND && now - invite.found_at <= k_found_life_ns;
  if (found) {
    out->server_addr = invite.server_addr;
    out->hub_id = invite.hub_id;
    out->version = invite.version;
    memcpy(out->code, invite.code, 9);
    memcpy(out->info, invite.info, INFO_SIZE);
  }
  pthread_mutex_unlock(&invite_mu);
  return found;
}

void invite_joined(uint64_t hub_id) {
  pthread_mutex_lock(&invite_mu);
  // Joining some other hub leaves the found one in place.
  if (invite.state == INVITE_FOUND && invite.hub_id == hub_id) invite.state = INVITE_NONE;
  pthread_mutex_unlock(&invite_mu);
}

// ---- Join secrets ----
bool ldn_join_secret(char *out, size_t size) {
  char code[16], server[256];
  hub_server_name(server, sizeof server);
  if (!server[0] || !ldn_session_code(code, sizeof code)) return false;
  // The code keeps its hyphen, as in "AB10-23C1@server"; ldn_join_from_secret drops it again when
  // normalising.
  snprintf(out, size, "%s@%s", code, server);
  return true;
}

// Splits at the first '@' and looks the code up only when the server named after it equals the
// configured one. A text without '@', with more than 31 characters before it, or with no valid
// code is dropped silently.
void ldn_join_from_secret(const char *secret) {
  const char *at = strchr(secret, '@');
  if (!at || at - secret > 31) return;
  char before[32], code[9];
  memcpy(before, secret, (size_t)(at - secret));
  before[at - secret] = 0;
  if (!ldn_code_normalize(before, code)) return;
  char theirs[256], ours[256];
  snprintf(theirs, sizeof theirs, "%.255s", at + 1);
  hub_server_name(ours, sizeof ours);
  // The comparison is exact, including case. With the hub server off, ours is empty and the player
  // gets the same notice.
  if (!ours[0] || strcmp(theirs, ours) != 0) {
    char shown[256];
    wire_text(shown, theirs, 255);
    log_printf("[ldn] Discord join: the hub is on another hub server (%s)\n", shown);
    hub_notice("That hub is on the hub server %s", shown, "Set the same hub server in Multiplayer to join it.");
    return;
  }
  log_printf("[ldn] Discord join: session code %s\n", code);
  // The null server means the configured one, which at this point is the same name as in the
  // secret.
  ldn_join_code(code, nullptr);
}
