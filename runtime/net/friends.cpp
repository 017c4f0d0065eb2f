// The friends service's identity and list: the install secret in friends-id.bin, the friend id, code and
// account id derived from it, friends.txt with the friends and the players removed, and the operations
// the settings panel and the console's account and friends services call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/game_constants.h"
#include "net/friends_internal.h"
#include "net/hub_internal.h"
#include "net/ldn.h"
#include "os/fs/fs_internal.h"
#include "shell/config.h"
#include "shell/log.h"

// Keeps the friends state in F, guarded by friends_mu, and loads it from disk when first needed.
// The operations lock the mutex, change or read F, and leave through friends_unlock, which also
// refreshes the copy that ldn_friends reads. Adding or removing a friend rewrites friends.txt and
// wakes the friends thread through F.poke and friends_cv. Functions ending in _locked expect the
// caller to hold friends_mu.
friends_state F;
pthread_mutex_t friends_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t friends_cv = PTHREAD_COND_INITIALIZER;

// What ldn_friends hands out, copied from F at each release of friends_mu: the Friends tab's per-frame
// read waits only for that copy, never for an answer being applied, a save or a log line under friends_mu.
// view_mu is taken alone or inside friends_mu.
static struct {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  bool ready;  // F was loaded when copied
  int n, status;
  LdnFriend friends[FRIENDS_MAX];
} view;
// When set, friends_save_locked counts the rename as failed, so the new file is deleted and the
// old friends.txt stays.
std::atomic<bool> g_friends_fail_rename{false};

static const char k_header[] =
    "# VORNRecomp friends: a friend code and a name a line (the settings menu's Friends tab edits it)";

// ---- Codes and ids ----
void friend_code(const uint8_t id[FRIEND_ID_SIZE], char out[17]) {
  // Cuts the id into 16 groups of 5 bits, highest bit first, 80 bits in all. Symbol 1 takes bits 5
  // to 9: with id[0] = 0x07 and id[1] = 0x80 they are 11110, so it is k_code_alphabet[30].
  for (int c = 0; c < 16; c++) {
    int v = 0;
    for (int b = 0; b < 5; b++) {
      int bit = c * 5 + b;
      v = v << 1 | (id[bit / 8] >> (7 - bit % 8) & 1);
    }
    out[c] = k_code_alphabet[v];
  }
  out[16] = 0;
}

void friend_code_shown(const uint8_t id[FRIEND_ID_SIZE], char out[24]) {
  char c[17];
  friend_code(id, c);
  snprintf(out, 24, "%.4s-%.4s-%.4s-%.4s", c, c + 4, c + 8, c + 12);
}

// The inverse of friend_code, also taking lower case, spaces and dashes. It leaves id untouched
// when it returns false.
bool friend_parse(const char *text, uint8_t id[FRIEND_ID_SIZE]) {
  int values[16], n = 0;
  for (const char *p = text; *p; p++) {
    char ch = *p;
    if (ch == ' ' || ch == '-') continue;
    if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
    // Letters easily misread as digits are folded before the alphabet lookup, so a code copied by
    // hand still parses.
    if (ch == 'O') ch = '0';
    if (ch == 'I' || ch == 'L') ch = '1';
    const char *at = strchr(k_code_alphabet, ch);
    // The n == 16 test rejects a seventeenth symbol before it could be written past the end of
    // values.
    if (!at || !ch || n == 16) return false;
    values[n++] = (int)(at - k_code_alphabet);
  }
  if (n != 16) return false;
  // The loop below only sets bits, so the id must start at zero. For symbol 1 the top bit is bit
  // 5, which sets 0x04 in id[0].
  memset(id, 0, FRIEND_ID_SIZE);
  for (int c = 0; c < 16; c++)
    for (int b = 0; b < 5; b++)
      if (values[c] >> (4 - b) & 1) {
        int bit = c * 5 + b;
        id[bit / 8] |= (uint8_t)(0x80 >> bit % 8);
      }
  return true;
}

