// The room client against the tests' own ENet server that answers with hand-built messages of the room
// protocol (a namespace of the test's own), against the room server of our own, and its packet handling
// fed directly: room information, proxy data with Zstandard frames (the zstd program as the oracle both
// ways), raw senders and the size limit.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "game/game_constants.h"
#include "net/ldn_fixture.h"
#include "net/room.h"
#include "net/room_internal.h"
#include "net/room_probe.h"

namespace {

// ---- What the hooks saw ----
struct seen_proxy {
  uint8_t src[4], dst[4];
  uint16_t sport, dport;
  uint8_t protocol, broadcast;
  bytes data;
};
std::vector<seen_proxy> g_proxies;
std::atomic<int> g_nproxy;
std::vector<std::vector<uint32_t>> g_member_calls;
int g_ldn_calls;
bytes g_ldn_data;

void hook_proxy(const uint8_t *s, uint16_t sp, const uint8_t *d, uint16_t dp, uint8_t proto, uint8_t b,
                const uint8_t *data, uint32_t len) {
  seen_proxy p;
  memcpy(p.src, s, 4), memcpy(p.dst, d, 4);
  p.sport = sp, p.dport = dp, p.protocol = proto, p.broadcast = b;
  p.data.assign(data, data + len);
  g_proxies.push_back(p);
  g_nproxy++;
}
void hook_members(const uint32_t *a, int n) { g_member_calls.emplace_back(a, a + n); }
void hook_ldn(uint8_t, const uint8_t *, const uint8_t *, uint8_t, const uint8_t *data, uint32_t len) {
  g_ldn_calls++;
  g_ldn_data.assign(data, data + len);
}

struct RoomClient : ::testing::Test {
  void SetUp() override {
    room_hooks h = {hook_ldn, hook_proxy, nullptr, hook_members};
    room_set_hooks(&h);
    g_proxies.clear(), g_member_calls.clear(), g_ldn_calls = 0;
    room_raw_reset();
    room_client_pretend(0, k_none);
  }
  void TearDown() override {
    room_client_pretend(0, k_none);
    room_hooks h = {};
    room_set_hooks(&h);
  }
  static constexpr uint8_t k_none[4] = {0, 0, 0, 0};
};

const uint8_t k_b_ip[4] = {10, 255, 1, 2};

// Message 5 from src to dst with the data as given, protocol 4.
bytes proxy_from(const uint8_t src[4], const uint8_t dst[4], uint8_t broadcast, const bytes &data) {
  return proxy_packet(src, dst, broadcast, data, 4);
}

// Room information with n members (addresses 10.255.1.i), optionally cut short by `cut` bytes.
bytes room_info(uint32_t n, size_t cut = 0) {
  bytes b = {3};
  str(b, "room"), str(b, ""), be32(b, 16);
  b.push_back(0x61), b.push_back(0x28);
  str(b, ""), str(b, "VORN Host"), be32(b, n);
  for (uint32_t i = 0; i < n; i++) {
    str(b, "m" + std::to_string(i));
    b.push_back(10), b.push_back(255), b.push_back(1), b.push_back((uint8_t)i);
    str(b, "game"), be32(b, 0), be32(b, 1), str(b, "1.0"), str(b, ""), str(b, ""), str(b, "");
  }
  b.resize(b.size() - cut);
  return b;
}

const uint8_t k_a[4] = {10, 255, 1, 1}, k_b[4] = {10, 255, 1, 2}, k_all[4] = {255, 255, 255, 255};

bytes random_bytes(size_t n, uint32_t seed) {
  bytes b(n);
  for (auto &x : b) seed = seed * 1103515245u + 12345u, x = (uint8_t)(seed >> 16);
  return b;
}
bytes text_bytes(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)("hunting party "[i % 14]);
  return b;
}

// The data of a queued message 5 (after its 21-byte head).
bytes proxy_data(const bytes &m) { return m.size() >= 21 ? bytes(m.begin() + 21, m.end()) : bytes{}; }

bytes pop() {
  bytes b(0x20100);
  size_t n = room_client_pop(b.data(), b.size());
  b.resize(n);
  return b;
}

bool is_zstd(const bytes &d) { return d.size() >= 4 && d[0] == 0x28 && d[1] == 0xB5 && d[2] == 0x2F && d[3] == 0xFD; }

