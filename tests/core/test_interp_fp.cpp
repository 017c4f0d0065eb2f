// The interpreter's floating-point and vector unit beside the qemu comparison: the results this system
// defines itself, the exact stop line of every unsupported form, the half-precision conversions against
// the host's F16C instructions over every input, AES against FIPS-197, and the host's MXCSR left alone.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <functional>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "core/interp.h"
#include "core/interp_internal.h"
#include "core/interp_vfp.h"
#include "os/kernel/kernel_fixture.h"
#include "support/child.h"

namespace {

// The instruction words under test reach the interpreter as arguments, so this is the address they
// are said to run at, not a place they are stored.
const uint32_t AT = 0x500000;

uint32_t fb(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
float bf(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }
uint32_t mxcsr_control() { return _mm_getcsr() & ~0x3Fu; }  // without the sticky status flags

// The initialiser of the function-local static runs once per process, so the 64 KB at AT are
// committed by the first caller and left alone by later ones, while kernel_boot is called each
// time.
void boot() {
  kernel_boot();
  static bool committed = [] { plat_commit(g_guest_base + AT, 0x10000); return true; }();
  (void)committed;
}

// One row is a short program on one register state: setup fills a zeroed context, the words run in
// order, and check reads what they leave. A register that setup does not touch therefore starts at
// 0, and so does the FPSCR.
struct own_row {
  const char *what;
  std::vector<uint32_t> words;
  std::function<void(guest_cpu &)> setup;
  std::function<void(const guest_cpu &)> check;
};

TEST(InterpFpOwnResults, Table) {
  boot();
  const uint32_t csr = mxcsr_control();
  // Two rows traced: in the rounding row, 1.0 + 2^-30 would become the next float above 1.0 if
  // mode 1 (toward plus infinity) were honoured, so 1.0 proves nearest rounding. In the vshl.u8
  // row the signed shift counts from the low byte up are -128, 0, 1, -1, -8, -7, 7 and 8, which
  // turn 0xFF into 00, FF, FE, 7F, 00, 01, 80 and 00.
  const own_row rows[] = {
      {"vrecpe.f32 is the exact reciprocal", {0xF3BB0501},
       [](guest_cpu &c) { cpu_set_s(&c, 2, 4.0f); cpu_set_s(&c, 3, 3.0f); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s(&c, 0), 0.25f); EXPECT_EQ(cpu_s(&c, 1), 1.0f / 3.0f); }},
      {"vrsqrte.f32 is the exact reciprocal square root", {0xF3BB0581},
       [](guest_cpu &c) { cpu_set_s(&c, 2, 4.0f); cpu_set_s(&c, 3, 0.25f); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s(&c, 0), 0.5f); EXPECT_EQ(cpu_s(&c, 1), 2.0f); }},
      {"vrecps of infinity and zero is 2.0", {0xF2010F12},
       [](guest_cpu &c) { cpu_set_s(&c, 2, INFINITY); cpu_set_s(&c, 4, 0.0f); cpu_set_s(&c, 3, 1.0f); cpu_set_s(&c, 5, 0.5f); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s(&c, 0), 2.0f); EXPECT_EQ(cpu_s(&c, 1), 1.5f); }},
      {"vrsqrts of zero and minus infinity (and of a subnormal and infinity) is 1.5", {0xF2210F12},
       [](guest_cpu &c) {
         // The operands are d1 (s2, s3) and d2 (s4, s5), one pair per lane. The step is (3 - a*b)
         // / 2 with zero times infinity counted as zero, hence 1.5. The negative subnormal
         // 0x80000001 must count as a zero to reach the same answer.
         cpu_set_s(&c, 2, 0.0f); cpu_set_s(&c, 4, -INFINITY); cpu_set_s_bits(&c, 3, 0x80000001); cpu_set_s(&c, 5, INFINITY);
       },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s(&c, 0), 1.5f); EXPECT_EQ(cpu_s(&c, 1), 1.5f); }},
      {"vmaxnm of a signalling NaN and 2.0 is 2.0", {0xFE800A81},
       [](guest_cpu &c) { cpu_set_s_bits(&c, 1, 0x7F800001); cpu_set_s(&c, 2, 2.0f); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s(&c, 0), 2.0f); }},
      {"vcvtb.f32.f16 keeps a signalling NaN signalling", {0xEEB20A60},
       [](guest_cpu &c) { cpu_set_s_bits(&c, 1, 0xABCD7C01); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s_bits(&c, 0), 0x7F802000u); }},
      {"arithmetic ignores the FPSCR rounding mode", {0xEE300A81},
       [](guest_cpu &c) { c.fpscr = 1u << 22; cpu_set_s(&c, 1, 1.0f); cpu_set_s(&c, 2, std::ldexp(1.0f, -30)); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s(&c, 0), 1.0f); EXPECT_EQ(c.fpscr, 1u << 22); }},
      {"vmrs reads FPSCR whatever register it names", {0xEEF80A10},
       [](guest_cpu &c) { c.fpscr = 0x03C00000; },
       [](const guest_cpu &c) { EXPECT_EQ(c.r[0], 0x03C00000u); }},
      {"vmsr stores the whole word, and vmrs returns it", {0xEEE80A10, 0xEEF11A10},
       [](guest_cpu &c) { c.r[0] = 0xFFFFFFFF; },
       [](const guest_cpu &c) { EXPECT_EQ(c.fpscr, 0xFFFFFFFFu); EXPECT_EQ(c.r[1], 0xFFFFFFFFu); }},
      {"vcmp with NaN keeps the low 28 bits; vmrs APSR_nzcv copies 0011", {0xEEB40A60, 0xEEF1FA10},
       [](guest_cpu &c) { c.fpscr = 0x0ABCDEF0; cpu_set_s(&c, 0, 1.0f); cpu_set_s_bits(&c, 1, 0x7FC00000); c.n = c.z = 1; },
       [](const guest_cpu &c) {
         // An unordered compare sets C and V, so the top nibble goes from 0 to 3 and the other 28
         // bits stay as they were. N and Z start at 1 in setup, so that the copy to the APSR is
         // seen to clear them.
         EXPECT_EQ(c.fpscr, 0x3ABCDEF0u);
         EXPECT_EQ(c.n, 0u); EXPECT_EQ(c.z, 0u); EXPECT_EQ(c.c, 1u); EXPECT_EQ(c.v, 1u);
       }},
      {"vcvtr rounds toward zero in mode 3", {0xEEBD0A60},
       [](guest_cpu &c) { c.fpscr = 3u << 22; cpu_set_s(&c, 1, -3.5f); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s_bits(&c, 0), (uint32_t)-3); }},
      {"vcvtr rounds toward minus infinity in mode 2", {0xEEBD0A60},
       [](guest_cpu &c) { c.fpscr = 2u << 22; cpu_set_s(&c, 1, -3.5f); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s_bits(&c, 0), (uint32_t)-4); }},
      {"vrintx rounds toward plus infinity in mode 1", {0xEEB70A60},
       [](guest_cpu &c) { c.fpscr = 1u << 22; cpu_set_s(&c, 1, 2.25f); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_s(&c, 0), 3.0f); }},
      {"vshl.u8 by a register shift of 8 or more gives 0", {0xF3020401},
       [](guest_cpu &c) { cpu_set_d_bits(&c, 1, 0xFFFFFFFFFFFFFFFFull); cpu_set_d_bits(&c, 2, 0x0807F9F8FF010080ull); },
       [](const guest_cpu &c) { EXPECT_EQ(cpu_d_bits(&c, 0), 0x008001007FFEFF00ull); }},
  };
  for (const own_row &r : rows) {
    SCOPED_TRACE(r.what);
    guest_cpu ctx;
    memset(&ctx, 0, sizeof ctx);
    r.setup(ctx);
    uint32_t a = AT;
    for (uint32_t w : r.words) {
      int call = 0;
      // The word goes straight to the executor, with no fetch from guest memory, and the address
      // advances by 4 as it would for consecutive instructions.
      interp_exec_op(&ctx, a, w, &call);
      a += 4;
    }
    r.check(ctx);
  }
  EXPECT_EQ(mxcsr_control(), csr) << "the host's floating-point mode changed";
}

