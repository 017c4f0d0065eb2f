// The button prompts' data: the four sheet sets and their cell tables, the game's texture, archive and
// font files (all outside input: every size and offset is checked before it is used), the letters made
// from the decorative font, the BC3 codec in the console layout, the icons, key labels and the drawing
// of a cell. No runtime state beyond the sets and the letters.
#include <SDL.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/game_constants.h"
#include "input/prompts.h"
#include "nvn/texdec/tegra_layout.h"
#include "shell/log.h"

// ---- The sets ----

namespace {
// Rectangles are x, y, width and height at scale 1, then the button. The two cells with a second
// button show a pair of keys in one picture. These 24 x 24 rectangles start on multiples of 4, so
// they fill whole BC3 blocks and redrawing them touches no texel outside the cell.
const prompt_cell font_cells[] = {
    {0, 0, 24, 24, 3, -1},     {24, 0, 24, 24, 2, -1},    {48, 0, 24, 24, 1, -1},    {72, 0, 24, 24, 0, -1},
    {96, 0, 24, 24, 6, -1},    {0, 24, 24, 24, 7, -1},    {120, 24, 24, 24, 8, -1},  {144, 24, 24, 24, 9, -1},
    {0, 72, 24, 24, 10, -1},   {24, 72, 24, 24, 11, -1},  {168, 24, 24, 24, 4, -1},  {192, 24, 24, 24, 5, -1},
    {72, 24, 24, 24, 13, -1},  {96, 24, 24, 24, 14, -1},  {0, 48, 24, 24, 15, -1},   {24, 48, 24, 24, 12, -1},
    {48, 48, 24, 24, 13, 15},  {72, 48, 24, 24, 14, 12},  {72, 216, 24, 24, 19, -1},
};
// These rectangles are not block-aligned, so a redraw also re-encodes the texels that share their
// border blocks. Neighbouring cells still use separate blocks: the first ends in block column (5 +
// 29 - 1) / 4 = 8 and the next starts in column 38 / 4 = 9.
const prompt_cell panel_cells[] = {
    {5, 247, 29, 26, 6, -1},   {38, 246, 29, 29, 3, -1},  {70, 246, 28, 29, 2, -1},  {102, 246, 28, 28, 1, -1},
    {135, 246, 28, 29, 0, -1}, {167, 247, 28, 26, 7, -1}, {198, 247, 28, 27, 8, -1}, {229, 247, 29, 27, 9, -1},
    {263, 247, 26, 27, 13, -1}, {295, 246, 26, 27, 15, -1}, {327, 246, 26, 27, 14, -1}, {359, 244, 26, 32, 5, -1},
    {390, 246, 28, 29, 11, -1}, {422, 246, 28, 28, 10, -1}, {359, 183, 26, 30, 4, -1},
};
const prompt_cell hud_cells[] = {
    {1, 411, 29, 26, 6, -1},  {34, 410, 29, 29, 3, -1}, {66, 410, 28, 29, 2, -1},
    {98, 410, 28, 28, 1, -1}, {131, 410, 28, 28, 0, -1}, {163, 411, 28, 26, 7, -1},
};
const prompt_cell window_cells[] = {
    {50, 84, 27, 25, 6, -1}, {82, 84, 27, 25, 7, -1}, {0, 192, 29, 28, 8, -1}, {32, 193, 29, 27, 9, -1},
};
template <size_t N> constexpr uint32_t count_of(const prompt_cell (&)[N]) { return N; }
}  // namespace

// The order is part of the contract: prompts_draw_sheet treats index 1, the panel, specially for
// the art keys. The initialisers are positional and must follow the field order of prompts_set.
prompts_set g_prompt_sets[PROMPTS_SETS] = {
    {VORN_PROMPTS_SHEET_FONT, 256, 256, font_cells, count_of(font_cells), {}, {}, {}, {}, 0, nullptr, 0, {}, 0, {0}},
    {VORN_PROMPTS_SHEET_PANEL, 512, 512, panel_cells, count_of(panel_cells), {}, {}, {}, {}, 0, nullptr, 0, {}, 0, {0}},
    {VORN_PROMPTS_SHEET_HUD, 512, 512, hud_cells, count_of(hud_cells), {}, {}, {}, {}, 0, nullptr, 0, {}, 0, {0}},
    {VORN_PROMPTS_SHEET_WINDOW, 512, 512, window_cells, count_of(window_cells), {}, {}, {}, {}, 0, nullptr, 0, {}, 0,
     {0}},
};

prompts_letter g_letters[PROMPTS_LETTERS];
int g_nletters;
int g_font_px;
int g_font_fmt = -1;

// The copy through memcpy allows unaligned addresses, which the glyph records need because they
// start at an arbitrary byte.
static uint32_t rd32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The size word at byte 8 holds the levels in bits 0-5, the width in bits 6-18 and the height in
// bits 19-31. The output may be partly filled even when the result is false. A true result
// guarantees texels <= size, which callers rely on when they subtract the two.
bool prompts_tex_parse(const uint8_t *data, uint64_t size, prompts_tex *out) {
  if (!data || size < 24 || memcmp(data, "TEX", 4) != 0 || data[4] != 0xA0) return false;
  uint32_t info = rd32(data + 8);
  out->levels = info & 0x3F;
  out->width = (info >> 6) & 0x1FFF;
  out->height = info >> 19;
  out->format = data[13];
  // The first entry of the table at byte 20 is relative to the table's end: with 1 level and an
  // entry of 0 the texels start at byte 24. The 64-bit sum cannot wrap.
  out->texels = 20 + 4 * (uint64_t)out->levels + rd32(data + 20);
  return out->texels <= size;
}

