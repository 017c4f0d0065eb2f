// A small zlib driver around the host inflate_fast, shared by its tests and benchmarks: it parses block
// headers (stored, fixed, dynamic), builds code tables in zlib's entry format laid out as the game's
// structures expect, and lets inflate_fast do the bulk work on guest memory in output chunks, keeping the
// sliding window as zlib's inflate does.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "os/loader/inflate.h"
#include "shell/plat.h"

namespace inflate_driver {


constexpr uint32_t STRM = 0x6000000, STATE = 0x6000100;
constexpr uint32_t LENCODE = 0x6001000, DISTCODE = 0x6003000;  // 2,048 entries are plenty for two-level tables
// The gaps between these addresses are the limits: an input with its padding has 3 MiB and the
// output 4 MiB before AREA_END, where committed memory stops.
constexpr uint32_t WINDOW = 0x6010000, INPUT = 0x6100000, OUTPUT = 0x6400000, AREA_END = 0x6800000;

// Translates a guest address to a host pointer. The first call reserves the 4 GiB window and
// commits the area used here, so every access has to go through this function or follow one that
// did.
uint8_t *mem(uint32_t address) {
  static bool ok = [] {
    bool r = plat_reserve_guest(g_guest_base, 1ull << 32);
    if (r) plat_commit(g_guest_base + STRM, AREA_END - STRM);
    return r;
  }();
  if (!ok) abort();
  return g_guest_base + address;
}
uint32_t rd(uint32_t a) {
  uint32_t v;
  memcpy(&v, mem(a), 4);
  return v;
}
void wr(uint32_t a, uint32_t v) { memcpy(mem(a), &v, 4); }

// ---- Code tables in zlib's entry format {op, bits, val}, root table plus second-level tables ----
struct code_entry {
  // Four bytes in this order, because build_table copies entries to guest memory as they are.
  uint8_t op, bits;
  uint16_t val;
};

// Index 0 belongs to symbol 257. Symbol 269, for example, is index 12: base 19 with two extra
// bits, so lengths 19 to 22.
const uint16_t k_len_base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
                               131, 163, 195, 227, 258};
const uint8_t k_len_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t k_dist_base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
                                1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t k_dist_extra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The op tells the fast loop what follows: 0 a literal, 16 plus the extra bits a length or
// distance base, 96 the end of block, 64 an invalid code. Symbol 269 becomes op 18, value 19.
// Length symbols 286 and 287 and distance symbols 30 and 31 fall through to invalid.
code_entry symbol_entry(bool lengths, unsigned sym, unsigned bits) {
  if (lengths) {
    if (sym < 256) return {0, (uint8_t)bits, (uint16_t)sym};
    if (sym == 256) return {96, (uint8_t)bits, 0};
    if (sym - 257 < 29) return {(uint8_t)(16 + k_len_extra[sym - 257]), (uint8_t)bits, k_len_base[sym - 257]};
  } else if (sym < 30) {
    return {(uint8_t)(16 + k_dist_extra[sym]), (uint8_t)bits, k_dist_base[sym]};
  }
  return {64, (uint8_t)bits, 0};
}

unsigned reverse(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; i++) r |= ((code >> i) & 1) << (len - 1 - i);
  return r;
}

// Canonical codes of the given lengths, reversed for LSB-first reading.
std::vector<unsigned> canonical(const std::vector<uint8_t> &lens) {
  // Lengths must not exceed 15. For {2, 1, 3, 3} the first codes per length are 0, 2 and 6, giving
  // 10, 0, 110 and 111 in binary, and 1, 0, 3 and 7 once reversed.
  unsigned count[16] = {}, next[16] = {};
  for (uint8_t l : lens) count[l]++;
  // Unused symbols have length 0 and must not shift the first code.
  count[0] = 0;
  for (unsigned code = 0, l = 1; l < 16; l++) next[l] = code = (code + count[l - 1]) << 1;
  std::vector<unsigned> codes(lens.size());
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s]) codes[s] = reverse(next[lens[s]]++, lens[s]);
  return codes;
}

