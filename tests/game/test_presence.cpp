// Rich presence from the game: synthetic guest memory through the fake game's records (area object, hunter
// table, hunter and save data, quest object, quest party, the monster-name index), message files in a
// romfs folder, the fake clock, and the activity read back as the text discord_set_activity kept, parsed
// with a real JSON parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "fakegame_enh_fixture.h"
#include "game/discord.h"
#include "game/game_constants.h"
#include "game/net_calls.h"
#include "game/presence.h"
#include "game/presence_addrs.h"
#include "mods/mods.h"
#include "shell/config.h"
#include "support/gmd_files.h"

namespace {
namespace pa = presence_addr;
using nlohmann::json;

constexpr uint32_t SAVE = FGE_SCRATCH + 0x4000;
constexpr uint64_t SECOND = 1000000000ull;

// The party as the multiplayer layer answers it.
struct {
  bool up;
  int players, max;
  const char *secret;
} g_net;
bool test_party(int *players, int *max, char *id, size_t size) {
  if (!g_net.up) return false;
  *players = g_net.players, *max = g_net.max;
  snprintf(id, size, "0123456789abcdef0123456789abcdef");
  return true;
}
bool test_secret(char *out, size_t size) {
  snprintf(out, size, "%s", g_net.secret);
  return g_net.secret[0] != 0;
}
const presence_link k_test_link = {test_party, test_secret};

void set_show_hunter(int on) {
  Config c = g_config;
  c.ShowHunter = on;
  publish_live(&c, true);
}

std::string quest_file(uint32_t id) {
  char p[256];
  snprintf(p, sizeof p, VORN_PRESENCE_QUEST_MESSAGES, id);
  return p;
}

class Presence : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    fakegame_page(pa::monster_index);
    fakegame_page(pa::monster_messages);
  }
  temp_dir dir;
  std::string romfs;
  uint64_t now = 100 * SECOND;
  void SetUp() override {
    fakegame_enh_reset();
    memset(g_guest_base + pa::monster_index, 0, 8 * pa::monster_pairs);
    memset(g_guest_base + pa::monster_messages, 0, 4 * pa::monster_pairs);
    enh_clock_fake(true, now);
    presence_reset();
    presence_use_link(&k_test_link);
    g_net = {false, 0, 0, ""};
    discord_test_reset();
    set_show_hunter(1);
    romfs = dir.path + "/romfs";
    // Monster names: message 0 is empty, then the names; the index maps ids 10, 11, 12, 40-44.
    gmd_write(romfs + "/" VORN_PRESENCE_MONSTER_NAMES,
              gmd_file_bytes({"", "Wyvern", "Ape", "Crab", "Bird", "Fish", "Wolf", "Boar", "Bear"}));
    const uint32_t ids[] = {10, 11, 12, 40, 41, 42, 43, 44, 13}, messages[] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    for (uint32_t i = 0; i < 9; i++) {
      game_wr32(pa::monster_index + 8 * i, ids[i]);
      game_wr32(pa::monster_index + 8 * i + 4, i);
      game_wr32(pa::monster_messages + 4 * i, messages[i]);
    }
    gmd_write(romfs + "/" + quest_file(1005001), gmd_file_bytes({"The Big Hunt", "second"}));
    ASSERT_TRUE(romfs_open(romfs.c_str(), nullptr, 0));
  }
  void TearDown() override {
    presence_use_link(nullptr);
    presence_reset();
    enh_clock_fake(false);
    discord_test_reset();
  }
  // A hunter in slot 0 with its save data (a 32-byte name without a terminator), in an area of this type.
  void hunter(uint8_t area_type, uint8_t hunter_area = 3, uint32_t weapon = 2) {
    fakegame_set_hunters(1, 0);
    fakegame_set_area(area_type);
    uint32_t h = fakegame_hunter_at(0);
    game_wr32(h + pa::hunter_save, SAVE);
    game_wr8(h + pa::hunter_area, hunter_area);
    memcpy(g_guest_base + SAVE + pa::save_name, "Hunter_with_a_thirty_two_b_name!", 32);
    game_wr8(SAVE + pa::save_name + 32, 'X');  // not part of the name
    game_wr16(SAVE + pa::save_rank, 77);
    game_wr32(SAVE + pa::save_class, weapon);
  }
  void quest(uint32_t id, uint8_t map, uint8_t kind1, uint16_t id1, uint8_t kind2, uint16_t id2,
             std::vector<uint16_t> listed = {}) {
    fakegame_set_quest(id, 2);
    game_wr32(FGE_QUEST_HUNTERS + pa::party_max, 4);
    game_wr8(FGE_QUEST + pa::quest_map, map);
    game_wr8(FGE_QUEST + pa::target1_kind, kind1);
    game_wr16(FGE_QUEST + pa::target1_id, id1);
    game_wr8(FGE_QUEST + pa::target2_kind, kind2);
    game_wr16(FGE_QUEST + pa::target2_id, id2);
    for (uint32_t i = 0; i < 5; i++)
      game_wr16(FGE_QUEST + pa::listed_ids + pa::listed_stride * i, i < listed.size() ? listed[i] : 0);
  }
  // One pass a second later than the last; the activity then wanted.
  json pass(std::string *log = nullptr) {
    std::string l = fakegame_logged([] { presence_tick(); });
    if (log) *log = l;
    enh_sleep_ns(SECOND);
    char text[2048];
    discord_wanted(text, sizeof text);
    return json::parse(text);
  }
};

