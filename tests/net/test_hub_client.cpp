// The hub server client: the key hash against sha256sum, addresses and the Server rule, hub list payloads,
// the NetworkInfo check, session codes and join secrets; then copies of the session against the test hub
// server on loopback inside namespaces of their own: listing, keep-alive, updates, losses, code clashes,
// old servers, the search through the server, joining through it with its refusals, the code look-up and
// the call flood.
#include <gtest/gtest.h>

#include <cstdio>

#include "game/game_constants.h"
#include "net/hub.h"
#include "net/hub_fixture.h"
#include "net/ldn.h"
#include "shell/log.h"
#include "support/child.h"

namespace {

void isolated(const std::function<void()> &body, double timeout = 120) {
  child_result r = isolated_run(body, timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

std::string sha256sum_of(const std::string &bytes) {
  temp_dir t;
  write_file(t / "in", bytes);
  FILE *p = popen(("sha256sum " + (t / "in")).c_str(), "r");
  char out[65] = "";
  if (p) {
    if (fscanf(p, "%64s", out) != 1) out[0] = 0;
    pclose(p);
  }
  return out;
}

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) snprintf(b, sizeof b, "%02x", p[i]), s += b;
  return s;
}

TEST(HubClient, KeyHashIsSaltAndTrimmedKey) {
  struct row {
    const char *key;
    std::string hashed;
    bool own;
  };
  std::string long_key(63, 'q');
  const row rows[] = {{"", "common-table", false},       {"   ", "common-table", false}, {" key ", "key", true},
                      {"k\tey", "k\tey", true},          {"key", "key", true},          {long_key.c_str(), long_key, true}};
  for (const row &r : rows) {
    uint8_t h[LOBBY_HDR_SIZE];
    EXPECT_EQ(lobby_header(h, r.key), r.own) << r.key;
    EXPECT_EQ(std::string((char *)h, 4), "VRNS");
    EXPECT_EQ(rd16(h + 4), 1);
    EXPECT_EQ(rd16(h + 6), 4);
    EXPECT_EQ(hex(h + 8, 16), sha256sum_of(VORN_HUB_KEY_SALT + r.hashed).substr(0, 32)) << r.key;
  }
  EXPECT_EQ(strlen(VORN_HUB_KEY_SALT), 27u);
  EXPECT_EQ(strlen(VORN_FRIEND_SALT), 18u);
  EXPECT_EQ(strlen(VORN_ACCOUNT_SALT), 19u);
}

TEST(HubClient, AddressesAndTheServerRule) {
  struct row {
    const char *text;
    bool ok;
    int port;
  };
  const row rows[] = {{":0", false, 0},         {":70000", false, 0},         {":", false, 0},
                      {"127.0.0.1:0", false, 0}, {"127.0.0.1:39510", true, 39510}, {"127.0.0.1", true, 39510},
                      {"127.0.0.1:7", true, 7},  {"hub.invalid", false, 0},     {"x.hub.INVALID.:5", false, 0}};
  for (const row &r : rows) {
    sockaddr_in a = {};
    EXPECT_EQ(resolve_host(r.text, 39510, &a), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(ntohs(a.sin_port), r.port) << r.text;
    }
  }
  struct name_row {
    const char *text, *name;
  };
  const name_row names[] = {{"off", ""},           {"OFF", ""},          {"Off", ""},
                            {"offline", "offline"}, {"", VORN_HUB_HOST}, {"h:1", "h:1"}};
  for (const name_row &r : names) {
    char out[256];
    hub_name_of(r.text, out, sizeof out);
    EXPECT_STREQ(out, r.name) << r.text;
  }
}

TEST(HubClient, HubListPayloads) {
  static hub_list l;
  auto coded = [](int n, int whole, uint16_t version = 4, const char *code = "ABCD1234") {
    std::string p = le32((uint32_t)n);
    for (int i = 0; i < whole; i++) p += coded_entry(100 + i, version, code, sane_info((uint8_t)i));
    return p;
  };
  std::string p = coded(30, 30);
  lobby_hubs((const uint8_t *)p.data(), p.size(), LOBBY_HUBS_CODED, &l);
  EXPECT_EQ(l.count, 24);
  EXPECT_EQ(l.ids[23], 123u);
  p = coded(3, 2);
  lobby_hubs((const uint8_t *)p.data(), p.size() + 0, LOBBY_HUBS_CODED, &l);
  EXPECT_EQ(l.count, 2);
  p = coded(3, 3).substr(0, 4 + 2 * HUB_CODED_ENTRY_SIZE + 100);
  lobby_hubs((const uint8_t *)p.data(), p.size(), LOBBY_HUBS_CODED, &l);
  EXPECT_EQ(l.count, 2);
  // Version 2 and lower never reach the list; above 4 counts as 4.
  p = le32(3) + coded_entry(1, 2, "ABCD1234", sane_info(1)) + coded_entry(2, 3, "ABCD1234", sane_info(2)) +
      coded_entry(3, 9, "ABCD1234", sane_info(3));
  lobby_hubs((const uint8_t *)p.data(), p.size(), LOBBY_HUBS_CODED, &l);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.ids[0], 2u);
  EXPECT_EQ(l.versions[0], 3);
  EXPECT_EQ(l.versions[1], 4);
  struct code_row {
    const char *raw, *kept;
  };
  const code_row codes[] = {{"ABCD1234", "ABCD1234"}, {"abcd1234", "ABCD1234"}, {"OIL0oil0", "01100110"},
                            {"ABC-1234", ""},         {"ABC 1234", ""},         {"ABCU1234", ""},
                            {"ABC", ""}};
  for (const code_row &r : codes) {
    p = le32(1) + coded_entry(7, 4, r.raw, sane_info(1));
    lobby_hubs((const uint8_t *)p.data(), p.size(), LOBBY_HUBS_CODED, &l);
    ASSERT_EQ(l.count, 1);
    EXPECT_STREQ(l.codes[0], r.kept) << r.raw;
  }
  // A plain list: 1,160-byte entries, link version 4, no codes.
  p = le32(2) + le64(5) + sane_info(1) + le64(6) + sane_info(2);
  lobby_hubs((const uint8_t *)p.data(), p.size(), LOBBY_HUBS, &l);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.ids[1], 6u);
  EXPECT_EQ(l.versions[1], 4);
  EXPECT_STREQ(l.codes[1], "");
  lobby_hubs((const uint8_t *)p.data(), 3, LOBBY_HUBS, &l);
  EXPECT_EQ(l.count, 0);
}

