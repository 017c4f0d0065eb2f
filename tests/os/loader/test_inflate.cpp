// The host inflate against zlib: streams made by zlib's deflate are decoded by a small driver that parses
// block headers and builds code tables in the game's layout, while the host inflate_fast does the bulk
// work on guest memory in output chunks (so that matches reach into the sliding window too). Adler-32 is
// compared with zlib's, and the check mode with stand-ins for the game's routines.
#include <gtest/gtest.h>

#include <string>

#include "core/hle.h"
#include "inflate_driver.h"
#include "support/child.h"

namespace {

using namespace inflate_driver;

TEST(HostInflate, DecodesWhatZlibCompresses) {
  std::mt19937 rng(2024);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
  for (int n = 0; n < 200; n++) {
    int level = n % 10, wbits = 9 + n % 7, strategy = strategies[(n / 10) % 5], kind = n % 3;
    std::vector<uint8_t> data = make_data(rng, 1 + rng() % 120000, kind);
    std::vector<uint8_t> stream = deflate_with(data, level, wbits, strategy);
    place_input(stream);
    driver d((uint32_t)wbits, (uint32_t)n);
    long got = d.run(stream.size());
    ASSERT_EQ(got, (long)data.size()) << "case " << n << " level " << level << " wbits " << wbits;
    ASSERT_EQ(memcmp(mem(OUTPUT), data.data(), data.size()), 0) << "case " << n;
    EXPECT_TRUE(d.eob_bits_ok) << "case " << n;
    uint32_t trailer = (uint32_t)stream[stream.size() - 4] << 24 | (uint32_t)stream[stream.size() - 3] << 16 |
                       (uint32_t)stream[stream.size() - 2] << 8 | stream[stream.size() - 1];
    ASSERT_EQ(host_inflate::adler32(1, OUTPUT, (uint32_t)data.size()), trailer) << "case " << n;
  }
}

TEST(HostInflate, ErrorsSetModeAndTheGamesMessage) {
  std::mt19937 rng(5);
  std::vector<uint8_t> dict = make_data(rng, 4000, 1);
  std::vector<uint8_t> data(dict.begin() + 100, dict.begin() + 3000);  // matches reach into the dictionary
  struct row {
    const char *name;
    void (*spoil)();
    uint32_t msg;
  };
  const row rows[] = {
      {"distance_too_far", nullptr, INFLATE_MSG_TOO_FAR},
      {"invalid_length_code", [] { for (uint32_t i = 0; i < 512; i++) wr(LENCODE + 4 * i, 64 | 1 << 8); },
       INFLATE_MSG_BAD_LENGTH},
      {"invalid_distance_code", [] { for (uint32_t i = 0; i < 64; i++) wr(DISTCODE + 4 * i, 64 | 1 << 8); },
       INFLATE_MSG_BAD_DISTANCE},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    std::vector<uint8_t> stream = deflate_with(w.spoil ? make_data(rng, 20000, 1) : data, 6, 15, Z_FIXED, w.spoil ? std::vector<uint8_t>{} : dict);
    place_input(stream);
    // Read the final fixed block's header by hand, spoil the tables, then let the fast loop decode.
    driver d(15, 1);
    d.eob_checked = true;
    memset(mem(STRM), 0, 0x200);
    memset(mem(STATE), 0, 0x80);
    wr(STRM + ZS_STATE, STATE);
    wr(STATE + ZST_WSIZE, 1u << 15);
    wr(STATE + ZST_WINDOW, WINDOW);
    wr(STATE + ZST_LENCODE, LENCODE);
    wr(STATE + ZST_DISTCODE, DISTCODE);
    wr(STRM + ZS_NEXT_IN, INPUT + (w.spoil ? 2u : 6u));  // a dictionary stream has a 4-byte id after the header
    d.in_end = INPUT + (uint32_t)stream.size();
    d.out = d.chunk_start = OUTPUT;
    d.chunk_size = 1 << 20;
    EXPECT_EQ(d.need(3), 3u);  // final fixed block
    d.fixed_tables();
    if (w.spoil) w.spoil();
    EXPECT_FALSE(d.codes());
    EXPECT_EQ(rd(STATE + ZST_MODE), (uint32_t)INFLATE_MODE_BAD);
    EXPECT_EQ(rd(STRM + ZS_MSG), w.msg);
  }
}

TEST(HostAdler32, AgreesWithZlib) {
  std::mt19937 rng(99);
  std::vector<uint8_t> data(100001);
  for (uint8_t &b : data) b = (uint8_t)rng();
  memcpy(mem(INPUT), data.data(), data.size());
  const uint32_t lengths[] = {0, 1, 15, 16, 17, 5551, 5552, 5553, 11104, 65536, 99999, 100000};
  for (uint32_t len : lengths)
    for (uint32_t start : {1u, 0u, 0xFFF0FFF0u, (uint32_t)rng()}) {
      uint32_t want = (uint32_t)::adler32(start, data.data(), len);
      EXPECT_EQ(host_inflate::adler32(start, INPUT, len), want) << len << " " << start;
    }
  for (int n = 0; n < 200; n++) {
    uint32_t off = rng() % 1000, len = rng() % (100000 - off), start = (uint32_t)rng() % 65521 | ((uint32_t)rng() % 65521) << 16;
    ASSERT_EQ(host_inflate::adler32(start, INPUT + off, len), (uint32_t)::adler32(start, data.data() + off, len));
  }
  EXPECT_EQ(host_inflate::adler32(0x12345678, 0, 100), 1u);
  EXPECT_EQ(host_inflate::adler32(0x12345678, INPUT, 0), 0x12345678u);
}

// ---- Check mode, with host stand-ins for the game's own routines ----
void game_like_host(guest_cpu *c) { host_inflate::hook(c); }
void game_off_by_one(guest_cpu *c) {
  host_inflate::hook(c);
  *mem(OUTPUT) ^= 1;
}
void game_adler(guest_cpu *c) { c->r[0] = (uint32_t)::adler32(c->r[0], mem(c->r[1]), c->r[2]); }
void game_adler_wrong(guest_cpu *c) { c->r[0] = 7; }

TEST(HostInflateCheck, ComparesWithTheGamesRoutineAndKeepsItsResult) {
  child_result r = run_child([] {
    std::mt19937 rng(3);
    std::vector<uint8_t> data = make_data(rng, 3000, 1);
    std::vector<uint8_t> stream = deflate_with(data, 6, 15, Z_FIXED);
    for (int call = 1; call <= 256; call++) {
      place_input(stream);
      driver d(15, 1);
      memset(mem(STRM), 0, 0x200);
      memset(mem(STATE), 0, 0x80);
      wr(STRM + ZS_STATE, STATE);
      wr(STATE + ZST_WSIZE, 1u << 15);
      wr(STATE + ZST_WINDOW, WINDOW);
      wr(STRM + ZS_NEXT_IN, INPUT + 2);
      d.need(3);
      d.fixed_tables();
      wr(STATE + ZST_LENCODE, LENCODE);
      wr(STATE + ZST_DISTCODE, DISTCODE);
      wr(STRM + ZS_AVAIL_IN, INPUT + (uint32_t)stream.size() + 16 - rd(STRM + ZS_NEXT_IN));
      wr(STRM + ZS_NEXT_OUT, OUTPUT);
      wr(STRM + ZS_AVAIL_OUT, 1 << 16);
      guest_cpu c{};
      c.r[0] = STRM;
      c.r[1] = 1 << 16;
      host_inflate::check_inflate_fast(&c, call == 2 ? game_off_by_one : game_like_host);
      uint8_t want = data[0] ^ (call == 2 ? 1 : 0);
      if (*mem(OUTPUT) != want) return 1;  // the game's output is the one kept
      guest_cpu a{};
      a.r[0] = 1;
      a.r[1] = INPUT;
      a.r[2] = 100;
      host_inflate::check_adler32(&a, call == 3 ? game_adler_wrong : game_adler);
      if (a.r[0] != (call == 3 ? 7u : (uint32_t)::adler32(1, mem(INPUT), 100))) return 2;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  char line[96];
  snprintf(line, sizeof line, "[inflate] check: call 2 differs (strm %08x)\n", STRM);
  EXPECT_TRUE(r.has_line(line)) << r.output;
  EXPECT_FALSE(r.has_line("check: call 1 differs")) << r.output;
  EXPECT_TRUE(r.has_line("[inflate] check: 256 calls, 1 different\n")) << r.output;
  snprintf(line, sizeof line, "[inflate] check: adler32(00000001, %08x, 100) = ", INPUT);
  EXPECT_TRUE(r.has_line(line)) << r.output;
  EXPECT_TRUE(r.has_line(" here, 00000007 the game's\n")) << r.output;
  EXPECT_TRUE(r.has_line("[inflate] check: 256 adler32 calls, 1 different\n")) << r.output;
}

TEST(HostInflateInit, ModesOfTheEnvironmentVariable) {
  struct row {
    const char *value;
    host_fn fast, adler;  // the hooks set on the game's two routines, or none
    bool check_line;
  };
  const row rows[] = {
      {nullptr, host_inflate::hook, host_inflate::hook_adler, false},
      {"anything", host_inflate::hook, host_inflate::hook_adler, false},
      {"check", host_inflate::hook_check, host_inflate::hook_adler_check, true},
      {"game", nullptr, nullptr, false},
  };
  for (const row &w : rows) {
    child_result r = run_child([&] {
      if (w.value) setenv("VORN_INFLATE", w.value, 1);
      else unsetenv("VORN_INFLATE");
      inflate_init();
      // Without recompiled functions at the game's addresses the hooks themselves are refused here; what
      // inflate_init registered under the labels shows which hooks it chose.
      auto fn_of = [](const char *label) { return hle_slot_fn((hle_register(label, nullptr) - HLE_STUB_BASE) / 16); };
      host_fn fast = fn_of("inflate:inflate_fast"), adler = fn_of("inflate:adler32");
      if (!w.fast) return fast != host_inflate::hook && fast != host_inflate::hook_check ? 0 : 1;
      return fast == w.fast && adler == w.adler ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0) << (w.value ? w.value : "unset") << r.output;
    EXPECT_EQ(r.has_line("[inflate] checking the host inflate_fast against the game's\n"), w.check_line) << w.value;
  }
}

}  // namespace
