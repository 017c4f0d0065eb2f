// The quest conveniences through the fake game: the reward box's update (which sends the cursor's item
// when the pad says A was pressed this frame) under the held-A hook on the fake clock, the two
// quest-credit functions under their hooks with the game's unlock check as ARM code at its address (its
// contract-form twin runs the village quests' unlock hook when that is installed), and the title menu's
// update under the title exit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/fnhook.h"
#include "fakegame_enh_fixture.h"
#include "game/quest_addrs.h"
#include "game/quest_fixes.h"
#include "input/input_pub.h"
#include "shell/config.h"
#include "shell/startup_deps.h"
#include "shell/ui.h"

namespace {
namespace qa = quest_addr;

enum : uint32_t {
  REC = FGE_SCRATCH,       // REC[0] unlock calls; REC[64..79] the unlocked ids
  PAD = FGE_SCRATCH + 0x200,  // the pad object: its words up to 0x6C38
  PAD_HOLDER = FGE_SCRATCH + 0x7000,
  SCREEN = FGE_SCRATCH + 0x8000,
  SLOTS = FGE_SCRATCH + 0x9000,
  QUEST = 0x8204000 + 0x2000 * 20,
  MENU = 0x8204000 + 0x2000 * 21,
};
const fakegame_callee k_callees[] = {
    {qa::quest_unlocked,
     "u32 fn(u32 id, u32 b) { REC[0]++; (void)b; __asm__ volatile(\"mov r12, #9\" ::: \"r12\");"
     " for (u32 i = 0; i < 16; i++) if (id && REC[64 + i] == id) return 0x301; return 0x300; }"},
};

struct settings {
  int hold = 1, urgent = 1, deviant = 1, title = 1;
};
void store(const settings &s) {
  auto c = std::make_unique<Config>(config_defaults());
  c->HoldASend = s.hold, c->ShareUrgentCredit = s.urgent, c->ShareDeviantCredit = s.deviant, c->TitleBackExit = s.title;
  config_store_loaded(c.get());
}

bool s_menu_open;

class QuestConv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    fakegame_page(qa::pad_word);
    ASSERT_EQ(fakegame_arm_callees(k_callees, 1), "");
    rewardbox_init();
    urgentcredit_init();
    title_exit_init();
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    for (int i = 0; i < 13; i++) cpu.r[i] = 0x1000 + (uint32_t)i;
    memset(g_guest_base + FGE_SCRATCH, 0, 0x10000);
    store(settings{});
    questconv_reset();
    enh_clock_fake(true, 90000000000ull);
    s_menu_open = false;
    titleexit_use_menu_open([] { return s_menu_open; });
    input_set(0, 0, 0, 0, 0);
    ui_take_request();
    game_wr32(qa::pad_word, PAD_HOLDER);
    game_wr32(PAD_HOLDER, PAD);
  }
  void TearDown() override {
    titleexit_use_menu_open(nullptr);
    enh_clock_fake(false);
    input_set(0, 0, 0, 0, 0);
    ui_take_request();
    questconv_reset();
    store(settings{});
    game_wr32(qa::pad_word, 0);
  }
  // A guest call as the game makes it: r4-r15 come back as they were.
  uint32_t call(uint32_t fn, uint32_t r0 = 0, uint32_t r1 = 0, std::string *log = nullptr) {
    guest_cpu before = cpu;
    uint32_t answer = 0;
    std::string out = fakegame_logged([&] { answer = fakegame_call(&cpu, fn, r0, r1); });
    for (int i = 4; i < 16; i++) EXPECT_EQ(cpu.r[i], before.r[i]) << "r" << i;
    if (log) *log = out;
    return answer;
  }
};

// ---- Reward box ----

