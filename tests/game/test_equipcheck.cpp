// The equipment check, the event skip and the fast load through the fake game: the game's put-piece,
// class-switch, panel and event functions in the contract form make the patch calls with the generated
// code's registers, the icon, village-leave, stream and music functions sit under the hooks, and the
// colour setter is ARM code built from C at the game's address.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/fnhook.h"
#include "fakegame_enh_fixture.h"
#include "game/game_constants.h"
#include "game/quest_addrs.h"
#include "game/quest_fixes.h"
#include "input/input_pub.h"
#include "shell/startup_deps.h"

namespace {
namespace qa = quest_addr;

// The objects sit 0x2000 bytes apart, so what a helper writes for one cannot reach the next.
// hunter() clears 0x600 bytes, and the furthest table element_of() builds starts a little above
// MENU + 0x1000. A helper that needs more room than the stride would overwrite the following
// object.
enum : uint32_t {
  REC = FGE_SCRATCH,  // the colour setter's calls: REC[0] count, REC[1..4] its arguments
  HUNTER = 0x8204000 + 0x2000 * 10,
  HUNTER2 = 0x8204000 + 0x2000 * 11,
  PIECE = 0x8204000 + 0x2000 * 12,
  PANEL = 0x8204000 + 0x2000 * 13,
  RECT = 0x8204000 + 0x2000 * 14,
  MENU = 0x8204000 + 0x2000 * 15,  // W at MENU + 0x100, its tables and elements above
  EVENT = 0x8204000 + 0x2000 * 16,
  RESOURCE = 0x8204000 + 0x2000 * 17,
  LEAVE = 0x8204000 + 0x2000 * 18,
  MUSIC = 0x8204000 + 0x2000 * 19,
};
// The asm line leaves 3 in r12, as a callee may under the ARM calling convention. set_icon()
// expects r12 to come back unchanged, so a hook that calls this function without saving r12 fails
// there.
const fakegame_callee k_callees[] = {
    {qa::colour_set,
     "void fn(u32 w, u32 i, u32 s, u32 c) { REC[0]++; REC[1] = w; REC[2] = i; REC[3] = s; REC[4] = c;"
     " __asm__ volatile(\"mov r12, #3\" ::: \"r12\"); }"},
};
// Index 0 is the running call count and 1 to 4 hold the latest call's arguments. An unchanged
// count is therefore the proof that no colour was set.
uint32_t rec(int i) { return game_rd32(REC + 4 * (uint32_t)i); }

// The answer of the net-up function SetUp hands to the fast load. True has to leave the three
// waits at the game's own length.
bool s_net_up;

// The hooks are installed once for the suite, while counters, registers and remembered pieces are
// reset for each test. Table-driven tests call SetUp() again between rows to get the same fresh
// state.
class EquipCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_enh_start());
    fakegame_page(qa::class_table);
    ASSERT_EQ(fakegame_arm_callees(k_callees, 1), "");
    // The variable has to be gone before fastload_init(), because with "1" in it the init installs
    // none of its three hooks.
    unsetenv("VORN_NO_FASTLOAD");
    equipcheck_init();
    fastload_init();
  }
  guest_cpu cpu;
  void SetUp() override {
    fakegame_enh_reset();
    fakegame_fresh_cpu(&cpu);
    // r0 to r12 get different values, 0x1000 to 0x100C, so a register that a hook clobbers or
    // swaps shows up in set_icon()'s comparison.
    for (int i = 0; i < 13; i++) cpu.r[i] = 0x1000 + (uint32_t)i;
    // The stack pointer starts 0x200 bytes below the top, which leaves room for the fifth argument
    // that set_icon() writes at the pointer itself.
    cpu.r[GUEST_SP] = FG_STACK_TOP - 0x200;
    memset(g_guest_base + REC, 0, 0x100);
    // Classes 0 to 15 get entries that differ from class_default, for example 0x475D40 for class
    // 5. A test takes a class's code away by writing class_default over its entry; classes from 16
    // up have no entry at all.
    for (uint32_t c = 0; c < 16; c++) game_wr32(qa::class_table + 4 * c, 0x475C00 + 0x40 * c);  // every class has code
    equipcheck_reset();
    s_net_up = false;
    fastload_use_net_up([] { return s_net_up; });
    // The fake clock starts at 80 seconds, so a press time computed as "now minus 151 ms" stays
    // well above 0, the value that stands for no press.
    enh_clock_fake(true, 80000000000ull);
    g_a_pressed_ns.store(0);
  }
  void TearDown() override {
    // The net-up function and the clock are process-wide, so they are handed back here; otherwise
    // a later suite would run on this one's fakes.
    fastload_use_net_up(nullptr);
    enh_clock_fake(false);
    g_a_pressed_ns.store(0);
    equipcheck_reset();
  }
  // A hunter of a class wearing a weapon piece of a kind, id and look.
  static void hunter(uint32_t h, uint8_t cls, uint16_t kind, uint16_t id, uint16_t look) {
    // Clearing comes first because piece() fills just the weapon slot; the rest of the hunter must
    // hold nothing from an earlier test.
    memset(g_guest_base + h, 0, 0x600);
    game_wr8(h + qa::hunter_class, cls);
    piece(h + qa::hunter_weapon, kind, id, look);
  }
  // Writes a piece whose fields are all visibly in use, so that substitute() can tell a full
  // replacement from a partial one.
  static void piece(uint32_t p, uint16_t kind, uint16_t id, uint16_t look) {
    // Kind 9 is stored as 0x83A9, yet the log has to say 9. The code under test must therefore
    // mask the kind out of the halfword before it compares or prints it.
    game_wr16(p + qa::piece_kind, (uint16_t)(0x8000 | 0x3A0 | kind));  // bit 15 and bits 5-9 set as well
    game_wr16(p + qa::piece_id, id);
    // The look is attribute 0, and the other fifteen are 41 to 55. None of those is zero, so an
    // attribute left uncleared makes substitute() fail.
    for (uint32_t i = 0; i < 16; i++) game_wr16(p + qa::piece_attrs + 2 * i, (uint16_t)(i ? 40 + i : look));
    game_wr32(p + qa::piece_extra, 0xABCDEF);
  }
  // Compares the whole kind halfword with 0x8007, so the extra bits piece() sets must be gone too.
  // One attribute or extra word left over is enough for false.
  static bool substitute(uint32_t p) {
    bool blank = true;
    for (uint32_t i = 0; i < 16; i++) blank = blank && game_rd16(p + qa::piece_attrs + 2 * i) == 0;
    return game_rd16(p + qa::piece_kind) == 0x8007 && game_rd16(p + qa::piece_id) == 1 && blank &&
           game_rd32(p + qa::piece_extra) == 0;
  }
  // The game puts a piece on a hunter; what its patch calls logged.
  std::string put(uint32_t h, uint32_t p) {
    return fakegame_logged([&] { fakegame_call(&cpu, qa::put_piece, h, p); });
  }
  uint32_t panel(uint32_t h) {
    // The class comes back through the fake game's state, and the same value must have reached the
    // record at PANEL, since that is where the caller keeps it.
    fakegame_call(&cpu, qa::panel, h, PANEL);
    EXPECT_EQ(game_rd32(PANEL), fge.eq_panel) << "the caller stores the answer in its panel record";
    return fge.eq_panel;
  }
  // The element the icon functions reach from MENU for element index, sub-index.
  static uint32_t element_of(uint32_t index, uint32_t sub, uint32_t b = 3) {
    // Lays out the pointer chain for one element. With b = 3, index 2 stays in the first table,
    // while index 4 becomes entry 1 of the second, whose chain runs through MENU + 0xB40 and MENU
    // + 0x1180. The value at the end is unique for each index and sub-index used here, for example
    // 0x9000201 for 2 and 1.
    uint32_t w = MENU + 0x100;
    game_wr32(MENU + qa::menu_w, w);
    game_wr32(w + qa::w_count, b);
    game_wr32(w + qa::w_table, MENU + 0x800);
    game_wr32(w + qa::w_table2, MENU + 0x900);
    uint32_t table = index < b ? MENU + 0x800 : MENU + 0x900, i = index < b ? index : index - b;
    uint32_t e1 = MENU + 0xA00 + 0x100 * i + (index < b ? 0 : 0x40), e2 = MENU + 0x1000 + 0x100 * i + (index < b ? 0 : 0x80);
    game_wr32(table + 4 * i, e1);
    game_wr32(e1 + qa::e1_e2, e2);
    uint32_t e = 0x9000000 + 0x100 * index + sub;
    game_wr32(e2 + 4 * sub, e);
    return e;
  }
  // Sets an icon of a kind and class on an element, as the game calls it (the class on the stack).
  void set_icon(uint32_t index, uint32_t sub, uint32_t kind, uint32_t cls) {
    // r0 to r3 carry arguments and may change, so the comparison starts at r4. It includes r12,
    // the stack pointer and the program counter, which the hooked call must also hand back as they
    // were.
    guest_cpu before = cpu;
    cpu.r[0] = MENU, cpu.r[1] = index, cpu.r[2] = sub, cpu.r[3] = kind;
    game_wr32(cpu.r[GUEST_SP], cls);
    guest_call(&cpu, qa::icon_set);
    for (int i = 4; i < 16; i++) EXPECT_EQ(cpu.r[i], before.r[i]) << "r" << i;
  }
};

