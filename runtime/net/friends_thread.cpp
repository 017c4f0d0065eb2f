// The friends thread: every 30 s (5 s after a poke) it tells the hub server who this install is, its
// friends, its hub and whom it removed, and reads back presence, friend requests and removals; once a
// second it keeps the list of hub players who shared their friend code and shares its own.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "game/net_calls.h"
#include "net/friends_internal.h"
#include "net/hub_internal.h"
#include "net/ldn.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {

// Queues one notice as a kind letter with the name right behind it, the form friends_show takes
// apart. A seventh notice is dropped, and snprintf cuts an entry to 95 characters and its
// terminator.
void note(friends_notes *notes, char letter, const char *name) {
  if (notes->n >= 6) return;
  snprintf(notes->text[notes->n++], 96, "%c%s", letter, name);
}

// Counts confirmed friends whose state is not 1, the state friends_apply_locked gives to a friend
// the answer leaves out. It runs before and after an answer is applied, so that a change can be
// logged.
int confirmed_online_locked() {
  int n = 0;
  for (int i = 0; i < F.nfriends; i++) n += F.friends[i].confirmed && F.friends[i].state != 1;
  return n;
}

}  // namespace

// The payload has three sections in a row: a count and 19-byte presence entries (id 10, state 1,
// session 8), a count and requests (id 10, name length 1, name), a count and removed ids of 10
// bytes. The counts are claims by the sender, so each read is checked against len. F changes in
// place, hence the caller's lock.
void friends_apply_locked(const uint8_t *p, size_t len, friends_notes *notes) {
  bool answered = F.answered.load();
  int online_before = confirmed_online_locked(), requests_before = F.nrequests.load();
  // a. Presence: only entries wholly inside the payload.
  size_t s = len >= 1 ? p[0] : 0, at = 1;
  // Each friend starts again at state 1 and is raised by a matching entry, so absence from the
  // answer means offline. With len 38 and a claimed count of 2, the first entry (bytes 1 to 19) is
  // read and the second, which would end at byte 38, is not.
  for (int i = 0; i < F.nfriends; i++) {
    LdnFriend &f = F.friends[i];
    int old = f.state;
    f.session[0] = 0;
    f.state = 1;
    for (size_t e = 0; e < s && at + 19 * (e + 1) <= len; e++) {
      const uint8_t *entry = p + at + 19 * e;
      if (memcmp(entry, F.friend_ids[i], FRIEND_ID_SIZE) != 0) continue;
      uint8_t state = entry[FRIEND_ID_SIZE];
      memcpy(f.session, entry + FRIEND_ID_SIZE + 1, 8);
      f.session[8] = 0;
      f.confirmed = 1;
      // The state on the wire is not the state in the list: 1 becomes 3, 2 becomes 4, and any
      // other value becomes 2.
      f.state = state == 1 ? 3 : state == 2 ? 4 : 2;
    }
    // The first answer of a run gives no presence notices, since everything in it would look new.
    // Stopping at four leaves two of the six places for friend requests.
    if (answered && old != 0 && notes->n < 4) {
      // Both tests look for a change, not a condition, so a friend who stays in state 3 is
      // announced once. Going from 1 to 3 meets both and makes a single note with the hosting
      // letter.
      bool hosting = f.state == 3 && old != 3, online = f.state != 1 && old == 1;
      if ((hosting && config_live_friend_hub_notices()) || (online && config_live_friend_online_notices()))
        note(notes, hosting ? 'H' : 'O', f.name);
    }
  }
  // b. Requests, after the claimed presence entries.
  at = 1 + 19 * s;
  // The loop below overwrites F.request_ids from index 0, so the old ids are copied first to tell
  // a new request from one already listed.
  uint8_t before[REQUESTS_MAX][FRIEND_ID_SIZE];
  int nbefore = F.nrequests.load();
  memcpy(before, F.request_ids, sizeof before);
  int nrequests = 0;
  // Stays true while the sections can be followed. If the claimed presence count reaches past the
  // payload, at is beyond len and both later sections are skipped.
  bool whole = at < len;
  size_t r = whole ? p[at++] : 0;
  bool requests_on = config_live_friend_requests();
  uint64_t now = net_now();
  for (size_t e = 0; e < r; e++) {
    // The order matters: the length byte must lie inside the payload before it is read, then the
    // name it announces must fit too. After a bad entry the start of the removals is unknown, so
    // they are given up as well.
    if (at + FRIEND_ID_SIZE + 1 > len || p[at + FRIEND_ID_SIZE] > 32 || at + FRIEND_ID_SIZE + 1 + p[at + FRIEND_ID_SIZE] > len) {
      whole = false;
      break;
    }
    const uint8_t *id = p + at;
    size_t name_len = p[at + FRIEND_ID_SIZE];
    const uint8_t *name = p + at + FRIEND_ID_SIZE + 1;
    // Moves on before the entry is judged, so a skipped request still leaves at on the next one.
    at += FRIEND_ID_SIZE + 1 + name_len;
    // With requests switched off or eight already taken, the rest are still walked, because the
    // removals come after them.
    if (!requests_on || nrequests >= REQUESTS_MAX) continue;
    if (friend_find(F.rejected_ids, F.nrejected, id) >= 0 || friend_find(F.removed_ids, F.nremoved, id) >= 0 ||
        friend_find(F.friend_ids, F.nfriends, id) >= 0 || memcmp(id, F.my_id, FRIEND_ID_SIZE) == 0)
      continue;
    ldn_friend_request &q = F.requests[nrequests];
    friend_code_shown(id, q.code);
    friend_printable(q.name, name, name_len);
    // A request without a printable name shows its code instead, so the list and the notice have
    // something to display.
    if (!q.name[0]) memcpy(q.name, q.code, sizeof q.code);
    memcpy(F.request_ids[nrequests], id, FRIEND_ID_SIZE);
    nrequests++;
    if (friend_find(before, nbefore, id) >= 0 || notes->n >= 6) continue;
    int nn = F.nnoticed.load(), k = friend_find(F.noticed_ids, nn, id);
    if (k >= 0) {
      // An id noticed less than 600 s ago stays quiet, even if its request vanished and came back
      // in between. The stored time is left alone here, so the wait runs from the last notice
      // shown.
      if (now - F.noticed_at[k] <= 599999999999ull) continue;
      F.noticed_at[k] = now;
    } else {
      // With 64 ids remembered, the entry at index 0 makes room. Ids and times shift together
      // because they are matched by index.
      if (nn >= FRIENDS_MAX) {
        memmove(F.noticed_ids[0], F.noticed_ids[1], (size_t)(nn - 1) * FRIEND_ID_SIZE);
        memmove(&F.noticed_at[0], &F.noticed_at[1], (size_t)(nn - 1) * 8);
        nn--;
      }
      memcpy(F.noticed_ids[nn], id, FRIEND_ID_SIZE);
      F.noticed_at[nn] = now;
      F.nnoticed.store(nn + 1);
    }
    note(notes, 'R', q.name);
  }
  F.nrequests.store(nrequests);
  // c. Removals: only whole ids inside the payload.
  if (whole && at < len) {
    size_t x = p[at++];
    bool dropped = false;
    // A count larger than the payload holds ends at the last whole id, and an id that is no friend
    // is passed over.
    for (size_t e = 0; e < x && at + FRIEND_ID_SIZE * (e + 1) <= len; e++) {
      const uint8_t *id = p + at + FRIEND_ID_SIZE * e;
      int i = friend_find(F.friend_ids, F.nfriends, id);
      if (i < 0) continue;
      log_printf("[ldn] friends: %s removed us: out of the friends list\n", F.friends[i].name);
      // Closes the gap in friends and friend_ids alike, since the same index must mean the same
      // friend in both. For the last friend the size is zero and nothing moves.
      memmove(&F.friends[i], &F.friends[i + 1], sizeof(LdnFriend) * (size_t)(F.nfriends - i - 1));
      memmove(F.friend_ids[i], F.friend_ids[i + 1], (size_t)(F.nfriends - i - 1) * FRIEND_ID_SIZE);
      F.nfriends--;
      dropped = true;
    }
    // One save covers all removals of this answer.
    if (dropped) friends_save_locked();
  }
  // d.
  F.answered.store(1);
  if (nrequests != requests_before) log_printf("[ldn] friends: %d friend request(s)\n", nrequests);
  int online = confirmed_online_locked();
  if (online != online_before) {
    int confirmed = 0;
    for (int i = 0; i < F.nfriends; i++) confirmed += F.friends[i].confirmed;
    log_printf("[ldn] friends: %d of %d friend(s) online\n", online, confirmed);
  }
}

