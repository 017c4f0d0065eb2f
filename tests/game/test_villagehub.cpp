// Village quests at the hub's quest counter through the fake game: the counter's hooked functions are
// the fake game's contract-form stand-ins, the functions only called (the unlock check's twin, release,
// rebuild, the button-help calls, the release of held monsters) real ARM code built from C at the game's
// addresses, and the resource manager a fake whose handles load after a number of fake milliseconds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/fnhook.h"
#include "core/hle.h"
#include "fakegame_enh_fixture.h"
#include "game/enhance_input.h"
#include "game/game_constants.h"
#include "game/hpscale.h"
#include "game/villagehub.h"
#include "game/villagehub_addrs.h"
#include "input/input_pub.h"
#include "shell/config.h"
#include "shell/startup_deps.h"

namespace {
namespace va = villagehub_addr;

// The test's records in the fake game's scratch area and its objects.
enum : uint32_t {
  // The callees see REC as an array of words, so UNLOCKED at byte 0x100 is their REC[64] (0x100 /
  // 4). SetUp clears 0x10000 bytes from here, which takes the call counts and the unlocked ids
  // back to zero.
  REC = FGE_SCRATCH,       // what the ARM callees saw (words below)
  UNLOCKED = REC + 0x100,  // 16 ids the unlock check answers as unlocked
  // The fake manager hands out handles 0x100 apart, the first at HANDLES itself. list_of() starts
  // 0x1000 higher, which leaves room for 16 loads before the two ranges meet.
  HANDLES = 0x8288000,     // the fake manager's handles
  BAR = 0x828C000,
  LIST = 0x828D000,
  // 864 words take 0xD80 bytes, so a full list still ends below UI, 0x1000 further on.
  ENTRIES = 0x828E000,     // 864 words
  UI = 0x828F000,
  MANAGER = 0x828F800,
  MANAGER_TABLE = 0x828F900,
};
// REC words.
enum { R_UNLOCK_CALLS, R_UNLOCK_ID, R_UNLOCK_R1, R_RELEASE_CALLS, R_RELEASED, R_REBUILD_CALLS, R_REBUILD_R0,
       // The callees' C text uses bare numbers for these words (REC[5] is R_REBUILD_CALLS, REC[18]
       // is R_HOLD_CALLS), so the order here and the numbers in k_callees have to change together.
       R_REBUILD_REST, R_BAR, R_BAR_CALLS, R_ADD_CALLS, R_ADD_ENTRY, R_ADD_TEXT, R_REFRESH_CALLS, R_REFRESH_R0,
       R_REFRESH_R1, R_REFRESH_R2, R_REFRESH_R3, R_HOLD_CALLS, R_HOLD_R0, R_HOLD_R1, R_HOLD_REST };

// Each clobbers r12 besides what the calling convention lets it.
#define CLOBBER "__asm__ volatile(\"mov r12, #55\" ::: \"r12\");"
// The unlock check answers 0x1201 or 0x1200: only the low byte is the answer, so a hook that tests
// the whole register would take a locked quest for unlocked. Its "id &&" keeps id 0 from matching
// the zeroed words of UNLOCKED. Arguments expected to be 0 are ORed into one word, so a single
// stray one shows up in it. help_bar gives the bar only when both its arguments are 0, and
// help_add takes the first slot whose id is 0xFFFFFFFF, writing id and text as a pair.
const fakegame_callee k_callees[] = {
    {va::quest_unlocked,
     "u32 fn(u32 id, u32 b) { REC[0]++; REC[1] = id; REC[2] = b; " CLOBBER
     " for (u32 i = 0; i < 16; i++) if (id && REC[64 + i] == id) return 0x1201; return 0x1200; }"},
    {va::resource_release, "void fn(u32 h, u32 b, u32 c) { REC[3]++; REC[4] = h | b | c; " CLOBBER " }"},
    {va::list_rebuild, "void fn(u32 l, u32 b, u32 c, u32 d) { REC[5]++; REC[6] = l; REC[7] = b | c | d; " CLOBBER " }"},
    {va::help_bar, "u32 fn(u32 a, u32 b) { REC[9]++; " CLOBBER " return a | b ? 0 : REC[8]; }"},
    {va::help_add,
     "void fn(u32 e, u32 t, u32 c, u32 d) { REC[10]++; REC[11] = e; REC[12] = t | c | d; " CLOBBER
     " volatile u32 *s = (volatile u32 *)(REC[8] + 0x228);"
     " for (u32 j = 0; j < 4; j++) if (s[2 * j] == 0xFFFFFFFFu) { s[2 * j] = e; s[2 * j + 1] = t; return; } }"},
    {va::help_refresh,
     "void fn(u32 a, u32 b, u32 c, u32 d) { REC[13]++; REC[14] = a; REC[15] = b; REC[16] = c; REC[17] = d; " CLOBBER " }"},
    {va::release_monsters,
     "void fn(u32 q, u32 b, u32 c, u32 d) { REC[18]++; REC[19] = q; REC[20] = b; REC[21] = c | d; " CLOBBER " }"},
};

uint32_t rec(int i) { return game_rd32(REC + 4 * (uint32_t)i); }

// Starts from the defaults, so a test differs from a plain configuration in this one setting only.
void setting(bool on) {
  auto c = std::make_unique<Config>(config_defaults());
  c->VillageQuestsInHub = on ? 1 : 0;
  config_store_loaded(c.get());
}

// The guest text at an address.
std::string text_at(uint32_t a) { return a ? std::string((const char *)(g_guest_base + a)) : "(none)"; }

// The suite's fake game is started and hooked once, while SetUp rebuilds the guest memory, clock,
// input and hook state for each test. Tests that walk a table of cases call SetUp() again for each
// row, so it has to stay safe to repeat within one test.
class VillageHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    // These words lie outside the fake game's own memory set-up, so their pages are asked for
    // before SetUp writes to them.
    for (uint32_t w : {va::cutscenes, va::cutscenes + 0x800, va::manager_word, va::online_word, va::counter_list_word})
      fakegame_page(w);
    // The result is an error text; an empty one means that the callees were built and put in
    // place.
    ASSERT_EQ(fakegame_arm_callees(k_callees, sizeof k_callees / sizeof k_callees[0]), "");
    fakegame_logged([] { init(); });
  }
  // Leaves the two test switches off and their functions unhooked, then installs the ordinary
  // hooks. The hooks stay for the whole suite, so tests of the switches run in a child process.
  static void init() {
    unsetenv("VORN_VQ_ACCEPT");
    unsetenv("VORN_VQ_ANY");
    fnhook_set(va::counter_accept, 0);
    fnhook_set(va::quest_unlocked, 0);
    villagehub_init();
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    // Each register gets a value of its own (r5 is 0x1005), so that call() can tell a register
    // that was lost or swapped.
    for (int i = 0; i < 13; i++) cpu.r[i] = 0x1000 + (uint32_t)i;
    memset(g_guest_base + REC, 0, 0x10000);
    memset(g_guest_base + va::cutscenes, 0, va::cutscene_count * va::cutscene_size);
    for (uint32_t w : {va::manager_word, va::online_word}) game_wr32(w, 0);
    // The variables go before villagehub_reset() below, because the code takes them up afresh
    // after a reset; a test that sets one for tracing or the demo test calls the reset again for
    // the same reason.
    unsetenv("VORN_VQ_TRACE");
    unsetenv("VORN_VQ_DEMO_TEST");
    unsetenv("VORN_LANGUAGE");
    // The clock starts at 50 s and moves only in fake time, so waits of 5000 ms cost nothing. The
    // observer ties the fake loads to that clock.
    enh_clock_fake(true, 50000000000ull);
    enh_clock_fake_observer(fakegame_vq_clock);
    setting(true);
    input_set(0, 0, 0, 0, 0);
    villagehub_reset();
    hpscale_reset();
    fge.vq_handle_base = HANDLES;
    // In the hub, language 1, with a counter list, a manager, a bar with four free slots and the UI showing
    // the quest list.
    hub(0);
    game_wr8(FGE_SLOT_OBJECT + va::area_language, 1);
    game_wr32(va::counter_list_word, LIST);
    game_wr32(LIST + va::list_entries, ENTRIES);
    game_wr32(LIST + va::list_count, 0);
    // The load function is reached by three steps: the manager word gives the object, the object's
    // first word its table, and the table's entry the function. Zeroing the manager word is
    // therefore enough to test for no manager.
    game_wr32(va::manager_word, MANAGER);
    game_wr32(MANAGER, MANAGER_TABLE);
    game_wr32(MANAGER_TABLE + va::manager_load, FGE_VQ_LOAD);
    game_wr32(REC + 4 * R_BAR, BAR);
    // A free slot has the id 0xFFFFFFFF, not 0: 0 is an id like any other here, as the test with
    // four taken slots shows.
    for (uint32_t j = 0; j < 4; j++) game_wr32(BAR + va::bar_slots + 8 * j, 0xFFFFFFFFu), game_wr32(BAR + va::bar_slots + 8 * j + 4, 0);
    // Two recognisable values, which the prompt test expects back as r1 and r2 of the bar's
    // refresh.
    game_wr32(BAR + va::bar_word1, 0x4C4C), game_wr32(BAR + va::bar_word2, 0x5050);
    // State 1 is the quest list on show, the state in which L and R are tried below.
    game_wr8(UI + va::ui_state, 1);
  }
  // The input, the clock and the setting are global and outlive the fixture object, so they are
  // put back here for whatever test runs next.
  void TearDown() override {
    input_set(0, 0, 0, 0, 0);
    villagehub_reset();
    hpscale_reset();
    enh_clock_fake_observer(nullptr);
    enh_clock_fake(false);
    setting(true);
  }
  // The area type, as monster HP scaling's step sees it too.
  static void hub(uint8_t type) {
    // Types 0 and 7 count as the hub in these tests, 1 and 2 do not. The tick has to follow the
    // change, or HP scaling would still work from the type before.
    fakegame_set_area(type);
    hpscale_tick();
  }
  // Writes from the first word on each time, so a second call overwrites earlier ids instead of
  // adding to them. The callee looks at 16 words, which is the most that can be given.
  static void unlock(std::initializer_list<uint32_t> ids) {
    uint32_t i = 0;
    for (uint32_t id : ids) game_wr32(UNLOCKED + 4 * i++, id);
  }
  // A guest call the way the game makes it; the caller's registers must come back as they were but r0.
  uint32_t call(uint32_t fn, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r2 = 0, std::string *log = nullptr) {
    // The copy is taken before the arguments go in, so it holds the caller's registers and not the
    // call's.
    guest_cpu before = cpu;
    uint32_t answer = 0;
    std::string out = fakegame_logged([&] {
      cpu.r[0] = r0, cpu.r[1] = r1, cpu.r[2] = r2;
      guest_call(&cpu, fn);
      answer = cpu.r[0];
    });
    // r0 to r2 are left out because they carried the arguments. r12 is among those compared, and
    // each callee built from C sets it to 55, so a hook that runs one without saving the registers
    // fails here.
    for (int i = 3; i < 16; i++) EXPECT_EQ(cpu.r[i], before.r[i]) << "r" << i << " after " << std::hex << fn;
    if (log) *log = out;
    return answer;
  }
  // One counter update with these buttons held.
  std::string update(uint64_t buttons) {
    // The buttons stay held after the call. A second update with the same ones is a button held
    // on, and update(0) in between is what makes the next one a new press.
    input_set(buttons, 0, 0, 0, 0);
    std::string log;
    call(va::ui_update, UI, 0, 0, &log);
    return log;
  }
  // The tick does the work that doesn't hang on a game call: taking down a prompt no longer asked
  // for and letting go of the text archive outside the hub.
  std::string tick() {
    return fakegame_logged([&] { villagehub_tick(&cpu); });
  }
  static uint32_t slot_id(uint32_t j) { return game_rd32(BAR + va::bar_slots + 8 * j); }
  static uint32_t slot_text(uint32_t j) { return game_rd32(BAR + va::bar_slots + 8 * j + 4); }
  // The entries' handles named by quest id (the fake lookup's layout).
  static void list_of(std::initializer_list<uint32_t> ids) {
    // Each entry points to a handle that carries the quest id, so two ids give HANDLES + 0x1000
    // and HANDLES + 0x1100. The count is overwritten, so the new entries replace the old list.
    uint32_t i = 0;
    for (uint32_t id : ids) {
      uint32_t h = HANDLES + 0x1000 + 0x100 * i;  // above the fake manager's own handles
      game_wr32(h + FGE_VQ_HANDLE_ID, id);
      game_wr32(ENTRIES + 4 * i++, h);
    }
    game_wr32(LIST + va::list_count, i);
  }
};