// ---- Unsupported forms: each ends the process with its exact line ----

struct stop_row {
  uint32_t word;
  const char *text;
};

// Several rows share one text, so the word printed in the line is what ties a stop to its row. The
// last entry is 0xF2880510 with bit 24 set, that is 0xF3880510.
const stop_row stop_rows[] = {
    {0xEE200A10, "vmov32"},       {0xEEC00B30, "vdup size"},      {0xEE000B50, "vmov scalar"},
    {0xEE800A40, "vfp dp"},       {0xEEB20B40, "vcvt half double"}, {0xEEB90A40, "vfp other"},
    {0xFE900A00, "vfp v8"},       {0xF2000200, "neon 3same"},     {0xF2300010, "vqadd 64"},
    {0xF2200E00, "vc float"},     {0xF2100D00, "f16"},            {0xF2800F30, "vmov f64 imm"},
    {0xF2800000, "neon 3diff"},   {0xF2900B40, "neon scalar"},    {0xF3B20000, "neon 2misc"},
    {0xF2880210, "neon shift"},   {0xF3B00C00, "vdup scalar size"}, {0xF3B00F00, "neon dp"},
    {0xF4200B00, "neon ldst type"}, {0xF4800C00, "vst all lanes"},
    {0xF2020410, "neon 3same"},   // VQSHL
    {0xF3200910, "neon 3same"},   // VMUL.P8
    {0xF2880510 | 1u << 24, "neon shift"},  // VSLI
};

