// Menu learning with a synthetic frame generator: per presented frame the bar of a menu (at its first
// cell plus row x step) among distractor pieces, while the fake game's widget moves its cursor. Checks
// that geometries come back within 0.5 and reach menus_learned.txt only on their second consistent
// sighting, the bar cursors, the live geometry, the screen map, the piece limit and the 30 s forget.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fakegame_fixture.h"
#include "input/host_input.h"
#include "input/menulearn.h"
#include "input/menuptr.h"
#include "input/menuptr_addrs.h"
#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "support/child.h"

namespace {
namespace mp = menuptr_addr;
uint64_t s_now = 1000000000ull;
uint64_t fake_now() { return s_now; }
constexpr uint64_t MS = 1000000ull;
constexpr uint32_t LIST_OBJ = FG_WIDGETS, GRID_OBJ = FG_WIDGETS + 0x100;
constexpr uint32_t MENU = 0x00d10010;

struct gpiece {
  float x, y, z, sx, sy;
};

class MenuLearning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fakegame_start());
    host_input_set_clock(fake_now);
    menuptr_hooks_init();
  }
  guest_cpu cpu;
  temp_dir dir;
  uint32_t widget_fn = mp::list_fn, widget_obj = LIST_OBJ, widget_lr = MENU;
  void SetUp() override {
    setenv("VORN_CONFIG", (dir.path + "/vornrecomp.ini").c_str(), 1);
    testing::internal::CaptureStderr();
    menuptr_load();
    testing::internal::GetCapturedStderr();
    unsetenv("VORN_CONFIG");
    fakegame_reset();
    fakegame_fresh_cpu(&cpu);
    menuptr_cursors_reset();
    menulearn_reset();
    game_wr8(LIST_OBJ + 0x0E, 6), game_wr16(LIST_OBJ + 0x12, 1), game_wr16(LIST_OBJ + 0x14, 6);
    game_wr8(GRID_OBJ + 0x16, 4), game_wr8(GRID_OBJ + 0x17, 2), game_wr16(GRID_OBJ + 0x1A, 1), game_wr16(GRID_OBJ + 0x1C, 8);
  }
  static void feed(const std::vector<gpiece> &pieces) {
    for (const gpiece &p : pieces) {
      float m[16] = {};
      m[0] = p.sx, m[5] = p.sy, m[10] = 1, m[12] = p.x, m[13] = p.y, m[14] = p.z, m[15] = 1;
      menulearn_piece(m);
    }
  }
  // One presented frame: the widget's update (unless paused), the frame's pieces, the frame step.
  void frame(const std::vector<gpiece> &pieces, bool widget = true) {
    s_now += 16 * MS;
    g_present_count++;
    if (widget) {
      fg.call_fn = widget_fn, fg.call_lr = widget_lr;
      fakegame_call(&cpu, FG_WIDGET_CALL, widget_obj, 0, 0);
    }
    feed(pieces);
    menulearn_frame();
  }
  // The cursor held on a cell for n frames, with the pieces a menu draws for it.
  template <class draw_fn>
  void hold(int row, int col, int n, draw_fn draw) {
    if (widget_obj == LIST_OBJ) game_wr8(LIST_OBJ + 0x0D, (uint8_t)row);
    else game_wr8(GRID_OBJ + 0x15, (uint8_t)row), game_wr8(GRID_OBJ + 0x14, (uint8_t)col);
    for (int i = 0; i < n; i++) frame(draw(row, col));
  }
  // A list with a 372 x 34 bar at (100, 200) + row x step, a background panel and a label per row.
  static std::vector<gpiece> list_frame(int row, float step) {
    std::vector<gpiece> p = {{0, 0, 50, 640, 360}};
    for (int r = 0; r < 6; r++) p.push_back({120, 205 + 36.0f * (float)r, 98, 60, 8});
    p.push_back({100, 200 + step * (float)row, 97, 186, 17});
    return p;
  }
  std::string learned_file() { return read_file(dir.path + "/menus_learned.txt"); }
  static std::vector<menu_geom> of(uint32_t id) {
    menu_geom g[4];
    int n = menuptr_variants(id, g, 4);
    return std::vector<menu_geom>(g, g + n);
  }
};