TEST(HubClient, NetworkInfoCheck) {
  struct row {
    const char *what;
    std::function<void(uint8_t *)> change;
    bool ok;
  };
  const row rows[] = {
      {"sane", [](uint8_t *) {}, true},
      {"node count 0", [](uint8_t *p) { p[NI_NODE_COUNT] = 0; }, false},
      {"maximum 9", [](uint8_t *p) { p[NI_NODE_MAX] = 9; }, false},
      {"maximum 0", [](uint8_t *p) { p[NI_NODE_MAX] = 0; }, false},
      {"count above maximum", [](uint8_t *p) { p[NI_NODE_MAX] = 2, p[NI_NODE_COUNT] = 3; }, false},
      {"advertise 385", [](uint8_t *p) { wr16(p + NI_ADV_SIZE, 385); }, false},
      {"advertise 384", [](uint8_t *p) { wr16(p + NI_ADV_SIZE, 384); }, true},
      {"SSID 33", [](uint8_t *p) { p[NI_SSID_LEN] = 33; }, false},
  };
  for (const row &r : rows) {
    std::string info = sane_info(1);
    r.change((uint8_t *)info.data());
    std::string before = info;
    EXPECT_EQ(info_sane((uint8_t *)info.data()), r.ok) << r.what;
    if (!r.ok) {
      EXPECT_EQ(info, before) << r.what;
    }
  }
  std::string info = sane_info(1);
  uint8_t *p = (uint8_t *)info.data();
  uint8_t *slot5 = p + NI_NODES + NODE_SIZE * 5, *slot6 = p + NI_NODES + NODE_SIZE * 6;
  slot5[ND_CONNECTED] = 2;
  slot5[ND_ID] = 77;
  memset(slot5 + ND_NAME, 'n', 33);
  memset(slot6 + ND_NAME, 'x', 10);
  p[NI_SSID + 32] = 'z';
  ASSERT_TRUE(info_sane(p));
  EXPECT_EQ(slot5[ND_ID], 5);
  EXPECT_EQ(slot5[ND_CONNECTED], 1);
  EXPECT_EQ(slot5[ND_NAME + 32], 0);
  EXPECT_EQ(slot6[ND_NAME], 0);
  EXPECT_EQ(p[NI_SSID + 32], 0);
}