bool add_version(int set, const uint8_t *data, uint64_t size, const char *label) {
  if (set < 0 || set >= PROMPTS_SETS) return false;
  prompts_set &s = g_prompt_sets[set];
  prompts_tex t;
  if (!prompts_tex_parse(data, size, &t) || t.format != 0x17 || s.nversions >= PROMPTS_VERSIONS) return false;
  // The division truncates, so the exact comparison below is what rejects odd sizes: a 300 wide
  // texture against a 256 wide set gives scale 1, but 300 is not 256.
  uint32_t scale = t.width / s.width;
  if ((scale != 1 && scale != 2 && scale != 4) || t.width != scale * s.width || t.height != scale * s.height)
    return false;
  // BC3 spends 16 bytes on a 4 x 4 block, one byte per texel, so the top level takes width x
  // height bytes.
  uint64_t bytes = (uint64_t)t.width * t.height;
  if (bytes > size - t.texels) return false;
  const uint8_t *texels = data + t.texels;
  // The same sheet offered twice is refused, so a version index stands for distinct contents at
  // its scale.
  for (uint32_t v = 0; v < s.nversions; v++)
    if (s.scales[v] == scale && memcmp(s.versions[v], texels, bytes) == 0) return false;
  // The set owns this copy until prompts_sets_clear frees it; the caller may release its file data
  // straight away.
  uint8_t *copy = (uint8_t *)malloc(bytes);
  if (!copy) return false;
  memcpy(copy, texels, bytes);
  uint32_t v = s.nversions;
  s.versions[v] = copy;
  s.scales[v] = scale;
  snprintf(s.labels[v], PROMPTS_LABEL, "%s%s", label ? label : "", scale == 2 ? ", 2x" : scale == 4 ? ", 4x" : "");
  s.current[v] = nullptr;
  // The count goes up last, after everything that can fail, so a refused texture leaves the set as
  // it was.
  s.nversions = v + 1;
  return true;
}

// Scales, labels and the copies array keep their old contents; the zeroed counts are what make
// them unused. The icons stay, since they depend on no game file.
void prompts_sets_clear() {
  for (prompts_set &s : g_prompt_sets) {
    for (uint32_t v = 0; v < s.nversions; v++) {
      free(s.versions[v]);
      free(s.current[v]);
      s.versions[v] = s.current[v] = nullptr;
    }
    free(s.work);
    s.work = nullptr;
    s.work_size = 0;
    s.nversions = s.ncopies = 0;
    s.changed.store(0);
  }
  g_nletters = 0;
  g_font_px = 0;
  g_font_fmt = -1;
}

// ---- Archives ----

static bool file_read(const prompts_file *f, uint64_t offset, uint64_t length, uint8_t *out) {
  // Comparing against the remainder instead of adding offset and length keeps a huge length from
  // wrapping past the test.
  if (offset > f->size || length > f->size - offset) return false;
  if (!length) return true;
  if (f->mem) {
    memcpy(out, f->mem + offset, length);
    return true;
  }
  // pread may return fewer bytes than asked, so the loop goes on until all have arrived; an early
  // end of file or an error fails the read. It leaves the descriptor's own position alone.
  while (length) {
    ssize_t n = pread(f->fd, out, length, (off_t)offset);
    if (n <= 0) return false;
    out += n, offset += (uint64_t)n, length -= (uint64_t)n;
  }
  return true;
}

// The 16-bit count at bytes 6 and 7 is accepted only if the whole table fits: 3 entries need 12 +
// 3 x 80 = 252 bytes. A truncated table counts as no archive.
uint32_t prompts_arc_count(const prompts_file *f) {
  uint8_t h[12];
  if (!file_read(f, 0, 12, h) || memcmp(h, "ARC", 4) != 0) return 0;
  uint32_t n = (uint32_t)h[6] | (uint32_t)h[7] << 8;
  return 12 + (uint64_t)n * 80 <= f->size ? n : 0;
}

bool prompts_arc_entry(const prompts_file *f, uint32_t index, prompts_arc_info *out) {
  uint8_t e[80];
  // The index is checked against the file's size, not against the entry count, so callers stay
  // below prompts_arc_count. The NUL test is what lets the name be used as a C string afterwards.
  if (!file_read(f, 12 + (uint64_t)index * 80, 80, e) || !memchr(e, 0, 64)) return false;
  memcpy(out->name, e, 64);
  out->stored = rd32(e + 68);
  out->unpacked = rd32(e + 72) & 0x1FFFFFFFu;
  out->offset = rd32(e + 76);
  return (uint64_t)out->offset + out->stored <= f->size && out->unpacked <= PROMPTS_ENTRY_MAX &&
         out->stored <= PROMPTS_ENTRY_MAX;
}

bool prompts_arc_read(const prompts_file *f, const prompts_arc_info *e, std::vector<uint8_t> *out) {
  // The limits are tested again before anything is allocated, so this also holds for an entry that
  // did not come from prompts_arc_entry.
  if ((uint64_t)e->offset + e->stored > f->size || e->unpacked > PROMPTS_ENTRY_MAX || e->stored > PROMPTS_ENTRY_MAX)
    return false;
  std::vector<uint8_t> packed(e->stored);
  if (!file_read(f, e->offset, e->stored, packed.data())) return false;
  // Equal sizes are the sign of a plainly stored entry; no zlib header is looked for.
  if (e->stored == e->unpacked) {
    *out = std::move(packed);
    return true;
  }
  out->assign(e->unpacked, 0);
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = packed.data();
  z.avail_in = e->stored;
  z.next_out = out->data();
  z.avail_out = e->unpacked;
  // The output buffer has exactly the promised size, so one call with Z_FINISH must reach the end
  // of the stream. Data that unpacks to more never gets there, and data that unpacks to less fails
  // the comparison of the totals below.
  int r = inflate(&z, Z_FINISH);
  uint64_t got = z.total_out;
  inflateEnd(&z);
  if (r != Z_STREAM_END || got != e->unpacked) {
    out->clear();
    return false;
  }
  return true;
}

bool prompts_arc_name_matches(const char *entry, const char *path) {
  char want[256];
  size_t n = 0;
  for (const char *p = path; *p && n + 1 < sizeof want; p++) want[n++] = *p == '/' ? '\\' : *p;
  want[n] = 0;
  char *slash = strrchr(want, '\\');
  char *dot = strrchr(want, '.');
  // A dot counts as the start of the extension only after the last separator, so a dot in a folder
  // name does not cut the path short.
  if (dot && (!slash || dot > slash)) *dot = 0, n = (size_t)(dot - want);
  size_t len = strnlen(entry, 64);
  if (!n || len < n || strncmp(entry + len - n, want, n) != 0) return false;
  return len == n || entry[len - n - 1] == '\\';
}