TEST(InterpFpStops, EachUnsupportedFormEndsWithItsLine) {
  boot();
  for (const stop_row &r : stop_rows) {
    // A stop ends the process, so each row gets its own child. If the word were executed after
    // all, the child would return 0 and both expectations below would fail.
    child_result res = run_child([&] {
      guest_cpu ctx;
      memset(&ctx, 0, sizeof ctx);
      int call;
      g_ip_pc = 0x10000;
      interp_exec(&ctx, 0x10000, r.word, &call);
      return 0;
    });
    char line[128];
    snprintf(line, sizeof line, "FATAL: interp: unsupported %s (%08x at 00010000)", r.text, r.word);
    EXPECT_TRUE(res.has_line(line)) << line << ":\n" << res.output;
    EXPECT_EQ(res.exit_code, 20) << std::hex << r.word;
  }
}

// ---- Half precision against the host's F16C instructions ----

__attribute__((target("f16c,avx"))) uint32_t f16c_mismatches(uint64_t first, uint64_t end, uint32_t *example) {
  // Counts the inputs in [first, end) where f2h and the host differ, and stores the first of them
  // in *example, which stays untouched when there is none. The length of the range must be a
  // multiple of 8, and the caller must have checked for F16C and AVX, since the function is
  // compiled to use them.
  uint32_t bad = 0;
  alignas(32) float in[8];
  alignas(16) uint16_t out[8];
  // The counter has 64 bits because the last range ends at 2^32, which a 32-bit counter could
  // never reach.
  for (uint64_t x = first; x < end; x += 8) {
    for (int k = 0; k < 8; k++) in[k] = bf((uint32_t)(x + (uint64_t)k));
    // The rounding mode is given in the instruction itself, so the comparison does not depend on
    // the mode set in the host's MXCSR.
    _mm_store_si128((__m128i *)out, _mm256_cvtps_ph(_mm256_load_ps(in), _MM_FROUND_TO_NEAREST_INT));
    for (int k = 0; k < 8; k++)
      if (f2h(in[k]) != out[k]) {
        if (!bad) *example = (uint32_t)(x + (uint64_t)k);
        bad++;
      }
  }
  return bad;
}

