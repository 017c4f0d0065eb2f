// The font pre-check: our own bounds-checked reading of everything stb_truetype later reads of a face
// without checks of its own (table directory, head/hhea/hmtx/maxp, cmap subtables, loca and every glyf
// outline, or the CFF indexes, dictionaries and FDSelect), so that a mod's font file can only be refused.
#include "ui/font_check.h"

#include <stb_truetype.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Span {
  const unsigned char *p = nullptr;
  size_t n = 0;
  bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
  unsigned u8(size_t o) const { return p[o]; }
  unsigned u16(size_t o) const { return (unsigned)p[o] << 8 | p[o + 1]; }
  int s16(size_t o) const { return (int16_t)u16(o); }
  uint32_t u32(size_t o) const { return (uint32_t)u16(o) << 16 | u16(o + 2); }
  Span sub(size_t off, size_t len) const { return Span{p + off, len}; }
};

struct Face {
  Span file;
  size_t start = 0;
  unsigned num_glyphs = 0;
  // Glyphs stb stops on an assertion for (composites placed by matching points): refused only when a
  // character the atlas will rasterise maps to one.
  std::vector<uint8_t> fatal;
  const unsigned short *ranges = nullptr;
  bool rasterised(uint32_t c) const {
    for (const unsigned short *r = ranges; r[0]; r += 2)
      if (c >= r[0] && c <= r[1]) return true;
    return false;
  }
  bool maps_ok(uint32_t c, uint32_t glyph) const {
    return glyph < num_glyphs && !(fatal.size() > glyph && fatal[glyph] && rasterised(c));
  }
};

// The first table of the directory with this tag, as stb finds it: 0 none, 1 inside the file, -1 a table
// that reaches past the end.
int find_table(const Face &f, const char *tag, Span *out) {
  unsigned count = f.file.u16(f.start + 4);
  for (unsigned i = 0; i < count; i++) {
    size_t rec = f.start + 12 + 16 * (size_t)i;
    if (memcmp(f.file.p + rec, tag, 4) != 0) continue;
    uint32_t off = f.file.u32(rec + 8), len = f.file.u32(rec + 12);
    if (!f.file.has(off, len)) return -1;
    *out = f.file.sub(off, len);
    return 1;
  }
  return 0;
}
bool table(const Face &f, const char *tag, Span *out) { return find_table(f, tag, out) == 1; }

// ---- cmap: formats 0, 4, 6, 12 and 13, every mapped glyph below the glyph count ----

