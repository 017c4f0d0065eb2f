// Inside the hub server client: the protocol's message types and refusals, the hub list one list request
// fills, the hub status values and the calls the session's search, hosting and joining make into the hub
// listing, the code look-up and the joining through the server. Each lock of these files is held alone.
#pragma once
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/ldn_internal.h"

enum : uint8_t {
  LOBBY_LIST = 1,
  LOBBY_HOST = 2,
  LOBBY_ATTACH = 3,
  LOBBY_JOIN = 4,
  LOBBY_UPDATE = 5,
  LOBBY_ALIVE = 6,
  LOBBY_FIND = 7,
  LOBBY_FRIENDS = 8,
  LOBBY_HUBS = 16,
  LOBBY_HOSTED = 17,
  LOBBY_CALL = 18,
  LOBBY_LINKED = 19,
  LOBBY_REFUSED = 20,
  LOBBY_HUBS_CODED = 21,
  LOBBY_FRIENDS_STATE = 22,
};

enum : uint32_t {
  REFUSE_GONE = 1,
  REFUSE_HOST_SILENT = 2,
  REFUSE_BUSY = 3,
  REFUSE_VERSION = 4,
  REFUSE_NO_CODES = 5,
  REFUSE_CODE_TAKEN = 6,
};

// Hub status values (the hub status record, hub_list.state and the notices).
enum : int {
  HUB_IDLE,
  HUB_CHECKING,
  HUB_OFF,
  HUB_OK,
  HUB_NOT_FOUND,
  HUB_UNREACHABLE,
  HUB_LOST,
  HUB_NO_ANSWER,
  HUB_BUSY,
  HUB_VERSION,
  HUB_REFUSED,
};

// Kinds of hub server use, for the notices.
enum : int { HUB_KIND_LISTING, HUB_KIND_SEARCH, HUB_KIND_JOIN };

enum : unsigned {
  HUB_PORT = 39510,
  LOBBY_HDR_SIZE = 24,
  HUB_LIST_MAX = 24,
  HUB_ENTRY_SIZE = 1160,
  HUB_CODED_ENTRY_SIZE = 1170,
};

struct hub_list {
  uint8_t infos[HUB_LIST_MAX][INFO_SIZE];
  uint64_t ids[HUB_LIST_MAX];
  uint16_t versions[HUB_LIST_MAX];
  char codes[HUB_LIST_MAX][9];
  int count;
  int state;
  int ms;
  sockaddr_in server_addr;
  char server[256];
  char why[136];
};

// The header of every keyed request; key null: the configured Key. True when a key of the player's own
// was hashed, false for the built-in default key.
bool lobby_header(uint8_t out[LOBBY_HDR_SIZE], const char *key);
// The 16 bytes of the key hash alone (tests and the test hub server compare them).
void lobby_key_hash(const char *key, uint8_t out[16]);
int lobby_list(const char *server, const char *key, int connect_ms, hub_list *out);
void lobby_hubs(const uint8_t *payload, size_t len, uint8_t type, hub_list *out);
// The text of a refusal reason ("refused" for any reason without one of its own).
const char *refuse_text(uint32_t reason);
// "%s, after %d ms" with the frame layer's failure (received < 0), else the unexpected-reply form.
void hub_failure(char *out, size_t size, int received, uint8_t type, int ms);
// Sets a whole-second receive time-out on a socket.
void hub_recv_timeout(int sock, int seconds);
// One request and one reply on a fresh connection is the usual exchange: the reply's length (or -1) into
// the thread's frame buffer, with the elapsed milliseconds.
int hub_exchange(int sock, uint8_t type, const void *a, unsigned len_a, const void *b, unsigned len_b,
                 int recv_seconds, uint8_t *reply_type, int *ms);

// The hub server name by the Server rule applied to a text: "off" in any case gives "", an empty text
// the default hub server.
void hub_name_of(const char *text, char *out, size_t size);
void hub_report(int kind, const char *server, int state, int ms, int count);
// A notice, both texts translated; the title holds one %s filled with arg unless arg is null.
void hub_notice(const char *title_format, const char *arg, const char *text);

// Host start: the listing kind's notice memory says no failure was shown.
void hub_note_listing_ok();

// ---- Listing ----
extern std::atomic<int> lobby_gen;
// Host start: a new generation, the listing kind's notice memory reset, and the listing thread when a
// hub server is set (server: the name by the Server rule, empty for none).
void hub_listing_start(const char *server);
// Host stop: the listing thread and its call answers end.
void hub_listing_stop();
// Listing threads still running (a stopped one leaves within a wait step).
int hub_listing_threads();
// Waits until deadline in 100 ms steps, ending early when generation gen is no longer current; false then.
bool hub_wait(int gen, uint64_t deadline);

// ---- The search's hub list request ----
struct hub_scan_request {
  hub_list list;
  pthread_mutex_t mu;
  pthread_cond_t cv;
  int done;
  int refs;
};
void lobby_list_thread(void *request);
// Drops one reference; the last one frees the request.
void hub_scan_release(hub_scan_request *q);

// ---- Session-code look-up, as the search and the joining side see it ----
struct invite_hub {
  sockaddr_in server_addr;
  uint64_t hub_id;
  uint16_t version;
  char code[9];
  uint8_t info[INFO_SIZE];
};
// The found hub when the look-up holds one at most 600 s old.
bool invite_found_hub(invite_hub *out);
// After a join through the hub server: a found result for this hub id is used up.
void invite_joined(uint64_t hub_id);

// ---- Joining through the hub server ----
// Step 4 of a join: asks the server to link this station with the entry's hub. Returns 0 with the socket,
// relay id and token, or the result code for the game.
uint32_t hub_join(const ldn_found *entry, int *sock, uint32_t *relay_id, uint8_t relay_token[8]);

// Normalises a session code; true when exactly 8 alphabet characters result (out has 9 bytes).
bool ldn_code_normalize(const char *text, char *out);
