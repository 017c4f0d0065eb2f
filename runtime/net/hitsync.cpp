// Hit synchronisation (with LagCompensation on): a hit this game's hunter lands on a large monster another
// game runs is measured on the copy here and sent to the others as a report (kind 0xE7); the game that runs
// the monster undoes the copy hits of players that report theirs and applies their reports from its apply
// function. Players announce every second that they report (hello). In crossplay the messages go as
// datagrams to port 47318 of the virtual network. The hooks run on guest threads, the receiver on the
// network threads; g_lock guards the report queue, which the apply hook skips unlocked while it is empty.
// Guest code (priority and aggro functions) runs with no lock held.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fnhook.h"
#include "core/hle.h"
#include "input/game_call.h"
#include "net/ldn_internal.h"
#include "net/netsync.h"
#include "net/netsync_addrs.h"
#include "net/sync_ticks.h"
#include "net/vsock.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

constexpr uint64_t MS = 1000000ull, SEC = 1000 * MS;
// With a hello every second, 3.5 s bridges two lost in a row: after one at 0 s, the one at 3 s
// still comes in time.
constexpr uint64_t HELLO_FRESH_NS = 3500 * MS, REPORT_LIFE_NS = 3 * SEC, HELLO_EVERY_NS = SEC, STATS_EVERY_NS = 10 * SEC;
constexpr uint8_t KIND = 0xE7, SUB_HELLO = 0, SUB_REPORT = 1, SUB_SHOT = 2;
constexpr uint16_t LARGE_MAX = 10000;
// CHANGE_MAX bounds each counter change and the aggro amount a received report may carry. Both
// ends must agree on it only in so far as larger reports are dropped on arrival.
constexpr int QUEUE = 128, CHANGE_MAX = 16000;
constexpr uint32_t REACT = ya::st_reaction, REACT_END = 0x500, TARGET_LEN = 8;

// ---- The report, little-endian, 136 bytes ----
enum : uint32_t {
  // The layout leaves 76 bytes for the counters (8 to 83), which is 38 of two bytes, and 8 bytes
  // (84 to 91) for four more. ya::counters and ya::more have to match this, as the receiver checks
  // both groups in one run.
  R_SLOT = 2, R_FLAGS = 3, R_ID = 4, R_SEQ = 6, R_COUNTERS = 8, R_MORE = 84, R_FLAGS2 = 92, R_TARGET_A = 96,
  R_BITS = 100, R_KIND = 102, R_BYTE = 103, R_SET_ONCE = 104, R_BITS6 = 105, R_BITS7 = 106, R_TARGET_B = 107,
  R_WORD = 108, R_TARGET_C = 110, R_BYTE2 = 111, R_AGGRO = 112, R_AGGRO_FLAG = 116, R_BLOCK = 120, R_SIZE = 136,
};
// Each flag says that its group of fields is filled in. Without it the receiver leaves its own
// reaction or target alone.
constexpr uint8_t F_REACTION = 1, F_TARGET = 2;

// Writing byte by byte fixes the order on the wire and needs no alignment in the message.
void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t *p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }
uint32_t get16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
uint32_t get32(const uint8_t *p) { return get16(p) | get16(p + 2) << 16; }

// The fields a hit changes and a copy hit's undo restores.
struct hit_snapshot {
  uint8_t react[REACT_END - REACT];  // state + 0x484 .. + 0x4FF
  uint8_t target[TARGET_LEN];        // monster + 0x142C .. + 0x1433
  uint8_t applied;                   // state + 0x444
  uint16_t bits;                     // state + 0x3A0
};
// Must run before the game's hit function, as both the undo and the report's differences are
// measured from this copy.
void snap_take(hit_snapshot *s, uint32_t monster, uint32_t st) {
  memcpy(s->react, g_guest_base + st + REACT, sizeof s->react);
  memcpy(s->target, g_guest_base + monster + ya::mon_target_a, sizeof s->target);
  s->applied = game_rd8(st + ya::st_applied);
  s->bits = game_rd16(st + ya::st_bits);
}
// Puts back these four ranges and nothing else; whatever else the game's hit changed stays.
void snap_restore(const hit_snapshot &s, uint32_t monster, uint32_t st) {
  memcpy(g_guest_base + st + REACT, s.react, sizeof s.react);
  memcpy(g_guest_base + monster + ya::mon_target_a, s.target, sizeof s.target);
  game_wr8(st + ya::st_applied, s.applied);
  game_wr16(st + ya::st_bits, s.bits);
}
// A field of the snapshot by its state-record offset.
const uint8_t *snap_at(const hit_snapshot &s, uint32_t offset) { return s.react + (offset - REACT); }
// Valid for offsets from REACT up to REACT_END, the range react holds; the offset is not checked.
uint16_t snap16(const hit_snapshot &s, uint32_t offset) { return (uint16_t)get16(snap_at(s, offset)); }

