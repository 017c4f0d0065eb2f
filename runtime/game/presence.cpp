// Rich presence from the game. Once a second (on the controller poll's thread) a pass reads the place
// (menus, a town, a quest), the quest's targets and map, the local hunter's name, rank and weapon class,
// and the party, and hands the activity to the chat client's IPC link. Monster and quest names come from
// the game's message files. The hunter's name is kept under g_name_mu for the friends thread; all other
// state belongs to the game thread.
#include "game/presence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "game/discord.h"
#include "game/enhance.h"
#include "game/game_constants.h"
#include "game/net_calls.h"
#include "game/presence_addrs.h"
#include "input/game_call.h"
#include "mods/mods.h"
#include "net/hub.h"
#include "net/ldn.h"
#include "shell/config.h"
#include "shell/log.h"

namespace {
namespace pa = presence_addr;

constexpr uint64_t PASS_NS = 1000000000ull, MENUS_AFTER_NS = 15000000000ull;
// gmd_take reads header fields up to byte 35 without checking the size itself, so both of its
// callers must apply these bounds first.
constexpr uint64_t GMD_MIN = 49, GMD_MAX = 8388607;
constexpr uint32_t GMD_STRINGS_MAX = 65536, NAMES_MAX = 96;
constexpr int PLACE_NONE = -1, PLACE_UNKNOWN_QUEST = -2, PLACE_QUEST = 100;

const char *const g_towns[8] = {VORN_PRESENCE_TOWNS};
const char *const g_maps[27] = {VORN_PRESENCE_MAPS};
const char *const g_weapons[15] = {VORN_PRESENCE_WEAPONS};
const char *const g_weapon_keys[15] = {VORN_PRESENCE_WEAPON_KEYS};

const presence_link k_ldn = {ldn_party, ldn_join_secret};
std::atomic<const presence_link *> g_link{&k_ldn};

// The game thread's state.
uint64_t g_next_pass;
// This starting value lets a first pass that finds no hunter report the menus at once, without the
// 15 s wait.
int g_last_place = PLACE_UNKNOWN_QUEST;
uint32_t g_last_quest;
int64_t g_start;
// Zero means the clock isn't running; otherwise it holds the time of the first pass that found no
// hunter.
uint64_t g_no_hunter_since;
gmd_file g_monsters;
// Set before the load is tried, so a missing or bad file isn't opened again on each pass.
bool g_monsters_tried;
gmd_file g_quest_file;
uint32_t g_quest_file_id;
// The friends thread's too.
std::mutex g_name_mu;
// 32 bytes of name plus the terminator, which the game's own field may lack.
char g_hunter_name[33];

// Built byte by byte, so the offset needs no alignment. The cast keeps a top byte of 0x80 or more
// from being shifted into the sign bit of an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Appends a monster's name to the names text unless it has none or is there already.
void add_monster(uint32_t id, char *names) {
  if (!g_monsters_tried) {
    g_monsters_tried = true;
    gmd_load(&g_monsters, VORN_PRESENCE_MONSTER_NAMES);
  }
  // Two lookups lead to a name: the monster id is searched in the pairs for its index, and that
  // index selects a message number. Each is checked against its table's size. After a failed load
  // the count is 0, so every message number is refused and names stays as it was.
  for (uint32_t i = 0; i < pa::monster_pairs; i++) {
    if (game_rd32(pa::monster_index + 8 * i) != id) continue;
    uint32_t index = game_rd32(pa::monster_index + 8 * i + 4);
    if (index >= pa::monster_pairs) return;
    uint32_t message = game_rd32(pa::monster_messages + 4 * index);
    if (message >= g_monsters.count) return;
    const char *name = g_monsters.strings[message];
    if (!name[0] || strstr(names, name)) return;
    size_t n = strlen(names);
    // n is at most NAMES_MAX - 1, so at least one byte remains for the terminator; a name that
    // doesn't fit is cut.
    snprintf(names + n, NAMES_MAX - n, "%s%s", n ? ", " : "", name);
    return;
  }
}

bool counted_target(uint8_t kind, uint16_t id) { return (kind == 1 || kind == 2 || kind >= 8) && id >= 1 && id <= 4095; }

// Step 10: the quest's details, state and large text, and the party counts of the quest.
void quest_texts(uint32_t quest, uint32_t quest_id, uint32_t hunter, bool in_network, int *players, int *max,
                 char *party_id, discord_activity *a) {
  char names[NAMES_MAX] = "";
  uint8_t kind1 = game_rd8(quest + pa::target1_kind), kind2 = game_rd8(quest + pa::target2_kind);
  uint16_t id1 = game_rd16(quest + pa::target1_id), id2 = game_rd16(quest + pa::target2_id);
  if (counted_target(kind1, id1)) add_monster(id1, names);
  if (counted_target(kind2, id2)) add_monster(id2, names);
  // The listed monsters are a fallback, read only when neither target gave a name and at least one
  // of them is of kind 3.
  if (!names[0] && (kind1 == 3 || kind2 == 3))
    for (uint32_t i = 0; i < pa::listed; i++) {
      uint16_t id = game_rd16(quest + pa::listed_ids + pa::listed_stride * i);
      if (id >= 1 && id <= 4095) add_monster(id, names);
    }
  // The file is kept for as long as the quest id stays the same. The id is noted even when the
  // load fails, so a quest without a readable file costs one attempt and not one a second.
  if (quest_id != g_quest_file_id) {
    gmd_free(&g_quest_file);
    char path[256];
    snprintf(path, sizeof path, VORN_PRESENCE_QUEST_MESSAGES, quest_id);
    gmd_load(&g_quest_file, path);
    g_quest_file_id = quest_id;
  }
  // Points into g_quest_file's bytes, so it is valid only until that record is freed.
  const char *quest_name = g_quest_file.count ? g_quest_file.strings[0] : "";
  if (names[0]) snprintf(a->details, sizeof a->details, "Hunting %s", names);
  else snprintf(a->details, sizeof a->details, "%s", quest_name[0] ? quest_name : "On a quest");
  // The remainder is a map number counted from 1: a byte of 112 gives 12, which is g_maps[11].
  // With 0, 15 or anything above 27 the state text stays empty.
  uint32_t map = game_rd8(quest + pa::quest_map) % 100;
  if (map >= 1 && map <= 27 && map != 15) {
    const char *map_name = g_maps[map - 1];
    if (!hunter) snprintf(a->state, sizeof a->state, "%s", map_name);
    else if (uint8_t area = game_rd8(hunter + pa::hunter_area)) snprintf(a->state, sizeof a->state, "%s, Area %d", map_name, area);
    else snprintf(a->state, sizeof a->state, "%s, Camp", map_name);
  }
  snprintf(a->large_text, sizeof a->large_text, "%s", quest_name);
  uint32_t party = game_rd32(pa::party_word);
  if (in_network && game_ptr_ok(party)) {
    *players = (int32_t)game_rd32(party + pa::party_count);
    *max = (int32_t)game_rd32(party + pa::party_max);
    // Counts that don't fit together, such as 3 hunters with a maximum of 2, become 0, which makes
    // presence_tick leave the party out.
    if (*players < 1 || *players > 4 || *players > *max || *max > 4) *players = 0;
    size_t n = strnlen(party_id, 64);
    // The quest id is added to the party's id, so "abc" on quest 10203 becomes "abc-q10203". The
    // suffix is cut if the 64 bytes run out.
    snprintf(party_id + n, 64 - n, "-q%u", quest_id);
  }
}
}  // namespace