// ---- The font ----

int gfd_glyphs(const uint8_t *def, uint64_t size, prompts_glyph *out, int capacity) {
  if (!def || size < 72 || memcmp(def, "GFD", 4) != 0) return -1;
  uint32_t count = rd32(def + 28);
  // The records follow a part of variable length: with 10 stored at byte 68 the first record
  // starts at byte 83, and the others follow 20 bytes apart.
  uint64_t at = 73 + (uint64_t)rd32(def + 68);
  int n = 0;
  for (uint32_t i = 0; i < count && n < capacity; i++, at += 20) {
    // The count comes from the file and may promise more records than there are; the complete ones
    // before the end are kept.
    if (at > size || size - at < 20) break;
    const uint8_t *r = def + at;
    // The position word packs the page in 8 bits, then x and y in 12 bits each: 0x02001001 is page
    // 1, x 16, y 32. The size word holds the width in its low 12 bits and the height in the next
    // 12.
    uint32_t where = rd32(r + 4), dims = rd32(r + 8);
    out[n++] = {rd32(r), where & 0xFF, (where >> 8) & 0xFFF, where >> 20, dims & 0xFFF, (dims >> 12) & 0xFFF, where, dims};
  }
  return n;
}

// These are the characters labels may need. Lower-case letters are missing, so labels are made in
// capitals.
static bool wanted_code(uint32_t c) {
  if (c >= 0x2190 && c <= 0x2193) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The test for zero matters because strchr also finds the terminating NUL.
  return c < 128 && c && strchr("[];,./-=`'\\#!", (int)c);
}

const prompts_letter *prompts_letter_find(uint32_t code) {
  for (int i = 0; i < g_nletters; i++)
    if (g_letters[i].code == code) return &g_letters[i];
  return nullptr;
}

// Unpacks the page's alpha to rows, finds the font's size from the tallest wanted glyph, then
// shrinks the wanted glyphs of page 0 into 24-row coverage cells. Letters are appended to those
// already held, and the first record of a code wins.
void prompts_make_letters(const uint8_t *def, uint64_t def_size, const uint8_t *page, uint64_t page_size,
                          const char *page_name) {
  // Static because of its size, so calls must not overlap.
  static prompts_glyph glyphs[4096];
  int n = gfd_glyphs(def, def_size, glyphs, 4096);
  prompts_tex t;
  if (n <= 0 || !prompts_tex_parse(page, page_size, &t)) return;
  if (t.format != 0x7 && t.format != 0x17) {
    static bool told;
    if (!told) {
      told = true;
      log_printf("[prompts] %s: glyph page format %#x, only RGBA8 (0x7) and BC3 (0x17) are read\n",
                 page_name ? page_name : "?", t.format);
    }
    return;
  }
  if (!t.width || !t.height || t.width % 4 || t.height % 4) return;
  // The layout functions count in elements: texels of 4 bytes for RGBA8, blocks of 16 bytes for
  // BC3. That is why width and height must be multiples of 4 above.
  uint32_t bpb = t.format == 0x7 ? 4 : 16, wb = t.format == 0x7 ? t.width : t.width / 4,
           hb = t.format == 0x7 ? t.height : t.height / 4;
  uint32_t bh = tegra_default_block_height_log2(hb);
  uint64_t need = tegra_surface_size(wb, hb, 1, bpb, bh, 0);
  if (need > page_size - t.texels) return;
  const uint8_t *texels = page + t.texels;
  std::vector<uint8_t> alpha((size_t)t.width * t.height);
  if (t.format == 0x7) {
    for (uint32_t y = 0; y < t.height; y++)
      for (uint32_t x = 0; x < t.width; x++)
        alpha[(size_t)y * t.width + x] = texels[tegra_address(x * 4, y, 0, wb, hb, 4, bh, 0) + 3];
  } else {
    uint8_t rgba[64];
    for (uint32_t by = 0; by < hb; by++)
      for (uint32_t bx = 0; bx < wb; bx++) {
        bc3_decode_block(texels + tegra_address(bx * 16, by, 0, wb, hb, 16, bh, 0), rgba);
        for (int i = 0; i < 16; i++) alpha[(size_t)(by * 4 + i / 4) * t.width + bx * 4 + i % 4] = rgba[i * 4 + 3];
      }
  }
  int px = 0;
  for (int i = 0; i < n; i++)
    if (glyphs[i].page == 0 && wanted_code(glyphs[i].code)) px = std::max(px, (int)glyphs[i].h);
  // The lower bound keeps the reduction factor at 1 or more, so small glyphs are not enlarged.
  // Glyphs taller than the upper bound come out over 24 rows and are skipped below.
  px = std::clamp(px, 24, 192);
  g_font_px = px;
  g_font_fmt = (int)t.format;
  double f = px / 24.0;  // page pixels per letter cell
  for (int i = 0; i < n && g_nletters < PROMPTS_LETTERS; i++) {
    const prompts_glyph &g = glyphs[i];
    if (g.page != 0 || !wanted_code(g.code) || !g.w || !g.h || prompts_letter_find(g.code)) continue;
    if (g.x + g.w > t.width || g.y + g.h > t.height) continue;
    // With a tallest glyph of 96 the factor is 4, so a 50 x 90 glyph takes ceil(12.5) = 13 columns
    // and ceil(22.5) = 23 rows.
    int cw = (int)std::ceil(g.w / f), ch = (int)std::ceil(g.h / f);
    if (cw > 32 || ch > 24) continue;
    prompts_letter &l = g_letters[g_nletters];
    memset(&l, 0, sizeof l);
    l.code = g.code;
    l.advance = (uint32_t)cw;
    for (int cy = 0; cy < ch; cy++)
      for (int cx = 0; cx < cw; cx++) {
        // The last column and row are cut at the glyph's edge so that neighbouring glyphs on the
        // page do not bleed in. For a width of 50 and a factor of 4, column 12 averages texels 48
        // to 50, not 48 to 52.
        double x0 = cx * f, x1 = std::min((cx + 1) * f, (double)g.w), y0 = cy * f, y1 = std::min((cy + 1) * f, (double)g.h);
        double sum = 0, area = 0;
        for (int sy = (int)y0; sy < (int)std::ceil(y1); sy++)
          for (int sx = (int)x0; sx < (int)std::ceil(x1); sx++) {
            double w = (std::min(x1, sx + 1.0) - std::max(x0, (double)sx)) * (std::min(y1, sy + 1.0) - std::max(y0, (double)sy));
            if (w <= 0) continue;
            sum += w * alpha[(size_t)(g.y + sy) * t.width + g.x + sx];
            area += w;
          }
        l.rows[cy][cx] = area > 0 ? (uint8_t)std::lround(sum / area) : 0;
      }
    g_nletters++;
  }
}

