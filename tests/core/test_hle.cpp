// Host replacements, host functions at guest addresses, overrides, the host-allocated guest area and
// the host-to-guest index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/dispatch.h"
#include "core/hle.h"
#include "standin_fixture.h"
#include "support/child.h"

static void hle_test_impl_a(guest_cpu *) {}
HLE_IMPL_NAMED("test_impl_a", hle_test_impl_a);
static void hle__ZN4test6mangledEv(guest_cpu *) {}
HLE_IMPL(_ZN4test6mangledEv);

// Lookup needs the whole name, so the prefix "test_impl" finds nothing. VORN_HLE_SKIP works the
// other way, by substring, and is read again on each lookup: "impl_a" hides test_impl_a alone,
// "impl" hides both, and an empty value hides neither.
TEST(Hle, ReplacementTableGathersRecordsOfSeveralObjectFiles) {
  unsetenv("VORN_HLE_SKIP");
  EXPECT_EQ(hle_lookup_impl("test_impl_a"), &hle_test_impl_a);
  EXPECT_NE(hle_lookup_impl("test_impl_b"), nullptr);  // from hle_records_b.cpp
  EXPECT_EQ(hle_lookup_impl("_ZN4test6mangledEv"), &hle__ZN4test6mangledEv);
  EXPECT_EQ(hle_lookup_impl("test_impl"), nullptr);
  EXPECT_EQ(hle_lookup_impl(""), nullptr);
  const struct { const char *skip; bool a, b; } rows[] = {{"", true, true}, {"impl_a", false, true}, {"impl", false, false}};
  for (const auto &row : rows) {
    setenv("VORN_HLE_SKIP", row.skip, 1);
    EXPECT_EQ(hle_lookup_impl("test_impl_a") != nullptr, row.a) << row.skip;
    EXPECT_EQ(hle_lookup_impl("test_impl_b") != nullptr, row.b) << row.skip;
  }
  unsetenv("VORN_HLE_SKIP");
}

static void fn_one(guest_cpu *) {}
static void fn_two(guest_cpu *) {}

// A slot address is HLE_STUB_BASE plus 16 times the slot index, so HLE_STUB_BASE + 0x20 is slot 2.
// Registering a known name returns the existing address and drops the new function.
TEST(Hle, SameNameKeepsItsSlotAndFirstFunction) {
  uint32_t a = hle_register("test:first", fn_one);
  EXPECT_EQ(a & 0xF, 0u);
  EXPECT_EQ(hle_register("test:first", fn_two), a);
  EXPECT_EQ(hle_slot_fn((a - HLE_STUB_BASE) >> 4), &fn_one);
  char buf[32] = "test:buffer";  // a reused buffer: the slot keeps its own copy of the name
  uint32_t b = hle_register(buf, fn_two);
  strcpy(buf, "test:other");
  EXPECT_EQ(hle_register("test:buffer", fn_one), b);
  EXPECT_NE(hle_register(buf, fn_one), b);
}

TEST(Hle, SlotTableFullIsFatalButKnownNamesStillAnswer) {
  child_result r = run_child([] {
    uint32_t first = hle_register("test:full-0", fn_one);
    // Filling starts at hle_count() because slots may already be taken, and the index in the name
    // makes every registration a new one. A known name has to be found before the capacity check,
    // or the next line would stop the process instead of returning the old address.
    for (uint32_t i = hle_count(); i < HLE_MAX_SLOTS; i++) hle_register(("test:fill-" + std::to_string(i)).c_str(), fn_one);
    if (hle_register("test:full-0", fn_two) != first) return 2;
    log_raw("all 8192 in use\n");
    hle_register("test:one-too-many", fn_one);
    return 3;
  });
  EXPECT_EQ(r.exit_code, 20) << r.output;
  EXPECT_TRUE(r.has_line("all 8192 in use\nFATAL: too many HLE stubs\n")) << r.output;
}

