// The quick hunt, for automated test runs: A pressed on the host's pad until the town is reached, then a
// quest ordered through the quest selector (VORN_QUICKHUNT); the large monster killed after a time on a
// quest (VORN_KILL_AFTER); a cut-scene event forced (VORN_FORCE_EVENT); and the hunts' start area set at
// departure (VORN_START_AREA). Hooks run on the game thread, quickhunt_poll on the main thread.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/fnhook.h"
#include "core/hle.h"
#include "game/devtools.h"
#include "game/enhance.h"
#include "game/enhance_input.h"
#include "game/frame_addrs.h"
#include "game/game_constants.h"
#include "game/villagehub_addrs.h"
#include "input/game_call.h"
#include "input/host_input.h"
#include "shell/log.h"
#include "shell/startup_deps.h"

namespace {
namespace fa = frame_addr;
namespace va = villagehub_addr;
// Guest addresses of the functions hooked here, plus DAMAGE, which is called directly rather than
// hooked.
constexpr uint32_t QUEST_UPDATE = 0x59F8B8, QUEST_EVENT = 0x34CAD8, TOWN_MOVE = 0x8BDFD0, TOWN_IDLE = 0x8BD0FC,
                   DAMAGE = 0x29D6F8;
constexpr uint32_t BODY_HP = 0x370, TOWN_STATE = 0xCC, TOWN_START_AREA = 0xC9;
constexpr uint32_t AREA_ASKED = 73, AREA_ASKED_ALT = 74, EVENT_ID = 40, EVENT_TYPE = 36;
// Both are counted in presented frames, as quickhunt_poll compares them with enh_present_count.
constexpr uint64_t PRESS_EVERY = 90, PRESS_FRAMES = 8;

// Kill.
double g_kill_after = -1;
// In enh_now_ns time, and meaningful only while g_kill_armed is set.
uint64_t g_kill_deadline;
bool g_kill_armed, g_killed;
// Forced event.
int g_event = -1;
bool g_event_done;
// Start area.
int g_start_area = -1;
// Walking to the town: the quest id, -1 for the town alone; whether the walk is on and the town reached.
int64_t g_quest;
// Atomic because the game thread's idle hook and the main thread's poll both use them.
std::atomic<bool> g_walking{false}, g_in_town{false};
uint64_t g_next_press;

// Runs after the game's own update, and the first call only starts the clock, so the delay counts
// from the first quest update and not from program start. With VORN_KILL_AFTER at 2.5, the
// deadline is 2,500,000,000 ns after that call.
void quest_update_hook(guest_cpu *ctx) {
  fnhook_call_original(ctx, QUEST_UPDATE);
  if (g_killed) return;
  uint64_t now = enh_now_ns();
  if (!g_kill_armed) {
    g_kill_armed = true;
    g_kill_deadline = now + (uint64_t)(g_kill_after * 1e9);
    return;
  }
  if (now < g_kill_deadline) return;
  // Set before the monster is looked up, so there is one attempt: if none is found at the
  // deadline, nothing is retried until quickhunt_reset.
  g_killed = true;
  uint32_t monster = enh_large_monster();
  if (!monster) {
    log_printf("[quickhunt] kill: no large monster\n");
    return;
  }
  uint32_t body = game_rd32(monster + fa::monster_body);
  // HP drops to 1 first, so that the damage call below has almost nothing left to take and the
  // death still goes through the game's own damage function.
  game_wr32(body + BODY_HP, 1);
  call4(ctx, DAMAGE, monster, 0, 100, 0);
  log_printf("[quickhunt] killed monster %08x: HP now %d\n", monster, (int32_t)game_rd32(body + BODY_HP));
}

// Answers the game's event query in its place, once, when the chosen table entry's byte 3 equals
// the area asked about. Until then, and after it, the query goes to the original.
void quest_event_hook(guest_cpu *ctx) {
  uint32_t area_object = game_rd32(va::area_word), out = ctx->r[0];
  if (!g_event_done && area_object && game_ptr_ok(out)) {
    // The second argument picks which of two area bytes the query is about: 1 reads offset 74, any
    // other value offset 73.
    uint8_t asked = game_rd8(area_object + (ctx->r[1] == 1 ? AREA_ASKED_ALT : AREA_ASKED));
    uint32_t entry = va::cutscenes + va::cutscene_size * (uint32_t)g_event;
    if (game_rd8(entry + 3) == asked) {
      g_event_done = true;
      game_wr32(out + EVENT_ID, (uint32_t)g_event);
      game_wr8(out + EVENT_TYPE, game_rd8(entry));
      // Reports an event found; the return just below skips the original, which could overwrite
      // the forced id and type.
      ctx->r[0] = 1;
      log_printf("[quickhunt] forced event table entry %d (type %u, event %03u)\n", g_event, game_rd8(entry),
                 game_rd8(entry + 1));
      return;
    }
  }
  fnhook_call_original(ctx, QUEST_EVENT);
}

// The area is written before the original runs, so the departure handled in that same call already
// sees it.
void town_move_hook(guest_cpu *ctx) {
  uint32_t town = ctx->r[0];
  if (game_ptr_ok(town) && game_rd32(town + TOWN_STATE) == 2) {
    log_printf("[quickhunt] departing: start area %u, now %d\n", game_rd8(town + TOWN_START_AREA), g_start_area);
    game_wr8(town + TOWN_START_AREA, (uint8_t)g_start_area);
  }
  fnhook_call_original(ctx, TOWN_MOVE);
}

void town_idle_hook(guest_cpu *ctx) {
  // Passes once per walk: setting g_in_town below closes this test and also stops the A presses in
  // quickhunt_poll.
  if (g_walking.load(std::memory_order_relaxed) && !g_in_town.load(std::memory_order_relaxed)) {
    g_in_town.store(true, std::memory_order_release);
    if (g_quest < 0) {
      log_printf("[quickhunt] in town\n");
    } else {
      uint32_t selector = game_rd32(VORN_CONTROL_QUEST_SELECTOR_WORD);
      if (game_ptr_ok(selector)) {
        game_wr32(selector + VORN_CONTROL_QUEST_OFFSET, (uint32_t)g_quest);
        // The OR keeps the state bits already set: 0x40 becomes 0x49.
        game_wr8(selector + VORN_CONTROL_QUEST_STATE_OFFSET,
                 (uint8_t)(game_rd8(selector + VORN_CONTROL_QUEST_STATE_OFFSET) | 0x09));
        log_printf("[quickhunt] in town: ordered quest %u, departing\n", (uint32_t)g_quest);
      } else {
        log_printf("[quickhunt] in town, but there is no quest selector for quest %u\n", (uint32_t)g_quest);
      }
    }
  }
  fnhook_call_original(ctx, TOWN_IDLE);
}
}  // namespace