// ---- Host state ----
std::atomic<uint64_t> g_hello[4];
// The last byte of a slot's hello. Bit 0 says that the player reports shots as well as direct
// hits.
std::atomic<uint8_t> g_caps[4];
// A report as received, with its arrival time by this game's clock, from which REPORT_LIFE_NS
// counts.
struct queued {
  uint8_t msg[R_SIZE];
  uint64_t at;
};
std::mutex g_lock;
queued g_q[QUEUE];
std::atomic<int> g_nq{0};
std::atomic<uint16_t> g_seq{0};
// Per slot: reports sent, damage sent, reports applied, damage applied, copy hits ignored, damage ignored.
enum { ST_SENT, ST_SENT_DAMAGE, ST_APPLIED, ST_APPLIED_DAMAGE, ST_COPY, ST_COPY_DAMAGE, ST_COUNT };
// Every count is followed directly by its damage sum, which count() relies on.
std::atomic<uint32_t> g_st[4][ST_COUNT];
bool g_log, g_shotpos, g_plhits;
// The difference trace's copies, per guest thread (made at its first traced hit, never freed): no lock is
// held across the game's hit.
constexpr uint32_t INFO_SIZE = 0x6000, EN_SIZE = 0xC000;
thread_local uint8_t *t_trace;
thread_local int t_aggro;  // 0 off, 1 gather, 2 suppress
// Filled by the aggro hook while a hit of ours runs, and read by report_send right after on the
// same thread.
thread_local int32_t t_aggro_sum;
thread_local uint32_t t_aggro_flag;
// Tick memory (the controller-poll thread).
uint64_t g_hello_at, g_stats_at;
bool g_was_on;

uint64_t now_ns() { return net_now(); }
const netsync_link *link() { return netsync_link_now(); }
bool lag_on() { return config_live_lag_compensation() != 0; }

// True for a value that starts with a nonzero decimal number: "1" is on, while "0", an empty value
// and "yes" are off.
bool env_flag(const char *name) {
  const char *v = getenv(name);
  return v && *v && strtol(v, nullptr, 10) != 0;
}

// Decides both whether a copy's hit is undone and whether a queued report is applied. The two must
// use the same test, or a hit would count twice or not at all.
bool hello_fresh(int slot, bool shot, uint64_t now) {
  if (slot < 0 || slot > 3) return false;
  uint64_t at = g_hello[slot].load(std::memory_order_relaxed);
  if (!at || now - at >= HELLO_FRESH_NS) return false;
  return !shot || (g_caps[slot].load(std::memory_order_relaxed) & 1);
}

// Hellos and reports: over the auxiliary channel, or in crossplay to port 47318 of the whole network.
void hs_send(const uint8_t *msg, int len) {
  const netsync_link *l = link();
  if (!l->crossplay()) return l->send_aux(msg, len);
  // The datagram goes to the broadcast address. If it comes back to its sender,
  // hitsync_aux_received drops it for carrying the own slot.
  uint8_t h[VH_SIZE] = {};
  put32(h + VH_SRC, l->own_ip());
  put32(h + VH_DST, l->broadcast_ip());
  put16(h + VH_SPORT, VSOCK_HITSYNC_PORT);
  put16(h + VH_DPORT, VSOCK_HITSYNC_PORT);
  l->send(h, msg, len);
}
// An off hello clears the sender's time at the others, so they stop undoing its copy hits at once
// instead of after 3.5 s. The final 1 is the capability byte for shots.
void send_hello(int own, bool on) {
  const uint8_t msg[5] = {KIND, SUB_HELLO, (uint8_t)own, (uint8_t)on, 1};
  hs_send(msg, sizeof msg);
}