TEST(VillageHubIds, GroupsAndTextArchive) {
  // The rows stand on both sides of the borders: 9999 and 10000, 29999 and 30000, 109999 and
  // 110000. The two answers are separate questions: 130000 is no village quest but still needs the
  // text archive, and 1140000 is neither.
  const struct {
    uint32_t id;
    bool village, text;
  } rows[] = {{0, true, true},           {1, true, true},           {9999, true, true},        {10000, false, false},
              {29999, false, false},     {30000, true, true},       {39999, true, true},       {100000, true, true},
              {105000, true, true},      {109999, true, true},      {110000, false, false},    {130000, false, true},
              {139999, false, true},     {1000000, false, true},    {1030000, false, true},    {1130000, false, true},
              {1140000, false, false},   {20777, false, false}};
  for (const auto &r : rows) {
    EXPECT_EQ(villagehub_village_group(r.id), r.village) << r.id;
    EXPECT_EQ(villagehub_needs_text(r.id), r.text) << r.id;
  }
}

// ---- Switching ----

TEST_F(VillageHub, LAndRSwitchOnceWhileHeldAndTheNextPressSwitchesBack) {
  // The two buttons are bits 6 and 7 of the button word; bit 4, pressed further down, stands for a
  // button that must do nothing.
  const uint64_t L = 1u << 6, R = 1u << 7;
  fge.vq_ui_shows = 1;  // the game shows the list again after each rebuild
  std::string log = update(L | R);
  EXPECT_TRUE(villagehub_village_selected());
  size_t line = log.find("[vqhub] quest counter: Village quests, 0 listed (loaded in 0 ms)\n");
  EXPECT_NE(line, std::string::npos) << log;
  // The search goes on from just after the first line found, so a second switch in the same update
  // would be seen.
  EXPECT_EQ(log.find("[vqhub] quest counter:", line + 1), std::string::npos) << "both at once switch once: " << log;
  EXPECT_EQ(fge.vq_load_runs, 1u) << "the reload runs the list load";
  EXPECT_EQ(rec(R_REBUILD_CALLS), 1u);
  EXPECT_EQ(rec(R_REBUILD_R0), LIST);
  // This word is r1, r2 and r3 ORed together, so 0 means that each of them was 0.
  EXPECT_EQ(rec(R_REBUILD_REST), 0u);
  // Index 4 is the counter's update; the indices follow the order of the function list in the
  // area-type test below.
  EXPECT_EQ(fge.vq_area_seen[4], 1u) << "the update ran with the area type of a village";
  EXPECT_EQ(game_rd8(FGE_SLOT_OBJECT + va::area_type), 0u) << "and the type is put back";
  // Held on, or one of the two let go: no second switch.
  for (uint64_t b : {L | R, L | R, L}) update(b);
  EXPECT_TRUE(villagehub_village_selected());
  update(0);
  // R alone switches back although L was the last one held: either button toggles, neither is tied
  // to one of the lists.
  log = update(R);
  EXPECT_FALSE(villagehub_village_selected());
  EXPECT_NE(log.find("[vqhub] quest counter: Hub quests, 0 listed"), std::string::npos) << log;
  EXPECT_EQ(fge.vq_area_seen[4], 0u);
  // Other buttons switch nothing; neither do L and R while the list is not shown or outside the hub.
  update(0), update(1u << 4);
  game_wr8(UI + va::ui_state, 3), fge.vq_ui_shows = 0;
  // Letting go first makes L a new press. Without it the check would pass merely because the
  // button was still held, whatever the state.
  update(0), update(L);
  EXPECT_FALSE(villagehub_village_selected());
  game_wr8(UI + va::ui_state, 1);
  hub(1);
  update(0), update(L);
  EXPECT_FALSE(villagehub_village_selected());
  // The same press that did nothing in area type 1 now switches, which shows that the area was
  // what stopped it.
  hub(7);  // the pub is the hub too
  update(0), update(L);
  EXPECT_TRUE(villagehub_village_selected());
}

