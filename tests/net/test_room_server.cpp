// The room server of our own against an independent ENet client (room_probe.h) in a namespace of the
// test's own: the join rules in their order, addresses, the relay with its source check, the 10 s rule
// for peers that never join, and stopping.
#include <gtest/gtest.h>

#include "net/ldn_fixture.h"
#include "net/room.h"
#include "net/room_probe.h"

namespace {

const int k_port = 24872;

bytes joined(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {2, a, b, c, d}; }

void room_case(const std::function<void()> &body, double timeout = 90) {
  child_result r = isolated_run(
      [&] {
        enet_initialize();
        char error[96] = "";
        CHECK(roomsrv_start(k_port, nullptr, "pw", "VORN Host", error, sizeof error));
        body();
        roomsrv_stop();
      },
      timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(RoomServer, JoinRulesAddressesAndRoomInformation) {
  room_case([] {
    room_probe a, b, c, wrong, old, taken, lan, zero, again;
    CHECK(a.open("127.0.0.1", k_port) && b.open("127.0.0.1", k_port));
    CHECK(a.join("alice") == joined(10, 255, 1, 1));
    bytes info = a.recv(5);  // nothing more came first: the room information of the join is in order
    CHECK(b.join("bob") == joined(10, 255, 1, 2));
    CHECK(c.open("127.0.0.1", k_port));
    CHECK(c.join("alice") == bytes({8}));
    CHECK(c.join("") == bytes({8}));
    CHECK(wrong.open("127.0.0.1", k_port));
    CHECK(wrong.join("carol", k_any_ip, 1, "PW") == bytes({11}));
    wrong.recv(5);
    CHECK(wrong.gone);
    CHECK(old.open("127.0.0.1", k_port));
    CHECK(old.join("dave", k_any_ip, 2) == bytes({10, 0, 0, 0, 1}));
    const uint8_t alices[4] = {10, 255, 1, 1}, lan_ip[4] = {192, 168, 250, 5}, nothing[4] = {0, 0, 0, 0};
    CHECK(taken.open("127.0.0.1", k_port));
    CHECK(taken.join("erin", alices) == bytes({9}));
    CHECK(taken.join("erin", lan_ip) == bytes({9}));
    CHECK(zero.open("127.0.0.1", k_port));
    CHECK(zero.join("frank", nothing) == joined(0, 0, 0, 0));
    // The room information: name, slots, port, host name and the members in join order.
    bytes want = {3};
    str(want, "VORN"), str(want, ""), be32(want, 16), want.push_back(k_port >> 8), want.push_back(k_port & 0xFF);
    str(want, ""), str(want, "VORN Host"), be32(want, 1), str(want, "alice");
    for (uint8_t x : alices) want.push_back(x);
    str(want, ""), be32(want, 0), be32(want, 0), str(want, ""), str(want, ""), str(want, ""), str(want, "");
    CHECK(info == want);
    // A freed address is given again.
    b.leave();
    CHECK(b.gone);
    CHECK(again.open("127.0.0.1", k_port));
    CHECK(again.join("grace") == joined(10, 255, 1, 2));
  });
}

TEST(RoomServer, TheSeventeenthJoinFindsTheRoomFull) {
  room_case([] {
    std::vector<room_probe> probes(17);
    for (int i = 0; i < 16; i++) {
      CHECK(probes[(size_t)i].open("127.0.0.1", k_port));
      CHECK(probes[(size_t)i].join("p" + std::to_string(i)) == joined(10, 255, 1, (uint8_t)(i + 1)));
    }
    CHECK(probes[16].open("127.0.0.1", k_port));
    CHECK(probes[16].join("late") == bytes({13}));
  });
}

TEST(RoomServer, TheHostNameOnlyFromLoopback) {
  room_case([] {
    CHECK_EQ(run_program({"ip", "addr", "add", "10.98.0.1/24", "dev", "lo"}).exit_code, 0);
    CHECK_EQ(run_program({"ip", "addr", "add", "10.98.0.2/24", "dev", "lo"}).exit_code, 0);
    room_probe outside, local;
    CHECK(outside.open("10.98.0.1", k_port, "10.98.0.2"));
    CHECK(outside.join("VORN Host") == bytes({8}));
    CHECK(outside.join("visitor") == joined(10, 255, 1, 1));
    CHECK(local.open("127.0.0.1", k_port));
    CHECK(local.join("VORN Host") == joined(10, 255, 1, 2));
  });
}

TEST(RoomServer, RelayWithTheSourceCheck) {
  room_case([] {
    room_probe host, a, b;
    CHECK(host.open("127.0.0.1", k_port) && a.open("127.0.0.1", k_port) && b.open("127.0.0.1", k_port));
    CHECK(host.join("VORN Host") == joined(10, 255, 1, 1));
    CHECK(a.join("a") == joined(10, 255, 1, 2));
    CHECK(b.join("b") == joined(10, 255, 1, 3));
    const uint8_t ip_a[4] = {10, 255, 1, 2}, ip_b[4] = {10, 255, 1, 3},
                  nobody[4] = {10, 255, 9, 9};
    // A forged source from a member goes nowhere; the same from the host member is relayed.
    a.send(proxy_packet(ip_b, ip_b, false, "forged"));
    a.send(proxy_packet(ip_a, ip_b, false, "to b"));
    CHECK(b.answer() == proxy_packet(ip_a, ip_b, false, "to b"));
    host.send(proxy_packet(ip_a, ip_b, false, "as a"));
    CHECK(b.answer() == proxy_packet(ip_a, ip_b, false, "as a"));
    // A broadcast reaches every other member; a unicast to nobody reaches the host member.
    a.send(ldn_packet(ip_a, nobody, true, "all"));
    CHECK(b.answer() == ldn_packet(ip_a, nobody, true, "all"));
    CHECK(host.answer() == ldn_packet(ip_a, nobody, true, "all"));
    a.send(ldn_packet(ip_a, nobody, false, "lost"));
    CHECK(host.answer() == ldn_packet(ip_a, nobody, false, "lost"));
    a.send(ldn_packet(ip_a, ip_b, false, "mine"));
    CHECK(b.answer() == ldn_packet(ip_a, ip_b, false, "mine"));
    CHECK(a.answer(0.5).empty());  // nothing came back to the sender
    bytes short_ldn = {6, 1, 10, 255, 1, 2, 10, 255, 1, 3};  // ends before its broadcast flag
    a.send(short_ldn);
    CHECK(b.answer(0.5).empty());
  });
}

TEST(RoomServer, PeersThatNeverJoinAreDroppedAndStoppingClosesTheRoom) {
  room_case(
      [] {
        room_probe silent, member;
        CHECK(silent.open("127.0.0.1", k_port) && member.open("127.0.0.1", k_port));
        CHECK(member.join("m") == joined(10, 255, 1, 1));
        auto t0 = std::chrono::steady_clock::now();
        // Both are serviced meanwhile (an ENet peer that is not drops out by its own time-out).
        while (!silent.gone && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
          silent.recv(0.02);
          member.recv(0.02);
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        CHECK(silent.gone);
        CHECK(took > 9 && took < 25);
        CHECK(!member.gone);
        char error[96] = "";
        CHECK(roomsrv_start(k_port, nullptr, "pw", "VORN Host", error, sizeof error));  // runs already
        roomsrv_stop();
        CHECK(!roomsrv_running());
        // {12} goes out first, but the disconnect that follows at once may overtake its delivery to the
        // client's program (ENet drops what it has not handed over when the peer is reset): a client
        // counts the lost connection as 12 as well.
        bytes last = member.answer(5);
        CHECK(last == bytes({12}) || (last.empty() && member.gone));
        if (last.size()) member.recv(5);
        CHECK(member.gone);
        CHECK(roomsrv_start(k_port, nullptr, "pw", "VORN Host", error, sizeof error));
        ENetAddress a = {};
        a.port = k_port + 1;
        ENetHost *squatter = enet_host_create(&a, 1, 1, 0, 0);
        roomsrv_stop();
        CHECK(!roomsrv_start(k_port + 1, nullptr, "pw", "", error, sizeof error));
        CHECK(strcmp(error, "the port may be in use") == 0);
        enet_host_destroy(squatter);
        CHECK(roomsrv_start(k_port, nullptr, "pw", "VORN Host", error, sizeof error));
      },
      120);
}

// Initialize with RoomServe on starts the room on RoomServePort with RoomPassword and joins it as the host
// member; Finalize stops it.
TEST(RoomServer, InitializeServesTheRoomWhenAsked) {
  child_result r = isolated_run([] {
    g_config = config_defaults();
    g_config.RoomServe = 1;
    g_config.RoomServePort = k_port + 2;
    snprintf(g_config.RoomPassword, sizeof g_config.RoomPassword, "secret");
    call(ldn_initialize);
    CHECK(roomsrv_running());
    // The keeper joins the own room as its host member first.
    CHECK(wait_until([] { return room_connected(); }, 30));
    {
      room_probe p, q;
      CHECK(p.open("127.0.0.1", k_port + 2) && q.open("127.0.0.1", k_port + 2));
      CHECK(p.join("guest", k_any_ip, 1, "secret") == joined(10, 255, 1, 2));
      CHECK(q.join("VORN Host", k_any_ip, 1, "secret") == bytes({8}));
    }
    call(ldn_finalize);
    CHECK(!roomsrv_running());
    CHECK(wait_until([] { return !room_connected(); }, 30));
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[ldn] suyu-family players can join this PC's room (port " + std::to_string(k_port + 2) +
                         "); hubs you create are shared with it"))
      << r.output;
}

}  // namespace
