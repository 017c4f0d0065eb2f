// ASTC decoding, LDR profile, 2D blocks: block modes, integer sequences, partitions, weight infill, dual
// planes and the LDR colour endpoint modes. HDR endpoint modes and every block the format calls an error
// come out magenta. Each block is written straight into the image with its visible part clipped.
#include <cstring>

#include "nvn/texdec/texdec.h"

namespace {

using u128 = unsigned __int128;

// The 21 integer ranges of the sequence encoding, in their order of size.
struct ise_range {
  // The number of values in the range: 2^bits, times 3 with a trit or 5 with a quint. Thus {48, 1,
  // 0, 4} is 3 x 16.
  uint16_t levels;
  // At most one of trits and quints is 1. The plain bits are the low part of a value, the trit or
  // quint the part above them.
  uint8_t trits, quints, bits;
};
constexpr ise_range RANGES[21] = {
    {2, 0, 0, 1},   {3, 1, 0, 0},   {4, 0, 0, 2},   {5, 0, 1, 0},   {6, 1, 0, 1},   {8, 0, 0, 3},
    {10, 0, 1, 1},  {12, 1, 0, 2},  {16, 0, 0, 4},  {20, 0, 1, 2},  {24, 1, 0, 3},  {32, 0, 0, 5},
    {40, 0, 1, 3},  {48, 1, 0, 4},  {64, 0, 0, 6},  {80, 0, 1, 4},  {96, 1, 0, 5},  {128, 0, 0, 7},
    {160, 0, 1, 5}, {192, 1, 0, 6}, {256, 0, 0, 8},
};
constexpr int COLOR_RANGE_MIN = 4;  // endpoints need at least the 6-level range

// Five trits share 8 bits and three quints share 7, and a short last group is rounded up to whole
// bits. Eight values of range 4 (a trit and one bit each) take 8 + 13 = 21 bits.
constexpr int ise_bits(int count, int range) {
  const ise_range &r = RANGES[range];
  return count * r.bits + (r.trits ? (8 * count + 4) / 5 : 0) + (r.quints ? (7 * count + 2) / 3 : 0);
}

struct tables {
  uint8_t trit[256][5];
  uint8_t quint[128][3];
  uint8_t color[21][256];  // unquantised endpoint values, by range and encoded value
  uint8_t weight[12][32];  // unquantised weights 0-64, by range and encoded value
};

constexpr uint32_t bit(uint32_t v, int i) { return (v >> i) & 1; }
// Bits hi down to lo, both included; the field must be narrower than 32 bits for the mask shift to
// be defined.
constexpr uint32_t bits(uint32_t v, int hi, int lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }

// Unpacks 8 bits into five base-3 digits. 256 codes cover 243 combinations, so some codes repeat a
// result, but every code gives digits of 0-2: the masks with the inverted neighbour bit keep a 2
// from turning into a 3.
constexpr void decode_trits(uint32_t t, uint8_t out[5]) {
  uint32_t c, t4, t3, t2, t1, t0;
  if (bits(t, 4, 2) == 7) {
    c = bits(t, 7, 5) << 2 | bits(t, 1, 0);
    t4 = t3 = 2;
  } else {
    c = bits(t, 4, 0);
    if (bits(t, 6, 5) == 3) {
      t4 = 2, t3 = bit(t, 7);
    } else {
      t4 = bit(t, 7), t3 = bits(t, 6, 5);
    }
  }
  if (bits(c, 1, 0) == 3) {
    t2 = 2, t1 = bit(c, 4), t0 = bit(c, 3) << 1 | (bit(c, 2) & ~bit(c, 3) & 1);
  } else if (bits(c, 3, 2) == 3) {
    t2 = 2, t1 = 2, t0 = bits(c, 1, 0);
  } else {
    t2 = bit(c, 4), t1 = bits(c, 3, 2), t0 = bit(c, 1) << 1 | (bit(c, 0) & ~bit(c, 1) & 1);
  }
  out[0] = uint8_t(t0), out[1] = uint8_t(t1), out[2] = uint8_t(t2), out[3] = uint8_t(t3), out[4] = uint8_t(t4);
}

// Unpacks 7 bits into three base-5 digits; the 128 codes cover 125 combinations, and each digit
// stays within 0-4.
constexpr void decode_quints(uint32_t q, uint8_t out[3]) {
  uint32_t q2, q1, q0;
  if (bits(q, 2, 1) == 3 && bits(q, 6, 5) == 0) {
    q2 = bit(q, 0) << 2 | (bit(q, 4) & ~bit(q, 0) & 1) << 1 | (bit(q, 3) & ~bit(q, 0) & 1);
    q1 = q0 = 4;
  } else {
    uint32_t c;
    if (bits(q, 2, 1) == 3) {
      // Bits 5 and 6 are not both 0 here, as the branch above took that case, so their inverse is
      // not 3 and the low three bits of c cannot be 6 or 7.
      q2 = 4, c = bits(q, 4, 3) << 3 | (~bits(q, 6, 5) & 3) << 1 | bit(q, 0);
    } else {
      q2 = bits(q, 6, 5), c = bits(q, 4, 0);
    }
    if (bits(c, 2, 0) == 5) {
      q1 = 4, q0 = bits(c, 4, 3);
    } else {
      q1 = bits(c, 4, 3), q0 = bits(c, 2, 0);
    }
  }
  out[0] = uint8_t(q0), out[1] = uint8_t(q1), out[2] = uint8_t(q2);
}

// Repeats the `from`-bit pattern until at least `to` bits are filled, then drops the excess low
// bits. For v = 5 (101) from 3 to 8 bits: 101101101 >> 1 = 182, so the largest input reaches the
// largest output.
constexpr uint32_t replicate(uint32_t v, int from, int to) {
  uint32_t r = 0;
  for (int have = 0; have < to; have += from) r = (r << from) | v;
  return r >> ((to + from - 1) / from * from - to);
}

// Unquantisation of a trit or quint value: the bits above the lowest, spread over the result as the format's
// tables lay them out, then D x C + B with the lowest bit mirrored in.
constexpr uint32_t color_unquant(const ise_range &r, uint32_t v) {
  int nb = r.bits;
  if (!r.trits && !r.quints) return replicate(v, nb, 8);
  uint32_t m = v & ((1u << nb) - 1), d = v >> nb;
  // With the lowest bit set, a is nine ones and the XOR below turns the result upside down, so
  // encoded values run inward from both ends of 0-255. In the 6-level range 4 gives 2 x 204 = 408,
  // >> 2 = 102, while 5 gives 408 ^ 511 = 103, >> 2 = 25, plus 128 = 153, its mirror image.
  uint32_t a = (m & 1) ? 0x1FF : 0, hb = m >> 1, b = 0, c = 0;
  if (r.trits) {
    // Indexed by the number of plain bits. Entry 0 is a filler, since the ranges from
    // COLOR_RANGE_MIN up have at least one bit; with exactly one bit hb is 0 and b stays 0.
    constexpr uint32_t C[7] = {0, 204, 93, 44, 22, 11, 5};
    c = C[nb];
    switch (nb) {
    case 2: b = hb << 8 | hb << 4 | hb << 2 | hb << 1; break;
    case 3: b = hb << 7 | hb << 2 | hb; break;
    case 4: b = hb << 6 | hb; break;
    case 5: b = hb << 5 | hb >> 2; break;
    case 6: b = hb << 4 | hb >> 4; break;
    }
  } else {
    constexpr uint32_t C[6] = {0, 113, 54, 26, 13, 6};
    c = C[nb];
    switch (nb) {
    case 2: b = hb << 8 | hb << 3 | hb << 2; break;
    case 3: b = hb << 7 | hb << 1 | hb >> 1; break;
    case 4: b = hb << 6 | hb >> 1; break;
    case 5: b = hb << 5 | hb >> 3; break;
    }
  }
  uint32_t t = (d * c + b) ^ a;
  return (a & 0x80) | (t >> 2);
}

// Works on a 0-63 scale first. The colour method is repeated with 7-bit intermediates, except that
// ranges of a bare trit or quint are spelled out: 0, 32, 63 and 0, 16, 32, 47, 63.
constexpr uint32_t weight_unquant(const ise_range &r, uint32_t v) {
  int nb = r.bits;
  uint32_t w;
  if (!r.trits && !r.quints) {
    w = replicate(v, nb, 6);
  } else if (nb == 0) {
    w = r.trits ? (v == 0 ? 0 : v == 1 ? 32 : 63) : (v * 16 - (v > 2 ? 1 : 0));
  } else {
    uint32_t m = v & ((1u << nb) - 1), d = v >> nb;
    uint32_t a = (m & 1) ? 0x7F : 0, hb = m >> 1, b = 0, c = 0;
    if (r.trits) {
      constexpr uint32_t C[4] = {0, 50, 23, 11};
      c = C[nb];
      b = nb == 2 ? (hb << 6 | hb << 2 | hb) : nb == 3 ? (hb << 5 | hb) : 0;
    } else {
      constexpr uint32_t C[3] = {0, 28, 13};
      c = C[nb];
      b = nb == 2 ? (hb << 6 | hb << 1) : 0;
    }
    uint32_t t = (d * c + b) ^ a;
    w = (a & 0x20) | (t >> 2);
  }
  // Stretches 0-63 to 0-64 by skipping 33, so that the top weight selects the second endpoint
  // exactly in lerp16. The quint values above become 0, 16, 32, 48, 64.
  return w > 32 ? w + 1 : w;
}

// Runs at compile time. Colour rows below COLOR_RANGE_MIN stay zero, and decode does not choose
// them.
constexpr tables make_tables() {
  tables t{};
  for (uint32_t i = 0; i < 256; i++) decode_trits(i, t.trit[i]);
  for (uint32_t i = 0; i < 128; i++) decode_quints(i, t.quint[i]);
  for (int r = COLOR_RANGE_MIN; r < 21; r++)
    for (uint32_t v = 0; v < RANGES[r].levels; v++) t.color[r][v] = uint8_t(color_unquant(RANGES[r], v));
  // Weights use the first 12 ranges, up to 32 levels, which matches the 0-11 that block_mode can
  // return.
  for (int r = 0; r < 12; r++)
    for (uint32_t v = 0; v < RANGES[r].levels; v++) t.weight[r][v] = uint8_t(weight_unquant(RANGES[r], v));
  return t;
}
constexpr tables T = make_tables();

// Reads n bits at pos, n below 32. Positions from 128 up give 0 because a shift by the full width
// is undefined; a field that runs over the top is filled with zeros.
inline uint32_t take(u128 v, int pos, int n) { return pos < 128 ? uint32_t(v >> pos) & ((1u << n) - 1) : 0; }

// Decodes `count` integers of range `range` from the bits of `v` starting at `pos`; the sequence ends
// `ise_bits` later, and bits past its end read as zero (a short last group of trits or quints).
void ise_decode(u128 v, int pos, int count, int range, uint8_t *out) {
  const ise_range &r = RANGES[range];
  const int total = ise_bits(count, range);
  v >>= pos;
  // Clears what follows the sequence, so that a short last group does not pick up neighbouring
  // fields as part of its trit or quint code. A mask of 128 bits would need an undefined shift and
  // is not needed.
  if (total < 128) v &= (u128(1) << total) - 1;
  const int nb = r.bits;
  if (r.trits) {
    // The 8 trit bits are not stored together: after each value's plain bits come 2, 2, 1, 2 and 1
    // of them. They must be gathered from all five places before any digit is known.
    for (int i = 0, p = 0; i < count; i += 5) {
      uint32_t m[5], t = 0;
      m[0] = take(v, p, nb), p += nb, t |= take(v, p, 2), p += 2;
      m[1] = take(v, p, nb), p += nb, t |= take(v, p, 2) << 2, p += 2;
      m[2] = take(v, p, nb), p += nb, t |= take(v, p, 1) << 4, p += 1;
      m[3] = take(v, p, nb), p += nb, t |= take(v, p, 2) << 5, p += 2;
      m[4] = take(v, p, nb), p += nb, t |= take(v, p, 1) << 7, p += 1;
      for (int k = 0; k < 5 && i + k < count; k++) out[i + k] = uint8_t(T.trit[t][k] << nb | m[k]);
    }
  } else if (r.quints) {
    // Here the 7 shared bits are spread as 3, 2 and 2 behind the three values.
    for (int i = 0, p = 0; i < count; i += 3) {
      uint32_t m[3], q = 0;
      m[0] = take(v, p, nb), p += nb, q |= take(v, p, 3), p += 3;
      m[1] = take(v, p, nb), p += nb, q |= take(v, p, 2) << 3, p += 2;
      m[2] = take(v, p, nb), p += nb, q |= take(v, p, 2) << 5, p += 2;
      for (int k = 0; k < 3 && i + k < count; k++) out[i + k] = uint8_t(T.quint[q][k] << nb | m[k]);
    }
  } else {
    for (int i = 0; i < count; i++) out[i] = uint8_t(take(v, i * nb, nb));
  }
}

// Bit i moves to bit 127 - i: each half is reversed by swapping bits, pairs, nibbles and then
// bytes, and the halves change places.
u128 reverse128(u128 v) {
  uint64_t lo = uint64_t(v), hi = uint64_t(v >> 64);
  auto rev64 = [](uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return __builtin_bswap64(x);
  };
  return u128(rev64(lo)) << 64 | rev64(hi);
}

// Relies on unsigned wraparound. Each constant, shift and step order is part of the format: a
// change would give blocks a different partition pattern than their encoder chose.
uint32_t hash52(uint32_t p) {
  p ^= p >> 15;
  p *= 0xEEDE0891u;
  p ^= p >> 5;
  p += p << 16;
  p ^= p >> 7;
  p ^= p >> 3;
  p ^= p << 6;
  p ^= p >> 17;
  return p;
}

// Fills part[] with the partition of each texel of a block from the 10-bit seed (the format's hash).
void part_init(int seed, int count, int bw, int bh, uint8_t *part) {
  // Small blocks double their coordinates below, so that the pattern varies enough across few
  // texels: 5x6 (30 texels) does, 6x6 does not.
  const bool small = bw * bh < 31;
  // The count goes in above the 10 seed bits, so one seed gives unrelated patterns for 2, 3 and 4
  // partitions while the low bits tested below stay the same.
  seed += (count - 1) * 1024;
  const uint32_t rnum = hash52(uint32_t(seed));
  uint32_t s[12];
  const int nib[12] = {0, 4, 8, 12, 16, 20, 24, 28, 18, 22, 26, 30};
  for (int i = 0; i < 11; i++) s[i] = (rnum >> nib[i]) & 0xF;
  // The last nibble wraps round the hash: bits 30-31 become its low half and bits 0-1 its high
  // half.
  s[11] = ((rnum >> 30) | (rnum << 2)) & 0xF;
  for (uint32_t &v : s) v *= v;
  int sh1, sh2;
  if (seed & 1) {
    sh1 = (seed & 2) ? 4 : 5;
    sh2 = count == 3 ? 6 : 5;
  } else {
    sh1 = count == 3 ? 6 : 5;
    sh2 = (seed & 2) ? 4 : 5;
  }
  const int sh3 = (seed & 0x10) ? sh1 : sh2;
  for (int i = 0; i < 8; i++) s[i] >>= (i & 1) ? sh2 : sh1;
  for (int i = 8; i < 12; i++) s[i] >>= sh3;
  // z is 0 for 2D blocks, so seeds 9-12's z terms drop out.
  for (int y = 0; y < bh; y++)
    for (int x = 0; x < bw; x++) {
      const int xs = small ? x << 1 : x, ys = small ? y << 1 : y;
      int a = int((s[0] * xs + s[1] * ys + (rnum >> 14)) & 0x3F);
      int b = int((s[2] * xs + s[3] * ys + (rnum >> 10)) & 0x3F);
      int c = int((s[4] * xs + s[5] * ys + (rnum >> 6)) & 0x3F);
      int d = int((s[6] * xs + s[7] * ys + (rnum >> 2)) & 0x3F);
      // Zeroing the unused sums keeps the result below count. Ties go to the lower partition, so
      // with two partitions c and d at 0 cannot win over a or b.
      if (count < 4) d = 0;
      if (count < 3) c = 0;
      part[y * bw + x] = uint8_t(a >= b && a >= c && a >= d ? 0 : b >= c && b >= d ? 1 : c >= d ? 2 : 3);
    }
}

// Bilinear infill of a weight grid over the block: per texel two grid indices (the other two follow at +1
// and +gw) and the four tap weights, which sum to 16.
struct infill {
  // The key of the cached tables. The zeros match no real block size, so the first use fills the
  // tables.
  int bw = 0, bh = 0, gw = 0, gh = 0;
  uint8_t index[144];
  uint8_t w[144][4];
};

void infill_init(infill &f, int bw, int bh, int gw, int gh) {
  f.bw = bw, f.bh = bh, f.gw = gw, f.gh = gh;
  // Steps that map the block's width and height to about 1024; sizes of at least 4 keep the
  // divisors above zero.
  const int ds = (1024 + bw / 2) / (bw - 1), dt = (1024 + bh / 2) / (bh - 1);
  for (int t = 0; t < bh; t++)
    for (int s = 0; s < bw; s++) {
      // Grid positions in sixteenths. With a 6-wide block and a 4-wide grid ds is 205: texel 1
      // lies at 10 (column 0, fraction 10) and texel 5 at 48, exactly on column 3.
      const int gs = (ds * s * (gw - 1) + 32) >> 6, gt = (dt * t * (gh - 1) + 32) >> 6;
      const int fs = gs & 15, ft = gt & 15, w11 = (fs * ft + 8) >> 4;
      const int i = t * bw + s;
      f.index[i] = uint8_t((gs >> 4) + (gt >> 4) * gw);
      // The other three taps are derived from w11, so rounding cannot change their sum. For fs = 8
      // and ft = 4, w11 is 2 and the taps are 6, 6, 2, 2.
      f.w[i][0] = uint8_t(16 - fs - ft + w11);
      f.w[i][1] = uint8_t(fs - w11);
      f.w[i][2] = uint8_t(ft - w11);
      f.w[i][3] = uint8_t(w11);
    }
}

// State kept across the blocks of one image: the last weight grid's infill.
struct decoder {
  infill fill;
};

struct endpoints {
  int e0[4], e1[4];
};

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Turns a pair into a signed offset a (-32 to 31) and a base b that takes over a's top bit. b must
// be updated first, while a still holds that bit. For a = 0xC3 and b = 0x55, b becomes 0xAA and a
// becomes -31.
void bit_transfer_signed(int &a, int &b) {
  b >>= 1;
  b |= a & 0x80;
  a >>= 1;
  a &= 0x3F;
  if (a & 0x20) a -= 0x40;
}

void set4(int *e, int r, int g, int b, int a) { e[0] = r, e[1] = g, e[2] = b, e[3] = a; }

// Red and green were stored relative to blue; averaging each with blue restores them.
void blue_contract(int *e, int r, int g, int b, int a) { set4(e, (r + b) >> 1, (g + b) >> 1, b, a); }

// Endpoints of one partition from its unquantised values (LDR modes; HDR modes give magenta).
void decode_endpoints(int mode, const uint8_t *u, endpoints &ep) {
  int v[8];
  // The upper two bits of the mode give the number of value pairs, 1 to 4. The values are widened
  // to int because the offset modes make some negative.
  for (int i = 0; i < 2 * ((mode >> 2) + 1); i++) v[i] = u[i];
  switch (mode) {
  case 0:
    set4(ep.e0, v[0], v[0], v[0], 255), set4(ep.e1, v[1], v[1], v[1], 255);
    break;
  case 1: {
    // The base takes its low six bits from v[0] and its top two from v[1], whose other six bits
    // are the offset. For 0x80 and 0x45 that is 96, and 96 + 5 = 101 for the second endpoint.
    const int l0 = (v[0] >> 2) | (v[1] & 0xC0), l1 = l0 + (v[1] & 0x3F) > 255 ? 255 : l0 + (v[1] & 0x3F);
    set4(ep.e0, l0, l0, l0, 255), set4(ep.e1, l1, l1, l1, 255);
    break;
  }
  case 4:
    set4(ep.e0, v[0], v[0], v[0], v[2]), set4(ep.e1, v[1], v[1], v[1], v[3]);
    break;
  case 5:
    bit_transfer_signed(v[1], v[0]), bit_transfer_signed(v[3], v[2]);
    set4(ep.e0, v[0], v[0], v[0], v[2]);
    set4(ep.e1, clamp255(v[0] + v[1]), clamp255(v[0] + v[1]), clamp255(v[0] + v[1]), clamp255(v[2] + v[3]));
    break;
  case 6:
    // One colour and a scale: the first endpoint is the second times v[3] / 256, so 200 with a
    // scale of 128 gives 100.
    set4(ep.e0, v[0] * v[3] >> 8, v[1] * v[3] >> 8, v[2] * v[3] >> 8, 255), set4(ep.e1, v[0], v[1], v[2], 255);
    break;
  case 8:
  case 12: {
    const int a0 = mode == 12 ? v[6] : 255, a1 = mode == 12 ? v[7] : 255;
    // The order of the endpoints carries a hidden flag: if the second sum is smaller, blue
    // contraction applies and the endpoints, alpha included, change places.
    if (v[1] + v[3] + v[5] >= v[0] + v[2] + v[4]) {
      set4(ep.e0, v[0], v[2], v[4], a0), set4(ep.e1, v[1], v[3], v[5], a1);
    } else {
      blue_contract(ep.e0, v[1], v[3], v[5], a1), blue_contract(ep.e1, v[0], v[2], v[4], a0);
    }
    break;
  }
  case 9:
  case 13: {
    bit_transfer_signed(v[1], v[0]), bit_transfer_signed(v[3], v[2]), bit_transfer_signed(v[5], v[4]);
    int a0 = 255, a1 = 255;
    if (mode == 13) bit_transfer_signed(v[7], v[6]), a0 = v[6], a1 = v[6] + v[7];
    // The odd values are now signed offsets, so the sign of their sum plays the part that the
    // comparison of sums plays in modes 8 and 12.
    if (v[1] + v[3] + v[5] >= 0) {
      set4(ep.e0, v[0], v[2], v[4], a0), set4(ep.e1, v[0] + v[1], v[2] + v[3], v[4] + v[5], a1);
    } else {
      blue_contract(ep.e0, v[0] + v[1], v[2] + v[3], v[4] + v[5], a1), blue_contract(ep.e1, v[0], v[2], v[4], a0);
    }
    // Base plus offset can leave 0-255, as in 250 + 20. Clamping comes last, so the contraction
    // averages the unclamped sums.
    for (int c = 0; c < 4; c++) ep.e0[c] = clamp255(ep.e0[c]), ep.e1[c] = clamp255(ep.e1[c]);
    break;
  }
  case 10:
    set4(ep.e0, v[0] * v[3] >> 8, v[1] * v[3] >> 8, v[2] * v[3] >> 8, v[4]), set4(ep.e1, v[0], v[1], v[2], v[5]);
    break;
  default:  // HDR modes 2, 3, 7, 11, 14, 15: not decoded in this profile
    set4(ep.e0, 255, 0, 255, 255), set4(ep.e1, 255, 0, 255, 255);
    break;
  }
}

// Block mode bits 0-10 to the weight grid, its range and dual-plane flag; false for a reserved mode.
bool block_mode(uint32_t m, int &gw, int &gh, int &range, bool &dual) {
  int r, a = int(bits(m, 6, 5)), hp = int(bit(m, 9));
  dual = bit(m, 10);
  // Bits 0-1 tell two layouts apart. When they are nonzero they are also the upper bits of r,
  // which makes r at least 2; the other layout takes those bits from 2-3 and rejects zero.
  if (bits(m, 1, 0)) {
    r = int(bit(m, 4) | bits(m, 1, 0) << 1);
    const int b = int(bits(m, 8, 7));
    switch (bits(m, 3, 2)) {
    case 0: gw = b + 4, gh = a + 2; break;
    case 1: gw = b + 8, gh = a + 2; break;
    case 2: gw = a + 2, gh = b + 8; break;
    default:
      if (bit(m, 8)) {
        gw = int(bit(m, 7)) + 2, gh = a + 2;
      } else {
        gw = a + 2, gh = int(bit(m, 7)) + 6;
      }
      break;
    }
  } else {
    r = int(bit(m, 4) | bits(m, 3, 2) << 1);
    if (bits(m, 3, 2) == 0) return false;
    const int b = int(bits(m, 10, 9));
    switch (bits(m, 8, 7)) {
    case 0: gw = 12, gh = a + 2; break;
    case 1: gw = a + 2, gh = 12; break;
    case 2:
      // This shape uses bits 9 and 10 for the grid height, so they cannot also mean high precision
      // and dual plane; both are switched off.
      gw = a + 6, gh = b + 6, dual = false, hp = 0;
      break;
    default:
      if (bit(m, 6)) return false;  // reserved (the void-extent pattern is taken earlier)
      if (bit(m, 5)) {
        gw = 10, gh = 6;
      } else {
        gw = 6, gh = 10;
      }
      break;
    }
  }
  // r is 2-7 here, so the index is 0-5, or 6-11 with the high-precision bit: r = 5 with that bit
  // gives 9, the 20-level range.
  range = (r - 2) + 6 * hp;
  return true;
}

// What the writer needs of a decoded block: 16-bit endpoints per partition and each texel's partition
// and weights (plane 1 applies to channel `ccs` only).
struct block {
  uint16_t e0[4][4], e1[4][4];
  // Filled in just for blocks with more than one partition; otherwise it may hold an earlier
  // block's data, and the writer takes partition 0.
  uint8_t part[144];
  uint8_t w0[144], w1[144];
  // -1 matches no channel, so w1 is then not read.
  int ccs = -1;
  int partitions = 1;
  bool constant = false;
  uint16_t color[4];
};

bool void_extent(u128 v, block &b) {
  if (take(v, 9, 1)) return false;       // HDR
  if (take(v, 10, 2) != 3) return false;  // reserved bits
  const uint32_t s0 = take(v, 12, 13), s1 = take(v, 25, 13), t0 = take(v, 38, 13), t1 = take(v, 51, 13);
  const bool none = s0 == 0x1FFF && s1 == 0x1FFF && t0 == 0x1FFF && t1 == 0x1FFF;
  // The extent coordinates must be all ones (no extent) or properly ordered. They are checked but
  // otherwise unused; the block's colour is what counts.
  if (!none && !(s0 < s1 && t0 < t1)) return false;
  b.constant = true;
  for (int c = 0; c < 4; c++) b.color[c] = uint16_t(take(v, 64 + 16 * c, 16));
  return true;
}

bool decode(decoder &d, const uint8_t *data, int bw, int bh, bool srgb, block &b) {
  u128 v;
  memcpy(&v, data, 16);  // little-endian hosts only (x86-64, arm64)
  // The caller reuses b from block to block, so a constant colour left by the last one must be
  // cleared.
  b.constant = false;
  const uint32_t mode = take(v, 0, 11);
  if ((mode & 0x1FF) == 0x1FC) return void_extent(v, b);
  int gw, gh, wrange;
  bool dual;
  if (!block_mode(mode, gw, gh, wrange, dual)) return false;
  if (gw > bw || gh > bh) return false;
  const int nweights = gw * gh * (dual ? 2 : 1);
  // This limit also bounds raw and grid below.
  if (nweights > 64) return false;
  const int wbits = ise_bits(nweights, wrange);
  if (wbits < 24 || wbits > 96) return false;
  const int partitions = int(take(v, 11, 2)) + 1;
  if (dual && partitions == 4) return false;

  int cem[4], color_start, extra = 0;
  if (partitions == 1) {
    cem[0] = int(take(v, 13, 4));
    color_start = 17;
  } else {
    // With several partitions bits 13-22 hold the pattern seed and 23-28 the endpoint mode field,
    // so colour data starts 12 bits later than with one.
    color_start = 29;
    const uint32_t field = take(v, 23, 6);
    if ((field & 3) == 0) {
      for (int i = 0; i < partitions; i++) cem[i] = int(field >> 2);
    } else {
      // Separate modes need 3 bits per partition. Four are in the field and the rest lie just
      // below the weights: 2, 5 or 8 bits.
      extra = 3 * partitions - 4;
      // First one bit per partition that raises the base class by one, then two mode bits each.
      // For two partitions, field 100110 and extra bits 01 give base 1 and more = 011001: modes 10
      // and 5.
      const uint32_t more = field >> 2 | take(v, 128 - wbits - extra, extra) << 4;
      const int base = int(field & 3) - 1;
      for (int i = 0; i < partitions; i++)
        cem[i] = (base + int(bit(more, i))) << 2 | int(bits(more, partitions + 2 * i + 1, partitions + 2 * i));
    }
  }
  // The weights fill the top of the block, the extra mode bits lie below them, and the dual-plane
  // channel below those. Colour data ends where these begin.
  const int color_end = 128 - wbits - extra - (dual ? 2 : 0);
  b.ccs = dual ? int(take(v, color_end, 2)) : -1;
  int nvalues = 0;
  for (int i = 0; i < partitions; i++) nvalues += 2 * ((cem[i] >> 2) + 1);
  if (nvalues > 18) return false;
  const int color_bits = color_end - color_start;
  // The right side is the cost of nvalues in the smallest endpoint range, so the search below ends
  // on a range that fits. A negative color_bits is rejected here too.
  if (color_bits < (13 * nvalues + 4) / 5) return false;
  // The range is not stored: it is the largest that fits. Six values in 40 bits stop at index 16,
  // 96 levels, which costs 30 + 10 bits.
  int crange = 20;
  while (crange > COLOR_RANGE_MIN && ise_bits(nvalues, crange) > color_bits) crange--;

  uint8_t values[20];
  ise_decode(v, color_start, nvalues, crange, values);
  for (int i = 0; i < nvalues; i++) values[i] = T.color[crange][values[i]];
  for (int p = 0, at = 0; p < partitions; p++) {
    endpoints ep;
    decode_endpoints(cem[p], values + at, ep);
    at += 2 * ((cem[p] >> 2) + 1);
    for (int c = 0; c < 4; c++) {
      // Widens to 16 bits: linear values repeat the byte (1 becomes 0x0101, 255 becomes 0xFFFF),
      // sRGB values get 0x80 as the low byte (0x0180, 0xFF80).
      b.e0[p][c] = uint16_t(srgb ? ep.e0[c] << 8 | 0x80 : ep.e0[c] * 257);
      b.e1[p][c] = uint16_t(srgb ? ep.e1[c] << 8 | 0x80 : ep.e1[c] * 257);
    }
  }

  // The weights are stored from the top of the block down, bit-reversed.
  uint8_t raw[68];
  ise_decode(reverse128(v), 0, nweights, wrange, raw);
  // The 16 spare zeros let infill read the taps at +1, +gw and +gw + 1 from the last grid points.
  // The furthest is 63 + 13 = 76.
  uint8_t grid[2][64 + 16] = {};
  // Dual-plane weights alternate: even entries belong to plane 0, odd ones to plane 1.
  for (int i = 0; i < nweights; i++) grid[dual ? i & 1 : 0][dual ? i >> 1 : i] = T.weight[wrange][raw[i]];
  const int texels = bw * bh;
  if (gw == bw && gh == bh) {
    memcpy(b.w0, grid[0], size_t(texels));
    if (dual) memcpy(b.w1, grid[1], size_t(texels));
  } else {
    infill &f = d.fill;
    // The tables depend on these four sizes alone, so a run of blocks with the same grid computes
    // them once.
    if (f.bw != bw || f.bh != bh || f.gw != gw || f.gh != gh) infill_init(f, bw, bh, gw, gh);
    for (int plane = 0; plane < (dual ? 2 : 1); plane++) {
      const uint8_t *g = grid[plane];
      uint8_t *w = plane ? b.w1 : b.w0;
      for (int i = 0; i < texels; i++) {
        const uint8_t *p = g + f.index[i], *fw = f.w[i];
        w[i] = uint8_t((p[0] * fw[0] + p[1] * fw[1] + p[gw] * fw[2] + p[gw + 1] * fw[3] + 8) >> 4);
      }
    }
  }
  b.partitions = partitions;
  if (partitions > 1) part_init(int(take(v, 13, 10)), partitions, bw, bh, b.part);
  return true;
}

// w is 0-64, and both ends return an endpoint unchanged. Halfway between 0 and 65535 gives 32768.
// The largest sum, 64 x 65535 + 32, fits 32 bits.
inline uint16_t lerp16(uint32_t c0, uint32_t c1, uint32_t w) { return uint16_t(((64 - w) * c0 + w * c1 + 32) >> 6); }

// Writes the visible cols x rows texels of a decoded block (error blocks magenta) at out with a row length
// of `stride` elements. Out is u8 (the top 8 bits of each 16-bit value) or u16.
template <typename O>
void write_block(const block &b, bool ok, int bw, int cols, int rows, O *out, size_t stride) {
  constexpr int shift = sizeof(O) == 1 ? 8 : 0;
  if (!ok || b.constant) {
    const uint16_t magenta[4] = {0xFFFF, 0, 0xFFFF, 0xFFFF};
    const uint16_t *c16 = ok ? b.color : magenta;
    const O c[4] = {O(c16[0] >> shift), O(c16[1] >> shift), O(c16[2] >> shift), O(c16[3] >> shift)};
    for (int y = 0; y < rows; y++)
      for (int x = 0; x < cols; x++) memcpy(out + y * stride + x * 4, c, sizeof c);
    return;
  }
  for (int y = 0; y < rows; y++) {
    O *row = out + y * stride;
    for (int x = 0; x < cols; x++) {
      // Indexed by the full block width, not by cols, since the decoded arrays cover the whole
      // block even where the image clips it.
      const int i = y * bw + x, p = b.partitions > 1 ? b.part[i] : 0;
      const uint32_t w = b.w0[i];
      for (int c = 0; c < 4; c++) {
        const uint32_t wc = c == b.ccs ? b.w1[i] : w;
        row[x * 4 + c] = O(lerp16(b.e0[p][c], b.e1[p][c], wc) >> shift);
      }
    }
  }
}

// The lower limit keeps the divisions in infill_init defined, and the upper one keeps the texel
// count within the 144-entry arrays.
bool block_dims_ok(int bw, int bh) { return bw >= 4 && bw <= 12 && bh >= 4 && bh <= 12; }

template <typename O>
bool decode_one(const uint8_t *data, int bw, int bh, bool srgb, O *out) {
  if (!block_dims_ok(bw, bh)) return false;
  decoder d;
  block b;
  const bool ok = decode(d, data, bw, bh, srgb, b);
  write_block(b, ok, bw, bw, bh, out, size_t(bw) * 4);
  return ok;
}

}  // namespace

