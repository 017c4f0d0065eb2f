// Relayed datagrams and direct paths between players: the rules of both sides on a test clock with
// loopback sockets playing the hub server and the other end (queries and their pacing, answers, the
// acceptance of direct datagrams, punching, up, quiet and back, the path each game packet takes), then
// two copies behind address-translating routers in namespaces with the test hub server on the public side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "net/hub_fixture.h"
#include "net/ldn.h"
#include "net/ldn_paths.h"
#include "net/vsock.h"
#include "support/child.h"

namespace {

void isolated(const std::function<void()> &body, double timeout = 120) {
  child_result r = isolated_run(body, timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

constexpr uint64_t MS = 1000000ull, S = 1000000000ull;
constexpr uint32_t RELAY = 7, LINK_ID = 0x2345679, HOST_IP = 0xA9FE0101, STATION_IP = 0xA9FE0102;
const uint8_t RELAY_TOKEN[8] = {1, 2, 3, 4, 5, 6, 7, 8}, PAIR[8] = {9, 9, 8, 8, 7, 7, 6, 6};

uint64_t t_now = 1000 * S;
void test_clock() {
  net_set_clock([] { return t_now; }, [](uint64_t t) { t_now = t; });
}

int loopback_udp(sockaddr_in *bound, uint32_t ip = INADDR_LOOPBACK) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  socklen_t n = sizeof a;
  bind(s, (sockaddr *)&a, sizeof a);
  getsockname(s, (sockaddr *)&a, &n);
  *bound = a;
  return s;
}

// Every datagram waiting on s, oldest first.
std::vector<std::string> drain(int s) {
  std::vector<std::string> got;
  char b[9000];
  for (;;) {
    ssize_t n = recv(s, b, sizeof b, 0);
    if (n < 0) break;  // loopback queues a datagram within its send
    got.emplace_back(b, (size_t)n);
  }
  return got;
}
size_t count_kind(const std::vector<std::string> &d, const std::string &head) {
  size_t n = 0;
  for (const std::string &x : d) n += x.compare(0, head.size(), head) == 0;
  return n;
}

std::string prefix(uint32_t relay, const uint8_t *token) {
  std::string p = "VRNR" + le32(relay);
  return p + std::string((const char *)token, 8);
}
std::string game_dgram(uint32_t id, uint8_t kind, uint8_t flag, const std::string &rest) {
  std::string d = "VRND" + le32(id) + std::string(4, 0);
  d[8] = (char)kind, d[9] = (char)flag;
  return d + rest;
}
std::string vrnp(uint32_t relay, const uint8_t *token, const sockaddr_in &peer, const uint8_t *pair) {
  std::string p = "VRNP" + le32(relay) + std::string((const char *)token, 8);
  p += std::string((const char *)&peer.sin_addr.s_addr, 4) + std::string((const char *)&peer.sin_port, 2) + std::string(2, 0);
  return p + std::string((const char *)pair, 8);
}
std::string vheader(uint32_t src, uint32_t dst, uint8_t proto) {
  std::string h(16, 0);
  wr32((uint8_t *)h.data(), src), wr32((uint8_t *)h.data() + 4, dst);
  h[10] = 0x13, h[12] = (char)proto;
  return h;
}

// A relayed link with the test's sockets for the hub server and for the other end (peer2: the other
// end's address with another port; other: another address).
struct relayed_link {
  int udp, srv, peer, peer2, other;
  sockaddr_in udp_a, srv_a, peer_a, peer2_a, other_a;
  ldn_link *link;
  relayed_link(ldn_link *l, uint32_t ip) : link(l) {
    udp = loopback_udp(&udp_a), srv = loopback_udp(&srv_a), peer = loopback_udp(&peer_a), peer2 = loopback_udp(&peer2_a);
    other = loopback_udp(&other_a, 0x7F000002);
    link->active = 1;
    link->sock = -1;
    link->ip = ip;
    link->link_id = LINK_ID;
    link->relay_id = RELAY;
    memcpy(link->relay_token, RELAY_TOKEN, 8);
    link->addr = srv_a;
    link->udp_ok = 0;
    direct_reset(link, true);
  }
  // A datagram from one of the test's sockets as the receiving thread sees it.
  void from_peer(const std::string &d, bool host, const sockaddr_in &from) {
    if (host) {
      if (d.compare(0, 4, "VRNR") == 0) host_direct_datagram(udp, (const uint8_t *)d.data(), d.size(), &from);
      else if (d.compare(0, 4, "VRNP") == 0) host_peer_answer((const uint8_t *)d.data(), d.size(), &from);
      else host_game_datagram(udp, (const uint8_t *)d.data(), d.size(), &from);
    } else {
      uint64_t next = 1;
      station_game_datagram((const uint8_t *)d.data(), d.size(), &from, &next);
      answered_at_once = next == 0;
    }
  }
  bool answered_at_once = false;
};

}  // namespace

// The station: queries 1 s apart for 30 s, then 15 s; the answer starts punching at 200 ms for 15 s,
// then 2 s; one answer brings the path up, quiet after 3.5 s, three answers bring it back.
TEST(DirectPaths, StationQueriesPunchesAndComesUp) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "station.log");
    test_clock();
    state_store(ST_CONNECTED, 0);
    L.my_ip = STATION_IP, L.net_ip = HOST_IP & 0xFFFFFF00u;
    relayed_link r(&L.uplink, HOST_IP);
    CHECK_EQ(L.uplink.direct_on, 1);
    uint64_t next = 0, start = t_now;
    std::vector<uint64_t> queries;
    for (; t_now - start < 62 * S; t_now += 100 * MS) {
      station_direct_tick(r.udp, t_now, &next);
      for (const std::string &d : drain(r.srv))
        if (d == prefix(RELAY, RELAY_TOKEN) + "VRNQ" + std::string(12, 0)) queries.push_back(t_now - start);
    }
    // 0, 1, ..., 29 s, then 30 (the first one at 30 s or later), 45, 60.
    CHECK_EQ(queries.size(), 33);
    CHECK_EQ(queries[1], 1 * S);
    CHECK_EQ(queries[29], 29 * S);
    CHECK_EQ(queries[31] - queries[30], 15 * S);
    CHECK(wait_log("no direct connection: the other end does not offer one"));
    CHECK_EQ(count_of(own_log(), "does not offer one"), 1);
    CHECK_EQ(drain(r.peer).size(), 0);  // no hellos before the server names the other end

    // Answers that are not for this link are ignored; the server's own gives the address.
    r.from_peer(vrnp(RELAY + 1, RELAY_TOKEN, r.peer_a, PAIR), false, r.srv_a);
    r.from_peer(vrnp(RELAY, PAIR, r.peer_a, PAIR), false, r.srv_a);
    r.from_peer(vrnp(RELAY, RELAY_TOKEN, r.peer_a, PAIR), false, r.other_a);
    CHECK_EQ(L.uplink.peer_known, 0);
    r.from_peer(vrnp(RELAY, RELAY_TOKEN, r.peer_a, PAIR), false, r.srv_a);
    CHECK(r.answered_at_once);
    CHECK_EQ(L.uplink.peer_known, 1);
    CHECK_EQ(count_of(own_log(), "the hub server gave the other end's address, trying a direct connection"), 1);
    next = 0;
    std::vector<uint64_t> hellos;
    uint64_t learned = t_now;
    for (; t_now - learned < 20 * S; t_now += 50 * MS) {
      station_direct_tick(r.udp, t_now, &next);
      for (const std::string &d : drain(r.peer)) {
        CHECK_EQ(d.size(), 16 + 12 + 8);
        CHECK(d.compare(0, 16, prefix(RELAY, PAIR)) == 0);
        CHECK_EQ(d[16 + 8], DK_HELLO);
        CHECK_EQ(d[16 + 9], 0);
        hellos.push_back(t_now - learned);
      }
    }
    CHECK_EQ(hellos.size(), 75 + 3);  // every 200 ms for 15 s, then every 2 s
    CHECK_EQ(hellos[1] - hellos[0], 200 * MS);
    CHECK_EQ(hellos[76] - hellos[75], 2 * S);
    CHECK(wait_log("no direct connection after 15 s of trying"));

    // Direct datagrams: wrong relay id, wrong pair token, the right token from another address: dropped.
    uint64_t sent = t_now - 5 * MS;
    std::string answer = game_dgram(LINK_ID, DK_ANSWER, 0, std::string((const char *)&sent, 8));
    r.from_peer(prefix(RELAY + 1, PAIR) + answer, false, r.peer_a);
    r.from_peer(prefix(RELAY, RELAY_TOKEN) + answer, false, r.peer_a);
    r.from_peer(prefix(RELAY, PAIR) + answer, false, r.other_a);
    r.from_peer(prefix(RELAY, PAIR) + game_dgram(LINK_ID + 2, DK_ANSWER, 0, ""), false, r.peer_a);
    CHECK_EQ(L.uplink.acks, 0);
    CHECK_EQ(L.uplink.direct_up, 0);
    // The host's direct hello asks for one at once; one answer: up.
    r.from_peer(prefix(RELAY, PAIR) + game_dgram(LINK_ID, DK_HOST_HELLO, 0, ""), false, r.peer_a);
    CHECK(r.answered_at_once);
    r.from_peer(prefix(RELAY, PAIR) + answer, false, r.peer_a);
    CHECK_EQ(L.uplink.direct_up, 1);
    CHECK_EQ(count_of(own_log(), "direct connection to the host up: game packets go straight to it"), 1);
    // A port change of the other end's router is followed.
    r.from_peer(prefix(RELAY, PAIR) + answer, false, r.peer2_a);
    CHECK_EQ(L.uplink.peer_addr.sin_port, r.peer2_a.sin_port);
    r.from_peer(prefix(RELAY, PAIR) + answer, false, r.peer_a);
    // Up: hellos every second with the flag set, no queries.
    drain(r.peer), drain(r.srv);
    next = 0;
    for (int i = 0; i < 30; i++, t_now += 100 * MS) station_direct_tick(r.udp, t_now, &next);
    std::vector<std::string> up_hellos = drain(r.peer);
    CHECK_EQ(up_hellos.size(), 3);
    CHECK_EQ(up_hellos.empty() ? 0 : up_hellos[0][16 + 9], 1);
    CHECK_EQ(drain(r.srv).size(), 0);
    // Quiet after 3.5 s without an answer; back after three more.
    t_now += 1 * S;
    station_direct_tick(r.udp, t_now, &next);
    CHECK_EQ(L.uplink.direct_up, 0);
    CHECK(wait_log("station: the direct connection went quiet ("));
    for (int i = 0; i < 3; i++) {
      CHECK_EQ(L.uplink.direct_up, 0);
      sent = t_now;
      r.from_peer(prefix(RELAY, PAIR) + game_dgram(LINK_ID, DK_ANSWER, 0, std::string((const char *)&sent, 8)), false, r.peer_a);
    }
    CHECK_EQ(L.uplink.direct_up, 1);
    CHECK_EQ(count_of(own_log(), "direct connection to the host back: game packets go straight to it"), 1);
    // A new address for the other end: logged, punching again toward it.
    sockaddr_in elsewhere = r.other_a;
    r.from_peer(vrnp(RELAY, RELAY_TOKEN, elsewhere, PAIR), false, r.srv_a);
    CHECK_EQ(count_of(own_log(), "station: the other end's address changed (a network change?)"), 1);
    CHECK_EQ(L.uplink.peer_addr.sin_port, elsewhere.sin_port);
    r.from_peer(vrnp(RELAY, RELAY_TOKEN, elsewhere, PAIR), false, r.srv_a);
    CHECK_EQ(count_of(own_log(), "the other end's address changed"), 1);
  });
}

