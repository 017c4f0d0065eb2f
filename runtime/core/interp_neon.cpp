// The interpreter's Advanced SIMD subset: the data-processing space (first byte 0xF2/0xF3) and the
// element and structure loads and stores (0xF4), computed lane by lane on copies of the context's
// register file and written back once every element is known. Single-precision arithmetic replaces
// denormals by zeros as the guest's vector unit does; the rest is plain host integer code.
#include <cmath>

#include "core/interp_internal.h"
#include "core/interp_vfp.h"

// Carries out one vector instruction per call, using the instruction word and the guest context
// alone. neon_data picks an instruction class from a few fixed bits and passes the word to that
// class's function, which copies its source registers into vec values, computes the lanes and
// stores the result. neon_ldst moves elements between the register file and guest memory through
// ip_rd and ip_wr, so the address check and the wrap at 4 GiB apply to each access. Both return
// the address of the next instruction, a + 4. An encoding that no branch takes ends in bad, which
// does not return. The order of the tests in neon_data matters, because some classes overlap in
// the bits tested.
typedef guest_cpu C;

// The field must be narrower than 32 bits, since the mask is built by shifting a 32-bit one by the
// width. bits(w, 21, 20) shifts by 20 and keeps the mask 3.
static inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }
static inline uint32_t bit(uint32_t w, int b) { return (w >> b) & 1; }

// ---- Vectors: up to four doublewords copied out of the register file ----

struct vec {
  // Element i of eb bytes lies at byte i * eb, so the same bytes can be read at one width and
  // written at another. The full 32 bytes are needed for a table of four registers.
  uint8_t b[32];
};

// Register numbers wrap modulo 32, so a list that runs past d31 continues at d0.
static vec get(const C *c, uint32_t d, int nregs) {
  // The bytes past the last copied register are zero, so a read beyond nregs gives 0 rather than
  // stale data.
  vec v{};
  for (int r = 0; r < nregs; r++) memcpy(v.b + 8 * r, c->vfp + 8 * ((d + r) & 31), 8);
  return v;
}
static void set(C *c, uint32_t d, int nregs, const vec &v) {
  for (int r = 0; r < nregs; r++) memcpy(c->vfp + 8 * ((d + r) & 31), v.b + 8 * r, 8);
}
// Element i of eb bytes; the sizes are spelled out so that each copy is a single move.
static inline uint64_t el(const vec &v, int i, int eb) {
  const uint8_t *p = v.b + i * eb;
  switch (eb) {
    case 1: return *p;
    case 2: { uint16_t x; memcpy(&x, p, 2); return x; }
    case 4: { uint32_t x; memcpy(&x, p, 4); return x; }
    default: { uint64_t x; memcpy(&x, p, 8); return x; }
  }
}
static inline void put(vec &v, int i, int eb, uint64_t x) {
  uint8_t *p = v.b + i * eb;
  switch (eb) {
    case 1: *p = (uint8_t)x; break;
    case 2: { uint16_t h = (uint16_t)x; memcpy(p, &h, 2); break; }
    case 4: { uint32_t w = (uint32_t)x; memcpy(p, &w, 4); break; }
    default: memcpy(p, &x, 8); break;
  }
}
// Moves the element's sign bit up to bit 63 and shifts it back arithmetically. With esize 8, 0x80
// becomes -128; bits above the element are dropped on the way, so x need not be masked first.
static inline int64_t sx(uint64_t x, int esize) { return esize == 64 ? (int64_t)x : (int64_t)(x << (64 - esize)) >> (64 - esize); }
// 64 is a case of its own because shifting a 64-bit one by 64 is undefined.
static inline uint64_t mask_of(int esize) { return esize == 64 ? ~0ull : (1ull << esize) - 1; }

