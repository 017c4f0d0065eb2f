// The enhancements' part of the fake game in the generated code's form: the monster updates the fixes
// hook, and the game functions whose generated code makes the fixes' patch calls, calling them with the
// registers the generated code passes. Built at -O2.
#include "fakegame.h"
#include "fakegame_enh.h"

#include <cmath>

#include "../standin/gen_contract.h"
#include "game/frame_addrs.h"
#include "game/monster_addrs.h"

#define MEMF(a) (*(float *)(g_guest_base + (uint32_t)(a)))
#define S(n) (*(float *)((char *)ctx + 0x100 + 4 * (n)))

fakegame_enh_state fge;

namespace ma = monster_addr;
namespace fa = frame_addr;

// ---- Monster updates ----
static void f_2bbf98(guest_cpu *ctx) {
  PROLOGUE(0x2BBF98);
  fge.hate_step = MEMF(R(0) + fa::monster_step);
  fge.hate_log[fge.hate_runs++ % FGE_LOG] = R(0);
}
static void f_2badac(guest_cpu *ctx) {
  PROLOGUE(0x2BADAC);
  fge.notice_step = MEMF(R(0) + fa::monster_step);
  fge.notice_log[fge.notice_runs++ % FGE_LOG] = R(0);
}

// ---- Patch-call callers ----
// A jump step without jerk: the three positions, then the three velocities.
static void f_10f6cd0(guest_cpu *ctx) {
  PROLOGUE(0x10F6CD0);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_pos(ctx, axis, 0.0f);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_vel(ctx, axis, 0.0f);
}
// A jump step with the falling jerk on axis 1: positions, velocities, then axis 1's acceleration.
static void f_11229d4(guest_cpu *ctx) {
  PROLOGUE(0x11229D4);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_pos(ctx, axis, axis == 1 ? ma::jump_jerk : 0.0f);
  for (uint32_t axis = 0; axis < 3; axis++) emjump_vel(ctx, axis, axis == 1 ? ma::jump_jerk : 0.0f);
  emjump_acc(ctx, 1, ma::jump_jerk);
}
// The launch: r0 the jump record, r4 the monster, s0 the launch speed the game computed.
static void f_13085e8(guest_cpu *ctx) {
  PROLOGUE(0x13085E8);
  emjump_launch(ctx);
}
// The stall step: two timers of the monster in r0 advance by one frame's increment times the scale.
static void f_2c3d08(guest_cpu *ctx) {
  PROLOGUE(0x2C3D08);
  float scale = emstall_scale(R(0));
  fge.stall_scale = scale;
  MEMF(R(0) + FGE_STALL_TIMER0) += 1.0f * scale;
  MEMF(R(0) + FGE_STALL_TIMER1) += 1.0f * scale;
}
// The turn step: key r4, a s6, b s0, f s2; the answer goes into s0 and is truncated to a whole number.
static void f_10dc598(guest_cpu *ctx) {
  PROLOGUE(0x10DC598);
  S(0) = emturn_div(R(4), S(6), S(0), S(2));
  fge.turn_q = S(0);
  fge.turn_whole = (int32_t)std::trunc(S(0));
  R(0) = (uint32_t)fge.turn_whole;
}

// Calls fge.call_fn with the return address fge.call_lr, as a game caller there would.
static void f_2900140(guest_cpu *ctx) {
  PROLOGUE(0x2900140);
  R(13) -= 8;
  MEM32(R(13) + 4) = R(14);
  R(14) = fge.call_lr;
  if (host_fn fn = fakegame_fn_at(fge.call_fn)) fn(ctx);
  else {
    BT = fge.call_fn;
    rt_dispatch(ctx);
  }
  R(14) = MEM32(R(13) + 4);
  R(13) += 8;
}

static const fakegame_fn entries[] = {
    {0x2BADAC, f_2badac}, {0x2BBF98, f_2bbf98},   {0x2C3D08, f_2c3d08},   {0x10DC598, f_10dc598},
    {0x10F6CD0, f_10f6cd0}, {0x11229D4, f_11229d4}, {0x13085E8, f_13085e8}, {0x2900140, f_2900140},
};
const fakegame_fn *const fakegame_enh_fns = entries;
const uint32_t fakegame_enh_count = sizeof entries / sizeof entries[0];
