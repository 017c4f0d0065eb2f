// The local-play session: the state table of the game's calls, SHA-256 and the party id, the NetworkInfo
// check, frames, the LAN datagrams, hosting against a station peer written from the protocol's tables,
// and searches among copies on a bridge. Every case runs in a child process in a network namespace of
// its own (the session is one record per process, and a search broadcasts).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <set>
#include <vector>

#include "core/hle.h"
#include "game/standin_record.h"
#include "net/ldn.h"
#include "support/child.h"
#include "support/netns.h"
#include "net/friends_internal.h"
#include "net/ldn_fixture.h"

namespace {

// The body runs in another process, so nothing it changes reaches the test: only the exit code and
// the captured output come back. That is why the bodies report with CHECK and this function judges
// the exit code.
void isolated(const std::function<void()> &body, double timeout = 60) {
  child_result r = isolated_run(body, timeout);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

int port() { return config_live_ldn_port(); }

// The names the ARM compiler gives the SDK's declarations are exactly the replaced set.
TEST(LdnSession, ReplacedNamesAreTheCompilersNames) {
  std::set<std::string> compiled = arm_compiled_names("ldn_uses.cpp", {"_ZN2nn3ldn"});
  // Pinning the count keeps the comparison below from passing on two empty sets, and makes an
  // added or dropped declaration show up here first.
  EXPECT_EQ(compiled.size(), 24u);
  EXPECT_EQ(registered_names({"_ZN2nn3ldn"}), compiled);
}

// ---- The state table ----
using call_fn = void (*)(guest_cpu *);
struct state_case {
  // The state reach() builds before the call under test.
  int from;
  const char *name;
  call_fn fn;
  uint32_t r0;  // 0xFFFFFFFF: untouched
  // State and reason are absolute values after the call; signals is how far g_ldn_signals moved
  // during that one call.
  int state, reason, signals;
};

// Puts the session in state s (3 hosts for real; 5 and 6 are stored, as joining would leave them).
void reach(int s) {
  // State 0 is the session before Initialize, so it must be left wholly alone.
  if (s == 0) return;
  call(ldn_initialize);
  if (s == ST_AP || s == ST_HOSTING) call(ldn_open_ap);
  if (s == ST_HOSTING) host_up(8, 1);
  // States 5 and 6 are reached from an open station, so all three of 4, 5 and 6 open it first and
  // the stored state then replaces 4.
  if (s >= ST_STATION) call(ldn_open_station);
  if (s == ST_CONNECTED) state_store(ST_CONNECTED, 0);
  // The reason stored here is 3. Rows starting from 6 expect it to survive calls that don't set a
  // reason, such as CloseStation, while Disconnect replaces it with 1.
  if (s == ST_ERROR) state_store(ST_ERROR, 3);
}

// Each row gets a fresh child: reach() builds the starting state, one call is made through a guest
// CPU record as the game would make it, and then the return register, state, reason and signal
// count are compared. A row can't inherit anything from the one before it.
TEST(LdnSession, StateTable) {
  const uint32_t U = 0xFFFFFFFF, B = LDN_BAD_STATE;
  // from, call, r0, state after, reason after, signals
  const state_case cases[] = {
      {0, "Initialize", ldn_initialize, 0, 1, 0, 0},        {1, "Initialize", ldn_initialize, 0, 1, 0, 0},
      {3, "Initialize", ldn_initialize, 0, 3, 0, 0},        {0, "GetState", ldn_get_state, 0, 0, 0, 0},
      {0, "Finalize", ldn_finalize, U, 0, 0, 0},            {3, "Finalize", ldn_finalize, U, 0, 0, 0},
      {5, "Finalize", ldn_finalize, U, 0, 0, 0},            {1, "OpenAccessPoint", ldn_open_ap, 0, 2, 0, 1},
      {0, "OpenAccessPoint", ldn_open_ap, B, 0, 0, 0},      {4, "OpenAccessPoint", ldn_open_ap, B, 4, 0, 0},
      {2, "CloseAccessPoint", ldn_close_ap, 0, 1, 0, 1},    {3, "CloseAccessPoint", ldn_close_ap, 0, 1, 0, 1},
      {1, "CloseAccessPoint", ldn_close_ap, B, 1, 0, 0},    {4, "CloseAccessPoint", ldn_close_ap, B, 4, 0, 0},
      {3, "DestroyNetwork", ldn_destroy, 0, 2, 0, 1},       {2, "DestroyNetwork", ldn_destroy, B, 2, 0, 0},
      {5, "DestroyNetwork", ldn_destroy, B, 5, 0, 0},       {1, "OpenStation", ldn_open_station, 0, 4, 0, 1},
      {2, "OpenStation", ldn_open_station, B, 2, 0, 0},     {4, "CloseStation", ldn_close_station, 0, 1, 0, 1},
      {5, "CloseStation", ldn_close_station, 0, 1, 0, 1},   {6, "CloseStation", ldn_close_station, 0, 1, 3, 1},
      {2, "CloseStation", ldn_close_station, B, 2, 0, 0},   {5, "Disconnect", ldn_disconnect, 0, 4, 1, 1},
      {6, "Disconnect", ldn_disconnect, 0, 4, 1, 1},        {4, "Disconnect", ldn_disconnect, B, 4, 0, 0},
      {3, "Disconnect", ldn_disconnect, B, 3, 0, 0},        {1, "Scan", ldn_scan, B, 1, 0, 0},
      {2, "Scan", ldn_scan, 0, 2, 0, 0},                    {4, "Scan", ldn_scan, 0, 4, 0, 0},
      {3, "Scan", ldn_scan, B, 3, 0, 0},                    {5, "Scan", ldn_scan, B, 5, 0, 0},
      {1, "GetNetworkInfo", ldn_get_network_info, B, 1, 0, 0}, {2, "GetNetworkInfo", ldn_get_network_info, B, 2, 0, 0},
      {4, "GetNetworkInfo", ldn_get_network_info, B, 4, 0, 0}, {6, "GetNetworkInfo", ldn_get_network_info, B, 6, 3, 0},
      {3, "GetNetworkInfo", ldn_get_network_info, 0, 3, 0, 0}, {5, "GetNetworkInfo", ldn_get_network_info, 0, 5, 0, 0},
      {1, "GetIpv4Address", ldn_get_ipv4, B, 1, 0, 0},      {3, "GetIpv4Address", ldn_get_ipv4, 0, 3, 0, 0},
      {1, "GetSecurityParameter", ldn_get_sec_param, B, 1, 0, 0}, {1, "GetNetworkConfig", ldn_get_net_config, B, 1, 0, 0},
      {0, "SetAdvertiseData", ldn_set_advertise, 0, 0, 0, 0}, {3, "SetAdvertiseData", ldn_set_advertise, 0, 3, 0, 0},
      {6, "SetStationAcceptPolicy", ldn_set_accept, 0, 6, 3, 0}, {0, "Reject", ldn_reject, 0, 0, 0, 0},
      {3, "Reject", ldn_reject, 0, 3, 0, 0},                {2, "CreateNetwork", ldn_create, 0, 3, 0, 1},
      {1, "CreateNetwork", ldn_create, B, 1, 0, 0},         {3, "CreateNetwork", ldn_create, B, 3, 0, 0},
      {2, "CreateNetworkPrivate", ldn_create_private, 0, 3, 0, 1}, {4, "CreateNetworkPrivate", ldn_create_private, B, 4, 0, 0},
      {4, "Connect", ldn_connect, LDN_NO_MATCH, 4, 0, 0}, {4, "Connect2", ldn_connect2, LDN_NO_MATCH, 4, 0, 0},
      {1, "Connect", ldn_connect, B, 1, 0, 0},              {5, "Connect", ldn_connect, B, 5, 0, 0},
  };
  for (const state_case &c : cases) {
    // The trace is kept in the parent, so a child that fails is still reported with its row's name
    // and starting state.
    SCOPED_TRACE(std::string(c.name) + " from state " + std::to_string(c.from));
    isolated([&] {
      reach(c.from);
      CHECK_EQ(ldn_state(), c.from);
      guest_records(8, 1);
      // Read after reach(), since opening and hosting raise signals of their own. Only the
      // difference made by the tested call is compared.
      uint64_t before = g_ldn_signals.load();
      guest_cpu cpu = {};
      // The marker tells a call that leaves r0 alone from one that returns 0. Calls given no
      // arguments below also receive it as their first one: for Reject it is an address outside
      // 169.254.x.x, so no node of the hosted network matches and state 3 stays.
      cpu.r[0] = 0x5A5A5A5A;
      if (c.fn == ldn_create) cpu.r[0] = G_CONFIG, cpu.r[1] = G_SECURITY, cpu.r[2] = G_USER;
      // The private form takes one more record, so the user record moves from r2 to r3.
      if (c.fn == ldn_create_private) cpu.r[0] = G_CONFIG, cpu.r[1] = G_SECURITY, cpu.r[2] = G_PARAM, cpu.r[3] = G_USER;
      // r2 is the room in the array, counted in records.
      if (c.fn == ldn_scan) cpu.r[0] = G_ARRAY, cpu.r[1] = G_COUNT, cpu.r[2] = 4, cpu.r[3] = G_FILTER;
      if (c.fn == ldn_get_network_info || c.fn == ldn_get_sec_param || c.fn == ldn_get_net_config) cpu.r[0] = G_OUT;
      if (c.fn == ldn_get_ipv4) cpu.r[0] = G_OUT, cpu.r[1] = G_OUT + 4;
      if (c.fn == ldn_set_advertise) cpu.r[0] = G_ADV, cpu.r[1] = 10;
      if (c.fn == ldn_connect || c.fn == ldn_connect2) cpu.r[0] = G_ARRAY, cpu.r[2] = G_USER;
      // Under the ARM calling convention, arguments after the fourth word are read from the stack,
      // so the stack pointer has to point at guest memory even for calls that need no stack.
      cpu.r[GUEST_SP] = G_STACK;
      c.fn(&cpu);
      // For a row marked untouched, as with Finalize, the marker itself must still be in r0.
      CHECK_EQ(cpu.r[0], c.r0 == 0xFFFFFFFF ? 0x5A5A5A5A : c.r0);
      CHECK_EQ(ldn_state(), c.state);
      CHECK_EQ(ldn_reason(), c.reason);
      CHECK_EQ(g_ldn_signals.load() - before, c.signals);
      // The state and reason are read a second time through the game's own calls, so the guest's
      // view can't drift from the native accessors.
      CHECK_EQ(call(ldn_get_state), c.state);
      CHECK_EQ(call(ldn_get_reason), c.reason);
    });
  }
}

TEST(LdnSession, RecordsOfAHostedNetwork) {
  isolated([] {
    // Far more than a NetworkInfo can hold: 1000 bytes are offered here and the record below
    // reports 384, the largest size info_sane accepts.
    const uint8_t adv[1000] = {1, 2, 3};
    memcpy(g_guest_base + G_ADV, adv, sizeof adv);
    call(ldn_set_advertise, G_ADV, 1000);  // before the network: kept for it
    CHECK_EQ(host_up(0, 7), 0);  // NodeCountMax 0 makes a network for 8
    uint8_t *info = g_guest_base + G_OUT;
    CHECK_EQ(call(ldn_get_network_info, G_OUT), 0);
    CHECK_EQ(info[NI_NODE_MAX], 8);
    CHECK_EQ(info[NI_NODE_COUNT], 1);
    CHECK_EQ(info[NI_SSID_LEN], 26);
    // Only the first 10 of the 26 characters are fixed by this test.
    CHECK(memcmp(info + NI_SSID, "VORNRecomp", 10) == 0);
    CHECK_EQ(rd16(info + NI_CHANNEL), 6);
    CHECK_EQ(info[NI_LINK_LEVEL], 3);
    CHECK_EQ(info[NI_NET_TYPE], 2);
    CHECK_EQ(rd16(info + NI_ADV_SIZE), 384);
    // The network's BSSID is the MAC of node 0, the host.
    CHECK(memcmp(info + NI_BSSID, info + NI_NODES + ND_MAC, 6) == 0);
    CHECK_EQ(info[NI_BSSID] & 3, 2);  // locally administered, unicast
    uint32_t ip = rd32(info + NI_NODES + ND_IP);
    // The top half 0xA9FE is 169.254, the IPv4 link-local range. The host is x.1 in its /24, so an
    // address of 169.254.x.1 gives 169.254.x.255 as broadcast below.
    CHECK_EQ(ip >> 16, 0xA9FE);
    CHECK_EQ(ip & 0xFF, 1);
    CHECK(strcmp((char *)info + NI_NODES + ND_NAME, "host") == 0);
    CHECK_EQ(ldn_own_ip(), ip);
    CHECK_EQ(ldn_broadcast_ip(), (ip & 0xFFFFFF00) | 0xFF);
    CHECK(ldn_net_up() && ldn_hosting() && !ldn_offline() && !ldn_crossplay());
    CHECK_EQ(call(ldn_get_ipv4, G_OUT + 0x500, G_OUT + 0x504), 0);
    CHECK_EQ(rd32(g_guest_base + G_OUT + 0x500), ip);
    CHECK_EQ(rd32(g_guest_base + G_OUT + 0x504), 0xFFFFFF00);
    CHECK_EQ(call(ldn_get_net_config, G_OUT + 0x600), 0);
    CHECK_EQ(g_guest_base[G_OUT + 0x600 + 18], 8);
    // The second argument of host_up comes back as a 16-bit value at offset 20. The byte at 18 is
    // the node limit, already raised from 0 to 8.
    CHECK_EQ(rd16(g_guest_base + G_OUT + 0x600 + 20), 7);
    // Out-of-window records are not touched, and the call does not fail the process.
    CHECK_EQ(call(ldn_get_network_info, 0xFFFFFF00u), 0);
    CHECK_EQ(call(ldn_destroy), 0);
    CHECK_EQ(ldn_own_ip(), 0);
    // With no network there is no subnet to derive an address from, and the broadcast address
    // falls back to 255.255.255.255.
    CHECK_EQ(ldn_broadcast_ip(), 0xFFFFFFFFu);
  });
}

TEST(LdnSession, OfflineFifteenSecondsAfterLeaving) {
  isolated([] {
    // Static, because the clock hooks are lambdas without captures and can only reach a variable
    // with static storage. Time stands still unless the test moves it.
    static uint64_t now = 1000000000000ull;
    net_set_clock([] { return now; }, [](uint64_t t) { now = t; });
    // A session that has never been connected is offline at once; the 15 seconds apply only after
    // leaving.
    CHECK(ldn_offline());
    call(ldn_initialize);
    call(ldn_open_station);
    state_store(ST_CONNECTED, 0);
    CHECK(!ldn_offline());
    call(ldn_close_station);
    CHECK(!ldn_offline());
    // One nanosecond short of 15 s, so the session still counts as online. The single nanosecond
    // added next reaches exactly 15 s, which already counts as offline: the limit is inclusive.
    now += 14999999999ull;
    CHECK(!ldn_offline());
    now += 1;
    CHECK(ldn_offline());
  });
}

TEST(LdnSession, PartyIdIsShaOfTheSession) {
  isolated([] {
    int players = -1, max = -1;
    char party[40] = "untouched";
    // With no session the call returns false and must leave every output as it was, which the -1
    // and the filled string show.
    CHECK(!ldn_party(&players, &max, party, sizeof party));
    CHECK_EQ(players, -1);
    CHECK(strcmp(party, "untouched") == 0);
    guest_records(4, 1);
    // All 32 bytes are alike, so the expected hash needs only 16 of them and the test doesn't tell
    // which 16 are used.
    memset(g_guest_base + G_PARAM, 0x42, 32);
    call(ldn_initialize);
    call(ldn_open_ap);
    CHECK_EQ(call(ldn_create_private, G_CONFIG, G_SECURITY, G_PARAM, G_USER), 0);
    CHECK(ldn_party(&players, &max, party, sizeof party));
    CHECK_EQ(players, 1);
    CHECK_EQ(max, 4);
    temp_dir dir;
    // The id is the SHA-256 of this fixed prefix followed by 16 bytes of the parameter, worked out
    // here by an outside program rather than by the code under test.
    std::string bytes = "vorn-party" + std::string(16, 0x42);
    write_file(dir / "in", bytes);
    child_result sum = run_program({"sh", "-c", "sha256sum < '" + dir / "in" + "'"});
    // The id is the first 32 hex digits, half of the digest, and the buffer of 40 leaves room for
    // the terminator.
    CHECK(sum.output.substr(0, 32) == party);
  });
}

TEST(LdnSession, ShaMatchesVectorsAndSha256sum) {
  struct vector_case {
    std::string in, hex;
  };
  // The third input is 56 bytes long. SHA-256 padding needs one marker byte and an 8-byte length,
  // so 56 bytes no longer fit a single 64-byte block and the padding spills into a second.
  const vector_case vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const vector_case &v : vectors) {
    sha256_state s;
    sha256_init(&s);
    sha256_update(&s, v.in.data(), v.in.size());
    char hex[65];
    sha256_hex(&s, hex);
    EXPECT_EQ(hex, v.hex) << v.in;
  }
  // A million 'a' fed in uneven pieces.
  sha256_state s;
  sha256_init(&s);
  std::string a(1000, 'a');
  // Each round feeds 1000 bytes in two pieces, for example 997 and 3 when i is 3, so block
  // boundaries fall at shifting places. When i is a multiple of 7 the second piece is empty, which
  // must change nothing.
  for (int i = 0; i < 1000; i++) sha256_update(&s, a.data(), 1000 - (i % 7)), sha256_update(&s, a.data(), i % 7);
  char hex[65];
  sha256_hex(&s, hex);
  EXPECT_STREQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  temp_dir dir;
  uint32_t seed = 12345;
  // The lengths sit on the edges of the padding: 55 is the longest input that pads into one block,
  // 64 fills a block exactly, and 119 (64 + 55) is the longest that pads into two.
  for (size_t len : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 1000u, 4097u}) {
    std::string data(len, 0);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The product
    // wraps at 32 bits, and the byte is taken from the higher bits, which vary better in this kind
    // of generator.
    for (char &ch : data) seed = seed * 1103515245 + 12345, ch = (char)(seed >> 16);
    write_file(dir / "r", data);
    child_result sum = run_program({"sh", "-c", "sha256sum < '" + dir / "r" + "'"});
    // The state is started again for each length; without this the previous message would run into
    // the next.
    sha256_init(&s);
    sha256_update(&s, data.data(), data.size());
    sha256_hex(&s, hex);
    EXPECT_EQ(sum.output.substr(0, 64), hex) << len;
  }
}

