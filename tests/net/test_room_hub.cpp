// Hubs in a room between copies of the session in one namespace of the test's own: a copy runs the room
// server (RoomServe), one copy hosts a hub in the room and another finds it by the room scan and joins;
// the game's datagrams pass as compressed proxy packets; the room server killed while they play, and
// its restart; and proxy packets through a lossy, reordering relay between a client and the server.
#include <gtest/gtest.h>

#include <atomic>

#include "net/ldn.h"
#include "net/relay.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/room_internal.h"
#include "net/vsock_fixture.h"

namespace {

const int k_port = 24872;

// The room settings of one copy (besides its Port): the room to join, hosting in it, the nickname, and
// whether it runs the room itself.
void room_settings(const char *server, int host, const char *name, int serve) {
  g_config = config_defaults();
  snprintf(g_config.Server, sizeof g_config.Server, "off");
  snprintf(g_config.RoomServer, sizeof g_config.RoomServer, "%s", server);
  snprintf(g_config.RoomName, sizeof g_config.RoomName, "%s", name);
  g_config.RoomHost = host;
  g_config.RoomServe = serve;
  g_config.RoomServePort = k_port;
}

// A room server copy: Initialize with RoomServe on, then it idles until told to finish.
void server_body(const std::string &d, const std::string &up) {
  room_settings("", 0, "", 1);
  call(ldn_initialize);
  CHECK(roomsrv_running());
  CHECK(wait_until([] { return room_connected(); }));
  mark(d, up);
  idle();
  call(ldn_finalize);
}

int udp_socket(uint16_t port) {
  int s = x_socket(2, 2, 0);
  x_bind(s, sa(0, port), 16);
  int32_t tv[2] = {20, 0};
  memcpy(g_guest_base + OPT, tv, 8);
  x_setsockopt(s, 0xFFFF, 0x1006, OPT, 8);
  return s;
}
std::string recv_text(int s, uint32_t *from = nullptr) {
  int n = do_recv(s, BUF, 0x10000, 0, SA + 0x100, len_word(16));
  if (from) *from = n >= 0 ? sa_addr(SA + 0x100) : 0;
  return n > 0 ? std::string((const char *)g_guest_base + BUF, (size_t)n) : "<" + std::to_string(vsock_errno()) + ">";
}
int send_text(int s, const std::string &t, uint32_t addr, uint16_t port = 5000) {
  memcpy(g_guest_base + BUF + 0x20000, t.data(), t.size());
  return do_send(s, BUF + 0x20000, (uint32_t)t.size(), sa(addr, port, 1), 16);
}
bool state_is(int state, int reason) {
  return wait_until([=] { return ldn_state() == state && ldn_reason() == reason; }, 60);
}
void room_ip(uint8_t ip[4]) { room_own_ip(ip); }
uint32_t as_host_order(const uint8_t ip[4]) {
  return (uint32_t)ip[0] << 24 | (uint32_t)ip[1] << 16 | (uint32_t)ip[2] << 8 | ip[3];
}

// A player copy: Initialize with the room at 127.0.0.1, and the keeper's join.
void enter_room(int host, const char *name) {
  map_guest();
  room_settings("127.0.0.1:24872", host, name, 0);
  guest_records(4, 1, name);
  call(ldn_initialize);
  CHECK(wait_until([] { return room_connected(); }));
}

// The room server is killed: the network ends in state with reason, and the keeper joins again once
// the server runs again.
void lose_and_rejoin(const std::string &d, int state, int reason, const std::string &who) {
  CHECK(state_is(state, reason));
  CHECK(!L.in_room.load());
  mark(d, who + "_lost");
  CHECK(wait_mark(d, "server_again", 120));
  CHECK(wait_until([] { return room_connected(); }, 60));
  mark(d, who + "_back");
  idle();
  call(ldn_finalize);
}

TEST(RoomHub, TwoCopiesMeetInARoomHubAndLoseTheRoom) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  size_t server = run.start(0, "server", "", [d] { server_body(d, "server_up"); });
  ASSERT_TRUE(wait_mark(d, "server_up", 60));
  run.start(0, "host", "", [d] {
    enter_room(1, "alpha");
    uint8_t ip[4], mac[6];
    room_ip(ip);
    room_mac(ip, mac);
    CHECK_EQ(call(ldn_open_ap), 0);
    CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
    CHECK(L.in_room.load());
    CHECK(memcmp(L.info + NI_SSID, "YuzuFakeSsidForLdn", 19) == 0 && L.info[NI_SSID_LEN] == 18);
    CHECK(memcmp(L.info + NI_BSSID, mac, 6) == 0 && memcmp(L.info + NI_NODES + ND_MAC, mac, 6) == 0);
    CHECK_EQ(ldn_own_ip(), as_host_order(ip));
    int u = udp_socket(5000);
    mark(d, "hosting");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }));
    uint32_t from = 0;
    CHECK(recv_text(u, &from) == "hello host");
    uint32_t station = from;
    CHECK_EQ(station & 0xFFFF0000u, 0x0AFF0000u);
    uint8_t station_ip[4] = {(uint8_t)(station >> 24), (uint8_t)(station >> 16), (uint8_t)(station >> 8), (uint8_t)station};
    CHECK_EQ(room_raw_flag(station_ip), 0);  // it came compressed
    std::string big(6000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)("monster "[i % 8]);
    CHECK_EQ(send_text(u, big, station), 6000);
    CHECK_EQ(send_text(u, "to everyone", 0xFFFFFFFF), 11);
    CHECK(recv_text(u) == "to everyone");  // its own broadcast, delivered here first
    CHECK(recv_text(u) == "thanks");
    mark(d, "host_done");
    lose_and_rejoin(d, ST_AP, 4, "host");
  });
  ASSERT_TRUE(wait_mark(d, "hosting", 60));
  run.start(0, "station", "", [d] {
    enter_room(0, "bravo");
    CHECK_EQ(call(ldn_open_station), 0);
    memset(g_guest_base + G_FILTER, 0, 96);
    CHECK_EQ(call(ldn_scan, G_ARRAY, G_COUNT, 4, G_FILTER), 0);
    CHECK_EQ(rd32(g_guest_base + G_COUNT), 1);
    CHECK(memcmp(g_guest_base + G_ARRAY + NI_SSID, "YuzuFakeSsidForLdn", 18) == 0);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0);
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    CHECK(L.in_room.load());
    uint8_t ip[4];
    room_ip(ip);
    CHECK_EQ(ldn_own_ip(), as_host_order(ip));
    CHECK_EQ(L.info[NI_NODE_COUNT], 2);
    uint32_t host = rd32(L.info + NI_NODES + ND_IP);
    int u = udp_socket(5000);
    CHECK_EQ(send_text(u, "hello host", host), 10);
    uint32_t from = 0;
    std::string got = recv_text(u, &from);
    CHECK_EQ(got.size(), 6000u);
    CHECK_EQ(from, host);
    CHECK(recv_text(u) == "to everyone");
    CHECK_EQ(send_text(u, "thanks", host), 6);
    CHECK(wait_mark(d, "host_done"));
    lose_and_rejoin(d, ST_ERROR, 6, "station");
  });
  ASSERT_TRUE(wait_mark(d, "host_done", 90));
  run.kill9(server);
  ASSERT_TRUE(wait_mark(d, "host_lost", 90) && wait_mark(d, "station_lost", 90));
  run.start(0, "server2", "", [d] { server_body(d, "server_again"); });
  EXPECT_TRUE(wait_mark(d, "host_back", 120) && wait_mark(d, "station_back", 120));
  for (size_t i = 1; i < run.copies.size(); i++) {
    if (run.copies[i].pid <= 0) continue;
    int rc = copy_finish(run.copies[i], 30);
    EXPECT_EQ(rc, 0) << read_file(run.copies[i].log_path);
    run.copies[i].pid = -1;
  }
  std::string host_log = read_file(d + "/host"), station_log = read_file(d + "/station");
  EXPECT_NE(host_log.find("[ldn] network created in the room: 10.255.1."), std::string::npos) << host_log;
  EXPECT_NE(host_log.find("[ldn] room member 10.255.1.3 joined the hub as node 1"), std::string::npos) << host_log;
  EXPECT_NE(host_log.find("[room] the room connection ended"), std::string::npos) << host_log;
  EXPECT_NE(station_log.find("[ldn] joined a hub in the room as 10.255.1.3"), std::string::npos) << station_log;
}

