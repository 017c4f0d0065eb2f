// Joining a host and the auxiliary channel: the station's calls against a host peer written from the
// protocol's tables, and copies of the session on a bridge (host and stations, refusals, the host and a
// station vanishing, the auxiliary fan-out).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "game/enhance_input.h"
#include "game/hpscale_addrs.h"
#include "net/ldn.h"
#include "net/ldn_fixture.h"
#include "support/child.h"
#include "support/netns.h"

namespace {


void isolated(const std::function<void()> &body, double timeout = 60) {
  child_result r = isolated_run(body, timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// The auxiliary messages offered to the receivers, each receiver's name in order, and the first 64 bytes
// of those the small-monster synchronisation was offered.
std::mutex g_aux_lock;
std::vector<std::string> g_aux_names;
std::vector<std::string> g_aux_msgs;
void aux_observe(const char *receiver, const uint8_t *msg, uint32_t len) {
  std::lock_guard<std::mutex> hold(g_aux_lock);
  g_aux_names.push_back(receiver);
  if (!strcmp(receiver, "emsync_aux_received")) g_aux_msgs.emplace_back((const char *)msg, len < 64 ? len : 64);
}
void aux_watch() {
  std::lock_guard<std::mutex> hold(g_aux_lock);
  g_aux_names.clear();
  g_aux_msgs.clear();
  g_aux_observer = aux_observe;
}
std::vector<std::string> aux_names() {
  std::lock_guard<std::mutex> hold(g_aux_lock);
  return g_aux_names;
}

// Those messages as text "kind:length:second byte" in order.
std::string aux_seen() {
  std::lock_guard<std::mutex> hold(g_aux_lock);
  std::string out;
  for (const std::string &m : g_aux_msgs) out += std::to_string((uint8_t)m[0]) + ":" + std::to_string(m.size()) + ":" + m[1] + " ";
  return out;
}

// A frame goes out in one gathered send; through a socket that takes a little at a time it still arrives
// whole and in order, header, first part, second part.
TEST(LdnJoin, FramesSurvivePartialSends) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string a(8, 'a'), b(60000, 0);
  for (size_t i = 0; i < b.size(); i++) b[i] = (char)(i * 13);
  bool sent = false;
  std::thread writer([&] {
    sent = frame_send(sv[0], LINK_JOINED, a.data(), (unsigned)a.size(), b.data(), (unsigned)b.size()) &&
           frame_send(sv[0], LINK_BYE, "\5\0\0\0", 4, nullptr, 0);
  });
  uint8_t type = 0;
  std::vector<uint8_t> got(FRAME_MAX_PAYLOAD);
  EXPECT_EQ(frame_recv(sv[1], &type, got.data()), (int)(a.size() + b.size()));
  EXPECT_EQ(type, LINK_JOINED);
  EXPECT_EQ(std::string((char *)got.data(), a.size()), a);
  EXPECT_EQ(std::string((char *)got.data() + a.size(), b.size()), b);
  EXPECT_EQ(frame_recv(sv[1], &type, got.data()), 4);
  EXPECT_EQ(type, LINK_BYE);
  writer.join();
  EXPECT_TRUE(sent);
  close(sv[1]);
  EXPECT_FALSE(frame_send(sv[0], LINK_BYE, "\5\0\0\0", 4, nullptr, 0));
  EXPECT_STREQ(io_fail, "sending: connection reset (error 32)");
  close(sv[0]);
}

TEST(LdnJoin, StationCallsByState) {
  isolated([] {
    guest_records(8, 1);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), LDN_BAD_STATE);
    call(ldn_initialize);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), LDN_BAD_STATE);
    call(ldn_open_station);
    memset(g_guest_base + G_ARRAY, 0, INFO_SIZE);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), LDN_NO_MATCH);
    CHECK_EQ(call(ldn_connect2, G_ARRAY, G_SECURITY, G_USER, 1), LDN_NO_MATCH);
    CHECK_EQ(call(ldn_connect_private, G_CONFIG, G_SECURITY, G_PARAM, G_USER), LDN_NO_MATCH);
    CHECK_EQ(ldn_state(), ST_STATION);
    uint8_t msg[4] = {0xE5, 1, 2, 3};
    ldn_send_aux(msg, 4);  // no network: nothing, no failure
    CHECK_EQ(call(ldn_disconnect), LDN_BAD_STATE);
  });
}

