// Small-monster synchronisation: which player's game runs the small monsters of an area while two or more
// players are in it (claims, kind 0xE5), caps on monsters the game sends or receives too many messages
// about (cap notices, kind 0xE9), and the latches that keep a monster that holds a hunter on that
// hunter's game (kind 0xEA). The tick runs on the thread that polls the controller; the send and action
// hooks and the receive filter on any guest thread; the receiver on the network threads.
// g_cap_mu guards the caps and message rates, g_latch_mu the remote latches; never both at once. g_area,
// g_shared, g_master, the stable areas and the own latches are read without a lock (relaxed atomics).
#include <atomic>
#include <cmath>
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
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

constexpr uint64_t MS = 1000000ull, SEC = 1000 * MS;
constexpr uint64_t TICK_NS = 33 * MS, AREA_HOLD_NS = 700 * MS, AREA_NOTE_NS = 50 * MS;
// A claim is repeated every 500 ms and counts for 2500 ms, so a few lost repeats do not end it.
constexpr uint64_t CLAIM_FRESH_NS = 2500 * MS, CLAIM_EVERY_NS = 500 * MS, RECEIVED_CAP_NS = 5 * SEC;
constexpr uint64_t LATCH_FRESH_NS = 2500 * MS, LATCH_RELEASE_NS = 1500 * MS, ANNOUNCE_NS = 500 * MS;
// As the largest time value it stays ahead of the clock, and the tick picks out caps with this
// exact value to repeat them to the others.
constexpr uint64_t FOR_GOOD = ~0ull;
// An id in this range is what marks a monster as small; small_of and the receivers refuse others.
constexpr uint16_t ID_MIN = 10000, ID_MAX = 65534;
// LET_GO stands in a latch message's mode byte and NO_OWNER in a monster's owner byte: the same
// number, but in different fields.
constexpr uint8_t KIND_CLAIM = 0xE5, KIND_CAP = 0xE9, KIND_LATCH = 0xEA, LET_GO = 255, NO_OWNER = 255;
constexpr int CAPS = 16, RATES = 16, LATCHES = 8;

