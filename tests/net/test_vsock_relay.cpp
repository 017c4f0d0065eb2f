// Game packets through a lossy relay of our own between a station and its host (the station's Join
// address is the relay): with 20 % loss and reordering UDP game packets partly arrive while a 1 MiB
// virtual TCP stream arrives whole and in order; with every datagram dropped the station falls back to
// the link after 15 s (its test clock) and returns to datagrams once a hello is answered again; the
// host killed outright leaves the station in state 6 with its connections reset. Also the two testing
// switches: every received packet dropped, and each held back 200 ms in order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "net/ldn.h"
#include "net/relay.h"
#include "net/vsock_fixture.h"
#include "shell/plat.h"
#include "support/child.h"
#include "support/netns.h"

namespace {

std::atomic<int64_t> g_clock_offset{0};
uint64_t test_now() { return plat_now_ns() + (uint64_t)g_clock_offset.load(); }
void test_sleep_until(uint64_t t) {
  while (test_now() < t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int udp_socket(uint16_t port) {
  int s = x_socket(2, 2, 0);
  x_bind(s, sa(0, port), 16);
  x_fcntl(s, 4, 0x800);
  return s;
}
// Datagrams received on s within seconds (stops early once want arrived); their first bytes in order.
std::vector<std::string> collect(int s, double seconds, size_t want = 1u << 30) {
  std::vector<std::string> got;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end && got.size() < want) {
    int n = do_recv(s, BUF, 0x10000, 0, 0, 0);
    if (n > 0) got.emplace_back((const char *)g_guest_base + BUF, (size_t)n);
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return got;
}
int send_text(int s, const std::string &t, uint32_t addr, uint16_t port) {
  memcpy(g_guest_base + BUF + 0x20000, t.data(), t.size());
  return do_send(s, BUF + 0x20000, (uint32_t)t.size(), sa(addr, port, 1), 16);
}
uint32_t host_ip() { return (ldn_own_ip() & 0xFFFFFF00u) | 1; }
bool udp_ok(const ldn_link &l) { return __atomic_load_n(&l.udp_ok, __ATOMIC_RELAXED) == 1; }
size_t count_of(const std::string &log, const std::string &line) {
  size_t n = 0;
  for (size_t p = 0; (p = log.find(line, p)) != std::string::npos; p += line.size()) n++;
  return n;
}

TEST(VsockRelay, LossReorderingVanishingAndAKilledHost) {
  bridge_run run(3);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  relay_settings rs = {39500, netns_bridge::address(0), 39500, 20, "", 5, 20, 12345, d + "/drop_all", d + "/relay_counts"};
  rs.lossy_file = d + "/lossy";
  size_t host = run.start(0, "host", "", [d] {
    map_guest();
    CHECK_EQ(host_up(8, 1), 0);
    mark(d, "up");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }));
    CHECK(wait_until([] { return udp_ok(L.links[1]); }));
    int u = udp_socket(5000);
    int l = x_socket(2, 1, 0);
    x_bind(l, sa(0, 7000), 16);
    x_listen(l, 2);
    mark(d, "h_ready");
    // Loss and reordering: some of the 200 datagrams arrive.
    CHECK(wait_mark(d, "s_udp_sent"));
    std::vector<std::string> got = collect(u, 2.0);
    fprintf(stderr, "datagrams through the lossy relay: %zu of 200\n", got.size());
    CHECK(got.size() > 100 && got.size() < 200);
    // The stream arrives whole and in order.
    int a = x_accept(l, 0, 0);
    int32_t tv[2] = {20, 0};  // a stream with holes would wait here for bytes that never come
    memcpy(g_guest_base + OPT, tv, 8);
    x_setsockopt(a, 0xFFFF, 0x1006, OPT, 8);
    int total = 0;
    for (int n; total < (1 << 20) && (n = do_recv(a, BIG + (uint32_t)total, (uint32_t)((1 << 20) - total), 0, 0, 0)) > 0;) total += n;
    CHECK_EQ(total, 1 << 20);
    bool whole = true;
    for (int i = 0; i < (1 << 20) && whole; i++) whole = g_guest_base[BIG + i] == (uint8_t)(i * 7 + (i >> 12));
    CHECK(whole);
    mark(d, "h_stream_ok");
    // While every datagram is dropped the station's packet comes by the link.
    CHECK(wait_mark(d, "s_vanish_sent"));
    got = collect(u, 20.0, 1);
    CHECK(got.size() == 1 && got[0] == "by the link");
    mark(d, "h_got_during");
    CHECK(wait_mark(d, "s_back"));
    got = collect(u, 20.0, 1);
    CHECK(got.size() == 1 && got[0] == "by datagram again");
    int b = x_accept(l, 0, 0);
    CHECK(b > 0);
    mark(d, "h_accepted");
    idle();  // killed here
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  run.copies.push_back(copy_start(run.dir / "relay", [&run, rs](int stop) {
    if (!run.net.enter(1)) return 99;
    return relay_run(rs, stop);
  }));
  std::string relay_addr = netns_bridge::address(1);
  size_t station = run.start(2, "station", relay_addr.c_str(), [d] {
    net_set_clock(test_now, test_sleep_until);
    map_guest();
    CHECK_EQ(station_join(1, "relayed"), 0);
    CHECK_EQ(ntohl(L.uplink.addr.sin_addr.s_addr), 0x0A4D0002);  // through the relay
    CHECK(wait_until([] { return udp_ok(L.uplink); }));
    int u = udp_socket(5001);
    CHECK(wait_mark(d, "h_ready"));
    mark(d, "lossy");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 200; i++) {
      CHECK_EQ(send_text(u, "datagram " + std::to_string(i), host_ip(), 5000), (int)(9 + std::to_string(i).size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    mark(d, "s_udp_sent");
    int t = x_socket(2, 1, 0);
    CHECK_EQ(x_connect(t, sa(host_ip(), 7000), 16), 0);
    for (int i = 0; i < (1 << 20); i++) g_guest_base[BIG + i] = (uint8_t)(i * 7 + (i >> 12));
    for (int off = 0; off < (1 << 20); off += 4096) CHECK_EQ(do_send(t, BIG + (uint32_t)off, 4096, 0, 0), 4096);
    CHECK(wait_mark(d, "h_stream_ok"));
    unlink((d + "/lossy").c_str());
    // Vanished: 15 s without a datagram from the host (on this copy's clock).
    mark(d, "drop_all");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_clock_offset.fetch_add(16000000000ll);
    CHECK(wait_until([] { return !udp_ok(L.uplink); }));
    CHECK_EQ(send_text(u, "by the link", host_ip(), 5000), 11);
    mark(d, "s_vanish_sent");
    CHECK(wait_mark(d, "h_got_during"));
    unlink((d + "/drop_all").c_str());
    CHECK(wait_until([] { return udp_ok(L.uplink); }));
    CHECK_EQ(send_text(u, "by datagram again", host_ip(), 5000), 17);
    mark(d, "s_back");
    int h = x_socket(2, 1, 0);
    CHECK_EQ(x_connect(h, sa(host_ip(), 7000), 16), 0);
    CHECK(wait_mark(d, "h_accepted"));
    mark(d, "s_ready_for_kill");
    CHECK(wait_until([] { return ldn_state() == ST_ERROR; }));
    CHECK_EQ(do_recv(h, BUF, 16, 0, 0, 0), -1);
    CHECK_EQ(vsock_errno(), 104);
    mark(d, "s_done");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "s_ready_for_kill", 90));
  run.kill9(host);
  EXPECT_TRUE(wait_mark(d, "s_done", 30));
  EXPECT_EQ(copy_finish(run.copies[station], 30), 0) << read_file(run.dir / "station");
  run.copies[station].pid = -1;
  std::string log = read_file(run.dir / "station");
  EXPECT_EQ(count_of(log, "[ldn] nothing by UDP from the host for 15 s: game packets go by TCP\n"), 1u) << log;
  EXPECT_EQ(count_of(log, "[ldn] UDP to the host works: game packets go by UDP\n"), 2u) << log;
  EXPECT_NE(log.find("[ldn] connection to the host ended (reason 6)"), std::string::npos) << log;
  EXPECT_NE(read_file(run.dir / "host").find("datagrams through the lossy relay: "), std::string::npos);
}

// VORN_LDN_LOSS=100 drops every packet a station receives; VORN_LDN_LAG=200 holds each back 200 ms, in
// order.
TEST(VsockRelay, LossAndLagSwitches) {
  for (const char *sw : {"VORN_LDN_LOSS=100", "VORN_LDN_LAG=200"}) {
    bridge_run run(2);
    ASSERT_TRUE(run.net.ok) << run.net.error;
    std::string d = run.d();
    bool loss = strstr(sw, "LOSS") != nullptr;
    run.start(0, "host", "", [d, loss] {
      map_guest();
      CHECK_EQ(host_up(8, 1), 0);
      mark(d, "up");
      int u = udp_socket(5000);
      // The echoes all go one way: a path that changes from the link to datagrams between two echoes
      // would reorder them before the station holds any back.
      if (!loss) {
        CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2 && udp_ok(L.links[1]); }));
        mark(d, "h_udp");
      }
      // An echo of each datagram back to its sender.
      while (access((d + "/s_done").c_str(), F_OK) != 0) {
        int n = do_recv(u, BUF, 0x1000, 0, SA + 0x80, len_word(16));
        if (n > 0) do_send(u, BUF, (uint32_t)n, SA + 0x80, 16);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      call(ldn_destroy);
    });
    ASSERT_TRUE(wait_mark(d, "up"));
    std::string env = sw;
    run.start(1, "station", "", [d, env, loss] {
      putenv((char *)strdup(env.c_str()));
      map_guest();
      CHECK_EQ(station_join(1, "switches"), 0);
      int u = udp_socket(5001);
      if (loss) {
        for (int i = 0; i < 20; i++) send_text(u, "echo me", host_ip(), 5000);
        CHECK(collect(u, 2.0).empty());
      } else {
        CHECK(wait_mark(d, "h_udp"));
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; i++) send_text(u, "n" + std::to_string(i), host_ip(), 5000);
        std::vector<std::string> got = collect(u, 20.0, 10);
        CHECK(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(200));
        CHECK_EQ(got.size(), 10u);
        for (size_t i = 0; i < got.size(); i++) CHECK(got[i] == "n" + std::to_string(i));
      }
      mark(d, "s_done");
    });
    for (copy_proc &c : run.copies) EXPECT_EQ(copy_finish(c, 60), 0) << c.log_path << ":\n" << read_file(c.log_path);
    std::string log = read_file(run.dir / "station");
    EXPECT_NE(log.find(loss ? "[ldn] VORN_LDN_LOSS: dropping 100% of the received packets\n"
                            : "[ldn] VORN_LDN_LAG: received packets are held back 200 ms\n"),
              std::string::npos)
        << log;
  }
}

}  // namespace
