// The settings panel's Network and Friends tabs and the offline friends view over a scripted fake of the
// multiplayer layer put in the panel's call table (every call recorded): the rows in order with their
// values, enabled and warning flags for each state of the fake, what each activation calls and where the
// focus goes, names and codes from other players, the masked entry of the secrets, the entries' refusals,
// and the copy rows with the real clipboard on SDL's dummy video driver.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/game_constants.h"
#include "shell/mainq.h"
#include "ui/settings_friends.h"
#include "ui/settings_internal.h"
#include "ui/settings_rows.h"
#include "ui/settings_keys.h"

using namespace sp;

namespace {

uint64_t (*const real_ticks)() = g_panel_ticks;
uint64_t g_now = 10000;
uint64_t fake_ticks() { return g_now; }

// ---- The fake multiplayer layer ----

struct Fake {
  // A negative ms or hubs means the figure is not known, and the check row then leaves that part
  // out.
  int status = 0, ms = -1, hubs = -1;
  std::string session;  // the own session code as shown, empty: none
  int invite = 0;
  std::string invite_code;
  std::string mine;
  // Handed out with the friends list. In the cases below, 2, 5 and 9 add a warning row above a
  // list that isn't empty; 0 and 3 add none.
  int server = 0;
  std::vector<LdnFriend> friends;
  std::vector<ldn_friend_request> requests;
  std::vector<ldn_hub_hunter> hunters;
  bool join_takes = true;
  // Null means the friend was taken. Otherwise it is the English reason, which the panel looks up
  // in its own language before showing it.
  const char *add_refusal = nullptr;
  std::vector<std::string> calls;
};
Fake fake;

// Cuts to size - 1 bytes and always terminates. The text goes through "%s", so a name such as
// "%s%n" is copied as it is and not read as a format.
void put(char *out, size_t size, const std::string &text) { snprintf(out, size, "%s", text.c_str()); }

int f_status(const char *server, const char *key, int *ms, int *hubs) {
  fake.calls.push_back(std::string("status ") + server + "|" + key);
  *ms = fake.ms, *hubs = fake.hubs;
  return fake.status;
}
void f_check(const char *server, const char *key) { fake.calls.push_back(std::string("check ") + server + "|" + key); }
// With no session it still writes an empty string to out and returns false, so the caller never
// sees an unset buffer.
bool f_session(char *out, size_t size) {
  put(out, size, fake.session);
  return !fake.session.empty();
}
// A null server is left out of the record, since appending a null pointer to a std::string is
// undefined. A record without "|" therefore proves that the panel passed no server.
bool f_join(const char *code, const char *server) {
  fake.calls.push_back(std::string("join ") + code + (server ? std::string("|") + server : ""));
  return fake.join_takes;
}
int f_invite(char *out, size_t size) {
  put(out, size, fake.invite_code);
  return fake.invite;
}
// Returns the length of the whole code, not of the part that fitted in out; 0 means there is no
// code yet.
int f_mine(char *out, size_t size) {
  put(out, size, fake.mine);
  return (int)fake.mine.size();
}
// Copies no more than max records and returns how many were written; a list longer than max loses
// its tail. The status pointer is optional.
int f_friends(LdnFriend *out, int max, int *status) {
  if (status) *status = fake.server;
  int n = (int)fake.friends.size() < max ? (int)fake.friends.size() : max;
  memcpy(out, fake.friends.data(), sizeof(LdnFriend) * (size_t)n);
  return n;
}
const char *f_add(const char *text) {
  fake.calls.push_back(std::string("add ") + text);
  return fake.add_refusal;
}
void f_remove(const char *code) { fake.calls.push_back(std::string("remove ") + code); }
int f_requests(ldn_friend_request *out, int max) {
  int n = (int)fake.requests.size() < max ? (int)fake.requests.size() : max;
  memcpy(out, fake.requests.data(), sizeof(ldn_friend_request) * (size_t)n);
  return n;
}
void f_answer(const char *code, int accept) {
  fake.calls.push_back(std::string("answer ") + code + " " + std::to_string(accept));
}
int f_hunters(ldn_hub_hunter *out, int max) {
  int n = (int)fake.hunters.size() < max ? (int)fake.hunters.size() : max;
  memcpy(out, fake.hunters.data(), sizeof(ldn_hub_hunter) * (size_t)n);
  return n;
}
// Filled by position, so the order must follow the members of NetCalls. f_invite and f_mine have
// the same signature: swapped, they would still compile and the tests would read the wrong code.
const NetCalls k_fake = {f_status, f_check, f_session, f_join,    f_invite,  f_mine,
                         f_friends, f_add,  f_remove,  f_requests, f_answer, f_hunters};

// Members not set here are zero. By the cases below, state 1 counts as offline, 2 is online, 3
// with a session can be joined, 4 with the own session reads "In your hub" and 0 shows "...".
LdnFriend pal(const std::string &code, const std::string &name, int state, const std::string &session = "") {
  LdnFriend f{};
  put(f.code, sizeof f.code, code);
  put(f.name, sizeof f.name, name);
  put(f.session, sizeof f.session, session);
  f.state = state;
  return f;
}
ldn_friend_request request(const std::string &code, const std::string &name) {
  ldn_friend_request r{};
  put(r.code, sizeof r.code, code);
  put(r.name, sizeof r.name, name);
  return r;
}
// Mark 0 gives a row that offers to add the hunter, 1 a disabled row "Request sent", and 2 no row
// at all.
ldn_hub_hunter hunter(const std::string &code, const std::string &name, int mark) {
  ldn_hub_hunter h{};
  put(h.code, sizeof h.code, code);
  put(h.name, sizeof h.name, name);
  h.mark = mark;
  return h;
}
// Pads to four digits, so 1 gives "AAAA-BBBB-CCCC-0001". Different numbers give different row
// keys, and FullLists counts friends by the common start "AAAA".
std::string code_of(int n) {
  char b[24];
  snprintf(b, sizeof b, "AAAA-BBBB-CCCC-%04d", n);
  return b;
}

class FriendsTabs : public testing::Test {
 protected:
  // The resets come first so that nothing from an earlier test remains. Working and baseline
  // configs then start equal, which means a panel with no edits.
  void SetUp() override {
    state_reset_for_test();
    friends_reset_for_test();
    fake = Fake{};
    g_net = k_fake;
    g_panel_ticks = fake_ticks;
    g_now = 10000;
    s.working = config_defaults();
    s.baseline = s.working;
  }
  // Other suites can run in the same process, so the real call table and clock must be back before
  // the next one builds a row.
  void TearDown() override {
    g_net = k_real_net;
    g_panel_ticks = real_ticks;
    friends_reset_for_test();
    state_reset_for_test();
  }
};

// Builds the whole tab again on each call, so it shows changes made since the last one. The row is
// returned as a copy because find points into the local vector. A missing key fails the test and
// gives an empty row, whose callbacks must not be called.
Row row(int n, const std::string &key) {
  std::vector<Row> rows = tab(n);
  Row *r = find(rows, key);
  EXPECT_TRUE(r) << key;
  return r ? *r : Row{};
}

// ---- Network ----

TEST_F(FriendsTabs, NetworkRows) {
  const std::string by_default = std::string("Default (") + VORN_HUB_HOST + ")";
  expect_rows(tab(3), {
                          {"port", "39500", true, false},
                          {"hosts", "LAN", true, false},
                          {"server", by_default, true, false},
                          {"key", "Public", true, false},
                          {"server.check", "Not checked", true, false},
                          {"direct", "On", true, false},
                          {"crossplay.header", "", false, false},
                          {"ryu.serve", "Off", true, true},
                          {"room.serve", "Off", true, true},
                          {"room.pass", "None", true, true},
                          {"ryu.pass", "Public", true, true},
                          {"ryu.servers", "None", true, true},
                          {"ryu.host", "None", true, true},
                          {"room.server", "None", true, true},
                          {"room.host", "Off", true, true},
                          {"room.name", "VORN Player", true, true},
                          {"discord.header", "", false, false},
                          {"discord", "On", true, false},
                          {"discord.hunter", "On", true, false},
                      });
  // Every row but the headers, the first four and the two Discord switches carries its own help.
  int helped = 0;
  for (const Row &r : tab(3)) helped += !r.help.empty();
  // 19 rows less 2 headers, the first 4 and the 2 Discord switches leave 11.
  EXPECT_EQ(helped, 11);

  // A reference, not a copy: the writes below go straight into the config that the next tab(3)
  // reads.
  Config &w = s.working;
  snprintf(w.Join, sizeof w.Join, "10.0.0.5");
  snprintf(w.Server, sizeof w.Server, "hub.example:39510");
  snprintf(w.Key, sizeof w.Key, "abcd");
  snprintf(w.RoomPassword, sizeof w.RoomPassword, "abc");
  snprintf(w.RyuPassphrase, sizeof w.RyuPassphrase, "Ryujinx-6f9e0d7c");
  snprintf(w.RoomName, sizeof w.RoomName, "Kim");
  w.RyuServe = 1;
  w.RoomServe = 1;
  std::vector<Row> rows = tab(3);
  EXPECT_EQ(find(rows, "hosts")->value, "10.0.0.5");
  EXPECT_EQ(find(rows, "server")->value, "hub.example:39510");
  EXPECT_EQ(find(rows, "key")->value, "****");
  EXPECT_EQ(find(rows, "room.pass")->value, "***");
  // The passphrase has 16 characters, and the row gives away just that length.
  EXPECT_EQ(find(rows, "ryu.pass")->value, std::string(16, '*'));
  // No host was typed. The row changes from "None" to "This PC" once this machine serves.
  EXPECT_EQ(find(rows, "ryu.host")->value, "This PC");
  EXPECT_EQ(find(rows, "room.name")->value, "Kim");
  ASSERT_TRUE(find(rows, "ryu.serve.port") && find(rows, "room.serve.port"));
  // A port row appears directly under its switch when that is on. The first one takes index 8,
  // which moves room.serve to 9 and its port to 10.
  EXPECT_EQ(keys_of(rows)[8], "ryu.serve.port");
  EXPECT_EQ(keys_of(rows)[10], "room.serve.port");
  // The port rows stop at 1 although the settings table allows 0.
  w.RyuServePort = 2;
  // The row is built again for each step, so each step starts from the stored value: 2 becomes 1,
  // and the next two steps must leave it there instead of reaching 0 and -1.
  for (int i = 0; i < 3; i++) row(3, "ryu.serve.port").adjust(-1);
  EXPECT_EQ(w.RyuServePort, 1);
  w.RoomServePort = 65534;
  // The same at the top: 65534 becomes 65535, the highest port there is, and two more steps change
  // nothing.
  for (int i = 0; i < 3; i++) row(3, "room.serve.port").adjust(1);
  EXPECT_EQ(w.RoomServePort, 65535);
  EXPECT_TRUE(row(3, "room.serve.port").restart);
}

TEST_F(FriendsTabs, HubCheckRow) {
  // Time and hub count are shown for status 3 alone. The values 11 and -3 lie outside the known
  // states and fall back to "Not checked", even when, as with 11, both figures are given.
  struct Case {
    int status, ms, hubs;
    const char *value;
  } cases[] = {
      {0, -1, -1, "Not checked"},     {1, -1, -1, "Checking..."},  {2, -1, -1, "Off"},
      {3, -1, -1, "Online"},          {3, 12, -1, "Online, 12 ms"}, {3, 12, 4, "Online, 12 ms, 4 hub(s)"},
      {4, -1, -1, "Not found"},       {5, -1, -1, "Unreachable"},  {6, -1, -1, "Connection lost"},
      {7, -1, -1, "No answer"},       {8, -1, -1, "Busy"},         {9, -1, -1, "Other version"},
      {10, -1, -1, "Refused"},        {11, 5, 5, "Not checked"},   {-3, -1, -1, "Not checked"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    fake.status = c.status, fake.ms = c.ms, fake.hubs = c.hubs;
    Row r = row(3, "server.check");
    EXPECT_EQ(r.value, c.value);
    EXPECT_TRUE(r.enabled);
  }
  // The status and the check use the texts being edited, as they are at the click.
  fake.calls.clear();
  snprintf(s.working.Server, sizeof s.working.Server, "127.0.0.1:7000");
  snprintf(s.working.Key, sizeof s.working.Key, "ours");
  // Building the row asks for the status with port 7000. The server text changes before the click,
  // so a check that had kept the text from the build would go to 7000 instead of 7001.
  Row r = row(3, "server.check");
  snprintf(s.working.Server, sizeof s.working.Server, "127.0.0.1:7001");
  r.activate();
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"status 127.0.0.1:7000|ours", "check 127.0.0.1:7001|ours"}));
}

