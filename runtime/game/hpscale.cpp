// Monster HP scaling. The row hook returns a copy of the game's difficulty row with the HP multiplier
// (kind 0) or the part multiplier (kind 2) scaled by a factor chosen from the hunter count, per-quest
// entries and, for a village quest taken in the hub, HubHP. In a hub the host's settings apply: the host
// sends its own every 2 s and a joined player holds them until its link goes down. g_lock guards the held
// settings and the part-factor cache; the copies are made in a ring of 64 rows in guest memory.
#include "game/hpscale.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/enhance_input.h"
#include "game/hpscale_addrs.h"
#include "game/net_calls.h"
#include "input/game_call.h"
#include "net/ldn.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {
namespace hp = hpscale_addr;

// WATCH_NS is how long hpscale_tick waits after an HP lookup before it logs the monster's HP and
// parts.
constexpr uint64_t WATCH_NS = 500000000ull, SEND_NS = 2000000000ull;
// A copied row is overwritten after 64 further copies, so the game must be done with it by then.
constexpr uint32_t RING_SLOTS = 64;

const hpscale_link k_ldn = {ldn_net_up, ldn_hosting, ldn_send_aux};
std::atomic<const hpscale_link *> g_link{&k_ldn};

// -1 means no town seen yet; village quests are then left unscaled.
std::atomic<int32_t> g_town{-1};
std::atomic<uint32_t> g_tick{0};
std::mutex g_lock;
bool g_have_host;  // under g_lock, with g_host and the cache
hp_settings g_host;
// An entry holds for one tick, quest and hunter count, so a changed setting reaches the parts by
// the next tick.
struct {
  bool valid;
  uint32_t tick, quest;
  int n;
  float factor;
} g_cache;
uint32_t g_ring;
std::atomic<uint32_t> g_ring_next{0};
std::atomic<uint32_t> g_watch{0};
std::atomic<uint64_t> g_watch_at{0};
// -1 means the environment variable has not been read yet.
std::atomic<int> g_log_hpscale{-1};
// The per-frame step's own state (the thread that polls the controller).
uint8_t g_send[HPSCALE_MSG_MAX];
uint64_t g_last_send;
bool g_was_up;
// The received message is staged per receiving thread; only the copy into g_host takes g_lock.
thread_local hp_settings t_staging;
// Each thread fills its own block, so config_live_hp can write to it without g_lock.
thread_local hp_settings t_own;
// A kind-0 lookup logs once per quest; the quest's further lookups are counted.
std::mutex g_row_log_lock;
uint32_t g_row_log_quest, g_row_log_more;

const hpscale_link *link() { return g_link.load(std::memory_order_acquire); }

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// The top byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24 would
// overflow an int.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
void putf(uint8_t *p, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  put32(p, v);
}
float getf(const uint8_t *p) {
  uint32_t v = get32(p);
  float f;
  memcpy(&f, &v, 4);
  return f;
}
// A NaN fails both comparisons and comes back unchanged, so hpscale_aux_received tests for finite
// values before it clamps.
float clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

uint32_t entries_of(const hp_settings &s) { return s.count > (uint32_t)HP_QUEST_MAX ? (uint32_t)HP_QUEST_MAX : s.count; }

// The quest's own count is used when it is 1-4, else the filled player slots are counted. The
// answer is 1-4 in every case, which the callers need because they index the factors with n - 1.
uint32_t hunters() {
  uint32_t q = game_rd32(hp::quest_hunters_word);
  if (game_ptr_ok(q)) {
    int32_t n = (int32_t)game_rd32(q + hp::quest_hunters);
    if (n >= 1 && n <= 4) return (uint32_t)n;
  }
  uint32_t list = game_rd32(hp::player_list_word), count = 0;
  if (game_ptr_ok(list))
    for (uint32_t i = 0; i < 4; i++) count += game_ptr_ok(game_rd32(list + hp::player_slots + 4 * i));
  return count ? count : 1;
}

// The factor for n hunters of a quest: the held host settings' when there are some, else the own.
float factor(uint32_t quest, uint32_t n, bool *from_host) {
  config_live_hp(&t_own);
  std::lock_guard<std::mutex> hold(g_lock);
  const hp_settings &s = g_have_host ? g_host : t_own;
  *from_host = g_have_host;
  float f = s.players[n - 1];
  // The loop runs to the end, so with two entries for one quest the later one wins.
  for (uint32_t i = 0; i < entries_of(s); i++)
    if (s.quests[i].id == quest) f = s.quests[i].factor[n - 1];
  return f;
}

