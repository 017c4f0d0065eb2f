// Monster HP scaling through the fake game: its difficulty-row lookup at the game's address under the
// row hook, the per-frame step with a fake link and the fake clock, and the receiver of the hub host's
// settings fed messages the step's own encoder wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fakegame_enh_fixture.h"
#include "game/enhance_input.h"
#include "game/hpscale.h"
#include "game/hpscale_addrs.h"
#include "game/net_calls.h"
#include "shell/config.h"

namespace {
namespace hp = hpscale_addr;

// The link as a test sets it, and what the step sent.
bool s_up, s_hosting;
// One entry per message, copied out because the sender's buffer need not outlive the call.
std::vector<std::vector<uint8_t>> s_sent;
// The three functions answer whether the link is up, whether this side hosts, and take a message
// to send. Tests steer the step through s_up and s_hosting.
const hpscale_link k_link = {[] { return s_up; }, [] { return s_hosting; },
                             [](const void *m, int n) { s_sent.emplace_back((const uint8_t *)m, (const uint8_t *)m + n); }};

// Builds settings with recognisable quest entries: entry 3 has id 21003, and its factor for three
// hunters is 0.5 + 0.75 + 2 = 3.25. Clearing the block first gives the unused entries a known
// content.
std::unique_ptr<hp_settings> block(float p1, float p2, float p3, float p4, float village, uint32_t entries = 0) {
  auto s = std::make_unique<hp_settings>();
  memset(s.get(), 0, sizeof *s);
  s->players[0] = p1, s->players[1] = p2, s->players[2] = p3, s->players[3] = p4;
  s->HubHP = village;
  s->count = entries;
  for (uint32_t e = 0; e < entries; e++) {
    s->quests[e].id = 21000 + e;
    for (int i = 0; i < 4; i++) s->quests[e].factor[i] = 0.5f + 0.25f * (float)(e % 30) + (float)i;
  }
  return s;
}
// Stores a complete default configuration with just the HP settings replaced, the way a loaded one
// would arrive, so the code under test reads its own settings by its normal route.
void own_settings(const hp_settings &s) {
  auto c = std::make_unique<Config>(config_defaults());
  c->hp = s;
  config_store_loaded(c.get());
}
// The buffer starts at the largest size because the encoder returns the length after writing; the
// vector is then cut to it.
std::vector<uint8_t> message(const hp_settings &s) {
  std::vector<uint8_t> m(HPSCALE_MSG_MAX);
  m.resize(hpscale_encode(&s, m.data()));
  return m;
}
// Returns what the receiver logged. An empty string alone does not prove a drop, as a repeated
// message or a change to a quest entry is also taken in silence; the tests use lookup() to tell
// these apart.
std::string received(const std::vector<uint8_t> &m) {
  return fakegame_logged([&] { hpscale_aux_received(m.data(), (uint32_t)m.size()); });
}
void put_f32(std::vector<uint8_t> &m, size_t at, float f) { memcpy(m.data() + at, &f, 4); }
// Compares the floats bit for bit, and the quest entries just up to the count, since what lies
// beyond it is not part of the settings.
bool same_block(const hp_settings &a, const hp_settings &b) {
  if (memcmp(a.players, b.players, sizeof a.players) || a.count != b.count || memcmp(&a.HubHP, &b.HubHP, 4)) return false;
  return !memcmp(a.quests, b.quests, sizeof(hp_quest) * a.count);
}

// Each test starts offline, with own hunter factors of 1, rows of HP 2.0 and part 3.0, and quest
// 20777 with two hunters. In that state a lookup returns the game's row itself, so a different
// address means that scaling took place.
class HpScale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    unsetenv("VORN_LOG_HPSCALE");
    hpscale_init();
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    hpscale_use_link(&k_link);
    s_up = s_hosting = false;
    s_sent.clear();
    hpscale_reset();
    enh_clock_fake(true, 100000000000ull);
    own_settings(*block(1, 1, 1, 1, 1.5f));
    fakegame_set_difficulty(8, 2.0f, 3.0f);
    fakegame_set_area(0);
    fakegame_set_quest(20777, 2);
    // The step has to run once so that it has seen the town before a test looks anything up.
    tick();
  }
  void TearDown() override {
    hpscale_use_link(nullptr);
    enh_clock_fake(false);
    hpscale_reset();
  }
  std::string tick() { return fakegame_logged([] { hpscale_tick(); }); }
  // A lookup of row `index` of the given kind for a monster (0: none): the row the hook answered.
  uint32_t lookup(uint32_t kind, uint32_t index = 3, uint32_t monster = 0, std::string *log = nullptr) {
    // Sets the row the fake game will find, then calls the lookup at the game's address, so the
    // hook sees the game's answer and may return a copy instead.
    fge.row_index = index;
    uint32_t row = 0;
    std::string out = fakegame_logged([&] { row = fakegame_call(&cpu, hp::row_lookup, monster, kind); });
    if (log) *log = out;
    return row;
  }
  static uint32_t game_row(uint32_t index) { return FGE_ROWS + hp::row_size * index; }
  // A copied row: everything as the game's row but the field at `offset`.
  static void expect_copy_of(uint32_t copy, uint32_t index, uint32_t offset, float value) {
    // The address must differ from the game's row, as scaling in place would multiply the shared
    // table again at the next lookup. The other words are compared as raw bits, so one stray write
    // in the copy is caught.
    ASSERT_NE(copy, game_row(index));
    for (uint32_t b = 0; b < hp::row_size; b += 4) {
      if (b == offset) continue;
      EXPECT_EQ(game_rd32(copy + b), game_rd32(game_row(index) + b)) << b;
    }
    EXPECT_EQ(game_rdf(copy + offset), value);
  }
};

