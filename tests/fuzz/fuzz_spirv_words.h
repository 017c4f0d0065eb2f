// The fuzz input as SPIR-V words for the targets that walk modules: five spare zero words after them, and
// half the inputs given a valid header with a small id bound (at most `bound_mask`), so the instruction
// walk is reached.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint32_t> fuzz_spirv_words(const uint8_t *data, size_t size, uint32_t bound_mask, size_t *count) {
  size_t n = size / 4;
  std::vector<uint32_t> w(n + 5);
  memcpy(w.data(), data, n * 4);
  if (n >= 5 && (w[1] & 1)) {
    w[0] = 0x07230203;
    w[3] &= bound_mask;
  }
  *count = n;
  return w;
}
