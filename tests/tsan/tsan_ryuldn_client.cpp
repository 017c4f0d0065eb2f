// Built with ThreadSanitizer: the RyuLDN client against the program's own server over loopback. A hub is
// made, three per-player connections join it and send while game threads send broadcasts, change the
// advertise data and the accept policy, reject, scan and ask whether they are in the lobby, and the readers
// deliver to the hooks; then the lobby is left while the game threads are still at it, a second hub is made
// and the server stops under it. In between, the bridge to a room joins room players through join workers
// while their datagrams are relayed, one of them leaves the room and xb_end comes with sends in flight.
// The sanitizer must see no data race, and every step must end.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "net/ryuldn_client.h"
#include "net/ryuldn_server.h"
#include "net/xbridge.h"
#include "shell/config.h"
#include "support/own_netns.h"

Config g_config;
uint64_t net_now() {
  return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}
void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// The room's side of the bridge: this player is 10.255.1.1; what the bridge sends is counted.
static std::atomic<int> s_room_ldn{0}, s_room_proxy{0};
void room_own_ip(uint8_t out[4]) { out[0] = 10, out[1] = 255, out[2] = 1, out[3] = 1; }
void room_send_ldn(uint8_t, const uint8_t *, const uint8_t *, uint8_t, const void *, uint32_t) { s_room_ldn++; }
void room_send_proxy(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t, uint8_t, const void *, uint32_t) {
  s_room_proxy++;
}
void xb_room_ldn(uint8_t, const uint8_t *, const uint8_t *, uint8_t, const uint8_t *, uint32_t);
void xb_room_proxy(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t, uint8_t, const uint8_t *, uint32_t);
void xb_room_members(const uint32_t *, int);
void xb_end();

static std::atomic<int> s_lobbies{0}, s_gone{0}, s_data{0}, s_peer_lobbies{0}, s_peer_gone{0}, s_peer_data{0};
static void on_lobby(const uint8_t *info) { (info ? s_lobbies : s_gone).fetch_add(1); }
static void on_data(const uint8_t *, const uint8_t *, uint32_t) { s_data.fetch_add(1); }
static void on_peer_lobby(void *, const uint8_t *info) { (info ? s_peer_lobbies : s_peer_gone).fetch_add(1); }
static void on_peer_data(void *, const uint8_t *, const uint8_t *, uint32_t) { s_peer_data.fetch_add(1); }

