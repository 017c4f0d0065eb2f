// The monster-action tracer (VORN_EMTRACE, VORN_EMTRACE_ZAKO): large monsters' actions, rises and
// moves logged around a per-frame game function and the game's set-action function, small monsters' hate
// rates, and actions forced on the large monster one at a time or as a sweep from the control channel,
// with memory dumps of a monster that rises under a forced action. Hooks run on the game thread;
// emtrace_request and emtrace_sweep come from the main thread.
#include <atomic>
#include <cmath>
#include <cstdio>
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
constexpr uint64_t MS = 1000000ull, SEC = 1000 * MS;
constexpr float DEG = 0.017453292f, TURN = 6.2831855f, PI = 3.14159265f;
constexpr uint32_t TRACKED = 10, RATES = 32, DUMPS = 4, DUMP_BYTES = 0xD000;

int g_level, g_zako;
int g_cmd = -1, g_pos = -1;  // first use
long g_species = -2;         // first use: -1 none
// A request or sweep: its flag (bit 48) and three 16-bit numbers in one word, so the game thread never
// takes a request half old, half new.
constexpr uint64_t POSTED = 1ull << 48;
std::atomic<uint64_t> g_request{0}, g_sweep_post{0};
// Each number is cut to 16 bits before it is shifted, so a negative argument cannot spill into its
// neighbours or the flag. pack(3, 18, 1) gives 0x1000300120001; the flag keeps a request of three
// zeros apart from an empty word.
uint64_t pack(int a, int b, int c) {
  return POSTED | (uint64_t)(uint16_t)a << 32 | (uint64_t)(uint16_t)b << 16 | (uint16_t)c;
}
uint32_t field(uint64_t w, int i) { return (uint32_t)(w >> (32 - 16 * i)) & 0xFFFF; }

struct sweep_state {
  bool on;
  uint32_t group, next, last;
  int32_t current;  // the swept action (group | index << 8), -1 while waiting
  // end_ns limits how long the current action may run; wait_until_ns holds back the next one. A
  // new sweep has both at 0, so it starts without a pause.
  uint64_t end_ns, wait_until_ns;
};
sweep_state g_sweep;
// Compared with the low 16 bits of the monster's action word: group | index << 8, or -1 for none.
// Group 3, index 18 gives 0x1203.
int32_t g_forced = -1;
uint32_t g_forced_monster;
uint32_t g_place_next;

struct tracked {
  uint32_t monster, action;
  uint64_t since_ns;
  uint32_t updates;
  float start[3], rise, moved, last[2];
};
tracked g_tracked[TRACKED];
struct rate {
  uint32_t monster;
  int32_t player, others;
};
rate g_rates[RATES];
uint32_t g_dumps;
uint64_t g_small_at, g_pos_at;

uint32_t rd(uint32_t a) { return game_rd32(a); }
float rf(uint32_t a) { return game_rdf(a); }
uint32_t body_of(uint32_t m) { return game_ptr_ok(m) ? rd(m + fa::monster_body) : 0; }
uint32_t kind_of(uint32_t m) {
  uint32_t b = body_of(m);
  return game_ptr_ok(b) ? game_rd16(b + fa::body_kind) : 0xFFFFu;
}
bool large(uint32_t m) { return body_of(m) && game_ptr_ok(body_of(m)) && kind_of(m) < fa::large_kind_limit; }
// The upper bound leaves out 65535, which kind_of returns for a monster with no readable body.
bool small(uint32_t m) { return body_of(m) && game_ptr_ok(body_of(m)) && kind_of(m) >= 10000 && kind_of(m) <= 65534; }
uint32_t slot(uint32_t list, uint32_t i) { return rd(list + fa::monster_list_slots + 4 * i); }
double ms(uint64_t ns) { return (double)ns / 1e6; }

// The monster forced actions go to: that of VORN_EMACT_SPECIES, else the first large one.
uint32_t target() {
  if (g_species == -2) {
    const char *v = getenv("VORN_EMACT_SPECIES");
    g_species = v ? (long)strtoul(v, nullptr, 16) : -1;
  }
  if (g_species < 0) return enh_large_monster();
  uint32_t list = rd(fa::monster_list_word);
  for (uint32_t i = 0; list && i < fa::monster_slots; i++) {
    uint32_t m = slot(list, i);
    if (game_ptr_ok(m) && rd(m + da::species) == (uint32_t)g_species) return m;
  }
  // With a species set but not in the zone there is no fallback to another large monster: the
  // caller gets 0 and forces nothing.
  return 0;
}