// ---- BC3 ----

static int expand5(int v) { return (v * 510 + 31) / 62; }   // round(v x 255 / 31)
static int expand6(int v) { return (v * 510 + 63) / 126; }  // round(v x 255 / 63)

// BC3 colour blocks have four colours whichever endpoint is larger; the three-colour mode of BC1
// does not apply here.
static void colours_of(uint16_t c0, uint16_t c1, int pal[4][3]) {
  int e[2][3];
  for (int k = 0; k < 2; k++) {
    uint16_t c = k ? c1 : c0;
    e[k][0] = expand5(c >> 11), e[k][1] = expand6((c >> 5) & 63), e[k][2] = expand5(c & 31);
  }
  for (int ch = 0; ch < 3; ch++) {
    pal[0][ch] = e[0][ch];
    pal[1][ch] = e[1][ch];
    pal[2][ch] = (2 * e[0][ch] + e[1][ch]) / 3;
    pal[3][ch] = (e[0][ch] + 2 * e[1][ch]) / 3;
  }
}

// The order of the endpoints picks the mode. With a0 > a1 six values lie between them, so 255 and
// 0 give 218 as the third entry; otherwise four lie between and the last two are fixed at 0 and
// 255.
static void alphas_of(int a0, int a1, int pal[8]) {
  pal[0] = a0, pal[1] = a1;
  if (a0 > a1) {
    for (int i = 2; i < 8; i++) pal[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
  } else {
    for (int i = 2; i < 6; i++) pal[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
    pal[6] = 0, pal[7] = 255;
  }
}

void bc3_decode_block(const uint8_t b[16], uint8_t rgba[64]) {
  int ap[8];
  alphas_of(b[0], b[1], ap);
  uint64_t abits = 0;
  // The 16 three-bit alpha indexes form one 48-bit little-endian number with texel 0 in the lowest
  // bits.
  for (int i = 0; i < 6; i++) abits |= (uint64_t)b[2 + i] << (8 * i);
  uint16_t c0 = (uint16_t)(b[8] | b[9] << 8), c1 = (uint16_t)(b[10] | b[11] << 8);
  int cp[4][3];
  colours_of(c0, c1, cp);
  uint32_t cbits = rd32(b + 12);
  for (int i = 0; i < 16; i++) {
    int ci = (cbits >> (2 * i)) & 3;
    rgba[i * 4] = (uint8_t)cp[ci][0];
    rgba[i * 4 + 1] = (uint8_t)cp[ci][1];
    rgba[i * 4 + 2] = (uint8_t)cp[ci][2];
    rgba[i * 4 + 3] = (uint8_t)ap[(abits >> (3 * i)) & 7];
  }
}

// Rounds to the nearest step, the reverse of expand5 and expand6, so a colour that came from an
// endpoint returns to the same bits: 240 in red gives (240 x 62 + 255) / 510 = 29.
static uint16_t to565(const uint8_t *p) {
  int r = (p[0] * 62 + 255) / 510, g = (p[1] * 126 + 255) / 510, b = (p[2] * 62 + 255) / 510;
  return (uint16_t)(r << 11 | g << 5 | b);
}

void bc3_encode_block(const uint8_t rgba[64], uint8_t out[16]) {
  int amax = 0, amin = 255;
  for (int i = 0; i < 16; i++) amax = std::max(amax, (int)rgba[i * 4 + 3]), amin = std::min(amin, (int)rgba[i * 4 + 3]);
  memset(out, 0, 16);
  // Putting the larger alpha first selects the mode with six values in between. When all alphas
  // are equal the zeroed indexes already point at that value.
  out[0] = (uint8_t)amax, out[1] = (uint8_t)amin;
  if (amax != amin) {
    int ap[8];
    alphas_of(amax, amin, ap);
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++) {
      int a = rgba[i * 4 + 3], best = 0, bd = 1 << 20;
      for (int k = 0; k < 8; k++) {
        int d = std::abs(a - ap[k]);
        if (d < bd) bd = d, best = k;
      }
      bits |= (uint64_t)best << (3 * i);
    }
    for (int i = 0; i < 6; i++) out[2 + i] = (uint8_t)(bits >> (8 * i));
  }
  // The endpoints are the two texels furthest apart in colour among those with some alpha. Fully
  // transparent texels are left out because their colour does not show and would pull the palette
  // away from the visible ones.
  int p = -1, q = -1, far = -1;
  for (int i = 0; i < 16; i++) {
    if (!rgba[i * 4 + 3]) continue;
    if (p < 0) p = q = i, far = 0;
    for (int j = i + 1; j < 16; j++) {
      if (!rgba[j * 4 + 3]) continue;
      int d = 0;
      for (int c = 0; c < 3; c++) d += (rgba[i * 4 + c] - rgba[j * 4 + c]) * (rgba[i * 4 + c] - rgba[j * 4 + c]);
      if (d > far) far = d, p = i, q = j;
    }
  }
  if (p < 0) return;  // nothing opaque: a zero colour block
  uint16_t e0 = to565(rgba + p * 4), e1 = to565(rgba + q * 4);
  uint16_t c0 = std::max(e0, e1), c1 = std::min(e0, e1);
  out[8] = (uint8_t)c0, out[9] = (uint8_t)(c0 >> 8), out[10] = (uint8_t)c1, out[11] = (uint8_t)(c1 >> 8);
  // With one colour the zero indexes from the memset are already right.
  if (c0 == c1) return;
  int cp[4][3];
  colours_of(c0, c1, cp);
  uint32_t bits = 0;
  for (int i = 0; i < 16; i++) {
    int best = 0, bd = 1 << 30;
    for (int k = 0; k < 4; k++) {
      int d = 0;
      for (int c = 0; c < 3; c++) d += (rgba[i * 4 + c] - cp[k][c]) * (rgba[i * 4 + c] - cp[k][c]);
      if (d < bd) bd = d, best = k;
    }
    bits |= (uint32_t)best << (2 * i);
  }
  memcpy(out + 12, &bits, 4);
}

// Width and height are those of the version itself, not the set's base size: the block height
// follows from the number of block rows, so a wrong size would scatter the blocks. The x
// coordinate is passed in bytes, hence the 16.
uint64_t prompts_block_offset(uint32_t width, uint32_t height, uint32_t bx, uint32_t by) {
  uint32_t wb = width / 4, hb = height / 4;
  return tegra_address(bx * 16, by, 0, wb, hb, 16, tegra_default_block_height_log2(hb), 0);
}

void prompts_decode_sheet(const uint8_t *data, uint32_t width, uint32_t height, uint8_t *rgba) {
  uint8_t px[64];
  for (uint32_t by = 0; by < height / 4; by++)
    for (uint32_t bx = 0; bx < width / 4; bx++) {
      bc3_decode_block(data + prompts_block_offset(width, height, bx, by), px);
      for (int r = 0; r < 4; r++) memcpy(rgba + ((size_t)(by * 4 + r) * width + bx * 4) * 4, px + r * 16, 16);
    }
}

// ---- Icons ----

namespace {
// The order is shared by prompt_icon and mouse_icon: left, middle, right, wheel up, wheel down,
// then the empty cap that prompts_key_cap writes on.
uint8_t icons[6][24 * 24 * 4];

void put(uint8_t *pic, int x, int y, int r, int g, int b, int a = 255) {
  if (x < 0 || y < 0 || x >= 24 || y >= 24) return;
  uint8_t *p = pic + (y * 24 + x) * 4;
  p[0] = (uint8_t)r, p[1] = (uint8_t)g, p[2] = (uint8_t)b, p[3] = (uint8_t)a;
}

// The mouse: a white body with a dark outline, its buttons parted by a line at row 10; part 0 left,
// 1 the wheel, 2 right lit in orange; arrow -1 up, 1 down beside the wheel.
void draw_mouse(uint8_t *pic, int part, int arrow) {
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) {
      // An ellipse with half-axes 8 and 10.5 around (12, 12.5), sampled at texel centres; d above
      // 0.72 is its outer rim. Texels beyond it are not written and stay transparent.
      double dx = (x + 0.5 - 12) / 8.0, dy = (y + 0.5 - 12.5) / 10.5, d = dx * dx + dy * dy;
      if (d > 1.0) continue;
      bool edge = d > 0.72;
      bool top = y < 10;
      bool lit = top && ((part == 0 && x < 12) || (part == 2 && x >= 12));
      if (edge || (top && (x == 11 || x == 12)) || y == 10) put(pic, x, y, 40, 40, 40);
      else if (lit) put(pic, x, y, 240, 120, 30);
      else put(pic, x, y, 235, 235, 235);
    }
  // Drawn after the body, because the wheel covers part of the dark parting line in columns 11 and
  // 12.
  for (int y = 4; y < 9; y++)
    for (int x = 11; x < 13; x++) put(pic, x, y, part == 1 ? 240 : 90, part == 1 ? 120 : 90, part == 1 ? 30 : 90);
  if (arrow) {
    // The rows are 1, 3, 5 and 7 texels wide around column 20, with the tip at row 2 for up and at
    // row 21 for down.
    for (int k = 0; k < 4; k++)
      for (int x = 20 - k; x <= 20 + k; x++) put(pic, x, arrow < 0 ? 2 + k : 21 - k, 240, 120, 30);
  }
}

// The outermost ring and the four corners are not written, so they keep the zero alpha of the
// static array and the cap looks rounded.
void draw_cap(uint8_t *pic) {
  for (int y = 1; y < 23; y++)
    for (int x = 1; x < 23; x++) {
      bool corner = (x == 1 || x == 22) && (y == 1 || y == 22);
      if (corner) continue;
      bool edge = x == 1 || x == 22 || y == 1 || y == 22;
      if (edge) put(pic, x, y, 50, 50, 50);
      else if (y >= 18) put(pic, x, y, 170, 170, 170);            // the cap's lower side
      else if (x >= 3 && x <= 20 && y >= 2) put(pic, x, y, 245, 245, 245);  // its face
      else put(pic, x, y, 200, 200, 200);
    }
}

struct icons_init {
  // Runs during static initialisation and uses nothing but this file's zeroed array, so it does
  // not depend on the order in which other files are initialised.
  icons_init() {
    draw_mouse(icons[0], 0, 0);
    draw_mouse(icons[1], 1, 0);
    draw_mouse(icons[2], 2, 0);
    draw_mouse(icons[3], 1, -1);
    draw_mouse(icons[4], 1, 1);
    draw_cap(icons[5]);
  }
} icons_made;
}  // namespace