float village_factor() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_have_host) return g_host.HubHP;
  }
  return config_live_hp_village();
}

// g_lock is released before the factor is worked out because village_factor and factor take it
// themselves and a std::mutex can't be locked twice by one thread. The tick is read first: if it
// moves on meanwhile, the result is stored under the old tick and not reused.
float part_factor(uint32_t quest, uint32_t n) {
  uint32_t tick = g_tick.load();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_cache.valid && g_cache.tick == tick && g_cache.quest == quest && g_cache.n == (int)n) return g_cache.factor;
  }
  bool from_host;
  // The two multiply: a village factor of 2.0 and a quest factor of 1.5 give 3.0.
  float f = (hpscale_village_quest(quest) ? village_factor() : 1.0f) * factor(quest, n, &from_host);
  std::lock_guard<std::mutex> hold(g_lock);
  g_cache = {true, tick, quest, (int)n, f};
  return f;
}

uint32_t row_copy(uint32_t row, uint32_t offset, float value) {
  // The counter may wrap: 2^32 is a multiple of 64, so the slots still follow each other in turn.
  uint32_t copy = g_ring + hp::row_size * (g_ring_next.fetch_add(1) % RING_SLOTS);
  memcpy(g_guest_base + copy, g_guest_base + row, hp::row_size);  // the ring never holds a table row
  game_wrf(copy + offset, value);
  return copy;
}

bool watching() {
  int w = g_log_hpscale.load(std::memory_order_relaxed);
  if (w < 0) {
    w = getenv("VORN_LOG_HPSCALE") ? 1 : 0;
    g_log_hpscale.store(w, std::memory_order_relaxed);
  }
  return w == 1;
}

// The caller passes no quest 0, so the starting value of g_row_log_quest never hides a first
// lookup. The count of further lookups is written out when another quest comes.
void log_row(uint32_t quest, uint32_t n, uint32_t kind_id, float m, uint32_t index, float f, bool village, bool host) {
  std::lock_guard<std::mutex> hold(g_row_log_lock);
  if (quest == g_row_log_quest) {
    g_row_log_more++;
    return;
  }
  if (g_row_log_more) log_printf("[hpscale] quest %u: %u more HP lookup(s) not logged\n", g_row_log_quest, g_row_log_more);
  g_row_log_quest = quest;
  g_row_log_more = 0;
  log_printf("[hpscale] quest %u, %d hunter(s): monster %u, HP x%.2f (row %u) x %.2f%s%s = x%.3f\n", quest, (int)n,
             kind_id, m, index, f, village ? " (Village quest from the Hub)" : "", host ? " (the hub host's setting)" : "",
             f * m);
}

