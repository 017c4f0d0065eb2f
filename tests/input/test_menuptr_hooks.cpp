// The menu widget hooks against the fake game's widget model: steering one step short with one press,
// the single confirm, give-ups, the nudge window, page turns, the slider's setter, new instances, the
// list widget's two calls, the spinner and the trade-in wait.
#include <gtest/gtest.h>

#include <string>

#include "fakegame_fixture.h"
#include "input/host_input.h"
#include "input/menuptr.h"
#include "input/menuptr_addrs.h"

namespace {
namespace mp = menuptr_addr;

// Calls the fake game's widget functions one update at a time and checks what the menu pointer's
// hooks did to the widget's bytes in guest memory, to its button bits and to the shared request
// globals. A test fills a widget object, runs an update so that a cursor is recorded under the
// call's return address, writes a request such as g_target, and runs further updates that consume
// it. Hook time comes from s_now, which moves when a test or update() advances it and is not set
// back between tests. SetUp therefore resets the fake game and the cursor table before a test
// relies on either.
uint64_t s_now = 1000000000ull;
uint64_t fake_now() { return s_now; }
constexpr uint64_t MS = 1000000ull;

// The objects lie 0x100 bytes apart, so field writes at offsets such as 0x1C in one object do not
// reach the next.
constexpr uint32_t LIST_OBJ = FG_WIDGETS, GRID_OBJ = FG_WIDGETS + 0x100, SLIDER_OBJ = FG_WIDGETS + 0x200,
                   VALUE_OBJ = FG_WIDGETS + 0x300, CHOICE_OBJ = FG_WIDGETS + 0x400, WAIT_OBJ = FG_WIDGETS + 0x500;
constexpr uint32_t MENU = 0x00a10010;  // a learned list menu (a return address in the game's code)

class WidgetHooks : public ::testing::Test {
 protected:
  // A failed ASSERT_TRUE returns from this function, so neither the clock nor the hooks are
  // installed when the fake game does not start.
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_start());
    host_input_set_clock(fake_now);
    fakegame_menuptr_init();
  }
  guest_cpu cpu;
  // The geometry line makes MENU a known menu with rows 36 apart. The list then starts at row 1,
  // not 0, so that a target can lie on either side of the cursor.
  void SetUp() override {
    fakegame_reset();
    fakegame_fresh_cpu(&cpu);
    menuptr_cursors_reset();
    geoms_line("00a10010 100 100 300 30 0 36");
    list(1, 8, 8);
  }
  // Writes the list widget's fields: row at 0x0D, visible rows at 0x0E, page at 0x10, page count
  // at 0x12 (1 here) and items at 0x14. The narrowing casts match the width of the field in guest
  // memory.
  void list(int row, int visible, int items, int page = 0) {
    game_wr8(LIST_OBJ + 0x0D, (uint8_t)row);
    game_wr8(LIST_OBJ + 0x0E, (uint8_t)visible);
    game_wr16(LIST_OBJ + 0x10, (uint16_t)page);
    game_wr16(LIST_OBJ + 0x12, 1);
    game_wr16(LIST_OBJ + 0x14, (uint16_t)items);
  }
  // One widget update 16 ms after the last, called from the return address lr.
  void update(uint32_t fn, uint32_t object, uint32_t lr, uint32_t bits = 0, uint32_t r2 = 0, uint32_t r3 = 0,
              uint64_t after = 16 * MS) {
    // The clock moves before the call, so a request stamped with s_now beforehand is already
    // `after` nanoseconds old when the hook sees it. r3 is put straight into the register because
    // fakegame_call is given just the object, the bits and r2 here.
    s_now += after;
    fg.call_fn = fn, fg.call_lr = lr;
    cpu.r[3] = r3;
    fakegame_call(&cpu, FG_WIDGET_CALL, object, bits, r2);
  }
  void update_list(uint32_t bits = 0, uint64_t after = 16 * MS) { update(mp::list_fn, LIST_OBJ, MENU, bits, 0, 0, after); }
  // g_target is set to -1 first and to the cell last, so the menu id, click flag and request time
  // are complete before the request becomes visible. A g_target_gx of -1 means that the request
  // carries no pointer position.
  static void target(uint32_t id, int cell, bool click = false) {
    g_target = -1;
    g_target_lr = id;
    g_click = click;
    g_asked_ns = s_now;
    g_target_gx = -1.0f;
    g_target = cell;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. When the menu
  // has no cursor, the caller gets a zeroed one and its own checks go on.
  static menu_cursor cursor(uint32_t id) {
    menu_cursor c = {};
    EXPECT_TRUE(menuptr_cursor_of((int32_t)id, &c)) << std::hex << id;
    return c;
  }
};