// ---- The station against a scripted host ----
struct host_answer {
  const char *name;
  std::function<std::string(const std::string &info)> answer;  // frames after the hello; empty: close
  uint32_t r0;
};

std::string frame(uint8_t type, const std::string &p) {
  std::string f(5, 0);
  uint32_t len = (uint32_t)p.size() + 1;
  memcpy(f.data(), &len, 4);
  f[4] = (char)type;
  return f + p;
}
std::string u32(uint32_t v) { return std::string((char *)&v, 4); }
std::string joined(int node, const std::string &info) { return frame(LINK_JOINED, std::string(1, (char)node) + std::string(3, 0) + u32(0x1235) + info); }

// A NetworkInfo of a host at 169.254.9.1 with a station at node 1 (connected).
std::string host_info(int nodes = 2) {
  std::string info(INFO_SIZE, 0);
  uint8_t *p = (uint8_t *)info.data();
  memcpy(p + NI_BSSID, "\x02\x11\x22\x33\x44\x55", 6);
  p[NI_NODE_MAX] = 8;
  p[NI_NODE_COUNT] = (uint8_t)nodes;
  for (int n = 0; n < nodes; n++) {
    uint8_t *node = p + NI_NODES + NODE_SIZE * n;
    wr32(node + ND_IP, 0xA9FE0901u + (uint32_t)n);
    node[ND_CONNECTED] = 1;
  }
  return info;
}

// Puts one entry for 127.0.0.1:port into the search results and the target record into G_ARRAY.
void found_entry(int port, const std::string &info) {
  memset(&found[0], 0, sizeof found[0]);
  memcpy(found[0].bssid, info.data() + NI_BSSID, 6);
  found[0].addr.sin_family = AF_INET;
  found[0].addr.sin_port = htons((uint16_t)port);
  found[0].addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  found[0].link_version = 3;
  nfound = 1;
  memcpy(g_guest_base + G_ARRAY, info.data(), INFO_SIZE);
}

int listen_on(int port) { return listen_tcp(port, true); }

TEST(LdnJoin, StationAgainstAScriptedHost) {
  std::string good = host_info();
  std::string insane = good;
  insane[NI_NODE_COUNT] = 0;
  const host_answer cases[] = {
      {"refusal of another module", [](const std::string &) { return frame(LINK_REFUSED, u32(0x1234)); }, LDN_REFUSED},
      {"version too high", [](const std::string &) { return frame(LINK_REFUSED, u32(0xE4CB)); }, LDN_VERSION_HIGH},
      {"full", [](const std::string &) { return frame(LINK_REFUSED, u32(0x120CB)); }, LDN_FULL},
      {"3 bytes", [](const std::string &) { return frame(LINK_REFUSED, "abc"); }, LDN_UNREACHABLE},
      {"closed", [](const std::string &) { return std::string(); }, LDN_UNREACHABLE},
      {"node 0", [](const std::string &i) { return joined(0, i); }, LDN_NOT_JOINABLE},
      {"node 8", [](const std::string &i) { return joined(8, i); }, LDN_NOT_JOINABLE},
      {"node not connected", [](const std::string &i) { return joined(3, i); }, LDN_NOT_JOINABLE},
      {"insane info", [insane](const std::string &) { return joined(1, insane); }, LDN_NOT_JOINABLE},
      {"short joined", [](const std::string &i) { return joined(1, i.substr(0, 1000)); }, LDN_NOT_JOINABLE},
      {"info instead", [](const std::string &i) { return frame(LINK_INFO, i); }, LDN_NOT_JOINABLE},
  };
  for (const host_answer &c : cases) {
    SCOPED_TRACE(c.name);
    isolated([&] {
      int p = config_live_ldn_port();
      int l = listen_on(p);
      std::string hello_seen;
      std::thread host([&] {
        int s = accept(l, nullptr, nullptr);
        std::string f;
        if (peer_frame(s, &f) == LINK_HELLO) hello_seen = f;
        std::string a = c.answer(good);
        if (!a.empty()) send(s, a.data(), a.size(), MSG_NOSIGNAL);
        close(s);
      });
      guest_records(8, 1, "stn\x01");
      call(ldn_initialize);
      call(ldn_open_station);
      found_entry(p, good);
      CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 7), c.r0);
      host.join();
      close(l);
      CHECK_EQ(ldn_state(), ST_STATION);
      CHECK_EQ(hello_seen.size(), 52);
      const uint8_t *h = (const uint8_t *)hello_seen.data();
      CHECK(memcmp(h, "VRNL\x03\x00\x00\x00\x07\x00", 10) == 0);
      CHECK(strcmp((const char *)h + 16, "stn\x01") == 0);
    });
  }
}