// VORN_HB_RAGE implies the black tail, and either variable only has to be present, whatever its
// value. The flag byte exists in the body and again in the monster; both get the same value.
void black_tail(uint32_t monster) {
  bool rage = getenv("VORN_HB_RAGE") != nullptr;
  if (!rage && !getenv("VORN_HB_BLACK")) return;
  uint32_t body = body_of(monster);
  uint8_t b = (uint8_t)(game_rd8(body + da::body_black) | 0x08);
  game_wr8(body + da::body_black, b);
  game_wr8(monster + da::black_copy, b);
  if (rage) {
    game_wr8(body + da::body_rage, 1);
    // Written as a negated comparison so that a NaN timer is refilled too; a timer already above
    // 600 keeps its value.
    if (!(rf(body + da::body_rage_timer) > 600.0f)) game_wrf(body + da::body_rage_timer, 3600.0f);
  }
  log_printf("[em] emact: black tail set (%02x, countdown %08x)\n", b, rd(monster + da::black_countdown));
}

// The entries of VORN_EMACT_PLACE: "distance_angle" or "distance angle", separated by ";".
int place_entries(const char *v, float (*out)[2], int cap) {
  // "300_90;500" yields {300, 90} and {500, 0}. A piece that does not start with a number is
  // skipped without taking a slot, and an unset variable yields no entries.
  int n = 0;
  while (v && *v && n < cap) {
    char *end;
    double d = strtod(v, &end);
    if (end != v) {
      double a = 0.0;
      if (*end == '_' || *end == ' ') a = strtod(end + 1, &end);
      out[n][0] = (float)d, out[n][1] = (float)a, n++;
    }
    const char *semi = strchr(v, ';');
    v = semi ? semi + 1 : nullptr;
  }
  return n;
}

void place(uint32_t monster) {
  float entries[32][2];
  int n = place_entries(getenv("VORN_EMACT_PLACE"), entries, 32);
  uint32_t hunter = enh_local_hunter();
  if (!n || !hunter) return;
  // Successive placements walk through the entries and wrap round; the counter moves only when
  // there are entries and a hunter.
  const float *e = entries[g_place_next++ % (uint32_t)n];
  uint32_t body = body_of(monster);
  game_wrf(body + da::pos, rf(hunter + da::pos));
  game_wrf(body + da::pos + 4, rf(hunter + da::pos + 4));
  game_wrf(body + da::pos + 8, rf(hunter + da::pos + 8) + e[0]);
  // Yaw is 65536 units to a turn. Angle 0 gives 32768; 270 gives about -16384, which the mask
  // wraps to about 49152. The step through int32_t is needed because converting a negative float
  // straight to an unsigned type is undefined.
  game_wr32(body + da::body_yaw, (uint32_t)(int32_t)((PI - e[1] * DEG) / TURN * 65536.0f) & 0xFFFF);
  log_printf("[em] emact: placed %.0f cm from the hunter, hunter %.0f degrees off its facing\n", (double)e[0],
             (double)e[1]);
  dummy_walk_reset(hunter);
}

// Runs in frame_hook after follow, so the next frame's follow is the first to see the new action.
// Without a target the request is dropped, not kept for later, and g_forced stays as it was.
void take_request(guest_cpu *ctx, uint64_t w) {
  uint32_t group = field(w, 0), index = field(w, 1), mode = field(w, 2);
  uint32_t monster = target();
  if (!monster) {
    log_printf("[em] emact: no large monster in the zone\n");
    return;
  }
  log_printf("[em] emact %08x %u:%u mode %u (status %08x, scale %.4f)\n", monster, group, index, mode,
             rd(monster + da::action), (double)rf(monster + da::scale));
  g_forced = (int32_t)((group & 0xFF) | (index & 0xFF) << 8);
  g_forced_monster = monster;
  black_tail(monster);
  place(monster);
  call4(ctx, da::set_action, monster, group, index, mode);
}