// The host: re-registration every second until hellos are answered, queries, direct hellos of kind 3,
// the station's flag, answers, and the path each game packet takes.
TEST(DirectPaths, HostRegistersPunchesAndRoutes) {
  isolated([] {
    temp_dir t;
    log_to_file(t / "host.log");
    setenv("VORN_LDN_RTT", "1", 1);
    test_clock();
    state_store(ST_HOSTING, 0);
    L.my_ip = HOST_IP, L.net_ip = HOST_IP & 0xFFFFFF00u;
    relayed_link r(&L.links[1], STATION_IP);
    L.host_udp = r.udp;
    uint64_t start = t_now;
    for (; t_now - start < 3 * S; t_now += 100 * MS) host_direct_tick(r.udp, t_now);
    std::vector<std::string> to_srv = drain(r.srv);
    auto registers = [](const std::vector<std::string> &d) {
      size_t n = 0;
      for (const std::string &x : d) n += x == prefix(RELAY, RELAY_TOKEN);
      return n;
    };
    CHECK_EQ(registers(to_srv), 3);
    CHECK_EQ(count_kind(to_srv, prefix(RELAY, RELAY_TOKEN) + "VRNQ"), 3);
    // A relayed hello from the server's address: answered through the server with the relay token.
    uint64_t sent = t_now;
    r.from_peer(game_dgram(LINK_ID, DK_HELLO, 0, std::string((const char *)&sent, 8)), true, r.srv_a);
    CHECK(wait_log("node 1: game packets go by UDP through the hub server"));
    std::vector<std::string> answers = drain(r.srv);
    CHECK_EQ(answers.size(), 1);
    CHECK(!answers.empty() && answers[0] == prefix(RELAY, RELAY_TOKEN) + game_dgram(LINK_ID, DK_ANSWER, 0, std::string((const char *)&sent, 8)));
    // Registered while answered: no more bare prefixes for 15 s.
    for (int i = 0; i < 20; i++, t_now += 100 * MS) host_direct_tick(r.udp, t_now);
    CHECK_EQ(registers(drain(r.srv)), 0);
    t_now += 15 * S;
    host_direct_tick(r.udp, t_now);
    CHECK_EQ(registers(drain(r.srv)), 1);
    set_udp_ns(r.link, (int64_t)t_now);
    // A relayed hello from elsewhere: dropped.
    r.from_peer(game_dgram(LINK_ID, DK_HELLO, 0, ""), true, r.other_a);
    CHECK_EQ(drain(r.other).size(), 0);
    // The server names the station: kind 3 hellos to it with the pair token every 200 ms.
    r.from_peer(vrnp(RELAY, RELAY_TOKEN, r.peer_a, PAIR), true, r.other_a);
    CHECK_EQ(r.link->peer_known, 0);
    r.from_peer(vrnp(RELAY, RELAY_TOKEN, r.peer_a, PAIR), true, r.srv_a);
    CHECK_EQ(r.link->peer_known, 1);
    CHECK(wait_log("node 1: the hub server gave the other end's address"));
    for (int i = 0; i < 10; i++, t_now += 100 * MS) host_direct_tick(r.udp, t_now);
    std::vector<std::string> punches = drain(r.peer);
    CHECK_EQ(punches.size(), 5);
    CHECK(!punches.empty() && punches[0] == prefix(RELAY, PAIR) + game_dgram(LINK_ID, DK_HOST_HELLO, 0, ""));
    // Direct datagrams that are not this link's: dropped without an answer.
    std::string hello_up = game_dgram(LINK_ID, DK_HELLO, 1, std::string((const char *)&sent, 8));
    r.from_peer(prefix(RELAY + 1, PAIR) + hello_up, true, r.peer_a);
    r.from_peer(prefix(RELAY, RELAY_TOKEN) + hello_up, true, r.peer_a);
    r.from_peer(prefix(RELAY, PAIR) + hello_up, true, r.other_a);
    r.from_peer(prefix(RELAY, PAIR) + hello_up, true, r.srv_a);
    CHECK_EQ(drain(r.peer).size() + drain(r.other).size() + drain(r.srv).size(), 0);
    CHECK_EQ(r.link->direct_up, 0);
    // The station's flag: up, answered with the echoed time.
    r.from_peer(prefix(RELAY, PAIR) + hello_up, true, r.peer_a);
    CHECK_EQ(r.link->direct_up, 1);
    CHECK(wait_log("node 1: direct connection up: game packets go straight to the player"));
    std::vector<std::string> echoed = drain(r.peer);
    CHECK(echoed.size() == 1 && echoed[0] == prefix(RELAY, PAIR) + game_dgram(LINK_ID, DK_ANSWER, 0, std::string((const char *)&sent, 8)));
    // Game packets: UDP straight to the station, TCP never by datagram.
    std::string h = vheader(HOST_IP, STATION_IP, VP_UDP);
    ldn_send((const uint8_t *)h.data(), "abc", 3);
    std::vector<std::string> direct = drain(r.peer);
    CHECK(direct.size() == 1 && direct[0] == prefix(RELAY, PAIR) + game_dgram(LINK_ID, DK_GAME, 0, h + "abc"));
    std::string tcp = vheader(HOST_IP, STATION_IP, VP_TCP);
    ldn_send((const uint8_t *)tcp.data(), "abc", 3);
    CHECK_EQ(drain(r.peer).size() + drain(r.srv).size(), 0);
    // Quiet after 3.5 s without a direct datagram: packets through the server with the relay token.
    t_now += 3600 * MS;
    set_udp_ns(r.link, (int64_t)t_now);
    host_direct_tick(r.udp, t_now);
    CHECK_EQ(r.link->direct_up, 0);
    CHECK(wait_log("node 1: the direct connection went quiet (3.6 s without proof it works both ways)"));
    ldn_send((const uint8_t *)h.data(), "abc", 3);
    std::vector<std::string> relayed = drain(r.srv);
    CHECK_EQ(count_kind(relayed, prefix(RELAY, RELAY_TOKEN) + game_dgram(LINK_ID, DK_GAME, 0, h + "abc")), 1);
    // A direct game packet brings it up again; the station's flag 0 takes it down.
    r.from_peer(prefix(RELAY, PAIR) + game_dgram(LINK_ID, DK_GAME, 0, vheader(1, HOST_IP, VP_UDP) + "x"), true, r.peer_a);
    CHECK_EQ(r.link->direct_up, 1);
    r.from_peer(prefix(RELAY, PAIR) + game_dgram(LINK_ID, DK_HELLO, 0, ""), true, r.peer_a);
    CHECK_EQ(r.link->direct_up, 0);
    CHECK(wait_log("node 1: the player gets no direct datagrams: game packets go through the hub server"));
    CHECK_EQ(count_of(own_log(), "node 1: direct connection up"), 2);
    // Off: no queries and no hellos.
    direct_reset(r.link, false);
    drain(r.srv), drain(r.peer);
    for (int i = 0; i < 30; i++, t_now += 100 * MS) host_direct_tick(r.udp, t_now);
    CHECK_EQ(count_kind(drain(r.srv), prefix(RELAY, RELAY_TOKEN) + "VRNQ"), 0);
    CHECK_EQ(drain(r.peer).size(), 0);
  });
}

