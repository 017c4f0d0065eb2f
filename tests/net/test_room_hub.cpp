// Hubs in a room between copies of the session in one namespace of the test's own: a copy runs the room
// server (RoomServe), one copy hosts a hub in the room and another finds it by the room scan and joins;
// the game's datagrams pass as compressed proxy packets; the room server killed while they play, and
// its restart; proxy packets through a lossy, reordering relay between a client and the server; and the
// co-operative synchronisation between two copies with the fake game in a room hub (crossplay).
#include <gtest/gtest.h>

#include <atomic>

#include "fakegame_sync.h"
#include "net/ldn.h"
#include "net/relay.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/room_internal.h"
#include "net/netsync.h"
#include "net/sync_ticks.h"
#include "net/vsock_fixture.h"
#include "shell/startup_deps.h"

namespace {

const int k_port = 24872;

// The room settings of one copy (besides its Port): the room to join, hosting in it, the nickname, and
// whether it runs the room itself.
void room_settings(const char *server, int host, const char *name, int serve) {
  g_config = config_defaults();
  snprintf(g_config.Server, sizeof g_config.Server, "off");
  snprintf(g_config.RoomServer, sizeof g_config.RoomServer, "%s", server);
  snprintf(g_config.RoomName, sizeof g_config.RoomName, "%s", name);
  g_config.RoomHost = host;
  g_config.RoomServe = serve;
  g_config.RoomServePort = k_port;
}

// A room server copy: Initialize with RoomServe on, then it idles until told to finish.
void server_body(const std::string &d, const std::string &up) {
  room_settings("", 0, "", 1);
  call(ldn_initialize);
  CHECK(roomsrv_running());
  CHECK(wait_until([] { return room_connected(); }));
  mark(d, up);
  idle();
  call(ldn_finalize);
}

std::string recv_text(int s, uint32_t *from = nullptr) {
  int n = do_recv(s, BUF, 0x10000, 0, SA + 0x100, len_word(16));
  if (from) *from = n >= 0 ? sa_addr(SA + 0x100) : 0;
  return n > 0 ? std::string((const char *)g_guest_base + BUF, (size_t)n) : "<" + std::to_string(vsock_errno()) + ">";
}
int send_text(int s, const std::string &t, uint32_t addr, uint16_t port = 5000) {
  memcpy(g_guest_base + BUF + 0x20000, t.data(), t.size());
  return do_send(s, BUF + 0x20000, (uint32_t)t.size(), sa(addr, port, 1), 16);
}
bool state_is(int state, int reason) {
  return wait_until([=] { return ldn_state() == state && ldn_reason() == reason; }, 60);
}
void room_ip(uint8_t ip[4]) { room_own_ip(ip); }
uint32_t as_host_order(const uint8_t ip[4]) {
  return (uint32_t)ip[0] << 24 | (uint32_t)ip[1] << 16 | (uint32_t)ip[2] << 8 | ip[3];
}

// A player copy: Initialize with the room at 127.0.0.1, and the keeper's join.
void enter_room(int host, const char *name) {
  map_guest();
  room_settings("127.0.0.1:24872", host, name, 0);
  guest_records(4, 1, name);
  call(ldn_initialize);
  CHECK(wait_until([] { return room_connected(); }));
}

// The room server is killed: the network ends in state with reason, and the keeper joins again once
// the server runs again.
void lose_and_rejoin(const std::string &d, int state, int reason, const std::string &who) {
  CHECK(state_is(state, reason));
  CHECK(!L.in_room.load());
  mark(d, who + "_lost");
  CHECK(wait_mark(d, "server_again", 120));
  CHECK(wait_until([] { return room_connected(); }, 60));
  mark(d, who + "_back");
  idle();
  call(ldn_finalize);
}

// Tells a copy still running to finish; it must end with 0 (its log is shown when not).
void finish_copy(copy_proc &c) {
  if (c.pid <= 0) return;
  int rc = copy_finish(c, 30);
  EXPECT_EQ(rc, 0) << c.log_path << ":\n" << read_file(c.log_path);
  c.pid = -1;
}

TEST(RoomHub, TwoCopiesMeetInARoomHubAndLoseTheRoom) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  size_t server = run.start(0, "server", "", [d] { server_body(d, "server_up"); });
  ASSERT_TRUE(wait_mark(d, "server_up", 60));
  run.start(0, "host", "", [d] {
    enter_room(1, "alpha");
    uint8_t ip[4], mac[6];
    room_ip(ip);
    room_mac(ip, mac);
    CHECK_EQ(call(ldn_open_ap), 0);
    CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
    CHECK(L.in_room.load());
    CHECK(memcmp(L.info + NI_SSID, "YuzuFakeSsidForLdn", 19) == 0 && L.info[NI_SSID_LEN] == 18);
    CHECK(memcmp(L.info + NI_BSSID, mac, 6) == 0 && memcmp(L.info + NI_NODES + ND_MAC, mac, 6) == 0);
    CHECK_EQ(ldn_own_ip(), as_host_order(ip));
    int u = udp_on(5000);
    mark(d, "hosting");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }));
    uint32_t from = 0;
    CHECK(recv_text(u, &from) == "hello host");
    uint32_t station = from;
    CHECK_EQ(station & 0xFFFF0000u, 0x0AFF0000u);
    uint8_t station_ip[4] = {(uint8_t)(station >> 24), (uint8_t)(station >> 16), (uint8_t)(station >> 8), (uint8_t)station};
    CHECK_EQ(room_raw_flag(station_ip), 0);  // it came compressed
    std::string big(6000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)("monster "[i % 8]);
    CHECK_EQ(send_text(u, big, station), 6000);
    CHECK_EQ(send_text(u, "to everyone", 0xFFFFFFFF), 11);
    CHECK(recv_text(u) == "to everyone");  // its own broadcast, delivered here first
    CHECK(recv_text(u) == "thanks");
    mark(d, "host_done");
    lose_and_rejoin(d, ST_AP, 4, "host");
  });
  ASSERT_TRUE(wait_mark(d, "hosting", 60));
  run.start(0, "station", "", [d] {
    enter_room(0, "bravo");
    CHECK_EQ(call(ldn_open_station), 0);
    memset(g_guest_base + G_FILTER, 0, 96);
    CHECK_EQ(call(ldn_scan, G_ARRAY, G_COUNT, 4, G_FILTER), 0);
    CHECK_EQ(rd32(g_guest_base + G_COUNT), 1);
    CHECK(memcmp(g_guest_base + G_ARRAY + NI_SSID, "YuzuFakeSsidForLdn", 18) == 0);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0);
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    CHECK(L.in_room.load());
    uint8_t ip[4];
    room_ip(ip);
    CHECK_EQ(ldn_own_ip(), as_host_order(ip));
    CHECK_EQ(L.info[NI_NODE_COUNT], 2);
    uint32_t host = rd32(L.info + NI_NODES + ND_IP);
    int u = udp_on(5000);
    CHECK_EQ(send_text(u, "hello host", host), 10);
    uint32_t from = 0;
    std::string got = recv_text(u, &from);
    CHECK_EQ(got.size(), 6000u);
    CHECK_EQ(from, host);
    CHECK(recv_text(u) == "to everyone");
    CHECK_EQ(send_text(u, "thanks", host), 6);
    CHECK(wait_mark(d, "host_done"));
    lose_and_rejoin(d, ST_ERROR, 6, "station");
  });
  ASSERT_TRUE(wait_mark(d, "host_done", 90));
  run.kill9(server);
  ASSERT_TRUE(wait_mark(d, "host_lost", 90) && wait_mark(d, "station_lost", 90));
  run.start(0, "server2", "", [d] { server_body(d, "server_again"); });
  EXPECT_TRUE(wait_mark(d, "host_back", 120) && wait_mark(d, "station_back", 120));
  for (size_t i = 1; i < run.copies.size(); i++) finish_copy(run.copies[i]);
  std::string host_log = read_file(d + "/host"), station_log = read_file(d + "/station");
  EXPECT_NE(host_log.find("[ldn] network created in the room: 10.255.1."), std::string::npos) << host_log;
  EXPECT_NE(host_log.find("[ldn] room member 10.255.1.3 joined the hub as node 1"), std::string::npos) << host_log;
  EXPECT_NE(host_log.find("[room] the room connection ended"), std::string::npos) << host_log;
  EXPECT_NE(station_log.find("[ldn] joined a hub in the room as 10.255.1.3"), std::string::npos) << station_log;
}

