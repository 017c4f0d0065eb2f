// Village quests at the hub's quest counter. Eleven hooks on the game's counter and quest code (two more
// by test switches) and the per-frame step. Every call into the game goes through call4 / call1, which
// leave the hooked caller's registers as they were. The state is the game threads' own, without locks.
#include "game/villagehub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/enhance.h"
#include "game/enhance_input.h"
#include "game/game_constants.h"
#include "game/hpscale.h"
#include "game/villagehub_addrs.h"
#include "input/game_call.h"
#include "input/input_pub.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace va = villagehub_addr;

// Times are in nanoseconds: WAIT_NS is 5 s, the longest a load may hold the game thread, and
// PROMPT_NS is 200 ms without a counter update before the prompt is taken away.
constexpr uint64_t MS = 1000000ull, WAIT_NS = 5000ull * MS, PROMPT_NS = 200ull * MS;
constexpr uint32_t RING = 16, BOX_TEXT = 640;

// From the environment.
uint32_t g_accept_as;
bool g_trace, g_demo_test;
int g_language = -2;  // -2 not read yet, -1 not set, else the language to set
// The switch and the prompt.
bool g_village;
// Guest addresses of the two prompt texts, 0 for the village and 1 for the hub. The help bar's
// slots are matched by these addresses, not by the characters.
uint32_t g_label[2];
bool g_prompt_on;
// Time of the last counter update that wanted the prompt; villagehub_tick measures its age.
uint64_t g_prompt_ns;
// The village-quest text archive and the path buffer.
uint32_t g_vq_arc;
uint32_t g_path;
bool g_demo_released;
// g_reloading is set only around reload's own call of the list load. g_list_stale marks a list the
// game loaded itself while the village list was selected, and g_list_pending one still loading
// after reload gave up waiting.
bool g_reloading, g_list_stale, g_list_pending;
// Buttons seen by the previous counter update, kept so that a held button counts as one press.
uint64_t g_prev_buttons;
// Lookup memory: quest ids whose data failed to load, and the last id reported as locked.
uint32_t g_failed[RING], g_failed_next, g_last_locked;
// Trace memory: (counter type 0-7) x (group mod 10) x (listed or not).
bool g_traced[8 * 10 * 2];

bool setting_on() { return config_live_village_in_hub() != 0; }

uint32_t area() { return game_rd32(va::area_word); }
// The area type, 255 without an area object.
uint32_t area_type() {
  uint32_t a = area();
  return a ? game_rd8(a + va::area_type) : 255u;
}
bool hub_type(uint32_t type) { return type == 0 || type == 7; }
bool in_hub() { return hub_type(area_type()); }

double ms_since(uint64_t since) { return (double)(enh_now_ns() - since) / 1e6; }

bool unlocked(guest_cpu *ctx, uint32_t quest) { return (call4(ctx, va::quest_unlocked, quest, 255, 0, 0) & 0xFF) != 0; }

// Writes a path into the path buffer, NUL-terminated within its 64 bytes.
void put_path(const char *path) {
  // At most 63 characters are copied, which leaves the 64th byte for the terminator; a longer path
  // is cut off.
  size_t n = strnlen(path, 63);
  memcpy(g_guest_base + g_path, path, n);
  g_guest_base[g_path + n] = 0;
}

// Loads the resource named in the path buffer through the game's resource manager: the handle or 0.
uint32_t load(guest_cpu *ctx, uint32_t manager, uint32_t type) {
  // The manager's first word points to its function table, so the load function is read from there
  // at each call.
  uint32_t table = game_rd32(manager);
  return call4(ctx, game_rd32(table + va::manager_load), manager, type, g_path, 2);
}

void release_archive(guest_cpu *ctx) {
  call4(ctx, va::resource_release, g_vq_arc, 0, 0, 0);
  // Clearing the handle is what stops a second release: both callers test it first.
  g_vq_arc = 0;
}