TEST(HubClient, CodeNormalisation) {
  struct row {
    const char *text, *code;
  };
  const row rows[] = {{"abcd-efgh", "ABCDEFGH"}, {"ABCD EFGH", "ABCDEFGH"}, {"abcdefgh", "ABCDEFGH"},
                      {"0O0O-1IL1", "00001111"}, {"ABCD-EFG", nullptr},     {"ABCD-EFGHJ", nullptr},
                      {"ABCD-EFGU", nullptr},    {"", nullptr},             {"ABCD_EFG", nullptr},
                      {" - ABCD -- EFGH - ", "ABCDEFGH"}};
  for (const row &r : rows) {
    char out[9] = "x";
    EXPECT_EQ(ldn_code_normalize(r.text, out), r.code != nullptr) << r.text;
    if (r.code) {
      EXPECT_STREQ(out, r.code) << r.text;
    }
  }
}

// ---- Copies against the test hub server ----
int hub_port() { return 41000 + (int)(getpid() % 20000); }
std::string server_text(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST(HubClient, JoinSecrets) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    hub_settings(39500, "127.0.0.1:1", "");
    char out[64] = "";
    CHECK(!ldn_join_secret(out, sizeof out));  // no hub, no code
    // 32 characters before the '@' are ignored; a bad code is ignored; no '@' is ignored.
    ldn_join_from_secret((std::string(32, 'A') + "@127.0.0.1:1").c_str());
    ldn_join_from_secret("ABCD-EFGU@127.0.0.1:1");
    ldn_join_from_secret("ABCDEFGH");
    CHECK_EQ(count_of(own_log(), "Discord join"), 0);
    char none[16] = "x";
    CHECK_EQ(ldn_invite_state(none, sizeof none), 0);
    CHECK_EQ(none[0], 0);  // no code looked up yet
    ldn_join_from_secret("ABCD-EFGH@other.example:5");
    CHECK(own_log().find("[ldn] Discord join: the hub is on another hub server (other.example:5)\n") != std::string::npos);
    CHECK(own_log().find("notice: That hub is on the hub server other.example:5: Set the same hub server in Multiplayer "
                         "to join it.") != std::string::npos);
    // Off: every secret names another server.
    hub_settings(39500, "off");
    ldn_join_from_secret("ABCD-EFGH@off");
    CHECK_EQ(count_of(own_log(), "on another hub server"), 2);
    // The same server: the code is looked up (nobody listens on port 1: no answer).
    hub_settings(39500, "127.0.0.1:1");
    ldn_join_from_secret(" abcd efgh @127.0.0.1:1");
    CHECK(own_log().find("[ldn] Discord join: session code ABCDEFGH\n") != std::string::npos);
    CHECK(wait_log("[ldn] session code ABCDEFGH on 127.0.0.1:1: no answer\n"));
    char shown[16];
    CHECK_EQ(ldn_invite_state(shown, sizeof shown), 4);
    CHECK(strcmp(shown, "ABCD-EFGH") == 0);
    CHECK(!ldn_join_code("ABCD-EFG", nullptr));
    hub_settings(39500, "OFF");
    CHECK(!ldn_join_code("ABCD-EFGH", nullptr));
  });
}

