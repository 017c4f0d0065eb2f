// Test-side helpers for the game's sockets: the tests' records in the fixture's guest window (socket
// addresses, length words, option values, data), mapped so that the operations' range checks pass.
#pragma once
#include <cstring>
#include <string>

#include "net/ldn_fixture.h"
#include "net/vsock.h"
#include "os/kernel/kernel.h"

enum : uint32_t {
  SA = G_BASE + 0x40000,     // socket addresses, 16 bytes each
  LEN = G_BASE + 0x40400,    // length words, 4 bytes each
  POLLS = G_BASE + 0x40800,  // poll entries
  OPT = G_BASE + 0x40C00,    // option values
  BUF = G_BASE + 0x50000,    // 192 KiB of data
  BIG = G_BASE + 0x200000,   // 12 MiB for streams
  UNMAPPED = 0x1000,
};

inline void map_guest() {
  guest_window();
  kernel_map_region(G_BASE, 0x100000, MEM_DATA, PERM_RW);
  kernel_map_region(BIG, 12 << 20, MEM_DATA, PERM_RW);
}

// A guest socket address in slot i: length 16, family 2, big-endian port and address.
inline uint32_t sa(uint32_t addr, uint16_t port, int i = 0) {
  uint8_t a[16] = {16, 2, (uint8_t)(port >> 8), (uint8_t)port, (uint8_t)(addr >> 24), (uint8_t)(addr >> 16),
                   (uint8_t)(addr >> 8), (uint8_t)addr};
  memcpy(g_guest_base + SA + 16 * i, a, 16);
  return SA + 16 * i;
}
inline uint16_t sa_port(uint32_t at) { return (uint16_t)(g_guest_base[at + 2] << 8 | g_guest_base[at + 3]); }
inline uint32_t sa_addr(uint32_t at) {
  const uint8_t *p = g_guest_base + at;
  return (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
}
inline uint32_t len_word(uint32_t v, int i = 0) {
  memcpy(g_guest_base + LEN + 4 * i, &v, 4);
  return LEN + 4 * i;
}
inline uint32_t gw(uint32_t at) {
  uint32_t v;
  memcpy(&v, g_guest_base + at, 4);
  return v;
}

// ---- Datagrams as text on port 5000 ----
inline std::string text(uint32_t at, int n) { return n > 0 ? std::string((const char *)g_guest_base + at, (size_t)n) : ""; }
inline void put(uint32_t at, const std::string &s) { memcpy(g_guest_base + at, s.data(), s.size()); }

// A guest UDP socket bound to port whose receive waits at most seconds and microseconds.
inline int udp_on(uint16_t port, int32_t seconds = 20, int32_t micros = 0) {
  int s = x_socket(2, 2, 0);
  x_bind(s, sa(0, port), 16);
  int32_t tv[2] = {seconds, micros};
  memcpy(g_guest_base + OPT, tv, 8);
  x_setsockopt(s, 0xFFFF, 0x1006, OPT, 8);
  return s;
}
// A UDP socket on port 5000 whose receive waits at most 20 s.
inline int udp_5000() { return udp_on(5000); }
// One datagram as text, with its source address in *from.
inline std::string recv_text(int s, uint32_t *from = nullptr, int flags = 0) {
  int n = do_recv(s, BUF, 0x10000, flags, SA + 0x100, len_word(16));
  if (from) *from = n >= 0 ? sa_addr(SA + 0x100) : 0;
  return n >= 0 ? text(BUF, n) : "<" + std::to_string(vsock_errno()) + ">";
}
inline int send_text(int s, const std::string &t, uint32_t addr) {
  put(BUF + 0x20000, t);
  return do_send(s, BUF + 0x20000, (uint32_t)t.size(), sa(addr, 5000, 1), 16);
}