// The village-quest text archive: loaded when wanted in languages 7 and 8, let go otherwise. The load
// waits up to 5 s on this thread for the archive.
void village_text(guest_cpu *ctx, bool wanted) {
  // Without an area object the language counts as 0, so an archive still held is released even
  // when it is wanted.
  uint32_t a = area(), language = a ? game_rd8(a + va::area_language) : 0;
  bool language_needs = language == 7 || language == 8;
  uint32_t manager = game_rd32(va::manager_word);
  if (wanted && language_needs) {
    if (g_vq_arc || !manager) return;
    uint64_t start = enh_now_ns();
    put_path(VORN_VQ_TEXT_ARCHIVE);
    // The handle is kept before the wait, so an archive that is still loading after 5 s stays held
    // and is released later like a loaded one.
    g_vq_arc = load(ctx, manager, va::type_archive);
    const char *result = "not found";
    if (g_vq_arc) {
      while (!(game_rd8(g_vq_arc + va::handle_state) & 1) && enh_now_ns() - start < WAIT_NS) enh_sleep_ns(MS);
      result = game_rd8(g_vq_arc + va::handle_state) & 1 ? "loaded" : "still loading";
    }
    log_printf("[vqhub] Village quest text bundle: %s (%.0f ms)\n", result, ms_since(start));
  } else if (g_vq_arc) {
    release_archive(ctx);
  }
}

// Runs the hooked function with the area type byte set to 1 (a village) while the village list is
// selected in the hub.
void as_village(guest_cpu *ctx, uint32_t address) {
  uint32_t a = area();
  // 255 stands for no area object. It fails the hub test below, so the type byte is never written
  // through a null address.
  uint8_t type = a ? game_rd8(a + va::area_type) : 255;
  if (!g_village || !hub_type(type)) return fnhook_call_original(ctx, address);
  // While the byte is 1, in_hub() is false for any hook that runs inside the original, and a
  // nested as_village passes straight through. The saved 0 or 7 must go back afterwards, or the
  // hub would keep counting as a village.
  game_wr8(a + va::area_type, 1);
  fnhook_call_original(ctx, address);
  game_wr8(a + va::area_type, type);
}

// Reloads the counter's list through the list-load hook and waits up to 5 s for it; a list still loading
// is finished by a later counter update.
void reload(guest_cpu *ctx) {
  uint32_t list = game_rd32(va::counter_list_word);
  if (!list) return;
  uint64_t start = enh_now_ns();
  // Tells the list_load hook that this load is the reload itself. Without it the hook would mark
  // the list stale again and every counter update would reload it.
  g_reloading = true;
  g_list_stale = false;
  call1(ctx, va::list_load, list);
  g_reloading = false;
  while (!call1(ctx, va::list_loaded, list) && enh_now_ns() - start < WAIT_NS) enh_sleep_ns(MS);
  call4(ctx, va::list_rebuild, list, 0, 0, 0);
  // Asked again after the rebuild: if the wait ran out, ui_update does another rebuild once the
  // list reports loaded.
  g_list_pending = call1(ctx, va::list_loaded, list) == 0;
  log_printf("[vqhub] quest counter: %s quests, %u listed (loaded in %.0f ms)%s\n", g_village ? "Village" : "Hub",
             game_rd32(list + va::list_count), ms_since(start), g_list_pending ? ", still loading" : "");
}

