// The interpreter's VFP unit: transfers, loads and stores, data processing, conversions and the ARMv8
// additions of the unconditional space, on the context's register file and FPSCR word. Arithmetic is the
// host's own single or double precision in its default mode; only the explicit rounding instructions look
// at FPSCR's rounding mode, and they do it with floor/ceil/trunc, never by changing the host's mode.
#include "core/interp_vfp.h"

#include <cmath>

#include "core/interp_internal.h"

typedef guest_cpu C;

static inline uint32_t bits(uint32_t w, int hi, int lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }
static inline uint32_t bit(uint32_t w, int b) { return (w >> b) & 1; }
static inline uint32_t reg(const C *c, uint32_t n, uint32_t address) { return n == 15 ? address + 8 : c->r[n]; }

// Register numbers: singles are Vx:bit, doubles bit:Vx.
static inline uint32_t s_d(uint32_t w) { return bits(w, 15, 12) << 1 | bit(w, 22); }
static inline uint32_t d_d(uint32_t w) { return bit(w, 22) << 4 | bits(w, 15, 12); }
static inline uint32_t s_n(uint32_t w) { return bits(w, 19, 16) << 1 | bit(w, 7); }
static inline uint32_t d_n(uint32_t w) { return bit(w, 7) << 4 | bits(w, 19, 16); }
static inline uint32_t s_m(uint32_t w) { return bits(w, 3, 0) << 1 | bit(w, 5); }
static inline uint32_t d_m(uint32_t w) { return bit(w, 5) << 4 | bits(w, 3, 0); }

static inline uint32_t f_bits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
static inline float bits_f(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }

// ---- Conversions ----

uint16_t f2h(float value) {
  uint32_t x = f_bits(value);
  uint16_t sign = (uint16_t)((x >> 16) & 0x8000);
  uint32_t exp = (x >> 23) & 0xFF, frac = x & 0x7FFFFF;
  if (exp == 255) return frac ? (uint16_t)(sign | 0x7C00 | 0x200 | (frac >> 13)) : (uint16_t)(sign | 0x7C00);
  if (exp >= 143) return (uint16_t)(sign | 0x7C00);
  if (exp >= 113) {
    uint32_t h = (exp - 112) << 10 | frac >> 13, rest = frac & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) h++;  // a carry may reach infinity
    return (uint16_t)(sign | h);
  }
  if (exp >= 102) {
    uint32_t m = frac | 0x800000, shift = 126 - exp;
    uint32_t h = m >> shift, rest = m & ((1u << shift) - 1), half = 1u << (shift - 1);
    if (rest > half || (rest == half && (h & 1))) h++;
    return (uint16_t)(sign | h);
  }
  return sign;
}

float h2f(uint16_t half) {
  uint32_t sign = (uint32_t)(half & 0x8000) << 16, exp = (half >> 10) & 31, frac = half & 0x3FF;
  if (exp == 31) return bits_f(sign | 0x7F800000u | frac << 13);
  if (exp) return bits_f(sign | (exp + 112) << 23 | frac << 13);
  float v = std::ldexp((float)frac, -24);
  return sign ? -v : v;
}

double vfp_round_mode(const C *ctx, double value) {
  switch ((ctx->fpscr >> 22) & 3) {
    case 0: return std::nearbyint(value);  // the host's default mode: to nearest, ties to even
    case 1: return std::ceil(value);
    case 2: return std::floor(value);
    default: return std::trunc(value);
  }
}

// Thresholds are compared in double: 4294967295 is not a float.
uint32_t vfp_sat_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return (uint32_t)v;
}
uint32_t vfp_sat_s32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFFu;
  if (v <= -2147483648.0) return 0x80000000u;
  return (uint32_t)(int32_t)v;
}

uint32_t vcvt_fx_u(int fraction_bits, int size, double value) {
  double v = std::ldexp(value, fraction_bits), top = std::ldexp(1.0, size) - 1;
  if (!(v > 0)) return 0;
  if (v >= top) return (uint32_t)top;
  return (uint32_t)std::trunc(v);
}
uint32_t vcvt_fx_s(int fraction_bits, int size, double value) {
  double v = std::ldexp(value, fraction_bits), top = std::ldexp(1.0, size - 1);
  if (std::isnan(v)) return 0;
  if (v >= top - 1) return (uint32_t)(int32_t)(top - 1);
  if (v <= -top) return (uint32_t)(int32_t)-top;
  return (uint32_t)(int32_t)std::trunc(v);
}

// ---- Operands in the register file ----

static inline double value_of(const C *c, bool dbl, uint32_t n) { return dbl ? cpu_d(c, n) : (double)cpu_s(c, n); }

