// A request message laid out on the host the way a console client lays it out: the IPC tests' writer,
// and the IPC fuzz target's, of its seeds.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "os/ipc/ipc.h"

// Collects the parts of a request and turns them into the words of the message buffer. Callers
// fill the fields directly or chain u32, u64 and bytes, which append to the input without
// alignment padding; words then lays everything out and leaves the object unchanged, so a message
// can be sent again. The order is header, handles, X, A and B descriptors, raw data, C
// descriptors. The override fields replace computed counts or sizes to make malformed messages.
struct ipc_msg {
  uint32_t type = 4;
  uint32_t command = 0;
  std::vector<uint8_t> input;
  bool send_pid = false;
  uint64_t pid = 0;
  std::vector<uint32_t> copies, moves;
  std::vector<ipc_buffer> x, a, b, c;
  bool domain = false;  // adds the domain header
  uint8_t domain_command = 1;
  uint32_t object = 1;
  std::vector<uint32_t> in_ids;
  uint32_t magic = IPC_SFCI;
  int raw_words = -1;  // override of the raw size field
  uint32_t counts_override = 0;  // when set: word 0 bits 16-31 as given (hostile counts)

  ipc_msg &u32(uint32_t v) {
    for (int i = 0; i < 4; i++) input.push_back((uint8_t)(v >> (8 * i)));
    return *this;
  }
  ipc_msg &u64(uint64_t v) { return u32((uint32_t)v).u32((uint32_t)(v >> 32)); }
  ipc_msg &bytes(const void *p, size_t n) {
    input.insert(input.end(), (const uint8_t *)p, (const uint8_t *)p + n);
    return *this;
  }

  std::vector<uint32_t> words() const {
    std::vector<uint32_t> w(2);
    w[0] = type | (uint32_t)x.size() << 16 | (uint32_t)a.size() << 20 | (uint32_t)b.size() << 24;
    if (counts_override) w[0] = type | counts_override << 16;
    bool handles = send_pid || !copies.empty() || !moves.empty();
    if (handles) {
      // Bit 0 announces the process id, the copy count starts at bit 1 and the move count at bit
      // 5; the words that follow keep that order.
      w.push_back((send_pid ? 1u : 0u) | (uint32_t)copies.size() << 1 | (uint32_t)moves.size() << 5);
      if (send_pid) w.push_back((uint32_t)pid), w.push_back((uint32_t)(pid >> 32));
      w.insert(w.end(), copies.begin(), copies.end());
      w.insert(w.end(), moves.begin(), moves.end());
    }
    for (const ipc_buffer &d : x)
      w.push_back((uint32_t)(d.size << 16) | (uint32_t)((d.address >> 32) & 15) << 12 |
                  (uint32_t)((d.address >> 36) & 7) << 6),
          w.push_back((uint32_t)d.address);
    for (const auto *list : {&a, &b})
      for (const ipc_buffer &d : *list)
        w.push_back((uint32_t)d.size), w.push_back((uint32_t)d.address),
            w.push_back((uint32_t)((d.address >> 36) & 7) << 2 | (uint32_t)((d.size >> 32) & 15) << 24 |
                        (uint32_t)((d.address >> 32) & 15) << 28);
    // Taken before the padding, because the raw size counts it. With no descriptors raw_start is
    // 2, the payload starts at word 4, and a bare command has raw size 8, leaving two zero words
    // at the end.
    size_t raw_start = w.size();
    while (w.size() % 4) w.push_back(0);  // the buffer is 16-byte aligned
    std::vector<uint32_t> payload;
    std::vector<uint32_t> in((input.size() + 3) / 4);
    if (!input.empty()) memcpy(in.data(), input.data(), input.size());
    if (domain) {
      // Covers the 16-byte inner header and the input, but not the object ids placed after them.
      uint32_t psize = 16 + 4 * (uint32_t)in.size();
      payload.push_back(domain_command | (uint32_t)in_ids.size() << 8 | psize << 16);
      payload.push_back(object);
      payload.push_back(0), payload.push_back(0);
    }
    payload.push_back(magic), payload.push_back(0), payload.push_back(command), payload.push_back(0);
    payload.insert(payload.end(), in.begin(), in.end());
    if (domain) payload.insert(payload.end(), in_ids.begin(), in_ids.end());
    w.insert(w.end(), payload.begin(), payload.end());
    uint32_t raw = raw_words >= 0 ? (uint32_t)raw_words : 4 + (uint32_t)payload.size();
    w.resize(std::max(w.size(), raw_start + raw));
    // One C buffer is coded as 2 and more as their count plus 2, so two give 4.
    uint32_t cflags = c.empty() ? 0 : c.size() == 1 ? 2 : (uint32_t)c.size() + 2;
    w[1] = (raw & 0x3FF) | cflags << 10 | (handles ? 1u << 31 : 0);
    // C descriptors must start exactly where the raw size says, so a small override cuts the
    // payload.
    w.resize(raw_start + raw);
    for (const ipc_buffer &d : c)
      w.push_back((uint32_t)d.address), w.push_back((uint32_t)((d.address >> 32) & 0xFFFF) | (uint32_t)(d.size << 16));
    return w;
  }
};
