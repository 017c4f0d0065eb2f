// Host replacements of the guest's division, memory and string routines. Each reads its arguments from
// the guest context, works on guest memory in place and writes its results back into the registers;
// they are among the most called guest functions, so nothing here locks, allocates or checks bounds.
#include "os/loader/hle_libc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "os/loader/loader_deps.h"
#include "shell/log.h"
#include "shell/plat.h"

namespace {

inline uint8_t *mem(uint32_t address) { return g_guest_base + address; }
inline uint64_t pair(const guest_cpu *c, int lo) { return c->r[lo] | (uint64_t)c->r[lo + 1] << 32; }
inline void set_pair(guest_cpu *c, int lo, uint64_t v) {
  c->r[lo] = (uint32_t)v;
  c->r[lo + 1] = (uint32_t)(v >> 32);
}
inline int sign(int v) { return (v > 0) - (v < 0); }

// ---- Division: rounds toward zero, the remainder takes the dividend's sign, a zero divisor gives 0 ----
struct udiv32 { uint32_t q, r; };
inline udiv32 divide_u32(uint32_t a, uint32_t b) { return b ? udiv32{a / b, a % b} : udiv32{0, 0}; }
inline udiv32 divide_s32(uint32_t a, uint32_t b) {
  int32_t x = (int32_t)a, y = (int32_t)b;
  if (!y) return {0, 0};
  if (x == INT32_MIN && y == -1) return {a, 0};
  return {(uint32_t)(x / y), (uint32_t)(x % y)};
}
struct udiv64 { uint64_t q, r; };
inline udiv64 divide_u64(uint64_t a, uint64_t b) { return b ? udiv64{a / b, a % b} : udiv64{0, 0}; }
inline udiv64 divide_s64(uint64_t a, uint64_t b) {
  int64_t x = (int64_t)a, y = (int64_t)b;
  if (!y) return {0, 0};
  if (x == INT64_MIN && y == -1) return {a, 0};
  return {(uint64_t)(x / y), (uint64_t)(x % y)};
}

inline void quotient32(guest_cpu *c, udiv32 d) { c->r[0] = d.q, c->r[1] = d.r; }
inline void remainder32(guest_cpu *c, udiv32 d) { c->r[0] = c->r[1] = d.r; }
inline void quotient64(guest_cpu *c, udiv64 d) { set_pair(c, 0, d.q), set_pair(c, 2, d.r); }
inline void remainder64(guest_cpu *c, udiv64 d) { set_pair(c, 0, d.r), set_pair(c, 2, d.r); }

// ---- Copy watch ----
// Read once, by whichever thread copies first; the others wait for it in pthread_once, so the bounds are
// written before anyone reads them.
enum { WATCH_UNREAD, WATCH_OFF, WATCH_ON };
int s_watch = WATCH_UNREAD;
uint32_t s_watch_lo, s_watch_hi;
int s_watch_logged;
pthread_once_t s_watch_once = PTHREAD_ONCE_INIT;

void watch_read() {
  const char *v = getenv("VORN_MEMCPY_WATCH");
  unsigned lo, hi;
  bool on = v && sscanf(v, "%x-%x", &lo, &hi) == 2;
  if (on) s_watch_lo = lo, s_watch_hi = hi;
  __atomic_store_n(&s_watch, on ? WATCH_ON : WATCH_OFF, __ATOMIC_RELEASE);
}

// Copies of up to 64 bytes are moved inline (beyond that the C library's wider moves win over the call):
// every byte is loaded before any is stored, so overlapping ranges come out as memmove leaves them.
// Larger copies go to the C library, to memcpy when the ranges are apart.
template <size_t N> struct chunk { uint8_t b[N]; };
template <size_t N> inline void move_ends(uint8_t *d, const uint8_t *s, size_t n) {
  chunk<N> a, z;
  memcpy(&a, s, N);
  memcpy(&z, s + n - N, N);
  memcpy(d, &a, N);
  memcpy(d + n - N, &z, N);
}
inline void move_small(uint8_t *d, const uint8_t *s, size_t n) {
  if (n >= 32) {
    chunk<16> a, b, y, z;
    memcpy(&a, s, 16);
    memcpy(&b, s + 16, 16);
    memcpy(&y, s + n - 32, 16);
    memcpy(&z, s + n - 16, 16);
    memcpy(d, &a, 16);
    memcpy(d + 16, &b, 16);
    memcpy(d + n - 32, &y, 16);
    memcpy(d + n - 16, &z, 16);
  } else if (n >= 16) {
    move_ends<16>(d, s, n);
  } else if (n >= 8) {
    move_ends<8>(d, s, n);
  } else if (n >= 4) {
    move_ends<4>(d, s, n);
  } else if (n >= 2) {
    move_ends<2>(d, s, n);
  } else if (n) {
    *d = *s;
  }
}

#if defined(__x86_64__)
// Where the CPU has fast string moves (ERMS), copies of 2112 bytes to 512 KiB are one `rep movsb`, as the
// C library does them on such CPUs, without the call: below that its vector moves are faster, above it
// its loops for sizes past the second-level cache.
bool has_fast_string_moves() {
  unsigned a, b, c, d;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 9));
}
const bool s_rep_movsb = has_fast_string_moves();
#endif
inline void forward_copy(uint8_t *d, const uint8_t *s, size_t n) {
#if defined(__x86_64__)
  if (s_rep_movsb && n >= 2112 && n <= (512u << 10)) {
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return;
  }
#endif
  memcpy(d, s, n);
}