const uint8_t *prompt_icon(int index) { return index >= 0 && index < 6 ? icons[index] : nullptr; }

// ---- Labels ----

bool key_label(uint32_t code, prompts_label *out) {
  *out = {};
  // Cuts the text at three characters, the most a label holds.
  auto set = [&](const char *s, int split) {
    for (; *s && out->n < 3; s++) out->ch[out->n++] = (uint8_t)*s;
    out->split = split;
    return true;
  };
  // These two extra mouse buttons have no picture in mouse_icon and get a lettered cap. They lie
  // outside the scancode range, so they must be handled before the range test.
  if (code == 0x1004) return set("M4", 1);
  if (code == 0x1005) return set("M5", 1);
  if (code < 1 || code > 511) return false;
  // These keys would read badly from the first letters of their SDL names: both "Left Shift" and
  // "Left Ctrl" would give "LEF". A split of 0 keeps them on one row.
  static const struct {
    uint16_t code;
    const char *text;
  } named[] = {{SDL_SCANCODE_SPACE, "SPC"},    {SDL_SCANCODE_RETURN, "ENT"},   {SDL_SCANCODE_KP_ENTER, "ENT"},
               {SDL_SCANCODE_TAB, "TAB"},      {SDL_SCANCODE_BACKSPACE, "BS"}, {SDL_SCANCODE_ESCAPE, "ESC"},
               {SDL_SCANCODE_LSHIFT, "SHF"},   {SDL_SCANCODE_RSHIFT, "SHF"},   {SDL_SCANCODE_LCTRL, "CTL"},
               {SDL_SCANCODE_RCTRL, "CTL"},    {SDL_SCANCODE_LALT, "ALT"},     {SDL_SCANCODE_RALT, "ALT"},
               {SDL_SCANCODE_CAPSLOCK, "CAP"}, {SDL_SCANCODE_DELETE, "DEL"},   {SDL_SCANCODE_INSERT, "INS"},
               {SDL_SCANCODE_HOME, "HOM"},     {SDL_SCANCODE_END, "END"},      {SDL_SCANCODE_PAGEUP, "PGU"},
               {SDL_SCANCODE_PAGEDOWN, "PGD"}};
  for (const auto &n : named)
    if (n.code == code) return set(n.text, 0);
  switch (code) {
    case SDL_SCANCODE_UP: out->ch[0] = 0x2191, out->n = 1; return true;
    case SDL_SCANCODE_DOWN: out->ch[0] = 0x2193, out->n = 1; return true;
    case SDL_SCANCODE_LEFT: out->ch[0] = 0x2190, out->n = 1; return true;
    case SDL_SCANCODE_RIGHT: out->ch[0] = 0x2192, out->n = 1; return true;
    default: break;
  }
  char t[4];
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F9) {
    snprintf(t, sizeof t, "F%u", code - SDL_SCANCODE_F1 + 1);
    return set(t, 1);
  }
  if (code >= SDL_SCANCODE_F10 && code <= SDL_SCANCODE_F12) {
    // F10 gives "F1" and "0", and the split of 2 allows the last digit to go below.
    snprintf(t, sizeof t, "F1%u", code - SDL_SCANCODE_F10);
    return set(t, 2);
  }
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_0) {
    // SDL places keypad 0 after keypad 9, so the remainder turns the tenth key into 0.
    snprintf(t, sizeof t, "N%u", (code - SDL_SCANCODE_KP_1 + 1) % 10);
    return set(t, 1);
  }
  // Other keys take the first three characters of SDL's name, spaces skipped, in capitals. A key
  // without a name leaves n at 0 and the result is false.
  const char *name = SDL_GetScancodeName((SDL_Scancode)code);
  for (; name && *name && out->n < 3; name++) {
    unsigned char c = (unsigned char)*name;
    if (c == ' ') continue;
    out->ch[out->n++] = (uint32_t)toupper(c);
  }
  return out->n > 0;
}

