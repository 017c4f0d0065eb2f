// The training dummy and the summon mode (VORN_DUMMY, VORN_SUMMON): the zone's large monster held in
// front of a hunter with every hit on it dealing 1, or brought before the local hunter once with the
// hunter's health kept up; and the collision, shape, player-collision and attack tracers (VORN_COLLTRACE,
// VORN_PLCOLL, VORN_ATKTRACE). Hooks run on the game thread; dummy_set comes from the control channel.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/devtools.h"
#include "game/devtools_addrs.h"
#include "game/enhance.h"
#include "game/enhance_input.h"
#include "game/frame_addrs.h"
#include "input/game_call.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace da = dev_addr;
namespace fa = frame_addr;
constexpr float DEG = 0.017453292f, TURN = 6.2831855f;
constexpr uint64_t SEC = 1000000000ull;

// Settings, read by dummy_init (or at first use where marked).
struct settings {
  bool dummy, summon, keephp;
  int slot;  // -1: the local hunter
  bool face, aim_set;
  // Zero means off for scale and stick_cm, as hold_dummy and stick act only on positive values.
  // start_cm is the distance dummy_reset goes back to.
  float scale, aim, summon_cm, stick_cm, start_cm;
};
settings g_set;
int g_hp_mode = -1;   // first use: 0 off, 1 refill, 2 restore
int g_nopin = -1;     // first use
float g_walk = -1.0f; // first use: cm a second
int g_plcoll = -1, g_shape_miss = -1, g_coll_pl = -1;  // first use

// What dummy_set changes from the main thread.
std::atomic<float> g_distance{240.0f}, g_turn{180.0f};
// 0: not pinned. 1: requested, so the next held step takes the local hunter's position. 2: that
// position is written back at each held step. Only dummy_reset returns it to 0.
std::atomic<int> g_pin{0};
// Game-thread state.
float g_pinned[3];
// g_dummy is what damage_hook compares with. g_last_monster serves only to log a newly held
// monster once.
uint32_t g_dummy, g_last_monster;
std::atomic<uint32_t> g_updates{0};
bool g_summoned, g_apart;
uint64_t g_apart_since, g_keephp_logged;
bool g_anchor_set;
float g_anchor[3], g_walked;
uint64_t g_walk_since;
// Nonzero only while plcoll_hook runs the original function, which lets plhit_hook tell which
// attack a hit belongs to.
uint32_t g_plcoll_attack;
bool g_in_large;
std::atomic<uint32_t> g_owners[64];
std::atomic<uint32_t> g_nowners{0};

uint32_t rd(uint32_t a) { return game_rd32(a); }
float rf(uint32_t a) { return game_rdf(a); }
int16_t rs16(uint32_t a) { return (int16_t)game_rd16(a); }
double ms_now() { return (double)enh_now_ns() / 1e6; }
float frame_step() {
  float s = 0.0f;
  enh_frame_step(&s);
  return s;
}
uint32_t body_of(uint32_t monster) { return rd(monster + fa::monster_body); }
// Both values count as being in no area; hold_dummy and summon_step then leave the monster alone.
bool no_area(uint8_t a) { return a == 0 || a == 255; }

uint32_t hunter_of_slot(int slot) {
  if (slot < 0) return enh_local_hunter();
  uint32_t list = rd(fa::hunter_list_word);
  // A missing list gives 0, which callers take as no hunter.
  return list ? rd(list + fa::hunter_list_slots + 4 * (uint32_t)slot) : 0;
}

