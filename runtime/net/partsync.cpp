// Part-break synchronisation: the game that runs a large monster sends its part words (kind 0xE8) when a
// break count grows in the game's apply function; a game that follows the monster keeps the received part
// words up to 5 s and hands them to the monster's method for received part breaks from the game's
// collision function when they carry more breaks than its copy. Off in crossplay and with
// VORN_NO_PARTSYNC. The receiver runs on the network threads, the hooks on guest threads; g_lock guards
// the received packs and is never held while guest code runs.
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
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace ya = sync_addr;

constexpr uint64_t PACK_LIFE_NS = 5000000000ull;
constexpr uint8_t KIND = 0xE8;
constexpr uint16_t LARGE_MAX = 10000;
constexpr int PACKS = 8, SEEN = 8;
constexpr uint32_t MSG_SIZE = 28, PACK_SIZE = 20;

uint32_t get16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
void put16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }

struct pack_in {
  uint8_t head[8], words[16], second[4];
  uint64_t at;
  uint8_t used;
};
std::mutex g_lock;
pack_in g_in[PACKS];
std::atomic<int> g_nin{0};
// The sending side (the apply hook's only).
struct seen_monster {
  uint32_t obj;
  uint16_t id;
  uint8_t counts[ya::parts];
};
std::mutex g_seen_lock;  // the apply hook may run on several guest threads
seen_monster g_seen[SEEN];
std::atomic<uint16_t> g_seq{0};
uint32_t g_buf;
bool g_log, g_off;