// The slot whose hunter the object is, -1 when none.
int slot_of(uint32_t hunter) {
  if (!game_ptr_ok(hunter)) return -1;
  for (int s = 0; s < 4; s++)
    if (netsync_hunter(s) == hunter) return s;
  return -1;
}
bool handled_shell(uint32_t shell) {
  if (!game_ptr_ok(shell)) return false;
  uint32_t c = game_rd32(shell + ya::shell_class);
  for (uint32_t k : ya::shell_classes)
    if (c == k) return true;
  return false;
}
// A large monster: its state record, and its id below 10000.
bool large_of(uint32_t obj, uint32_t *st, uint16_t *id) {
  // Each pointer is checked before it is followed. The outputs can be relied on only when the
  // result is true.
  if (!game_ptr_ok(obj)) return false;
  *st = game_rd32(obj + ya::mon_state);
  if (!game_ptr_ok(*st)) return false;
  *id = game_rd16(*st + ya::st_id);
  return *id < LARGE_MAX;
}
// Sums the first eight counters as signed values, so 65531 counts as -5.
int32_t first_damage(const uint8_t *changes) {
  int32_t d = 0;
  for (int i = 0; i < 8; i++) d += (int16_t)get16(changes + 2 * i);
  return d;
}
// Adds to the count at what and to the damage at what + 1, so what must be one of the count
// entries. A negative damage wraps in the unsigned sum and so subtracts.
void count(int slot, int what, int32_t damage) {
  g_st[slot][what].fetch_add(1, std::memory_order_relaxed);
  g_st[slot][what + 1].fetch_add((uint32_t)damage, std::memory_order_relaxed);
}

// ---- Sending a report ----
void report_send(const hit_snapshot &s, uint32_t monster, uint32_t st, uint16_t id, int slot, bool shot) {
  // The report holds differences between the monster now and the snapshot from before the hit.
  // Fields not written below stay zero.
  uint8_t m[R_SIZE] = {KIND, shot ? SUB_SHOT : SUB_REPORT, (uint8_t)slot, 0};
  put16(m + R_ID, id);
  // Aggro or a changed counter is reason enough to send, and the other groups add theirs below. A
  // hit that changed none of them sends nothing.
  bool send = t_aggro_sum != 0;
  for (uint32_t i = 0; i < ya::counters; i++) {
    uint32_t at = ya::st_counters + 2 * i;
    // The difference wraps at 16 bits and keeps its sign that way: from 1200 to 1150 gives 65486,
    // which reads back as -50.
    uint16_t change = (uint16_t)(game_rd16(st + at) - snap16(s, at));
    put16(m + R_COUNTERS + 2 * i, change);
    send = send || change;
  }
  bool more = false;
  for (uint32_t i = 0; i < ya::more; i++) {
    uint32_t at = ya::st_more + 2 * i;
    uint16_t change = (uint16_t)(game_rd16(st + at) - snap16(s, at));
    put16(m + R_MORE + 2 * i, change);
    more = more || change;
  }
  // Takes just the bits this hit switched on, since the receiver can add bits but not clear them:
  // 0101 before and 0110 after sends 0010.
  uint32_t flags2 = game_rd32(st + ya::st_flags2) & ~get32(snap_at(s, ya::st_flags2));
  uint16_t bits = game_rd16(st + ya::st_bits) & (uint16_t)~s.bits;
  uint8_t set_once = game_rd8(st + ya::st_set_once), bits6 = game_rd8(st + ya::st_bits6) & ~*snap_at(s, ya::st_bits6),
          bits7 = game_rd8(st + ya::st_bits7) & ~*snap_at(s, ya::st_bits7);
  bool set_once_changed = set_once != *snap_at(s, ya::st_set_once);
  put32(m + R_FLAGS2, flags2);
  put16(m + R_BITS, bits);
  // 255 stands for no change and makes apply_report leave the field alone.
  m[R_SET_ONCE] = set_once_changed ? set_once : 255;
  m[R_BITS6] = bits6, m[R_BITS7] = bits7;
  const uint8_t *g = g_guest_base;
  // Reaction fields travel as they stand after the hit, not as differences, because the receiver
  // replaces its own set whole or not at all.
  if (memcmp(g + st + REACT, snap_at(s, REACT), 4) || memcmp(g + st + ya::st_reaction_block, snap_at(s, ya::st_reaction_block), 16) ||
      g[st + ya::st_reaction2] != *snap_at(s, ya::st_reaction2)) {
    m[R_FLAGS] |= F_REACTION;
    m[R_KIND] = g[st + REACT];
    m[R_BYTE] = g[st + REACT + 1];
    put16(m + R_WORD, game_rd16(st + REACT + 2));
    m[R_BYTE2] = g[st + ya::st_reaction2];
    memcpy(m + R_BLOCK, g + st + ya::st_reaction_block, 16);
    send = true;
  } else if (more || flags2 || bits || bits6 || bits7 || set_once_changed) {
    send = true;
  }
  // A new target goes along with a report but does not cause one: send is not set here.
  if (memcmp(g + monster + ya::mon_target_a, s.target, TARGET_LEN)) {
    m[R_FLAGS] |= F_TARGET;
    put32(m + R_TARGET_A, game_rd32(monster + ya::mon_target_a));
    m[R_TARGET_B] = g[monster + ya::mon_target_b];
    m[R_TARGET_C] = g[monster + ya::mon_target_c];
  }
  put32(m + R_AGGRO, (uint32_t)t_aggro_sum);
  put32(m + R_AGGRO_FLAG, t_aggro_flag);
  if (!send) return;
  // Numbers are taken only for reports that go out, start at 1 after a reset and wrap after 65535.
  // Here they serve the log lines.
  uint16_t seq = (uint16_t)(g_seq.fetch_add(1, std::memory_order_relaxed) + 1);
  put16(m + R_SEQ, seq);
  hs_send(m, sizeof m);
  int32_t damage = first_damage(m + R_COUNTERS);
  count(slot, ST_SENT, damage);
  if (g_log)
    log_printf("[hitsync] %s %u sent: monster %u, damage %d, KO %d, aggro %d\n", shot ? "shot" : "report", seq, id,
               damage, (int16_t)get16(m + R_COUNTERS + 2 * 37), t_aggro_sum);
}