class RewardBox : public QuestConv {
 protected:
  // Page 1 of a 4 x 3 box, its items in the slots given (row-major on the page), the cursor on the first.
  void box(std::initializer_list<uint32_t> filled, uint32_t list = 0) {
    game_wr32(SCREEN + qa::rb_state, qa::rb_choosing);
    game_wr8(SCREEN + qa::rb_cols, 4), game_wr8(SCREEN + qa::rb_rows, 3), game_wr16(SCREEN + qa::rb_page, 1);
    game_wr8(SCREEN + qa::rb_col, 0), game_wr8(SCREEN + qa::rb_row, 0);
    for (uint32_t n = 0; n < 6; n++) game_wr32(SCREEN + qa::rb_slots[n], n == list || qa::rb_slots[n] == qa::rb_slots[list] ? (uint32_t)SLOTS : 0u);
    for (uint32_t k : filled) game_wr16(SLOTS + (12 + k) * 4, (uint16_t)(100 + k));
    game_wr16(SLOTS + 4 * 11, 999);  // the last slot of page 0: never this page's
    game_wr16(SLOTS + 4 * 24, 998);  // the first of page 2
    list_ = list;
  }
  uint32_t list_ = 0;
  // One update of the reward screen with A held (pressed this frame when `press`), then time goes on.
  void frame(bool held, bool press, uint64_t ms = 10) {
    game_wr32(PAD + qa::pad_held, held ? qa::pad_a | 0x10 : 0x10);
    game_wr32(PAD + qa::pad_pressed, press ? qa::pad_a : 0);
    game_wr32(PAD + qa::pad_second, 0xFFFF);
    uint32_t held_word = game_rd32(PAD + qa::pad_held), pressed_word = game_rd32(PAD + qa::pad_pressed);
    call(qa::reward_update, SCREEN, list_);
    EXPECT_EQ(game_rd32(PAD + qa::pad_held), held_word);
    EXPECT_EQ(game_rd32(PAD + qa::pad_pressed), pressed_word) << "the pad's words as before";
    EXPECT_EQ(game_rd32(PAD + qa::pad_second), 0xFFFFu);
    enh_sleep_ns(ms * 1000000ull);
  }
  std::vector<uint32_t> sent() const { return std::vector<uint32_t>(fge.rb_sent, fge.rb_sent + fge.rb_nsent); }
};

TEST_F(RewardBox, ATapSendsOneItemAsTheGameDoes) {
  box({0, 1, 2});
  frame(true, true);
  for (int i = 0; i < 20; i++) frame(true, false, 10);  // 200 ms held
  frame(false, false);
  for (int i = 0; i < 100; i++) frame(false, false);
  EXPECT_EQ(sent(), std::vector<uint32_t>{100});
}

TEST_F(RewardBox, HoldingSendsTheNextAfter500MsThenEvery70SkippingEmptySlots) {
  box({0, 1, 3, 4, 7, 11});
  frame(true, true);  // t = 0: the game sends slot 0
  std::vector<uint64_t> at;
  for (uint64_t t = 10; t <= 1500; t += 10) {
    uint32_t n = fge.rb_nsent;
    frame(true, false);
    if (fge.rb_nsent != n) at.push_back(t);
  }
  EXPECT_EQ(sent(), (std::vector<uint32_t>{100, 101, 103, 104, 107, 111})) << "the page's items in order, then none";
  EXPECT_EQ(at, (std::vector<uint64_t>{500, 570, 640, 710, 780}));
  EXPECT_EQ(fge.rb_second_seen, 0xFF0Fu) << "bits 4-7 of the second word cleared during a simulated press";
  EXPECT_EQ(game_rd8(SCREEN + qa::rb_col), 3u);
  EXPECT_EQ(game_rd8(SCREEN + qa::rb_row), 2u) << "the cursor on the last item of the page";
}