// ---- The message ----

TEST_F(HpScale, AMessageTheHostSendsDecodesToItsSettings) {
  // The counts cover no entries, one, and the most a message may carry. Their lengths are 24, 44
  // and 5144 bytes.
  for (uint32_t n : {0u, 1u, 256u}) {
    SetUp();
    auto own = block(0.74f, 1.0f, 1.26f, 1.48f, 2.5f, n);
    own_settings(*own);
    s_up = s_hosting = true;
    tick();
    // A host sends on its first step, without waiting for the two-second interval.
    ASSERT_EQ(s_sent.size(), 1u) << n;
    ASSERT_EQ(s_sent[0].size(), 24 + 20 * n);
    EXPECT_EQ(s_sent[0][0], 0xE6);
    auto back = block(0, 0, 0, 0, 0);
    ASSERT_TRUE(hpscale_decode(s_sent[0].data(), (uint32_t)s_sent[0].size(), back.get()));
    EXPECT_TRUE(same_block(*own, *back)) << n;
    // A station receiving it holds the same values.
    s_hosting = false;
    std::string log = received(s_sent[0]);
    char want[200];
    snprintf(want, sizeof want, "[hpscale] the hub host's [Monster HP] settings apply: x0.74 / 1.00 / 1.26 / 1.48 for 1-4 "
             "hunters, %u quest(s) set apart, Village quests x2.50 first\n", n);
    EXPECT_EQ(log, want);
  }
}