TEST(LdnJoin, UplinkMessagesAndTheHostsReason) {
  isolated([] {
    int p = config_live_ldn_port();
    int l = listen_on(p);
    std::string good = host_info();
    int host_sock = -1;
    std::thread host([&] {
      host_sock = accept(l, nullptr, nullptr);
      std::string f;
      peer_frame(host_sock, &f);
      std::string a = joined(1, good);
      send(host_sock, a.data(), a.size(), MSG_NOSIGNAL);
    });
    guest_records(8, 1);
    call(ldn_initialize);
    call(ldn_open_station);
    found_entry(p, good);
    aux_watch();
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0);
    host.join();
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    CHECK_EQ(ldn_own_ip(), 0xA9FE0902u);
    CHECK_EQ(ldn_broadcast_ip(), 0xA9FE09FFu);
    // An insane NetworkInfo is not taken; a sane one is, with a signal.
    std::string bad = good;
    bad[NI_NODE_MAX] = 9;
    bad[NI_ADV] = 'x';
    std::string next = good;
    next[NI_ADV_SIZE] = 3;
    memcpy(next.data() + NI_ADV, "new", 3);
    uint64_t before = g_ldn_signals.load();
    std::string frames = frame(LINK_INFO, bad) + frame(LINK_INFO, next) + frame(LINK_AUX, "") +
                         frame(LINK_AUX, std::string("\xE5") + "a") + frame(9, "unknown") + frame(LINK_BYE, "ab");
    send(host_sock, frames.data(), frames.size(), MSG_NOSIGNAL);
    CHECK(wait_until([&] { return g_ldn_signals.load() > before; }));
    CHECK(wait_until([] { return aux_seen() == "229:2:a "; }));
    call(ldn_get_network_info, G_OUT);
    CHECK(memcmp(g_guest_base + G_OUT + NI_ADV, "new", 3) == 0);
    // The host's reason 5, then the connection ends: state 6 with reason 5 and a signal.
    before = g_ldn_signals.load();
    std::string bye = frame(LINK_BYE, u32(5));
    send(host_sock, bye.data(), bye.size(), MSG_NOSIGNAL);
    close(host_sock);
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
    CHECK_EQ(ldn_reason(), 5);
    CHECK(wait_until([&] { return g_ldn_signals.load() > before; }));
    CHECK_EQ(call(ldn_disconnect), 0);
    CHECK_EQ(ldn_state(), ST_STATION);
    CHECK_EQ(ldn_reason(), 1);
    CHECK_EQ(ldn_own_ip(), 0);
    close(l);
  });
}