// SHA-256 over salt then data, of which the first n bytes are kept. The digest arrives as hex text
// and is turned back into bytes, "a7" giving 10 << 4 | 7 = 0xA7. n may be at most 32, and the
// digits must be lower case.
static void digest_bytes(const char *salt, size_t salt_len, const void *data, size_t len, uint8_t *out, size_t n) {
  sha256_state s;
  sha256_init(&s);
  sha256_update(&s, salt, salt_len);
  sha256_update(&s, data, len);
  char hex[65];
  sha256_hex(&s, hex);
  for (size_t i = 0; i < n; i++) {
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out[i] = (uint8_t)(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  }
}

void friend_id_of(const uint8_t secret[32], uint8_t id[FRIEND_ID_SIZE]) {
  // The salt goes in without its terminating zero. Changing the salt or this length would change
  // the friend code of existing installs.
  digest_bytes(VORN_FRIEND_SALT, sizeof VORN_FRIEND_SALT - 1, secret, 32, id, FRIEND_ID_SIZE);
}

// Derived from the id, not the secret, so ldn_game_friends can compute a friend's account id from
// nothing but the friend code.
uint64_t friend_account_of(const uint8_t id[FRIEND_ID_SIZE]) {
  uint8_t b[8];
  digest_bytes(VORN_ACCOUNT_SALT, sizeof VORN_ACCOUNT_SALT - 1, id, FRIEND_ID_SIZE, b, 8);
  uint64_t v = 0;
  // Reads the bytes as little-endian whatever the machine: b[0] = 1, b[1] = 2 and zeros after give
  // 0x0201.
  for (int i = 7; i >= 0; i--) v = v << 8 | b[i];
  // Flipping the top and bottom bits moves both reserved values away: 0 becomes
  // 0x8000000000000001, and 0x1234567890ABCDEF becomes 0x9234567890ABCDEE.
  return friend_account_fix(v);
}

// 0 and this one mean "no account" to the game's services.
uint64_t friend_account_fix(uint64_t v) { return v == 0 || v == 0x1234567890ABCDEFull ? v ^ 0x8000000000000001ull : v; }

int friend_find(const uint8_t (*ids)[FRIEND_ID_SIZE], int n, const uint8_t *id) {
  for (int i = 0; i < n; i++)
    if (memcmp(ids[i], id, FRIEND_ID_SIZE) == 0) return i;
  return -1;
}

// Drops control bytes and DEL but keeps bytes from 0x80 up, so UTF-8 text passes. A zero byte is
// skipped like other control bytes and does not end the input; the limit of 32 counts bytes, not
// characters.
void friend_printable(char out[33], const void *in, size_t n) {
  const uint8_t *p = (const uint8_t *)in;
  int k = 0;
  for (size_t i = 0; i < n && k < 32; i++)
    if (p[i] >= 0x20 && p[i] != 0x7F) out[k++] = (char)p[i];
  out[k] = 0;
}

// ---- Files ----
static void save_path(char *out, size_t size, const char *name) { snprintf(out, size, "%s/%s", fs_save_dir(), name); }

// The install secret: a missing file, or one that is not 32 bytes, is made anew; one that exists but
// cannot be read keeps a secret for this run and is left as it is.
static void load_identity() {
  char path[1024];
  save_path(path, sizeof path, "friends-id.bin");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // Only ENOENT means the file is missing. Any other open error, such as denied permission, counts
  // as an existing file that must not be replaced.
  bool exists = fd >= 0 || errno != ENOENT;
  ssize_t got = -1;
  // One byte more than the secret, so a file that is too long reads as 33 and fails the test for
  // 32.
  uint8_t buf[33];
  if (fd >= 0) {
    got = read(fd, buf, sizeof buf);
    close(fd);
  }
  if (got == 32) {
    memcpy(F.secret, buf, 32);
    return;
  }
  // The secret is set before any attempt to write, so this run has an identity even if every step
  // below fails.
  net_random_bytes(F.secret, 32);
  if (exists && got < 0) {
    log_printf("[ldn] can't read %s: the friend code lasts until the game closes\n", path);
    return;
  }
  mkdir(fs_save_dir(), 0755);
  char tmp[1100];
  snprintf(tmp, sizeof tmp, "%s.new", path);
  fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The data must reach the disk before the rename, or a crash could leave friends-id.bin with its
  // name in place but its contents missing.
  bool ok = fd >= 0 && write(fd, F.secret, 32) == 32 && fsync(fd) == 0;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok && rename(tmp, path) != 0) ok = false;
  if (!ok) {
    unlink(tmp);
    log_printf("[ldn] can't write %s: the friend code lasts until the game closes\n", path);
    return;
  }
  uint8_t id[FRIEND_ID_SIZE];
  char shown[24];
  friend_id_of(F.secret, id);
  friend_code_shown(id, shown);
  log_printf("[ldn] a friend code made for this install (%s)\n", shown);
}

