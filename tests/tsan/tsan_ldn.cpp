// Built with ThreadSanitizer: peer stations join and leave a hosted network over loopback while game
// threads call Reject, SetAdvertiseData and SetStationAcceptPolicy and destroy and create the network
// again; then 70 short threads through spawn (the 65th on runs detached, finished slots are joined).
// The sanitizer must see no data race, and the network's records must stay sane.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "net/ldn.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"

void ldn_initialize(guest_cpu *), ldn_open_ap(guest_cpu *), ldn_create(guest_cpu *), ldn_destroy(guest_cpu *),
    ldn_set_advertise(guest_cpu *), ldn_set_accept(guest_cpu *), ldn_reject(guest_cpu *);

static uint32_t call(void (*fn)(guest_cpu *), uint32_t r0 = 0, uint32_t r1 = 0) {
  guest_cpu cpu = {};
  cpu.r[0] = r0, cpu.r[1] = r1;
  fn(&cpu);
  return cpu.r[0];
}

static void own_namespace() {
  if (unshare(CLONE_NEWNET) != 0) return;  // not root: loopback of the machine's namespace
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr = {};
  strcpy(ifr.ifr_name, "lo");
  if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr);
  close(s);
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
      char buf[4096];
      for (int i = 0; i < 3 && recv(s, buf, sizeof buf, 0) > 0; i++) {
      }
    }
    close(s);
  }
}

int main() {
  own_namespace();
  g_alone.port = 39000 + getpid() % 20000;
  g_alone.quiet = 1;
  call(ldn_initialize);
  call(ldn_open_ap);
  if (call(ldn_create) != 0) return 1;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; i++) threads.emplace_back(station, &stop, i);
  threads.emplace_back([&] {
    while (!stop.load()) {
      call(ldn_set_advertise, 0, 16);
      call(ldn_set_accept, 0);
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
  call(ldn_destroy);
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
