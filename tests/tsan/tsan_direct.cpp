// Built with ThreadSanitizer: the receiving threads of both sides write a relayed link's direct-path
// fields (address answers, direct hellos and answers, the up, quiet and back rules) while game threads
// pick the path of every packet. The host side runs the host thread's calls on a thread of the test's;
// the station side runs its own datagram thread against a scripted hub server and other end on loopback
// that answer the direct hellos in bursts, so that the path comes up and goes quiet again and again.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/ldn_alone.h"
#include "net/ldn_internal.h"
#include "net/ldn_paths.h"
#include "net/vsock.h"
#include "support/own_netns.h"

namespace {

constexpr uint32_t RELAY = 5, LINK_ID = 0x1357, HOST_IP = 0xA9FE0101, STATION_IP = 0xA9FE0102;
const uint8_t TOKEN[8] = {1, 1, 2, 2, 3, 3, 4, 4}, PAIR[8] = {7, 7, 7, 7, 8, 8, 8, 8};

int udp_on(sockaddr_in *a) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  *a = {};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof *a;
  bind(s, (sockaddr *)a, sizeof *a);
  getsockname(s, (sockaddr *)a, &n);
  timeval tv = {0, 20000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return s;
}

std::string prefix(const uint8_t *token) {
  std::string p = "VRNR" + std::string(12, 0);
  wr32((uint8_t *)p.data() + 4, RELAY);
  memcpy(p.data() + 8, token, 8);
  return p;
}
std::string dgram(uint8_t kind, uint8_t flag, const std::string &rest) {
  std::string d = "VRND" + std::string(8, 0);
  wr32((uint8_t *)d.data() + 4, LINK_ID);
  d[8] = (char)kind, d[9] = (char)flag;
  return d + rest;
}
std::string vrnp(const sockaddr_in &peer) {
  std::string p = "VRNP" + std::string(4, 0) + std::string((const char *)TOKEN, 8);
  wr32((uint8_t *)p.data() + 4, RELAY);
  p += std::string((const char *)&peer.sin_addr, 4) + std::string((const char *)&peer.sin_port, 2) + std::string(2, 0);
  return p + std::string((const char *)PAIR, 8);
}

void relayed(ldn_link *link, uint32_t ip, const sockaddr_in &server) {
  link->active = 1;
  link->sock = -1;
  link->ip = ip;
  link->link_id = LINK_ID;
  link->relay_id = RELAY;
  memcpy(link->relay_token, TOKEN, 8);
  link->addr = server;
  direct_reset(link, true);
}

void game_threads(std::atomic<bool> *stop, uint32_t src, uint32_t dst, std::vector<std::thread> *out) {
  for (int i = 0; i < 3; i++)
    out->emplace_back([=] {
      uint8_t h[16] = {};
      wr32(h, src), wr32(h + 4, dst);
      h[10] = 0x13;
      while (!stop->load()) ldn_send(h, "packet", 6);
    });
}

// The host: a station's direct hellos with a changing flag, answers naming two addresses in turn.
int host_side() {
  sockaddr_in udp_a, srv_a, peer_a, peer2_a;
  int udp = udp_on(&udp_a), srv = udp_on(&srv_a), peer = udp_on(&peer_a), peer2 = udp_on(&peer2_a);
  state_store(ST_HOSTING, 0);
  L.my_ip = HOST_IP, L.net_ip = HOST_IP & 0xFFFFFF00u;
  L.host_udp = udp;
  relayed(&L.links[1], STATION_IP, srv_a);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  game_threads(&stop, HOST_IP, STATION_IP, &threads);
  threads.emplace_back([&] {
    static uint8_t d[DGRAM_RECV_MAX];
    for (int round = 0; !stop.load(); round++) {
      host_direct_tick(udp, net_now());
      std::string answer = vrnp(round % 40 < 20 ? peer_a : peer2_a);
      host_peer_answer((const uint8_t *)answer.data(), answer.size(), &srv_a);
      std::string hello = prefix(PAIR) + dgram(DK_HELLO, round % 7 < 4, std::string(8, 't'));
      host_direct_datagram(udp, (const uint8_t *)hello.data(), hello.size(), round % 40 < 20 ? &peer_a : &peer2_a);
      std::string relayed_hello = dgram(DK_HELLO, 0, std::string(8, 't'));
      host_game_datagram(udp, (const uint8_t *)relayed_hello.data(), relayed_hello.size(), &srv_a);
      sockaddr_in from;
      socklen_t fl = sizeof from;
      while (recvfrom(peer, d, sizeof d, MSG_DONTWAIT, (sockaddr *)&from, &fl) > 0) {
      }
      while (recvfrom(peer2, d, sizeof d, MSG_DONTWAIT, (sockaddr *)&from, &fl) > 0) {
      }
      while (recvfrom(srv, d, sizeof d, MSG_DONTWAIT, (sockaddr *)&from, &fl) > 0) {
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop.store(true);
  for (auto &t : threads) t.join();
  L.links[1].active = 0;
  L.host_udp = -1;
  close(udp), close(srv), close(peer), close(peer2);
  return 0;
}

// The station: its own datagram thread; the scripted server answers queries and relays hello answers,
// the scripted other end answers direct hellos for 1.5 s out of every 5 s (quiet and back again).
int station_side() {
  sockaddr_in srv_a, peer_a;
  int srv = udp_on(&srv_a), peer = udp_on(&peer_a);
  state_store(ST_CONNECTED, 0);
  L.my_ip = STATION_IP, L.net_ip = HOST_IP & 0xFFFFFF00u;
  relayed(&L.uplink, HOST_IP, srv_a);
  station_udp_open();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  game_threads(&stop, STATION_IP, HOST_IP, &threads);
  threads.emplace_back([&] {
    static uint8_t d[DGRAM_RECV_MAX];
    while (!stop.load()) {
      sockaddr_in from;
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(srv, d, sizeof d, 0, (sockaddr *)&from, &fl);
      if (n == 32 && memcmp(d + 16, "VRNQ", 4) == 0) {
        std::string a = vrnp(peer_a);
        sendto(srv, a.data(), a.size(), 0, (sockaddr *)&from, fl);
      } else if (n >= 28 && d[16 + 8] == DK_HELLO) {
        std::string a = dgram(DK_ANSWER, 0, std::string((const char *)d + 28, (size_t)n - 28));
        sendto(srv, a.data(), a.size(), 0, (sockaddr *)&from, fl);
      }
    }
  });
  threads.emplace_back([&] {
    static uint8_t d[DGRAM_RECV_MAX];
    auto start = std::chrono::steady_clock::now();
    while (!stop.load()) {
      sockaddr_in from;
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(peer, d, sizeof d, 0, (sockaddr *)&from, &fl);
      if (n < 28 || d[16 + 8] != DK_HELLO) continue;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (ms % 5000 > 1500) continue;
      std::string a = prefix(PAIR) + dgram(DK_ANSWER, 0, std::string((const char *)d + 28, (size_t)n - 28));
      sendto(peer, a.data(), a.size(), 0, (sockaddr *)&from, fl);
      std::string g = prefix(PAIR) + dgram(DK_GAME, 0, std::string(16, 0) + "x");
      sendto(peer, g.data(), g.size(), 0, (sockaddr *)&from, fl);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(6));
  stop.store(true);
  for (auto &t : threads) t.join();
  station_udp_close();
  close(srv), close(peer);
  return 0;
}

}  // namespace

int main() {
  own_loopback_namespace();
  g_alone.quiet = 1;
  g_alone.direct = 1;
  setenv("VORN_LDN_RTT", "1", 1);
  if (int r = host_side()) return r;
  if (int r = station_side()) return 10 + r;
  printf("direct paths: done\n");
  return 0;
}
