// The equipment check, the event skip and the fast load. A hunter whose weapon class the game has no code
// for gets class 0 with a plain substitute weapon (its panel keeps showing the former class, its weapon
// icons a red one); a piece that can't be worn is left off; an A press skips the event that starts; three
// waits are shorter when leaving the village offline. All on the game thread, without locks.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/game_constants.h"
#include "game/quest_fixes.h"
#include "game/quest_addrs.h"
#include "input/game_call.h"
#include "input/input_pub.h"
#include "net/ldn.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace qa = quest_addr;

// NO_KIND lies just past the 0-31 that kind_of can return, so an emptied g_failed matches no
// piece.
constexpr uint32_t NO_KIND = 32, LOG_LINES = 8, SUBSTITUTES = 8, RED_ICONS = 32;
constexpr uint64_t SKIP_NS = 150000000ull;
constexpr size_t PATH_MAX_LOGGED = 255;

struct remembered_piece {
  uint32_t kind, id, look;
};
struct substitute {
  uint32_t hunter, former_class;
};
remembered_piece g_failed = {NO_KIND, 0, 0};
uint32_t g_logged;
// A hunter of 0 marks a free entry here, as a 0 does in g_red.
substitute g_substitutes[SUBSTITUTES];
uint32_t g_red[RED_ICONS];
bool (*g_net_up)() = ldn_net_up;

uint32_t kind_of(uint32_t piece) { return game_rd16(piece + qa::piece_kind) & 0x1F; }

// The bound is tested first, so the table is read only for classes 0-15. A class whose entry is
// the default one counts as having no code.
bool supported(uint32_t cls) { return cls <= 15 && game_rd32(qa::class_table + 4 * cls) != qa::class_default; }

// Keeps bit 15 of the kind halfword and replaces the rest: 0x8009 becomes 0x8000 |
// substitute_kind. is_substitute recognises the result by its kind, id 1 and 32 zeroed attribute
// bytes, so a change to any of these has to be made in both.
void make_substitute(uint32_t piece) {
  uint16_t kind = game_rd16(piece + qa::piece_kind);
  game_wr16(piece + qa::piece_kind, (uint16_t)((kind & 0x8000) | qa::substitute_kind));
  game_wr16(piece + qa::piece_id, 1);
  memset(g_guest_base + piece + qa::piece_attrs, 0, 32);
  game_wr32(piece + qa::piece_extra, 0);
}

bool is_substitute(uint32_t piece) {
  if (kind_of(piece) != qa::substitute_kind || game_rd16(piece + qa::piece_id) != 1) return false;
  for (uint32_t i = 0; i < 16; i++)
    if (game_rd16(piece + qa::piece_attrs + 2 * i)) return false;
  return true;
}

// The hunter's own entry is looked for first, so no hunter gets two. Then the first free one is
// taken, and with all eight in use slot 0 is overwritten.
void record_substitute(uint32_t hunter, uint32_t former) {
  int at = -1;
  for (uint32_t i = 0; i < SUBSTITUTES && at < 0; i++)
    if (g_substitutes[i].hunter == hunter) at = (int)i;
  for (uint32_t i = 0; i < SUBSTITUTES && at < 0; i++)
    if (!g_substitutes[i].hunter) at = (int)i;
  g_substitutes[at < 0 ? 0 : at] = {hunter, former};
}

// The icons' pointer rule: a multiple of 4 from 0x8000000 up.
bool icon_ptr(uint32_t p) { return (p & 3) == 0 && p >= 0x8000000u; }

void icon_rect(guest_cpu *ctx) {
  uint32_t kind = ctx->r[1], cls = ctx->r[2], rect = ctx->r[3];
  // Classes above 31 are left to the game, here and in icon_set.
  if (kind == qa::icon_weapon && cls <= 31 && !supported(cls)) {
    // The corners span a 48 by 48 square: 291 - 243 and 894 - 846.
    const float r[4] = {243.0f, 846.0f, 291.0f, 894.0f};
    for (uint32_t i = 0; i < 4; i++) game_wrf(rect + 4 * i, r[i]);
    return;
  }
  fnhook_call_next(ctx, qa::icon_rect);
}

