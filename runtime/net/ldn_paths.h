// The datagram paths of a link, shared by the game-packet and direct-path files: the datagram layout,
// the per-link fields that one receiving thread writes and the senders read without a lock (a stale
// read picks a slower path for one packet), and the direct-path calls of the two datagram loops.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/ldn_internal.h"

constexpr unsigned DGRAM_HEAD = 12, DGRAM_DATA_MAX = 8192, DGRAM_RECV_MAX = 8236, PREFIX_SIZE = 16, PEER_MSG_SIZE = 32;
enum : uint8_t { DK_GAME = 0, DK_HELLO = 1, DK_ANSWER = 2, DK_HOST_HELLO = 3 };
enum : int { PATH_DIRECT = 0, PATH_DGRAM = 1, PATH_TCP = 2 };
constexpr int64_t UDP_FRESH_NS = 14999999999ll, DIRECT_FRESH_NS = 3499999999ll;

inline uint8_t udp_ok_of(const ldn_link *l) { return __atomic_load_n(&l->udp_ok, __ATOMIC_RELAXED); }
inline int64_t udp_ns_of(const ldn_link *l) { return __atomic_load_n(&l->udp_ns, __ATOMIC_RELAXED); }
inline void set_udp_ok(ldn_link *l, uint8_t v) { __atomic_store_n(&l->udp_ok, v, __ATOMIC_RELAXED); }
inline void set_udp_ns(ldn_link *l, int64_t v) { __atomic_store_n(&l->udp_ns, v, __ATOMIC_RELAXED); }
inline uint8_t direct_up_of(const ldn_link *l) { return __atomic_load_n(&l->direct_up, __ATOMIC_RELAXED); }
inline int64_t direct_ns_of(const ldn_link *l) { return __atomic_load_n(&l->direct_ns, __ATOMIC_RELAXED); }
inline void set_direct_up(ldn_link *l, uint8_t v) { __atomic_store_n(&l->direct_up, v, __ATOMIC_RELAXED); }
inline void set_direct_ns(ldn_link *l, int64_t v) { __atomic_store_n(&l->direct_ns, v, __ATOMIC_RELAXED); }

inline sockaddr_in sockaddr_load(const sockaddr_in *from) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = __atomic_load_n(&from->sin_addr.s_addr, __ATOMIC_RELAXED);
  a.sin_port = __atomic_load_n(&from->sin_port, __ATOMIC_RELAXED);
  return a;
}
inline void sockaddr_store(sockaddr_in *to, const sockaddr_in &a) {
  __atomic_store_n(&to->sin_family, (sa_family_t)AF_INET, __ATOMIC_RELAXED);
  __atomic_store_n(&to->sin_addr.s_addr, a.sin_addr.s_addr, __ATOMIC_RELAXED);
  __atomic_store_n(&to->sin_port, a.sin_port, __ATOMIC_RELAXED);
}
inline sockaddr_in addr_of(const ldn_link *l) { return sockaddr_load(&l->addr); }
inline sockaddr_in peer_addr_of(const ldn_link *l) { return sockaddr_load(&l->peer_addr); }
inline bool same_addr(const sockaddr_in &a, const sockaddr_in &b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The pair token as one word, so that a sender never reads half of a new one.
static_assert(offsetof(ldn_link, pair_token) % 8 == 0, "the pair token is read as one word");
inline uint64_t pair_token_of(const ldn_link *l) { return __atomic_load_n((const uint64_t *)l->pair_token, __ATOMIC_RELAXED); }
inline void set_pair_token(ldn_link *l, const uint8_t *token) {
  uint64_t v;
  memcpy(&v, token, 8);
  __atomic_store_n((uint64_t *)l->pair_token, v, __ATOMIC_RELAXED);
}

inline bool udp_fresh(const ldn_link *l, int64_t now) { return udp_ok_of(l) && now - udp_ns_of(l) <= UDP_FRESH_NS; }
inline bool direct_fresh(const ldn_link *l, int64_t now) {
  return direct_up_of(l) && now - direct_ns_of(l) <= DIRECT_FRESH_NS;
}

// Counters by path (counted only with VORN_LDN_RTT on).
void pkt_count_tx(int path);
void pkt_count_rx(int path);
bool rtt_enabled();

// Sends the relay prefix alone to the link's addr: the hub server learns this end's address.
void relay_register(int sock, ldn_link *link);
void peer_query(int sock, ldn_link *link, uint64_t now, const char *name);
bool peer_answer(ldn_link *link, const void *datagram, int len, const char *name);
bool direct_from(ldn_link *link, const sockaddr_in *sender);

// The host thread's direct work every pass, a received "VRNR" datagram and a received "VRNP" answer.
void host_direct_tick(int udp, uint64_t now);
void host_direct_datagram(int udp, const uint8_t *d, size_t len, const sockaddr_in *from);
void host_peer_answer(const uint8_t *d, size_t len, const sockaddr_in *from);
// The station datagram thread's direct work every pass (*next_hello: its next direct hello, 0 at once),
// and one direct game datagram (prefix dropped) of the uplink.
void station_direct_tick(int udp, uint64_t now, uint64_t *next_hello);
void station_direct_datagram(const uint8_t *d, size_t len, uint64_t *next_hello);
// Whether a datagram from somewhere other than the uplink's addr is a direct one; its prefix is dropped.
bool station_direct_accepts(const uint8_t *d, size_t len, const sockaddr_in *from);
