// Host inflate: zlib's fast decoding loop and Adler-32 (RFC 1950) working directly on the game's zlib
// stream and state in guest memory, hooked over the game's own copies; VORN_INFLATE picks the host
// versions (default), the game's ("game"), or both compared on every call ("check").
#include "os/loader/inflate.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "os/loader/loader_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace host_inflate {

namespace {

// Decodes deflate data and computes checksums on 32-bit guest addresses, which mem() turns into
// host pointers by adding g_guest_base. inflate_init installs one pair of hooks, and these take
// their arguments from guest registers r0 to r2. inflate_fast loads the stream and state into
// locals, decodes, and stores the changed fields only at its single exit. The check functions run
// the host routine first and the game's second, so the game's result is what the guest keeps.
// Their counters are shared between calls and updated atomically.
struct code {  // zlib's code table entry
  uint8_t op, bits;
  uint16_t val;
};
static_assert(sizeof(code) == 4);

inline uint8_t *mem(uint32_t address) { return g_guest_base + address; }
// memcpy allows any alignment; bytes are taken in host order, so host and guest must agree on it.
inline uint32_t rd(uint32_t address) {
  uint32_t v;
  memcpy(&v, mem(address), 4);
  return v;
}
inline void wr(uint32_t address, uint32_t v) { memcpy(mem(address), &v, 4); }
inline uint32_t guest_of(const uint8_t *p) { return (uint32_t)(p - g_guest_base); }
inline code entry(const uint8_t *table, uint32_t index) {
  code c;
  memcpy(&c, table + 4 * index, 4);
  return c;
}

uint64_t s_calls, s_bad, s_adler_calls, s_adler_bad;

// True at 256, 512, 1024 and so on, so the summary lines grow rarer as calls add up.
bool power_of_two_past_256(uint64_t n) { return n >= 256 && (n & (n - 1)) == 0; }

}  // namespace

