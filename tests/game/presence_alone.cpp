// Rich presence on its own, for the ThreadSanitizer program and the fuzz target.
#include "game/presence_alone.h"

#include <sys/mman.h>

#include <cstring>

#include "game/discord.h"
#include "game/presence_addrs.h"

namespace pa = presence_addr;

std::atomic<uint32_t> g_alone_activities{0};

// ---- What rich presence calls of the rest of the program ----
uint8_t *g_guest_base;
uint64_t g_present_count;
static std::atomic<uint64_t> s_now{1000000000ull};
uint64_t plat_now_ns() { return s_now.fetch_add(1000000000ull); }
void plat_sleep_until_ns(uint64_t) {}
void log_printf(const char *, ...) {}
int config_live_discord_hunter() { return 1; }
const char *romfs_host_path(const char *) { return nullptr; }
bool ldn_party(int *, int *, char *, size_t) { return false; }
bool ldn_join_secret(char *, size_t) { return false; }
void discord_set_activity(const discord_activity *) { g_alone_activities++; }

static void wr32(uint32_t a, uint32_t v) { memcpy(g_guest_base + a, &v, 4); }

bool presence_alone_start() {
  void *window = mmap(nullptr, 1ull << 32, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (window == MAP_FAILED) return false;
  g_guest_base = (uint8_t *)window;
  const uint32_t area = 0x8200000, list = 0x8201000, hunter = 0x8210000, save = 0x8220000;
  wr32(pa::area_word, area);
  g_guest_base[area + pa::area_type] = 1;
  wr32(area + pa::local_slot, 0);
  wr32(pa::player_list_word, list);
  wr32(list + pa::player_slots, hunter);
  wr32(hunter + pa::hunter_save, save);
  presence_alone_name("Hunter");
  return true;
}

void presence_alone_name(const char *name32) {
  // The game's own writes are plain stores; the pass copies the bytes on the game thread alone.
  memcpy(g_guest_base + 0x8220000 + pa::save_name, name32, strnlen(name32, 32));
}
