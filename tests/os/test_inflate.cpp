// The host inflate against zlib: streams made by zlib's deflate are decoded by a small driver that parses
// block headers and builds code tables in the game's layout, while the host inflate_fast does the bulk
// work on guest memory in output chunks (so that matches reach into the sliding window too). Adler-32 is
// compared with zlib's, and the check mode with stand-ins for the game's routines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "os/inflate.h"
#include "shell/plat.h"
#include "support/child.h"

namespace {

// Guest addresses of the test's own layout. The state lies 0x100 after the stream record, so one
// memset of 0x200 bytes in run clears both.
constexpr uint32_t STRM = 0x6000000, STATE = 0x6000100;
constexpr uint32_t LENCODE = 0x6001000, DISTCODE = 0x6003000;  // 2,048 entries are plenty for two-level tables
constexpr uint32_t WINDOW = 0x6010000, INPUT = 0x6100000, OUTPUT = 0x6400000, AREA_END = 0x6800000;

// Turns a guest address into a host pointer. The static makes the first call reserve the whole 4
// GB guest space and commit the 8 MB from STRM to AREA_END; later calls only add the base.
// Addresses outside that range are not committed here.
uint8_t *mem(uint32_t address) {
  static bool ok = [] {
    bool r = plat_reserve_guest(g_guest_base, 1ull << 32);
    if (r) plat_commit(g_guest_base + STRM, AREA_END - STRM);
    return r;
  }();
  EXPECT_TRUE(ok);
  return g_guest_base + address;
}
// Guest words are copied with memcpy, so neither alignment nor the type of the memory behind them
// matters.
uint32_t rd(uint32_t a) {
  uint32_t v;
  memcpy(&v, mem(a), 4);
  return v;
}
void wr(uint32_t a, uint32_t v) { memcpy(mem(a), &v, 4); }

// ---- Code tables in zlib's entry format {op, bits, val}, root table plus second-level tables ----
struct code_entry {
  // The op value selects the meaning: 0 is a literal in val, 16 plus the number of extra bits is a
  // length or distance base, 96 ends the block, 64 is an invalid code, and a small non-zero number
  // is a link to a second-level table with that many index bits.
  uint8_t op, bits;
  uint16_t val;
};

// Index 0 stands for symbol 257. Symbol 265 is index 8: base 11 with 1 extra bit, so lengths 11
// and 12.
const uint16_t k_len_base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
                               131, 163, 195, 227, 258};
const uint8_t k_len_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself: symbol 4 has base 5 and 1 extra bit, so distances 5 and
// 6.
const uint16_t k_dist_base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
                                1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t k_dist_extra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Builds the entry of one symbol; bits is how many bits the decoder drops for it at this table
// level. Length symbol 266 becomes {17, bits, 13}: one extra bit on base 13.
code_entry symbol_entry(bool lengths, unsigned sym, unsigned bits) {
  if (lengths) {
    if (sym < 256) return {0, (uint8_t)bits, (uint16_t)sym};
    if (sym == 256) return {96, (uint8_t)bits, 0};
    if (sym - 257 < 29) return {(uint8_t)(16 + k_len_extra[sym - 257]), (uint8_t)bits, k_len_base[sym - 257]};
  } else if (sym < 30) {
    return {(uint8_t)(16 + k_dist_extra[sym]), (uint8_t)bits, k_dist_base[sym]};
  }
  // Length symbols 286 and 287 and distance symbols 30 and 31 have codes in the fixed tables but
  // no meaning, so decoding one must be an error.
  return {64, (uint8_t)bits, 0};
}

// Mirrors the lowest len bits: code 6 (110) of length 3 becomes 3 (011).
unsigned reverse(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; i++) r |= ((code >> i) & 1) << (len - 1 - i);
  return r;
}