// The caller must provide at least 6 input bytes and 258 output bytes, because the loop body runs
// once before its bounds are tested and checks none inside. start is the output space there was
// when the enclosing inflate call began, so it is at least avail_out.
void inflate_fast(uint32_t strm, uint32_t start) {
  const uint32_t state = rd(strm + ZS_STATE);
  const uint8_t *in = mem(rd(strm + ZS_NEXT_IN));
  const uint8_t *last = in + (rd(strm + ZS_AVAIL_IN) - 5);
  uint8_t *out = mem(rd(strm + ZS_NEXT_OUT));
  const uint32_t avail_out = rd(strm + ZS_AVAIL_OUT);
  // Start of the output made so far by this inflate call: with start 1000 and avail_out 700, beg
  // lies 300 bytes before out, and distances up to 300 need no window.
  const uint8_t *beg = out - (start - avail_out);
  const uint8_t *end = out + (avail_out - 257);
  const uint32_t wsize = rd(state + ZST_WSIZE), whave = rd(state + ZST_WHAVE), wnext = rd(state + ZST_WNEXT);
  const uint8_t *window = mem(rd(state + ZST_WINDOW));
  uint32_t hold = rd(state + ZST_HOLD), bits = rd(state + ZST_BITS);
  const uint8_t *lcode = mem(rd(state + ZST_LENCODE)), *dcode = mem(rd(state + ZST_DISTCODE));
  const uint32_t lmask = (1u << rd(state + ZST_LENBITS)) - 1, dmask = (1u << rd(state + ZST_DISTBITS)) - 1;
  uint32_t mode = 0, msg = 0;

  do {
    // A deflate code is at most 15 bits long, so this guarantees a whole one; 14 bits plus two
    // bytes is 30, which still fits in hold.
    if (bits < 15) {
      hold += (uint32_t)*in++ << bits, bits += 8;
      hold += (uint32_t)*in++ << bits, bits += 8;
    }
    code here = entry(lcode, hold & lmask);
    for (;;) {  // literal/length code, through second-level links
      hold >>= here.bits, bits -= here.bits;
      uint32_t op = here.op;
      if (op == 0) {
        *out++ = (uint8_t)here.val;
        break;
      }
      // The low four bits of op count the extra bits added to the base length: op 17 with val 11
      // reads one bit and gives 11 or 12.
      if (op & 16) {
        uint32_t len = here.val;
        op &= 15;
        if (op) {
          if (bits < op) hold += (uint32_t)*in++ << bits, bits += 8;
          len += hold & ((1u << op) - 1);
          hold >>= op, bits -= op;
        }
        if (bits < 15) {
          hold += (uint32_t)*in++ << bits, bits += 8;
          hold += (uint32_t)*in++ << bits, bits += 8;
        }
        code d = entry(dcode, hold & dmask);
        for (;;) {  // distance code, through second-level links
          hold >>= d.bits, bits -= d.bits;
          op = d.op;
          if (op & 16) break;
          if (op & 64) {
            mode = INFLATE_MODE_BAD, msg = INFLATE_MSG_BAD_DISTANCE;
            goto done;
          }
          // A second-level link: val is the subtable's offset and op the number of further bits
          // that index it.
          d = entry(dcode, d.val + (hold & ((1u << op) - 1)));
        }
        uint32_t dist = d.val;
        op &= 15;
        // Distances take up to 13 extra bits, so an almost empty accumulator may need two bytes.
        if (bits < op) {
          hold += (uint32_t)*in++ << bits, bits += 8;
          if (bits < op) hold += (uint32_t)*in++ << bits, bits += 8;
        }
        dist += hold & ((1u << op) - 1);
        hold >>= op, bits -= op;
        const uint8_t *from;
        uint32_t written = (uint32_t)(out - beg);
        if (dist > written) {  // reaches back into the window
          // op now counts the bytes that must come from the window: distance 500 with 300 written
          // leaves 200.
          op = dist - written;
          if (op > whave) {
            mode = INFLATE_MODE_BAD, msg = INFLATE_MSG_TOO_FAR;
            goto done;
          }
          from = window;
          if (wnext == 0) {
            from += wsize - op;
            if (op < len) {
              len -= op;
              do *out++ = *from++; while (--op);
              from = out - dist;
            }
          } else if (wnext < op) {  // wraps around the window's write position
            // Example: wsize 32768, wnext 100, op 150. The copy starts at 32718, takes 50 bytes to
            // the window's end, then 100 from its start. Any remaining length continues at out -
            // dist, which by then is exactly beg.
            from += wsize + wnext - op;
            op -= wnext;
            if (op < len) {
              len -= op;
              do *out++ = *from++; while (--op);
              from = window;
              if (wnext < len) {
                op = wnext;
                len -= op;
                do *out++ = *from++; while (--op);
                from = out - dist;
              }
            }
          } else {
            from += wnext - op;
            if (op < len) {
              len -= op;
              do *out++ = *from++; while (--op);
              from = out - dist;
            }
          }
        } else {
          from = out - dist;
        }
        // Copies forward byte by byte because source and destination may overlap: distance 1
        // repeats the last byte, which a block copy would not do.
        while (len > 2) {
          *out++ = *from++, *out++ = *from++, *out++ = *from++;
          len -= 3;
        }
        if (len) {
          *out++ = *from++;
          if (len > 1) *out++ = *from++;
        }
        break;
      }
      if ((op & 64) == 0) {
        here = entry(lcode, here.val + (hold & ((1u << op) - 1)));
        continue;
      }
      if (op & 32) {
        // End of block is not an error: the mode sends the outer decoder on to the next block
        // header, and msg stays unset.
        mode = INFLATE_MODE_TYPE;
      } else {
        mode = INFLATE_MODE_BAD, msg = INFLATE_MSG_BAD_LENGTH;
      }
      goto done;
    }
  } while (in < last && out < end);

done:
  // Zero means the loop stopped for lack of input or output room, so the state's mode is left
  // alone.
  if (mode) wr(state + ZST_MODE, mode);
  if (msg) wr(strm + ZS_MSG, msg);
  // Give whole unused bytes of the accumulator back to the input.
  uint32_t unused = bits >> 3;
  in -= unused;
  // With 19 bits held, two bytes go back and 3 bits stay.
  bits -= unused << 3;
  // Bits of the returned bytes must be cleared, since those bytes will be added into hold again
  // when reread.
  hold &= (1u << bits) - 1;
  wr(strm + ZS_NEXT_IN, guest_of(in));
  wr(strm + ZS_NEXT_OUT, guest_of(out));
  // Undoes the offset of 5 used for last: stopping 2 bytes past it leaves 3 available.
  wr(strm + ZS_AVAIL_IN, (uint32_t)(in < last ? 5 + (last - in) : 5 - (in - last)));
  wr(strm + ZS_AVAIL_OUT, (uint32_t)(out < end ? 257 + (end - out) : 257 - (out - end)));
  wr(state + ZST_HOLD, hold);
  wr(state + ZST_BITS, bits);
}

// A null buffer yields 1, the checksum's starting value, whatever the length. From 1, the single
// byte 0x61 makes both sums 98, giving 0x00620062.
uint32_t adler32(uint32_t adler, uint32_t buffer, uint32_t length) {
  enum { BASE = 65521, NMAX = 5552 };
  if (!buffer) return 1;
  if (!length) return adler;
  const uint8_t *p = mem(buffer);
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (length) {
    // NMAX is the longest run for which b cannot overflow 32 bits before the modulo.
    uint32_t run = length < NMAX ? length : (uint32_t)NMAX;
    length -= run;
    for (; run >= 16; run -= 16, p += 16) {
#pragma GCC unroll 16
      for (int i = 0; i < 16; i++) a += p[i], b += a;
    }
    for (; run; run--) a += *p++, b += a;
    a %= BASE;
    b %= BASE;
  }
  return a | b << 16;
}