bool cmap_subtable(const Span &s, const Face &f) {
  if (!s.has(0, 4)) return false;
  unsigned format = s.u16(0);
  if (format == 0 || format == 4 || format == 6) {
    unsigned len = s.u16(2);
    if (len > s.n) return false;
    Span t = s.sub(0, len);
    if (format == 0) {
      if (!t.has(0, 262)) return false;
      for (unsigned i = 0; i < 256; i++)
        if (!f.maps_ok(i, t.u8(6 + i))) return false;
      return true;
    }
    if (format == 6) {
      if (!t.has(0, 10)) return false;
      unsigned first = t.u16(6), count = t.u16(8);
      if (!t.has(10, 2 * (size_t)count)) return false;
      for (unsigned i = 0; i < count; i++)
        if (!f.maps_ok(first + i, t.u16(10 + 2 * i))) return false;
      return true;
    }
    // Format 4: stb's binary search trusts searchRange, entrySelector and rangeShift; only the values the
    // format defines for the segment count keep it inside the arrays.
    if (!t.has(0, 14)) return false;
    unsigned segs = t.u16(6) >> 1;
    if (segs == 0 || (t.u16(6) & 1)) return false;
    unsigned p = 1, sel = 0;
    while (p * 2 <= segs) p *= 2, sel++;
    if ((t.u16(8) >> 1) != p || t.u16(10) != sel || (t.u16(12) >> 1) != segs - p) return false;
    size_t ends = 14, starts = 16 + 2 * (size_t)segs, deltas = starts + 2 * (size_t)segs, ranges = deltas + 2 * (size_t)segs;
    if (!t.has(ranges, 2 * (size_t)segs)) return false;
    for (unsigned i = 0; i < segs; i++) {
      unsigned end = t.u16(ends + 2 * i), start = t.u16(starts + 2 * i), off = t.u16(ranges + 2 * i);
      if (start > end) continue;  // maps nothing
      if (off == 0) {
        unsigned delta = t.u16(deltas + 2 * i);
        for (unsigned c = start; c <= end; c++)
          if (!f.maps_ok(c, (c + delta) & 0xFFFF)) return false;
        continue;
      }
      size_t at = ranges + 2 * (size_t)i + off;
      if (!t.has(at, 2 * ((size_t)end - start + 1))) return false;
      for (unsigned c = 0; c <= end - start; c++)
        if (!f.maps_ok(start + c, t.u16(at + 2 * c))) return false;
    }
    return true;
  }
  if (format == 12 || format == 13) {
    if (!s.has(0, 16)) return false;
    uint32_t len = s.u32(4), groups = s.u32(12);
    if (len > s.n || len < 16 || (len - 16) / 12 < groups) return false;
    for (uint32_t i = 0; i < groups; i++) {
      size_t g = 16 + 12 * (size_t)i;
      uint32_t first = s.u32(g), last = s.u32(g + 4), glyph = s.u32(g + 8);
      if (first > last || last > 0x10FFFF) return false;
      uint64_t top = format == 12 ? (uint64_t)glyph + (last - first) : glyph;
      if (top >= f.num_glyphs) return false;
      if (!f.fatal.empty())
        for (const unsigned short *r = f.ranges; r[0]; r += 2)
          for (uint32_t c = r[0] > first ? r[0] : first; c <= r[1] && c <= last; c++)
            if (!f.maps_ok(c, format == 12 ? glyph + (c - first) : glyph)) return false;
    }
    return true;
  }
  return false;  // stb stops on an assertion for any other format
}

bool cmap_ok(const Face &f) {
  Span cmap;
  if (!table(f, "cmap", &cmap) || !cmap.has(0, 4)) return false;
  unsigned count = cmap.u16(2);
  if (!cmap.has(4, 8 * (size_t)count)) return false;
  bool unicode = false;
  for (unsigned i = 0; i < count; i++) {
    size_t rec = 4 + 8 * (size_t)i;
    unsigned platform = cmap.u16(rec), encoding = cmap.u16(rec + 2);
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    uint32_t off = cmap.u32(rec + 4);
    if (off > cmap.n || !cmap_subtable(cmap.sub(off, cmap.n - off), f)) return false;
    unicode = true;  // stb takes the last of these: every one must be sound
  }
  return unicode;
}

// ---- glyf/loca ----

struct Glyf {
  Span glyf, loca;
  bool long_loca;
  unsigned glyphs;
  std::vector<uint8_t> *fatal;
  std::vector<float> reach;  // the largest coordinate (either axis, either sign) stb makes of each glyph
};

bool glyph_range(const Glyf &g, unsigned i, size_t *a, size_t *b) {
  if (g.long_loca) {
    *a = g.loca.u32(4 * (size_t)i);
    *b = g.loca.u32(4 * (size_t)i + 4);
  } else {
    *a = 2 * (size_t)g.loca.u16(2 * (size_t)i);
    *b = 2 * (size_t)g.loca.u16(2 * (size_t)i + 2);
  }
  return *a <= *b && *b <= g.glyf.n;
}