static bool wait_for(const std::function<bool()> &pred, int seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

static void address(uint8_t *a, uint32_t src, uint32_t dst) {
  memset(a, 0, 16);
  for (int i = 0; i < 4; i++) a[i] = (uint8_t)(src >> 8 * i), a[4 + i] = (uint8_t)(dst >> 8 * i);
  a[8] = 0x88, a[9] = 0x13, a[10] = 0x88, a[11] = 0x13, a[12] = 17;
}

int main() {
  own_loopback_namespace();
  const int port = 30456;
  char error[96];
  if (!ryusrv_start(port, error, sizeof error)) {
    fprintf(stderr, "can't start the server: %s\n", error);
    return 1;
  }
  snprintf(g_config.RyuHost, sizeof g_config.RyuHost, "127.0.0.1:%d", port);
  snprintf(g_config.RyuServers, sizeof g_config.RyuServers, "127.0.0.1:%d", port);
  ryu_set_hooks(on_lobby, on_data);
  uint8_t config[32] = {}, security[68] = {}, user[48] = "host", info[1152];
  config[18] = 8, config[20] = 1;
  uint32_t ip = 0, mask = 0;
  if (uint32_t r = ryu_create(-1, config, security, user, nullptr, 0, info, &ip, &mask)) {
    fprintf(stderr, "create failed: %#x\n", r);
    return 1;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> game;
  for (int t = 0; t < 2; t++)
    game.emplace_back([&, t] {
      uint8_t a[16], data[600] = {};
      address(a, ip, 0xFFFFFFFFu);
      uint8_t filter[96] = {}, out[4 * 1152];
      int servers[4];
      for (int i = 0; !stop.load(); i++) {
        ryu_send(a, data, (uint32_t)(i % 600));
        if (i % 50 == 0) ryu_set_advertise(data, (uint32_t)(i % 400));
        if (i % 70 == 0) ryu_set_accept_policy(0);
        if (i % 90 == 0) (void)ryu_in_lobby();
        if (t == 1 && i % 200 == 0) ryu_scan(filter, out, servers, 4);
        if (t == 0 && i % 300 == 0) ryu_reject(7, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  ryu_conn *peers[3] = {};
  uint32_t peer_ip[3] = {};
  std::vector<std::thread> joins;
  for (int p = 0; p < 3; p++)
    joins.emplace_back([&, p] {
      uint8_t peer_user[48] = "peer", out[1152];
      uint32_t m = 0, result = 0;
      peers[p] = ryu_peer_join(info, security, peer_user, 1, on_peer_lobby, on_peer_data, &peers[p], out, &peer_ip[p], &m,
                               &result);
      if (!peers[p]) fprintf(stderr, "peer %d: join failed (%#x)\n", p, result);
    });
  for (std::thread &t : joins) t.join();
  std::atomic<bool> stop_peers{false};
  std::vector<std::thread> senders;
  for (int p = 0; p < 3; p++)
    if (peers[p])
      senders.emplace_back([&, p] {
        uint8_t a[16], data[300] = {};
        address(a, peer_ip[p], p == 0 ? 0xFFFFFFFFu : ip);
        while (!stop_peers.load()) {
          ryu_peer_send(peers[p], a, data, sizeof data);
          std::this_thread::sleep_for(std::chrono::microseconds(400));
        }
      });
  bool ok = wait_for([] { return s_data.load() > 200 && s_peer_data.load() > 200; });
  stop_peers = true;
  for (std::thread &t : senders) t.join();
  for (ryu_conn *c : peers) ryu_peer_close(c);
  // The bridge: three room players join through join workers and send while one leaves the room.
  xb_begin(info, ip, mask);
  std::vector<std::thread> room;
  std::atomic<bool> stop_room{false};
  for (int r = 0; r < 3; r++)
    room.emplace_back([&, r] {
      uint8_t me[4] = {10, 255, 1, (uint8_t)(2 + r)}, node[64] = {};
      node[4] = 2, node[6] = 10, node[7] = 255, node[8] = 1, node[9] = me[3], node[11] = 1, node[46] = 1;
      snprintf((char *)node + 12, 33, "room%d", r);
      uint8_t all[4] = {255, 255, 255, 255}, host[4] = {10, 255, 1, 1}, data[200] = {10, 255, 1, 1};
      xb_room_ldn(2, me, host, 0, node, sizeof node);
      while (!stop_room.load()) {
        xb_room_proxy(me, 5000, r ? host : all, 5000, 4, r == 0, data, sizeof data);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  ok = ok && wait_for([] { return xb_players() == 3; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint32_t members[3];
  for (int r = 0; r < 3; r++) {
    uint8_t a[4] = {10, 255, 1, (uint8_t)(1 + r)};
    memcpy(&members[r], a, 4);
  }
  xb_room_members(members, 3);  // room player 10.255.1.4 is gone
  ok = ok && wait_for([] { return xb_players() == 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xb_end();
  stop_room = true;
  for (std::thread &t : room) t.join();
  ok = ok && wait_for([] { return xb_test_idle(); });
  printf("bridge: %d LDN packets and %d datagrams to the room\n", s_room_ldn.load(), s_room_proxy.load());
  // Leaving while the game threads still send; then a second hub that the server's stop takes away.
  ryu_leave();
  ok = ok && ryu_create(-1, config, security, user, nullptr, 0, info, &ip, &mask) == 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ryusrv_stop();
  ok = ok && wait_for([] { return s_gone.load() >= 1; });
  stop = true;
  for (std::thread &t : game) t.join();
  ryu_leave();
  printf("lobby updates %d, gone %d, datagrams %d; peers: updates %d, gone %d, datagrams %d\n", s_lobbies.load(),
         s_gone.load(), s_data.load(), s_peer_lobbies.load(), s_peer_gone.load(), s_peer_data.load());
  return ok ? 0 : 1;
}