TEST_F(RoomClient, RoomInformationCallsTheMembersHookOnlyWhenWhole) {
  room_client_packet(room_info(3).data(), room_info(3).size());
  ASSERT_EQ(g_member_calls.size(), 1u);
  ASSERT_EQ(g_member_calls[0].size(), 3u);
  uint32_t want;
  memcpy(&want, k_b_ip, 4);
  EXPECT_EQ(g_member_calls[0][2], want);
  for (const bytes &b : {room_info(257), room_info(3, 1), room_info(1, 40), room_info(0, 3)})
    room_client_packet(b.data(), b.size());
  EXPECT_EQ(g_member_calls.size(), 1u);
  bytes two = room_info(256);
  room_client_packet(two.data(), two.size());
  EXPECT_EQ(g_member_calls.size(), 2u);
}

TEST_F(RoomClient, ProxyDataInZstandardFramesAndRaw) {
  temp_dir dir;
  bytes plain = text_bytes(8192);
  write_file(dir / "plain", std::string(plain.begin(), plain.end()));
  // A frame made by the zstd program decompresses in the client; the sender counts as compressing.
  ASSERT_EQ(run_program({"zstd", "-3", "-q", "-f", dir / "plain", "-o", dir / "plain.zst"}).exit_code, 0);
  std::string frame = read_file(dir / "plain.zst");
  bytes m = proxy_from(k_a, k_b, 0, bytes(frame.begin(), frame.end()));
  room_client_packet(m.data(), m.size());
  ASSERT_EQ(g_proxies.size(), 1u);
  EXPECT_EQ(g_proxies[0].data, plain);
  EXPECT_EQ(g_proxies[0].sport, 0x1234);
  EXPECT_EQ(g_proxies[0].dport, 0x5678);
  EXPECT_EQ(g_proxies[0].protocol, 4);
  EXPECT_EQ(room_raw_flag(k_a), 0);
  // Data that is no frame is taken as it is, and its sender sends raw.
  m = proxy_from(k_a, k_b, 0, {1, 2, 3});
  room_client_packet(m.data(), m.size());
  ASSERT_EQ(g_proxies.size(), 2u);
  EXPECT_EQ(g_proxies[1].data, bytes({1, 2, 3}));
  EXPECT_EQ(room_raw_flag(k_a), 1);

  // Frames that declare more than 128 KiB, or no size at all, are dropped.
  write_file(dir / "big", std::string(0x20001, 'x'));
  ASSERT_EQ(run_program({"zstd", "-3", "-q", "-f", dir / "big", "-o", dir / "big.zst"}).exit_code, 0);
  std::string big = read_file(dir / "big.zst");
  // Piped through, the zstd program writes no content size.
  ASSERT_EQ(run_program({"sh", "-c", "cat '" + dir / "plain" + "' | zstd -3 -q -c > '" + dir / "nosize.zst" + "'"})
                .exit_code,
            0);
  std::string nosize = read_file(dir / "nosize.zst");
  for (const std::string &f : {big, nosize, std::string("\x28\xB5\x2F\xFD", 4), frame.substr(0, frame.size() - 5)}) {
    bytes d = proxy_from(k_b, k_a, 0, bytes(f.begin(), f.end()));
    room_client_packet(d.data(), d.size());
  }
  EXPECT_EQ(g_proxies.size(), 2u);
  EXPECT_EQ(room_raw_flag(k_b), -1);

  // Short packets and data lengths beyond the packet are dropped; missing fields at the end read as 0.
  bytes cut = proxy_from(k_a, k_b, 0, {9, 9});
  cut.resize(cut.size() - 1);
  room_client_packet(cut.data(), cut.size());
  bytes shortest(cut.begin(), cut.begin() + 12);
  room_client_packet(shortest.data(), shortest.size());
  EXPECT_EQ(g_proxies.size(), 2u);
  bytes head(cut.begin(), cut.begin() + 16);
  room_client_packet(head.data(), head.size());
  ASSERT_EQ(g_proxies.size(), 3u);
  EXPECT_EQ(g_proxies[2].broadcast, 0);
  EXPECT_TRUE(g_proxies[2].data.empty());
}