const netsync_link *link() { return netsync_link_now(); }
bool env_flag(const char *name) {
  const char *v = getenv(name);
  return v && *v && strtol(v, nullptr, 10) != 0;
}
bool large_of(uint32_t obj, uint32_t *st, uint16_t *id) {
  if (!game_ptr_ok(obj)) return false;
  *st = game_rd32(obj + ya::mon_state);
  if (!game_ptr_ok(*st)) return false;
  *id = game_rd16(*st + ya::st_id);
  return true;
}
uint8_t break_count(uint32_t st, uint32_t k) { return game_rd8(st + ya::st_breaks + ya::part_stride * k); }
uint16_t part_word(uint32_t count, uint32_t value) { return (uint16_t)(count << 12 | (value & 0xFFF)); }
// The part table of the monster's part description, used anywhere in the valid range (it need not be
// aligned), or 0.
uint32_t part_table(uint32_t monster) {
  uint32_t pd = game_rd32(monster + ya::mon_parts);
  if (!game_ptr_ok(pd)) return 0;
  uint32_t t = game_rd32(pd + ya::pd_table);
  return t >= 0x8000000u && t <= 0xF0000000u - ya::part_entry * ya::parts ? t : 0;
}
void counts_text(char *out, size_t size, const uint8_t *c) {
  snprintf(out, size, "%u %u %u %u %u %u %u %u", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

void send_pack(uint32_t monster, uint32_t st, uint16_t id, int own, const uint8_t *counts) {
  uint8_t m[MSG_SIZE] = {KIND, 0, (uint8_t)own, 0};
  uint16_t seq = (uint16_t)(g_seq.fetch_add(1, std::memory_order_relaxed) + 1);
  put16(m + 4, id);
  put16(m + 6, seq);
  for (uint32_t k = 0; k < ya::parts; k++) {
    uint32_t p = st + ya::st_breaks + ya::part_stride * k;
    put16(m + 8 + 2 * k, part_word(game_rd8(p), game_rd16(p + 2)));
  }
  if (uint32_t table = part_table(monster)) {
    for (uint32_t k = 0, n = 0; k < ya::parts && n < 2; k++) {
      if ((int16_t)game_rd16(table + ya::part_entry * k + ya::part_second) <= 0) continue;
      uint32_t p = st + ya::st_breaks + ya::part_stride * k;
      put16(m + 24 + 2 * n++, part_word(game_rd8(p + 1), game_rd16(p + 4)));
    }
  }
  link()->send_aux(m, sizeof m);
  if (g_log) {
    char c[64];
    counts_text(c, sizeof c, counts);
    log_printf("[partsync] %u sent: monster %u, breaks %s\n", seq, id, c);
  }
}

// After the game's apply function (and the hit synchronisation's hook on it).
void en_apply(guest_cpu *ctx) {
  uint32_t monster = ctx->r[0], st;
  uint16_t id;
  if (!large_of(monster, &st, &id) || id >= LARGE_MAX || g_off || !link()->up())
    return fnhook_call_next(ctx, ya::fn_apply);
  bool cross = link()->crossplay();
  fnhook_call_next(ctx, ya::fn_apply);
  if (cross) return;
  uint8_t counts[ya::parts];
  for (uint32_t k = 0; k < ya::parts; k++) counts[k] = break_count(st, k);
  bool grew = false;
  {
    std::lock_guard<std::mutex> hold(g_seen_lock);
    int i = -1;
    for (int k = 0; k < SEEN && i < 0; k++)
      if (g_seen[k].obj == monster) i = k;
    if (i < 0) {
      for (int k = 0; k < SEEN && i < 0; k++)
        if (!g_seen[k].obj) i = k;
      if (i < 0) i = id % SEEN;
      g_seen[i].obj = monster;
    } else if (g_seen[i].id == id) {
      for (uint32_t k = 0; k < ya::parts; k++) grew = grew || counts[k] > g_seen[i].counts[k];
    }
    g_seen[i].id = id;
    memcpy(g_seen[i].counts, counts, sizeof counts);
  }
  int own = netsync_own_slot();
  if (grew && game_rd8(monster + ya::mon_runs_here) == 1 && own >= 0) send_pack(monster, st, id, own, counts);
}

// Takes the pack for the id (dropping stale ones) and hands it to the monster's method when it carries new
// breaks. monster 0 only drops stale packs.
void take_pack(guest_cpu *ctx, uint32_t monster, uint16_t id) {
  uint64_t now = net_now();
  pack_in got = {}, stale[PACKS];
  int nstale = 0;
  bool have = false;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    int n = 0;
    for (pack_in &p : g_in) {
      if (!p.used) continue;
      if (now - p.at > PACK_LIFE_NS) {
        stale[nstale++] = p;
        p.used = 0;
      } else if (get16(p.head + 4) == id && !have) {
        got = p;
        have = true;
        p.used = 0;
      } else {
        n++;
      }
    }
    g_nin.store(n, std::memory_order_relaxed);
  }
  if (g_log)
    for (int k = 0; k < nstale; k++)
      log_printf("[partsync] %u from slot %u dropped: monster %u not in this zone\n", get16(stale[k].head + 6),
                 stale[k].head[2], get16(stale[k].head + 4));
  if (!have || !monster) return;
  uint32_t seq = get16(got.head + 6), slot = got.head[2], st = game_rd32(monster + ya::mon_state);
  uint8_t owner = game_rd8(monster + ya::mon_owner);
  if (owner <= 3 && owner != slot) {
    if (g_log) log_printf("[partsync] %u from slot %u dropped: monster %u is run by slot %u\n", seq, slot, id, owner);
    return;
  }
  bool more = false;
  for (uint32_t k = 0; k < ya::parts; k++) more = more || (get16(got.words + 2 * k) >> 12) > break_count(st, k);
  if (!more) {
    if (g_log) log_printf("[partsync] %u from slot %u: monster %u already has these breaks\n", seq, slot, id);
    return;
  }
  uint32_t vt = game_rd32(monster + ya::mon_vtable);
  bool vt_ok = vt >= ya::vtable_min && vt < 0xF0000000u && !(vt & 3);
  uint32_t method = vt_ok ? game_rd32(vt + ya::vt_part_breaks) : 0;
  if (!method) {
    if (g_log) log_printf("[partsync] %u from slot %u dropped: monster %u has no vtable (%08x)\n", seq, slot, id, vt);
    return;
  }
  memcpy(g_guest_base + g_buf, got.words, 16);
  memcpy(g_guest_base + g_buf + 16, got.second, 4);
  uint32_t saved[16];
  uint8_t vfp[sizeof ctx->vfp];
  memcpy(saved, ctx->r, sizeof saved);
  memcpy(vfp, ctx->vfp, sizeof vfp);
  ctx->r[0] = monster, ctx->r[1] = g_buf;
  guest_call(ctx, method);
  memcpy(ctx->r, saved, sizeof saved);
  memcpy(ctx->vfp, vfp, sizeof vfp);
  if (g_log) {
    uint8_t now_counts[ya::parts];
    for (uint32_t k = 0; k < ya::parts; k++) now_counts[k] = break_count(st, k);
    char c[64];
    counts_text(c, sizeof c, now_counts);
    log_printf("[partsync] %u from slot %u applied: monster %u, breaks now %s\n", seq, slot, id, c);
  }
}

// Before the game's collision function: pending packs to the followed large monsters.
void collision(guest_cpu *ctx) {
  if (g_nin.load(std::memory_order_relaxed) && !g_off && link()->up() && !link()->crossplay()) {
    uint32_t list = game_rd32(ya::monster_list_word);
    for (uint32_t i = 0; game_ptr_ok(list) && i < ya::monsters && g_nin.load(std::memory_order_relaxed); i++) {
      uint32_t m = game_rd32(list + ya::list_slots + 4 * i), st;
      uint16_t id;
      if (large_of(m, &st, &id) && game_rd8(m + ya::mon_runs_here) == 0 && id < LARGE_MAX) take_pack(ctx, m, id);
    }
    if (g_nin.load(std::memory_order_relaxed)) take_pack(ctx, 0, 0xFFFF);
  }
  fnhook_call_next(ctx, ya::fn_collision);
}
}  // namespace