TEST_F(MenuLearning, AListStepStoredOnItsSecondSighting) {
  auto draw = [](int row, int) { return list_frame(row, 36); };
  testing::internal::CaptureStderr();
  hold(0, 0, 14, draw);
  hold(1, 0, 14, draw);
  EXPECT_TRUE(of(MENU).empty()) << "one sighting stores nothing";
  EXPECT_EQ(learned_file(), "");
  hold(2, 0, 14, draw);
  std::string log = testing::internal::GetCapturedStderr();
  std::vector<menu_geom> g = of(MENU);
  ASSERT_EQ(g.size(), 1u) << log;
  EXPECT_NEAR(g[0].first_x, 100, 0.5);
  EXPECT_NEAR(g[0].first_y, 200, 0.5);
  EXPECT_NEAR(g[0].cell_w, 372, 0.5);
  EXPECT_NEAR(g[0].cell_h, 34, 0.5);
  EXPECT_NEAR(g[0].row_dy, 36, 0.5);
  EXPECT_EQ(g[0].row_dx, 0);
  EXPECT_EQ(g[0].bar_layer, 97);
  EXPECT_EQ(g[0].bar_w, 186);
  EXPECT_EQ(g[0].columns, 1);
  EXPECT_EQ(g[0].variant, 0) << "the first record of its bar applies to any instance";
  EXPECT_EQ(learned_file(), "00d10010 100.0 200.0 372.0 34.0 0.0 36.0 97.0 186.00 17.00 0.0 0.0 0.0 0.0 1 0\n");
  testing::internal::CaptureStderr();
  hold(3, 0, 14, draw);
  testing::internal::GetCapturedStderr();
  std::string text = learned_file();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "the same again: still one line";
}

TEST_F(MenuLearning, TwoRowsAtOnceAndSmallSteps) {
  testing::internal::CaptureStderr();
  auto draw = [](int row, int) { return list_frame(row, 36); };
  hold(0, 0, 14, draw);
  hold(2, 0, 14, draw);  // a 72-unit move over two rows
  hold(4, 0, 14, draw);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(of(MENU).size(), 1u);
  EXPECT_NEAR(of(MENU)[0].row_dy, 36, 0.01);

  menulearn_reset();
  widget_lr = MENU + 8;
  auto tiny = [](int row, int) { return list_frame(row, 3); };
  testing::internal::CaptureStderr();
  for (int r = 0; r < 4; r++) hold(r, 0, 14, tiny);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(of(MENU + 8).empty()) << "a bar 3 units per row is no step";
}

TEST_F(MenuLearning, GridColumns) {
  widget_fn = mp::grid_fn, widget_obj = GRID_OBJ, widget_lr = 0x00d20020;
  auto draw = [](int row, int col) {
    std::vector<gpiece> p = {{0, 0, 50, 640, 360}};
    p.push_back({300 + 50.0f * (float)col, 150 + 60.0f * (float)row, 97, 22, 25});
    return p;
  };
  testing::internal::CaptureStderr();
  hold(0, 0, 14, draw);
  hold(0, 1, 14, draw);
  hold(0, 3, 14, draw);
  testing::internal::GetCapturedStderr();
  std::vector<menu_geom> g = of(0xd20020);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_NEAR(g[0].col_dx, 50, 0.5);
  EXPECT_EQ(g[0].col_dy, 0);
  EXPECT_EQ(g[0].row_dy, 0) << "the step not measured is left out";
  EXPECT_EQ(g[0].columns, 4);
  EXPECT_NEAR(g[0].first_x, 300, 0.5);
  EXPECT_NEAR(g[0].first_y, 150, 0.5);
  EXPECT_NEAR(g[0].cell_w, 44, 0.5);
}