TEST_F(RoomClient, SendsCompressedUnlessTheMemberSendsRaw) {
  temp_dir dir;
  room_client_pretend(2, k_a);
  bytes plain = text_bytes(1000);
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, plain.data(), (uint32_t)plain.size());
  bytes m = pop();
  ASSERT_EQ(m.size() > 21, true);
  EXPECT_EQ(bytes(m.begin(), m.begin() + 17),
            bytes({5, 1, 10, 255, 1, 1, 0, 1, 1, 10, 255, 1, 2, 0, 2, 4, 0}));
  bytes frame = proxy_data(m);
  ASSERT_TRUE(is_zstd(frame));
  // What we compress, the zstd program decompresses.
  write_file(dir / "frame.zst", std::string(frame.begin(), frame.end()));
  ASSERT_EQ(run_program({"zstd", "-d", "-q", "-f", dir / "frame.zst", "-o", dir / "frame"}).exit_code, 0);
  std::string back = read_file(dir / "frame");
  EXPECT_EQ(bytes(back.begin(), back.end()), plain);

  // After one raw packet from b, unicasts to b go raw; broadcasts stay compressed.
  bytes raw = proxy_from(k_b, k_a, 0, {7});
  room_client_packet(raw.data(), raw.size());
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, plain.data(), (uint32_t)plain.size());
  EXPECT_EQ(proxy_data(pop()), plain);
  room_send_proxy(k_a, 1, k_all, 2, 4, 1, plain.data(), (uint32_t)plain.size());
  EXPECT_TRUE(is_zstd(proxy_data(pop())));
  // A compressed packet from b turns compression back on.
  bytes again = proxy_from(k_b, k_a, 0, frame);
  room_client_packet(again.data(), again.size());
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, plain.data(), (uint32_t)plain.size());
  EXPECT_TRUE(is_zstd(proxy_data(pop())));
}

TEST_F(RoomClient, NothingAbove128KiBIsSentAndNothingWhileNotJoined) {
  bytes noise = random_bytes(0x20000, 7), small = text_bytes(64);
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, small.data(), (uint32_t)small.size());
  room_send_ldn(1, k_a, k_b, 0, small.data(), (uint32_t)small.size());
  EXPECT_TRUE(pop().empty());  // not joined
  room_client_pretend(1, k_a);
  room_send_ldn(1, k_a, k_b, 0, small.data(), (uint32_t)small.size());
  EXPECT_TRUE(pop().empty());  // joining
  room_client_pretend(2, k_a);
  // Random data does not shrink: its frame is above 128 KiB and is dropped.
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, noise.data(), (uint32_t)noise.size());
  EXPECT_TRUE(pop().empty());
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, noise.data(), (uint32_t)noise.size() + 1);
  EXPECT_TRUE(pop().empty());
  // Raw to a raw sender: the whole message may not pass 128 KiB either.
  bytes raw = proxy_from(k_b, k_a, 0, {7});
  room_client_packet(raw.data(), raw.size());
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, noise.data(), (uint32_t)noise.size());
  EXPECT_TRUE(pop().empty());
  room_send_proxy(k_a, 1, k_b, 2, 4, 0, noise.data(), 0x20000 - 21);
  EXPECT_EQ(pop().size(), 0x20000u);
  room_send_ldn(3, k_a, k_b, 0, noise.data(), 0x20000);
  EXPECT_TRUE(pop().empty());
  room_send_ldn(3, k_a, k_b, 0, noise.data(), 0x20000 - 15);
  bytes m = pop();
  ASSERT_EQ(m.size(), 0x20000u);
  EXPECT_EQ(bytes(m.begin(), m.begin() + 15), bytes({6, 3, 10, 255, 1, 1, 10, 255, 1, 2, 0, 0x00, 0x01, 0xFF, 0xF1}));
}

TEST_F(RoomClient, LdnPacketsAndTheirShortForms) {
  bytes full = {6, 3, 10, 255, 1, 1, 10, 255, 1, 2, 1, 0, 0, 0, 2, 0xAA, 0xBB};
  room_client_packet(full.data(), full.size());
  EXPECT_EQ(g_ldn_calls, 1);
  EXPECT_EQ(g_ldn_data, bytes({0xAA, 0xBB}));
  bytes ten(full.begin(), full.begin() + 10), nine(full.begin(), full.begin() + 9), over = full;
  over[14] = 3;
  room_client_packet(ten.data(), ten.size());
  EXPECT_EQ(g_ldn_calls, 2);
  EXPECT_TRUE(g_ldn_data.empty());
  room_client_packet(nine.data(), nine.size());
  room_client_packet(over.data(), over.size());
  EXPECT_EQ(g_ldn_calls, 2);
}

