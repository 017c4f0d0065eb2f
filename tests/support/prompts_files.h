// Test-side writers of the game files the button prompts read, made from the file layouts alone: texture
// files (TEX), archives (ARC, entries plain or zlib), font definitions (GFD), and a whole synthetic
// game-data folder with button sheets at 1x, 2x and 4x and a decorative font of ten glyphs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A texture file: header, `levels` level words (the first holds `extra`), `extra` padding bytes, texels.
std::string prompts_tex_file(uint32_t width, uint32_t height, uint32_t format, const std::string &texels,
                             uint32_t levels = 1, uint32_t extra = 0);
struct prompts_arc_item {
  std::string name;
  std::string data;
  bool zlib;
};
std::string prompts_arc_file(const std::vector<prompts_arc_item> &items);
struct prompts_gfd_glyph {
  uint32_t code, page, x, y, w, h;
};
// A font definition whose glyph records start at 73 + extra.
std::string prompts_gfd_file(const std::vector<prompts_gfd_glyph> &glyphs, uint32_t extra = 3);
// A sheet's pristine BC3 blocks (width x height bytes): solid 4 x 4 blocks in a pattern of the seed, laid
// out as the console lays BC3 textures out.
std::string prompts_sheet_texels(uint32_t width, uint32_t height, uint32_t seed);

// What the synthetic folder holds.
struct prompts_game_data {
  std::string sheet[3];  // the font sheet's texels at 1x, 2x and 4x
  std::string panel;     // the panel sheet's texels at 1x
  std::vector<prompts_gfd_glyph> glyphs;  // the wanted glyphs on page 0 (12 x 32, '[' 4 x 48)
  std::string page_alpha;                 // the glyph page's alpha, 64 x 64 row-major
};
// Writes <romfs>/nativeNX/...: the font sheet loose for "eng" and "fre" (the same bytes), its 2x version
// as a zlib entry and the font as plain entries in the common resident archive, its 4x version and the
// panel sheet in the English resident archive, the HUD sheet in the Korean quest archive. Under 200 KB.
prompts_game_data prompts_write_game_data(const std::string &romfs);