namespace {
// Fills the record from a file's bytes with the NUL appended (taken over, freed on failure).
bool gmd_take(gmd_file *out, char *bytes, uint64_t size) {
  *out = gmd_file{};
  const uint8_t *data = (const uint8_t *)bytes;
  uint32_t count = le32(data + 24), block = le32(data + 32);
  const char **strings = nullptr;
  // block <= size must hold before the subtraction below, which would otherwise wrap. A count of 0
  // still allocates one entry, so a null pointer here means only a refused header or a failed
  // allocation.
  if (le32(data) == 0x00444D47u && count <= GMD_STRINGS_MAX && block <= size)
    strings = (const char **)malloc(sizeof(char *) * (count ? count : 1));
  if (!strings) {
    free(bytes);
    return false;
  }
  uint32_t n = 0;
  // The strings fill the last block bytes: with size 100 and block 20 they start at offset 80. The
  // appended NUL stops strlen on an unterminated last string. If the text ends early, n is below
  // the header's count, and n is what the record keeps.
  for (uint64_t at = size - block; n < count && at < size; n++) {
    strings[n] = bytes + at;
    at += strlen(bytes + at) + 1;
  }
  *out = {bytes, strings, n};
  return true;
}
}  // namespace

bool gmd_parse(gmd_file *out, const uint8_t *data, uint64_t size) {
  *out = gmd_file{};
  if (size < GMD_MIN || size > GMD_MAX) return false;
  char *bytes = (char *)malloc(size + 1);
  if (!bytes) return false;
  // The record gets its own copy because gmd_take keeps or frees the buffer, while data remains
  // the caller's.
  memcpy(bytes, data, size);
  bytes[size] = 0;
  return gmd_take(out, bytes, size);
}