void partsync_aux_received(const uint8_t *d, uint32_t len) {
  if (len < MSG_SIZE || d[0] != KIND || d[1] != 0) return;
  uint8_t slot = d[2];
  uint16_t id = (uint16_t)get16(d + 4);
  if (slot > 3 || slot == netsync_own_slot() || id >= LARGE_MAX) return;
  uint64_t now = net_now();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    int i = -1;
    for (int k = 0; k < PACKS && i < 0; k++)
      if (g_in[k].used && get16(g_in[k].head + 4) == id) i = k;
    for (int k = 0; k < PACKS && i < 0; k++)
      if (!g_in[k].used) i = k;
    if (i < 0) {
      i = 0;
      for (int k = 1; k < PACKS; k++)
        if (g_in[k].at < g_in[i].at) i = k;
    }
    pack_in &p = g_in[i];
    memcpy(p.head, d, 8);
    memcpy(p.words, d + 8, 16);
    memcpy(p.second, d + 24, 4);
    p.at = now;
    p.used = 1;
    int n = 0;
    for (const pack_in &e : g_in) n += e.used;
    g_nin.store(n, std::memory_order_relaxed);
  }
  if (g_log) log_printf("[partsync] %u from slot %u received: monster %u\n", get16(d + 6), slot, id);
}

void partsync_init() {
  g_log = env_flag("VORN_LOG_PARTSYNC");
  g_off = env_flag("VORN_NO_PARTSYNC");
  if (g_off) {
    log_printf("[partsync] off (VORN_NO_PARTSYNC)\n");
    return;
  }
  if (!g_buf) g_buf = hle_alloc(32);
  fnhook_set_outer(ya::fn_apply, hle_register("partsync:apply", en_apply));
  fnhook_set_outer(ya::fn_collision, hle_register("partsync:collision", collision));
}

void partsync_reset() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    memset(g_in, 0, sizeof g_in);
    g_nin.store(0);
  }
  std::lock_guard<std::mutex> hold(g_seen_lock);
  memset(g_seen, 0, sizeof g_seen);
  g_seq.store(0);
}

int partsync_pending() { return g_nin.load(); }
uint32_t partsync_buffer() { return g_buf; }