// The L/R prompt in the game's button-help bar: shows the label of the list the switch goes to, or
// takes it away. Never takes a slot that holds another text.
void switch_prompt(guest_cpu *ctx, bool show) {
  // Hiding is skipped when no prompt of ours is up, so the help bar isn't searched at every
  // update.
  if (!show && !g_prompt_on) return;
  uint32_t bar = call4(ctx, va::help_bar, 0, 0, 0, 0);
  g_prompt_on = false;
  if (!bar) return;
  // The label names the destination: with the village list selected it is label 1, "Hub Quests". 0
  // means that both labels are to go.
  uint32_t wanted = show ? g_label[g_village ? 1 : 0] : 0;
  int free_slot = -1;
  bool shown = false, changed = false;
  // One pass notes the first free slot, keeps the wanted label if it is there and clears the other
  // one. A slot cleared here can serve as the free one, so a switch works even in a full bar.
  for (uint32_t j = 0; j < 4; j++) {
    uint32_t slot = bar + va::bar_slots + 8 * j, text = game_rd32(slot + 4);
    if ((int32_t)game_rd32(slot) == -1) {
      if (free_slot < 0) free_slot = (int)j;
      continue;
    }
    if (text != g_label[0] && text != g_label[1]) continue;
    if (wanted && text == wanted) {
      shown = true;
      continue;
    }
    game_wr32(slot, 0xFFFFFFFFu);
    game_wr32(slot + 4, 0);
    changed = true;
    if (free_slot < 0) free_slot = (int)j;
  }
  // With all four slots holding other texts nothing is added and g_prompt_on stays false; the next
  // counter update tries again.
  if (wanted && !shown && free_slot >= 0) {
    call4(ctx, va::help_add, va::help_entry_lr, wanted, 0, 0);
    g_prompt_on = true;
    return;
  }
  if (changed) call4(ctx, va::help_refresh, bar, game_rd32(bar + va::bar_word1), game_rd32(bar + va::bar_word2), 1);
  g_prompt_on = wanted && shown;
}

// Unused ring places hold 0, which can't match, since quest_lookup turns away ids below 1 before
// it asks.
bool failed_before(uint32_t quest) {
  for (uint32_t id : g_failed)
    if (id == quest) return true;
  return false;
}

// ---- Hooks ----

void counter_accept(guest_cpu *ctx) {
  // Only ids 1 to 9,999 are replaced; the village groups from 30,000 and 100,000 are accepted
  // unchanged.
  uint32_t quest = ctx->r[1];
  if (quest >= 1 && quest <= 9999 && in_hub()) {
    log_printf("[vqhub] VORN_VQ_ACCEPT: quest %07u accepted as %07u\n", quest, g_accept_as);
    ctx->r[1] = g_accept_as;
  }
  fnhook_call_original(ctx, va::counter_accept);
}

void quest_unlocked(guest_cpu *ctx) {
  uint32_t quest = ctx->r[0];
  fnhook_call_original(ctx, va::quest_unlocked);
  // Only the low byte of r0 carries the answer, so the other 24 bits are left as the original
  // returned them.
  if (villagehub_village_group(quest)) ctx->r[0] = (ctx->r[0] & ~0xFFu) | 1;
}

// Lets the original judge the quest as a village counter when the village list is selected, then
// takes out village quests this save hasn't unlocked. The counter type is copied first because r2
// is overwritten and the later checks need the real one.
void quest_filter(guest_cpu *ctx) {
  uint32_t quest = ctx->r[1], type = ctx->r[2] & 0xFF;
  bool hub_counter = hub_type(type), village = g_village && hub_counter;
  if (village) ctx->r[2] = 1;
  if (!g_village && !setting_on()) return fnhook_call_original(ctx, va::counter_filter);
  fnhook_call_original(ctx, va::counter_filter);
  // Can only turn a listed quest into an unlisted one. Quest 30,012 is in group 3, so it stays
  // listed only if the game calls it unlocked.
  if ((ctx->r[0] & 1) && hub_counter && villagehub_village_group(quest) && !unlocked(ctx, quest)) ctx->r[0] = 0;
  if (!g_trace || type > 7) return;
  uint32_t group = (quest / 10000) % 10, listed = ctx->r[0] & 1;
  // One line is logged for each combination. The largest index is 7 * 20 + 9 * 2 + 1 = 159, the
  // last of the 160 places, which is why types above 7 return first.
  bool &seen = g_traced[type * 20 + group * 2 + listed];
  if (seen) return;
  seen = true;
  log_printf("[vqhub] filter: counter type %u%s, quest %07u (group %u): %s\n", type, village ? " as a village" : "",
             quest, group, listed ? "listed" : "no");
}