// Each action is posted through g_request, runs until the action word differs or 12 s pass, and is
// followed by a 1.5 s pause. A sweep of group 3 from 10 to 12 forces 3:10, 3:11 and 3:12 and ends
// after the last pause.
void sweep_step(uint64_t now) {
  if (uint64_t s = g_sweep_post.exchange(0, std::memory_order_acquire))
    g_sweep = {true, field(s, 0), field(s, 1), field(s, 2), -1, 0, 0};
  if (!g_sweep.on || (g_request.load(std::memory_order_acquire) & POSTED)) return;
  if (g_sweep.current >= 0) {
    uint32_t m = target();
    // A target that is gone or never took the action counts as not running, so the sweep moves on
    // instead of waiting out the limit.
    bool running = m && (int32_t)(rd(m + da::action) & 0xFFFF) == g_sweep.current;
    if (running && now < g_sweep.end_ns) return;
    if (running)
      log_printf("[em] sweep: %u:%u still running after 12 s, next\n", g_sweep.group, (uint32_t)g_sweep.current >> 8);
    g_sweep.current = -1;
    g_sweep.wait_until_ns = now + 1500 * MS;
    return;
  }
  if (now < g_sweep.wait_until_ns) return;
  if (g_sweep.next > g_sweep.last) {
    log_printf("[em] sweep done\n");
    g_sweep.on = false;
    return;
  }
  // frame_hook looks at g_request right after this function, so the action is forced in the same
  // frame and can be checked in the next.
  g_request.store(pack((int)g_sweep.group, (int)g_sweep.next, 0), std::memory_order_release);
  g_sweep.current = (int32_t)((g_sweep.group & 0xFF) | (g_sweep.next & 0xFF) << 8);
  g_sweep.end_ns = now + 12 * SEC;
  g_sweep.next++;
}

// Copies guest memory from the monster's address into a numbered file, in the working directory
// when VORN_HOME is unset. The counter advances even if the file cannot be opened, which bounds
// the attempts at DUMPS.
void dump(uint32_t monster, float rise, float step) {
  const char *home = getenv("VORN_HOME");
  char path[512];
  snprintf(path, sizeof path, "%s%semair_%u.bin", home ? home : "", home ? "/" : "", g_dumps);
  g_dumps++;
  if (FILE *f = fopen(path, "wb")) {
    fwrite(g_guest_base + monster, 1, DUMP_BYTES, f);
    fclose(f);
  }
  log_printf("[em] %s: %08x at height %.1f, step %.3f\n", path, monster, (double)rise, (double)step);
}

tracked *entry_of(uint32_t monster, bool *fresh) {
  *fresh = false;
  // The whole table is searched for the monster before a free entry is taken; otherwise an entry
  // freed earlier in the table would give the monster a second record.
  for (tracked &t : g_tracked)
    if (t.monster == monster) return &t;
  for (tracked &t : g_tracked)
    if (!t.monster) return *fresh = true, &t;
  return nullptr;
}

void restart(tracked *t, uint32_t monster, uint32_t action, uint64_t now, const float p[3]) {
  *t = tracked{monster, action, now, 0, {p[0], p[1], p[2]}, 0.0f, 0.0f, {p[0], p[2]}};
}

void follow(uint32_t list, uint64_t now) {
  // Entries of monsters that left the zone are freed.
  for (tracked &t : g_tracked) {
    bool there = false;
    for (uint32_t i = 0; t.monster && i < fa::monster_slots && !there; i++) there = slot(list, i) == t.monster;
    if (t.monster && !there) t = tracked{};
  }
  uint32_t hunter = enh_local_hunter();
  for (uint32_t i = 0; i < fa::monster_slots; i++) {
    uint32_t m = slot(list, i);
    if (!game_ptr_ok(m) || !large(m)) continue;
    uint32_t body = body_of(m), action = rd(m + da::action);
    float p[3] = {rf(body + da::pos), rf(body + da::pos + 4), rf(body + da::pos + 8)};
    float step = rf(m + fa::monster_step);
    bool fresh;
    tracked *t = entry_of(m, &fresh);
    if (!t) continue;
    if (fresh) {
      log_printf("[em] %08x (vtable %08x) in the zone, action %08x\n", m, rd(m), action);
      restart(t, m, action, now, p);
      continue;
    }
    // The totals printed belong to the old action up to its last update; this frame's position
    // becomes the start of the new one.
    if (action != t->action) {
      log_printf("[em] %08x action %08x -> %08x after %.0f ms, %u updates (step %.3f), rose %.1f, moved %.1f\n", m,
                 t->action, action, ms(now - t->since_ns), t->updates, (double)step, (double)t->rise, (double)t->moved);
      // The forced action showing up also lands here, but matches g_forced. Only a change to
      // something else means it is over, which also stops the dumps.
      if (m == g_forced_monster && g_forced >= 0 && (int32_t)(action & 0xFFFF) != g_forced) g_forced = -1;
      restart(t, m, action, now, p);
      continue;
    }
    t->updates++;
    if (p[1] - t->start[1] > t->rise) t->rise = p[1] - t->start[1];
    float dx = p[0] - t->start[0], dz = p[2] - t->start[2];
    // Straight-line distance from the start on the ground plane, not path length: from (100, 200)
    // to (400, 600) is 500, and a return to the start is 0.
    t->moved = std::sqrt(dx * dx + dz * dz);
    float sx = p[0] - t->last[0], sz = p[2] - t->last[1];
    t->last[0] = p[0], t->last[1] = p[2];
    // The first dump needs a rise above 200. After it g_dumps is above 0, so the following frames
    // of the forced action are dumped without that test until DUMPS is reached.
    if (g_level >= 3 && g_dumps < DUMPS && m == g_forced_monster && g_forced >= 0 &&
        (int32_t)(action & 0xFFFF) == g_forced && (t->rise > 200.0f || g_dumps > 0))
      dump(m, t->rise, step);
    if (g_level >= 2)
      log_printf("[em] %08x %.1f ms act %08x pos %.1f %.1f %.1f yaw %d spd %.3f step %.3f pl %.1f %.1f\n", m,
                 ms(now - t->since_ns), action, (double)p[0], (double)p[1], (double)p[2], (int)rd(body + da::body_yaw),
                 (double)std::sqrt(sx * sx + sz * sz), (double)step, (double)(hunter ? rf(hunter + da::pos) : 0.0f),
                 (double)(hunter ? rf(hunter + da::pos + 8) : 0.0f));
  }
}

