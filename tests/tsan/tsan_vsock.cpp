// Built with ThreadSanitizer: game threads blocked in receive, accept, connect and poll on virtual
// sockets while link threads deliver datagrams and TCP segments, open connections, a peer leaves and the
// network goes down, and another game thread sends to its own node through ldn_send. The sanitizer must
// see no data race, and every blocked call must return.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/contract.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"
#include "net/netsync_addrs.h"
#include "net/vsock.h"

namespace {

constexpr uint32_t OWN = 0xA9FE0101, PEER = 0xA9FE0105, LO = 0x8000000;
std::atomic<bool> done{false};
std::atomic<int> failures{0};

// Each thread has its own guest scratch area (4 KiB per index).
uint32_t area(int i) { return LO + 0x1000u * (uint32_t)i; }
uint32_t sa(int i, uint32_t addr, uint16_t port) {
  uint8_t a[16] = {16, 2, (uint8_t)(port >> 8), (uint8_t)port, (uint8_t)(addr >> 24), (uint8_t)(addr >> 16),
                   (uint8_t)(addr >> 8), (uint8_t)addr};
  memcpy(g_guest_base + area(i), a, 16);
  return area(i);
}
void deliver(uint32_t src, uint16_t sport, uint16_t dport, uint8_t proto, uint8_t kind, const char *data = "") {
  uint8_t h[16] = {};
  wr32(h, src), wr32(h + 4, OWN), wr16(h + 8, sport), wr16(h + 10, dport);
  h[12] = proto, h[13] = kind;
  vsock_deliver(h, (const uint8_t *)data, (unsigned)strlen(data));
}
void expect(bool ok, const char *what) {
  if (!ok) fprintf(stderr, "FAILED: %s\n", what), failures++;
}

}  // namespace

int main() {
  g_alone.quiet = 1;
  void *p = mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  g_guest_base = (uint8_t *)p;
  mprotect(g_guest_base + LO, 0x100000, PROT_READ | PROT_WRITE);
  // The game's words the hit synchronisation reads for port 47318's datagrams: there, zero (no game).
  for (uint32_t w : {sync_addr::monster_list_word, sync_addr::hunter_list_word, sync_addr::slot_word})
    mprotect(g_guest_base + (w & ~0xFFFu), 0x1000, PROT_READ);
  g_alone.mapped_lo = LO;
  g_alone.mapped_hi = LO + 0x100000;
  state_store(ST_HOSTING, 0);  // a hosted network without stations: sends reach only this node
  L.my_ip = OWN;
  L.net_ip = OWN & 0xFFFFFF00u;

  int u = x_socket(2, 2, 0), l = x_socket(2, 1, 0), c = x_socket(2, 1, 0), self_l = x_socket(2, 1, 0);
  x_bind(u, sa(0, 0, 5000), 16);
  x_bind(l, sa(0, 0, 7000), 16);
  x_listen(l, 16);
  x_bind(c, sa(0, 0, 9999), 16);
  x_bind(self_l, sa(0, 0, 7500), 16);
  x_listen(self_l, 1);
  int32_t tv[2] = {0, 100000};
  memcpy(g_guest_base + area(1), tv, 8);
  x_setsockopt(u, 0xFFFF, 0x1006, area(1), 8);

  std::atomic<int> datagrams{0}, accepted{0}, polls{0};
  std::vector<std::thread> game;
  game.emplace_back([&] {  // receive
    while (!done.load())
      if (do_recv(u, area(2) + 16, 64, 0, area(2), 0) > 0) datagrams++;
  });
  game.emplace_back([&] {  // accept and read each connection to its end
    for (int a; (a = x_accept(l, area(3), 0)) >= 0;) {
      accepted++;
      while (do_recv(a, area(3) + 64, 256, 0, 0, 0) > 0) {
      }
      x_close(a);
    }
  });
  game.emplace_back([&] {  // connect, then read until the peer leaves
    expect(x_connect(c, sa(4, PEER, 80), 16) == 0, "connect");
    int r;
    while ((r = do_recv(c, area(4) + 64, 256, 0, 0, 0)) > 0) {
    }
    expect(r == -1 && vsock_errno() == 104, "reset after the peer left");
  });
  game.emplace_back([&] {  // poll
    uint8_t e[16] = {};
    wr32(e, (uint32_t)u), wr16(e + 4, 0x1);
    wr32(e + 8, (uint32_t)l), wr16(e + 12, 0x1);
    memcpy(g_guest_base + area(5), e, 16);
    while (!done.load()) polls += x_poll(area(5), 2, 20) >= 0;
  });
  game.emplace_back([&] {  // a stream to this node through ldn_send
    int s = x_socket(2, 1, 0);
    expect(x_connect(s, sa(6, OWN, 7500), 16) == 0, "connect to the own node");
    int a = x_accept(self_l, 0, 0);
    memset(g_guest_base + area(6) + 64, 'x', 1024);
    for (int i = 0; i < 200; i++) {
      do_send(s, area(6) + 64, 1024, 0, 0);
      while (do_recv(a, area(6) + 2048, 2048, 0x80, 0, 0) > 0) {
      }
    }
    x_close(s);
    x_close(a);
  });

  std::vector<std::thread> links;
  links.emplace_back([] {
    for (int i = 0; i < 3000; i++) deliver(PEER, 6000, 5000, 0, 0, "datagram");
  });
  links.emplace_back([&] {
    for (int i = 0; i < 40; i++) {
      while (i - accepted.load() >= 8) std::this_thread::yield();  // within the backlog of 16
      uint16_t port = (uint16_t)(2000 + i);
      deliver(PEER, port, 7000, 1, 1);
      deliver(PEER, port, 7000, 1, 0, "data");
      deliver(PEER, port, 7000, 1, 3);
    }
  });
  links.emplace_back([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    deliver(PEER, 80, 9999, 1, 2);
    for (int i = 0; i < 100; i++) deliver(PEER, 80, 9999, 1, 0, "stream");
    vsock_peer_gone(PEER);
  });
  for (std::thread &t : links) t.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  vsock_network_down();
  done.store(true);
  x_close(l);  // ends the accepting thread
  for (std::thread &t : game) t.join();
  expect(accepted.load() == 40, "every connection accepted");
  expect(datagrams.load() > 0, "datagrams received");
  printf("datagrams %d, connections %d, polls %d\n", datagrams.load(), accepted.load(), polls.load());
  return failures.load() ? 1 : 0;
}