// The watch is checked first; while none is armed the copy itself is all there is.
__attribute__((always_inline)) inline void copy_unwatched(guest_cpu *c) {
  uint8_t *d = mem(c->r[0]);
  const uint8_t *s = mem(c->r[1]);
  uint32_t n = c->r[2];
  if (n <= 64) move_small(d, s, n);
  else if (c->r[0] - c->r[1] >= n && c->r[1] - c->r[0] >= n) forward_copy(d, s, n);  // apart (in guest addresses)
  else memmove(d, s, n);
}
// Out of line, so that the unwatched path keeps nothing across a call.
__attribute__((noinline)) void copy_watched(guest_cpu *c) {
  memcpy_watch(c);
  copy_unwatched(c);
}
inline void copy(guest_cpu *c) {
  if (__builtin_expect(__atomic_load_n(&s_watch, __ATOMIC_ACQUIRE) != WATCH_OFF, 0)) return copy_watched(c);
  copy_unwatched(c);
}
// Fills of up to 128 bytes are stores from both ends, overlapping in the middle; larger ones go to the C
// library.
inline void fill(uint32_t dest, uint32_t size, uint32_t value) {
  uint8_t *d = mem(dest);
  if (size > 128) {
    memset(d, (int)(value & 0xFF), size);
    return;
  }
  uint64_t v = (value & 0xFF) * 0x0101010101010101ull;
  if (size >= 16) {
    uint64_t w[2] = {v, v};
    memcpy(d, w, 16), memcpy(d + size - 16, w, 16);
    if (size > 32) memcpy(d + 16, w, 16), memcpy(d + size - 32, w, 16);
    if (size > 64) {
      memcpy(d + 32, w, 16), memcpy(d + 48, w, 16);
      memcpy(d + size - 64, w, 16), memcpy(d + size - 48, w, 16);
    }
  } else if (size >= 8) {
    memcpy(d, &v, 8), memcpy(d + size - 8, &v, 8);
  } else if (size >= 4) {
    memcpy(d, &v, 4), memcpy(d + size - 4, &v, 4);
  } else {
    for (uint32_t i = 0; i < size; i++) d[i] = (uint8_t)v;
  }
}

}  // namespace

void memcpy_watch(const guest_cpu *c) {
  int state = __atomic_load_n(&s_watch, __ATOMIC_ACQUIRE);
  if (state == WATCH_OFF) return;
  if (state == WATCH_UNREAD) {
    pthread_once(&s_watch_once, watch_read);
    if (__atomic_load_n(&s_watch, __ATOMIC_ACQUIRE) == WATCH_OFF) return;
  }
  uint32_t src = c->r[1];
  if (src < s_watch_lo || src >= s_watch_hi) return;
  if (__atomic_fetch_add(&s_watch_logged, 1, __ATOMIC_RELAXED) < 200)
    log_printf("[memcpy] %x <- %x size %x lr %x\n", c->r[0], src, c->r[2], c->r[GUEST_LR]);
}

void hle___aeabi_uidiv(guest_cpu *c) { quotient32(c, divide_u32(c->r[0], c->r[1])); }
void hle___aeabi_uidivmod(guest_cpu *c) { quotient32(c, divide_u32(c->r[0], c->r[1])); }
void hle___udivsi3(guest_cpu *c) { quotient32(c, divide_u32(c->r[0], c->r[1])); }
void hle___umodsi3(guest_cpu *c) { remainder32(c, divide_u32(c->r[0], c->r[1])); }
void hle___aeabi_idiv(guest_cpu *c) { quotient32(c, divide_s32(c->r[0], c->r[1])); }
void hle___aeabi_idivmod(guest_cpu *c) { quotient32(c, divide_s32(c->r[0], c->r[1])); }
void hle___divsi3(guest_cpu *c) { quotient32(c, divide_s32(c->r[0], c->r[1])); }
void hle___modsi3(guest_cpu *c) { remainder32(c, divide_s32(c->r[0], c->r[1])); }
void hle___aeabi_uldivmod(guest_cpu *c) { quotient64(c, divide_u64(pair(c, 0), pair(c, 2))); }
void hle___udivdi3(guest_cpu *c) { quotient64(c, divide_u64(pair(c, 0), pair(c, 2))); }
void hle___aeabi_ldivmod(guest_cpu *c) { quotient64(c, divide_s64(pair(c, 0), pair(c, 2))); }
void hle___divdi3(guest_cpu *c) { quotient64(c, divide_s64(pair(c, 0), pair(c, 2))); }
void hle___umoddi3(guest_cpu *c) { remainder64(c, divide_u64(pair(c, 0), pair(c, 2))); }
void hle___moddi3(guest_cpu *c) { remainder64(c, divide_s64(pair(c, 0), pair(c, 2))); }
void hle___udivmoddi4(guest_cpu *c) {
  udiv64 d = divide_u64(pair(c, 0), pair(c, 2));
  uint32_t at;
  memcpy(&at, mem(c->r[GUEST_SP]), 4);
  quotient64(c, d);
  if (at) memcpy(mem(at), &d.r, 8);  // little-endian host and guest: low word first
}