// A hosting copy's hub is listed with its code, kept alive every 15 s, updated after SetAdvertiseData,
// and found by a list request under the same key only.
TEST(HubClient, ListingKeepAliveAndUpdate) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    int port = hub_port();
    test_hub h = hub_start(port, t / "hub.log");
    fast_clock(20);
    hub_settings(39500, server_text(port), "our key");
    CHECK_EQ(host_up(4, 1), 0);
    CHECK(wait_log("[ldn] hub listed on the hub server " + server_text(port) +
                   ": players with the same matchmaking key see it, with its session code\n"));
    char code[16] = "";
    CHECK(ldn_session_code(code, sizeof code));
    CHECK_EQ(strlen(code), 9);
    char secret[300];
    CHECK(ldn_join_secret(secret, sizeof secret));
    CHECK(std::string(secret) == std::string(code) + "@" + server_text(port));
    int ms = -2, hubs = -2;
    CHECK_EQ(ldn_hub_status(server_text(port).c_str(), "our key", &ms, &hubs), HUB_OK);
    CHECK_EQ(ldn_hub_status("127.0.0.2:5", "our key", &ms, &hubs), HUB_IDLE);
    ldn_hub_check(server_text(port).c_str(), "our key");
    CHECK(wait_log("[ldn] hub server check: " + server_text(port) + ": state 3, "));
    CHECK_EQ(ldn_hub_status(server_text(port).c_str(), "our key", &ms, &hubs), HUB_OK);
    CHECK_EQ(hubs, 1);
    CHECK(ms >= 0);
    CHECK_EQ(ldn_hub_status(server_text(port).c_str(), "another key", &ms, &hubs), HUB_OK);
    CHECK_EQ(hubs, -1);
    ldn_hub_check("127.0.0.1:1", "our key");
    CHECK(wait_log("[ldn] hub server check: 127.0.0.1:1: state 5, -1 ms, -1 hub(s) for this key: at 127.0.0.1\n"));
    CHECK_EQ(ldn_hub_status("127.0.0.1:1", "our key", &ms, &hubs), HUB_UNREACHABLE);
    ldn_hub_check("off", "");
    CHECK_EQ(ldn_hub_status("127.0.0.1:1", "our key", &ms, &hubs), HUB_IDLE);
    CHECK_EQ(ldn_hub_status("off", "our key", nullptr, nullptr), HUB_OFF);
    // No notice for the first listing.
    CHECK_EQ(count_of(own_log(), "notice:"), 0);
    static hub_list l;
    CHECK_EQ(lobby_list(server_text(port).c_str(), "our key", 1500, &l), HUB_OK);
    CHECK_EQ(l.count, 1);
    char plain[9];
    ldn_code_normalize(code, plain);
    CHECK(strcmp(l.codes[0], plain) == 0);
    CHECK_EQ(lobby_list(server_text(port).c_str(), "another key", 1500, &l), HUB_OK);
    CHECK_EQ(l.count, 0);
    // Keep-alive every 15 s of the session's clock (20 times faster here).
    CHECK(wait_until([&] { return count_of(read_file(h.log_path), " ALIVE") >= 3; }, 30));
    memcpy(g_guest_base + G_ADV, "advert", 6);
    call(ldn_set_advertise, G_ADV, 6);
    CHECK(wait_until([&] { return count_of(read_file(h.log_path), " UPDATE") >= 1; }, 30));
    CHECK_EQ(lobby_list(server_text(port).c_str(), "our key", 1500, &l), HUB_OK);
    CHECK(l.count == 1 && memcmp(l.infos[0] + NI_ADV, "advert", 6) == 0);
    call(ldn_destroy);
    CHECK(wait_until([&] { return read_file(h.log_path).find("dropped with its listing connection") != std::string::npos; }));
    CHECK(!ldn_session_code(code, sizeof code));
    hub_kill(h);
  });
}

// An old server that knows no codes: listed without one at once, and never asked with one again.
TEST(HubClient, OldServerListsWithoutCode) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    int port = hub_port();
    test_hub h = hub_start(port, t / "hub.log", {"--no-codes"});
    hub_settings(39500, server_text(port));
    CHECK_EQ(host_up(4, 1), 0);
    CHECK(wait_log("[ldn] hub server " + server_text(port) + " is older than this game: the hub is listed without a session code\n"));
    CHECK(wait_log("[ldn] hub listed on the hub server " + server_text(port) + ": public, every player sees it\n"));
    char code[16];
    CHECK(!ldn_session_code(code, sizeof code));
    static hub_list l;
    CHECK_EQ(lobby_list(server_text(port).c_str(), nullptr, 1500, &l), HUB_OK);
    CHECK(l.count == 1 && l.codes[0][0] == 0 && l.versions[0] == 4);
    call(ldn_destroy);
    hub_kill(h);
  });
}

// A silent server loses the listing after 45 s; four clashes of the code give three new codes and a
// 30 s pause with a refusal; stopping the hub in the pause ends the listing.
TEST(HubClient, LostListingAndCodeClashes) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    int port = hub_port();
    test_hub h = hub_start(port, t / "hub.log", {"--silent", "6"});
    fast_clock(20);
    hub_settings(39500, server_text(port));
    CHECK_EQ(host_up(4, 1), 0);
    CHECK(wait_log("[ldn] lost the hub server: this hub is not listed online (trying again in 10 s)\n"));
    CHECK(wait_log("notice: Lost the connection to the hub server " + server_text(port) +
                   ": Your hub is not listed online. Trying again..."));
    CHECK_EQ(ldn_hub_status(server_text(port).c_str(), "", nullptr, nullptr), HUB_LOST);
    // Listed again after the pause: "Connected" since a failure was shown.
    CHECK(wait_log("notice: Connected to the hub server " + server_text(port) + ": Your hub is listed online again."));
    call(ldn_destroy);
    hub_kill(h);
    h = hub_start(port, t / "hub2.log", {"--refuse", "2:6"});
    CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
    CHECK(wait_log("[ldn] hub server " + server_text(port) + " (127.0.0.1): can't list this hub (refused); trying again in 30 s\n"));
    CHECK_EQ(count_of(own_log(), "that session code is taken, trying a new one"), 4);
    CHECK_EQ(count_of(read_file(h.log_path), "HOST: refused 6"), 4);
    CHECK(wait_log("notice: The hub server " + server_text(port) + " refused the request"));
    CHECK_EQ(ldn_hub_status(server_text(port).c_str(), "", nullptr, nullptr), HUB_REFUSED);
    call(ldn_destroy);
    size_t asked = count_of(read_file(h.log_path), "HOST:");
    // 30 s of the session's clock is 1.5 s here: nothing more is asked after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    CHECK_EQ(count_of(read_file(h.log_path), "HOST:"), asked);
    hub_kill(h);
  });
}