static void set_nzcv(C *c, uint32_t nzcv) { c->fpscr = (c->fpscr & 0x0FFFFFFFu) | nzcv; }
static uint32_t compare(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return 0x30000000u;
  if (a == b) return 0x60000000u;
  return a < b ? 0x80000000u : 0x20000000u;
}

static uint64_t expand_imm(uint32_t imm8, bool dbl) {
  uint64_t sign = imm8 >> 7, b6 = (imm8 >> 6) & 1, low = imm8 & 0x3F;
  if (dbl) {
    uint64_t exp = (b6 ? 0xFFull : 0x100ull) << 2;  // NOT(b6), b6 x8
    return sign << 63 | (exp | (low >> 4)) << 52 | (low & 15) << 48;
  }
  uint64_t exp = (b6 ? 0x1Full : 0x20ull) << 2;     // NOT(b6), b6 x5
  return sign << 31 | (exp | (low >> 4)) << 23 | (low & 15) << 19;
}

// ---- Loads, stores and transfers of two words ----

// A double moves as two words, the low one at the lower address.
static void move_double(C *c, uint32_t d, uint32_t ea, bool load) {
  if (load) {
    cpu_set_d_bits(c, d, (uint64_t)ip_rd(ea + 4, 4) << 32 | ip_rd(ea, 4));
    return;
  }
  uint64_t v = cpu_d_bits(c, d);
  ip_wr(ea, (uint32_t)v, 4);
  ip_wr(ea + 4, (uint32_t)(v >> 32), 4);
}
static void move_single(C *c, uint32_t s, uint32_t ea, bool load) {
  if (load) cpu_set_s_bits(c, s, ip_rd(ea, 4));
  else ip_wr(ea, cpu_s_bits(c, s), 4);
}

static void load_store(C *c, uint32_t a, uint32_t w) {
  uint32_t p = bit(w, 24), u = bit(w, 23), wb = bit(w, 21), l = bit(w, 20), rn = bits(w, 19, 16);
  uint32_t imm8 = w & 0xFF;
  bool dbl = bit(w, 8);
  if (p && !wb) {  // VLDR, VSTR
    uint32_t base = rn == 15 ? (a & ~3u) + 8 : c->r[rn];
    uint32_t ea = u ? base + imm8 * 4 : base - imm8 * 4;
    if (dbl) move_double(c, d_d(w), ea, l);
    else move_single(c, s_d(w), ea, l);
    return;
  }
  // VLDM, VSTM, VPUSH, VPOP: an odd count with doubles moves imm8/2 registers but Rn by imm8*4.
  uint32_t base = reg(c, rn, a);
  uint32_t ea = u ? base : base - imm8 * 4;
  if (dbl) {
    uint32_t first = d_d(w);
    for (uint32_t i = 0; i < imm8 / 2; i++, ea += 8) move_double(c, (first + i) & 31, ea, l);
  } else {
    uint32_t first = s_d(w);
    // Past s31 the list runs on through the upper doubles rather than out of the register file.
    for (uint32_t i = 0; i < imm8; i++, ea += 4) move_single(c, (first + i) & 63, ea, l);
  }
  if (wb) c->r[rn] = u ? base + imm8 * 4 : base - imm8 * 4;
}

static void move_two(C *c, uint32_t a, uint32_t w) {
  uint32_t rt = bits(w, 15, 12), rt2 = bits(w, 19, 16);
  bool to_core = bit(w, 20);
  if (bit(w, 8)) {
    uint32_t d = d_m(w);
    if (to_core) {
      uint64_t v = cpu_d_bits(c, d);
      c->r[rt] = (uint32_t)v;
      c->r[rt2] = (uint32_t)(v >> 32);
    } else {
      cpu_set_d_bits(c, d, (uint64_t)reg(c, rt2, a) << 32 | reg(c, rt, a));
    }
    return;
  }
  uint32_t m = s_m(w);
  if (to_core) {
    c->r[rt] = cpu_s_bits(c, m);
    c->r[rt2] = cpu_s_bits(c, (m + 1) & 63);
  } else {
    cpu_set_s_bits(c, m, reg(c, rt, a));
    cpu_set_s_bits(c, (m + 1) & 63, reg(c, rt2, a));
  }
}

// ---- Transfers between core registers and extension registers ----

static inline uint8_t *lane(C *c, uint32_t d, uint32_t byte) { return c->vfp + 8 * d + byte; }