// What an address answer may name: a hostile server can't aim the hellos at this machine, at nobody or
// at a multicast range unless it is on this machine itself; private addresses stay.
TEST(DirectPaths, AnswersNamingUnusableAddresses) {
  struct row {
    const char *server, *peer;
    bool taken;
  } rows[] = {
      {"10.0.0.1", "0.0.0.0", false},        {"10.0.0.1", "127.0.0.1", false},     {"10.0.0.1", "127.9.9.9", false},
      {"10.0.0.1", "224.0.0.1", false},      {"10.0.0.1", "255.255.255.255", false}, {"10.0.0.1", "192.168.1.5", true},
      {"10.0.0.1", "203.0.113.7", true},     {"127.0.0.1", "127.0.0.1", true},      {"127.0.0.1", "0.0.0.0", true},
  };
  for (const row &w : rows)
    isolated([&] {
      ldn_link *link = &L.uplink;
      link->relay_id = RELAY;
      memcpy(link->relay_token, RELAY_TOKEN, 8);
      inet_pton(AF_INET, w.server, &link->addr.sin_addr);
      direct_reset(link, true);
      sockaddr_in peer = {};
      inet_pton(AF_INET, w.peer, &peer.sin_addr);
      peer.sin_port = htons(4000);
      std::string p = vrnp(RELAY, RELAY_TOKEN, peer, PAIR);
      CHECK_EQ(peer_answer(link, p.data(), (int)p.size(), "station"), w.taken);
      CHECK_EQ(link->peer_known, w.taken);
      // Not 32 bytes: never.
      direct_reset(link, true);
      CHECK(!peer_answer(link, p.data(), 31, "station"));
      std::string longer = p + "x";
      CHECK(!peer_answer(link, longer.data(), 33, "station"));
    });
}