// A hub stopped while its listing waits out the 30 s pause after a refusal: the listing thread leaves at
// its next wait step (100 ms), not at the pause's end. On the real clock; the bound leaves room for a
// loaded machine and still lies far below the pause.
TEST(HubClient, StoppingInAPauseEndsTheListingAtOnce) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    int port = hub_port();
    test_hub h = hub_start(port, t / "hub.log", {"--refuse", "2:6"});
    hub_settings(39500, server_text(port));
    CHECK_EQ(host_up(4, 1), 0);
    CHECK(wait_log("can't list this hub (refused); trying again in 30 s\n"));
    CHECK_EQ(hub_listing_threads(), 1);
    uint64_t stop = plat_now_ns();
    call(ldn_destroy);
    CHECK(wait_until([] { return hub_listing_threads() == 0; }, 10));
    double ms = (double)(plat_now_ns() - stop) / 1e6;
    printf("the listing ended %.0f ms after the stop\n", ms);
    CHECK(ms < 1000);
    hub_kill(h);
  });
}

// The search asks the hub server beside the LAN; a station joins through the server, and the link it gets
// is relayed by it.
TEST(HubClient, SearchAndJoinThroughTheServer) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "station.log");
    int port = hub_port();
    test_hub h = hub_start(port, t / "hub.log");
    std::string server = server_text(port);
    copy_proc host = copy_start(t / "host.log", [&](int stop) {
      hub_settings(39600, server, "k");
      if (host_up(4, 1) != 0) return 1;
      wait_stop(stop);
      call(ldn_destroy);
      return 0;
    });
    CHECK(wait_until([&] { return read_file(t / "host.log").find("hub listed on the hub server") != std::string::npos; }));
    // The station's Port differs: the LAN query finds nothing there, only the hub server's list.
    hub_settings(39700, server, "k");
    CHECK_EQ(station_join(1), 0);
    CHECK(own_log().find("[ldn] scan: 1 network(s) found (1 listed on the hub server), 1 given to the game (room for 4)\n") !=
          std::string::npos);
    CHECK(own_log().find("[ldn] joined a hub through the hub server as ") != std::string::npos);
    CHECK(wait_until([&] { return read_file(t / "host.log").find("joined through the hub server as") != std::string::npos; }));
    char code[16];
    CHECK(ldn_session_code(code, sizeof code));
    CHECK(read_file(h.log_path).find("ATTACH: relay 1 linked") != std::string::npos);
    // Another key sees no hub.
    call(ldn_disconnect);
    hub_settings(39700, server, "other");
    call(ldn_scan, G_ARRAY, G_COUNT, 4, G_FILTER);
    CHECK_EQ(rd32(g_guest_base + G_COUNT), 0);
    // The host goes away: the relayed station's hub is gone from the list.
    CHECK_EQ(copy_finish(host), 0);
    hub_kill(h);
  });
}