// Host, a station found by LAN search and one found by its Join address: joins, advertise data, the
// auxiliary fan-out with the 0xE6 rule, Reject and DestroyNetwork.
TEST(LdnJoin, HostAndTwoStations) {
  bridge_run run(3);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  std::string host_addr = netns_bridge::address(0);
  run.start(0, "host", "", [d] {
    aux_watch();
    CHECK_EQ(host_up(4, 1), 0);
    mark(d, "up");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 3; }));
    memcpy(g_guest_base + G_ADV, "advert", 6);
    call(ldn_set_advertise, G_ADV, 6);
    CHECK(wait_mark(d, "adv_a") && wait_mark(d, "adv_b"));
    // The host's own message reaches each station once.
    ldn_send_aux("\xE5H", 2);
    ldn_send_aux("\xE6H", 2);
    mark(d, "host_sent");
    CHECK(wait_mark(d, "b_sent"));
    // Each message goes to every receiver, in their order (the first receiver sees the second message
    // before the others do).
    CHECK(wait_until([] { return aux_seen() == "229:2:B 230:2:b " && aux_names().size() >= 10; }));
    std::vector<std::string> order = aux_names();
    CHECK(order.size() == 10 && order[0] == "emsync_aux_received" && order[1] == "hpscale_aux_received" &&
          order[2] == "hitsync_aux_received" && order[3] == "partsync_aux_received" &&
          order[4] == "friends_aux_received" && order[5] == "emsync_aux_received");
    CHECK(wait_mark(d, "a_checked"));
    // Reject node 2, then end the network.
    call(ldn_get_network_info, G_OUT);
    CHECK_EQ(call(ldn_reject, rd32(g_guest_base + G_OUT + NI_NODES + NODE_SIZE * 2 + ND_IP)), 0);
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }));
    CHECK(wait_mark(d, "b_done"));
    CHECK_EQ(call(ldn_destroy), 0);
    CHECK(wait_mark(d, "a_done"));
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  run.start(1, "a", "", [d] {
    aux_watch();
    CHECK_EQ(station_join(1, "alpha"), 0);
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    mark(d, "a_joined");
    CHECK(wait_until([] {
      L_lock();
      bool adv = memcmp(L.info + NI_ADV, "advert", 6) == 0;
      L_unlock();
      return adv;
    }));
    mark(d, "adv_a");
    // From the host: 0xE5 and 0xE6; from node 2: 0xE5 only (its 0xE6 stays with the host).
    CHECK(wait_mark(d, "b_sent"));
    CHECK(wait_until([] { return aux_seen() == "229:2:H 230:2:H 229:2:B "; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CHECK(aux_seen() == "229:2:H 230:2:H 229:2:B ");
    mark(d, "a_checked");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
    CHECK_EQ(ldn_reason(), 3);
    CHECK_EQ(call(ldn_disconnect), 0);
    CHECK_EQ(ldn_state(), ST_STATION);
    CHECK_EQ(ldn_reason(), 1);
    mark(d, "a_done");
  });
  ASSERT_TRUE(wait_mark(d, "a_joined"));
  run.start(2, "b", host_addr.c_str(), [d] {
    aux_watch();
    CHECK_EQ(station_join(1, "bravo"), 0);
    CHECK_EQ(found[0].addr.sin_addr.s_addr, htonl(0x0A4D0001));  // the Join address comes first
    call(ldn_get_network_info, G_OUT);
    CHECK_EQ(rd32(g_guest_base + G_OUT + NI_NODES + NODE_SIZE * 2 + ND_IP) & 0xFF, 3);
    CHECK(wait_until([] {
      L_lock();
      bool adv = memcmp(L.info + NI_ADV, "advert", 6) == 0;
      L_unlock();
      return adv;
    }));
    mark(d, "adv_b");
    CHECK(wait_mark(d, "host_sent"));
    CHECK(wait_until([] { return aux_seen() == "229:2:H 230:2:H "; }));
    ldn_send_aux("\xE5" "B", 2);
    ldn_send_aux("\xE6" "b", 2);
    mark(d, "b_sent");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
    CHECK_EQ(ldn_reason(), 5);
    CHECK(aux_seen() == "229:2:H 230:2:H ");  // nothing of its own came back
    mark(d, "b_done");
  });
  for (copy_proc &c : run.copies) EXPECT_EQ(copy_finish(c, 60), 0) << c.log_path << ":\n" << read_file(c.log_path);
  EXPECT_NE(read_file(run.dir / "host").find("[ldn] alpha joined from the LAN / by address as 169.254."), std::string::npos);
  EXPECT_NE(read_file(run.dir / "b").find("[ldn] connection to the host ended (reason 5)"), std::string::npos);
}

// The host's refusals as Connect returns them, and the host and a station vanishing.
TEST(LdnJoin, RefusalsAndVanishingPeers) {
  bridge_run run(3);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  size_t host = run.start(0, "host", "", [d] {
    CHECK_EQ(host_up(2, 2), 0);
    call(ldn_set_accept, 1);
    mark(d, "up");
    CHECK(wait_mark(d, "policy_seen"));
    call(ldn_set_accept, 0);
    mark(d, "open");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }));
    CHECK(wait_mark(d, "full_seen"));
    // The station is killed: its node is freed.
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 1; }, 60));
    mark(d, "freed");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  run.start(1, "a", "", [d] {
    CHECK_EQ(station_join(2), LDN_REFUSED);  // policy 1
    mark(d, "policy_seen");
    CHECK(wait_mark(d, "open"));
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), LDN_VERSION_LOW);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 3), LDN_VERSION_HIGH);
    CHECK_EQ(ldn_state(), ST_STATION);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 2), 0);
    mark(d, "a_joined");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }, 60));
    CHECK_EQ(ldn_reason(), 6);
    mark(d, "a_lost");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "a_joined"));
  size_t b = run.start(2, "b", "", [d] {
    CHECK_EQ(station_join(2), LDN_FULL);  // NodeCountMax 2
    mark(d, "full_seen");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "full_seen"));
  run.kill9(b);
  // Kill -9 of the host: the joined station loses it with reason 6.
  run.kill9(host);
  EXPECT_TRUE(wait_mark(d, "a_lost", 60)) << read_file(run.dir / "a");
  EXPECT_NE(read_file(run.dir / "a").find("[ldn] connection to the host ended (reason 6)"), std::string::npos);
  EXPECT_EQ(read_file(run.dir / "a").find("FAILED"), std::string::npos) << read_file(run.dir / "a");
  EXPECT_EQ(read_file(run.dir / "b").find("FAILED"), std::string::npos) << read_file(run.dir / "b");
}

