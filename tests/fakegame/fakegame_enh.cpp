// The enhancements' part of the fake game in the generated code's form: the monster updates the fixes
// hook, and the game functions whose generated code makes the fixes' patch calls, calling them with the
// registers the generated code passes. Built at -O2.
#include "fakegame.h"
#include "fakegame_enh.h"

#include <cmath>

#include "../standin/gen_contract.h"
#include "game/frame_addrs.h"
#include "game/hpscale_addrs.h"
#include "game/hunter_addrs.h"
#include "game/monster_addrs.h"
#include "game/shell_addrs.h"
#include "nvn/nvn_texture.h"

#define MEMF(a) (*(float *)(g_guest_base + (uint32_t)(a)))
#define MEM16(a) (*(uint16_t *)(g_guest_base + (uint32_t)(a)))
#define S(n) (*(float *)((char *)ctx + 0x100 + 4 * (n)))

fakegame_enh_state fge;

namespace ma = monster_addr;
namespace fa = frame_addr;
namespace ha = hunter_addr;
namespace sa = shell_addr;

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

// ---- Hunter side ----
// An attack counts its delay, then its open hit window, down by the frame step times its owner's speed
// (when its flags say so; the delay's overshoot goes off the window); it closes when the window is used up.
static void f_36919c(guest_cpu *ctx) {
  PROLOGUE(0x36919C);
  uint32_t a = R(0);
  fge.atk_runs++;
  if (!MEM8(a + ha::atk_alive)) return;
  uint32_t timing = MEM32(fa::timing_word), owner = MEM32(a + ha::atk_owner);
  float step = timing ? MEMF(timing + fa::timing_step) : 2.0f;
  if ((MEM8(a + ha::atk_flags) & 2) && owner) step *= MEMF(owner + ha::owner_speed);
  float delay = MEMF(a + ha::atk_delay), open = MEMF(a + ha::atk_open);
  if (delay > 0.0f) {
    delay -= step;
    if (delay < 0.0f) open += delay, delay = 0.0f;
  } else {
    open -= step;
  }
  fge.atk_elapsed += step;
  MEMF(a + ha::atk_delay) = delay;
  MEMF(a + ha::atk_open) = open;
  if (open <= 0.0f) {
    MEM8(a + ha::atk_alive) = 0;
    fge.atk_closed_at = fge.atk_elapsed;
  }
}
// The cyclic buff timer: reloaded when it has run out, else counted down by the tick.
static void f_834d00(guest_cpu *ctx) {
  PROLOGUE(0x834D00);
  int32_t t = (int32_t)MEM32(R(0) + ha::buff_timer);
  if (t <= 0) {
    MEM32(R(0) + ha::buff_timer) = buffcycle_reload();
    fge.buff_reloads++;
  } else {
    fge.buff_tick = buffcycle_tick();
    MEM32(R(0) + ha::buff_timer) = (uint32_t)(t - (int32_t)fge.buff_tick);
  }
}
// The hunter's combination check (r0 the hunter): begin, the check reading the trigger word and counting
// an open window's timer down by the tick negated into s2, end.
static void f_47ca28(guest_cpu *ctx) {
  PROLOGUE(0x47CA28);
  uint32_t hunter = R(0);
  combowin_begin(hunter);
  fge.combo_seen = MEM16(hunter + ha::hn_trigger);
  fge.combo_window_press = input_view_window_press(fge.combo_seen);
  S(2) = -combowin_tick();
  fge.combo_tick = -S(2);
  if (MEM32(hunter + ha::hn_combo_state) & 1) MEMF(hunter + ha::hn_combo_timer) += S(2);
  combowin_end(hunter);
}
// The game's mash check: a mash when the enabled object has new buttons under the mask since last time.
static void f_47f590(guest_cpu *ctx) {
  PROLOGUE(0x47F590);
  uint32_t o = R(0), now = MEM32(o + sa::mash_buttons);
  fge.mash_runs++;
  R(0) = (MEM8(o + sa::mash_enable) & 1) && (now & ~MEM32(o + sa::mash_prev) & sa::mash_mask) ? 1 : 0;
  MEM32(o + sa::mash_prev) = now;
}
// Carry pushes and the stage view.
static void f_49028c(guest_cpu *ctx) {
  PROLOGUE(0x49028C);
  S(6) = plcarry_push(R(4));
  fge.carry_push = S(6);
}
static void f_494200(guest_cpu *ctx) {
  PROLOGUE(0x494200);
  S(6) = plcarry_push(R(4));
  fge.carry_push = S(6);
}
static void f_5d6df0(guest_cpu *ctx) {
  PROLOGUE(0x5D6DF0);
  if (!stageview_skip_push(R(0))) fge.stage_pushes++;
}