TEST_F(VillageHub, WithTheSettingOffTheCounterIsTheGamesOwnAndAVillageListSwitchesBack) {
  setting(false);
  update(1u << 6);
  EXPECT_FALSE(villagehub_village_selected());
  EXPECT_EQ(fge.vq_load_runs, 0u);
  // vq_listed holds the ids the fake game's filter lists. Its answers are 0xA501 and 0xA500, with
  // the result in the low byte, so an answer passed on untouched can be told from one the hook
  // made up.
  fge.vq_listed[0] = 105000;
  EXPECT_EQ(call(va::counter_filter, 0, 105000, 0) , 0xA501u) << "the game's own answer, unlock check or not";
  EXPECT_EQ(rec(R_UNLOCK_CALLS), 0u);
  // The counter type reached the game's filter as 0, not as the 1 it gets while the village list
  // is selected.
  EXPECT_EQ(fge.vq_filter_type, 0u);
  // The village list selected, then the setting turned off: back at the next update.
  setting(true);
  // L is still held from the first update, so it is let go before R is pressed.
  update(0), update(1u << 7);
  ASSERT_TRUE(villagehub_village_selected());
  setting(false);
  // State 2 with no button pressed: the switch back depends on the setting alone, and the 0
  // checked below must have been written by it.
  game_wr8(UI + va::ui_state, 2);
  std::string log = update(0);
  EXPECT_FALSE(villagehub_village_selected());
  EXPECT_NE(log.find("[vqhub] quest counter: Hub quests"), std::string::npos) << log;
  EXPECT_EQ(game_rd8(UI + va::ui_state), 0u) << "the list is built again";
}

TEST_F(VillageHub, TheFilterListsVillageQuestsOnlyWhenUnlocked) {
  fge.vq_listed[0] = 105000, fge.vq_listed[1] = 20777, fge.vq_listed[2] = 3000;
  unlock({3000});
  update(1u << 6);
  ASSERT_TRUE(villagehub_village_selected());
  // While the village list is selected, types 0 and 7 reach the game's filter as 1 and type 3
  // stays 3. The unlock check comes in only for a listed quest of a village group under such a
  // type. A locked one gives a plain 0, while other answers are the game's own: 50000 keeps its
  // 0xA500. In the last row 0x107 is read as 7, so it is passed on as 1 too.
  const struct {
    uint32_t id, type, want, seen_type;
  } rows[] = {
      {105000, 0, 0, 1},      // listed by the game, locked here
      {3000, 0, 0xA501, 1},   // unlocked
      {20777, 7, 0xA501, 1},  // not a village group
      {105000, 3, 0xA501, 3}, // another counter: no check
      {50000, 0, 0xA500, 1},  // not listed
      {105000, 0x107, 0, 1},  // the low byte is the type
  };
  for (const auto &r : rows) {
    EXPECT_EQ(call(va::counter_filter, 0, r.id, r.type), r.want) << r.id << " type " << r.type;
    EXPECT_EQ(fge.vq_filter_type, r.seen_type) << r.id;
  }
  // The second argument the unlock check is given, read from its last call.
  EXPECT_EQ(rec(R_UNLOCK_R1), 255u);
}

TEST_F(VillageHub, TheTraceLogsEachCombinationOnce) {
  setenv("VORN_VQ_TRACE", "1", 1);
  villagehub_reset();
  // 20777 and 21000 share group 2 and are both listed, so the second adds no line. 22000 is in the
  // same group but not listed, which is a new combination.
  fge.vq_listed[0] = 20777, fge.vq_listed[1] = 21000;
  std::string log;
  call(va::counter_filter, 0, 20777, 0, &log);
  EXPECT_EQ(log, "[vqhub] filter: counter type 0, quest 0020777 (group 2): listed\n");
  call(va::counter_filter, 0, 21000, 0, &log);
  EXPECT_EQ(log, "") << "the same type, group and result";
  call(va::counter_filter, 0, 22000, 0, &log);
  EXPECT_EQ(log, "[vqhub] filter: counter type 0, quest 0022000 (group 2): no\n");
  call(va::counter_filter, 0, 20777, 4, &log);
  EXPECT_EQ(log, "[vqhub] filter: counter type 4, quest 0020777 (group 2): listed\n");
  call(va::counter_filter, 0, 20777, 8, &log);
  EXPECT_EQ(log, "") << "types 0-7 only";
  update(1u << 6);
  call(va::counter_filter, 0, 120777, 7, &log);
  EXPECT_EQ(log, "[vqhub] filter: counter type 7 as a village, quest 0120777 (group 2): no\n");
}

// ---- Lookup ----