// ---- The hooks ----
void hit(guest_cpu *ctx) {
  // Sorts each hit into three cases: a copy's hit on a monster run here is undone, our own hit on
  // a monster run elsewhere is measured and reported, and the rest goes straight to the game. The
  // game's function is called exactly once on each path.
  uint32_t rec = ctx->r[1], target = ctx->r[2];
  int own = netsync_own_slot();
  bool rec_ok = game_ptr_ok(rec);
  if (rec_ok && g_plhits && own >= 0 && target == netsync_hunter(own))
    log_printf("[plhit] attack %08x by %08x kind %u type 0x%x number %u, words %08x %08x %08x %08x\n", rec,
               game_rd32(rec + ya::hit_attacker), game_rd8(rec + ya::hit_kind), game_rd8(rec + ya::hit_type),
               game_rd16(rec + ya::hit_number), game_rd32(rec + ya::hit_words), game_rd32(rec + ya::hit_words + 4),
               game_rd32(rec + ya::hit_words + 8), game_rd32(rec + ya::hit_words + 12));
  uint32_t shell = rec_ok ? game_rd32(rec + ya::hit_attacker) : 0;
  bool shot = rec_ok && game_rd8(rec + ya::hit_shot);
  // For a shot the attacker field holds the shell; the hunter behind it is read from hit_shooter
  // further down.
  bool shell_handled = shot && !game_rd8(rec + ya::hit_shot_off) && handled_shell(shell);
  if (g_shotpos && shell_handled)
    log_printf("[shotpos] shell %08x at %.1f %.1f %.1f, target %08x, age %.3f %.3f\n", shell,
               (double)game_rdf(shell + ya::shell_pos), (double)game_rdf(shell + ya::shell_pos + 4),
               (double)game_rdf(shell + ya::shell_pos + 8), target, (double)game_rdf(shell + ya::shell_age),
               (double)game_rdf(shell + ya::shell_age + 4));
  uint32_t st;
  uint16_t id;
  // large_of comes last because it needs a hit that qualifies, and it fills st and id for
  // everything below.
  if (!lag_on() || !link()->up() || !rec_ok || game_rd8(rec + ya::hit_kind) != 1 || !large_of(target, &st, &id))
    return fnhook_call_original(ctx, ya::fn_hit);
  uint32_t attacker;
  if (shot) {
    if (!shell_handled) return fnhook_call_original(ctx, ya::fn_hit);
    attacker = game_rd32(rec + ya::hit_shooter);
  } else {
    // Like the shell test, this stands before the question of who runs the monster, so a type that
    // is not reported is not undone either.
    uint8_t type = game_rd8(rec + ya::hit_type);
    if (type == 8 || type == 9 || type == 69) return fnhook_call_original(ctx, ya::fn_hit);
    attacker = game_rd32(rec + ya::hit_attacker);
  }
  int slot = slot_of(attacker);
  if (slot < 0 || own < 0) return fnhook_call_original(ctx, ya::fn_hit);
  bool runs_here = game_rd8(target + ya::mon_runs_here) == 1;
  hit_snapshot s;
  if (runs_here && slot != own) {
    // A copy's hit: the attacker's game reports it, so it is undone here.
    if (!hello_fresh(slot, shot, now_ns())) return fnhook_call_original(ctx, ya::fn_hit);
    // The game's hit still runs in full, so effects outside the snapshot happen, while aggro calls
    // are held back for this thread. t_aggro must return to 0, or later aggro would be swallowed
    // too.
    snap_take(&s, target, st);
    t_aggro = 2;
    fnhook_call_original(ctx, ya::fn_hit);
    t_aggro = 0;
    // The damage has to be added up before the restore, which sets the counters back.
    int32_t damage = 0;
    for (uint32_t i = 0; i < 8; i++)
      damage += (int16_t)(game_rd16(st + ya::st_counters + 2 * i) - snap16(s, ya::st_counters + 2 * i));
    snap_restore(s, target, st);
    count(slot, ST_COPY, damage);
    if (g_log)
      log_printf("[hitsync] slot %d's copy %s monster %u: damage %d, ignored\n", slot, shot ? "shot" : "hit", id, damage);
    return;
  }
  if (!runs_here && slot == own) {
    snap_take(&s, target, st);
    // The sum starts at zero for each hit, as one hit may raise aggro several times. The changes
    // stay on the local copy; the report carries them to the others.
    t_aggro = 1, t_aggro_sum = 0, t_aggro_flag = 0;
    fnhook_call_original(ctx, ya::fn_hit);
    t_aggro = 0;
    return report_send(s, target, st, id, slot, shot);
  }
  fnhook_call_original(ctx, ya::fn_hit);
}

