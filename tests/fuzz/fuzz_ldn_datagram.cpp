// libFuzzer target for the datagram dispatch of the host thread and of the station's datagram thread:
// the first byte picks the side, whether the hub server relays the link (its address answers and the
// direct datagrams of a known other end then count) and the sender (the link's address or the other
// end's); the rest is one datagram.
// Game packets in it reach the virtual sockets; a hello is answered on a loopback socket. Nothing read
// may pass the datagram's end, and the sockets must drain to nothing afterwards.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_vsock.h"
#include "net/ldn_internal.h"
#include "net/ldn_paths.h"
#include "net/vsock.h"

namespace {

constexpr uint32_t LINK_ID = 0x1234567, HOST = 0xA9FE0101, STATION = 0xA9FE0102;
constexpr uint32_t RELAY = 9;
const uint8_t RELAY_TOKEN[8] = {1, 2, 3, 4, 5, 6, 7, 8}, PAIR[8] = {8, 7, 6, 5, 4, 3, 2, 1};
int udp = -1, sink = -1, sock = -1, peer = -1;
sockaddr_in sink_addr, peer_addr;

std::string dgram(uint8_t kind, const std::string &rest) {
  std::string d = "VRND" + std::string(8, 0);
  wr32((uint8_t *)d.data() + 4, LINK_ID);
  d[8] = (char)kind;
  return d + rest;
}
std::string header(uint32_t src, uint32_t dst, uint16_t dport) {
  std::string h(16, 0);
  wr32((uint8_t *)h.data(), src), wr32((uint8_t *)h.data() + 4, dst), wr16((uint8_t *)h.data() + 10, dport);
  return h;
}

int loopback_udp(sockaddr_in *bound) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || bind(s, (sockaddr *)&a, sizeof a) != 0 || getsockname(s, (sockaddr *)&a, &n) != 0) abort();
  if (bound) *bound = a;
  return s;
}

std::string prefix(const uint8_t *token) {
  std::string p = "VRNR" + std::string(4, 0) + std::string((const char *)token, 8);
  wr32((uint8_t *)p.data() + 4, RELAY);
  return p;
}
std::string vrnp() {
  std::string p = "VRNP" + std::string(4, 0) + std::string((const char *)RELAY_TOKEN, 8);
  wr32((uint8_t *)p.data() + 4, RELAY);
  p += std::string((const char *)&peer_addr.sin_addr, 4) + std::string((const char *)&peer_addr.sin_port, 2) + std::string(2, 0);
  return p + std::string((const char *)PAIR, 8);
}

void side(bool host, bool relayed) {
  vsock_reset_for_tests();
  state_store(host ? ST_HOSTING : ST_CONNECTED, 0);
  L.my_ip = host ? HOST : STATION;
  L.net_ip = HOST & 0xFFFFFF00u;
  L.host_udp = host ? udp : -1;
  for (ldn_link &l : L.links) l.active = 0;
  // On the host a set of links: node 1 as chosen, node 2 relayed by another relay toward the same other
  // end, node 3 without relay.
  for (int n = 1; n <= (host ? 3 : 1); n++) {
    ldn_link *link = host ? &L.links[n] : &L.uplink;
    bool relay = n == 2 || (n == 1 && relayed);
    link->link_id = LINK_ID + (uint32_t)(n - 1);
    link->ip = host ? STATION + (uint32_t)(n - 1) : HOST;
    link->relay_id = relay ? RELAY + (uint32_t)(n - 1) : 0;
    memcpy(link->relay_token, RELAY_TOKEN, 8);
    link->addr = sink_addr;
    link->active = 1;
    link->sock = -1;
    direct_reset(link, true);
    if (relay) {
      link->peer_addr = peer_addr;
      link->peer_known = 1;
      memcpy(link->pair_token, PAIR, 8);
    }
  }
  sock = x_socket(2, 2, 0);
  x_bind(sock, fuzz_sockaddr(FUZZ_GUEST_LO, 0, 5000), 16);
}

}  // namespace

void fuzz_write_seeds() {
  fuzz_seed("vrnp-host", std::string(1, '\3') + vrnp());
  fuzz_seed("vrnp-station", std::string(1, '\2') + vrnp());
  for (char s : {'\6', '\7'}) {
    std::string pick(1, s);
    fuzz_seed(std::string("direct-hello") + s, pick + prefix(PAIR) + dgram(1, std::string(8, 't')));
    fuzz_seed(std::string("direct-answer") + s, pick + prefix(PAIR) + dgram(2, std::string(8, 't')));
    fuzz_seed(std::string("direct-game") + s, pick + prefix(PAIR) + dgram(0, header(STATION, HOST, 5000) + "payload"));
    fuzz_seed(std::string("direct-wrong") + s, pick + prefix(RELAY_TOKEN) + dgram(1, ""));
  }
  for (char s : {'\0', '\1'}) {
    std::string pick(1, s);
    fuzz_seed(std::string("hello") + s, pick + dgram(1, std::string(8, 't')));
    fuzz_seed(std::string("answer") + s, pick + dgram(2, std::string(8, 't')));
    fuzz_seed(std::string("game") + s, pick + dgram(0, header(STATION, 0xFFFFFFFF, 5000) + "payload"));
    fuzz_seed(std::string("short") + s, pick + dgram(0, "abc"));
    fuzz_seed(std::string("other") + s, pick + "VRNX" + std::string(20, 0));
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  fuzz_guest_window();
  udp = loopback_udp(nullptr);
  sink = loopback_udp(&sink_addr);
  peer = loopback_udp(&peer_addr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  bool host = data[0] & 1, relayed = data[0] & 2;
  const sockaddr_in *from = data[0] & 4 ? &peer_addr : &sink_addr;
  side(host, relayed);
  // The datagram in a buffer of its own size, so that a read past its end is seen.
  uint8_t *d = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
  memcpy(d, data + 1, size - 1);
  size_t n = size - 1;
  if (host) {
    if (n >= 12 && memcmp(d, "VRND", 4) == 0) host_game_datagram(udp, d, n, from);
    else if (n >= 28 && memcmp(d, "VRNR", 4) == 0) host_direct_datagram(udp, d, n, from);
    else if (n == 32 && memcmp(d, "VRNP", 4) == 0) host_peer_answer(d, n, from);
  } else {
    uint64_t next_direct = 1;
    station_game_datagram(d, n, from, &next_direct);
  }
  free(d);
  char b[9000];
  while (recv(sink, b, sizeof b, 0) > 0) {
  }
  while (recv(peer, b, sizeof b, 0) > 0) {
  }
  x_fcntl(sock, 4, 0x800);
  while (do_recv(sock, FUZZ_GUEST_LO + 0x1000, 0x10000, 0, 0, 0) >= 0) {
  }
  if (vsock_bytes_held() != 0) abort();
  x_close(sock);
  return 0;
}
