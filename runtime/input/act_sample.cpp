// Per-frame action sampling (which of the 58 actions are held, per binding table), scripted injections,
// and what the translators use on the game's thread: the command merge per view and the Interact gate.
#include <atomic>
#include <cstring>

#include "input/act_live.h"
#include "shell/config.h"

// Scope rows: required and forbidden context bits, and the command bits an action loses outside them.
struct scope {
  uint8_t required, forbidden;
  // 0 here means that the action loses all its bits.
  uint32_t strip;
};

// The context bits are those act_view builds for the hunt view. Outside its scope ChordXA loses
// only 0x2000, so its X bit 0x1000 still goes out with L held.
static scope scope_of(int action) {
  switch (action) {
    case ACT_ATTACK_A: return {0, 0x04, 0x2000};
    case ACT_ITEM_USE: return {0, 0x04, 0x8000};
    case ACT_CHORD_XA: return {0, 0x04, 0x2000};
    case ACT_INTERACT: return {0x02, 0x04, 0x2000};
    case ACT_ITEM_BAR_RIGHT: return {0x04, 0, 0x2000};
    case ACT_ITEM_BAR_LEFT: return {0x04, 0, 0x8000};
    case ACT_OPEN_TALK: return {0x82, 0x04, 0x2000};
    default: return {0, 0, 0};
  }
}

// What each table held at the last sampling, for finding new presses. Touched only under the
// profile lock.
static uint64_t prev_hold[ACT_TABLES];
// The first frame at which each injection is over. Atomic, since these are stored and read without
// the lock.
static std::atomic<uint64_t> inject_until[ACT_COUNT];

// Lists 0 to 2 follow the views. The item bar actions get a list of their own, so an input bound
// to them is not withdrawn from the default buttons of the other hunt actions.
static int list_of(int action) {
  if (action == ACT_ITEM_BAR_RIGHT || action == ACT_ITEM_BAR_LEFT) return 3;
  return act_view_of(action);
}

// Zeroes only the bitmap words its codes touched instead of all 130, so it must run before n is
// reset.
static void claim_clear(act_claimed *l) {
  for (uint32_t i = 0; i < l->n; i++)
    if (l->codes[i] < 0x2080) l->bits[l->codes[i] / 64] = 0;
  l->n = 0;
}

static void claim_add(act_claimed *l, const ActBinding *b) {
  if (!b) return;
  for (uint32_t k = 0; k < b->count && k < ACT_ALTS; k++)
    for (uint32_t i = 0; i < b->alt[k].n && i < ACT_CHORD; i++) {
      input_code c = b->alt[k].codes[i];
      // Console codes name a button, not a physical input, so there is nothing to claim.
      if (c >= IN_CONSOLE && c < IN_CONSOLE_END) continue;
      if (l->n == ACT_CLAIM_MAX) return;
      l->codes[l->n++] = c;
      if (c < 0x2080) l->bits[c / 64] |= 1ull << (c % 64);
    }
}

static bool claimed_has(const act_claimed *l, input_code c) {
  if (c < 0x2080) return l->bits[c / 64] >> (c % 64) & 1;
  for (uint32_t i = 0; i < l->n; i++)
    if (l->codes[i] == c) return true;
  return false;
}

// Whether a console button is down through an input that no binding in the list has claimed. Bit 0
// of flags admits the pad's sources, bit 1 the keyboard and mouse's. If the only held source of A
// is bound to another action of the list, A does not count as held.
bool sw_held(const act_sample_ctx *ctx, const act_claimed *list, int flags, int button) {
  int b = act_resolve_button(button, ctx->dash_zr);
  if (b < 0 || b > 63 || !(ctx->sw_held >> b & 1)) return false;
  for (int scheme = 0; scheme < 2; scheme++) {
    if (!(flags & (1 << scheme)) || !ctx->sources) continue;
    input_code codes[16];
    int n = ctx->sources(ctx->data, b, scheme, codes, 16);
    for (int i = 0; i < n && i < 16; i++)
      if (!claimed_has(list, codes[i]) && ctx->held(ctx->data, codes[i])) return true;
  }
  return false;
}