// Acts only during a hit bracketed by t_aggro and for calls with r1 zero. Gathering adds up r3,
// keeps the stack argument of the last call and lets the game go on; suppressing returns without
// calling the game.
void aggro(guest_cpu *ctx) {
  if (t_aggro && ctx->r[1] == 0) {
    if (t_aggro == 2) return;
    t_aggro_sum += (int32_t)ctx->r[3];
    t_aggro_flag = game_rd32(ctx->r[GUEST_SP]);
  }
  fnhook_call_original(ctx, ya::fn_aggro);
}

// Counters are added, bits are joined, and the reaction and target are replaced. It calls guest
// functions, which is why apply_queued runs it after releasing g_lock.
void apply_report(guest_cpu *ctx, const uint8_t *m, uint32_t monster, uint32_t st, uint16_t id) {
  for (uint32_t i = 0; i < ya::counters; i++) {
    uint32_t at = st + ya::st_counters + 2 * i;
    // The wrapped difference comes out right again: 1000 plus 65486 is 66486, stored in 16 bits as
    // 950.
    game_wr16(at, (uint16_t)(game_rd16(at) + get16(m + R_COUNTERS + 2 * i)));
  }
  for (uint32_t i = 0; i < ya::more; i++) {
    uint32_t at = st + ya::st_more + 2 * i;
    game_wr16(at, (uint16_t)(game_rd16(at) + get16(m + R_MORE + 2 * i)));
  }
  game_wr32(st + ya::st_flags2, game_rd32(st + ya::st_flags2) | get32(m + R_FLAGS2));
  game_wr16(st + ya::st_bits, (uint16_t)(game_rd16(st + ya::st_bits) | get16(m + R_BITS)));
  game_wr8(st + ya::st_applied, 1);
  // Taken only while the local field is still 255, so the first value to arrive stands.
  if (m[R_SET_ONCE] != 255 && game_rd8(st + ya::st_set_once) == 255) game_wr8(st + ya::st_set_once, m[R_SET_ONCE]);
  game_wr8(st + ya::st_bits6, game_rd8(st + ya::st_bits6) | m[R_BITS6]);
  game_wr8(st + ya::st_bits7, game_rd8(st + ya::st_bits7) | m[R_BITS7]);
  if (m[R_FLAGS] & F_REACTION) {
    uint32_t theirs = call4(ctx, ya::fn_priority, 0, m[R_KIND], 0, 0);
    uint32_t ours = call4(ctx, ya::fn_priority, 0, game_rd8(st + REACT), 0, 0);
    // On equal priority the report wins. With several reports in one call, each is compared with
    // what the one before it left.
    if (theirs >= ours) {
      game_wr8(st + REACT, m[R_KIND]);
      game_wr8(st + REACT + 1, m[R_BYTE]);
      game_wr16(st + REACT + 2, (uint16_t)get16(m + R_WORD));
      game_wr8(st + ya::st_reaction2, m[R_BYTE2]);
      memcpy(g_guest_base + st + ya::st_reaction_block, m + R_BLOCK, 16);
    }
  }
  if (m[R_FLAGS] & F_TARGET) {
    game_wr32(monster + ya::mon_target_a, get32(m + R_TARGET_A));
    game_wr8(monster + ya::mon_target_b, m[R_TARGET_B]);
    game_wr8(monster + ya::mon_target_c, m[R_TARGET_C]);
  }
  // The amount was tested as unsigned on arrival, so it lies between 0 and 16000. The reporter's
  // slot goes in as the argument, which credits the aggro to that player.
  uint32_t amount = get32(m + R_AGGRO);
  if (amount) {
    const uint32_t r[4] = {monster, 0, m[R_SLOT], amount}, flag = get32(m + R_AGGRO_FLAG);
    game_call_full(ctx, ya::fn_aggro, r, &flag, 1, nullptr, nullptr);
  }
  int32_t damage = first_damage(m + R_COUNTERS);
  count(m[R_SLOT], ST_APPLIED, damage);
  if (g_log)
    log_printf("[hitsync] report %u from slot %d applied: monster %u, damage %d, HP now %d\n", get16(m + R_SEQ),
               (int)m[R_SLOT], id, damage, (int32_t)game_rd32(st + ya::st_hp));
}