TEST(InterpFpHalf, SingleToHalfMatchesF16cOnEveryInput) {
  if (!__builtin_cpu_supports("f16c") || !__builtin_cpu_supports("avx")) GTEST_SKIP() << "no F16C on this host";
  const int nthreads = 8;
  std::vector<std::thread> threads;
  uint32_t bad[nthreads] = {}, example[nthreads] = {};
  for (int t = 0; t < nthreads; t++)
    threads.emplace_back([&, t] {
      // Each of the 8 threads takes 2^29 inputs, and the last range ends exactly at 2^32. A thread
      // writes its own slots of bad and example, which are read after the joins, so no lock is
      // needed.
      uint64_t span = (1ull << 32) / nthreads;
      bad[t] = f16c_mismatches(span * (uint64_t)t, span * (uint64_t)(t + 1), &example[t]);
    });
  for (auto &t : threads) t.join();
  for (int t = 0; t < nthreads; t++) EXPECT_EQ(bad[t], 0u) << "first at " << std::hex << example[t];
}

__attribute__((target("f16c"))) float f16c_to_single(uint16_t h) { return _cvtsh_ss(h); }

TEST(InterpFpHalf, HalfToSingleOnEveryInput) {
  for (uint32_t h = 0; h < 65536; h++) {
    uint32_t got = fb(h2f((uint16_t)h));
    bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
    uint32_t want;
    // The wanted NaN is built by hand because the host's instruction would make a signalling one
    // quiet. For example 0x7C01 must give 0x7F802000, with the payload moved up by 13 bits and the
    // quiet bit still clear. On a host without F16C the other inputs are checked by the round trip
    // alone.
    if (nan) want = (h & 0x8000) << 16 | 0x7F800000u | (h & 0x3FF) << 13;  // signalling stays signalling
    else if (__builtin_cpu_supports("f16c")) want = fb(f16c_to_single((uint16_t)h));
    else want = got;
    ASSERT_EQ(got, want) << std::hex << h;
    // NaNs are left out of the round trip because f2h sets the quiet bit: 0x7C01 would come back
    // as 0x7E01.
    if (!nan) {
      ASSERT_EQ(f2h(bf(got)), h) << std::hex << h;
    }
  }
}

TEST(InterpFpHalf, EdgeRows) {
  // 65520 lies halfway between 65504, the largest finite half, and 65536, and the tie rounds up to
  // infinity.
  EXPECT_EQ(f2h(65520.0f), 0x7C00);
  EXPECT_EQ(f2h(1.0f), 0x3C00);
  EXPECT_EQ(f2h(-0.0f), 0x8000);
  EXPECT_EQ(f2h(bf(0x7F800001)), 0x7E00);  // signalling becomes quiet
  EXPECT_EQ(f2h(std::ldexp(1.0f, -25)), 0);  // a tie goes to the even zero
  // The smallest half subnormal is 2^-24. This input is three quarters of it and rounds up, while
  // 2^-25 in the row above is exactly half.
  EXPECT_EQ(f2h(std::ldexp(1.5f, -25)), 1);
}

// ---- AES against FIPS-197 (appendix C.1), through the interpreter's instructions ----

uint8_t gmul(uint8_t a, uint8_t b) {
  // Multiplies in the AES field: a is doubled each round and added to p by XOR where b has a bit
  // set. A bit shifted out at the top is folded back with 0x1B, so 0x80 times 2 is 0x1B.
  uint8_t p = 0;
  for (int i = 0; i < 8; i++, b >>= 1) {
    if (b & 1) p ^= a;
    a = (uint8_t)(a << 1 ^ (a & 0x80 ? 0x1B : 0));
  }
  return p;
}
uint8_t sbox(uint8_t x) {
  uint8_t inv = x;  // x^254
  // Each pass squares and multiplies by x, taking the exponent through 3, 7, 15, 31, 63 and 127.
  // The squaring after the loop makes it 254, which is the inverse in this field.
  for (int i = 0; i < 6; i++) inv = gmul(gmul(inv, inv), x);
  inv = gmul(inv, inv);
  if (!x) inv = 0;
  uint8_t s = inv;
  // The affine step XORs the inverse with its left rotations by 1 to 4 bits; the constant 0x63
  // follows, so sbox(0) is 0x63.
  for (int r = 1; r <= 4; r++) s ^= (uint8_t)(inv << r | inv >> (8 - r));
  return s ^ 0x63;
}

