// The game's sockets on the local-play network inside one copy: the registered names against the ARM
// compiler's, tables of operation sequences with their results and error numbers, TCP to the node's own
// address through ldn_send and back through vsock_deliver, poll results by socket state, the bounds on
// held data, and the socket calls with their stack arguments and trace. Every case runs in a child in a
// network namespace of its own, hosting a network when it needs one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <vector>

#include "core/hle.h"
#include "net/ldn.h"
#include "net/vsock_fixture.h"
#include "support/child.h"

namespace {

void fill(uint32_t at, uint32_t n, uint32_t seed) {
  for (uint32_t i = 0; i < n; i++) g_guest_base[at + i] = (uint8_t)(i * 7 + seed + (i >> 11));
}
bool same(uint32_t a, uint32_t b, uint32_t n) { return memcmp(g_guest_base + a, g_guest_base + b, n) == 0; }

int sock_udp() { return x_socket(2, 2, 0); }
int sock_tcp() { return x_socket(2, 1, 0); }
int bind_port(int s, uint16_t port, uint32_t addr = 0) { return x_bind(s, sa(addr, port, 7), 16); }
int send_to(int s, uint32_t data, uint32_t len, uint32_t addr, uint16_t port) {
  return do_send(s, data, len, sa(addr, port, 8), 16);
}
int recv_some(int s, uint32_t len, int flags = 0) { return do_recv(s, BUF, len, flags, 0, 0); }
// Slots free in the table (found by taking them all and giving them back).
int free_slots() {
  std::vector<int> taken;
  for (int s; (s = sock_udp()) >= 0;) taken.push_back(s);
  for (int s : taken) x_close(s);
  return (int)taken.size();
}

// One step of a sequence: what it does, its result and (for -1) the error number.
struct step {
  const char *what;
  std::function<int()> op;
  int r;
  int err = 0;
};

void run_steps(const std::vector<step> &steps) {
  for (const step &s : steps) {
    vsock_set_errno(0);
    int r = s.op();
    if (r != s.r || (s.r == -1 && vsock_errno() != s.err))
      printf("FAILED step \"%s\": %d errno %d, want %d errno %d\n", s.what, r, vsock_errno(), s.r, s.err), g_failures++;
  }
}

void isolated(const std::function<void()> &body, double timeout = 90) {
  child_result r = isolated_run(
      [&] {
        map_guest();
        body();
      },
      timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A header for vsock_deliver, as a peer's packet arrives.
std::string packet(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t proto, uint8_t kind) {
  std::string h(16, 0);
  uint8_t *p = (uint8_t *)h.data();
  wr32(p, src);
  wr32(p + 4, dst);
  wr16(p + 8, sport);
  wr16(p + 10, dport);
  p[12] = proto;
  p[13] = kind;
  return h;
}
void deliver(const std::string &h, const void *data = nullptr, unsigned len = 0) {
  vsock_deliver((const uint8_t *)h.data(), (const uint8_t *)data, len);
}

uint16_t poll_one(int s, uint16_t events, int *count, int timeout = 0) {
  uint8_t e[8] = {};
  wr32(e, (uint32_t)s);
  wr16(e + 4, events);
  memcpy(g_guest_base + POLLS, e, 8);
  *count = x_poll(POLLS, 1, timeout);
  return rd16(g_guest_base + POLLS + 6);
}

// ---- Names ----
TEST(Vsock, ReplacedNamesAreTheCompilersNames) {
  std::set<std::string> compiled = arm_compiled_names("socket_uses.cpp", {"_ZN2nn6socket", "nnsocket"});
  EXPECT_EQ(compiled.size(), 40u);
  EXPECT_EQ(registered_names({"_ZN2nn6socket", "nnsocket"}), compiled);
  // The names the plugin API reaches the sockets by: the declaration style gives exactly these.
  for (const char *given :
       {"_ZN2nn6socket6SocketEiii", "_ZN2nn6socket5CloseEi", "_ZN2nn6socket4BindEiPK8sockaddrj",
        "_ZN2nn6socket7ConnectEiPK8sockaddrj", "_ZN2nn6socket6ListenEii", "_ZN2nn6socket6AcceptEiP8sockaddrPj",
        "_ZN2nn6socket8ShutdownEii", "_ZN2nn6socket4SendEiPKvji", "_ZN2nn6socket4RecvEiPvji",
        "_ZN2nn6socket10GetSockOptEiiiPvPj", "_ZN2nn6socket10SetSockOptEiiiPKvj", "_ZN2nn6socket10InitializeEPvjji",
        "_ZN2nn6socket8FinalizeEv"})
    EXPECT_TRUE(compiled.count(given)) << given;
}

// ---- Sequences without a network ----
TEST(Vsock, ErrorsWithoutANetwork) {
  isolated([] {
    int u = 0, t = 0;
    run_steps({
        {"domain 1", [] { return x_socket(1, 2, 0); }, -1, 97},
        {"type 3", [] { return x_socket(2, 3, 0); }, -1, 93},
        {"first UDP socket is 3", [&] { return u = sock_udp(); }, 3},
        {"then TCP 4", [&] { return t = sock_tcp(); }, 4},
        {"close 2", [] { return x_close(2); }, -1, 9},
        {"close 131", [] { return x_close(131); }, -1, 9},
        {"bind a free slot", [] { return bind_port(100, 5000); }, -1, 9},
        {"bind with 7 bytes", [&] { return x_bind(u, sa(0, 5000), 7); }, -1, 22},
        {"bind without an address", [&] { return x_bind(u, 0, 16); }, -1, 22},
        {"bind an unmapped address", [&] { return x_bind(u, UNMAPPED, 16); }, -1, 14},
        {"UDP send without a peer", [&] { return do_send(u, BUF, 10, 0, 0); }, -1, 89},
        {"UDP send without a network", [&] { return send_to(u, BUF, 10, 0x0A000001, 9); }, -1, 101},
        {"the send gave the socket a port, so a bind is refused", [&] { return bind_port(u, 5000); }, -1, 22},
        {"TCP connect without a network", [&] { return x_connect(t, sa(0x0A000001, 80), 16); }, -1, 101},
        {"listen on UDP", [&] { return x_listen(u, 1); }, -1, 95},
        {"accept before listen", [&] { return x_accept(t, 0, 0); }, -1, 22},
        {"TCP send before connecting", [&] { return do_send(t, BUF, 1, 0, 0); }, -1, 107},
        {"TCP receive before connecting", [&] { return recv_some(t, 1); }, -1, 107},
        {"peer name of an unconnected socket", [&] { return x_getpeername(t, SA, len_word(16)); }, -1, 107},
        {"do-not-wait with nothing queued", [&] { return recv_some(u, 10, 0x80); }, -1, 11},
        {"fcntl set non-blocking", [&] { return x_fcntl(u, 4, 0x802); }, 0},
        {"fcntl get", [&] { return x_fcntl(u, 3, 0); }, 0x800},
        {"non-blocking receive", [&] { return recv_some(u, 10); }, -1, 11},
        {"option 0x1100 off", [&] { return memset(g_guest_base + OPT, 0, 4), x_setsockopt(u, 0xFFFF, 0x1100, OPT, 4); }, 0},
        {"fcntl get after", [&] { return x_fcntl(u, 3, 0); }, 0},
        {"unknown fcntl", [&] { return x_fcntl(u, 9, 1); }, 0},
        {"receive into unmapped memory", [&] { return do_recv(u, UNMAPPED, 10, 0, 0, 0); }, -1, 14},
        {"send from unmapped memory", [&] { return do_send(u, UNMAPPED, 10, 0, 0); }, -1, 14},
        {"option value unmapped", [&] { return x_setsockopt(u, 0xFFFF, 0x1100, UNMAPPED, 4); }, -1, 14},
        {"an unknown option is accepted", [&] { return x_setsockopt(u, 6, 1, UNMAPPED, 4); }, 0},
        {"close TCP", [&] { return x_close(t); }, 0},
        {"closed twice", [&] { return x_close(t); }, -1, 9},
    });
    // A receive time-out of 200 ms (two i32): the wait ends with 11 after it.
    int32_t tv[2] = {0, 200000};
    memcpy(g_guest_base + OPT, tv, 8);
    CHECK_EQ(x_setsockopt(u, 0xFFFF, 0x1006, OPT, 8), 0);
    auto t0 = std::chrono::steady_clock::now();
    CHECK_EQ(recv_some(u, 10), -1);
    CHECK_EQ(vsock_errno(), 11);
    CHECK(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(190));
    // Options read back: type, listening, buffer sizes; a short length writes nothing.
    struct opt_case {
      int name;
      uint32_t want;
    };
    for (opt_case c : {opt_case{0x1008, 2}, {0x0002, 0}, {0x1100, 0}, {0x1001, 65536}, {0x1002, 65536}, {0x1007, 0}, {0x77, 0}}) {
      memset(g_guest_base + OPT, 0xEE, 4);
      CHECK_EQ(x_getsockopt(u, 0xFFFF, c.name, OPT, len_word(8)), 0);
      CHECK_EQ(gw(OPT), c.want);
      CHECK_EQ(gw(LEN), 4);
    }
    memset(g_guest_base + OPT, 0xEE, 4);
    CHECK_EQ(x_getsockopt(u, 0xFFFF, 0x1008, OPT, len_word(3)), 0);
    CHECK_EQ(gw(OPT), 0xEEEEEEEEu);
    CHECK_EQ(gw(LEN), 3);
    // All 128 slots: numbers 3..130, then 24.
    std::vector<int> all = {u};
    for (int s; (s = sock_udp()) >= 0;) all.push_back(s);
    CHECK_EQ(vsock_errno(), 24);
    CHECK_EQ((int)all.size(), 128);
    CHECK_EQ(all.back(), 130);
    for (int s : all) CHECK_EQ(x_close(s), 0);
  });
}

// ---- Sequences on a hosted network (the node's own address) ----
TEST(Vsock, UdpOnTheOwnNode) {
  isolated([] {
    CHECK_EQ(host_up(8, 1), 0);
    uint32_t own = ldn_own_ip(), bcast = ldn_broadcast_ip();
    int a = sock_udp(), b = sock_udp(), c = sock_udp(), src = sock_udp();
    fill(BUF + 0x10000, 0x10000, 1);
    run_steps({
        {"two sockets on one port", [&] { return bind_port(a, 6000) | bind_port(b, 6000); }, 0},
        {"one bound to the broadcast address takes any", [&] { return bind_port(c, 6001, bcast); }, 0},
        {"unicast", [&] { return send_to(src, BUF + 0x10000, 100, own, 6000); }, 100},
        {"reaches the first", [&] { return recv_some(a, 100, 0x80); }, 100},
        {"not the second", [&] { return recv_some(b, 100, 0x80); }, -1, 11},
        {"broadcast", [&] { return send_to(src, BUF + 0x10000, 50, bcast, 6000); }, 50},
        {"reaches the first", [&] { return recv_some(a, 100, 0x80); }, 50},
        {"and the second", [&] { return recv_some(b, 100, 0x80); }, 50},
        {"all-ones broadcast", [&] { return send_to(src, BUF + 0x10000, 20, 0xFFFFFFFF, 6001); }, 20},
        {"to the socket bound to broadcast", [&] { return recv_some(c, 100, 0x80); }, 20},
        {"100 bytes", [&] { return send_to(src, BUF + 0x10000, 100, own, 6000); }, 100},
        {"peek 40", [&] { return recv_some(a, 40, 0x2); }, 40},
        {"peek again", [&] { return do_recv(a, BUF + 0x100, 40, 0x2, 0, 0); }, 40},
        {"the same bytes", [&] { return (int)same(BUF, BUF + 0x100, 40); }, 1},
        {"read 40 of 100", [&] { return recv_some(a, 40); }, 40},
        {"the other 60 are gone", [&] { return recv_some(a, 100, 0x80); }, -1, 11},
        {"65,504 bytes go out", [&] { return send_to(src, BIG, 65504, own, 6001); }, 65504},
        {"and arrive", [&] { return do_recv(c, BIG + 0x20000, 70000, 0, 0, 0); }, 65504},
        {"65,505 do not", [&] { return send_to(src, BIG, 65505, own, 6001); }, -1, 90},
        {"connected UDP socket", [&] { return x_connect(b, sa(own, 6500), 16); }, 0},
        {"a broadcast from another source", [&] { return send_to(src, BUF + 0x10000, 10, bcast, 6000); }, 10},
        {"reaches the unconnected one", [&] { return recv_some(a, 10, 0x80); }, 10},
        {"not the connected one", [&] { return recv_some(b, 10, 0x80); }, -1, 11},
    });
    // The source of a datagram, with a short length pointer: at most that many bytes, length set to 16.
    CHECK_EQ(send_to(src, BUF + 0x10000, 8, own, 6000), 8);
    memset(g_guest_base + SA + 0x80, 0xEE, 16);
    CHECK_EQ(do_recv(a, BUF, 8, 0, SA + 0x80, len_word(16)), 8);
    CHECK_EQ(sa_addr(SA + 0x80), own);
    CHECK_EQ(g_guest_base[SA + 0x80], 16);
    CHECK_EQ(g_guest_base[SA + 0x81], 2);
    CHECK_EQ(send_to(src, BUF + 0x10000, 8, own, 6000), 8);
    memset(g_guest_base + SA + 0x80, 0xEE, 16);
    CHECK_EQ(do_recv(a, BUF, 8, 0, SA + 0x80, len_word(4)), 8);
    CHECK_EQ(gw(LEN), 16);
    CHECK_EQ(g_guest_base[SA + 0x84], 0xEE);
    // An unmapped source output: 14, and the datagram stays queued.
    CHECK_EQ(send_to(src, BUF + 0x10000, 8, own, 6000), 8);
    CHECK_EQ(do_recv(a, BUF, 8, 0, UNMAPPED, 0), -1);
    CHECK_EQ(vsock_errno(), 14);
    CHECK_EQ(recv_some(a, 8, 0x80), 8);
    // Port 47318 goes to the hit synchronisation even with no socket on it.
    static std::atomic<int> to_hitsync;
    to_hitsync = 0;
    g_aux_observer = [](const char *receiver, const uint8_t *, uint32_t len) {
      if (!strcmp(receiver, "hitsync_aux_received") && len == 8) to_hitsync++;
    };
    CHECK_EQ(send_to(src, BUF, 8, own, 47318), 8);
    g_aux_observer = nullptr;
    CHECK_EQ(to_hitsync.load(), 1);
    // Unknown protocol bytes and TCP kinds are dropped.
    deliver(packet(own, own, 1, 6000, 2, 0), "x", 1);
    CHECK_EQ(recv_some(a, 8, 0x80), -1);
    // A receive queue holds 512 datagrams and at most 1 MiB: the rest is dropped with one line.
    for (int i = 0; i < 600; i++) send_to(src, BUF, 1, own, 6000);
    int got = 0;
    while (recv_some(a, 8, 0x80) == 1) got++;
    CHECK_EQ(got, 512);
    for (int i = 0; i < 20; i++) CHECK_EQ(send_to(src, BIG, 60000, own, 6000), 60000);
    got = 0;
    while (do_recv(a, BIG + 0x100000, 65536, 0x80, 0, 0) == 60000) got++;
    CHECK_EQ(got, 17);
    CHECK_EQ(vsock_bytes_held(), 0);
    // Network down empties every queue.
    send_to(src, BUF, 5, own, 6000);
    vsock_network_down();
    CHECK_EQ(recv_some(a, 8, 0x80), -1);
    for (int s : {a, b, c, src}) CHECK_EQ(x_close(s), 0);
    call(ldn_destroy);
  });
}

// All the table holds is bounded too: 70 sockets of 17 datagrams of 60,000 bytes would be 68 MB.
TEST(Vsock, TableHoldsAtMost64MiB) {
  isolated([] {
    CHECK_EQ(host_up(8, 1), 0);
    int src = sock_udp();
    std::vector<int> socks;
    for (int i = 0; i < 70; i++) {
      int s = sock_udp();
      CHECK_EQ(bind_port(s, (uint16_t)(20000 + i)), 0);
      socks.push_back(s);
    }
    for (int i = 0; i < 70; i++)
      for (int k = 0; k < 17; k++) CHECK_EQ(send_to(src, BIG, 60000, ldn_own_ip(), (uint16_t)(20000 + i)), 60000);
    CHECK(vsock_bytes_held() <= (64u << 20));
    CHECK(vsock_bytes_held() > (64u << 20) - 60000);
    // The last sockets got less; reading makes room again.
    int last = 0;
    while (do_recv(socks.back(), BIG + 0x100000, 65536, 0x80, 0, 0) == 60000) last++;
    CHECK(last < 17);
    CHECK_EQ(do_recv(socks.front(), BIG + 0x100000, 65536, 0x80, 0, 0), 60000);
    CHECK_EQ(send_to(src, BIG, 60000, ldn_own_ip(), 20069), 60000);
    CHECK_EQ(do_recv(socks.back(), BIG + 0x100000, 65536, 0x80, 0, 0), 60000);
    call(ldn_destroy);
  });
}

TEST(Vsock, EphemeralPortsStartAndWrap) {
  isolated([] {
    int s = sock_udp();
    CHECK_EQ(bind_port(s, 0), 0);
    CHECK_EQ(x_getsockname(s, SA + 0x80, len_word(16)), 0);
    CHECK_EQ(sa_port(SA + 0x80), 0xC000);
    // A TCP socket may take a port a UDP socket holds.
    int t = sock_tcp();
    CHECK_EQ(x_listen(t, 1), 0);
    CHECK_EQ(x_getsockname(t, SA + 0x80, len_word(16)), 0);
    CHECK_EQ(sa_port(SA + 0x80), 0xC001);
    for (int i = 0; i < 16382; i++) {
      int k = sock_udp();
      bind_port(k, 0);
      x_close(k);
    }
    // 0xFFFF was the last: the next comes from 0xC000 again, which s still holds, so 0xC001.
    int k = sock_udp();
    CHECK_EQ(bind_port(k, 0), 0);
    CHECK_EQ(x_getsockname(k, SA + 0x80, len_word(16)), 0);
    CHECK_EQ(sa_port(SA + 0x80), 0xC001);
  });
}

TEST(Vsock, TcpOnTheOwnNode) {
  isolated([] {
    CHECK_EQ(host_up(8, 1), 0);
    uint32_t own = ldn_own_ip();
    int l = sock_tcp(), c = sock_tcp(), other = sock_tcp(), a = -1;
    fill(BUF + 0x10000, 0x18000, 3);
    run_steps({
        {"bind", [&] { return bind_port(l, 7000); }, 0},
        {"bind again", [&] { return bind_port(l, 7001); }, -1, 22},
        {"listen", [&] { return x_listen(l, 4); }, 0},
        {"another TCP socket on the listening port", [&] { return bind_port(other, 7000); }, -1, 98},
        {"nothing to accept yet", [&] { return x_fcntl(l, 4, 0x800) + x_accept(l, 0, 0); }, -1, 11},
        {"connect to the own address", [&] { return x_connect(c, sa(own, 7000), 16); }, 0},
        {"connect again", [&] { return x_connect(c, sa(own, 7000), 16); }, -1, 106},
        {"accept with the peer's address", [&] { return a = x_accept(l, SA + 0x80, len_word(16)); }, 6},
        {"the peer is the own node", [&] { return (int)(sa_addr(SA + 0x80) == own); }, 1},
        {"96 KiB out in segments", [&] { return do_send(c, BUF + 0x10000, 0x18000, 0, 0); }, 0x18000},
        {"an empty send", [&] { return do_send(c, BUF, 0, 0, 0); }, 0},
        {"peek", [&] { return do_recv(a, BUF + 0x30000, 100, 0x2, 0, 0); }, 100},
        {"read it all", [&] { return do_recv(a, BUF + 0x30000, 0x20000, 0, 0, 0); }, 0x18000},
        {"whole and in order", [&] { return (int)same(BUF + 0x10000, BUF + 0x30000, 0x18000); }, 1},
        {"and back", [&] { return do_send(a, BUF + 0x10000, 5, 0, 0); }, 5},
        {"the connector reads it", [&] { return recv_some(c, 100); }, 5},
        {"shutdown", [&] { return x_shutdown(c, 1); }, 0},
        {"send after shutdown", [&] { return do_send(c, BUF, 1, 0, 0); }, -1, 32},
        {"the peer reads the end", [&] { return recv_some(a, 10); }, 0},
        {"peer name", [&] { return x_getpeername(a, SA + 0x80, len_word(16)); }, 0},
        {"close the accepted", [&] { return x_close(a); }, 0},
        {"the connector reads the end", [&] { return recv_some(c, 10); }, 0},
    });
    // A listener with 16 waiting refuses the 17th.
    std::vector<int> cs;
    for (int i = 0; i < 16; i++) {
      int k = sock_tcp();
      CHECK_EQ(x_connect(k, sa(own, 7000), 16), 0);
      cs.push_back(k);
    }
    int k17 = sock_tcp();
    CHECK_EQ(x_connect(k17, sa(own, 7000), 16), -1);
    CHECK_EQ(vsock_errno(), 111);
    // Closing the listener frees the 16 waiting connections; the connectors keep theirs.
    int free_before = free_slots();
    CHECK_EQ(x_close(l), 0);
    CHECK_EQ(free_slots() - free_before, 17);
    // Connect to a port without a listener: refused at once.
    CHECK_EQ(x_connect(k17, sa(own, 7999), 16), -1);
    CHECK_EQ(vsock_errno(), 111);
    // A 5 MiB stream to a reader that does not read: 4 MiB are held, the rest dropped with one line.
    int l2 = sock_tcp();
    bind_port(l2, 7100);
    x_listen(l2, 1);
    int c2 = sock_tcp();
    CHECK_EQ(x_connect(c2, sa(own, 7100), 16), 0);
    int a2 = x_accept(l2, 0, 0);
    fill(BIG, 5 << 20, 9);
    CHECK_EQ(do_send(c2, BIG, 5 << 20, 0, 0), 5 << 20);
    int total = 0, n;
    while ((n = do_recv(a2, BIG + (6 << 20), 1 << 20, 0x80, 0, 0)) > 0) {
      CHECK(same(BIG + total, BIG + (6 << 20), (uint32_t)n));
      total += n;
    }
    CHECK_EQ(total, 4 << 20);
    // Small reads from a full buffer with appends between them keep the bytes and their order.
    CHECK_EQ(do_send(c2, BIG, 4 << 20, 0, 0), 4 << 20);
    std::string want((const char *)g_guest_base + BIG, 4 << 20), got;
    for (int i = 0; i < 8192; i++) {
      CHECK_EQ(do_recv(a2, BUF, 64, 0, 0, 0), 64);
      got.append((const char *)g_guest_base + BUF, 64);
      if (i % 64 == 63) {
        uint32_t from = BIG + (uint32_t)(i * 977) % (4 << 20);
        CHECK_EQ(do_send(c2, from, 4096, 0, 0), 4096);
        want.append((const char *)g_guest_base + from, 4096);
      }
    }
    while ((n = do_recv(a2, BIG + (6 << 20), 1 << 20, 0x80, 0, 0)) > 0) got.append((const char *)g_guest_base + BIG + (6 << 20), (size_t)n);
    CHECK(got == want);
    for (int s : cs) x_close(s);
    call(ldn_destroy);
  });
  // The drop was logged once (the child's output holds the log).
}

TEST(Vsock, ConnectionsToOtherNodes) {
  isolated([] {
    CHECK_EQ(host_up(8, 1), 0);
    uint32_t own = ldn_own_ip(), peer = own + 5;  // a node nobody joined as
    int c = sock_tcp();
    x_fcntl(c, 4, 0x800);
    int cnt = 0;
    run_steps({
        {"non-blocking connect", [&] { return x_connect(c, sa(peer, 80), 16); }, -1, 115},
        {"while connecting", [&] { return x_connect(c, sa(peer, 80), 16); }, -1, 114},
        {"not writable yet", [&] { return poll_one(c, 0x5, &cnt) + cnt; }, 0},
    });
    CHECK_EQ(x_getsockname(c, SA + 0x80, len_word(16)), 0);
    uint16_t port = sa_port(SA + 0x80);
    deliver(packet(peer, own, 80, port, 1, 2));
    CHECK_EQ(poll_one(c, 0x5, &cnt), 0x4);
    CHECK_EQ(cnt, 1);
    memset(g_guest_base + OPT, 0xEE, 4);
    x_getsockopt(c, 0xFFFF, 0x1007, OPT, len_word(4));
    CHECK_EQ(gw(OPT), 0);
    // Data, then the peer's finish: readable with hang-up.
    deliver(packet(peer, own, 80, port, 1, 0), "hello", 5);
    CHECK_EQ(poll_one(c, 0x1, &cnt), 0x1);
    deliver(packet(peer, own, 80, port, 1, 3));
    CHECK_EQ(poll_one(c, 0x5, &cnt), 0x15);
    CHECK_EQ(recv_some(c, 100), 5);
    CHECK_EQ(recv_some(c, 100), 0);
    // Segments from another port or address match nothing; a TCP kind above 4 is dropped.
    int d = sock_tcp();
    x_fcntl(d, 4, 0x800);
    x_connect(d, sa(peer, 81), 16);
    x_getsockname(d, SA + 0x80, len_word(16));
    uint16_t dport = sa_port(SA + 0x80);
    deliver(packet(peer + 1, own, 81, dport, 1, 2));
    deliver(packet(peer, own, 82, dport, 1, 2));
    deliver(packet(peer, own, 81, dport, 1, 5));
    CHECK_EQ(poll_one(d, 0x4, &cnt), 0);
    // A refusal: error and hang-up, pending error 111, then the socket is closed.
    deliver(packet(peer, own, 81, dport, 1, 4));
    CHECK_EQ(poll_one(d, 0x4, &cnt), 0x18);
    CHECK_EQ(cnt, 1);
    x_getsockopt(d, 0xFFFF, 0x1007, OPT, len_word(4));
    CHECK_EQ(gw(OPT), 111);
    // A connected socket whose peer leaves reads 104, as does its send and its pending error.
    int e = sock_tcp();
    x_fcntl(e, 4, 0x800);
    x_connect(e, sa(peer, 82), 16);
    x_getsockname(e, SA + 0x80, len_word(16));
    deliver(packet(peer, own, 82, sa_port(SA + 0x80), 1, 2));
    deliver(packet(peer, own, 82, sa_port(SA + 0x80), 1, 0), "abc", 3);
    vsock_peer_gone(peer);
    CHECK_EQ(poll_one(e, 0x5, &cnt), 0x19);
    CHECK_EQ(recv_some(e, 100), 3);  // what was buffered still reads
    run_steps({
        {"reset", [&] { return recv_some(e, 100); }, -1, 104},
        {"send on a reset connection", [&] { return do_send(e, BUF, 1, 0, 0); }, -1, 104},
        {"pending error", [&] { return x_getsockopt(e, 0xFFFF, 0x1007, OPT, len_word(4)) + (int)gw(OPT); }, 104},
    });
    // Poll of the other states: a negative number is not counted, an invalid one is.
    uint8_t es[24] = {};
    wr32(es, 0xFFFFFFFF), wr16(es + 4, 0x1);
    wr32(es + 8, 120), wr16(es + 12, 0x1);
    int u = sock_udp();
    wr32(es + 16, (uint32_t)u), wr16(es + 20, 0x5);
    memcpy(g_guest_base + POLLS, es, 24);
    CHECK_EQ(x_poll(POLLS, 3, 0), 2);
    CHECK_EQ(rd16(g_guest_base + POLLS + 6), 0);
    CHECK_EQ(rd16(g_guest_base + POLLS + 14), 0x20);
    CHECK_EQ(rd16(g_guest_base + POLLS + 22), 0x4);
    // A listening socket: nothing waiting is not counted, and a poll with a time-out waits for it.
    int l = sock_tcp();
    bind_port(l, 9000);
    x_listen(l, 1);
    CHECK_EQ(poll_one(l, 0x1, &cnt, 0), 0);
    CHECK_EQ(cnt, 0);
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      deliver(packet(peer, own, 1234, 9000, 1, 1));
    });
    CHECK_EQ(poll_one(l, 0x1, &cnt, 30000), 0x1);
    CHECK_EQ(cnt, 1);
    later.join();
    // A blocking connect nobody answers ends after 10 s with 110.
    int f = sock_tcp();
    auto t0 = std::chrono::steady_clock::now();
    CHECK_EQ(x_connect(f, sa(peer, 99), 16), -1);
    CHECK_EQ(vsock_errno(), 110);
    CHECK(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(9900));
    call(ldn_destroy);
  });
}

// ---- The replacements ----
uint32_t call_named(const char *name, std::vector<uint32_t> args) {
  guest_cpu cpu = {};
  for (size_t i = 0; i < args.size() && i < 4; i++) cpu.r[i] = args[i];
  cpu.r[GUEST_SP] = G_STACK;
  for (size_t i = 4; i < args.size(); i++) memcpy(g_guest_base + G_STACK + 4 * (i - 4), &args[i], 4);
  host_fn fn = hle_lookup_impl(name);
  if (!fn) return 0xDEAD;
  fn(&cpu);
  return cpu.r[0];
}

TEST(Vsock, SocketCallsWithStackArguments) {
  child_result r = isolated_run(
      [] {
        setenv("VORN_LOG_NET", "2", 1);
        map_guest();
        CHECK_EQ(host_up(8, 1), 0);
        uint32_t own = ldn_own_ip();
        CHECK_EQ(call_named("_ZN2nn6socket10InitializeEPvjji", {0, 0, 0, 0}), 0);
        CHECK_EQ(call_named("_ZN2nn6socket10InitializeEPvjji", {0, 0, 0, 0}), 0);
        uint32_t s = call_named("nnsocketSocket", {2, 2, 0});
        uint32_t t = call_named("_ZN2nn6socket6SocketEiii", {2, 2, 0});
        CHECK_EQ(call_named("_ZN2nn6socket4BindEiPK8sockaddrj", {s, sa(0, 4000), 16}), 0);
        memcpy(g_guest_base + BUF, "stack", 5);
        CHECK_EQ(call_named("_ZN2nn6socket6SendToEiPKvjiPK8sockaddrj", {t, BUF, 5, 0, sa(own, 4000, 1), 16}), 5);
        CHECK_EQ(call_named("_ZN2nn6socket8RecvFromEiPvjiP8sockaddrPj", {s, BUF + 0x100, 64, 0, SA + 0x80, len_word(16)}), 5);
        CHECK(same(BUF, BUF + 0x100, 5));
        CHECK_EQ(sa_addr(SA + 0x80), own);
        // The option length is the first stack word: 4 turns non-blocking on.
        uint32_t one = 1;
        memcpy(g_guest_base + OPT, &one, 4);
        CHECK_EQ(call_named("nnsocketSetSockOpt", {s, 0xFFFF, 0x1100, OPT, 4}), 0);
        CHECK_EQ(call_named("_ZN2nn6socket4RecvEiPvji", {s, BUF, 8, 0}), 0xFFFFFFFF);
        CHECK_EQ(call_named("nnsocketGetLastErrno", {}), 11);
        CHECK_EQ(call_named("_ZN2nn6socket10GetSockOptEiiiPvPj", {s, 0xFFFF, 0x1100, OPT + 8, len_word(4)}), 0);
        CHECK_EQ(gw(OPT + 8), 1);
        call_named("nnsocketSetLastErrno", {77});
        CHECK_EQ(call_named("_ZN2nn6socket12GetLastErrnoEv", {}), 77);
        // Name look-ups fail with a null result.
        memset(g_guest_base + OPT + 16, 0xEE, 4);
        CHECK_EQ(call_named("_ZN2nn6socket11GetAddrInfoEPKcS2_PK8addrinfoPPS3_", {BUF, 0, 0, OPT + 16}), 8);
        CHECK_EQ(gw(OPT + 16), 0);
        CHECK_EQ(call_named("_ZN2nn6socket13GetHostByNameEPKc", {BUF}), 0);
        CHECK_EQ(call_named("nnsocketGetHostByNameWithOptions", {BUF, 0}), 0);
        CHECK_EQ(call_named("nnsocketRequestCancelHandle", {}), 1);
        CHECK_EQ(call_named("nnsocketCancel", {1}), 0);
        CHECK_EQ(call_named("_ZN2nn6socket8FinalizeEv", {}), 0);
        // Finalize leaves the table: the socket still works.
        CHECK_EQ(call_named("_ZN2nn6socket11GetSockNameEiP8sockaddrPj", {s, SA + 0x80, len_word(16)}), 0);
        CHECK_EQ(sa_port(SA + 0x80), 4000);
        // Poll and fcntl twins.
        wr32(g_guest_base + POLLS, s), wr16(g_guest_base + POLLS + 4, 0x4);
        CHECK_EQ(call_named("nnsocketPoll", {POLLS, 1, 0}), 1);
        CHECK_EQ(call_named("nnsocketFcntl", {s, 3, 0}), 0x800);
        // A stack outside mapped memory: 14.
        guest_cpu cpu = {};
        cpu.r[0] = t, cpu.r[1] = BUF, cpu.r[2] = 5;
        cpu.r[GUEST_SP] = UNMAPPED;
        hle_lookup_impl("_ZN2nn6socket6SendToEiPKvjiPK8sockaddrj")(&cpu);
        CHECK_EQ(cpu.r[0], 0xFFFFFFFF);
        CHECK_EQ(vsock_errno(), 14);
        // The trace with VORN_LOG_NET=2: the first 40 calls and the 1,000th.
        for (int i = 0; i < 1000; i++) call_named("nnsocketCancel", {(uint32_t)i});
        call(ldn_destroy);
      },
      90);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.times("[net] sockets: local play network only"), 1u) << r.output;
  EXPECT_TRUE(r.has_line("[net] sock_cancel #40 (26, ")) << r.output;
  EXPECT_FALSE(r.has_line("[net] sock_cancel #41 ")) << r.output;
  EXPECT_FALSE(r.has_line("[net] sock_cancel #999 ")) << r.output;
  EXPECT_TRUE(r.has_line("[net] sock_cancel #1000 (3e6, ")) << r.output;
}

}  // namespace