// The queue's reports for the monster: taken under the lock, applied after it.
__attribute__((noinline)) void apply_queued(guest_cpu *ctx, uint32_t monster, uint32_t st, uint16_t id) {
  // The guest calls made for a report use the same registers that hold the arguments of the game's
  // apply function, which en_apply calls next.
  uint32_t saved[17];
  memcpy(saved, ctx->r, sizeof saved);  // r0-r15 and the branch-target word
  uint64_t now = now_ns();
  // When false, reports for this monster still leave the queue, unapplied.
  bool apply = game_rd8(monster + ya::mon_runs_here) == 1 && lag_on();
  // 128 entries of 144 bytes make about 18 KB, kept off the guest thread's stack.
  static thread_local queued taken[QUEUE];
  uint16_t gone_seq[QUEUE];
  uint8_t gone_slot[QUEUE];
  int ntaken = 0, ngone = 0;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Entries that stay move down over those that leave, so the queue keeps its order of arrival
    // without a second buffer.
    int n = g_nq.load(std::memory_order_relaxed), kept = 0;
    for (int i = 0; i < n; i++) {
      queued &q = g_q[i];
      // Age is tested before the id, so reports for a monster whose apply function no longer runs
      // are cleared out by another monster's call.
      if (now - q.at >= REPORT_LIFE_NS) continue;
      if (get16(q.msg + R_ID) != id) {
        // Waits for the apply call of a monster with that id.
        if (kept != i) g_q[kept] = q;
        kept++;
        continue;
      }
      int slot = q.msg[R_SLOT];
      if (slot > 3 || !netsync_hunter(slot)) {
        gone_seq[ngone] = (uint16_t)get16(q.msg + R_SEQ), gone_slot[ngone++] = (uint8_t)slot;
        continue;
      }
      // Without a fresh hello, hit() lets the copy's hits count here, so applying the report as
      // well would count the damage twice.
      if (apply && hello_fresh(slot, q.msg[1] == SUB_SHOT, now)) taken[ntaken++] = q;
    }
    g_nq.store(kept, std::memory_order_relaxed);
  }
  if (g_log)
    for (int k = 0; k < ngone; k++)
      log_printf("[hitsync] report %u from slot %d dropped: not in this quest\n", gone_seq[k], (int)gone_slot[k]);
  for (int k = 0; k < ntaken; k++) apply_report(ctx, taken[k].msg, monster, st, id);
  memcpy(ctx->r, saved, sizeof saved);
}

void en_apply(guest_cpu *ctx) {
  uint32_t monster = ctx->r[0], st;
  uint16_t id;
  // The unlocked look at the count keeps the usual empty case cheap. A report that arrives just
  // after it waits for the next call. Applying comes before the game's function, so that function
  // sees the changes in this same call.
  if (g_nq.load(std::memory_order_relaxed) && large_of(monster, &st, &id)) apply_queued(ctx, monster, st, id);
  fnhook_call_original(ctx, ya::fn_apply);
}

