// Where the game (version 1.4.0) places its glyphs and draws their quads, and the fields of its text
// records the text layout fixes read and write. Shared with the fake game.
#pragma once
#include <cstdint>

namespace textlayout_addr {
constexpr uint32_t place_glyph = 0xC45E64;  // r0 the text layout, r1 the glyph placement record
constexpr uint32_t quad_a = 0xC3F8C4;       // r1 the style, r2 the quad
constexpr uint32_t quad_b = 0xC55524;
constexpr uint32_t quad_c = 0xEA757C;
// The text layout object.
constexpr uint32_t layout_mode = 0x2C;      // u32: 3 is a mode left alone
constexpr uint32_t layout_busy = 0x44;      // u32: not 0 is left alone
constexpr uint32_t layout_font = 0x50;      // guest word: the font object
constexpr uint32_t font_base_x = 4;         // f32 of the font object
// The glyph placement record.
constexpr uint32_t place_advance = 0x04;    // f32
constexpr uint32_t place_glyph_desc = 0x0C; // guest word: the glyph descriptor
constexpr uint32_t place_x = 0x10;          // f32
constexpr uint32_t place_width = 0x18;      // f32: the drawn width
// The glyph descriptor (a glyph entry of the font file): code, position word, size word.
constexpr uint32_t desc_code = 0, desc_where = 4, desc_size = 8;
// The quad draw's style and quad.
constexpr uint32_t style_object = 0;        // guest word: an object whose byte at 0xC4 has the flags
constexpr uint32_t style_flags = 0xC4;      // bit 2: text that is never thinned
constexpr uint32_t style_bold = 0x38;       // f32: the bold amount in texels
constexpr uint32_t quad_glyph = 0x0C;       // guest word: the glyph descriptor
constexpr uint32_t quad_x = 0x10, quad_y = 0x14, quad_w = 0x18, quad_h = 0x1C;  // f32
}  // namespace textlayout_addr
