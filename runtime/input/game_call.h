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

// Calls the game function at fn with (a0, a1, a2) and answers its r0; r0-r15 come back as they were.
// With s0 set, the float answer in s0 is stored there and s0 is restored as well.
inline uint32_t game_call(guest_cpu *ctx, uint32_t fn, uint32_t a0, uint32_t a1, uint32_t a2,
                          float *s0 = nullptr) {
  uint32_t saved[16], saved_s0 = cpu_s_bits(ctx, 0);
  memcpy(saved, ctx->r, sizeof saved);
  ctx->r[0] = a0, ctx->r[1] = a1, ctx->r[2] = a2;
  guest_call(ctx, fn);
  uint32_t answer = ctx->r[0];
  if (s0) {
    *s0 = cpu_s(ctx, 0);
    cpu_set_s_bits(ctx, 0, saved_s0);
  }
  memcpy(ctx->r, saved, sizeof saved);
  return answer;
}
