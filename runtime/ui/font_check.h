// The overlay's font pre-check: whether ImGui's rasteriser (stb_truetype, which trusts the file
// completely) can take one face of a font file without reading outside it or stopping on an assertion.
#pragma once
#include <cstddef>

// True when face `face` of the file is a font the rasteriser reads safely: a single font (face 0) or a
// face of a collection; the tables it needs inside the file; glyf/loca or a Type 2 CFF with its private
// dictionary; a Unicode character map of a format it knows, mapping only to glyphs the font has. The
// ranges (pairs of first and last character, ending with 0; null for ImGui's default, Latin-1) are the
// characters the atlas will rasterise: a glyph stb cannot draw is refused only when one of them needs it.
bool font_check(const unsigned char *data, size_t size, int face, const unsigned short *ranges = nullptr);