const std::string k_label = "Hunter_with_a_thirty_two_b_name!, HR 77";

// The message file: its checks, and strings taken in order until the count or the end.
TEST_F(Presence, GmdLoad) {
  const std::vector<std::string> two = {"the first", "the second"};
  std::string ok = gmd_file_bytes(two);
  std::string no_nul = gmd_file_bytes(two, -1, (int64_t)ok.size() - 41);  // its block one byte shorter
  no_nul.pop_back();
  std::string short_file = gmd_file_bytes({"abcdefg"});  // 48 bytes
  ASSERT_EQ(short_file.size(), 48u);
  const struct {
    const char *name;
    std::string bytes;
    bool read;
    std::vector<std::string> strings;
  } rows[] = {
      {"two strings", ok, true, two},
      {"bad magic", "GMX" + ok.substr(3), false, {}},
      {"count of 65537", gmd_file_bytes(two, 65537), false, {}},
      {"count of 65536", gmd_file_bytes(two, 65536), true, two},
      {"block larger than the file", gmd_file_bytes(two, -1, (int64_t)ok.size() + 1), false, {}},
      {"48 bytes", short_file, false, {}},
      {"49 bytes", gmd_file_bytes({"abcdefgh"}), true, {"abcdefgh"}},
      {"over 8 MiB", gmd_file_bytes({std::string(8388607 - 40, 'a')}), false, {}},
      {"8 MiB less one", gmd_file_bytes({std::string(8388607 - 41, 'a')}), true, {std::string(8388607 - 41, 'a')}},
      {"last string without its NUL", no_nul, true, two},
      {"fewer strings than the count", gmd_file_bytes(two, 5), true, two},
      {"more strings than the count", gmd_file_bytes({"the first", "the second", "third"}, 2), true, two},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    gmd_write(romfs + "/test/file.gmd", row.bytes);
    ASSERT_TRUE(romfs_open(romfs.c_str(), nullptr, 0));
    gmd_file f;
    EXPECT_EQ(gmd_load(&f, "test/file.gmd"), row.read);
    ASSERT_EQ(f.count, row.strings.size());
    for (uint32_t i = 0; i < f.count; i++) EXPECT_EQ(f.strings[i], row.strings[i]);
    gmd_free(&f);
  }
  gmd_file f;
  EXPECT_FALSE(gmd_load(&f, "test/none.gmd"));
  EXPECT_EQ(f.count, 0u);
}