// Joining through the server when it refuses or stays silent: the result codes, statuses and notices.
TEST(HubClient, JoinRefusals) {
  isolated(
      [] {
        temp_dir t;
        int port = hub_port();
        std::string server = server_text(port);
        struct row {
          std::vector<std::string> args;
          uint32_t r0;
          const char *line, *notice;
        };
        const row rows[] = {
            {{"--refuse", "4:1"}, LDN_NO_MATCH, "failed: the hub is gone\n", nullptr },
            {{"--refuse", "4:2"}, LDN_UNREACHABLE, "failed: the host did not answer\n",
             "notice: Could not join the hub.: The host did not answer through the hub server." },
            {{"--refuse", "4:3"}, LDN_REFUSED, "failed: the server is busy (too many hubs or requests from this address)\n",
             "is busy: Could not join the hub."},
            {{"--refuse", "4:4"}, LDN_UNREACHABLE, "failed: the server speaks another protocol version\n",
             "runs another version: Could not join the hub."},
            {{"--refuse", "4:9"}, LDN_UNREACHABLE, "failed: refused\n", "refused the request: Could not join the hub."},
            {{"--close", "4"}, LDN_UNREACHABLE, "failed: no answer: the other end hung up, after ", "did not answer: Could not join"},
        };
        for (const row &r : rows) {
          test_hub h = hub_start(port, t / "hub.log", r.args);
          copy_proc host = copy_start(t / "host.log", [&](int stop) {
            hub_settings(39600, server);
            if (host_up(4, 1) != 0) return 1;
            wait_stop(stop);
            call(ldn_destroy);
            return 0;
          });
          CHECK(wait_until([&] { return count_of(read_file(h.log_path), "HOST: hub") >= 1; }));
          // The station is a copy of its own, so that no copy is forked from one that ran the session.
          copy_proc station = copy_start(t / "st.log", [&](int) {
            hub_settings(39700, server);
            uint32_t r0 = station_join(1);
            int status = ldn_hub_status(server.c_str(), "", nullptr, nullptr);
            log_printf("result %#x status %d\n", r0, status);
            return 0;
          });
          CHECK_EQ(copy_finish(station), 0);
          std::string seen = read_file(t / "st.log");
          char want[64];
          snprintf(want, sizeof want, "result %#x status %d\n", r.r0, HUB_OK);  // joining writes no status
          CHECK(seen.find(want) != std::string::npos);
          CHECK(seen.find(r.line) != std::string::npos);
          if (r.notice) CHECK(seen.find(r.notice) != std::string::npos);
          else CHECK(seen.find("notice:") == std::string::npos);
          if (g_failures) printf("%s\n", seen.c_str());
          CHECK_EQ(copy_finish(host), 0);
          hub_kill(h);
          unlink((t / "hub.log").c_str());
        }
      },
      240);
}

// A hosting copy listed on the server: it writes its session code and its BSSID to <name>.code and
// <name>.bssid in dir once listed, and destroys its network when told to finish.
copy_proc listed_host(const std::string &dir, const std::string &server, int port, const std::string &name,
                      const char *key = "") {
  std::string key_text = key;
  return copy_start(dir + "/" + name + ".log", [=](int stop) {
    hub_settings(port, server, key_text.c_str());
    if (host_up(4, 1) != 0) return 1;
    char code[16] = "";
    for (int i = 0; i < 3000 && !ldn_session_code(code, sizeof code); i++) usleep(10000);
    write_file(dir + "/" + name + ".bssid", std::string((const char *)L.info + NI_BSSID, 6));
    write_file(dir + "/" + name + ".code", code);
    wait_stop(stop);
    call(ldn_destroy);
    return 0;
  });
}

// The code look-up: found, two hubs, an at-once close, silence, a second code superseding the first, and
// the found hub first in the search until the join uses it.
TEST(HubClient, CodeLookUp) {
  isolated(
      [] {
        temp_dir t;
        log_to_file(t / "station.log");
        int port = hub_port();
        std::string server = server_text(port);
        test_hub h = hub_start(port, t / "hub.log");
        copy_proc host = listed_host(t.path, server, 39600, "host", "private key");
        CHECK(wait_until([&] { return read_file(t / "host.code").size() == 9; }));
        std::string code = read_file(t / "host.code");
        // The key differs: the code still finds the hub, and the search shows it first.
        hub_settings(39700, server, "");
        CHECK(ldn_join_code(code.c_str(), nullptr));
        CHECK(wait_log("[ldn] session code "));
        CHECK(wait_log("notice: Hub found: Search for hubs in Join Hub: it is first in the list."));
        char shown[16];
        CHECK_EQ(ldn_invite_state(shown, sizeof shown), 2);
        CHECK(code == shown);
        CHECK_EQ(station_join(1), 0);
        CHECK(own_log().find("[ldn] scan: 1 network(s) found (0 listed on the hub server)") != std::string::npos);
        CHECK_EQ(ldn_invite_state(nullptr, 0), 0);  // used by the join
        call(ldn_disconnect);
        call(ldn_close_station);
        call(ldn_finalize);
        // A code nobody has.
        CHECK(ldn_join_code("2222-2222", nullptr));
        CHECK(wait_log("[ldn] session code 22222222 on " + server + ": no such hub\n"));
        CHECK(wait_log("notice: No hub has that code: It may have closed, or be on another hub server."));
        CHECK_EQ(ldn_invite_state(nullptr, 0), 3);
        CHECK_EQ(copy_finish(host), 0);
        hub_kill(h);
        // An old server closes at once; a silent one gives no answer after 4 s.
        h = hub_start(port, t / "hub2.log", {"--old"});
        CHECK(ldn_join_code("3333-3333", nullptr));
        CHECK(wait_log("[ldn] session code 33333333 on " + server + ": the hub server doesn't know session codes\n"));
        CHECK(wait_log("notice: Could not look up the code: The hub server is older than this game."));
        CHECK_EQ(ldn_invite_state(nullptr, 0), 5);
        hub_kill(h);
        h = hub_start(port, t / "hub3.log", {"--silent", "7"});
        CHECK(ldn_join_code("4444-4444", nullptr));
        CHECK(ldn_join_code("5555-5555", nullptr));  // the second supersedes the first
        CHECK_EQ(ldn_invite_state(shown, sizeof shown), 1);
        CHECK(strcmp(shown, "5555-5555") == 0);
        // The first look-up may already read the second code when it starts: two answers, the last kept.
        CHECK(wait_log(": no answer\n", 2));
        CHECK_EQ(ldn_invite_state(shown, sizeof shown), 4);
        CHECK(strcmp(shown, "5555-5555") == 0);
        hub_kill(h);
      },
      180);
}

