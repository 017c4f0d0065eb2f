// Writers of the game's text font from DejaVu Sans (nothing here reads the files back).
#include "support/text_font.h"

#include <stb/stb_dxt.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "game/game_constants.h"
#include "nvn/texdec/tegra_layout.h"

namespace {
// Renders a real typeface into a glyph page and packs it as the game's font files.
// text_font_render places the cells and draws coverage; text_font_page and text_font_def turn that
// one result into a texture and its glyph records, so both must come from the same text_font.
// text_font_write_archive then stores them under the names from game_constants.h. If the face
// cannot be loaded, the only sign is a page of width 0.
const char k_face[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// PAD is blank space inside a cell, left and right of the ink; GAP lies between cells and at the
// page's edges. Ink 10 texels wide makes a 14-texel cell, and the next cell starts 17 further on.
constexpr int PAD = 2, GAP = 3;

// wb and hb count units of bpb bytes: single texels of 4 bytes for RGBA8, 4 x 4 blocks of 16 bytes
// for BC3.
std::string swizzled(const std::string &linear, uint32_t wb, uint32_t hb, uint32_t bpb) {
  uint32_t bh = tegra_default_block_height_log2(hb);
  std::string out(tegra_surface_size(wb, hb, 1, bpb, bh, 0), '\0');
  tegra_swizzle((const uint8_t *)linear.data(), (uint8_t *)&out[0], wb, hb, 1, bpb, bh, 0);
  return out;
}
}  // namespace

std::vector<uint32_t> text_font_codes() {
  std::vector<uint32_t> codes;
  for (uint32_t c = 'A'; c <= 'Z'; c++) codes.push_back(c);
  for (uint32_t c = 'a'; c <= 'z'; c++) codes.push_back(c);
  for (uint32_t c = '0'; c <= '9'; c++) codes.push_back(c);
  for (const char *p = ".,:;!?'-()\"/"; *p; p++) codes.push_back((uint8_t)*p);
  for (uint32_t c : {192u, 201u, 233u, 246u, 252u}) codes.push_back(c);
  return codes;
}

// Works in two passes, because the page's height is known only after every cell has been placed.
// The font data must outlive info, which points into it.
text_font text_font_render(float px, const std::vector<uint32_t> &codes, uint32_t width) {
  text_font f = {};
  std::ifstream in(k_face, std::ios::binary);
  std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  stbtt_fontinfo info;
  if (ttf.empty() || !stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) return f;
  float scale = stbtt_ScaleForPixelHeight(&info, px);
  int ascent, descent, gap;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  // descent is negative, so subtracting it adds the part below the baseline. Scaled values of 15
  // and -4 give a line of 20, with one row spare for rounding.
  int baseline = (int)std::lround(ascent * scale), line = (int)std::ceil((ascent - descent) * scale) + 1;
  struct cell {
    uint32_t code;
    int x0, y0, x1, y1, x, y, w;
  };
  std::vector<cell> cells;
  int x = GAP, y = GAP;
  for (uint32_t code : codes) {
    cell c = {code, 0, 0, 0, 0, 0, 0, 0};
    stbtt_GetCodepointBitmapBox(&info, (int)code, scale, scale, &c.x0, &c.y0, &c.x1, &c.y1);
    // A glyph without ink still counts as one texel wide, giving a cell of 5.
    c.w = std::max(c.x1 - c.x0, 1) + 2 * PAD;
    // At width 256, a 14-texel cell at x 240 would need 257 with its gap, so it starts a new row
    // at x 3.
    if (x + c.w + GAP > (int)width) x = GAP, y += line + GAP;
    c.x = x, c.y = y;
    x += c.w + GAP;
    cells.push_back(c);
  }
  f.width = width;
  // Rounds up to a multiple of 4 for BC3 blocks: 65 becomes 68. The width is used as given, so BC3
  // needs one divisible by 4.
  f.height = (uint32_t)((y + line + GAP + 3) & ~3);
  f.alpha.assign((size_t)f.width * f.height, 0);
  for (const cell &c : cells) {
    // y0 is measured from the baseline and is negative above it: a cell at y 3 with baseline 15
    // and y0 -12 draws from row 6.
    int top = c.y + baseline + c.y0;
    if (c.x1 > c.x0 && c.y1 > c.y0 && top >= 0)
      stbtt_MakeCodepointBitmap(&info, &f.alpha[(size_t)top * f.width + c.x + PAD], c.x1 - c.x0, c.y1 - c.y0,
                                (int)f.width, scale, scale, (int)c.code);
    f.glyphs.push_back({c.code, 0, (uint32_t)c.x, (uint32_t)c.y, (uint32_t)c.w, (uint32_t)line});
  }
  return f;
}

std::string text_font_page(const text_font &f, bool bc3) {
  if (!bc3) {
    std::string linear((size_t)f.width * f.height * 4, '\xFF');
    for (size_t i = 0; i < f.alpha.size(); i++) linear[4 * i + 3] = (char)f.alpha[i];
    return prompts_tex_file(f.width, f.height, 0x7, swizzled(linear, f.width, f.height, 4));
  }
  uint32_t wb = f.width / 4, hb = f.height / 4;
  std::string blocks((size_t)wb * hb * 16, '\0');
  for (uint32_t by = 0; by < hb; by++)
    for (uint32_t bx = 0; bx < wb; bx++) {
      unsigned char src[64];
      for (int i = 0; i < 16; i++) {
        src[4 * i] = src[4 * i + 1] = src[4 * i + 2] = 255;
        // i walks the block row by row: in block row 2, i = 6 reads page row 9, third column of
        // the block.
        src[4 * i + 3] = f.alpha[(size_t)(by * 4 + i / 4) * f.width + bx * 4 + i % 4];
      }
      // The 1 asks for alpha as well, which makes the output a 16-byte BC3 block instead of 8
      // bytes.
      stb_compress_dxt_block((unsigned char *)&blocks[((size_t)by * wb + bx) * 16], src, 1, STB_DXT_HIGHQUAL);
    }
  return prompts_tex_file(f.width, f.height, 0x17, swizzled(blocks, wb, hb, 16));
}

std::string text_font_def(const text_font &f) { return prompts_gfd_file(f.glyphs); }

std::string text_font_archive_path(const std::string &romfs) {
  return romfs + "/nativeNX/loc/arc/" + VORN_PROMPTS_COMMON_ARC;
}

// Copies extra first, so a reader must get past those entries to find the font. Any existing
// archive at that path is replaced.
void text_font_write_archive(const std::string &romfs, const std::string &def, const std::string &page, bool zlib_page,
                             const std::vector<prompts_arc_item> &extra) {
  std::vector<prompts_arc_item> items = extra;
  items.push_back({VORN_TEXT_FONT_DEF, def, false});
  items.push_back({VORN_TEXT_FONT_PAGE, page, zlib_page});
  std::string path = text_font_archive_path(romfs);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string bytes = prompts_arc_file(items);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), (std::streamsize)bytes.size());
}