// ---- Laying out a label ----

namespace {
// Three letters of the full 32 columns need 96, which fits the width; ink that falls outside the
// strip is dropped by place and blit.
enum { SW = 104, SH = 48 };
struct strip_t {
  uint8_t p[SH][SW];
};
struct ink_box {
  int x0, y0, x1, y1;  // inclusive-exclusive; x1 == 0: no ink
};

void place(strip_t &s, const prompts_letter *l, int x, int y) {
  for (int r = 0; r < 24; r++)
    for (int c = 0; c < 32; c++) {
      int sx = x + c, sy = y + r;
      if (sx < 0 || sy < 0 || sx >= SW || sy >= SH) continue;
      // Taking the larger coverage lets overlapping cells keep both letters' ink instead of the
      // later one erasing the earlier.
      s.p[sy][sx] = std::max(s.p[sy][sx], l->rows[r][c]);
    }
}

// Coverage under 25 of 255 does not count, so a faint fringe cannot widen the box and shrink the
// label. Without ink the box stays inverted with x1 at 0, which callers must test before scale_of
// divides by its size.
ink_box ink(const strip_t &s) {
  ink_box b = {SW, SH, 0, 0};
  for (int y = 0; y < SH; y++)
    for (int x = 0; x < SW; x++)
      if (s.p[y][x] >= 25) b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
  return b;
}

void side_by_side(strip_t &s, const prompts_letter *const *letters, int n) {
  int x = 0;
  for (int i = 0; i < n; i++) {
    place(s, letters[i], x, 0);
    x += (int)letters[i]->advance;
  }
}

// Moves a piece's ink so that its box starts at (x, y).
void blit(strip_t &dst, const strip_t &src, const ink_box &b, int x, int y) {
  for (int sy = b.y0; sy < b.y1; sy++)
    for (int sx = b.x0; sx < b.x1; sx++) {
      int dx = x + sx - b.x0, dy = y + sy - b.y0;
      if (dx < 0 || dy < 0 || dx >= SW || dy >= SH) continue;
      dst.p[dy][dx] = std::max(dst.p[dy][dx], src.p[sy][sx]);
    }
}

// The largest scale that fits 16 x 13 texels: a 40 x 20 box gets min(0.4, 0.65) = 0.4.
double scale_of(const ink_box &b) { return std::min(16.0 / (b.x1 - b.x0), 13.0 / (b.y1 - b.y0)); }

// Area-samples the strip's ink box, scaled and centred in the key cap's face, into the picture.
void put_label(uint8_t *pic, const strip_t &s, const ink_box &b, double k) {
  // Works backwards from the picture: a texel maps to a square of 1 / k strip texels on each side,
  // cut to the ink box. A 40 x 20 box at 0.4 becomes 16 x 8 and starts at (4, 6).
  double bw = (b.x1 - b.x0) * k, bh = (b.y1 - b.y0) * k;
  double dx0 = 4 + (16 - bw) / 2, dy0 = 3.5 + (13 - bh) / 2;
  for (int py = 0; py < 24; py++)
    for (int px = 0; px < 24; px++) {
      double sx0 = b.x0 + (px - dx0) / k, sx1 = b.x0 + (px + 1 - dx0) / k;
      double sy0 = b.y0 + (py - dy0) / k, sy1 = b.y0 + (py + 1 - dy0) / k;
      sx0 = std::max(sx0, (double)b.x0), sy0 = std::max(sy0, (double)b.y0);
      sx1 = std::min(sx1, (double)b.x1), sy1 = std::min(sy1, (double)b.y1);
      if (sx1 <= sx0 || sy1 <= sy0) continue;
      double sum = 0;
      for (int y = (int)sy0; y < (int)std::ceil(sy1); y++)
        for (int x = (int)sx0; x < (int)std::ceil(sx1); x++) {
          double w = (std::min(sx1, x + 1.0) - std::max(sx0, (double)x)) * (std::min(sy1, y + 1.0) - std::max(sy0, (double)y));
          if (w > 0) sum += w * s.p[y][x];
        }
      // Dividing by the full square, 1 / k², and not by the part inside the box makes texels at
      // the label's edge proportionally lighter. The coverage then blends the cap towards dark
      // grey.
      double c = std::min(1.0, sum * k * k / 255.0);
      if (c <= 0) continue;
      uint8_t *p = pic + (py * 24 + px) * 4;
      for (int ch = 0; ch < 3; ch++) p[ch] = (uint8_t)std::lround(p[ch] + (32 - p[ch]) * c);
      p[3] = (uint8_t)std::lround(p[3] + (255 - p[3]) * c);
    }
}
}  // namespace