static void core_transfer(C *c, uint32_t a, uint32_t w) {
  uint32_t rt = bits(w, 15, 12);
  bool to_core = bit(w, 20);
  if (!bit(w, 8)) {
    uint32_t op = bits(w, 23, 21);
    if (op == 7) {  // VMRS, VMSR: always FPSCR, whatever the register field names
      if (to_core) {
        if (rt == 15) {
          c->n = c->fpscr >> 31;
          c->z = (c->fpscr >> 30) & 1;
          c->c = (c->fpscr >> 29) & 1;
          c->v = (c->fpscr >> 28) & 1;
        } else {
          c->r[rt] = c->fpscr;
        }
      } else {
        c->fpscr = reg(c, rt, a);
      }
      return;
    }
    if (op != 0) bad(a, w, "vmov32");
    uint32_t n = s_n(w);
    if (to_core) c->r[rt] = cpu_s_bits(c, n);
    else cpu_set_s_bits(c, n, reg(c, rt, a));
    return;
  }
  uint32_t d = d_n(w);  // Vn:N names the doubleword of scalar moves and VDUP too
  if (to_core) {
    uint32_t v;
    bool u = bit(w, 23);
    if (bit(w, 22)) {
      uint32_t byte = bit(w, 21) << 2 | bits(w, 6, 5);
      v = *lane(c, d, byte);
      if (!u) v = (uint32_t)(int32_t)(int8_t)v;
    } else if (bit(w, 5)) {
      uint32_t idx = bit(w, 21) << 1 | bit(w, 6);
      uint16_t h;
      memcpy(&h, lane(c, d, 2 * idx), 2);
      v = u ? h : (uint32_t)(int32_t)(int16_t)h;
    } else {
      memcpy(&v, lane(c, d, 4 * bit(w, 21)), 4);
    }
    c->r[rt] = v;
    return;
  }
  uint32_t v = reg(c, rt, a);
  if (bit(w, 23)) {  // VDUP from a core register
    uint32_t b = bit(w, 22), e = bit(w, 5);
    if (b && e) bad(a, w, "vdup size");
    uint64_t fill = b ? 0x0101010101010101ull * (uint8_t)v : e ? 0x0001000100010001ull * (uint16_t)v
                                                              : 0x0000000100000001ull * v;
    if (bit(w, 21)) {
      cpu_set_d_bits(c, d & ~1u, fill);
      cpu_set_d_bits(c, d | 1u, fill);
    } else {
      cpu_set_d_bits(c, d, fill);
    }
    return;
  }
  if (bit(w, 22)) {
    *lane(c, d, bit(w, 21) << 2 | bits(w, 6, 5)) = (uint8_t)v;
  } else if (bit(w, 5)) {
    uint16_t h = (uint16_t)v;
    memcpy(lane(c, d, 2 * (bit(w, 21) << 1 | bit(w, 6))), &h, 2);
  } else {
    if (bits(w, 6, 5)) bad(a, w, "vmov scalar");
    memcpy(lane(c, d, 4 * bit(w, 21)), &v, 4);
  }
}

// ---- Data processing ----

// Writes a result of the instruction's precision into Sd or Dd.
static inline void put(C *c, bool dbl, uint32_t w, double dv, float sv) {
  if (dbl) cpu_set_d(c, d_d(w), dv);
  else cpu_set_s(c, s_d(w), sv);
}

// The arithmetic rows: each one host operation per step in the instruction's own precision.
template <typename T>
static T arith(uint32_t opc, bool op, T d, T n, T m, bool *ok) {
  *ok = true;
  switch (opc) {
    case 0: { T p = n * m; return op ? d - p : d + p; }         // VMLA, VMLS: product rounded first
    case 1: { T p = n * m; return op ? -d - p : p - d; }        // VNMLA, VNMLS
    case 2: { T p = n * m; return op ? -p : p; }                // VNMUL, VMUL
    case 3: return op ? n - m : n + m;                          // VSUB, VADD
    case 4: if (op) break; return n / m;                        // VDIV
    case 5: return op ? std::fma(-n, m, -d) : std::fma(n, m, -d);  // VFNMA, VFNMS
    case 6: return op ? std::fma(-n, m, d) : std::fma(n, m, d);    // VFMS, VFMA
  }
  *ok = false;
  return d;
}

static void to_integer(C *c, uint32_t w, bool dbl, bool truncate, bool is_signed) {
  double v = value_of(c, dbl, dbl ? d_m(w) : s_m(w));
  v = truncate ? std::trunc(v) : vfp_round_mode(c, v);
  cpu_set_s_bits(c, s_d(w), is_signed ? vfp_sat_s32(v) : vfp_sat_u32(v));
}