void put(uint32_t a, const float p[3]) {
  for (int i = 0; i < 3; i++) game_wrf(a + 4 * (uint32_t)i, p[i]);
}
void get(uint32_t a, float p[3]) {
  for (int i = 0; i < 3; i++) p[i] = rf(a + 4 * (uint32_t)i);
}
// Current health and its copy are written together so they stay equal; the regain field is left to
// the game.
void set_hp(uint32_t hunter, int16_t hp) {
  game_wr16(hunter + da::hp_now, (uint16_t)hp);
  game_wr16(hunter + da::hp_copy, (uint16_t)hp);
}
// The body d in front of the hunter, at its height, with its area.
void place_in_front(uint32_t hunter, uint32_t monster, float d) {
  // With the hunter at (100, 0, 200) facing (0, 1) and d 240, the body goes to (100, 0, 440). The
  // position belongs to the body record but the area to the monster itself, so both are written.
  float h[3], f[2];
  get(hunter + da::pos, h);
  dummy_forward(hunter, f);
  const float p[3] = {h[0] + d * f[0], h[1], h[2] + d * f[1]};
  put(body_of(monster) + da::pos, p);
  game_wr8(monster + da::area, game_rd8(hunter + da::area));
}

int first_use(int *cache, const char *name) {
  // Only the variable's presence counts: even a value of 0 switches it on.
  if (*cache < 0) *cache = getenv(name) ? 1 : 0;
  return *cache;
}

// ---- The dummy ----
void hold_dummy(guest_cpu *ctx) {
  uint32_t hunter = hunter_of_slot(g_set.slot), monster = enh_large_monster();
  if (!hunter || !rd(fa::monster_list_word) || no_area(game_rd8(hunter + da::area)) || !monster) {
    // Clearing it makes damage_hook pass hits through unchanged as soon as the hunter, its area or
    // the monster is gone.
    g_dummy = 0;
    return;
  }
  if (monster != g_last_monster) {
    log_printf("[dummy] holding %08x: scale %.4f %.4f %.4f\n", monster, (double)rf(monster + da::scale),
               (double)rf(monster + da::scale + 4), (double)rf(monster + da::scale + 8));
    g_last_monster = monster;
  }
  if (g_set.scale > 0.0f)
    for (uint32_t i = 0; i < 3; i++) game_wrf(monster + da::scale + 4 * i, g_set.scale);
  // The held position may belong to another slot's hunter. Aim, pin and health are written only
  // when it is the local one.
  bool local = hunter == enh_local_hunter();
  if (g_set.aim_set && local) game_wrf(hunter + da::aim, g_set.aim), game_wrf(hunter + da::aim + 4, g_set.aim);
  int pin = g_pin.load(std::memory_order_relaxed);
  if (pin && local) {
    if (pin == 1) {
      get(hunter + da::pos, g_pinned);
      // Moves 1 to 2, so later steps reuse g_pinned. Another dummy_set stores 1 again and a fresh
      // position is taken.
      g_pin.compare_exchange_strong(pin, 2, std::memory_order_relaxed);
    }
    // Has to come before place_in_front, which reads the hunter's position; otherwise the monster
    // would be placed from where the hunter had moved to.
    put(hunter + da::pos, g_pinned);
    set_hp(hunter, da::hp_full);
  }
  place_in_front(hunter, monster, g_distance.load(std::memory_order_relaxed));
  if (g_set.face) {
    float f[2];
    dummy_forward(hunter, f);
    game_wr32(body_of(monster) + da::body_yaw, dummy_yaw(f[0], f[1], g_turn.load(std::memory_order_relaxed)));
  }
  const uint32_t r[4] = {monster, 0, 0, 0};
  const float zero = 0.0f;
  game_call_full(ctx, da::hold_monster, r, nullptr, 0, &zero, nullptr);
  // From here on damage_hook changes hits on this monster, until a step fails the checks at the
  // top.
  g_dummy = monster;
}

void damage_hook(guest_cpu *ctx) {
  if (g_dummy && ctx->r[0] == g_dummy) {
    uint32_t hunter = enh_local_hunter();
    // Logged before r2 is overwritten, so the line shows the damage the game worked out and not
    // the 1 that is dealt.
    log_printf("[dummy] hit: part %u, damage %d, kind %u, update %u, %.1f ms, aim %.2f, scale %.3f\n", ctx->r[1],
               (int)ctx->r[2], ctx->r[3], g_updates.load(std::memory_order_relaxed), ms_now(),
               (double)(hunter ? rf(hunter + da::aim) : 0.0f), (double)rf(g_dummy + da::scale));
    ctx->r[2] = 1;
  }
  fnhook_call_original(ctx, da::damage);
}