// Canonical codes of the given lengths, reversed for LSB-first reading.
std::vector<unsigned> canonical(const std::vector<uint8_t> &lens) {
  unsigned count[16] = {}, next[16] = {};
  for (uint8_t l : lens) count[l]++;
  // Unused symbols have length 0; counting them would shift the first code of every length.
  count[0] = 0;
  // Gives the first code of each length. Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for
  // lengths 1, 2 and 3, so the symbols get 10, 0, 110 and 111 before reversal.
  for (unsigned code = 0, l = 1; l < 16; l++) next[l] = code = (code + count[l - 1]) << 1;
  std::vector<unsigned> codes(lens.size());
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s]) codes[s] = reverse(next[lens[s]]++, lens[s]);
  return codes;
}

// Builds a root table indexed by the next root bits and, for longer codes, second-level tables
// behind it. Sizes come first: each link must be in place and the vector grown before the symbols
// are filled in.
void build_table(uint32_t at, bool lengths, const std::vector<uint8_t> &lens, unsigned root) {
  // Slots that no code fills stay invalid, so an incomplete code leads to an error instead of a
  // stray symbol.
  std::vector<code_entry> t(1u << root, code_entry{64, 1, 0});
  std::vector<unsigned> codes = canonical(lens);
  std::vector<unsigned> sub_bits(1u << root, 0), sub_at(1u << root, 0);
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s] > root) {
      unsigned low = codes[s] & ((1u << root) - 1);
      // A second-level table must be wide enough for the longest code sharing its low root bits.
      sub_bits[low] = std::max(sub_bits[low], (unsigned)lens[s] - root);
    }
  for (unsigned low = 0; low < (1u << root); low++)
    if (sub_bits[low]) {
      sub_at[low] = (unsigned)t.size();
      // The link's val is the distance in entries from the start of the table, so the size has to
      // be read before the resize adds the new entries.
      t[low] = {(uint8_t)sub_bits[low], (uint8_t)root, (uint16_t)t.size()};
      t.resize(t.size() + (1u << sub_bits[low]), code_entry{64, 1, 0});
    }
  for (size_t s = 0; s < lens.size(); s++) {
    unsigned len = lens[s];
    if (!len) continue;
    if (len <= root) {
      // A short code fills every slot whose low bits equal it, since the higher bits belong to
      // what follows. With length 7 and root 9 the step is 128 and four slots are filled.
      for (unsigned k = codes[s]; k < (1u << root); k += 1u << len) t[k] = symbol_entry(lengths, (unsigned)s, len);
    } else {
      // The low root bits choose the link and the rest index its table. A code of 11 bits with
      // root 9 in a table of 4 index bits is repeated every 4 slots, and its entry counts only 2
      // bits because the link has already used up 9.
      unsigned low = codes[s] & ((1u << root) - 1), high = codes[s] >> root, step = 1u << (len - root);
      for (unsigned k = high; k < (1u << sub_bits[low]); k += step)
        t[sub_at[low] + k] = symbol_entry(lengths, (unsigned)s, len - root);
    }
  }
  memcpy(mem(at), t.data(), t.size() * 4);
}

// ---- The driver: zlib's inflate around the host inflate_fast ----
struct driver {
  uint32_t wsize;
  uint32_t in_end;   // guest end of the real input (padding follows)
  uint32_t out;      // next output byte
  // A chunk stands for the output of one inflate call. Matches reach back directly within it;
  // anything older must come from the window.
  uint32_t chunk_start, chunk_size;
  std::mt19937 rng;
  // Set once the bit buffer has been checked at the end of a block, or in advance by a test that
  // does not want the check.
  bool eob_checked = false;

  driver(uint32_t wbits, uint32_t seed) : wsize(1u << wbits), rng(seed) {}

  // References into guest memory: the driver and inflate_fast work on the same bit buffer, so each
  // goes on exactly where the other stopped.
  uint32_t &hold() { return *(uint32_t *)mem(STATE + ZST_HOLD); }
  uint32_t &bits() { return *(uint32_t *)mem(STATE + ZST_BITS); }
  uint32_t next_in() { return rd(STRM + ZS_NEXT_IN); }