TEST(LdnJoin, KilledStationFreesItsNode) {
  bridge_run run(3);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  size_t host = run.start(0, "host", "", [d] {
    CHECK_EQ(host_up(8, 1), 0);
    mark(d, "up");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 3; }));
    mark(d, "both");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }, 60));
    mark(d, "freed");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  size_t a = run.start(1, "a", "", [d] {
    CHECK_EQ(station_join(1, "alpha"), 0);
    mark(d, "a_joined");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "a_joined"));
  run.start(2, "b", "", [d] {
    CHECK_EQ(station_join(1, "bravo"), 0);
    CHECK(wait_mark(d, "both"));
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }, 60));  // the host's update came
    mark(d, "b_saw");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "both"));
  run.kill9(a);
  EXPECT_TRUE(wait_mark(d, "freed", 60)) << read_file(run.dir / "host");
  EXPECT_TRUE(wait_mark(d, "b_saw", 60)) << read_file(run.dir / "b");
  EXPECT_NE(read_file(run.dir / "host").find("[ldn] node 1 (169.254."), std::string::npos) << read_file(run.dir / "host");
  (void)host;
}

}  // namespace

namespace {
// Monster HP scaling through the link: the host's own [Monster HP] settings, sent every 2 s by its
// per-frame step, become the joined station's, with their line in the station's log.
TEST(LdnJoin, HostsMonsterHpSettingsReachTheStation) {
  bridge_run run(2);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  auto area_page = [] { plat_commit(g_guest_base + (hpscale_addr::area_word & ~0xFFFu), 0x1000); };
  run.start(0, "host", "", [d, area_page] {
    area_page();
    auto c = std::make_unique<Config>(g_config);
    const float players[4] = {1.25f, 1.5f, 1.75f, 2.0f};
    memcpy(c->hp.players, players, sizeof players);
    c->hp.HubHP = 2.5f;
    c->hp.count = 2;
    c->hp.quests[0] = {20001, {1.0f, 2.0f, 3.0f, 4.0f}};
    c->hp.quests[1] = {20002, {0.5f, 0.5f, 0.5f, 0.5f}};
    config_store_loaded(c.get());
    CHECK_EQ(host_up(4, 1), 0);
    mark(d, "up");
    // The poll's per-frame step, as the game's controller poll runs it, until the station has the settings.
    CHECK(wait_until(
        [d] {
          hpscale_tick();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return access((d + "/got").c_str(), F_OK) == 0;
        },
        60));
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  run.start(1, "station", "", [d, area_page] {
    area_page();
    CHECK_EQ(station_join(1, "alpha"), 0);
    CHECK(wait_until([d] { return read_file(d + "/station").find("[hpscale] the hub host's") != std::string::npos; }, 60));
    mark(d, "got");
  });
  for (copy_proc &c : run.copies) EXPECT_EQ(copy_finish(c, 90), 0) << c.log_path << ":\n" << read_file(c.log_path);
  std::string station = read_file(run.dir / "station");
  EXPECT_NE(station.find("[hpscale] the hub host's [Monster HP] settings apply: x1.25 / 1.50 / 1.75 / 2.00 for 1-4 "
                         "hunters, 2 quest(s) set apart, Village quests x2.50 first\n"),
            std::string::npos)
      << station;
  EXPECT_EQ(read_file(run.dir / "host").find("[hpscale] the hub host's"), std::string::npos);  // its own are not held
}
}  // namespace