bool simple_glyph(const Span &s, int contours, float *reach) {
  size_t ends = 10;
  if (!s.has(ends, 2 * (size_t)contours + 2)) return false;
  int prev = -1;
  for (int c = 0; c < contours; c++) {
    int e = (int)s.u16(ends + 2 * c);
    if (e <= prev) return false;  // stb writes one contour start per end: they must increase
    prev = e;
  }
  size_t points = (size_t)prev + 1;
  size_t at = ends + 2 * (size_t)contours;
  size_t ins = s.u16(at);
  at += 2 + ins;
  size_t xbytes = 0, ybytes = 0;
  int before_last = contours > 1 ? (int)s.u16(ends + 2 * (contours - 2)) : -1;
  unsigned flags = 0;
  std::vector<uint8_t> point_flags;
  point_flags.reserve(points);
  for (size_t n = 0; n < points;) {
    if (!s.has(at, 1)) return false;
    flags = s.u8(at++);
    size_t repeat = 1;
    if (flags & 8) {
      if (!s.has(at, 1)) return false;
      repeat += s.u8(at++);
    }
    if (repeat > points - n) repeat = points - n;
    point_flags.insert(point_flags.end(), repeat, (uint8_t)flags);
    xbytes += repeat * ((flags & 2) ? 1 : (flags & 16) ? 0 : 2);
    ybytes += repeat * ((flags & 4) ? 1 : (flags & 32) ? 0 : 2);
    n += repeat;
  }
  // A last contour of one point off the curve: stb looks at the point after it, past its own array.
  if (before_last == prev - 1 && !(flags & 1)) return false;
  if (!s.has(at, xbytes + ybytes)) return false;
  // The coordinates as stb decodes them (kept as 16-bit values), for the composites that place this glyph.
  int largest = 0;
  for (int axis = 0; axis < 2; axis++) {
    unsigned short_bit = axis ? 4 : 2, same_bit = axis ? 32 : 16;
    int32_t v = 0;
    for (uint8_t f : point_flags) {
      if (f & short_bit) {
        int d = s.u8(at++);
        v += (f & same_bit) ? d : -d;
      } else if (!(f & same_bit)) {
        v += (int16_t)s.u16(at);
        at += 2;
      }
      int stored = (int16_t)v;
      if (stored < 0) stored = -stored;
      if (stored > largest) largest = stored;
    }
  }
  *reach = (float)largest;
  return true;
}

bool glyph_ok(Glyf &g, unsigned i, int depth, std::vector<uint8_t> &state) {
  if (state[i] == 2) return true;
  if (state[i] == 1 || depth > 16) return false;  // a cycle, or nesting stb's recursion should not follow
  size_t a, b;
  if (!glyph_range(g, i, &a, &b)) return false;
  if (a == b) {
    state[i] = 2;
    return true;
  }
  Span s = g.glyf.sub(a, b - a);
  if (!s.has(0, 10)) return false;
  int contours = s.s16(0);
  if (contours > 0 && !simple_glyph(s, contours, &g.reach[i])) return false;
  if (contours < 0) {
    state[i] = 1;
    size_t at = 10;
    float reach = 0;
    for (;;) {
      if (!s.has(at, 4)) return false;
      unsigned flags = s.u16(at), child = s.u16(at + 2);
      if (!(flags & 2)) (*g.fatal)[i] = 1;  // placed by matching points: stb stops on an assertion
      at += 4;
      size_t args = (flags & 1) ? 4 : 2, scales = (flags & 8) ? 1 : (flags & 0x40) ? 2 : (flags & 0x80) ? 4 : 0;
      if (!s.has(at, args + 2 * scales) || child >= g.glyphs || !glyph_ok(g, child, depth + 1, state)) return false;
      if ((*g.fatal)[child]) (*g.fatal)[i] = 1;
      // stb's transform: x' = m (a x + c y + e), y' = n (b x + d y + f); the result must fit its 16 bits.
      float e = (flags & 1) ? (float)s.s16(at) : (float)(int8_t)s.u8(at);
      float f = (flags & 1) ? (float)s.s16(at + 2) : (float)(int8_t)s.u8(at + 1);
      at += args;
      float mtx[4] = {1, 0, 0, 1};
      if (scales == 1) mtx[0] = mtx[3] = (float)s.s16(at) / 16384.0f;
      if (scales == 2) mtx[0] = (float)s.s16(at) / 16384.0f, mtx[3] = (float)s.s16(at + 2) / 16384.0f;
      if (scales == 4)
        for (int k = 0; k < 4; k++) mtx[k] = (float)s.s16(at + 2 * k) / 16384.0f;
      at += 2 * scales;
      float m = sqrtf(mtx[0] * mtx[0] + mtx[1] * mtx[1]), n = sqrtf(mtx[2] * mtx[2] + mtx[3] * mtx[3]);
      float r = g.reach[child];
      float rx = m * ((fabsf(mtx[0]) + fabsf(mtx[2])) * r + fabsf(e));
      float ry = n * ((fabsf(mtx[1]) + fabsf(mtx[3])) * r + fabsf(f));
      if (rx > 32000 || ry > 32000) return false;
      reach = fmaxf(reach, fmaxf(rx, ry));
      if (!(flags & 0x20)) break;
    }
    g.reach[i] = reach;
  }
  state[i] = 2;
  return true;
}