bool gmd_load(gmd_file *out, const char *path) {
  *out = gmd_file{};
  const char *host = romfs_host_path(path);
  int fd = host ? open(host, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return false;
  struct stat st;
  bool ok = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size >= GMD_MIN && (uint64_t)st.st_size <= GMD_MAX) {
    uint64_t size = (uint64_t)st.st_size, done = 0;
    char *bytes = (char *)malloc(size + 1);
    while (bytes && done < size) {
      // A read may return fewer bytes than asked, so the loop continues from done. An error or an
      // early end of file leaves done below size, and the load fails.
      ssize_t r = pread(fd, bytes + done, size - done, (off_t)done);
      if (r <= 0) break;
      done += (uint64_t)r;
    }
    if (bytes && done == size) {
      bytes[size] = 0;
      // From here the buffer belongs to gmd_take, which frees it on failure, so it must not be
      // freed again here.
      ok = gmd_take(out, bytes, size);
    } else {
      free(bytes);
    }
  }
  close(fd);
  return ok;
}

// The strings point into bytes, so every name taken from the record dies with it. Emptying the
// record makes a second call harmless.
void gmd_free(gmd_file *f) {
  free(f->bytes);
  free(f->strings);
  *f = gmd_file{};
}

void presence_tick() {
  uint64_t now = enh_now_ns();
  if (now < g_next_pass) return;
  // Counted from now and not from the planned time, so passes missed during a stall aren't made
  // up.
  g_next_pass = now + PASS_NS;

  // Step 2: the place, the hunter and its save data, the quest.
  uint32_t area = game_rd32(pa::area_word), hunter = 0, save = 0, quest = 0, quest_id = 0;
  if (game_ptr_ok(area)) {
    uint32_t slot = game_rd32(area + pa::local_slot), list = game_rd32(pa::player_list_word);
    // The slot must be below 4 before it indexes the table. Every pointer read from the game is
    // checked before use, and a bad one becomes 0, which the later steps take as absent.
    if (slot < 4 && game_ptr_ok(list)) hunter = game_rd32(list + pa::player_slots + 4 * slot);
    if (!game_ptr_ok(hunter)) hunter = 0;
    if (hunter) save = game_rd32(hunter + pa::hunter_save);
    if (!game_ptr_ok(save)) save = 0;
  }
  int place = PLACE_NONE;
  if (game_ptr_ok(area) && save) {
    place = game_rd8(area + pa::area_type);
    if (place == 0xFF) {
      uint32_t holder = game_rd32(pa::quest_word);
      if (game_ptr_ok(holder)) quest = game_rd32(holder + pa::quest_object);
      if (!game_ptr_ok(quest)) quest = 0;
      if (quest) quest_id = game_rd32(quest + pa::quest_id);
      place = quest ? PLACE_QUEST : PLACE_UNKNOWN_QUEST;
    }
  }
  // Step 3: the hunter's name.
  char name[33] = "";
  if (save) {
    // The field may fill all 32 bytes without a NUL, hence the 33rd byte set below.
    memcpy(name, g_guest_base + save + pa::save_name, 32);
    name[32] = 0;
    if (name[0]) {
      std::lock_guard<std::mutex> hold(g_name_mu);
      memcpy(g_hunter_name, name, sizeof g_hunter_name);
    }
  }
  // Step 4: a hunter gone for 15 s is the menus; an unreadable quest changes nothing.
  if (place == PLACE_NONE) {
    // A clock reading of 0 is stored as 1, since 0 means that no wait is running.
    if (!g_no_hunter_since) g_no_hunter_since = now ? now : 1;
    bool long_gone = now - g_no_hunter_since >= MENUS_AFTER_NS;
    // Returning before g_last_place changes keeps the shown activity during a short gap such as a
    // loading screen. A hunter back in the same place and quest within 15 s also keeps the start
    // time.
    if (g_last_place != PLACE_NONE && g_last_place != PLACE_UNKNOWN_QUEST && !long_gone) return;
  } else {
    g_no_hunter_since = 0;
  }
  if (place == PLACE_UNKNOWN_QUEST) return;
  if (place >= 0 && place < PLACE_QUEST && place != g_last_place) log_printf("[discord] town %d\n", place);
  // Step 5: the start time follows the place and the quest.
  if (place != g_last_place || quest_id != g_last_quest) g_start = (int64_t)time(nullptr);
  g_last_place = place, g_last_quest = quest_id;

  // Step 6.
  const presence_link *link = g_link.load(std::memory_order_acquire);
  int players = 0, max = 0;
  char party_id[64] = "";
  bool in_network = link->party(&players, &max, party_id, sizeof party_id);
  party_id[63] = 0;
  discord_activity a = {};
  snprintf(a.large_image, sizeof a.large_image, "logo");
  if (place == PLACE_NONE) {
    snprintf(a.details, sizeof a.details, "In the menus");
    discord_set_activity(&a);
    return;
  }
  // Step 8: the hunter and the weapon class.
  char label[64] = "", small[128];
  if (config_live_discord_hunter()) snprintf(label, sizeof label, "%s, HR %u", name, (unsigned)game_rd16(save + pa::save_rank));
  uint32_t weapon = game_rd32(save + pa::save_class);
  // Class 5 and values of 15 or more get neither a name nor an image key.
  const char *class_name = weapon < 15 && weapon != 5 ? g_weapons[weapon] : "";
  const char *class_key = weapon < 15 && weapon != 5 ? g_weapon_keys[weapon] : "";
  snprintf(a.small_image, sizeof a.small_image, "%s", class_key);
  // The separator appears only when both halves are there, so either one can stand alone.
  snprintf(small, sizeof small, "%s%s%s", label, label[0] && class_name[0] ? " - " : "", class_name);
  if (place < PLACE_QUEST) {  // step 9: a town
    const char *town = place < 8 && g_towns[place][0] ? g_towns[place] : "In a village";
    // Only places 0 and 7 say whether the session is online; other towns get no suffix.
    const char *online = place == 0 || place == 7 ? in_network ? " (online)" : " (offline)" : "";
    snprintf(a.details, sizeof a.details, "%s%s", town, online);
    snprintf(a.state, sizeof a.state, "%s", small);
  } else {  // step 10: a quest
    quest_texts(quest, quest_id, hunter, in_network, &players, &max, party_id, &a);
  }
  snprintf(a.small_text, sizeof a.small_text, "%s", small);
  // Step 11: the party, and the join secret in a town with room.
  if (in_network && players > 0) {
    a.party_size = players, a.party_max = max;
    snprintf(a.party_id, sizeof a.party_id, "%s", party_id);
    // The join secret is given only in a town with a free place: 3 of 4 offers it, 4 of 4 doesn't,
    // and a quest never does.
    if (place < PLACE_QUEST && players < max) link->join_secret(a.join_secret, sizeof a.join_secret);
  }
  a.start = g_start;
  discord_set_activity(&a);
}

bool presence_hunter_name(char *buf, size_t size) {
  if (!buf || !size) return false;
  std::lock_guard<std::mutex> hold(g_name_mu);
  // A name longer than the buffer is cut and still returns true. With no name seen yet, buf
  // becomes an empty string.
  snprintf(buf, size, "%s", g_hunter_name);
  return g_hunter_name[0] != 0;
}

// The pointer is stored, not the struct, so a link given here must outlive its use. Release pairs
// with the acquire load in presence_tick, which then sees the struct's filled-in functions.
void presence_use_link(const presence_link *link) { g_link.store(link ? link : &k_ldn, std::memory_order_release); }

// Only the name is changed under the lock; the rest belongs to the game thread, so no pass may be
// running during this call. The link chosen with presence_use_link stays.
void presence_reset() {
  g_next_pass = 0;
  g_last_place = PLACE_UNKNOWN_QUEST;
  g_last_quest = 0;
  g_start = 0;
  g_no_hunter_since = 0;
  gmd_free(&g_monsters);
  g_monsters_tried = false;
  gmd_free(&g_quest_file);
  g_quest_file_id = 0;
  std::lock_guard<std::mutex> hold(g_name_mu);
  g_hunter_name[0] = 0;
}
