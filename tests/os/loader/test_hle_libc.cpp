// The runtime-library replacements, called through the replacement table by their guest symbol names:
// the division rules at zero and overflow, host arithmetic and libc as the oracle elsewhere, the EABI
// argument orders, and the copy watch.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "os/loader/hle_libc.h"
#include "os/loader/loader_deps.h"
#include "shell/plat.h"
#include "support/child.h"

namespace {

// guest() commits twice BUF_SIZE from BUF: the first half holds test data, and the second begins
// where call() puts the stack pointer, so stack arguments can be placed there.
enum : uint32_t { BUF = 0x5000000, BUF_SIZE = 0x10000 };

uint8_t *guest(uint32_t address) {
  static bool ok = [] {
    // Reserving 4 GiB gives every 32-bit guest address a place in the window, but only 0x5000000
    // to 0x501FFFF is committed here. The static keeps this to one attempt per process.
    bool r = plat_reserve_guest(g_guest_base, 1ull << 32);
    if (r) plat_commit(g_guest_base + BUF, 2 * BUF_SIZE);
    return r;
  }();
  EXPECT_TRUE(ok);
  return g_guest_base + address;
}

// Calls the replacement registered for a guest symbol, as a bound import would.
guest_cpu call(const char *symbol, std::initializer_list<uint32_t> regs) {
  // Puts up to four arguments in r0 to r3, runs the replacement on this register set and returns
  // the set, so a test can inspect results and untouched registers alike. If the lookup fails, the
  // test is marked failed and the registers come back as they were loaded.
  guest_cpu c{};
  int i = 0;
  for (uint32_t r : regs) c.r[i++] = r;
  for (; i < 4; i++) c.r[i] = 0xDEAD0000 + i;  // registers that are not results keep their value
  c.r[GUEST_SP] = BUF + BUF_SIZE;
  hle_fn fn = hle_lookup_impl(symbol);
  EXPECT_NE(fn, nullptr) << symbol;
  if (fn) fn(&c);
  return c;
}

struct div_row {
  const char *symbol;
  uint32_t in[4];
  uint32_t out[4];
};
// The filler that call() puts in r2 and r3 when given two arguments.
const uint32_t KEEP2 = 0xDEAD0002, KEEP3 = 0xDEAD0003;
// A zero divisor gives quotient and remainder 0, and the lowest signed value divided by -1 gives
// itself with remainder 0. Signed division truncates toward zero, so -7 / 2 is -3 remainder -1.
// The modulo routines return the remainder in the quotient's place as well. 64-bit values have
// their low word first: {0, 1, 3, 0} is 0x100000000 / 3, giving 0x55555555 remainder 1.
const div_row k_div_rows[] = {
    {"__aeabi_uidivmod", {7, 0}, {0, 0, KEEP2, KEEP3}},
    {"__aeabi_uidiv", {7, 0}, {0, 0, KEEP2, KEEP3}},
    {"__udivsi3", {100, 7}, {14, 2, KEEP2, KEEP3}},
    {"__umodsi3", {100, 7}, {2, 2, KEEP2, KEEP3}},
    {"__umodsi3", {100, 0}, {0, 0, KEEP2, KEEP3}},
    {"__aeabi_idiv", {0x80000000, 0xFFFFFFFF}, {0x80000000, 0, KEEP2, KEEP3}},
    {"__aeabi_idivmod", {(uint32_t)-7, 2}, {(uint32_t)-3, (uint32_t)-1, KEEP2, KEEP3}},
    {"__divsi3", {5, 0}, {0, 0, KEEP2, KEEP3}},
    {"__modsi3", {0x80000000, 0xFFFFFFFF}, {0, 0, KEEP2, KEEP3}},
    {"__modsi3", {(uint32_t)-7, 2}, {(uint32_t)-1, (uint32_t)-1, KEEP2, KEEP3}},
    {"__aeabi_ldivmod", {(uint32_t)-7, 0xFFFFFFFF, 2, 0}, {(uint32_t)-3, 0xFFFFFFFF, (uint32_t)-1, 0xFFFFFFFF}},
    {"__aeabi_ldivmod", {0, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0x80000000, 0, 0}},
    {"__divdi3", {9, 9, 0, 0}, {0, 0, 0, 0}},
    {"__moddi3", {0, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 0, 0}},
    {"__aeabi_uldivmod", {1, 1, 0, 0}, {0, 0, 0, 0}},
    {"__udivdi3", {0, 1, 3, 0}, {0x55555555, 0, 1, 0}},
    {"__umoddi3", {0, 1, 3, 0}, {1, 0, 1, 0}},
};

TEST(HleDivision, ZeroDivisorOverflowAndSignRules) {
  for (const div_row &row : k_div_rows) {
    // The expected r2 decides how many arguments are passed, so a 64-bit row must not expect KEEP2
    // as the low word of its remainder.
    bool narrow = row.out[2] == KEEP2;  // 32-bit routines leave r2 and r3 alone
    guest_cpu c = narrow ? call(row.symbol, {row.in[0], row.in[1]}) : call(row.symbol, {row.in[0], row.in[1], row.in[2], row.in[3]});
    for (int i = 0; i < 4; i++) EXPECT_EQ(c.r[i], row.out[i]) << row.symbol << " r" << i;
  }
}

TEST(HleDivision, AgreesWithHostArithmetic) {
  // A fixed seed repeats the same operands in every run, so a failure can be reproduced.
  std::mt19937_64 rng(12345);
  for (int n = 0; n < 20000; n++) {
    // Shifting by 0 to 63 bits yields divisors of very different sizes; unshifted ones would
    // nearly all be huge and leave tiny quotients.
    uint64_t a = rng(), b = rng() >> (rng() % 64);
    if (!b) continue;
    // A nonzero b can still have a zero low half, as 0x100000000 does, and the host must not
    // divide by that.
    uint32_t a32 = (uint32_t)a, b32 = (uint32_t)b ? (uint32_t)b : 1;
    guest_cpu u = call("__aeabi_uidivmod", {a32, b32});
    ASSERT_EQ(u.r[0], a32 / b32);
    ASSERT_EQ(u.r[1], a32 % b32);
    int32_t x = (int32_t)a32, y = (int32_t)b32;
    // This quotient overflows in host arithmetic, which is undefined in C++; the table above
    // covers the case with fixed values.
    if (!(x == INT32_MIN && y == -1)) {
      guest_cpu s = call("__aeabi_idivmod", {a32, b32});
      ASSERT_EQ((int32_t)s.r[0], x / y);
      ASSERT_EQ((int32_t)s.r[1], x % y);
    }
    guest_cpu ul = call("__aeabi_uldivmod", {(uint32_t)a, (uint32_t)(a >> 32), (uint32_t)b, (uint32_t)(b >> 32)});
    ASSERT_EQ(ul.r[0] | (uint64_t)ul.r[1] << 32, a / b);
    ASSERT_EQ(ul.r[2] | (uint64_t)ul.r[3] << 32, a % b);
    // Odd rounds negate the divisor, so the signs of the operands mix.
    int64_t p = (int64_t)a, q = (int64_t)b * ((n & 1) ? -1 : 1);
    guest_cpu sl = call("__aeabi_ldivmod", {(uint32_t)p, (uint32_t)((uint64_t)p >> 32), (uint32_t)q, (uint32_t)((uint64_t)q >> 32)});
    ASSERT_EQ((int64_t)(sl.r[0] | (uint64_t)sl.r[1] << 32), p / q);
    ASSERT_EQ((int64_t)(sl.r[2] | (uint64_t)sl.r[3] << 32), p % q);
  }
}

TEST(HleDivision, Udivmoddi4StoresTheRemainderThroughTheStackArgument) {
  // The slot is the address call() loads into the stack pointer, where the callee finds its fifth
  // argument: the pointer to the remainder.
  uint32_t slot = BUF + BUF_SIZE, rem_at = BUF + 0x100;
  memcpy(guest(slot), &rem_at, 4);
  // The 0xEE pattern makes sure that a remainder which was never stored cannot pass. The expected
  // values are 0x55555558 and 2.
  memset(guest(rem_at), 0xEE, 8);
  guest_cpu c = call("__udivmoddi4", {10, 1, 3, 0});  // 0x10000000A / 3
  uint64_t q = 0x10000000Aull / 3, r = 0x10000000Aull % 3, stored;
  memcpy(&stored, guest(rem_at), 8);
  EXPECT_EQ(c.r[0] | (uint64_t)c.r[1] << 32, q);
  EXPECT_EQ(c.r[2] | (uint64_t)c.r[3] << 32, r);
  EXPECT_EQ(stored, r);
  // Combines a null remainder pointer with a zero divisor; all four result registers must then be
  // 0.
  uint32_t none = 0;
  memcpy(guest(slot), &none, 4);
  c = call("__udivmoddi4", {10, 0, 0, 0});
  EXPECT_EQ(c.r[0] | c.r[1] | c.r[2] | c.r[3], 0u);
}

// ---- Memory and strings against host libc ----
TEST(HleMemory, CopiesFillsAndCompares) {
  std::mt19937 rng(7);
  // ref repeats each operation with host functions. Comparing the whole buffer, not just the
  // target range, also exposes writes outside it.
  uint8_t *g = guest(BUF), ref[BUF_SIZE];
  for (int n = 0; n < 400; n++) {
    for (uint32_t i = 0; i < BUF_SIZE; i++) g[i] = ref[i] = (uint8_t)rng();
    // Both ranges end inside the buffer, and nothing keeps them from overlapping.
    uint32_t size = rng() % 3000, dst = rng() % (BUF_SIZE - size), src = rng() % (BUF_SIZE - size);
    const char *copy = (const char *[]){"memcpy", "__aeabi_memcpy", "__aeabi_memcpy8", "memmove", "__aeabi_memmove4"}[n % 5];
    guest_cpu c = call(copy, {BUF + dst, BUF + src, size});
    memmove(ref + dst, ref + src, size);  // overlapping ranges are copied as memmove does
    ASSERT_EQ(memcmp(g, ref, BUF_SIZE), 0) << copy;
    ASSERT_EQ(c.r[0], BUF + dst);
    uint8_t value = (uint8_t)rng();
    // The extra bit 0x100 checks that only the low byte of the value is used.
    call("memset", {BUF + dst, 0x100u | value, size});
    memset(ref + dst, value, size);
    call("__aeabi_memset4", {BUF + src, size, value});
    memset(ref + src, value, size);
    // No fill value is passed, so r2 holds the 0xDEAD0002 filler; a clear that took its value from
    // there would leave nonzero bytes.
    call("__aeabi_memclr", {BUF + dst, size / 2});
    memset(ref + dst, 0, size / 2);
    ASSERT_EQ(memcmp(g, ref, BUF_SIZE), 0);
    // XOR with 1 to 255 is sure to change the byte. The guest buffer and ref now differ, which is
    // harmless because the next round refills both.
    g[dst + size / 3] ^= (uint8_t)(1 + rng() % 255);
    int host = memcmp(g + dst, g + src, size);
    guest_cpu m = call("memcmp", {BUF + dst, BUF + src, size});
    // The host promises only a sign, while the replacement must return exactly -1, 0 or 1.
    ASSERT_EQ((int32_t)m.r[0], (host > 0) - (host < 0));
  }
}

// Every small size, where copies and fills are done inline, with ranges apart and overlapping both ways.
TEST(HleMemory, SmallCopiesAndFillsAtEverySizeAndOverlap) {
  uint8_t *g = guest(BUF), ref[BUF_SIZE];
  for (uint32_t size = 0; size <= 140; size++)
    for (int shift : {-100, -33, -17, -8, -1, 0, 1, 3, 8, 16, 31, 100}) {
      // 512 bytes are enough: the furthest write starts at 300 and is 140 long. Multiplying by 37
      // makes neighbouring bytes differ, so a copy that is off by one shows up.
      for (uint32_t i = 0; i < 512; i++) g[i] = ref[i] = (uint8_t)(i * 37 + size);
      uint32_t src = 200, dst = (uint32_t)(200 + shift);
      call("memcpy", {BUF + dst, BUF + src, size});
      memmove(ref + dst, ref + src, size);
      ASSERT_EQ(memcmp(g, ref, 512), 0) << "memcpy of " << size << " bytes, shifted " << shift;
      call("memset", {BUF + dst, 0x5A, size});
      memset(ref + dst, 0x5A, size);
      ASSERT_EQ(memcmp(g, ref, 512), 0) << "memset of " << size << " bytes";
    }
}

// Around each size where copies change how they move bytes, with ranges apart, just touching and
// overlapping both ways.
TEST(HleMemory, CopiesAtEachChangeOfMethod) {
  static uint8_t ref[BUF_SIZE];
  uint8_t *g = guest(BUF);
  for (uint32_t size : {64u, 65u, 2111u, 2112u, 4096u, 20001u})
    for (int64_t shift : {-(int64_t)size - 7, -(int64_t)size, (int64_t)-1, (int64_t)1, (int64_t)size, (int64_t)size + 3}) {
      for (uint32_t i = 0; i < BUF_SIZE; i++) g[i] = ref[i] = (uint8_t)(i * 131 + size);
      // Centring the source keeps every shift inside the buffer. For size 20001 the source starts
      // at 22768 and the targets run from 2760 up to 62773, below 65536.
      uint32_t src = 32768 - size / 2, dst = (uint32_t)(src + shift);
      call("memcpy", {BUF + dst, BUF + src, size});
      memmove(ref + dst, ref + src, size);
      ASSERT_EQ(memcmp(g, ref, BUF_SIZE), 0) << "memcpy of " << size << " bytes, shifted " << shift;
    }
}

TEST(HleMemory, EabiMemsetTakesTheSizeBeforeTheValue) {
  uint8_t *g = guest(BUF);
  memset(g, 0, 0x200);
  call("__aeabi_memset", {BUF, 16, 0xAB});
  EXPECT_EQ(g[15], 0xAB);
  EXPECT_EQ(g[16], 0);
  memset(g, 0, 0x200);
  call("memset", {BUF, 16, 0xAB});  // the same registers: 0xAB bytes of 0x10
  EXPECT_EQ(g[0xAA], 0x10);
  EXPECT_EQ(g[0xAB], 0);
}

TEST(HleStrings, AgreeWithLibcAndNormaliseTheSign) {
  struct row {
    const char *a, *b;
    uint32_t limit;
  };
  // The pair with 0xff and 0x01 comes out right only if bytes compare as unsigned. Limit 2 stops
  // before "abd" and "abc" differ; limit 5 sees "short" and "shorter" as equal, and limit 6
  // compares a terminator with 't'.
  const row rows[] = {{"abc", "abd", 3}, {"abd", "abc", 2}, {"", "", 5}, {"a\xff", "a\x01", 9}, {"same", "same", 99},
                      {"short", "shorter", 5}, {"short", "shorter", 6}};
  uint32_t a = BUF, b = BUF + 0x1000;
  for (const row &w : rows) {
    strcpy((char *)guest(a), w.a);
    strcpy((char *)guest(b), w.b);
    int cmp = strcmp(w.a, w.b), ncmp = strncmp(w.a, w.b, w.limit);
    EXPECT_EQ((int32_t)call("strcmp", {a, b}).r[0], (cmp > 0) - (cmp < 0)) << w.a << " " << w.b;
    EXPECT_EQ((int32_t)call("strncmp", {a, b, w.limit}).r[0], (ncmp > 0) - (ncmp < 0)) << w.a << " " << w.b;
    EXPECT_EQ(call("strlen", {a}).r[0], strlen(w.a));
    memset(guest(BUF + 0x2000), 0x55, 64);
    guest_cpu c = call("strcpy", {BUF + 0x2000, b});
    EXPECT_EQ(c.r[0], BUF + 0x2000);
    EXPECT_STREQ((const char *)guest(BUF + 0x2000), w.b);
    // The byte after the terminator must keep its 0x55, so the copy may write no more than strlen
    // + 1 bytes.
    EXPECT_EQ(*guest(BUF + 0x2000 + (uint32_t)strlen(w.b) + 1), 0x55);
  }
  strcpy((char *)guest(a), "abc");
  strcpy((char *)guest(b), "abd");
  EXPECT_EQ(call("memcmp", {a, b, 3}).r[0], 0xFFFFFFFFu);
}

// ---- The copy watch ----
// Run by the test below in a fresh process, because the watch reads its variable once per process.
TEST(HleMemcpyWatchChild, Copy205Times) {
  const char *src = getenv("VORN_TEST_WATCH_SRC");
  // In an ordinary run the variable is unset, so this test does nothing unless the parent test
  // starts it.
  if (!src) GTEST_SKIP() << "run by HleMemcpyWatch";
  // Called for its side effect of setting up guest memory. The register set below leaves the size
  // at 0, so the source address need not be committed.
  guest(BUF);
  guest_cpu c{};
  c.r[0] = BUF;
  c.r[1] = (uint32_t)strtoul(src, nullptr, 16);
  c.r[GUEST_LR] = 0x1234;
  for (int i = 0; i < 205; i++) hle_memcpy(&c);
}

TEST(HleMemcpyWatch, LogsCopiesFromTheWatchedRangeOnly) {
  struct row {
    const char *value;
    uint32_t src;
    bool logged;
  };
  // The end of the range is exclusive: 0x2000 is not logged, nor is 0xFFF just below the start.
  // Text that is not a range logs nothing.
  const row rows[] = {{"1000-2000", 0x1800, true}, {"1000-2000", 0x2000, false}, {"1000-2000", 0xFFF, false},
                      {"garbage", 0x1800, false}, {"", 0x1800, false}};
  for (const row &w : rows) {
    char src[16];
    snprintf(src, sizeof src, "%x", w.src);
    // Runs this same test binary again, filtered down to the child test, with the watch variable
    // set before the process starts.
    child_result r = run_program({"/proc/self/exe", "--gtest_filter=HleMemcpyWatchChild.*"},
                                 {std::string("VORN_MEMCPY_WATCH=") + w.value, std::string("VORN_TEST_WATCH_SRC=") + src});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    char line[96];
    snprintf(line, sizeof line, "[memcpy] %x <- %x size 0 lr 1234\n", BUF, w.src);
    EXPECT_EQ(r.has_line(line), w.logged) << w.value << " " << std::hex << w.src << r.output;
    // The child copies 205 times but 200 lines are expected, so the log has to stop at that cap
    // while the copies go on.
    size_t lines = 0;
    for (size_t at = 0; (at = r.output.find("[memcpy]", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, w.logged ? 200u : 0u);
  }
}

}  // namespace
