// Host routines for guest instructions that generated code and the interpreter share: the four AES
// instructions on quad registers of the context, and the ARMv6 parallel add/subtract, SEL and USAD8.
#include <cstring>

#include "core/contract.h"  // the AES steps are entries of the generated code
#include "core/interp.h"

// Two independent groups of helpers work on the guest context. The AES half copies 16-byte
// registers out of the register file into local arrays, transforms them and writes the result
// back. An encryption or decryption step is an XOR, a byte permutation and a table lookup, while
// column mixing is a separate step built on multiplication in GF(2^8). The integer half computes
// on plain 32-bit words. Its one link between calls is the context's GE bits, which the plain
// parallel operations set and the byte select reads afterwards.
static const uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

static uint8_t inv_sbox[256];
static bool inv_ready;  // racing builders write identical bytes

// Inverts the forward table on first use. The release store of the flag comes after every entry is
// written, so a thread whose acquire load sees it set also sees the full table.
static void build_inverse() {
  if (__atomic_load_n(&inv_ready, __ATOMIC_ACQUIRE)) return;
  for (int i = 0; i < 256; i++) __atomic_store_n(&inv_sbox[sbox[i]], (uint8_t)i, __ATOMIC_RELAXED);
  __atomic_store_n(&inv_ready, true, __ATOMIC_RELEASE);
}

// Doubles in GF(2^8), folding an overflowing top bit back as 0x1B: 0x57 gives 0xAE, and 0xAE gives
// 0x47.
static inline uint8_t xtime(uint8_t b) { return (uint8_t)((b << 1) ^ ((b & 0x80) ? 0x1B : 0)); }
// Shift-and-XOR multiplication: a doubles for each bit of b. 0x57 times 3 is 0x57 ^ 0xAE = 0xF9.
static uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (; b; b >>= 1, a = xtime(a))
    if (b & 1) r ^= a;
  return r;
}

// d counts doublewords, not quads: d = 2 starts at byte 16.
static void load_q(const guest_cpu *c, uint32_t d, uint8_t out[16]) { memcpy(out, c->vfp + 8 * (d & 31), 16); }
static void store_q(guest_cpu *c, uint32_t d, const uint8_t in[16]) { memcpy(c->vfp + 8 * (d & 31), in, 16); }

static void sub_shift(guest_cpu *ctx, uint32_t d, uint32_t s, bool inverse) {
  uint8_t a[16], b[16], r[16];
  load_q(ctx, d, a);
  load_q(ctx, s, b);
  for (int i = 0; i < 16; i++) a[i] ^= b[i];
  if (inverse) build_inverse();
  for (int c = 0; c < 4; c++)
    for (int row = 0; row < 4; row++) {
      // State bytes are stored column by column. Forward, row 1 of column 3 comes from column 0,
      // byte 1; inverse, row 3 of column 0 comes from column 1, byte 7. Adding 4 keeps the
      // remainder from going negative.
      int from = row + 4 * ((inverse ? c - row + 4 : c + row) % 4);
      r[row + 4 * c] = inverse ? inv_sbox[a[from]] : sbox[a[from]];
    }
  // Written only after both operands were copied, so d and s may name the same register.
  store_q(ctx, d, r);
}

static void mix(guest_cpu *ctx, uint32_t d, uint32_t s, const uint8_t m[4]) {
  uint8_t a[16], r[16];
  load_q(ctx, s, a);
  for (int c = 0; c < 4; c++)
    for (int row = 0; row < 4; row++) {
      uint8_t v = 0;
      // Addition in this field is XOR, so the products need no carry. For row 1 the index runs 3,
      // 0, 1, 2.
      for (int k = 0; k < 4; k++) v ^= gmul(a[4 * c + k], m[(k - row + 4) % 4]);
      r[4 * c + row] = v;
    }
  store_q(ctx, d, r);
}