  // Takes the next n bits, lowest first, pulling in whole bytes as needed. The calls here ask for
  // at most 16 bits, so the buffer holds at most 23 and never overflows. With 2 bits left and n =
  // 5, one byte makes 10, and 5 stay behind.
  uint32_t need(unsigned n) {
    while (bits() < n) {
      uint32_t at = next_in();
      hold() |= (uint32_t)*mem(at) << bits();
      bits() += 8;
      wr(STRM + ZS_NEXT_IN, at + 1);
    }
    uint32_t v = hold() & ((1u << n) - 1);
    hold() >>= n;
    bits() -= n;
    return v;
  }

  // zlib's window update after one inflate call wrote [chunk_start, out).
  void end_chunk() {
    uint32_t copy = out - chunk_start, whave = rd(STATE + ZST_WHAVE), wnext = rd(STATE + ZST_WNEXT);
    const uint8_t *end = mem(out);
    // A chunk at least as large as the window replaces it completely, and only its last wsize
    // bytes matter.
    if (copy >= wsize) {
      memcpy(mem(WINDOW), end - wsize, wsize);
      wnext = 0, whave = wsize;
    } else {
      // The window is a ring, so the copy may split. With wsize 512, wnext 400 and 300 new bytes,
      // 112 go to the end and 188 to the start; wnext becomes 188 and whave 512.
      uint32_t dist = std::min(wsize - wnext, copy);
      memcpy(mem(WINDOW + wnext), end - copy, dist);
      copy -= dist;
      if (copy) {
        memcpy(mem(WINDOW), end - copy, copy);
        wnext = copy, whave = wsize;
      } else {
        wnext += dist;
        if (wnext == wsize) wnext = 0;
        // Until the window is full, whave grows with each copy; it tells the fast loop how far
        // back a match may reach.
        if (whave < wsize) whave += dist;
      }
    }
    wr(STATE + ZST_WHAVE, whave);
    wr(STATE + ZST_WNEXT, wnext);
    chunk_start = out;
    // Sizes from 258 to 3,257: never less than the longest match, and varied so that chunks end at
    // many different points of the data.
    chunk_size = 258 + rng() % 3000;
  }
  uint32_t chunk_left() { return chunk_start + chunk_size - out; }

  void put(uint8_t byte) {
    // A full chunk is closed before the byte is written, so the window holds it before the next
    // one starts.
    if (!chunk_left()) end_chunk();
    *mem(out++) = byte;
  }

  // Decodes one block with tables already built; false on an error the fast loop reported.
  bool codes() {
    for (;;) {
      // The fast loop needs room for the longest match, 258 bytes, whenever it is entered.
      if (chunk_left() < 258) end_chunk();
      // Counts 16 bytes of padding as input, because the fast loop stops a few bytes before the
      // end and would otherwise leave the last codes undecoded. place_input provides the zero
      // bytes behind the stream.
      wr(STRM + ZS_AVAIL_IN, in_end + 16 - next_in());
      wr(STRM + ZS_NEXT_OUT, out);
      wr(STRM + ZS_AVAIL_OUT, chunk_left());
      // Cleared, so that a mode found after the call was set by that call.
      wr(STATE + ZST_MODE, 0);
      // The second argument is the output room at the start of the chunk. Less the room still
      // left, it tells how much output can be reached directly: 1,000 with 600 left means 400
      // bytes, and longer distances go to the window.
      host_inflate::inflate_fast(STRM, chunk_size);
      out = rd(STRM + ZS_NEXT_OUT);
      uint32_t mode = rd(STATE + ZST_MODE);
      // Any mode other than the two tested here means that the loop ran short of room or input, so
      // it is entered again.
      if (mode == INFLATE_MODE_BAD) return false;
      if (mode == INFLATE_MODE_TYPE) {
        if (!eob_checked) {  // the end of a block leaves only the unused bits of its last byte
          EXPECT_LT(bits(), 8u);
          EXPECT_EQ(hold() >> bits(), 0u);
          eob_checked = true;
        }
        return true;
      }
    }
  }