// The caller must have checked that nfriends is below FRIENDS_MAX. F.friends and F.friend_ids are
// parallel arrays, so both get their entry at the same index. State and confirmed start at 0.
static void add_friend_locked(const uint8_t *id, const char *name) {
  LdnFriend &f = F.friends[F.nfriends];
  memset(&f, 0, sizeof f);
  friend_code_shown(id, f.code);
  snprintf(f.name, sizeof f.name, "%.32s", name && name[0] ? name : f.code);
  memcpy(F.friend_ids[F.nfriends], id, FRIEND_ID_SIZE);
  F.nfriends++;
}

// Replaces both lists from the text, which needs no terminating zero. F.my_id must be set first,
// since lines with this install's own code are skipped.
void friends_parse_locked(const char *text, size_t length) {
  F.nfriends = 0;
  F.nremoved = 0;
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') end++;
    char line[256];
    // A longer line is cut to 255 bytes; its tail is skipped, because the next line starts from
    // end.
    size_t n = end - at < 255 ? end - at : 255;
    memcpy(line, text + at, n);
    line[n] = 0;
    at = end + 1;
    while (n && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
    if (!n || line[0] == '#') continue;
    char *code = line, *rest = strchr(line, ' ');
    if (rest) *rest++ = 0;
    // A removed player's line is "removed CODE name", a friend's is "CODE name". The word has 7
    // characters, so it can't be mistaken for a 16-symbol code.
    bool removed = strcmp(code, "removed") == 0;
    if (removed) {
      if (!rest) continue;
      code = rest;
      rest = strchr(code, ' ');
      if (rest) *rest++ = 0;
    }
    const char *name = rest ? rest : "";
    uint8_t id[FRIEND_ID_SIZE];
    if (!friend_parse(code, id) || memcmp(id, F.my_id, FRIEND_ID_SIZE) == 0) continue;
    if (removed) {
      if (F.nremoved >= FRIENDS_MAX || friend_find(F.removed_ids, F.nremoved, id) >= 0) continue;
      memcpy(F.removed_ids[F.nremoved], id, FRIEND_ID_SIZE);
      snprintf(F.removed_names[F.nremoved], 33, "%.32s", name);
      F.nremoved++;
    } else if (F.nfriends < FRIENDS_MAX) {
      add_friend_locked(id, name);
    }
  }
}

void friends_load_locked() {
  if (F.loaded) return;
  // Set before the reading, so a file that fails to open is not tried again on each call.
  F.loaded = 1;
  load_identity();
  // Must come before friends_parse_locked, which compares each code with F.my_id.
  friend_id_of(F.secret, F.my_id);
  char path[1024];
  save_path(path, sizeof path, "friends.txt");
  FILE *f = fopen(path, "rb");
  if (!f) return;
  // Static to keep 256 KiB off the stack; friends_mu keeps two callers from sharing it.
  static char text[256 * 1024];
  size_t n = fread(text, 1, sizeof text, f);
  fclose(f);
  friends_parse_locked(text, n);
}

