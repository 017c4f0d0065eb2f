// The RyuLDN client: its tables (server list, pass phrase, result codes), the paths the program's own
// server never takes against a scripted server written in Python from the protocol's tables, and copies of
// the session hosting and joining through the program's own server, in one namespace or with the server
// alone in a third process. Each case runs in children in network namespaces of their own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <string>

#include "net/ldn.h"
#include "net/ryuldn_client.h"
#include "net/ryuldn_server.h"
#include "net/vsock_fixture.h"
#include "support/child.h"
#include "support/netns.h"

namespace {

// The settings of one copy: no hub server, its own RyuLDN server or not, the servers it searches and the
// one its hubs are made on.
void ryu_settings(int serve_port, const char *servers, const char *host, const char *phrase = "") {
  Config c = config_defaults();
  c.Port = 39500;
  snprintf(c.Server, sizeof c.Server, "off");
  c.RyuServe = serve_port > 0;
  c.RyuServePort = serve_port;
  snprintf(c.RyuServers, sizeof c.RyuServers, "%s", servers);
  snprintf(c.RyuHost, sizeof c.RyuHost, "%s", host);
  snprintf(c.RyuPassphrase, sizeof c.RyuPassphrase, "%s", phrase);
  config_store_loaded(&c);
  g_config = c;
}

// ---- Tables ----
TEST(RyuLdnClient, ServerItems) {
  struct item {
    const char *text;
    bool ok;
    const char *host;
    int port;
  } items[] = {
      {"a", true, "a", 30456},
      {"  b:31000", true, "b", 31000},
      {"c:99999", true, "c", 30456},
      {"d:0", true, "d", 30456},
      {"e:abc", true, "e", 30456},
      {"f  :31001", true, "f", 31001},
      {"::1", true, "::1", 30456},        // two colons: an IPv6 literal, the whole text
      {"fe80::1:2", true, "fe80::1:2", 30456},
      {"   ", false, "", 0},
      {"", false, "", 0},
      {" :31000", false, "", 0},
  };
  for (const item &i : items) {
    char host[128] = "";
    int port = 0;
    EXPECT_EQ(ryu_parse_server(i.text, host, sizeof host, &port), i.ok) << i.text;
    if (i.ok) {
      EXPECT_STREQ(host, i.host) << i.text;
      EXPECT_EQ(port, i.port) << i.text;
    }
  }
  std::string longest(127, 'h'), too_long(128, 'h');
  char host[128];
  int port;
  EXPECT_TRUE(ryu_parse_server(longest.c_str(), host, sizeof host, &port));
  EXPECT_FALSE(ryu_parse_server(too_long.c_str(), host, sizeof host, &port));
}

TEST(RyuLdnClient, ServerListIsReadOnce) {
  child_result r = run_child([] {
    ryu_settings(0, "a; b:31000, c:99999;;, d , e, f", "");
    char hosts[4][128];
    int ports[4];
    int n = ryu_servers(hosts, ports, 4);
    bool ok = n == 4 && std::string(hosts[0]) == "a" && ports[0] == 30456 && std::string(hosts[1]) == "b" &&
              ports[1] == 31000 && std::string(hosts[2]) == "c" && ports[2] == 30456 && std::string(hosts[3]) == "d";
    ryu_settings(0, "x", "");  // later changes are not seen
    ok = ok && ryu_server_count() == 4 && ryu_enabled();
    char addr[64];
    ryu_host_addr(addr, sizeof addr);
    ok = ok && addr[0] == 0;
    ryu_set_self("127.0.0.1:30999");
    ryu_host_addr(addr, sizeof addr);
    ok = ok && std::string(addr) == "127.0.0.1:30999";
    ryu_settings(0, "", "elsewhere:1");
    ryu_host_addr(addr, sizeof addr);
    return ok && std::string(addr) == "elsewhere:1" ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(RyuLdnClient, PassphraseBytes) {
  struct phrase {
    const char *setting;
    bool sent;
  } phrases[] = {
      {"Ryujinx-0123abcd", true},
      {"Ryujinx-0123ABCD", true},  // upper-case hex is sent; the server decides what it makes of it
      {"Ryujinx-0123abc", false},  // 15 characters
      {"Ryujinx-0123abcde", false},
      {"ryujinx-0123abcd", false},
      {"Ryujinx-0123abcg", false},
      {"", false},
  };
  for (const phrase &p : phrases) {
    uint8_t out[128];
    memset(out, 0xEE, sizeof out);
    ryu_passphrase_bytes(p.setting, out);
    uint8_t want[128] = {};
    if (p.sent) memcpy(want, p.setting, 16);
    EXPECT_EQ(memcmp(out, want, 128), 0) << p.setting;
  }
}

TEST(RyuLdnClient, ErrorResults) {
  struct mapping {
    int error;
    uint32_t result;
  } table[] = {{2, 0x120CB}, {3, 0xE2CB}, {4, 0xE4CB}, {6, 0x82CB}, {7, 0x84CB},
               {8, 0x86CB},  {127, 0x80CB}, {5, 0x80CB}, {-1, 0x80CB}, {9, 0x80CB}};
  for (const mapping &m : table) EXPECT_EQ(ryu_error_result(m.error), m.result) << m.error;
}

// ---- Against the scripted server ----
int script_port() { return 31000 + (getpid() % 2000) * 2; }

// The scripted server in a process of its own, its output in a file; waits until it listens.
struct script_run {
  pid_t pid = -1;
  std::string out;
  script_run(const std::string &out_path, const std::string &address, int port, const char *scenario) : out(out_path) {
    pid = fork();
    if (pid == 0) {
      FILE *f = freopen(out_path.c_str(), "w", stdout);
      (void)f;
      dup2(1, 2);
      std::string script = std::string(VORN_SOURCE_DIR) + "/tests/net/ryu_server.py";
      std::string p = std::to_string(port);
      execlp("python3", "python3", script.c_str(), address.c_str(), p.c_str(), scenario, (char *)nullptr);
      _exit(127);
    }
    wait_for_text(out, "ready", 30);
  }
  // Its exit code once it ends by itself (-1 when it had to be ended).
  int finish(double seconds = 40) {
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void end() {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    pid = -1;
  }
  int connections() const {
    std::string text = read_file(out);
    int n = 0;
    for (size_t at = text.find("conn "); at != std::string::npos; at = text.find("conn ", at + 1)) n++;
    return n;
  }
  int status = 0;
};

// What the client's hooks were given.
std::atomic<int> g_lobby_calls{0}, g_lobby_gone{0}, g_data_calls{0};
char g_data[64];
void lobby_hook(const uint8_t *info) { (info ? g_lobby_calls : g_lobby_gone).fetch_add(1); }
void data_hook(const uint8_t *, const uint8_t *data, uint32_t len) {
  snprintf(g_data, sizeof g_data, "%.*s", (int)(len < 60 ? len : 60), (const char *)data);
  g_data_calls.fetch_add(1);
}

uint8_t g_security[68], g_user[48] = "guest", g_config_rec[32], g_info[1152];

// Runs body in a child in a namespace of its own, with the scripted server of the scenario on address.
void against_script(const char *scenario, const std::function<void(script_run &)> &body,
                    const char *address = "127.0.0.1") {
  temp_dir dir;
  std::string out = dir / "script";
  child_result r = isolated_run(
      [&] {
        if (strcmp(address, "127.0.0.1") != 0)
          CHECK_EQ(run_program({"ip", "addr", "add", std::string(address) + "/32", "dev", "lo"}).exit_code, 0);
        std::string server = std::string(address) + ":" + std::to_string(script_port());
        ryu_settings(0, server.c_str(), server.c_str());
        ryu_set_hooks(lobby_hook, data_hook);
        script_run s(out, address, script_port(), scenario);
        body(s);
        s.end();
      },
      90);
  EXPECT_EQ(r.exit_code, 0) << r.output << "\nscript:\n" << read_file(out);
}

uint32_t join0(uint32_t *ip = nullptr) {
  uint8_t out[1152];
  uint32_t a = 0, m = 0;
  uint32_t r = ryu_connect(0, g_info, g_security, g_user, 1, out, &a, &m);
  if (ip) *ip = a;
  return r;
}

TEST(RyuLdnClient, OwnProxyOnLoopback) {
  against_script("own_proxy", [](script_run &s) {
    uint32_t ip = 0;
    CHECK_EQ(join0(&ip), 0);
    CHECK_EQ(ip, 0x0A720009);  // the own proxy's ProxyConfig
    uint8_t addr[16] = {};
    wr32(addr, 0x0A720009), wr32(addr + 4, 0x0A720001), wr16(addr + 8, 7001), wr16(addr + 10, 7000), wr32(addr + 12, 17);
    ryu_send(addr, "through the proxy", 17);
    CHECK(wait_until([] { return g_data_calls.load() == 1; }));
    CHECK(std::string(g_data) == "back");
    // The proxy goes away: Disconnect on the main connection, the lobby hook with none.
    CHECK(wait_until([] { return g_lobby_gone.load() == 1; }));
    CHECK(!ryu_in_lobby());
    CHECK_EQ(s.finish(), 0);
    CHECK(read_file(s.out).find("\nok\n") != std::string::npos);
    ryu_leave();
  });
}

TEST(RyuLdnClient, LoopbackProxyOfARemoteServerIsRefused) {
  against_script(
      "refused_proxy",
      [](script_run &s) {
        CHECK_EQ(join0(), 0x80CB);
        CHECK(!ryu_in_lobby());
        CHECK_EQ(s.finish(), 0);
      },
      "10.88.0.1");
}

TEST(RyuLdnClient, CreateAnsweredWithAnError) {
  against_script("create_error", [](script_run &s) {
    uint8_t out[1152];
    CHECK_EQ(ryu_create(-1, g_config_rec, g_security, g_user, (const uint8_t *)"adv", 3, out, nullptr, nullptr), 0x120CB);
    CHECK(!ryu_in_lobby());
    CHECK_EQ(s.finish(), 0);  // it saw the connection closed
  });
  against_script("create_drop", [](script_run &s) {
    uint8_t out[1152];
    CHECK_EQ(ryu_create(-1, g_config_rec, g_security, g_user, nullptr, 0, out, nullptr, nullptr), 0x60CB);
    CHECK(!ryu_in_lobby());
    CHECK_EQ(s.finish(), 0);
  });
}

TEST(RyuLdnClient, JoinErrorsAndALostConnection) {
  against_script("errors", [](script_run &s) {
    for (uint32_t want : {0x120CBu, 0xE2CBu, 0xE4CBu, 0x82CBu, 0x84CBu, 0x86CBu, 0x80CBu, 0x80CBu}) {
      CHECK_EQ(join0(), want);
      CHECK(!ryu_in_lobby());
    }
    CHECK_EQ(s.finish(), 0);
  });
}

TEST(RyuLdnClient, ScanCacheAndASilentServer) {
  uint8_t filter[96] = {};
  static uint8_t out[64][1152];
  int servers[64];
  // A server that ends its scans: the first scan waits for it, a second within 2 s comes from the cache.
  against_script("scan_cache", [&](script_run &s) {
    CHECK_EQ(ryu_scan(filter, out[0], servers, 64), 1);
    CHECK_EQ(servers[0], 0);
    CHECK_EQ(out[0][103], 1);
    CHECK_EQ(ryu_scan(filter, out[0], servers, 64), 1);
    CHECK_EQ(s.connections(), 1);
  });
  // One that never sends ScanReplyEnd: skipped by the scans of the next 10 s.
  against_script("scan_no_end", [&](script_run &s) {
    CHECK_EQ(ryu_scan(filter, out[0], servers, 64), 0);  // 1.5 s and no end
    CHECK(wait_until([&] { return ryu_scan(filter, out[0], servers, 64) == 1; }));  // after its 4 s
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ryu_scan(filter, out[0], servers, 64);  // a new scan that skips the server
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    CHECK_EQ(s.connections(), 1);
  });
}

TEST(RyuLdnClient, ServerPingIsEchoed) {
  against_script("ping", [](script_run &s) {
    CHECK_EQ(join0(), 0);
    CHECK(wait_until([&] { return read_file(s.out).find("conn 1") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ryu_leave();
    CHECK_EQ(s.finish(), 0);
  });
}

// ---- Copies of the session on the program's own server ----
uint32_t node_ip(int n) {
  L_lock();
  uint32_t ip = rd32(L.info + NI_NODES + NODE_SIZE * n + ND_IP);
  L_unlock();
  return ip;
}
int node_count() {
  L_lock();
  int n = L.info[NI_NODE_COUNT];
  L_unlock();
  return n;
}

// A station's scan until a RyuLDN lobby with the host's session shows up (results may be a scan old), then
// Connect to it.
uint32_t join_lobby(const std::string &dir, const char *session_file) {
  guest_records(8, 1, "bravo");
  call(ldn_initialize);
  call(ldn_open_station);
  memset(g_guest_base + G_FILTER, 0, 96);
  std::string want = read_file(dir + "/" + session_file);
  int at = -1;
  wait_until(
      [&] {
        call(ldn_scan, G_ARRAY, G_COUNT, 4, G_FILTER);
        for (int i = 0; i < (int)rd32(g_guest_base + G_COUNT); i++)
          if (memcmp(g_guest_base + G_ARRAY + INFO_SIZE * i + NI_SESSION, want.data(), 16) == 0) at = i;
        return at >= 0;
      },
      40);
  if (at < 0) return 0xFFFFFFFF;
  CHECK(found[at].ryu_source == 1);
  return call(ldn_connect, G_ARRAY + INFO_SIZE * at, G_SECURITY, G_USER, 1);
}

void save_session(const std::string &dir, const char *name) {
  L_lock();
  std::string s((const char *)L.info + NI_SESSION, 16);
  L_unlock();
  write_file(dir + "/" + name, s);
}

TEST(RyuLdnCopies, HostAndJoinOnTheHostsOwnServer) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "a", "", [d] {
    map_guest();
    ryu_settings(30456, "", "", "Ryujinx-0123abcd");  // a private group: both sides send the same phrase
    CHECK_EQ(host_up(8, 1), 0);
    CHECK(L.on_ryu.load());
    CHECK_EQ(ldn_own_ip() >> 16, 0x0A72u);
    save_session(d, "session1");
    int u = udp_5000();
    mark(d, "up");
    CHECK(wait_until([] { return node_count() == 2; }));
    uint32_t from = 0;
    CHECK(recv_text(u, &from) == "from b");
    CHECK_EQ(from, node_ip(1));
    CHECK_EQ(send_text(u, "from a", node_ip(1)), 6);
    CHECK(recv_text(u, &from) == "everyone");
    CHECK_EQ(from, node_ip(1));
    CHECK(recv_text(u, nullptr, 0x80) == "<11>");
    CHECK(wait_mark(d, "b_checked"));
    CHECK_EQ(call(ldn_destroy), 0);
    CHECK_EQ(ldn_state(), ST_AP);
    // A second hub; its joiner is killed: one player fewer.
    CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
    save_session(d, "session2");
    mark(d, "up2");
    CHECK(wait_until([] { return node_count() == 2; }));
    mark(d, "c_in");
    CHECK(wait_until([] { return node_count() == 1; }, 40));
    // The server stops: the hub is gone.
    ryusrv_stop();
    CHECK(wait_until([] { return ldn_state() == ST_AP; }));
    CHECK_EQ(ldn_reason(), 4);
    mark(d, "a_done");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "up", 40)) << read_file(run.dir / "a");
  run.start(0, "b", "", [d] {
    map_guest();
    ryu_settings(0, "127.0.0.1:30456", "", "Ryujinx-0123abcd");
    int u = -1;
    CHECK_EQ(join_lobby(d, "session1"), 0);
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    u = udp_5000();
    CHECK_EQ(send_text(u, "from b", node_ip(0)), 6);
    uint32_t from = 0;
    CHECK(recv_text(u, &from) == "from a");
    CHECK_EQ(from, node_ip(0));
    // A broadcast reaches the host, and this copy's own socket once.
    CHECK_EQ(send_text(u, "everyone", 0xFFFFFFFF), 8);
    CHECK(recv_text(u) == "everyone");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CHECK(recv_text(u, nullptr, 0x80) == "<11>");
    mark(d, "b_checked");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
    CHECK_EQ(ldn_reason(), 6);
    mark(d, "b_done");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "up2", 60)) << read_file(run.dir / "a") << read_file(run.dir / "b");
  size_t c = run.start(0, "c", "", [d] {
    map_guest();
    ryu_settings(0, "127.0.0.1:30456", "", "Ryujinx-0123abcd");
    CHECK_EQ(join_lobby(d, "session2"), 0);
    idle();
  });
  EXPECT_TRUE(wait_mark(d, "c_in", 60)) << read_file(run.dir / "c");
  run.kill9(c);
  EXPECT_TRUE(wait_mark(d, "a_done", 60)) << read_file(run.dir / "a");
  for (copy_proc &p : run.copies) {
    if (p.pid > 0) {
      EXPECT_EQ(copy_finish(p, 30), 0) << p.log_path << ":\n" << read_file(p.log_path);
    }
  }
  std::string a = read_file(run.dir / "a");
  EXPECT_NE(a.find("[ryuldn] lobby created on 127.0.0.1:30456 as 10.114."), std::string::npos) << a;
  EXPECT_NE(a.find("[ldn] the Ryujinx server closed the hub"), std::string::npos) << a;
  EXPECT_EQ(a.find("0123abcd"), std::string::npos) << "the pass phrase is never logged";
  EXPECT_EQ(read_file(run.dir / "b").find("0123abcd"), std::string::npos);
  EXPECT_NE(read_file(run.dir / "b").find("[ldn] connection to the Ryujinx lobby ended"), std::string::npos);
}

// The server alone in a third process: its end ends both sides; after its restart the host hosts again and
// the station finds and joins the new hub.
TEST(RyuLdnCopies, ServerInAThirdProcess) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  auto server = [d](const char *name) {
    return [d, name] {
      CHECK(ryusrv_start(30456, nullptr, 0));
      mark(d, name);
      idle();
      ryusrv_stop();
    };
  };
  size_t s = run.start(0, "server", "", server("s_up"));
  ASSERT_TRUE(wait_mark(d, "s_up"));
  run.start(0, "a", "", [d] {
    map_guest();
    ryu_settings(0, "", "127.0.0.1:30456");
    CHECK_EQ(host_up(8, 1), 0);
    save_session(d, "session1");
    mark(d, "up");
    CHECK(wait_until([] { return ldn_state() == ST_AP; }, 60));
    CHECK_EQ(ldn_reason(), 4);
    mark(d, "a_lost");
    CHECK(wait_mark(d, "s_up2", 60));
    CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
    save_session(d, "session2");
    mark(d, "up2");
    CHECK(wait_until([] { return node_count() == 2; }, 60));
    mark(d, "a_done");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "up", 40)) << read_file(run.dir / "a");
  run.start(0, "b", "", [d] {
    map_guest();
    ryu_settings(0, "127.0.0.1:30456", "");
    CHECK_EQ(join_lobby(d, "session1"), 0);
    mark(d, "b_in");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }, 60));
    CHECK_EQ(ldn_reason(), 6);
    mark(d, "b_lost");
    CHECK(wait_mark(d, "up2", 60));
    CHECK_EQ(call(ldn_disconnect), 0);
    CHECK_EQ(join_lobby(d, "session2"), 0);
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "b_in", 60)) << read_file(run.dir / "b");
  run.kill9(s);
  EXPECT_TRUE(wait_mark(d, "a_lost", 60)) << read_file(run.dir / "a");
  EXPECT_TRUE(wait_mark(d, "b_lost", 60)) << read_file(run.dir / "b");
  run.start(0, "server2", "", server("s_up2"));
  EXPECT_TRUE(wait_mark(d, "a_done", 90)) << read_file(run.dir / "a") << read_file(run.dir / "b");
  for (copy_proc &p : run.copies) {
    if (p.pid > 0) {
      EXPECT_EQ(copy_finish(p, 30), 0) << p.log_path << ":\n" << read_file(p.log_path);
    }
  }
}

}  // namespace

// ---- The bridge between a RyuLDN hub and room players ----
#include <zstd.h>

#include "net/room.h"
#include "net/room_hub.h"
#include "net/room_probe.h"
#include "net/xbridge.h"

namespace {

uint32_t be(const uint8_t *a) { return (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3]; }

// A hub with this player at node 0 (10.114.0.1), a Ryujinx player at node 1 (10.114.0.2) and a bridged
// room player at node 2 (10.114.0.3).
void three_node_lobby(uint8_t *info) {
  memset(info, 0, INFO_SIZE);
  info[NI_NODE_MAX] = 8, info[NI_NODE_COUNT] = 3;
  for (int n = 0; n < 3; n++) {
    uint8_t *node = info + NI_NODES + NODE_SIZE * n;
    wr32(node + ND_IP, 0x0A720001 + n);
    uint8_t mac[6] = {0x02, 0x10, 0x20, 0x30, 0x40, (uint8_t)(0x50 + n)};
    memcpy(node + ND_MAC, mac, 6);
    node[ND_ID] = (uint8_t)n, node[ND_CONNECTED] = 1;
  }
}

TEST(RyuLdnBridge, RoomViewAndTranslation) {
  child_result r = run_child([] {
    uint8_t info[INFO_SIZE], view[INFO_SIZE];
    three_node_lobby(info);
    xb_begin(info, 0x0A720001, 0xFFFF0000);
    const uint8_t own[4] = {10, 255, 1, 1}, player[4] = {10, 255, 1, 5};
    const uint8_t player_mac[6] = {2, 0, 10, 255, 1, 5};
    xb_test_joined(player, player_mac, 0x0A720003);
    xb_room_view(own, view);
    g_failures = 0;
    CHECK(memcmp(view + NI_BSSID, "\x02\x00\x0A\xFF\x01\x01", 6) == 0);
    CHECK(view[NI_SSID_LEN] == 18 && memcmp(view + NI_SSID, "YuzuFakeSsidForLdn", 18) == 0);
    const uint8_t *n0 = view + NI_NODES, *n1 = n0 + NODE_SIZE, *n2 = n1 + NODE_SIZE;
    CHECK_EQ(rd32(n0 + ND_IP), 0x0AFF0101);
    CHECK(memcmp(n0 + ND_MAC, "\x02\x00\x0A\xFF\x01\x01", 6) == 0);
    CHECK_EQ(rd32(n1 + ND_IP), 0xC0A8FA01);  // the Ryujinx player as 192.168.250.1
    CHECK(memcmp(n1 + ND_MAC, info + NI_NODES + NODE_SIZE + ND_MAC, 6) == 0);
    CHECK_EQ(rd32(n2 + ND_IP), 0x0AFF0105);  // the bridged player with its own address and MAC
    CHECK(memcmp(n2 + ND_MAC, player_mac, 6) == 0);
    xb_sub subs[XB_SUBS_MAX];
    int n = xb_build_subs(own, subs);
    // own address (2), own MAC, the player's address (2) and MAC, 192.168.250.1 and .2 (2 each)
    CHECK_EQ(n, 10);
    // Hub to room: the Ryujinx player's address in both byte orders reads 192.168.250.1.
    uint8_t d[32] = {0x0A, 0x72, 0x00, 0x02, 0xEE, 0x02, 0x00, 0x72, 0x0A, 0xEE, 0x0A, 0x72, 0x00, 0x01};
    xb_translate(d, sizeof d, subs, n, false);
    CHECK(memcmp(d, "\xC0\xA8\xFA\x01\xEE\x01\xFA\xA8\xC0\xEE\x0A\xFF\x01\x01", 14) == 0);
    xb_translate(d, sizeof d, subs, n, true);
    CHECK(memcmp(d, "\x0A\x72\x00\x02\xEE\x02\x00\x72\x0A\xEE\x0A\x72\x00\x01", 14) == 0);
    CHECK_EQ(xb_players(), 1);
    xb_end();
    return g_failures ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The list keeps to 64 entries, even for a lobby whose nodes all share one address (a server's fault).
TEST(RyuLdnBridge, SubstitutionListLimit) {
  child_result r = run_child([] {
    uint8_t info[INFO_SIZE];
    three_node_lobby(info);
    info[NI_NODE_COUNT] = 8;
    for (int k = 1; k < 8; k++) {
      uint8_t *node = info + NI_NODES + NODE_SIZE * k;
      wr32(node + ND_IP, 0x0A720002);
      node[ND_CONNECTED] = 1, node[ND_MAC] = 2, node[ND_MAC + 5] = (uint8_t)(k + 1);
    }
    xb_begin(info, 0x0A720001, 0xFFFF0000);
    for (int p = 0; p < 7; p++) {
      uint8_t ip[4] = {10, 255, 1, (uint8_t)(10 + p)}, mac[6] = {2, 0, 10, 255, 1, (uint8_t)(10 + p)};
      xb_test_joined(ip, mac, 0x0A720002);
    }
    const uint8_t own[4] = {10, 255, 1, 1};
    xb_sub subs[XB_SUBS_MAX];
    int n = xb_build_subs(own, subs);
    xb_end();
    printf("%d entries, the last of %u bytes\n", n, subs[n - 1].len);
    return n == XB_SUBS_MAX && subs[n - 1].len == 6 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

bytes ldn_message(uint8_t type, const uint8_t src[4], const uint8_t dst[4], bool broadcast, const uint8_t *data,
                  uint32_t len) {
  bytes b = {6, type};
  b.insert(b.end(), src, src + 4);
  b.insert(b.end(), dst, dst + 4);
  b.push_back(broadcast);
  be32(b, len);
  b.insert(b.end(), data, data + len);
  return b;
}
// The next LDN message of the type (its data), or empty.
bytes next_ldn(room_probe &p, uint8_t type, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    bytes b = p.recv(1);
    if (b.size() >= 15 && b[0] == 6 && b[1] == type) return bytes(b.begin() + 15, b.end());
  }
  return {};
}
// The next proxy message: its source and data (decompressed when it came compressed).
bytes next_proxy(room_probe &p, uint8_t src[4], double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    bytes b = p.recv(1);
    if (b.size() < 21 || b[0] != 5) continue;
    memcpy(src, b.data() + 2, 4);
    bytes data(b.begin() + 21, b.end());
    if (data.size() >= 4 && be(data.data()) == 0x28B52FFD) {
      bytes out(ZSTD_getFrameContentSize(data.data(), data.size()));
      out.resize(ZSTD_decompress(out.data(), out.size(), data.data(), data.size()));
      return out;
    }
    return data;
  }
  return {};
}

// This player hosts a hub on its own RyuLDN server and its own room; a Ryujinx player joins the hub on the
// server and room players join it through the bridge.
TEST(RyuLdnBridge, RoomPlayersJoinTheHubThroughTheBridge) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "a", "", [d] {
    map_guest();
    ryu_settings(30456, "", "");
    g_config.RoomServe = 1;
    g_config.RoomServePort = 24872;
    snprintf(g_config.RoomPassword, sizeof g_config.RoomPassword, "pw");
    guest_records(3, 1, "alpha");  // room for the Ryujinx player and one room player
    call(ldn_initialize);
    CHECK(wait_until([] { return room_connected(); }));
    call(ldn_open_ap);
    CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
    CHECK(xb_active());
    save_session(d, "session1");
    mark(d, "up");
    CHECK(wait_mark(d, "p_done", 90));
    mark(d, "a_done");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "up", 40)) << read_file(run.dir / "a");
  run.start(0, "r", "", [d] {
    map_guest();
    ryu_settings(0, "127.0.0.1:30456", "");
    CHECK_EQ(join_lobby(d, "session1"), 0);
    int u = udp_5000();
    mark(d, "r_in");
    CHECK(wait_until([] { return node_count() == 3; }, 60));
    // The bridged players get MACs of their own, none the host's.
    L_lock();
    std::set<std::string> macs;
    for (int n = 0; n < 3; n++) macs.insert(std::string((const char *)L.info + NI_NODES + NODE_SIZE * n + ND_MAC, 6));
    bool bssid = macs.count(std::string((const char *)L.info + NI_BSSID, 6)) == 1;
    L_unlock();
    CHECK_EQ(macs.size(), 3u);
    CHECK(bssid);
    // A datagram to the bridged player carries this player's address in both byte orders.
    uint32_t me = ldn_own_ip(), to = node_ip(2);
    std::string payload = "x";
    for (int i = 3; i >= 0; i--) payload += (char)(me >> 8 * i);
    payload += "y";
    for (int i = 0; i < 4; i++) payload += (char)(me >> 8 * i);
    CHECK(wait_mark(d, "p_joined", 60));
    CHECK_EQ(send_text(u, payload, to), 10);
    mark(d, "r_sent");
    CHECK(wait_until([] { return node_count() == 2; }, 60));
    mark(d, "r_saw_leave");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "r_in", 60)) << read_file(run.dir / "r");
  run.start(0, "p", "", [d] {
    enet_initialize();
    room_probe p;
    CHECK(p.open("127.0.0.1", 24872));
    bytes j = p.join("probe");
    CHECK(j.size() == 5 && j[0] == 2);
    uint8_t me[4] = {j[1], j[2], j[3], j[4]};
    p.send(ldn_message(0, me, k_any_ip, true, nullptr, 0));
    bytes view = next_ldn(p, 1);
    CHECK_EQ(view.size(), INFO_SIZE);
    if (view.size() != INFO_SIZE) return;
    const uint8_t *n1 = view.data() + NI_NODES + NODE_SIZE;
    CHECK_EQ(rd32(n1 + ND_IP), 0xC0A8FA01);
    uint8_t host_room[4];
    for (int i = 0; i < 4; i++) host_room[i] = view[NI_NODES + 3 - i];
    uint8_t node[NODE_SIZE] = {};
    wr32(node + ND_IP, be(me));
    uint8_t mac[6] = {2, 0, me[0], me[1], me[2], me[3]};
    memcpy(node + ND_MAC, mac, 6);
    node[ND_CONNECTED] = 1;
    snprintf((char *)node + ND_NAME, 33, "probe");
    wr16(node + ND_VERSION, 1);
    p.send(ldn_message(2, me, host_room, false, node, NODE_SIZE));
    bytes update = next_ldn(p, 3, 30);
    CHECK_EQ(update.size(), INFO_SIZE);
    if (update.size() != INFO_SIZE) return;
    CHECK_EQ(update[NI_NODE_COUNT], 3);
    const uint8_t *u2 = update.data() + NI_NODES + 2 * NODE_SIZE;
    CHECK_EQ(rd32(u2 + ND_IP), be(me));  // its own address and MAC
    CHECK(memcmp(u2 + ND_MAC, mac, 6) == 0);
    CHECK_EQ(rd32(update.data() + NI_NODES + NODE_SIZE + ND_IP), 0xC0A8FA01);
    mark(d, "p_joined");
    // The hub is full now: another room player's join is answered with a disconnect.
    room_probe q;
    CHECK(q.open("127.0.0.1", 24872));
    bytes jq = q.join("second");
    CHECK(jq.size() == 5 && jq[0] == 2);
    uint8_t qip[4] = {jq[1], jq[2], jq[3], jq[4]};
    wr32(node + ND_IP, be(qip));
    q.send(ldn_message(2, qip, host_room, false, node, NODE_SIZE));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() < end) {
      bytes b = q.recv(1);
      refused = b.size() >= 15 && b[0] == 6 && b[1] == 5;
    }
    CHECK(refused);
    q.leave();
    // The Ryujinx player's datagram arrives from 192.168.250.1 with that address inside, both byte orders.
    uint8_t from[4] = {};
    bytes got = next_proxy(p, from, 30);
    CHECK(memcmp(from, "\xC0\xA8\xFA\x01", 4) == 0);
    CHECK(got == bytes({'x', 0xC0, 0xA8, 0xFA, 0x01, 'y', 0x01, 0xFA, 0xA8, 0xC0}));
    // Leaving the room without a leave message lets go of its place in the hub.
    p.leave();
    CHECK(wait_mark(d, "r_saw_leave", 60));
    mark(d, "p_done");
  });
  EXPECT_TRUE(wait_mark(d, "a_done", 120)) << read_file(run.dir / "a") << read_file(run.dir / "r") << read_file(run.dir / "p");
  for (copy_proc &p : run.copies) {
    if (p.pid > 0) {
      EXPECT_EQ(copy_finish(p, 30), 0) << p.log_path << ":\n" << read_file(p.log_path);
    }
  }
  std::string a = read_file(run.dir / "a");
  EXPECT_NE(a.find("[xbridge] room player probe joined the hub on the server as 10.114."), std::string::npos) << a;
  EXPECT_NE(a.find("left the room: let go of its place in the hub"), std::string::npos) << a;
}

}  // namespace
