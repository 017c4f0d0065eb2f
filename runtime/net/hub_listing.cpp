// A hosted hub on the hub server: the listing thread that keeps it listed (keep-alive, updates, retries,
// session-code clashes) and the answers to the server's calls, each of which becomes the station thread of
// the player who joined through the server.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/hub_internal.h"
#include "shell/config.h"
#include "shell/log.h"

// Runs the listing as a background thread tied to a generation number: raising lobby_gen makes the
// thread of the generation before leave by itself, so neither start nor stop waits for it.
// lobby_run connects, sends the hub's info and code, stays in keep_listed until the connection is
// lost, then goes round again after a pause. A call read there goes to answer_call, whose new
// thread opens its own connection and turns into station_thread. Info, code and dirty flag live in
// L, are shared with the host's threads and are touched under L_lock.
std::atomic<int> lobby_gen{0};

static bool current(int gen) { return lobby_gen.load() == gen; }

// Sleeps in slices of at most 100 ms, so a 30 s pause ends soon after the generation does. True
// means the deadline was reached, false that the generation is over.
bool hub_wait(int gen, uint64_t deadline) {
  for (;;) {
    if (!current(gen)) return false;
    uint64_t now = net_now();
    if (now >= deadline) return true;
    net_sleep_until(now + 100000000ull < deadline ? now + 100000000ull : deadline);
  }
}

namespace {
void lobby_thread(void *arg);
}

void hub_listing_start(const char *server) {
  // fetch_add returns the old value, hence the + 1. The count rises even without a server name,
  // which ends a listing left from before.
  int gen = lobby_gen.fetch_add(1) + 1;
  hub_note_listing_ok();
  if (server[0] && !spawn(lobby_thread, (void *)(intptr_t)gen))
    log_printf("[ldn] can't start the hub listing: this hub is not listed online\n");
}

void hub_listing_stop() { lobby_gen.fetch_add(1); }

static std::atomic<int> listing_threads{0};
int hub_listing_threads() { return listing_threads.load(); }