// VORN_LDN_BLOCK_DIRECT: direct datagrams from the other end's address ignored in a window after the start.
TEST(DirectPaths, BlockSwitch) {
  struct row {
    const char *value;
    int at_s;
    bool taken;
  } rows[] = {{"3-8", 2, true}, {"3-8", 3, false}, {"3-8", 7, false}, {"3-8", 8, true}, {"0", 0, false},
              {"0", 500, false}, {"", 5, true},  {"10-20", 15, false}, {"10-20", 25, true}};
  for (const row &w : rows)
    isolated([&] {
      temp_dir t;
      log_to_file(t / "log");
      setenv("VORN_LDN_BLOCK_DIRECT", w.value, 1);
      test_clock();
      ldn_link *link = &L.uplink;
      link->relay_id = RELAY;
      direct_reset(link, true);
      sockaddr_in peer = {};
      peer.sin_addr.s_addr = htonl(0xC0A80105);
      peer.sin_port = htons(4000);
      link->peer_addr = peer;
      link->peer_known = 1;
      t_now += (uint64_t)w.at_s * S;
      CHECK_EQ(direct_from(link, &peer), w.taken);
      CHECK_EQ(count_of(own_log(), "[ldn] VORN_LDN_BLOCK_DIRECT: direct datagrams ignored "), *w.value ? 1 : 0);
    });
}