// The menu element an icon is set on, 0 when a pointer on the way fails the rule.
uint32_t icon_element(uint32_t menu, uint32_t index, uint32_t sub, uint32_t *w_out) {
  if (!icon_ptr(menu)) return 0;
  uint32_t w = game_rd32(menu + qa::menu_w);
  if (!icon_ptr(w)) return 0;
  uint32_t b = game_rd32(w + qa::w_count);
  // Indexes below the count use the first table, the others the second, counted from 0 again: with
  // a count of 5, index 7 is entry 2 of w_table2.
  uint32_t table = game_rd32(w + (index < b ? qa::w_table : qa::w_table2)), i = index < b ? index : index - b;
  if (!icon_ptr(table)) return 0;
  uint32_t e1 = game_rd32(table + 4 * i);
  if (!icon_ptr(e1)) return 0;
  uint32_t e2 = game_rd32(e1 + qa::e1_e2);
  if (!icon_ptr(e2)) return 0;
  *w_out = w;
  return game_rd32(e2 + 4 * sub);
}

void icon_set(guest_cpu *ctx) {
  uint32_t menu = ctx->r[0], index = ctx->r[1], sub = ctx->r[2], kind = ctx->r[3];
  // The fifth argument lies on the guest stack. It and the registers are read before the call
  // below, which may change them.
  uint32_t cls = game_rd32(ctx->r[GUEST_SP]);
  fnhook_call_next(ctx, qa::icon_set);
  if (kind != qa::icon_weapon) return;
  uint32_t w = 0, e = icon_element(menu, index, sub, &w);
  if (!e) return;
  uint32_t colour;
  if (cls <= 31 && !supported(cls)) {
    bool listed = false;
    for (uint32_t r : g_red) listed = listed || r == e;
    if (!listed) {
      uint32_t at = 0;
      for (uint32_t i = 0; i < RED_ICONS; i++)
        if (!g_red[i]) {
          at = i;
          break;
        }
      g_red[at] = e;
    }
    colour = qa::red;
  } else {
    // Only an icon listed as red is set to white, so the game's own colour stays on all others.
    int at = -1;
    for (uint32_t i = 0; i < RED_ICONS; i++)
      if (g_red[i] == e) at = (int)i;
    if (at < 0) return;
    g_red[at] = 0;
    colour = qa::white;
  }
  call4(ctx, qa::colour_set, w, index, sub, colour);
}

void town_leave(guest_cpu *ctx) {
  uint32_t o = ctx->r[0];
  // The wait is cleared before the game's function runs, so this same call already sees 0.
  if (!g_net_up() && game_ptr_ok(o) && game_rd8(o + qa::leave_state) == 9) game_wr32(o + qa::leave_wait, 0);
  fnhook_call_original(ctx, qa::town_leave);
}

void stream_stop(guest_cpu *ctx) {
  uint32_t lr = ctx->r[GUEST_LR];
  // The return address picks out two callers; a stop asked for from elsewhere keeps its own fourth
  // argument.
  if (!g_net_up() && (lr == qa::stream_callers[0] || lr == qa::stream_callers[1])) ctx->r[3] = 300;
  fnhook_call_original(ctx, qa::stream_stop);
}

void music_fade(guest_cpu *ctx) {
  uint32_t lr = ctx->r[GUEST_LR], o = ctx->r[0];
  float step;
  // The step is asked for last, and without one the fade stays the game's own. It scales the extra
  // fade: a step of 2.0 adds 7.0 per call, a step of 1.0 adds 3.5.
  if (!g_net_up() && (lr == qa::music_callers[0] || lr == qa::music_callers[1]) && game_ptr_ok(o) && enh_frame_step(&step))
    game_wrf(o + qa::music_fade_value, game_rdf(o + qa::music_fade_value) + 3.5f * step);
  fnhook_call_original(ctx, qa::music_fade);
}
}  // namespace

// Answers 0 for a piece that has an id or a look, after noting it in g_failed; 1 for an empty
// piece to be left off; 2 for one turned into the substitute weapon. The note lets the log line
// for the empty piece name the one that failed before it.
extern "C" uint32_t equipcheck_swap(guest_cpu *ctx) {
  uint32_t hunter = ctx->r[4], piece = ctx->r[5];
  uint32_t kind = kind_of(piece), id = game_rd16(piece + qa::piece_id), look = game_rd16(piece + qa::piece_attrs);
  if (id || look) {
    g_failed = {kind, id, look};
    return 0;
  }
  uint32_t cls = game_rd8(hunter + qa::hunter_class);
  // Only kinds 7-21 are replaced, and nothing is given to a hunter of class 15.
  bool given = kind >= 7 && kind <= 21 && cls != 15;
  if (g_logged < LOG_LINES) {
    g_logged++;
    bool same = g_failed.kind == kind;
    log_printf("[equip] a hunter's piece of kind %u (id %u, look %u) can't be on them (weapon class %u), nor an empty one "
               "of its kind: %s\n",
               kind, same ? g_failed.id : 0, same ? g_failed.look : 0, cls, given ? VORN_EQUIP_SUBSTITUTE : "left off");
  }
  // The note is dropped once used, or a later empty piece of the same kind would be logged with
  // this one's id and look.
  g_failed.kind = NO_KIND;
  if (!given) return 1;
  make_substitute(piece);
  // A supported class stays as it is. Any other becomes 0, and the former one is recorded for
  // equipcheck_panel_class.
  if (supported(cls)) return 2;
  game_wr8(hunter + qa::hunter_class, 0);
  record_substitute(hunter, cls);
  return 2;
}