// Scripted steps and the touch panel have no physical input behind them, so claims don't apply.
static bool extra_has(const act_sample_ctx *ctx, int button) {
  int b = act_resolve_button(button, ctx->dash_zr);
  return b >= 0 && b < 64 && (ctx->sw_extra >> b & 1);
}

static bool input_held(const act_sample_ctx *ctx, const act_claimed *list, input_code c) {
  if (c >= IN_CONSOLE && c < IN_CONSOLE_END) {
    // Console codes come in three groups of 32: pad, keyboard and mouse, either one. The low five
    // bits are the button.
    int k = (int)(c - IN_CONSOLE) / 32, b = (int)(c & 31);
    // The group for keyboard and mouse does not accept scripted or touch input; the other two do.
    if (k != 1 && extra_has(ctx, b)) return true;
    static const int flags[3] = {1, 2, 3};
    return sw_held(ctx, list, flags[k], b);
  }
  return ctx->held(ctx->data, c);
}

// One alternative is enough, but all inputs of its chord must be down. An alternative without
// inputs is never held.
static bool binding_held(const act_sample_ctx *ctx, const act_claimed *list, const ActBinding *b) {
  for (uint32_t k = 0; k < b->count && k < ACT_ALTS; k++) {
    uint32_t n = b->alt[k].n < ACT_CHORD ? b->alt[k].n : (uint32_t)ACT_CHORD;
    bool all = n > 0;
    for (uint32_t i = 0; i < n && all; i++) all = input_held(ctx, list, b->alt[k].codes[i]);
    if (all) return true;
  }
  return false;
}

// What a sampling needs of the live profile, per table: each action's effective bindings (the keyboard
// one, or the built-in default) and the claimed-input lists. They change only with the profile and the
// MenuMouse setting, so they are built again only when one of those changed: the same lists and the
// same answers as building them at every sampling, without its cost.
struct table_plan {
  // Null means no binding, and the action's default button is used instead. The records belong to
  // the live profile, so these pointers are followed only under its lock and after the generation
  // check.
  const ActBinding *pad[ACT_COUNT];
  const ActBinding *kbm[ACT_COUNT];
  act_claimed claimed[4];
};
static table_plan plans[ACT_TABLES];
// These start values make the first sampling build the plans.
static uint64_t plan_generation = ~0ull;
static int plan_menu_mouse = -1;

static void build_plan(table_plan &plan, const action_profile *p, int table) {
  // All four lists are emptied first, as several actions add to each of them.
  for (act_claimed &l : plan.claimed) claim_clear(&l);
  for (int a = 0; a < ACT_COUNT; a++) {
    plan.pad[a] = binding_in(p, 0, a, table, nullptr);
    const ActBinding *kbm = binding_in(p, 1, a, table, nullptr);
    plan.kbm[a] = kbm ? kbm : act_default_binding(a, 1);
    // OpenTalk claims nothing: an input bound to it still works as the default button of Dodge,
    // for example, and act_view decides between them.
    if (a == ACT_OPEN_TALK) continue;
    act_claimed *l = &plan.claimed[list_of(a)];
    claim_add(l, plan.pad[a]);
    claim_add(l, plan.kbm[a]);
  }
}

// A binding replaces the default button of its own scheme only, so an action bound on the pad
// keeps its keyboard default.
static uint64_t sample_table(const act_sample_ctx *ctx, const table_plan &plan) {
  uint64_t held = 0;
  for (int a = 0; a < ACT_COUNT; a++) {
    const act_claimed *l = &plan.claimed[list_of(a)];
    int source = act_default_switch(a);
    bool has_source = source >= 0 && a != ACT_CHORD_XA && !(a >= ACT_HUNTER_ART1 && a <= ACT_HUNTER_ART3);
    bool on = false;
    if (plan.pad[a])
      on = binding_held(ctx, l, plan.pad[a]);
    else if (has_source)
      on = sw_held(ctx, l, 1, source);
    if (!on) {
      if (plan.kbm[a])
        on = binding_held(ctx, l, plan.kbm[a]);
      else if (has_source)
        on = sw_held(ctx, l, 2, source);
    }
    // Scripted and touch presses of the default button count even when the action is bound
    // elsewhere.
    if (!on && has_source) on = extra_has(ctx, source);
    if (on) held |= 1ull << a;
  }
  return held | act_injected(ctx->frame);
}

