// The game's sockets beside plain sockets over the same bridge of namespaces (needs root): round trips of
// 1 KB UDP game packets from a station's guest socket to a hosting copy's guest echo and back, by
// datagram and by the link, and the packet rate with eight in flight, beside a plain UDP echo and a plain
// TCP echo of the same size; and 64-byte reads from a virtual TCP socket holding 4 MiB beside one
// holding 4 KiB.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "bench_trips.h"
#include "net/ldn.h"
#include "net/vsock_fixture.h"

namespace {

constexpr int PACKET = 1024;
std::string g_dir;
uint32_t g_host_ip;
sockaddr_in g_udp_echo, g_tcp_echo;

// ---- Round trips ----

// The station's guest socket to the host's guest echo: by datagram or by the link, whichever is up.
template <typename Measure>
void guest_echo(benchmark::State &state, Measure measure) {
  int s = udp_on(5001, 0, 200000);
  uint32_t to = sa(g_host_ip, 5000, 2);
  measure(state, [&] { do_send(s, BUF, PACKET, to, 16); }, [&] { return do_recv(s, BUF + 0x1000, 0x1000, 0, 0, 0) == PACKET; });
  x_close(s);
}

int plain_udp() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv = {0, 200000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

template <typename Measure>
void plain_udp_echo(benchmark::State &state, Measure measure) {
  int s = plain_udp();
  char b[PACKET] = {}, r[4096];
  measure(state, [&] { sendto(s, b, PACKET, 0, (sockaddr *)&g_udp_echo, sizeof g_udp_echo); },
          [&] { return recv(s, r, sizeof r, 0) == PACKET; });
  close(s);
}

bool read_n(int s, char *b, int n) {
  for (int got = 0; got < n;) {
    ssize_t r = recv(s, b + got, (size_t)(n - got), 0);
    if (r <= 0) return false;
    got += (int)r;
  }
  return true;
}

template <typename Measure>
void plain_tcp_echo(benchmark::State &state, Measure measure) {
  int s = connect_to(&g_tcp_echo, 3000), one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char b[PACKET] = {}, r[PACKET];
  measure(state, [&] { send(s, b, PACKET, MSG_NOSIGNAL); }, [&] { return read_n(s, r, PACKET); });
  close(s);
}

struct trips_fn {
  template <typename S, typename R>
  void operator()(benchmark::State &state, S s, R r) const { echo_trips(state, s, r); }
};
struct rate_fn {
  template <typename S, typename R>
  void operator()(benchmark::State &state, S s, R r) const { echo_rate(state, s, r); }
};

void BM_RoundTripDatagram(benchmark::State &state) { guest_echo(state, trips_fn{}); }
void BM_RateDatagram(benchmark::State &state) { guest_echo(state, rate_fn{}); }
void BM_RoundTripPlainUdp(benchmark::State &state) { plain_udp_echo(state, trips_fn{}); }
void BM_RatePlainUdp(benchmark::State &state) { plain_udp_echo(state, rate_fn{}); }
void BM_RoundTripPlainTcp(benchmark::State &state) { plain_tcp_echo(state, trips_fn{}); }
void BM_RatePlainTcp(benchmark::State &state) { plain_tcp_echo(state, rate_fn{}); }

// By the link: the station closes its datagram socket and the host forgets the datagram path.
bool g_link_only;
void link_only() {
  if (g_link_only) return;
  station_udp_close();
  mark(g_dir, "link_only");
  wait_mark(g_dir, "link_only_done");
  g_link_only = true;
}
void BM_RoundTripLink(benchmark::State &state) {
  link_only();
  guest_echo(state, trips_fn{});
}
void BM_RateLink(benchmark::State &state) {
  link_only();
  guest_echo(state, rate_fn{});
}

BENCHMARK(BM_RoundTripPlainUdp)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripPlainTcp)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripDatagram)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatePlainUdp)->Iterations(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatePlainTcp)->Iterations(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RateDatagram)->Iterations(50000)->Unit(benchmark::kMicrosecond);
// After these the station has no datagram path: they come last.
BENCHMARK(BM_RoundTripLink)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RateLink)->Iterations(50000)->Unit(benchmark::kMicrosecond);