// ---- Two copies behind address-translating routers ----
namespace {

// The test hub server in the server's namespace, on the public address.
test_hub nat_hub(const netns_nat &net, int port, const std::string &log_path, const std::vector<std::string> &args = {}) {
  std::vector<std::string> all = {"--bind", netns_nat::server_address()};
  all.insert(all.end(), args.begin(), args.end());
  return hub_start(port, log_path, all, [&net] { return net.enter(-1); });
}

// The hub server's counts of its UDP side, asked for now.
struct hub_udp {
  unsigned registered = 0, forwarded = 0, queries = 0, answers = 0, dropped = 0;
};
hub_udp hub_counts(const test_hub &h) {
  size_t before = count_of(read_file(h.log_path), "[hub] udp: ");
  kill(h.pid, SIGUSR1);
  hub_udp c;
  wait_until([&] { return count_of(read_file(h.log_path), "[hub] udp: ") > before; });
  std::string log = read_file(h.log_path);
  size_t at = log.rfind("[hub] udp: ");
  if (at != std::string::npos)
    sscanf(log.c_str() + at, "[hub] udp: registered %u, forwarded %u, queries %u, answers %u, dropped %u", &c.registered,
           &c.forwarded, &c.queries, &c.answers, &c.dropped);
  return c;
}

struct nat_run {
  netns_nat net;
  temp_dir dir;
  test_hub hub;
  copy_proc host, station;
  int port = 39510;
  nat_run(bool random0, bool random1) : net(random0, random1) {}
  ~nat_run() {
    if (station.pid > 0) copy_finish(station, 10);
    if (host.pid > 0) copy_finish(host, 10);
    hub_kill(hub);
  }
  std::string server() const { return netns_nat::server_address() + ":" + std::to_string(port); }
  std::string log(const char *name) const { return read_file(dir / name); }
  bool wait_in(const char *name, const std::string &text, double s = 30) {
    return wait_until([&] { return log(name).find(text) != std::string::npos; }, s);
  }
  // The host behind router 0 and the station behind router 1, each with its environment and Direct
  // setting; both send a UDP game packet to the other every 50 ms once joined. host_clock: how much
  // faster than real time the host's timers run.
  void start(const std::vector<std::string> &host_env, const std::vector<std::string> &station_env, bool host_direct = true,
             bool station_direct = true, int host_clock = 1, const std::vector<std::string> &hub_args = {}) {
    hub = nat_hub(net, port, dir / "hub.log", hub_args);
    std::string srv = server();
    const netns_nat *n = &net;
    host = copy_start(dir / "host.log", [n, srv, host_env, host_direct, host_clock](int stop) {
      if (!n->enter(0)) return 99;
      for (const std::string &e : host_env) putenv(strdup(e.c_str()));
      if (host_clock > 1) fast_clock(host_clock);
      guest_window();
      nat_settings(39500, srv, host_direct);
      if (host_up(4, 1) != 0) return 1;
      send_until_stopped(stop);
      call(ldn_destroy);
      return 0;
    });
    station = copy_start(dir / "station.log", [n, srv, station_env, station_direct, this](int stop) {
      if (!n->enter(1)) return 99;
      for (const std::string &e : station_env) putenv(strdup(e.c_str()));
      guest_window();
      if (!wait_until([&] { return log("host.log").find("hub listed on the hub server") != std::string::npos; })) return 2;
      nat_settings(39501, srv, station_direct);
      if (station_join(1) != 0) return 3;
      send_until_stopped(stop);
      call(ldn_disconnect);
      return 0;
    });
  }
  static void nat_settings(int port, const std::string &server, bool direct) {
    Config c = config_defaults();
    c.Port = port;
    snprintf(c.Server, sizeof c.Server, "%s", server.c_str());
    snprintf(c.Key, sizeof c.Key, "k");
    c.Direct = direct;
    config_store_loaded(&c);
  }
  static void send_until_stopped(int stop) {
    pollfd p = {stop, POLLIN, 0};
    while (poll(&p, 1, 50) == 0) {
      if (!ldn_net_up()) continue;
      uint32_t own = ldn_own_ip(), other = own == (L.net_ip.load() | 1) ? (L.net_ip.load() | 2) : (L.net_ip.load() | 1);
      std::string h = vheader(own, other, VP_UDP);
      ldn_send((const uint8_t *)h.data(), "game packet", 11);
    }
  }
};

unsigned packets_line(const std::string &log, const char *side, int path_field) {
  // "[ldn] <side>: game packets in the last 10 s, sent / received: direct %u / %u, UDP via server or LAN %u / %u, TCP %u / %u"
  std::string head = std::string("[ldn] ") + side + ": game packets in the last 10 s, sent / received: ";
  size_t at = log.rfind(head);
  unsigned v[6] = {};
  if (at != std::string::npos)
    sscanf(log.c_str() + at + head.size(), "direct %u / %u, UDP via server or LAN %u / %u, TCP %u / %u", &v[0], &v[1], &v[2],
           &v[3], &v[4], &v[5]);
  return v[path_field];
}

}  // namespace