TEST_F(FriendsTabs, SecretsAreTypedMasked) {
  struct Case {
    const char *key;
    // Points into s.working. Assigning the defaults overwrites that config in place, so the
    // pointer stays good through the loop and shows what the entry stored.
    char *field;
    size_t size;
  } cases[] = {
      {"key", s.working.Key, sizeof s.working.Key},
      {"room.pass", s.working.RoomPassword, sizeof s.working.RoomPassword},
      {"ryu.pass", s.working.RyuPassphrase, sizeof s.working.RyuPassphrase},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    state_reset_for_test();
    s.working = config_defaults();
    row(3, c.key).activate();
    ASSERT_EQ(s.view, VIEW_ENTRY);
    // One byte of the field is kept for the terminating zero.
    EXPECT_EQ(s.max_len, c.size - 1);
    insert("se");
    insert("\xC3\xA9");  // one character of two bytes: one '*'
    insert("t");
    // Puts the cursor after "s" and "e". Three bytes follow it but just two characters, so two
    // stars stand to its right.
    s.cursor = 2;
    EXPECT_EQ(entry_shown(), "**|**");
    // The grid's keys stay as they are.
    std::vector<Row> keys = rows_for_view(nullptr);
    EXPECT_EQ(keys[0].label, "1");
    std::string message;
    // Calls the entry's accept function directly, without its key. The bytes typed must reach the
    // config, not the stars.
    ASSERT_TRUE(s.accept(s.entry_text, message)) << message;
    EXPECT_STREQ(c.field, "se\xC3\xA9t");
  }
  // Any other text row's entry shows the text.
  state_reset_for_test();
  s.working = config_defaults();
  row(3, "room.name").activate();
  insert("Kim");
  EXPECT_EQ(entry_shown(), "Kim|");
  // A secret's entry closed, the next entry is plain again.
  row(3, "key").activate();
  EXPECT_TRUE(s.masked);
  row(3, "hosts").activate();
  insert("lan");
  EXPECT_EQ(entry_shown(), "lan|");
}