// ---- Equipment ----

TEST_F(EquipCheck, AClassWithoutCodeGetsClassZeroAndTheSubstituteThroughTheWearableCheck) {
  // Class 16 is the first one past the sixteen table entries. The piece has an id, so the game's
  // empty piece of the same kind is tried before the substitute, which makes two swap calls.
  hunter(HUNTER, 16, 9, 5, 3);
  std::string log = put(HUNTER, HUNTER + qa::hunter_weapon);
  EXPECT_EQ(fge.eq_swap_calls, 2u) << "the piece, then the game's empty one";
  EXPECT_EQ(fge.eq_swap_last, 2u);
  EXPECT_EQ(fge.eq_put_on, 1u);
  EXPECT_EQ(game_rd8(HUNTER + qa::hunter_class), 0u);
  EXPECT_TRUE(substitute(HUNTER + qa::hunter_weapon));
  EXPECT_EQ(log, std::string("[equip] a hunter's piece of kind 9 (id 5, look 3) can't be on them (weapon class 16), nor an "
                             "empty one of its kind: ") + VORN_EQUIP_SUBSTITUTE + "\n");
  // Its panel shows 16 while it keeps the substitute, its own class once the weapon changes.
  EXPECT_EQ(panel(HUNTER), 16u);
  EXPECT_EQ(panel(HUNTER), 16u);
  // Byte offset 6 is attribute 3. Setting it means the weapon no longer equals the substitute, so
  // the remembered class 16 is dropped and the panel shows the hunter's real class, 0.
  game_wr16(HUNTER + qa::hunter_weapon + qa::piece_attrs + 6, 1);
  EXPECT_EQ(panel(HUNTER), 0u);
  // The bytes match the substitute again, but 16 must not return: the entry was removed when the
  // change was seen, not merely hidden.
  game_wr16(HUNTER + qa::hunter_weapon + qa::piece_attrs + 6, 0);
  EXPECT_EQ(panel(HUNTER), 0u) << "the entry went with the change";
  // Another hunter is its own.
  hunter(HUNTER2, 3, 9, 5, 0);
  EXPECT_EQ(panel(HUNTER2), 3u);
}