// ---- Through a lossy relay ----
std::atomic<int> g_next{0}, g_wrong{0};
void count_in_order(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t, uint8_t, const uint8_t *data,
                    uint32_t len) {
  int n = -1;
  if (len >= 4) memcpy(&n, data, 4);
  if (n != g_next) g_wrong++;
  g_next = n + 1;
}

TEST(RoomHub, ProxyPacketsThroughALossyRelayArriveWholeAndInOrder) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "server", "", [d] {
    char error[96] = "";
    CHECK(roomsrv_start(k_port, nullptr, "", "", error, sizeof error));
    mark(d, "server_up");
    idle();
    roomsrv_stop();
  });
  ASSERT_TRUE(wait_mark(d, "server_up", 60));
  relay_settings rs = {k_port + 10, "127.0.0.1", k_port, 20, d + "/lossy", 5, 20, 4242, d + "/drop_all",
                       d + "/relay_counts"};
  copy_proc relay = copy_start(d + "/relay", [&rs, &run](int stop) {
    if (!run.net.enter(0)) return 99;
    return relay_run(rs, stop);
  });
  const int k_packets = 300;
  run.start(0, "receiver", "", [d] {
    room_hooks h = {nullptr, count_in_order, nullptr, nullptr};
    room_set_hooks(&h);
    uint8_t ip[4];
    char error[96] = "";
    CHECK(room_join("127.0.0.1:24872", "receiver", "", ip, error, sizeof error));
    mark(d, "receiver_up");
    CHECK(wait_until([] { return g_next.load() == k_packets; }, 120));
    CHECK_EQ(g_wrong.load(), 0);
    mark(d, "received");
    idle();
    room_leave();
  });
  ASSERT_TRUE(wait_mark(d, "receiver_up", 60));
  run.start(0, "sender", "", [d] {
    uint8_t ip[4], to[4] = {10, 255, 1, 1};
    char error[96] = "";
    CHECK(room_join("127.0.0.1:24882", "sender", "", ip, error, sizeof error));
    write_file(d + "/lossy", "");  // lossy from here on: 20 % of the datagrams each way, reordered
    uint8_t data[1024];
    for (int i = 0; i < k_packets; i++) {
      uint32_t x = (uint32_t)i * 2654435761u + 1;  // data that does not shrink: about one datagram each
      for (uint8_t &b : data) x = x * 1103515245u + 12345u, b = (uint8_t)(x >> 16);
      memcpy(data, &i, 4);
      room_send_proxy(ip, 5000, to, 5000, 4, 0, data, sizeof data);
    }
    CHECK(wait_mark(d, "received", 120));
    idle();
    room_leave();
  });
  EXPECT_TRUE(wait_mark(d, "received", 150));
  for (size_t i = 0; i < run.copies.size(); i++) {
    int rc = copy_finish(run.copies[i], 30);
    EXPECT_EQ(rc, 0) << read_file(run.copies[i].log_path);
    run.copies[i].pid = -1;
  }
  copy_finish(relay, 10);
  std::string counts = read_file(d + "/relay_counts");
  unsigned forwarded = 0, dropped = 0;
  sscanf(counts.c_str(), "%u %u", &forwarded, &dropped);
  EXPECT_GT(dropped, 10u) << counts;  // the relay did lose datagrams
}

}  // namespace