bool glyf_ok(Face &f, const Span &head) {
  Glyf g;
  if (!table(f, "glyf", &g.glyf) || !table(f, "loca", &g.loca)) return false;
  unsigned format = head.u16(50);
  if (format > 1) return false;
  g.long_loca = format == 1;
  g.glyphs = f.num_glyphs;
  f.fatal.assign(g.glyphs, 0);
  g.fatal = &f.fatal;
  g.reach.assign(g.glyphs, 0);
  if (!g.loca.has(0, ((size_t)g.glyphs + 1) * (g.long_loca ? 4 : 2))) return false;
  std::vector<uint8_t> state(g.glyphs);
  for (unsigned i = 0; i < g.glyphs; i++)
    if (!glyph_ok(g, i, 0, state)) return false;
  return true;
}

// ---- CFF ----

// An INDEX at `at`; its items' offsets checked, its end in *end.
struct Index {
  unsigned count = 0;
  size_t data = 0;  // offset of the byte before the first item (offsets count from 1)
  std::vector<uint32_t> offs;
};

bool read_index(const Span &c, size_t at, Index *ix, size_t *end) {
  if (!c.has(at, 2)) return false;
  ix->count = c.u16(at);
  if (ix->count == 0) {
    *end = at + 2;
    return true;
  }
  if (!c.has(at + 2, 1)) return false;
  unsigned size = c.u8(at + 2);
  if (size < 1 || size > 4) return false;
  size_t table = at + 3;
  if (!c.has(table, (size_t)size * (ix->count + 1))) return false;
  ix->offs.resize(ix->count + 1);
  for (unsigned i = 0; i <= ix->count; i++) {
    uint32_t v = 0;
    for (unsigned k = 0; k < size; k++) v = v << 8 | c.u8(table + (size_t)size * i + k);
    ix->offs[i] = v;
    if (v < 1 || (i > 0 && v < ix->offs[i - 1])) return false;
  }
  if (ix->offs[0] != 1) return false;
  ix->data = table + (size_t)size * (ix->count + 1) - 1;
  if (!c.has(ix->data, ix->offs[ix->count])) return false;
  *end = ix->data + ix->offs[ix->count];
  return true;
}

// The integer operands of one DICT key (at most 2), as stb reads them; false for a malformed DICT (a
// reserved operand byte, a real where stb wants an integer, a cut operand).
bool dict_ints(const Span &d, unsigned key, int count, int64_t *out, bool *found) {
  *found = false;
  size_t at = 0;
  int64_t vals[48];
  bool real[48];
  int n = 0;
  while (at < d.n) {
    unsigned b0 = d.u8(at);
    if (b0 <= 21) {  // an operator
      unsigned op = b0;
      at++;
      if (b0 == 12) {
        if (at >= d.n) return false;
        op = 0x100 | d.u8(at++);
      }
      if (op == key && !*found) {  // stb takes the first
        if (n < count) return false;
        for (int i = 0; i < count; i++) {
          if (real[i]) return false;
          out[i] = vals[i];
        }
        *found = true;
      }
      n = 0;
      continue;
    }
    if (b0 < 28 || b0 == 31 || b0 == 255) return false;  // reserved: stb stops on an assertion
    int64_t v = 0;
    bool is_real = false;
    if (b0 == 30) {
      is_real = true;
      at++;
      for (;;) {
        if (at >= d.n) return false;
        unsigned nib = d.u8(at++);
        if ((nib & 0xF) == 0xF || (nib >> 4) == 0xF) break;
      }
    } else if (b0 == 28) {
      if (!d.has(at, 3)) return false;
      v = d.u16(at + 1);  // stb reads both forms unsigned
      at += 3;
    } else if (b0 == 29) {
      if (!d.has(at, 5)) return false;
      v = d.u32(at + 1);
      at += 5;
    } else if (b0 <= 246) {
      v = (int)b0 - 139;
      at++;
    } else {
      if (!d.has(at, 2)) return false;
      v = b0 <= 250 ? ((int)b0 - 247) * 256 + (int)d.u8(at + 1) + 108 : -((int)b0 - 251) * 256 - (int)d.u8(at + 1) - 108;
      at += 2;
    }
    if (n < 48) {
      vals[n] = v;
      real[n] = is_real;
      n++;
    }
  }
  return true;
}