TEST_F(HpScale, TheReceiverDropsBadMessagesAndClampsValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // For two entries the hunter factors start at byte 4, the entries at 20 with an id and four
  // factors each, and the village factor takes the last four bytes, from 60.
  auto good = message(*block(1, 2, 3, 4, 2, 2));  // 64 bytes
  ASSERT_EQ(good.size(), 64u);
  struct row {
    const char *name;
    std::vector<uint8_t> m;
    bool taken;
  };
  std::vector<row> rows;
  rows.push_back({"length 19", std::vector<uint8_t>(good.begin(), good.begin() + 19), false});
  auto kind = good;
  kind[0] = 0xE7;
  rows.push_back({"another kind", kind, false});
  auto many = message(*block(1, 1, 1, 1, 1, 256));
  // Bytes 2 and 3 hold the count, here 1 + 256 = 257. The message is then lengthened to fit, so
  // that the count alone is the reason for the drop.
  many[2] = 1, many[3] = 1;  // n = 257
  many.resize(24 + 20 * 257);
  rows.push_back({"n 257", many, false});
  rows.push_back({"n 2, length 63", std::vector<uint8_t>(good.begin(), good.end() - 1), false});
  rows.push_back({"n 2, length 64", good, true});
  auto longer = good;
  // A surplus byte at the end is tolerated, whereas one byte too few drops the message.
  longer.push_back(0);
  rows.push_back({"n 2, length 65", longer, true});
  for (size_t at : {4, 8, 20 + 4, 20 + 20 + 16, 60})  // a hunter factor, an entry's factors, the village factor
    for (float bad : {nan, inf, -inf}) {
      auto m = good;
      put_f32(m, at, bad);
      rows.push_back({"not finite", m, false});
    }
  for (const row &r : rows) {
    SetUp();
    std::string log = received(r.m);
    // Two signs must agree. A taken message logs a line, and with two hunters its factor 2 makes
    // the lookup return a copy; a dropped one leaves the game's row.
    EXPECT_EQ(!log.empty(), r.taken) << r.name << ": " << log;
    EXPECT_EQ(lookup(0, 3, 0, &log) != game_row(3), r.taken) << r.name << log;
  }
  // Clamps: hunter factors to 0.5-10, entries too, the village factor to 1-10.
  SetUp();
  auto odd = block(0.2f, 12.0f, 1.0f, 1.0f, 0.7f, 1);
  // Quest 21000 with one hunter uses this factor. It is raised from 0.1 to 0.5, so the row's HP of
  // 2.0 becomes 1.0.
  odd->quests[0].factor[0] = 0.1f;
  EXPECT_EQ(received(message(*odd)),
            "[hpscale] the hub host's [Monster HP] settings apply: x0.50 / 10.00 / 1.00 / 1.00 for 1-4 hunters, 1 "
            "quest(s) set apart, Village quests x1.00 first\n");
  fakegame_set_quest(21000, 1);
  std::string log;
  uint32_t copy = lookup(0, 3, 0, &log);
  expect_copy_of(copy, 3, hp::row_hp, 2.0f * 0.5f);
  // While hosting every message is ignored.
  SetUp();
  s_hosting = true;
  EXPECT_EQ(received(good), "");
  // Hosting ends before the lookup, which shows that the message was really discarded and not just
  // held back while hosting.
  s_hosting = false;
  EXPECT_EQ(lookup(0), game_row(3));
}

TEST_F(HpScale, TheReceiverLogsOnlyWhatChanges) {
  auto s = block(1, 2, 3, 4, 2, 2);
  EXPECT_NE(received(message(*s)), "");
  EXPECT_EQ(received(message(*s)), "") << "identical";
  s->HubHP = 3;
  EXPECT_NE(received(message(*s)), "") << "the village factor changed";
  // A changed quest entry writes no line but must still take effect: quest 21001 with three
  // hunters then gives 2.0 x 9 = 18.
  s->quests[1].factor[2] = 9;
  EXPECT_EQ(received(message(*s)), "") << "only an entry changed: taken silently";
  fakegame_set_quest(21001, 3);
  std::string log;
  expect_copy_of(lookup(0, 3, 0, &log), 3, hp::row_hp, 2.0f * 9.0f);
  EXPECT_NE(log.find(" (the hub host's setting) = x18.000\n"), std::string::npos) << log;
  s->players[0] = 5;
  EXPECT_NE(received(message(*s)), "") << "a hunter factor changed";
}

// ---- The row hook ----

TEST_F(HpScale, FactorsOfOneAnswerTheGamesRowAndTheQuestsFirstLookupLogs) {
  // With a factor of 1 no copy is made, but the quest's first HP lookup is still logged, with the
  // monster's number read from the object built here.
  uint32_t monster = fakegame_monster(0, 1.0f, 42);
  std::string log;
  EXPECT_EQ(lookup(0, 3, monster, &log), game_row(3));
  EXPECT_EQ(log, "[hpscale] quest 20777, 2 hunter(s): monster 42, HP x2.00 (row 3) x 1.00 = x2.000\n");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(lookup(0, 3, monster, &log), game_row(3));
    EXPECT_EQ(log, "") << "the quest's further lookups are counted";
  }
  EXPECT_EQ(lookup(2, 3, monster, &log), game_row(3));
  EXPECT_EQ(log, "") << "kind 2 logs nothing";
  // A new quest id ends the count of the previous one. The three repeats in the loop are reported,
  // and the kind-2 lookup is not among them.
  fakegame_set_quest(20888, 2);
  // With no monster object the number is logged as 65535.
  lookup(0, 1, 0, &log);
  EXPECT_EQ(log, "[hpscale] quest 20777: 3 more HP lookup(s) not logged\n"
                 "[hpscale] quest 20888, 2 hunter(s): monster 65535, HP x2.00 (row 1) x 1.00 = x2.000\n");
  // Quest 20888 had a single lookup and that one was logged, so no line about further ones may
  // appear.
  fakegame_set_quest(20999, 2);
  lookup(0, 1, 0, &log);
  EXPECT_EQ(log, "[hpscale] quest 20999, 2 hunter(s): monster 65535, HP x2.00 (row 1) x 1.00 = x2.000\n") << "no count of 0";
}

