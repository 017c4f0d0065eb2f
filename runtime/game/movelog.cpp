// The move logger (VORN_LOG_MOVES): the hunters' command tables, the actions set and done, and the
// action each input update finds, logged around five of the game's functions; hunter snapshots into the
// VORN_PLSNAP file; and actions run on the local hunter once or as a sweep from the control channel.
// Hooks run on the game thread; movelog_request, movelog_sweep and movelog_snap come from the main thread.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/devtools.h"
#include "game/enhance.h"
#include "game/enhance_input.h"
#include "input/game_call.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
// PL_INPUT is the same address that hunter_addrs.h lists as combo_check.
constexpr uint32_t SET_CMDTBL = 0x4E9B7C, SET_CMDTBL2 = 0x4E9C50, SET_ACTION = 0x4831E0, DO_ACTION = 0x4AB670,
                   PL_INPUT = 0x47CA28;
constexpr uint32_t HN_STATE = 0x2506, HN_ACTION = 0x250A, HN_STUN_ROUNDS = 7, SNAP_BYTES = 0x3800;
// State in the high half and action in the low half, as input_hook packs them: state 0x0040,
// action 0x1A (logged as 0040:026).
constexpr uint32_t STUNNED = 0x0040001A;
constexpr int SNAPS_DEFAULT = 900;
constexpr uint64_t MS = 1000000ull, SEC = 1000 * MS;

// A request or sweep: its flag (bit 63) with its three numbers (16, 16 and 24 bits) in one word.
constexpr uint64_t POSTED = 1ull << 63;
// State goes to bits 40-55, action to bits 24-39 and the third number to bits 0-23; wider values
// are cut, so a third of -1 comes back as 0xFFFFFF. Bit 63 keeps a post of three zeros distinct
// from an empty slot.
uint64_t pack(int state, int action, int third) {
  return POSTED | (uint64_t)(uint16_t)state << 40 | (uint64_t)(uint16_t)action << 24 | ((uint32_t)third & 0xFFFFFF);
}
uint32_t state_of(uint64_t w) { return (uint32_t)(w >> 40) & 0xFFFF; }
uint32_t action_of(uint64_t w) { return (uint32_t)(w >> 24) & 0xFFFF; }
uint32_t third_of(uint64_t w) { return (uint32_t)w & 0xFFFFFF; }

// One slot each: a post that the game thread has not yet taken is replaced by the next one. A
// single word means the three numbers can't be seen half written.
std::atomic<uint64_t> g_request{0}, g_sweep_post{0};
std::atomic<int> g_snap_request{0};

FILE *g_snap_file;
int g_snaps_left;
// ~0u stands for "nothing seen yet", so the first value that comes is logged.
uint32_t g_table_hunter, g_table_id = ~0u;
uint32_t g_last_action = ~0u, g_last_rounds = ~0u;
// While on, the actions next to last (inclusive) are still to run. running means current was
// started at since_ns and has not been seen to end; between actions nothing starts before
// wait_until_ns.
struct sweep_state {
  bool on, running;
  uint32_t state, next, last, current;
  uint64_t since_ns, wait_until_ns;
};
sweep_state g_sweep;

unsigned long long frames() { return (unsigned long long)enh_present_count(); }
uint16_t rd16(uint32_t a) { return game_rd16(a); }

// Both table functions share the last hunter and id, so a repeat through either one stays silent.
// Id 1005 logs as common table 5 and 2003 as weapon table 3.
void table_hook(guest_cpu *ctx, uint32_t fn) {
  uint32_t hunter = ctx->r[0], id = ctx->r[1], frame = ctx->r[2];
  if (hunter != g_table_hunter || id != g_table_id) {
    g_table_hunter = hunter, g_table_id = id;
    // 9999 has to be caught here, or it would log as weapon table 7999.
    if (id < 1000 || id == 9999) log_printf("[moves] %llu pl %08x no table (%u)\n", frames(), hunter, id);
    else if (id < 2000) log_printf("[moves] %llu pl %08x common table %u (frame %u)\n", frames(), hunter, id - 1000, frame);
    else log_printf("[moves] %llu pl %08x weapon table %u (frame %u)\n", frames(), hunter, id - 2000, frame);
  }
  fnhook_call_original(ctx, fn);
}
void set_cmdtbl_hook(guest_cpu *ctx) { table_hook(ctx, SET_CMDTBL); }
void set_cmdtbl2_hook(guest_cpu *ctx) { table_hook(ctx, SET_CMDTBL2); }

