// The camera tracer (VORN_CAMTRACE): the hunt camera's takeovers (cut-ins, stage views, camera modes),
// area loading, ledges and the hunter's area logged around fourteen of the game's functions, and test
// situations driven at set times from the camera's per-frame move: a monster's cut-in, ledge commands,
// the hunter or a monster onto a ledge, a scan of the area's ground and a hunter placement. Game thread.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/devtools.h"
#include "game/devtools_addrs.h"
#include "game/enhance.h"
#include "game/frame_addrs.h"
#include "input/game_call.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace da = dev_addr;
namespace fa = frame_addr;
// 31 x 31 is 961 points at five camera moves each, so a full scan takes 4805 camera moves plus one
// that puts the hunter back.
constexpr uint32_t SCAN_SIDE = 31, SCAN_POINTS = SCAN_SIDE * SCAN_SIDE, SCAN_FRAMES = 5;
constexpr float SCAN_STEP = 400.0f;

// Ledge fields.
constexpr uint32_t L_LIMIT = 0x17E, L_DAMAGE = 0x180, L_AREA = 0x182, L_STATE = 0x184, L_KIND = 0x185, L_ID = 0x188,
                   L_TYPE = 0x189, L_COOLDOWN = 0x15C, L_MODEL = 0x158, L_Y = 0x58, L_X = 0x5C, L_Z = 0x60;
// Other fields the lines show.
constexpr uint32_t LOADER_STATE = 0xDC, AREA_BYTES = 0x48, TOWN_STATE = 0xCC, TOWN_START_AREA = 0xC9;
constexpr uint32_t BODY_LEDGE_FALL = 0x91B, BODY_LEDGE_BIT = 0x3AB;

struct settings {
  double montage;  // < 0: no cut-in test
  bool ledge_on;
  int ledge_area, ledge_id, ledge_cmd, ledge_count;
  double ledge_time;
};
settings g_set;
// First use.
int g_ledge_hunter = -1, g_ledge_monster = -1;
// -2 means the environment variable has not been read yet, and a negative value after reading
// means the test is off. Any other value is the start time in seconds.
double g_scan_time = -2, g_at_time = -2;
float g_at[2];

bool g_origin_set;
uint64_t g_origin_ns;
// Last logged values.
uint32_t g_loader_state = ~0u, g_loader_word = ~0u;
uint8_t g_hunter_area = 0xFF, g_hunter_sub = 0xFF;
bool g_area_seen;
// Indexed by position in the game's ledge list, so ledges() can tell a new ledge at a position
// from a changed one.
uint32_t g_ledge_ptr[da::ledges_max], g_ledge_word[da::ledges_max];
uint32_t g_fallen[16], g_nfallen;
uint32_t g_views;
// Test progress.
bool g_montage_done;
uint32_t g_montage_monster;
bool g_onto_logged, g_hunter_line_logged, g_monster_logged;
uint32_t g_ledge_monster_m, g_ledge_monster_ledge;
int g_commands_sent;
bool g_commands_done;
bool g_scan_started, g_scan_done;
uint32_t g_scan_i, g_scan_frames;
float g_scan_start[3];
bool g_at_done;

uint32_t rd(uint32_t a) { return game_rd32(a); }
float rf(uint32_t a) { return game_rdf(a); }
uint32_t body_of(uint32_t m) { return game_ptr_ok(m) ? rd(m + fa::monster_body) : 0; }

// Seconds since the first call, which itself returns 0. camtrace_init makes that call, so the set
// times of all tests count from there; after camtrace_reset the next call starts a new origin.
double stamp() {
  uint64_t now = enh_now_ns();
  if (!g_origin_set) g_origin_set = true, g_origin_ns = now;
  return (double)(now - g_origin_ns) / 1e9;
}