TEST_F(VillageHub, APostedQuestIsLoadedAndAppended) {
  list_of({20001, 20002});
  std::string log;
  EXPECT_EQ(call(va::list_lookup, LIST, 20002), HANDLES + 0x1100) << "in the list: the game's own answer";
  EXPECT_EQ(fge.vq_res_loads, 0u);
  uint32_t entry = call(va::list_lookup, LIST, 20777, 0, &log);
  EXPECT_EQ(entry, HANDLES) << log;
  // The two entries from list_of() are kept and the new one goes in at index 2, which is the word
  // at ENTRIES + 8.
  EXPECT_EQ(game_rd32(LIST + va::list_count), 3u);
  EXPECT_EQ(game_rd32(ENTRIES + 8), HANDLES);
  // The resource name is the id padded to seven digits, as in the log lines.
  EXPECT_EQ(std::string(fge.vq_res_path), std::string(VORN_VQ_QUEST_DATA) + "0020777");
  EXPECT_EQ(fge.vq_res_type, va::type_quest);
  EXPECT_EQ(log, "[vqhub] quest 0020777 added to the counter's list (posted in the hub)\n");
  // One run for the quest already listed, then two for the posted one: the miss, and the repeat
  // that finds the appended entry and gives the answer.
  EXPECT_EQ(fge.vq_lookup_runs, 3u) << "the game's lookup ran again after the append";
}

TEST_F(VillageHub, ALockedVillageQuestIsReportedOnceAndAgainAfterAnother) {
  std::string log;
  const std::string r105 = "[vqhub] posted Village quest 0105000: not unlocked in this save, can't be joined\n";
  EXPECT_EQ(call(va::list_lookup, LIST, 105000, 0, &log), 0u);
  EXPECT_EQ(log, r105);
  EXPECT_EQ(call(va::list_lookup, LIST, 105000, 0, &log), 0u);
  EXPECT_EQ(log, "");
  // Only the last quest reported is remembered. 3001 takes the place of 105000, so the next lookup
  // of 105000 logs its line again.
  call(va::list_lookup, LIST, 3001, 0, &log);
  EXPECT_EQ(log, "[vqhub] posted Village quest 0003001: not unlocked in this save, can't be joined\n");
  call(va::list_lookup, LIST, 105000, 0, &log);
  EXPECT_EQ(log, r105);
  EXPECT_EQ(fge.vq_res_loads, 0u);
  EXPECT_EQ(game_rd32(LIST + va::list_count), 0u);
  // Unlocked, it is loaded.
  unlock({105000});
  // Having been reported as locked doesn't keep a quest out: the unlock check is made at each
  // lookup, and the first load gets the first handle.
  EXPECT_EQ(call(va::list_lookup, LIST, 105000, 0, &log), HANDLES) << log;
}

TEST_F(VillageHub, AQuestWhoseDataFailsIsNotRetriedUntilSixteenOthersFailed) {
  // Counted through: 20000 fails as load 1, and 20001 to 20015 bring it to 16, which fills the
  // ring with 20000 still in it. 20016 is load 17 and pushes 20000 out, so only then does it reach
  // the manager again.
  fge.vq_res_missing = 1;
  call(va::list_lookup, LIST, 20000);
  EXPECT_EQ(fge.vq_res_loads, 1u);
  call(va::list_lookup, LIST, 20000);
  EXPECT_EQ(fge.vq_res_loads, 1u) << "remembered";
  for (uint32_t i = 1; i <= 15; i++) call(va::list_lookup, LIST, 20000 + i);
  call(va::list_lookup, LIST, 20000);
  EXPECT_EQ(fge.vq_res_loads, 16u) << "still among the last 16";
  call(va::list_lookup, LIST, 20016);
  EXPECT_EQ(fge.vq_res_loads, 17u);
  fge.vq_res_missing = 0;
  // The 17 failed loads used up a handle each, so this eighteenth one gets HANDLES + 0x1100.
  EXPECT_EQ(call(va::list_lookup, LIST, 20000), HANDLES + 0x100 * 17) << "pushed out of the ring: tried again";
}

TEST_F(VillageHub, NothingIsAppendedWhereTheConditionsFail) {
  // Each row breaks one condition of a set-up in which 20777 would otherwise be loaded, as the
  // test of the posted quest shows.
  const struct {
    const char *what;
    std::function<void()> setup;
    uint32_t id;
  } rows[] = {
      {"a full list", [] { game_wr32(LIST + va::list_count, 864); }, 20777},
      {"no entries array", [] { game_wr32(LIST + va::list_entries, 0); }, 20777},
      {"no manager", [] { game_wr32(va::manager_word, 0); }, 20777},
      {"outside the hub", [] { hub(1); }, 20777},
      {"no area object", [] { game_wr32(va::area_word, 0); }, 20777},
      {"setting off", [] { setting(false); }, 20777},
      {"id 0", [] {}, 0},
      {"id above 9,999,999", [] {}, 10000000},
  };
  for (const auto &r : rows) {
    SetUp();
    r.setup();
    // Read after the row's own set-up, since the full list row changes the count itself.
    uint32_t before = game_rd32(LIST + va::list_count);
    EXPECT_EQ(call(va::list_lookup, LIST, r.id), 0u) << r.what;
    EXPECT_EQ(fge.vq_res_loads, 0u) << r.what;
    EXPECT_EQ(game_rd32(LIST + va::list_count), before) << r.what;
  }
  // At 863 there is room for one.
  game_wr32(LIST + va::list_count, 863);
  // The state left by the last row is a fresh one, as that row changes nothing but the id. 863
  // entries leave index 863 as the last free place.
  EXPECT_EQ(call(va::list_lookup, LIST, 20777), HANDLES);
  EXPECT_EQ(game_rd32(LIST + va::list_count), 864u);
  EXPECT_EQ(call(va::list_lookup, 0, 20778), 0u) << "no list";
}

// ---- Texts ----

TEST_F(VillageHub, TheTextArchiveIsLoadedInLanguagesSevenAndEightOnly) {
  unlock({105000, 3000});
  for (uint8_t language : {0, 1, 6, 9, 7, 8}) {
    SetUp();
    // SetUp has just cleared the unlocked ids and put the language back to 1, so both are given
    // again for each language.
    unlock({105000});
    game_wr8(FGE_SLOT_OBJECT + va::area_language, language);
    std::string log;
    call(va::list_lookup, LIST, 105000, 0, &log);
    bool wanted = language == 7 || language == 8;
    // Two loads are the text archive and the quest's data; one is the quest's data alone.
    EXPECT_EQ(fge.vq_res_loads, wanted ? 2u : 1u) << (int)language;
    EXPECT_EQ(villagehub_text_archive() != 0, wanted) << (int)language;
    EXPECT_EQ(log.find("[vqhub] Village quest text bundle: loaded (0 ms)\n") != std::string::npos, wanted) << log;
  }
  // Group 13 needs it too (a hub quest id), group 2 not.
  for (uint32_t id : {130000u, 20777u}) {
    SetUp();
    game_wr8(FGE_SLOT_OBJECT + va::area_language, 7);
    // Neither id is of a village group, so both are loaded with nothing unlocked.
    call(va::list_lookup, LIST, id);
    EXPECT_EQ(villagehub_text_archive() != 0, id == 130000u) << id;
    if (id == 130000u) {
      // The archive comes first and the quest's data second, so the first path is the archive's
      // while the last type seen is the quest's.
      EXPECT_EQ(std::string(fge.vq_res_first_path), VORN_VQ_TEXT_ARCHIVE);
      EXPECT_EQ(fge.vq_res_type, va::type_quest) << "then the quest's data";
    }
  }
}