// Routers that keep ports: relayed datagrams flow, the station's path comes up after one answer and the
// host's by the station's flag, and game packets go straight across.
TEST(DirectPathsNat, UpAcrossTwoRoutersThatKeepPorts) {
  nat_run r(false, false);
  ASSERT_TRUE(r.net.ok) << r.net.error;
  r.start({"VORN_LDN_RTT=1"}, {"VORN_LDN_RTT=1"});
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] UDP to the host works: game packets go by UDP through the hub server"))
      << r.log("station.log");
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] direct connection to the host up: game packets go straight to it"))
      << r.log("station.log") << r.log("hub.log");
  EXPECT_TRUE(r.wait_in("host.log", "[ldn] node 1: direct connection up: game packets go straight to the player"))
      << r.log("host.log");
  hub_udp c = hub_counts(r.hub);
  EXPECT_GT(c.forwarded, 0u);
  EXPECT_GE(c.answers, 2u);
  // The host stopped registering once its hellos were answered; queries stop while the path is up.
  plat_sleep_until_ns(plat_now_ns() + 3 * S);
  hub_udp later = hub_counts(r.hub);
  EXPECT_EQ(later.registered, c.registered);
  EXPECT_EQ(later.queries, c.queries);
  // Game packets by the direct path in the 10 s reports of both sides.
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] station: game packets in the last 10 s", 40));
  EXPECT_TRUE(r.wait_in("host.log", "[ldn] host: game packets in the last 10 s", 40));
  EXPECT_TRUE(wait_until([&] { return packets_line(r.log("station.log"), "station", 0) > 20; }, 40)) << r.log("station.log");
  EXPECT_TRUE(wait_until([&] { return packets_line(r.log("host.log"), "host", 1) > 20; }, 40)) << r.log("host.log");
  EXPECT_EQ(count_of(r.log("station.log"), "went quiet"), 0u);
}

