// Monster HP scaling on its own, for the ThreadSanitizer program and the fuzz target: the game's words and
// records in a reserved window, the difficulty-row lookup in the generated code's form under the hook, and
// small stand-ins for the settings, the clock, the log, hle_alloc and the link.
#include "game/hpscale_alone.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/guest_cpu.h"
#include "game/hpscale_addrs.h"
#include "shell/config.h"
#include "standin/gen_contract.h"
#include "tsan/fake_fnhook.h"

namespace hp = hpscale_addr;

std::atomic<bool> g_alone_up{false}, g_alone_hosting{false};
std::atomic<uint32_t> g_alone_sent{0};

// ---- What monster HP scaling calls of the rest of the program ----
uint64_t g_present_count;
static std::atomic<uint64_t> s_now{1000000000ull};
uint64_t plat_now_ns() { return s_now.fetch_add(1000000); }
void plat_sleep_until_ns(uint64_t) {}
void log_printf(const char *, ...) {}
static std::mutex s_hp_lock;
static hp_settings s_hp;
void config_live_hp(hp_settings *out) {
  std::lock_guard<std::mutex> hold(s_hp_lock);
  *out = s_hp;
}
float config_live_hp_village() { return 1.5f; }
uint32_t hle_alloc(uint32_t length) {
  static std::atomic<uint32_t> next{0x8400000};
  return next.fetch_add((length + 63) & ~63u);
}
bool ldn_net_up() { return g_alone_up.load(); }
bool ldn_hosting() { return g_alone_hosting.load(); }
void ldn_send_aux(const void *, int) { g_alone_sent++; }

// ---- The game: its row lookup answers the row the index names ----
static std::atomic<uint32_t> s_index{0};
static void f_2baaac(guest_cpu *ctx) {
  PROLOGUE(0x2BAAAC);
  R(0) = HPSCALE_ALONE_ROWS + hp::row_size * (s_index.load() % 8);
}
static const uint32_t s_addrs[] = {0x2BAAAC};
static const host_fn s_fns[] = {f_2baaac};
static const uint32_t s_count = 1, s_sdk = 0;
static const game_tables s_tables = {1, "0000000000000000", s_addrs, s_addrs, s_fns, s_fns, &s_count, &s_sdk};
extern "C" const game_tables *vorngame_tables(void) { return &s_tables; }

static void wr32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }
static void wrf(uint32_t a, float v) { memcpy(g_guest_base + a, &v, 4); }

bool hpscale_alone_start() {
  void *window = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (window == MAP_FAILED) return false;
  g_guest_base = (uint8_t *)window;
  const uint32_t area = 0x8200000, holder = 0x8201000, quest = 0x8202000, table = 0x8203000;
  wr32(hp::area_word, area);
  g_guest_base[area + hp::area_type] = 0;
  wr32(hp::quest_word, holder);
  wr32(holder + hp::quest_object, quest);
  wr32(quest + hp::quest_id, 20001);
  wr32(hp::table_word, table);
  wr32(table + hp::table_object, table + 0x100);
  wr32(table + 0x100 + hp::table_first_row, HPSCALE_ALONE_ROWS);
  wr32(table + 0x100 + hp::table_rows, 8);
  for (uint32_t r = 0; r < 8; r++) {
    wrf(HPSCALE_ALONE_ROWS + hp::row_size * r + hp::row_hp, 2.0f);
    wrf(HPSCALE_ALONE_ROWS + hp::row_size * r + hp::row_part, 3.0f);
  }
  {
    std::lock_guard<std::mutex> hold(s_hp_lock);
    memset(&s_hp, 0, sizeof s_hp);
    for (float &f : s_hp.players) f = 1.5f;
    s_hp.HubHP = 1.5f;
  }
  hpscale_init();
  return true;
}

uint32_t hpscale_alone_lookup(uint32_t kind, uint32_t index) {
  guest_cpu cpu;
  memset(&cpu, 0, sizeof cpu);
  s_index.store(index);
  cpu.r[0] = 0;
  cpu.r[1] = kind;
  guest_call(&cpu, 0x2BAAAC);
  return cpu.r[0];
}
