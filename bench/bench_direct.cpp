// Direct paths beside plain sockets across the same two address-translating routers (needs root and
// nftables): round trips of 1 KB UDP game packets from a station's guest socket to the host's guest echo
// and back by the direct path and by the hub server's relay, beside a plain UDP echo across the routers
// (the host's router forwards its port) and the same echo through a plain UDP forwarder of our own in
// the hub server's namespace.
#include <benchmark/benchmark.h>
#include <poll.h>

#include "bench_trips.h"
#include "net/hub_fixture.h"
#include "net/ldn.h"
#include "net/ldn_paths.h"
#include "net/vsock_fixture.h"

namespace {

constexpr int PACKET = 1024, ECHO_PORT = 39601, FORWARD_PORT = 39800, BENCH_HUB_PORT = 39510;
std::string g_dir;
uint32_t g_host_ip;
sockaddr_in g_echo, g_forwarder;

sockaddr_in address(const std::string &ip, int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

void guest_trips(benchmark::State &state) {
  int s = udp_on(5001, 0, 200000);
  uint32_t to = sa(g_host_ip, 5000, 2);
  echo_trips(state, [&] { do_send(s, BUF, PACKET, to, 16); }, [&] { return do_recv(s, BUF + 0x1000, 0x1000, 0, 0, 0) == PACKET; });
  x_close(s);
}

void plain_trips(benchmark::State &state, const sockaddr_in &to) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv = {0, 200000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b[PACKET] = {}, r[4096];
  echo_trips(state, [&] { sendto(s, b, PACKET, 0, (const sockaddr *)&to, sizeof to); },
             [&] { return recv(s, r, sizeof r, 0) == PACKET; });
  close(s);
}

void BM_RoundTripDirect(benchmark::State &state) {
  if (!direct_up_of(&L.uplink)) state.SkipWithError("the direct path is not up");
  guest_trips(state);
}
void BM_RoundTripPlainEcho(benchmark::State &state) { plain_trips(state, g_echo); }
void BM_RoundTripForwardedEcho(benchmark::State &state) { plain_trips(state, g_forwarder); }

// By the relay: the station stops its direct path and waits until the host has given up on it too.
bool g_relay_only;
void BM_RoundTripRelay(benchmark::State &state) {
  if (!g_relay_only) {
    __atomic_store_n(&L.uplink.direct_on, 0, __ATOMIC_RELAXED);
    set_direct_up(&L.uplink, 0);
    if (!wait_until([] { return read_file(g_dir + "/host").find("the direct connection went quiet") != std::string::npos; }))
      state.SkipWithError("the host kept its direct path");
    g_relay_only = true;
  }
  guest_trips(state);
}

BENCHMARK(BM_RoundTripPlainEcho)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripDirect)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripForwardedEcho)->Iterations(5000)->Unit(benchmark::kMicrosecond);
// After this one the station has no direct path: it comes last.
BENCHMARK(BM_RoundTripRelay)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void settings(int port, const std::string &server) {
  Config c = config_defaults();
  c.Port = port;
  snprintf(c.Server, sizeof c.Server, "%s", server.c_str());
  snprintf(c.Key, sizeof c.Key, "bench");
  c.Direct = 1;
  config_store_loaded(&c);
}

// The host behind router 0: the guest echo on port 5000 and a plain UDP echo on ECHO_PORT.
int host_echoes(const std::string &dir, const std::string &server, int stop) {
  if (!plain_udp_echo_start(ECHO_PORT)) return 1;
  map_guest();
  settings(39500, server);
  if (host_up(8, 1) != 0) return 2;
  int g = udp_on(5000, 0, 100000);
  mark(dir, "host_up");
  for (pollfd p = {stop, POLLIN, 0}; poll(&p, 1, 0) == 0;) {
    int n = do_recv(g, BUF, 0x10000, 0, SA + 0x80, len_word(16));
    if (n > 0) do_send(g, BUF, (uint32_t)n, SA + 0x80, 16);
  }
  call(ldn_destroy);
  return 0;
}

// A plain forwarder in the hub server's namespace: what a client sends goes on to the echo, what comes
// back from the echo goes to the last client.
int forwarder(const std::string &dir, const sockaddr_in &target) {
  int u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(FORWARD_PORT);
  if (bind(u, (sockaddr *)&a, sizeof a) != 0) return 1;
  mark(dir, "forwarder_up");
  char b[65536];
  sockaddr_in from, client = {};
  for (socklen_t fl = sizeof from;; fl = sizeof from) {
    ssize_t n = recvfrom(u, b, sizeof b, 0, (sockaddr *)&from, &fl);
    if (n <= 0) continue;
    bool from_target = from.sin_addr.s_addr == target.sin_addr.s_addr && from.sin_port == target.sin_port;
    if (!from_target) client = from;
    const sockaddr_in &to = from_target ? client : target;
    sendto(u, b, (size_t)n, 0, (const sockaddr *)&to, sizeof to);
  }
}

}  // namespace

int main(int argc, char **argv) {
  netns_nat net;
  // The host's router forwards the plain echo's port to it.
  if (!net.ok || !net.rules(0, "table ip forward_echo {\n chain pre {\n  type nat hook prerouting priority -100;\n"
                               "  iifname \"eth0\" udp dport " + std::to_string(ECHO_PORT) +
                               " dnat to 192.168.1.2\n }\n}\n")) {
    fprintf(stderr, "bench_direct: %s\n", net.error.c_str());
    return 1;
  }
  temp_dir dir;
  g_dir = dir.path;
  std::string d = dir.path, server = netns_nat::server_address() + ":" + std::to_string(BENCH_HUB_PORT);
  test_hub hub = hub_start(BENCH_HUB_PORT, dir / "hub", {"--bind", netns_nat::server_address()}, [&] { return net.enter(-1); });
  g_echo = address(netns_nat::router_address(0), ECHO_PORT);
  g_forwarder = address(netns_nat::server_address(), FORWARD_PORT);
  sockaddr_in target = g_echo;
  copy_proc fwd = copy_start(dir / "forwarder", [&](int) { return net.enter(-1) ? forwarder(d, target) : 99; });
  copy_proc host = copy_start(dir / "host", [&](int stop) { return net.enter(0) ? host_echoes(d, server, stop) : 99; });
  if (!wait_mark(d, "host_up") || !wait_mark(d, "forwarder_up") || !net.enter(1)) return 1;
  if (!wait_until([&] { return read_file(dir / "host").find("hub listed on the hub server") != std::string::npos; })) return 1;
  map_guest();
  settings(39501, server);
  if (station_join(1) != 0) return 1;
  g_host_ip = (ldn_own_ip() & 0xFFFFFF00u) | 1;
  if (!wait_until([] { return direct_up_of(&L.uplink) == 1 && udp_ok_of(&L.uplink) == 1; })) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  call(ldn_disconnect);
  kill(fwd.pid, SIGKILL), copy_finish(fwd, 5);
  copy_finish(host);
  hub_kill(hub);
  return 0;
}
