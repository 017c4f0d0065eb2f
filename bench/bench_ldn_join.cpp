// Joining and the auxiliary channel beside plain TCP over the same bridge of namespaces (needs root):
// an auxiliary message from node 1 until six other stations have it, through a hosting copy's fan-out
// and through a plain frame relay of our own; and a Connect to a LAN host beside a plain TCP connect with
// one framed request and reply.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <vector>

#include "ldn_bench.h"
#include "net/ldn_fixture.h"

namespace {

netns_bridge *g_net;
sockaddr_in g_host, g_relay, g_echo;

int dial(const sockaddr_in &a) {
  int s = connect_to(&a, 3000);
  timeval tv = {10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

// Seven peers joined to the host (nodes 1..7) or to the relay; the first sends, the others receive.
std::vector<int> peers(const sockaddr_in &to, bool join) {
  std::vector<int> s;
  for (int i = 0; i < 7; i++) {
    int c = dial(to);
    if (join) {
      std::string h = hello(0, 1);
      peer_send(c, LINK_HELLO, h.data(), 52);
      std::string f;
      peer_frame(c, &f);  // joined
      for (int k = 0; k < i; k++) {
        std::string g;
        peer_frame(s[(size_t)k], &g);  // the others hear of the new node
      }
    }
    s.push_back(c);
  }
  return s;
}

void fanout(benchmark::State &state, const sockaddr_in &to, bool join) {
  std::vector<int> s = peers(to, join);
  std::vector<double> lat;
  std::string msg = "\xE5" + std::string(31, 'x'), f;
  for (auto _ : state) {
    uint64_t t0 = plat_now_ns();
    peer_send(s[0], LINK_AUX, msg.data(), (uint32_t)msg.size());
    // A network update may come first: the bench's own station leaving before the peers joined reaches
    // the host whenever its link thread runs, and every station is told of it.
    for (int i = 1; i < 7; i++) {
      int type;
      while ((type = peer_frame(s[(size_t)i], &f)) == LINK_INFO) {
      }
      if (type != LINK_AUX) state.SkipWithError("a station did not get the message");
    }
    lat.push_back((double)(plat_now_ns() - t0) / 1000.0);
  }
  for (int c : s) close(c);
  std::sort(lat.begin(), lat.end());
  state.counters["p50_us"] = lat[lat.size() / 2];
  state.counters["p99_us"] = lat[lat.size() * 99 / 100];
}

void BM_AuxFanoutHost(benchmark::State &state) { fanout(state, g_host, true); }
void BM_AuxFanoutPlainRelay(benchmark::State &state) { fanout(state, g_relay, false); }
BENCHMARK(BM_AuxFanoutHost)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuxFanoutPlainRelay)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ConnectLan(benchmark::State &state) { timed_connects(state); }
void BM_PlainConnectAndRequest(benchmark::State &state) {
  std::string info(INFO_SIZE, 0), f;
  for (auto _ : state) {
    int s = dial(g_echo);
    peer_send(s, LINK_HELLO, info.data(), 52);
    peer_frame(s, &f);
    state.PauseTiming();
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectLan)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainConnectAndRequest)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The plain relay: seven connections; frames from the first go to the other six.
int relay_copy(int port, const std::string &dir) {
  int l = listen_tcp(port, false), one = 1;
  if (l < 0) return 1;
  mark(dir, "relay_up");
  for (;;) {
    int c[7];
    for (int &s : c) {
      s = accept(l, nullptr, nullptr);
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::string f;
    int type;
    while ((type = peer_frame(c[0], &f)) >= 0)
      for (int i = 1; i < 7; i++) peer_send(c[i], (uint8_t)type, f.data(), (uint32_t)f.size());
    for (int s : c) close(s);
  }
}

// The plain request server: one frame in, one 1,160-byte frame back, per connection.
int echo_copy(int port, const std::string &dir) {
  int l = listen_tcp(port, false), one = 1;
  if (l < 0) return 1;
  mark(dir, "echo_up");
  std::string answer(JOINED_SIZE, 0), f;
  for (;;) {
    int s = accept(l, nullptr, nullptr);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (peer_frame(s, &f) >= 0) peer_send(s, LINK_JOINED, answer.data(), (uint32_t)answer.size());
    close(s);
  }
}

}  // namespace

int main(int argc, char **argv) {
  netns_bridge net(2);
  if (!net.ok) {
    fprintf(stderr, "bench_ldn_join: %s\n", net.error.c_str());
    return 1;
  }
  g_net = &net;
  temp_dir dir;
  copy_proc host = host_copy(net, 0, dir / "host", dir / "up");
  std::string d = dir.path;
  copy_proc relay = copy_start(dir / "relay", [&](int) { return net.enter(0) ? relay_copy(39600, d) : 99; });
  copy_proc echo = copy_start(dir / "echo", [&](int) { return net.enter(0) ? echo_copy(39601, d) : 99; });
  if (!wait_mark(d, "relay_up") || !wait_mark(d, "echo_up") || !net.enter(1)) return 1;
  g_host = bridge_sockaddr(0, 39500), g_relay = bridge_sockaddr(0, 39600), g_echo = bridge_sockaddr(0, 39601);
  guest_window();
  net_settings(39500, "");
  if (station_join(1) != 0) return 1;
  call(ldn_disconnect);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (copy_proc *c : {&relay, &echo}) kill(c->pid, SIGKILL), copy_finish(*c, 5);
  copy_finish(host);
  return 0;
}