// The pieces here have id 0, which counts as the game's empty piece, so there is no second try.
// Result 2 goes with the substitute and 1 with a piece left off. Class 15 has code and keeps its
// number but gets no substitute, while classes 31 and 5 lose theirs to class 0.
TEST_F(EquipCheck, TheWearableCheckTable) {
  const struct {
    const char *what;
    uint8_t cls;
    uint16_t kind;
    uint32_t unsupported_class;  // a class whose jump-table entry is 668 (0: none)
    uint32_t result, class_after;
    bool substitute;
    const char *tail;
  } rows[] = {
      {"kind 7, class 3: put on, class kept", 3, 7, 0, 2, 3, true, VORN_EQUIP_SUBSTITUTE},
      {"kind 21", 3, 21, 0, 2, 3, true, VORN_EQUIP_SUBSTITUTE},
      {"kind 6: left off", 3, 6, 0, 1, 3, false, "left off"},
      {"kind 22: left off", 3, 22, 0, 1, 3, false, "left off"},
      {"class 15: no substitute", 15, 9, 0, 1, 15, false, "left off"},
      {"class 31", 31, 9, 0, 2, 0, true, VORN_EQUIP_SUBSTITUTE},
      {"class 5 sent to the default case", 5, 9, 5, 2, 0, true, VORN_EQUIP_SUBSTITUTE},
  };
  for (const auto &r : rows) {
    // A fresh state per row keeps the swap counter at 1 and stops the rows from using up the eight
    // log lines together.
    SetUp();
    // A class below 16 whose entry points at the default case has to be treated like one past the
    // table.
    if (r.unsupported_class) game_wr32(qa::class_table + 4 * r.unsupported_class, qa::class_default);
    hunter(HUNTER, r.cls, r.kind, 0, 0);
    std::string log = put(HUNTER, HUNTER + qa::hunter_weapon);
    EXPECT_EQ(fge.eq_swap_last, r.result) << r.what;
    EXPECT_EQ(fge.eq_swap_calls, 1u) << r.what << ": the empty piece at once";
    EXPECT_EQ(game_rd8(HUNTER + qa::hunter_class), r.class_after) << r.what;
    EXPECT_EQ(substitute(HUNTER + qa::hunter_weapon), r.substitute) << r.what;
    EXPECT_EQ(log, "[equip] a hunter's piece of kind " + std::to_string(r.kind) +
                       " (id 0, look 0) can't be on them (weapon class " + std::to_string(r.cls) +
                       "), nor an empty one of its kind: " + r.tail + "\n")
        << r.what;
    // The panel is checked just for rows whose class was changed to 0, where the remembered
    // original must be shown in its place.
    if (r.class_after == 0) {
      EXPECT_EQ(panel(HUNTER), r.cls) << r.what;
    }
  }
}

