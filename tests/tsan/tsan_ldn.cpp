// Built with ThreadSanitizer: peer stations join, send auxiliary messages and leave a hosted network over
// loopback while game threads call Reject, SetAdvertiseData, SetStationAcceptPolicy and ldn_send_aux and
// destroy and create the network again; then the same program joins a scripted host as a station that
// loses its link and joins again while game threads send, and a game thread waits on a virtual UDP socket
// and so reads the station's datagram socket itself while the scripted host answers hellos and sends game
// packets by datagram and the station leaves and joins again; then 70 short threads through spawn (the 65th on runs detached, finished slots are joined).
// The sanitizer must see no data race, and the network's records must stay sane.
#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/contract.h"
#include "net/ldn.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"
#include "net/ldn_paths.h"
#include "net/vsock.h"
#include "support/own_netns.h"

void ldn_initialize(guest_cpu *), ldn_open_ap(guest_cpu *), ldn_create(guest_cpu *), ldn_destroy(guest_cpu *),
    ldn_set_advertise(guest_cpu *), ldn_set_accept(guest_cpu *), ldn_reject(guest_cpu *), ldn_close_ap(guest_cpu *),
    ldn_open_station(guest_cpu *), ldn_connect(guest_cpu *), ldn_disconnect(guest_cpu *),
    ldn_get_network_info(guest_cpu *);

static uint32_t call(void (*fn)(guest_cpu *), uint32_t r0 = 0, uint32_t r1 = 0) {
  guest_cpu cpu = {};
  cpu.r[0] = r0, cpu.r[1] = r1;
  fn(&cpu);
  return cpu.r[0];
}

static void put_frame(int s, uint8_t type, const void *p, uint32_t n) {
  uint8_t head[5];
  wr32(head, n + 1);
  head[4] = type;
  send(s, head, 5, MSG_NOSIGNAL);
  if (n) send(s, p, n, MSG_NOSIGNAL);
}

// The game threads' guest memory: a small window.
constexpr uint32_t LO = 0x8000000;
static void map_window() {
  void *window = mmap(nullptr, 1ull << 32, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  g_guest_base = (uint8_t *)window;
  mprotect(g_guest_base + LO, 0x10000, PROT_READ | PROT_WRITE);
  g_alone.mapped_lo = LO;
  g_alone.mapped_hi = LO + 0x10000;
}

// A virtual UDP socket on port 5000 whose receive waits at most 50 ms.
static int udp_5000() {
  int v = x_socket(2, 2, 0);
  uint8_t any[16] = {16, 2, 0x13, 0x88};
  memcpy(g_guest_base + LO, any, 16);
  x_bind(v, LO, 16);
  int32_t wait[2] = {0, 50000};
  memcpy(g_guest_base + LO + 16, wait, 8);
  x_setsockopt(v, 0xFFFF, 0x1006, LO + 16, 8);
  return v;
}

// The station side: a scripted host on loopback that accepts joins and sends NetworkInfo updates and
// auxiliary messages, then ends the link, while game threads send and read; the station connects again
// after each loss.
static int station_phase() {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)(g_alone.port + 1));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, 4) != 0) return 10;
  uint8_t info[INFO_SIZE] = {};
  memcpy(info + NI_BSSID, "\x02\x01\x02\x03\x04\x05", 6);
  info[NI_NODE_MAX] = 8;
  info[NI_NODE_COUNT] = 2;
  info[NI_NODES + ND_CONNECTED] = 1;
  info[NI_NODES + NODE_SIZE + ND_CONNECTED] = 1;
  info[NI_NODES + NODE_SIZE + ND_ID] = 1;
  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop.load()) {
      int s = accept(l, nullptr, nullptr);
      if (s < 0) break;
      uint8_t buf[64];
      recv(s, buf, 5 + HELLO_SIZE, MSG_WAITALL);
      uint8_t joined[8 + INFO_SIZE] = {1, 0, 0, 0, 1};
      memcpy(joined + 8, info, INFO_SIZE);
      put_frame(s, LINK_JOINED, joined, sizeof joined);
      for (int i = 0; i < 20; i++) {
        put_frame(s, LINK_INFO, info, INFO_SIZE);
        put_frame(s, LINK_AUX, "\xE5zz", 3);
      }
      uint8_t bye[4] = {3};
      put_frame(s, LINK_BYE, bye, 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      close(s);
    }
  });
  // The host's datagram side: each hello is answered, and followed by a game packet for port 5000.
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv = {0, 50000};
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (bind(udp, (sockaddr *)&a, sizeof a) != 0) return 12;
  std::thread datagrams([&] {
    while (!stop.load()) {
      uint8_t d[64];
      sockaddr_in from = {};
      socklen_t flen = sizeof from;
      ssize_t n = recvfrom(udp, d, sizeof d, 0, (sockaddr *)&from, &flen);
      if (n < (ssize_t)DGRAM_HEAD || memcmp(d, "VRND", 4) != 0 || d[8] != DK_HELLO) continue;
      d[8] = DK_ANSWER;
      sendto(udp, d, (size_t)n, 0, (sockaddr *)&from, flen);
      uint8_t g[DGRAM_HEAD + VH_SIZE + 4] = {};
      memcpy(g, d, 8);
      g[8] = DK_GAME;
      wr32(g + DGRAM_HEAD + VH_SRC, 0xA9FE0101), wr32(g + DGRAM_HEAD + VH_DST, 0xFFFFFFFFu);
      wr16(g + DGRAM_HEAD + VH_SPORT, 6000), wr16(g + DGRAM_HEAD + VH_DPORT, 5000);
      memcpy(g + DGRAM_HEAD + VH_SIZE, "game", 4);
      for (int i = 0; i < 4; i++) sendto(udp, g, sizeof g, 0, (sockaddr *)&from, flen);
    }
  });
  // A game thread waiting on port 5000.
  int v = udp_5000();
  std::atomic<int> received{0};
  std::atomic<bool> reader_stop{false};
  std::thread reader([&] {
    while (!reader_stop.load())
      if (do_recv(v, LO + 64, 64, 0, 0, 0) == 4) received++;
  });
  // Without a guest window Connect's target record reads as zeros: the entry has the zero BSSID.
  memset(&found[0], 0, sizeof found[0]);
  found[0].addr = a;
  found[0].link_version = 3;
  nfound = 1;
  std::atomic<bool> game_stop{false};
  std::thread game([&] {
    while (!game_stop.load()) {
      ldn_send_aux("\xE5st", 3);
      call(ldn_get_network_info, 0);
      ldn_log_state();
    }
  });
  int joins = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    if (call(ldn_connect) == 0) joins++;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    call(ldn_disconnect);
  }
  game_stop.store(true);
  game.join();
  reader_stop.store(true);
  reader.join();
  x_close(v);
  stop.store(true);
  shutdown(l, SHUT_RDWR);
  close(l);
  host.join();
  datagrams.join();
  close(udp);
  printf("station joins %d, game packets by datagram %d\n", joins, received.load());
  return joins > 0 && received.load() > 0 ? 0 : 11;
}


