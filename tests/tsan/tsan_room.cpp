// Built with ThreadSanitizer: the room server's and the room client's service threads on loopback. The
// program hosts a hub in the room (the keeper joined it) while a member written against ENet's C API
// scans, joins the hub, sends datagrams to it and leaves, again and again, so that the room callbacks
// take the session lock; meanwhile game threads queue datagrams and LDN packets and change the advertise
// data and the accept policy. Then the keeper is ended and started again, joining and leaving the room
// while a game thread queues. The sanitizer must see no data race.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "net/ldn.h"
#include "net/ldn_alone.h"
#include "net/ldn_internal.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/room_probe.h"
#include "net/vsock.h"
#include "shell/config.h"
#include "support/own_netns.h"

void ldn_initialize(guest_cpu *), ldn_open_ap(guest_cpu *), ldn_create(guest_cpu *), ldn_destroy(guest_cpu *),
    ldn_set_advertise(guest_cpu *), ldn_set_accept(guest_cpu *), ldn_get_network_info(guest_cpu *);

static uint32_t call(void (*fn)(guest_cpu *), uint32_t r0 = 0, uint32_t r1 = 0) {
  guest_cpu cpu = {};
  cpu.r[0] = r0, cpu.r[1] = r1;
  fn(&cpu);
  return cpu.r[0];
}

static bool wait_for(bool (*pred)(), int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred())
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

static void put_u32(bytes &b, uint32_t v) { be32(b, v); }

// The member's LDN message of a type, from its address to another, with data.
static bytes ldn(uint8_t type, const uint8_t from[4], const uint8_t to[4], bool broadcast, const bytes &data) {
  bytes b = {6, type};
  b.insert(b.end(), from, from + 4);
  b.insert(b.end(), to, to + 4);
  b.push_back(broadcast);
  put_u32(b, (uint32_t)data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

int main() {
  own_loopback_namespace();
  g_alone.quiet = 1;
  const int port = 24872;
  char error[96] = "";
  if (!roomsrv_start(port, "VORN", "", "VORN Host", error, sizeof error)) return fprintf(stderr, "%s\n", error), 2;
  g_config = Config{};
  snprintf(g_config.RoomServer, sizeof g_config.RoomServer, "127.0.0.1:%d", port);
  g_config.RoomHost = 1;
  call(ldn_initialize);
  if (!wait_for([] { return room_connected(); }, 30)) return fprintf(stderr, "the keeper did not join\n"), 3;
  call(ldn_open_ap);
  if (call(ldn_create) != 0 || !L.in_room.load()) return fprintf(stderr, "no hub in the room\n"), 4;
  uint8_t host[4];
  room_own_ip(host);

  std::atomic<bool> stop{false};
  std::vector<std::thread> game;
  for (int t = 0; t < 2; t++)
    game.emplace_back([&stop, t] {
      uint8_t header[VH_SIZE] = {};
      char data[256];
      memset(data, 'g', sizeof data);
      for (uint32_t i = 0; !stop.load(); i++) {
        wr32(header + VH_SRC, ldn_own_ip());
        wr32(header + VH_DST, i % 2 ? 0xFFFFFFFFu : 0x0AFF0102u);  // the member's address
        wr16(header + VH_SPORT, 5000), wr16(header + VH_DPORT, 5000);
        ldn_send(header, data, 1 + (int)(i % sizeof data));
        if (t == 1 && i % 8 == 0) call(ldn_set_advertise, 0, i % 64);
        if (t == 1 && i % 16 == 4) call(ldn_set_accept, i % 2);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  game.emplace_back([&stop] {
    while (!stop.load()) {
      call(ldn_get_network_info, 0);
      (void)ldn_crossplay();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // The member: joins the room, then rounds of scan, join, datagrams and leave.
  int rounds = 0;
  uint64_t signals = g_ldn_signals.load();
  {
    room_probe member;
    bytes joined = member.open("127.0.0.1", port) ? member.join("member", k_any_ip, 1, "") : bytes{};
    if (joined.size() != 5) return 5;
    const uint8_t me[4] = {joined[1], joined[2], joined[3], joined[4]}, all[4] = {255, 255, 255, 255};
    bytes node(NODE_SIZE, 0);
    wr32(node.data() + ND_IP, (uint32_t)me[0] << 24 | me[1] << 16 | me[2] << 8 | me[3]);
    node[ND_CONNECTED] = 1;
    for (; rounds < 20; rounds++) {
      member.send(ldn(0, me, all, true, {}));
      member.send(ldn(2, me, host, false, node));
      for (int i = 0; i < 10; i++) member.send(proxy_packet(me, host, i % 2, bytes{1, 2, 3, 4, 5, 6, 7, 8}, 4));
      member.send(ldn(4, me, host, false, node));
      for (int i = 0; i < 20; i++) member.recv(0.005);
    }
    // The hub took the member's joins and leaves (each signals the game).
    if (!wait_for([] {
          L_lock();
          bool alone = L.info[NI_NODE_COUNT] == 1;
          L_unlock();
          return alone;
        }, 30))
      return 8;
    member.leave();
  }
  if (g_ldn_signals.load() - signals < 20) return fprintf(stderr, "the hub saw too few joins\n"), 9;
  stop = true;
  for (std::thread &t : game) t.join();
  call(ldn_destroy);

  // The keeper ends (it leaves the room) and starts again (it joins), while a game thread queues.
  std::atomic<bool> keeping{true};
  std::thread sender([&keeping] {
    const uint8_t a[4] = {10, 255, 1, 2}, b[4] = {10, 255, 1, 9};
    while (keeping.load()) {
      room_send_proxy(a, 1, b, 2, 4, 0, "x", 1);
      room_send_ldn(0, a, b, 1, nullptr, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  for (int i = 0; i < 2; i++) {
    room_keep_end();
    if (!wait_for([] { return !room_connected(); }, 30)) return fprintf(stderr, "the keeper did not leave\n"), 6;
    room_keep_start();
    if (!wait_for([] { return room_connected(); }, 30)) return fprintf(stderr, "the keeper did not join again\n"), 7;
  }
  keeping = false;
  sender.join();
  room_keep_end();
  wait_for([] { return !room_connected(); }, 30);
  roomsrv_stop();
  printf("tsan_room: %d member rounds, %llu signals\n", rounds, (unsigned long long)(g_ldn_signals.load() - signals));
  return 0;
}
