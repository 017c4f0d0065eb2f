// A test-side reader of the command record format, written from the format's reader rules rather than
// from the writer: start at the command handle, opcode 0 ends the list, opcode 1 continues at the block in
// word 0, opcode 2 runs the listed lists in place, every other record is taken and the reader moves on
// by its length.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/plat.h"

struct read_record {
  uint32_t address;  // guest address of the record
  uint32_t op;
  uint32_t length;
  uint64_t w[7];
  float f[4];
  std::vector<uint8_t> payload;  // length - 80 bytes
};

struct read_result {
  std::vector<read_record> records;  // in execution order, calls inlined, 0/1/2 included
  std::string error;                 // empty when the list ended with opcode 0
};

inline uint32_t reader_u32(uint32_t a) { uint32_t v; memcpy(&v, g_guest_base + a, 4); return v; }
inline uint64_t reader_u64(uint32_t a) { uint64_t v; memcpy(&v, g_guest_base + a, 8); return v; }

inline void read_list_into(uint64_t handle, int depth, read_result *out) {
  if (handle >> 32) { out->error = "handle with high bits"; return; }
  uint32_t at = (uint32_t)handle;
  for (int n = 0; n < 100000; n++) {
    read_record r;
    r.address = at;
    r.op = reader_u32(at);
    r.length = reader_u32(at + 4);
    for (int k = 0; k < 7; k++) r.w[k] = reader_u64(at + 8 + 8 * k);
    memcpy(r.f, g_guest_base + at + 64, 16);
    if (r.length < 80 || r.length % 8) { out->error = "bad length " + std::to_string(r.length); return; }
    r.payload.assign(g_guest_base + at + 80, g_guest_base + at + r.length);
    out->records.push_back(r);
    if (r.op == 0) return;
    if (r.op == 1) { at = (uint32_t)r.w[0]; continue; }
    if (r.op == 2) {
      if (depth >= 8) { out->error = "calls nested too deep"; return; }
      for (uint64_t k = 0; k < r.w[0]; k++) {
        uint64_t h;
        memcpy(&h, r.payload.data() + 8 * k, 8);
        read_result inner;
        read_list_into(h, depth + 1, &inner);
        out->records.insert(out->records.end(), inner.records.begin(), inner.records.end());
        if (!inner.error.empty()) { out->error = inner.error; return; }
      }
    }
    at += r.length;
  }
  out->error = "no end";
}
inline read_result read_list(uint64_t handle) {
  read_result out;
  read_list_into(handle, 0, &out);
  return out;
}
// The opcodes of a list with the list head, continuations and the end left out (the calls' records).
inline std::vector<uint32_t> read_ops(const read_result &r) {
  std::vector<uint32_t> ops;
  for (const read_record &x : r.records) ops.push_back(x.op);
  return ops;
}