TEST(LdnSession, InfoSaneChecksAndNormalises) {
  struct sane_case {
    const char *name;
    int count, max, adv, ssid_len;
    bool ok;
  };
  const sane_case cases[] = {
      {"plain", 1, 8, 0, 26, true},      {"count 0", 0, 8, 0, 26, false},   {"max 9", 1, 9, 0, 26, false},
      {"max 0", 0, 0, 0, 26, false},     {"count above max", 3, 2, 0, 26, false},
      {"adv 384", 2, 2, 384, 32, true},  {"adv 385", 1, 8, 385, 26, false}, {"ssid 33", 1, 8, 0, 33, false},
  };
  for (const sane_case &c : cases) {
    uint8_t info[INFO_SIZE];
    // Non-zero filler makes every byte that info_sane clears or rewrites visible.
    memset(info, 0xAB, sizeof info);
    info[NI_NODE_COUNT] = (uint8_t)c.count;
    info[NI_NODE_MAX] = (uint8_t)c.max;
    wr16(info + NI_ADV_SIZE, (uint16_t)c.adv);
    info[NI_SSID_LEN] = (uint8_t)c.ssid_len;
    // Only node 5 is marked connected, with 2 instead of 1. The accepted rows have counts of 1 and
    // 2, so the check doesn't require the count to agree with the flags.
    for (int n = 0; n < 8; n++) info[NI_NODES + NODE_SIZE * n + ND_CONNECTED] = n == 5 ? 2 : 0;
    uint8_t before[INFO_SIZE];
    memcpy(before, info, sizeof info);
    EXPECT_EQ(info_sane(info), c.ok) << c.name;
    if (!c.ok) {
      // A refused record must be left byte for byte as it came; normalising happens only once
      // every check has passed.
      EXPECT_EQ(memcmp(before, info, sizeof info), 0) << c.name;
      continue;
    }
    // The terminator goes after the full 32 characters whatever the length says, so the SSID can
    // be read as a C string.
    EXPECT_EQ(info[NI_SSID + 32], 0) << c.name;
    const uint8_t *node5 = info + NI_NODES + NODE_SIZE * 5;
    // The id is rewritten to the slot's index: the filler 0xAB becomes 5.
    EXPECT_EQ(node5[ND_ID], 5);
    EXPECT_EQ(node5[ND_CONNECTED], 1);
    EXPECT_EQ(node5[ND_NAME + 32], 0);
    for (int n = 0; n < 8; n++) {
      if (n == 5) continue;
      // A slot that isn't connected is cleared whole, so nothing a sender left in it reaches the
      // game.
      for (unsigned i = 0; i < NODE_SIZE; i++) EXPECT_EQ(info[NI_NODES + NODE_SIZE * n + i], 0) << n;
    }
  }
}

