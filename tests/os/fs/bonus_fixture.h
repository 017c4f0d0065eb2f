// Synthetic save files of the supported layout for the bonus merge: the size, the value at 0x1C, n at
// 0x34, the compared words, the two parts of the downloaded content and the quest slots.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

struct save_builder {
  std::string b = std::string(5159100, '\0');
  uint32_t n = 2000000;
  save_builder() {
    put32(0x1C, 0x4EB898);
    put32(0x34, n);
    put32(0x38, 0xABCD);
    put32(0x3C, 0x1234);
  }
  save_builder &put32(uint32_t at, uint32_t v) {
    memcpy(&b[at], &v, 4);
    return *this;
  }
  // The downloaded content: both parts filled, with events and challenges quest slots set.
  save_builder &content(int events, int challenges) {
    for (uint32_t i = 0; i < 107; i++) b[0xB2A5 + i] = (char)(i + 1);
    for (uint32_t i = 0xC000; i < n + 0x24; i += 4093) b[i] = (char)0x5A;
    for (int k = 0; k < events; k++) put32(0xF899 + 0x1C00 * (uint32_t)k, 100 + (uint32_t)k);
    for (int k = 0; k < challenges; k++) put32(0x127899 + 0x1C00 * (uint32_t)k, 200 + (uint32_t)k);
    return *this;
  }
  save_builder &size(size_t s) {
    b.resize(s);
    return *this;
  }
};