Span item(const Span &c, const Index &ix, unsigned i) {
  return c.sub(ix.data + ix.offs[i], ix.offs[i + 1] - ix.offs[i]);
}

// A font DICT's private dictionary and its local subroutines, as stb finds them.
bool private_ok(const Span &c, const Span &dict) {
  int64_t loc[2];
  bool found;
  if (!dict_ints(dict, 18, 2, loc, &found)) return false;
  if (!found || loc[0] == 0 || loc[1] == 0) return true;  // no private dictionary: stb uses none
  if (loc[0] < 0 || loc[1] < 0 || !c.has((size_t)loc[1], (size_t)loc[0])) return false;
  Span pdict = c.sub((size_t)loc[1], (size_t)loc[0]);
  int64_t subrs;
  if (!dict_ints(pdict, 19, 1, &subrs, &found)) return false;
  if (!found || subrs == 0) return true;
  Index ix;
  size_t end;
  return subrs > 0 && read_index(c, (size_t)loc[1] + (size_t)subrs, &ix, &end);
}

bool cff_ok(const Face &f) {
  Span c;
  if (!table(f, "CFF ", &c) || !c.has(0, 4)) return false;
  size_t at = c.u8(2);  // header size
  Index names, tops, strings, gsubrs;
  if (!read_index(c, at, &names, &at) || !read_index(c, at, &tops, &at) || tops.count < 1) return false;
  if (!read_index(c, at, &strings, &at) || !read_index(c, at, &gsubrs, &at)) return false;
  Span top = item(c, tops, 0);
  int64_t v[2];
  bool found;
  if (!dict_ints(top, 0x106, 1, v, &found)) return false;
  if (found && v[0] != 2) return false;  // Type 2 charstrings only
  if (!dict_ints(top, 17, 1, v, &found) || !found || v[0] <= 0) return false;
  Index chars;
  size_t end;
  if (!read_index(c, (size_t)v[0], &chars, &end) || chars.count < f.num_glyphs) return false;
  if (!private_ok(c, top)) return false;
  int64_t fdarray, fdselect;
  bool cid, has_select;
  if (!dict_ints(top, 0x124, 1, &fdarray, &cid) || !dict_ints(top, 0x125, 1, &fdselect, &has_select)) return false;
  if (!cid || fdarray == 0) return true;
  if (!has_select || fdselect <= 0 || fdarray < 0) return false;
  Index fds;
  if (!read_index(c, (size_t)fdarray, &fds, &end) || fds.count == 0) return false;
  for (unsigned i = 0; i < fds.count; i++)
    if (!private_ok(c, item(c, fds, i))) return false;
  // FDSelect: every glyph must name a font DICT that exists (stb asserts otherwise).
  size_t s = (size_t)fdselect;
  if (!c.has(s, 1)) return false;
  unsigned format = c.u8(s);
  if (format == 0) {
    if (!c.has(s + 1, f.num_glyphs)) return false;
    for (unsigned g = 0; g < f.num_glyphs; g++)
      if (c.u8(s + 1 + g) >= fds.count) return false;
    return true;
  }
  if (format != 3 || !c.has(s + 1, 4)) return false;
  unsigned ranges = c.u16(s + 1);
  if (!c.has(s + 3, 3 * (size_t)ranges + 2)) return false;
  unsigned covered = c.u16(s + 3);
  if (covered != 0) return false;
  for (unsigned r = 0; r < ranges; r++) {
    unsigned fd = c.u8(s + 5 + 3 * r), next = c.u16(s + 6 + 3 * r);
    if (fd >= fds.count || next <= covered) return false;
    covered = next;
  }
  return covered >= f.num_glyphs;
}