TEST_F(WidgetHooks, ATargetThreeRowsBelow) {
  update_list();
  EXPECT_EQ(cursor(MENU).row, 1);
  EXPECT_EQ(cursor(MENU).cells, 8);
  EXPECT_TRUE(cursor(MENU).known);
  target(MENU, 4);
  // The hook writes row 3 into the widget and presses down (0x40), and the game's own code makes
  // the last step from 3 to 4. Ending on a real press lets the game run its normal reaction to a
  // cursor move.
  update_list();
  EXPECT_EQ(fg.widget_bits & 0xF0, 0x40u) << "one press down, from the row above the target";
  EXPECT_EQ(game_rd8(LIST_OBJ + 0x0D), 4);
  EXPECT_EQ(g_target.load(), -1) << "reached: cleared";
  EXPECT_FALSE(menuptr_take_confirm()) << "a hover does not confirm";
  target(MENU, 0);
  // Row 0 has no row above it to start from, so the hook puts the cursor on row 1 and presses up
  // (0x10). The down bit passed in must be cleared, or it would compete with that press.
  update_list(0x40);
  EXPECT_EQ(fg.widget_bits & 0xF0, 0x10u) << "row 0: from row 1, up; the player's own bits are cleared";
  EXPECT_EQ(game_rd8(LIST_OBJ + 0x0D), 0);
}

TEST_F(WidgetHooks, AClickConfirmsOnce) {
  update_list();
  target(MENU, 5, true);
  update_list();
  EXPECT_TRUE(menuptr_take_confirm());
  EXPECT_FALSE(menuptr_take_confirm());
  // Writes the cell alone and leaves g_click as the last update left it. The menu id and request
  // time from target() still stand, so the missing click is what keeps this from confirming.
  g_target = 5;  // a stale write of the same cell without a new click
  update_list();
  EXPECT_FALSE(menuptr_take_confirm()) << "one request, one confirm";
}

TEST_F(WidgetHooks, GiveUps) {
  update_list();
  // The list has cells 0 to 7, so cell 9 is refused on the first update without a step. The
  // pending click goes with it; otherwise it could confirm a later, unrelated target.
  target(MENU, 9, true);
  testing::internal::CaptureStderr();
  update_list();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[menuptr] 00a10010: cell 9 given up (cells 8, steps 0, at 1,0)\n"), std::string::npos) << log;
  EXPECT_EQ(g_target.load(), -1);
  EXPECT_EQ(g_click.load(), 0);
  // A list that does not move: four steps, then the fifth gives up.
  fg.widget_frozen = 1;
  // With the widget frozen, the hook still writes row 5, one short of 6, but the press has no
  // effect. That is why the log reports 5,0 and not the starting row.
  target(MENU, 6);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; i++) update_list();
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[menuptr] 00a10010: cell 6 given up (cells 8, steps 4, at 5,0)\n"), std::string::npos) << log;
  EXPECT_EQ(g_target.load(), -1);
}

TEST_F(WidgetHooks, TheNudgeWindowClearsDown) {
  update_list();
  g_nudge_ns = s_now;
  // A nudge is a DOWN key sent by the pointer to wake a menu, so the down bit must not reach the
  // widget as a move. At 100 ms it is still swallowed and the row stays 1.
  update_list(0x40, 100 * MS);
  EXPECT_EQ(fg.widget_bits & 0x40, 0u);
  EXPECT_EQ(game_rd8(LIST_OBJ + 0x0D), 1);
  update_list(0x40, 60 * MS);  // 160 ms after the nudge
  EXPECT_EQ(fg.widget_bits & 0x40, 0x40u);
  EXPECT_EQ(game_rd8(LIST_OBJ + 0x0D), 2);
}