static bool table_sampled(const action_profile *p, int j) {
  return j == 0 || p->set[0].class_on[j - 1] != 0 || p->set[1].class_on[j - 1] != 0;
}

void act_sample(const act_sample_ctx *ctx, act_record *out) {
  act_lock();
  const action_profile *p = act_live_profile_locked();
  bool off = ctx->suppress || act_enabled() != 1;
  int menu_mouse = config_live_menu_mouse();
  // While sampling is off the plans may grow stale; they are not used then, and the first sampling
  // after it compares again.
  if (!off && (plan_generation != act_profile_generation_locked() || plan_menu_mouse != menu_mouse)) {
    for (int j = 0; j < ACT_TABLES; j++)
      if (table_sampled(p, j)) build_plan(plans[j], p, j);
    plan_generation = act_profile_generation_locked();
    plan_menu_mouse = menu_mouse;
  }
  for (int j = 0; j < ACT_TABLES; j++) {
    if (!table_sampled(p, j)) {
      // Table 0 is always sampled and comes first, so its results are ready to copy. prev_hold
      // follows as well, so an action already held does not look newly pressed when a class table
      // is switched on.
      out->held[j] = out->held[0];
      out->pressed[j] = out->pressed[0];
      prev_hold[j] = out->held[0];
      continue;
    }
    // Off also silences injections. Since prev_hold becomes 0, an action held throughout counts as
    // pressed again afterwards.
    uint64_t held = off ? 0 : sample_table(ctx, plans[j]);
    out->held[j] = held;
    out->pressed[j] = held & ~prev_hold[j];
    prev_hold[j] = held;
  }
  act_unlock();
}

// With frames at 0 the length is 8: injected at frame 100, the action is held in frames 100 to
// 107.
void act_inject(int action, uint32_t frames, uint64_t now) {
  if (action < 0 || action >= ACT_COUNT) return;
  inject_until[action].store(now + (frames ? frames : 8), std::memory_order_relaxed);
}

void act_inject_clear() {
  for (std::atomic<uint64_t> &until : inject_until) until.store(0, std::memory_order_relaxed);
}

uint64_t act_injected(uint64_t frame) {
  uint64_t bits = 0;
  for (int a = 0; a < ACT_COUNT; a++)
    if (inject_until[a].load(std::memory_order_relaxed) > frame) bits |= 1ull << a;
  return bits;
}

// ---- On the game's thread ----

uint64_t act_gate(act_gate_state *g, uint64_t actions, uint64_t sharing, bool interacted, uint64_t frame,
                  uint64_t window) {
  const uint64_t interact = 1ull << ACT_INTERACT;
  // During a replay the withheld actions are held whatever the player does, and Interact stays
  // out.
  if (g->state == 4 && frame < g->replay_until) return (actions & ~interact) | g->withheld;
  // Interact and a sharing action are held together, so one side must win. A decided contest keeps
  // its winner until this no longer holds.
  if ((actions & interact) && (actions & sharing)) {
    switch (g->state) {
      case 3: return actions & ~interact;
      case 2: return actions & ~sharing;
      // Sharing actions that join while the window is open are remembered for the replay too.
      case 1: g->withheld |= actions & sharing; break;
      default:
        g->state = 1;
        g->opened = frame;
        g->withheld = actions & sharing;
        break;
    }
    if (interacted) {
      g->state = 2;
      return actions & ~sharing;
    }
    // Opened at frame 100 with a window of 10, the sharing actions win at frame 110 if no
    // interaction came.
    if (frame - g->opened >= window) {
      g->state = 3;
      return actions & ~interact;
    }
    return actions & ~sharing;
  }
  // Released before the window closed and nothing was interacted with: the press was held back, so
  // it is played now. Ending at frame 200 it covers frames 200, 201 and 202.
  if (g->state == 1 && !interacted && g->withheld) {
    g->state = 4;
    g->replay_until = frame + 3;
    return (actions & ~interact) | g->withheld;
  }
  g->state = 0;
  g->withheld = 0;
  return actions;
}

