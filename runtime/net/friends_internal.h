// Inside the friends service: the friends state F under friends_mu, the codes and files, shared by the
// list's operations and the friends thread. friends_mu is held alone (never with L), and never over the
// network.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/friends.h"

enum : int { FRIENDS_MAX = 64, REQUESTS_MAX = 8, SHARERS_MAX = 7, FRIEND_ID_SIZE = 10 };

struct friend_sharer {
  uint32_t ip;
  uint8_t id[FRIEND_ID_SIZE];
  char name[33];
};

struct friends_state {
  uint8_t loaded, started, poke;
  std::atomic<uint8_t> answered;
  uint8_t secret[32];
  uint8_t my_id[FRIEND_ID_SIZE];
  int nfriends;
  std::atomic<int> server_state;
  LdnFriend friends[FRIENDS_MAX];
  uint8_t friend_ids[FRIENDS_MAX][FRIEND_ID_SIZE];
  std::atomic<int> nrequests;
  ldn_friend_request requests[REQUESTS_MAX];
  uint8_t request_ids[REQUESTS_MAX][FRIEND_ID_SIZE];
  int nrejected;
  uint8_t rejected_ids[FRIENDS_MAX][FRIEND_ID_SIZE];
  std::atomic<int> nnoticed;
  uint8_t noticed_ids[FRIENDS_MAX][FRIEND_ID_SIZE];
  uint64_t noticed_at[FRIENDS_MAX];
  int nremoved;
  uint8_t removed_ids[FRIENDS_MAX][FRIEND_ID_SIZE];
  char removed_names[FRIENDS_MAX][33];
  int nsharers;
  friend_sharer sharers[SHARERS_MAX];
};
extern friends_state F;
extern pthread_mutex_t friends_mu;
extern pthread_cond_t friends_cv;
// Releases friends_mu, first copying the list and the hub server result for ldn_friends (every change
// to them is made under friends_mu and so reaches the copy).
void friends_unlock();

// Codes: 16 characters, five bits each, most significant bit of byte 0 first.
void friend_code(const uint8_t id[FRIEND_ID_SIZE], char out[17]);
void friend_code_shown(const uint8_t id[FRIEND_ID_SIZE], char out[24]);
bool friend_parse(const char *text, uint8_t id[FRIEND_ID_SIZE]);
void friend_id_of(const uint8_t secret[32], uint8_t id[FRIEND_ID_SIZE]);
uint64_t friend_account_of(const uint8_t id[FRIEND_ID_SIZE]);
uint64_t friend_account_fix(uint64_t digest_value);
// The index of id in a list of ids, -1 when absent.
int friend_find(const uint8_t (*ids)[FRIEND_ID_SIZE], int n, const uint8_t *id);
// Keeps the printable bytes (none below 0x20, no 0x7F) of at most n bytes, at most 32 of them.
void friend_printable(char out[33], const void *in, size_t n);

void friends_load_locked();
void friends_save_locked();
// Reads one friends.txt text into F's lists (tests and the fuzz target call it on texts of their own).
void friends_parse_locked(const char *text, size_t length);
// Tests only: the files are read again at the next call, and nothing of this run is kept.
void friends_test_reset();
// Tests only: the rename of a save fails (as a crash before it would leave things).
extern std::atomic<bool> g_friends_fail_rename;

// The friends thread's reading of one answer; the caller holds friends_mu. Notices queue into notes.
struct friends_notes {
  int n;
  char text[6][96];
};
void friends_apply_locked(const uint8_t *p, size_t len, friends_notes *notes);
void friends_show(const friends_notes *notes);
void friends_thread(void *);
// Whether the current network is a two-player one kept between the two (no code is shown); under L.
bool ldn_pair_only_locked();