void positions(uint32_t list, uint64_t now) {
  if (g_pos < 0) g_pos = getenv("VORN_EMTRACE_POS") ? 1 : 0;
  if (!g_pos || (g_pos_at && now - g_pos_at < 100 * MS)) return;
  g_pos_at = now;
  uint32_t hunter = enh_local_hunter();
  for (uint32_t i = 0; i < fa::monster_slots; i++) {
    uint32_t m = slot(list, i);
    if (!game_ptr_ok(m) || !large(m)) continue;
    uint32_t body = body_of(m);
    // The monster's aim point, timers and mask are the game's own fields: not read here.
    log_printf("[emp] %llu %08x z %u act %08x pos %.0f %.0f yaw %d hunter %.0f %.0f hz %u at %.0f %.0f t %u/%u/%u mask %02x step %.3f\n",
               (unsigned long long)(now / MS), m, game_rd8(m + da::area), rd(m + da::action), (double)rf(body + da::pos),
               (double)rf(body + da::pos + 8), (int)rd(body + da::body_yaw), (double)(hunter ? rf(hunter + da::pos) : 0.0f),
               (double)(hunter ? rf(hunter + da::pos + 8) : 0.0f), hunter ? game_rd8(hunter + da::area) : 0u, 0.0, 0.0,
               0u, 0u, 0u, 0u, (double)rf(m + fa::monster_step));
  }
}

// Prints what hate_rate_hook stored last, at most twice a second. A monster with no stored rate
// prints nothing.
void small_rates(uint32_t list, uint64_t now) {
  if (g_small_at && now - g_small_at < 500 * MS) return;
  g_small_at = now;
  for (uint32_t i = 0; i < fa::monster_slots; i++) {
    uint32_t m = slot(list, i);
    if (!game_ptr_ok(m) || !small(m)) continue;
    for (const rate &r : g_rates)
      if (r.monster == m) log_printf("[ems] %08x rate pl %d ot %d\n", m, r.player, r.others);
  }
}

void frame_hook(guest_cpu *ctx) {
  // The game's function runs first, so that everything below sees the state it leaves behind.
  fnhook_call_original(ctx, da::monster_frame);
  uint32_t list = rd(fa::monster_list_word);
  if (!list) return;
  uint64_t now = enh_now_ns();
  if (g_zako) small_rates(list, now);
  positions(list, now);
  follow(list, now);
  sweep_step(now);
  // The relaxed load spares idle frames the exchange. The exchange takes and clears the word in
  // one step, so a request posted meanwhile is either taken now or left for the next frame.
  if (g_request.load(std::memory_order_relaxed) & POSTED) {
    uint64_t w = g_request.exchange(0, std::memory_order_acquire);
    if (w & POSTED) take_request(ctx, w);
  }
}