// Places: guest states to details and state.
TEST_F(Presence, Places) {
  const struct {
    const char *name;
    std::function<void(Presence *)> make;
    std::string details, state;
  } rows[] = {
      {"no area object", [](Presence *) {}, "In the menus", ""},
      {"no save data", [](Presence *p) { p->hunter(0); game_wr32(fakegame_hunter_at(0) + pa::hunter_save, 0); }, "In the menus", ""},
      {"hub", [](Presence *p) { p->hunter(0); }, "Hub (offline)", k_label + " - Weapon 2"},
      {"village 1", [](Presence *p) { p->hunter(1); }, "Village 1", k_label + " - Weapon 2"},
      {"village 4", [](Presence *p) { p->hunter(4); }, "Village 4", k_label + " - Weapon 2"},
      {"area 5", [](Presence *p) { p->hunter(5); }, "In a village", k_label + " - Weapon 2"},
      {"academy", [](Presence *p) { p->hunter(6); }, "Academy", k_label + " - Weapon 2"},
      {"pub", [](Presence *p) { p->hunter(7); }, "Pub (offline)", k_label + " - Weapon 2"},
      {"area 8", [](Presence *p) { p->hunter(8); }, "In a village", k_label + " - Weapon 2"},
      {"class 5", [](Presence *p) { p->hunter(1, 3, 5); }, "Village 1", k_label},
      {"class 15", [](Presence *p) { p->hunter(1, 3, 15); }, "Village 1", k_label},
      {"two targets", [](Presence *p) { p->hunter(0xFF); p->quest(1005001, 3, 1, 10, 2, 11); }, "Hunting Wyvern, Ape", "Map 3, Area 3"},
      {"kind 3 and five listed", [](Presence *p) { p->hunter(0xFF); p->quest(1005001, 3, 3, 0, 0, 0, {40, 41, 42, 43, 44}); }, "Hunting Bird, Fish, Wolf, Boar, Bear", "Map 3, Area 3"},
      {"kind 3 with a target named", [](Presence *p) { p->hunter(0xFF); p->quest(1005001, 3, 3, 0, 8, 12, {40}); }, "Hunting Crab", "Map 3, Area 3"},
      {"the same monster twice", [](Presence *p) { p->hunter(0xFF); p->quest(1005001, 3, 1, 10, 9, 10); }, "Hunting Wyvern", "Map 3, Area 3"},
      {"kind 0, and an empty name", [](Presence *p) { p->hunter(0xFF); p->quest(1005001, 3, 0, 10, 1, 13); }, "The Big Hunt", "Map 3, Area 3"},
      {"no names, no quest file", [](Presence *p) { p->hunter(0xFF); p->quest(1005002, 103, 1, 4096, 1, 0); }, "On a quest", "Map 3, Area 3"},
      {"map 15", [](Presence *p) { p->hunter(0xFF); p->quest(1005001, 15, 1, 10, 0, 0); }, "Hunting Wyvern", ""},
      {"map 28", [](Presence *p) { p->hunter(0xFF); p->quest(1005001, 28, 1, 10, 0, 0); }, "Hunting Wyvern", ""},
      {"in the camp", [](Presence *p) { p->hunter(0xFF, 0); p->quest(1005001, 27, 1, 10, 0, 0); }, "Hunting Wyvern", "Map 27, Camp"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    fakegame_enh_reset();
    presence_reset();
    row.make(this);
    json a = pass();
    EXPECT_EQ(a.value("details", ""), row.details) << a;
    EXPECT_EQ(a.value("state", ""), row.state) << a;
    EXPECT_EQ(a["assets"]["large_image"], "logo");
    EXPECT_EQ(a.contains("timestamps"), row.details != "In the menus") << a;
  }
  // On a quest: the quest's name as the large text, the class's asset key as the small image.
  fakegame_enh_reset();
  presence_reset();
  hunter(0xFF);
  quest(1005001, 3, 1, 10, 0, 0);
  json a = pass();
  EXPECT_EQ(a["assets"]["large_text"], "The Big Hunt");
  EXPECT_EQ(a["assets"]["small_image"], "weapon_2");
  EXPECT_EQ(a["assets"]["small_text"], k_label + " - Weapon 2");
  // ShowHunter off: only the class.
  set_show_hunter(0);
  hunter(1);
  a = pass();
  EXPECT_EQ(a["state"], "Weapon 2");
}

// A quest whose id cannot be read publishes nothing; the town line comes at each town change.
TEST_F(Presence, UnreadableQuestAndTownLine) {
  hunter(1);
  std::string log;
  EXPECT_EQ(pass(&log)["details"], "Village 1");
  EXPECT_EQ(log, "[discord] town 1\n");
  pass(&log);
  EXPECT_EQ(log, "");
  fakegame_set_area(0xFF);  // on a quest, but no quest object
  EXPECT_EQ(pass(&log)["details"], "Village 1");
  EXPECT_EQ(log, "");
  fakegame_set_area(0);
  pass(&log);
  EXPECT_EQ(log, "[discord] town 0\n");
}

// Timing on the fake clock: the first pass at once, then once a second; 15 s without a hunter before
// "In the menus"; the start time held in one town.
TEST_F(Presence, Timing) {
  char text[2048];
  fakegame_logged([] { presence_tick(); });
  discord_wanted(text, sizeof text);
  EXPECT_EQ(json::parse(text)["details"], "In the menus");
  hunter(1);
  enh_sleep_ns(SECOND - 1);
  fakegame_logged([] { presence_tick(); });  // within the second: no pass
  discord_wanted(text, sizeof text);
  EXPECT_EQ(json::parse(text)["details"], "In the menus");
  enh_sleep_ns(1);
  json a = pass();
  EXPECT_EQ(a["details"], "Village 1");
  int64_t start = a["timestamps"]["start"];
  for (int i = 0; i < 3; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(pass()["timestamps"]["start"], start);
  }
  // The hunter gone: 15 s first.
  fakegame_set_hunters(0, 0);
  for (int i = 0; i < 15; i++) EXPECT_EQ(pass()["details"], "Village 1") << i;  // 0 .. 14 s
  EXPECT_EQ(pass()["details"], "In the menus");
  // Back in the same town: a new start time (the place changed).
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  hunter(1);
  a = pass();
  EXPECT_EQ(a["details"], "Village 1");
  EXPECT_GT(a["timestamps"]["start"].get<int64_t>(), start);
}

// The party: 2 of 4 in the hub carries the join secret; on a quest none, and the id ends with -q<id>;
// counts the quest party cannot have give no party.
TEST_F(Presence, Party) {
  g_net = {true, 2, 4, "secret-123"};
  hunter(0);
  json a = pass();
  EXPECT_EQ(a["details"], "Hub (online)");
  EXPECT_EQ(a["party"]["size"], json::array({2, 4}));
  EXPECT_EQ(a["party"]["id"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a["secrets"]["join"], "secret-123");
  g_net.players = 4;  // full: no secret
  a = pass();
  EXPECT_EQ(a["party"]["size"], json::array({4, 4}));
  EXPECT_FALSE(a.contains("secrets"));
  g_net.players = 2;
  hunter(0xFF);
  quest(1005001, 3, 1, 10, 0, 0);
  game_wr32(FGE_QUEST_HUNTERS + pa::party_count, 3);
  a = pass();
  EXPECT_EQ(a["party"]["size"], json::array({3, 4}));
  EXPECT_EQ(a["party"]["id"], "0123456789abcdef0123456789abcdef-q1005001");
  EXPECT_FALSE(a.contains("secrets"));
  for (auto [count, max] : {std::pair{5, 4}, {3, 2}, {2, 5}, {0, 4}}) {
    game_wr32(FGE_QUEST_HUNTERS + pa::party_count, (uint32_t)count);
    game_wr32(FGE_QUEST_HUNTERS + pa::party_max, (uint32_t)max);
    EXPECT_FALSE(pass().contains("party")) << count << " of " << max;
  }
  // Out of the network: no party, and the hub is offline.
  g_net.up = false;
  hunter(0);
  a = pass();
  EXPECT_EQ(a["details"], "Hub (offline)");
  EXPECT_FALSE(a.contains("party"));
}

// The hunter's name for the friends thread: the save's 32 bytes, terminated; an empty name keeps the last.
TEST_F(Presence, HunterName) {
  char name[64];
  EXPECT_FALSE(presence_hunter_name(name, sizeof name));
  hunter(1);
  pass();
  EXPECT_TRUE(presence_hunter_name(name, sizeof name));
  EXPECT_STREQ(name, "Hunter_with_a_thirty_two_b_name!");
  char cut[7];
  EXPECT_TRUE(presence_hunter_name(cut, sizeof cut));
  EXPECT_STREQ(cut, "Hunter");
  game_wr8(SAVE + pa::save_name, 0);
  pass();
  EXPECT_TRUE(presence_hunter_name(name, sizeof name));
  EXPECT_STREQ(name, "Hunter_with_a_thirty_two_b_name!");
}

// The monster-name file is loaded at the first name needed; a failure is not retried.
TEST_F(Presence, MonsterFileOnce) {
  std::filesystem::remove(romfs + "/" VORN_PRESENCE_MONSTER_NAMES);
  ASSERT_TRUE(romfs_open(romfs.c_str(), nullptr, 0));
  hunter(0xFF);
  quest(1005001, 3, 1, 10, 0, 0);
  EXPECT_EQ(pass()["details"], "The Big Hunt");
  gmd_write(romfs + "/" VORN_PRESENCE_MONSTER_NAMES, gmd_file_bytes({"", "Wyvern"}));
  ASSERT_TRUE(romfs_open(romfs.c_str(), nullptr, 0));
  EXPECT_EQ(pass()["details"], "The Big Hunt");
}
}  // namespace