// ---- Stream reads ----
// A connection to the own node whose receiving side holds `held` bytes before every read.
void stream_reads(benchmark::State &state, uint32_t held) {
  int l = x_socket(2, 1, 0), c = x_socket(2, 1, 0);
  x_bind(l, sa(0, (uint16_t)(7000 + held % 1000)), 16);
  x_listen(l, 1);
  x_connect(c, sa(ldn_own_ip(), (uint16_t)(7000 + held % 1000)), 16);
  int a = x_accept(l, 0, 0);
  constexpr uint32_t REFILL = 64 * 1024;
  do_send(c, BIG, held, 0, 0);
  uint32_t read = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(do_recv(a, BUF, 64, 0, 0, 0));
    if ((read += 64) >= (held < REFILL ? held : REFILL)) {
      state.PauseTiming();
      do_send(c, BIG, read, 0, 0);
      read = 0;
      state.ResumeTiming();
    }
  }
  for (int s : {a, c, l}) x_close(s);
}
void BM_Read64From4MiB(benchmark::State &state) { stream_reads(state, 4u << 20); }
void BM_Read64From4KiB(benchmark::State &state) { stream_reads(state, 4096); }
BENCHMARK(BM_Read64From4KiB)->Iterations(2000000);
BENCHMARK(BM_Read64From4MiB)->Iterations(2000000);

// ---- The hosting copy and the plain echoes ----
int host_echo(const std::string &dir, int stop) {
  map_guest();
  net_settings(39500);
  if (host_up(8, 1) != 0) return 1;
  int u = udp_on(5000, 0, 100000);
  mark(dir, "host_up");
  const std::string link_only = dir + "/link_only", link_only_done = dir + "/link_only_done";
  for (;;) {
    int n = do_recv(u, BUF, 0x10000, 0, SA + 0x80, len_word(16));
    if (n > 0) {
      do_send(u, BUF, (uint32_t)n, SA + 0x80, 16);
      continue;
    }
    // The station sends nothing while it waits for one of these: the receive has timed out by then.
    if (access(link_only.c_str(), F_OK) == 0 && access(link_only_done.c_str(), F_OK) != 0) {
      for (ldn_link &link : L.links) __atomic_store_n(&link.udp_ok, 0, __ATOMIC_RELAXED);
      mark(dir, "link_only_done");
    }
    pollfd p = {stop, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) break;
  }
  call(ldn_destroy);
  return 0;
}

int plain_echoes(const std::string &dir) {
  int l = listen_tcp(39602, false);
  if (l < 0 || !plain_udp_echo_start(39601)) return 1;
  mark(dir, "echo_up");
  for (;;) {
    int s = accept(l, nullptr, nullptr), one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([s] {
      char b[65536];
      for (ssize_t n; (n = recv(s, b, sizeof b, 0)) > 0;) send(s, b, (size_t)n, MSG_NOSIGNAL);
      close(s);
    }).detach();
  }
}

}  // namespace

int main(int argc, char **argv) {
  netns_bridge net(2);
  if (!net.ok) {
    fprintf(stderr, "bench_vsock: %s\n", net.error.c_str());
    return 1;
  }
  temp_dir dir;
  g_dir = dir.path;
  std::string d = dir.path;
  copy_proc host = copy_start(dir / "host", [&](int stop) { return net.enter(0) ? host_echo(d, stop) : 99; });
  copy_proc echo = copy_start(dir / "echo", [&](int) { return net.enter(0) ? plain_echoes(d) : 99; });
  if (!wait_mark(d, "host_up") || !wait_mark(d, "echo_up") || !net.enter(1)) return 1;
  g_udp_echo = bridge_sockaddr(0, 39601), g_tcp_echo = bridge_sockaddr(0, 39602);
  map_guest();
  net_settings(39500, "");
  if (station_join(1) != 0) return 1;
  g_host_ip = (ldn_own_ip() & 0xFFFFFF00u) | 1;
  if (!wait_until([] { return __atomic_load_n(&L.uplink.udp_ok, __ATOMIC_RELAXED) == 1; })) return 1;
  for (uint32_t i = 0; i < (4u << 20); i++) g_guest_base[BIG + i] = (uint8_t)i;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  kill(echo.pid, SIGKILL), copy_finish(echo, 5);
  copy_finish(host);
  return 0;
}