void nando_row(guest_cpu *ctx) {
  // Both arguments are read before the original runs, as its answer replaces r0.
  uint32_t monster = ctx->r[0], kind = ctx->r[1];
  fnhook_call_original(ctx, hp::row_lookup);
  uint32_t row = ctx->r[0];
  if (kind != 0 && kind != 2) return;
  uint32_t holder = game_rd32(hp::table_word);
  if (!game_ptr_ok(holder)) return;
  uint32_t table = game_rd32(holder + hp::table_object);
  if (!game_ptr_ok(table)) return;
  uint32_t first = game_rd32(table + hp::table_first_row), count = game_rd32(table + hp::table_rows);
  // Only a row inside the table is scaled; any other answer is passed on as it is. The sum is made
  // in 64 bits so that a large row count can't wrap it.
  if (!game_ptr_ok(first) || row < first || (uint64_t)row >= (uint64_t)first + (uint64_t)hp::row_size * count) return;
  uint32_t q = game_rd32(hp::quest_word);
  if (!game_ptr_ok(q)) return;
  uint32_t qo = game_rd32(q + hp::quest_object);
  if (!game_ptr_ok(qo)) return;
  uint32_t quest = game_rd32(qo + hp::quest_id);
  bool village = hpscale_village_quest(quest);
  int32_t town = g_town.load(std::memory_order_relaxed);
  // A village quest is scaled only when the last town seen was area type 0 or 7.
  if (!quest || (village && town != 0 && town != 7)) return;
  uint32_t n = hunters();
  if (kind == 2) {
    float f = part_factor(quest, n);
    // At exactly 1.0 the game gets its own row and no ring slot is used.
    if (f == 1.0f) return;
    float value = f * game_rdf(row + hp::row_part);
    // The part multiplier is capped at 16: a factor of 10 on a row value of 2.0 gives 16, not 20.
    // The HP multiplier below has no such cap.
    ctx->r[0] = row_copy(row, hp::row_part, value > 16.0f ? 16.0f : value);
    return;
  }
  float v = village ? village_factor() : 1.0f;
  bool from_host;
  float f = v * factor(quest, n, &from_host), m = game_rdf(row + hp::row_hp);
  // Without a readable body the scaling still applies; the log then shows monster 65535.
  uint32_t body = game_ptr_ok(monster) ? game_rd32(monster + hp::monster_body) : 0;
  if (!game_ptr_ok(body)) body = 0;
  // Logged before the test for 1.0, so a quest whose HP stays unchanged appears in the log too.
  log_row(quest, n, body ? game_rd16(body + hp::body_kind) : 0xFFFF, m, (row - first) / hp::row_size, f, v != 1.0f,
          from_host);
  if (watching()) {
    g_watch.store(body);
    g_watch_at.store(enh_now_ns());
  }
  if (f == 1.0f) return;
  ctx->r[0] = row_copy(row, hp::row_hp, f * m);
}

void watch_line(uint32_t body) {
  char parts[8 * 24] = "";
  size_t at = 0;
  for (uint32_t i = 0; i < hp::parts; i++) {
    uint32_t p = body + hp::body_parts + hp::part_stride * i;
    at += (size_t)snprintf(parts + at, sizeof parts - at, " %u/%d", game_rd16(p), (int16_t)game_rd16(p + 2));
  }
  log_printf("[hpscale] monster %u: max HP %d, parts%s\n", game_rd16(body + hp::body_kind),
             (int32_t)game_rd32(body + hp::body_max_hp), parts);
}
}  // namespace

// Quest 1100005 leaves 100005 and is a village quest; 1010000 leaves 10000 and is not. Id 0 passes
// as well, so callers test for it separately.
bool hpscale_village_quest(uint32_t quest) {
  uint32_t r = quest % 1000000u;
  return r < 10000u || (r >= 100000u && r < 110000u);
}

bool hpscale_village_from_hub(uint32_t quest) {
  int32_t town = g_town.load(std::memory_order_relaxed);
  return quest && hpscale_village_quest(quest) && (town == 0 || town == 7);
}

// The kind byte, a zero and the 16-bit count come first, then the four general factors at 4, the
// entries from 20 and the village factor last. With two entries these start at 20 and 40, the
// village factor is at 60 and the length is 64. hpscale_decode reads the same layout, so change
// both together.
size_t hpscale_encode(const hp_settings *s, uint8_t *out) {
  uint32_t n = entries_of(*s);
  out[0] = HPSCALE_MSG_KIND;
  out[1] = 0;
  out[2] = (uint8_t)n, out[3] = (uint8_t)(n >> 8);
  for (int i = 0; i < 4; i++) putf(out + 4 + 4 * i, s->players[i]);
  for (uint32_t e = 0; e < n; e++) {
    uint8_t *p = out + 20 + 20 * e;
    put32(p, s->quests[e].id);
    for (int i = 0; i < 4; i++) putf(p + 4 + 4 * i, s->quests[e].factor[i]);
  }
  putf(out + 20 + 20 * n, s->HubHP);
  return 24 + 20 * (size_t)n;
}

bool hpscale_decode(const uint8_t *data, uint32_t length, hp_settings *out) {
  if (length < 20 || data[0] != HPSCALE_MSG_KIND) return false;
  uint32_t n = data[2] | (uint32_t)data[3] << 8;
  // The count is checked before anything is written, so a refused message leaves *out untouched.
  // Bytes past the needed length are ignored.
  if (n > HP_QUEST_MAX || length < 24 + 20 * n) return false;
  for (int i = 0; i < 4; i++) out->players[i] = getf(data + 4 + 4 * i);
  out->count = n;
  for (uint32_t e = 0; e < n; e++) {
    const uint8_t *p = data + 20 + 20 * e;
    out->quests[e].id = get32(p);
    for (int i = 0; i < 4; i++) out->quests[e].factor[i] = getf(p + 4 + 4 * i);
  }
  out->HubHP = getf(data + 20 + 20 * n);
  return true;
}

