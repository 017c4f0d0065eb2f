// libFuzzer target for rich presence's reader of the game's message files (mods can replace them): any
// bytes either fail with the record empty or give strings that each end inside the copy. Seeds: files of
// the tests' own writer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_seeds.h"
#include "game/presence_alone.h"
#include "support/gmd_files.h"

void fuzz_write_seeds() {
  fuzz_seed("two", gmd_file_bytes({"the first", "the second"}));
  fuzz_seed("names", gmd_file_bytes({"", "Wyvern", "Ape", "Crab", "Bird"}));
  fuzz_seed("count_above", gmd_file_bytes({"the first", "the second"}, 9));
  std::string cut = gmd_file_bytes({"the first", "the second"}, -1, 20);
  cut.pop_back();
  fuzz_seed("unterminated", cut);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  gmd_file f;
  bool ok = gmd_parse(&f, data, size);
  if (!ok && (f.count || f.bytes || f.strings)) abort();
  for (uint32_t i = 0; i < f.count; i++) {
    size_t at = (size_t)(f.strings[i] - f.bytes);
    if (at > size || strlen(f.strings[i]) > size - at) abort();
  }
  gmd_free(&f);
  return 0;
}