TEST_F(HpScale, OtherFactorsAnswerACopyWithOneFieldScaled) {
  own_settings(*block(1.0f, 1.5f, 2.0f, 8.0f, 1.5f));
  // Two hunters select the second factor, 1.5: kind 0 scales the HP field to 3.0 and kind 2 the
  // part field to 4.5, each leaving the other field alone.
  expect_copy_of(lookup(0, 3), 3, hp::row_hp, 2.0f * 1.5f);
  expect_copy_of(lookup(2, 3), 3, hp::row_part, 3.0f * 1.5f);
  fakegame_set_quest(20777, 4);
  tick();  // a new frame: the part factor is computed again
  expect_copy_of(lookup(2, 5), 5, hp::row_part, 16.0f);  // 3 x 8 is limited to 16
  expect_copy_of(lookup(0, 5), 5, hp::row_hp, 16.0f);   // 2 x 8: the HP multiplier has no limit
  // A per-quest entry: the last of two for the quest wins.
  auto s = block(1.0f, 1.5f, 2.0f, 8.0f, 1.5f, 3);
  // Entries 0 and 2 both name the current quest. With four hunters their factors are 3 and 4, and
  // the later one gives 2.0 x 4 = 8.
  s->quests[0].id = s->quests[2].id = 20777;
  s->quests[0].factor[3] = 3.0f, s->quests[2].factor[3] = 4.0f;
  own_settings(*s);
  expect_copy_of(lookup(0, 5), 5, hp::row_hp, 2.0f * 4.0f);
}

TEST_F(HpScale, LookupsTheHookLeavesToTheGame) {
  own_settings(*block(2, 2, 2, 2, 1.5f));
  EXPECT_NE(lookup(0), game_row(3)) << "scaled, so each case below is what stops it";
  // Each row changes one thing that scaling depends on: the lookup kind, the row's place in the
  // table, the quest, or a pointer on the way to either. The factor is 2 throughout, so a missing
  // check would show as a copy.
  const struct {
    const char *name;
    std::function<void()> set;
    uint32_t kind;
  } rows[] = {
      {"kind 1", [] {}, 1},
      {"kind 3", [] {}, 3},
      {"a row past the table", [] { fge.row_answer = FGE_ROWS + 8 * hp::row_size; }, 0},
      {"a row before the table", [] { fge.row_answer = FGE_ROWS - hp::row_size; }, 0},
      {"quest id 0", [] { fakegame_set_quest(0, 2); }, 0},
      {"no quest object", [] { game_wr32(FGE_QUEST_HOLDER + hp::quest_object, 0); }, 0},
      {"an unaligned quest holder", [] { game_wr32(hp::quest_word, FGE_QUEST_HOLDER + 2); }, 0},
      {"a low table holder", [] { game_wr32(hp::table_word, 0x7FFF000); }, 0},
      {"no difficulty table", [] { game_wr32(FGE_MONSTER_LIST + hp::table_object, 0); }, 0},
      {"a table pointer past the heap", [] { game_wr32(FGE_MONSTER_LIST + hp::table_object, 0xF0000000u); }, 0},
  };
  for (const auto &r : rows) {
    SetUp();
    own_settings(*block(2, 2, 2, 2, 1.5f));
    // The answer is fixed beforehand, because some cases damage the table pointers from which it
    // would otherwise be found. The two row cases then replace it with an address just outside the
    // eight rows.
    fge.row_answer = game_row(3);  // what the game answers, whatever the case changes
    r.set();
    EXPECT_EQ(lookup(r.kind), fge.row_answer) << r.name;
  }
}