void build_table(uint32_t at, bool lengths, const std::vector<uint8_t> &lens, unsigned root) {
  // Slots that no code reaches keep this invalid entry, so an incomplete code is reported as an
  // error when hit.
  std::vector<code_entry> t(1u << root, code_entry{64, 1, 0});
  std::vector<unsigned> codes = canonical(lens);
  // Codes longer than the root share a second-level table per root prefix. Its size depends on the
  // longest of them, so all lengths are scanned before any table is laid out.
  std::vector<unsigned> sub_bits(1u << root, 0), sub_at(1u << root, 0);
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s] > root) {
      unsigned low = codes[s] & ((1u << root) - 1);
      sub_bits[low] = std::max(sub_bits[low], (unsigned)lens[s] - root);
    }
  for (unsigned low = 0; low < (1u << root); low++)
    if (sub_bits[low]) {
      sub_at[low] = (unsigned)t.size();
      // The link is written before the resize because t.size() is at this moment the index where
      // the new table will start.
      t[low] = {(uint8_t)sub_bits[low], (uint8_t)root, (uint16_t)t.size()};
      t.resize(t.size() + (1u << sub_bits[low]), code_entry{64, 1, 0});
    }
  for (size_t s = 0; s < lens.size(); s++) {
    unsigned len = lens[s];
    if (!len) continue;
    if (len <= root) {
      // A short code fills every slot whose low bits match it: with a root of 9, a 7-bit code is
      // repeated every 128 slots, four times.
      for (unsigned k = codes[s]; k < (1u << root); k += 1u << len) t[k] = symbol_entry(lengths, (unsigned)s, len);
    } else {
      unsigned low = codes[s] & ((1u << root) - 1), high = codes[s] >> root, step = 1u << (len - root);
      // The root bits are already consumed when this table is read, so entries store only the
      // remaining length. A 12-bit code under a 9-bit root steps by 8 and fills two of 16 slots.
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
  // A chunk plays the part of one inflate call's output. Its random size varies where the window
  // wraps, and the seed makes a run repeatable.
  uint32_t chunk_start, chunk_size;
  std::mt19937 rng;
  bool eob_checked = false;
  bool eob_bits_ok = true;  // the first end of block left only the unused bits of its last byte

  driver(uint32_t wbits, uint32_t seed) : wsize(1u << wbits), rng(seed) {}

  // References into guest memory, so the driver and the fast loop share one bit buffer and neither
  // has to copy it back.
  uint32_t &hold() { return *(uint32_t *)mem(STATE + ZST_HOLD); }
  uint32_t &bits() { return *(uint32_t *)mem(STATE + ZST_BITS); }
  uint32_t next_in() { return rd(STRM + ZS_NEXT_IN); }

  // Takes the next n bits, lowest first. With 3 bits held, need(5) loads one byte above them,
  // making 11, and leaves 6. Callers ask for at most 16, so the buffer never overflows.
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
    // A chunk as large as the window replaces it, and only its last wsize bytes count.
    if (copy >= wsize) {
      memcpy(mem(WINDOW), end - wsize, wsize);
      wnext = 0, whave = wsize;
    } else {
      // The window is a ring. With wsize 1024, wnext 1000 and 100 new bytes, 24 go to the end and
      // 76 to the start, leaving wnext at 76 and the window full.
      uint32_t dist = std::min(wsize - wnext, copy);
      memcpy(mem(WINDOW + wnext), end - copy, dist);
      copy -= dist;
      if (copy) {
        memcpy(mem(WINDOW), end - copy, copy);
        wnext = copy, whave = wsize;
      } else {
        wnext += dist;
        if (wnext == wsize) wnext = 0;
        // Until the first wrap whave equals wnext, so adding dist cannot pass wsize.
        if (whave < wsize) whave += dist;
      }
    }
    wr(STATE + ZST_WHAVE, whave);
    wr(STATE + ZST_WNEXT, wnext);
    chunk_start = out;
    chunk_size = 258 + rng() % 3000;
  }
  uint32_t chunk_left() { return chunk_start + chunk_size - out; }

  void put(uint8_t byte) {
    if (!chunk_left()) end_chunk();
    *mem(out++) = byte;
  }

  // Decodes one block with tables already built; false on an error the fast loop reported.
  bool codes() {
    for (;;) {
      // A single match can write 258 bytes, so the fast loop is entered only with that much room
      // left.
      if (chunk_left() < 258) end_chunk();
      // The 16 extra bytes claim part of the zero padding as input, so the fast loop does not stop
      // short of the real end.
      wr(STRM + ZS_AVAIL_IN, in_end + 16 - next_in());
      wr(STRM + ZS_NEXT_OUT, out);
      wr(STRM + ZS_AVAIL_OUT, chunk_left());
      // Clears the end-of-block mode left by the block before, which would otherwise end this one
      // after a single pass.
      wr(STATE + ZST_MODE, 0);
      // The second argument is the room the chunk began with. With 1000 and 300 left, the loop
      // knows 700 bytes are in the output and takes longer distances from the window.
      host_inflate::inflate_fast(STRM, chunk_size);
      out = rd(STRM + ZS_NEXT_OUT);
      uint32_t mode = rd(STATE + ZST_MODE);
      if (mode == INFLATE_MODE_BAD) return false;
      if (mode == INFLATE_MODE_TYPE) {
        if (!eob_checked) {
          eob_bits_ok = bits() < 8 && (hold() >> bits()) == 0;
          eob_checked = true;
        }
        return true;
      }
    }
  }

  bool dynamic_tables() {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned nlen = need(5) + 257, ndist = need(5) + 1, ncode = need(4) + 4;
    std::vector<uint8_t> code_lens(19, 0);
    for (unsigned i = 0; i < ncode; i++) code_lens[order[i]] = (uint8_t)need(3);
    std::vector<unsigned> codes = canonical(code_lens);
    std::vector<uint8_t> lens;
    // Both sets of lengths form one run, since a repeat may cross from the first into the second.
    // They are split at nlen afterwards.
    while (lens.size() < nlen + ndist) {
      unsigned sym = 0, len = 0, acc = 0;
      for (bool found = false; !found;) {  // bit by bit: codes are reversed, so compare reversed prefixes
        acc |= need(1) << len++;
        for (sym = 0; sym < 19 && !found; sym++) found = code_lens[sym] == len && codes[sym] == acc;
        // The for statement steps sym once more after the match, so it is taken back.
        if (found) sym--;
        if (len > 7) return false;
      }
      if (sym < 16) lens.push_back((uint8_t)sym);
      else if (sym == 16) lens.insert(lens.end(), 3 + need(2), lens.back());
      else if (sym == 17) lens.insert(lens.end(), 3 + need(3), 0);
      else lens.insert(lens.end(), 11 + need(7), 0);
    }
    build_table(LENCODE, true, std::vector<uint8_t>(lens.begin(), lens.begin() + nlen), 9);
    build_table(DISTCODE, false, std::vector<uint8_t>(lens.begin() + nlen, lens.end()), 6);
    // These must equal the roots passed to build_table, as the fast loop masks its index with
    // them.
    wr(STATE + ZST_LENBITS, 9);
    wr(STATE + ZST_DISTBITS, 6);
    return true;
  }

  void fixed_tables() {
    std::vector<uint8_t> lens(288);
    for (unsigned s = 0; s < 288; s++) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build_table(LENCODE, true, lens, 9);
    build_table(DISTCODE, false, std::vector<uint8_t>(32, 5), 5);
    wr(STATE + ZST_LENBITS, 9);
    wr(STATE + ZST_DISTBITS, 5);
  }

  // Inflates a zlib stream placed at INPUT; answers the output length, or -1 with the fast loop's error.
  long run(size_t length) {
    // Covers the stream and the state behind it, so the bit buffer and the window start out empty.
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
        // Stored data starts on a byte boundary: with 13 bits held, 5 are dropped and one whole
        // byte stays in the buffer.
        uint32_t drop = bits() & 7;
        hold() >>= drop, bits() -= drop;
        uint32_t len = need(16);
        // Consumes the 16 bits after the length, which would otherwise come out as data.
        need(16);
        for (uint32_t i = 0; i < len; i++) put((uint8_t)need(8));
      } else if (type == 1) {
        fixed_tables();
        if (!codes()) return -1;
      } else if (type == 2) {
        if (!dynamic_tables()) return -2;
        if (!codes()) return -1;
      } else {
        return -2;
      }
    }
    return (long)(out - OUTPUT);
  }
};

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
      // The copy is tried only past 40000, so the index cannot go below zero, and at % 3 is at
      // most 2, so it stays behind at.
      for (size_t i = 0; i < run && at < size; i++, at++) d[at] = at > 40000 && (rng() & 1) ? d[at - 40000 + (at % 3)] : b;
    }
  }
  return d;
}

std::vector<uint8_t> deflate_with(const std::vector<uint8_t> &data, int level, int wbits, int strategy,
                                  const std::vector<uint8_t> &dictionary = {}) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, wbits, 8, strategy) != Z_OK) abort();
  if (!dictionary.empty()) deflateSetDictionary(&z, dictionary.data(), (uInt)dictionary.size());
  // The bound leaves room for the whole stream, so a single deflate call must finish it; any other
  // answer aborts.
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t *>(data.data());
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Call before run. The zeros cover the bytes the driver claims beyond the input and wipe what a
// longer stream left there.
void place_input(const std::vector<uint8_t> &stream) {
  memcpy(mem(INPUT), stream.data(), stream.size());
  memset(mem(INPUT + (uint32_t)stream.size()), 0, 64);
}

}  // namespace inflate_driver
