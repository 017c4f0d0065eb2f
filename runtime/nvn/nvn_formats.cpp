// The graphics API's format table: bytes per block, block size in texels and kind of every format
// number. Written as the runs of formats that share a row; the table is built from them at compile time.
#include "nvn/texdec/tegra_layout.h"

namespace {

// Compact runs of format numbers are expanded at compile time into one row per number, and the two
// ASTC ranges are filled from a shared list of block sizes. A row with 0 bytes marks a number that
// is no format; a static_assert proves that only row 0 is left so. The finished rows are copied
// into the public `formats` array, and nvn_format_info looks numbers up there, with a fallback row
// for bad ones.
struct format_run {
  uint8_t first, last;  // format numbers, inclusive
  uint8_t bytes, block_width, block_height, kind;
};
// Bytes count a whole block: formats 5-9 take 2 bytes per texel, while 65 takes 8 bytes per 4x4
// block. The gap at 121-148 belongs to the ASTC runs.
constexpr format_run k_runs[] = {
    {1, 4, 1, 1, 1, NVN_FORMAT_COLOR},
    {5, 9, 2, 1, 1, NVN_FORMAT_COLOR},
    {10, 12, 4, 1, 1, NVN_FORMAT_COLOR},
    {13, 16, 2, 1, 1, NVN_FORMAT_COLOR},
    {17, 21, 4, 1, 1, NVN_FORMAT_COLOR},
    {22, 24, 8, 1, 1, NVN_FORMAT_COLOR},
    {25, 28, 3, 1, 1, NVN_FORMAT_COLOR},
    {29, 33, 6, 1, 1, NVN_FORMAT_COLOR},
    {34, 36, 12, 1, 1, NVN_FORMAT_COLOR},
    {37, 40, 4, 1, 1, NVN_FORMAT_COLOR},
    {41, 45, 8, 1, 1, NVN_FORMAT_COLOR},
    {46, 48, 16, 1, 1, NVN_FORMAT_COLOR},
    {49, 49, 1, 1, 1, NVN_FORMAT_STENCIL},
    {50, 50, 2, 1, 1, NVN_FORMAT_DEPTH},
    {51, 52, 4, 1, 1, NVN_FORMAT_DEPTH},
    {53, 53, 4, 1, 1, NVN_FORMAT_DEPTH_STENCIL},
    {54, 54, 8, 1, 1, NVN_FORMAT_DEPTH_STENCIL},
    {55, 56, 4, 1, 1, NVN_FORMAT_COLOR},
    {57, 60, 2, 1, 1, NVN_FORMAT_COLOR},
    {61, 64, 4, 1, 1, NVN_FORMAT_COLOR},
    // BC1-BC7: the 8-byte and 16-byte block kinds interleave.
    {65, 66, 8, 4, 4, NVN_FORMAT_COMPRESSED},
    {67, 68, 16, 4, 4, NVN_FORMAT_COMPRESSED},
    {69, 70, 8, 4, 4, NVN_FORMAT_COMPRESSED},
    {71, 72, 16, 4, 4, NVN_FORMAT_COMPRESSED},
    {73, 74, 8, 4, 4, NVN_FORMAT_COMPRESSED},
    {75, 80, 16, 4, 4, NVN_FORMAT_COMPRESSED},
    {81, 82, 1, 1, 1, NVN_FORMAT_COLOR},
    {83, 84, 2, 1, 1, NVN_FORMAT_COLOR},
    {85, 86, 4, 1, 1, NVN_FORMAT_COLOR},
    {87, 88, 2, 1, 1, NVN_FORMAT_COLOR},
    {89, 90, 4, 1, 1, NVN_FORMAT_COLOR},
    {91, 92, 8, 1, 1, NVN_FORMAT_COLOR},
    {93, 94, 3, 1, 1, NVN_FORMAT_COLOR},
    {95, 96, 6, 1, 1, NVN_FORMAT_COLOR},
    {97, 98, 12, 1, 1, NVN_FORMAT_COLOR},
    {99, 100, 4, 1, 1, NVN_FORMAT_COLOR},
    {101, 102, 8, 1, 1, NVN_FORMAT_COLOR},
    {103, 104, 16, 1, 1, NVN_FORMAT_COLOR},
    {105, 112, 4, 1, 1, NVN_FORMAT_COLOR},
    {113, 117, 8, 1, 1, NVN_FORMAT_COLOR},
    {118, 120, 16, 1, 1, NVN_FORMAT_COLOR},
    {149, 151, 2, 1, 1, NVN_FORMAT_COLOR},
    {152, 155, 4, 1, 1, NVN_FORMAT_COLOR},
};
// ASTC block sizes, for the linear run 121-134 and again for the sRGB run 135-148.
constexpr uint8_t k_astc[14][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                   {8, 8},  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
// Each run spans 14 numbers, so 121 + 14 = 135 and 135 + 14 = 149, where k_runs resumes. Entry 4
// (6x6) serves both 125 and 139.
constexpr uint32_t k_astc_first[2] = {121, 135};

// Wraps the rows because a function cannot return a bare array.
struct format_table {
  nvn_format_row rows[NVN_FORMAT_COUNT];
};
constexpr format_table build() {
  // Zero-filling matters: rows that no run covers keep bytes at 0, which the check below looks
  // for.
  format_table t{};
  // A later run overwrites an earlier one without any error, so the ranges must not overlap.
  for (const format_run &r : k_runs)
    for (uint32_t f = r.first; f <= r.last; f++) t.rows[f] = {r.bytes, r.block_width, r.block_height, r.kind, {}};
  for (uint32_t first : k_astc_first)
    for (uint32_t i = 0; i < 14; i++) t.rows[first + i] = {16, k_astc[i][0], k_astc[i][1], NVN_FORMAT_COMPRESSED, {}};
  return t;
}
constexpr format_table k_table = build();
// Raising NVN_FORMAT_COUNT without adding a run fails the build here. Row 0 must stay empty, since
// 0 bytes is what sends a lookup to the fallback.
constexpr bool every_row_but_0_filled() {
  for (uint32_t f = 1; f < NVN_FORMAT_COUNT; f++)
    if (!k_table.rows[f].bytes) return false;
  return !k_table.rows[0].bytes;
}
static_assert(every_row_but_0_filled(), "a format number has no run");

// Nonzero sizes let callers divide by the block dimensions even for an unknown format.
constexpr nvn_format_row k_fallback = {4, 1, 1, NVN_FORMAT_COLOR, {}};

}  // namespace

// The macros spell out 9 x 16 + 3 x 4 = 156 rows, numbers 0-155; the list must be extended by hand
// when the count grows.
const nvn_format_row formats[NVN_FORMAT_COUNT] = {
#define ROW(i) k_table.rows[i]
#define ROW4(i) ROW(i), ROW(i + 1), ROW(i + 2), ROW(i + 3)
#define ROW16(i) ROW4(i), ROW4(i + 4), ROW4(i + 8), ROW4(i + 12)
    ROW16(0), ROW16(16), ROW16(32), ROW16(48), ROW16(64), ROW16(80), ROW16(96), ROW16(112), ROW16(128),
    ROW4(144), ROW4(148), ROW4(152),
#undef ROW16
#undef ROW4
#undef ROW
};

const nvn_format_row *nvn_format_info(uint32_t format) {
  // The range test comes first so that a large number never indexes the table. Both 0 and 156 get
  // the fallback, so the result is never null.
  if (format >= NVN_FORMAT_COUNT || !formats[format].bytes) return &k_fallback;
  return &formats[format];
}