// ---- Through a lossy relay ----
std::atomic<int> g_next{0}, g_wrong{0};
void count_in_order(const uint8_t *, uint16_t, const uint8_t *, uint16_t, uint8_t, uint8_t, const uint8_t *data,
                    uint32_t len) {
  int n = -1;
  if (len >= 4) memcpy(&n, data, 4);
  if (n != g_next) g_wrong++;
  g_next = n + 1;
}

TEST(RoomHub, ProxyPacketsThroughALossyRelayArriveWholeAndInOrder) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "server", "", [d] {
    char error[96] = "";
    CHECK(roomsrv_start(k_port, nullptr, "", "", error, sizeof error));
    mark(d, "server_up");
    idle();
    roomsrv_stop();
  });
  ASSERT_TRUE(wait_mark(d, "server_up", 60));
  relay_settings rs = {k_port + 10, "127.0.0.1", k_port, 20, d + "/lossy", 5, 20, 4242, d + "/drop_all",
                       d + "/relay_counts"};
  copy_proc relay = copy_start(d + "/relay", [&rs, &run](int stop) {
    if (!run.net.enter(0)) return 99;
    return relay_run(rs, stop);
  });
  const int k_packets = 300;
  run.start(0, "receiver", "", [d] {
    room_hooks h = {nullptr, count_in_order, nullptr, nullptr};
    room_set_hooks(&h);
    uint8_t ip[4];
    char error[96] = "";
    CHECK(room_join("127.0.0.1:24872", "receiver", "", ip, error, sizeof error));
    mark(d, "receiver_up");
    CHECK(wait_until([] { return g_next.load() == k_packets; }, 120));
    CHECK_EQ(g_wrong.load(), 0);
    mark(d, "received");
    idle();
    room_leave();
  });
  ASSERT_TRUE(wait_mark(d, "receiver_up", 60));
  run.start(0, "sender", "", [d] {
    uint8_t ip[4], to[4] = {10, 255, 1, 1};
    char error[96] = "";
    CHECK(room_join("127.0.0.1:24882", "sender", "", ip, error, sizeof error));
    write_file(d + "/lossy", "");  // lossy from here on: 20 % of the datagrams each way, reordered
    uint8_t data[1024];
    for (int i = 0; i < k_packets; i++) {
      uint32_t x = (uint32_t)i * 2654435761u + 1;  // data that does not shrink: about one datagram each
      for (uint8_t &b : data) x = x * 1103515245u + 12345u, b = (uint8_t)(x >> 16);
      memcpy(data, &i, 4);
      room_send_proxy(ip, 5000, to, 5000, 4, 0, data, sizeof data);
    }
    CHECK(wait_mark(d, "received", 120));
    idle();
    room_leave();
  });
  EXPECT_TRUE(wait_mark(d, "received", 150));
  for (copy_proc &c : run.copies) finish_copy(c);
  copy_finish(relay, 10);
  std::string counts = read_file(d + "/relay_counts");
  unsigned forwarded = 0, dropped = 0;
  sscanf(counts.c_str(), "%u %u", &forwarded, &dropped);
  EXPECT_GT(dropped, 10u) << counts;  // the relay did lose datagrams
}