void hle_memcpy(guest_cpu *c) { copy(c); }
void hle___aeabi_memcpy(guest_cpu *c) { copy(c); }
void hle___aeabi_memcpy4(guest_cpu *c) { copy(c); }
void hle___aeabi_memcpy8(guest_cpu *c) { copy(c); }
void hle_memmove(guest_cpu *c) { memmove(mem(c->r[0]), mem(c->r[1]), c->r[2]); }
void hle___aeabi_memmove(guest_cpu *c) { hle_memmove(c); }
void hle___aeabi_memmove4(guest_cpu *c) { hle_memmove(c); }
void hle___aeabi_memmove8(guest_cpu *c) { hle_memmove(c); }
void hle_memset(guest_cpu *c) { fill(c->r[0], c->r[2], c->r[1]); }
void hle___aeabi_memset(guest_cpu *c) { fill(c->r[0], c->r[1], c->r[2]); }
void hle___aeabi_memset4(guest_cpu *c) { fill(c->r[0], c->r[1], c->r[2]); }
void hle___aeabi_memset8(guest_cpu *c) { fill(c->r[0], c->r[1], c->r[2]); }
void hle___aeabi_memclr(guest_cpu *c) { fill(c->r[0], c->r[1], 0); }
void hle___aeabi_memclr4(guest_cpu *c) { fill(c->r[0], c->r[1], 0); }
void hle___aeabi_memclr8(guest_cpu *c) { fill(c->r[0], c->r[1], 0); }
void hle_memcmp(guest_cpu *c) { c->r[0] = (uint32_t)sign(memcmp(mem(c->r[0]), mem(c->r[1]), c->r[2])); }
void hle_strlen(guest_cpu *c) { c->r[0] = (uint32_t)strlen((const char *)mem(c->r[0])); }
void hle_strcmp(guest_cpu *c) { c->r[0] = (uint32_t)sign(strcmp((const char *)mem(c->r[0]), (const char *)mem(c->r[1]))); }
void hle_strncmp(guest_cpu *c) {
  c->r[0] = (uint32_t)sign(strncmp((const char *)mem(c->r[0]), (const char *)mem(c->r[1]), c->r[2]));
}
void hle_strcpy(guest_cpu *c) {
  const char *src = (const char *)mem(c->r[1]);
  memmove(mem(c->r[0]), src, strlen(src) + 1);
}

HLE_IMPL(__aeabi_uidiv);
HLE_IMPL(__aeabi_uidivmod);
HLE_IMPL(__udivsi3);
HLE_IMPL(__umodsi3);
HLE_IMPL(__aeabi_idiv);
HLE_IMPL(__aeabi_idivmod);
HLE_IMPL(__divsi3);
HLE_IMPL(__modsi3);
HLE_IMPL(__aeabi_uldivmod);
HLE_IMPL(__udivdi3);
HLE_IMPL(__aeabi_ldivmod);
HLE_IMPL(__divdi3);
HLE_IMPL(__umoddi3);
HLE_IMPL(__moddi3);
HLE_IMPL(__udivmoddi4);
HLE_IMPL(memcpy);
HLE_IMPL(__aeabi_memcpy);
HLE_IMPL(__aeabi_memcpy4);
HLE_IMPL(__aeabi_memcpy8);
HLE_IMPL(memmove);
HLE_IMPL(__aeabi_memmove);
HLE_IMPL(__aeabi_memmove4);
HLE_IMPL(__aeabi_memmove8);
HLE_IMPL(memset);
HLE_IMPL(__aeabi_memset);
HLE_IMPL(__aeabi_memset4);
HLE_IMPL(__aeabi_memset8);
HLE_IMPL(__aeabi_memclr);
HLE_IMPL(__aeabi_memclr4);
HLE_IMPL(__aeabi_memclr8);
HLE_IMPL(memcmp);
HLE_IMPL(strlen);
HLE_IMPL(strcmp);
HLE_IMPL(strncmp);
HLE_IMPL(strcpy);