  bool dynamic_tables() {
    // The order in which deflate sends the lengths of the code-length codes; those not sent stay
    // 0, meaning unused.
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // The three reads must stay in this order, as each takes its bits from the same stream.
    unsigned nlen = need(5) + 257, ndist = need(5) + 1, ncode = need(4) + 4;
    std::vector<uint8_t> code_lens(19, 0);
    for (unsigned i = 0; i < ncode; i++) code_lens[order[i]] = (uint8_t)need(3);
    std::vector<unsigned> codes = canonical(code_lens);
    std::vector<uint8_t> lens;
    while (lens.size() < nlen + ndist) {
      unsigned sym = 0, len = 0, acc = 0;
      for (bool found = false; !found;) {  // bit by bit: codes are reversed, so compare reversed prefixes
        acc |= need(1) << len++;
        for (sym = 0; sym < 19 && !found; sym++) found = code_lens[sym] == len && codes[sym] == acc;
        // The for loop adds 1 to sym once more after the match, so this steps back to the symbol
        // found.
        if (found) sym--;
        // Lengths are sent in 3 bits, so no code is longer than 7; more bits without a match mean
        // a broken stream.
        if (len > 7) return false;
      }
      if (sym < 16) lens.push_back((uint8_t)sym);
      else if (sym == 16) lens.insert(lens.end(), 3 + need(2), lens.back());
      else if (sym == 17) lens.insert(lens.end(), 3 + need(3), 0);
      else lens.insert(lens.end(), 11 + need(7), 0);
    }
    // Both alphabets come as one run of lengths, so a repeat may cross from one to the other; it
    // is split only here. The root widths 9 and 6 must agree with the LENBITS and DISTBITS written
    // below.
    build_table(LENCODE, true, std::vector<uint8_t>(lens.begin(), lens.begin() + nlen), 9);
    build_table(DISTCODE, false, std::vector<uint8_t>(lens.begin() + nlen, lens.end()), 6);
    wr(STATE + ZST_LENBITS, 9);
    wr(STATE + ZST_DISTBITS, 6);
    return true;
  }

  void fixed_tables() {
    std::vector<uint8_t> lens(288);
    for (unsigned s = 0; s < 288; s++) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_table(LENCODE, true, lens, 9);
    // All 32 distance codes have 5 bits, so a root of 5 needs no second-level table.
    build_table(DISTCODE, false, std::vector<uint8_t>(32, 5), 5);
    wr(STATE + ZST_LENBITS, 9);
    wr(STATE + ZST_DISTBITS, 5);
  }

  // Inflates a zlib stream placed at INPUT; answers the output length, or -1 with the fast loop's error.
  long run(size_t length) {
    // Also empties the bit buffer and sets whave and wnext to 0, so nothing of an earlier stream
    // remains.
    memset(mem(STRM), 0, 0x200);
    wr(STRM + ZS_STATE, STATE);
    wr(STATE + ZST_WSIZE, wsize);
    wr(STATE + ZST_WINDOW, WINDOW);
    wr(STATE + ZST_LENCODE, LENCODE);
    wr(STATE + ZST_DISTCODE, DISTCODE);
    in_end = INPUT + (uint32_t)length;
    wr(STRM + ZS_NEXT_IN, INPUT + 2);  // after the zlib header
    out = chunk_start = OUTPUT;
    chunk_size = 258 + rng() % 3000;
    for (bool last = false; !last;) {
      last = need(1);
      unsigned type = need(2);
      if (type == 0) {
        // A stored block starts on a byte boundary: with 13 bits in the buffer, 5 are dropped and
        // 8 remain.
        uint32_t drop = bits() & 7;
        hold() >>= drop, bits() -= drop;
        uint32_t len = need(16);
        // The complement of the length is read only to step over it.
        need(16);
        for (uint32_t i = 0; i < len; i++) put((uint8_t)need(8));
      } else if (type == 1) {
        fixed_tables();
        if (!codes()) return -1;
      } else if (type == 2) {
        // The driver's own header errors answer -2, apart from the -1 of an error found by
        // inflate_fast.
        if (!dynamic_tables()) return -2;
        if (!codes()) return -1;
      } else {
        return -2;
      }
    }
    return (long)(out - OUTPUT);
  }
};