void hpscale_aux_received(const uint8_t *data, uint32_t length) {
  // A host drops such messages, so its own settings stay in force.
  if (length < 20 || data[0] != HPSCALE_MSG_KIND || link()->hosting()) return;
  hp_settings &s = t_staging;
  if (!hpscale_decode(data, length, &s)) return;
  bool finite = std::isfinite(s.HubHP);
  for (uint32_t e = 0; e < s.count; e++)
    for (float f : s.quests[e].factor) finite = finite && std::isfinite(f);
  for (float f : s.players) finite = finite && std::isfinite(f);
  // One value that is not finite drops the whole message, and the settings held so far stay.
  if (!finite) return;
  // The village factor can't go below 1.0, while the others may go down to 0.5.
  s.HubHP = clamp(s.HubHP, 1.0f, 10.0f);
  for (uint32_t e = 0; e < s.count; e++)
    for (float &f : s.quests[e].factor) f = clamp(f, 0.5f, 10.0f);
  for (float &f : s.players) f = clamp(f, 0.5f, 10.0f);
  bool log;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // The comparison must come before the copy. Quest entries are not compared, so a change in
    // their ids or factors alone is stored without a log line.
    bool same = g_have_host && !memcmp(s.players, g_host.players, sizeof s.players) && s.count == g_host.count;
    log = !same || s.HubHP != g_host.HubHP;
    // Only the entries in use are copied. Older ones may remain behind them, but readers stop at
    // the count.
    memcpy(&g_host, &s, offsetof(hp_settings, quests) + sizeof(hp_quest) * s.count);
    g_have_host = true;
  }
  if (log)
    log_printf("[hpscale] the hub host's [Monster HP] settings apply: x%.2f / %.2f / %.2f / %.2f for 1-4 hunters, %d "
               "quest(s) set apart, Village quests x%.2f first\n",
               s.players[0], s.players[1], s.players[2], s.players[3], (int)s.count, s.HubHP);
}

void hpscale_tick() {
  // Moving the tick on is what makes the cached part factor stale.
  g_tick.fetch_add(1);
  uint32_t area = game_rd32(hp::area_word);
  if (game_ptr_ok(area)) {
    uint8_t type = game_rd8(area + hp::area_type);
    // Area types above 7 leave the last town in place, so it is still known after the hunters have
    // left it.
    if (type <= 7) g_town.store(type, std::memory_order_relaxed);
  }
  uint32_t watch = g_watch.load();
  uint64_t now = enh_now_ns();
  if (watch && now - g_watch_at.load() > WATCH_NS) {
    // The monster may be gone since the lookup, so the pointer is tested again; the watch ends
    // either way.
    if (game_ptr_ok(watch)) watch_line(watch);
    g_watch.store(0);
  }
  const hpscale_link *l = link();
  if (l->up()) {
    g_was_up = true;
    if (l->hosting() && now - g_last_send >= SEND_NS) {
      g_last_send = now;
      config_live_hp(&t_own);
      l->send(g_send, (int)hpscale_encode(&t_own, g_send));
    }
  } else if (g_was_up) {
    {
      std::lock_guard<std::mutex> hold(g_lock);
      if (g_have_host) log_printf("[hpscale] left the hub: own [Monster HP] settings again\n");
      g_have_host = false;
    }
    g_was_up = false;
  }
}

void hpscale_init() {
  // The ring has to exist before the hook is set, since row_copy writes into it.
  g_ring = hle_alloc(RING_SLOTS * hp::row_size);
  fnhook_set(hp::row_lookup, hle_register("hpscale:nando_row", nando_row));
}

void hpscale_use_link(const hpscale_link *l) { g_link.store(l ? l : &k_ldn, std::memory_order_release); }

void hpscale_reset() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_have_host = false;
    g_cache = {};
  }
  g_town.store(-1);
  g_watch.store(0);
  g_log_hpscale.store(-1);
  g_last_send = 0;
  g_was_up = false;
  std::lock_guard<std::mutex> hold(g_row_log_lock);
  g_row_log_quest = 0;
  g_row_log_more = 0;
}
