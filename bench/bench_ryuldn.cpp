// The local RyuLDN server's routing beside a plain loopback TCP fan-out relay of our own: eight lobbies
// of eight clients, each client sending a 1 KB broadcast 60 times a second; the p99 latency from send to
// every member's receipt (the sender included, as both route), and the CPU time the server process
// spent per second of traffic. Each server runs in a child process of its own, in a network namespace
// of the benchmark's own when it may make one.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "net/ryuldn_server.h"
#include "support/own_netns.h"

using namespace Network::RyuLdn;

namespace {

// Sixty-four clients at 60 packets a second make 3,840 sends a second. Over k_seconds that is
// 19,200 sends, and 153,600 receipts when all eight members of a lobby get each one.
constexpr int k_lobbies = 8, k_members = 8, k_clients = k_lobbies * k_members, k_rate = 60;
constexpr double k_seconds = 5;

uint64_t now_ns() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system time of the process so far, in seconds: 150 and 50 ticks at 100 a second give
// 2.0. A stat file that can't be opened gives 0.
double cpu_seconds(pid_t pid) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
  // counted from the last ')'. Eleven are skipped before utime and stime.
  const char *p = strrchr(text, ')');
  unsigned long utime = 0, stime = 0;
  if (p) sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// ---- The plain relay: the same framing, groups of eight connections in accept order ----
[[noreturn]] void plain_relay(uint16_t port) {
  std::string error;
  Socket l = ListenTcp("127.0.0.1", port, error);
  std::vector<Socket> peers;
  std::vector<std::mutex> locks(k_clients);
  std::vector<std::thread> readers;
  // All connections are accepted before any reader starts, because the readers hold references
  // into peers, which growth would invalidate.
  while ((int)peers.size() < k_clients) {
    uint32_t a;
    Socket s = AcceptTcp(l, a);
    if (s >= 0) peers.push_back(s);
  }
  for (int i = 0; i < k_clients; i++)
    readers.emplace_back([&, i] {
      // The first index of the sender's group: client 13 gives 13 / 8 * 8 = 8, so its packets go
      // to 8 through 15.
      int group = i / k_members * k_members;
      ReadMessages(
          peers[(size_t)i],
          [&](Packet &p) {
            std::vector<uint8_t> out = Encode(p.type, p.data);
            for (int k = group; k < group + k_members; k++) {
              // Eight readers may send to the same member at once; the lock per recipient keeps
              // each frame whole on its stream.
              std::lock_guard<std::mutex> hold(locks[(size_t)k]);
              SendAll(peers[(size_t)k], out);
            }
          },
          nullptr);
    });
  // The readers use this function's locals, so it must not return; routing ends the process with
  // SIGKILL.
  for (;;) pause();
}

[[noreturn]] void ryu_server(uint16_t port) {
  Server server;
  std::string error;
  if (!server.Start("127.0.0.1", port, error)) _exit(1);
  for (;;) pause();
}

Socket dial(uint16_t port) {
  std::string error;
  // The child has only just been forked and may not be listening yet, so a failed connection is
  // tried again after 10 ms. After 200 failures the caller gets -1.
  for (int i = 0; i < 200; i++) {
    Socket s = ConnectTcp("127.0.0.1", port, 1000, error);
    if (s >= 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Reads packets until one of the type comes; its payload.
std::vector<uint8_t> await(Socket s, Framer &f, std::vector<Packet> &pending, PacketId type) {
  uint8_t buf[65536];
  for (;;) {
    // The match and everything before it are dropped, while later packets stay in pending for the
    // next call. An empty result means a closed or failed connection, or a packet without payload.
    for (size_t i = 0; i < pending.size(); i++)
      if (pending[i].type == type) {
        std::vector<uint8_t> d = pending[i].data;
        pending.erase(pending.begin(), pending.begin() + (ptrdiff_t)i + 1);
        return d;
      }
    pending.clear();
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) return {};
    f.Feed(std::span<const uint8_t>(buf, (size_t)n), pending);
  }
}

// Eight lobbies of eight on the RyuLDN server: hosts create, members connect by the lobby's id.
bool join_lobbies(const std::vector<Socket> &c) {
  std::vector<uint8_t> create(CreateAccessPointSize);
  create[116 + 18] = 8, create[116 + 20] = 1;
  for (int g = 0; g < k_lobbies; g++) {
    std::vector<Socket> members(c.begin() + g * k_members, c.begin() + (g + 1) * k_members);
    Framer f;
    std::vector<Packet> pending;
    SendAll(members[0], Encode(PacketId::Initialize, InitializeMessage{}));
    await(members[0], f, pending, PacketId::Initialize);
    SendAll(members[0], Encode(PacketId::CreateAccessPoint, create));
    std::vector<uint8_t> info = await(members[0], f, pending, PacketId::Connected);
    if (info.size() < 32) return false;
    std::vector<uint8_t> connect(ConnectSize);
    connect[116] = 1;
    // Bytes 16 to 31 of the host's Connected payload go into every member's request, which is why
    // a shorter payload is refused above.
    memcpy(connect.data() + 144, info.data() + 16, 16);
    for (int m = 1; m < k_members; m++) {
      Framer fm;
      std::vector<Packet> pm;
      SendAll(members[(size_t)m], Encode(PacketId::Initialize, InitializeMessage{}));
      await(members[(size_t)m], fm, pm, PacketId::Initialize);
      SendAll(members[(size_t)m], Encode(PacketId::Connect, connect));
      if (await(members[(size_t)m], fm, pm, PacketId::Connected).empty()) return false;
    }
  }
  // Gives the joins' last packets time to arrive before the drain, so the receiver's new framers
  // don't start on leftovers.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (Socket s : c) {  // what the joins left queued
    uint8_t buf[65536];
    while (recv(s, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
  return true;
}

void routing(benchmark::State &state, bool ryu) {
  uint16_t port = (uint16_t)(33000 + getpid() % 2000 + (ryu ? 0 : 1));
  pid_t child = fork();
  if (child == 0) {
    // Neither server function returns, so the child can't run on into the client code below.
    if (ryu) ryu_server(port);
    plain_relay(port);
  }
  std::vector<Socket> c;
  for (int i = 0; i < k_clients; i++) c.push_back(dial(port));
  if (std::count(c.begin(), c.end(), -1) || (ryu && !join_lobbies(c))) {
    state.SkipWithError("the clients could not connect");
    kill(child, SIGKILL), waitpid(child, nullptr, 0);
    return;
  }
  for (auto _ : state) {
    std::vector<double> lat;
    // Room for every expected receipt, so that the receiver doesn't stop to reallocate while it
    // measures.
    lat.reserve((size_t)(k_clients * k_rate * k_seconds * k_members));
    std::atomic<bool> done{false};
    std::thread receiver([&] {
      int ep = epoll_create1(0);
      std::vector<Framer> framers(k_clients);
      for (int i = 0; i < k_clients; i++) {
        epoll_event e = {EPOLLIN, {.u32 = (uint32_t)i}};
        epoll_ctl(ep, EPOLL_CTL_ADD, c[(size_t)i], &e);
      }
      uint8_t buf[65536];
      std::vector<Packet> got;
      while (!done.load()) {
        epoll_event ev[64];
        // The timeout lets the loop notice done even when no packet comes.
        int n = epoll_wait(ep, ev, 64, 100);
        for (int k = 0; k < n; k++) {
          uint32_t i = ev[k].data.u32;
          // One read per event is enough: epoll is level-triggered here and reports a socket again
          // while data remains.
          ssize_t r = recv(c[i], buf, sizeof buf, MSG_DONTWAIT);
          if (r <= 0) continue;
          got.clear();
          framers[i].Feed(std::span<const uint8_t>(buf, (size_t)r), got);
          uint64_t t = now_ns();
          // The payload's data begins after a 20-byte header, so its first eight bytes, the send
          // time, lie at 20 to 27.
          for (Packet &p : got)
            if (p.type == PacketId::ProxyData && p.data.size() >= 28) lat.push_back((double)(t - Get64(p.data.data() + 20)) / 1000.0);
        }
      }
      close(ep);
    });
    std::vector<uint8_t> data(1024);
    double cpu0 = cpu_seconds(child);
    uint64_t start = now_ns(), interval = 1000000000ull / (k_clients * k_rate);
    uint64_t count = (uint64_t)(k_seconds * k_clients * k_rate);
    for (uint64_t i = 0; i < count; i++) {
      // Due times count from start (260,416 ns apart), not from the previous send, so oversleeping
      // doesn't add up; late sends catch up at once.
      uint64_t due = start + i * interval;
      while (now_ns() < due) std::this_thread::sleep_for(std::chrono::microseconds(50));
      // Stamped at the actual send, so the sender's own lateness isn't counted as latency.
      Put64(data.data(), now_ns());
      SendAll(c[i % k_clients], Encode(PacketId::ProxyData, ProxyDataHeader{{0, 1, 0xFFFFFFFF, 2, 17}, 1024}, data));
    }
    // Waits for the last packets to be routed; the server's CPU time in this wait counts too.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double cpu = cpu_seconds(child) - cpu0;
    done.store(true);
    // lat belongs to the receiver until this join; only then may it be sorted.
    receiver.join();
    std::sort(lat.begin(), lat.end());
    if (lat.empty()) {
      state.SkipWithError("nothing was routed");
      break;
    }
    state.counters["p50_us"] = lat[lat.size() / 2];
    state.counters["p99_us"] = lat[lat.size() * 99 / 100];
    // 1.0 when every send reached all eight members of its lobby, the sender included.
    state.counters["delivered"] = (double)lat.size() / (double)(count * k_members);
    state.counters["cpu_ms_per_s"] = cpu * 1000.0 / k_seconds;
  }
  for (Socket s : c) CloseSocket(s);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void BM_RyuServerRouting(benchmark::State &state) { routing(state, true); }
void BM_PlainRelayRouting(benchmark::State &state) { routing(state, false); }
// One iteration is already the whole run of traffic, and each iteration would overwrite the
// counters.
BENCHMARK(BM_RyuServerRouting)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRelayRouting)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  // Comes before any socket or fork, so the clients and the server children share the same
  // loopback.
  own_loopback_namespace();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