// A server that sends twenty calls at once: eight answers run, the rest are dropped with one line.
TEST(HubClient, CallFloodIsCapped) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "host.log");
    int port = hub_port();
    std::string server = server_text(port);
    test_hub h = hub_start(port, t / "hub.log", {"--calls", "20"});
    // Forked before this copy hosts: a copy is never forked from one that runs the session.
    copy_proc station = copy_start(t / "station.log", [&](int) {
      if (!wait_mark(t.path, "go")) return 2;
      hub_settings(39700, server);
      return station_join(1) == 0 ? 0 : 1;
    });
    hub_settings(39600, server);
    CHECK_EQ(host_up(4, 1), 0);
    CHECK(wait_log("hub listed on the hub server"));
    mark(t.path, "go");
    CHECK(wait_log("calls from the hub server are being answered: dropped one more"));
    CHECK(wait_until([&] { return count_of(read_file(h.log_path), "ATTACH: held") >= 7; }));
    CHECK(wait_log("a player's connection through the hub server failed", 7));
    CHECK_EQ(count_of(own_log(), "dropped one more"), 1);
    // The joined player's answer stops counting once it is a station: at most one more starts.
    size_t attached = count_of(read_file(h.log_path), "ATTACH:");
    CHECK(attached >= 8 && attached <= 9);
    CHECK_EQ(copy_finish(station), 0);
    call(ldn_destroy);
    hub_kill(h);
  });
}

// The search's order: the code hub, Join hosts, LAN hosts, then the listed hubs, each network once. A list
// that does not come within 4 s is left out, and the next search does not ask again while it is out.
TEST(HubClient, SearchOrderAndLateLists) {
  isolated(
      [] {
        temp_dir t;
        log_to_file(t / "station.log");
        int port = hub_port();
        std::string server = server_text(port);
        test_hub h = hub_start(port, t / "hub.log");
        copy_proc a = listed_host(t.path, server, 39600, "a"), b = listed_host(t.path, server, 39610, "b"),
                  c = listed_host(t.path, server, 39620, "c");
        CHECK(wait_until([&] {
          return read_file(t / "a.code").size() == 9 && read_file(t / "b.code").size() == 9 &&
                 read_file(t / "c.code").size() == 9;
        }));
        // A by its code, B as a Join address, C on the hub server only.
        hub_settings(39700, server, "", "127.0.0.1:39610");
        CHECK(ldn_join_code(read_file(t / "a.code").c_str(), nullptr));
        CHECK(wait_log("notice: Hub found"));
        guest_records(8, 1, "station");
        call(ldn_initialize);
        call(ldn_open_station);
        memset(g_guest_base + G_FILTER, 0, 96);
        call(ldn_scan, G_ARRAY, G_COUNT, 8, G_FILTER);
        CHECK_EQ(rd32(g_guest_base + G_COUNT), 3);
        const char *order[] = {"a", "b", "c"};
        for (int i = 0; i < 3; i++)
          CHECK(memcmp(g_guest_base + G_ARRAY + INFO_SIZE * i + NI_BSSID, read_file(t / (std::string(order[i]) + ".bssid")).data(), 6) == 0);
        CHECK(own_log().find("[ldn] scan: 3 network(s) found (3 listed on the hub server), 3 given to the game (room for 8)\n") !=
              std::string::npos);
        // A list trickled in over more than 4 s.
        hub_kill(h);
        h = hub_start(port, t / "hub2.log", {"--slow", "1"});
        call(ldn_scan, G_ARRAY, G_COUNT, 8, G_FILTER);
        CHECK(own_log().find("[ldn] hub server " + server + ": no list after 4 s: only LAN / Join hubs are given to the game this time\n") !=
              std::string::npos);
        call(ldn_scan, G_ARRAY, G_COUNT, 8, G_FILTER);
        call(ldn_scan, G_ARRAY, G_COUNT, 8, G_FILTER);
        CHECK_EQ(count_of(own_log(), "[ldn] the hub server's list from an earlier search has not come: only LAN / Join hubs are searched\n"), 1);
        CHECK_EQ(count_of(read_file(h.log_path), "LIST:"), 1);
        CHECK(wait_until([] { return scan_lists_out.load() == 0; }));
        call(ldn_finalize);
        for (copy_proc *p : {&a, &b, &c}) CHECK_EQ(copy_finish(*p), 0);
        hub_kill(h);
      },
      180);
}