TEST(Hle, UnimplementedSlotLogsThreeTimesThenAnswersQuietly) {
  child_result r = run_child([] {
    if (!standin_start()) return 99;
    uint32_t a = hle_register("test_missing_import", nullptr);
    guest_cpu cpu;
    standin_fresh_cpu(&cpu);
    for (int i = 0; i < 4; i++) {
      // The registers are loaded again on each turn because the stub clears r0 and r1. The log
      // prints them in hex, so 10 shows as "a" and the silent fourth call would have shown "d".
      cpu.r[0] = 10 + i, cpu.r[1] = 0x20, cpu.r[2] = 0x30, cpu.r[GUEST_LR] = 0x200008;
      cpu.target = a;
      rt_dispatch(&cpu);
      if (cpu.r[0] || cpu.r[1]) return 1;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::string expected;
  for (const char *r0 : {"a", "b", "c"})
    expected += std::string("[hle] UNIMPLEMENTED test_missing_import (r0=") + r0 + " r1=20 r2=30 lr=200008) -> returning 0\n";
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("r0=d "), std::string::npos) << "the fourth call logs nothing";
}

// Lengths round up to 64 bytes, so 1 byte takes 64 and 100 bytes take 128. Addresses are compared
// with a, since earlier use of the area decides where it starts.
TEST(Hle, AllocatorHandsOutZeroedGranules) {
  ASSERT_TRUE(standin_start());
  uint32_t a = hle_alloc(0);
  EXPECT_EQ(hle_alloc(0), a) << "a zero length leaves the end where it is";
  uint32_t b = hle_alloc(1);
  EXPECT_EQ(b, a);
  EXPECT_EQ(hle_alloc(0), a + 64);
  uint32_t c = hle_alloc(100);
  EXPECT_EQ(c % 64, 0u);
  for (uint32_t i = 0; i < 100; i++) EXPECT_EQ(g_guest_base[c + i], 0);
  EXPECT_EQ(hle_alloc(0), c + 128);
}

// Ranges given back are handed out again (first fit, zeroed), neighbours join, and a range at the end
// moves the end back, so buffers of any size taken and given back in turn never fill the area.
TEST(Hle, RangesGivenBackAreHandedOutAgain) {
  child_result r = run_child([] {
    if (!standin_start()) return 99;
    uint32_t end = hle_alloc(0);
    // With rounding, a takes 128 bytes, b 64 and c 256, which puts the end at c + 256.
    uint32_t a = hle_alloc(100), b = hle_alloc(64), c = hle_alloc(200);
    if (a != end || b != a + 128 || c != b + 64) return 1;
    memset(g_guest_base + a, 0xAB, 100);
    // The length given back is the one asked for, and it is rounded in the same way: 100 frees 128
    // bytes, which the next two requests for 64 use up exactly.
    hle_free(a, 100);
    if (hle_alloc(64) != a) return 2;           // first fit inside the hole
    if (g_guest_base[a] != 0) return 3;         // zeroed again
    if (hle_alloc(64) != a + 64) return 4;      // the rest of the hole
    if (hle_alloc(1) != c + 256) return 5;      // the hole is used up: from the end
    hle_free(c + 256, 1);
    if (hle_alloc(0) != c + 256) return 6;      // the end moved back
    hle_free(b, 64);
    hle_free(a, 64);
    hle_free(a + 64, 64);                       // joins both neighbours
    hle_free(c, 200);                           // joins the hole and reaches the end
    if (hle_alloc(0) != end) return 7;
    uint64_t room = hle_room();
    for (int i = 0; i < 1000; i++) {
      // Sizes run from 1 to 7 MiB and add up to almost 4 GiB over the loop, far more than an area
      // ending at 128 MiB could supply without reuse.
      uint32_t size = 0x100000u * (uint32_t)(1 + i % 7);
      uint32_t p = hle_alloc(size);
      hle_free(p, size);
    }
    if (hle_room() != room || room != 0x8000000u - end) return 8;
    hle_free(0x100, 64);  // never handed out: ignored
    hle_free(end + 0x1000000, 64);
    if (hle_room() != room) return 9;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(Hle, AllocatorEndIsExactAndAHugeLengthIsFatalNotAWrap) {
  const struct { const char *what; uint32_t first; uint32_t second; int code; } rows[] = {
      {"up to the end exactly, then one byte", 0, 1, 20},
      {"a length near 4 GiB", 0xFFFFFFC1u, 0, 20},
  };
  for (const auto &row : rows) {
    child_result r = run_child([&] {
      if (!standin_start()) return 99;
      uint32_t next = hle_alloc(0);
      // A zero in the row stands for all the room that is left, which must still succeed. The
      // other row, 0xFFFFFFC1, rounds up to 2^32, which is 0 in 32 bits; computed that way it
      // would pass as an empty request, so the "done" line must be missing there.
      uint32_t first = row.first ? row.first : 0x8000000 - next;
      if (hle_alloc(first) != next) return 2;
      log_raw("first allocation done\n");
      hle_alloc(row.second);
      return 3;
    });
    EXPECT_EQ(r.exit_code, row.code) << row.what << "\n" << r.output;
    EXPECT_EQ(r.has_line("first allocation done\n"), row.first == 0) << row.what << r.output;
    EXPECT_TRUE(r.has_line("FATAL: HLE heap exhausted\n")) << row.what << "\n" << r.output;
  }
}

TEST(Hle, UnknownGuestSymbolIsFatal) {
  child_result r = run_child([] {
    char name[32] = "_ZN4test7missingEv";
    guest_sym(name);
    return 3;
  });
  EXPECT_EQ(r.exit_code, 20);
  EXPECT_TRUE(r.has_line("FATAL: guest symbol _ZN4test7missingEv not found\n")) << r.output;
}

TEST(Hle, OverrideTableFullIsFatal) {
  child_result r = run_child([] {
    // Addresses 4 apart keep the 1024 entries distinct, and the extra one at 0x2c00000 lies beyond
    // them all.
    for (int i = 0; i < 1024; i++) hle_override(0x2b00000 + 4 * i, fn_one, (uint64_t)i);
    log_raw("1024 overrides\n");
    hle_override(0x2c00000, fn_one, 0);
    return 3;
  });
  EXPECT_EQ(r.exit_code, 20);
  EXPECT_TRUE(r.has_line("1024 overrides\nFATAL: too many overrides\n")) << r.output;
}

// Fake host addresses, 2 MiB apart except two functions 0x80 bytes apart: each is bounded by the next
// one, the last by 1 MiB (no symbol there).
TEST(Hle, HostToGuestIndexBoundaries) {
  child_result r = run_child([] {
    static const uint32_t main_addrs[] = {0x200000, 0x200100, 0x200200};
    static const host_fn main_fns[] = {(host_fn)0x100000000ull, (host_fn)0x100000080ull, (host_fn)0x100200000ull};
    static const uint32_t sdk_addrs[] = {0x2400000};
    static const host_fn sdk_fns[] = {(host_fn)0x100400000ull};
    static const uint32_t nmain = 3, nsdk = 1;
    static const game_tables t = {1, "x", main_addrs, sdk_addrs, main_fns, sdk_fns, &nmain, &nsdk};
    host_fn_index_build(&t);
    // An offset of exactly 0x100000 still belongs to the function and one byte more gives 0, even
    // where the next function is further away: 0x100100081 misses although the next starts at
    // 0x100200000. Offsets are compared for hits alone.
    const struct { uint64_t host; uint32_t guest; uint64_t off; } rows[] = {
        {0xFFFFFFFFull, 0, 0},           {0x100000000ull, 0x200000, 0}, {0x10000007Full, 0x200000, 0x7f},
        {0x100000080ull, 0x200100, 0},   {0x100100080ull, 0x200100, 0x100000}, {0x100100081ull, 0, 0},
        {0x100300000ull, 0x200200, 0x100000}, {0x100300001ull, 0, 0}, {0x100400000ull, 0x2400000, 0},
        {0x100500000ull, 0x2400000, 0x100000}, {0x100500001ull, 0, 0},
    };
    int bad = 0;
    for (const auto &row : rows) {
      uintptr_t off = 99;
      uint32_t g = host_fn_lookup((uintptr_t)row.host, &off);
      if (g != row.guest || (g && off != row.off)) {
        log_raw_printf("%llx: %x+%lx\n", (unsigned long long)row.host, g, (unsigned long)off);
        bad++;
      }
    }
    const char *name = rt_host_fn_name((uintptr_t)0x100000090ull, nullptr);
    if (!name || strcmp(name, "f_200100") != 0) bad++;
    return bad;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}