TEST_F(MenuLearning, ASmallCursorIcon) {
  auto draw = [](int row, int) {
    std::vector<gpiece> p = {{0, 0, 50, 640, 360}, {900, 40, 60, 2, 2}};
    p.push_back({80, 120 + 40.0f * (float)row, 97, 3, 3});
    return p;
  };
  testing::internal::CaptureStderr();
  for (int r = 0; r < 3; r++) hold(r, 0, 14, draw);
  testing::internal::GetCapturedStderr();
  std::vector<menu_geom> g = of(MENU);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_NEAR(g[0].row_dy, 40, 0.5);
  EXPECT_EQ(g[0].cell_w, 0) << "an icon gives no cell size";
  EXPECT_NEAR(g[0].first_y, 120, 0.5);
  EXPECT_EQ(g[0].bar_w, 3);
}

TEST_F(MenuLearning, ASlidingList) {
  // Staggered labels of one sprite; the selected row's slides 6 units right; the cursor moves two rows at
  // a time, so no piece moves by 4 units or more per row along one axis.
  auto draw = [](int row, int) {
    std::vector<gpiece> p;
    for (int r = 0; r < 6; r++)
      p.push_back({120 + 2.0f * (float)r + (r == row ? 6.0f : 0.0f), 200 + 36.0f * (float)r, 98, 60, 8});
    return p;
  };
  testing::internal::CaptureStderr();
  hold(0, 0, 14, draw);
  hold(2, 0, 14, draw);
  hold(4, 0, 14, draw);
  std::string log = testing::internal::GetCapturedStderr();
  std::vector<menu_geom> g = of(MENU);
  ASSERT_EQ(g.size(), 1u) << log;
  EXPECT_NEAR(g[0].row_dy, 36, 0.5);
  EXPECT_EQ(g[0].row_dx, 0);
  EXPECT_NEAR(g[0].first_y, 200, 0.5);
  EXPECT_EQ(g[0].bar_w, 60);
}

TEST_F(MenuLearning, ThirtySecondsWithoutFocusForget) {
  auto draw = [](int row, int) { return list_frame(row, 36); };
  testing::internal::CaptureStderr();
  hold(0, 0, 14, draw);
  for (int i = 0; i < 3; i++) {
    s_now += 11000 * MS;  // the menu is gone: no focus
    frame(draw(0, 0), false);
  }
  hold(1, 0, 14, draw);  // compared with nothing: no sighting
  hold(2, 0, 14, draw);  // the first sighting
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(of(MENU).empty());
  testing::internal::CaptureStderr();
  hold(3, 0, 14, draw);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(of(MENU).size(), 1u) << "the second";
}

TEST_F(MenuLearning, BarCursorsOfMenusWithoutAWidget) {
  // The shipped cursor-icon grid: ten columns of 36, bar 97 1 x 1 at 880,100.
  const uint32_t grid = 0x5853ec;
  frame({{0, 0, 50, 640, 360}, {880 + 36 * 3, 100, 97, 1, 1}}, false);
  menu_cursor c;
  ASSERT_TRUE(menuptr_cursor_of(grid, &c));
  EXPECT_EQ(c.row, 0);
  EXPECT_EQ(c.column, 3);
  EXPECT_EQ(c.cells, 160);
  EXPECT_EQ(c.updated, 0u);
  EXPECT_EQ(c.bar_seen, s_now);
  EXPECT_TRUE(c.known);
  frame({{880 + 36 * 12, 100, 97, 1, 1}}, false);  // beyond its ten columns
  ASSERT_TRUE(menuptr_cursor_of(grid, &c));
  EXPECT_EQ(c.column, 3);
  // A target of the bar menu is reached when its bar gets there.
  g_target_lr = grid, g_click = 1, g_target = 5;
  frame({{880 + 36 * 5, 100, 97, 1, 1}}, false);
  EXPECT_EQ(g_target.load(), -1);
  EXPECT_TRUE(menuptr_take_confirm());
}