// Kind 0 is random bytes, which hardly compress; kind 1 strings words together, which gives many
// matches; kind 2 is made of runs of up to 600 bytes.
std::vector<uint8_t> make_data(std::mt19937 &rng, size_t size, int kind) {
  std::vector<uint8_t> d(size);
  static const char *words[] = {"hunter ", "quest ", "village ", "monster ", "\n", "the ", "of ", "armour "};
  size_t at = 0;
  while (at < size) {
    if (kind == 0) {
      d[at++] = (uint8_t)rng();
    } else if (kind == 1) {
      for (const char *w = words[rng() % 8]; *w && at < size; w++) d[at++] = (uint8_t)*w;
    } else {  // long repeats at far distances
      size_t run = 1 + rng() % 600;
      uint8_t b = (uint8_t)(rng() % 4);
      // Beyond 40,000 bytes a random bit per byte chooses between the run's value and a copy from
      // 39,998 to 40,000 bytes back, so the index cannot go below 0.
      for (size_t i = 0; i < run && at < size; i++, at++) d[at] = at > 40000 && (rng() & 1) ? d[at - 40000 + (at % 3)] : b;
    }
  }
  return d;
}

std::vector<uint8_t> deflate_with(const std::vector<uint8_t> &data, int level, int wbits, int strategy,
                                  const std::vector<uint8_t> &dictionary = {}) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, wbits, 8, strategy), Z_OK);
  // The dictionary has to be set before the first deflate call, so that the data can refer back
  // into it.
  if (!dictionary.empty()) deflateSetDictionary(&z, dictionary.data(), (uInt)dictionary.size());
  // Room for the worst case, because the stream must be finished in one call.
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t *>(data.data());
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void place_input(const std::vector<uint8_t> &stream) {
  memcpy(mem(INPUT), stream.data(), stream.size());
  // Overwrites what a longer earlier stream may have left behind the end and supplies the padding
  // that codes() counts as input.
  memset(mem(INPUT + (uint32_t)stream.size()), 0, 64);
}

