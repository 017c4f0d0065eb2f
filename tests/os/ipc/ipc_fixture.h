// Request messages built on the host the way a console client lays them out, sent through
// ipc_handle_request from a scratch message buffer, and their replies taken apart again. Shared by the
// IPC test and the per-service tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc_message.h"
#include "os/kernel/kernel_fixture.h"
#include "os/loader/loader_fixture.h"  // stderr_capture
#include "os/ipc/ipc.h"

inline const uint32_t k_msgbuf = 0x7D00000;  // 512-byte aligned, inside the host-allocated area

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
