// The lossy relay: one thread with poll over the UDP sockets, the listener and the stop pipe, and two
// pump threads per TCP connection.
#include "net/relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

uint64_t now_ms() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int bound(int type, int port) {
  int s = socket(AF_INET, type, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (type == SOCK_DGRAM) {
    // Room for bursts while the relay waits for a core on a loaded machine: the loss is the relay's
    // seeded one, not the kernel's (root may go past the system's limit).
    int size = 4 << 20;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  if (bind(s, (sockaddr *)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void pump(int from, int to) {
  char b[65536];
  for (ssize_t n; (n = recv(from, b, sizeof b, 0)) > 0;) {
    for (ssize_t off = 0; off < n;) {
      ssize_t w = send(to, b + off, (size_t)(n - off), MSG_NOSIGNAL);
      if (w <= 0) break;
      off += w;
    }
  }
  shutdown(to, SHUT_RDWR);
  shutdown(from, SHUT_RDWR);
}

struct held {
  uint64_t due;
  bool to_host;
  std::string bytes;
};

}  // namespace

int relay_run(const relay_settings &s, int stop_fd) {
  sockaddr_in host = {};
  host.sin_family = AF_INET;
  host.sin_port = htons((uint16_t)s.upstream_port);
  inet_pton(AF_INET, s.upstream.c_str(), &host.sin_addr);
  int listener = bound(SOCK_STREAM, s.port), down = bound(SOCK_DGRAM, s.port), up = bound(SOCK_DGRAM, 0);
  if (listener < 0 || down < 0 || up < 0 || listen(listener, 8) != 0) return 2;
  std::mt19937 rng(s.seed);
  std::vector<held> queue;
  sockaddr_in station = {};
  bool know_station = false;
  unsigned forwarded = 0, dropped = 0, written_forwarded = ~0u, written_dropped = ~0u;
  uint64_t written_ms = 0;
  // The counts file follows the counts within 20 ms (and at the end), not a file write per datagram.
  auto count = [&](bool now) {
    if (forwarded == written_forwarded && dropped == written_dropped) return;
    if (!now && now_ms() < written_ms + 20) return;
    FILE *f = fopen(s.counts_file.c_str(), "w");
    if (f) fprintf(f, "%u %u\n", forwarded, dropped), fclose(f);
    written_forwarded = forwarded, written_dropped = dropped, written_ms = now_ms();
  };
  for (;;) {
    uint64_t t = now_ms();
    for (size_t i = 0; i < queue.size();) {
      if (queue[i].due > t) {
        i++;
        continue;
      }
      const held &h = queue[i];
      if (h.to_host) sendto(up, h.bytes.data(), h.bytes.size(), 0, (sockaddr *)&host, sizeof host);
      else if (know_station) sendto(down, h.bytes.data(), h.bytes.size(), 0, (sockaddr *)&station, sizeof station);
      queue.erase(queue.begin() + (long)i);
    }
    pollfd p[4] = {{stop_fd, POLLIN, 0}, {listener, POLLIN, 0}, {down, POLLIN, 0}, {up, POLLIN, 0}};
    if (poll(p, 4, 2) < 0) continue;
    if (p[0].revents) break;
    if (p[1].revents & POLLIN) {
      int a = accept(listener, nullptr, nullptr);
      int b = socket(AF_INET, SOCK_STREAM, 0);
      if (a >= 0 && connect(b, (sockaddr *)&host, sizeof host) == 0) {
        std::thread(pump, a, b).detach();
        std::thread(pump, b, a).detach();
      } else {
        if (a >= 0) close(a);
        close(b);
      }
    }
    count(false);
    // Every datagram waiting on a socket is taken at once (up to a bound, so the held ones still go out).
    static char dgram[70000];
    for (int k = 2; k < 4; k++) {
      for (int taken = 0; taken < 256 && (p[k].revents & POLLIN); taken++) {
        sockaddr_in from = {};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(k == 2 ? down : up, dgram, sizeof dgram, MSG_DONTWAIT, (sockaddr *)&from, &fl);
        if (n < 0) break;
        if (k == 2) station = from, know_station = true;
        bool lossy = access(s.lossy_file.c_str(), F_OK) == 0;
        bool drop = access(s.drop_all_file.c_str(), F_OK) == 0 || (lossy && (int)(rng() % 100) < s.loss_pct);
        if (drop) {
          dropped++;
        } else {
          forwarded++;
          uint64_t due = now_ms() + (lossy ? (uint64_t)s.delay_ms + (s.jitter_ms > 0 ? rng() % (unsigned)s.jitter_ms : 0) : 0);
          queue.push_back({due, k == 2, std::string(dgram, (size_t)n)});
        }
      }
    }
  }
  count(true);
  close(listener), close(down), close(up);
  return 0;
}