// Turns the queued letters into on-screen notices. Both callers release friends_mu first, so
// hub_notice runs without it.
void friends_show(const friends_notes *notes) {
  for (int i = 0; i < notes->n; i++) {
    const char *name = notes->text[i] + 1;
    switch (notes->text[i][0]) {
      case 'H': hub_notice("%s is hosting a hub", name, "To join: settings menu, Friends tab."); break;
      case 'R': hub_notice("%s wants to be friends", name, "To accept or reject: settings menu, Friends tab."); break;
      default: hub_notice("%s is online", name, "Your friend is playing."); break;
    }
  }
}

// Feeds a payload through the same steps as the friends thread, without the network: load, apply
// under the lock, unlock, then show.
void ldn_friends_test_answer(const uint8_t *payload, size_t length) {
  friends_notes notes = {};
  pthread_mutex_lock(&friends_mu);
  friends_load_locked();
  friends_apply_locked(payload, length, &notes);
  friends_unlock();
  friends_show(&notes);
}

// ---- The exchange ----
namespace {

// Presence and the hub's code, under L.
uint8_t presence(char code[8]) {
  memset(code, 0, 8);
  L_lock();
  uint8_t p = 0;
  int state = ldn_state();
  // These cases come before the hosting and connected ones and hide them, so nothing is announced
  // and the code stays zero.
  if (L.on_ryu.load() || L.in_room.load() || ldn_pair_only_locked()) {
    p = 0;
  } else if (state == ST_HOSTING) {
    p = 1;
    if (L.hub_code_listed) memcpy(code, L.hub_code, 8);
  } else if (state == ST_CONNECTED && L.uplink.relay_id) {
    p = 2;
    // The limit of 9 lets strnlen see a ninth character, so a longer code is not sent cut to
    // eight.
    if (strnlen(L.joined_code, 9) == 8) memcpy(code, L.joined_code, 8);
  }
  L_unlock();
  return p;
}

// Performs one request and returns a HUB_ result. detail receives the tail of a log line, and a
// good reply stays in the frame buffer with its length in reply_len. It waits on the network and
// presence takes L itself, so the caller holds no lock.
int exchange(const uint8_t *secret, const uint8_t (*ids)[FRIEND_ID_SIZE], int nids, const uint8_t (*removed)[FRIEND_ID_SIZE],
             int nremoved, char *detail, size_t detail_size, char *server, int *reply_len) {
  detail[0] = 0;
  hub_server_name(server, 256);
  if (!server[0]) return HUB_OFF;
  sockaddr_in addr;
  if (!resolve_host(server, HUB_PORT, &addr)) {
    snprintf(detail, detail_size, ": %.140s not found", server);
    return HUB_NOT_FOUND;
  }
  char at[16];
  inet_ntop(AF_INET, &addr.sin_addr, at, sizeof at);
  int sock = connect_to(&addr, 3000);
  if (sock < 0) {
    snprintf(detail, detail_size, ": unreachable at %s", at);
    return HUB_UNREACHABLE;
  }
  // Room for the largest request: after the header 42 fixed bytes, 640 of friend ids, 34 for name
  // and counts, 640 of removed ids. This relies on both counts being at most FRIENDS_MAX, which
  // also lets them fit in one byte.
  static thread_local uint8_t req[LOBBY_HDR_SIZE + 32 + 1 + 8 + 1 + 10 * FRIENDS_MAX + 1 + 32 + 1 + 10 * FRIENDS_MAX];
  size_t n = 0;
  lobby_header(req, nullptr);
  n = LOBBY_HDR_SIZE;
  memcpy(req + n, secret, 32);
  n += 32;
  char code[8];
  req[n++] = presence(code);
  memcpy(req + n, code, 8);
  n += 8;
  req[n++] = (uint8_t)nids;
  memcpy(req + n, ids, (size_t)nids * FRIEND_ID_SIZE);
  n += (size_t)nids * FRIEND_ID_SIZE;
  char raw[33] = "", name[33];
  presence_hunter_name(raw, sizeof raw);
  friend_printable(name, raw, strnlen(raw, 32));
  size_t name_len = strlen(name);
  // The removals follow the name, so with removals the length byte is written even for an empty
  // name. With neither, the request ends after the friend ids.
  if (name_len || nremoved) {
    req[n++] = (uint8_t)name_len;
    memcpy(req + n, name, name_len);
    n += name_len;
  }
  if (nremoved) {
    req[n++] = (uint8_t)nremoved;
    memcpy(req + n, removed, (size_t)nremoved * FRIEND_ID_SIZE);
    n += (size_t)nremoved * FRIEND_ID_SIZE;
  }
  uint8_t type;
  int ms;
  int len = hub_exchange(sock, LOBBY_FRIENDS, req, (unsigned)n, nullptr, 0, 4, &type, &ms);
  bool hung_up = io_hung_up;
  close(sock);
  const uint8_t *p = frame_buffer();
  *reply_len = len;
  if (len > 0 && type == LOBBY_FRIENDS_STATE) return HUB_OK;
  if (len >= 4 && type == LOBBY_REFUSED) {
    uint32_t r = rd32(p);
    snprintf(detail, detail_size, ": %s", refuse_text(r));
    // A version refusal leaves its text in detail, while the hang-up case below returns
    // HUB_VERSION with detail empty. friends_thread words its log line by that difference.
    return r == REFUSE_VERSION ? HUB_VERSION : r == REFUSE_BUSY ? HUB_BUSY : HUB_REFUSED;
  }
  // An older server closes on a request it does not know.
  if (len < 0 && hung_up && ms <= 2999) return HUB_VERSION;
  char failure[112];
  hub_failure(failure, sizeof failure, len, type, ms);
  snprintf(detail, detail_size, ": no answer at %s: %s", at, failure);
  return HUB_NO_ANSWER;
}

// The hub step: who of the hub shared a code, and our own share.
struct hello_tick {
  uint64_t sig, next;
} friends_hello_tick;

// Takes L and friends_mu one after the other, never nested: the hub's addresses are copied out
// under L, then the sharers are pruned under friends_mu, and the message is sent with neither
// held.
void hub_step() {
  uint32_t addrs[8];
  int d = 0;
  uint32_t my_ip = 0;
  uint64_t sig = 0;
  L_lock();
  int state = ldn_state();
  bool in_hub = (state == ST_HOSTING || state == ST_CONNECTED) && !L.in_room.load() && !L.on_ryu.load();
  if (in_hub) {
    my_ip = L.my_ip.load();
    uint64_t h = 0;
    for (int i = 0; i < 8; i++) {
      const uint8_t *node = L.info + NI_NODES + NODE_SIZE * i;
      if (!node[ND_CONNECTED]) continue;
      addrs[d++] = rd32(node + ND_IP);
      // The hash depends on node order and on each address, so someone joining, leaving or
      // changing place gives a new signature.
      h = h * 1000003u + addrs[d - 1];
    }
    sig = h * 31 + my_ip;
  }
  L_unlock();
  uint8_t my_id[FRIEND_ID_SIZE];
  pthread_mutex_lock(&friends_mu);
  // i stays put after a removal because the next sharer has moved into its place. Outside a hub d
  // is 0, so the whole list empties.
  for (int i = 0; i < F.nsharers;) {
    bool present = false;
    for (int k = 0; k < d; k++) present |= addrs[k] == F.sharers[i].ip && addrs[k] != my_ip;
    if (present) {
      i++;
    } else {
      memmove(&F.sharers[i], &F.sharers[i + 1], sizeof F.sharers[0] * (size_t)(F.nsharers - i - 1));
      F.nsharers--;
    }
  }
  memcpy(my_id, F.my_id, FRIEND_ID_SIZE);
  friends_unlock();
  uint64_t now = net_now();
  if (!in_hub || !config_live_friend_requests() || d < 2) {
    // Clearing the signature makes the next hub with company look changed, so the code is shared
    // at once instead of after the old wait.
    friends_hello_tick.sig = 0;
    return;
  }
  // Unchanged members hear it again after 60 s, and a changed hub at the next step.
  if (sig == friends_hello_tick.sig && now < friends_hello_tick.next) return;
  friends_hello_tick.sig = sig;
  friends_hello_tick.next = now + 60000000000ull;
  char raw[33] = "", name[33];
  presence_hunter_name(raw, sizeof raw);
  friend_printable(name, raw, strnlen(raw, 32));
  // An 18-byte head (marks, name length, address at 4, id at 8) and then the name without
  // terminator: a five-letter name makes 23 bytes. friends_aux_received reads the same layout.
  uint8_t msg[18 + 32];
  size_t name_len = strlen(name);
  msg[0] = 0xE9;
  msg[1] = 1;
  msg[2] = (uint8_t)name_len;
  msg[3] = 0;
  wr32(msg + 4, my_ip);
  memcpy(msg + 8, my_id, FRIEND_ID_SIZE);
  memcpy(msg + 18, name, name_len);
  ldn_send_aux(msg, (int)(18 + name_len));
}

}  // namespace