TEST_F(WidgetHooks, GridColumnsAndPageTurns) {
  const uint32_t grid = 0x00a20020;
  // The fields after the id are first cell 100,100, size 44 x 40, row step 0,40, five zeros for
  // the bar, column step 44,0 and 4 columns.
  geoms_line("00a20020 100 100 44 40 0 40 0 0 0 0 0 44 0 4");
  game_wr8(GRID_OBJ + 0x14, 0);   // column
  game_wr8(GRID_OBJ + 0x15, 0);   // row
  game_wr8(GRID_OBJ + 0x16, 4);   // columns
  game_wr8(GRID_OBJ + 0x17, 3);   // visible rows
  game_wr16(GRID_OBJ + 0x1A, 3);  // pages
  game_wr16(GRID_OBJ + 0x1C, 30); // items
  // The cursor counts the cells on screen, 4 columns x 3 visible rows = 12, not the 30 items
  // spread over the pages.
  update(mp::grid_fn, GRID_OBJ, grid);
  EXPECT_EQ(cursor(grid).cells, 12);
  EXPECT_EQ(cursor(grid).columns, 4);
  target(grid, 6);  // row 1, column 2
  // Cell 6 of a 4-column grid is row 6 / 4 = 1, column 6 % 4 = 2. One update ends in one press
  // along one axis, so this one settles the row and the request stays pending for the column.
  update(mp::grid_fn, GRID_OBJ, grid);
  EXPECT_EQ(game_rd8(GRID_OBJ + 0x15), 1);
  EXPECT_EQ(g_target.load(), 6) << "the row first, then the column";
  // The row now matches, so the hook writes column 1 and presses right (0x20), which brings the
  // game to column 2 and ends the request.
  update(mp::grid_fn, GRID_OBJ, grid);
  EXPECT_EQ(fg.widget_bits & 0xF0, 0x20u) << "right, from the column before";
  EXPECT_EQ(game_rd8(GRID_OBJ + 0x14), 2);
  EXPECT_EQ(g_target.load(), -1);
  // A page turn: the page button's bits from the game's key-code function; target and click dropped.
  target(grid, 3, true);
  // The menu id goes in before the direction, because a non-zero g_page_dir is what marks the
  // request as pending. The hook sets it back to 0 once the page is turned.
  g_page_lr = grid;
  g_page_dir = 1;
  update(mp::grid_fn, GRID_OBJ, grid);
  EXPECT_EQ(fg.widget_bits, fg.page_key[1]);
  EXPECT_EQ(game_rd16(GRID_OBJ + 0x18), 1);
  EXPECT_EQ(g_page_dir.load(), 0);
  EXPECT_EQ(g_target.load(), -1);
  // The cursor already shows the new page after this same update, so it is recorded from the
  // widget's fields after the game's code has run. The cell count remains the 12 visible cells.
  EXPECT_EQ(cursor(grid).page, 1);
  EXPECT_EQ(cursor(grid).cells, 12);
  g_page_lr = grid;
  g_page_dir = -1;
  update(mp::grid_fn, GRID_OBJ, grid);
  EXPECT_EQ(fg.widget_bits, fg.page_key[0]);
  EXPECT_EQ(game_rd16(GRID_OBJ + 0x18), 0);
}