// A router that gives each destination its own port: the 15 s line, hellos on every 2 s, packets stay on
// the relay.
TEST(DirectPathsNat, RandomPortsKeepTheRelay) {
  nat_run r(false, true);
  ASSERT_TRUE(r.net.ok) << r.net.error;
  r.start({"VORN_LDN_RTT=1"}, {"VORN_LDN_RTT=1"});
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] station: the hub server gave the other end's address")) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] station: no direct connection after 15 s of trying", 40)) << r.log("station.log");
  EXPECT_TRUE(wait_until([&] { return packets_line(r.log("station.log"), "station", 2) > 20; }, 40)) << r.log("station.log");
  EXPECT_EQ(packets_line(r.log("station.log"), "station", 0), 0u);
  EXPECT_EQ(count_of(r.log("station.log"), "direct connection to the host up"), 0u);
}

// Direct = Off on the station: it sends no query, and the host says after 30 s that the other end offers
// none (on a clock that runs six times faster).
TEST(DirectPathsNat, DirectOffOnOneSide) {
  nat_run r(false, false);
  ASSERT_TRUE(r.net.ok) << r.net.error;
  r.start({}, {}, true, false, 6);
  EXPECT_TRUE(r.wait_in("station.log", "(Direct = Off: game packets only through the server)")) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("host.log", "[ldn] node 1: no direct connection: the other end does not offer one", 40))
      << r.log("host.log");
  EXPECT_EQ(count_of(r.log("station.log"), "the hub server gave the other end's address"), 0u);
}

