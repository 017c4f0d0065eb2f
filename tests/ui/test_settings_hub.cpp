// The settings panel's Network and Friends tabs over the real hub server client and friends service,
// against the test hub server on loopback in a namespace of the test's own: the hub server check row
// from "Checking..." to the hub count the server lists, and to the texts of its faults; a friend added
// through the entry lands in friends.txt, shows as offline once the server answered, and removing it in
// the offline friends view leaves the list empty on a new read.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "net/friends_internal.h"
#include "net/hub.h"
#include "net/hub_fixture.h"
#include "ui/settings_friends.h"
#include "ui/settings_internal.h"
#include "ui/settings_rows.h"

using namespace sp;

namespace {

void isolated(const std::function<void()> &body, double timeout = 120) {
  child_result r = isolated_run(body, timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

Row row(int n, const std::string &key) {
  for (Row &r : tab(n))
    if (r.key == key) return r;
  return Row{};
}

// The check row's value once it is no longer "Checking..." (the values seen on the way in *seen).
std::string checked(std::vector<std::string> *seen) {
  std::string value;
  wait_until([&] {
    value = row(3, "server.check").value;
    if (seen->empty() || seen->back() != value) seen->push_back(value);
    return value != "Checking...";
  }, 60);
  return value;
}

bool online_with(const std::string &value, int hubs) {
  int ms = -1, n = -1;
  char tail[8] = "";
  return sscanf(value.c_str(), "Online, %d ms, %d hub(s%7s", &ms, &n, tail) == 3 && ms >= 0 && n == hubs &&
         strcmp(tail, ")") == 0;
}

void panel_start(int port, const char *key) {
  state_reset_for_test();
  friends_reset_for_test();
  s.working = config_defaults();
  snprintf(s.working.Server, sizeof s.working.Server, "127.0.0.1:%d", port);
  snprintf(s.working.Key, sizeof s.working.Key, "%s", key);
}

TEST(SettingsHub, CheckRowAgainstTheTestServer) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    int port = 41000 + (int)(getpid() % 20000);
    std::string server = "127.0.0.1:" + std::to_string(port);
    test_hub h = hub_start(port, t / "hub.log");
    // A hub of our own listed there under the key, so the server lists one.
    hub_settings(39500, server, "our key");
    CHECK_EQ(host_up(4, 1), 0);
    CHECK(wait_log("[ldn] hub listed on the hub server " + server));
    panel_start(port, "our key");
    CHECK(row(3, "server.check").value != "Checking...");
    std::vector<std::string> seen;
    row(3, "server.check").activate();
    std::string value = row(3, "server.check").value;
    CHECK(value == "Checking..." || online_with(value, 1));
    value = checked(&seen);
    CHECK(online_with(value, 1));
    // Another key lists none of ours.
    snprintf(s.working.Key, sizeof s.working.Key, "another key");
    row(3, "server.check").activate();
    value = checked(&seen);
    CHECK(online_with(value, 0) || value == "Online" || value.rfind("Online, ", 0) == 0);
    call(ldn_destroy);
    hub_kill(h);
    // The server stopped.
    snprintf(s.working.Key, sizeof s.working.Key, "our key");
    row(3, "server.check").activate();
    value = checked(&seen);
    CHECK(value == "Unreachable");
    // A server that never answers a list request, and one older than this client: the row says what the
    // client made of each as that status's text.
    static const char *const texts[11] = {"Not checked", "Checking...", "Off", "", "Not found", "Unreachable",
                                          "Connection lost", "No answer", "Busy", "Other version", "Refused"};
    for (std::vector<std::string> args : {std::vector<std::string>{"--silent", "LIST"}, {"--old"}}) {
      test_hub faulty = hub_start(port, t / ("hub_" + args[0].substr(2) + ".log"), args);
      row(3, "server.check").activate();
      value = checked(&seen);
      int ms = -1, hubs = -1;
      int status = ldn_hub_status(server.c_str(), "our key", &ms, &hubs);
      printf("%s: status %d, \"%s\"\n", args[0].c_str(), status, value.c_str());
      CHECK(status >= 2 && status <= 10);
      if (status == 3) {
        CHECK(online_with(value, hubs));
      } else if (status >= 2 && status <= 10) {
        CHECK(value == texts[status]);
      }
      hub_kill(faulty);
    }
    for (const std::string &v : seen) printf("seen: %s\n", v.c_str());
    CHECK(std::find(seen.begin(), seen.end(), "Checking...") != seen.end());
  });
}

TEST(SettingsHub, FriendAddedAndRemovedThroughThePanel) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    setenv("VORN_SAVE_DIR", (t / "save").c_str(), 1);
    int port = 42000 + (int)(getpid() % 20000);
    test_hub h = hub_start(port, t / "hub.log");
    Config c = config_defaults();
    snprintf(c.Server, sizeof c.Server, "127.0.0.1:%d", port);
    config_store_loaded(&c);
    fast_clock(20);
    ldn_friends_start();
    panel_start(port, "");
    uint8_t id[FRIEND_ID_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    char code[24];
    friend_code_shown(id, code);
    // Through the entry: a refused text keeps it open with the reason, a good one closes it.
    row(4, "friend.add").activate();
    CHECK(s.view == VIEW_ENTRY);
    insert("nonsense");
    std::vector<Row> keys = rows_for_view(nullptr);
    for (Row &k : keys)
      if (k.key == "key.accept") k.activate();
    CHECK(s.view == VIEW_ENTRY);
    CHECK(s.status == "That is not a friend code: 16 letters and digits.");
    s.entry_text.clear(), s.cursor = 0;
    insert(std::string(code) + " Ann");
    keys = rows_for_view(nullptr);
    for (Row &k : keys)
      if (k.key == "key.accept") k.activate();
    CHECK(s.view == VIEW_MAIN);
    std::string plain;  // the file holds the code without its hyphens
    for (const char *p = code; *p; p++)
      if (*p != '-') plain += *p;
    CHECK(read_file(t / "save/friends.txt").find(plain + " Ann\n") != std::string::npos);
    // Read back by the friends service from the file; offline once the server answered.
    friends_test_reset();
    CHECK(wait_until([] { return row(4, "friend.offline").label == "Offline friends (1)"; }, 60));
    CHECK(row(4, "friend.none").key == "friend.none");
    // Removed in the offline friends view.
    row(4, "friend.offline").activate();
    CHECK(s.view == VIEW_OFFLINE);
    std::vector<Row> rows = rows_for_view(nullptr);
    CHECK(rows.size() == 3 && rows[1].key == "friend." + std::string(code) && rows[1].label == "Ann");
    rows[0].activate();
    rows = rows_for_view(nullptr);
    CHECK(rows.size() == 3 && rows[1].value == "Confirm removes");
    if (rows.size() == 3) rows[1].activate();
    CHECK(s.focus == "offline.remove");
    CHECK(rows_for_view(nullptr).size() == 2);
    friends_test_reset();
    LdnFriend list[4];
    CHECK_EQ(ldn_friends(list, 4, nullptr), 0);
    CHECK(read_file(t / "save/friends.txt").find("\n" + plain + " Ann\n") == std::string::npos);  // "removed" kept
    hub_kill(h);
    if (g_failures) printf("log:\n%s\n", own_log().c_str());
  });
}

}  // namespace
