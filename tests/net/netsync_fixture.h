// What the synchronisation's tests on the fake game share: a fake link that records what is sent (the
// auxiliary messages, and the virtual packets of crossplay with their header), the session's test clock,
// and a fresh image and context for each case.
#pragma once
#include <cstdint>
#include <vector>

#include "fakegame_sync.h"
#include "net/ldn_internal.h"
#include "net/netsync.h"
#include "net/vsock.h"

inline uint64_t s_now;
inline bool s_up, s_cross;
inline std::vector<std::vector<uint8_t>> s_sent;     // auxiliary messages
inline std::vector<std::vector<uint8_t>> s_packets;  // virtual packets: header, then data
inline const netsync_link k_fake_link = {
    [] { return s_up; }, [] { return s_cross; },
    [](const void *m, int n) { s_sent.emplace_back((const uint8_t *)m, (const uint8_t *)m + n); },
    [](const uint8_t *h, const void *d, int n) {
      std::vector<uint8_t> p(h, h + VH_SIZE);
      p.insert(p.end(), (const uint8_t *)d, (const uint8_t *)d + n);
      s_packets.push_back(p);
    },
    [] { return 0x0A720002u; }, [] { return 0x0A72FFFFu; }};

// A fresh image and context, the clock at 100 s, the link up and nothing sent.
inline void netsync_case_start(guest_cpu *cpu) {
  fgs_reset();
  fakegame_fresh_cpu(cpu);
  s_now = 100 * 1000000000ull;
  net_set_clock([] { return s_now; }, nullptr);
  netsync_use_link(&k_fake_link);
  s_up = true, s_cross = false;
  s_sent.clear(), s_packets.clear();
}
inline void netsync_case_end() {
  netsync_use_link(nullptr);
  net_set_clock(nullptr, nullptr);
}