static inline float as_f(uint64_t x) { float f; uint32_t u = (uint32_t)x; memcpy(&f, &u, 4); return f; }
static inline uint64_t f_as(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
// The sign survives: a negative denormal becomes -0, which fmax_bits later tells apart from +0.
static inline float flush(float f) { return std::fpclassify(f) == FP_SUBNORMAL ? std::copysign(0.0f, f) : f; }
// Reads a float operand with denormals already flushed; as_f alone keeps them.
static inline float fl(uint64_t x) { return flush(as_f(x)); }

// The flag is cumulative: it is only ever set here, so one clipped lane marks the whole
// instruction and later ones leave it standing.
static inline void set_qc(C *c) { c->fpscr |= 1u << 27; }

// Register fields: D:Vd, N:Vn, M:Vm.
static inline uint32_t r_d(uint32_t w) { return bit(w, 22) << 4 | bits(w, 15, 12); }
// The single bit is the top of a five-bit doubleword number: N = 1 with Vn = 2 names d18. Quadword
// operands use the same numbering and take this register and the next.
static inline uint32_t r_n(uint32_t w) { return bit(w, 7) << 4 | bits(w, 19, 16); }
static inline uint32_t r_m(uint32_t w) { return bit(w, 5) << 4 | bits(w, 3, 0); }

// ---- Three registers of the same length ----

static uint64_t sat(C *c, int64_t v, int esize, bool is_unsigned) {
  // v has to be the exact result in 64 bits, which is why three_same turns 64-bit elements away
  // before calling. For esize 8 the range is 0 to 255 unsigned or -128 to 127 signed, and a
  // clipped -128 is returned as the bit pattern 0x80.
  int64_t lo = is_unsigned ? 0 : -(1ll << (esize - 1));
  int64_t hi = is_unsigned ? (int64_t)mask_of(esize) : (1ll << (esize - 1)) - 1;
  if (v < lo) { set_qc(c); v = lo; }
  if (v > hi) { set_qc(c); v = hi; }
  return (uint64_t)v & mask_of(esize);
}

// A negative count shifts right. Counts at or beyond the element size are handled apart, because
// the host shift is undefined from 64 on and would not drop the right bits below that.
static uint64_t shift_by_reg(uint64_t x, int8_t s, int esize, bool is_unsigned) {
  if (s >= 0) return s >= esize ? 0 : (x << s) & mask_of(esize);
  int r = -s;
  if (is_unsigned) return r >= esize ? 0 : x >> r;
  int64_t v = sx(x, esize);
  // An oversized signed right shift leaves copies of the sign. With esize 8, x = 0x80 and s = -9
  // the shift is held to 7, giving -1, stored as 0xFF.
  return (uint64_t)(v >> (r >= esize ? esize - 1 : r)) & mask_of(esize);
}

static uint32_t fmax_bits(float a, float b, bool min) {
  // Any NaN operand gives the default quiet NaN, whatever payload came in.
  if (std::isnan(a) || std::isnan(b)) return 0x7FC00000u;
  if (a == b) {  // equal zeros: the maximum is -0 only when both are, the minimum when either is
    uint32_t x = (uint32_t)f_as(a), y = (uint32_t)f_as(b);
    return min ? (x | y) : (x & y);
  }
  // The comparison is inverted for the minimum: with a > b and min set, the test is false and b is
  // chosen.
  return (uint32_t)f_as((a > b) != min ? a : b);
}

// Handles op 13 to 15 of the same-length class. The rejections come first, so the switch below
// sees only the forms it computes.
static uint32_t three_float(C *c, uint32_t a, uint32_t w, bool q) {
  uint32_t op = bits(w, 11, 8), u = bit(w, 24), b4 = bit(w, 4), b21 = bit(w, 21);
  uint32_t d = r_d(w), n = r_n(w), m = r_m(w);
  int nr = q ? 2 : 1, count = nr * 2;
  if (bit(w, 20)) bad(a, w, op == 13 && !b4 && !u ? "f16" : "neon 3same");
  vec vn = get(c, n, nr), vm = get(c, m, nr), vd = get(c, d, nr), out = vd;
  // These forms combine neighbours within one register instead of matching lanes of two, and exist
  // for doublewords only.
  bool pairwise = (op == 13 && !b4 && u && !b21) || (op == 15 && !b4 && u);
  if (pairwise && q) bad(a, w, "neon 3same");
  if (op == 14 && !b4 && !u && b21) bad(a, w, "vc float");
  // Key 29 and the u variants of 27 with b21 set and of 31 stop here. Without this the default
  // case, meant for key 31 with u clear, would compute a wrong result for some of them.
  if ((op == 14 && b4) || (op == 15 && b4 && u) || (op == 13 && b4 && u && b21)) bad(a, w, "neon 3same");
  for (int i = 0; i < count; i++) {
    float x, y;
    if (pairwise) {
      // The low half of the result comes from pairs of Vn and the high half from pairs of Vm. With
      // two lanes, lane 0 combines Vn's elements 0 and 1, and lane 1 combines Vm's.
      const vec &src = i < count / 2 ? vn : vm;
      int k = i % (count / 2);
      x = fl(el(src, 2 * k, 4));
      y = fl(el(src, 2 * k + 1, 4));
    } else {
      x = fl(el(vn, i, 4));
      y = fl(el(vm, i, 4));
    }
    float acc = fl(el(vd, i, 4));
    uint64_t r;
    switch (op << 1 | b4) {
      case 26:  // 1101, 0
        if (!u) r = f_as(flush(b21 ? x - y : x + y));
        else if (!b21) r = f_as(flush(x + y));
        else r = f_as(flush(std::fabs(flush(x - y))));
        break;
      case 27:  // 1101, 1
        if (!u) {
          // The product is rounded and flushed before the addition, so this is a two-step
          // multiply-accumulate. A fused one would give different low bits.
          float p = flush(x * y);
          r = f_as(flush(b21 ? acc - p : acc + p));
        } else {
          r = f_as(flush(x * y));
        }
        break;
      case 28: {  // 1110, 0: compares
        // A comparison with NaN is false in the host as well, so such lanes become 0. Both
        // operands were flushed, so two different denormals compare equal.
        bool t = !u ? x == y : b21 ? x > y : x >= y;
        r = t ? 0xFFFFFFFFu : 0;
        break;
      }
      case 30: r = fmax_bits(x, y, b21); break;  // 1111, 0
      default: {  // 1111, 1: VRECPS, VRSQRTS
        // Infinity times zero counts as a zero product, so that the Newton step of 1/0 or 1/sqrt(0)
        // stays at infinity instead of turning into NaN: the results are 2.0 and 1.5.
        bool inf_zero = (std::isinf(x) && y == 0.0f) || (x == 0.0f && std::isinf(y));
        float p = inf_zero ? 0.0f : flush(x * y);
        r = f_as(flush(b21 ? (3.0f - p) / 2.0f : 2.0f - p));
      }
    }
    put(out, i, 4, r);
  }
  set(c, d, nr, out);
  return a + 4;
}

// Handles the integer and bitwise operations on registers of equal length. op and b4 together form
// the key that selects the operation, while u picks the signedness or the second operation of a
// pair.
static uint32_t three_same(C *c, uint32_t a, uint32_t w) {
  uint32_t op = bits(w, 11, 8), u = bit(w, 24), b4 = bit(w, 4), size = bits(w, 21, 20);
  bool q = bit(w, 6);
  if (op >= 13) return three_float(c, a, w, q);
  uint32_t d = r_d(w), n = r_n(w), m = r_m(w);
  // Size 2 with q set means 32-bit elements of 4 bytes, two registers and 16 / 4 = 4 lanes.
  int nr = q ? 2 : 1, esize = 8 << size, eb = esize / 8, count = nr * 8 / eb;
  uint64_t mk = mask_of(esize);
  vec vn = get(c, n, nr), vm = get(c, m, nr), vd = get(c, d, nr), out = vd;
  uint32_t form = op << 1 | b4;
  // Forms with no 64-bit elements in the architecture.
  bool any_size = form == 1 || form == 3 || form == 5 || form == 8 || form == 16;
  // These two saturate, and a 64-bit sum or difference would not fit the int64_t that sat
  // compares. They are listed in any_size but must be stopped here first.
  if (form == 1 || form == 5) {
    if (size == 3) bad(a, w, "vqadd 64");
  } else if (size == 3 && !any_size) {
    bad(a, w, "neon 3same");
  }
  // Here the size field selects the operation instead of an element width, so this form has to
  // leave before the lane loop.
  if (form == 3) {  // bitwise operations on the whole register
    for (int i = 0; i < nr; i++) {
      uint64_t x = el(vn, i, 8), y = el(vm, i, 8), z = el(vd, i, 8), r;
      switch (u << 2 | size) {
        case 0: r = x & y; break;
        case 1: r = x & ~y; break;
        case 2: r = x | y; break;
        case 3: r = x | ~y; break;
        case 4: r = x ^ y; break;
        // The last three cases merge bit by bit and need the old destination. Case 5 uses the
        // destination as the selector between Vn and Vm; case 6 inserts Vn where Vm has ones, and
        // the default inserts it where Vm has zeros.
        case 5: r = (z & x) | (~z & y); break;
        case 6: r = (x & y) | (z & ~y); break;
        default: r = (z & y) | (x & ~y); break;
      }
      put(out, i, 8, r);
    }
    set(c, d, nr, out);
    return a + 4;
  }
  bool pairwise = op == 10 || form == 23;
  if (pairwise && (q || (form == 23 && u))) bad(a, w, "neon 3same");
  for (int i = 0; i < count; i++) {
    uint64_t x, y;
    if (pairwise) {
      const vec &src = i < count / 2 ? vn : vm;
      int k = i % (count / 2);
      x = el(src, 2 * k, eb);
      y = el(src, 2 * k + 1, eb);
    } else {
      x = el(vn, i, eb);
      y = el(vm, i, eb);
    }
    uint64_t z = el(vd, i, eb);
    // The forms that use the wide values have elements of at most 32 bits, so sums, differences
    // and rounding carries cannot overflow. Unsigned bytes 255 and 255 add up to 510, and halving
    // gives 255 again.
    int64_t sxv = sx(x, esize), syv = sx(y, esize);
    // Operands as wide values in the instruction's signedness.
    int64_t xv = u ? (int64_t)x : sxv, yv = u ? (int64_t)y : syv;
    uint64_t r;
    switch (form) {
      case 0: r = (uint64_t)((xv + yv) >> 1) & mk; break;                     // VHADD
      case 1: r = sat(c, xv + yv, esize, u); break;                            // VQADD
      case 2: r = (uint64_t)((xv + yv + 1) >> 1) & mk; break;                  // VRHADD
      case 5: r = sat(c, xv - yv, esize, u); break;                            // VQSUB
      case 6: r = xv > yv ? mk : 0; break;                                     // VCGT
      case 7: r = xv >= yv ? mk : 0; break;                                    // VCGE
      // The operands are reversed compared with the other forms: y is the value, and the count is
      // only the lowest byte of x, taken as signed.
      case 8: r = shift_by_reg(y, (int8_t)x, esize, u); break;                 // VSHL: Vm by Vn
      case 12: r = (uint64_t)(xv > yv ? xv : yv) & mk; break;                  // VMAX
      case 13: r = (uint64_t)(xv < yv ? xv : yv) & mk; break;                  // VMIN
      case 14: r = (uint64_t)(xv > yv ? xv - yv : yv - xv) & mk; break;        // VABD
      case 16: r = (u ? x - y : x + y) & mk; break;                            // VADD, VSUB
      case 17: r = (u ? x == y : (x & y) != 0) ? mk : 0; break;                // VCEQ, VTST
      // The low bits of a product are the same for signed and unsigned operands, so the raw
      // elements serve both and the mask gives the wrap-around.
      case 18: r = (u ? z - x * y : z + x * y) & mk; break;                    // VMLA, VMLS
      case 19: if (u) bad(a, w, "neon 3same"); r = (x * y) & mk; break;        // VMUL
      case 20: r = (uint64_t)(xv > yv ? xv : yv) & mk; break;                  // VPMAX
      case 21: r = (uint64_t)(xv < yv ? xv : yv) & mk; break;                  // VPMIN
      case 23: r = (x + y) & mk; break;                                        // VPADD
      default: bad(a, w, "neon 3same");
    }
    put(out, i, eb, r);
  }
  set(c, d, nr, out);
  return a + 4;
}

// ---- One register and a modified immediate ----

static uint32_t modified_imm(C *c, uint32_t a, uint32_t w) {
  // The eight immediate bits are scattered over three fields of the word and joined here, with bit
  // 24 as the top one.
  uint64_t imm8 = bit(w, 24) << 7 | bits(w, 18, 16) << 4 | bits(w, 3, 0);
  uint32_t cmode = bits(w, 11, 8), op = bit(w, 5);
  uint64_t imm;
  switch (cmode >> 1) {
    // The byte is placed at bit 0, 8, 16 or 24, and the multiplication copies the 32-bit pattern
    // into both halves. The next case does the same for four 16-bit lanes.
    case 0: case 1: case 2: case 3: imm = 0x0000000100000001ull * (imm8 << (8 * (cmode >> 1))); break;
    case 4: case 5: imm = 0x0001000100010001ull * (imm8 << (8 * ((cmode >> 1) & 1))); break;
    // This form fills the places below the byte with ones instead of zeros: 0x12 becomes 0x12FF,
    // or 0x12FFFF when cmode is odd.
    case 6: imm = 0x0000000100000001ull * (cmode & 1 ? (imm8 << 16 | 0xFFFF) : (imm8 << 8 | 0xFF)); break;
    default:
      if (!(cmode & 1)) {
        if (!op) {
          imm = 0x0101010101010101ull * imm8;
        } else {
          imm = 0;
          // Each immediate bit becomes a whole byte of zeros or ones: 0x81 gives
          // 0xFF000000000000FF.
          for (int i = 0; i < 8; i++)
            if ((imm8 >> i) & 1) imm |= 0xFFull << (8 * i);
        }
      } else {
        if (op) bad(a, w, "vmov f64 imm");
        uint64_t b6 = (imm8 >> 6) & 1;
        // Expands the byte to a single-precision value: sign, an exponent whose upper bits follow
        // bit 6, and six bits below. 0x70 gives 0x1F << 25 | 0x30 << 19 = 0x3F800000, which is
        // 1.0.
        uint64_t f = (imm8 >> 7) << 31 | (b6 ? 0x1Full : 0x20ull) << 25 | (imm8 & 0x3F) << 19;
        imm = 0x0000000100000001ull * f;
      }
  }
  // Odd cmodes below 12 combine the immediate with the old register; from 12 on the low bit
  // selects a pattern instead, and the register is replaced.
  bool orr_bic = cmode < 12 && (cmode & 1);
  // With cmode 14, op already selected the byte-mask pattern, so it must not complement it too.
  bool inverted = op && cmode != 14;  // VMVN and VBIC take the complement
  if (inverted) imm = ~imm;
  uint32_t d = r_d(w);
  int nr = bit(w, 6) ? 2 : 1;
  vec v = get(c, d, nr);
  for (int i = 0; i < nr; i++) {
    uint64_t x = el(v, i, 8);
    // For the clearing form imm is already complemented, so a plain AND clears the bits named in
    // the instruction.
    put(v, i, 8, !orr_bic ? imm : op ? x & imm : x | imm);
  }
  set(c, d, nr, v);
  return a + 4;
}

// ---- Three registers of different lengths, and two registers and a scalar ----

// Qd += or -= (or =) the widened products, by U's signedness.
static void long_multiply(C *c, uint32_t d, const vec &vn, const uint64_t *scalar, const vec &vm, int esize,
                          bool is_unsigned, int how /* 0 = , 1 += , 2 -= */) {
  // One doubleword of narrow elements fills two registers of results twice as wide. The
  // accumulator and operands are copies, so Vd may overlap a source.
  int eb = esize / 8, count = 8 / eb;
  vec acc = get(c, d, 2), out{};
  uint64_t mk = mask_of(2 * esize);
  for (int i = 0; i < count; i++) {
    uint64_t x = el(vn, i, eb), y = scalar ? *scalar : el(vm, i, eb);
    // The full product of two 32-bit elements fits 64 bits either way. With signed bytes, 0xFF
    // times 2 is -2, which the mask stores as 0xFFFE.
    uint64_t p = is_unsigned ? x * y : (uint64_t)(sx(x, esize) * sx(y, esize));
    uint64_t z = el(acc, i, 2 * eb);
    put(out, i, 2 * eb, (how == 0 ? p : how == 1 ? z + p : z - p) & mk);
  }
  set(c, d, 2, out);
}

static uint32_t three_diff(C *c, uint32_t a, uint32_t w) {
  uint32_t op = bits(w, 11, 8), size = bits(w, 21, 20);
  int how = op == 8 ? 1 : op == 10 ? 2 : op == 12 ? 0 : -1;
  if (how < 0) bad(a, w, "neon 3diff");
  vec vn = get(c, r_n(w), 1), vm = get(c, r_m(w), 1);
  // Size 3 never arrives here, since neon_data sends it elsewhere; doubling 64-bit elements would
  // exceed what el and put can hold.
  long_multiply(c, r_d(w), vn, nullptr, vm, 8 << size, bit(w, 24), how);
  return a + 4;
}

static uint32_t by_scalar(C *c, uint32_t a, uint32_t w) {
  uint32_t op = bits(w, 11, 8), size = bits(w, 21, 20);
  if (size != 1 && size != 2) bad(a, w, "neon scalar");
  int esize = 8 << size, eb = esize / 8;
  uint32_t vm = bits(w, 3, 0);
  // A 16-bit scalar gives up the top bit of Vm to its index, so it must lie in d0 to d7; a 32-bit
  // one may lie in d0 to d15. With size 1, Vm = 1010 in binary and bit 5 set, this is element 3 of
  // d2.
  uint32_t sreg = size == 1 ? vm & 7 : vm;
  uint32_t index = size == 1 ? bit(w, 5) << 1 | bit(w, 3) : bit(w, 5);
  uint64_t x = el(get(c, sreg, 1), (int)index, eb);
  uint32_t d = r_d(w), n = r_n(w);
  if (op == 2 || op == 6 || op == 10) {
    long_multiply(c, d, get(c, n, 1), &x, vec{}, esize, bit(w, 24), op == 2 ? 1 : op == 6 ? 2 : 0);
    return a + 4;
  }
  uint32_t kind = op >> 1;  // 0 VMLA, 2 VMLS, 4 VMUL
  if (kind != 0 && kind != 2 && kind != 4) bad(a, w, "neon scalar");
  bool fp = op & 1;
  if (fp && size != 2) bad(a, w, "neon scalar");
  // Bit 6 is what marks the scalar class, so the quadword flag sits in bit 24, the bit that gives
  // the signedness in the long forms above.
  int nr = bit(w, 24) ? 2 : 1, count = nr * 8 / eb;
  vec vn = get(c, n, nr), vd = get(c, d, nr), out;
  uint64_t mk = mask_of(esize);
  for (int i = 0; i < count; i++) {
    uint64_t y = el(vn, i, eb), z = el(vd, i, eb), r;
    if (fp) {
      float p = flush(fl(y) * fl(x)), acc = fl(z);
      r = f_as(kind == 4 ? p : flush(kind == 0 ? acc + p : acc - p));
    } else {
      uint64_t p = y * x;
      r = (kind == 4 ? p : kind == 0 ? z + p : z - p) & mk;
    }
    put(out, i, eb, r);
  }
  set(c, d, nr, out);
  return a + 4;
}

// ---- Two registers, miscellaneous ----

static uint32_t two_misc(C *c, uint32_t a, uint32_t w) {
  uint32_t A = bits(w, 17, 16), B = bits(w, 10, 6), size = bits(w, 19, 18);
  bool q = bit(w, 6);
  int nr = q ? 2 : 1, esize = 8 << size, eb = esize / 8, count = nr * 8 / eb;
  uint32_t d = r_d(w), m = r_m(w);
  uint64_t mk = mask_of(esize);
  vec vm = get(c, m, nr), vd = get(c, d, nr), out = vd;
  uint32_t B4 = B >> 1;  // B without its low (Q) bit
  switch (A) {
    case 0:
      if (B4 <= 2) {  // VREV64, VREV32, VREV16: reverse elements inside each container
        int container = 8 << (3 - B4);
        // An element as large as its container has nothing to reverse; the break leads to bad at
        // the end of the function.
        if (esize >= container) break;
        int per = container / esize;
        // Finds the start of the lane's container and counts back from its end. For bytes in
        // 32-bit containers per is 4, so lane 5 takes byte 4 + 3 - 1 = 6.
        for (int i = 0; i < count; i++) put(out, i, eb, el(vm, (i / per) * per + (per - 1 - i % per), eb));
        set(c, d, nr, out);
        return a + 4;
      }
      if (B4 == 10 && size == 0) {  // VCNT
        for (int i = 0; i < 8 * nr; i++) out.b[i] = (uint8_t)__builtin_popcount(vm.b[i]);
        set(c, d, nr, out);
        return a + 4;
      }
      if (B4 == 11) {  // VMVN
        for (int i = 0; i < 8 * nr; i++) out.b[i] = (uint8_t)~vm.b[i];
        set(c, d, nr, out);
        return a + 4;
      }
      break;
    case 1:
      if (size == 3) break;
      if (B4 <= 4 || B4 == 6 || B4 == 7) {  // compares with zero, VABS, VNEG (integer)
        for (int i = 0; i < count; i++) {
          int64_t v = sx(el(vm, i, eb), esize);
          uint64_t r;
          switch (B4) {
            case 0: r = v > 0 ? mk : 0; break;
            case 1: r = v >= 0 ? mk : 0; break;
            case 2: r = v == 0 ? mk : 0; break;
            case 3: r = v <= 0 ? mk : 0; break;
            case 4: r = v < 0 ? mk : 0; break;
            // The most negative value has no positive counterpart and wraps to itself: byte -128
            // gives 128, stored as 0x80, without touching the saturation flag.
            case 6: r = (uint64_t)(v < 0 ? -v : v) & mk; break;
            default: r = (uint64_t)(-v) & mk; break;
          }
          put(out, i, eb, r);
        }
        set(c, d, nr, out);
        return a + 4;
      }
      break;
    case 2:
      if (size == 3) break;
      if (B4 == 1) {  // VTRN
        vec od = vd, om = vm;
        // Exchanges the odd lanes of Vd with the even lanes of Vm: d0 d1 and m0 m1 become d0 m0
        // and d1 m1. Reading from the untouched copies keeps one move from spoiling the next.
        for (int i = 0; i + 1 < count; i += 2) {
          put(od, i + 1, eb, el(vm, i, eb));
          put(om, i, eb, el(vd, i + 1, eb));
        }
        set(c, d, nr, od);
        set(c, m, nr, om);
        return a + 4;
      }
      if (B4 == 2 || B4 == 3) {  // VUZP, VZIP over the concatenation d:m
        vec od, om;
        for (int i = 0; i < 2 * count; i++) {
          // from is an index into Vd followed by Vm. With four lanes each, VUZP reads 0 2 4 6 1 3
          // 5 7 and VZIP reads 0 4 1 5 2 6 3 7.
          int from = B4 == 2 ? (i < count ? 2 * i : 2 * (i - count) + 1) : (i % 2 ? count + i / 2 : i / 2);
          uint64_t v = from < count ? el(vd, from, eb) : el(vm, from - count, eb);
          if (i < count) put(od, i, eb, v);
          else put(om, i - count, eb, v);
        }
        set(c, d, nr, od);
        set(c, m, nr, om);
        return a + 4;
      }
      // The whole of B is compared, since its low bit distinguishes this from another encoding.
      // size gives the narrow width, so the source is read at twice that and put drops the upper
      // half.
      if (B == 8) {  // VMOVN: the quadword Vm narrowed into the doubleword Vd
        vec src = get(c, m, 2), r;
        for (int i = 0; i < 8 / eb; i++) put(r, i, eb, el(src, i, 2 * eb));
        set(c, d, 1, r);
        return a + 4;
      }
      break;
    default:
      if (size != 2) break;
      if (B4 == 10 || B4 == 11) {  // VRECPE, VRSQRTE: exact, not estimates
        for (int i = 0; i < count; i++) {
          float x = as_f(el(vm, i, 4));
          // Zero gives infinity in both forms, the value that the Newton step in three_float takes
          // care to preserve.
          put(out, i, 4, f_as(B4 == 10 ? 1.0f / x : 1.0f / std::sqrt(x)));
        }
        set(c, d, nr, out);
        return a + 4;
      }
      if ((B >> 3) == 3) {  // VCVT between single precision and 32-bit integers
        bool to_int = bit(w, 8), is_unsigned = bit(w, 7);
        for (int i = 0; i < count; i++) {
          uint32_t x = (uint32_t)el(vm, i, 4);
          uint64_t r;
          if (to_int) {
            // Rounds toward zero whatever the rounding mode is; a double holds any float and any
            // 32-bit integer exactly, so the range comparison loses nothing.
            double v = std::trunc((double)fl(x));
            r = is_unsigned ? vfp_sat_u32(v) : vfp_sat_s32(v);
          } else {
            r = f_as(is_unsigned ? (float)x : (float)(int32_t)x);
          }
          put(out, i, 4, r);
        }
        set(c, d, nr, out);
        return a + 4;
      }
  }
  // Each break above ends here. As bad does not return, no result is needed after it.
  bad(a, w, "neon 2misc");
}

// ---- Shifts by an immediate ----

static uint32_t shift_imm(C *c, uint32_t a, uint32_t w) {
  uint32_t op = bits(w, 11, 8), u = bit(w, 24), l = bit(w, 7), imm6 = bits(w, 21, 16);
  // The highest set bit of l:imm6 gives the element size, and the bits below it hold the shift. A
  // word with l and the top three bits of imm6 all clear went to modified_imm before.
  int esize = l ? 64 : imm6 >= 32 ? 32 : imm6 >= 16 ? 16 : 8, eb = esize / 8;
  bool q = bit(w, 6);
  int nr = q ? 2 : 1, count = nr * 8 / eb;
  uint32_t d = r_d(w), m = r_m(w);
  uint64_t mk = mask_of(esize);
  if (op <= 1) {  // VSHR, VSRA
    // Right shifts are encoded downward from twice the size: for bytes, imm6 = 13 means 16 - 13 =
    // 3, and the range is 1 to 8.
    int sh = esize == 64 ? 64 - (int)imm6 : 2 * esize - (int)imm6;
    vec vm = get(c, m, nr), vd = get(c, d, nr), out;
    for (int i = 0; i < count; i++) {
      uint64_t x = el(vm, i, eb), r;
      // A shift by the full element size is valid and gives 0, or all sign bits in the signed
      // case. It needs its own branch because shifting a 64-bit value by 64 is undefined.
      if (u) r = sh >= esize ? 0 : x >> sh;
      else r = (uint64_t)(sx(x, esize) >> (sh >= esize ? esize - 1 : sh)) & mk;
      if (op == 1) r = (r + el(vd, i, eb)) & mk;
      put(out, i, eb, r);
    }
    set(c, d, nr, out);
    return a + 4;
  }
  if (op == 5 && !u) {  // VSHL
    // Left shifts count upward from the element size, so imm6 = 13 for bytes means 5 and the range
    // is 0 to one less than the size.
    int sh = esize == 64 ? (int)imm6 : (int)imm6 - esize;
    vec vm = get(c, m, nr), out;
    for (int i = 0; i < count; i++) put(out, i, eb, (el(vm, i, eb) << sh) & mk);
    set(c, d, nr, out);
    return a + 4;
  }
  if (op == 8 && !u && bits(w, 7, 6) == 0) {  // VSHRN
    // esize is the narrow result's size. The shift is at most that, so the kept bits all come from
    // the source element and one unsigned shift serves signed data too.
    int sh = 2 * esize - (int)imm6;
    vec vm = get(c, m, 2), out;
    for (int i = 0; i < 8 / eb; i++) put(out, i, eb, (el(vm, i, 2 * eb) >> sh) & mk);
    set(c, d, 1, out);
    return a + 4;
  }
  if (op == 10 && bits(w, 7, 6) == 0) {  // VSHLL, VMOVL
    int sh = (int)imm6 - esize;
    vec vm = get(c, m, 1), out;
    for (int i = 0; i < 8 / eb; i++) {
      uint64_t x = el(vm, i, eb);
      // Widening comes before the shift so that no bits are lost at the top. A signed byte 0xFF
      // with shift 0 becomes 0xFFFF, an unsigned one 0x00FF.
      uint64_t wide = u ? x : (uint64_t)sx(x, esize);
      put(out, i, 2 * eb, (wide << sh) & mask_of(2 * esize));
    }
    set(c, d, 2, out);
    return a + 4;
  }
  bad(a, w, "neon shift");
}

// ---- The data-processing space ----

uint32_t neon_data(C *c, uint32_t a, uint32_t w) {
  uint32_t u = bit(w, 24), b4 = bit(w, 4), sz = bits(w, 21, 20);
  if (!bit(w, 23)) return three_same(c, a, w);
  // This test must precede the shifts: they share bit 4, and a word with these size bits clear has
  // no element size for shift_imm to find.
  if (bits(w, 21, 19) == 0 && !bit(w, 7) && b4) return modified_imm(c, a, w);
  if (b4 || sz == 3) {
    // Must stay ahead of the two_misc test, which also matches these words but has no case for
    // them.
    if (u && bits(w, 21, 16) == 0x30 && bits(w, 11, 8) == 3 && !b4) {
      uint32_t d = r_d(w), m = r_m(w);
      switch (bits(w, 7, 6)) {
        case 0: neon_aese(c, d, m); break;
        case 1: neon_aesd(c, d, m); break;
        case 2: neon_aesmc(c, d, m); break;
        default: neon_aesimc(c, d, m); break;
      }
      return a + 4;
    }
    if (u && sz == 3 && !b4 && !bit(w, 11)) return two_misc(c, a, w);
    if (u && sz == 3 && !b4 && bits(w, 11, 10) == 2) {  // VTBL, VTBX
      int len = (int)bits(w, 9, 8) + 1;
      vec table = get(c, r_n(w), len), idx = get(c, r_m(w), 1);
      uint32_t d = r_d(w);
      // Starting from the old Vd is what lets VTBX, with bit 6 set, keep the bytes whose index is
      // out of range; VTBL zeroes them.
      vec out = get(c, d, 1);
      for (int i = 0; i < 8; i++) {
        uint32_t k = idx.b[i];
        if (k < (uint32_t)(8 * len)) out.b[i] = table.b[k];
        else if (!bit(w, 6)) out.b[i] = 0;
      }
      set(c, d, 1, out);
      return a + 4;
    }
    if (u && sz == 3 && !b4 && bits(w, 11, 7) == 0x18) {  // VDUP (scalar)
      uint32_t imm4 = bits(w, 19, 16);
      // The lowest set bit of imm4 gives the size, and the bits above it the index: 0110 in binary
      // is element 1 of 2 bytes.
      int eb = imm4 & 1 ? 1 : imm4 & 2 ? 2 : imm4 & 4 ? 4 : 0;
      if (!eb) bad(a, w, "vdup scalar size");
      int index = (int)(imm4 >> (eb == 1 ? 1 : eb == 2 ? 2 : 3));
      uint64_t x = el(get(c, r_m(w), 1), index, eb);
      int nr = bit(w, 6) ? 2 : 1;
      vec out;
      for (int i = 0; i < nr * 8 / eb; i++) put(out, i, eb, x);
      set(c, r_d(w), nr, out);
      return a + 4;
    }
    if (!u && sz == 3 && !b4) {  // VEXT
      int nr = bit(w, 6) ? 2 : 1, imm4 = (int)bits(w, 11, 8);
      vec lo = get(c, r_n(w), nr), hi = get(c, r_m(w), nr), out;
      for (int i = 0; i < 8 * nr; i++) {
        int k = imm4 + i;
        // Takes a window of bytes that starts imm4 into Vn and runs on into Vm. For a quadword
        // with imm4 = 4 these are bytes 4 to 15 of Vn, then 0 to 3 of Vm. The mask keeps the index
        // within two registers.
        out.b[i] = k < 8 * nr ? lo.b[k] : hi.b[(k - 8 * nr) & 15];
      }
      set(c, r_d(w), nr, out);
      return a + 4;
    }
    if (b4) return shift_imm(c, a, w);
    bad(a, w, "neon dp");
  }
  return bit(w, 6) ? by_scalar(c, a, w) : three_diff(c, a, w);
}

// ---- Element and structure loads and stores ----

static inline uint8_t *lane_at(C *c, uint32_t reg, int byte) { return c->vfp + 8 * (reg & 31) + byte; }

static void xfer(C *c, uint32_t reg, int byte, uint32_t address, int eb, bool load) {
  uint8_t *p = lane_at(c, reg, byte);
  // Guest accesses are at most 4 bytes wide, so an 8-byte transfer becomes two, with the low half
  // at the lower address.
  int n = eb < 4 ? eb : 4;
  for (int k = 0; k < eb; k += 4) {
    uint32_t v = 0;
    if (load) {
      v = ip_rd(address + (uint32_t)k, n);
      if (n == 4) memcpy(p + k, &v, 4);
      else if (n == 2) memcpy(p + k, &v, 2);
      else p[k] = (uint8_t)v;
    } else {
      if (n == 4) memcpy(&v, p + k, 4);
      else if (n == 2) memcpy(&v, p + k, 2);
      else v = p[k];
      ip_wr(address + (uint32_t)k, v, n);
    }
  }
}

uint32_t neon_ldst(C *c, uint32_t a, uint32_t w) {
  bool load = bit(w, 21);
  uint32_t rn = bits(w, 19, 16), rm = bits(w, 3, 0), d = r_d(w);
  // The program counter reads as the instruction's address plus 8. The base is kept apart from the
  // running address because write-back starts from it.
  uint32_t base = rn == 15 ? a + 8 : c->r[rn], address = base;
  uint32_t moved;
  if (bit(w, 23)) {
    int n = (int)bits(w, 9, 8) + 1;
    if (bits(w, 11, 10) == 3) {  // to all lanes
      if (!load) bad(a, w, "vst all lanes");
      uint32_t size = bits(w, 7, 6);
      // Size 3 is valid only for four-element structures, where it means 32-bit elements;
      // otherwise eb is 0 and the word is rejected.
      int eb = size == 3 ? (n == 4 ? 4 : 0) : 1 << size;
      if (!eb) bad(a, w, "neon ldst type");
      bool t = bit(w, 5);
      // One bit has two meanings: a single element is copied to a second register, while larger
      // structures use every other register.
      int copies = n == 1 && t ? 2 : 1, inc = n > 1 && t ? 2 : 1;
      for (int e = 0; e < n; e++, address += (uint32_t)eb) {
        uint64_t x = ip_rd(address, eb);
        for (int r = 0; r < copies; r++) {
          uint32_t reg = d + (uint32_t)(e * inc + r);
          for (int i = 0; i < 8 / eb; i++) memcpy(lane_at(c, reg, i * eb), &x, (size_t)eb);
        }
      }
      moved = (uint32_t)(n * eb);
    } else {  // one lane
      uint32_t size = bits(w, 11, 10), ia = bits(w, 7, 4);
      // The lane number occupies the top bits of the field, fewer of them for larger elements:
      // with size 1, 1100 in binary is lane 3. The lower bits carry spacing and alignment; only
      // the spacing is used here.
      int eb = 1 << size, lane = (int)(ia >> (size + 1));
      int inc = (size == 1 && bit(w, 5)) || (size == 2 && bit(w, 6)) ? 2 : 1;
      for (int e = 0; e < n; e++, address += (uint32_t)eb) xfer(c, d + (uint32_t)(e * inc), lane * eb, address, eb, load);
      moved = (uint32_t)(n * eb);
    }
  } else {
    // Multiple structures: elements per structure, registers per element, register spacing.
    struct layout { int8_t type, elems, groups, inc; };
    // Type 3, for example, holds two groups of two-element structures with spacing 2: first d and
    // d+2, then d+1 and d+3.
    static const layout layouts[] = {
        {0, 4, 1, 1}, {1, 4, 1, 2}, {4, 3, 1, 1}, {5, 3, 1, 2}, {8, 2, 1, 1}, {9, 2, 1, 2},
        {3, 2, 2, 2}, {7, 1, 1, 1}, {10, 1, 2, 1}, {6, 1, 3, 1}, {2, 1, 4, 1},
    };
    int type = (int)bits(w, 11, 8), size = (int)bits(w, 7, 6), eb = 1 << size;
    const layout *lay = nullptr;
    for (const layout &l : layouts)
      if (l.type == type) lay = &l;
    if (!lay || (lay->elems > 1 && size == 3)) bad(a, w, "neon ldst type");
    // A VLD1 of several registers is one structure of one element per register, registers in turn.
    int regs = lay->elems * lay->groups;
    for (int g = 0; g < lay->groups; g++) {
      uint32_t first = d + (uint32_t)g;
      // The element size makes no difference to such a copy, so size 3 is allowed for these types
      // only.
      if (lay->elems == 1) {  // little-endian lanes: the register's bytes are the memory's bytes
        xfer(c, first, 0, address, 8, load);
        address += 8;
        continue;
      }
      // Memory holds whole structures in sequence, so the register changes fastest and the lane
      // slowest. For three-element byte structures, the first three bytes go to lane 0 of three
      // registers.
      for (int i = 0; i < 8 / eb; i++)
        for (int k = 0; k < lay->elems; k++, address += (uint32_t)eb)
          xfer(c, first + (uint32_t)(k * lay->inc), i * eb, address, eb, load);
    }
    moved = (uint32_t)(8 * regs);
  }
  // rm is a mode as well as a register: 13 advances the base by the bytes transferred, 15 leaves
  // it alone, and any other number adds that register instead.
  if (rm == 13) c->r[rn] = base + moved;
  else if (rm != 15) c->r[rn] = base + c->r[rm];
  return a + 4;
}
