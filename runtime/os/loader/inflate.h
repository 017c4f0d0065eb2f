// Host versions of the game's zlib inner routines (the fast decoding loop and Adler-32), run in place of
// the game's own on its zlib structures in guest memory, with a check mode that runs both and compares.
#pragma once
#include <cstdint>

#include "core/guest_cpu.h"

// Guest addresses in the supported game's main module, and its zlib structure layout.
constexpr uint32_t INFLATE_FAST_ADDR = 0x1422CE8;
constexpr uint32_t INFLATE_ADLER_ADDR = 0x1422774;
constexpr uint32_t INFLATE_MSG_BAD_LENGTH = 0x17860B5;    // "invalid literal/length code"
constexpr uint32_t INFLATE_MSG_BAD_DISTANCE = 0x17860D1;  // "invalid distance code"
constexpr uint32_t INFLATE_MSG_TOO_FAR = 0x17860E7;       // "invalid distance too far back"
constexpr uint32_t INFLATE_MODE_TYPE = 11;
constexpr uint32_t INFLATE_MODE_BAD = 27;
// Stream fields.
constexpr uint32_t ZS_NEXT_IN = 0, ZS_AVAIL_IN = 4, ZS_NEXT_OUT = 12, ZS_AVAIL_OUT = 16, ZS_MSG = 24, ZS_STATE = 28;
// State fields.
constexpr uint32_t ZST_MODE = 0, ZST_WSIZE = 32, ZST_WHAVE = 36, ZST_WNEXT = 40, ZST_WINDOW = 44, ZST_HOLD = 48,
                   ZST_BITS = 52, ZST_LENCODE = 68, ZST_DISTCODE = 72, ZST_LENBITS = 76, ZST_DISTBITS = 80;

void inflate_init();

namespace host_inflate {
void inflate_fast(uint32_t strm, uint32_t start);
uint32_t adler32(uint32_t adler, uint32_t buffer, uint32_t length);
void hook(guest_cpu *ctx);
void hook_adler(guest_cpu *ctx);
void hook_check(guest_cpu *ctx);
void hook_adler_check(guest_cpu *ctx);
// The check modes' comparison, with the game's routine passed in (the hooks pass its original body).
void check_inflate_fast(guest_cpu *ctx, void (*game)(guest_cpu *));
void check_adler32(guest_cpu *ctx, void (*game)(guest_cpu *));
}  // namespace host_inflate