bool astc_decode_block(const uint8_t block_data[16], int bw, int bh, bool srgb, uint8_t *out) {
  return decode_one(block_data, bw, bh, srgb, out);
}

bool astc_decode_block16(const uint8_t block_data[16], int bw, int bh, bool srgb, uint16_t *out) {
  return decode_one(block_data, bw, bh, srgb, out);
}

void astc_decode_ldr(const uint8_t *data, size_t size, uint32_t width, uint32_t height, int bw, int bh, bool srgb,
                     uint8_t *out) {
  if (!block_dims_ok(bw, bh) || width == 0 || height == 0) return;
  const uint64_t blocks_x = (uint64_t(width) + uint64_t(bw) - 1) / uint64_t(bw);
  const uint64_t blocks_y = (uint64_t(height) + uint64_t(bh) - 1) / uint64_t(bh);
  // A trailing piece shorter than 16 bytes does not count as a block: 40 bytes hold 2. Null data
  // counts as none, so the whole image comes out magenta.
  const uint64_t present = data ? size / 16 : 0;
  const size_t stride = size_t(width) * 4;
  decoder d;
  block b;
  for (uint64_t by = 0; by < blocks_y; by++) {
    // The last row of blocks may reach past the image: at height 10 with 4-high blocks, the third
    // row writes 2 texel rows. Columns are clipped the same way.
    const int rows = by * bh + bh <= height ? bh : int(height - by * bh);
    for (uint64_t bx = 0; bx < blocks_x; bx++) {
      const uint64_t index = by * blocks_x + bx;
      const int cols = bx * bw + bw <= width ? bw : int(width - bx * bw);
      // The index test must come first, so that decode does not read past the input. When it
      // fails, b keeps the last block's contents, which write_block ignores because ok is false.
      const bool ok = index < present && decode(d, data + index * 16, bw, bh, srgb, b);
      write_block(b, ok, bw, cols, rows, out + size_t(by * bh) * stride + size_t(bx * bw) * 4, stride);
    }
  }
}