// ---- The difference trace ----
void hex(char *out, const uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) snprintf(out + 2 * i, 3, "%02x", p[i]);
  out[2 * n] = 0;
}
// Groups changed bytes into runs and bridges a single unchanged byte: changes at 4 and 6 print as
// one run of 3, changes at 4 and 7 as two runs.
void log_diff(const char *name, const uint8_t *before, const uint8_t *after, uint32_t size) {
  for (uint32_t i = 0; i < size;) {
    if (before[i] == after[i]) {
      i++;
      continue;
    }
    uint32_t end = i + 1;  // past the run's last changed byte; one unchanged byte inside it does not end it
    while (end < size && (before[end] != after[end] || (end + 1 < size && before[end + 1] != after[end + 1]))) end++;
    uint32_t len = end - i, shown = len < 12 ? len : 12;
    // Twelve bytes make 24 hex digits and a terminator; longer runs show their first twelve beside
    // the full length.
    char was[25], now[25];
    hex(was, before + i, shown);
    hex(now, after + i, shown);
    log_printf("[hitsync]   %s +0x%x (%u): %s -> %s\n", name, i, len, was, now);
    i = end;
  }
}
// Takes the place of hit() in trace mode: it copies both records, lets the game's hit run, then
// logs what differs. Nothing is undone or reported from here.
void hit_trace(guest_cpu *ctx) {
  uint32_t rec = ctx->r[1], target = ctx->r[2], st;
  uint16_t id;
  // st is read inside the condition, once target is known to be a usable pointer.
  if (!game_ptr_ok(rec) || !game_ptr_ok(target) || !game_ptr_ok(st = game_rd32(target + ya::mon_state)))
    return fnhook_call_original(ctx, ya::fn_hit);
  if (!t_trace && !(t_trace = (uint8_t *)malloc(INFO_SIZE + EN_SIZE))) return fnhook_call_original(ctx, ya::fn_hit);
  uint8_t *info = t_trace, *en = t_trace + INFO_SIZE;
  memcpy(info, g_guest_base + st, INFO_SIZE);
  memcpy(en, g_guest_base + target, EN_SIZE);
  // The id, the attacker and its first word are read before the game's hit, so the log shows them
  // as they were when it began.
  id = game_rd16(st + ya::st_id);
  uint32_t by = game_rd32(rec + ya::hit_attacker), shooter = game_rd32(rec + ya::hit_shooter);
  uint32_t vt = game_ptr_ok(by) ? game_rd32(by) : 0;
  fnhook_call_original(ctx, ya::fn_hit);
  log_printf("[hitsync] hit: kind %u type 0x%x via %u, by %08x (vt %08x, slot %d) shooter %08x (slot %d), me %d, "
             "target %08x id %u, runs it %u\n",
             game_rd8(rec + ya::hit_kind), game_rd8(rec + ya::hit_type), game_rd8(rec + ya::hit_shot), by, vt,
             slot_of(by), shooter, slot_of(shooter), netsync_own_slot(), target, id,
             game_rd8(target + ya::mon_runs_here));
  log_diff("info", info, g_guest_base + st, INFO_SIZE);
  log_diff("enemy", en, g_guest_base + target, EN_SIZE);
}
}  // namespace

// Messages come from other players, so lengths, slots and values are checked before anything is
// stored. A hello updates its slot's time, and a report goes into the queue for the guest thread.
void hitsync_aux_received(const uint8_t *d, uint32_t len) {
  if (len < 2 || d[0] != KIND) return;
  uint8_t sub = d[1];
  if (sub == SUB_HELLO) {
    if (len < 4) return;
    uint8_t slot = d[2];
    if (slot > 3 || slot == netsync_own_slot()) return;
    bool on = d[3] != 0;
    if (g_log && on && !g_hello[slot].load(std::memory_order_relaxed))
      log_printf("[hitsync] slot %u reports its hits (%s)\n", slot, link()->crossplay() ? "crossplay, UDP" : "link");
    // A four-byte hello has no capability byte and counts as not reporting shots.
    g_caps[slot].store(len >= 5 ? d[4] : 0, std::memory_order_relaxed);
    uint64_t now = now_ns();
    // Zero means no hello, so a clock reading of zero is stored as 1.
    g_hello[slot].store(on ? (now ? now : 1) : 0, std::memory_order_relaxed);
    return;
  }
  if ((sub != SUB_REPORT && sub != SUB_SHOT) || len < R_SIZE) return;
  uint8_t slot = d[R_SLOT];
  // The aggro test is unsigned, so a negative amount, seen as a huge number, fails it too.
  if (slot > 3 || slot == netsync_own_slot() || get16(d + R_ID) >= LARGE_MAX || get32(d + R_AGGRO) > CHANGE_MAX) return;
  // Runs through the counters and on into the four values after them. 65486 is read as -50 and
  // passes; 32768 is read as -32768 and rejects the whole report.
  for (uint32_t i = 0; i < ya::counters + ya::more; i++) {
    int16_t change = (int16_t)get16(d + R_COUNTERS + 2 * i);
    if (change < -CHANGE_MAX || change > CHANGE_MAX) return;
  }
  uint64_t now = now_ns();
  bool full;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    int n = g_nq.load(std::memory_order_relaxed);
    // A full queue refuses the new report and keeps those already waiting.
    full = n >= QUEUE;
    if (!full) {
      memcpy(g_q[n].msg, d, R_SIZE);
      g_q[n].at = now;
      g_nq.store(n + 1, std::memory_order_relaxed);
    }
  }
  if (full && g_log) log_printf("[hitsync] queue full: report %u dropped\n", get16(d + R_SEQ));
}

