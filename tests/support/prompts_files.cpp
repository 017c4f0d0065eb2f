// Writers of the button prompts' game files, from the layouts only (nothing here reads them back).
#include "support/prompts_files.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "nvn/texdec/tegra_layout.h"

namespace {
// Assembles texture, archive and font files as byte strings, then combines them into a small
// game-data folder. Each writer makes a zero-filled header of its final size and sets only the
// fields it needs, so the rest stay zero. put32 stores a word in the machine's byte order and
// grows the string when the word would pass its end. Texels are built as plain rows and then
// rearranged into the console's layout. prompts_write_game_data returns the unpacked texels and
// glyphs, so a test can compare what a reader finds with what went in.
void put32(std::string &s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  memcpy(&s[at], &v, 4);
}

void write_bytes(const std::string &path, const std::string &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

// compressBound gives the worst-case size; compress2 then replaces n with the real length, and the
// string is cut to it.
std::string deflate_all(const std::string &in) {
  uLongf n = compressBound(in.size());
  std::string out(n, '\0');
  compress2((Bytef *)&out[0], &n, (const Bytef *)in.data(), in.size(), 9);
  out.resize(n);
  return out;
}
}  // namespace

// Texels start at 20 + 4 * levels + extra: with 3 levels and 8 extra bytes, at 40. levels must be
// at least 1, since the first level word holds extra.
std::string prompts_tex_file(uint32_t width, uint32_t height, uint32_t format, const std::string &texels,
                             uint32_t levels, uint32_t extra) {
  std::string s(20 + 4 * levels + extra, '\0');
  memcpy(&s[0], "TEX", 4);
  s[4] = (char)0xA0;
  // Levels take the low 6 bits, width the next 13 and height the top 13. One level of 256 x 256
  // gives 0x08004001. A larger value would spill into its neighbour.
  put32(s, 8, levels | width << 6 | height << 19);
  s[13] = (char)format;
  put32(s, 20, extra);
  return s + texels;
}

// The entry table gets its full size before any data is added, so offsets are final when written.
// With two entries the table ends at 12 + 160 = 172, where the first entry's data begins.
std::string prompts_arc_file(const std::vector<prompts_arc_item> &items) {
  std::string head(12 + 80 * items.size(), '\0');
  memcpy(&head[0], "ARC", 4);
  head[6] = (char)(items.size() & 0xFF);
  head[7] = (char)(items.size() >> 8);
  std::string body;
  for (size_t i = 0; i < items.size(); i++) {
    std::string stored = items[i].zlib ? deflate_all(items[i].data) : items[i].data;
    size_t e = 12 + 80 * i;
    // Cuts the name at 63 bytes so that a zero always follows it.
    memcpy(&head[e], items[i].name.data(), std::min<size_t>(items[i].name.size(), 63));
    put32(head, e + 68, (uint32_t)stored.size());
    put32(head, e + 72, (uint32_t)items[i].data.size() | 0x40000000u);  // the top bits are not the size
    // Counted from the start of the file, and taken before this entry's data is appended.
    put32(head, e + 76, (uint32_t)(head.size() + body.size()));
    body += stored;
  }
  return head + body;
}

std::string prompts_gfd_file(const std::vector<prompts_gfd_glyph> &glyphs, uint32_t extra) {
  std::string s(73 + extra, '\0');
  memcpy(&s[0], "GFD", 4);
  put32(s, 28, (uint32_t)glyphs.size());
  put32(s, 68, extra);
  s.resize(73 + extra);
  for (const auto &g : glyphs) {
    std::string r(20, '\0');
    put32(r, 0, g.code);
    // Page is in bits 0-7, x in 8-19, y in 20-31; the next word has w in the low 12 bits and h
    // above. The '[' glyph at x 60, 4 x 48, gives 0x3C00 and 0x30004.
    put32(r, 4, g.page | g.x << 8 | g.y << 20);
    put32(r, 8, g.w | g.h << 12);
    s += r;
  }
  return s;
}

std::string prompts_sheet_texels(uint32_t width, uint32_t height, uint32_t seed) {
  uint32_t wb = width / 4, hb = height / 4;
  std::string linear((size_t)wb * hb * 16, '\0');
  for (uint32_t by = 0; by < hb; by++)
    for (uint32_t bx = 0; bx < wb; bx++) {
      uint8_t *b = (uint8_t *)&linear[((size_t)by * wb + bx) * 16];
      // k runs from 0 to 4 and changes every 6 blocks, or 24 texels. Block (6, 0) with seed 1
      // gives (7 + 0 + 1) % 5 = 3, hence red 18, green 16, blue 19 and the colour 0x9213.
      uint32_t k = ((bx / 6) * 7 + (by / 6) * 3 + seed) % 5;
      uint16_t c = (uint16_t)((k * 6) << 11 | (31 - k * 5) << 5 | (k * 3 + 10));
      b[0] = 255, b[1] = 255;  // opaque
      // Both colour endpoints are equal and the index bits stay zero, so all 16 texels decode to
      // the same colour.
      b[8] = b[10] = (uint8_t)c, b[9] = b[11] = (uint8_t)(c >> 8);
    }
  // Sizes are passed in blocks of 16 bytes, not in texels, and the block height must be the same
  // here and in the swizzle.
  uint64_t size = tegra_surface_size(wb, hb, 1, 16, tegra_default_block_height_log2(hb), 0);
  std::string out(size, '\0');
  tegra_swizzle((const uint8_t *)linear.data(), (uint8_t *)&out[0], wb, hb, 1, 16,
                tegra_default_block_height_log2(hb), 0);
  return out;
}

prompts_game_data prompts_write_game_data(const std::string &romfs) {
  prompts_game_data d;
  for (int k = 0; k < 3; k++) d.sheet[k] = prompts_sheet_texels(256u << k, 256u << k, 1);
  d.panel = prompts_sheet_texels(512, 512, 2);
  // The glyph page: 64 x 64 RGBA8, white, alpha 255 inside each glyph except one band of rows per glyph.
  const uint32_t codes[9] = {'A', 'F', '1', 'M', '4', 'S', 'P', 'C', 0x2191};
  d.page_alpha.assign(64 * 64, '\0');
  // Five glyphs to a row: glyph 7 lands at x 24, y 32. The row ends at 60, which leaves the last 4
  // columns for '['.
  for (int i = 0; i < 9; i++) d.glyphs.push_back({codes[i], 0, (uint32_t)(i % 5) * 12, (uint32_t)(i / 5) * 32, 12, 32});
  d.glyphs.push_back({'[', 0, 60, 0, 4, 48});
  // Each glyph has its transparent band at a different height: rows 2 and 3 for glyph 0, rows 20
  // and 21 for glyph 9. Mixed-up glyphs therefore show.
  for (size_t i = 0; i < d.glyphs.size(); i++) {
    const auto &g = d.glyphs[i];
    for (uint32_t y = 0; y < g.h; y++)
      for (uint32_t x = 0; x < g.w; x++)
        d.page_alpha[(g.y + y) * 64 + g.x + x] = (y / 2 == 1 + i) ? 0 : (char)255;
  }
  std::string rgba(64 * 64 * 4, '\0');
  for (int i = 0; i < 64 * 64; i++) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = (char)255, rgba[i * 4 + 3] = d.page_alpha[i];
  uint32_t bh = tegra_default_block_height_log2(64);
  std::string page(tegra_surface_size(64, 64, 1, 4, bh, 0), '\0');
  tegra_swizzle((const uint8_t *)rgba.data(), (uint8_t *)&page[0], 64, 64, 1, 4, bh, 0);
  // Records the reader must pass over: another page, a lower-case letter, a rectangle off the page.
  std::vector<prompts_gfd_glyph> records = d.glyphs;
  records.push_back({'B', 1, 0, 0, 12, 32});
  records.push_back({'a', 0, 0, 0, 12, 32});
  // 60 + 12 and 40 + 32 both come to 72, past the 64-texel page. These extra records go only into
  // the copy, not into d.glyphs.
  records.push_back({'Z', 0, 60, 40, 12, 32});
  std::string tex1 = prompts_tex_file(256, 256, 0x17, d.sheet[0]);
  write_bytes(romfs + "/nativeNX/eng/ui/font/button_glyph.tex", tex1);
  write_bytes(romfs + "/nativeNX/fre/ui/font/button_glyph.tex", tex1);
  // The 2x sheet declares 3 levels and 8 padding bytes but carries texels for one level, so a
  // reader has to compute where they start.
  write_bytes(romfs + "/nativeNX/loc/arc/common_resident.arc",
              prompts_arc_file({{"data\\ui\\font\\button_glyph", prompts_tex_file(512, 512, 0x17, d.sheet[1], 3, 8), true},
                                {"ui\\font\\decor_font", prompts_gfd_file(records), false},
                                {"ui\\font\\decor_font_00", prompts_tex_file(64, 64, 0x7, page), false},
                                {"ui\\font\\xbutton_glyph", prompts_tex_file(256, 256, 0x17, d.sheet[0]), true}}));
  write_bytes(romfs + "/nativeNX/eng/arc/resident.arc",
              prompts_arc_file({{"ui\\font\\button_glyph", prompts_tex_file(1024, 1024, 0x17, d.sheet[2]), true},
                                {"ui\\panel\\hunter_art_panel", prompts_tex_file(512, 512, 0x17, d.panel), true}}));
  // This sheet uses seed 4 and is not part of the returned data.
  write_bytes(romfs + "/nativeNX/kor/arc/quest.arc",
              prompts_arc_file({{"ui\\hud\\hud_button", prompts_tex_file(512, 512, 0x17, prompts_sheet_texels(512, 512, 4)), true}}));
  return d;
}