// When the original finds nothing, loads the quest's data, appends it to the counter's list and
// repeats the lookup. Each early return after the miss leaves r0 at 0, so the caller still sees
// "not found".
void quest_lookup(guest_cpu *ctx) {
  uint32_t list = ctx->r[0], quest = ctx->r[1];
  fnhook_call_original(ctx, va::list_lookup);
  if (ctx->r[0]) return;
  if ((!g_village && !setting_on()) || !list || quest < 1 || quest > 9999999 || !in_hub() || failed_before(quest)) return;
  if (villagehub_village_group(quest) && !unlocked(ctx, quest)) {
    // A lookup repeated for the same quest logs only once; another locked id in between makes it
    // log again.
    if (quest != g_last_locked)
      log_printf("[vqhub] posted Village quest %07u: not unlocked in this save, can't be joined\n", quest);
    g_last_locked = quest;
    return;
  }
  uint32_t entries = game_rd32(list + va::list_entries), count = game_rd32(list + va::list_count);
  uint32_t manager = game_rd32(va::manager_word);
  // A count of 863 still fits, as the new handle takes index 863, the last of the 864 entries.
  // From 864 on nothing is added.
  if (!entries || count > va::list_max - 1 || !manager) return;
  if (villagehub_needs_text(quest)) village_text(ctx, true);
  char path[64];
  // Ids are padded to seven digits: quest 30012 gives a name ending in 0030012.
  snprintf(path, sizeof path, "%s%07u", VORN_VQ_QUEST_DATA, quest);
  put_path(path);
  uint32_t handle = load(ctx, manager, va::type_quest);
  if (!handle) {
    // Remembers the id so that later lookups don't try the load again. The 17th failure overwrites
    // the first, which may then be tried once more.
    g_failed[g_failed_next++ % RING] = quest;
    ctx->r[0] = 0;
    return;
  }
  // The handle is stored before the count goes up, so the count never covers an unwritten entry.
  game_wr32(entries + 4 * count, handle);
  game_wr32(list + va::list_count, count + 1);
  log_printf("[vqhub] quest %07u added to the counter's list (posted in the hub)\n", quest);
  // The first lookup replaced r0 with its result, so both arguments are set again before the
  // original searches the longer list.
  ctx->r[0] = list;
  ctx->r[1] = quest;
  fnhook_call_original(ctx, va::list_lookup);
}

void list_load(guest_cpu *ctx) {
  if (g_language == -2) {
    const char *v = getenv("VORN_LANGUAGE");
    g_language = v && *v ? atoi(v) : -1;
  }
  uint32_t a = area();
  if (g_language >= 0 && a && game_rd8(a + va::area_language) != (uint8_t)g_language) {
    log_printf("[vqhub] VORN_LANGUAGE: language %u -> %d\n", game_rd8(a + va::area_language), g_language);
    // Must come before village_text, which reads this byte to decide whether the archive is
    // needed.
    game_wr8(a + va::area_language, (uint8_t)g_language);
  }
  bool wanted = g_village && in_hub();
  village_text(ctx, wanted);
  // A load started by the game with the village list selected is followed by a full reload at the
  // next counter update; loads made by reload itself leave the flag alone.
  if (!g_reloading) g_list_stale = wanted;
  fnhook_call_original(ctx, va::list_load);
}

void category_build(guest_cpu *ctx) { as_village(ctx, va::category_build); }
void category_fill(guest_cpu *ctx) { as_village(ctx, va::category_fill); }
void category_get(guest_cpu *ctx) { as_village(ctx, va::category_get); }
void ui_rows(guest_cpu *ctx) { as_village(ctx, va::ui_rows); }

void ui_draw(guest_cpu *ctx) {
  // States 0 to 2 are drawn as a village; in later states the original sees the real area type.
  if (game_rd8(ctx->r[0] + va::ui_state) <= 2) return as_village(ctx, va::ui_draw);
  fnhook_call_original(ctx, va::ui_draw);
}