void hook(guest_cpu *ctx) { inflate_fast(ctx->r[0], ctx->r[1]); }
void hook_adler(guest_cpu *ctx) { ctx->r[0] = adler32(ctx->r[0], ctx->r[1], ctx->r[2]); }

void check_inflate_fast(guest_cpu *ctx, void (*game)(guest_cpu *)) {
  // Enough to cover each field inflate_fast writes: the last ones are the message at 24 in the
  // stream and the bit count at 52 in the state.
  enum { STREAM_BYTES = 32, STATE_BYTES = 56 };
  const uint32_t strm = ctx->r[0], state = rd(strm + ZS_STATE);
  uint8_t stream0[STREAM_BYTES], state0[STATE_BYTES], stream1[STREAM_BYTES], state1[STATE_BYTES];
  memcpy(stream0, mem(strm), STREAM_BYTES);
  memcpy(state0, mem(state), STATE_BYTES);
  const uint32_t out = rd(strm + ZS_NEXT_OUT), avail_out = rd(strm + ZS_AVAIL_OUT);

  inflate_fast(strm, ctx->r[1]);
  std::vector<uint8_t> host_out(mem(out), mem(out) + avail_out);
  memcpy(stream1, mem(strm), STREAM_BYTES);
  memcpy(state1, mem(state), STATE_BYTES);
  // Both structures must be put back before the game's routine runs, or it would carry on from
  // where the host version stopped.
  memcpy(mem(strm), stream0, STREAM_BYTES);
  memcpy(mem(state), state0, STATE_BYTES);

  game(ctx);

  // Relaxed order is enough, as these are only counts and guard no other data.
  uint64_t call = __atomic_add_fetch(&s_calls, 1, __ATOMIC_RELAXED);
  bool differs = memcmp(host_out.data(), mem(out), avail_out) != 0 || memcmp(stream1, mem(strm), STREAM_BYTES) != 0 ||
                 memcmp(state1, mem(state), STATE_BYTES) != 0;
  uint64_t bad = differs ? __atomic_add_fetch(&s_bad, 1, __ATOMIC_RELAXED) : __atomic_load_n(&s_bad, __ATOMIC_RELAXED);
  if (differs && bad <= 20)
    log_printf("[inflate] check: call %llu differs (strm %08x)\n", (unsigned long long)call, strm);
  if (power_of_two_past_256(call))
    log_printf("[inflate] check: %llu calls, %llu different\n", (unsigned long long)call, (unsigned long long)bad);
}

void check_adler32(guest_cpu *ctx, void (*game)(guest_cpu *)) {
  // The arguments are saved first because the game's routine returns its result in r0.
  const uint32_t adler = ctx->r[0], buffer = ctx->r[1], length = ctx->r[2];
  uint32_t here = adler32(adler, buffer, length);
  game(ctx);
  uint64_t call = __atomic_add_fetch(&s_adler_calls, 1, __ATOMIC_RELAXED);
  bool differs = here != ctx->r[0];
  uint64_t bad = differs ? __atomic_add_fetch(&s_adler_bad, 1, __ATOMIC_RELAXED)
                         : __atomic_load_n(&s_adler_bad, __ATOMIC_RELAXED);
  if (differs && bad <= 20)
    log_printf("[inflate] check: adler32(%08x, %08x, %u) = %08x here, %08x the game's\n", adler, buffer, length, here,
               ctx->r[0]);
  if (power_of_two_past_256(call))
    log_printf("[inflate] check: %llu adler32 calls, %llu different\n", (unsigned long long)call,
               (unsigned long long)bad);
}

void hook_check(guest_cpu *ctx) {
  // Goes through the original body, as calling the hooked address would lead back here.
  check_inflate_fast(ctx, [](guest_cpu *c) { fnhook_call_original(c, INFLATE_FAST_ADDR); });
}
void hook_adler_check(guest_cpu *ctx) {
  check_adler32(ctx, [](guest_cpu *c) { fnhook_call_original(c, INFLATE_ADLER_ADDR); });
}

}  // namespace host_inflate

void inflate_init() {
  using namespace host_inflate;
  const char *mode = getenv("VORN_INFLATE");
  // Installing nothing leaves the game's routines in place; an unset or unrecognised value falls
  // through to the host versions.
  if (mode && strcmp(mode, "game") == 0) return;
  bool check = mode && strcmp(mode, "check") == 0;
  fnhook_set(INFLATE_FAST_ADDR, hle_register("inflate:inflate_fast", check ? hook_check : hook));
  fnhook_set(INFLATE_ADLER_ADDR, hle_register("inflate:adler32", check ? hook_adler_check : hook_adler));
  if (check) log_printf("[inflate] checking the host inflate_fast against the game's\n");
}