// ---- Joins over the network ----
const int k_port = 24872;

// The tests' own room server: answers every join request with `reply` and records what came.
struct scripted_room {
  ENetHost *host = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  bytes reply;
  std::vector<bytes> got;
  std::mutex mu;
  explicit scripted_room(bytes answer, int port = k_port) : reply(std::move(answer)) {
    ENetAddress a = {};
    a.host = ENET_HOST_ANY;
    a.port = (uint16_t)port;
    host = enet_host_create(&a, 4, 1, 0, 0);
    thread = std::thread([this] {
      while (!stop) {
        ENetEvent e;
        if (enet_host_service(host, &e, 5) <= 0 || e.type != ENET_EVENT_TYPE_RECEIVE) continue;
        bytes b(e.packet->data, e.packet->data + e.packet->dataLength);
        enet_packet_destroy(e.packet);
        {
          std::lock_guard<std::mutex> hold(mu);
          got.push_back(b);
        }
        if (b[0] == 1 && !reply.empty())
          enet_peer_send(e.peer, 0, enet_packet_create(reply.data(), reply.size(), ENET_PACKET_FLAG_RELIABLE));
      }
    });
  }
  ~scripted_room() {
    stop = true;
    thread.join();
    enet_host_destroy(host);
  }
  std::vector<bytes> messages() {
    std::lock_guard<std::mutex> hold(mu);
    return got;
  }
};

child_result in_namespace(const std::function<void()> &body) {
  child_result r = isolated_run(
      [&] {
        enet_initialize();
        body();
      },
      120);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r;
}

TEST(RoomJoin, RefusalsGiveTheirTexts) {
  in_namespace([] {
    struct row {
      bytes answer;
      const char *text;
    } rows[] = {
        {{8}, "the name is taken in the room"},
        {{9}, "address collision in the room"},
        {{10, 0, 0, 0, 1}, "the room runs another protocol version"},
        {{11}, "wrong room password"},
        {{13}, "the room is full"},
        {{16}, "banned from the room"},
        {{15}, "the room did not answer the join"},
        {{12}, "the room did not answer the join"},
        {{2, 1, 2}, "the room did not answer the join"},  // too short: no address, and no answer in 5 s
    };
    for (const row &r : rows) {
      scripted_room room(r.answer);
      char error[96] = "";
      uint8_t ip[4];
      CHECK(!room_join("127.0.0.1", "me", "pw", ip, error, sizeof error));
      if (strcmp(error, r.text) != 0) printf("FAILED answer %u: \"%s\"\n", r.answer[0], error), g_failures++;
      CHECK(!room_connected());
    }
  });
}

