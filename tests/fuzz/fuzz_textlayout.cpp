// libFuzzer target for the text layout fixes' measurement (the game's font files, which mods can replace):
// a font definition and a texture page, whatever they hold, measure or fail without reading past them,
// and a placement through the hook afterwards stays inside the tables. The input is a 4-byte length of
// the definition, the definition, then the page. Seeds: fonts of the tests' writers, RGBA8 and BC3.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seeds.h"
#include "game/textlayout_alone.h"
#include "support/text_font.h"

namespace {
std::string joined(const std::string &def, const std::string &page) {
  uint32_t n = (uint32_t)def.size();
  return std::string((const char *)&n, 4) + def + page;
}
}  // namespace

void fuzz_write_seeds() {
  std::string def, page;
  textlayout_alone_font(&def, &page);
  fuzz_seed("two_glyphs", joined(def, page));
  text_font f = text_font_render(20, {'A', 'V', 'T', 'o', '1', '.'}, 64);
  if (f.width) {
    fuzz_seed("dejavu_rgba8", joined(text_font_def(f), text_font_page(f, false)));
    fuzz_seed("dejavu_bc3", joined(text_font_def(f), text_font_page(f, true)));
  }
  text_font g = text_font_render(30, {'A', 'V', 'g'}, 64);
  if (g.width) fuzz_seed("dejavu_30_bc3", joined(text_font_def(g), text_font_page(g, true)));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_seeds_or_fuzz();
  if (!textlayout_alone_start()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t n;
  memcpy(&n, data, 4);
  size -= 4, data += 4;
  if (n > size) n = (uint32_t)size;
  // Copies of exact size, so the sanitizer sees any read past either file.
  uint8_t *def = (uint8_t *)malloc(n ? n : 1), *page = (uint8_t *)malloc(size - n ? size - n : 1);
  memcpy(def, data, n);
  memcpy(page, data + n, size - n);
  textlayout_measure(def, n, page, size - n, "fuzz.arc");
  for (uint32_t code : {'A', 'V', 'T', 'o'}) {
    int left, width;
    if (textlayout_trim(code, &left, &width) && (width < 0 || left < -64)) abort();
    if (std::abs(textlayout_kern('A', code)) > 3) abort();
  }
  free(def);
  free(page);
  return 0;
}