// The new file is written and flushed to disk, then renamed over the old one: a crash leaves either whole.
void friends_save_locked() {
  char path[1024], tmp[1100];
  save_path(path, sizeof path, "friends.txt");
  snprintf(tmp, sizeof tmp, "%s.new", path);
  FILE *f = fopen(tmp, "wb");
  if (!f) {
    log_printf("[ldn] can't write %s\n", tmp);
    return;
  }
  fprintf(f, "%s\n", k_header);
  char code[17];
  for (int i = 0; i < F.nfriends; i++) {
    friend_code(F.friend_ids[i], code);
    fprintf(f, "%s %s\n", code, F.friends[i].name);
  }
  for (int i = 0; i < F.nremoved; i++) {
    friend_code(F.removed_ids[i], code);
    fprintf(f, "removed %s %s\n", code, F.removed_names[i]);
  }
  // fflush hands the buffered text to the system and fsync then puts it on disk; in the other
  // order fsync would miss the buffered part.
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (fclose(f) != 0) ok = false;
  if (ok && (g_friends_fail_rename.load() || rename(tmp, path) != 0)) ok = false;
  if (!ok) {
    // The lists in memory keep their changes, and the next save writes them out in full again.
    unlink(tmp);
    log_printf("[ldn] can't write %s\n", path);
  }
}

// ---- Operations ----
void friends_unlock() {
  // The copy is made while friends_mu is still held, so entries, count and status come from the
  // same moment. Releasing friends_mu directly would leave ldn_friends showing old data.
  pthread_mutex_lock(&view.mu);
  view.ready = F.loaded;
  view.n = F.nfriends;
  view.status = F.server_state.load();
  memcpy(view.friends, F.friends, sizeof(LdnFriend) * (size_t)F.nfriends);
  pthread_mutex_unlock(&view.mu);
  pthread_mutex_unlock(&friends_mu);
}

static void lock_loaded() {
  pthread_mutex_lock(&friends_mu);
  friends_load_locked();
}

// The flag outlasts the signal: if no thread is waiting on friends_cv the signal is lost, but
// F.poke stays set.
static void poke_locked() {
  F.poke = 1;
  pthread_cond_signal(&friends_cv);
}

void friends_poke() {
  pthread_mutex_lock(&friends_mu);
  poke_locked();
  friends_unlock();
}

void ldn_friends_start() {
  lock_loaded();
  // Tested and set under the lock, so only one caller spawns the thread. A failed spawn is not
  // retried, as F.started stays 1.
  bool start = !F.started;
  F.started = 1;
  friends_unlock();
  if (start && !spawn(friends_thread, nullptr)) log_printf("[ldn] friends: can't start the friends thread\n");
}

int ldn_my_friend_code(char *out, size_t size) {
  char shown[24];
  lock_loaded();
  friend_code_shown(F.my_id, shown);
  friends_unlock();
  // Returns the full length of the code, 19, even when size was too small and the text was cut.
  return snprintf(out, size, "%s", shown);
}

int ldn_friends(LdnFriend *out, int max, int *status) {
  pthread_mutex_lock(&view.mu);
  if (!view.ready) {
    // The files are read at the first call.
    pthread_mutex_unlock(&view.mu);
    // view.mu was released first because friends_unlock takes it while holding friends_mu; keeping
    // it here would deadlock.
    lock_loaded();
    friends_unlock();
    pthread_mutex_lock(&view.mu);
  }
  int n = view.n < max ? view.n : max;
  if (n > 0) memcpy(out, view.friends, sizeof(LdnFriend) * (size_t)n);
  if (status) *status = view.status;
  pthread_mutex_unlock(&view.mu);
  return n < 0 ? 0 : n;
}

