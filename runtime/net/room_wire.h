// Inside the rooms: the room messages' ids and sizes, and reading and writing their fields (big-endian
// integers, u32-prefixed strings, addresses as four bytes in network order). Shared by the room client
// and the room server of our own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

enum : uint8_t {
  ROOM_JOIN = 1, ROOM_JOINED = 2, ROOM_INFO = 3, ROOM_GAME_INFO = 4, ROOM_PROXY = 5, ROOM_LDN = 6,
  ROOM_NAME_TAKEN = 8, ROOM_ADDRESS_TAKEN = 9, ROOM_VERSION = 10, ROOM_WRONG_PASSWORD = 11, ROOM_CLOSED = 12,
  ROOM_FULL = 13, ROOM_ENDED = 15, ROOM_BANNED = 16, ROOM_JOINED_TOO = 24,
};
constexpr size_t ROOM_MAX_PACKET = 0x20000, ROOM_MAX_WAITING = 0x80000;
constexpr int ROOM_DEFAULT_PORT = 24872;

// Reads fields from the front; a field that does not fit clears ok (and reads as zeros).
struct room_reader {
  const uint8_t *p;
  size_t left;
  bool ok = true;
  bool take(void *out, size_t n) {
    if (!ok || n > left) {
      if (out) memset(out, 0, n);
      return ok = false;
    }
    if (out) memcpy(out, p, n);
    p += n, left -= n;
    return true;
  }
  uint8_t u8() {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
  uint16_t u16() {
    uint8_t b[2];
    take(b, 2);
    return (uint16_t)(b[0] << 8 | b[1]);
  }
  uint32_t u32() {
    uint8_t b[4];
    take(b, 4);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
  }
  uint64_t u64() {
    uint64_t hi = u32();
    return hi << 32 | u32();
  }
  // A string, its first max-1 bytes kept in out (NUL-terminated); out null skips it.
  void text(char *out, size_t max) {
    uint32_t n = u32();
    if (!ok || n > left) {
      ok = false;
      if (out) out[0] = 0;
      return;
    }
    if (out) {
      size_t keep = n < max - 1 ? n : max - 1;
      memcpy(out, p, keep);
      out[keep] = 0;
    }
    p += n, left -= n;
  }
};

// Writes fields at the end of a buffer; one that does not fit clears ok.
struct room_writer {
  uint8_t *p;
  size_t size, at = 0;
  bool ok = true;
  void put(const void *data, size_t n) {
    if (!ok || n > size - at) {
      ok = false;
      return;
    }
    if (n) memcpy(p + at, data, n);
    at += n;
  }
  void u8(uint8_t v) { put(&v, 1); }
  void u16(uint16_t v) {
    uint8_t b[2] = {(uint8_t)(v >> 8), (uint8_t)v};
    put(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    put(b, 4);
  }
  void u64(uint64_t v) { u32((uint32_t)(v >> 32)), u32((uint32_t)v); }
  void text(const char *s) {
    size_t n = strlen(s);
    u32((uint32_t)n);
    put(s, n);
  }
};