TEST(LdnSession, SessionCodesComeFromTheAlphabet) {
  // The alphabet leaves out I, L, O and U, which gives 32 characters.
  EXPECT_STREQ(k_code_alphabet, "0123456789ABCDEFGHJKMNPQRSTVWXYZ");
  std::set<char> seen;
  for (int i = 0; i < 400; i++) {
    char code[9];
    // A lower-case x is not in the alphabet, so a position code_new failed to write would be
    // caught.
    memset(code, 'x', sizeof code);
    code_new(code);
    ASSERT_EQ(code[8], 0);
    for (int k = 0; k < 8; k++) {
      // strchr also finds a terminator, so a zero inside the code would pass here; it would then
      // be a 33rd member of the set and fail the count below.
      ASSERT_NE(strchr(k_code_alphabet, code[k]), nullptr) << code;
      seen.insert(code[k]);
    }
  }
  EXPECT_EQ(seen.size(), 32u);  // 3,200 draws reach every character
  isolated([] {
    CHECK_EQ(host_up(8, 1), 0);
    L_lock();
    CHECK_EQ(strlen(L.hub_code), 8);
    L_unlock();
    call(ldn_destroy);
    // Destroying the network also clears its code.
    CHECK_EQ(L.hub_code[0], 0);
  });
}