void action_hook(guest_cpu *ctx, uint32_t fn, const char *what) {
  log_printf("[moves] %llu pl %08x %s %04x:%03u param %u (from %08x)\n", frames(), ctx->r[0], what, ctx->r[1], ctx->r[2],
             ctx->r[3], ctx->r[GUEST_LR]);
  // Doing action 85 or 86 of state 1 posts a snapshot run by itself; if a run is already going,
  // the post waits for it to finish.
  if (fn == DO_ACTION && ctx->r[1] == 1 && (ctx->r[2] == 85 || ctx->r[2] == 86))
    g_snap_request.store(SNAPS_DEFAULT, std::memory_order_release);
  fnhook_call_original(ctx, fn);
}
void set_action_hook(guest_cpu *ctx) { action_hook(ctx, SET_ACTION, "set"); }
void do_action_hook(guest_cpu *ctx) { action_hook(ctx, DO_ACTION, "do"); }

void do_action(guest_cpu *ctx, uint32_t hunter, uint32_t state, uint32_t action, uint32_t param) {
  call4(ctx, DO_ACTION, hunter, state, action, param);
}

// Writes one record per call while a run lasts: a 16-byte head (tag, present count, frame step,
// hunter address) and then the hunter's 0x3800 bytes, 14352 in all.
void snapshot(uint32_t hunter) {
  // A request waits while a run goes (or while there is no file).
  if (g_snap_file && !g_snaps_left && g_snap_request.load(std::memory_order_relaxed))
    if (int n = g_snap_request.exchange(0, std::memory_order_acq_rel)) {
      g_snaps_left = n;
      log_printf("[moves] %llu pl %08x: %d snapshots\n", frames(), hunter, n);
    }
  if (!g_snaps_left || !g_snap_file) return;
  float step = 0.0f;
  enh_frame_step(&step);
  uint32_t head[4];
  memcpy(&head[0], "PSNP", 4);
  head[1] = (uint32_t)enh_present_count();
  memcpy(&head[2], &step, 4);
  head[3] = hunter;
  fwrite(head, 1, sizeof head, g_snap_file);
  fwrite(g_guest_base + hunter, 1, SNAP_BYTES, g_snap_file);
  // The file stays open between runs, so the flush is what puts a finished run on disk.
  if (--g_snaps_left == 0) fflush(g_snap_file);
}

// Moves the sweep on by at most one stage per input update: wait for the current action to end,
// pause, then start the next or finish.
void sweep_step(guest_cpu *ctx, uint32_t hunter, uint64_t now) {
  // A new post replaces a sweep in progress, and its zero wait lets the first action start in this
  // same call. With first above last it only logs that it is done.
  if (uint64_t s = g_sweep_post.exchange(0, std::memory_order_acquire))
    g_sweep = {true, false, state_of(s), action_of(s), third_of(s) & 0xFFFF, 0, 0, 0};
  if (!g_sweep.on) return;
  if (g_sweep.running) {
    bool in_it = rd16(hunter + HN_STATE) == g_sweep.state && rd16(hunter + HN_ACTION) == g_sweep.current;
    // The limit keeps an action that never ends by itself from holding up the rest of the sweep.
    bool timed_out = now - g_sweep.since_ns > 15 * SEC;
    if (in_it && !timed_out) return;
    log_printf("[moves] sweep %04x:%03u lasted %.2f s%s\n", g_sweep.state, g_sweep.current,
               (double)(now - g_sweep.since_ns) / 1e9, in_it ? " (still in it)" : "");
    g_sweep.running = false;
    // 1.5 s pass before the next action starts.
    g_sweep.wait_until_ns = now + 1500 * MS;
    return;
  }
  if (now < g_sweep.wait_until_ns) return;
  if (g_sweep.next > g_sweep.last) {
    log_printf("[moves] sweep done\n");
    g_sweep.on = false;
    return;
  }
  // next is 32 bits wide, so after a last of 0xFFFF it becomes 0x10000 and the sweep ends instead
  // of wrapping to 0.
  g_sweep.current = g_sweep.next++;
  g_sweep.running = true;
  g_sweep.since_ns = now;
  do_action(ctx, hunter, g_sweep.state, g_sweep.current, 0);
}