// Called regularly; sends a hello at once when the setting or link changes the state, then every
// second while on.
void hitsync_tick() {
  uint64_t now = now_ns();
  bool up = link()->up(), on = lag_on() && up;
  int own = netsync_own_slot();
  if (!up || own < 0) {
    // Forgetting the state makes the next tick with a link and a slot announce it afresh, since
    // new players have not heard it.
    g_was_on = false;
  } else {
    if (on != g_was_on) {
      log_printf("[hitsync] lag compensation %s\n", on ? "on" : "off");
      send_hello(own, on);
      g_hello_at = now;
    } else if (on && now - g_hello_at >= HELLO_EVERY_NS) {
      send_hello(own, on);
      g_hello_at = now;
    }
    g_was_on = on;
  }
  // The totals are printed with logging on, at most every 10 s, and run from the last reset.
  if (!g_log || now - g_stats_at < STATS_EVERY_NS) return;
  g_stats_at = now;
  for (int s = 0; s < 4; s++) {
    uint32_t v[ST_COUNT];
    for (int k = 0; k < ST_COUNT; k++) v[k] = g_st[s][k].load(std::memory_order_relaxed);
    if (v[ST_SENT] || v[ST_APPLIED] || v[ST_COPY])
      log_printf("[hitsync] slot %d so far: reports sent %u (damage %u), applied %u (damage %u); its copy hit %u times "
                 "(damage %u)\n",
                 s, v[ST_SENT], v[ST_SENT_DAMAGE], v[ST_APPLIED], v[ST_APPLIED_DAMAGE], v[ST_COPY], v[ST_COPY_DAMAGE]);
  }
}

void hitsync_init() {
  g_log = env_flag("VORN_LOG_HITSYNC");
  g_shotpos = env_flag("VORN_LOG_SHOTPOS");
  g_plhits = env_flag("VORN_LOG_PLHITS");
  // The trace hooks the same function as hit(), so the two exclude each other. In trace mode the
  // aggro and apply hooks are not set either.
  if (env_flag("VORN_HITSYNC_DIFF")) {
    fnhook_set(ya::fn_hit, hle_register("hitsync:trace", hit_trace));
    return;
  }
  fnhook_set(ya::fn_hit, hle_register("hitsync:hit", hit));
  fnhook_set(ya::fn_aggro, hle_register("hitsync:aggro", aggro));
  fnhook_set(ya::fn_apply, hle_register("hitsync:apply", en_apply));
}

// Returns to the state before any player was heard. The queue is emptied by its count alone, under
// g_lock since the network threads append to it; the logging switches stay as they were.
void hitsync_reset() {
  for (int s = 0; s < 4; s++) {
    g_hello[s].store(0);
    g_caps[s].store(0);
    for (auto &v : g_st[s]) v.store(0);
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_nq.store(0);
  }
  g_seq.store(0);
  g_hello_at = g_stats_at = 0;
  g_was_on = false;
}

int hitsync_queued() { return g_nq.load(); }

// slot must be 0 to 3. The six values come in the order of the ST_ entries and are read one by
// one, so a hit during the call may show in some of them.
void hitsync_stats(int slot, uint32_t out[6]) {
  for (int k = 0; k < ST_COUNT; k++) out[k] = g_st[slot][k].load();
}