extern "C" void neon_aese(guest_cpu *ctx, uint32_t d, uint32_t s) { sub_shift(ctx, d, s, false); }
extern "C" void neon_aesd(guest_cpu *ctx, uint32_t d, uint32_t s) { sub_shift(ctx, d, s, true); }
// Row r of the matrix is the first row rotated right by r: {02 03 01 01} and {0E 0B 0D 09}.
extern "C" void neon_aesmc(guest_cpu *ctx, uint32_t d, uint32_t s) {
  static const uint8_t m[4] = {2, 3, 1, 1};
  mix(ctx, d, s, m);
}
extern "C" void neon_aesimc(guest_cpu *ctx, uint32_t d, uint32_t s) {
  static const uint8_t m[4] = {0x0E, 0x0B, 0x0D, 0x09};
  mix(ctx, d, s, m);
}

// op holds the prefix in bits 5..3 and the form in bits 2..0: 0x0C is prefix 1, form 4, a signed
// plain ADD8. Lanes are widened to 32 bits, so r is exact before wrapping, clamping or halving.
uint32_t rt_parallel(guest_cpu *ctx, uint32_t op, uint32_t rn, uint32_t rm) {
  uint32_t prefix = (op >> 3) & 7, form = op & 7;
  bool is_signed = prefix < 4;
  uint32_t kind = prefix & 3;  // 1 plain (sets GE), 2 saturating, 3 halving
  bool bytes = form >= 4;
  int lanes = bytes ? 4 : 2, width = bytes ? 8 : 16;
  uint32_t lane_mask = (1u << width) - 1;
  auto lane = [&](uint32_t v, int i) -> int32_t {
    uint32_t x = (v >> (i * width)) & lane_mask;
    if (!is_signed) return (int32_t)x;
    return bytes ? (int32_t)(int8_t)x : (int32_t)(int16_t)x;
  };
  uint32_t result = 0, ge = 0;
  for (int i = 0; i < lanes; i++) {
    int32_t a = lane(rn, i), r;
    bool add;
    switch (form) {
      case 0: add = true; r = a + lane(rm, i); break;                     // ADD16
      // The exchanging forms cross the halves of rm. add records which operation this lane did,
      // because the unsigned GE test differs between the two.
      case 1: add = i == 1; r = i ? a + lane(rm, 0) : a - lane(rm, 1); break;  // ASX
      case 2: add = i == 0; r = i ? a - lane(rm, 0) : a + lane(rm, 1); break;  // SAX
      case 3: add = false; r = a - lane(rm, i); break;                    // SUB16
      case 4: add = true; r = a + lane(rm, i); break;                     // ADD8
      default: add = false; r = a - lane(rm, i); break;                   // SUB8
    }
    // Unsigned addition sets GE on carry out (0xFF + 0x01 = 0x100), subtraction when there is no
    // borrow. Signed lanes test the unwrapped result, so 0x7F + 1 sets GE although the lane holds
    // 0x80.
    bool cond = is_signed ? r >= 0 : add ? r >= (int32_t)(1u << width) : r >= 0;
    int32_t out = r;
    if (kind == 2) {
      int32_t lo = is_signed ? -(1 << (width - 1)) : 0, hi = is_signed ? (1 << (width - 1)) - 1 : (int32_t)lane_mask;
      out = r < lo ? lo : r > hi ? hi : r;
    } else if (kind == 3) {
      // The shift uses the full result, keeping the carry: 255 + 255 halves to 255.
      out = r >> 1;
    }
    result |= ((uint32_t)out & lane_mask) << (i * width);
    // A halfword lane owns two GE bits; lane 1 sets 0xC.
    if (cond) ge |= bytes ? 1u << i : 3u << (2 * i);
  }
  // Saturating and halving forms leave the earlier GE bits intact.
  if (kind == 1) ctx->ge = ge;
  return result;
}

// With GE = 0x3 the low two bytes come from rn and the high two from rm.
uint32_t rt_sel(guest_cpu *ctx, uint32_t rn, uint32_t rm) {
  uint32_t r = 0;
  for (int i = 0; i < 4; i++) r |= (((ctx->ge >> i) & 1) ? rn : rm) & (0xFFu << (8 * i));
  return r;
}

// The sum is at most 4 * 255 = 1020, so it can't overflow.
uint32_t rt_usad8(uint32_t a, uint32_t b) {
  uint32_t s = 0;
  for (int i = 0; i < 32; i += 8) {
    int d = (int)((a >> i) & 0xFF) - (int)((b >> i) & 0xFF);
    s += (uint32_t)(d < 0 ? -d : d);
  }
  return s;
}