TEST_F(RewardBox, ReleasingALeavingTheStateOrTheSettingStopsIt) {
  const struct {
    const char *what;
    std::function<void()> at_700;
    std::vector<uint32_t> want;
  } rows[] = {
      {"A released", [] {}, {100, 101, 102, 103}},
      {"state left", [] { game_wr32(SCREEN + qa::rb_state, 5); }, {100, 101, 102, 103}},
      {"setting off", [] { store(settings{0, 1, 1, 1}); }, {100, 101, 102, 103}},
  };
  for (const auto &r : rows) {
    SetUp();
    box({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    frame(true, true);
    for (uint64_t t = 10; t < 700; t += 10) frame(true, false);
    r.at_700();
    bool released = std::string(r.what) == "A released";
    for (int i = 0; i < 50; i++) {
      frame(!released, false);
      if (std::string(r.what) == "state left") game_wr32(SCREEN + qa::rb_state, i < 10 ? 5 : qa::rb_choosing);
    }
    EXPECT_EQ(sent(), r.want) << r.what;
  }
}

TEST_F(RewardBox, ListsAndBoxesWithoutSlotsSendNothingMore) {
  for (uint32_t list : {4u, 5u}) {
    SetUp();
    box({0, 1}, list);
    frame(true, true);
    for (int i = 0; i < 60; i++) frame(true, false);
    EXPECT_EQ(sent(), (std::vector<uint32_t>{100, 101})) << "list " << list << " shares list 0's slots";
  }
  SetUp();
  box({0, 1});
  list_ = 6;
  frame(true, true);
  for (int i = 0; i < 100; i++) frame(true, false);
  EXPECT_EQ(sent(), std::vector<uint32_t>{}) << "list 6 has no slots";
  // No pad object: nothing is timed.
  SetUp();
  box({0, 1});
  game_wr32(PAD_HOLDER, 0);
  for (int i = 0; i < 100; i++) call(qa::reward_update, SCREEN, 0), enh_sleep_ns(10000000);
  EXPECT_EQ(sent(), std::vector<uint32_t>{});
}

// ---- Quest credit ----

TEST_F(QuestConv, SomeoneElsesQuestCountsHereWhenUnlocked) {
  game_wr32(QUEST + qa::credit_quest_id, 105000);
  fge.qc_answer = 0x11;  // not counted here
  std::string log;
  EXPECT_EQ(call(qa::credit_urgent, QUEST, 0, &log), 0x11u);
  EXPECT_EQ(log, "[urgent] quest 0105000 cleared, posted by someone else: not unlocked in this save, it doesn't count\n");
  game_wr32(REC + 4 * 64, 105000);
  EXPECT_EQ(call(qa::credit_urgent, QUEST, 0, &log), 0u);
  EXPECT_EQ(log, "[urgent] quest 0105000 cleared, posted by someone else: it counts here too\n");
  EXPECT_EQ(game_rd32(REC), 2u);
  // Its own quest (low bit 0): nothing asked.
  fge.qc_answer = 0x10;
  EXPECT_EQ(call(qa::credit_urgent, QUEST, 0, &log), 0x10u);
  EXPECT_EQ(log, "");
  EXPECT_EQ(game_rd32(REC), 2u);
  // The setting off: nothing logged.
  fge.qc_answer = 1;
  store(settings{1, 0, 1, 1});
  EXPECT_EQ(call(qa::credit_urgent, QUEST, 0, &log), 1u);
  EXPECT_EQ(log, "");
}

TEST_F(QuestConv, TheDeviantHookActsOnlyForItsCaller) {
  game_wr32(QUEST + qa::credit_quest_id, 21000);
  game_wr32(REC + 4 * 64, 21000);
  fge.qc_answer = 1;
  const struct {
    uint32_t lr;
    int deviant;
    uint32_t want;
    const char *line;
  } rows[] = {{0x588DC0, 1, 0, "[deviant] quest 0021000 cleared, posted by someone else: it counts here too\n"},
              {0x588DC4, 1, 1, ""},
              {0x588DC0, 0, 1, ""}};
  for (const auto &r : rows) {
    store(settings{1, 1, r.deviant, 1});
    fge.call_fn = qa::credit_deviant, fge.call_lr = r.lr;
    std::string log;
    EXPECT_EQ(call(FGE_CALL_AS, QUEST, 0, &log), r.want) << std::hex << r.lr;
    EXPECT_EQ(log, r.line);
  }
  game_wr32(REC + 4 * 64, 0);
  store(settings{});
  fge.call_lr = 0x588DC0;
  std::string log;
  call(FGE_CALL_AS, QUEST, 0, &log);
  EXPECT_EQ(log, "[deviant] quest 0021000 cleared, posted by someone else: not unlocked in this save, it doesn't count\n");
}

TEST_F(QuestConv, WithEveryVillageQuestUnlockedTheUnlockCallRunsTheVillageQuestsHook) {
  child_result r = run_child([&] {
    setenv("VORN_VQ_ANY", "1", 1);
    villagehub_init();
    game_wr32(QUEST + qa::credit_quest_id, 105000);
    fge.qc_answer = 1;
    return (int)fakegame_call(&cpu, qa::credit_urgent, QUEST);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[urgent] quest 0105000 cleared, posted by someone else: it counts here too")) << r.output;
}

// ---- Title exit ----

class TitleExit : public QuestConv {
 protected:
  void SetUp() override {
    QuestConv::SetUp();
    game_wr8(MENU + qa::title_page, 0x11);  // the Main Menu (bit 0 aside)
  }
  // One update with Back (B, bit 1) held or not: the request it posted (0 none).
  int frame(bool back, uint32_t menu = MENU) {
    input_set(back ? 2 : 0, 0, 0, 0, 0);
    call(qa::title_update, menu);
    return ui_take_request();
  }
};

TEST_F(TitleExit, BackOnTheMainMenuAsksToExitOnceReleased) {
  EXPECT_EQ(frame(true), 0) << "nothing until released";
  EXPECT_EQ(frame(true), 0);
  EXPECT_EQ(frame(false), UI_REQ_EXIT_MENU);
  EXPECT_EQ(frame(false), 0);
  EXPECT_EQ(fge.title_runs, 4u) << "the game's update runs each time";
  // Held from before the Main Menu showed: not a new press.
  game_wr8(MENU + qa::title_page, 0x20);
  frame(true);
  game_wr8(MENU + qa::title_page, 0x10);
  EXPECT_EQ(frame(true), 0);
  EXPECT_EQ(frame(false), 0);
}

TEST_F(TitleExit, ABackThatClosedAnOverlayMenuIsSwallowed) {
  s_menu_open = true;
  EXPECT_EQ(frame(true), 0);
  s_menu_open = false;  // the press closed it
  EXPECT_EQ(frame(true), 0);
  EXPECT_EQ(frame(false), 0) << "swallowed";
  EXPECT_EQ(frame(true), 0);
  EXPECT_EQ(frame(false), UI_REQ_EXIT_MENU) << "the next Back asks";
  // Pressed, then a menu opens before the release: nothing.
  frame(true);
  s_menu_open = true;
  EXPECT_EQ(frame(false), 0);
  s_menu_open = false;
  EXPECT_EQ(frame(false), 0);
}

TEST_F(TitleExit, NotTheMainMenuOrTheSettingOff) {
  for (uint32_t menu : {0u, 0x1000u, (uint32_t)MENU + 2}) {
    EXPECT_EQ(frame(true, menu), 0);
    EXPECT_EQ(frame(false, menu), 0) << std::hex << menu << ": an invalid pointer is not the Main Menu";
  }
  game_wr8(MENU + qa::title_page, 0x12);
  frame(true);
  EXPECT_EQ(frame(false), 0) << "another page";
  game_wr8(MENU + qa::title_page, 0x10);
  store(settings{1, 1, 1, 0});
  frame(true);
  EXPECT_EQ(frame(false), 0) << "TitleBackExit off";
}

}  // namespace