// ---- Crossplay: the co-operative synchronisation in a room hub ----
namespace ya = sync_addr;

// What a copy's synchronisation hands its link: auxiliary messages, and virtual packets told apart into
// hit-sync broadcasts (this game's address and port 47318 to the network's broadcast address and port
// 47318, UDP) and anything else. Both go on to the multiplayer layer's own calls.
std::atomic<int> g_aux_sent{0}, g_hit_broadcasts{0}, g_other_packets{0};
void counted_aux(const void *m, int n) {
  g_aux_sent++;
  ldn_send_aux(m, n);
}
void counted_send(const uint8_t *h, const void *d, int n) {
  bool hit = rd32(h + VH_SRC) == ldn_own_ip() && rd32(h + VH_DST) == ldn_broadcast_ip() &&
             rd16(h + VH_SPORT) == VSOCK_HITSYNC_PORT && rd16(h + VH_DPORT) == VSOCK_HITSYNC_PORT && h[VH_PROTO] == VP_UDP;
  (hit ? g_hit_broadcasts : g_other_packets)++;
  ldn_send(h, d, n);
}
const netsync_link k_counted_link = {ldn_net_up, ldn_crossplay, counted_aux, counted_send, ldn_own_ip, ldn_broadcast_ip};
// What reaches the receivers: hit-sync messages (kind 0xE7) through port 47318 (those of the other game
// counted apart from this game's own broadcasts, which come back here too), and anything else.
std::atomic<int> g_hits_in{0}, g_others_in{0};
void observe_in(const char *receiver, const uint8_t *m, uint32_t len) {
  if (strcmp(receiver, "hitsync_aux_received") || len < 3 || m[0] != 0xE7) g_others_in++;
  else if (m[2] != netsync_own_slot()) g_hits_in++;
}

