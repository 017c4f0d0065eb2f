// The local RyuLDN server: the wire protocol's reassembler, names and records, the log's brace
// formatter, the handlers driven directly with sessions that have no socket, and the running server
// against scripted clients written in Python from the protocol's tables, each case in a child process
// in a network namespace of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "net/ldn_fixture.h"
#include "net/ryuldn_internal.h"

using namespace Network::RyuLdn;

namespace {

// Builds the 12-byte packet header: magic at 0, type at 4, version at 5, bytes 6 and 7 left zero,
// payload size at 8. The size is written as given, so a test can announce a payload it never
// sends.
std::vector<uint8_t> header(uint32_t magic, uint8_t type, uint8_t version, uint32_t size) {
  std::vector<uint8_t> h(12);
  Put32(h.data(), magic), h[4] = type, h[5] = version, Put32(h.data() + 8, size);
  return h;
}

// ---- The reassembler ----
TEST(RyuLdnWire, FramerReassemblesAndFails) {
  std::vector<uint8_t> one = header(Magic, 13, 1, 3);
  one.insert(one.end(), {1, 2, 3});
  std::vector<uint8_t> two = header(Magic, 254, 1, 2);
  two.insert(two.end(), {0, 7});
  // Each of these streams is a bare header, so the error has to come from the header alone, before
  // any payload is waited for. 131060 is one more than the largest size accepted below, and
  // 0xFFFFFFFF is reported as a signed number, hence -1.
  struct failing {
    std::vector<uint8_t> bytes;
    const char *error;
  } failures[] = {
      {header(Magic, 1, 1, 131060), "bad payload size 131060"},
      {header(Magic, 1, 1, 0xFFFFFFFF), "bad payload size -1"},
      {header(Magic, 1, 2, 0), "protocol version 2 (expected 1)"},
      {header(0x12345678, 1, 1, 0), "bad magic 0x12345678"},
  };
  {  // a header split over two feeds
    Framer f;
    std::vector<Packet> out;
    // Five bytes hold the magic and the type but not the size. An incomplete header is no error:
    // Feed returns true and gives out nothing.
    EXPECT_TRUE(f.Feed(std::span(one.data(), 5), out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(f.Feed(std::span(one.data() + 5, one.size() - 5), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, PacketId::Connect);
    EXPECT_EQ(out[0].data, std::vector<uint8_t>({1, 2, 3}));
  }
  {  // two and a half packets: two come out, the half waits
    Framer f;
    std::vector<Packet> out;
    std::vector<uint8_t> stream = one;
    stream.insert(stream.end(), two.begin(), two.end());
    // The stream is now 15 + 14 + 7 = 36 bytes; the last 7 end inside the third header, and the
    // other 8 bytes of that packet follow in the next feed.
    stream.insert(stream.end(), one.begin(), one.begin() + 7);
    EXPECT_TRUE(f.Feed(stream, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].type, PacketId::Ping);
    EXPECT_TRUE(f.Feed(std::span(one.data() + 7, one.size() - 7), out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].data.size(), 3u);
  }
  {  // the largest payload is kept; unknown types pass to the handler
    Framer f;
    std::vector<Packet> out;
    std::vector<uint8_t> big = header(Magic, 99, 1, 131059);
    big.resize(12 + 131059, 0xAB);
    EXPECT_TRUE(f.Feed(big, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data.size(), 131059u);
    EXPECT_EQ((int)out[0].type, 99);
  }
  for (const failing &c : failures) {
    Framer f;
    std::vector<Packet> out;
    EXPECT_FALSE(f.Feed(c.bytes, out)) << c.error;
    EXPECT_EQ(f.Error(), c.error);
    // The error is latched: even a well-formed packet is refused until Reset, which clears the
    // error text and lets the same Framer be used again.
    EXPECT_FALSE(f.Feed(one, out)) << "a broken stream stays broken";
    EXPECT_TRUE(out.empty());
    f.Reset();
    EXPECT_EQ(f.Error(), "");
    EXPECT_TRUE(f.Feed(one, out));
    EXPECT_EQ(out.size(), 1u);
  }
}

TEST(RyuLdnWire, NamesPassphraseAndEncoding) {
  EXPECT_STREQ(PacketName(PacketId::Ping), "Ping");
  EXPECT_STREQ(PacketName((PacketId)24), "Unknown");
  EXPECT_STREQ(PacketName(PacketId::CreateAccessPointPrivate), "CreateAccessPointPrivate");
  EXPECT_STREQ(PacketName(PacketId::NetworkError), "NetworkError");
  EXPECT_STREQ(ErrorName(NetworkError::Unknown), "Unknown");
  EXPECT_STREQ(ErrorName(NetworkError::BannedByServer), "BannedByServer");
  // The fallback here is "?" rather than the "Unknown" of PacketName, because Unknown is already
  // the name of a real NetworkError value.
  EXPECT_STREQ(ErrorName((NetworkError)10), "?");
  std::array<uint8_t, 128> pp = MakePassphrase(std::string(200, 'x'));
  // 200 characters are cut to 127, so the last of the 128 bytes stays zero and the field can still
  // be read as a C string.
  EXPECT_EQ(std::string((const char *)pp.data()), std::string(127, 'x'));
  EXPECT_EQ(pp[127], 0);
  pp = MakePassphrase("Ryujinx-0a1b2c3d");
  // The passphrase has 16 characters; comparing 18 bytes also checks that zeros follow it.
  EXPECT_EQ(memcmp(pp.data(), "Ryujinx-0a1b2c3d\0\0", 18), 0);

  // ProxyInfo is packed: the destination address is a u32 at offset 6.
  ProxyDataHeader h{{0x0A720001, 0x1234, 0x0A72FFFF, 0x5678, 17}, 5};
  const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
  std::vector<uint8_t> p = Encode(PacketId::ProxyData, h, std::span(data, 5));
  // The size field is 25: a 20-byte ProxyDataHeader plus 5 bytes of data, without the 12 bytes of
  // the packet header. Numbers are little-endian, so 0x0A720001 is sent as 01 00 72 0A. Padding
  // before the destination address would shift everything after the first port.
  const uint8_t want[] = {0x52, 0x4C, 0x44, 0x4E, 20, 1, 0, 0, 25, 0, 0, 0,  // header
                          0x01, 0x00, 0x72, 0x0A, 0x34, 0x12, 0xFF, 0xFF, 0x72, 0x0A, 0x78, 0x56,
                          17, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(p.size(), sizeof want);
  EXPECT_EQ(memcmp(p.data(), want, sizeof want), 0);
  // ExternalProxyConfig keeps its address in network order.
  ExternalProxyConfig x;
  x.address[0] = 192, x.address[1] = 168, x.address[2] = 1, x.address[3] = 7;
  x.port = 30456;
  uint8_t raw[38];
  x.Write(raw);
  EXPECT_EQ(memcmp(raw, "\xC0\xA8\x01\x07", 4), 0);
  EXPECT_EQ(Get32(raw + 16), 2u);
  EXPECT_EQ(Get16(raw + 20), 30456);
  EXPECT_EQ(ExternalProxyConfig::Read(raw).port, 30456);
  // A packet without a payload is still a full 12-byte header, with size 0.
  std::vector<uint8_t> empty = Encode(PacketId::ScanReplyEnd, std::span<const uint8_t>());
  EXPECT_EQ(empty, header(Magic, 12, 1, 0));
}

// ---- The brace formatter ----
TEST(RyuLdnWire, BraceFormatter) {
  // The odd inputs have fixed results: a placeholder without an argument stays as text, surplus
  // arguments are ignored, and an unclosed brace still takes its argument. {:08X} keeps the low 32
  // bits, so 0x1234567890 gives 34567890, and has no effect on strings; {:x} prints plain decimal.
  struct {
    std::string got, want;
  } cases[] = {
      {Format("bad magic 0x{:08X}", 0x12345678u), "bad magic 0x12345678"},
      {Format("{:08X}", (uint64_t)0x1234567890ull), "34567890"},
      {Format("{:08X}", 0xAB), "000000AB"},
      {Format("size {}", (int32_t)-1), "size -1"},
      {Format("size {}", 0xFFFFFFFFu), "size 4294967295"},
      {Format("version {}", (uint8_t)2), "version 2"},
      {Format("{} and {}", 1), "1 and {}"},
      {Format("{} {}", 1, 2, 3), "1 2"},
      {Format("text {:08X}", std::string("as is")), "text as is"},
      {Format("{:x} {}", 10, "b"), "10 b"},
      {Format("no placeholders", 5), "no placeholders"},
      {Format("open {", 7), "open 7"},
  };
  for (auto &c : cases) EXPECT_EQ(c.got, c.want);
}

// ---- The handlers, with sessions that have no socket ----
struct handlers {
  Server server;
  Server::Impl &m = server.impl();
  // Held for the fixture's whole life, since the tests call HandleLocked and read the server's
  // state directly. It must be declared after m, whose mutex it takes.
  std::unique_lock<std::mutex> hold{m.mu};

  // Adds a session with -1 for its socket and takes it through Initialize, then discards the reply
  // so that a test begins with an empty queue. That Initialize counts as the session's first
  // packet in the log.
  Server::Impl::Session *client() {
    Server::Impl::Session *s = m.AddSession(-1, 0x7F000001);
    std::vector<uint8_t> zeros(22);
    m.HandleLocked(s, {PacketId::Initialize, zeros});
    sent(s);
    return s;
  }
  // The packets queued for a session, decoded, and the queue emptied.
  std::vector<Packet> sent(Server::Impl::Session *s) {
    Framer f;
    std::vector<Packet> out;
    for (auto &p : s->queue) f.Feed(p, out);
    s->queue.clear();
    s->queued = 0;
    return out;
  }
  ~handlers() {
    // Members are destroyed only after this body has run, so without the explicit unlock Stop
    // would be called with the mutex still held by this thread.
    hold.unlock();
    server.Stop();
  }
};

// A CreateAccessPoint request that is zero except for a few fields; max, the player limit, goes
// into byte 134. The game version at 148 ends in two unprintable bytes to test how the log shows
// them, and the zeros after it terminate it.
std::vector<uint8_t> create_request(uint8_t max) {
  std::vector<uint8_t> r(CreateAccessPointSize);
  r[116 + 18] = max;
  r[116 + 20] = 1;
  memcpy(r.data() + 148, "1.4.\x01\x7f", 6);
  return r;
}

TEST(RyuLdnHandlers, LobbyLifecycleAndLogLines) {
  testing::internal::CaptureStderr();
  {
    // The inner scope destroys the fixture, and so stops the server, before the captured log is
    // read.
    handlers h;
    Server::Impl::Session *a = h.client(), *b = h.client();
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(a->mac, b->mac);
    h.m.HandleLocked(a, {PacketId::CreateAccessPoint, create_request(4)});
    std::vector<Packet> got = h.sent(a);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, PacketId::ProxyConfig);
    EXPECT_EQ(Get32(got[0].data.data()), 0x0A720001u);
    EXPECT_EQ(got[1].type, PacketId::Connected);
    ASSERT_EQ(h.m.lobbies.size(), 1u);
    // Copied out of the map, because the entry is gone once the lobby closes.
    Id16 lobby = h.m.lobbies.begin()->first;
    std::vector<uint8_t> connect(ConnectSize);
    memcpy(connect.data() + 144, lobby.data(), 16);
    connect[116] = 1;
    h.m.HandleLocked(b, {PacketId::Connect, connect});
    EXPECT_EQ(b->address, 0x0A720002u);
    EXPECT_EQ(b->node_id, 1);
    // A forged source, many times: the line is written for the first 10, then every 1,000th.
    std::vector<uint8_t> forged(ProxyDataHeader::Size);
    ProxyDataHeader{{0x0A720009, 1, 0xFFFFFFFF, 2, 17}, 0}.Write(forged.data());
    // Both queues are emptied first, so that finding them empty after the loop proves the forged
    // packets reached neither the owner nor the sender.
    h.sent(a), h.sent(b);
    for (int i = 0; i < 2500; i++) h.m.HandleLocked(b, {PacketId::ProxyData, forged});
    EXPECT_TRUE(h.sent(a).empty());
    EXPECT_TRUE(h.sent(b).empty());
    // Initialize and Connect were this client's packets 1 and 2, so the pings run from 3 to 2,502
    // and are logged at 3 to 10, 1,001 and 2,001: ten lines. This holds only because the 2,500
    // ProxyData packets are left out of the count.
    for (int i = 0; i < 2500; i++) h.m.HandleLocked(b, {PacketId::Ping, {1, 1}});
    // The owner leaves: the lobby closes and the member gets Disconnect.
    h.m.LeaveGame(a, false);
    got = h.sent(b);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, PacketId::SyncNetwork);
    EXPECT_EQ(got[1].type, PacketId::Disconnect);
    EXPECT_TRUE(h.m.lobbies.empty());
    EXPECT_EQ(b->lobby, nullptr);
    EXPECT_EQ(b->node_id, -1);
  }
  std::string log = testing::internal::GetCapturedStderr();
  // No child runs here; the struct is filled by hand to use its line-searching helpers on the
  // captured log.
  child_result r;
  r.output = log;
  // 175243273 is 0x0A720009, the forged source, in decimal. 2,500 packets give the first 10 lines
  // plus 2 later ones.
  EXPECT_EQ(r.times("sent a game packet as 175243273: dropped"), 12u) << log.substr(0, 2000);
  EXPECT_EQ(r.times("client #2 sent packet 254 (2 bytes)"), 10u);  // its 3rd to 10th packets, 1,001st, 2,001st
  // Each unprintable byte of the version is logged as a question mark. The literal is split
  // because two question marks followed by an apostrophe form a trigraph.
  EXPECT_TRUE(r.has_line("[ryusrv] ryuldn server: lobby opened (1 open, game version '1.4.?" "?')")) << log.substr(0, 2000);
  EXPECT_TRUE(r.has_line("[ryusrv] ryuldn server: client #2 joined as node 1 (175243266)"));
  EXPECT_TRUE(r.has_line("[ryusrv] ryuldn server: lobby closed (0 open)"));
}

TEST(RyuLdnHandlers, CreateErrorsAndAddressCycle) {
  handlers h;
  // Added without client(), so this session has not sent Initialize and its request to create a
  // lobby is refused.
  Server::Impl::Session *fresh = h.m.AddSession(-1, 0x7F000001);
  h.m.HandleLocked(fresh, {PacketId::CreateAccessPoint, create_request(4)});
  std::vector<Packet> got = h.sent(fresh);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, PacketId::NetworkError);
  EXPECT_EQ((int32_t)Get32(got[0].data.data()), -1);
  Server::Impl::Session *a = h.client();
  std::vector<uint8_t> proxied = create_request(4);
  // Offset 184 of the request is the external proxy port; any other request here leaves it at
  // zero.
  Put16(proxied.data() + 148 + 36, 5000);
  h.m.HandleLocked(a, {PacketId::CreateAccessPoint, proxied});
  got = h.sent(a);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, PacketId::NetworkError);
  EXPECT_EQ(Get32(got[0].data.data()), 1u) << "an external proxy port is refused and the lobby still made";
  EXPECT_EQ(got[2].type, PacketId::Connected);
  h.m.HandleLocked(a, {PacketId::CreateAccessPoint, create_request(4)});
  got = h.sent(a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ((int32_t)Get32(got[0].data.data()), -1) << "a second lobby of one client";
  Server::Impl::Session *zero = h.client();
  h.m.HandleLocked(zero, {PacketId::CreateAccessPoint, create_request(0)});
  got = h.sent(zero);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ((int32_t)Get32(got[0].data.data()), -1) << "a lobby whose owner can't join is not kept";
  EXPECT_EQ(h.m.lobbies.size(), 1u);
  // The address counter runs through 0.1 .. 255.254 and back, skipping addresses in use.
  Server::Impl::Game g;
  g.next_address = 0x0A72FFFE;
  g.in_use.insert(0x0A720001);
  EXPECT_EQ(h.m.RequestIp(g, Mac{}), 0x0A72FFFEu);
  EXPECT_EQ(h.m.RequestIp(g, Mac{}), 0x0A720002u);
  EXPECT_EQ(g.next_address, 0x0A720003u);
}

// ---- The running server against scripted clients ----
int server_port() { return 30456 + (getpid() % 2000); }

std::string script() { return std::string(VORN_SOURCE_DIR) + "/tests/net/ryu_client.py"; }

// Runs one scenario of the Python client against a server started in the same child process, and
// returns the child's result with the output of both.
child_result scripted(const char *scenario, const std::vector<std::string> &extra = {}, double timeout = 240) {
  return isolated_run(
      [&] {
        char error[96] = "";
        CHECK(ryusrv_start(server_port(), error, sizeof error));
        std::vector<std::string> argv = {"python3", script(), std::to_string(server_port()), scenario};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The script gets 20 s less than the child, so a hanging script is ended while there is
        // still time to print what it wrote.
        child_result r = run_program(argv, {}, "", timeout - 20);
        // Printed before the exit code is checked, so that a failing script's output is in the
        // result too.
        printf("%s", r.output.c_str());
        CHECK_EQ(r.exit_code, 0);
        ryusrv_stop();
      },
      timeout);
}

struct scripted_case {
  const char *scenario;
  const char *log_line;  // a line the server must have written, or null
};
// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be shown as
// the raw bytes of two pointers.
void PrintTo(const scripted_case &c, std::ostream *os) { *os << c.scenario; }
class RyuLdnScripted : public testing::TestWithParam<scripted_case> {};

TEST_P(RyuLdnScripted, Scenario) {
  child_result r = scripted(GetParam().scenario);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The script must also say ok on a line of its own; an exit code of 0 is not enough.
  EXPECT_NE(r.output.find("\nok\n"), std::string::npos) << r.output;
  if (GetParam().log_line) {
    EXPECT_TRUE(r.has_line(GetParam().log_line)) << r.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RyuLdnScripted,
    testing::Values(scripted_case{"dispatch", "sent a Connect that is too short (1279 bytes)"},
                    scripted_case{"addresses", "joined as node 1 (175243267)"},
                    scripted_case{"private", nullptr},
                    scripted_case{"versions", "wants to join: its version 6, the host's 5"},
                    scripted_case{"capacity", nullptr}, scripted_case{"passphrases", nullptr},
                    scripted_case{"filters", "filter flags 32)"}, scripted_case{"policy", nullptr},
                    scripted_case{"reject", "gets error 9"}, scripted_case{"route", nullptr},
                    scripted_case{"macs", nullptr}, scripted_case{"broken", nullptr}),
    [](const testing::TestParamInfo<scripted_case> &i) { return std::string(i.param.scenario); });

INSTANTIATE_TEST_SUITE_P(
    Transport, RyuLdnScripted,
    testing::Values(scripted_case{"slow_reader", "ryuldn server: dropping a client that stopped reading"},
                    scripted_case{"kill_member", nullptr},
                    scripted_case{"kill_owner", "ryuldn server: lobby closed (0 open)"}),
    [](const testing::TestParamInfo<scripted_case> &i) { return std::string(i.param.scenario); });

// A clock 20 times as fast as the real one: 10 s of it pass in half a second.
uint64_t s_clock_base;
uint64_t fast_clock() { return s_clock_base + (plat_now_ns() - s_clock_base) * 20; }

TEST(RyuLdnServer, SilentClientsArePingedAndDropped) {
  for (const char *mode : {"silent", "echo"}) {
    child_result r = isolated_run(
        [&] {
          // Must be set before the clock is installed: fast_clock counts from this base, so it
          // starts at the real time and only then runs ahead.
          s_clock_base = plat_now_ns();
          net_set_clock(fast_clock, nullptr);
          CHECK(ryusrv_start(server_port(), nullptr, 0));
          child_result c = run_program({"python3", script(), std::to_string(server_port()), "idle", mode}, {}, "", 100);
          printf("%s", c.output.c_str());
          CHECK_EQ(c.exit_code, 0);
          ryusrv_stop();
        },
        120);
    EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.output;
  }
}

TEST(RyuLdnServer, ConnectionLimits) {
  child_result r = isolated_run(
      [&] {
        // The loopback device gets two more addresses, which the script is given as arguments.
        // They exist only in the child's own network namespace.
        child_result ip = run_program({"ip", "addr", "add", "10.99.0.1/24", "dev", "lo"});
        CHECK_EQ(ip.exit_code, 0);
        ip = run_program({"ip", "addr", "add", "10.99.0.2/24", "dev", "lo"});
        CHECK(ryusrv_start(server_port(), nullptr, 0));
        child_result c = run_program(
            {"python3", script(), std::to_string(server_port()), "limits", "10.99.0.1", "10.99.0.2"}, {}, "", 200);
        printf("%s", c.output.c_str());
        CHECK_EQ(c.exit_code, 0);
        ryusrv_stop();
      },
      240);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Tries to listen on the port and closes it again at once, so the answer holds only for that
// moment.
bool port_free(int port) {
  int s = listen_tcp(port, false);
  if (s < 0) return false;
  close(s);
  return true;
}

TEST(RyuLdnServer, StartStopAndPortInUse) {
  child_result r = isolated_run([] {
    int port = server_port();
    char error[96] = "";
    CHECK(!ryusrv_running());
    CHECK(ryusrv_start(port, error, sizeof error));
    CHECK(ryusrv_running());
    // Starting a running server succeeds but changes nothing: it stays on the first port, and port
    // + 1 is still free.
    CHECK(ryusrv_start(port + 1, error, sizeof error));
    CHECK(port_free(port + 1));
    CHECK(!port_free(port));
    ryusrv_stop();
    CHECK(!ryusrv_running());
    CHECK(port_free(port));
    int taken = listen_tcp(port, false);
    CHECK(!ryusrv_start(port, error, sizeof error));
    char want[96];
    snprintf(want, sizeof want, "can't listen on port %d (error %d; in use?)", port, EADDRINUSE);
    CHECK(strcmp(error, want) == 0);
    // Seven characters and the terminator fit. The x's make sure that an untouched buffer can't
    // pass for the cut message.
    char tiny[8] = "xxxxxxx";
    CHECK(!ryusrv_start(port, tiny, sizeof tiny));
    CHECK(strcmp(tiny, "can't l") == 0);
    CHECK(!ryusrv_running());
    close(taken);
    // Stopping with clients connected, one in a lobby, ends them all.
    CHECK(ryusrv_start(port, error, sizeof error));
    int c = peer_connect(port);
    std::vector<uint8_t> init = header(Magic, 0, 1, 22);
    init.resize(34);
    CHECK(send(c, init.data(), init.size(), 0) == (ssize_t)init.size());
    uint8_t answer[34];
    // Waiting for the whole 34-byte answer makes sure the server has handled Initialize, so the
    // stop below meets an established session and not a connection still being accepted.
    CHECK(recv(c, answer, sizeof answer, MSG_WAITALL) == 34);
    ryusrv_stop();
    // 0 is an orderly close and -1 a reset; either shows that the server ended the connection.
    CHECK(recv(c, answer, 1, 0) <= 0);
    close(c);
    CHECK(port_free(port));
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[ryusrv] ryuldn server: can't listen on port")) << r.output;
  // Only the first and the last start listened; the start on the running server and the two on the
  // taken port write no such line.
  EXPECT_EQ(r.times("ryuldn server: listening on port"), 2u) << r.output;
  EXPECT_EQ(r.times("ryuldn server: stopped"), 2u) << r.output;
}

// Initialize with RyuServe on starts the server on RyuServePort and points the client at it; Finalize
// stops it.
TEST(RyuLdnServer, InitializeServesWhenAsked) {
  // Worked out in the parent and captured, because the log lines checked after the child has ended
  // contain the same number.
  int port = server_port();
  child_result r = isolated_run([port] {
    g_config = config_defaults();
    g_config.RyuServe = 1;
    g_config.RyuServePort = port;
    call(ldn_initialize);
    CHECK(ryusrv_running());
    int c = peer_connect(port);
    CHECK(c >= 0);
    close(c);
    call(ldn_finalize);
    CHECK(!ryusrv_running());
    CHECK(port_free(port));
    // With the port taken, Initialize goes on without the server, and Finalize must cope with
    // there being none to stop.
    int taken = listen_tcp(port, false);
    call(ldn_initialize);
    CHECK(!ryusrv_running());
    call(ldn_finalize);
    close(taken);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string p = std::to_string(port);
  EXPECT_TRUE(r.has_line("[ldn] Ryujinx players can use this PC as their LDN server (port " + p +
                         "); hubs you create are made on it"))
      << r.output;
  // The server's own error text is carried into this line; the match ends before the error number.
  EXPECT_TRUE(r.has_line("[ldn] can't run the Ryujinx LDN server on port " + p + ": can't listen on port " + p))
      << r.output;
}

}  // namespace