// Handles the list switch and any outstanding reload first, then runs the original update, then
// sets the prompt from the state the original left. A changed list puts the state back to 0, so
// the original below starts over with the new list.
void ui_update(guest_cpu *ctx) {
  uint32_t ui = ctx->r[0];
  uint64_t buttons;
  int32_t sticks[4];
  input_get(&buttons, sticks);
  // Only buttons that went down since the last update count. With 0x40 held and 0x80 newly
  // pressed, this gives 0x80 alone.
  uint64_t pressed = buttons & ~g_prev_buttons;
  g_prev_buttons = buttons;
  uint8_t state = game_rd8(ui + va::ui_state);
  if (in_hub() && (state == 1 || state == 2)) {
    // With the setting off the buttons are ignored, and a village list still selected is switched
    // back to the hub list once.
    bool flip = setting_on() ? (pressed & 0xC0) != 0 : g_village;
    uint32_t list = game_rd32(va::counter_list_word);
    if (flip) {
      g_village = !g_village;
      reload(ctx);
      game_wr8(ui + va::ui_state, 0);
    } else if (g_list_stale) {
      reload(ctx);
      game_wr8(ui + va::ui_state, 0);
    } else if (g_list_pending && list && call1(ctx, va::list_loaded, list)) {
      g_list_pending = false;
      call4(ctx, va::list_rebuild, list, 0, 0, 0);
      game_wr8(ui + va::ui_state, 0);
      log_printf("[vqhub] quest counter: the list finished loading, %u listed\n", game_rd32(list + va::list_count));
    }
  }
  // The state is read again because the branches above may have set it to 0.
  if (game_rd8(ui + va::ui_state) <= 2) as_village(ctx, va::ui_update);
  else fnhook_call_original(ctx, va::ui_update);
  // State 0 matches neither branch, so the prompt stays as it is while the counter starts over
  // after a switch.
  state = game_rd8(ui + va::ui_state);
  if (setting_on() && in_hub() && (state == 1 || state == 2)) {
    g_prompt_ns = enh_now_ns();
    switch_prompt(ctx, true);
  } else if (state != 0) {
    switch_prompt(ctx, false);
  }
}

// The first active cutscene entry of the quest whose area one of the four hunters is in: its index, or
// -1; *slot the hunter's.
int cutscene_with_hunter(uint32_t quest, uint32_t *slot) {
  uint32_t list = game_rd32(va::hunter_list_word);
  for (uint32_t i = 0; i < va::cutscene_count; i++) {
    uint32_t e = va::cutscenes + va::cutscene_size * i;
    if (game_rd8(e + va::cs_active) != 1 || game_rd32(e + va::cs_quest) != quest) continue;
    // Without a hunters' list no entry can match, and the result is -1.
    if (!list) continue;
    for (uint32_t s = 0; s < 4; s++) {
      uint32_t hunter = game_rd32(list + va::hunter_slots + 4 * s);
      // An empty or unusable hunter slot is passed over before its area is read; the lowest
      // matching slot wins.
      if (!game_ptr_ok(hunter) || game_rd8(hunter + va::hunter_area) != game_rd8(e + va::cs_area)) continue;
      *slot = s;
      return (int)i;
    }
  }
  return -1;
}

// True as soon as one of the five spawn slots has first byte 4 with its second byte and the word
// at 8 both zero.
bool monsters_held(uint32_t quest_object) {
  for (uint32_t i = 0; i < va::spawn_slot_count; i++) {
    uint32_t s = quest_object + va::spawn_slots + va::spawn_slot_size * i;
    if (game_rd8(s) == 4 && game_rd8(s + 1) == 0 && game_rd32(s + 8) == 0) return true;
  }
  return false;
}