// ---- Summon ----
void keep_health(uint32_t hunter) {
  if (g_hp_mode < 0) {
    const char *v = getenv("VORN_SUMMON_HP");
    // A value starting with 0 switches it off and one starting with m restores to the regain
    // level; anything else, or no value, refills to full.
    g_hp_mode = v && v[0] == '0' ? 0 : v && v[0] == 'm' ? 2 : 1;
  }
  int now = rs16(hunter + da::hp_now), regain = rs16(hunter + da::hp_regain);
  int to = 0, lost = 0;
  // Refill with health 4200 and regain 4500: regain is the higher, so 300 is logged as lost and
  // health goes to 5000. With regain 4700 below health 4800, the loss is counted from full: 200.
  // Equal values count as no hit and stay as they are. Restore would raise 4200 only to 4500.
  if (g_hp_mode == 1 && now < da::hp_full && now != regain) to = da::hp_full, lost = regain < now ? da::hp_full - now : regain - now;
  else if (g_hp_mode == 2 && now < regain) to = regain, lost = regain - now;
  if (!to) return;
  log_printf("[dummy] hunter hit: HP -%d at %.1f %.1f %.1f, update %u\n", lost, (double)rf(hunter + da::pos),
             (double)rf(hunter + da::pos + 4), (double)rf(hunter + da::pos + 8), g_updates.load(std::memory_order_relaxed));
  set_hp(hunter, (int16_t)to);
}

void keep_monster_health() {
  uint32_t monster = enh_large_monster();
  if (!monster) return;
  uint32_t body = body_of(monster);
  int32_t hp = (int32_t)rd(body + da::body_hp), max = (int32_t)rd(body + da::body_hp_max);
  // Refills below half but only above zero, so a monster already at 0 is not brought back. It also
  // requires a nonzero own_state.
  if (game_rd8(monster + da::own_state) && max > 0 && hp > 0 && hp < max / 2) {
    game_wr32(body + da::body_hp, (uint32_t)max);
    log_printf("[dummy] keephp: monster HP %d -> %d\n", hp, max);
    hp = max;
  }
  uint64_t now = enh_now_ns();
  // Only the status line is limited to one in 2 s; the refill above is checked on every call.
  if (g_keephp_logged && now - g_keephp_logged < 2 * SEC) return;
  g_keephp_logged = now;
  log_printf("[dummy] keephp: HP %d/%d, runs it %u, hate %d %d %d %d\n", hp, max, game_rd8(monster + da::own_state),
             (int32_t)rd(body + da::body_hate), (int32_t)rd(body + da::body_hate + 4),
             (int32_t)rd(body + da::body_hate + 8), (int32_t)rd(body + da::body_hate + 12));
}

// Callers do this only while g_anchor_set is false, so the first summon or stick fixes the anchor
// until dummy_reset.
void record_anchor(uint32_t hunter) {
  get(hunter + da::pos, g_anchor);
  g_anchor_set = true;
  g_walked = 0.0f;
  g_walk_since = enh_now_ns();
}

// Puts the hunter so that the monster's body is the stick distance in front of it, within 1000 of the
// anchor: true when it did (nothing else happens this call).
bool stick(uint32_t hunter, uint32_t monster) {
  if (g_set.stick_cm <= 0.0f || game_rd8(monster + da::own_state) ||
      game_rd8(monster + da::area) != game_rd8(hunter + da::area))
    return false;
  float f[2];
  dummy_forward(hunter, f);
  float len = std::sqrt(f[0] * f[0] + f[1] * f[1]);
  // Looking almost straight up or down leaves no usable heading to divide by. Written as a negated
  // test, it also turns away NaN.
  if (!(len > 0.01f)) return false;
  if (!g_anchor_set) record_anchor(hunter);
  float b[3];
  get(body_of(monster) + da::pos, b);
  // Steps back from the body against the heading: with the body at (500, 0, 800), heading (0, 1)
  // and stick 300, the hunter goes to (500, 0, 500) and faces the monster.
  float t[3] = {b[0] - g_set.stick_cm * f[0] / len, b[1], b[2] - g_set.stick_cm * f[1] / len};
  float dx = t[0] - g_anchor[0], dz = t[2] - g_anchor[2], far = std::sqrt(dx * dx + dz * dz);
  if (far > 1000.0f) {
    // Keeps the direction from the anchor and shortens the distance: an offset of (3000, 4000) is
    // 5000 long and becomes (600, 800). The height then comes from the anchor.
    t[0] = g_anchor[0] + dx * 1000.0f / far, t[2] = g_anchor[2] + dz * 1000.0f / far;
    t[1] = g_anchor[1];
  }
  put(hunter + da::pos, t);
  return true;
}