void friends_aux_received(const uint8_t *msg, uint32_t len) {
  // The 18-byte head is checked first, so that the name length can be read and then tested against
  // the rest.
  if (len < 18 || msg[0] != 0xE9 || msg[1] != 1 || msg[2] > 32 || len < 18u + msg[2]) return;
  uint32_t ip = rd32(msg + 4);
  const uint8_t *id = msg + 8;
  char name[33];
  friend_printable(name, msg + 18, msg[2]);
  pthread_mutex_lock(&friends_mu);
  if (memcmp(id, F.my_id, FRIEND_ID_SIZE) != 0) {
    // The search leaves k at nsharers when the address is new, which is the place a new entry
    // takes. With the list full k stays out of range and the message adds no sharer.
    int k = 0;
    while (k < F.nsharers && F.sharers[k].ip != ip) k++;
    bool known = k < F.nsharers;
    if (!known && F.nsharers < SHARERS_MAX) {
      F.sharers[F.nsharers++].ip = ip;
      log_printf("[ldn] friends: a hunter in the hub shared their friend code (%d now)\n", F.nsharers);
    }
    if (k < F.nsharers) {
      memcpy(F.sharers[k].id, id, FRIEND_ID_SIZE);
      memcpy(F.sharers[k].name, name, 33);
    }
    if (name[0]) {
      for (int i = 0; i < F.nfriends; i++) {
        if (memcmp(F.friend_ids[i], id, FRIEND_ID_SIZE) != 0) continue;
        uint8_t named[FRIEND_ID_SIZE];
        LdnFriend &f = F.friends[i];
        // A name is filled in when the friend has none or is listed under their own code. Any
        // other name is kept.
        if (f.name[0] && !(friend_parse(f.name, named) && memcmp(named, id, FRIEND_ID_SIZE) == 0)) continue;
        snprintf(f.name, sizeof f.name, "%s", name);
        log_printf("[ldn] friends: %s is named %s from the hub\n", f.code, f.name);
        friends_save_locked();
        break;
      }
    }
  }
  friends_unlock();
}