TEST_F(VillageHub, TheArchiveWaitLogsItsResultAndMilliseconds) {
  game_wr8(FGE_SLOT_OBJECT + va::area_language, 8);
  // A load of -1 ms doesn't finish in the wait, which gives up at 5000 ms and says so. A missing
  // resource ends the wait at once, with 0 ms.
  const struct {
    int32_t ms;
    uint32_t missing;
    const char *line;
  } rows[] = {{0, 0, "loaded (0 ms)"}, {40, 0, "loaded (40 ms)"}, {-1, 0, "still loading (5000 ms)"}, {0, 1, "not found (0 ms)"}};
  for (const auto &r : rows) {
    SetUp();
    game_wr8(FGE_SLOT_OBJECT + va::area_language, 8);
    fge.vq_res_ms = r.ms, fge.vq_res_missing = r.missing;
    std::string log;
    // 130000 needs the archive but no unlocking, which keeps the unlock check out of this test.
    call(va::list_lookup, LIST, 130000, 0, &log);
    EXPECT_NE(log.find(std::string("[vqhub] Village quest text bundle: ") + r.line + "\n"), std::string::npos) << log;
  }
}

TEST_F(VillageHub, TheArchiveIsLetGoOnLeavingTheHubAndWhenAListLoadNoLongerWantsIt) {
  game_wr8(FGE_SLOT_OBJECT + va::area_language, 7);
  fge.vq_ui_shows = 1;
  update(1u << 6);  // the village list's load wants it
  uint32_t arc = villagehub_text_archive();
  ASSERT_NE(arc, 0u);
  EXPECT_EQ(tick(), "") << "still in the hub";
  hub(7);
  EXPECT_EQ(tick(), "");
  hub(2);
  EXPECT_EQ(tick(), "[vqhub] Village quest text bundle let go: left the Hub / Pub (area type 2)\n");
  EXPECT_EQ(rec(R_RELEASE_CALLS), 1u);
  // The released word is r0 ORed with r1 and r2, so it equals the handle here with nothing extra
  // in the other two.
  EXPECT_EQ(rec(R_RELEASED), arc);
  EXPECT_EQ(villagehub_text_archive(), 0u);
  EXPECT_EQ(tick(), "");
  // No area object: 255.
  hub(0);
  // Leaving the hub didn't change the selection, so this load is again one of the village list and
  // fetches the archive anew.
  call(va::list_load, LIST);
  ASSERT_NE(villagehub_text_archive(), 0u);
  game_wr32(va::area_word, 0);
  EXPECT_EQ(tick(), "[vqhub] Village quest text bundle let go: left the Hub / Pub (area type 255)\n");
  // The hub list's load lets it go.
  hub(0);
  call(va::list_load, LIST);
  ASSERT_NE(villagehub_text_archive(), 0u);
  // L is still held from the start of the test. The press of R selects the hub list, whose load in
  // this language has no use for the archive.
  update(0), update(1u << 7);
  EXPECT_FALSE(villagehub_village_selected());
  EXPECT_EQ(villagehub_text_archive(), 0u);
  // One release for leaving to type 2, one for the missing area object and one for the hub list's
  // load.
  EXPECT_EQ(rec(R_RELEASE_CALLS), 3u);
}

TEST_F(VillageHub, TheLanguageVariableIsSetBeforeEveryListLoad) {
  setenv("VORN_LANGUAGE", "7", 1);
  std::string log;
  call(va::list_load, LIST, 0, 0, &log);
  EXPECT_EQ(log, "[vqhub] VORN_LANGUAGE: language 1 -> 7\n");
  EXPECT_EQ(fge.vq_load_language, 7u);
  // The language is already 7, so there is nothing to change and nothing to log.
  call(va::list_load, LIST, 0, 0, &log);
  EXPECT_EQ(log, "");
  setenv("VORN_LANGUAGE", "2", 1);  // read at the first load only
  game_wr8(FGE_SLOT_OBJECT + va::area_language, 3);
  call(va::list_load, LIST, 0, 0, &log);
  EXPECT_EQ(log, "[vqhub] VORN_LANGUAGE: language 3 -> 7\n");
  // The reset makes the next load read the variable again; until then the 7 read first stays in
  // force.
  villagehub_reset();
  setenv("VORN_LANGUAGE", "", 1);
  call(va::list_load, LIST, 0, 0, &log);
  EXPECT_EQ(log, "") << "empty: not set";
  // After the steps above the language is 7, so an empty log alone would prove little. From 3, the
  // language the load sees shows that it was left alone.
  game_wr8(FGE_SLOT_OBJECT + va::area_language, 3);
  call(va::list_load, LIST, 0, 0, &log);
  EXPECT_EQ(fge.vq_load_language, 3u);
}

// ---- Reloads that take long ----

TEST_F(VillageHub, AListStillLoadingAfterFiveSecondsIsFinishedByALaterUpdate) {
  fge.vq_list_ms = 30;
  std::string log = update(1u << 6);
  EXPECT_NE(log.find("Village quests, 0 listed (loaded in 30 ms)\n"), std::string::npos) << log;
  fge.vq_list_ms = 8000;
  fge.vq_ui_shows = 1;
  // L is let go so that the next press counts. That press goes back to the hub list, now with a
  // load of 8000 ms against a wait of 5000.
  update(0);
  log = update(1u << 6);
  EXPECT_NE(log.find("[vqhub] quest counter: Hub quests, 0 listed (loaded in 5000 ms), still loading\n"),
            std::string::npos) << log;
  // One rebuild for each switch: the second is made even though the list hasn't finished loading.
  EXPECT_EQ(rec(R_REBUILD_CALLS), 2u);
  log = update(0);
  EXPECT_EQ(log, "") << "not loaded yet";
  EXPECT_EQ(rec(R_REBUILD_CALLS), 2u);
  // 5000 ms of waiting and these 3000 make up the 8000 the load takes, so the next update finds it
  // finished.
  enh_sleep_ns(3000000000ull);
  list_of({20001, 20002});
  log = update(0);
  EXPECT_EQ(log, "[vqhub] quest counter: the list finished loading, 2 listed\n");
  // The list was last rebuilt before its entries were there, so it has to be built a third time to
  // show them.
  EXPECT_EQ(rec(R_REBUILD_CALLS), 3u);
  EXPECT_EQ(update(0), "") << "once";
}

TEST_F(VillageHub, AGameReloadWhileTheVillageListIsSelectedIsRedoneByTheHook) {
  update(1u << 6);
  fge.vq_ui_shows = 1;
  uint32_t loads = fge.vq_load_runs;
  call(va::list_load, LIST);  // the game's own reload: the village list wants a reload of ours
  game_wr8(UI + va::ui_state, 1);
  std::string log = update(1u << 6);  // held: no switch
  EXPECT_TRUE(villagehub_village_selected());
  // One run is the game's own call above, the other the reload that the update makes in its place.
  EXPECT_EQ(fge.vq_load_runs, loads + 2);
  EXPECT_NE(log.find("[vqhub] quest counter: Village quests"), std::string::npos) << log;
  EXPECT_EQ(update(1u << 6), "") << "our own reload leaves nothing stale";
}