extern "C" uint32_t equipcheck_class(uint32_t hunter) {
  uint32_t cls = game_rd8(hunter + qa::hunter_class);
  if (supported(cls)) return cls;
  uint32_t weapon = hunter + qa::hunter_weapon;
  log_printf("[equip] a hunter's weapon class %u has no hunter in this game (their weapon: kind %u id %u): %s\n", cls,
             kind_of(weapon), game_rd16(weapon + qa::piece_id), VORN_EQUIP_SUBSTITUTE);
  // A weapon already of the substitute's kind keeps its id and attributes; only the class changes.
  if (kind_of(weapon) != qa::substitute_kind) make_substitute(weapon);
  game_wr8(hunter + qa::hunter_class, 0);
  return 0;
}

// The former class is answered only while the hunter has class 0 and still holds the unchanged
// substitute. Once either differs the entry is freed, so a class 0 weapon chosen later shows as
// class 0.
extern "C" uint32_t equipcheck_panel_class(uint32_t hunter) {
  uint32_t cls = game_rd8(hunter + qa::hunter_class);
  for (substitute &s : g_substitutes) {
    if (s.hunter != hunter) continue;
    if (cls == 0 && is_substitute(hunter + qa::hunter_weapon)) return s.former_class;
    s.hunter = 0;
  }
  return cls;
}

extern "C" void evskip_update(guest_cpu *ctx) {
  uint32_t event = ctx->r[0];
  uint64_t pressed = g_a_pressed_ns.load(std::memory_order_relaxed);
  // A press time of 0 means no press; a press older than 150 ms no longer counts.
  if (!pressed || enh_now_ns() - pressed > SKIP_NS || !game_ptr_ok(event)) return;
  if (game_rd8(event + qa::event_lock) || game_rd8(event + qa::event_lock + 1)) return;
  uint32_t res = game_rd32(event + qa::event_resource);
  if (!game_ptr_ok(res)) return;
  // The path is read for its prefix and the log line only, at most 255 bytes of it: one without its
  // terminator never runs the read on through guest memory.
  char path[PATH_MAX_LOGGED + 1];
  size_t n = 0;
  for (; n < PATH_MAX_LOGGED && g_guest_base[res + qa::resource_path + n]; n++) path[n] = (char)g_guest_base[res + qa::resource_path + n];
  path[n] = 0;
  float timer = game_rdf(event + qa::event_timer);
  // Written as a negated range so that a NaN timer is refused too.
  if (strncmp(path, "event\\", 6) != 0 || !(timer > 0.0f && timer < 30.0f)) return;
  // At 30 the timer is outside the range tested above, so a further call with the same press does
  // not skip again.
  game_wrf(event + qa::event_timer, 30.0f);
  log_printf("[evskip] skipping %s\n", path);
}

void equipcheck_init() {
  // These two handlers go on with fnhook_call_next, while the fast load's, set with fnhook_set,
  // use fnhook_call_original. Keep each handler's call matched to how it is set.
  fnhook_set_outer(qa::icon_rect, hle_register("equipcheck:icon_rect", icon_rect));
  fnhook_set_outer(qa::icon_set, hle_register("equipcheck:icon_set", icon_set));
}

void fastload_init() {
  if (enh_switch_off("VORN_NO_FASTLOAD")) return;
  fnhook_set(qa::town_leave, hle_register("fastload:town_leave", town_leave));
  fnhook_set(qa::stream_stop, hle_register("fastload:stream_stop", stream_stop));
  fnhook_set(qa::music_fade, hle_register("fastload:music_fade", music_fade));
}

void fastload_use_net_up(bool (*up)()) { g_net_up = up ? up : ldn_net_up; }

// The link test chosen by fastload_use_net_up is kept.
void equipcheck_reset() {
  g_failed = {NO_KIND, 0, 0};
  g_logged = 0;
  memset(g_substitutes, 0, sizeof g_substitutes);
  memset(g_red, 0, sizeof g_red);
}
