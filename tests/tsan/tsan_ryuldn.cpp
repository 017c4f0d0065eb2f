// Built with ThreadSanitizer: 16 clients over loopback initialize, create lobbies, scan, join each
// other's lobbies, route broadcasts and unicasts, reject and leave, some of them never reading, while
// housekeeping pings and drops on a clock that runs 50 times as fast; then Stop comes while they are
// still at it. The sanitizer must see no data race, and Stop must leave no session behind.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "net/ryuldn_internal.h"
#include "support/own_netns.h"

using namespace Network::RyuLdn;

// Drives a Server with random traffic and checks its status from outside. Each client thread loops
// over connections: a step sends one randomly chosen packet, then feeds whatever came back through
// a Framer. Lobby ids found in the replies go into the list guarded by s_lobbies_mu, and clients
// on other threads draw their join targets from it. Meanwhile main polls GetStatus, calls Stop,
// and only then sets the flag that ends the client loops.
static uint64_t real_ns() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}
static uint64_t s_base = real_ns();
uint64_t net_now() { return s_base + (real_ns() - s_base) * 50; }

static std::mutex s_lobbies_mu;
static std::vector<Id16> s_lobbies;  // lobby ids the clients have seen

static void client(uint16_t port, int n, std::atomic<bool> *stop) {
  // Seeding with the client number gives each client the same random sequence in every run; only
  // the thread timing differs.
  std::mt19937 rng(n);
  while (!stop->load()) {
    std::string error;
    Socket s = ConnectTcp("127.0.0.1", port, 2000, error);
    if (s < 0) return;
    // recv gives up after 20 ms, so a client that gets no reply goes on sending instead of
    // blocking and missing the stop flag.
    timeval tv = {0, 20000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool reads = n % 5 != 4;  // every fifth client joins, then neither reads nor sends: pinged, then dropped
    Framer framer;
    std::vector<Packet> got;
    uint8_t buf[65536];
    SendAll(s, Encode(PacketId::Initialize, InitializeMessage{}));
    if (!reads) {
      std::vector<uint8_t> c(ConnectSize);
      c[116] = 1;
      {
        // The inner block releases the mutex before SendAll, so a slow send can't hold up the
        // other clients. With no lobby seen yet, the id stays all zeros.
        std::lock_guard<std::mutex> hold(s_lobbies_mu);
        if (!s_lobbies.empty()) memcpy(c.data() + 144, s_lobbies[rng() % s_lobbies.size()].data(), 16);
      }
      SendAll(s, Encode(PacketId::Connect, c));
      // Up to 25 × 100 ms = 2.5 s, which is 125 s on the server's clock; the slices let a stop be
      // noticed within about 100 ms.
      for (int i = 0; i < 25 && !stop->load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      CloseSocket(s);
      continue;
    }
    for (int step = 0; step < 200 && !stop->load(); step++) {
      std::vector<uint8_t> out;
      switch (rng() % 8) {
        case 0: {
          std::vector<uint8_t> r(CreateAccessPointSize);
          r[116 + 18] = 8, r[116 + 20] = 1;
          out = Encode(PacketId::CreateAccessPoint, r);
          break;
        }
        case 1: {
          std::vector<uint8_t> c(ConnectSize);
          c[116] = 1;
          std::lock_guard<std::mutex> hold(s_lobbies_mu);
          if (!s_lobbies.empty()) memcpy(c.data() + 144, s_lobbies[rng() % s_lobbies.size()].data(), 16);
          out = Encode(PacketId::Connect, c);
          break;
        }
        case 2:
          out = Encode(PacketId::Scan, std::vector<uint8_t>(ScanFilterSize));
          break;
        case 3:
        case 4: {
          std::vector<uint8_t> data(rng() % 2000);
          uint32_t dest = rng() % 2 ? 0xFFFFFFFF : 0x0A720001 + rng() % 4;
          out = Encode(PacketId::ProxyData, ProxyDataHeader{{0, 1, dest, 2, 17}, (uint32_t)data.size()}, data);
          break;
        }
        case 5:
          out = Encode(PacketId::Disconnect, DisconnectMessage{0});
          break;
        case 6: {
          uint8_t r[8] = {(uint8_t)(rng() % 8), 0, 0, 0, 5, 0, 0, 0};
          out = Encode(PacketId::Reject, std::span<const uint8_t>(r, 8));
          break;
        }
        default:
          out = Encode(PacketId::SetAdvertiseData, std::vector<uint8_t>(rng() % 400, 'a'));
      }
      if (!SendAll(s, out)) break;
      if (!reads) continue;
      ssize_t r = recv(s, buf, sizeof buf, 0);
      if (r == 0) break;
      // Usually just the timeout. After a real socket error, the next failing SendAll ends this
      // connection.
      if (r < 0) continue;
      got.clear();
      if (!framer.Feed(std::span<const uint8_t>(buf, (size_t)r), got)) break;
      for (Packet &p : got) {
        // The id is bytes 16 to 31 of the payload, hence the minimum of 32.
        if ((p.type == PacketId::Connected || p.type == PacketId::ScanReply) && p.data.size() >= 32) {
          std::lock_guard<std::mutex> hold(s_lobbies_mu);
          Id16 id;
          memcpy(id.data(), p.data.data() + 16, 16);
          // Ids are never removed, so later joins can also aim at lobbies that have since closed.
          if (s_lobbies.size() < 64) s_lobbies.push_back(id);
        } else if (p.type == PacketId::Ping && p.data.size() == 2 && rng() % 2) {
          SendAll(s, Encode(PacketId::Ping, p.data));
        }
      }
    }
    CloseSocket(s);
  }
}

int main() {
  own_loopback_namespace();
  uint16_t port = (uint16_t)(31000 + getpid() % 2000);
  Server server;
  std::string error;
  if (!server.Start("127.0.0.1", port, error)) {
    fprintf(stderr, "FAILED: %s\n", error.c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; i++) clients.emplace_back(client, port, i, &stop);
  for (int i = 0; i < 40; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ServerStatus st = server.GetStatus();
    // With no lobbies the member count must be 0; with 3 it may reach 24.
    if (st.sessions > 64 || st.members > 8 * st.lobbies) {
      fprintf(stderr, "FAILED: status %llu sessions, %llu lobbies, %llu members\n", (unsigned long long)st.sessions,
              (unsigned long long)st.lobbies, (unsigned long long)st.members);
      return 1;
    }
  }
  server.Stop();  // while the clients are still at it
  // Taken before the clients are told to quit, so empty counts are the work of Stop and not of
  // clients hanging up.
  ServerStatus st = server.GetStatus();
  stop.store(true);
  // The clients hold a pointer to the local stop flag, so they must finish before main returns.
  for (auto &t : clients) t.join();
  if (st.running || st.sessions || st.lobbies) {
    fprintf(stderr, "FAILED: after Stop %d %llu %llu\n", st.running, (unsigned long long)st.sessions,
            (unsigned long long)st.lobbies);
    return 1;
  }
  printf("ok\n");
  return 0;
}