void summon_step(guest_cpu *ctx) {
  uint32_t hunter = enh_local_hunter(), monster = enh_large_monster();
  // Health is looked after before the checks below, so it also works while there is no monster or
  // no area.
  if (hunter) keep_health(hunter);
  if (g_set.keephp) keep_monster_health();
  if (!hunter || !monster || no_area(game_rd8(hunter + da::area))) return;
  uint8_t ma = game_rd8(monster + da::area), ha = game_rd8(hunter + da::area);
  bool bring = !g_summoned;
  if (ma != ha && g_summoned) {
    uint64_t now = enh_now_ns();
    if (!g_apart) {
      g_apart = true, g_apart_since = now;
      log_printf("[dummy] apart: monster in zone %u, hunter in zone %u\n", ma, ha);
    }
    // A monster that stays in another zone for 15 s is brought again. Being in the same zone even
    // once clears g_apart and restarts the count.
    if (now - g_apart_since >= 15 * SEC) bring = true;
  } else {
    g_apart = false;
  }
  if (bring) {
    place_in_front(hunter, monster, g_set.summon_cm);
    g_summoned = true, g_apart = false;
    if (!g_anchor_set) record_anchor(hunter);
    log_printf("[dummy] summoned the large monster %.0f cm in front of the hunter, zone %u (hunter %08x)\n",
               (double)g_set.summon_cm, ha, hunter);
  }
  // When stick has placed the hunter, the rest is skipped, since it would put the hunter back at
  // the anchor.
  if (stick(hunter, monster)) return;
  if (first_use(&g_nopin, "VORN_SUMMON_NOPIN") || !g_anchor_set) return;
  if (g_walk < 0.0f) {
    const char *v = getenv("VORN_SUMMON_WALK");
    g_walk = v ? (float)atof(v) : 0.0f;
  }
  // The walk lasts 3 s from the anchor's recording or from dummy_walk_reset; after that the hunter
  // is held where it ended.
  if (g_walk > 0.0f && enh_now_ns() - g_walk_since < 3 * SEC) {
    float step = 2.0f;
    enh_frame_step(&step);
    // The step counts sixtieths of a second: at 120 cm a second, a step of 2 adds 4 cm.
    g_walked += g_walk * (step / 60.0f);
  }
  const float p[3] = {g_anchor[0] + g_walked, g_anchor[1], g_anchor[2]};
  // Runs with no walk set too, so the hunter is pinned to the anchor unless VORN_SUMMON_NOPIN is
  // set.
  put(hunter + da::pos, p);
  (void)ctx;
}

void collision_hook(guest_cpu *ctx) {
  g_updates.fetch_add(1, std::memory_order_relaxed);
  // Summon and dummy share this hook, and summon takes precedence. Both run before the original,
  // so the collision step works with the positions just written.
  if (g_set.summon) summon_step(ctx);
  else hold_dummy(ctx);
  fnhook_call_original(ctx, da::collision);
}

// ---- Tracers ----
bool owned_by_local(uint32_t attack) {
  uint32_t hunter = enh_local_hunter();
  return hunter && game_ptr_ok(attack) && rd(attack + da::atk_owner) == hunter;
}
uint32_t owner_class(uint32_t attack) {
  if (!game_ptr_ok(attack)) return 0;
  uint32_t owner = rd(attack + da::atk_owner);
  // A bad pointer gives 0, which matches neither of the class words it is compared with.
  return game_ptr_ok(owner) ? rd(owner) : 0;
}