// A station whose hellos are never answered: they go out every 500 ms (the send time they carry tells
// when), and game packets keep going by the link.
TEST(Vsock, HellosNeverAnsweredKeepTheLink) {
  isolated([] {
    int pair[2];
    CHECK_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    bind(silent, (sockaddr *)&a, sizeof a);
    getsockname(silent, (sockaddr *)&a, &al);
    timeval tv = {20, 0};
    setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    state_store(ST_CONNECTED, 0);
    L.my_ip = 0xA9FE0102, L.net_ip = 0xA9FE0100;
    ldn_link *up = &L.uplink;
    up->sock = pair[0], up->active = 1, up->ip = 0xA9FE0101, up->link_id = 0x777, up->addr = a, up->relay_id = 0;
    station_udp_open();
    std::vector<uint64_t> sent;
    uint8_t d[64];
    while (sent.size() < 6) {
      ssize_t n = recv(silent, d, sizeof d, 0);
      if (n < 0) break;
      CHECK_EQ(n, 20);
      CHECK(memcmp(d, "VRND", 4) == 0 && rd32(d + 4) == 0x777 && d[8] == 1);
      uint64_t t;
      memcpy(&t, d + 12, 8);
      sent.push_back(t);
    }
    CHECK_EQ(sent.size(), 6);
    for (size_t i = 1; i < sent.size(); i++) {
      uint64_t gap_ms = (sent[i] - sent[i - 1]) / 1000000;
      if (gap_ms < 500 || gap_ms > 900) printf("FAILED: hello %zu came %llu ms after the one before\n", i, (unsigned long long)gap_ms), g_failures++;
    }
    CHECK_EQ(__atomic_load_n(&up->udp_ok, __ATOMIC_RELAXED), 0);
    // A UDP game packet goes by the link.
    uint8_t h[16] = {};
    wr32(h, L.my_ip.load()), wr32(h + 4, up->ip);
    ldn_send(h, "by the link", 11);
    uint8_t frame[64];
    CHECK_EQ(recv(pair[1], frame, 5 + 16 + 11, MSG_WAITALL), 5 + 16 + 11);
    CHECK_EQ(frame[4], LINK_GAME);
    CHECK(memcmp(frame + 5 + 16, "by the link", 11) == 0);
    station_udp_close();
    close(pair[1]);
  });
}
