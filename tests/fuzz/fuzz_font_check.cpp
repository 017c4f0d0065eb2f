// The overlay's font pre-check, followed for every accepted input by what ImGui's atlas build does with
// stb_truetype (the runtime's copy, built here with the sanitizers: every glyph of the ranges measured and
// rasterised) and then by ImGui 1.86's own atlas build over the same copy: an accepted file never reads
// outside itself or stops the build.
// The first byte picks the face; the rest is the file.
#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/font_check.h"

#include <stb_truetype.h>

static const unsigned short k_ranges[] = {0x0020, 0x00FF, 0x3131, 0x3163, 0x4E00, 0x4E40, 0xAC00, 0xAC40, 0};

static void rasterise(const unsigned char *data, int face) {
  stbtt_fontinfo info;
  int offset = stbtt_GetFontOffsetForIndex(data, face);
  if (offset < 0 || !stbtt_InitFont(&info, data, offset)) abort();  // the pre-check promised both
  float scale = stbtt_ScaleForPixelHeight(&info, 13);
  std::vector<unsigned char> pixels;
  for (const unsigned short *r = k_ranges; r[0]; r += 2)
    for (int c = r[0]; c <= r[1]; c++) {
      int glyph = stbtt_FindGlyphIndex(&info, c);
      if (glyph == 0) continue;
      int advance, bearing, x0, y0, x1, y1;
      stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
      stbtt_GetGlyphBitmapBoxSubpixel(&info, glyph, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
      int w = x1 - x0, h = y1 - y0;
      if (w <= 0 || h <= 0 || (int64_t)w * h > 1 << 20) continue;
      pixels.assign((size_t)w * h, 0);
      stbtt_MakeGlyphBitmapSubpixel(&info, pixels.data(), w, h, w, scale, scale, 0, 0, glyph);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
  if (size < 1) return 0;
  int face = in[0] & 3;
  std::vector<unsigned char> file(in + 1, in + size);
  if (!font_check(file.data(), file.size(), face, k_ranges)) return 0;
  rasterise(file.data(), face);
  // ImGui's own build of the same file (its copy of stb is not instrumented: this catches assertions).
  ImFontAtlas atlas;
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;
  cfg.FontNo = face;
  cfg.OversampleH = 1;
  atlas.AddFontFromMemoryTTF(file.data(), (int)file.size(), 13, &cfg, (const ImWchar *)k_ranges);
  atlas.Build();
  return 0;
}