// Lays the letters out on one row, tries two rows if the label has a split, and writes the better
// one on a copy of the empty cap. The output is untouched when the result is false.
bool prompts_key_cap(const prompts_label *label, uint8_t out[24 * 24 * 4], bool *stacked) {
  if (stacked) *stacked = false;
  const prompts_letter *letters[3];
  if (!label->n) return false;
  // One character without a letter rejects the whole label, so no cap shows a partial name.
  for (int i = 0; i < label->n; i++)
    if (!(letters[i] = prompts_letter_find(label->ch[i]))) return false;
  static strip_t one, top, bottom, two;  // the present thread only
  memset(&one, 0, sizeof one);
  side_by_side(one, letters, label->n);
  ink_box b1 = ink(one);
  if (!b1.x1) return false;
  double k = scale_of(b1);
  const strip_t *use = &one;
  ink_box ub = b1;
  if (label->split > 0 && label->split < label->n) {
    memset(&top, 0, sizeof top);
    memset(&bottom, 0, sizeof bottom);
    memset(&two, 0, sizeof two);
    side_by_side(top, letters, label->split);
    side_by_side(bottom, letters + label->split, label->n - label->split);
    ink_box t = ink(top), u = ink(bottom);
    if (t.x1 && u.x1) {
      int wide = std::max(t.x1 - t.x0, u.x1 - u.x0);
      blit(two, top, t, (wide - (t.x1 - t.x0)) / 2, 0);
      // The rows are centred on each other with 3 empty strip rows between them.
      blit(two, bottom, u, (wide - (u.x1 - u.x0)) / 2, t.y1 - t.y0 + 3);
      ink_box b2 = ink(two);
      double k2 = scale_of(b2);
      // Two rows must gain more than a fifth in size. A 60 x 18 row scales by 0.267, while two
      // rows of 18 make 39 high and scale by 0.333, which is above 0.32, so they win if they are
      // narrow enough.
      if (k2 > 1.2 * k) {
        use = &two, ub = b2, k = k2;
        if (stacked) *stacked = true;
      }
    }
  }
  // Limits short labels after the comparison: a 6 x 18 letter would scale by 0.72, and the cap
  // keeps narrow letters from looking larger than wide ones.
  k = std::min(k, 0.62);
  memcpy(out, icons[5], sizeof icons[5]);
  put_label(out, *use, ub, k);
  return true;
}

// ---- Drawing a cell ----