// The opening cutscene that holds a village quest's monsters back never plays online: the monsters are
// released once a hunter reaches its area.
void spawn_update(guest_cpu *ctx) {
  uint32_t q = ctx->r[0];
  if (q) {
    // Arms the release again whenever the quest isn't running, so it happens at most once per run.
    if (game_rd8(q + va::quest_state) != va::quest_running) g_demo_released = false;
    uint32_t quest = game_rd32(q + va::quest_id), online = game_rd32(va::online_word), slot = 0;
    // The flags are tested before the 106 cutscene entries are searched, as this hook runs with
    // the game's own spawn update. VORN_VQ_DEMO_TEST stands in for both the online and the
    // village-from-hub tests.
    bool go = !g_demo_released &&
              (g_demo_test || (online && game_rd8(online + va::online_flag) && hpscale_village_from_hub(quest)));
    int i = go && monsters_held(q) ? cutscene_with_hunter(quest, &slot) : -1;
    if (i >= 0) {
      uint32_t e = va::cutscenes + va::cutscene_size * (uint32_t)i;
      call4(ctx, va::release_monsters, q, 1, 0, 0);
      g_demo_released = true;
      log_printf("[vqhub] Village quest %07u in a session: no demo online (event%03u, area %u); hunter %u is there, "
                 "releasing the monsters it would have\n",
                 quest, game_rd8(e + va::cs_event), game_rd8(e + va::cs_area), slot);
    }
  }
  fnhook_call_original(ctx, va::spawn_update);
}

void supply_deliver(guest_cpu *ctx) {
  uint32_t box = ctx->r[0];
  // The game fills the box first, so that the empty slots found below are really left over.
  fnhook_call_original(ctx, va::supply_fill);
  if (!box) return;
  uint32_t qo = game_rd32(box + va::box_quest), quest = qo ? game_rd32(qo + va::box_quest_id) : 0;
  if (quest && (g_village || setting_on()) && hpscale_village_from_hub(quest)) {
    uint32_t added = 0;
    // Searches from slot 39 downwards and puts one Map into each of up to three empty slots; a
    // full box gets none.
    for (int i = (int)va::box_slot_count - 1; i >= 0 && added < 3; i--) {
      uint32_t slot = box + va::box_slots + 4 * (uint32_t)i, bits = box + va::box_now_bits + 4 * ((uint32_t)i / 32);
      if (game_rd16(slot)) continue;
      game_wr16(slot, va::map_item);
      game_wr16(slot + 2, 1);
      // Marks the slot as available at once. Slot 39 is bit 7 of the second word, at 0xC4.
      game_wr32(bits, game_rd32(bits) | 1u << (i % 32));
      added++;
    }
    if (added) log_printf("[vqhub] Village quest %07u from the Hub: %u Map(s) added to the supply box\n", quest, added);
  }
  if (!g_trace) return;
  char text[BOX_TEXT] = "";
  size_t at = 0;
  for (uint32_t i = 0; i < va::box_slot_count; i++) {
    uint32_t slot = box + va::box_slots + 4 * i;
    uint16_t item = game_rd16(slot), count = game_rd16(slot + 2);
    if (!item) continue;
    bool now = (game_rd32(box + va::box_now_bits + 4 * (i / 32)) >> (i % 32)) & 1;
    char one[40];
    int n = snprintf(one, sizeof one, " %u:%x x%u%s", i, item, count, now ? "" : "(later)");
    // Stops the list before an entry that wouldn't fit with its terminator, so a long box is
    // logged in part.
    if (at + (size_t)n >= sizeof text) break;
    memcpy(text + at, one, (size_t)n + 1);
    at += (size_t)n;
  }
  log_printf("[vqhub] quest %07u supply box:%s\n", quest, text);
}

uint32_t label(const char *text) {
  uint32_t a = hle_alloc(32);
  // The zeroed block supplies the terminator, so a text may have at most 31 characters.
  memset(g_guest_base + a, 0, 32);
  memcpy(g_guest_base + a, text, strlen(text));
  return a;
}

void read_switches() {
  const char *v = getenv("VORN_VQ_TRACE");
  // Being set is enough: an empty value or "0" also turns the trace on.
  g_trace = v != nullptr;
  v = getenv("VORN_VQ_DEMO_TEST");
  g_demo_test = v != nullptr;
}
}  // namespace

