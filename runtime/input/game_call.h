// What the hooks on the game's code share: guest records read and written by byte offset, the pointer
// test of the game's records, and calls into game functions that leave the caller's registers as they were.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/contract.h"
#include "core/dispatch.h"
#include "core/guest_cpu.h"

// A game record pointer: 4-aligned and inside the game's heap window.
inline bool game_ptr_ok(uint32_t p) { return (p & 3) == 0 && p >= 0x8000000u && p < 0xF0000000u; }

inline uint32_t game_rd32(uint32_t a) { uint32_t v; memcpy(&v, g_guest_base + a, 4); return v; }
inline uint16_t game_rd16(uint32_t a) { uint16_t v; memcpy(&v, g_guest_base + a, 2); return v; }
inline uint8_t game_rd8(uint32_t a) { return g_guest_base[a]; }
inline float game_rdf(uint32_t a) { float v; memcpy(&v, g_guest_base + a, 4); return v; }
inline void game_wr32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
inline void game_wr8(uint32_t a, uint8_t v) { g_guest_base[a] = v; }
inline void game_wr16(uint32_t a, uint16_t v) { memcpy(g_guest_base + a, &v, 2); }
inline void game_wrf(uint32_t a, float v) { memcpy(g_guest_base + a, &v, 4); }

// Calls the game function at fn with the words in r0-r3, nstack further words on the guest stack (below
// the stack pointer, 8-byte aligned, the first at the lowest address) and, when s0_in is given, a float
// in s0, and answers its r0. r0-r15 come back as they were; so does s0 whenever it was passed or its
// answer is asked for (*s0_out), so the hooked caller continues as if nothing had happened.
inline uint32_t game_call_full(guest_cpu *ctx, uint32_t fn, const uint32_t r[4], const uint32_t *stack,
                               unsigned nstack, const float *s0_in, float *s0_out) {
  uint32_t saved[16], saved_s0 = cpu_s_bits(ctx, 0);
  memcpy(saved, ctx->r, sizeof saved);
  memcpy(ctx->r, r, 4 * sizeof r[0]);
  if (nstack) {
    uint32_t sp = (ctx->r[GUEST_SP] - 4 * nstack) & ~7u;
    memcpy(g_guest_base + sp, stack, 4 * nstack);
    ctx->r[GUEST_SP] = sp;
  }
  if (s0_in) cpu_set_s(ctx, 0, *s0_in);
  guest_call(ctx, fn);
  uint32_t answer = ctx->r[0];
  if (s0_out) *s0_out = cpu_s(ctx, 0);
  if (s0_in || s0_out) cpu_set_s_bits(ctx, 0, saved_s0);
  memcpy(ctx->r, saved, sizeof saved);
  return answer;
}

// A game function of four word arguments, and of one (0 in r1-r3).
inline uint32_t call4(guest_cpu *ctx, uint32_t fn, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  const uint32_t r[4] = {a0, a1, a2, a3};
  return game_call_full(ctx, fn, r, nullptr, 0, nullptr, nullptr);
}
inline uint32_t call1(guest_cpu *ctx, uint32_t fn, uint32_t a0) { return call4(ctx, fn, a0, 0, 0, 0); }

// Calls the game function at fn with (a0, a1, a2), r3 as the caller left it, and answers its r0. With
// s0 set, the float answer in s0 is stored there.
inline uint32_t game_call(guest_cpu *ctx, uint32_t fn, uint32_t a0, uint32_t a1, uint32_t a2,
                          float *s0 = nullptr) {
  const uint32_t r[4] = {a0, a1, a2, ctx->r[3]};
  return game_call_full(ctx, fn, r, nullptr, 0, nullptr, s0);
}