TEST_F(MenuLearning, LiveGeometryAndTheScreenMap) {
  geoms_line("00d10010 100 200 372 34 0 36 97 186 17 0 0 0 0 1");
  game_wr8(LIST_OBJ + 0x0D, 2);
  for (int i = 0; i < 4; i++) frame(list_frame(2, 36));
  menu_geom live;
  ASSERT_NE(menuptr_live_get(&live), 0u) << "still for three frames: the live geometry";
  EXPECT_NEAR(live.first_y, 200, 0.01);
  // The bar drawn 5 units lower: the live geometry follows it.
  frame({{100, 205 + 72, 97, 186, 17}});
  ASSERT_NE(menuptr_live_get(&live), 0u);
  EXPECT_NEAR(live.first_y, 205, 0.01);
  frame({{0, 0, 50, 640, 360}});
  EXPECT_EQ(menuptr_live_get(&live), 0u) << "no bar: cleared";

  // The screen map: a piece in the menu's box whose final record is placed by a known affine map.
  const float saved = g_render_aspect;
  g_render_aspect = 21.0f / 9.0f;
  const float kx = (16.0f / 9.0f) / (21.0f / 9.0f), ox = 152.5f;
  float m[16] = {};
  m[0] = 186, m[5] = 17, m[12] = 300, m[13] = 250, m[14] = 97;
  float fin[16];
  memcpy(fin, m, sizeof fin);
  fin[12] = kx * 300 + ox, fin[13] = 250;
  s_now += 16 * MS;
  g_present_count++;
  fakegame_call(&cpu, FG_WIDGET_CALL, LIST_OBJ, 0, 0);
  float far[16] = {};
  far[12] = 50, far[13] = 50, far[14] = 10;  // outside the box
  menulearn_piece(far);
  menulearn_piece(m);
  menulearn_piece_final(fin);
  menulearn_frame();
  g_render_aspect = saved;
  float map[4];
  ASSERT_TRUE(menuptr_screen_map(map));
  EXPECT_NEAR(map[0], kx, 1e-5);
  EXPECT_NEAR(map[1], ox, 1e-3);
  EXPECT_EQ(map[2], 1);
  EXPECT_NEAR(map[3], 0, 1e-3);
}

// Steps of huge learned geometries overflow: inf - inf makes a NaN quotient, which must not become an index
// (its rounding is the CPU's own: LONG_MIN on x86, 0 on ARM).
TEST(MenuLearningIndex, NearestOnlyForAQuotientAnIndexCanBe) {
  const struct {
    float q;
    bool ok;
    long want;
  } rows[] = {{2.4f, true, 2}, {-2.5f, true, -3}, {1e6f, true, 1000000}, {1.5e6f, false, 0},
              {INFINITY, false, 0}, {-INFINITY, false, 0}, {NAN, false, 0}, {-NAN, false, 0}};
  for (const auto &r : rows) {
    long got = 12345;
    EXPECT_EQ(menulearn_nearest(r.q, &got), r.ok) << r.q;
    EXPECT_EQ(got, r.ok ? r.want : 12345) << r.q;
  }
}

TEST_F(MenuLearning, PiecesLimitLogAndNonFinite) {
  std::vector<gpiece> many;
  for (int i = 0; i < 1100; i++) many.push_back({(float)i, 1, 2, 3, 4});
  feed(many);
  menulearn_piece_rec got[1100];
  ASSERT_EQ(menulearn_pieces(got, 1100), MENULEARN_PIECES);
  EXPECT_EQ(got[1023].x, 1023);
  menulearn_frame();
  EXPECT_EQ(menulearn_pieces(got, 1100), 0) << "the frame empties the list";

  feed({{1, 1, NAN, 3, 4}, {INFINITY, 1, 2, 3, 4}, {1, 1, 2, -INFINITY, 4}, {5, 6, 7, 8, 9}});
  ASSERT_EQ(menulearn_pieces(got, 10), 1) << "pieces with non-finite values are skipped";
  EXPECT_EQ(got[0].x, 5);
  float nan_final[16] = {};
  nan_final[12] = NAN;
  menulearn_piece_final(nan_final);  // attached to the last piece: a non-finite place is no final place
  menulearn_frame();

  menulearn_request_log(1);
  testing::internal::CaptureStderr();
  menulearn_frame();  // the request is taken: the next frame is logged
  feed({{10, 20, 97, 186, 17}});
  menulearn_frame();
  feed({{10, 20, 97, 186, 17}});
  menulearn_frame();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[pieces] z 97.0 pos 10.0,20.0 m0 186.00 m1 0.00 m4 0.00 m5 17.00\n[pieces] frame done: 1 pieces\n");
}

}  // namespace