// ---- Area-type wrappers ----

TEST_F(VillageHub, TheCategoryAndRowFunctionsSeeAVillageWhileItsListIsSelected) {
  // The order matters: vq_area_seen[i] is the area type seen by the function at index i.
  const uint32_t fns[] = {va::category_build, va::category_fill, va::category_get, va::ui_rows, va::ui_update, va::ui_draw};
  auto run_all = [&](uint8_t state) {
    game_wr8(UI + va::ui_state, state);
    for (uint32_t f : fns) {
      // With no button held, the update among these functions can't switch the list in the middle
      // of a round.
      input_set(0, 0, 0, 0, 0);
      call(f, UI);
    }
  };
  run_all(1);
  // With the hub list selected, the functions see the real type, 0.
  for (int i = 0; i < 6; i++) EXPECT_EQ(fge.vq_area_seen[i], 0u) << i;
  update(0), update(1u << 6);
  fge.vq_ui_shows = 0;
  run_all(0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(fge.vq_area_seen[i], 1u) << i;
  EXPECT_EQ(game_rd8(FGE_SLOT_OBJECT + va::area_type), 0u);
  run_all(3);
  // The other functions don't look at the state: index 0 still sees a village, as checked below.
  EXPECT_EQ(fge.vq_area_seen[4], 0u) << "the update above state 2: as it is";
  EXPECT_EQ(fge.vq_area_seen[5], 0u) << "the draw above state 2: as it is";
  EXPECT_EQ(fge.vq_area_seen[0], 1u);
  hub(7);
  run_all(0);
  EXPECT_EQ(fge.vq_area_seen[2], 1u);
  // The pub's 7 comes back, not a fixed 0: the type is put back as it was found.
  EXPECT_EQ(game_rd8(FGE_SLOT_OBJECT + va::area_type), 7u);
}

// ---- Prompt ----

TEST_F(VillageHub, ThePromptStaysWhileAskedAndGoesTwoHundredMillisecondsAfter) {
  fge.vq_ui_shows = 1;
  // Another text in slot 0.
  game_wr32(BAR + va::bar_slots, 3), game_wr32(BAR + va::bar_slots + 4, 0x8123400);
  update(0);
  // Slot 0 is taken, so the prompt goes into the first free one, slot 1, under its own id 5.
  EXPECT_EQ(slot_id(1), 5u);
  EXPECT_EQ(text_at(slot_text(1)), "Village Quests") << "the label of the list L or R switches to";
  EXPECT_EQ(slot_id(0), 3u);
  EXPECT_EQ(rec(R_ADD_CALLS), 1u);
  // Ten rounds of 100 ms last a second, five times the 200 ms limit. The prompt stays because each
  // update asks for it again and starts the time anew.
  for (int i = 0; i < 10; i++) {
    enh_sleep_ns(100000000ull);
    update(0);
    tick();
  }
  EXPECT_EQ(rec(R_ADD_CALLS), 1u) << "shown once, kept";
  EXPECT_EQ(slot_id(1), 5u);
  // Switched: the other label replaces it.
  update(1u << 6);
  EXPECT_EQ(text_at(slot_text(1)), "Hub Quests");
  // No longer asked: gone after 200 ms, and the bar refreshed.
  enh_sleep_ns(200000000ull);
  tick();
  EXPECT_EQ(slot_id(1), 5u) << "200 ms is not more than 200 ms";
  // One more millisecond makes 201, the first whole millisecond past the limit.
  enh_sleep_ns(1000000ull);
  tick();
  EXPECT_EQ(slot_id(1), 0xFFFFFFFFu);
  EXPECT_EQ(slot_text(1), 0u);
  EXPECT_EQ(slot_id(0), 3u) << "another text stays";
  EXPECT_EQ(rec(R_REFRESH_R0), BAR);
  // r1 and r2 are the two words SetUp stored in the bar, read from it and handed back to its
  // refresh.
  EXPECT_EQ(rec(R_REFRESH_R1), 0x4C4Cu);
  EXPECT_EQ(rec(R_REFRESH_R2), 0x5050u);
  EXPECT_EQ(rec(R_REFRESH_R3), 1u);
  uint32_t bars = rec(R_BAR_CALLS);
  tick();
  EXPECT_EQ(rec(R_BAR_CALLS), bars) << "hidden: nothing more to do";
}

TEST_F(VillageHub, ThePromptNeverTakesASlotHoldingAnotherText) {
  // Slot 0 holds id 0 here, which has to count as taken just like the rest.
  for (uint32_t j = 0; j < 4; j++) game_wr32(BAR + va::bar_slots + 8 * j, j), game_wr32(BAR + va::bar_slots + 8 * j + 4, 0x8123400 + j);
  update(0);
  EXPECT_EQ(rec(R_ADD_CALLS), 0u);
  for (uint32_t j = 0; j < 4; j++) EXPECT_EQ(slot_id(j), j);
  // No bar: no prompt, no fault.
  game_wr32(REC + 4 * R_BAR, 0);
  update(0);
  EXPECT_EQ(rec(R_ADD_CALLS), 0u);
  // Setting off: not asked for.
  game_wr32(REC + 4 * R_BAR, BAR);
  // Byte 16 is slot 2. With a free slot and a bar in place again, only the setting can keep the
  // prompt away.
  game_wr32(BAR + va::bar_slots + 16, 0xFFFFFFFFu);
  setting(false);
  update(0);
  EXPECT_EQ(rec(R_ADD_CALLS), 0u);
}

TEST_F(VillageHub, TheBarRefreshRunsTheHookOnIt) {
  // The handler below captures nothing, so it can only count in a static. It is zeroed by hand
  // because it would keep its value if the test were repeated.
  static uint32_t runs;
  runs = 0;
  // The hook already there, if one is, is kept and put back at the end, as hooks outlast the test.
  uint32_t kept = fnhook_get(va::help_refresh);
  fnhook_set(va::help_refresh, hle_register("test:guide_show", [](guest_cpu *ctx) {
               runs++;
               fnhook_call_original(ctx, va::help_refresh);
             }));
  update(0);
  ASSERT_EQ(rec(R_ADD_CALLS), 1u);
  enh_sleep_ns(300000000ull);
  tick();
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(rec(R_REFRESH_CALLS), 1u) << "and the game's own function after it";
  fnhook_set(va::help_refresh, kept);
}

// ---- Held monsters ----

enum : uint32_t { QUEST_OBJECT = 0x8204000 + 0x2000 * 30, ONLINE = 0x8204000 + 0x2000 * 33 };

// Sets up a session in which the held monsters are due for release: quest 105000 in state 2,
// online, one slot held and a hunter in a cutscene's area. The tests then take single conditions
// away.
class VillageHubRelease : public VillageHub {
 protected:
  void SetUp() override {
    VillageHub::SetUp();
    game_wr8(QUEST_OBJECT + va::quest_state, 2);
    game_wr32(QUEST_OBJECT + va::quest_id, 105000);
    // 60 bytes are five slots of 12. Slot 2 counts as held with 4 in its first byte while its
    // second byte and the word at +8 are 0; two rows further down break just those.
    memset(g_guest_base + QUEST_OBJECT + va::spawn_slots, 0, 60);
    game_wr8(QUEST_OBJECT + va::spawn_slots + 12 * 2, 4);  // slot 2 held for its cutscene
    // Only the last of the four fits: the first belongs to quest 105001, the second isn't active,
    // the third plays in area 5 where no hunter is, and the fourth in area 6, where hunter 2
    // stands.
    cutscene(0, 1, 11, 3, 105001);
    cutscene(1, 0, 12, 3, 105000);  // not active
    cutscene(2, 1, 13, 5, 105000);
    cutscene(3, 1, 14, 6, 105000);
    fakegame_set_hunters(3, 0);
    // The list's pointers start at 0x1C, four bytes each. The gap at slot 1 means that the search
    // has to pass over an empty entry to reach hunter 2.
    game_wr32(FGE_HUNTER_LIST + 0x1C + 4, 0);  // slot 1 empty
    game_wr8(fakegame_hunter_at(0) + va::hunter_area, 1);
    game_wr8(fakegame_hunter_at(2) + va::hunter_area, 6);
    game_wr32(va::online_word, ONLINE);
    game_wr8(ONLINE + va::online_flag, 1);
  }
  static void cutscene(uint32_t i, uint8_t active, uint8_t event, uint8_t area, uint32_t quest) {
    uint32_t e = va::cutscenes + va::cutscene_size * i;
    game_wr8(e + va::cs_active, active), game_wr8(e + va::cs_event, event), game_wr8(e + va::cs_area, area);
    game_wr32(e + va::cs_quest, quest);
  }
  std::string spawn() {
    std::string log;
    call(va::spawn_update, QUEST_OBJECT, 0, 0, &log);
    return log;
  }
};

TEST_F(VillageHubRelease, OnlineTheFirstCutsceneWithAHunterInItsAreaReleasesOncePerQuest) {
  EXPECT_EQ(spawn(), "[vqhub] Village quest 0105000 in a session: no demo online (event014, area 6); hunter 2 is there, "
                     "releasing the monsters it would have\n");
  EXPECT_EQ(rec(R_HOLD_CALLS), 1u);
  EXPECT_EQ(rec(R_HOLD_R0), QUEST_OBJECT);
  EXPECT_EQ(rec(R_HOLD_R1), 1u);
  // r2 and r3 ORed together, so both were 0.
  EXPECT_EQ(rec(R_HOLD_REST), 0u);
  EXPECT_EQ(fge.vq_spawn_runs, 1u);
  EXPECT_EQ(spawn(), "");
  EXPECT_EQ(rec(R_HOLD_CALLS), 1u) << "once per quest";
  // The quest ends (state not 2) and the next one starts afresh.
  game_wr8(QUEST_OBJECT + va::quest_state, 3);
  spawn();
  EXPECT_EQ(rec(R_HOLD_CALLS), 2u) << "a state other than 2 starts afresh";
  // Two updates in state 2 and one in state 3: the game's own update runs each time, released or
  // not.
  EXPECT_EQ(fge.vq_spawn_runs, 3u);
}

TEST_F(VillageHubRelease, NothingIsReleasedWithoutItsConditions) {
  const struct {
    const char *what;
    std::function<void()> setup;
  } rows[] = {
      {"offline", [] { game_wr8(ONLINE + va::online_flag, 0); }},
      {"no online object", [] { game_wr32(va::online_word, 0); }},
      {"a hub quest", [] { game_wr32(QUEST_OBJECT + va::quest_id, 20777); }},
      {"not taken in the hub", [] { hub(1); }},
      {"no slot held", [] { game_wr32(QUEST_OBJECT + va::spawn_slots + 24 + 8, 1); }},
      {"a held slot's byte 1", [] { game_wr8(QUEST_OBJECT + va::spawn_slots + 24 + 1, 1); }},
      {"no hunter in the areas", [] { game_wr8(fakegame_hunter_at(2) + va::hunter_area, 9); }},
      {"the hunter there gone", [] { game_wr32(FGE_HUNTER_LIST + 0x1C + 8, 0); }},
      {"no hunter list", [] { game_wr32(va::hunter_list_word, 0); }},
  };
  for (const auto &r : rows) {
    // Brings back the full release set-up, so that each row takes away its one condition only.
    SetUp();
    r.setup();
    EXPECT_EQ(spawn(), "") << r.what;
    EXPECT_EQ(rec(R_HOLD_CALLS), 0u) << r.what;
    EXPECT_EQ(fge.vq_spawn_runs, 1u) << r.what << ": the game's update runs";
  }
  EXPECT_EQ(call(va::spawn_update, 0), 0u);
  // No SetUp since the last row, so its one run and this one add up to 2: the game's update runs
  // even without a quest object.
  EXPECT_EQ(fge.vq_spawn_runs, 2u);
}

TEST_F(VillageHubRelease, TheDemoTestReleasesOfflineAndForAnyQuest) {
  setenv("VORN_VQ_DEMO_TEST", "1", 1);
  // The variable was set after SetUp's reset, so another one is needed for it to take effect.
  villagehub_reset();
  game_wr8(ONLINE + va::online_flag, 0);
  game_wr32(QUEST_OBJECT + va::quest_id, 20777);
  // Quest 20777 needs a cutscene of its own, since the fixture's belong to other quests. It plays
  // in area 1, where hunter 0 stands.
  cutscene(5, 1, 7, 1, 20777);
  EXPECT_NE(spawn().find("quest 0020777 in a session: no demo online (event007, area 1); hunter 0 is there"), std::string::npos);
  EXPECT_EQ(rec(R_HOLD_CALLS), 1u);
}

// ---- Maps ----

enum : uint32_t { BOX = 0x8204000 + 0x2000 * 31, BOX_QUEST = 0x8204000 + 0x2000 * 32 };

TEST_F(VillageHub, TheSupplyBoxOfAVillageQuestFromTheHubGetsUpToThreeMaps) {
  auto box = [](uint32_t quest, uint32_t empty) {
    memset(g_guest_base + BOX, 0, 0x100);
    game_wr32(BOX + va::box_quest, BOX_QUEST);
    game_wr32(BOX_QUEST + va::box_quest_id, quest);
    // The slots are filled from the front with ids from 100 to at most 139, so the free ones are
    // at the end and none of the fillers can pass for a map.
    for (uint32_t i = 0; i < 40 - empty; i++) game_wr16(BOX + 12 + 4 * i, (uint16_t)(100 + i)), game_wr16(BOX + 14 + 4 * i, 2);
  };
  auto maps = [] {
    uint32_t n = 0;
    for (uint32_t i = 0; i < 40; i++) n += game_rd16(BOX + 12 + 4 * i) == 1715;
    return n;
  };
  // A village quest from the hub gets as many maps as there are free slots, up to 3: 2 free give
  // 2, 40 give 3. A hub quest, a quest outside the hub and id 0 get none, though there is room.
  const struct {
    uint32_t quest, empty, want;
    bool hub;
  } rows[] = {{105000, 2, 2, true}, {105000, 0, 0, true}, {3000, 40, 3, true}, {20777, 5, 0, true}, {105000, 5, 0, false}, {0, 5, 0, true}};
  for (const auto &r : rows) {
    hub(r.hub ? 0 : 1);
    box(r.quest, r.empty);
    std::string log;
    call(va::supply_fill, BOX, 0, 0, &log);
    EXPECT_EQ(maps(), r.want) << r.quest << " " << r.empty;
    if (r.want)
      EXPECT_EQ(log, "[vqhub] Village quest " + std::string(r.quest == 3000 ? "0003000" : "0105000") + " from the Hub: " +
                         std::to_string(r.want) + " Map(s) added to the supply box\n");
    else
      EXPECT_EQ(log, "");
  }
  // From slot 39 down, one each, available at once.
  hub(0);
  box(105000, 40);
  game_wr32(BOX + 12 + 4 * 38, 0x00010099);  // slot 38 taken
  call(va::supply_fill, BOX);
  // The upper half is the count, 1, and the lower half the id, 0x6B3, which is 1715.
  EXPECT_EQ(game_rd32(BOX + 12 + 4 * 39), 0x000106B3u);
  EXPECT_EQ(game_rd32(BOX + 12 + 4 * 37), 0x000106B3u);
  EXPECT_EQ(game_rd32(BOX + 12 + 4 * 36), 0x000106B3u);
  // The taken slot 38 was passed over, not counted, so the three maps end at slot 36.
  EXPECT_EQ(game_rd16(BOX + 12 + 4 * 35), 0u);
  EXPECT_EQ(game_rd32(BOX + 0xC0), 0u);
  // The second word covers slots 32 to 39: 39 is bit 7 (0x80), 37 bit 5 (0x20) and 36 bit 4
  // (0x10), together 0xB0. Bit 6 stays clear because slot 38 got no map.
  EXPECT_EQ(game_rd32(BOX + 0xC4), 0xB0u) << "bits 4, 5 and 7 of the second word";
}

TEST_F(VillageHub, TheSupplyBoxTraceListsItsSlotsWithin640Bytes) {
  setenv("VORN_VQ_TRACE", "1", 1);
  villagehub_reset();
  // Outside the hub no maps are added, so the trace shows just what is written here.
  hub(1);
  memset(g_guest_base + BOX, 0, 0x100);
  game_wr32(BOX + va::box_quest, BOX_QUEST);
  game_wr32(BOX_QUEST + va::box_quest_id, 20777);
  game_wr32(BOX + 12, 0x0003ABCD), game_wr32(BOX + 12 + 4 * 33, 0x00010010);
  // Bit 0 makes slot 0 available now. The bit for slot 33 is in the next word and stays 0, hence
  // its "(later)".
  game_wr32(BOX + 0xC0, 1);
  std::string log;
  call(va::supply_fill, BOX, 0, 0, &log);
  EXPECT_EQ(log, "[vqhub] quest 0020777 supply box: 0:abcd x3 33:10 x1(later)\n");
  // The largest values give the longest entries. The 30 with two-digit slot numbers take 22
  // characters each, 660 in all, so the line has to be cut.
  for (uint32_t i = 0; i < 40; i++) game_wr32(BOX + 12 + 4 * i, 0xFFFFFFFFu);
  call(va::supply_fill, BOX, 0, 0, &log);
  std::string head = "[vqhub] quest 0020777 supply box:", one = " 10:ffff x65535(later)";
  ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
  EXPECT_LT(log.size() - head.size() - 1, 640u) << log;
  // If more than one entry's length were left over, another whole entry would still have fitted.
  EXPECT_GT(log.size() - head.size() - 1, 640u - one.size()) << "whole entries up to the limit";
  EXPECT_EQ(log.back(), '\n');
}

// ---- Test switches: their hooks, one child process each ----

TEST_F(VillageHub, TheAcceptAndAnySwitchesHookTheirFunctions) {
  // The switches add hooks, which would stay for the rest of the suite. In a child they vanish
  // with it, and the exit code names the step that failed.
  child_result r = run_child([&] {
    setenv("VORN_VQ_ACCEPT", "105000", 1);
    setenv("VORN_VQ_ANY", "1", 1);
    fnhook_set(va::counter_accept, 0);
    fnhook_set(va::quest_unlocked, 0);
    villagehub_init();
    // 42 is a village quest id, so the accept at the hub is turned into 105000.
    call(va::counter_accept, 0, 42);
    if (fge.vq_accept_r1 != 105000) return 10;
    hub(1);
    call(va::counter_accept, 0, 42);
    if (fge.vq_accept_r1 != 42) return 11;
    hub(7);
    // 10000 is in no village group, so it goes through unchanged even in the pub.
    call(va::counter_accept, 0, 10000);
    if (fge.vq_accept_r1 != 10000) return 12;
    // Every village quest counts as unlocked: the lookup of a locked one loads it, through the hook.
    hub(0);
    uint32_t entry = call(va::list_lookup, LIST, 105000);
    // The game's own unlock check still ran once, and its answer of locked was overridden.
    if (entry != HANDLES || rec(R_UNLOCK_CALLS) != 1) return 13;
    // Only the low byte is the answer: 20777 isn't a village quest and stays locked, while 30000
    // counts as unlocked.
    if ((fakegame_call(&cpu, va::quest_unlocked, 20777, 255) & 0xFF) != 0) return 14;
    if ((fakegame_call(&cpu, va::quest_unlocked, 30000, 255) & 0xFF) != 1) return 15;
    log_printf("accept r1 %u\n", fge.vq_accept_r1);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << "\n" << r.output;
  EXPECT_TRUE(r.has_line("[vqhub] VORN_VQ_ACCEPT: a Village quest accepted at the Hub / Pub is quest 0105000")) << r.output;
  EXPECT_TRUE(r.has_line("[vqhub] VORN_VQ_ANY: every Village quest counts as unlocked")) << r.output;
  // Without them the two functions are not hooked.
  EXPECT_EQ(fnhook_get(va::counter_accept), 0u);
  EXPECT_EQ(fnhook_get(va::quest_unlocked), 0u);
  // The ordinary hooks are still in place, so the two zeros above aren't just the sign of a
  // missing set-up.
  EXPECT_NE(fnhook_get(va::ui_draw), 0u);
}

TEST_F(VillageHub, TheInitialiserAllocatesItsLabelsAndLogsTheAcceptLine) {
  child_result r = run_child([&] {
    setenv("VORN_VQ_ACCEPT", "17", 1);
    villagehub_init();
    // 9999 is the last id of the first village group, so the replacement by 17 applies to it.
    fakegame_call(&cpu, va::counter_accept, 0, 9999);
    return fge.vq_accept_r1 == 17 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << "\n" << r.output;
  // Position 0 means that the line is the first thing the child puts out, with the id padded to
  // seven digits.
  EXPECT_EQ(r.output.find("[vqhub] VORN_VQ_ACCEPT: a Village quest accepted at the Hub / Pub is quest 0000017\n"), 0u) << r.output;
  EXPECT_EQ(r.output.find("VORN_VQ_ANY"), std::string::npos) << r.output;
}

}  // namespace