// Closes the gap at index at, which must be below *n: with 5 ids and at = 1, 3 move down. Callers
// shift the parallel array themselves, using the count from before this call.
static void drop_id(uint8_t (*ids)[FRIEND_ID_SIZE], int *n, int at) {
  memmove(ids[at], ids[at + 1], (size_t)(*n - at - 1) * FRIEND_ID_SIZE);
  (*n)--;
}

// The code ends at the first space, so its groups may be joined by dashes but not by spaces; what
// follows is the name.
const char *ldn_friend_add(const char *text) {
  while (*text == ' ') text++;
  const char *space = strchr(text, ' ');
  size_t code_len = space ? (size_t)(space - text) : strlen(text);
  const char *bad = "That is not a friend code: 16 letters and digits.";
  if (code_len > 63) return bad;
  char code[64], name[33] = "";
  memcpy(code, text, code_len);
  code[code_len] = 0;
  if (space) {
    while (*space == ' ') space++;
    snprintf(name, sizeof name, "%.32s", space);
  }
  uint8_t id[FRIEND_ID_SIZE];
  if (!friend_parse(code, id)) return bad;
  lock_loaded();
  const char *message = nullptr;
  if (memcmp(id, F.my_id, FRIEND_ID_SIZE) == 0) message = "That is your own friend code.";
  else if (friend_find(F.friend_ids, F.nfriends, id) >= 0) message = "That friend is in the list already.";
  else if (F.nfriends >= FRIENDS_MAX) message = "The friends list is full.";
  if (!message) {
    add_friend_locked(id, name);
    // A friend added again leaves the removed list before the save, so friends.txt doesn't hold
    // the code in both lists.
    int r = friend_find(F.removed_ids, F.nremoved, id);
    if (r >= 0) {
      memmove(F.removed_names[r], F.removed_names[r + 1], (size_t)(F.nremoved - r - 1) * 33);
      drop_id(F.removed_ids, &F.nremoved, r);
    }
    friends_save_locked();
    // An earlier rejection or a pending request from this player is now settled. Neither is
    // written to friends.txt, so this can follow the save.
    int j = friend_find(F.rejected_ids, F.nrejected, id);
    if (j >= 0) drop_id(F.rejected_ids, &F.nrejected, j);
    int q = friend_find(F.request_ids, F.nrequests.load(), id);
    if (q >= 0) {
      int n = F.nrequests.load();
      memmove(&F.requests[q], &F.requests[q + 1], sizeof F.requests[0] * (size_t)(n - q - 1));
      drop_id(F.request_ids, &n, q);
      F.nrequests.store(n);
    }
    poke_locked();
  }
  friends_unlock();
  return message;
}

void ldn_friend_remove(const char *code) {
  uint8_t id[FRIEND_ID_SIZE];
  if (!friend_parse(code, id)) return;
  lock_loaded();
  int i = friend_find(F.friend_ids, F.nfriends, id);
  if (i >= 0) {
    if (friend_find(F.removed_ids, F.nremoved, id) < 0) {
      // When the removed list is full, its oldest entry at index 0 makes room.
      if (F.nremoved >= FRIENDS_MAX) {
        memmove(F.removed_names[0], F.removed_names[1], (size_t)(F.nremoved - 1) * 33);
        drop_id(F.removed_ids, &F.nremoved, 0);
      }
      memcpy(F.removed_ids[F.nremoved], id, FRIEND_ID_SIZE);
      memcpy(F.removed_names[F.nremoved], F.friends[i].name, 33);
      F.nremoved++;
    }
    memmove(&F.friends[i], &F.friends[i + 1], sizeof(LdnFriend) * (size_t)(F.nfriends - i - 1));
    int n = F.nfriends;
    drop_id(F.friend_ids, &n, i);
    F.nfriends = n;
    friends_save_locked();
  }
  poke_locked();
  friends_unlock();
}