static void station(std::atomic<bool> *stop, int id) {
  while (!stop->load()) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)g_alone.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv = {2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(s, (sockaddr *)&a, sizeof a) == 0) {
      uint8_t f[5 + HELLO_SIZE] = {};
      wr32(f, 1 + HELLO_SIZE);
      f[4] = LINK_HELLO;
      memcpy(f + 5, "VRNL\x03\x00", 6);
      f[5 + 16] = (uint8_t)('a' + id);
      send(s, f, sizeof f, MSG_NOSIGNAL);
      uint8_t aux[8] = {6, 0, 0, 0, LINK_AUX, 0xE5, (uint8_t)id, 0};
      for (int i = 0; i < 3; i++) send(s, aux, sizeof aux, MSG_NOSIGNAL);
      char buf[4096];
      for (int i = 0; i < 3 && recv(s, buf, sizeof buf, 0) > 0; i++) {
      }
    }
    close(s);
  }
}

int main() {
  own_loopback_namespace();
  g_alone.port = 39000 + getpid() % 20000;
  g_alone.quiet = 1;
  map_window();
  call(ldn_initialize);
  call(ldn_open_ap);
  if (call(ldn_create) != 0) return 1;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; i++) threads.emplace_back(station, &stop, i);
  // A game thread waits on port 5000 and so reads the host's datagram socket, which gets LAN searches,
  // while another sends itself broadcasts there through the host.
  int v = udp_5000();
  std::atomic<int> own{0};
  threads.emplace_back([&] {
    while (!stop.load())
      if (do_recv(v, LO + 64, 64, 0, 0, 0) == 4) own++;
  });
  threads.emplace_back([&] {
    int q = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in h = {};
    h.sin_family = AF_INET;
    h.sin_port = htons((uint16_t)g_alone.port);
    h.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int w = x_socket(2, 2, 0);
    uint8_t all[16] = {16, 2, 0x13, 0x88, 0xFF, 0xFF, 0xFF, 0xFF};
    memcpy(g_guest_base + LO + 0x200, all, 16);
    memcpy(g_guest_base + LO + 0x220, "self", 4);
    while (!stop.load()) {
      sendto(q, "VRNL\x03\x00\x00\x00", 8, 0, (sockaddr *)&h, sizeof h);
      do_send(w, LO + 0x220, 4, LO + 0x200, 16);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    x_close(w);
    close(q);
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      call(ldn_set_advertise, 0, 16);
      call(ldn_set_accept, 0);
      ldn_send_aux("\xE5hi", 3);
      for (uint32_t n = 2; n < 8; n++) call(ldn_reject, ldn_own_ip() + n - 1);
      int players, max;
      char party[40];
      ldn_party(&players, &max, party, sizeof party);
      ldn_log_state();
    }
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    call(ldn_destroy);
    if (call(ldn_create) != 0) return 2;
    rounds++;
  }
  stop.store(true);
  for (auto &t : threads) t.join();
  x_close(v);
  printf("host: datagrams to its own game thread %d\n", own.load());
  if (own.load() == 0) return 4;
  call(ldn_destroy);
  call(ldn_close_ap);
  call(ldn_open_station);
  if (int r = station_phase()) return r;
  L_lock();
  bool sane = L.info[NI_NODE_COUNT] >= 1 && L.info[NI_NODE_COUNT] <= L.info[NI_NODE_MAX];
  L_unlock();
  if (!sane) return 3;

  static std::atomic<int> ran{0};
  static std::atomic<bool> hold{true};
  for (int i = 0; i < 70; i++)
    if (!spawn(
            [](void *) {
              while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              ran.fetch_add(1);
            },
            nullptr))
      return 4;
  hold.store(false);
  while (ran.load() < 70) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 64; i++)
    if (!spawn([](void *) { ran.fetch_add(1); }, nullptr)) return 5;
  while (ran.load() < 134) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  printf("%d rounds\n", rounds);
  return 0;
}

// Finished threads in spawn's slots are joined by the next spawn, not at exit: not a leak.
extern "C" const char *__tsan_default_options() { return "report_thread_leaks=0"; }