void plcoll_hook(guest_cpu *ctx) {
  uint32_t attack = ctx->r[1];
  if (!owned_by_local(attack)) return fnhook_call_original(ctx, da::pl_collision);
  log_printf("[plcoll] %.1f ms step %.2f attack %08x delay %.2f open %.2f +38 %08x\n", ms_now(), (double)frame_step(),
             attack, (double)rf(attack + da::atk_delay), (double)rf(attack + da::atk_open), rd(attack + da::atk_w38));
  // Set only around the original call and cleared right after, so hits from other callers are not
  // put down to this attack.
  g_plcoll_attack = attack;
  fnhook_call_original(ctx, da::pl_collision);
  g_plcoll_attack = 0;
}

void plhit_hook(guest_cpu *ctx) {
  if (uint32_t attack = g_plcoll_attack) {
    log_printf("[plcoll] hit: attack %08x open %.2f\n", attack, (double)rf(attack + da::atk_open));
    if (g_plcoll < 0) {
      const char *v = getenv("VORN_PLCOLL");
      // With the value 2 the hit is logged, r0 is set to 0 and the game's hit function is not run.
      g_plcoll = v && atoi(v) == 2 ? 1 : 0;
    }
    if (g_plcoll) {
      ctx->r[0] = 0;
      return;
    }
  }
  fnhook_call_next(ctx, da::hit);
}

void coll_hook(guest_cpu *ctx) {
  uint32_t attack = ctx->r[1], target = ctx->r[2];
  // With VORN_COLLTRACE_PL set, the local hunter's attacks are traced; otherwise those whose owner
  // is of the large monsters' class.
  bool traced = first_use(&g_coll_pl, "VORN_COLLTRACE_PL") ? owned_by_local(attack) : owner_class(attack) == da::class_large_attack;
  if (!traced) return fnhook_call_original(ctx, da::attack_collision);
  log_printf("[coll] %.1f ms step %.2f attack %08x open %.2f target %08x +13cc %02x atk+30 %08x +34 %08x +38 %08x kind %u\n",
             ms_now(), (double)frame_step(), attack, (double)rf(attack + da::atk_open), target,
             game_ptr_ok(target) ? game_rd8(target + da::hn_13cc) : 0u, rd(attack + da::atk_w30), rd(attack + da::atk_w34),
             rd(attack + da::atk_w38), game_rd8(attack + da::atk_kind));
  // Tells the shape hooks that the tests they see belong to the traced attack; outside this call
  // they pass straight through.
  g_in_large = true;
  fnhook_call_original(ctx, da::attack_collision);
  g_in_large = false;
}

void shape(guest_cpu *ctx, uint32_t fn, const char *name) {
  if (!g_in_large) return fnhook_call_original(ctx, fn);
  // Taken before the original runs, because r0 holds its result afterwards.
  uint32_t a = ctx->r[0], b = ctx->r[1];
  float s[8], h[7];
  const uint32_t ao[8] = {0, 4, 8, 12, 16, 20, 24, 32}, bo[7] = {0, 4, 8, 16, 20, 24, 32};
  for (int i = 0; i < 8; i++) s[i] = rf(a + ao[i]);
  for (int i = 0; i < 7; i++) h[i] = rf(b + bo[i]);
  fnhook_call_original(ctx, fn);
  if (g_shape_miss < 0) {
    const char *v = getenv("VORN_COLLTRACE");
    g_shape_miss = v && atoi(v) == 2 ? 1 : 0;
  }
  // With VORN_COLLTRACE at 2 the test still runs but its result becomes 0. This comes before the
  // log line, which therefore shows the forced value.
  if (g_shape_miss) ctx->r[0] = 0;
  log_printf("[shape] %s %d: %.1f %.1f %.1f w %.1f / %.1f %.1f %.1f r %.1f | hunter %.1f %.1f %.1f - %.1f %.1f %.1f r %.1f\n",
             name, (int)ctx->r[0], (double)s[0], (double)s[1], (double)s[2], (double)s[3], (double)s[4], (double)s[5],
             (double)s[6], (double)s[7], (double)h[0], (double)h[1], (double)h[2], (double)h[3], (double)h[4],
             (double)h[5], (double)h[6]);
}
void sphere_hook(guest_cpu *ctx) { shape(ctx, da::shape_sphere, "sphere"); }
void capsule_hook(guest_cpu *ctx) { shape(ctx, da::shape_capsule, "capsule"); }
void three_hook(guest_cpu *ctx) { shape(ctx, da::shape_three, "three"); }