// ---- Friends ----

struct FriendsCase {
  const char *name;
  std::function<void()> script;
  bool removing;
  std::vector<Want> rows;  // after the fixed rows up to "friend.add"
};

TEST_F(FriendsTabs, FriendsRows) {
  // These nine rows come first in each case, whatever the lists hold. Only the value and enabled
  // flag of code.mine change, when there is a session.
  const Want fixed[] = {
      {"codes.header", "", false, false},       {"code.mine", "No hub", false, false},
      {"code.join", "Enter a code", true, false}, {"friends.header", "", false, false},
      {"friend.requests", "On", true, false},    {"friend.online", "Off", true, false},
      {"friend.hubs", "Off", true, false},        {"friend.mine", "None", false, false},
      {"friend.add", "", true, false},
  };
  const std::string a = code_of(1), b = code_of(2), c = code_of(3);
  std::vector<FriendsCase> cases = {
      {"no hub, no friends", [] {}, false, {}},
      {"a friend in the own hub, one in another, one online, one unknown",
       [&] {
         // The own code and Ann's differ in case and dash but name the same hub, so her row can't
         // be joined. Bo's hub is another one, and his can.
         fake.session = "ab12-cd34";
         fake.server = 3;
         fake.friends = {pal(a, "Ann", 4, "AB12CD34"), pal(b, "Bo", 3, "ZZZZ9999"), pal(c, "Cy", 2),
                         pal(code_of(4), "Di", 0), pal(code_of(5), "Ed", 1)};
       },
       false,
       {{"friends.list.header", "", false, false},
        {"friend." + a, "In your hub", false, false},
        {"friend." + b, "Hosting a hub (Confirm joins)", true, false},
        {"friend." + c, "Online", false, false},
        {"friend." + code_of(4), "...", false, false},
        {"friend.offline", "", true, false},
        {"friend.remove", "", true, false}}},
      {"a hub without a code, removing",
       [&] { fake.friends = {pal(a, "Ann", 4), pal(b, "Bo", 3), pal(c, "Cy", 1)}; },
       true,
       {{"friends.list.header", "", false, false},
        {"friend." + a, "Confirm removes", true, false},
        {"friend." + b, "Confirm removes", true, false},
        {"friend.offline", "", true, false},
        {"friend.remove", "", true, false}}},
      {"only offline friends",
       [&] { fake.friends = {pal(a, "Ann", 1), pal(b, "Bo", 1)}; },
       false,
       {{"friends.list.header", "", false, false}, {"friend.none", "", false, false}, {"friend.offline", "", true, false}}},
      {"removing with an empty list", [] {}, true, {{"friends.list.header", "", false, false}, {"friend.remove", "", true, false}}},
      {"server state 2",
       [&] { fake.server = 2, fake.friends = {pal(a, "Ann", 2)}; },
       false,
       {{"friends.list.header", "", false, false},
        {"friend.server", "No hub server", false, false},
        {"friend." + a, "Online", false, false},
        {"friend.remove", "", true, false}}},
      {"server state 9",
       [&] { fake.server = 9, fake.friends = {pal(a, "Ann", 1)}; },
       false,
       {{"friends.list.header", "", false, false},
        {"friend.server", "The hub server is too old", false, false},
        {"friend.none", "", false, false},
        {"friend.offline", "", true, false}}},
      {"server state 5",
       [&] { fake.server = 5, fake.friends = {pal(a, "Ann", 1)}; },
       false,
       {{"friends.list.header", "", false, false},
        {"friend.server", "Hub server unreachable", false, false},
        {"friend.none", "", false, false},
        {"friend.offline", "", true, false}}},
      {"an unreachable server without friends", [&] { fake.server = 5; }, false, {}},
      {"requests and hunters",
       [&] {
         // The second name holds printf conversions and must be handled as plain text.
         fake.requests = {request(a, "Ann"), request(b, "%s%n")};
         fake.hunters = {hunter(c, "Cy", 0), hunter(code_of(4), "Di", 1), hunter(code_of(5), "Ed", 2)};
       },
       false,
       {{"req.accept." + a, "", true, false},
        {"req.reject." + a, "", true, false},
        {"req.accept." + b, "", true, false},
        {"req.reject." + b, "", true, false},
        {"hunters.header", "", false, false},
        {"hunter." + c, "Add friend", true, false},
        {"hunter." + code_of(4), "Request sent", false, false}}},
      {"only hunters who are friends already: no header", [&] { fake.hunters = {hunter(c, "Cy", 2)}; }, false, {}},
      {"two hunters and two requests with one code, a friend twice",
       [&] {
         // Within one list the first record with a code wins and later ones are dropped. Rows are
         // found and focused by key, so two rows with one key could not be told apart. Bo stays
         // "Online" although his second record hosts a hub.
         fake.requests = {request(a, "Ann"), request(a, "Fake Ann")};
         fake.hunters = {hunter(c, "Cy", 0), hunter(c, "Not Cy", 0)};
         fake.friends = {pal(b, "Bo", 2), pal(b, "Not Bo", 3, "ZZZZ9999")};
       },
       false,
       {{"req.accept." + a, "", true, false},
        {"req.reject." + a, "", true, false},
        {"hunters.header", "", false, false},
        {"hunter." + c, "Add friend", true, false},
        {"friends.list.header", "", false, false},
        {"friend." + b, "Online", false, false},
        {"friend.remove", "", true, false}}},
  };
  for (const FriendsCase &k : cases) {
    SCOPED_TRACE(k.name);
    fake = Fake{};
    k.script();
    // Set before the rows are built, because it changes what they offer: a friend who is just
    // online can't be activated normally but can be removed. With an empty list the header and
    // toggle remain, so the mode can still be left.
    removing = k.removing;
    std::vector<Row> rows = tab(4);
    std::vector<Want> want(std::begin(fixed), std::end(fixed));
    if (!fake.session.empty()) want[1].value = fake.session, want[1].enabled = true;
    want.insert(want.end(), k.rows.begin(), k.rows.end());
    expect_rows(rows, want);
    // The warning flag is checked here by itself: friend.server has false in its Want entry and
    // must warn all the same.
    for (const Row &r : rows)
      if (r.key == "friend.server") {
        EXPECT_TRUE(r.warn);
      } else {
        EXPECT_FALSE(r.warn) << r.key;
      }
  }
  removing = false;
}