static int view_actions(uint32_t view) {
  uint32_t v = view & 0xFF;
  return v == 1 ? VIEW_MENUS : v == 2 ? VIEW_TOWN : VIEW_HUNT;
}

uint32_t act_view_managed(uint32_t view, bool dash_zr) {
  int v = view_actions(view);
  uint32_t managed = 0;
  for (int a = 0; a < ACT_COUNT; a++)
    if (act_view_of(a) == v) managed |= act_ew_bits(a, dash_zr);
  return managed;
}

// Replaces the command bits this view's actions can produce and passes the game's other bits
// through unchanged.
uint32_t act_view(uint32_t view, uint32_t game, uint64_t actions, bool dash_zr) {
  const uint32_t code = view & 0xFF;
  const int v = view_actions(view);
  const act_derived d = act_derived_now();
  auto held = [&](int a) { return (actions >> a & 1) != 0; };
  uint32_t ctx = 0;
  if (v == VIEW_HUNT) {
    if (code == 0 || code == 4) ctx |= 0x01;
    if (code == 3 || code == 4) ctx |= 0x02;
    if (view & 0x100) ctx |= 0x04;
    bool stick = (game & 0xF0000) != 0;
    ctx |= stick ? 0x08 : 0x10;
    if (code == 3) ctx |= stick ? 0x20 : 0x40;
    if ((code == 3 || code == 4) && d.open_talk_bound && d.target_category >= 1 &&
        (d.confirm_mask >> d.target_category & 1))
      ctx |= 0x80;
  }
  uint32_t managed = 0, contributed = 0;
  for (int a = 0; a < ACT_COUNT; a++) {
    if (act_view_of(a) != v) continue;
    uint32_t bits = act_ew_bits(a, dash_zr);
    // Added before the held test, so a managed bit the game set itself is cleared when no action
    // asks for it.
    managed |= bits;
    if (!held(a)) continue;
    if (v != VIEW_HUNT) {
      contributed |= bits;
      continue;
    }
    if (code == 0 && a == ACT_INTERACT) continue;
    if (code == 3 && a == ACT_ATTACK_A && !held(ACT_DASH) && !held(ACT_ATTACK_X) && d.sheathed_attack_a != 1) continue;
    if ((ctx & 0x80) && held(ACT_OPEN_TALK) && (a == ACT_DODGE || a == ACT_CROUCH)) continue;
    scope s = scope_of(a);
    uint32_t required = s.required, forbidden = s.forbidden;
    // Without the union, Interact gives way to OpenTalk at targets that OpenTalk covers.
    if (a == ACT_INTERACT && !d.open_talk_union) forbidden |= 0x80;
    // With the split on, Dodge is blocked in view code 3 while the stick is centred, and Crouch
    // while it is moved. A Crouch with its own binding also needs context 0x02 and a centred stick
    // in code 4.
    if (d.prof_on == 1 && d.crouch_split) {
      if (a == ACT_DODGE) forbidden |= 0x40;
      if (a == ACT_CROUCH) {
        if (d.crouch_own) required |= 0x02;
        forbidden |= d.crouch_own ? 0x28 : 0x20;
        if ((ctx & 0x40) && held(ACT_INTERACT) && d.crouch_clash) forbidden |= 0x40;
      }
    }
    if ((required & ~ctx) || (forbidden & ctx)) bits &= s.strip ? ~s.strip : 0;
    contributed |= bits;
  }
  // If the game sends 0x2000 and no held hunt action contributes it, the bit is gone from the
  // result.
  return (game & ~managed) | contributed;
}

// WeaponR has no console button and adds nothing in act_view, so it is reported here as a bit of
// its own.
uint32_t act_virtual_bits(uint64_t actions) {
  return act_enabled() == 1 && act_split() && (actions >> ACT_WEAPON_R & 1) ? 0x8000 : 0;
}