// ---- Shells and arrows ----
// Both age by their step and move by their velocity; a shell hits once, as its age passes the scripted hit
// age. An arrow's hit timer is set once, at its hit age, and then runs down by the step; when it runs out
// the arrow slows; its countdown runs down too.
static void fly(guest_cpu *ctx, uint32_t o, uint32_t vel) {
  float step = MEMF(o + sa::step);
  MEMF(o + sa::prev_age) = MEMF(o + sa::age);
  MEMF(o + sa::age) += step;
  for (int i = 0; i < 3; i++) MEMF(o + sa::pos + 4 * i) += MEMF(o + vel + 4 * i) * step;
}
static bool passes(guest_cpu *ctx, uint32_t o, float at) {
  return at > 0.0f && MEMF(o + sa::prev_age) < at && MEMF(o + sa::age) >= at;
}
static void f_66c880(guest_cpu *ctx) {
  PROLOGUE(0x66C880);
  uint32_t o = R(0);
  fge.shell_runs++;
  fly(ctx, o, FGE_SHELL_VEL);
  if (!MEM16(o + sa::shell_hits) && passes(ctx, o, fge.shell_hit_at)) MEM16(o + sa::shell_hits) = 1;
  fge.shell_age_seen = MEMF(o + sa::age);
}
static void f_67957c(guest_cpu *ctx) {
  PROLOGUE(0x67957C);
  uint32_t o = R(0);
  fge.arrow_runs++;
  float step = MEMF(o + sa::step), timer = MEMF(o + sa::arrow_timer);
  fly(ctx, o, sa::arrow_vel);
  if (MEMF(o + sa::arrow_countdown) > 0.0f) MEMF(o + sa::arrow_countdown) -= step;
  if (timer > 0.0f) {
    timer -= step;
    if (timer <= 0.0f)
      for (int i = 0; i < 3; i++) MEMF(o + sa::arrow_vel + 4 * i) *= fge.arrow_slow;
  }
  if (passes(ctx, o, fge.arrow_hit_at)) {
    timer = fge.arrow_hit_timer;
    fge.arrow_hit_at = 0.0f;  // one hit
  }
  MEMF(o + sa::arrow_timer) = timer;
  fge.arrow_age_seen = MEMF(o + sa::age);
}

// ---- Monster HP ----
// The difficulty-row lookup (r0 the monster, r1 the kind): a row of the table the game's words lead to.
static void f_2baaac(guest_cpu *ctx) {
  PROLOGUE(0x2BAAAC);
  namespace hp = hpscale_addr;
  fge.row_lookups++, fge.row_kind = R(1);
  uint32_t first = MEM32(MEM32(MEM32(hp::table_word) + hp::table_object) + hp::table_first_row);
  R(0) = fge.row_answer ? fge.row_answer : first + hp::row_size * fge.row_index;
}

// ---- Cameras ----
// The view and projection functions (r0 the 16-float output, r1 the camera) write fge's matrices.
static void write16(uint32_t out, const float *m) {
  for (uint32_t i = 0; i < 16; i++) MEMF(out + 4 * i) = m[i];
}
static void f_21c33c(guest_cpu *ctx) {
  PROLOGUE(0x21C33C);
  fge.view_runs++;
  write16(R(0), fge.view);
}
static void f_21c358(guest_cpu *ctx) {
  PROLOGUE(0x21C358);
  fge.proj_runs++;
  write16(R(0), fge.proj);
}
static void f_b57a10(guest_cpu *ctx) {
  PROLOGUE(0xB57A10);
  fge.view_runs++;
  write16(R(0), fge.view);
}
static void f_b57fa4(guest_cpu *ctx) {
  PROLOGUE(0xB57FA4);
  fge.proj_runs++;
  write16(R(0), fge.proj);
}
// The screenshot-buffer maker: what its thread's screenshot flag said while it ran.
static void f_a6f854(guest_cpu *ctx) {
  PROLOGUE(0xA6F854);
  fge.shot_runs++;
  fge.shot_flag = g_nvn_making_screenshot;
}

// ---- The chat box's guide, receiver and icon code ----
static void f_85e758(guest_cpu *ctx) {  // the button guide
  PROLOGUE(0x85E758);
  R(0) = fge.guide_object;
}
static void f_8439ec(guest_cpu *ctx) {  // the guide's show
  PROLOGUE(0x8439EC);
  fge.guide_shows++;
  fge.guide_show_r3 = R(3);
}
static void f_844d08(guest_cpu *ctx) {  // a guide slot's message
  PROLOGUE(0x844D08);
  fge.guide_slot_r3 = R(3);
}
static void f_844c34(guest_cpu *ctx) {  // the guide's extra line
  PROLOGUE(0x844C34);
  fge.guide_extra_r2 = R(2);
}
static void f_41e580(guest_cpu *ctx) {  // a received message
  PROLOGUE(0x41E580);
  fge.receive_runs++;
  fge.receive_mark = MEM8(R(1) + 0x0A);
}
static void f_2900180(guest_cpu *ctx) {
  PROLOGUE(0x2900180);
  R(0) = 7;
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
    {0x2BADAC, f_2badac},   {0x2BBF98, f_2bbf98},   {0x2C3D08, f_2c3d08},   {0x10DC598, f_10dc598},
    {0x10F6CD0, f_10f6cd0}, {0x11229D4, f_11229d4}, {0x13085E8, f_13085e8}, {0x2900140, f_2900140},
    {0x36919C, f_36919c},   {0x834D00, f_834d00},   {0x47CA28, f_47ca28},   {0x47F590, f_47f590},
    {0x49028C, f_49028c},   {0x494200, f_494200},   {0x5D6DF0, f_5d6df0},   {0x66C880, f_66c880},
    {0x67957C, f_67957c},   {0x2BAAAC, f_2baaac},   {0x21C33C, f_21c33c},   {0x21C358, f_21c358},
    {0xB57A10, f_b57a10},   {0xB57FA4, f_b57fa4},   {0xA6F854, f_a6f854},   {0x85E758, f_85e758},
    {0x8439EC, f_8439ec},   {0x844D08, f_844d08},   {0x844C34, f_844c34},   {0x41E580, f_41e580},
    {0x2900180, f_2900180},
};
const fakegame_fn *const fakegame_enh_fns = entries;
const uint32_t fakegame_enh_count = sizeof entries / sizeof entries[0];
