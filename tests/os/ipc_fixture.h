// Request messages built on the host the way a console client lays them out, sent through
// ipc_handle_request from a scratch message buffer, and their replies taken apart again. Shared by the
// IPC test and the per-service tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "loader_fixture.h"  // stderr_capture
#include "os/ipc.h"

inline const uint32_t k_msgbuf = 0x7D00000;  // 512-byte aligned, inside the host-allocated area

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
    size_t raw_start = w.size();
    while (w.size() % 4) w.push_back(0);  // the buffer is 16-byte aligned
    std::vector<uint32_t> payload;
    std::vector<uint32_t> in((input.size() + 3) / 4);
    memcpy(in.data(), input.data(), input.size());
    if (domain) {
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
    uint32_t cflags = c.empty() ? 0 : c.size() == 1 ? 2 : (uint32_t)c.size() + 2;
    w[1] = (raw & 0x3FF) | cflags << 10 | (handles ? 1u << 31 : 0);
    w.resize(raw_start + raw);
    for (const ipc_buffer &d : c)
      w.push_back((uint32_t)d.address), w.push_back((uint32_t)((d.address >> 32) & 0xFFFF) | (uint32_t)(d.size << 16));
    return w;
  }
};

struct ipc_reply {
  uint32_t r0 = 0;
  uint32_t raw_words = 0;
  bool has_handles = false;
  std::vector<uint32_t> copies, moves;
  uint32_t magic = 0, result = 0;
  std::vector<uint8_t> output;  // every output byte the raw size covers
  std::vector<uint32_t> ids;    // domain replies
  uint8_t buffer[512];
  uint32_t out32(size_t at) const {
    uint32_t v = 0;
    if (at + 4 <= output.size()) memcpy(&v, output.data() + at, 4);
    return v;
  }
  uint64_t out64(size_t at) const { return out32(at) | (uint64_t)out32(at + 4) << 32; }
  std::string out_text(size_t at, size_t n) const {
    std::string s(output.begin() + at, output.begin() + at + n);
    return s.substr(0, s.find('\0'));
  }
};

inline uint32_t buf32(const uint8_t *b, size_t at) {
  uint32_t v;
  memcpy(&v, b + at, 4);
  return v;
}

// Sends the message on a handle; the reply is read in the plain or the domain form.
inline ipc_reply ipc_send(uint32_t handle, const ipc_msg &msg, bool domain_reply = false, uint32_t base = k_msgbuf) {
  std::vector<uint32_t> w = msg.words();
  memset(kmem(base), 0xEE, 512);
  memcpy(kmem(base), w.data(), std::min<size_t>(512, 4 * w.size()));
  guest_cpu c{};
  c.tpidruro = base;
  ipc_reply r;
  r.r0 = ipc_handle_request(&c, handle);
  memcpy(r.buffer, kmem(base), 512);
  const uint8_t *b = r.buffer;
  r.raw_words = buf32(b, 4) & 0x3FF;
  r.has_handles = buf32(b, 4) >> 31;
  size_t at = 8;
  if (r.has_handles) {
    uint32_t hd = buf32(b, at);
    at += 4;
    for (uint32_t i = 0; i < ((hd >> 1) & 15); i++, at += 4) r.copies.push_back(buf32(b, at));
    for (uint32_t i = 0; i < ((hd >> 5) & 15); i++, at += 4) r.moves.push_back(buf32(b, at));
  }
  at = (at + 15) & ~(size_t)15;
  uint32_t nids = 0;
  if (domain_reply) {
    nids = buf32(b, at);
    at += 16;
  }
  r.magic = buf32(b, at);
  r.result = buf32(b, at + 8);
  at += 16;
  int64_t out_words = (int64_t)r.raw_words - 8 - (domain_reply ? 4 + nids : 0);
  if (out_words > 0 && at + 4 * out_words <= 512) r.output.assign(b + at, b + at + 4 * out_words);
  at += 4 * std::max<int64_t>(out_words, 0);
  for (uint32_t i = 0; i < nids && i < 8 && at + 4 <= 512; i++, at += 4) r.ids.push_back(buf32(b, at));
  return r;
}

inline ipc_msg ipc_cmd(uint32_t command) {
  ipc_msg m;
  m.command = command;
  return m;
}