uint32_t ledge_list() { return rd(da::ledge_list_word); }
uint32_t ledge_count(uint32_t list) {
  // The clamp keeps a bad count in guest memory from running past g_ledge_ptr and g_ledge_word,
  // which have ledges_max entries.
  uint32_t n = rd(list + da::ledge_count);
  return n < da::ledges_max ? n : da::ledges_max;
}
// The configured ledge: the first of the list with its area and id.
uint32_t configured_ledge() {
  uint32_t list = ledge_list();
  if (!game_ptr_ok(list)) return 0;
  for (uint32_t i = 0, n = ledge_count(list); i < n; i++) {
    uint32_t l = rd(list + da::ledge_ptrs + 4 * i);
    // The configured numbers are cut to one byte because the game's ledge stores area and id as
    // bytes.
    if (game_ptr_ok(l) && game_rd8(l + L_AREA) == (uint8_t)g_set.ledge_area && game_rd8(l + L_ID) == (uint8_t)g_set.ledge_id)
      return l;
  }
  return 0;
}

// ---- Hooks that log a line ----
void area_load_hook(guest_cpu *ctx) {
  uint32_t loader = ctx->r[0], obj = rd(fa::local_slot_word);
  uint32_t state = game_ptr_ok(loader) ? rd(loader + LOADER_STATE) : 0, word = obj ? rd(obj + AREA_BYTES) : 0;
  // The word covers bytes +48 to +4b, so a line comes out when the loader state, stage, area, +4a
  // or +4b changes. Bytes +4c to +4f are printed but do not trigger a line by themselves.
  if (state != g_loader_state || word != g_loader_word) {
    g_loader_state = state, g_loader_word = word;
    uint8_t b[8] = {};
    if (obj) memcpy(b, g_guest_base + obj + AREA_BYTES, 8);
    log_printf("[camtrace] %.2f area loader %08x state %u | stage %u area %u +4a %02x +4b %02x +4c %02x +4d %02x +4e %02x +4f %02x\n",
               stamp(), loader, state, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
  }
  fnhook_call_original(ctx, da::area_load);
}

void em_ledge_hook(guest_cpu *ctx) {
  uint32_t m = ctx->r[0], body = body_of(m);
  double t = stamp();
  // ledge_tests picks this monster when it places one on the ledge. Until two seconds past the
  // ledge time, each call rewrites its area, sub-area, state and ledge bit before the original
  // runs, so the game's function works on the forced values.
  if (m && m == g_ledge_monster_m && t <= g_set.ledge_time + 2.0 && game_ptr_ok(body)) {
    game_wr8(m + da::area, (uint8_t)g_set.ledge_area);
    game_wr8(m + da::sub_area, (uint8_t)g_set.ledge_id);
    game_wr8(m + da::own_state, 1);
    game_wr8(body + BODY_LEDGE_BIT, (uint8_t)(game_rd8(body + BODY_LEDGE_BIT) | 0x10));
  }
  fnhook_call_original(ctx, da::em_ledge);
  // Checked after the original, which may have just set the fall byte. Kinds at or above the
  // large-monster limit are left out.
  if (!game_ptr_ok(body) || game_rd16(body + fa::body_kind) >= fa::large_kind_limit || !game_rd8(body + BODY_LEDGE_FALL))
    return;
  // The fall byte can stay set over many calls, so monsters already in the list are not logged
  // again.
  for (uint32_t i = 0; i < g_nfallen; i++)
    if (g_fallen[i] == m) return;
  if (g_nfallen < 16) g_fallen[g_nfallen++] = m;
  log_printf("[camtrace] %.2f monster %08x falls with a ledge: to area %u (+91c %u +91d %u +1ba %u +3ab %02x +3ae %u +5ccc %u +5a0 %u | +7420 %u action %08x)\n",
             t, m, game_rd8(m + da::area), game_rd8(body + 0x91C), game_rd8(body + 0x91D), game_rd8(body + 0x1BA),
             game_rd8(body + 0x3AB), game_rd8(body + 0x3AE), game_rd8(body + 0x5CCC), game_rd8(body + 0x5A0),
             game_rd8(m + da::own_state), rd(m + da::action));
}

void town_move_hook(guest_cpu *ctx) {
  uint32_t o = ctx->r[0];
  if (game_ptr_ok(o) && rd(o + TOWN_STATE) == 2)
    log_printf("[camtrace] %.2f departing: start area %u\n", stamp(), game_rd8(o + TOWN_START_AREA));
  fnhook_call_original(ctx, da::town_move);
}

void cam_play_hook(guest_cpu *ctx) {
  // Everything is saved before the original overwrites the registers. The first four arguments
  // come in r0 to r3 and the fifth, the cut, lies on the guest stack at sp. The line waits for the
  // call because r0 then tells whether the camera took the request.
  uint32_t type = ctx->r[1], owner = ctx->r[2], list = ctx->r[3], cut = rd(ctx->r[GUEST_SP]), lr = ctx->r[GUEST_LR];
  fnhook_call_original(ctx, da::cam_play);
  log_printf("[camtrace] %.2f play type %u owner %08x list %08x cut %u -> %s (lr %08x)\n", stamp(), type, owner, list, cut,
             ctx->r[0] ? "playing" : "refused", lr);
}
void cam_stop_hook(guest_cpu *ctx) {
  // Logged before the original, so the registers still hold the arguments and need no copies.
  log_printf("[camtrace] %.2f stop type %u owner %08x%s (lr %08x)\n", stamp(), ctx->r[1], ctx->r[2], ctx->r[3] ? " now" : "",
             ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, da::cam_stop);
}
void cam_stop_type_hook(guest_cpu *ctx) {
  // This call has no owner argument, so the flag that cam_stop_hook reads from r3 is in r2 here.
  log_printf("[camtrace] %.2f stop type %u, any owner%s (lr %08x)\n", stamp(), ctx->r[1], ctx->r[2] ? " now" : "",
             ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, da::cam_stop_type);
}
void em_play_hook(guest_cpu *ctx) {
  uint32_t m = ctx->r[0];
  // The monster's cut-in count and what is left of it are the game's own fields: not read here.
  log_printf("[camtrace] %.2f monster %08x (vt %08x, action %08x, cut-in %u left %d) plays type %u cut %u (lr %08x)\n",
             stamp(), m, game_ptr_ok(m) ? rd(m) : 0u, game_ptr_ok(m) ? rd(m + da::action) : 0u, 0u, 0, ctx->r[1],
             ctx->r[2], ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, da::em_play);
}
void em_stop_hook(guest_cpu *ctx) {
  uint32_t m = ctx->r[0];
  log_printf("[camtrace] %.2f monster %08x (action %08x) stops type %u%s (lr %08x)\n", stamp(), m,
             game_ptr_ok(m) ? rd(m + da::action) : 0u, ctx->r[1], ctx->r[2] ? " now" : "", ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, da::em_stop);
}
void pl_play_hook(guest_cpu *ctx) {
  log_printf("[camtrace] %.2f hunter %08x plays cut-in %u (lr %08x)\n", stamp(), ctx->r[0], ctx->r[1], ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, da::pl_play);
}
void scd_push_hook(guest_cpu *ctx) {
  uint32_t kind = ctx->r[1], lr = ctx->r[GUEST_LR];
  // The blend time comes in the float register s0, which the original may overwrite, so it is read
  // first.
  float blend = cpu_s(ctx, 0);
  fnhook_call_original(ctx, da::scd_push);
  bool refused = ctx->r[0] == 0;
  // g_views is the tracer's own tally of pushes and pops, not a count read from the game, so a
  // refused push must not raise it.
  if (!refused) g_views++;
  log_printf("[camtrace] %.2f stage view pushed (kind %u, blend %.1f) -> %u views%s (lr %08x)\n", stamp(), kind,
             (double)blend, g_views, refused ? " (refused)" : "", lr);
}
void scd_pop_hook(guest_cpu *ctx) {
  bool all = ctx->r[1] == 1;
  uint32_t lr = ctx->r[GUEST_LR];
  fnhook_call_original(ctx, da::scd_pop);
  // Popping all clears the tally, and a pop at 0 stays at 0 instead of wrapping the unsigned
  // count.
  g_views = all || !g_views ? 0 : g_views - 1;
  log_printf("[camtrace] %.2f stage view popped%s -> %u views (lr %08x)\n", stamp(), all ? " (all)" : "", g_views, lr);
}
void cam_acc_hook(guest_cpu *ctx) {
  log_printf("[camtrace] %.2f camera mode acc kind %u asked (lr %08x)\n", stamp(), ctx->r[1], ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, da::cam_acc);
}
void cam_470_hook(guest_cpu *ctx) {
  log_printf("[camtrace] %.2f camera mode 470 asked (lr %08x)\n", stamp(), ctx->r[GUEST_LR]);
  fnhook_call_original(ctx, da::cam_470);
}

// ---- The camera move: the timed tests ----
void cut_in_test(guest_cpu *ctx, double t, uint32_t hunter) {
  if (g_set.montage < 0) return;
  // Once the cut-in has started, each camera move copies the hunter's area to the monster, so the
  // two stay in one area even when the hunter moves on.
  if (g_montage_done) {
    if (hunter && g_montage_monster) game_wr8(g_montage_monster + da::area, game_rd8(hunter + da::area));
    return;
  }
  // A missing hunter, monster list or large monster only postpones the test: it tries again at the
  // next camera move.
  if (t < g_set.montage || !hunter || !rd(fa::monster_list_word)) return;
  uint32_t m = enh_large_monster();
  if (!m) return;
  // Marked done before guest code is called, so a camera move reached from inside that call cannot
  // start a second cut-in.
  g_montage_done = true, g_montage_monster = m;
  game_wr8(m + da::area, game_rd8(hunter + da::area));
  log_printf("[camtrace] %.2f test: monster %08x starts its cut-in\n", t, m);
  // A virtual call by hand: the monster's first word is its function table, and the cut-in
  // function's address is read from that table at vt_cut_in.
  uint32_t fn = rd(rd(m) + da::vt_cut_in);
  call4(ctx, fn, m, 0, ctx->r[2], ctx->r[3]);
}

void ledges(double t) {
  uint32_t list = ledge_list();
  if (!game_ptr_ok(list)) return;
  for (uint32_t i = 0, n = ledge_count(list); i < n; i++) {
    uint32_t l = rd(list + da::ledge_ptrs + 4 * i);
    if (!game_ptr_ok(l)) continue;
    // Packs the watched fields into one word for comparison: state 2, kind 1 and damage 5 give
    // 0x00050102. The cooldown is left out, so a running cooldown does not print a line on every
    // camera move.
    uint32_t word = (uint32_t)game_rd8(l + L_STATE) | (uint32_t)game_rd8(l + L_KIND) << 8 | (uint32_t)game_rd16(l + L_DAMAGE) << 16;
    bool fresh = l != g_ledge_ptr[i];
    if (!fresh && word == g_ledge_word[i]) continue;
    // Stored only after a change has been found; the model and position line below still relies on
    // fresh from the comparison with the old pointer.
    g_ledge_ptr[i] = l, g_ledge_word[i] = word;
    log_printf("[camtrace] %.2f ledge %08x area %u id %u type %u: state %u kind %u damage %d/%d cooldown %.1f\n", t, l,
               game_rd8(l + L_AREA), game_rd8(l + L_ID), game_rd8(l + L_TYPE), game_rd8(l + L_STATE), game_rd8(l + L_KIND),
               (int16_t)game_rd16(l + L_DAMAGE), (int16_t)game_rd16(l + L_LIMIT), (double)rf(l + L_COOLDOWN));
    // The ledge's pieces are the game's own records: their count is not read here.
    if (fresh)
      log_printf("[camtrace]   ledge %08x model %08x at %.0f %.0f %.0f, %u pieces\n", l, rd(l + L_MODEL), (double)rf(l + L_X),
                 (double)rf(l + L_Y), (double)rf(l + L_Z), 0u);
  }
}

void ledge_tests(guest_cpu *ctx, double t, uint32_t hunter) {
  if (!g_set.ledge_on) return;
  // Read once and kept. camtrace_reset sets both values back to -1, so the environment is read
  // again after it.
  if (g_ledge_hunter < 0) {
    const char *v = getenv("VORN_CAMTRACE_LEDGE_HUNTER");
    g_ledge_hunter = v ? atoi(v) : 0;
  }
  if (g_ledge_monster < 0) g_ledge_monster = getenv("VORN_CAMTRACE_LEDGE_MONSTER") ? 1 : 0;
  double at = g_set.ledge_time;
  uint8_t area = (uint8_t)g_set.ledge_area, id = (uint8_t)g_set.ledge_id;
  // Mode 1 only forces the area and sub-area, and goes on doing so at each camera move with no end
  // time.
  if (hunter && g_ledge_hunter == 1 && t >= at - 0.5) {
    game_wr8(hunter + da::area, area);
    game_wr8(hunter + da::sub_area, id);
  }
  // Mode 2 really moves the hunter, from one second before the ledge time to 0.2 seconds after it.
  // The position is rewritten at each camera move, 50 units above the ledge, so the game's own
  // movement cannot carry the hunter away meanwhile.
  if (hunter && g_ledge_hunter == 2 && t >= at - 1.0 && t <= at + 0.2) {
    if (uint32_t l = configured_ledge()) {
      game_wr8(hunter + da::area, area);
      game_wr8(hunter + da::sub_area, id);
      // The ledge keeps y at 0x58 before x at 0x5C, while the hunter's position runs x, y, z, so
      // the three values cannot be copied as one block.
      game_wrf(hunter + da::pos, rf(l + L_X));
      game_wrf(hunter + da::pos + 4, rf(l + L_Y) + 50.0f);
      game_wrf(hunter + da::pos + 8, rf(l + L_Z));
      if (!g_onto_logged) {
        g_onto_logged = true;
        log_printf("[camtrace] %.2f test: hunter onto the ledge (area %u sub %u now)\n", t, game_rd8(hunter + da::area),
                   game_rd8(hunter + da::sub_area));
      }
    }
    if (t >= at && t <= at + 0.01 && !g_hunter_line_logged) {
      g_hunter_line_logged = true;
      log_printf("[camtrace] %.2f hunter area %u sub %u at %.0f %.0f %.0f\n", t, game_rd8(hunter + da::area),
                 game_rd8(hunter + da::sub_area), (double)rf(hunter + da::pos), (double)rf(hunter + da::pos + 4),
                 (double)rf(hunter + da::pos + 8));
    }
  }
  if (g_ledge_monster && t >= at - 1.0 && t <= at + 0.05) {
    uint32_t l = configured_ledge(), m = enh_large_monster(), body = body_of(m);
    if (l && m && game_ptr_ok(body)) {
      const float p[3] = {rf(l + L_X), rf(l + L_Y), rf(l + L_Z)};
      // A monster's position lies in its body object, unlike the hunter's, which is written
      // directly at hunter + pos.
      for (uint32_t i = 0; i < 3; i++) game_wrf(body + da::pos + 4 * i, p[i]);
      // Hands the monster to em_ledge_hook, which goes on forcing its ledge state after this
      // placement window has closed.
      g_ledge_monster_m = m, g_ledge_monster_ledge = l;
      if (!g_monster_logged) {
        g_monster_logged = true;
        log_printf("[camtrace] %.2f test: monster %08x onto ledge %08x at %.0f %.0f %.0f\n", t, m, l, (double)p[0],
                   (double)p[1], (double)p[2]);
      }
    }
  }
  // Ends the forcing in em_ledge_hook; a monster pointer of 0 matches nothing there.
  if (t > at + 2.0) g_ledge_monster_m = 0;
  // Ledge commands, one a camera frame from the time on.
  if (g_commands_done || t < at) return;
  // With a count of 3, three camera moves in a row send one command each, and the third also marks
  // the test done. A count of 0 or less sends nothing and finishes at once.
  if (g_commands_sent < g_set.ledge_count) {
    const uint32_t r[4] = {ledge_list(), area, id, (uint32_t)g_set.ledge_cmd};
    const uint32_t stack[2] = {0, 0};  // the float 0.0, then padding to keep the stack 8-aligned
    game_call_full(ctx, da::ledge_command, r, stack, 2, nullptr, nullptr);
    g_commands_sent++;
  }
  if (g_commands_sent >= g_set.ledge_count) {
    g_commands_done = true;
    log_printf("[camtrace] %.2f test: ledge commands sent\n", t);
  }
}

void scan(double t, uint32_t hunter) {
  if (g_scan_time == -2) {
    const char *v = getenv("VORN_CAMTRACE_SCAN");
    g_scan_time = v ? atof(v) : -1;
  }
  if (g_scan_time < 0 || g_scan_done || !hunter || t < g_scan_time) return;
  if (!g_scan_started) {
    g_scan_started = true;
    // The start position is kept both as the centre of the grid and as the place the hunter is put
    // back to.
    for (uint32_t i = 0; i < 3; i++) g_scan_start[i] = rf(hunter + da::pos + 4 * i);
  }
  if (g_scan_i >= SCAN_POINTS) {
    for (uint32_t i = 0; i < 3; i++) game_wrf(hunter + da::pos + 4 * i, g_scan_start[i]);
    g_scan_done = true;
    log_printf("[camtrace] scan done\n");
    return;
  }
  // The index runs along x first, then z. Point 0 lies 6000 units below the start on both axes,
  // and point 480 (column 15, row 15) is the start itself.
  float x = g_scan_start[0] + ((float)(g_scan_i % SCAN_SIDE) - 15.0f) * SCAN_STEP;
  float z = g_scan_start[2] + ((float)(g_scan_i / SCAN_SIDE) - 15.0f) * SCAN_STEP;
  game_wrf(hunter + da::pos, x);
  // The height is rewritten at each camera move spent on a point, always 300 above the start, so a
  // fall at one point does not carry over to the next.
  game_wrf(hunter + da::pos + 4, g_scan_start[1] + 300.0f);
  game_wrf(hunter + da::pos + 8, z);
  // The area is read once the game has had the point's frames.
  if (++g_scan_frames < SCAN_FRAMES) return;
  g_scan_frames = 0;
  g_scan_i++;
  // Points whose sub-area is 0 are passed over without a line.
  if (uint8_t sub = game_rd8(hunter + da::sub_area))
    log_printf("[camtrace] scan: area %u sub %u at %.0f %.0f\n", game_rd8(hunter + da::area), sub, (double)x, (double)z);
}

void hunter_at(double t, uint32_t hunter) {
  if (g_at_time == -2) {
    const char *v = getenv("VORN_CAMTRACE_HUNTER_AT");
    double when;
    // The format is x:z:seconds, so "1000:-500:12.5" puts the hunter at x 1000, z -500 after 12.5
    // seconds. If any of the three numbers is missing the test is off.
    g_at_time = v && sscanf(v, "%f:%f:%lf", &g_at[0], &g_at[1], &when) == 3 ? when : -1;
  }
  if (g_at_time < 0 || g_at_done || !hunter || t < g_at_time) return;
  g_at_done = true;
  game_wrf(hunter + da::pos, g_at[0]);
  // No height is given, so the hunter is lifted 300 units from the current one.
  game_wrf(hunter + da::pos + 4, rf(hunter + da::pos + 4) + 300.0f);
  game_wrf(hunter + da::pos + 8, g_at[1]);
  log_printf("[camtrace] %.2f test: hunter put at %.0f %.0f\n", t, (double)g_at[0], (double)g_at[1]);
}

void cam_move_hook(guest_cpu *ctx) {
  double t = stamp();
  uint32_t hunter = enh_local_hunter();
  // The tests run before the area check below, so a forced area or sub-area shows up in the log in
  // the same camera move. The original runs last and sees everything the tests wrote.
  cut_in_test(ctx, t, hunter);
  ledges(t);
  ledge_tests(ctx, t, hunter);
  scan(t, hunter);
  hunter_at(t, hunter);
  if (hunter) {
    uint8_t a = game_rd8(hunter + da::area), s = game_rd8(hunter + da::sub_area);
    // g_area_seen forces a first line even when the area and sub-area happen to equal the 0xFF
    // start values.
    if (!g_area_seen || a != g_hunter_area || s != g_hunter_sub) {
      g_area_seen = true, g_hunter_area = a, g_hunter_sub = s;
      log_printf("[camtrace] %.2f hunter in area %u sub %u at %.0f %.0f %.0f\n", t, a, s, (double)rf(hunter + da::pos),
                 (double)rf(hunter + da::pos + 4), (double)rf(hunter + da::pos + 8));
    }
  }
  fnhook_call_original(ctx, da::cam_move);
}

struct hook {
  const char *label;
  uint32_t address;
  void (*fn)(guest_cpu *);
};
// The address in a row must be the one its function passes to fnhook_call_original, or the hook
// would run a different game function from the one it replaced.
const hook k_hooks[] = {
    {"camtrace:area_load", da::area_load, area_load_hook},    {"camtrace:em_ledge", da::em_ledge, em_ledge_hook},
    {"camtrace:town_move", da::town_move, town_move_hook},    {"camtrace:cam_move", da::cam_move, cam_move_hook},
    {"camtrace:cam_play", da::cam_play, cam_play_hook},       {"camtrace:cam_stop", da::cam_stop, cam_stop_hook},
    {"camtrace:cam_stop_type", da::cam_stop_type, cam_stop_type_hook},
    {"camtrace:em_play", da::em_play, em_play_hook},          {"camtrace:em_stop", da::em_stop, em_stop_hook},
    {"camtrace:pl_play", da::pl_play, pl_play_hook},          {"camtrace:scd_push", da::scd_push, scd_push_hook},
    {"camtrace:scd_pop", da::scd_pop, scd_pop_hook},          {"camtrace:cam_acc", da::cam_acc, cam_acc_hook},
    {"camtrace:cam_470", da::cam_470, cam_470_hook},
};
}  // namespace