bool villagehub_village_group(uint32_t quest) {
  // Quest 30,012 gives 3 and 100,250 gives 10, both village groups; 130,000 gives 13 and isn't
  // one.
  uint32_t g = quest / 10000;
  return quest < 1000000 && (g == 0 || g == 3 || g == 10);
}

bool villagehub_needs_text(uint32_t quest) {
  // Wider than the village groups: 1,030,005 gives 103, then 3 after the remainder, so it needs
  // the texts though it isn't checked for being unlocked.
  uint32_t g = (quest / 10000) % 100;
  return g == 0 || g == 3 || g == 10 || g == 13;
}

void villagehub_init() {
  const char *accept = getenv("VORN_VQ_ACCEPT");
  g_accept_as = accept ? (uint32_t)strtoul(accept, nullptr, 10) : 0;
  // 0, from an unset or non-numeric value, leaves this hook out altogether.
  if (g_accept_as) {
    fnhook_set(va::counter_accept, hle_register("villagehub:counter_accept", counter_accept));
    log_printf("[vqhub] VORN_VQ_ACCEPT: a Village quest accepted at the Hub / Pub is quest %07u\n", g_accept_as);
  }
  if (getenv("VORN_VQ_ANY")) {
    fnhook_set(va::quest_unlocked, hle_register("villagehub:quest_unlocked", quest_unlocked));
    log_printf("[vqhub] VORN_VQ_ANY: every Village quest counts as unlocked\n");
  }
  read_switches();
  // The path buffer and labels are allocated before the hooks below are set, since those hooks use
  // them.
  g_path = hle_alloc(64);
  g_label[0] = label("Village Quests");
  g_label[1] = label("Hub Quests");
  static const struct {
    uint32_t address;
    const char *name;
    host_fn fn;
  } hooks[] = {
      {va::spawn_update, "villagehub:spawn_update", spawn_update},
      {va::supply_fill, "villagehub:supply_deliver", supply_deliver},
      {va::counter_filter, "villagehub:quest_filter", quest_filter},
      {va::list_lookup, "villagehub:quest_lookup", quest_lookup},
      {va::list_load, "villagehub:list_load", list_load},
      {va::category_build, "villagehub:category_build", category_build},
      {va::category_fill, "villagehub:category_fill", category_fill},
      {va::category_get, "villagehub:category_get", category_get},
      {va::ui_rows, "villagehub:ui_rows", ui_rows},
      {va::ui_update, "villagehub:ui_update", ui_update},
      {va::ui_draw, "villagehub:ui_draw", ui_draw},
  };
  for (const auto &h : hooks) fnhook_set(h.address, hle_register(h.name, h.fn));
}

void villagehub_tick(guest_cpu *cpu) {
  // Counter updates refresh the time while the list is shown; once they stop coming, nothing else
  // would remove the prompt.
  if (g_prompt_on && enh_now_ns() - g_prompt_ns > PROMPT_NS) switch_prompt(cpu, false);
  if (!g_vq_arc) return;
  uint32_t type = area_type();
  // No area object gives type 255, which also counts as having left the hub.
  if (hub_type(type)) return;
  release_archive(cpu);
  log_printf("[vqhub] Village quest text bundle let go: left the Hub / Pub (area type %u)\n", type);
}

// The path buffer, the labels and the accepted-quest id stay, because only villagehub_init sets
// them.
void villagehub_reset() {
  g_village = false;
  g_prompt_on = false;
  g_prompt_ns = 0;
  g_vq_arc = 0;
  g_demo_released = false;
  g_reloading = g_list_stale = g_list_pending = false;
  g_prev_buttons = 0;
  memset(g_failed, 0, sizeof g_failed);
  g_failed_next = 0;
  g_last_locked = 0;
  memset(g_traced, 0, sizeof g_traced);
  g_language = -2;
  read_switches();
}

bool villagehub_village_selected() { return g_village; }
uint32_t villagehub_text_archive() { return g_vq_arc; }
