// Keeps objects that the game advances by their own frame step right at 60 fps: a mash is evaluated once
// per 30-fps frame; a shell's age is aligned to the game's even frames and it stands still for the rest of
// a 30-fps frame after a hit; an arrow's slowed flight after a hit is spread over the frames the game
// would have shown; the carry push scales with the step; the stage view's kind-10 push is skipped. The
// tables belong to the game thread that updates the objects.
#include "game/shell_fixes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/contract.h"
#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/shell_addrs.h"
#include "input/game_call.h"
#include "shell/log.h"

namespace {
namespace sa = shell_addr;

enh_switch g_no_carry = {"VORN_NO_PLCARRY", {-1}};
enh_switch g_no_stage = {"VORN_NO_STAGEVIEW", {-1}};
// Level 1 logs hits and the corrections made for them; level 2 adds a line for each shell and
// arrow update.
int g_shell_log;

// ---- Mashing ----
struct mash_slot {
  // Object 0 marks a free slot; prev holds the buttons at the last evaluation, not at the last
  // frame.
  uint32_t object, prev;
  uint64_t frame;
  // Frame step gathered since the last evaluation; 2.0 makes one 30-fps frame.
  float acc;
  bool result;
};
mash_slot g_slot[4];

void mash(guest_cpu *ctx) {
  uint32_t x = ctx->r[0];
  float step = game_rdf(x + sa::step);
  if (!enh_fractional_step(step)) return fnhook_call_original(ctx, sa::mash_check);
  // The search ends at the object's own slot, at the first free one, or at slot 3, which is taken
  // over when the first three belong to others.
  int i = 0;
  while (i < 3 && g_slot[i].object && g_slot[i].object != x) i++;
  mash_slot &slot = g_slot[i];
  uint64_t now = enh_present_count();
  // A slot is set up afresh for a new object or after a frame without a call. Starting at 2 - step
  // makes the first call evaluate at once: with step 1 the sum goes 1, 2 (evaluated, 0 left), 1, 2
  // (evaluated). The frame is set to now - 1 so that the next test does not take it for a repeated
  // call.
  if (slot.object != x || slot.frame + 2 <= now) slot = {x, game_rd32(x + sa::mash_prev), now - 1, 2.0f - step, false};
  // A second call in the same frame repeats the answer; adding the step again would make
  // evaluations come too early.
  if (slot.frame == now) {
    ctx->r[0] = slot.result;
    return;
  }
  slot.frame = now;
  slot.acc += step;
  slot.result = false;
  if (slot.acc >= 2.0f) {
    uint32_t buttons = game_rd32(x + sa::mash_buttons);
    // Counts buttons down now that were up at the last evaluation. With prev 0x10 and buttons
    // 0x30, the new bit 0x20 lies in the mask and counts.
    slot.result = (game_rd8(x + sa::mash_enable) & 1) && (buttons & ~slot.prev & sa::mash_mask);
    slot.prev = buttons;
    // Keeps the remainder so that uneven steps do not drift: 2.5 leaves 0.5.
    slot.acc = slot.acc - 2.0f * std::trunc(slot.acc / 2.0f);
  }
  ctx->r[0] = slot.result;
}

// ---- Shells and arrows ----
// Tables of 16 entries: an entry with object 0 is free; with none free, entry 0 is taken over.
template <class E>
E *find(E (&table)[16], uint32_t object) {
  for (E &e : table)
    if (e.object == object) return &e;
  return nullptr;
}
template <class E>
E *take(E (&table)[16], uint32_t object) {
  // An object already in the table gets its entry back with its old values; only a newly taken
  // entry is cleared.
  if (E *e = find(table, object)) return e;
  E *e = find(table, 0);
  if (!e) e = &table[0];
  *e = E{};
  e->object = object;
  return e;
}

struct last_hit {
  uint32_t object;
  float age;
};
struct held_steps {
  uint32_t object;
  float left;
};
// counted is the step total since the hit, start and end bound the slowed frame on that same
// scale, held is the time already spent in it, and weighted is that time multiplied by the factor
// guessed for it.
struct arrow_entry {
  uint32_t object;
  float counted, start, end, held, weighted;
  bool slowed;
};
last_hit g_last[16];
held_steps g_held[16];
arrow_entry g_arrow[16];
// The last slow-down measured, used as the guess for the next hit; 1 means no slowing.
float g_factor = 1.0f;

struct vec3 {
  float x[3];
};
vec3 rd_vec(uint32_t a) { return {{game_rdf(a), game_rdf(a + 4), game_rdf(a + 8)}}; }
void wr_vec(uint32_t a, const vec3 &v) {
  for (int i = 0; i < 3; i++) game_wrf(a + 4 * i, v.x[i]);
}
float length(const vec3 &v) { return std::sqrt(v.x[0] * v.x[0] + v.x[1] * v.x[1] + v.x[2] * v.x[2]); }
float distance(const vec3 &a, const vec3 &b) {
  return length({{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2]}});
}