TEST(HostInflate, DecodesWhatZlibCompresses) {
  std::mt19937 rng(2024);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
  for (int n = 0; n < 200; n++) {
    // The settings change at different speeds to mix them: case 23 has level 3, a window of 11
    // bits, Z_HUFFMAN_ONLY and data kind 2.
    int level = n % 10, wbits = 9 + n % 7, strategy = strategies[(n / 10) % 5], kind = n % 3;
    std::vector<uint8_t> data = make_data(rng, 1 + rng() % 120000, kind);
    std::vector<uint8_t> stream = deflate_with(data, level, wbits, strategy);
    place_input(stream);
    // The case number seeds the chunk sizes, so a failing case cuts its output the same way on
    // each run.
    driver d((uint32_t)wbits, (uint32_t)n);
    long got = d.run(stream.size());
    ASSERT_EQ(got, (long)data.size()) << "case " << n << " level " << level << " wbits " << wbits;
    ASSERT_EQ(memcmp(mem(OUTPUT), data.data(), data.size()), 0) << "case " << n;
    // A zlib stream ends with the Adler-32 of the plain data, highest byte first; the sum starts
    // from 1.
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
  // In the two spoiled rows each entry becomes {64, 1, 0}, an invalid code. The first row leaves
  // the tables intact and fails because its matches point into a dictionary that the window never
  // received.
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
    // One chunk of 1 MB, larger than the data, so that end_chunk does not run and the window stays
    // empty.
    d.chunk_size = 1 << 20;
    // Read lowest bit first: 1 for the last block, then type 1, which makes 1 + 2 = 3.
    EXPECT_EQ(d.need(3), 3u);  // final fixed block
    d.fixed_tables();
    // Must follow fixed_tables, which would otherwise write valid entries over the spoiled ones.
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
  // Lengths around 16 and around 5,552, the most bytes zlib sums before it must reduce modulo
  // 65521, and twice that number.
  const uint32_t lengths[] = {0, 1, 15, 16, 17, 5551, 5552, 5553, 11104, 65536, 99999, 100000};
  for (uint32_t len : lengths)
    for (uint32_t start : {1u, 0u, 0xFFF0FFF0u, (uint32_t)rng()}) {
      uint32_t want = (uint32_t)::adler32(start, data.data(), len);
      EXPECT_EQ(host_inflate::adler32(start, INPUT, len), want) << len << " " << start;
    }
  for (int n = 0; n < 200; n++) {
    // Both halves of the start value are kept below 65521, as in a real running sum, and off + len
    // stays inside the data.
    uint32_t off = rng() % 1000, len = rng() % (100000 - off), start = (uint32_t)rng() % 65521 | ((uint32_t)rng() % 65521) << 16;
    ASSERT_EQ(host_inflate::adler32(start, INPUT + off, len), (uint32_t)::adler32(start, data.data() + off, len));
  }
  // A null address answers the initial value 1 whatever the start, while a length of 0 returns the
  // start unchanged.
  EXPECT_EQ(host_inflate::adler32(0x12345678, 0, 100), 1u);
  EXPECT_EQ(host_inflate::adler32(0x12345678, INPUT, 0), 0x12345678u);
}

// ---- Check mode, with host stand-ins for the game's own routines ----
void game_like_host(guest_cpu *c) { host_inflate::hook(c); }
// Decodes correctly and then flips one bit of the first output byte, the smallest difference the
// check must notice.
void game_off_by_one(guest_cpu *c) {
  host_inflate::hook(c);
  *mem(OUTPUT) ^= 1;
}
// Follows the guest call: r0 holds the running sum and takes the result, r1 the address and r2 the
// length.
void game_adler(guest_cpu *c) { c->r[0] = (uint32_t)::adler32(c->r[0], mem(c->r[1]), c->r[2]); }
void game_adler_wrong(guest_cpu *c) { c->r[0] = 7; }

TEST(HostInflateCheck, ComparesWithTheGamesRoutineAndKeepsItsResult) {
  // Run in a child, so that the counts start at 0 and the lines it prints can be examined.
  child_result r = run_child([] {
    std::mt19937 rng(3);
    std::vector<uint8_t> data = make_data(rng, 3000, 1);
    std::vector<uint8_t> stream = deflate_with(data, 6, 15, Z_FIXED);
    // 256 calls, because the summary lines expected below appear at that count. Input, state and
    // tables are set up anew each time, since a decode changes them.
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
      // The room at the start equals the room left, so no output can be reached directly yet.
      c.r[1] = 1 << 16;
      host_inflate::check_inflate_fast(&c, call == 2 ? game_off_by_one : game_like_host);
      uint8_t want = data[0] ^ (call == 2 ? 1 : 0);
      if (*mem(OUTPUT) != want) return 1;  // the game's output is the one kept
      guest_cpu a{};
      a.r[0] = 1;
      a.r[1] = INPUT;
      a.r[2] = 100;
      host_inflate::check_adler32(&a, call == 3 ? game_adler_wrong : game_adler);
      // The result of the game's routine must survive even when it is wrong, as in call 3. The
      // return codes 1 and 2 tell which of the two checks failed.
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
    bool check_line;
  };
  for (const row &w : {row{"check", true}, row{"game", false}, row{"anything", false}}) {
    child_result r = run_child([&] {
      // Set inside the child and before inflate_init, so each value meets a fresh start and does
      // not stay in the test's own environment.
      setenv("VORN_INFLATE", w.value, 1);
      inflate_init();
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.has_line("[inflate] checking the host inflate_fast against the game's\n"), w.check_line) << w.value;
  }
}

}  // namespace
