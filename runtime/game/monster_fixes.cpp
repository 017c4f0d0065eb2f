// Keeps the game's 30-fps monster logic right at 60 fps. Jumps are integrated over the fractional frame
// exactly (the sums of c frames of the game's own order), stall timers advance by the monster step, the
// turn rate is scaled by the square of the factor with the truncated fraction carried per monster, and
// the hate and notice updates run once per 30-fps frame with the monster step they expect. At 30 fps
// every fix leaves the game as it is. The tables belong to the game thread that runs the monster code.
#include "game/monster_fixes.h"

#include <cmath>

#include "core/contract.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/frame_addrs.h"
#include "game/monster_addrs.h"
#include "input/game_call.h"

namespace {
namespace ma = monster_addr;
namespace fa = frame_addr;

enh_switch g_no_jump = {"VORN_NO_EMJUMP", {-1}};
enh_switch g_no_launch = {"VORN_NO_EMJUMP", {-1}};
enh_switch g_no_stall = {"VORN_NO_EMSTALL", {-1}};
enh_switch g_no_turn = {"VORN_NO_EMTURN", {-1}};

struct turn_carry {
  uint32_t key;
  float carry;
};
turn_carry g_carries[8];
uint32_t g_next_carry;

struct gate_entry {
  uint32_t monster;
  uint64_t present;
  float acc;
};
enum { GATE_ENTRIES = 32 };
gate_entry g_hate[GATE_ENTRIES], g_notice[GATE_ENTRIES];

float jump_factor() { return enh_switch_cached(&g_no_jump) ? 1.0f : enh_frame_factor(); }

// The game's 30-fps update of a monster, run only once two steps' worth of time has gathered, with the
// monster step it was written for.
void gate(guest_cpu *ctx, uint32_t fn, gate_entry *table) {
  uint32_t monster = ctx->r[0];
  float step = game_rdf(monster + fa::monster_step);
  if (!enh_fractional_step(step)) return fnhook_call_original(ctx, fn);
  int found = -1, oldest = 0;
  for (int i = 0; i < GATE_ENTRIES && found < 0; i++) {
    if (table[i].monster == monster) found = i;
    else if (table[i].present < table[oldest].present) oldest = i;
  }
  if (found < 0) {
    found = oldest;
    table[found] = {monster, 0, 2.0f - step};
  }
  gate_entry &e = table[found];
  e.present = enh_present_count();
  e.acc += step;
  if (e.acc < 2.0f) return;
  e.acc = e.acc - 2.0f * std::trunc(e.acc / 2.0f);
  game_wrf(monster + fa::monster_step, 2.0f);
  fnhook_call_original(ctx, fn);
  game_wrf(monster + fa::monster_step, step);
}

void hate_hook(guest_cpu *ctx) { gate(ctx, ma::hate_update, g_hate); }

void notice_hook(guest_cpu *ctx) {
  uint32_t body = game_rd32(ctx->r[0] + fa::monster_body);
  if (body && game_rd8(body + ma::body_notice_exempt)) return fnhook_call_original(ctx, ma::notice_update);
  gate(ctx, ma::notice_update, g_notice);
}
}  // namespace

// The jump sums use fused multiply-adds, as the fix was written for; the build never contracts on its own.
void emjump_pos(guest_cpu *ctx, uint32_t axis, float jerk) {
  uint32_t rec = ctx->r[0] + 4 * axis;
  float c = jump_factor();
  float h = c * (c - 1.0f) * 0.5f, t = (c - 2.0f) * h / 3.0f;
  float v = game_rdf(rec + ma::jump_vel), a = game_rdf(rec + ma::jump_acc), p = game_rdf(rec + ma::jump_pos);
  game_wrf(rec + ma::jump_pos, std::fmaf(t, jerk, std::fmaf(h, a, std::fmaf(c, v, p))));
}

void emjump_vel(guest_cpu *ctx, uint32_t axis, float jerk) {
  uint32_t rec = ctx->r[0] + 4 * axis;
  float c = jump_factor();
  float v = game_rdf(rec + ma::jump_vel), a = game_rdf(rec + ma::jump_acc);
  game_wrf(rec + ma::jump_vel, std::fmaf(c * (c - 1.0f) * 0.5f, jerk, std::fmaf(c, a, v)));
}

void emjump_acc(guest_cpu *ctx, uint32_t axis, float jerk) {
  uint32_t rec = ctx->r[0] + 4 * axis;
  game_wrf(rec + ma::jump_acc, std::fmaf(jump_factor(), jerk, game_rdf(rec + ma::jump_acc)));
}

// The launch speed that lands the jump where the game's 30-fps frames would: at the monster's step S,
// from L and the y acceleration a. At S = 2 (and outside (0, 2)) it is L.
void emjump_launch(guest_cpu *ctx) {
  uint32_t rec = ctx->r[0];
  float launch = cpu_s(ctx, 0), s = game_rdf(ctx->r[4] + fa::monster_step);
  float vy = launch;
  if (!enh_switch_cached(&g_no_launch) && enh_fractional_step(s)) {
    float a = game_rdf(rec + ma::jump_acc + 4);
    vy = std::fmaf(s * (s * -0.5f), a, 2.0f * launch + (a + a)) / s;
  }
  game_wrf(rec + ma::jump_vel + 4, vy);
}

float emstall_scale(uint32_t monster) {
  return enh_switch_cached(&g_no_stall) ? 1.0f : game_rdf(monster + fa::monster_step) * 0.5f;
}

float emturn_div(uint32_t key, float a, float b, float f) {
  float q = a / b;
  int slot = -1;
  for (int i = 0; i < 8 && slot < 0; i++)
    if (g_carries[i].key == key) slot = i;
  if (f > 0.0f && f < 1.0f && !enh_switch_cached(&g_no_turn)) {
    q = q * f * f;
    if (slot < 0) {
      slot = (int)(g_next_carry++ % 8);
      g_carries[slot] = {key, 0.0f};
    }
    q = q + g_carries[slot].carry;
    g_carries[slot].carry = q - std::trunc(q);
    return q;
  }
  if (slot >= 0) {
    q = q + g_carries[slot].carry;
    g_carries[slot].carry = 0.0f;
  }
  return q;
}

void hatestep_init() {
  if (!enh_switch_off("VORN_NO_HATESTEP")) fnhook_set(ma::hate_update, hle_register("hatestep:hate", hate_hook));
  if (!enh_switch_off("VORN_NO_NOTICESTEP"))
    fnhook_set(ma::notice_update, hle_register("hatestep:notice", notice_hook));
}

void monster_fixes_reset() {
  for (enh_switch *sw : {&g_no_jump, &g_no_launch, &g_no_stall, &g_no_turn}) enh_switch_forget(sw);
  for (turn_carry &c : g_carries) c = {};
  g_next_carry = 0;
  for (gate_entry *t : {g_hate, g_notice})
    for (int i = 0; i < GATE_ENTRIES; i++) t[i] = {};
}
