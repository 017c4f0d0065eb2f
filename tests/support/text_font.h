// Test-side writers of the game's text font from a real TrueType face: a glyph page rendered with
// stb_truetype from DejaVu Sans, stored RGBA8 or BC3 (stb_dxt) in the console's block-linear layout, its
// font definition, and the common archive holding both in a romfs folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/prompts_files.h"

struct text_font {
  uint32_t width, height;             // the page, in texels
  std::vector<uint8_t> alpha;         // the page's coverage, row-major
  std::vector<prompts_gfd_glyph> glyphs;  // each glyph's cell: the ink with 2 texels each side, one line high
};
// The codes rendered by default: letters, digits, punctuation and a few accented letters.
std::vector<uint32_t> text_font_codes();
// DejaVu Sans at px pixels, cells packed in rows with 3 texels between them, on a page `width` wide.
// An empty page (width 0) when the face cannot be read.
text_font text_font_render(float px, const std::vector<uint32_t> &codes, uint32_t width = 256);
// The page as a texture file: RGBA8 (format 0x7, white texels with the coverage as alpha) or BC3 (0x17).
std::string text_font_page(const text_font &font, bool bc3);
std::string text_font_def(const text_font &font);
// Writes <romfs>/nativeNX/loc/arc/<the common archive> holding the two entries under the text font's
// names (the page as zlib data when zlib_page), with `extra` entries before them.
void text_font_write_archive(const std::string &romfs, const std::string &def, const std::string &page, bool zlib_page,
                             const std::vector<prompts_arc_item> &extra = {});
std::string text_font_archive_path(const std::string &romfs);