void friends_thread(void *) {
  uint64_t last = 0;
  bool first = true;
  static uint8_t ids[FRIENDS_MAX][FRIEND_ID_SIZE], removed[FRIENDS_MAX][FRIEND_ID_SIZE];
  for (;;) {
    pthread_mutex_lock(&friends_mu);
    uint64_t now = net_now();
    // A poke shortens the wait but not below 5 s: poked 2 s after the last exchange, the thread
    // waits 3 s more.
    bool due = first || now - last >= 30000000000ull || (now - last >= 5000000000ull && F.poke);
    if (!due) {
      // The wait takes an absolute wall-clock time. Waking early does no harm, as due is worked
      // out again on the next pass.
      timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += 1;
      pthread_cond_timedwait(&friends_cv, &friends_mu, &until);
      friends_unlock();
      hub_step();
      continue;
    }
    first = false;
    // Cleared under the same lock as the copies below, so a poke made during the exchange survives
    // and brings another one.
    F.poke = 0;
    int nids = F.nfriends, nremoved = F.nremoved;
    uint8_t secret[32];
    memcpy(ids, F.friend_ids, sizeof ids);
    memcpy(removed, F.removed_ids, sizeof removed);
    memcpy(secret, F.secret, 32);
    friends_unlock();
    last = net_now();
    if (!nids && !config_live_friend_requests()) continue;
    char detail[160], server[256];
    int reply_len = 0;
    int state = exchange(secret, ids, nids, removed, nremoved, detail, sizeof detail, server, &reply_len);
    friends_notes notes = {};
    pthread_mutex_lock(&friends_mu);
    int before = F.server_state.load();
    // Logs the first result and changes to or from HUB_OK. A change from one failure to another is
    // silent, which keeps a server that is down from filling the log.
    if (state != before && (state == HUB_OK || before == HUB_OK || before == 0)) {
      const char *what = state == HUB_OK                            ? "answers"
                         : state == HUB_VERSION && !detail[0]       ? "doesn't know friends (older than this game)"
                                                                    : "can't be asked now";
      log_printf("[ldn] friends: the hub server %s%s\n", what, state == HUB_OK ? "" : detail);
    }
    F.server_state.store(state);
    // A failed exchange leaves the friends, requests and presence as the last answer set them.
    if (state == HUB_OK) {
      // The reply is still in this thread's frame buffer.
      friends_apply_locked(frame_buffer(), (size_t)reply_len, &notes);
    }
    friends_unlock();
    friends_show(&notes);
  }
}