// Takes the lock without loading the files, since requests are not stored in them.
int ldn_friend_requests(ldn_friend_request *out, int max) {
  if (!config_live_friend_requests()) return 0;
  pthread_mutex_lock(&friends_mu);
  int n = F.nrequests.load() < max ? F.nrequests.load() : max;
  if (n > 0) memcpy(out, F.requests, sizeof(ldn_friend_request) * (size_t)n);
  friends_unlock();
  return n < 0 ? 0 : n;
}

void ldn_friend_request_answer(const char *code, int accept) {
  uint8_t id[FRIEND_ID_SIZE];
  if (!friend_parse(code, id)) return;
  char name[33] = "";
  pthread_mutex_lock(&friends_mu);
  int n = F.nrequests.load(), q = friend_find(F.request_ids, n, id);
  if (q >= 0) {
    memcpy(name, F.requests[q].name, 33);
    memmove(&F.requests[q], &F.requests[q + 1], sizeof F.requests[0] * (size_t)(n - q - 1));
    drop_id(F.request_ids, &n, q);
    F.nrequests.store(n);
  }
  // Remembers a refusal once per id, dropping the oldest when the list is full.
  if (!accept && friend_find(F.rejected_ids, F.nrejected, id) < 0) {
    if (F.nrejected >= FRIENDS_MAX) drop_id(F.rejected_ids, &F.nrejected, 0);
    memcpy(F.rejected_ids[F.nrejected++], id, FRIEND_ID_SIZE);
  }
  // Must come before ldn_friend_add, which locks friends_mu itself; the mutex is not recursive.
  friends_unlock();
  char shown[24];
  friend_code_shown(id, shown);
  if (accept) {
    char text[64];
    // With no name the text ends in a space, and ldn_friend_add then uses the code as the name.
    snprintf(text, sizeof text, "%s %s", code, name);
    ldn_friend_add(text);
    log_printf("[ldn] friend request %s\n", "accepted");
  } else {
    log_printf("[ldn] friend request %s\n", "rejected (until the game restarts)");
  }
}

int ldn_hub_hunters(ldn_hub_hunter *out, int max) {
  pthread_mutex_lock(&friends_mu);
  int n = 0;
  for (int i = 0; i < F.nsharers && n < max; i++, n++) {
    const friend_sharer &s = F.sharers[i];
    ldn_hub_hunter &h = out[n];
    memset(&h, 0, sizeof h);
    friend_code_shown(s.id, h.code);
    snprintf(h.name, sizeof h.name, "%s", s.name[0] ? s.name : h.code);
    int f = friend_find(F.friend_ids, F.nfriends, s.id);
    h.mark = f < 0 ? 0 : F.friends[f].confirmed ? 2 : 1;
  }
  friends_unlock();
  return n;
}

// ---- The console's services ----
uint64_t ldn_account_id() {
  lock_loaded();
  uint64_t id = friend_account_of(F.my_id);
  friends_unlock();
  return id;
}

// Lists only confirmed friends, packed without gaps: if the second of three is unconfirmed, the
// first and third fill ids[0] and ids[1]. names may be null.
int ldn_game_friends(uint64_t *ids, char (*names)[33], int capacity) {
  lock_loaded();
  int n = 0;
  for (int i = 0; i < F.nfriends && n < capacity; i++) {
    if (!F.friends[i].confirmed) continue;
    ids[n] = friend_account_of(F.friend_ids[i]);
    if (names) memcpy(names[n], F.friends[i].name, 33);
    n++;
  }
  friends_unlock();
  return n;
}

int ldn_friend_account_ids(uint64_t *ids, int capacity) { return ldn_game_friends(ids, nullptr, capacity); }

void friends_test_reset() {
  pthread_mutex_lock(&friends_mu);
  // Clearing loaded makes the next lock_loaded read the files again, and friends_unlock passes
  // that on to view.ready. F.started is kept, so no second thread starts.
  F.loaded = F.poke = 0;
  F.answered.store(0);
  F.nfriends = F.nrejected = F.nremoved = F.nsharers = 0;
  F.nrequests.store(0);
  F.nnoticed.store(0);
  F.server_state.store(0);
  friends_unlock();
}