// The check remembers a refused piece while the game tries the empty one, so that the log can name
// the original. The memory must not leak into a piece of another kind, and the log stops after
// eight lines while the repair goes on.
TEST_F(EquipCheck, TheRememberedPieceIsLoggedOnlyForItsOwnKindAndTheNinthFailureIsQuiet) {
  hunter(HUNTER, 3, 9, 0, 0);
  piece(PIECE, 12, 44, 0);
  fakegame_logged([&] { fakegame_call(&cpu, qa::put_piece, HUNTER, PIECE); });  // remembers kind 12, then its empty piece
  piece(PIECE, 12, 44, 7);
  std::string log = fakegame_logged([&] {
    // equipcheck_swap() takes the hunter from r4 and the piece from r5. Kind 12 with id 44 gives
    // 0, meaning the empty piece is to be tried next. Kind 13 with id 0 then gives 2 at once, and
    // its line must describe kind 13 rather than the remembered 12.
    cpu.r[4] = HUNTER, cpu.r[5] = PIECE;
    EXPECT_EQ(equipcheck_swap(&cpu), 0u);
    piece(PIECE, 13, 0, 0);
    EXPECT_EQ(equipcheck_swap(&cpu), 2u);
  });
  EXPECT_NE(log.find("piece of kind 13 (id 0, look 0)"), std::string::npos) << "another kind: " << log;
  // The comma expression rewrites PIECE before each call, because the call before it changed the
  // piece. One line from the first put, one for kind 13 and five from this loop make the next
  // failure the eighth.
  for (int i = 0; i < 5; i++) put(HUNTER, (piece(PIECE, 3, 0, 0), PIECE));
  ASSERT_EQ(put(HUNTER, (piece(PIECE, 3, 0, 0), PIECE)).empty(), false) << "the eighth line";
  piece(PIECE, 9, 0, 0);
  EXPECT_EQ(put(HUNTER, PIECE), "") << "the ninth failure writes no line";
  EXPECT_TRUE(substitute(PIECE)) << "and still changes the equipment";
  EXPECT_EQ(fge.eq_swap_last, 2u);
}

// The second path to a class without code: the switch itself. It has to run as class 0 and store
// that in the hunter, whether the class is past the table (16, 17, 200) or sent to the default
// case (6).
TEST_F(EquipCheck, TheClassSwitch) {
  hunter(HUNTER, 4, 9, 5, 0);
  std::string log = fakegame_logged([&] { fakegame_call(&cpu, qa::class_switch, HUNTER); });
  EXPECT_EQ(fge.eq_class, 4u);
  EXPECT_EQ(log, "");
  const struct {
    uint8_t cls;
    bool table_default;
    uint16_t kind;
  } rows[] = {{16, false, 9}, {200, false, 2}, {6, true, 9}, {17, false, 7}};
  for (const auto &r : rows) {
    // The reset also restores the table entry that an earlier row may have pointed at
    // class_default.
    SetUp();
    if (r.table_default) game_wr32(qa::class_table + 4 * r.cls, qa::class_default);
    hunter(HUNTER, r.cls, r.kind, 5, 2);
    log = fakegame_logged([&] { fakegame_call(&cpu, qa::class_switch, HUNTER); });
    EXPECT_EQ(fge.eq_class, 0u) << (int)r.cls;
    EXPECT_EQ(game_rd8(HUNTER + qa::hunter_class), 0u);
    EXPECT_EQ(log, "[equip] a hunter's weapon class " + std::to_string(r.cls) + " has no hunter in this game (their weapon: kind " +
                       std::to_string(r.kind) + " id 5): " + VORN_EQUIP_SUBSTITUTE + "\n");
    // The weapon is replaced unless its kind is 7, the substitute's own kind. That one keeps its
    // id 5 and its attributes even though the class still becomes 0.
    EXPECT_EQ(substitute(HUNTER + qa::hunter_weapon), r.kind != 7) << "a kind-7 weapon is kept as it is";
    EXPECT_EQ(panel(HUNTER), 0u) << "this path keeps no substitute entry";
  }
}