TEST(RoomJoin, AddressesAndTheJoinRequestBytes) {
  child_result r = in_namespace([] {
    for (const char *bad : {"", ":24872", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:12x"}) {
      char error[96] = "";
      uint8_t ip[4];
      CHECK(!room_join(bad, "me", "", ip, error, sizeof error));
      CHECK(strcmp(error, "bad room address") == 0);
    }
    char error[96] = "";
    uint8_t ip[4];
    CHECK(!room_join("a:b:c", "me", "", ip, error, sizeof error));  // taken whole as a host name
    CHECK(strcmp(error, "room address not found") == 0);
    CHECK(!room_join("127.0.0.1:24999", "me", "", ip, error, sizeof error));
    CHECK(strcmp(error, "no answer from the room") == 0);
    std::string long_name(400, 'n'), long_password(92, 'p');
    {
      scripted_room room({2, 1, 2, 3, 4});
      CHECK(!room_join("127.0.0.1", long_name.c_str(), long_password.c_str(), ip, error, sizeof error));
      CHECK(strcmp(error, "nickname or password too long") == 0);
      CHECK(room.messages().empty());
    }
    for (bytes answer : {bytes{2, 10, 255, 3, 4}, bytes{24, 10, 255, 3, 5}}) {
      scripted_room room(answer);
      // Without a port the default one; the longest nickname and password that fit.
      CHECK(room_join("127.0.0.1", long_name.c_str(), long_password.substr(1).c_str(), ip, error, sizeof error));
      CHECK(room_connected());
      CHECK(memcmp(ip, answer.data() + 1, 4) == 0);
      uint8_t own[4];
      room_own_ip(own);
      CHECK(memcmp(own, answer.data() + 1, 4) == 0);
      room_leave();
      CHECK(!room_connected());
      std::vector<bytes> got = room.messages();
      CHECK(got.size() >= 2);
      if (got.size() < 2) continue;
      bytes join = {1};
      str(join, long_name), be32(join, 0xFFFFFFFF), be32(join, 1), str(join, long_password.substr(1)), str(join, "");
      CHECK(got[0] == join);
      CHECK(got[0].size() == 512);
      bytes game = {4};
      str(game, VORN_GAME_TITLE);
      unsigned long long id = strtoull(VORN_GAME_PROGRAM_ID, nullptr, 16);
      be32(game, (uint32_t)(id >> 32)), be32(game, (uint32_t)id), str(game, "1.4.0");
      CHECK(got[1] == game);
    }
  });
  EXPECT_TRUE(r.has_line("[room] joined 127.0.0.1 as 10.255.3.4")) << r.output;
  EXPECT_TRUE(r.has_line("[room] can't join 127.0.0.1:0: bad room address")) << r.output;
}

// Against the room server of our own: joined members see each other in the room information, and a lost
// connection calls the lost hook once (a leave does not).
std::atomic<int> g_lost;
void hook_lost() { g_lost++; }

TEST(RoomJoin, OurOwnServerAndTheLostHook) {
  in_namespace([] {
    char error[96] = "";
    CHECK(roomsrv_start(k_port, nullptr, "pw", "VORN Host", error, sizeof error));
    room_hooks h = {hook_ldn, hook_proxy, hook_lost, hook_members};
    room_set_hooks(&h);
    uint8_t ip[4];
    room_probe other;
    CHECK(other.open("127.0.0.1", k_port));
    CHECK(other.join("other") == bytes({2, 10, 255, 1, 1}));
    CHECK(room_join("127.0.0.1:24872", "VORN Host", "pw", ip, error, sizeof error));
    CHECK(memcmp(ip, k_b_ip, 4) == 0);
    room_leave();
    CHECK(g_lost == 0);
    CHECK(room_join("127.0.0.1", "VORN Host", "pw", ip, error, sizeof error));
    // A proxy packet from the other member reaches the hook (relayed by the server).
    const uint8_t from[4] = {10, 255, 1, 1};
    other.send(proxy_from(from, ip, 0, {1, 2, 3}));
    CHECK(wait_until([] { return g_nproxy > 0; }, 20));
    roomsrv_stop();
    CHECK(wait_until([] { return g_lost == 1; }, 30));
    CHECK(!room_connected());
    CHECK(room_client_error() == 12);
    room_leave();
    CHECK(g_lost == 1);
  });
}

TEST(RoomJoin, TheSelfAddressPicksServerNickAndHosting) {
  in_namespace([] {
    g_config = config_defaults();
    char server[256];
    room_set_self(nullptr);
    room_server(server, sizeof server);
    CHECK(strcmp(server, "") == 0);
    CHECK(!room_enabled() && !room_hosting());
    CHECK(strcmp(room_nick(), "VORN Player") == 0);
    snprintf(g_config.RoomServer, sizeof g_config.RoomServer, "room.example:1");
    snprintf(g_config.RoomName, sizeof g_config.RoomName, "Hunter");
    CHECK(room_enabled() && !room_hosting());
    CHECK(strcmp(room_nick(), "Hunter") == 0);
    room_set_self("127.0.0.1:24900");
    room_server(server, sizeof server);
    CHECK(strcmp(server, "127.0.0.1:24900") == 0);
    CHECK(strcmp(room_nick(), "VORN Host") == 0);
    CHECK(room_hosting());
    room_set_self("");
    room_server(server, sizeof server);
    CHECK(strcmp(server, "room.example:1") == 0);
    g_config.RoomHost = 1;
    CHECK(room_hosting());
  });
}

}  // namespace