// Whether the owner is new to the list (and then added while there is room).
bool first_seen(uint32_t owner) {
  uint32_t n = g_nowners.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n && i < 64; i++)
    if (g_owners[i].load(std::memory_order_relaxed) == owner) return false;
  // Once 64 owners are listed, further ones count as already seen and get no line.
  if (n >= 64) return false;
  g_owners[n].store(owner, std::memory_order_relaxed);
  // The entry is stored before the count is released, so a reader that sees the new count also
  // finds the owner.
  g_nowners.store(n + 1, std::memory_order_release);
  return true;
}

void atk_hook(guest_cpu *ctx) {
  uint32_t attack = ctx->r[0];
  if (game_ptr_ok(attack)) {
    uint32_t owner = rd(attack + da::atk_owner);
    float delay = rf(attack + da::atk_delay), open = rf(attack + da::atk_open);
    // Attacks of this owner class get a line at every update; the fuller line below comes once for
    // each owner.
    if (owner_class(attack) == da::class_attack_owner)
      log_printf("[atkobj] %08x %.1f ms step %.3f windows %.2f %.2f\n", attack, ms_now(), (double)frame_step(),
                 (double)delay, (double)open);
    if (owner && first_seen(owner))
      log_printf("[atk] attack %08x owner %08x (vt %08x)%s%s kind %u type 0x%x windows %.2f %.2f\n", attack, owner,
                 game_ptr_ok(owner) ? rd(owner) : 0u, owner == enh_large_monster() ? " = large monster" : "",
                 owner == enh_local_hunter() ? " = our hunter" : "", game_rd8(attack + da::atk_kind),
                 rd(attack + da::atk_w30), (double)delay, (double)open);
  }
  fnhook_call_original(ctx, da::attack_update);
}

int decimal(const char *name) {
  const char *v = getenv(name);
  return v ? atoi(v) : 0;
}
}  // namespace

void dummy_forward(uint32_t hunter, float out[2]) {
  float x = rf(hunter + da::rot), y = rf(hunter + da::rot + 4), z = rf(hunter + da::rot + 8), w = rf(hunter + da::rot + 12);
  // The hunter's local z axis turned by the quaternion, without its height part. (0, 0, 0, 1)
  // gives (0, 1); a quarter turn about y, with y and w about 0.707, gives (1, 0). With a tilt the
  // result is shorter than 1, which is why stick divides by its length.
  out[0] = 2.0f * (x * z + y * w);
  out[1] = 1.0f - 2.0f * (x * x + y * y);
}

uint32_t dummy_yaw(float fx, float fz, float turn_degrees) {
  // Heading (0, 1) turned 180 degrees gives 32768. Heading (-1, 0) with no turn gives -16384,
  // which the mask wraps to 49152. The signed cast comes first because converting a negative float
  // straight to unsigned is undefined.
  return (uint32_t)(int32_t)((std::atan2(fx, fz) + turn_degrees * DEG) / TURN * 65536.0f) & 0xFFFF;
}