TEST_F(HpScale, VillageQuestsAreScaledOnlyWhenTakenInTheHub) {
  // The ids fit one pattern: the remainder by 100000 is below 10000 for village quests. 1005000
  // leaves 5000 and counts, while 2010000 leaves 10000 and does not.
  for (uint32_t id : {5000u, 105000u, 1005000u, 9999u, 100000u, 109999u}) EXPECT_TRUE(hpscale_village_quest(id)) << id;
  for (uint32_t id : {2010000u, 10000u, 99999u, 110000u, 50777u}) EXPECT_FALSE(hpscale_village_quest(id)) << id;
  own_settings(*block(1.0f, 1.5f, 1.0f, 1.0f, 2.0f));
  // Towns 0 and 7 count as the hub here; a village quest taken in 1, 4 or 6 keeps the game's
  // values.
  const struct {
    uint8_t town;
    bool scaled;
  } towns[] = {{1, false}, {4, false}, {6, false}, {0, true}, {7, true}};
  for (const auto &t : towns)
    for (uint32_t id : {5000u, 105000u}) {
      SetUp();
      own_settings(*block(1.0f, 1.5f, 1.0f, 1.0f, 2.0f));
      // The step must see the town before the area becomes 0xFF, since from then on it has just
      // the remembered town to go by.
      fakegame_set_area(t.town);
      tick();
      fakegame_set_area(0xFF);  // on the quest: the town stays
      tick();
      fakegame_set_quest(id, 2);
      std::string log;
      uint32_t row = lookup(0, 3, 0, &log);
      EXPECT_EQ(hpscale_village_from_hub(id), t.scaled) << (int)t.town;
      // Even the two-hunter factor of 1.5 is left out here, so a village quest taken in a village
      // gets the game's own row and no log line.
      if (!t.scaled) {
        EXPECT_EQ(row, game_row(3)) << (int)t.town << " " << id;
        EXPECT_EQ(log, "") << "not scaled at all";
        continue;
      }
      // The village factor 2.0 and the two-hunter factor 1.5 multiply to 3.0, which takes HP from
      // 2.0 to 6.0 and, below, the part value from 3.0 to 9.0.
      expect_copy_of(row, 3, hp::row_hp, 2.0f * 2.0f * 1.5f);
      EXPECT_NE(log.find(" x 3.00 (Village quest from the Hub) = x6.000\n"), std::string::npos) << log;
      expect_copy_of(lookup(2, 3), 3, hp::row_part, 3.0f * 3.0f);
    }
  // The last town set was 7, which would allow scaling, so it is the id 0 itself that is refused.
  EXPECT_FALSE(hpscale_village_from_hub(0));
}

TEST_F(HpScale, TheHunterCount) {
  own_settings(*block(1.25f, 1.5f, 1.75f, 2.0f, 1.5f));
  // A quest count of 3 is used as it stands. With 0 or -1 the player slots decide, so two slots
  // give 1.5, and with neither source one hunter is assumed, giving 1.25. A count of 5 never
  // selects a factor beyond the fourth.
  const struct {
    int quest_count;
    uint32_t slots;
    float factor;
  } rows[] = {{3, 0, 1.75f}, {0, 2, 1.5f}, {5, 4, 2.0f}, {-1, 3, 1.75f}, {-1, 0, 1.25f}};
  for (const auto &r : rows) {
    SetUp();
    own_settings(*block(1.25f, 1.5f, 1.75f, 2.0f, 1.5f));
    fakegame_set_quest(20777, r.quest_count);
    fakegame_set_hunters(r.slots, 0);
    // Without slots the player list pointer is cleared as well, so the count also has to cope with
    // a missing list.
    if (!r.slots) game_wr32(hp::player_list_word, 0);
    expect_copy_of(lookup(0), 3, hp::row_hp, 2.0f * r.factor);
  }
}

TEST_F(HpScale, TheSixtyFifthCopyReusesTheFirstSlot) {
  own_settings(*block(1.5f, 1.5f, 1.5f, 1.5f, 1.5f));
  uint32_t first = lookup(0, 0);
  // The first copy and these 63 fill the 64 slots, and none of them may reuse the first while
  // others are free. The remainder keeps the index within the eight rows.
  for (uint32_t i = 1; i < 64; i++) EXPECT_NE(lookup(0, i % 8), first) << i;
  // A returned copy is valid until 64 more have been made. The next one takes the same address and
  // now holds row 2, with HP 2.0 x 1.5 = 3.0.
  EXPECT_EQ(lookup(0, 2), first);
  expect_copy_of(first, 2, hp::row_hp, 3.0f);
}