TEST_F(WidgetHooks, TheSliderSetterAndItsStep) {
  fg.slider = SLIDER_OBJ;
  game_wr32(SLIDER_OBJ + mp::slider_value, 50);
  game_wr32(SLIDER_OBJ + mp::slider_value_object, VALUE_OBJ);
  g_slider_target = 1;
  g_slider_pick = 1;
  // r5 and s0 hold marker values. The setter takes its value in s0, so the hook has to overwrite
  // that register in the middle of the game's code and put it back, or the game would carry on
  // with the setter's argument.
  cpu.r[5] = 0x5555;
  cpu_set_s(&cpu, 0, 7.5f);
  s_now += 16 * MS;
  // The value goes from 50 to 1 in one update: the setter stores 2 and a left press (0x80) makes
  // the last step. The 0xF0 passed in holds all four directions, and the exact 0x80 seen by the
  // widget shows that they were cleared first.
  fakegame_call(&cpu, mp::slider_fn, SLIDER_OBJ, 0, 0xF0);
  EXPECT_EQ(fg.setter_calls, 1u);
  EXPECT_EQ(fg.setter_r0, VALUE_OBJ);
  EXPECT_EQ(fg.setter_r1, 16u);
  EXPECT_EQ(fg.setter_s0, 2.0f) << "target 1: the setter gets 2";
  EXPECT_EQ(fg.widget_r2, 0x80u) << "and left is pressed";
  EXPECT_EQ(game_rd32(SLIDER_OBJ + mp::slider_value), 1u);
  EXPECT_EQ(cpu.r[5], 0x5555u);
  EXPECT_EQ(cpu_s(&cpu, 0), 7.5f) << "s0 kept around the setter";
  EXPECT_EQ(g_slider_target.load(), -1);
  EXPECT_EQ(g_slider_tone.load(), 1);
  EXPECT_TRUE(menuptr_take_confirm()) << "a pick confirms on arrival";
  EXPECT_TRUE(menuptr_slider_open());

  g_slider_target = 100;
  // Approached from below this time: the setter gets 99 and right (0x20) steps to 100.
  // g_slider_pick is not set again, so arriving does not confirm; the earlier pick was used up.
  fakegame_call(&cpu, mp::slider_fn, SLIDER_OBJ, 0, 0);
  EXPECT_EQ(fg.setter_s0, 99.0f);
  EXPECT_EQ(fg.widget_r2, 0x20u);
  EXPECT_EQ(game_rd32(SLIDER_OBJ + mp::slider_value), 100u);
  EXPECT_FALSE(menuptr_take_confirm());

  // Two value-object pointers the hook must refuse: one not aligned to 4 bytes and one just below
  // 0x08000000. The value stays at 100, so neither the setter call nor the step press takes place.
  for (uint32_t bad : {VALUE_OBJ + 2, 0x7FFFFFCu}) {
    game_wr32(SLIDER_OBJ + mp::slider_value_object, bad);
    g_slider_target = 20;
    fg.setter_calls = 0;
    fakegame_call(&cpu, mp::slider_fn, SLIDER_OBJ, 0, 0);
    EXPECT_EQ(fg.setter_calls, 0u) << std::hex << bad;
    EXPECT_EQ(game_rd32(SLIDER_OBJ + mp::slider_value), 100u);
  }
}

TEST_F(WidgetHooks, NewInstances) {
  update_list();
  uint64_t first = cursor(MENU).appeared;
  // Moving the row stamps `changed` but leaves `appeared` alone, so a menu in use keeps its age.
  update_list(0x40);
  EXPECT_EQ(cursor(MENU).changed, s_now);
  EXPECT_EQ(cursor(MENU).appeared, first);
  // A gap of 3000 ms counts as the menu having been closed and opened again: `appeared` restarts
  // and `changed` returns to 0.
  update_list(0, 3000 * MS);
  EXPECT_EQ(cursor(MENU).appeared, s_now) << "after more than 3 s: a new instance";
  EXPECT_EQ(cursor(MENU).changed, 0u);
  // 100 ms away while another menu came on screen: also a new instance.
  update(mp::grid_fn, GRID_OBJ, 0x00a30030, 0, 0, 0, 60 * MS);
  // The list was last updated 60 + 60 = 120 ms ago and the grid appeared in between. The gap alone
  // is far below 3 s, so it is the other menu that makes this a new instance.
  update_list(0, 60 * MS);
  EXPECT_EQ(cursor(MENU).appeared, s_now);
  update_list(0, 90 * MS);
  EXPECT_EQ(cursor(MENU).appeared, s_now - 90 * MS) << "within 100 ms it stays the same instance";
}

TEST_F(WidgetHooks, TheListWidgetsCallsAndTrackedIds) {
  const uint32_t widget_lr = 0x00a40040;
  s_now += 16 * MS;
  fg.call_fn = mp::list_widget_fn, fg.call_lr = widget_lr;
  // One run of the widget updates two inner lists whose own return addresses lie inside the widget
  // and would be the same for any caller. Both cursors are therefore filed under the outer return
  // address, the second with bit 31 set.
  fakegame_call(&cpu, FG_WIDGET_CALL, LIST_OBJ, 0);
  EXPECT_EQ(fg.list_widget_runs, 1u);
  menu_cursor c;
  EXPECT_TRUE(menuptr_cursor_of((int32_t)widget_lr, &c));
  EXPECT_TRUE(menuptr_cursor_of((int32_t)(widget_lr | 0x80000000u), &c)) << "the second call: bit 31";
  EXPECT_EQ(g_widget_lr.load(), 0u) << "restored after the widget";
  // Outside the widget the same return addresses are ids of their own; 0x980064 is tracked only.
  update(mp::list_fn, LIST_OBJ, mp::list_call1);
  EXPECT_TRUE(menuptr_cursor_of((int32_t)mp::list_call1, &c));
  // Bit 0 of the return address is dropped before it becomes an id. The cursor is kept under the
  // address with bit 31 set, so a lookup by the plain address finds nothing.
  update(mp::list_fn, LIST_OBJ, mp::menu_tracked | 1);
  EXPECT_TRUE(menuptr_cursor_of((int32_t)(mp::menu_tracked | 0x80000000u), &c));
  EXPECT_FALSE(menuptr_cursor_of((int32_t)mp::menu_tracked, &c));
  // The cursor table holds 16: the one updated longest ago is recycled.
  for (uint32_t i = 0; i < 20; i++) update(mp::list_fn, LIST_OBJ, 0x00b00000 + 8 * i);
  EXPECT_FALSE(menuptr_cursor_of((int32_t)widget_lr, &c));
  // Twenty new ids go through 16 places, 16 ms apart, so the last one must be present while
  // widget_lr, older than all of them, is gone.
  EXPECT_TRUE(menuptr_cursor_of(0x00b00000 + 8 * 19, &c));
}