// Runs the game's update of object o with its age moved so that the game sees it land on an even frame
// (just past it), or, with a target age a inside this step, on a's frame; then puts the age back.
void aligned_update(guest_cpu *ctx, uint32_t fn, uint32_t o, float s, bool has_target, float a) {
  float old = game_rdf(o + sa::age), t = old + s, u = 0.0f, v = t;
  if (enh_fractional_step(s)) {
    // The step is cut at the target only if it crosses it: from 3.2 with step 1.2 and target 4, t
    // is 4.4 but v is 4.
    v = has_target && old < a - 0.001f && t > a ? a : t;
    // From age 2 with step 1, t is 3 and u is 1.001, so the game starts at 3.001 and ends at
    // 4.001. The 0.05 lets an age barely past an even frame, such as 4.03, still count as frame 4.
    u = 2.0f * std::ceil((v - 0.05f) * 0.5f) - t + 0.001f;
    game_wrf(o + sa::age, old + u);
  }
  fnhook_call_original(ctx, fn);
  if (u != 0.0f || v != t) {
    float age = game_rdf(o + sa::age) - u;
    // Drops the part of the step beyond the target, so the age ends on it. An age the game did not
    // advance is left alone.
    if (age > old + 0.001f) age -= t - v;
    game_wrf(o + sa::age, age);
    game_wrf(o + sa::prev_age, game_rdf(o + sa::prev_age) - u);
  }
}

