// The settings panel's Network and Friends tabs and the offline friends view: the calls they make into
// the multiplayer layer (a table tests fill with a fake of their own), the friend rows, the removing
// mode and the copy rows' memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/friends.h"
#include "ui/settings_internal.h"

namespace sp {

// What the tabs ask of the hub server client and the friends service (the real functions by default).
struct NetCalls {
  int (*hub_status)(const char *server, const char *key, int *ms, int *hubs);
  void (*hub_check)(const char *server, const char *key);
  bool (*session_code)(char *out, size_t size);
  bool (*join_code)(const char *code, const char *server);
  int (*invite_state)(char *out, size_t size);
  int (*my_friend_code)(char *out, size_t size);
  int (*friends)(LdnFriend *out, int max, int *status);
  const char *(*friend_add)(const char *text);
  void (*friend_remove)(const char *code);
  int (*friend_requests)(ldn_friend_request *out, int max);
  void (*friend_request_answer)(const char *code, int accept);
  int (*hub_hunters)(ldn_hub_hunter *out, int max);
};
extern NetCalls g_net;
extern const NetCalls k_real_net;

// The friends list's removing mode, shared by the Friends tab and the offline friends view.
extern bool removing;

// Tab 3's rows, with the hub server check row they place; tab 4's rows; view 12's rows.
void network_rows(std::vector<Row> &rows);
void hub_check(std::vector<Row> &rows);
void friends_rows(std::vector<Row> &rows);
void offline_friends_rows(std::vector<Row> &rows);
// One row of a friends-list entry; remove_key is the focus after a removal, own_code the own hub's
// session code without hyphens (empty: none).
void friend_row(std::vector<Row> &rows, const LdnFriend &f, const std::string &remove_key, const std::string &own_code);
void remove_friends_row(std::vector<Row> &rows, const std::string &key);
// A row whose key is already among the rows (two peers sending one code) is not added again.
bool key_taken(const std::vector<Row> &rows, const std::string &key);
// Tests: the removing mode off and the copy memory empty.
void friends_reset_for_test();

}  // namespace sp