TEST_F(WidgetHooks, ChoiceStepBitsFromTheRegisters) {
  const uint32_t choice = 0x00a50050;
  geoms_line("00a50050 100 100 300 30 0 36");
  game_wr8(CHOICE_OBJ, 0);
  // This widget gets its step bits from the caller: r2 holds the bit for the previous choice and
  // r3 the one for the next. The hook has to read them from the registers because they are not the
  // usual direction bits.
  update(mp::choice_fn, CHOICE_OBJ, choice, 0, 0x1000, 0x4000);
  EXPECT_EQ(cursor(choice).cells, 2);
  EXPECT_EQ(cursor(choice).pages, 1);
  target(choice, 1);
  // The input holds the previous bit 0x1000. Going from choice 0 to 1 needs 0x4000 alone, so the
  // old bit is removed before the new one is set.
  update(mp::choice_fn, CHOICE_OBJ, choice, 0x1000, 0x1000, 0x4000);
  EXPECT_EQ(fg.widget_bits, 0x4000u) << "the next bit from r3, the previous one cleared";
  EXPECT_EQ(game_rd8(CHOICE_OBJ), 1);
  EXPECT_EQ(g_target.load(), -1);
}

TEST_F(WidgetHooks, SpinnerAndTradeIn) {
  g_spin_step = -1;
  cpu.r[14] = 0;
  testing::internal::CaptureStderr();
  update(mp::spinner_fn, WAIT_OBJ, 0x00a60061, 0, 0, 0x50);
  // The first call uses up g_spin_step, so the second passes its own 0x10 through unchanged. The
  // return address 0x00a60061 is logged as 00a60060, without bit 0.
  update(mp::spinner_fn, WAIT_OBJ, 0x00a60061, 0, 0, 0x10);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[menuptr] quantity spinner from 00a60060: a click is Confirm\n"), std::string::npos) << log;
  // The search starts one character past the first "Confirm", which is already behind the start of
  // the first phrase, so a second log line is the one thing it can find.
  EXPECT_EQ(log.find("a click is Confirm", log.find("Confirm") + 1), std::string::npos) << "once per appearance";
  EXPECT_EQ(fg.spinner_r3, 0x10u) << "the step was taken once";
  EXPECT_EQ(g_spin_step.load(), 0);
  EXPECT_TRUE(menuptr_spinner_open());
  EXPECT_TRUE(menuptr_click_confirms());
  game_wr8(WAIT_OBJ + mp::tradein_state, 4);
  s_now += 200 * MS;
  fakegame_call(&cpu, mp::tradein_fn, WAIT_OBJ);
  EXPECT_EQ(g_wait_ns.load(), 0u);
  // The wait time is stamped just in the waiting state; state 4 above left it at 0. The game's own
  // function runs in both cases, as tradein_runs shows.
  game_wr8(WAIT_OBJ + mp::tradein_state, mp::tradein_waiting);
  fakegame_call(&cpu, mp::tradein_fn, WAIT_OBJ);
  EXPECT_EQ(g_wait_ns.load(), s_now);
  EXPECT_EQ(fg.tradein_runs, 2u);
}

