// The room branches of the game's local-communication calls and the room callbacks, in one process with
// the room client pretending to be joined: what goes out is read back from the client's send queue, what
// comes in is handed to the callbacks as the service thread would.
#include <gtest/gtest.h>

#include <thread>

#include "net/xbridge.h"
#include "net/ldn.h"
#include "net/room.h"
#include "net/room_hub.h"
#include "net/room_internal.h"
#include "net/room_probe.h"
#include "net/vsock_fixture.h"

namespace {

const uint8_t k_me[4] = {10, 255, 1, 2}, k_x[4] = {10, 255, 1, 3}, k_y[4] = {10, 255, 1, 4},
              k_all[4] = {255, 255, 255, 255};

uint32_t host_order(const uint8_t ip[4]) {
  return (uint32_t)ip[0] << 24 | (uint32_t)ip[1] << 16 | (uint32_t)ip[2] << 8 | ip[3];
}

// One queued room message, taken off the queue (empty when none).
bytes next_out() {
  bytes b(0x20100);
  b.resize(room_client_pop(b.data(), b.size()));
  return b;
}
// Every queued message, oldest first.
std::vector<bytes> all_out() {
  std::vector<bytes> out;
  for (bytes b = next_out(); !b.empty(); b = next_out()) out.push_back(b);
  return out;
}
bool is_ldn(const bytes &m, uint8_t type, const uint8_t to[4]) {
  return m.size() >= 15 && m[0] == 6 && m[1] == type && memcmp(&m[2], k_me, 4) == 0 && memcmp(&m[6], to, 4) == 0;
}
bytes ldn_data(const bytes &m) { return bytes(m.begin() + 15, m.end()); }

// A node record as a member sends it with its join: address, MAC 02:00 + address, connected, name, version.
bytes join_record(const uint8_t ip[4], uint16_t version, const char *name) {
  bytes n(64, 0);
  wr32(n.data() + ND_IP, host_order(ip));
  n[4] = 2, n[5] = 0;
  memcpy(&n[6], ip, 4);
  n[ND_CONNECTED] = 1;
  snprintf((char *)&n[ND_NAME], 33, "%s", name);
  wr16(n.data() + ND_VERSION, version);
  return n;
}

void deliver(uint8_t type, const uint8_t src[4], const uint8_t dst[4], const bytes &data) {
  room_ldn_received(type, src, dst, 0, data.empty() ? nullptr : data.data(), (uint32_t)data.size());
}

// Runs body in a child (own namespace) with the client pretending to be joined as k_me and hosting.
void room_case(const std::function<void()> &body) {
  child_result r = isolated_run([&] {
    map_guest();
    g_config = config_defaults();
    g_config.RoomHost = 1;
    room_client_pretend(2, k_me);
    body();
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A hub of up to max players in the room, with version 1.
void room_host(int max) {
  guest_records(max, 1);
  call(ldn_initialize);
  call(ldn_open_ap);
  CHECK_EQ(call(ldn_create, G_CONFIG, G_SECURITY, G_USER), 0);
  CHECK(L.in_room.load());
  all_out();
}

TEST(RoomCalls, HostingJoinsLeavesAndRefusals) {
  room_case([] {
    room_host(3);
    const uint8_t mac[6] = {2, 0, 10, 255, 1, 2};
    CHECK(memcmp(L.info + NI_BSSID, mac, 6) == 0);
    CHECK(L.info[NI_SSID_LEN] == 18 && memcmp(L.info + NI_SSID, "YuzuFakeSsidForLdn", 18) == 0);
    CHECK_EQ(ldn_own_ip(), 0x0AFF0102u);
    CHECK_EQ(L.net_ip.load(), 0x0AFF0100u);
    CHECK(L.hosting.load() == 0);  // nothing of its own is opened
    // A scan request is answered with the NetworkInfo.
    deliver(0, k_x, k_all, {});
    bytes reply = next_out();
    CHECK(is_ldn(reply, 1, k_x));
    CHECK(ldn_data(reply) == bytes(L.info, L.info + INFO_SIZE));
    // A join makes node 1 and sends the update to the member.
    uint64_t signals = g_ldn_signals.load();
    deliver(2, k_x, k_me, join_record(k_x, 1, "xray"));
    CHECK_EQ(L.info[NI_NODE_COUNT], 2);
    CHECK(L.room_node[1] && memcmp(L.room_addr[1], k_x, 4) == 0);
    CHECK_EQ(L.info[NI_NODES + 64 + ND_ID], 1);
    CHECK_EQ(rd32(L.info + NI_NODES + 64 + ND_IP), 0x0AFF0103u);
    CHECK(g_ldn_signals.load() > signals);
    std::vector<bytes> out = all_out();
    CHECK(out.size() == 1 && is_ldn(out[0], 3, k_x));
    // The same member again: only the update is repeated.
    deliver(2, k_x, k_me, join_record(k_x, 1, "xray"));
    CHECK_EQ(L.info[NI_NODE_COUNT], 2);
    out = all_out();
    CHECK(out.size() == 1 && is_ldn(out[0], 3, k_x));
    // Another version, a short record: refused or ignored.
    deliver(2, k_y, k_me, join_record(k_y, 2, "yank"));
    CHECK(is_ldn(next_out(), 5, k_y));
    deliver(2, k_y, k_me, bytes(63, 0));
    CHECK(next_out().empty());
    // Version 0 is taken; then the hub is full and the next one is refused.
    deliver(2, k_y, k_me, join_record(k_y, 0, "yank"));
    CHECK_EQ(L.info[NI_NODE_COUNT], 3);
    all_out();
    const uint8_t z[4] = {10, 255, 1, 5};
    deliver(2, z, k_me, join_record(z, 1, "zulu"));
    out = all_out();
    CHECK(out.size() == 1 && is_ldn(out.back(), 5, z));
    // A changed advertise goes to both members once L is released.
    memcpy(g_guest_base + G_ADV, "adv!", 4);
    call(ldn_set_advertise, G_ADV, 4);
    out = all_out();
    CHECK(out.size() == 2 && is_ldn(out[0], 3, k_x) && is_ldn(out[1], 3, k_y));
    CHECK(out.size() == 2 && memcmp(&ldn_data(out[0])[NI_ADV], "adv!", 4) == 0);
    // The member leaves: its node is cleared (its id kept) and the rest are told.
    deliver(4, k_x, k_me, join_record(k_x, 1, ""));
    CHECK_EQ(L.info[NI_NODE_COUNT], 2);
    CHECK(!L.room_node[1] && L.info[NI_NODES + 64 + ND_CONNECTED] == 0 && L.info[NI_NODES + 64 + ND_ID] == 1);
    out = all_out();
    CHECK(out.size() == 1 && is_ldn(out[0], 3, k_y));
    // Reject the other one: a disconnect to it and the update to nobody left.
    CHECK_EQ(call(ldn_reject, host_order(k_y)), 0);
    CHECK_EQ(L.info[NI_NODE_COUNT], 1);
    out = all_out();
    CHECK(out.size() == 1 && is_ldn(out[0], 5, k_y));
    CHECK_EQ(call(ldn_reject, host_order(k_y)), 0);  // nobody has that address now
    CHECK(next_out().empty());
    // Destroying the hub tells every member.
    deliver(2, k_x, k_me, join_record(k_x, 1, "xray"));
    all_out();
    CHECK_EQ(call(ldn_destroy), 0);
    CHECK_EQ(ldn_state(), ST_AP);
    CHECK(!L.in_room.load());
    out = all_out();
    CHECK(out.size() == 1 && is_ldn(out[0], 5, k_x));
    // Scan requests are answered only while hosting.
    deliver(0, k_x, k_all, {});
    CHECK(next_out().empty());
  });
}

TEST(RoomCalls, DatagramsBothWays) {
  room_case([] {
    room_host(4);
    deliver(2, k_x, k_me, join_record(k_x, 1, "xray"));
    all_out();
    int u = x_socket(2, 2, 0);
    CHECK_EQ(x_bind(u, sa(0, 5000), 16), 0);
    // The game's datagram to the member leaves as a proxy packet with protocol 4; TCP does not leave.
    memcpy(g_guest_base + BUF, "ping", 4);
    CHECK_EQ(do_send(u, BUF, 4, sa(host_order(k_x), 6000, 1), 16), 4);
    bytes m = next_out();
    CHECK(m.size() > 21 && m[0] == 5 && memcmp(&m[2], k_me, 4) == 0 && memcmp(&m[9], k_x, 4) == 0);
    CHECK(m.size() > 21 && m[13] == 0x17 && m[14] == 0x70 && m[15] == 4 && m[16] == 0);
    uint8_t tcp[VH_SIZE] = {};
    wr32(tcp + VH_SRC, host_order(k_me));
    wr32(tcp + VH_DST, host_order(k_x));
    tcp[VH_PROTO] = VP_TCP;
    ldn_send(tcp, "segment", 7);
    CHECK(next_out().empty());
    // A broadcast reaches the own socket first and goes out with the flag.
    CHECK_EQ(do_send(u, BUF, 4, sa(0xFFFFFFFF, 5000, 1), 16), 4);
    m = next_out();
    CHECK(m.size() > 21 && m[16] == 1);
    CHECK_EQ(do_recv(u, BUF + 0x100, 64, 0, 0, 0), 4);
    // From the member, protocol 4: delivered; from a stranger or with another protocol: dropped.
    const uint8_t data[3] = {'a', 'b', 'c'};
    room_proxy_received(k_y, 6000, k_me, 5000, 4, 0, data, 3);
    room_proxy_received(k_x, 6000, k_me, 5000, 17, 0, data, 3);
    room_proxy_received(k_x, 6000, k_me, 5000, 4, 0, data, 3);
    CHECK_EQ(do_recv(u, BUF + 0x100, 64, 0, SA + 0x100, len_word(16)), 3);
    CHECK_EQ(sa_addr(SA + 0x100), host_order(k_x));
    CHECK_EQ(sa_port(SA + 0x100), 6000);
    CHECK_EQ(do_recv(u, BUF + 0x100, 64, 0x80, 0, 0), -1);  // nothing else came
  });
}

TEST(RoomCalls, JoiningAHubInTheRoom) {
  room_case([] {
    g_config.RoomHost = 0;
    guest_records(8, 1, "bravo");
    call(ldn_initialize);
    call(ldn_open_station);
    // A hub found by the scan: replies only inside the scan's window count.
    uint8_t info[INFO_SIZE] = {};
    info[NI_NODE_MAX] = 4, info[NI_NODE_COUNT] = 1;
    info[NI_SSID_LEN] = 18;
    memcpy(info + NI_SSID, "YuzuFakeSsidForLdn", 18);
    memcpy(info + NI_BSSID, "\x02\x00\x0a\xff\x01\x03", 6);
    memcpy(info + NI_NODES, join_record(k_x, 1, "xray").data(), 64);
    bytes hub(info, info + INFO_SIZE);
    deliver(1, k_x, k_me, hub);  // before the scan: ignored
    std::thread late([&] {
      CHECK(wait_until([] { return room_client_pop(nullptr, 0) > 0; }, 20));  // the scan request went out
      deliver(1, k_x, k_me, hub);
      deliver(1, k_x, k_me, hub);  // the same hub twice is kept once
    });
    memset(g_guest_base + G_FILTER, 0, 96);
    CHECK_EQ(call(ldn_scan, G_ARRAY, G_COUNT, 4, G_FILTER), 0);
    late.join();
    CHECK_EQ(rd32(g_guest_base + G_COUNT), 1);
    deliver(1, k_x, k_me, hub);  // after the window: ignored by the next scan's start
    // Connect: a join to the host, accepted by its update from node 0 only.
    std::thread host([&] {
      bytes join;
      CHECK(wait_until([&] { return !(join = next_out()).empty(); }, 20));
      CHECK(is_ldn(join, 2, k_x));
      if (join.size() == 15 + 64) {
        bytes rec = ldn_data(join);
        CHECK_EQ(rd32(rec.data() + ND_IP), host_order(k_me));
        CHECK(memcmp(&rec[ND_MAC], "\x02\x00\x0a\xff\x01\x02", 6) == 0);
        CHECK(rec[ND_CONNECTED] == 1 && strcmp((const char *)&rec[ND_NAME], "bravo") == 0);
        memcpy(info + NI_NODES + 64, rec.data(), 64);
      }
      info[NI_NODE_COUNT] = 2;
      bytes update(info, info + INFO_SIZE);
      deliver(3, k_y, k_me, update);  // not node 0
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      CHECK_EQ(ldn_state(), ST_STATION);
      deliver(3, k_x, k_me, update);
    });
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0);
    host.join();
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    CHECK(L.in_room.load());
    CHECK_EQ(ldn_own_ip(), host_order(k_me));
    CHECK_EQ(L.info[NI_NODE_COUNT], 2);
    // Disconnect sends the leave to the host.
    CHECK_EQ(call(ldn_disconnect), 0);
    bytes leave = next_out();
    CHECK(is_ldn(leave, 4, k_x) && leave.size() == 15 + 64);
    CHECK_EQ(ldn_state(), ST_STATION);
    CHECK(!L.in_room.load());
    // Join again; the host closes the hub: state 4 with reason 4.
    std::thread host2([&] {
      CHECK(wait_until([&] { return !next_out().empty(); }, 20));
      deliver(3, k_x, k_me, bytes(info, info + INFO_SIZE));
    });
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0);
    host2.join();
    deliver(5, k_y, k_me, {});  // not the host: nothing
    CHECK_EQ(ldn_state(), ST_CONNECTED);
    deliver(5, k_x, k_me, {});
    CHECK_EQ(ldn_state(), ST_STATION);
    CHECK_EQ(ldn_reason(), 4);
    CHECK(!L.in_room.load() && ldn_own_ip() == 0);
    // Nobody answers: 0x84CB after about 3 s.
    all_out();
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0x84CB);
    CHECK(!L.in_room.load());
    // Without a room connection the entry cannot be joined.
    room_client_pretend(0, k_me);
    CHECK_EQ(call(ldn_connect, G_ARRAY, G_SECURITY, G_USER, 1), 0x80CB);
  });
}

TEST(RoomCalls, LosingTheRoom) {
  room_case([] {
    room_host(4);
    xb_begin(L.info, 0x0A720001, 0xFFFF0000);  // a bridge to a RyuLDN hub ends with the room
    room_lost();
    CHECK_EQ(ldn_state(), ST_AP);
    CHECK_EQ(ldn_reason(), 4);
    CHECK(!L.in_room.load());
    CHECK(!xb_active());
    // Joined: state 6 with reason 6.
    call(ldn_close_ap);
    call(ldn_open_station);
    L.in_room = 1;
    state_store(ST_CONNECTED, 0);
    room_lost();
    CHECK_EQ(ldn_state(), ST_ERROR);
    CHECK_EQ(ldn_reason(), 6);
    CHECK(!L.in_room.load());
    // Not in a room: nothing changes.
    room_lost();
    CHECK_EQ(ldn_state(), ST_ERROR);
  });
}

}  // namespace