TEST_F(FriendsTabs, LabelsHelpsAndRemoteTexts) {
  const std::string a = code_of(1), b = code_of(2);
  std::string long_name(100, 'n'), line_feed = "Ann\nBo";
  fake.requests = {request(a, "%s%s%n")};
  fake.hunters = {hunter(b, line_feed, 0)};
  // Codes a and b each stand in two lists. Repeats are dropped within a list, not across lists,
  // and the key prefixes keep the rows apart. Bo and Cy are the two offline friends counted below.
  fake.friends = {pal(a, "%d", 2), pal(b, "Bo", 1), pal(code_of(3), "Cy", 1)};
  std::vector<Row> rows = tab(4);
  EXPECT_EQ(find(rows, "req.accept." + a)->label, "Accept %s%s%n");
  EXPECT_EQ(find(rows, "req.reject." + a)->label, "Reject %s%s%n");
  EXPECT_EQ(find(rows, "hunter." + b)->label, line_feed);
  EXPECT_EQ(find(rows, "friend." + a)->label, "%d");
  EXPECT_EQ(find(rows, "friend." + a)->help, a);
  EXPECT_EQ(find(rows, "friend.offline")->label, "Offline friends (2)");
  EXPECT_EQ(find(rows, "friend.remove")->label, "Remove friends");
  EXPECT_EQ(find(rows, "friend.add")->help, TEXT_FRIEND_CODE_HELP);
  // Compares the first 36 characters, exactly the length of this phrase, so the rest of the help
  // can be reworded freely.
  EXPECT_EQ(find(rows, "code.mine")->help.substr(0, 36), "The code of the hub you host or join");
  // A name cut to the record's 32 bytes arrives whole as the record holds it.
  fake.hunters = {hunter(b, long_name, 0)};
  EXPECT_EQ(row(4, "hunter." + b).label, std::string(32, 'n'));
  // Every help of the tab: the rows that carry one.
  fake.friends.clear();
  fake.requests = {request(a, "Ann")};
  fake.hunters = {hunter(b, "Bo", 0)};
  fake.friends = {pal(code_of(3), "Cy", 1)};
  int helped = 0;
  for (const Row &r : tab(4)) helped += !r.help.empty();
  // This setup gives 16 rows: 9 fixed, 2 for the request, 2 for the hunter with its header, and 3
  // for the friends list. A help text added to or taken from one of them changes the count.
  EXPECT_EQ(helped, 11);
  removing = true;
  EXPECT_EQ(row(4, "friend.remove").label, "Done removing");
}