struct block {
  uint8_t b[16];
};

// Runs one AES instruction on a fresh context, with the state in q0 and the key in q1, and returns
// q0. The AESMC and AESIMC words used here read and write q0, so their callers pass a zero block
// as the key.
block aes_step(uint32_t word, const block &state, const block &key) {
  guest_cpu ctx;
  memset(&ctx, 0, sizeof ctx);
  cpu_set_q(&ctx, 0, state.b);
  cpu_set_q(&ctx, 1, key.b);
  int call;
  interp_exec_op(&ctx, AT, word, &call);
  block out;
  cpu_q(&ctx, 0, out.b);
  return out;
}

TEST(InterpFpAes, Fips197Vector) {
  boot();
  const uint32_t AESE = 0xF3B00302, AESD = 0xF3B00342, AESMC = 0xF3B00380, AESIMC = 0xF3B003C0;
  block rk[11];
  uint8_t w[176];
  for (int i = 0; i < 16; i++) w[i] = (uint8_t)i;
  uint8_t rcon = 1;
  // Key expansion over 44 words of 4 bytes, which make 11 round keys. Every fourth word is
  // rotated, substituted and XORed with rcon first; t0 keeps the first byte because t[0] is
  // overwritten before t[3] needs it.
  for (int i = 16; i < 176; i += 4) {
    uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
    if (i % 16 == 0) {
      uint8_t t0 = t[0];
      t[0] = sbox(t[1]) ^ rcon; t[1] = sbox(t[2]); t[2] = sbox(t[3]); t[3] = sbox(t0);
      rcon = gmul(rcon, 2);
    }
    for (int k = 0; k < 4; k++) w[i + k] = w[i - 16 + k] ^ t[k];
  }
  for (int r = 0; r < 11; r++) memcpy(rk[r].b, w + 16 * r, 16);
  block pt, zero{}, want = {{0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a}};
  for (int i = 0; i < 16; i++) pt.b[i] = (uint8_t)(i * 0x11);
  block s = pt;
  // AESE adds the round key before it substitutes and shifts, so round r uses rk[r] from 0 on. The
  // last AESE has no AESMC after it, and rk[10] is left to be XORed by hand.
  for (int r = 0; r < 9; r++) s = aes_step(AESMC, aes_step(AESE, s, rk[r]), zero);
  s = aes_step(AESE, s, rk[9]);
  for (int i = 0; i < 16; i++) s.b[i] ^= rk[10].b[i];
  EXPECT_EQ(0, memcmp(s.b, want.b, 16));
  // The inverse cipher with the round keys through InvMixColumns.
  s = aes_step(AESD, s, rk[10]);
  // AESIMC is linear, so applying it to the state and to the round key separately equals applying
  // it to their XOR. That lets AESD, which adds its key first, undo the rounds in this order.
  for (int r = 9; r >= 1; r--) s = aes_step(AESD, aes_step(AESIMC, s, zero), aes_step(AESIMC, rk[r], zero));
  for (int i = 0; i < 16; i++) s.b[i] ^= rk[0].b[i];
  EXPECT_EQ(0, memcmp(s.b, pt.b, 16));
}

// ---- Random words of the floating-point and vector spaces ----

