// Round trips and packet rates of one echo, measured the same way for every path: a guest socket, a
// plain UDP socket or a plain TCP connection only differ in how one packet goes out and how its echo
// comes back.
#pragma once
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "shell/plat.h"

// One packet out, its echo back (false: none came).
template <typename Send, typename Receive>
void echo_trips(benchmark::State &state, Send send_one, Receive receive_one) {
  std::vector<double> us;
  for (auto _ : state) {
    uint64_t t0 = plat_now_ns();
    send_one();
    if (!receive_one()) {
      state.SkipWithError("no echo");
      break;
    }
    us.push_back((double)(plat_now_ns() - t0) / 1000.0);
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Eight packets in flight: every echo that comes back sends the next one (a lost one is replaced once
// its receive times out); items are the echoes that came back.
template <typename Send, typename Receive>
void echo_rate(benchmark::State &state, Send send_one, Receive receive_one) {
  int64_t done = 0;
  for (int i = 0; i < 8; i++) send_one();
  for (auto _ : state) {
    if (receive_one()) done++;
    send_one();
  }
  for (int i = 0; i < 8 && receive_one(); i++) {
  }
  state.SetItemsProcessed(done);
}

// A plain UDP echo on port (every address) on a thread of its own; false when the port can't be bound.
inline bool plain_udp_echo_start(int port) {
  int u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (bind(u, (sockaddr *)&a, sizeof a) != 0) return false;
  std::thread([u] {
    char b[65536];
    sockaddr_in from;
    for (socklen_t fl = sizeof from;; fl = sizeof from) {
      ssize_t n = recvfrom(u, b, sizeof b, 0, (sockaddr *)&from, &fl);
      if (n > 0) sendto(u, b, (size_t)n, 0, (sockaddr *)&from, fl);
    }
  }).detach();
  return true;
}
