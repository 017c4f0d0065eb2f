// The game's sockets between copies on a bridge of namespaces: a host and three stations exchange UDP
// unicast and broadcast datagrams (by datagram once that path works, data above 8,192 bytes by the
// link), a TCP stream between two stations through the host, and a station leaving breaks the host's
// connection to it.
#include <gtest/gtest.h>

#include <string>

#include "net/ldn.h"
#include "net/vsock_fixture.h"
#include "support/child.h"
#include "support/netns.h"

namespace {

// Reads exactly n stream bytes to at.
bool read_all(int s, uint32_t at, int n) {
  for (int got = 0; got < n;) {
    int r = do_recv(s, at + got, (uint32_t)(n - got), 0, 0, 0);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}
uint32_t node_ip(int n) { return (ldn_own_ip() & 0xFFFFFF00u) | (uint32_t)(n + 1); }

// The station's datagram path to its host works (answered hellos).
bool station_udp_up() {
  return wait_until([] { return __atomic_load_n(&L.uplink.udp_ok, __ATOMIC_RELAXED) == 1; });
}
bool host_udp_up(int stations) {
  return wait_until([stations] {
    for (int n = 1; n <= stations; n++)
      if (!__atomic_load_n(&L.links[n].udp_ok, __ATOMIC_RELAXED)) return false;
    return true;
  });
}

TEST(VsockNet, HostAndThreeStations) {
  bridge_run run(4);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "host", "", [d] {
    map_guest();
    CHECK_EQ(host_up(8, 1), 0);
    mark(d, "up");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 4; }));
    CHECK(host_udp_up(3));
    int u = udp_5000();
    int l = x_socket(2, 1, 0);
    x_bind(l, sa(0, 7100), 16);
    x_listen(l, 1);
    mark(d, "h_ready");
    CHECK(wait_mark(d, "a_ready") && wait_mark(d, "b_ready") && wait_mark(d, "c_ready"));
    uint32_t from = 0;
    CHECK(recv_text(u, &from) == "from node 2");
    CHECK_EQ(from, node_ip(2));
    // 20,000 bytes to node 1: above the datagram limit, so by the link.
    std::string big(20000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 13 + i / 256);
    CHECK_EQ(send_text(u, big, node_ip(1)), 20000);
    // The stream from node 1, then its leaving.
    int a = x_accept(l, 0, 0);
    CHECK(a > 0);
    CHECK(recv_text(a) == "hello host");
    mark(d, "h_accepted");
    CHECK(recv_text(a) == "<104>");
    // Nothing else arrived on the UDP socket: node 1's unicast to node 3 was not for the host.
    CHECK(recv_text(u, nullptr, 0x80) == "<11>");
    CHECK(wait_mark(d, "c_done") && wait_mark(d, "b_done"));
    call(ldn_destroy);
  });
  ASSERT_TRUE(wait_mark(d, "up"));
  run.start(1, "a", "", [d] {
    map_guest();
    CHECK_EQ(station_join(1, "alpha"), 0);
    mark(d, "a_joined");
    CHECK(station_udp_up());
    int u = udp_5000();
    CHECK(wait_mark(d, "h_ready"));
    mark(d, "a_ready");
    // The forwarded broadcast (a datagram) and the host's 20,000 bytes (the link) in either order.
    uint32_t from[2] = {};
    std::string got[2] = {recv_text(u, &from[0]), recv_text(u, &from[1])};
    int b = got[0].size() == 20000 ? 0 : 1;
    CHECK(got[1 - b] == "from node 2");
    CHECK_EQ(from[1 - b], node_ip(2));
    CHECK_EQ(got[b].size(), 20000u);
    bool intact = got[b].size() == 20000;
    for (size_t i = 0; intact && i < got[b].size(); i++) intact = got[b][i] == (char)(i * 13 + i / 256);
    CHECK(intact);
    CHECK_EQ(from[b], node_ip(0));
    CHECK(wait_mark(d, "c_listening"));
    CHECK_EQ(send_text(u, "from node 1", node_ip(3)), 11);
    // 100 KiB to node 3 and back, through the host.
    int t = x_socket(2, 1, 0);
    CHECK_EQ(x_connect(t, sa(node_ip(3), 7000), 16), 0);
    for (uint32_t i = 0; i < 102400; i++) g_guest_base[BIG + i] = (uint8_t)(i * 31 + (i >> 9));
    CHECK_EQ(do_send(t, BIG, 102400, 0, 0), 102400);
    CHECK(read_all(t, BIG + 0x20000, 102400));
    CHECK(memcmp(g_guest_base + BIG, g_guest_base + BIG + 0x20000, 102400) == 0);
    CHECK_EQ(x_shutdown(t, 1), 0);
    CHECK_EQ(do_recv(t, BUF, 16, 0, 0, 0), 0);
    // A connection to the host, then leave.
    int h = x_socket(2, 1, 0);
    CHECK_EQ(x_connect(h, sa(node_ip(0), 7100), 16), 0);
    put(BUF, "hello host");
    CHECK_EQ(do_send(h, BUF, 10, 0, 0), 10);
    CHECK(wait_mark(d, "h_accepted"));
    CHECK_EQ(call(ldn_disconnect), 0);
    // Leaving takes the network down here too.
    CHECK_EQ(do_recv(h, BUF, 16, 0, 0, 0), -1);
    CHECK_EQ(vsock_errno(), 104);
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "a_joined"));
  run.start(2, "b", "", [d] {
    map_guest();
    CHECK_EQ(station_join(1, "bravo"), 0);
    mark(d, "b_joined");
    CHECK(station_udp_up());
    int u = udp_5000();
    CHECK(wait_mark(d, "h_ready") && wait_mark(d, "a_ready") && wait_mark(d, "c_ready"));
    CHECK_EQ(send_text(u, "from node 2", 0xFFFFFFFF), 11);
    mark(d, "b_ready");
    // Its own broadcast arrives once, from itself: the host does not send it back.
    uint32_t from = 0;
    CHECK(recv_text(u, &from) == "from node 2");
    CHECK_EQ(from, ldn_own_ip());
    CHECK(wait_mark(d, "c_done"));
    CHECK(recv_text(u, nullptr, 0x80) == "<11>");
    mark(d, "b_done");
    idle();
  });
  ASSERT_TRUE(wait_mark(d, "b_joined"));
  run.start(3, "c", "", [d] {
    map_guest();
    CHECK_EQ(station_join(1, "charlie"), 0);
    CHECK(station_udp_up());
    int u = udp_5000();
    int l = x_socket(2, 1, 0);
    x_bind(l, sa(0, 7000), 16);
    x_listen(l, 1);
    CHECK(wait_mark(d, "h_ready"));
    mark(d, "c_ready");
    uint32_t from = 0;
    CHECK(recv_text(u, &from) == "from node 2");
    mark(d, "c_listening");
    CHECK(recv_text(u, &from) == "from node 1");
    CHECK_EQ(from, node_ip(1));
    int a = x_accept(l, 0, 0);
    CHECK(read_all(a, BIG, 102400));
    CHECK_EQ(do_send(a, BIG, 102400, 0, 0), 102400);
    CHECK_EQ(do_recv(a, BUF, 16, 0, 0, 0), 0);
    CHECK_EQ(x_close(a), 0);
    mark(d, "c_done");
    idle();
  });
  for (copy_proc &c : run.copies) EXPECT_EQ(copy_finish(c, 90), 0) << c.log_path << ":\n" << read_file(c.log_path);
  std::string host = read_file(run.dir / "host");
  for (int n = 1; n <= 3; n++)
    EXPECT_NE(host.find("[ldn] node " + std::to_string(n) + ": game packets go by UDP\n"), std::string::npos) << host;
  EXPECT_NE(read_file(run.dir / "a").find("[ldn] UDP to the host works: game packets go by UDP\n"), std::string::npos);
}

}  // namespace