namespace {
int mouse_icon(uint32_t code) {
  switch (code) {
    case 0x1001: return 0;
    case 0x1002: return 1;  // middle
    case 0x1003: return 2;  // right
    case 0x1010: return 3;
    case 0x1011: return 4;
    default: return -1;
  }
}

// The chat cell shows the character the key types in the current layout when a letter draws it.
bool chat_label(uint32_t code, prompts_label *out) {
  // A scancode names a position, so the layout decides the character: the key at Q gives "A" on a
  // French layout. Keys without a printable ASCII character, or without a letter for it, fall back
  // to key_label.
  if (code >= 1 && code <= 511) {
    SDL_Keycode k = SDL_GetKeyFromScancode((SDL_Scancode)code);
    if (k > 32 && k < 127) {
      uint32_t c = (uint32_t)toupper((int)k);
      if (prompts_letter_find(c)) {
        *out = {{c, 0, 0}, 1, 0};
        return true;
      }
    }
  }
  return key_label(code, out);
}

// The cell's 24 x 24 picture, false where the console picture stays.
bool cell_picture(const prompt_cell &cell, uint32_t key, uint32_t key2, uint8_t *pic) {
  if (cell.second >= 0) {
    prompts_label a, b;
    // A pair is drawn only when both are keyboard keys with one-character labels. If either is a
    // mouse button or a key such as Space, the console picture stays for both.
    if (key < 1 || key > 511 || key2 < 1 || key2 > 511) return false;
    if (!key_label(key, &a) || !key_label(key2, &b) || a.n != 1 || b.n != 1) return false;
    prompts_label both = {{a.ch[0], b.ch[0], 0}, 2, 1};
    return prompts_key_cap(&both, pic, nullptr);
  }
  // Zero means no key for this button.
  if (!key) return false;
  int icon = mouse_icon(key);
  if (icon >= 0) {
    memcpy(pic, icons[icon], sizeof icons[icon]);
    return true;
  }
  prompts_label l;
  if (!(cell.button == PROMPTS_CHAT ? chat_label(key, &l) : key_label(key, &l))) return false;
  return prompts_key_cap(&l, pic, nullptr);
}

// Draws a picture into a rectangle of a BC3 sheet: the blocks under it decoded, the rectangle cleared,
// the picture centred in a square of the smaller side, the blocks encoded again.
bool composite(uint8_t *sheet, uint32_t width, uint32_t height, int rx, int ry, int rw, int rh, const uint8_t *pic) {
  if (rx < 0 || ry < 0 || rw <= 0 || rh <= 0 || (uint32_t)(rx + rw) > width || (uint32_t)(ry + rh) > height) return false;
  // The rectangle is widened to whole blocks: 5, 247, 29 x 26 covers block columns 1-8 and rows
  // 61-68, a 32 x 32 buffer in which the cell starts at (1, 3).
  int bx0 = rx / 4, by0 = ry / 4, bx1 = (rx + rw - 1) / 4, by1 = (ry + rh - 1) / 4;
  int tw = (bx1 - bx0 + 1) * 4, th = (by1 - by0 + 1) * 4;
  uint8_t *tex = (uint8_t *)malloc((size_t)tw * th * 4);
  if (!tex) return false;
  uint8_t px[64];
  for (int by = by0; by <= by1; by++)
    for (int bx = bx0; bx <= bx1; bx++) {
      bc3_decode_block(sheet + prompts_block_offset(width, height, (uint32_t)bx, (uint32_t)by), px);
      for (int r = 0; r < 4; r++) memcpy(tex + ((size_t)((by - by0) * 4 + r) * tw + (bx - bx0) * 4) * 4, px + r * 16, 16);
    }
  int lx = rx - bx0 * 4, ly = ry - by0 * 4;
  // The whole rectangle is cleared, not just the square, or strips of the old button would remain
  // beside the new picture in cells that are not square.
  for (int y = 0; y < rh; y++) memset(tex + ((size_t)(ly + y) * tw + lx) * 4, 0, (size_t)rw * 4);
  int side = std::min(rw, rh), ox = lx + (rw - side) / 2, oy = ly + (rh - side) / 2;
  double f = 24.0 / side;
  for (int dy = 0; dy < side; dy++)
    for (int dx = 0; dx < side; dx++) {
      double acc[3] = {0, 0, 0}, asum = 0, wsum = 0;
      auto take = [&](int sx, int sy, double w) {
        const uint8_t *s = pic + (sy * 24 + sx) * 4;
        // Colours are weighted by alpha, so the black of transparent texels does not darken the
        // picture's rim.
        double aw = w * s[3];
        for (int c = 0; c < 3; c++) acc[c] += aw * s[c];
        asum += aw;
        wsum += w;
      };
      // At 24 texels or less, averaging the covered area keeps thin strokes; above that the
      // picture is enlarged by blending the four nearest texels, with the position clamped so the
      // border repeats.
      if (side <= 24) {
        double x0 = dx * f, x1 = (dx + 1) * f, y0 = dy * f, y1 = (dy + 1) * f;
        for (int sy = (int)y0; sy < std::min(24, (int)std::ceil(y1)); sy++)
          for (int sx = (int)x0; sx < std::min(24, (int)std::ceil(x1)); sx++) {
            double w = (std::min(x1, sx + 1.0) - std::max(x0, (double)sx)) * (std::min(y1, sy + 1.0) - std::max(y0, (double)sy));
            if (w > 0) take(sx, sy, w);
          }
      } else {
        double u = std::clamp((dx + 0.5) * f - 0.5, 0.0, 23.0), v = std::clamp((dy + 0.5) * f - 0.5, 0.0, 23.0);
        int x0 = (int)u, y0 = (int)v, x1 = std::min(x0 + 1, 23), y1 = std::min(y0 + 1, 23);
        double fx = u - x0, fy = v - y0;
        take(x0, y0, (1 - fx) * (1 - fy));
        take(x1, y0, fx * (1 - fy));
        take(x0, y1, (1 - fx) * fy);
        take(x1, y1, fx * fy);
      }
      uint8_t *d = tex + ((size_t)(oy + dy) * tw + ox + dx) * 4;
      // Without any alpha the colour stays at the zero left by the clearing, which also avoids a
      // division by zero.
      if (asum > 0)
        for (int c = 0; c < 3; c++) d[c] = (uint8_t)std::clamp(std::lround(acc[c] / asum), 0L, 255L);
      d[3] = (uint8_t)std::clamp(std::lround(wsum > 0 ? asum / wsum : 0), 0L, 255L);
    }
  for (int by = by0; by <= by1; by++)
    for (int bx = bx0; bx <= bx1; bx++) {
      for (int r = 0; r < 4; r++) memcpy(px + r * 16, tex + ((size_t)((by - by0) * 4 + r) * tw + (bx - bx0) * 4) * 4, 16);
      // Texels around the rectangle in border blocks go through the lossy encoder too, so drawing
      // repeatedly over the same data can drift; starting from pristine blocks avoids that.
      bc3_encode_block(px, sheet + prompts_block_offset(width, height, (uint32_t)bx, (uint32_t)by));
    }
  free(tex);
  return true;
}
}  // namespace

// The data must hold a full sheet of the set's size times scale in the console layout. Cells
// without a picture keep what the data held, so the caller supplies the console buttons by passing
// pristine blocks.
int prompts_draw_sheet(int set, uint32_t scale, uint8_t *data, const uint32_t keys[PROMPTS_KEYS], bool art_rows) {
  const prompts_set &s = g_prompt_sets[set];
  int drawn = 0;
  auto key_of = [&](int button) -> uint32_t {
    if (button < 0 || button >= PROMPTS_KEYS) return 0;
    // On the panel sheet, buttons 13, 14 and 15 take keys 16, 17 and 18 while the art rows show;
    // the other sheets keep the normal keys.
    if (set == 1 && art_rows && button >= 13 && button <= 15) return keys[16 + button - 13];
    return keys[button];
  };
  // Shared between calls, as are the strips in prompts_key_cap, so sheets must be drawn by one
  // thread at a time.
  static uint8_t pic[24 * 24 * 4];
  for (uint32_t i = 0; i < s.ncells; i++) {
    const prompt_cell &c = s.cells[i];
    if (!cell_picture(c, key_of(c.button), c.second >= 0 ? key_of(c.second) : 0, pic)) continue;
    if (composite(data, s.width * scale, s.height * scale, c.x * (int)scale, c.y * (int)scale, c.w * (int)scale,
                  c.h * (int)scale, pic))
      drawn++;
  }
  return drawn;
}
