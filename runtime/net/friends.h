// What the settings panel's Friends tab and the console's account and friends services ask of the
// friends service: this install's friend code and account id, the friends list with presence, friend
// requests, the players of the current hub who shared their codes, and the list's operations.
#pragma once
#include <cstddef>
#include <cstdint>

// One friend: the code shown "XXXX-XXXX-XXXX-XXXX", the name (the code when none was given), the session
// code of its hub (empty when none), state 0 unknown (no answer yet), 1 offline, 2 online, 3 hosting a hub,
// 4 in a hub, and whether a hub server answer listed it this run.
struct LdnFriend {
  char code[24];
  char name[33];
  char session[9];
  int32_t state;
  uint8_t confirmed;
};
static_assert(sizeof(LdnFriend) == 76 && offsetof(LdnFriend, name) == 24 && offsetof(LdnFriend, session) == 57 &&
              offsetof(LdnFriend, state) == 68 && offsetof(LdnFriend, confirmed) == 72);

struct ldn_friend_request {
  char code[24];
  char name[33];
};
static_assert(sizeof(ldn_friend_request) == 57 && offsetof(ldn_friend_request, name) == 24);

// A player of the current hub who shared a friend code; mark 0 not a friend, 1 in the list, 2 confirmed.
struct ldn_hub_hunter {
  char code[24];
  char name[33];
  int32_t mark;
};
static_assert(sizeof(ldn_hub_hunter) == 64 && offsetof(ldn_hub_hunter, mark) == 60);

// Reads the files and starts the friends thread, once a run (the application's start calls it).
void ldn_friends_start();
int ldn_my_friend_code(char *out, size_t size);
// Up to max entries; status (may be null) gets the friends thread's last hub server result (0 none yet,
// 2 off, 3 answered, 9 an older server, any other value unreachable).
int ldn_friends(LdnFriend *out, int max, int *status);
// Adds "code" or "code name": null, or an English message for the user.
const char *ldn_friend_add(const char *text);
void ldn_friend_remove(const char *code);
int ldn_friend_requests(ldn_friend_request *out, int max);
void ldn_friend_request_answer(const char *code, int accept);
int ldn_hub_hunters(ldn_hub_hunter *out, int max);

// Tests only: hands a hub server answer to the friends thread's own reading, as if it had come.
void ldn_friends_test_answer(const uint8_t *payload, size_t length);