static void fixed_point(C *c, uint32_t w, bool dbl) {
  bool to_fixed = bit(w, 18), is_unsigned = bit(w, 16);
  int size = bit(w, 7) ? 32 : 16;
  int frac = size - (int)((w & 15) << 1 | bit(w, 5));
  uint32_t d = dbl ? d_d(w) : s_d(w);
  if (to_fixed) {
    double v = value_of(c, dbl, d);
    uint32_t r = is_unsigned ? vcvt_fx_u(frac, size, v) : vcvt_fx_s(frac, size, v);
    if (dbl) cpu_set_d_bits(c, d, is_unsigned ? (uint64_t)r : (uint64_t)(int64_t)(int32_t)r);
    else cpu_set_s_bits(c, d, r);
    return;
  }
  uint32_t raw = dbl ? (uint32_t)cpu_d_bits(c, d) : cpu_s_bits(c, d);
  double x;
  if (size == 16) x = is_unsigned ? (double)(uint16_t)raw : (double)(int16_t)raw;
  else x = is_unsigned ? (double)raw : (double)(int32_t)raw;
  x = std::ldexp(x, -frac);
  if (dbl) cpu_set_d(c, d, x);
  else cpu_set_s(c, d, (float)x);
}

static void other_op(C *c, uint32_t a, uint32_t w, bool dbl) {
  if (!bit(w, 6)) {  // VMOV immediate
    uint64_t v = expand_imm(bits(w, 19, 16) << 4 | (w & 15), dbl);
    if (dbl) cpu_set_d_bits(c, d_d(w), v);
    else cpu_set_s_bits(c, s_d(w), (uint32_t)v);
    return;
  }
  uint32_t opc2 = bits(w, 19, 16);
  bool b7 = bit(w, 7);
  uint32_t m = dbl ? d_m(w) : s_m(w);
  switch (opc2) {
    case 0:
    case 1: {  // VMOV, VABS, VNEG: bit operations; VSQRT
      if (opc2 == 1 && b7) {
        if (dbl) cpu_set_d(c, d_d(w), std::sqrt(cpu_d(c, m)));
        else cpu_set_s(c, s_d(w), std::sqrt(cpu_s(c, m)));
        return;
      }
      uint64_t v = dbl ? cpu_d_bits(c, m) : cpu_s_bits(c, m);
      uint64_t sign = dbl ? 1ull << 63 : 1ull << 31;
      if (opc2 == 0 && b7) v &= ~sign;
      else if (opc2 == 1) v ^= sign;
      if (dbl) cpu_set_d_bits(c, d_d(w), v);
      else cpu_set_s_bits(c, s_d(w), (uint32_t)v);
      return;
    }
    case 2:
    case 3: {
      if (dbl) bad(a, w, "vcvt half double");
      uint32_t src = cpu_s_bits(c, s_m(w)), dst = s_d(w);
      if (opc2 == 2) {
        cpu_set_s(c, dst, h2f((uint16_t)(b7 ? src >> 16 : src)));
      } else {
        uint32_t h = f2h(bits_f(src)), old = cpu_s_bits(c, dst);
        cpu_set_s_bits(c, dst, b7 ? (old & 0xFFFF) | h << 16 : (old & 0xFFFF0000u) | h);
      }
      return;
    }
    case 4:
    case 5: {  // VCMP, VCMPE; the exception variant raises nothing here
      double x = value_of(c, dbl, dbl ? d_d(w) : s_d(w));
      double y = opc2 == 5 ? 0.0 : value_of(c, dbl, m);
      set_nzcv(c, compare(x, y));
      return;
    }
    case 6:
    case 7: {
      if (opc2 == 7 && b7) {  // VCVT between single and double precision
        if (dbl) cpu_set_s(c, s_d(w), (float)cpu_d(c, m));
        else cpu_set_d(c, d_d(w), (double)cpu_s(c, m));
        return;
      }
      double v = value_of(c, dbl, m);
      v = (opc2 == 6 && b7) ? std::trunc(v) : vfp_round_mode(c, v);  // VRINTZ; VRINTR, VRINTX
      put(c, dbl, w, v, (float)v);
      return;
    }
    case 8: {  // VCVT from a 32-bit integer
      uint32_t raw = cpu_s_bits(c, s_m(w));
      double v = b7 ? (double)(int32_t)raw : (double)raw;
      if (dbl) cpu_set_d(c, d_d(w), v);
      else cpu_set_s(c, s_d(w), b7 ? (float)(int32_t)raw : (float)raw);
      return;
    }
    case 10:
    case 11:
    case 14:
    case 15: fixed_point(c, w, dbl); return;
    case 12:
    case 13: to_integer(c, w, dbl, b7, opc2 == 13); return;
    default: bad(a, w, "vfp other");
  }
}