// VORN_LDN_BLOCK_DIRECT=3-8 on the station: up, quiet 3.5 s after the block starts, back after three
// answers once it ends. The server names another port for the host from 5 s on: the station logs the
// change and punches toward it, and the host's own datagrams bring the right port back.
TEST(DirectPathsNat, BlockedForAWhileAndAMovedAddress) {
  nat_run r(false, false);
  ASSERT_TRUE(r.net.ok) << r.net.error;
  r.start({}, {"VORN_LDN_BLOCK_DIRECT=3-8"}, true, true, 1, {"--move-peer", "5"});
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] VORN_LDN_BLOCK_DIRECT: direct datagrams ignored 3-8 s after a link starts"));
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] direct connection to the host up")) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] station: the direct connection went quiet (")) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("host.log", "[ldn] node 1: the player gets no direct datagrams: game packets go through the hub server"))
      << r.log("host.log");
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] station: the other end's address changed (a network change?)")) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] direct connection to the host back: game packets go straight to it"))
      << r.log("station.log");
  EXPECT_TRUE(wait_until([&] { return count_of(r.log("host.log"), "[ldn] node 1: direct connection up") >= 2; })) << r.log("host.log");
  std::string st = r.log("station.log");
  EXPECT_LT(st.find("went quiet"), st.find("direct connection to the host back"));
}

// VORN_LDN_BLOCK_DIRECT=0 on the host: it never takes a direct datagram, so neither side comes up.
TEST(DirectPathsNat, BlockedForTheWholeLink) {
  nat_run r(false, false);
  ASSERT_TRUE(r.net.ok) << r.net.error;
  r.start({"VORN_LDN_BLOCK_DIRECT=0"}, {});
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] station: the hub server gave the other end's address")) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("host.log", "[ldn] node 1: game packets go by UDP through the hub server")) << r.log("host.log");
  plat_sleep_until_ns(plat_now_ns() + 5 * S);
  EXPECT_EQ(count_of(r.log("station.log"), "direct connection to the host up"), 0u);
  EXPECT_EQ(count_of(r.log("host.log"), "direct connection up"), 0u);
}

// 30 % of the direct datagrams lost in a router: the path goes quiet and comes back, game packets fall
// back to the relay meanwhile, and the link stays up.
TEST(DirectPathsNat, LossOnTheDirectPath) {
  nat_run r(false, false);
  ASSERT_TRUE(r.net.ok) << r.net.error;
  ASSERT_TRUE(r.net.rules(1, "table ip loss {\n chain lossy {\n  type filter hook forward priority 0;\n"
                             "  ip saddr != " + netns_nat::server_address() + " ip daddr != " + netns_nat::server_address() +
                             " meta l4proto udp numgen random mod 100 < 30 drop\n }\n}\n"))
      << r.net.error;
  r.start({}, {});
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] direct connection to the host up")) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] station: the direct connection went quiet (", 150)) << r.log("station.log");
  EXPECT_TRUE(r.wait_in("station.log", "[ldn] direct connection to the host back", 150)) << r.log("station.log");
  EXPECT_EQ(count_of(r.log("station.log"), "connection to the host ended"), 0u);
  EXPECT_EQ(count_of(r.log("host.log"), "left"), 0u);
}
