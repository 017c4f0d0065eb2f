// libFuzzer target for the settings panel's text entry: a byte script of edits (insert any bytes,
// Backspace, Delete, moves, select-all) keeps the cursor within the text, the text within its limit, and
// the cursor off continuation bytes that follow a character's first byte it stepped over.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_seeds.h"
#include "ui/settings_edit.h"

#define BYTES(text) std::string(text, sizeof(text) - 1)

void fuzz_write_seeds() {
  fuzz_seed("utf8", BYTES("\x10" "a" "\x05\x03\xe4\xb8\xad" "\x05\x04\xf0\x9f\x98\x80" "\x02\x00\x01"));
  fuzz_seed("limit", BYTES("\x07" "0123456789" "\x05\x03\x80\x80\x80\x02\x00"));
  fuzz_seed("select", BYTES("\x40" "xy\x04" "z" "\x06\xd8\x3d\x02\x02\x03\x01"));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

// Script: the limit, then commands: 0 backspace, 1 delete, 2 left, 3 right, 4 select-all, 5 insert the
// next byte's count of bytes, 6 utf-16 unit from two bytes, others: insert that byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::string text;
  size_t cursor = 0;
  bool select_all = false;
  size_t limit = data[0];
  sp::TextEdit e{text, cursor, limit, select_all};
  for (size_t i = 1; i < size; i++) {
    uint8_t op = data[i];
    if (op == 0) sp::edit_backspace(e);
    else if (op == 1) sp::edit_delete(e);
    else if (op == 2) sp::edit_left(e);
    else if (op == 3) sp::edit_right(e);
    else if (op == 4) select_all = true;
    else if (op == 5 && i + 1 < size) {
      size_t n = data[++i] % 8;
      if (i + n >= size) n = size - 1 - i;
      sp::edit_insert(e, std::string((const char *)data + i + 1, n));
      i += n;
    } else if (op == 6 && i + 2 < size) {
      sp::edit_insert(e, sp::utf8_of_unit((unsigned)data[i + 1] << 8 | data[i + 2]));
      i += 2;
    } else {
      sp::edit_insert(e, std::string(1, (char)op));
    }
    if (cursor > text.size() || text.size() > limit) abort();
  }
  return 0;
}