// ---- The link ----

TEST_F(HpScale, AStationUsesTheHostsSettingsUntilItsLinkGoesDown) {
  // The step has to see the link up once, as it is the change from up to down that drops the
  // host's settings.
  s_up = true;
  tick();
  received(message(*block(3, 3, 3, 3, 2)));
  std::string log;
  expect_copy_of(lookup(0, 3, 0, &log), 3, hp::row_hp, 6.0f);
  EXPECT_NE(log.find("(the hub host's setting)"), std::string::npos);
  EXPECT_EQ(tick(), "") << "still up";
  s_up = false;
  // The line appears on the first step after the loss and not on the next, and from then on the
  // station's own factors of 1 apply.
  EXPECT_EQ(tick(), "[hpscale] left the hub: own [Monster HP] settings again\n");
  EXPECT_EQ(tick(), "");
  EXPECT_EQ(lookup(0), game_row(3)) << "its own factors of 1 again";
  EXPECT_TRUE(s_sent.empty()) << "a station sends nothing";
}

TEST_F(HpScale, AHostSendsItsOwnSettingsEveryTwoSeconds) {
  own_settings(*block(1.25f, 1, 1, 1, 1.5f));
  // Settings from another host are held before this side starts hosting; they must not be passed
  // on as its own.
  received(message(*block(4, 4, 4, 4, 4)));  // held before hosting
  s_up = s_hosting = true;
  // Fifty steps of 100 ms run from 0 to 4.9 s, so sends fall at 0, 2 and 4 s.
  for (int i = 0; i < 50; i++) {
    tick();
    enh_sleep_ns(100000000ull);  // 100 ms a frame
  }
  ASSERT_EQ(s_sent.size(), 3u) << "at 0, 2 and 4 s";
  for (const auto &m : s_sent) {
    auto back = block(0, 0, 0, 0, 0);
    ASSERT_TRUE(hpscale_decode(m.data(), (uint32_t)m.size(), back.get()));
    EXPECT_EQ(back->players[0], 1.25f) << "its own, never the held ones";
  }
}

TEST_F(HpScale, TheStepFollowsTheTownAndWatchesAMonstersHp) {
  // Town 3 is not one of the hub's, and the answer must hold once the area reads 0xFF. Going to
  // town 7 then changes it for the same quest id.
  fakegame_set_area(3);
  tick();
  fakegame_set_area(0xFF);
  tick();
  EXPECT_FALSE(hpscale_village_from_hub(5000)) << "the town of the quest is 3";
  fakegame_set_area(7);
  tick();
  EXPECT_TRUE(hpscale_village_from_hub(5000));
  // The HP watch: half a second after a kind-0 lookup, one line on the monster.
  setenv("VORN_LOG_HPSCALE", "1", 1);
  hpscale_reset();
  tick();
  uint32_t monster = fakegame_monster(1, 1.0f, 77);
  uint32_t body = game_rd32(monster + hp::monster_body);
  game_wr32(body + hp::body_max_hp, 12345);
  // The parts are 12 bytes apart, with two halfwords used in each. The second holds a negative
  // number, 0xFFFE for i = 2, which must be logged as the signed -2.
  for (uint32_t i = 0; i < 8; i++) {
    game_wr16(body + hp::body_parts + 12 * i, (uint16_t)(i + 1));
    game_wr16(body + hp::body_parts + 12 * i + 2, (uint16_t)-(int16_t)i);
  }
  lookup(0, 3, monster);
  // 400 ms is still too early and the 200 ms below bring it to 600, past the half second. The line
  // is written once, so a further step stays silent.
  enh_sleep_ns(400000000ull);
  EXPECT_EQ(tick(), "");
  enh_sleep_ns(200000000ull);
  EXPECT_EQ(tick(), "[hpscale] monster 77: max HP 12345, parts 1/0 2/-1 3/-2 4/-3 5/-4 6/-5 7/-6 8/-7\n");
  EXPECT_EQ(tick(), "");
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("VORN_LOG_HPSCALE");
}
}  // namespace