void camtrace_init() {
  const char *on = getenv("VORN_CAMTRACE");
  if (!on || on[0] != '1') return;
  g_set = settings{};
  // settings{} leaves 0 here, which would mean a cut-in test at time 0, so off has to be set
  // explicitly.
  g_set.montage = -1;
  if (const char *v = getenv("VORN_CAMTRACE_MONTAGE")) g_set.montage = atof(v);
  if (const char *v = getenv("VORN_CAMTRACE_LEDGE")) {
    g_set.ledge_count = 1;
    // The format is area:id:command:seconds[:count]. "3:2:0x10:20.5" sends command 16 once to
    // ledge 2 of area 3 at 20.5 seconds: %i accepts hexadecimal, and the count stays at 1 when
    // left out.
    g_set.ledge_on = sscanf(v, "%d:%d:%i:%lf:%d", &g_set.ledge_area, &g_set.ledge_id, &g_set.ledge_cmd, &g_set.ledge_time,
                            &g_set.ledge_count) >= 4;
  }
  const char *start_area = getenv("VORN_START_AREA");
  // With a start area set, town_move is not hooked here and no departing line is logged.
  // fnhook_set keeps one function per address, so setting it would replace a hook already there.
  bool skip_town = start_area && start_area[0];
  for (const hook &h : k_hooks)
    if (!(skip_town && h.address == da::town_move)) fnhook_set(h.address, hle_register(h.label, h.fn));
  stamp();
  log_printf("[camtrace] tracing the hunt camera's takeovers%s\n", g_set.montage >= 0 ? " (with a test cut-in)" : "");
}

// Clears progress and last logged values but keeps g_set and the installed hooks, so the same
// tests can run again. g_origin_ns, g_at, g_scan_start and g_fallen need no clearing, because the
// flags, times and count reset here keep them from being read before they are filled again.
void camtrace_reset() {
  g_ledge_hunter = g_ledge_monster = -1;
  g_scan_time = g_at_time = -2;
  g_origin_set = false;
  g_loader_state = g_loader_word = ~0u;
  g_hunter_area = g_hunter_sub = 0xFF;
  g_area_seen = false;
  memset(g_ledge_ptr, 0, sizeof g_ledge_ptr), memset(g_ledge_word, 0, sizeof g_ledge_word);
  g_nfallen = 0, g_views = 0;
  g_montage_done = false, g_montage_monster = 0;
  g_onto_logged = g_hunter_line_logged = g_monster_logged = false;
  g_ledge_monster_m = g_ledge_monster_ledge = 0;
  g_commands_sent = 0, g_commands_done = false;
  g_scan_started = g_scan_done = false;
  g_scan_i = g_scan_frames = 0;
  g_at_done = false;
}