void dummy_init() {
  // The tracer hooks below are set independently of the two modes, so they can be used alone or
  // together with either.
  g_set = settings{};
  g_set.slot = -1;
  g_set.start_cm = 240.0f;
  if (getenv("VORN_PLCOLL")) {
    fnhook_set(da::pl_collision, hle_register("dummy:plcoll", plcoll_hook));
    fnhook_set_outer(da::hit, hle_register("dummy:plhit", plhit_hook));
  }
  if (getenv("VORN_COLLTRACE")) {
    fnhook_set(da::attack_collision, hle_register("dummy:coll", coll_hook));
    fnhook_set(da::shape_sphere, hle_register("dummy:sphere", sphere_hook));
    fnhook_set(da::shape_capsule, hle_register("dummy:capsule", capsule_hook));
    fnhook_set(da::shape_three, hle_register("dummy:three", three_hook));
  }
  if (const char *v = getenv("VORN_ATKTRACE"); v && v[0] == '1')
    fnhook_set(da::attack_update, hle_register("dummy:atk", atk_hook));
  int summon = decimal("VORN_SUMMON");
  if (summon > 0) {
    g_set.summon = true;
    g_set.summon_cm = (float)summon;
    g_set.keephp = decimal("VORN_SUMMON_KEEPHP") != 0;
    g_set.stick_cm = (float)decimal("VORN_SUMMON_STICK");
    fnhook_set(da::collision, hle_register("dummy:collision", collision_hook));
    // Returning here means VORN_DUMMY is ignored when both modes are asked for, and damage_hook is
    // not installed.
    return;
  }
  int dummy = decimal("VORN_DUMMY");
  if (dummy <= 0) return;
  g_set.dummy = true;
  // 1 merely switches the dummy on at 240 cm; a larger number is itself the distance.
  if (dummy > 1) g_set.start_cm = (float)dummy;
  g_distance.store(g_set.start_cm, std::memory_order_relaxed);
  // The mask keeps the slot within 0 to 3, so 5 becomes 1. Without the variable it stays -1, the
  // local hunter.
  if (getenv("VORN_DUMMY_SLOT")) g_set.slot = decimal("VORN_DUMMY_SLOT") & 3;
  g_set.face = decimal("VORN_DUMMY_FACE") != 0;
  if (const char *v = getenv("VORN_DUMMY_SCALE"); v && atof(v) > 0.0) g_set.scale = (float)atof(v);
  if (const char *v = getenv("VORN_DUMMY_AIM")) g_set.aim_set = true, g_set.aim = (float)atof(v);
  fnhook_set(da::collision, hle_register("dummy:collision", collision_hook));
  fnhook_set(da::damage, hle_register("dummy:damage", damage_hook));
  log_printf("[dummy] the zone's large monster stands %.0f cm in front of the hunter, outside the camp\n",
             (double)g_distance.load(std::memory_order_relaxed));
}

void dummy_set(float distance_cm, float turn_degrees) {
  // Zero or a negative distance keeps the current one, so the turn can be changed alone.
  if (distance_cm > 0.0f) g_distance.store(distance_cm, std::memory_order_relaxed);
  g_turn.store(turn_degrees, std::memory_order_relaxed);
  // Every call asks for a new pin, so the hunter is held from where it stands at the next held
  // step.
  g_pin.store(1, std::memory_order_relaxed);
  log_printf("[dummy] now %.0f cm in front, turned %.0f degrees from the hunter's heading\n",
             (double)g_distance.load(std::memory_order_relaxed), (double)turn_degrees);
}

void dummy_walk_reset(uint32_t hunter) {
  if (!hunter || !g_anchor_set) return;
  // The height is left alone here; only x and z go back. The walk then gets a new 3 s.
  game_wrf(hunter + da::pos, g_anchor[0]);
  game_wrf(hunter + da::pos + 8, g_anchor[2]);
  g_walked = 0.0f;
  g_walk_since = enh_now_ns();
}

void dummy_reset() {
  // start_cm is still 0 if dummy_init has not run, hence the fallback to 240.
  g_distance.store(g_set.start_cm > 0.0f ? g_set.start_cm : 240.0f), g_turn.store(180.0f), g_pin.store(0);
  g_hp_mode = g_nopin = g_plcoll = g_shape_miss = g_coll_pl = -1;
  g_walk = -1.0f;
  g_dummy = g_last_monster = 0;
  g_updates.store(0);
  g_summoned = g_apart = g_anchor_set = g_in_large = false;
  g_apart_since = g_keephp_logged = g_walk_since = 0;
  g_walked = 0.0f;
  g_plcoll_attack = 0;
  // Emptying the count is enough: first_seen reads no entry beyond it, and old ones get
  // overwritten.
  g_nowners.store(0);
}

uint32_t dummy_current() { return g_dummy; }