void input_hook(guest_cpu *ctx) {
  uint32_t hunter = ctx->r[0];
  if (game_ptr_ok(hunter)) {
    uint64_t now = enh_now_ns();
    uint32_t action = (uint32_t)rd16(hunter + HN_STATE) << 16 | rd16(hunter + HN_ACTION);
    if (action != g_last_action) {
      g_last_action = action;
      log_printf("[moves] %llu pl %08x is %04x:%03u (%.3f s)\n", frames(), hunter, action >> 16, action & 0xFFFF,
                 (double)now / 1e9);
    }
    if (action == STUNNED) {
      uint32_t rounds = game_rd8(hunter + HN_STUN_ROUNDS);
      if (rounds != g_last_rounds) {
        g_last_rounds = rounds;
        log_printf("[moves] %llu pl %08x stun: %u round(s) left (%.3f s)\n", frames(), hunter, rounds, (double)now / 1e9);
      }
    } else {
      // Forgetting the count makes the next stun log its first rounds even if they equal the last
      // ones seen.
      g_last_rounds = ~0u;
    }
    // Snapshots, sweeps and requests are the local hunter's: another hunter's update (a remote player's)
    // neither takes them nor ends a sweep by being in another action.
    uint32_t local = enh_local_hunter();
    // With no local hunter known (0), whichever hunter is updating is served.
    if (local && hunter != local) return fnhook_call_original(ctx, PL_INPUT);
    // Taken first, so the record shows the hunter before a sweep or request below starts an
    // action.
    snapshot(hunter);
    sweep_step(ctx, hunter, now);
    // The plain load spares the exchange on the usual update with nothing posted.
    if (g_request.load(std::memory_order_relaxed) & POSTED) {
      uint64_t w = g_request.exchange(0, std::memory_order_acquire);
      if (w & POSTED) {
        log_printf("[moves] plact %08x %04x:%03u param %u\n", hunter, state_of(w), action_of(w), third_of(w));
        do_action(ctx, hunter, state_of(w), action_of(w), third_of(w));
      }
    }
  }
  fnhook_call_original(ctx, PL_INPUT);
}
}  // namespace

// Unset, empty or starting with 0, the variable leaves the hooks out, and anything posted then
// stays untaken.
void movelog_init() {
  const char *on = getenv("VORN_LOG_MOVES");
  if (!on || !on[0] || on[0] == '0') return;
  log_printf("[moves] logging command table changes\n");
  if (const char *path = getenv("VORN_PLSNAP")) {
    if (g_snap_file) fclose(g_snap_file);
    // Appending keeps the records of earlier runs. If the open fails, logging goes on and snapshot
    // writes nothing.
    g_snap_file = fopen(path, "ab");
    if (!g_snap_file) log_printf("[moves] can't open %s\n", path);
  }
  fnhook_set(SET_CMDTBL, hle_register("movelog:set_cmdtbl", set_cmdtbl_hook));
  fnhook_set(SET_CMDTBL2, hle_register("movelog:set_cmdtbl2", set_cmdtbl2_hook));
  fnhook_set(SET_ACTION, hle_register("movelog:set_action", set_action_hook));
  fnhook_set(DO_ACTION, hle_register("movelog:do_action", do_action_hook));
  fnhook_set(PL_INPUT, hle_register("movelog:pl_input", input_hook));
}

void movelog_request(int state, int number, int parameter) {
  g_request.store(pack(state, number, parameter), std::memory_order_release);
}
void movelog_sweep(int state, int first, int last) {
  g_sweep_post.store(pack(state, first, last), std::memory_order_release);
}
// A count below 1 becomes 900, since a stored 0 would mean no request.
void movelog_snap(int n) { g_snap_request.store(n < 1 ? SNAPS_DEFAULT : n, std::memory_order_release); }

// The hooks and the snapshot file stay as they are. Only a run cut short needs the flush, as a
// finished one has had its own.
void movelog_reset() {
  g_request.store(0), g_sweep_post.store(0), g_snap_request.store(0);
  if (g_snap_file && g_snaps_left) fflush(g_snap_file);
  g_snaps_left = 0;
  g_table_hunter = 0, g_table_id = ~0u;
  g_last_action = g_last_rounds = ~0u;
  g_sweep = sweep_state{};
}