// Every word either runs or stops with its unsupported line; none may end the process with a host
// signal. A child runs the words in turn; after a stop the next child starts at the following word.
TEST(InterpFpFuzz, RandomWordsRunOrStopWithTheirLine) {
  boot();
  const uint32_t SCR = 0x580000;
  // Registers all start at SCR, so committing 64 KB on either side lets accesses with negative
  // offsets land in memory too.
  plat_commit(g_guest_base + SCR - 0x10000, 0x20000);
  std::mt19937 rng(0x5EED);
  std::vector<uint32_t> words;
  for (int i = 0; i < 2000; i++) {
    uint32_t r = rng();
    // The fixed bits pick the instruction space and the masks keep random bits from leaving it.
    // Bit 20 stays clear for loads and stores, and the VFP case gets 0xEC, 0xED or 0xEE as its top
    // byte.
    switch (i % 4) {
      case 0: words.push_back(0xF2000000u | (r & 0x01FFFFFFu)); break;              // data processing
      case 1: words.push_back(0xF4000000u | (r & 0x00EFFFFFu)); break;              // loads and stores
      case 2: words.push_back(0xEC000A00u | (rng() % 3) << 24 | (r & 0x00FFF1FFu)); break;  // VFP, coprocessors 10/11
      default: words.push_back(0xFE000A00u | (r & 0x00FFF1EFu)); break;             // ARMv8 VFP forms
    }
  }
  // The page is shared so that the parent can read which word a child had reached when it ended.
  size_t *progress = (size_t *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(progress, MAP_FAILED);
  size_t start = 0;
  int children = 0;
  // Each stop moves start past at least one word, so 2000 children are enough for the 2000 words.
  while (start < words.size() && children < 2000) {
    children++;
    child_result res = run_child([&] {
      for (size_t i = start; i < words.size(); i++) {
        *progress = i;
        guest_cpu ctx;
        memset(&ctx, 0, sizeof ctx);
        for (int r = 0; r < 16; r++) ctx.r[r] = SCR;
        for (int b = 0; b < 256; b++) ctx.vfp[b] = (uint8_t)(b * 37 + i);
        int call;
        g_ip_pc = SCR;
        interp_exec(&ctx, SCR, words[i], &call);
      }
      return 0;
    });
    if (res.exit_code == 0) break;
    size_t at = *progress;
    char tail[64];
    snprintf(tail, sizeof tail, "(%08x at %08x)", words[at], SCR);
    // The form's name cannot be predicted for a random word, so the line is matched by its
    // beginning and by its word and address.
    ASSERT_TRUE(res.exit_code == 20 && res.has_line("FATAL: interp: unsupported ") && res.has_line(tail))
        << std::hex << words[at] << " ended the process: signal " << std::dec << res.signal << "\n" << res.output;
    start = at + 1;
  }
  munmap(progress, 4096);
}

// ---- The host's floating-point mode on a guest thread ----

TEST(InterpFpHost, MxcsrAtItsDefaultOnAGuestThread) {
  boot();
  std::atomic<uint32_t> before{0}, after{0};
  std::atomic<bool> done{false};
  make_thread([&](guest_cpu *ctx) {
    before = mxcsr_control();
    guest_cpu c;
    memset(&c, 0, sizeof c);
    c.fpscr = 3u << 22 | 1u << 24;  // toward zero and flush-to-zero asked for: neither reaches the host
    cpu_set_s(&c, 1, -3.5f);
    int call;
    interp_exec_op(&c, AT, 0xEEBD0A60, &call);  // vcvtr.s32.f32 s0, s1
    interp_exec_op(&c, AT, 0xEE300A81, &call);  // vadd.f32 s0, s1, s2
    after = mxcsr_control();
    done = true;
    (void)ctx;
  });
  // The wait is bounded, so a guest thread that never finishes fails the test instead of hanging
  // it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done);
  // 0x1F80 is the MXCSR reset value: exceptions masked, rounding to nearest, no flushing of
  // subnormals. It must hold both when the guest thread starts and after the two instructions.
  EXPECT_EQ(before.load(), 0x1F80u);
  EXPECT_EQ(after.load(), 0x1F80u);
}

}  // namespace
