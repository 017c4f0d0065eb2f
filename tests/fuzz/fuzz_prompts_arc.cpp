// libFuzzer target for the button prompts' archive reader: every entry it accepts lies inside the file
// and reads back as exactly its unpacked size, or is refused.
#include "fuzz_prompts.h"

void fuzz_write_seeds() {
  fuzz_seed("two", prompts_arc_file({{"a\\plain", std::string(100, 'p'), false}, {"b\\packed", std::string(3000, 'z'), true}}));
  fuzz_seed("sheet", prompts_arc_file({{"ui\\font\\button_glyph", prompts_tex_file(256, 256, 0x17, prompts_sheet_texels(256, 256, 1)), true}}));
  fuzz_seed("empty", prompts_arc_file({}));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t *copy = (uint8_t *)malloc(size ? size : 1);
  memcpy(copy, data, size);
  prompts_file f = {copy, -1, size};
  uint32_t n = prompts_arc_count(&f);
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < n && i < 64; i++) {
    prompts_arc_info e;
    if (!prompts_arc_entry(&f, i, &e)) continue;
    if ((uint64_t)e.offset + e.stored > size || !memchr(e.name, 0, 64)) abort();
    if (prompts_arc_read(&f, &e, &out) && out.size() != e.unpacked) abort();
    prompts_arc_name_matches(e.name, "ui/font/button_glyph.tex");
  }
  free(copy);
  return 0;
}