static void data_processing(C *c, uint32_t a, uint32_t w) {
  uint32_t opc = bit(w, 23) << 2 | bits(w, 21, 20);
  bool op = bit(w, 6), dbl = bit(w, 8);
  if (opc == 7) {
    other_op(c, a, w, dbl);
    return;
  }
  bool ok;
  if (dbl) {
    double r = arith<double>(opc, op, cpu_d(c, d_d(w)), cpu_d(c, d_n(w)), cpu_d(c, d_m(w)), &ok);
    if (!ok) bad(a, w, "vfp dp");
    cpu_set_d(c, d_d(w), r);
  } else {
    float r = arith<float>(opc, op, cpu_s(c, s_d(w)), cpu_s(c, s_n(w)), cpu_s(c, s_m(w)), &ok);
    if (!ok) bad(a, w, "vfp dp");
    cpu_set_s(c, s_d(w), r);
  }
}

// ---- ARMv8 additions (unconditional space) ----

static double round_by(uint32_t mode, double v) {
  switch (mode) {
    case 0: return std::round(v);      // to nearest, ties away from zero
    case 1: return std::nearbyint(v);  // to nearest even (the host's default mode)
    case 2: return std::ceil(v);
    default: return std::floor(v);
  }
}

static double max_min_nm(double n, double m, bool min) {
  if (n == m) return (std::signbit(n) == min) ? n : m;  // +0 is the larger zero
  return (n > m) != min ? n : m;
}

static void v8(C *c, uint32_t a, uint32_t w) {
  bool dbl = bit(w, 8);
  uint32_t n = dbl ? d_n(w) : s_n(w), m = dbl ? d_m(w) : s_m(w);
  if (!bit(w, 23)) {  // VSEL
    bool take_n;
    switch (bits(w, 21, 20)) {
      case 0: take_n = c->z; break;
      case 1: take_n = c->v; break;
      case 2: take_n = c->n == c->v; break;
      default: take_n = !c->z && c->n == c->v; break;
    }
    uint32_t src = take_n ? n : m;
    if (dbl) cpu_set_d_bits(c, d_d(w), cpu_d_bits(c, src));
    else cpu_set_s_bits(c, s_d(w), cpu_s_bits(c, src));
    return;
  }
  if (bits(w, 21, 20) == 0) {  // VMAXNM, VMINNM: a NaN operand gives the other one, bits unchanged
    bool min = bit(w, 6);
    if (dbl) {
      double x = cpu_d(c, n), y = cpu_d(c, m);
      if (std::isnan(x)) cpu_set_d_bits(c, d_d(w), cpu_d_bits(c, m));
      else if (std::isnan(y)) cpu_set_d_bits(c, d_d(w), cpu_d_bits(c, n));
      else cpu_set_d(c, d_d(w), max_min_nm(x, y, min));
    } else {
      float x = cpu_s(c, n), y = cpu_s(c, m);
      if (std::isnan(x)) cpu_set_s_bits(c, s_d(w), cpu_s_bits(c, m));
      else if (std::isnan(y)) cpu_set_s_bits(c, s_d(w), cpu_s_bits(c, n));
      else cpu_set_s(c, s_d(w), (float)max_min_nm(x, y, min));
    }
    return;
  }
  uint32_t sel = bits(w, 21, 18), mode = bits(w, 17, 16);
  if (sel == 14 && bits(w, 7, 6) == 1) {  // VRINTA, VRINTN, VRINTP, VRINTM
    double v = round_by(mode, value_of(c, dbl, m));
    put(c, dbl, w, v, (float)v);
    return;
  }
  if (sel == 15 && bit(w, 6)) {  // VCVTA, VCVTN, VCVTP, VCVTM
    double v = round_by(mode, value_of(c, dbl, m));
    cpu_set_s_bits(c, s_d(w), bit(w, 7) ? vfp_sat_s32(v) : vfp_sat_u32(v));
    return;
  }
  bad(a, w, "vfp v8");
}

// ---- Entry ----

void vfp(C *ctx, uint32_t address, uint32_t word) {
  if ((word >> 28) == 15) {
    v8(ctx, address, word);
    return;
  }
  if (bits(word, 27, 25) == 6) {
    if (bits(word, 24, 21) == 2) move_two(ctx, address, word);
    else load_store(ctx, address, word);
    return;
  }
  if (bit(word, 4)) core_transfer(ctx, address, word);
  else data_processing(ctx, address, word);
}
