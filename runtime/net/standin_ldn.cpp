// Stand-ins for the multiplayer layer: always offline.
#include "net/ldn.h"

bool ldn_offline() { return true; }  // stand-in until ldn lands
void ldn_log_state() {}  // stand-in until ldn lands

#include <cstring>
#include <mutex>

// A fixed account id and a friends list that only tests fill.
static std::mutex s_friends_lock;
static uint64_t s_friend_ids[64];
static char s_friend_names[64][33];
static int s_nfriends;

uint64_t ldn_account_id() { return 0x564F524E00000001ull; }  // stand-in until ldn lands

void ldn_standin_set_friends(const uint64_t *ids, const char (*names)[33], int count) {
  std::lock_guard<std::mutex> hold(s_friends_lock);
  s_nfriends = count < 0 ? 0 : count > 64 ? 64 : count;
  for (int i = 0; i < s_nfriends; i++) {
    s_friend_ids[i] = ids[i];
    memcpy(s_friend_names[i], names[i], 33);
    s_friend_names[i][32] = 0;
  }
}

// stand-in until ldn lands
int ldn_game_friends(uint64_t *ids, char (*names)[33], int capacity) {
  std::lock_guard<std::mutex> hold(s_friends_lock);
  int n = s_nfriends < capacity ? s_nfriends : capacity;
  for (int i = 0; i < n; i++) {
    ids[i] = s_friend_ids[i];
    if (names) memcpy(names[i], s_friend_names[i], 33);
  }
  return n;
}

// stand-in until ldn lands
int ldn_friend_account_ids(uint64_t *ids, int capacity) { return ldn_game_friends(ids, nullptr, capacity); }