// Logs before calling the game's function, because the action word read here has to be the one
// about to be replaced.
void set_action_hook(guest_cpu *ctx) {
  uint32_t m = ctx->r[0];
  if (large(m)) {
    log_printf("[em] %08x set action %u:%u mode %u (was %08x) lr %08x\n", m, ctx->r[1], ctx->r[2], ctx->r[3],
               rd(m + da::action), ctx->r[GUEST_LR]);
  } else if (g_zako && small(m)) {
    double d = -1.0;
    uint32_t hl = rd(fa::hunter_list_word), hunter = 0;
    // Takes the first occupied hunter slot, which need not be the local player's; d stays -1 when
    // there is none.
    for (uint32_t s = 0; hl && s < fa::hunter_slots && !hunter; s++) hunter = rd(hl + fa::hunter_list_slots + 4 * s);
    if (game_ptr_ok(hunter)) {
      uint32_t body = body_of(m);
      float dx = rf(body + da::pos) - rf(hunter + da::pos), dz = rf(body + da::pos + 8) - rf(hunter + da::pos + 8);
      d = std::sqrt(dx * dx + dz * dz);
    }
    log_printf("[ems] %08x set action %u:%u mode %u (was %08x) d %.0f lr %08x\n", m, ctx->r[1], ctx->r[2], ctx->r[3],
               rd(m + da::action), d, ctx->r[GUEST_LR]);
  }
  fnhook_call_original(ctx, da::set_action);
}

void hate_rate_hook(guest_cpu *ctx) {
  // r0 carries the monster on entry and the rate on return, so the monster is saved first. The
  // fifth argument lies on the stack, as the 32-bit Arm calling convention passes only four in
  // registers.
  uint32_t m = ctx->r[0], which = rd(ctx->r[GUEST_SP]);
  fnhook_call_original(ctx, da::hate_rate);
  if (which != 1 && which != 2) return;
  rate *r = nullptr;
  for (rate &e : g_rates)
    if (e.monster == m) r = &e;
  // A monster address of 0 marks a free entry. Entries are released only by emtrace_reset, so once
  // all 32 are taken, the rates of further monsters are not recorded.
  for (uint32_t i = 0; !r && i < RATES; i++)
    if (!g_rates[i].monster) r = &g_rates[i], *r = rate{m, 0, 0};
  if (!r) return;
  (which == 1 ? r->player : r->others) = (int32_t)ctx->r[0];
}
}  // namespace

void emtrace_init() {
  const char *level = getenv("VORN_EMTRACE"), *zako = getenv("VORN_EMTRACE_ZAKO");
  g_level = level ? atoi(level) : 0;
  // Setting the variable at all turns this on: "0" or plain text gives 1, "3" stays 3.
  g_zako = zako ? (atoi(zako) < 2 ? 1 : atoi(zako)) : 0;
  if (!g_level && !g_zako) return;
  fnhook_set(da::monster_frame, hle_register("emtrace:frame", frame_hook));
  fnhook_set(da::set_action, hle_register("emtrace:set_action", set_action_hook));
  if (g_zako) fnhook_set(da::hate_rate, hle_register("emtrace:hate_rate", hate_rate_hook));
  log_printf("[em] tracing large monster actions (level %d)\n", g_level);
}

// Only one request is held: a second one posted before the game thread takes the first replaces
// it.
void emtrace_request(int group, int index, int mode) {
  g_request.store(pack(group, index, mode), std::memory_order_release);
}

void emtrace_sweep(int group, int first, int last) {
  g_sweep_post.store(pack(group, first, last), std::memory_order_release);
}

void emtrace_cmd(guest_cpu *ctx) {
  if (g_cmd < 0) g_cmd = getenv("VORN_EMTRACE_CMD") ? 1 : 0;
  uint32_t m = ctx->r[8], pc = ctx->r[0];
  if (!g_cmd || !game_ptr_ok(m) || !large(m)) return;
  log_printf("[cmd] %08x act %08x pc %08x op %08x %08x\n", m, rd(m + da::action), pc, rd(pc), rd(pc + 4));
}

// Puts the lazily read settings back to unread, so the environment is consulted again. g_level,
// g_zako and the hooks stay as emtrace_init left them.
void emtrace_reset() {
  g_cmd = g_pos = -1;
  g_species = -2;
  g_request.store(0), g_sweep_post.store(0);
  g_sweep = sweep_state{};
  g_forced = -1, g_forced_monster = 0, g_place_next = 0;
  memset(g_tracked, 0, sizeof g_tracked);
  memset(g_rates, 0, sizeof g_rates);
  g_dumps = 0;
  g_small_at = g_pos_at = 0;
}