TEST_F(EquipCheck, WeaponIconsOfAClassWithoutCodeAreReplacedAndTinted) {
  // The rectangle.
  cpu.r[1] = qa::icon_weapon, cpu.r[2] = 16, cpu.r[3] = RECT;
  guest_call(&cpu, qa::icon_rect);
  EXPECT_EQ(fge.eq_rect_runs, 0u) << "the game's lookup is not run";
  // The replacement rectangle is 48 by 48: 291 - 243 and 894 - 846.
  const float want[4] = {243.0f, 846.0f, 291.0f, 894.0f};
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(game_rdf(RECT + 4 * i), want[i]) << i;
  // Packs the icon kind above the class byte, so 5u << 8 | 16 means kind 5 with class 16. The
  // three pairs stay with the game's lookup: a class with code, an icon that is not a weapon's,
  // and class 32, beyond the range that is replaced.
  for (uint32_t kind_class : {qa::icon_weapon << 8 | 3, 5u << 8 | 16, qa::icon_weapon << 8 | 32}) {
    cpu.r[1] = kind_class >> 8, cpu.r[2] = kind_class & 0xFF, cpu.r[3] = RECT;
    guest_call(&cpu, qa::icon_rect);
    EXPECT_EQ(game_rdf(RECT), 1.0f) << std::hex << kind_class << ": the game's own";
  }
  // The tint: red for class 16, white again when the element is set for a supported class.
  element_of(2, 1), element_of(4, 0);
  set_icon(2, 1, qa::icon_weapon, 16);
  EXPECT_EQ(fge.eq_set_runs, 1u);
  EXPECT_EQ(rec(0), 1u);
  EXPECT_EQ(rec(1), MENU + 0x100);
  EXPECT_EQ(rec(2), 2u);
  EXPECT_EQ(rec(3), 1u);
  EXPECT_EQ(rec(4), qa::red);
  set_icon(2, 1, qa::icon_weapon, 16);
  EXPECT_EQ(rec(4), qa::red) << "tinted again, listed once";
  set_icon(4, 0, qa::icon_weapon, 20);  // past the first table
  EXPECT_EQ(rec(2), 4u);
  // Class 3 has code, so the element goes back to white and leaves the list of tinted ones. This
  // is the fourth colour call, after red twice on this element and once on the other; without it
  // the reused element would stay red.
  set_icon(2, 1, qa::icon_weapon, 3);
  EXPECT_EQ(rec(0), 4u);
  EXPECT_EQ(rec(4), qa::white);
  set_icon(2, 1, qa::icon_weapon, 3);
  EXPECT_EQ(rec(0), 4u) << "no longer listed: no colour";
  set_icon(2, 1, 5, 16);
  EXPECT_EQ(rec(0), 4u) << "another icon kind";
}

// Each row breaks one link of the chain for index 2, sub-index 1: first table entry at + 8, then
// MENU + 0xC00, then MENU + 0x1200, then the element word 4 bytes further on. The tint must stop
// at the bad link without a colour call.
TEST_F(EquipCheck, PointersOutsideTheRuleEndTheTint) {
  const struct {
    const char *what;
    uint32_t at, value;
  } rows[] = {
      {"W below 0x8000000", MENU + qa::menu_w, 0x7FFFFFC},
      {"W unaligned", MENU + qa::menu_w, MENU + 0x102},
      {"table", MENU + 0x100 + qa::w_table, 0x1000},
      {"E1", MENU + 0x800 + 8, 0x2000},
      {"E2", MENU + 0xA00 + 0x200 + qa::e1_e2, 0x7000000},
      {"no element", MENU + 0x1000 + 0x200 + 4, 0},
  };
  for (const auto &r : rows) {
    SetUp();
    element_of(2, 1);
    game_wr32(r.at, r.value);
    set_icon(2, 1, qa::icon_weapon, 16);
    // The game's own icon function still has to run; a broken chain costs the icon its colour and
    // nothing else.
    EXPECT_EQ(fge.eq_set_runs, 1u) << r.what;
    EXPECT_EQ(rec(0), 0u) << r.what;
  }
}

