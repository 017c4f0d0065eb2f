// libFuzzer target for the virtual sockets' delivery: the fuzzed bytes are virtual packets (a 16-byte
// header, a 16-bit length, the payload) handed to vsock_deliver against open sockets of every kind
// (bound and connected UDP, a listener, connecting and connected TCP). After each packet the table must
// hold no more than its bounds, and every socket must read back without fault.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_seeds.h"
#include "fuzz/fuzz_vsock.h"
#include "net/ldn_internal.h"
#include "net/vsock.h"

namespace {

constexpr uint32_t PEER = 0xA9FE0105, OWN = 0xA9FE0101;

std::string packet(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint8_t proto, uint8_t kind,
                   const std::string &payload) {
  std::string p(18, 0);
  uint8_t *h = (uint8_t *)p.data();
  wr32(h, src), wr32(h + 4, dst), wr16(h + 8, sport), wr16(h + 10, dport);
  h[12] = proto, h[13] = kind;
  wr16(h + 16, (uint16_t)payload.size());
  return p + payload;
}

int socks[6];

void open_sockets() {
  vsock_reset_for_tests();
  uint32_t sa = FUZZ_GUEST_LO;
  socks[0] = x_socket(2, 2, 0);
  x_bind(socks[0], fuzz_sockaddr(sa, 0, 5000), 16);
  socks[1] = x_socket(2, 2, 0);
  x_bind(socks[1], fuzz_sockaddr(sa, 0, 5000), 16);
  x_connect(socks[1], fuzz_sockaddr(sa, PEER, 6000), 16);
  socks[2] = x_socket(2, 1, 0);
  x_bind(socks[2], fuzz_sockaddr(sa, 0, 7000), 16);
  x_listen(socks[2], 4);
  for (int i = 3; i < 6; i++) {
    socks[i] = x_socket(2, 1, 0);
    x_fcntl(socks[i], 4, 0x800);
    x_bind(socks[i], fuzz_sockaddr(sa, 0, (uint16_t)(8000 + i)), 16);
  }
}

// Reads everything every socket holds; accepts what waits.
void drain() {
  for (int i = 0; i < 6; i++) {
    x_fcntl(socks[i], 4, 0x800);
    // An empty datagram reads as 0; a stream's 0 is its end.
    int least = i < 2 ? 0 : 1;
    while (do_recv(socks[i], FUZZ_GUEST_LO + 0x1000, 0x10000, 0x80, FUZZ_GUEST_LO + 0x100, 0) >= least) {
    }
  }
  for (int s; (s = x_accept(socks[2], FUZZ_GUEST_LO + 0x200, 0)) >= 0;) {
    while (do_recv(s, FUZZ_GUEST_LO + 0x1000, 0x10000, 0x80, 0, 0) > 0) {
    }
    x_close(s);
  }
}

}  // namespace

void fuzz_write_seeds() {
  fuzz_seed("udp", packet(PEER, OWN, 6000, 5000, 0, 0, "hello") + packet(PEER, 0xFFFFFFFF, 1, 5000, 0, 0, "all"));
  fuzz_seed("tcp", packet(PEER, OWN, 1234, 7000, 1, 1, "") + packet(PEER, OWN, 1234, 7000, 1, 0, "data") +
                       packet(PEER, OWN, 1234, 7000, 1, 3, "") + packet(PEER, OWN, 1234, 7000, 1, 4, ""));
  fuzz_seed("odd", packet(PEER, OWN, 1, 47318, 0, 0, "\xE7hit") + packet(PEER, OWN, 1, 5000, 2, 0, "x") +
                       packet(PEER, OWN, 1, 7000, 1, 9, ""));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  g_alone.quiet = 1;
  fuzz_guest_window();
  state_store(ST_HOSTING, 0);  // a hosted network with no stations: answers go nowhere
  L.my_ip = OWN;
  L.net_ip = OWN & 0xFFFFFF00u;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  open_sockets();
  // The connecting sockets wait for peer ports the input may name.
  for (int i = 3; i < 6; i++) x_connect(socks[i], fuzz_sockaddr(FUZZ_GUEST_LO, PEER, (uint16_t)(9000 + i)), 16);
  size_t off = 0;
  while (off + 18 <= size) {
    const uint8_t *h = data + off;
    size_t len = rd16(h + 16);
    if (off + 18 + len > size) len = size - off - 18;
    uint8_t header[16];
    memcpy(header, h, 16);
    vsock_deliver(header, h + 18, (unsigned)len);
    off += 18 + len;
    if (vsock_bytes_held() > (64u << 20)) abort();
  }
  drain();
  if (vsock_bytes_held() != 0) abort();
  return 0;
}