// A copy's game: the fake game with the three synchronisations' hooks, both hunters in area 3 with two
// small monsters, and the large monsters 7 (list position 0, run by slot 0's game) and 8 (position 1, run
// by slot 1's), each with the method for received part breaks.
void crossplay_world(int own) {
  setenv("VORN_LOG_HITSYNC", "1", 1);
  setenv("VORN_LOG_PARTSYNC", "1", 1);
  CHECK(fgs_start());
  emsync_init();
  hitsync_init();
  partsync_init();
  fgs_world(own, {3, 3, -1, -1});
  for (uint32_t i = 0; i < 2; i++) {
    uint32_t m = fgs_monster_put(i, (uint16_t)(7 + i), 3);
    game_wr8(m + ya::mon_runs_here, (int)i == own);
    game_wr32(m + ya::mon_vtable, FGS_VTABLE);
  }
  game_wr32(FGS_VTABLE + ya::vt_part_breaks, FGE_PART_METHOD);
  fgs_monster_put(2, 10001, 3);
  fgs_monster_put(3, 10002, 3);
  netsync_use_link(&k_counted_link);
  g_aux_observer = observe_in;
}
// The game's controller poll while waiting: the small-monster and hit ticks.
bool polling_until(const std::function<bool()> &cond, double seconds = 60) {
  return wait_until([&] {
    emsync_tick();
    hitsync_tick();
    return cond();
  }, seconds);
}
// This game's hunter hits the large monster at list position i (followed here) for damage and aggro.
void own_hit(guest_cpu *cpu, int own, uint32_t i, uint16_t damage, uint32_t aggro) {
  uint32_t rec = fgs_hit(0);
  game_wr8(rec + ya::hit_kind, 1);
  game_wr8(rec + ya::hit_type, 3);
  game_wr32(rec + ya::hit_attacker, fgs_hunter((uint32_t)own));
  memset(fge.hit_damage, 0, sizeof fge.hit_damage);
  fge.hit_damage[0] = damage, fge.hit_aggro = aggro;
  fakegame_call(cpu, ya::fn_hit, 0, rec, fgs_monster(i));
}
// The game applies the monster at list position i until its first damage counter reads the value.
bool applied_until(guest_cpu *cpu, uint32_t i, uint16_t counter) {
  return polling_until([&] {
    fakegame_call(cpu, ya::fn_apply, fgs_monster(i));
    return game_rd16(fgs_state(i) + ya::st_counters) == counter;
  });
}
// What crossplay leaves off, in either copy: no auxiliary message was even tried and every virtual packet
// of the synchronisation was a hit-sync broadcast; only hit-sync messages arrived; the small monsters
// stayed local (the game's own start) and no area is shared.
void nothing_but_hits(int reports_applied_from) {
  CHECK_EQ(g_aux_sent.load(), 0);
  CHECK_EQ(g_other_packets.load(), 0);
  CHECK(g_hit_broadcasts.load() >= 2);  // hellos and the report
  CHECK_EQ(g_others_in.load(), 0);
  CHECK(g_hits_in.load() >= 2);
  uint32_t stats[6];
  hitsync_stats(reports_applied_from, stats);
  CHECK_EQ(stats[2], 1);
  CHECK_EQ(emsync_state().area, -1);
  CHECK_EQ(emsync_state().mode, -1);
  for (uint32_t i = 2; i < 4; i++) {
    CHECK(!fgs_sync_bit(fgs_monster(i)));
    CHECK_EQ(fgs_runs_here(fgs_monster(i)), 1);
  }
  CHECK_EQ(partsync_pending(), 0);
}