TEST(LdnSession, ResolveHost) {
  struct resolve_case {
    const char *text;
    bool ok;
    int port;
  };
  // A bare host takes the default port 39500. A port that is given must be a whole number from 1
  // to 65535, and one that isn't makes the address fail instead of falling back to the default.
  const resolve_case cases[] = {
      {"127.0.0.1", true, 39500}, {"127.0.0.1:40000", true, 40000}, {"127.0.0.1:0", false, 0},
      {"127.0.0.1:70000", false, 0}, {"127.0.0.1:", false, 0},      {":", false, 0},
      {"localhost:65535", true, 65535}, {"127.0.0.1:12x", false, 0},
  };
  for (const resolve_case &c : cases) {
    sockaddr_in a = {};
    EXPECT_EQ(resolve_host(c.text, 39500, &a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ntohs(a.sin_port), c.port) << c.text;
    }
  }
  // 300 characters is longer than any DNS name may be, so the call must fail cleanly whatever
  // buffer it copies the host into.
  std::string long_name(300, 'a');
  sockaddr_in a;
  EXPECT_FALSE(resolve_host(long_name.c_str(), 39500, &a));
}

TEST(LdnSession, FrameLengths) {
  struct frame_case {
    uint32_t length;
    int result;
    const char *fail;
  };
  // The length counts the type byte but frame_recv returns the payload alone: length 1 gives 0 and
  // the largest, 65601, gives 65600. Length 0 has no room for even the type.
  const frame_case cases[] = {
      {0, -1, "a bad frame (size 0)"},
      {1, 0, ""},
      {65601, 65600, ""},
      {65602, -1, "a bad frame (size 65602)"},
  };
  for (const frame_case &c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // Sending from a second thread keeps a large frame from blocking the test if the socket buffer
    // can't take it all before the reader starts.
    std::thread writer([&] {
      // The 8 extra bytes stand past the frame. Every byte is 7, so the type read back is 7 too,
      // and only the first four are then overwritten with the length.
      std::string bytes(4 + (c.length ? c.length : 0) + 8, 7);
      memcpy(bytes.data(), &c.length, 4);
      send(sv[1], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    });
    uint8_t type = 0;
    // Cleared before each call because a successful one is expected to leave it empty.
    io_fail[0] = 0;
    int n = frame_recv(sv[0], &type, frame_buffer());
    EXPECT_EQ(n, c.result) << c.length;
    EXPECT_STREQ(io_fail, c.fail) << c.length;
    if (n >= 0) {
      EXPECT_EQ(type, 7);
    } else {
      // Nothing past the length was read.
      char rest[16];
      // After a refused length the stream must stand just behind the four length bytes. For length
      // 0 only the 8 spare bytes are left; for 65602 there is more than enough to fill the 16.
      EXPECT_EQ(recv(sv[0], rest, sizeof rest, MSG_DONTWAIT), c.length ? 16 : 8) << c.length;
    }
    // The writer uses sv[1], so it has to finish before the descriptors are closed.
    writer.join();
    close(sv[0]);
    close(sv[1]);
  }
  // A hang-up and a time-out.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  uint8_t type;
  EXPECT_EQ(frame_recv(sv[0], &type, frame_buffer()), -1);
  EXPECT_STREQ(io_fail, "the other end hung up");
  EXPECT_EQ(io_hung_up, 1);
  close(sv[0]);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  timeval tv = {0, 50000};
  setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(frame_recv(sv[0], &type, frame_buffer()), -1);
  // Error 11 is EAGAIN on Linux, which a receive gives when its time limit of 50 ms passes.
  // io_hung_up tells this case from a closed connection.
  EXPECT_STREQ(io_fail, "nothing came in time (error 11)");
  EXPECT_EQ(io_hung_up, 0);
  close(sv[0]);
  close(sv[1]);
}

// ---- LAN datagrams ----
TEST(LdnSession, LanRepliesAndQueries) {
  uint8_t info[INFO_SIZE] = {}, reply[LAN_REPLY_SIZE + 1], out[INFO_SIZE];
  info[NI_NODE_COUNT] = info[NI_NODE_MAX] = 1;
  lan_reply_build(reply, 3, 40001, info);
  sockaddr_in from = {}, host;
  from.sin_addr.s_addr = htonl(0x0A000005);
  from.sin_port = htons(555);
  EXPECT_TRUE(lan_reply_take(reply, LAN_REPLY_SIZE, &from, out, &host));
  EXPECT_EQ(ntohs(host.sin_port), 40001);
  EXPECT_EQ(host.sin_addr.s_addr, from.sin_addr.s_addr);
  EXPECT_FALSE(lan_reply_take(reply, LAN_REPLY_SIZE - 1, &from, out, &host));
  // Byte 4 is the low byte of the version, which turns the 3 written above into 5.
  reply[4] = 5;
  EXPECT_FALSE(lan_reply_take(reply, LAN_REPLY_SIZE, &from, out, &host));

  isolated([] {
    // The clock is frozen so that every query below falls within the same second, however long the
    // 300 ms waits for silence take.
    static uint64_t now = 5000000000000ull;
    net_set_clock([] { return now; }, [](uint64_t t) { now = t; });
    CHECK_EQ(host_up(8, 1), 0);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv = {0, 300000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sends one datagram and reports whether a proper reply came: exact size, the magic, and the
    // hosting port at offset 6. Silence until the time limit counts as no answer.
    auto answered = [&](const std::string &d) {
      sendto(s, d.data(), d.size(), 0, (sockaddr *)&to, sizeof to);
      uint8_t back[2000];
      ssize_t n = recv(s, back, sizeof back, 0);
      return n == (ssize_t)LAN_REPLY_SIZE && memcmp(back, "VRNL", 4) == 0 && rd16(back + 6) == port();
    };
    uint8_t reply[LAN_REPLY_SIZE];
    uint8_t info[INFO_SIZE] = {};
    lan_reply_build(reply, 3, 39999, info);
    CHECK(!answered(std::string((char *)reply, sizeof reply)));          // a reply is never answered
    // The lengths are passed explicitly because these strings contain zero bytes, which would
    // otherwise cut them short.
    CHECK(!answered(std::string("VRNL\x03\x00\x01\x00", 8)));            // nor a query with a port
    CHECK(!answered(std::string("VRNL\x05\x00", 6)));                    // version 5
    CHECK(!answered(std::string("VRNX\x03\x00", 6)));                    // not the magic
    // Four queries are answered from here on. The refused datagrams above came in the same second
    // and did not use up that allowance.
    CHECK(answered(std::string("VRNL\x03\x00", 6)));                     // a short query is answered
    CHECK(answered(std::string("VRNL\x04\x00\x00\x00", 8)));
    CHECK(answered(std::string("VRNL\x03\x00\x00\x00", 8)));
    CHECK(answered(std::string("VRNL\x03\x00\x00\x00", 8)));
    CHECK(!answered(std::string("VRNL\x03\x00\x00\x00", 8)));  // the fifth in this second
    now += 1000000000ull;
    CHECK(answered(std::string("VRNL\x03\x00\x00\x00", 8)));
    close(s);
    call(ldn_destroy);
  });
}

// ---- Hosting against a station peer ----
TEST(LdnSession, StationPeerJoinsAndIsRefused) {
  isolated([] {
    standin_record_clear();
    CHECK_EQ(host_up(4, 2), 0);
    int p = port();
    std::string f;
    // A search hello gets the NetworkInfo and the connection ends.
    int s = peer_connect(p);
    // A search is answered even though its version, 0, differs from the host's 2; the version
    // matters only to a station that wants to join.
    CHECK(peer_send(s, LINK_HELLO, hello(1, 0).data(), 52));
    CHECK_EQ(peer_frame(s, &f), LINK_INFO);
    CHECK_EQ(f.size(), INFO_SIZE);
    CHECK_EQ(peer_frame(s, &f), -1);
    close(s);
    // Refusals, each with its code.
    struct refusal {
      std::string hello;
      uint32_t code;
    };
    // The host runs version 2, so a station with 1 is told it is too low and one with 3 too high.
    // A wrong magic or protocol version gets the general refusal.
    const refusal refusals[] = {
        {hello(0, 2, "bad", "VRNX"), LDN_REFUSED},
        {hello(0, 2, "v5", "VRNL", 5), LDN_REFUSED},
        {hello(0, 1), LDN_VERSION_LOW},
        {hello(0, 3), LDN_VERSION_HIGH},
    };
    for (const refusal &r : refusals) {
      s = peer_connect(p);
      CHECK(peer_send(s, LINK_HELLO, r.hello.data(), 52));
      CHECK_EQ(peer_frame(s, &f), LINK_REFUSED);
      CHECK_EQ(f.size() >= 4 ? rd32((const uint8_t *)f.data()) : 0, r.code);
      CHECK_EQ(peer_frame(s, &f), -1);
      close(s);
    }
    // Policy 1 refuses.
    call(ldn_set_accept, 1);
    s = peer_connect(p);
    peer_send(s, LINK_HELLO, hello(0, 2).data(), 52);
    CHECK_EQ(peer_frame(s, &f), LINK_REFUSED);
    CHECK_EQ(rd32((const uint8_t *)f.data()), LDN_REFUSED);
    close(s);
    call(ldn_set_accept, 0);
    // Three stations join as nodes 1..3; each earlier one hears of the next.
    int st[3];
    for (int i = 0; i < 3; i++) {
      uint64_t before = g_ldn_signals.load();
      st[i] = peer_connect(p);
      char name[16];
      snprintf(name, sizeof name, "st\x01%d", i);
      peer_send(st[i], LINK_HELLO, hello(0, 2, name).data(), 52);
      CHECK_EQ(peer_frame(st[i], &f), LINK_JOINED);
      CHECK_EQ(f.size(), JOINED_SIZE);
      const uint8_t *j = (const uint8_t *)f.data();
      // The joined frame starts with the node number, has a flag word at offset 4, and carries the
      // full NetworkInfo from offset 8.
      CHECK_EQ(j[0], i + 1);
      CHECK_EQ(rd32(j + 4) & 1, 1);
      const uint8_t *info = j + 8;
      CHECK_EQ(info[NI_NODE_COUNT], i + 2);
      const uint8_t *node = info + NI_NODES + NODE_SIZE * (i + 1);
      CHECK_EQ(node[ND_CONNECTED], 1);
      // A node's address is the host's /24 with the node number plus one as last byte: the first
      // station (i = 0) is node 1 and gets x.2.
      CHECK_EQ(rd32(node + ND_IP), (rd32(info + NI_NODES + ND_IP) & 0xFFFFFF00) | (uint32_t)(i + 2));
      CHECK(memcmp(node + ND_MAC, "\x02\xAA\xBB\xCC\xDD\xEE", 6) == 0);
      // These frames have to be read even where their content is of little interest, since a frame
      // left in the socket would be taken for the answer to a later step.
      for (int k = 0; k < i; k++) {
        CHECK_EQ(peer_frame(st[k], &f), LINK_INFO);
        CHECK_EQ(((const uint8_t *)f.data())[NI_NODE_COUNT], i + 2);
      }
      // Waited for rather than checked at once, because the station may have its answer before the
      // host's side has raised the signal.
      CHECK(wait_until([&] { return g_ldn_signals.load() > before; }));
    }
    // NodeCountMax 4: the fourth station is refused although slots 4-7 are free.
    s = peer_connect(p);
    peer_send(s, LINK_HELLO, hello(0, 2).data(), 52);
    CHECK_EQ(peer_frame(s, &f), LINK_REFUSED);
    CHECK_EQ(rd32((const uint8_t *)f.data()), LDN_FULL);
    close(s);
    // SetAdvertiseData reaches every station.
    memcpy(g_guest_base + G_ADV, "advert", 6);
    call(ldn_set_advertise, G_ADV, 6);
    for (int i = 0; i < 3; i++) {
      CHECK_EQ(peer_frame(st[i], &f), LINK_INFO);
      CHECK(memcmp(f.data() + NI_ADV, "advert", 6) == 0);
    }
    // Reject node 2: it hears reason 5 and its link ends; the others hear of it; the next station
    // takes node 2.
    call(ldn_get_network_info, G_OUT);
    // Reject takes an address, not a node number, so the address of node 2 is looked up first.
    // That node is st[1], as stations are numbered from 1.
    uint32_t ip2 = rd32(g_guest_base + G_OUT + NI_NODES + NODE_SIZE * 2 + ND_IP);
    CHECK_EQ(call(ldn_reject, ip2), 0);
    CHECK_EQ(peer_frame(st[1], &f), LINK_BYE);
    CHECK_EQ(rd32((const uint8_t *)f.data()), 5);
    CHECK_EQ(peer_frame(st[1], &f), -1);
    close(st[1]);
    CHECK_EQ(peer_frame(st[0], &f), LINK_INFO);
    CHECK_EQ(((const uint8_t *)f.data())[NI_NODE_COUNT], 3);
    CHECK_EQ(peer_frame(st[2], &f), LINK_INFO);
    // The peer can see its connection end before the host has released the slot. Connecting
    // earlier could find link 2 still busy, and the new station would then not become node 2.
    CHECK(wait_until([] {
      L_lock();
      bool busy = L.links[2].busy;
      L_unlock();
      return !busy;
    }));
    st[1] = peer_connect(p);
    peer_send(st[1], LINK_HELLO, hello(0, 2).data(), 52);
    CHECK_EQ(peer_frame(st[1], &f), LINK_JOINED);
    CHECK_EQ(f[0], 2);
    // The two others hear of the rejoin; their frames are taken here so that the BYE is the next
    // thing they read below.
    peer_frame(st[0], &f);
    peer_frame(st[2], &f);
    // Reject of an address no node has sends nothing.
    CHECK_EQ(call(ldn_reject, 0x01020304), 0);
    // Every join started its link without a direct path: none is tried on a link the hub server does not relay.
    CHECK(L.links[2].start_ns != 0);
    CHECK_EQ(L.links[2].direct_on, 0);
    // Destroy: every station hears reason 3 before its link closes.
    CHECK_EQ(call(ldn_destroy), 0);
    // Finding the BYE as the very next frame also shows that the Reject of an unknown address sent
    // these stations nothing.
    for (int i = 0; i < 3; i++) {
      CHECK_EQ(peer_frame(st[i], &f), LINK_BYE);
      CHECK_EQ(rd32((const uint8_t *)f.data()), 3);
      CHECK_EQ(peer_frame(st[i], &f), -1);
      close(st[i]);
    }
    CHECK(F.poke);  // the friends thread is asked to tell the hub server soon
  });
}

// The same host answers a station written in Python from the tables.
TEST(LdnSession, IndependentPythonStation) {
  isolated([] {
    CHECK_EQ(host_up(4, 2), 0);
    child_result r = run_program({"python3", std::string(VORN_SOURCE_DIR) + "/tests/net/station_peer.py",
                                  std::to_string(port()), "2"});
    printf("%s", r.output.c_str());
    CHECK_EQ(r.exit_code, 0);
    // The link ended by the bad frame frees node 1.
    CHECK(wait_until([] {
      L_lock();
      // Both halves matter: the count is back to the host alone, and the link's slot can be used
      // again.
      bool freed = L.info[NI_NODE_COUNT] == 1 && !L.links[1].busy;
      L_unlock();
      return freed;
    }));
    call(ldn_destroy);
  });
}

TEST(LdnSession, SilentAndIdleConnections) {
  isolated([] {
    CHECK_EQ(host_up(8, 1), 0);
    int p = port();
    // 40 idle connections: 16 wait for their hello, the rest are closed at once.
    std::vector<int> idle;
    // Taken before the first connection, so the time measured can't come out shorter than the wait
    // of any of them.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; i++) idle.push_back(peer_connect(p));
    int closed = 0;
    CHECK(wait_until([&] {
      // Counted afresh on every poll. A closed connection returns 0 each time it is read, while an
      // open silent one gives -1, so adding up across polls would count the same socket again. 24
      // is 40 less the 16 kept.
      closed = 0;
      for (int s : idle) {
        char b;
        closed += recv(s, &b, 1, MSG_DONTWAIT) == 0;
      }
      return closed == 24;
    }));
    CHECK_EQ(g_hello_waiting.load(), 16);
    // Each silent one is dropped 5 s after it came, without an answer.
    CHECK(wait_until([&] { return g_hello_waiting.load() == 0; }));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CHECK(waited >= 4.9);
    for (int s : idle) {
      char b;
      timeval tv = {10, 0};
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // A result of 0 means closed without a byte sent, for the refused connections and the
      // timed-out ones alike. The 10 s limit turns a connection that never closes into a failure,
      // not a hang.
      CHECK_EQ(recv(s, &b, 1, 0), 0);
      close(s);
    }
    // Frames a station sends of lengths 0 and 65,602 end its connection before a hello.
    for (uint32_t len : {0u, 65602u}) {
      int s = peer_connect(p);
      send(s, &len, 4, MSG_NOSIGNAL);
      char b;
      // Only the four length bytes were sent, so the host must end the connection on the length
      // alone, without waiting for a body.
      CHECK_EQ(recv(s, &b, 1, 0), 0);
      close(s);
    }
    call(ldn_destroy);
  }, 120);
}

TEST(LdnSession, PortHeldByAnotherProgram) {
  // The child is started directly because this case needs a known port and the child's log lines.
  // Each setup step returns its own code, so the exit code tells which one failed.
  child_result r = run_child([] {
    if (!netns_alone()) return 99;
    guest_window();
    net_settings(39600);
    int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(39600);
    if (bind(held, (sockaddr *)&a, sizeof a) != 0 || listen(held, 1) != 0) return 98;
    // A port that can't be listened on must not fail the call: the game still gets its network and
    // state 3, and only the log says that nobody can join.
    if (host_up(8, 1) != 0) return 1;
    if (ldn_state() != ST_HOSTING) return 2;
    call(ldn_destroy);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[ldn] can't listen on TCP port 39600 (in use by another program?): nobody can join this hub"))
      << r.output;
  EXPECT_TRUE(r.has_line("[ldn] network created: 169.254.")) << r.output;
}

TEST(LdnSession, StateReportLine) {
  child_result r = run_child([] {
    if (!netns_alone()) return 99;
    guest_window();
    net_settings(39601);
    // Reported before any call is made, to cover the line's form with no network and no last call.
    ldn_log_state();
    host_up(8, 1);
    ldn_log_state();
    call(ldn_destroy);
    return 0;
  });
  EXPECT_TRUE(r.has_line("[ldn] state: none, 0 player(s) joined; last call none, 0.0 s ago, returned; hub server list "
                         "requests out: 0"))
      << r.output;
  // The host is not counted among the joined players, so a network with only its host shows 0.
  EXPECT_TRUE(r.has_line("[ldn] state: network created, hosting, 0 player(s) joined; last call ldn_create, "))
      << r.output;
}

TEST(LdnSession, SpawnJoinsFinishedSlotsAndDetachesOverflow) {
  isolated([] {
    // Static, since the thread bodies are lambdas without captures and can't refer to locals.
    static std::atomic<int> ran{0};
    static std::atomic<bool> hold{true};
    // The gate keeps all 70 threads running until the last has been started, so none finishes and
    // frees a slot midway and the later ones have to be handled as overflow.
    for (int i = 0; i < 70; i++)
      CHECK(spawn(
          [](void *) {
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ran.fetch_add(1);
          },
          nullptr));
    hold.store(false);
    CHECK(wait_until([] { return ran.load() == 70; }));
    // Finished slots are joined and taken again.
    static std::atomic<int> again{0};
    for (int i = 0; i < 64; i++) CHECK(spawn([](void *) { again.fetch_add(1); }, nullptr));
    CHECK(wait_until([] { return again.load() == 64; }));
  });
}

// ---- Copies on a bridge ----
TEST(LdnSearch, LanAndJoinAmongCopies) {
  // Hosts take namespaces 0 to 4 and the searcher takes 5.
  netns_bridge net(6);
  ASSERT_TRUE(net.ok) << net.error;
  temp_dir dir;
  std::vector<copy_proc> hosts;
  for (int i = 0; i < 5; i++)
    hosts.push_back(host_copy(net, i, dir / ("host" + std::to_string(i)), dir / ("up" + std::to_string(i))));
  copy_proc searcher = copy_start(dir / "searcher", [&](int) {
    if (!net.enter(5)) return 99;
    guest_window();
    // Three forms of Join address are covered: a name that can't be resolved, an address without a
    // port, which uses 39500, and one with its port. The bad name must not stop the two behind it
    // from being tried.
    net_settings(39500, ("no-such-host.invalid " + netns_bridge::address(0) + ";" + netns_bridge::address(1) + ":39500")
                            .c_str());
    call(ldn_initialize);
    call(ldn_open_station);
    memset(g_guest_base + G_FILTER, 0, 96);
    // Three records are filled although the scan is told there is room for two, so the third shows
    // any write past the end.
    memset(g_guest_base + G_ARRAY, 0xEE, INFO_SIZE * 3);
    uint32_t r0 = call(ldn_scan, G_ARRAY, G_COUNT, 2, G_FILTER);
    printf("r0 %u count %u nfound %d\n", r0, rd32(g_guest_base + G_COUNT), nfound);
    std::set<std::string> seen;
    for (int i = 0; i < nfound; i++) {
      // The first two hosts can be found both by Join address and on the LAN. Five found with five
      // different BSSIDs shows that each was kept once.
      seen.insert(std::string((char *)found[i].bssid, 6));
      printf("found %s:%u\n", ipstr(ntohl(found[i].addr.sin_addr.s_addr)), ntohs(found[i].addr.sin_port));
    }
    printf("distinct %zu\n", seen.size());
    printf("third untouched %d\n", g_guest_base[G_ARRAY + 2 * INFO_SIZE] == 0xEE);
    return 0;
  });
  // The searcher is waited for before the hosts, which have to be up while it scans.
  EXPECT_EQ(copy_finish(searcher, 60), 0);
  std::string out = read_file(dir / "searcher");
  for (copy_proc &h : hosts) EXPECT_EQ(copy_finish(h), 0) << read_file(h.log_path);
  // The game is told 2, the room it gave, while the session keeps all 5 it found.
  EXPECT_NE(out.find("r0 0 count 2 nfound 5"), std::string::npos) << out;
  EXPECT_NE(out.find("distinct 5"), std::string::npos) << out;
  EXPECT_NE(out.find("third untouched 1"), std::string::npos) << out;
  // The Join hosts come first, each once.
  EXPECT_NE(out.find("found 10.77.0.1:39500\nfound 10.77.0.2:39500\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[ldn] Join address \"no-such-host.invalid\" not found"), std::string::npos) << out;
  EXPECT_NE(out.find("[ldn] scan: 5 network(s) found (0 listed on the hub server), 2 given to the game (room for 2)"),
            std::string::npos)
      << out;
}

}  // namespace