TEST_F(WidgetHooks, AdoptionByPosition) {
  // A bar-only menu and a widget menu with the same bar: a pointed target moves to the widget.
  const uint32_t widget = 0x00a80080;
  geoms_line("00a70070 100 100 300 30 0 36 97 150 17 0 0");
  ASSERT_EQ(geoms_line("00a80080 100 100 300 30 0 36 97 150 17 0 0"), 1);
  update(mp::list_fn, LIST_OBJ, widget);
  target(0x00a70070, 0);
  // Set after target(), which resets the position to -1. The point 150,213 lies in row 3 of the
  // widget menu (208 to 238), so the row is worked out from the position and not from the
  // requested cell 0.
  g_target_gx = 150.0f, g_target_gy = 100.0f + 36 * 3 + 5;
  update(mp::list_fn, LIST_OBJ, widget, 0, 0, 0, 60 * MS);
  EXPECT_EQ(g_target_lr.load(), widget);
  EXPECT_EQ(game_rd8(LIST_OBJ + 0x0D), 3);
  EXPECT_EQ(g_target.load(), -1);
}

TEST_F(WidgetHooks, TheProbeLogsChanges) {
  setenv("VORN_MENUPTR_PROBE", "1", 1);
  // The probe switch is read during this reset, so the variable can be unset right afterwards and
  // logging stays on until the next reset.
  menuptr_cursors_reset();
  unsetenv("VORN_MENUPTR_PROBE");
  testing::internal::CaptureStderr();
  update_list();
  // Nothing changed since the first update, so no line is logged. The total of two lines comes
  // from the first sighting and the move to row 2.
  update_list();
  update_list(0x40);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[menuptr] cursor 0813c000 from 00a10010 row 1 -> 1 of 8, column 0 -> 0 of 1, page 0 / 1, 8 items, "
                     "bits 00000000 (known)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("row 1 -> 2 of 8"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  // Resets again with the variable unset, which turns the probe off for the tests that follow.
  menuptr_cursors_reset();
}

TEST_F(WidgetHooks, TheThreeWaySelectorAndItsMenu) {
  // The selector (a list without column byte) holds the column of menu 0x993D04: 4 columns, 4 x the cells.
  const uint32_t SELECTOR_OBJ = FG_WIDGETS + 0x600, MENU_OBJ = FG_WIDGETS + 0x700;
  // The selector has 3 entries of its own, yet the linked menu counts 4 columns, which come from
  // its geometry. With 2 visible rows that makes 8 cells.
  game_wr8(SELECTOR_OBJ + 0x0D, 0), game_wr8(SELECTOR_OBJ + 0x0E, 3), game_wr16(SELECTOR_OBJ + 0x14, 3);
  game_wr8(MENU_OBJ + 0x0D, 0), game_wr8(MENU_OBJ + 0x0E, 2), game_wr16(MENU_OBJ + 0x14, 2), game_wr16(MENU_OBJ + 0x12, 1);
  update(mp::list_fn, SELECTOR_OBJ, mp::selector);
  update(mp::list_fn, MENU_OBJ, mp::selector_menu);
  menu_cursor c = cursor(mp::selector_menu);
  EXPECT_EQ(c.cells, 8);
  EXPECT_EQ(c.columns, 4);
  menu_cursor none;
  EXPECT_FALSE(menuptr_cursor_of((int32_t)mp::selector, &none)) << "the selector keeps no cursor of its own";
  target(mp::selector_menu, 6);  // row 1, column 2
  // Target 6 is row 1, column 2. The selector is set to 1, one short, and the up bit passed in is
  // replaced by right (0x20).
  update(mp::list_fn, SELECTOR_OBJ, mp::selector, 0x10);
  EXPECT_EQ(fg.widget_bits, 0x20u) << "the column one short, then right";
  EXPECT_EQ(game_rd8(SELECTOR_OBJ + 0x0D), 1);
  EXPECT_EQ(g_link_col.load(), 1);
  // The fake list does not move on a right press, so the test makes the last step itself. The next
  // selector update copies the 2 into g_link_col, where the menu's cursor takes its column from.
  game_wr8(SELECTOR_OBJ + 0x0D, 2);  // the game's selector moved on
  update(mp::list_fn, SELECTOR_OBJ, mp::selector);
  EXPECT_EQ(g_link_col.load(), 2);
  update(mp::list_fn, MENU_OBJ, mp::selector_menu);
  EXPECT_EQ(game_rd8(MENU_OBJ + 0x0D), 1) << "the menu's row is steered as usual";
  EXPECT_EQ(cursor(mp::selector_menu).column, 2);
  EXPECT_EQ(g_target.load(), -1) << "row 1, column 2 reached";
}

}  // namespace