// Two copies in a room hub, each the game of one large monster: a hit each on the other's monster goes
// as a UDP broadcast to port 47318 (a proxy packet through the room) and is applied by the game that runs
// it; a part break sends nothing, and the small monsters stay out of any sync, for as long as the small
// monster synchronisation takes to share an area on a link.
TEST(RoomHub, CrossplayHitReportsAsBroadcastsAndNoOtherSynchronisation) {
  bridge_run run(1);
  ASSERT_TRUE(run.net.ok) << run.net.error;
  std::string d = run.d();
  run.start(0, "server", "", [d] { server_body(d, "server_up"); });
  ASSERT_TRUE(wait_mark(d, "server_up", 60));
  run.start(0, "host", "", [d] {
    enter_room(1, "alpha");
    crossplay_world(0);
    CHECK_EQ(call(ldn_open_ap), 0);
    CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
    CHECK(ldn_crossplay());
    mark(d, "hosting");
    CHECK(wait_until([] { return L.info[NI_NODE_COUNT] == 2; }, 60));
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    CHECK(applied_until(&cpu, 0, 120));  // B's hit on monster 7
    CHECK_EQ(fge.aggro_sum, 40);
    // A part of monster 7 breaks here, then A's hunter hits B's monster 8.
    fge.apply_breaks[2] = 1;
    fakegame_call(&cpu, ya::fn_apply, fgs_monster(0));
    own_hit(&cpu, 0, 1, 80, 25);
    uint32_t stats[6];
    hitsync_stats(0, stats);
    CHECK_EQ(stats[0], 1);
    mark(d, "a_sent");
    CHECK(polling_until([&] { return access((d + "/b_done").c_str(), F_OK) == 0; }));
    nothing_but_hits(1);
    mark(d, "a_done");
    idle();
    call(ldn_finalize);
  });
  ASSERT_TRUE(wait_mark(d, "hosting", 60));
  run.start(0, "station", "", [d] {
    enter_room(0, "bravo");
    crossplay_world(1);
    CHECK_EQ(call(ldn_open_station), 0);
    memset(g_guest_base + G_FILTER, 0, 96);
    CHECK_EQ(call(ldn_scan, G_ARRAY, G_COUNT, 4, G_FILTER), 0);
    CHECK_EQ(rd32(g_guest_base + G_COUNT), 1);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0);
    CHECK(ldn_crossplay());
    uint64_t joined = plat_now_ns();
    hitsync_tick();  // B says it reports its hits
    guest_cpu cpu;
    fakegame_fresh_cpu(&cpu);
    own_hit(&cpu, 1, 0, 120, 40);
    uint32_t stats[6];
    hitsync_stats(1, stats);
    CHECK_EQ(stats[0], 1);
    CHECK(polling_until([&] { return access((d + "/a_sent").c_str(), F_OK) == 0; }));
    int32_t own_aggro = fge.aggro_sum;
    CHECK(applied_until(&cpu, 1, 80));  // A's hit on monster 8
    CHECK_EQ(fge.aggro_sum - own_aggro, 25);
    // Well past the time the small monsters would take to settle on a link, and A's break is older than
    // its report: the collision pass has no pack for monster 7.
    CHECK(polling_until([&] { return plat_now_ns() - joined > 2500000000ull; }));
    fakegame_call(&cpu, ya::fn_collision);
    CHECK_EQ(fge.method_runs, 0);
    nothing_but_hits(0);
    mark(d, "b_done");
    CHECK(wait_mark(d, "a_done", 60));
    idle();
    call(ldn_finalize);
  });
  EXPECT_TRUE(wait_mark(d, "a_done", 150) && wait_mark(d, "b_done", 150));
  for (size_t i : {1, 2, 0}) finish_copy(run.copies[i]);  // the players, then the room
  std::string a = read_file(d + "/host"), b = read_file(d + "/station");
  EXPECT_NE(a.find("[hitsync] slot 1 reports its hits (crossplay, UDP)"), std::string::npos) << a;
  EXPECT_NE(a.find("[hitsync] report 1 from slot 1 applied: monster 7, damage 120"), std::string::npos) << a;
  EXPECT_NE(b.find("[hitsync] slot 0 reports its hits (crossplay, UDP)"), std::string::npos) << b;
  EXPECT_NE(b.find("[hitsync] report 1 from slot 0 applied: monster 8, damage 80"), std::string::npos) << b;
  for (const std::string *log : {&a, &b}) {
    EXPECT_EQ(log->find("[partsync]"), std::string::npos) << *log;
    EXPECT_EQ(log->find("small monsters run here"), std::string::npos) << *log;
    EXPECT_EQ(log->find("small monsters follow"), std::string::npos) << *log;
  }
}

}  // namespace
