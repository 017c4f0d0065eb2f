// libFuzzer target for the datagram dispatch of the host thread and of the station's datagram thread:
// the first byte picks the side, the rest is one datagram from the station's (or the host's) address.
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
#include "net/vsock.h"

namespace {

constexpr uint32_t LINK_ID = 0x1234567, HOST = 0xA9FE0101, STATION = 0xA9FE0102;
int udp = -1, sink = -1, sock = -1;
sockaddr_in sink_addr;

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

void side(bool host) {
  vsock_reset_for_tests();
  state_store(host ? ST_HOSTING : ST_CONNECTED, 0);
  L.my_ip = host ? HOST : STATION;
  L.net_ip = HOST & 0xFFFFFF00u;
  L.host_udp = host ? udp : -1;
  for (ldn_link &l : L.links) l.active = 0;
  ldn_link *link = host ? &L.links[1] : &L.uplink;
  link->link_id = LINK_ID;
  link->ip = host ? STATION : HOST;
  link->relay_id = 0;
  link->addr = sink_addr;
  link->active = 1;
  link->sock = -1;
  sock = x_socket(2, 2, 0);
  x_bind(sock, fuzz_sockaddr(FUZZ_GUEST_LO, 0, 5000), 16);
}

}  // namespace

void fuzz_write_seeds() {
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  bool host = data[0] & 1;
  side(host);
  // The datagram in a buffer of its own size, so that a read past its end is seen.
  uint8_t *d = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
  memcpy(d, data + 1, size - 1);
  if (host) {
    if (size - 1 >= 12 && memcmp(d, "VRND", 4) == 0) host_game_datagram(udp, d, size - 1, &sink_addr);
  } else {
    station_game_datagram(d, size - 1, &sink_addr);
  }
  free(d);
  char b[9000];
  while (recv(sink, b, sizeof b, 0) > 0) {
  }
  x_fcntl(sock, 4, 0x800);
  while (do_recv(sock, FUZZ_GUEST_LO + 0x1000, 0x10000, 0, 0, 0) >= 0) {
  }
  if (vsock_bytes_held() != 0) abort();
  x_close(sock);
  return 0;
}