// The hub server killed and started again on its port while a hub is listed and a player joined through
// it: the host loses the listing and lists the hub again; the relayed player loses its host.
TEST(HubClient, ServerKilledAndRestarted) {
  isolated(
      [] {
        temp_dir t;
        log_to_file(t / "station.log");
        int port = hub_port();
        std::string server = server_text(port);
        test_hub h = hub_start(port, t / "hub.log");
        copy_proc host = copy_start(t / "host.log", [&](int stop) {
          fast_clock(20);
          // The Port is held by another program: the hub is reached only through the hub server.
          int held = listen_tcp(39600, false);
          hub_settings(39600, server);
          if (held < 0 || host_up(4, 1) != 0) return 1;
          wait_stop(stop);
          call(ldn_destroy);
          close(held);
          return 0;
        });
        CHECK(wait_until([&] { return read_file(t / "host.log").find("hub listed on the hub server") != std::string::npos; }));
        CHECK(read_file(t / "host.log").find("[ldn] port 39600 is in use: hosting only through the hub server\n") !=
              std::string::npos);
        hub_settings(39700, server);
        CHECK_EQ(station_join(1), 0);
        CHECK(wait_until([&] { return read_file(t / "host.log").find("joined through the hub server as") != std::string::npos; }));
        hub_kill(h);
        CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
        CHECK_EQ(ldn_reason(), 6);
        CHECK(wait_until([&] {
          return read_file(t / "host.log").find("notice: Lost the connection to the hub server " + server) != std::string::npos;
        }));
        h = hub_start(port, t / "hub2.log");
        CHECK(wait_until([&] {
          return read_file(t / "host.log").find("notice: Connected to the hub server " + server + ": Your hub is listed online again.") !=
                 std::string::npos;
        }));
        call(ldn_disconnect);
        call(ldn_close_station);
        call(ldn_finalize);
        CHECK_EQ(copy_finish(host), 0);
        if (g_failures) printf("%s\n", read_file(t / "host.log").c_str());
        hub_kill(h);
      },
      120);
}

// The same failure within 10 s shows one notice; later it shows again.
TEST(HubClient, NoticesAreThrottled) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "copy.log");
    fast_clock(1);
    hub_settings(39500, "127.0.0.1:1");
    hub_report(HUB_KIND_SEARCH, "h", HUB_UNREACHABLE, -1, -1);
    hub_report(HUB_KIND_SEARCH, "h", HUB_UNREACHABLE, -1, -1);
    CHECK_EQ(count_of(own_log(), "notice: Can't reach the hub server h: Only hubs on your local network are shown."), 1);
    hub_report(HUB_KIND_SEARCH, "h", HUB_BUSY, -1, -1);
    CHECK_EQ(count_of(own_log(), "notice: The hub server h is busy"), 1);
    hub_settings(39500, "127.0.0.1:1", "", "127.0.0.1:5");
    g_clock_offset += 11000000000ull;  // 11 s later
    hub_report(HUB_KIND_SEARCH, "h", HUB_BUSY, -1, -1);
    CHECK(own_log().find("notice: The hub server h is busy: Only hubs on your local network and Join addresses are shown.") !=
          std::string::npos);
    // Joining always tells, and writes no status.
    hub_report(HUB_KIND_JOIN, "j", HUB_VERSION, -1, -1);
    hub_report(HUB_KIND_JOIN, "j", HUB_VERSION, -1, -1);
    CHECK_EQ(count_of(own_log(), "notice: The hub server j runs another version: Could not join the hub."), 1);  // the queue keeps one
    CHECK_EQ(ldn_hub_status("j", "", nullptr, nullptr), HUB_IDLE);
    CHECK_EQ(ldn_hub_status("h", "", nullptr, nullptr), HUB_BUSY);
  });
}

}  // namespace
