// libFuzzer target for the font definition and its glyph page: the first two bytes split the input
// into the two files; the letters made must stay in their grid, and a label laid out from them stays
// inside its key cap.
#include "fuzz_prompts.h"

void fuzz_write_seeds() {
  std::string def, page;
  fuzz_prompts_font(&def, &page);
  std::string split(2, '\0');
  split[0] = (char)(def.size() & 0xFF), split[1] = (char)(def.size() >> 8);
  fuzz_seed("font", split + def + page);
  std::string bc3 = prompts_tex_file(16, 16, 0x17, prompts_sheet_texels(16, 16, 2));
  fuzz_seed("bc3_page", split + def + bc3);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t n = std::min<size_t>(size - 2, data[0] | data[1] << 8);
  std::vector<uint8_t> def(data + 2, data + 2 + n), page(data + 2 + n, data + size);
  prompts_sets_clear();
  prompts_make_letters(def.data(), def.size(), page.data(), page.size(), "page");
  if (g_nletters > PROMPTS_LETTERS) abort();
  for (int i = 0; i < g_nletters; i++)
    if (g_letters[i].advance > 32) abort();
  prompts_label l = {{'F', '1', 0x2191}, 3, 2};
  uint8_t pic[24 * 24 * 4];
  prompts_key_cap(&l, pic, nullptr);
  return 0;
}
