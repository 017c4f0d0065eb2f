// A test helper for the SPIR-V cache: words changed in place get the checksum the cache writes with them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Seals words changed in place as the cache writes a file: the checksum in its tag ("vorn <key> <sum>", an
// OpModuleProcessed of 11 words) is FNV-1a over the bytes of every other word.
inline void reseal_spirv(std::string &bytes) {
  size_t n = bytes.size() / 4;
  std::vector<uint32_t> w(n);
  memcpy(w.data(), bytes.data(), n * 4);
  for (size_t i = 5; i < n && (w[i] >> 16);) {
    uint32_t len = w[i] >> 16;
    if ((w[i] & 0xffff) == 330 && len == 11 && !memcmp(&w[i + 1], "vorn ", 5)) {
      uint64_t h = 0xcbf29ce484222325ull;
      for (size_t b = 0; b < n * 4; b++)
        if (b < i * 4 || b >= (i + len) * 4) h = (h ^ (unsigned char)bytes[b]) * 0x100000001b3ull;
      char sum[17];
      snprintf(sum, sizeof sum, "%016llx", (unsigned long long)h);
      memcpy(&bytes[(i + 1) * 4 + 22], sum, 16);
      return;
    }
    i += len;
  }
  ADD_FAILURE() << "no tag in the words";
}
