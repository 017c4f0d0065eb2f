// The enhancements' part of the fake game: what its hooked functions and patch-call callers saw, and
// the addresses of its own helpers. Set and read by the test between calls.
#pragma once
#include <cstdint>

enum { FGE_LOG = 64 };

struct fakegame_enh_state {
  // The monster hate and notice updates: runs, the monster step they saw, and the monsters they ran for.
  uint32_t hate_runs, notice_runs;
  float hate_step, notice_step;
  uint32_t hate_log[FGE_LOG], notice_log[FGE_LOG];
  // The stall step: the scale it was given for its two timers.
  float stall_scale;
  // The turn step: the patch call's answer and the whole number the game takes of it.
  float turn_q;
  int32_t turn_whole;
  // FGE_CALL_AS: the function it calls and the return address it calls it with.
  uint32_t call_fn, call_lr;
};
extern fakegame_enh_state fge;

enum : uint32_t {
  FGE_CALL_AS = 0x2900140,  // calls fge.call_fn as if from fge.call_lr (r0-r3 passed on)
};

// Fields of the fake monster the stall step advances (the fake game's own layout).
enum : uint32_t { FGE_STALL_TIMER0 = 0x40, FGE_STALL_TIMER1 = 0x44 };