// ---- Guest memory: relaxed atomic accesses, as other guest threads touch the same records ----
uint8_t ld8(uint32_t a) { return __atomic_load_n(g_guest_base + a, __ATOMIC_RELAXED); }
uint16_t ld16(uint32_t a) { return __atomic_load_n((uint16_t *)(g_guest_base + a), __ATOMIC_RELAXED); }
uint32_t ld32(uint32_t a) { return __atomic_load_n((uint32_t *)(g_guest_base + a), __ATOMIC_RELAXED); }
void st8(uint32_t a, uint8_t v) { __atomic_store_n(g_guest_base + a, v, __ATOMIC_RELAXED); }
void st32(uint32_t a, uint32_t v) { __atomic_store_n((uint32_t *)(g_guest_base + a), v, __ATOMIC_RELAXED); }
float ldf(uint32_t a) {
  uint32_t v = ld32(a);
  float f;
  memcpy(&f, &v, 4);
  return f;
}
void stf(uint32_t a, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  st32(a, v);
}
// The sync bit alone, by compare-and-swap: the game changes the word's other bits meanwhile.
void sync_bit(uint32_t st, bool on) {
  uint32_t *w = (uint32_t *)(g_guest_base + st + ya::st_flags);
  uint32_t old = __atomic_load_n(w, __ATOMIC_RELAXED), want;
  do {
    want = on ? old | ya::sync_bit : old & ~ya::sync_bit;
    // No write when the bit is already right. A failed exchange reloads old, so want is worked out
    // again from the word as it now stands.
    if (want == old) return;
  } while (!__atomic_compare_exchange_n(w, &old, want, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}
bool sync_bit_set(uint32_t st) { return ld32(st + ya::st_flags) & ya::sync_bit; }

// A word that is no plausible guest pointer becomes 0, so callers have a single value to test for.
uint32_t guest_word(uint32_t a) {
  uint32_t v = ld32(a);
  return game_ptr_ok(v) ? v : 0;
}
void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
// Messages are little-endian byte by byte, whatever the alignment of p: 0x11223344 goes out as 44
// 33 22 11.
void put32(uint8_t *p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }
uint32_t get16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
uint32_t get32(const uint8_t *p) { return get16(p) | get16(p + 2) << 16; }
float getf(const uint8_t *p) {
  uint32_t v = get32(p);
  float f;
  memcpy(&f, &v, 4);
  return f;
}
void putf(uint8_t *p, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  put32(p, v);
}

// A monster object with its state record and a small monster's network id.
struct small_monster {
  uint32_t obj, st;
  uint16_t id;
};
// The gate before other code touches a monster: the object, its state record and the id must all
// pass. m is filled in only on success.
bool small_of(uint32_t obj, small_monster *m) {
  if (!game_ptr_ok(obj)) return false;
  uint32_t st = guest_word(obj + ya::mon_state);
  if (!st) return false;
  uint16_t id = ld16(st + ya::st_id);
  if (id < ID_MIN || id > ID_MAX) return false;
  *m = {obj, st, id};
  return true;
}

// ---- Host state ----
std::atomic<int32_t> g_area{-1};
// An area reading with its debounce. stable is what the rest of the code uses, last is the newest
// differing reading and since is when that reading first appeared.
struct slot_area {
  std::atomic<int32_t> stable{-1};
  int32_t last = -1;  // the tick's own
  uint64_t since = 0;
} g_sa[4];
// The newest claim message of each slot, written by the network threads and read by the tick. A
// zero at means none has arrived.
struct claim_rec {
  std::atomic<uint64_t> at{0};
  std::atomic<uint8_t> area{0}, flag{0};
} g_claims[4];
std::atomic<uint8_t> g_claiming{0}, g_shared{0}, g_master{0};
// Kept per position in the monster list. obj and id tell when the position has passed to another
// monster, and active stays set once its state word has been non-zero.
struct seen_entry {
  uint32_t obj;
  uint16_t id;
  uint8_t active;
} g_seen[ya::monsters];

// An entry is live while now is before until; an expired one counts as free without being cleared.
struct cap_entry {
  uint16_t id;
  uint64_t until;
};
// The messages counted for one monster in the one-second window that began at start.
struct rate_entry {
  uint16_t id, count;
  uint64_t start;
};
std::mutex g_cap_mu;
cap_entry g_cap[CAPS];
rate_entry g_rate[RATES];

// A hold reported by another player's game: slot names the player whose hunter is held. A zero at
// drops the entry.
struct remote_latch {
  uint16_t id;
  uint8_t slot, mode;
  uint32_t param;
  float vec[3], scalar;
  uint64_t at;
};
std::mutex g_latch_mu;
remote_latch g_rl[LATCHES];

// Own latches: changed by the guest threads of the tick and the action hook, read by the filter.
struct own_latch {
  std::atomic<uint16_t> id{0};
  // state is 0 for a free entry, 1 while we run the monster and show it to the others, and 2 while
  // it runs here alone. announced is the mode last sent, with 254 for none yet.
  std::atomic<uint8_t> state{0}, announced{0};
  // released is 0 while the hold lasts, then the time it was first seen ended. seen is refreshed
  // by the tick so that latch_expire can find abandoned entries.
  std::atomic<uint64_t> released{0}, announced_at{0}, seen{0};
} g_ol[LATCHES];

std::atomic<int32_t> g_cap_limit{20};
std::atomic<int> g_noguard{-1};
// Tick memory (the tick's thread).
bool g_ticked;
uint64_t g_last_tick, g_claim_at;
// Neither value can match a real area or claim, so the first full tick sends a claim message at
// once.
int32_t g_sent_area = -2, g_sent_claim = -1;
std::atomic<int32_t> g_mode{-1};

const char *const k_over = "[emsync] small monster %u (species %x) %s more than %d messages a second: left out of the "
                           "sync in area %d\n";

uint64_t now_ns() { return net_now(); }
const netsync_link *link() { return netsync_link_now(); }
bool sync_on() { return config_live_sync_small_monsters() != 0; }

bool noguard() {
  int v = g_noguard.load(std::memory_order_relaxed);
  // The variable is read on first use and remembered; emsync_reset puts back -1, which makes it be
  // read again.
  if (v < 0) {
    const char *e = getenv("VORN_EMSYNC_NOGUARD");
    v = e && strtol(e, nullptr, 10) != 0;
    g_noguard.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

// ---- Monster states ----
void make_local(const small_monster &m, int own) {
  if (!sync_bit_set(m.st) || ld8(m.obj + ya::mon_owner) == NO_OWNER) return;
  sync_bit(m.st, false);
  st8(m.obj + ya::mon_runs_here, 1);
  st8(m.obj + ya::mon_owner, (uint8_t)(own < 0 ? 0 : own));
}
// Puts the monster in the sync under the owner's slot. It runs here only when that slot is ours;
// otherwise this game follows what the owner sends.
void make_owned(const small_monster &m, int owner, int own) {
  if (ld8(m.obj + ya::mon_owner) == NO_OWNER) return;
  st8(m.obj + ya::mon_sync_seen, 1);
  sync_bit(m.st, true);
  st8(m.obj + ya::mon_runs_here, owner == own ? 1 : 0);
  st8(m.obj + ya::mon_owner, (uint8_t)owner);
}
bool holding(uint32_t st) {
  uint8_t mode = ld8(st + ya::st_hold_mode);
  return mode >= 1 && mode <= 5;
}
bool attached_to(uint32_t st, uint32_t hunter) { return hunter && holding(st) && ld32(st + ya::st_held) == hunter; }
// Ends a hold on a hunter other than ours by clearing its mode. A hold on our own hunter stays,
// and with our hunter unknown nothing changes.
void detach(uint32_t st, uint32_t own_hunter) {
  if (own_hunter && holding(st) && ld32(st + ya::st_held) != own_hunter) st8(st + ya::st_hold_mode, 0);
}

// ---- Caps and message rates (under g_cap_mu) ----
int cap_find(uint16_t id, uint64_t now) {
  for (int i = 0; i < CAPS; i++)
    if (g_cap[i].id == id && now < g_cap[i].until) return i;
  return -1;
}
void cap_add(uint16_t id, uint64_t until, uint64_t now) {
  int i = cap_find(id, now);
  // A new id takes the first expired entry. If all 16 are live, i stays 0 and entry 0 is replaced.
  if (i < 0) {
    i = 0;
    for (int k = 0; k < CAPS; k++)
      if (now >= g_cap[k].until) {
        i = k;
        break;
      }
    // until starts at 0 so that the comparison below accepts the new time.
    g_cap[i] = {id, 0};
  }
  // A cap is only ever lengthened: a five-second notice does not shorten one that lasts for good.
  if (until > g_cap[i].until) g_cap[i].until = until;
}
// Counts one message about the monster: true when it is over the limit.
bool count_message(uint16_t id, uint64_t now) {
  int r = -1;
  for (int i = 0; i < RATES && r < 0; i++)
    if (g_rate[i].id == id) r = i;
  // An unknown id takes over the entry whose window began earliest. It starts with a count of 0,
  // and the code below counts this message as the first.
  if (r < 0) {
    r = 0;
    for (int i = 1; i < RATES; i++)
      if (g_rate[i].start < g_rate[r].start) r = i;
    g_rate[r] = {id, 0, now};
  }
  rate_entry &e = g_rate[r];
  // A fixed window, not a sliding one. With the limit at 20, the 21st message within a second of
  // the window's start returns true; the first message after that second opens a new window at 1.
  if (now - e.start < SEC) {
    // The count stops at 0xFFFF, as wrapping to 0 would put a flooding monster back under the
    // limit.
    if (e.count < 0xFFFF) e.count++;
  } else {
    e.start = now;
    e.count = 1;
  }
  return e.count > g_cap_limit.load(std::memory_order_relaxed);
}
void cap_clear() {
  std::lock_guard<std::mutex> hold(g_cap_mu);
  memset(g_cap, 0, sizeof g_cap);
  memset(g_rate, 0, sizeof g_rate);
}

// The length of exactly six bytes matters: emsync_aux_received tells this notice from another
// message of the same kind by it.
void send_cap_notice(int own, uint16_t id) {
  uint8_t msg[6] = {KIND_CAP, (uint8_t)(own < 0 ? 0 : own), (uint8_t)g_area.load(std::memory_order_relaxed), 0};
  put16(msg + 4, id);
  link()->send_aux(msg, sizeof msg);
}

// ---- Latches ----
bool rl_fresh(const remote_latch &r, uint64_t now) { return r.at && now - r.at < LATCH_FRESH_NS; }
// The caller holds g_latch_mu, and the index is good only while it does. rl_find copies the entry
// out for callers that do not.
int rl_find_locked(uint16_t id, uint64_t now) {
  for (int i = 0; i < LATCHES; i++)
    if (g_rl[i].id == id && rl_fresh(g_rl[i], now)) return i;
  return -1;
}
// A copy of the first fresh remote latch of the id.
bool rl_find(uint16_t id, uint64_t now, remote_latch *out) {
  std::lock_guard<std::mutex> hold(g_latch_mu);
  int i = rl_find_locked(id, now);
  if (i >= 0) *out = g_rl[i];
  return i >= 0;
}
int ol_find(uint16_t id) {
  for (int i = 0; i < LATCHES; i++)
    if (g_ol[i].state.load(std::memory_order_relaxed) && g_ol[i].id.load(std::memory_order_relaxed) == id) return i;
  return -1;
}
void ol_free(int i) {
  own_latch &o = g_ol[i];
  o.state.store(0, std::memory_order_relaxed);
  o.id.store(0, std::memory_order_relaxed);
  o.released.store(0, std::memory_order_relaxed);
  o.announced_at.store(0, std::memory_order_relaxed);
  o.seen.store(0, std::memory_order_relaxed);
}
// Starts the id's latch afresh, in its old entry if it has one, else in the first free entry of
// the first seven. When those are taken the last entry is used, whatever it held.
int ol_add(uint16_t id, uint8_t state, uint64_t now) {
  int i = ol_find(id);
  for (int k = 0; k < LATCHES - 1 && i < 0; k++)
    if (!g_ol[k].state.load(std::memory_order_relaxed)) i = k;
  if (i < 0) i = LATCHES - 1;
  ol_free(i);
  own_latch &o = g_ol[i];
  o.id.store(id, std::memory_order_relaxed);
  // 254 is no mode latch_tick can compute, so its first comparison differs and the latch is
  // announced at once.
  o.announced.store(254, std::memory_order_relaxed);
  o.seen.store(now, std::memory_order_relaxed);
  o.state.store(state, std::memory_order_relaxed);
  return i;
}
void latch_expire(uint64_t now) {
  for (int i = 0; i < LATCHES; i++)
    if (g_ol[i].state.load(std::memory_order_relaxed) && now - g_ol[i].seen.load(std::memory_order_relaxed) > LATCH_FRESH_NS)
      ol_free(i);
}
void latch_clear() {
  for (int i = 0; i < LATCHES; i++) ol_free(i);
  std::lock_guard<std::mutex> hold(g_latch_mu);
  memset(g_rl, 0, sizeof g_rl);
}
// Sends the monster's hold record as it now stands: mode at byte 3, id at 4, parameter at 8, three
// floats from 12 and the scalar at 24. The id comes from the latch entry, so i must still be in
// use.
void latch_announce(int i, uint32_t st, uint8_t mode, uint64_t now) {
  own_latch &o = g_ol[i];
  if (link()->up()) {
    int own = netsync_own_slot();
    uint8_t msg[28] = {KIND_LATCH, (uint8_t)(own < 0 ? 0 : own), (uint8_t)g_area.load(std::memory_order_relaxed), mode};
    put16(msg + 4, o.id.load(std::memory_order_relaxed));
    put32(msg + 8, ld32(st + ya::st_hold_param));
    for (int k = 0; k < 3; k++) putf(msg + 12 + 4 * k, ldf(st + ya::st_hold_vec + 4 * k));
    putf(msg + 24, ldf(st + ya::st_hold_scalar));
    link()->send_aux(msg, sizeof msg);
  }
  // Noted even with the link down, so an unchanged mode is tried again after ANNOUNCE_NS and not
  // on every tick.
  o.announced.store(mode, std::memory_order_relaxed);
  o.announced_at.store(now, std::memory_order_relaxed);
}
// A fresh remote latch of the id names a slot below ours.
bool lower_holder(uint16_t id, int own, uint64_t now, int *slot) {
  remote_latch r;
  // Equal or higher slots do not count: when one monster holds several hunters, the lowest slot's
  // game keeps it in the sync.
  if (!rl_find(id, now, &r) || r.slot >= own) return false;
  *slot = r.slot;
  return true;
}

// What one tick reads of the locked tables, each taken once: the monsters capped now and the fresh remote
// latches in table order.
struct tick_view {
  // Both arrays are as large as the tables they are filled from, so view_take needs no bounds
  // check.
  uint16_t capped[CAPS];
  int ncapped;
  remote_latch rl[LATCHES];
  int nrl;
};
void view_take(tick_view *v, uint64_t now) {
  v->ncapped = v->nrl = 0;
  {
    // The inner block releases g_cap_mu before g_latch_mu is taken, which keeps the rule that the
    // two are never held together.
    std::lock_guard<std::mutex> hold(g_cap_mu);
    for (const cap_entry &c : g_cap)
      if (now < c.until) v->capped[v->ncapped++] = c.id;
  }
  std::lock_guard<std::mutex> hold(g_latch_mu);
  for (const remote_latch &r : g_rl)
    if (rl_fresh(r, now)) v->rl[v->nrl++] = r;
}
bool view_capped(const tick_view &v, uint16_t id) {
  for (int i = 0; i < v.ncapped; i++)
    if (v.capped[i] == id) return true;
  return false;
}
const remote_latch *view_latch(const tick_view &v, uint16_t id) {
  // at is tested again because latch_tick zeroes it in the view when a monster lets go during this
  // same tick.
  for (int i = 0; i < v.nrl; i++)
    if (v.rl[i].id == id && v.rl[i].at) return &v.rl[i];
  return nullptr;
}

// 1 when the latches decided the monster this tick.
bool latch_tick(const small_monster &m, int own, uint32_t own_hunter, tick_view *v, uint64_t now) {
  bool held = attached_to(m.st, own_hunter);
  int i = ol_find(m.id);
  const remote_latch *r = view_latch(*v, m.id);
  bool lower = r && r->slot < own;
  // A new bite on a monster that already runs here and is in the sync. A bite on one run elsewhere
  // is caught by em_force.
  if (i < 0 && held && ld8(m.obj + ya::mon_runs_here) == 1 && sync_bit_set(m.st)) {
    if (lower) {
      i = ol_add(m.id, 2, now);
      make_local(m, own);
    } else {
      i = ol_add(m.id, 1, now);
      log_printf("[emsync] small monster %u bit our hunter (we run it): shown on our hunter to the others\n", m.id);
    }
  }
  if (i >= 0) {
    own_latch &o = g_ol[i];
    o.seen.store(now, std::memory_order_relaxed);
    // A hold that resumes before the release time has passed clears the mark, so a short gap does
    // not end the latch.
    if (held) o.released.store(0, std::memory_order_relaxed);
    else if (!o.released.load(std::memory_order_relaxed)) o.released.store(now, std::memory_order_relaxed);
    // Two games hold the same monster and the lower slot wins. If slots 0 and 2 are both bitten,
    // slot 2 sends LET_GO and runs its copy alone, while slot 0 stays in state 1 and is followed
    // by the others.
    if (o.state.load(std::memory_order_relaxed) == 1 && held && lower) {
      latch_announce(i, m.st, LET_GO, now);
      o.state.store(2, std::memory_order_relaxed);
      log_printf("[emsync] small monster %u also holds slot %d's hunter: runs here alone until it lets go\n", m.id,
                 r->slot);
    }
    uint64_t released = o.released.load(std::memory_order_relaxed);
    // The latch outlives the hold by 1.5 seconds; then the monster returns to its ordinary owner
    // within this tick, through the false result.
    if (released && now - released >= LATCH_RELEASE_NS) {
      // In state 2 the others are not following us, so there is nothing to take back.
      if (o.state.load(std::memory_order_relaxed) == 1) {
        latch_announce(i, m.st, LET_GO, now);
        std::lock_guard<std::mutex> hold(g_latch_mu);
        // Remote latches of the id go too, both in the table and in this tick's copy, so that
        // neither steers the monster after our release.
        for (remote_latch &e : g_rl)
          if (e.id == m.id) e.at = 0;
        for (int k = 0; k < v->nrl; k++)
          if (v->rl[k].id == m.id) v->rl[k].at = 0;
      }
      log_printf("[emsync] small monster %u let go of our hunter: back in the sync\n", m.id);
      ol_free(i);
      return false;
    }
    if (o.state.load(std::memory_order_relaxed) == 2) {
      make_local(m, own);
      return true;
    }
    // Written again on each tick, so the monster stays ours while latched even when the area's
    // claim belongs to another slot.
    if (ld8(m.obj + ya::mon_owner) != NO_OWNER) {
      sync_bit(m.st, true);
      st8(m.obj + ya::mon_runs_here, 1);
      st8(m.obj + ya::mon_owner, (uint8_t)own);
    }
    // During the release time the mode is 0, which makes the followers end their copy of the hold
    // through detach.
    uint8_t mode = held ? ld8(m.st + ya::st_hold_mode) : 0;
    // A change is sent at once, an unchanged mode every 500 ms, well inside the 2.5 seconds after
    // which receivers let the latch lapse.
    if (mode != o.announced.load(std::memory_order_relaxed) ||
        now - o.announced_at.load(std::memory_order_relaxed) >= ANNOUNCE_NS)
      latch_announce(i, m.st, mode, now);
    return true;
  }
  if (r && r->slot != own && r->slot <= 3) {
    uint32_t holder = netsync_hunter(r->slot);
    // The holder must have settled in our area; otherwise the latch is passed over and the usual
    // ownership applies.
    if (holder && g_sa[r->slot].stable.load(std::memory_order_relaxed) == g_area.load(std::memory_order_relaxed)) {
      if (ld8(m.obj + ya::mon_owner) != NO_OWNER) {
        st8(m.obj + ya::mon_sync_seen, 1);
        sync_bit(m.st, true);
        st8(m.obj + ya::mon_runs_here, 0);
        st8(m.obj + ya::mon_owner, r->slot);
      }
      // Mode 4 counts as a hold but is not copied onto the holder's hunter here; like 0, it ends a
      // hold on someone else's.
      if (r->mode >= 1 && r->mode <= 5 && r->mode != 4) {
        // The record is written only when the mode or the held hunter differs, so repeated
        // announcements do not keep resetting a hold already shown.
        if (ld8(m.st + ya::st_hold_mode) != r->mode || ld32(m.st + ya::st_held) != holder) {
          st32(m.st + ya::st_hold_clear0, 0);
          st32(m.st + ya::st_held, holder);
          st32(m.st + ya::st_hold_param, r->param);
          for (int k = 0; k < 3; k++) stf(m.st + ya::st_hold_vec + 4 * k, r->vec[k]);
          stf(m.st + ya::st_hold_scalar, r->scalar);
          st32(m.st + ya::st_hold_clear1, 0);
          // The mode comes after the fields it governs, because holding() takes a mode of 1 to 5
          // to mean the hold is in force.
          st8(m.st + ya::st_hold_mode, r->mode);
        }
      } else {
        detach(m.st, own_hunter);
      }
      return true;
    }
  }
  // No latch applies, so a hold left over on another player's hunter is ended before the caller
  // sets the owner.
  detach(m.st, own_hunter);
  return false;
}

// A latch message of 28 bytes or more.
void latch_received(const uint8_t *d, uint64_t now) {
  uint8_t slot = d[1], mode = d[3];
  uint16_t id = (uint16_t)get16(d + 4);
  if (slot > 3 || id < ID_MIN || id > ID_MAX) return;
  int32_t area = g_area.load(std::memory_order_relaxed);
  // A latch counts only for the area we are synchronising; with the sync off g_area is -1 and the
  // message is dropped.
  if (area < 0 || area != d[2]) return;
  remote_latch in = {id, slot, mode, get32(d + 8), {getf(d + 12), getf(d + 16), getf(d + 20)}, getf(d + 24), now};
  // A hold from the wire goes into the game's record of a hunter: a value that is not a number stays out.
  for (float f : {in.vec[0], in.vec[1], in.vec[2], in.scalar})
    if (!std::isfinite(f)) return;
  bool follows;
  {
    std::lock_guard<std::mutex> hold(g_latch_mu);
    int i = rl_find_locked(id, now);
    if (i >= 0) {
      if (mode == LET_GO) {
        // Only the slot that holds the latch can end it; a LET_GO from another slot changes
        // nothing.
        if (g_rl[i].slot == slot) g_rl[i].at = 0;
        return;
      }
      // While a lower slot's latch is fresh a higher slot cannot replace it, but a lower slot
      // replaces a higher one. This is the rule latch_tick uses for our own latches.
      if (slot > g_rl[i].slot) return;
    } else {
      if (mode == LET_GO) return;
      for (int k = 0; k < LATCHES && i < 0; k++)
        if (!rl_fresh(g_rl[k], now)) i = k;
      // With all entries fresh, the one heard from longest ago gives way.
      if (i < 0) {
        i = 0;
        for (int k = 1; k < LATCHES; k++)
          if (g_rl[k].at < g_rl[i].at) i = k;
      }
    }
    // Worked out before the entry is overwritten, so that the repeats every 500 ms do not fill the
    // log.
    follows = g_rl[i].id != id || !g_rl[i].at || g_rl[i].slot != slot;
    g_rl[i] = in;
  }
  if (follows) log_printf("[emsync] small monster %u holds slot %u's hunter (mode %u): follows that game\n", id, slot, mode);
}

// ---- The hooks ----
void em_send(guest_cpu *ctx) {
  small_monster m;
  // Other calls, and objects that are no small monster, go straight on to the game's function.
  if (ctx->r[1] != 1 || !small_of(ctx->r[0], &m)) return fnhook_call_next(ctx, ya::fn_send);
  uint64_t now = now_ns();
  bool now_capped = false;
  {
    std::unique_lock<std::mutex> hold(g_cap_mu);
    if (cap_find(m.id, now) < 0) {
      if (!count_message(m.id, now)) {
        // The lock is released before guest code runs: g_cap_mu is not recursive, and the game's
        // function may lead back into a hook.
        hold.unlock();
        return fnhook_call_next(ctx, ya::fn_send);
      }
      // Going over the limit on our own sends caps the monster until the area changes or the sync
      // stops, unlike the five seconds for received messages.
      cap_add(m.id, FOR_GOOD, now);
      now_capped = true;
    }
  }
  int own = netsync_own_slot();
  make_local(m, own);
  if (now_capped) {
    log_printf(k_over, m.id, ld32(m.obj + ya::mon_species), "sent", g_cap_limit.load(std::memory_order_relaxed),
               g_area.load(std::memory_order_relaxed));
    if (link()->up()) send_cap_notice(own, m.id);
  }
  // A capped monster's message ends here: the game's function is not called and the caller gets 0.
  ctx->r[0] = 0;
}

void em_force(guest_cpu *ctx) {
  small_monster m;
  // Only a monster that another game runs, in an area shared with other players, is of interest,
  // and none whose state word has 11 in its low byte.
  if (g_area.load(std::memory_order_relaxed) >= 0 && g_shared.load(std::memory_order_relaxed) &&
      small_of(ctx->r[0], &m) && sync_bit_set(m.st) && ld8(m.obj + ya::mon_runs_here) == 0 &&
      ld8(m.obj + ya::mon_owner) != NO_OWNER && (ld32(m.obj + ya::mon_state_word) & 0xFF) != 11) {
    int own = netsync_own_slot();
    if (attached_to(m.st, netsync_hunter(own))) {
      uint64_t now = now_ns();
      int lower;
      // Another hunter with a lower slot is held already, so this copy leaves the sync and nothing
      // is announced. Otherwise this game takes the monster over and tells the others at once,
      // without waiting for the tick.
      if (lower_holder(m.id, own, now, &lower)) {
        ol_add(m.id, 2, now);
        make_local(m, own);
        log_printf("[emsync] small monster %u bit our hunter, held by slot %d's already: runs here alone until it "
                   "lets go\n",
                   m.id, lower);
      } else {
        int i = ol_add(m.id, 1, now);
        st8(m.obj + ya::mon_runs_here, 1);
        st8(m.obj + ya::mon_owner, (uint8_t)own);
        latch_announce(i, m.st, ld8(m.st + ya::st_hold_mode), now);
        log_printf("[emsync] small monster %u bit our hunter: runs here while it holds on (action %u:%u)\n", m.id,
                   ctx->r[1], ctx->r[2]);
      }
    }
  }
  // Reached on every path, and after the takeover, so the game's action already sees the monster
  // as run here.
  fnhook_call_next(ctx, ya::fn_action);
}

// ---- The tick ----
void areas_update(uint32_t hunters, uint64_t now) {
  for (uint32_t s = 0; s < ya::slots; s++) {
    uint32_t h = guest_word(hunters + ya::list_slots + 4 * s);
    // No hunter in the slot reads as -1, which must settle like any other area before it counts.
    int32_t reading = h ? ld8(h + ya::hunter_area) : -1;
    slot_area &a = g_sa[s];
    int32_t stable = a.stable.load(std::memory_order_relaxed);
    // Back at the settled area before the change held long enough: the stray reading is forgotten,
    // and logged if it lasted over 50 ms.
    if (reading == stable) {
      if (a.last != reading && now - a.since > AREA_NOTE_NS)
        log_printf("[emsync] slot %d: area read %d for %llu ms, ignored\n", (int)s, a.last,
                   (unsigned long long)((now - a.since) / MS));
      a.last = reading;
    } else if (reading != a.last) {
      // Each different reading restarts the clock. Going from 3 to 5 and then to 6 counts the 700
      // ms from the first 6, and stable stays 3 until then.
      a.last = reading;
      a.since = now;
    } else if (now - a.since >= AREA_HOLD_NS) {
      a.stable.store(reading, std::memory_order_relaxed);
    }
  }
}

// After this the next full tick sends its claim and logs its mode even if both are the same as
// before.
void tick_memory_reset() {
  g_sent_area = -2;
  g_sent_claim = -1;
  g_mode.store(-1, std::memory_order_relaxed);
}

// Every listed small monster local again, the tables emptied: the synchronisation stops.
void turn_off(uint32_t list, int own, bool usable, const char *why) {
  int32_t area = g_area.load(std::memory_order_relaxed);
  uint32_t own_hunter = netsync_hunter(own);
  if (list)
    for (uint32_t i = 0; i < ya::monsters; i++) {
      small_monster m;
      if (!small_of(ld32(list + ya::list_slots + 4 * i), &m)) continue;
      make_local(m, own);
      detach(m.st, own_hunter);
    }
  // A claim with its flag at 0 frees the area at once; without it the others would wait for our
  // last claim to go stale.
  if (own >= 0 && usable) {
    const uint8_t msg[4] = {KIND_CLAIM, (uint8_t)own, (uint8_t)area, 0};
    link()->send_aux(msg, sizeof msg);
  }
  log_printf("[emsync] %s: area %d's small monsters local (as the game does)\n", why, area);
  tick_memory_reset();
  cap_clear();
  latch_clear();
}

// Indexed by the mode emsync_tick works out, 0 to 2.
const char *const k_modes[] = {"local (as the game does)", "run here, sent to the others", "follow their owner"};
}  // namespace

void emsync_tick() {
  uint64_t now = now_ns();
  // May be called as often as the caller likes; the work is done at most once in 33 ms.
  if (g_ticked && now - g_last_tick < TICK_NS) return;
  g_ticked = true;
  g_last_tick = now;
  uint32_t list = guest_word(ya::monster_list_word), hunters = guest_word(ya::hunter_list_word);
  bool have_slot = guest_word(ya::slot_word) != 0;
  bool on = sync_on(), usable = link()->up() && !link()->crossplay();
  int own = netsync_own_slot();
  // Runs once for each stop, since g_area becomes -1 just below and this test then fails.
  if (g_area.load(std::memory_order_relaxed) >= 0 && (!on || !usable))
    turn_off(list, own, usable, !on ? "SyncSmallMonsters off" : "link down");
  if (!on || !usable || !list || !hunters || !have_slot) {
    g_area.store(-1, std::memory_order_relaxed);
    g_claiming.store(0, std::memory_order_relaxed);
    return;
  }
  if (own < 0) return;
  areas_update(hunters, now);
  int32_t f = g_sa[own].stable.load(std::memory_order_relaxed);
  // Claims, caps, latches and the seen marks belong to one area, so a settled change of area
  // starts them all anew.
  if (f != g_area.load(std::memory_order_relaxed)) {
    g_claiming.store(0, std::memory_order_relaxed);
    memset(g_seen, 0, sizeof g_seen);
    cap_clear();
    latch_clear();
  }
  // Who else is here, and who of them claims the area.
  int here = 1, owner = own;
  bool claimed = false, lower = false;
  for (int k = 0; k < 4; k++) {
    // A slot without a settled area (no hunter) is in no area, also while ours is not settled yet.
    int32_t theirs = g_sa[k].stable.load(std::memory_order_relaxed);
    if (k == own || theirs < 0 || theirs != f) continue;
    here++;
    const claim_rec &c = g_claims[k];
    uint64_t at = c.at.load(std::memory_order_relaxed);
    // A claim counts only when its flag is set, it names our area and it is fresh, so a player who
    // vanished loses the area after 2.5 seconds.
    if (!c.flag.load(std::memory_order_relaxed) || c.area.load(std::memory_order_relaxed) != (uint8_t)f || !at ||
        now - at >= CLAIM_FRESH_NS)
      continue;
    // Of several claimants the lowest slot is the owner.
    if (!claimed || k < owner) owner = k;
    claimed = true;
    lower = lower || k < own;
  }
  bool claiming = g_claiming.load(std::memory_order_relaxed);
  // Two claims at once settle by slot: with 1 and 3 both claiming, 3 sees a lower claimant and
  // gives way, while 1 keeps its claim. In the case below, the unsigned cast turns an unsettled -1
  // into a huge number, so no claim is made for it.
  if (claiming && lower) claiming = false;
  else if (!claiming && (uint32_t)f < 13 && !claimed) claiming = true;
  g_claiming.store(claiming, std::memory_order_relaxed);
  // Sent when the claim or the area changes, and otherwise repeated so that it stays fresh for the
  // others.
  if ((int32_t)claiming != g_sent_claim || f != g_sent_area || now - g_claim_at > CLAIM_EVERY_NS) {
    const uint8_t msg[4] = {KIND_CLAIM, (uint8_t)own, (uint8_t)f, (uint8_t)claiming};
    link()->send_aux(msg, sizeof msg);
    g_sent_claim = claiming, g_sent_area = f, g_claim_at = now;
    uint16_t good[CAPS];
    int n = 0;
    {
      std::lock_guard<std::mutex> hold(g_cap_mu);
      // Caps that last for good go out again with each claim message, because a receiver keeps a
      // notice for only five seconds. The ids are copied so that sending happens outside the lock.
      for (const cap_entry &c : g_cap)
        if (c.until == FOR_GOOD) good[n++] = c.id;
    }
    for (int i = 0; i < n; i++) send_cap_notice(own, good[i]);
  }
  g_area.store(f, std::memory_order_relaxed);
  g_shared.store(here > 1, std::memory_order_relaxed);
  g_master.store(claiming, std::memory_order_relaxed);
  // Alone, or with company but no claimant yet, the monsters stay local; otherwise we run them or
  // follow the owner.
  int mode = here <= 1 ? 0 : claiming ? 1 : claimed ? 2 : 0;
  if (mode != g_mode.load(std::memory_order_relaxed)) {
    log_printf("[emsync] slot %d, area %d, %d player(s) here: small monsters %s\n", own, f, here, k_modes[mode]);
    g_mode.store(mode, std::memory_order_relaxed);
  }
  uint32_t own_hunter = netsync_hunter(own);
  bool guard = !noguard(), viewed = false;
  tick_view view;
  for (uint32_t i = 0; i < ya::monsters; i++) {
    small_monster m;
    if (!small_of(ld32(list + ya::list_slots + 4 * i), &m)) continue;
    if (mode != 0 && ld8(m.obj + ya::mon_area) == f) {
      // The tables are copied at the first monster that needs them, so a tick with nothing to
      // share takes neither lock here.
      if (!viewed) view_take(&view, now), viewed = true;
      bool ready = true;
      // Unless the guard is turned off, a monster stays local until its state word has once been
      // non-zero; after that a zero word no longer holds it back.
      if (guard) {
        seen_entry &s = g_seen[i];
        if (s.obj != m.obj || s.id != m.id) s = {m.obj, m.id, 0};
        if (ld32(m.obj + ya::mon_state_word)) s.active = 1;
        ready = s.active;
      }
      if (ready && !view_capped(view, m.id)) {
        // Latches come before the area's claim: the ordinary owner is set only when latch_tick has
        // not decided.
        if (!latch_tick(m, own, own_hunter, &view, now)) make_owned(m, claiming ? own : owner, own);
        continue;
      }
    }
    // Monsters that are capped, in another area or not ready, and all of them in mode 0, are
    // handled by this game alone.
    make_local(m, own);
    detach(m.st, own_hunter);
  }
  // Comes after the loop, which has just renewed the latches still in use.
  latch_expire(now);
}

// Gives 1 to refuse a message about a small monster and 0 to let the game have it. The caps are
// applied first, even while no area is synchronised; then our own latch, a remote latch and the
// area's owner are asked in that order.
uint32_t emsync_filter(guest_cpu *ctx) {
  small_monster m;
  if (!small_of(ctx->r[0], &m)) return 0;
  uint32_t msg = ctx->r[2];
  // The bound leaves room for the four header bytes read below; an unreadable message gets a
  // sender of 0xFF, which matches no slot.
  bool readable = msg >= 0x8000000u && msg <= 0xF0000000u - 4;
  uint8_t sender = readable ? ld8(msg + 1) : 0xFF;
  if (readable && ld8(msg + 3) == 1) {
    uint64_t now = now_ns();
    bool was, over;
    {
      std::lock_guard<std::mutex> hold(g_cap_mu);
      // Looked up before counting, so the log line appears when the cap begins and not for each
      // message that extends it.
      was = cap_find(m.id, now) >= 0;
      over = count_message(m.id, now);
      if (over) cap_add(m.id, now + RECEIVED_CAP_NS, now);
    }
    // The message that crosses the limit is refused as well. A monster that stays over it keeps
    // pushing the end of its cap five seconds ahead.
    if (was || over) {
      make_local(m, netsync_own_slot());
      if (over && !was)
        log_printf(k_over, m.id, ld32(m.obj + ya::mon_species), "received", g_cap_limit.load(std::memory_order_relaxed),
                   g_area.load(std::memory_order_relaxed));
      return 1;
    }
  }
  int32_t area = g_area.load(std::memory_order_relaxed);
  if (area < 0 || !sync_on()) return 0;
  if (ol_find(m.id) >= 0) return 1;  // this game runs it while it holds our hunter
  remote_latch r;
  // While a monster holds another player's hunter, only that player's messages about it are
  // accepted, even if we claim the area.
  if (rl_find(m.id, now_ns(), &r)) return sender == r.slot ? 0 : 1;
  if (g_master.load(std::memory_order_relaxed)) return 1;
  if (!guest_word(ya::hunter_list_word) || sender > 3) return 1;
  // A sender who has not settled in our area is refused, so messages from just before a change of
  // area do not move our monsters.
  return g_sa[sender].stable.load(std::memory_order_relaxed) != area ? 1 : 0;
}

void emsync_aux_received(const uint8_t *d, uint32_t len) {
  if (len < 4) return;
  uint64_t now = now_ns();
  if (d[0] == KIND_CLAIM) {
    if (d[1] > 3) return;
    claim_rec &c = g_claims[d[1]];
    c.area.store(d[2], std::memory_order_relaxed);
    c.flag.store(d[3], std::memory_order_relaxed);
    // The time of arrival on our own clock, so the players' clocks need not agree.
    c.at.store(now, std::memory_order_relaxed);
  } else if (d[0] == KIND_CAP) {
    if (len != 6) return;  // the friends' share of the same kind is longer
    uint16_t id = (uint16_t)get16(d + 4);
    if (d[1] > 3 || id < ID_MIN || id > ID_MAX) return;
    int32_t area = g_area.load(std::memory_order_relaxed);
    if (area < 0 || area != d[2]) return;
    bool was;
    {
      std::lock_guard<std::mutex> hold(g_cap_mu);
      was = cap_find(id, now) >= 0;
      // Renewed by each notice: the sender repeats it with its claims, and the cap lapses within
      // five seconds of the last one.
      cap_add(id, now + RECEIVED_CAP_NS, now);
    }
    if (!was) log_printf("[emsync] small monster %u left out of the sync in area %d by slot %u's game\n", id, area, d[1]);
  } else if (d[0] == KIND_LATCH) {
    if (len >= 28) latch_received(d, now);
  }
}

void emsync_init() {
  // Sets how many messages a second a monster may have. Zero, negative numbers and text leave the
  // current limit in place.
  if (const char *e = getenv("VORN_EMSYNC_CAP")) {
    long v = strtol(e, nullptr, 10);
    if (v > 0 && v <= 0x7FFFFFFF) g_cap_limit.store((int32_t)v, std::memory_order_relaxed);
  }
  // Both hooks replace the game's function from outside, so the original runs only where a handler
  // calls fnhook_call_next.
  fnhook_set_outer(ya::fn_send, hle_register("emsync:send", em_send));
  fnhook_set_outer(ya::fn_action, hle_register("emsync:force", em_force));
}

void emsync_reset() {
  g_area.store(-1);
  for (slot_area &a : g_sa) a.stable.store(-1), a.last = -1, a.since = 0;
  for (claim_rec &c : g_claims) c.at.store(0), c.area.store(0), c.flag.store(0);
  g_claiming.store(0), g_shared.store(0), g_master.store(0);
  memset(g_seen, 0, sizeof g_seen);
  cap_clear();
  latch_clear();
  // The limit returns to 20 and not to the value from the environment, which only emsync_init
  // reads.
  g_cap_limit.store(20);
  g_noguard.store(-1);
  g_ticked = false;
  g_last_tick = g_claim_at = 0;
  tick_memory_reset();
}

emsync_view emsync_state() {
  // Each value is loaded on its own, so a tick running meanwhile can leave the view part old and
  // part new.
  emsync_view v = {g_area.load(), g_claiming.load(), g_shared.load(), g_master.load(), {}, g_mode.load(),
                   g_cap_limit.load()};
  for (int s = 0; s < 4; s++) v.stable[s] = g_sa[s].stable.load();
  return v;
}

bool emsync_capped(uint16_t id, uint64_t *until) {
  std::lock_guard<std::mutex> hold(g_cap_mu);
  int i = cap_find(id, now_ns());
  // until may be null, and it is left untouched when the monster is not capped.
  if (i >= 0 && until) *until = g_cap[i].until;
  return i >= 0;
}

int emsync_own_latch(uint16_t id) {
  int i = ol_find(id);
  // 0 means no latch of ours, 1 that we run the monster for the others too, and 2 that it runs
  // here alone.
  return i < 0 ? 0 : g_ol[i].state.load();
}