// ---- Call answers ----
namespace {
// Allocated by answer_call and freed by the new thread. The token is copied because the frame
// buffer it came from is reused for the next frame.
struct attach_start {
  int gen;
  sockaddr_in server;
  uint8_t token[8];
};
// A hostile or broken server could start a thread per call: at most this many answers run at once.
constexpr int k_answers_max = 8;
std::atomic<int> answers_running{0};

void lobby_attach_thread(void *arg) {
  attach_start a = *(attach_start *)arg;
  free(arg);
  int sock = connect_to(&a.server, 3000);
  if (sock < 0) {
    answers_running.fetch_sub(1);
    return;
  }
  uint8_t hdr[LOBBY_HDR_SIZE];
  lobby_header(hdr, nullptr);
  uint8_t type;
  int ms;
  // Shows the call's token on the new connection; the answer is then read from this thread's
  // frame_buffer().
  int len = hub_exchange(sock, LOBBY_ATTACH, hdr, sizeof hdr, a.token, 8, 5, &type, &ms);
  ldn_conn *c = nullptr;
  // The network may have ended during the exchange, so the generation is tested again before a
  // station is made. The 12 bytes are the relay id (4) and the relay token (8).
  if (len >= 12 && type == LOBBY_LINKED && current(a.gen)) c = (ldn_conn *)calloc(1, sizeof *c);
  if (!c) {
    log_printf("[ldn] a player's connection through the hub server failed\n");
    close(sock);
    answers_running.fetch_sub(1);
    return;
  }
  const uint8_t *p = frame_buffer();
  c->sock = sock;
  c->peer = a.server;
  c->relay_id = rd32(p);
  memcpy(c->relay_token, p + 4, 8);
  // Once it is a station, the answer no longer counts against the cap of waiting answers.
  answers_running.fetch_sub(1);
  // Runs on this same thread until the player has left, and frees c. calloc left c->counted at 0,
  // so station_thread does not lower g_hello_waiting, which was not raised for this connection.
  station_thread(c);
}

void answer_call(int gen, const sockaddr_in *server, const uint8_t *token) {
  // Counting first and testing after keeps two callers from both taking the last place: with 8
  // running, fetch_add returns 8 and the place is given back.
  if (answers_running.fetch_add(1) >= k_answers_max) {
    answers_running.fetch_sub(1);
    static std::atomic<uint64_t> told{0};
    uint64_t now = net_now(), last = told.load();
    // The exchange lets one thread a minute write the line, however many calls are dropped.
    if ((!last || now - last >= 60000000000ull) && told.compare_exchange_strong(last, now))
      log_printf("[ldn] %d calls from the hub server are being answered: dropped one more\n", k_answers_max);
    return;
  }
  attach_start *a = (attach_start *)malloc(sizeof *a);
  if (a) {
    a->gen = gen;
    a->server = *server;
    memcpy(a->token, token, 8);
  }
  if (!a || !spawn(lobby_attach_thread, a)) {
    free(a);
    answers_running.fetch_sub(1);
  }
}

// ---- The keep-alive loop of a listed hub ----
// Runs until the connection fails, goes quiet for 45 s or the generation ends.
void keep_listed(int gen, int sock, const sockaddr_in *server) {
  uint64_t last_in = net_now(), next_alive = last_in + 15000000000ull;
  static const uint8_t alive[5] = {1, 0, 0, 0, LOBBY_ALIVE};
  static thread_local uint8_t info[INFO_SIZE];
  uint8_t *buf = frame_buffer();
  while (current(gen)) {
    L_lock();
    bool dirty = L.hub_dirty;
    if (dirty) {
      // Copied so that the send below runs without L's lock. Clearing the flag before sending
      // loses nothing: a change made meanwhile sets it again, and a failed send leads to a new
      // listing with the full info.
      memcpy(info, L.info, INFO_SIZE);
      L.hub_dirty = 0;
    }
    L_unlock();
    if (dirty && !frame_send(sock, LOBBY_UPDATE, info, INFO_SIZE, nullptr, 0)) return;
    uint64_t now = net_now();
    if (now >= next_alive) {
      if (send(sock, alive, sizeof alive, MSG_NOSIGNAL) != (ssize_t)sizeof alive) return;
      next_alive = now + 15000000000ull;
    }
    // Whatever frame arrives restarts the 45 s, which is three times the keep-alive interval.
    if (now - last_in > 45000000000ull) return;
    pollfd p = {sock, POLLIN, 0};
    // The 200 ms limit bounds how long a changed info or an ended generation goes unnoticed.
    if (poll(&p, 1, 200) != 1) continue;
    uint8_t type = 0;
    int len = frame_recv(sock, &type, buf);
    if (len < 0) return;
    last_in = net_now();
    if (type == LOBBY_CALL && len >= 8) answer_call(gen, server, buf);
  }
}

void listing_failed(int gen, const char *server, int state, uint64_t pause_ns) {
  // An ended generation reports nothing, so it can't overwrite the status of its successor. The
  // result of the wait is not needed: the caller's loop tests the generation next.
  if (current(gen)) hub_report(HUB_KIND_LISTING, server, state, -1, -1);
  hub_wait(gen, net_now() + pause_ns);
}

void lobby_run(int gen);

void lobby_thread(void *arg) {
  listing_threads.fetch_add(1);
  lobby_run((int)(intptr_t)arg);
  listing_threads.fetch_sub(1);
}

void lobby_run(int gen) {
  int tries = 0;
  bool with_code = true;
  constexpr unsigned k_info_at = (unsigned)LOBBY_HDR_SIZE, k_code_at = k_info_at + (unsigned)INFO_SIZE + 0u;
  static thread_local uint8_t request[k_code_at + 8];
  while (current(gen)) {
    char server[256];
    hub_server_name(server, sizeof server);
    if (!server[0]) return;
    sockaddr_in addr;
    if (!resolve_host(server, HUB_PORT, &addr)) {
      log_printf("[ldn] hub server %s %s%s: this hub is not listed online (trying again in 30 s)\n", server,
                 "not found", "");
      listing_failed(gen, server, HUB_NOT_FOUND, 30000000000ull);
      continue;
    }
    char at[16];
    inet_ntop(AF_INET, &addr.sin_addr, at, sizeof at);
    int sock = connect_to(&addr, 3000);
    if (sock < 0) {
      log_printf("[ldn] hub server %s %s%s: this hub is not listed online (trying again in 30 s)\n", server,
                 "unreachable at ", at);
      listing_failed(gen, server, HUB_UNREACHABLE, 30000000000ull);
      continue;
    }
    bool own_key = lobby_header(request, nullptr);
    L_lock();
    // host_stop raises the generation before it clears the code under this lock, so a generation
    // still current here means the code has not been cleared by it yet.
    if (!current(gen) || (with_code && !L.hub_code[0])) {
      L_unlock();
      close(sock);
      return;
    }
    memcpy(request + k_info_at, L.info, INFO_SIZE);
    memcpy(request + k_code_at, L.hub_code, 8);
    // The request carries the info as of now; a later change sets the flag again and goes out as
    // keep_listed's first update.
    L.hub_dirty = 0;
    L_unlock();
    bool code_sent = with_code && request[k_code_at];
    // Without a code the request simply ends 8 bytes earlier, after the info.
    unsigned size = k_code_at + (code_sent ? 8 : 0);
    uint8_t type;
    int ms;
    int len = hub_exchange(sock, LOBBY_HOST, request, size, nullptr, 0, 5, &type, &ms);
    const uint8_t *p = frame_buffer();
    if (len >= 8 && type == LOBBY_HOSTED) {
      log_printf("[ldn] hub listed on the hub server %s: %s%s\n", server,
                 own_key ? "players with the same matchmaking key see it" : "public, every player sees it",
                 code_sent ? ", with its session code" : "");
      L_lock();
      L.hub_code_listed = code_sent;
      L_unlock();
      friends_poke();
      hub_report(HUB_KIND_LISTING, server, HUB_OK, ms, -1);
      keep_listed(gen, sock, &addr);
      close(sock);
      L_lock();
      L.hub_code_listed = 0;
      L_unlock();
      if (!current(gen)) return;
      log_printf("[ldn] lost the hub server: this hub is not listed online (trying again in 10 s)\n");
      listing_failed(gen, server, HUB_LOST, 10000000000ull);
      tries = 0;
      continue;
    }
    close(sock);
    if (len >= 4 && type == LOBBY_REFUSED) {
      uint32_t r = rd32(p);
      const char *why = refuse_text(r);
      if (code_sent && r == REFUSE_CODE_TAKEN) {
        L_lock();
        // Under the lock and only for a current generation, or a new code could be written after
        // host_stop cleared it.
        if (current(gen)) code_new(L.hub_code);
        L_unlock();
        log_printf("[ldn] hub server %s: that session code is taken, trying a new one\n", server);
        // The first three clashes retry at once with a new code. The fourth finds tries at 3 and
        // falls through to the 30 s pause, as do later ones until a listing has succeeded and been
        // lost.
        if (tries < 3) {
          tries++;
          with_code = true;
          continue;
        }
        tries++;
        why = "refused";
      } else if (code_sent && r == REFUSE_NO_CODES) {
        log_printf("[ldn] hub server %s is older than this game: the hub is listed without a session code\n", server);
        // Stays off for the rest of this thread, so this retry without a pause can't repeat:
        // code_sent is false from now on.
        with_code = false;
        continue;
      }
      log_printf("[ldn] hub server %s (%s): can't list this hub (%s%s); trying again in 30 s\n", server, at, why, "");
      listing_failed(gen, server, r == REFUSE_VERSION ? HUB_VERSION : r == REFUSE_BUSY ? HUB_BUSY : HUB_REFUSED,
                     30000000000ull);
      continue;
    }
    char detail[112];
    hub_failure(detail, sizeof detail, len, type, ms);
    log_printf("[ldn] hub server %s (%s): can't list this hub (%s%s); trying again in 30 s\n", server, at,
               "no answer: ", detail);
    listing_failed(gen, server, HUB_NO_ANSWER, 30000000000ull);
  }
}
}  // namespace