// Now that stb can read the face safely: the box of every glyph the atlas will rasterise, as stb measures
// it (the glyf header, or the CFF outline), must be the right way round and at most four line heights, or
// the atlas packer is handed negative or impossible rectangles.
bool boxes_ok(const Face &f, int line) {
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, const_cast<unsigned char *>(f.file.p), (int)f.start)) return false;
  int limit = 4 * line;
  for (const unsigned short *r = f.ranges; r[0]; r += 2)
    for (int c = r[0]; c <= r[1]; c++) {
      int glyph = stbtt_FindGlyphIndex(&info, c), x0, y0, x1, y1;
      if (glyph == 0 || !stbtt_GetGlyphBox(&info, glyph, &x0, &y0, &x1, &y1)) continue;
      if (x0 > x1 || y0 > y1 || x1 - x0 > limit || y1 - y0 > limit) return false;
    }
  return true;
}

}  // namespace

bool font_check(const unsigned char *data, size_t size, int face, const unsigned short *ranges) {
  Span file{data, size};
  if (!data || !file.has(0, 12) || face < 0) return false;
  static const unsigned short k_latin[] = {0x0020, 0x00FF, 0};  // what ImGui rasterises without ranges
  Face f;
  f.file = file;
  f.ranges = ranges && ranges[0] ? ranges : k_latin;
  uint32_t tag = file.u32(0);
  if (memcmp(data, "ttcf", 4) == 0) {
    uint32_t version = file.u32(4);
    int32_t faces = (int32_t)file.u32(8);  // stb reads the count signed
    if (version != 0x00010000 && version != 0x00020000) return false;
    if (face >= faces || !file.has(12, 4 * ((size_t)face + 1))) return false;
    f.start = file.u32(12 + 4 * (size_t)face);
  } else if (tag == 0x00010000 || memcmp(data, "1\0\0\0", 4) == 0 || memcmp(data, "OTTO", 4) == 0 ||
             memcmp(data, "true", 4) == 0 || memcmp(data, "typ1", 4) == 0) {
    if (face != 0) return false;
  } else {
    return false;
  }
  if (!file.has(f.start, 12)) return false;
  unsigned tables = file.u16(f.start + 4);
  if (!file.has(f.start + 12, 16 * (size_t)tables)) return false;

  Span head, hhea, hmtx, maxp, glyf;
  if (!table(f, "head", &head) || !head.has(0, 54)) return false;
  if (!table(f, "hhea", &hhea) || !hhea.has(0, 36)) return false;
  if (!table(f, "hmtx", &hmtx) || !table(f, "maxp", &maxp) || !maxp.has(0, 6)) return false;
  f.num_glyphs = maxp.u16(4);
  if (f.num_glyphs == 0) return false;
  // Sizes: a zero em or line height would scale glyphs without bound.
  unsigned em = head.u16(18);
  int ascent = hhea.s16(4), descent = hhea.s16(6);
  if (em < 16 || em > 16384 || ascent - descent <= 0) return false;
  unsigned long_metrics = hhea.u16(34);
  if (long_metrics == 0 || long_metrics > f.num_glyphs) return false;
  if (!hmtx.has(0, 4 * (size_t)long_metrics + 2 * ((size_t)f.num_glyphs - long_metrics))) return false;
  int has_glyf = find_table(f, "glyf", &glyf);
  if (has_glyf < 0) return false;
  if (has_glyf ? !glyf_ok(f, head) : !cff_ok(f)) return false;
  if (!cmap_ok(f)) return false;
  return boxes_ok(f, ascent - descent);
}