TEST_F(FriendsTabs, Activations) {
  const std::string a = code_of(1), b = code_of(2), c = code_of(3);
  fake.session = "AB12-CD34";
  fake.requests = {request(a, "Ann")};
  fake.hunters = {hunter(b, "Bo Lee", 0)};
  fake.friends = {pal(c, "Cy", 3, "ZZZZ9999")};
  // Cy's row is listed twice with one key: it joins the hub normally and removes the friend in
  // removing mode. Rows that go away once answered, added or removed send the focus to one that
  // stays; joining leaves it alone.
  struct Case {
    std::string key;
    bool removing;
    std::vector<std::string> calls;
    std::string focus;
  } cases[] = {
      {"req.accept." + a, false, {"answer " + a + " 1"}, "friend.add"},
      {"req.reject." + a, false, {"answer " + a + " 0"}, "friend.add"},
      {"hunter." + b, false, {"add " + b + " Bo Lee"}, "friend.add"},
      {"friend." + c, false, {"join ZZZZ9999"}, "keep"},
      {"friend." + c, true, {"remove " + c}, "friend.remove"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.key);
    removing = k.removing;
    Row r = row(4, k.key);
    ASSERT_TRUE(r.activate);
    // A marker that is no row's key, so an activation that sets the focus can be told from one
    // that doesn't.
    s.focus = "keep";
    // Cleared after the row was built, so that just the calls of the activation are compared.
    fake.calls.clear();
    r.activate();
    EXPECT_EQ(fake.calls, k.calls);
    EXPECT_EQ(s.focus, k.focus);
  }
  // The remove toggle, and the offline row into view 12.
  removing = false;
  row(4, "friend.remove").activate();
  EXPECT_TRUE(removing);
  row(4, "friend.remove").activate();
  EXPECT_FALSE(removing);
  // The offline row exists only while some friend is offline, and Cy is hosting.
  fake.friends.push_back(pal(code_of(9), "Off", 1));
  row(4, "friend.offline").activate();
  EXPECT_EQ(s.view, VIEW_OFFLINE);
  EXPECT_EQ(s.focus, "offline.remove");
}