// ---- Event skip ----

TEST_F(EquipCheck, AnAPressSkipsTheEventStarting) {
  // The path is copied without its terminator; the zeros written over the resource just before
  // supply it.
  auto event = [](float timer, const std::string &path) {
    memset(g_guest_base + EVENT, 0, 0x100);
    game_wrf(EVENT + qa::event_timer, timer);
    game_wr32(EVENT + qa::event_resource, RESOURCE);
    memset(g_guest_base + RESOURCE, 0, 0x400);
    memcpy(g_guest_base + RESOURCE + qa::resource_path, path.data(), path.size());
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A press counts up to and including 150 ms. The timer must lie strictly between 0 and 30, and a
  // NaN fails such a comparison. The path has to start with "event" and a backslash, so "events"
  // and a forward slash do not qualify.
  const struct {
    const char *what;
    uint64_t ago_ns;
    float timer;
    const char *path;
    bool skips;
  } rows[] = {
      {"150 ms ago", 150000000, 12.5f, "event\\ev0105_01", true},
      {"151 ms ago", 151000000, 12.5f, "event\\ev0105_01", false},
      {"just now", 0, 0.01f, "event\\x", true},
      {"timer 0", 1000, 0.0f, "event\\x", false},
      {"timer 30", 1000, 30.0f, "event\\x", false},
      {"timer NaN", 1000, nan, "event\\x", false},
      {"another path", 1000, 5.0f, "events\\x", false},
      {"forward slash", 1000, 5.0f, "event/x", false},
  };
  for (const auto &r : rows) {
    event(r.timer, r.path);
    g_a_pressed_ns.store(enh_now_ns() - r.ago_ns);
    std::string log = fakegame_logged([&] { fakegame_call(&cpu, qa::event_update, EVENT); });
    float timer = game_rdf(EVENT + qa::event_timer);
    if (r.skips) {
      EXPECT_EQ(timer, 30.0f) << r.what;
      EXPECT_EQ(log, std::string("[evskip] skipping ") + r.path + "\n") << r.what;
    } else {
      // A NaN is unequal to itself, so the unchanged NaN row needs the second half of this test.
      EXPECT_TRUE(timer == r.timer || (std::isnan(timer) && std::isnan(r.timer))) << r.what;
      EXPECT_EQ(log, "") << r.what;
    }
  }
  // No press yet, a locked event, a resource pointer outside the game's heap: left.
  event(5.0f, "event\\x");
  g_a_pressed_ns.store(0);
  fakegame_call(&cpu, qa::event_update, EVENT);
  EXPECT_EQ(game_rdf(EVENT + qa::event_timer), 5.0f);
  g_a_pressed_ns.store(enh_now_ns());
  // Either of two neighbouring bytes locks the event; each is set alone here to show that one is
  // enough.
  for (uint32_t lock : {qa::event_lock, qa::event_lock + 1}) {
    event(5.0f, "event\\x");
    game_wr8(EVENT + lock, 1);
    fakegame_call(&cpu, qa::event_update, EVENT);
    EXPECT_EQ(game_rdf(EVENT + qa::event_timer), 5.0f) << lock;
  }
  event(5.0f, "event\\x");
  game_wr32(EVENT + qa::event_resource, 0x1000);
  fakegame_call(&cpu, qa::event_update, EVENT);
  EXPECT_EQ(game_rdf(EVENT + qa::event_timer), 5.0f);
  // Eight table rows, one without a press, two locked and one with a bad pointer make 12. The
  // game's update ran in each case, skipped or not.
  EXPECT_EQ(fge.ev_runs, 12u);
}

TEST_F(EquipCheck, AnUnterminatedPathIsReadAndLoggedUpTo255Bytes) {
  memset(g_guest_base + EVENT, 0, 0x100);
  game_wrf(EVENT + qa::event_timer, 2.0f);
  game_wr32(EVENT + qa::event_resource, RESOURCE);
  // Six characters of prefix and 294 of filler make 300 bytes, and 256 more follow without a zero.
  // The log must stop after 255: the prefix and 249 of the filler.
  std::string path = "event\\" + std::string(294, 'p');
  memcpy(g_guest_base + RESOURCE + qa::resource_path, path.data(), 300);
  memset(g_guest_base + RESOURCE + qa::resource_path + 300, 'q', 0x100);  // no terminator anywhere near
  g_a_pressed_ns.store(enh_now_ns());
  std::string log = fakegame_logged([&] { fakegame_call(&cpu, qa::event_update, EVENT); });
  EXPECT_EQ(log, "[evskip] skipping " + path.substr(0, 255) + "\n");
  EXPECT_EQ(game_rdf(EVENT + qa::event_timer), 30.0f);
}

// ---- Fast load ----

TEST_F(EquipCheck, TheThreeWaitsAreShorterOfflineOnly) {
  // A fixed step makes the fade result exact: 0.25 becomes 3.75 when the shortened path applies.
  fakegame_set_step(1.0f);
  for (bool net : {false, true}) {
    s_net_up = net;
    // The village leave in state 9 (and another state).
    for (uint8_t state : {9, 8}) {
      game_wr8(LEAVE + qa::leave_state, state);
      // 77 is a marker: it survives unless the hook has cleared the wait, which needs state 9 and
      // no network.
      game_wr32(LEAVE + qa::leave_wait, 77);
      fakegame_call(&cpu, qa::town_leave, LEAVE);
      EXPECT_EQ(fge.fl_leave_wait, !net && state == 9 ? 0u : 77u) << net << " state " << (int)state;
    }
    // The stream stop and the music fade, by their callers.
    for (uint32_t lr : {0x6DEA34u, 0x6DE210u, 0x6DEA38u}) {
      // The stream and music hooks go by the return address. Two callers of each function qualify,
      // and the third address, 4 bytes past the first, shows that a near miss does not.
      fge.call_fn = qa::stream_stop, fge.call_lr = lr;
      cpu.r[3] = 40;
      fakegame_call(&cpu, FGE_CALL_AS);
      EXPECT_EQ(fge.fl_stream_r3, !net && lr != 0x6DEA38u ? 300u : 40u) << net << " " << std::hex << lr;
    }
    for (uint32_t lr : {0x8BD90Cu, 0x89FCC0u, 0x8BD910u}) {
      // The value is written anew for each caller, because the call before may have advanced it.
      game_wrf(MUSIC + qa::music_fade_value, 0.25f);
      fge.call_fn = qa::music_fade, fge.call_lr = lr;
      fakegame_call(&cpu, FGE_CALL_AS, MUSIC);
      EXPECT_EQ(fge.fl_fade, !net && lr != 0x8BD910u ? 3.75f : 0.25f) << net << " " << std::hex << lr;
    }
  }
  // Without the timing object the fade is left.
  s_net_up = false;
  // The fade amount depends on the frame step, so with no timing object to read it from, even a
  // qualifying offline caller gets the game's value.
  fakegame_no_timing();
  game_wrf(MUSIC + qa::music_fade_value, 0.25f);
  fge.call_fn = qa::music_fade, fge.call_lr = 0x8BD90C;
  fakegame_call(&cpu, FGE_CALL_AS, MUSIC);
  EXPECT_EQ(fge.fl_fade, 0.25f);
}

TEST_F(EquipCheck, WithTheSwitchNoFastLoadHookIsInstalled) {
  for (const char *value : {"1", "0"}) {
    // The hooks are removed and the variable set in a child process, so this process keeps the
    // ones SetUpTestSuite installed.
    child_result r = run_child([&] {
      for (uint32_t a : {qa::town_leave, qa::stream_stop, qa::music_fade}) fnhook_set(a, 0);
      setenv("VORN_NO_FASTLOAD", value, 1);
      fastload_init();
      int installed = 0;
      for (uint32_t a : {qa::town_leave, qa::stream_stop, qa::music_fade}) installed += fnhook_get(a) != 0;
      return installed;
    });
    // "0" still gives three hooks, so it is the variable's value that counts and not its presence.
    EXPECT_EQ(r.exit_code, value[0] == '1' ? 0 : 3) << value << r.output;
  }
}

}  // namespace