void update(guest_cpu *ctx) {
  uint32_t sh = ctx->r[0];
  float s = game_rdf(sh + sa::step);
  vec3 p0 = rd_vec(sh + sa::pos);
  uint16_t h0 = game_rd16(sh + sa::shell_hits);
  float age0 = game_rdf(sh + sa::age), a = 0.0f;
  bool has_target = false;
  if (last_hit *e = find(g_last, sh)) {
    // The target is four steps after the last hit: a hit at age 6 aims at 10. An age outside that
    // span, lower ones included, drops the entry.
    if (e->age <= age0 && age0 < e->age + 4.0f) {
      a = e->age + 4.0f;
      has_target = true;
    } else {
      *e = {};
    }
  }
  aligned_update(ctx, sa::shell_update, sh, s, has_target, a);
  uint16_t hits = game_rd16(sh + sa::shell_hits);
  // The update that hits moves in full; only the rest of its 30-fps frame is held, which is 1.0
  // for a step of 1.
  if (enh_fractional_step(s) && hits != h0) {
    take(g_last, sh)->age = game_rdf(sh + sa::age);
    take(g_held, sh)->left = 2.0f - s;
    if (g_shell_log >= 1) log_printf("[shellstep] %08x hit %u: held %.3f more frames\n", sh, hits, 2.0f - s);
  } else if (held_steps *e = find(g_held, sh)) {
    // f is the part of this step spent held and g the share of movement kept: with 0.4 left and a
    // step of 0.8, half the movement stays.
    float f = 0.0f, g = 1.0f;
    if (s > 0.0f) {
      f = std::min(e->left, s);
      g = 1.0f - f / s;
    }
    e->left -= f;
    float left = e->left;
    if (!(left > 0.0f)) *e = {};
    vec3 p = rd_vec(sh + sa::pos);
    for (int i = 0; i < 3; i++) p.x[i] = p0.x[i] + (p.x[i] - p0.x[i]) * g;
    wr_vec(sh + sa::pos, p);
    float prev = game_rdf(sh + sa::prev_age);
    // The age is held back by the same share as the position, so it does not run on while the
    // shell stands still.
    game_wrf(sh + sa::age, prev + (game_rdf(sh + sa::age) - prev) * g);
    if (g_shell_log >= 1) log_printf("[shellstep] %08x held %.3f of step %.3f, %.3f left\n", sh, f, s, left);
  }
  if (g_shell_log >= 2) {
    vec3 p = rd_vec(sh + sa::pos);
    log_printf("[shellstep] %08x at %.1f %.1f %.1f, moved %.2f, step %.3f, hits %u, age %.3f, was %.3f, mv %d\n", sh,
               p.x[0], p.x[1], p.x[2], distance(p, p0), s, game_rd16(sh + sa::shell_hits), game_rdf(sh + sa::age),
               game_rdf(sh + sa::prev_age), (int16_t)game_rd16(sh + sa::mv));
  }
}

void arrow_update(guest_cpu *ctx) {
  uint32_t ar = ctx->r[0];
  float s = game_rdf(ar + sa::step), d = game_rdf(ar + sa::arrow_timer);
  vec3 p0 = rd_vec(ar + sa::pos), w0 = rd_vec(ar + sa::arrow_vel);
  arrow_entry *e = find(g_arrow, ar);
  // Aims the update at the end of the slowed frame, when the next hit is due.
  float a = e ? game_rdf(ar + sa::age) + (e->end - e->counted) : 0.0f;
  aligned_update(ctx, sa::arrow_update, ar, s, e != nullptr, a);
  float c = game_rdf(ar + sa::arrow_timer);
  // A timer that went up during the update means the arrow hit something and the game restarted
  // it.
  if (enh_fractional_step(s) && c > d + 0.001f) {
    e = take(g_arrow, ar);
    // The start is rounded up to an even frame: with step 1 and timer 5 the slowed frame runs from
    // 4 to 6.
    float start = std::max(0.0f, 2.0f * std::ceil((s + c - 2.0f) * 0.5f - 0.001f));  // +0 for -0
    *e = {ar, s, start, start + 2.0f, 0.0f, 0.0f, false};
    if (g_shell_log >= 1)
      log_printf("[shellstep] arrow %08x hit: timer %.3f frames, slowed from frame %.3f, next hit at %.3f\n", ar, s + c,
                 start, start + 2.0f);
  } else if (e) {
    float f0 = e->counted, h = f0 + s;
    e->counted = h;
    // The overlap of this step with the slowed frame, and below it the part past the end. A step
    // from 5.5 to 6.5 with end 6 gives 0.5 for each.
    float in = std::clamp(std::min(h, e->end) - std::max(f0, e->start), 0.0f, s);
    float after = std::clamp(h - std::max(f0, e->end), 0.0f, s);
    float keep = 1.0f, k = 0.0f;
    bool in_use = true;
    // The other branch is for the one update in which the timer runs out, when the game itself
    // slows the arrow. An entry whose timer was already out with no slowing seen is dropped here.
    if (e->slowed || !(d > 0.0f) || c > 0.0f) {
      if (!e->slowed && !(c > 0.0f)) {
        *e = {};
        in_use = false;
      } else if (!e->slowed && in > 0.0f) {
        // The arrow is slowed ahead of the game by the guessed factor: 0.5 inside the frame of a
        // step of 1, at factor 0.5, keeps 0.75 of the movement.
        e->held += in;
        e->weighted += in * g_factor;
        keep = 1.0f - in * (1.0f - g_factor) / s;
      }
    } else {
      float w0_len = length(w0);
      float factor = w0_len == 0.0f ? 1.0f : length(rd_vec(ar + sa::arrow_vel)) / w0_len;
      if (factor > 0.0f && factor < 1.0f) g_factor = factor;
      float countdown = game_rdf(ar + sa::arrow_countdown);
      if (countdown > 0.0f) game_wrf(ar + sa::arrow_countdown, std::max(s - 2.0f + countdown, 0.0f));
      e->slowed = true;
      // The distance travelled too far on the guess, in steps of the old velocity: one step held
      // at guess 1 with a true factor of 0.5 gives 0.5 to take back. A right guess gives 0.
      k = e->weighted - factor * e->held;
      if (g_shell_log >= 1)
        log_printf("[shellstep] arrow %08x slowed at frame %.3f: factor %.3f, took back %.3f frames\n", ar, f0, factor, k);
    }
    if (in_use) {
      // Movement past the end of the slowed frame is cut too, and never below zero, so the arrow
      // does not go backwards through this factor.
      float m = std::max(keep - after / s, 0.0f);
      vec3 p = rd_vec(ar + sa::pos);
      for (int i = 0; i < 3; i++) p.x[i] = p0.x[i] + (p.x[i] - p0.x[i]) * m - w0.x[i] * k;
      wr_vec(ar + sa::pos, p);
      if (g_shell_log >= 1 && (m < 1.0f || k != 0.0f))
        log_printf("[shellstep] arrow %08x frame %.3f: moved %.3f of its step %.3f\n", ar, f0, m, s);
      if (h >= e->end - 0.001f) *e = {};
    }
  }
  if (g_shell_log >= 2) {
    vec3 p = rd_vec(ar + sa::pos);
    log_printf("[shellstep] arrow %08x at %.1f %.1f %.1f, moved %.2f, step %.3f, timer %.3f, age %.3f, mv %d\n", ar,
               p.x[0], p.x[1], p.x[2], distance(p, p0), s, game_rdf(ar + sa::arrow_timer), game_rdf(ar + sa::age),
               (int16_t)game_rd16(ar + sa::mv));
  }
}
}  // namespace