void quickhunt_init() {
  g_kill_after = -1, g_event = -1, g_start_area = -1, g_quest = 0;
  g_walking.store(false);
  if (const char *v = getenv("VORN_KILL_AFTER")) {
    g_kill_after = atof(v);
    fnhook_set(QUEST_UPDATE, hle_register("quickhunt:quest_update", quest_update_hook));
  }
  // The range check matters because quest_event_hook multiplies this index into a table address
  // without checking it again.
  if (const char *v = getenv("VORN_FORCE_EVENT"); v && atoi(v) >= 0 && (uint32_t)atoi(v) < va::cutscene_count) {
    g_event = atoi(v);
    fnhook_set(QUEST_EVENT, hle_register("quickhunt:quest_event", quest_event_hook));
  }
  if (const char *v = getenv("VORN_START_AREA"); v && v[0]) {
    g_start_area = atoi(v);
    log_printf("[quickhunt] hunts start in area %d\n", g_start_area);
    fnhook_set(TOWN_MOVE, hle_register("quickhunt:town_move", town_move_hook));
  }
  if (const char *v = getenv("VORN_QUICKHUNT")) {
    bool town = strcmp(v, "town") == 0;
    // Text that is not a number gives 0, which the test below rejects, so no hook is set and no
    // walk starts. The town alone is carried as -1.
    long quest = town ? -1 : strtol(v, nullptr, 10);
    if (town || quest > 0) {
      g_quest = quest;
      fnhook_set(TOWN_IDLE, hle_register("quickhunt:town_idle", town_idle_hook));
      if (town) log_printf("[quickhunt] pressing A to the town\n");
      else log_printf("[quickhunt] quest %u: pressing A to the town, then departing\n", (uint32_t)quest);
      // Stored last, with release, so that a poll that sees the walk on also sees the setup done
      // before it.
      g_walking.store(true, std::memory_order_release);
    }
  }
}

// The first poll presses at once, since g_next_press starts at 0. A press at frame 1000 allows the
// next at 1090 or later.
void quickhunt_poll() {
  if (!g_walking.load(std::memory_order_acquire) || g_in_town.load(std::memory_order_acquire)) return;
  uint64_t now = enh_present_count();
  if (now < g_next_press) return;
  g_next_press = now + PRESS_EVERY;
  host_input_press("A", PRESS_FRAMES);
}

// Clears progress only: the settings, the hooks and g_walking stay, so the next run arms the kill,
// forces the event and walks to the town again.
void quickhunt_reset() {
  g_kill_deadline = 0, g_kill_armed = g_killed = false;
  g_event_done = false;
  g_in_town.store(false);
  g_next_press = 0;
}