TEST_F(FriendsTabs, Entries) {
  // The 60 characters hold a dashed code of 19, a space and a name of 32, 52 in all. The 12 hold a
  // dashed session code of 9.
  struct Case {
    const char *key;
    size_t max_len;
    const char *title;
  } cases[] = {{"code.join", 12, "Join by code"}, {"friend.add", 60, "Friend code and name"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    state_reset_for_test();
    s.working = config_defaults();
    row(4, c.key).activate();
    EXPECT_EQ(s.view, VIEW_ENTRY);
    EXPECT_EQ(s.max_len, c.max_len);
    EXPECT_EQ(s.keyboard_title, c.title);
    EXPECT_EQ(s.entry_text, "");
    EXPECT_FALSE(s.masked);
  }
  // A refused code keeps the entry open with the reason; one taken closes it.
  state_reset_for_test();
  s.working = config_defaults();
  fake.join_takes = false;
  row(4, "code.join").activate();
  insert("nonsense");
  fake.calls.clear();
  std::vector<Row> keys = rows_for_view(nullptr);
  find(keys, "key.accept")->activate();
  // The text goes on exactly as typed. Judging it is left to the join call, and the panel only
  // acts on the answer.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"join nonsense"});
  EXPECT_EQ(s.view, VIEW_ENTRY);
  EXPECT_EQ(s.status, "That is not a session code: 8 letters and digits.");
  fake.join_takes = true;
  keys = rows_for_view(nullptr);
  // The refused text is still in the entry, so the same code is sent again and now taken.
  find(keys, "key.accept")->activate();
  EXPECT_EQ(s.view, VIEW_MAIN);
  // A refused friend in Spanish: the service's English text, translated.
  s.working.Language = 1;
  fake.add_refusal = "That is not a friend code: 16 letters and digits.";
  row(4, "friend.add").activate();
  insert("xyz Ann");
  keys = rows_for_view(nullptr);
  find(keys, "key.accept")->activate();
  EXPECT_EQ(s.view, VIEW_ENTRY);
  // The literal is split after \xB3 because a hex escape takes in all hex digits that follow, and
  // the "d" of "digo" is one.
  EXPECT_EQ(s.status, "Eso no es un c\xC3\xB3" "digo de amigo: 16 letras y d\xC3\xAD" "gitos.");
  EXPECT_EQ(fake.calls.back(), "add xyz Ann");
  fake.add_refusal = nullptr;
  keys = rows_for_view(nullptr);
  find(keys, "key.accept")->activate();
  EXPECT_EQ(s.view, VIEW_MAIN);
}

TEST_F(FriendsTabs, JoinByCodeStates) {
  struct Case {
    int state;
    const char *value;
  } cases[] = {{0, "Enter a code"},        {1, "Searching..."}, {2, "AB12-CD34: in Join Hub"},
               {3, "AB12-CD34: no such hub"}, {4, "No answer"},  {5, "The hub server is too old"},
               {6, "Enter a code"}};
  // The code is there in each state, so states 0 and 6 show that the row leaves it out when it has
  // nothing to say about it.
  fake.invite_code = "AB12-CD34";
  for (const Case &c : cases) {
    fake.invite = c.state;
    EXPECT_EQ(row(4, "code.join").value, c.value) << c.state;
  }
}

TEST_F(FriendsTabs, OfflineView) {
  const std::string a = code_of(1), b = code_of(2), c = code_of(3);
  // The own session is the hub Ann's record names, which would block joining on the Friends tab.
  // This view does not compare the two, so her row stays enabled.
  fake.session = "AB12-CD34";
  fake.friends = {pal(a, "Ann", 1, "AB12CD34"), pal(b, "Bo", 2), pal(c, "Cy", 1)};
  push(VIEW_OFFLINE, "offline.remove");
  std::vector<Row> rows = rows_for_view(nullptr);
  expect_rows(rows, {{"offline.remove", "", true, false},
                     {"friend." + a, "Offline", true, false},  // a hub code (no own one here): joinable
                     {"friend." + c, "Offline", false, false},
                     {"offline.back", "", true, false}});
  EXPECT_EQ(view_title(), "Offline friends");
  rows[0].activate();
  rows = rows_for_view(nullptr);
  EXPECT_EQ(rows[0].label, "Done removing");
  EXPECT_EQ(rows[1].value, "Confirm removes");
  EXPECT_TRUE(rows[1].enabled);
  // In removing mode the same row removes Ann instead of joining her hub. The focus goes to the
  // toggle, since her row would be gone from a real list.
  rows[1].activate();
  EXPECT_EQ(fake.calls.back(), "remove " + a);
  EXPECT_EQ(s.focus, "offline.remove");
  // Removing mode outlives the view.
  rows.back().activate();
  EXPECT_EQ(s.view, VIEW_MAIN);
  EXPECT_TRUE(removing);
  EXPECT_EQ(row(4, "friend.remove").label, "Done removing");
}

TEST_F(FriendsTabs, FullLists) {
  // Even numbers are online and odd ones offline, 32 of each, so both the tab and the offline view
  // get a long list.
  for (int i = 0; i < 64; i++) fake.friends.push_back(pal(code_of(i), "F" + std::to_string(i), i % 2 ? 1 : 2));
  for (int i = 0; i < 10; i++) fake.requests.push_back(request(code_of(100 + i), "R"));
  for (int i = 0; i < 10; i++) fake.hunters.push_back(hunter(code_of(200 + i), "H", 0));
  std::vector<Row> rows = tab(4);
  int requests = 0, hunters = 0, friends = 0;
  for (const Row &r : rows) {
    requests += r.key.rfind("req.", 0) == 0;
    hunters += r.key.rfind("hunter.", 0) == 0 && r.key != "hunters.header";
    friends += r.key.rfind("friend.AAAA", 0) == 0;
  }
  // Ten requests were given and eight are shown, with an accept and a reject row each. The hunters
  // stop at eight too.
  EXPECT_EQ(requests, 16);
  EXPECT_EQ(hunters, 8);
  EXPECT_EQ(friends, 32);
  EXPECT_EQ(find(rows, "friend.offline")->label, "Offline friends (32)");
  push(VIEW_OFFLINE, "offline.remove");
  // 32 offline friends plus the remove toggle above them and the back row below.
  EXPECT_EQ(rows_for_view(nullptr).size(), 34u);
}

// ---- Copy rows with the real clipboard ----

TEST_F(FriendsTabs, CopyRowsOnTheDummyDriver) {
  // SDL reads this variable when the video subsystem starts, so it must be set first. The dummy
  // driver needs no display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  mainq_set_main_thread();
  fake.session = "AB12-CD34";
  fake.mine = "ABCD-EFGH-JKMN-PQRS";
  row(4, "friend.mine").activate();
  // SDL hands over an allocated copy, which the caller must release with SDL_free.
  char *clip = SDL_GetClipboardText();
  EXPECT_STREQ(clip, "ABCD-EFGH-JKMN-PQRS");
  SDL_free(clip);
  EXPECT_EQ(row(4, "friend.mine").value, "Copied");
  EXPECT_EQ(row(4, "code.mine").value, "AB12-CD34");
  // The copy was made at 10000. At 11999 the row still reads "Copied", and at 12000, a full 2000
  // ticks later, the code is back.
  g_now += 1999;
  EXPECT_EQ(row(4, "friend.mine").value, "Copied");
  g_now += 1;
  EXPECT_EQ(row(4, "friend.mine").value, "ABCD-EFGH-JKMN-PQRS");
  // A copy of the other code moves "Copied" to it.
  row(4, "friend.mine").activate();
  // Only 500 ticks into the first copy's time. If each row kept its own time, friend.mine would
  // still read "Copied" below.
  g_now += 500;
  row(4, "code.mine").activate();
  clip = SDL_GetClipboardText();
  EXPECT_STREQ(clip, "AB12-CD34");
  SDL_free(clip);
  EXPECT_EQ(row(4, "code.mine").value, "Copied");
  EXPECT_EQ(row(4, "friend.mine").value, "ABCD-EFGH-JKMN-PQRS");
  // Undoes the setup, so later tests in this process don't find the dummy driver running or
  // selected.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