// A session to "sm:" and, through GetService, to a named service.
inline uint32_t ipc_sm() {
  kernel_boot();
  return ipc_connect_named_port("sm:");
}

inline uint32_t ipc_service(const char *name) {
  uint32_t sm = ipc_sm();
  ipc_msg m = ipc_cmd(1);
  char padded[8] = {};
  memcpy(padded, name, std::min<size_t>(8, strlen(name)));
  m.bytes(padded, 8);
  ipc_reply r = ipc_send(sm, m);
  EXPECT_EQ(r.moves.size(), 1u) << name;
  return r.moves.empty() ? 0 : r.moves[0];
}

// A sub-interface: the command's returned object as a new session handle.
inline uint32_t ipc_sub(uint32_t handle, uint32_t command, const ipc_msg &extra = ipc_msg{}) {
  ipc_msg m = extra;
  m.command = command;
  ipc_reply r = ipc_send(handle, m);
  EXPECT_EQ(r.moves.size(), 1u) << "command " << command;
  return r.moves.empty() ? 0 : r.moves[0];
}

// The name of the service behind a session handle.
inline std::string session_service_name(uint32_t handle) {
  kernel_session *s = (kernel_session *)handle_get_kind(handle, KOBJ_SESSION);
  return s && s->svc ? s->svc->name : "";
}

// Scratch guest buffers for B/C/A/X descriptors.
inline ipc_buffer scratch_buffer(uint32_t n, uint64_t size, uint8_t fill = 0xCC) {
  uint32_t address = 0x7C00000 + 0x2000 * n;
  memset(kmem(address), fill, 0x2000);
  return {address, size};
}

// ---- Table-driven service cases ----
// Little-endian byte strings for expected output and input.
struct le {
  std::vector<uint8_t> b;
  le &u8(uint8_t v) { b.push_back(v); return *this; }
  le &u32(uint32_t v) { for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i))); return *this; }
  le &u64(uint64_t v) { return u32((uint32_t)v).u32((uint32_t)(v >> 32)); }
  le &text(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) b.push_back(i < strlen(s) ? (uint8_t)s[i] : 0);
    return *this;
  }
  le &zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
};

// One command sent to an interface reached from the service by a path of sub-interface commands:
// {path, command, input} -> {result, output bytes (their size rounded up to words), copy handles,
// sub-interface name, a log line}.
struct service_case {
  std::vector<uint32_t> path;
  uint32_t command;
  le input;
  uint32_t result;
  le output;              // the exact output; ignored when output_size < 0
  int output_size;        // bytes the command answers (-1: not checked)
  uint32_t copies;        // copy handles returned
  std::string sub;        // name of the returned sub-interface, or ""
  std::string log;        // a line the command logs, or ""
};

inline uint32_t ipc_path(const char *name, const std::vector<uint32_t> &path) {
  uint32_t h = ipc_service(name);
  for (uint32_t command : path) h = ipc_sub(h, command);
  return h;
}

inline void run_service_cases(const char *name, const std::vector<service_case> &cases) {
  for (const service_case &c : cases) {
    std::string where = std::string(name) + " path " + std::to_string(c.path.size()) + " cmd " + std::to_string(c.command);
    uint32_t h = ipc_path(name, c.path);
    ipc_msg m = ipc_cmd(c.command);
    m.bytes(c.input.b.data(), c.input.b.size());
    stderr_capture cap;
    ipc_reply r = ipc_send(h, m);
    std::string log = cap.finish();
    EXPECT_EQ(r.r0, 0u) << where;
    EXPECT_EQ(r.result, c.result) << where;
    if (c.output_size >= 0) {
      EXPECT_EQ(r.output.size(), (size_t)(c.output_size + 3) / 4 * 4) << where;
      std::vector<uint8_t> got(r.output.begin(), r.output.begin() + std::min(r.output.size(), c.output.b.size()));
      EXPECT_EQ(got, c.output.b) << where;
    }
    EXPECT_EQ(r.copies.size(), c.copies) << where;
    if (!c.sub.empty()) {
      ASSERT_EQ(r.moves.size(), 1u) << where;
      EXPECT_EQ(session_service_name(r.moves[0]), c.sub) << where;
    } else {
      EXPECT_TRUE(r.moves.empty()) << where;
    }
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << where << "\n" << log;
    }
  }
}