// With step 1 the push is 1.25, so two such frames add up to the game's 2.5.
float plcarry_push(uint32_t object) {
  if (enh_switch_cached(&g_no_carry)) return sa::carry_push;
  float step = game_rdf(object + sa::step);
  return enh_fractional_step(step) ? sa::carry_push * step * 0.5f : sa::carry_push;
}

uint32_t stageview_skip_push(uint32_t address) {
  return !enh_switch_cached(&g_no_stage) && game_rd16(address) == sa::stage_kind_skipped ? 1 : 0;
}

void mashrate_init() {
  if (!enh_switch_off("VORN_NO_MASHRATE")) fnhook_set(sa::mash_check, hle_register("mashrate:mash", mash));
}

void shellstep_init() {
  // Read before the switch is tested, so the level is set even when the hooks are not.
  const char *level = getenv("VORN_LOG_SHELLSTEP");
  g_shell_log = level ? atoi(level) : 0;
  if (enh_switch_off("VORN_NO_SHELLSTEP")) return;
  fnhook_set(sa::shell_update, hle_register("shellstep:update", update));
  fnhook_set(sa::arrow_update, hle_register("shellstep:arrow", arrow_update));
}

void shell_fixes_reset() {
  for (enh_switch *sw : {&g_no_carry, &g_no_stage}) enh_switch_forget(sw);
  for (mash_slot &s : g_slot) s = {};
  for (last_hit &e : g_last) e = {};
  for (held_steps &e : g_held) e = {};
  for (arrow_entry &e : g_arrow) e = {};
  g_factor = 1.0f;
}
