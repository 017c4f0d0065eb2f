// libFuzzer target for the game archive reader: byte 0 picks a full or a header-only open of the rest,
// whose entries must then lie inside the file; a valid archive is also checked for being a partial one
// against a fixed game archive of 100 entries, both ways round.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mods.h"

namespace {

std::string game_bytes() {
  std::string b(12 + 80 * 100, '\0');
  memcpy(&b[0], "ARC", 4);
  b[4] = 1;
  b[6] = 100;
  for (int i = 0; i < 100; i++) {
    char *p = &b[12 + 80 * i];
    snprintf(p, 64, "data/entry%d.bin", i);
    uint32_t kind = (uint32_t)(i % 3), size = 4, info = (uint32_t)i, offset = (uint32_t)b.size();
    memcpy(p + 64, &kind, 4);
    memcpy(p + 68, &size, 4);
    memcpy(p + 72, &info, 4);
    memcpy(p + 76, &offset, 4);
    b.append(4, (char)i);
    p = nullptr;
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string game_file = game_bytes();
  static arc_file game = [] {
    arc_file a;
    uint8_t *b = (uint8_t *)malloc(game_file.size());
    memcpy(b, game_file.data(), game_file.size());
    if (!arc_parse(&a, b, game_file.size(), game_file.size(), false)) abort();
    return a;
  }();
  if (size < 1) return 0;
  bool header_only = data[0] & 1;
  const uint8_t *body = data + 1;
  uint64_t n = size - 1, have = n;
  if (header_only && n >= 8) {  // only the header and the table are read
    uint64_t table = 12 + 80ull * (body[6] | body[7] << 8);
    if (table < have) have = table;
  }
  uint8_t *bytes = (uint8_t *)malloc(have ? have : 1);
  memcpy(bytes, body, have);
  arc_file a;
  if (arc_parse(&a, bytes, have, n, header_only)) {
    for (int i = 0; i < a.count; i++) {
      const arc_entry &e = a.entries[i];
      if ((uint64_t)e.offset + e.size > n || strlen(e.path) > 64) abort();
      if (!header_only && e.size && (e.data < a.bytes || e.data + e.size > a.bytes + n)) abort();
      if (!header_only && e.size) {
        volatile uint8_t sink = e.data[e.size - 1];
        (void)sink;
      }
    }
    arc_partial_of(&game, &a);
    arc_partial_of(&a, &game);
  }
  arc_close(&a);
  return 0;
}
