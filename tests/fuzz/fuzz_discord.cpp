// Rich presence's IPC client: the desktop client's frames (fuzzed bytes through a socket pair into the
// frame reader and the drain), and the activity's JSON over fuzzed record fields, which must parse.
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz_seeds.h"
#include "game/discord.h"

// Builds one frame: the opcode and the text's byte count as 32-bit little-endian numbers, then the
// text without a terminator. Opcode 1 with 300 bytes of text starts 01 00 00 00 2C 01 00 00.
static std::string frame(uint32_t op, const std::string &text) {
  std::string out(8, '\0');
  uint32_t len = (uint32_t)text.size();
  for (int i = 0; i < 4; i++) {
    out[i] = (char)(op >> (8 * i));
    out[4 + i] = (char)(len >> (8 * i));
  }
  return out + text;
}

void fuzz_write_seeds() {
  fuzz_seed("ready", "\x00" + frame(1, "{\"cmd\":\"DISPATCH\",\"evt\":\"READY\",\"data\":{}}"));
  // Three frames back to back in one stream, so the drain has to find each next header from the
  // length before it.
  fuzz_seed("join", "\x01" + frame(1, "{\"cmd\":\"DISPATCH\",\"evt\":\"ACTIVITY_JOIN\",\"data\":{\"secret\":\"ABCD|hub\"}}") +
                        frame(3, "{\"p\":1}") + frame(2, "{\"code\":1000}"));
  fuzz_seed("error", "\x01" + frame(1, "{\"evt\":\"ERROR\",\"data\":{\"code\":4000}}"));
  std::string rec(1, '\x02');
  const char *fields[] = {"Hunting", "In a hub", "logo", "the game", "rank", "HR 7", "0123abcd", "ABCD|hub"};
  for (const char *f : fields) rec += std::string(f) + '\0';
  // The length is given because the literal holds zero bytes. Byte 0 makes the party size 2 and
  // byte 2 the maximum 4.
  rec += std::string("\x02\x00\x04\x00\x10\x20\x30\x40", 8);
  fuzz_seed("activity", rec);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

// Takes one NUL-ended field and moves p past it, so successive calls walk the record. A field
// longer than cap - 1 is cut, but its rest is still skipped to keep the next field aligned; once
// the input runs out, fields come out empty.
static void fill(char *dst, size_t cap, const uint8_t *&p, const uint8_t *end) {
  size_t n = 0;
  while (p < end && *p && n + 1 < cap) dst[n++] = (char)*p++;
  dst[n] = 0;
  while (p < end && *p) p++;
  if (p < end) p++;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // All bytes are written before anything reads them, on one thread, so a larger input could fill
  // the socket buffer and block the write for good.
  if (size < 1 || size > 16000) return 0;
  uint8_t mode = data[0] % 3;
  const uint8_t *p = data + 1, *end = data + size;
  if (mode < 2) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    size_t left = (size_t)(end - p);
    while (left) {  // the pair's buffer holds far more than the largest input
      ssize_t w = write(sv[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= (size_t)w;
    }
    // Our own sv[1] stays open, so without this a blocking read after the last byte would never
    // see the end of the stream.
    shutdown(sv[1], SHUT_WR);  // the server hangs up after its bytes
    if (mode == 0) {
      uint32_t op;
      char text[512];
      while (discord_frame_recv(sv[0], &op, text, sizeof text)) {
        if (strlen(text) > 511 || strlen(discord_rx()) > 65536) __builtin_trap();
      }
    } else {
      discord_drain(sv[0]);
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  discord_activity a;
  memset(&a, 0, sizeof a);
  fill(a.details, sizeof a.details, p, end);
  fill(a.state, sizeof a.state, p, end);
  fill(a.large_image, sizeof a.large_image, p, end);
  fill(a.large_text, sizeof a.large_text, p, end);
  fill(a.small_image, sizeof a.small_image, p, end);
  fill(a.small_text, sizeof a.small_text, p, end);
  fill(a.party_id, sizeof a.party_id, p, end);
  fill(a.join_secret, sizeof a.join_secret, p, end);
  uint8_t num[8] = {};
  // Numbers missing from a short input stay zero.
  for (int i = 0; i < 8 && p < end; i++) num[i] = *p++;
  // The signed cast lets negative sizes through: 0xFF becomes -1.
  a.party_size = (int8_t)num[0];
  a.party_max = (int8_t)num[2];
  memcpy(&a.start, num, sizeof a.start);
  char out[2048];
  size_t n = discord_activity_json(&a, out, sizeof out);
  if (n != strlen(out) || !nlohmann::json::accept(out)) __builtin_trap();
  discord_set_activity(&a);
  return 0;
}
