// The menu pointer: window-to-game mapping, hit tests, requests, the wheel, the anchor, nudges and the
// pointer-menu choice as tables over the cursor table; then end to end on SDL2's dummy window with the
// fake game's list widget: a pushed motion over a cell brings the game's row there, a pushed click gives
// one "A" held for 12 presented frames, and the wheel over a paged grid turns its page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fakegame_fixture.h"
#include "input/menuptr.h"
#include "input/menuptr_addrs.h"
#include "nvn/vulkan/renderer.h"
#include "sdl_fixture.h"

namespace {
namespace mp = menuptr_addr;
constexpr uint64_t MS = 1000000ull;
constexpr uint32_t LIST_OBJ = FG_WIDGETS, GRID_OBJ = FG_WIDGETS + 0x100;
constexpr uint32_t MENU = 0x980040;  // built-in: first cell 706,142, 574 x 100, next row +102

TEST(MenuPointerMap, WindowsAndScreenMaps) {
  const float map[4] = {0.75f, 160, 1, 0};
  const struct {
    int w, h;
    float aspect;
    const float *map;
    float x0, y0, sx, sy;
  } rows[] = {
      {1280, 720, 0, nullptr, 0, 0, 1, 1},                     // 16:9
      {2560, 1080, 16.0f / 9, nullptr, 320, 0, 1.5f, 1.5f},    // 21:9: the centred 16:9 band
      {1024, 768, 16.0f / 9, nullptr, 0, 96, 0.8f, 0.8f},      // 4:3: letterboxed
      {720, 1280, 16.0f / 9, nullptr, 0, 437.5f, 0.5625f, 0.5625f},  // 9:16
      {2560, 1080, 21.0f / 9, nullptr, 320, 0, 1.5f, 1.5f},    // a 21:9 picture: the game's 16:9 in its middle
      {1920, 1080, 4.0f / 3, nullptr, 240, 135, 1.125f, 1.125f},  // a 4:3 picture: the game's 16:9 in it
      {1920, 1080, 16.0f / 9, map, 240, 0, 1.125f, 1.5f},      // a fresh screen map
  };
  for (const auto &r : rows) {
    float x0, y0, sx, sy;
    ASSERT_TRUE(menu_ptr_mapping(r.w, r.h, r.aspect, r.map, &x0, &y0, &sx, &sy)) << r.w << "x" << r.h;
    EXPECT_NEAR(x0, r.x0, 1e-3) << r.w << "x" << r.h << " aspect " << r.aspect;
    EXPECT_NEAR(y0, r.y0, 1e-3) << r.w << "x" << r.h << " aspect " << r.aspect;
    EXPECT_NEAR(sx, r.sx, 1e-5) << r.w << "x" << r.h << " aspect " << r.aspect;
    EXPECT_NEAR(sy, r.sy, 1e-5) << r.w << "x" << r.h << " aspect " << r.aspect;
  }
  float x0, y0, sx, sy;
  EXPECT_FALSE(menu_ptr_mapping(0, 720, 0, nullptr, &x0, &y0, &sx, &sy));
  EXPECT_FALSE(menu_ptr_mapping(1280, 0, 0, nullptr, &x0, &y0, &sx, &sy));
  EXPECT_FALSE(menu_ptr_geometry(nullptr, &x0, &y0, &sx, &sy));
}

class MenuPointer : public HostInput {
 protected:
  static void SetUpTestSuite() {
    HostInput::SetUpTestSuite();
    ASSERT_TRUE(fakegame_start());
    fakegame_menuptr_init();
  }
  guest_cpu cpu;
  SDL_Window *window = nullptr;
  void SetUp() override {
    HostInput::SetUp();
    Config c = config_defaults();
    c.MenuMouse = 1;
    publish_live(&c, true);
    fakegame_reset();
    fakegame_fresh_cpu(&cpu);
    menuptr_cursors_reset();
    menu_ptr_host_reset();
    window = SDL_CreateWindow("menu pointer", 0, 0, 1280, 720, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    host_input_set_window(window);
    list(0, 5, 5);
  }
  void TearDown() override {
    host_input_set_window(nullptr);
    SDL_DestroyWindow(window);
    HostInput::TearDown();
  }
  void list(int row, int visible, int items) {
    game_wr8(LIST_OBJ + 0x0D, (uint8_t)row);
    game_wr8(LIST_OBJ + 0x0E, (uint8_t)visible);
    game_wr16(LIST_OBJ + 0x12, 1);
    game_wr16(LIST_OBJ + 0x14, (uint16_t)items);
  }
  // One game frame of 16 ms with the widget update of a menu.
  void widget(uint32_t fn, uint32_t object, uint32_t lr, uint64_t after = 16 * MS) {
    fake_now += after;
    fg.call_fn = fn, fg.call_lr = lr;
    fakegame_call(&cpu, FG_WIDGET_CALL, object, 0, 0);
  }
  void list_frame(uint64_t after = 16 * MS) { widget(mp::list_fn, LIST_OBJ, MENU, after); }
  // A presented frame: the host pass of that frame.
  published frame() {
    g_present_count++;
    return pass();
  }
  void motion(int x, int y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x, e.motion.y = y;
    push(e);
  }
  void press(int b, int x, int y, int clicks = 1) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = (uint8_t)b, e.button.x = x, e.button.y = y, e.button.clicks = (uint8_t)clicks;
    push(e);
    e.type = SDL_MOUSEBUTTONUP;
    push(e);
  }
  // Game units to window pixels (the window is 1280 x 720: one to one).
  static int px(float v) { return (int)v; }
};

TEST_F(MenuPointer, HitTests) {
  list_frame();
  EXPECT_EQ(menuptr_rows(), 5);
  EXPECT_EQ(menuptr_hit(800, 142 + 102 * 2 + 10), 2);
  EXPECT_EQ(menuptr_hit(700, 150), -1) << "left of the cells";
  EXPECT_EQ(menuptr_hit(800, 142 + 102 * 5 + 10), -1) << "below the last cell";
  float x, y;
  menuptr_row_centre(1, &x, &y);
  EXPECT_FLOAT_EQ(x, 706 + 287);
  EXPECT_FLOAT_EQ(y, 142 + 102 + 50);

  // A grid with a column step; then the same menu id without one tests rows only.
  const uint32_t grid = 0x5890A8;  // built-in: 883,135, 44 x 40, next row +40, next column +44, 8 columns
  game_wr8(GRID_OBJ + 0x16, 8), game_wr8(GRID_OBJ + 0x17, 3), game_wr16(GRID_OBJ + 0x1A, 1), game_wr16(GRID_OBJ + 0x1C, 24);
  widget(mp::grid_fn, GRID_OBJ, grid, 200 * MS);
  EXPECT_EQ(menuptr_hit(883 + 44 * 3 + 5, 135 + 40 + 5), 11);
  const uint32_t rows_only = 0x00c10010;
  geoms_line("00c10010 100 100 300 30 0 36");
  widget(mp::grid_fn, GRID_OBJ, rows_only, 200 * MS);
  EXPECT_EQ(menuptr_hit(150, 100 + 36 + 5), 8) << "the first cell of the row";

  // Page arrows of a paged menu (more than one page), then no arrows with one page.
  game_wr16(GRID_OBJ + 0x1A, 3);
  widget(mp::grid_fn, GRID_OBJ, mp::menu_paged_a, 200 * MS);
  EXPECT_EQ(menuptr_hit(1150, 150), -2);
  EXPECT_EQ(menuptr_hit(1240, 150), -3);
  widget(mp::grid_fn, GRID_OBJ, mp::menu_paged_b, 200 * MS);
  EXPECT_EQ(menuptr_hit(1110, 70), -2);
  EXPECT_EQ(menuptr_hit(1220, 70), -3);
  game_wr16(GRID_OBJ + 0x1A, 1);
  widget(mp::grid_fn, GRID_OBJ, mp::menu_paged_b, 200 * MS);
  EXPECT_EQ(menuptr_hit(1220, 70), -1);
}

TEST_F(MenuPointer, RequestsSliderAndWheel) {
  list(2, 5, 5);
  list_frame();
  menuptr_select_at(2, true, 800, 400);
  EXPECT_TRUE(menuptr_take_confirm()) << "a click on the current cell confirms at once";
  EXPECT_EQ(g_target.load(), -1);
  menuptr_select_at(4, false, 800, 560);
  EXPECT_EQ(g_target.load(), 4);
  EXPECT_EQ(g_target_lr.load(), MENU);
  EXPECT_EQ(g_click.load(), 0);
  EXPECT_EQ(g_target_gx.load(), 800);

  // The wheel on an unpaged list: up on the first row selects it again, down on the last the last.
  menu_ptr_wheel(1);
  EXPECT_EQ(g_target.load(), 1);
  g_target = -1;
  list(0, 5, 5);
  list_frame();
  menu_ptr_wheel(3);
  EXPECT_EQ(g_target.load(), 0);
  g_target = -1;
  list(4, 5, 5);
  list_frame();
  menu_ptr_wheel(-2);
  EXPECT_EQ(g_target.load(), 4);
  EXPECT_EQ(g_target_gx.load(), -1.0f) << "a wheel selection carries no position";

  // Slider values: (gx - 143) / 2 rounded half away from zero, within 1-184.
  const struct {
    float gx;
    int value;
  } slider[] = {{143, 1}, {511, 184}, {0, 1}, {2000, 184}, {146, 2}, {147, 2}, {148, 3}, {253, 55}};
  g_slider_tone = 90;
  for (const auto &s : slider) {
    g_slider_target = -1;
    menuptr_slider_set(false, s.gx);
    EXPECT_EQ(g_slider_target.load(), s.value) << s.gx;
  }
  menuptr_slider_set(true, 323);  // the value shown: confirm
  EXPECT_TRUE(menuptr_take_confirm());
  g_slider_tone = 184;
  menuptr_slider_step(1);
  EXPECT_EQ(g_slider_target.load(), 184);
  g_slider_tone = 1;
  menuptr_slider_step(-1);
  EXPECT_EQ(g_slider_target.load(), 1);
  EXPECT_TRUE(menuptr_slider_hit(130, 268));
  EXPECT_FALSE(menuptr_slider_hit(540, 300));
  EXPECT_TRUE(menuptr_slider_panel(20, 557));
  EXPECT_FALSE(menuptr_slider_panel(666, 300));
}

TEST_F(MenuPointer, TheAnchorAndHover) {
  list_frame();
  g_mouse.menu_ptr = true;
  const int y2 = 142 + 102 * 2 + 10;
  motion(800, y2);
  EXPECT_TRUE(g_menu_ptr_host.anchor);
  EXPECT_FALSE(g_menu_ptr_host.live);
  motion(807, y2);
  EXPECT_FALSE(g_menu_ptr_host.live) << "7 pixels: ignored";
  EXPECT_EQ(g_target.load(), -1);
  motion(809, y2);
  EXPECT_TRUE(g_menu_ptr_host.live) << "9 pixels: live, and hit-tested at once";
  EXPECT_EQ(g_menu_ptr_host.hovered, 2);
  EXPECT_EQ(g_target.load(), 2);
  g_target = -1;
  motion(820, y2);
  EXPECT_EQ(g_target.load(), -1) << "the same cell is not asked for again";
}

TEST_F(MenuPointer, NudgesAndGiveUps) {
  // A bar-only menu (its bar seen by menu learning, no widget): nudges step it, and stop without progress.
  geoms_line("00c20020 100 100 300 30 0 36 97 150 17 0 0 0 0 1");
  menu_geom g = menuptr_variants(0xc20020, &g, 1) ? g : menu_geom{};
  menuptr_bar_at(g, 1, 0);
  bool fast;
  g_target_lr = 0xc20020, g_asked_ns = fake_now, g_target = 3;
  EXPECT_STREQ(menuptr_nudge_key(&fast), "DOWN");
  EXPECT_FALSE(fast);
  fake_now += 200 * MS;
  menuptr_bar_at(g, 2, 0);  // one row on
  EXPECT_STREQ(menuptr_nudge_key(&fast), "DOWN");
  fake_now += 200 * MS;
  menuptr_bar_at(g, 2, 0);  // stuck
  std::string log = captured_log([&] { EXPECT_EQ(menuptr_nudge_key(&fast), nullptr); });
  EXPECT_NE(log.find("[menuptr] 00c20020: cell 3 not reached by steps (at 2,0), given up\n"), std::string::npos) << log;
  EXPECT_EQ(g_target.load(), -1);

  // A widget menu that stopped updating while its bar is still seen: a short DOWN, which the hook swallows.
  list_frame();
  menu_geom stale{};
  stale.id = MENU;
  menuptr_bar_at(stale, 0, 0);
  g_target_lr = MENU, g_asked_ns = fake_now, g_target = 3;
  fake_now += 60 * MS;
  menuptr_bar_at(stale, 0, 0);
  EXPECT_STREQ(menuptr_nudge_key(&fast), "DOWN");
  EXPECT_TRUE(fast);
  menuptr_nudged();
  fake_now += 350 * MS;
  log = captured_log([&] { EXPECT_EQ(menuptr_nudge_key(&fast), nullptr); });
  EXPECT_NE(log.find("[menuptr] 00980040: cell 3 not reached in time, given up\n"), std::string::npos) << log;
  EXPECT_EQ(g_target.load(), -1);
  // While the spinner runs every request is dropped.
  g_target = 2, g_page_dir = 1, g_spin_ns = fake_now;
  EXPECT_EQ(menuptr_nudge_key(&fast), nullptr);
  EXPECT_EQ(g_target.load(), -1);
  EXPECT_EQ(g_page_dir.load(), 0);
}

TEST_F(MenuPointer, AMenuWithoutGeometryInFront) {
  for (int i = 0; i < 10; i++) list_frame();
  game_wr8(LIST_OBJ + 0x80 + 0x0E, 4), game_wr16(LIST_OBJ + 0x80 + 0x14, 4);
  widget(mp::list_fn, LIST_OBJ + 0x80, 0x00c30030, 0);  // came on screen 160 ms later, no geometry
  list_frame(0);
  std::string log = captured_log([&] {
    EXPECT_FALSE(pointer_menu(nullptr));
    EXPECT_FALSE(pointer_menu(nullptr));
  });
  EXPECT_EQ(log, "[menuptr] pointer off menu 00980040: 00c30030, not known, came on screen after it (in front)\n");
}

TEST_F(MenuPointer, StatusLines) {
  std::string log = captured_log(host_input_mouse_status);
  EXPECT_NE(log.find("[mouse] no menu for the pointer (slider 0), pointer mode 0\n"), std::string::npos) << log;
  list_frame();
  log = captured_log(host_input_mouse_status);
  EXPECT_NE(log.find("[mouse] menu 00980040: cell 0 of 5, 1 columns, pages 1; first 706,142 574x100 step +0,+102 column "
                     "+0,+0; pointer mode 0; map none"),
            std::string::npos)
      << log;
}

// ---- End to end: SDL events through host input's event handler and update ----

TEST_F(MenuPointer, MotionOverACellBringsTheGamesRowThere) {
  list_frame();
  frame();
  ASSERT_TRUE(g_mouse.menu_ptr) << "the pointer mode is on over a known menu";
  const int y3 = 142 + 102 * 3 + 40;
  motion(900, 200);  // the anchor
  motion(900, y3);
  EXPECT_EQ(g_target.load(), 3);
  for (int i = 0; i < 4 && game_rd8(LIST_OBJ + 0x0D) != 3; i++) list_frame();
  EXPECT_EQ(game_rd8(LIST_OBJ + 0x0D), 3);
  EXPECT_EQ(g_target.load(), -1);
}

TEST_F(MenuPointer, AClickGivesOneAForTwelveFrames) {
  list_frame();
  frame();
  ASSERT_TRUE(g_mouse.menu_ptr);
  const int y1 = 142 + 102 + 20;
  press(SDL_BUTTON_LEFT, 900, y1);
  EXPECT_EQ(g_target.load(), 1);
  EXPECT_EQ(g_click.load(), 1);
  const uint64_t a = 1ull << BTN_A;
  int with_a = 0, first = -1, last = -1;
  for (int i = 0; i < 30; i++) {
    list_frame();
    if (frame().buttons & a) {
      with_a++;
      if (first < 0) first = i;
      last = i;
    }
  }
  EXPECT_EQ(with_a, 12) << "one A held for 12 presented frames";
  EXPECT_EQ(last - first, 11) << "in one run";
  EXPECT_EQ(game_rd8(LIST_OBJ + 0x0D), 1);
}

TEST_F(MenuPointer, TheWheelOverAPagedMenuTurnsThePage) {
  const uint32_t grid = 0x5890A8;
  game_wr8(GRID_OBJ + 0x16, 8), game_wr8(GRID_OBJ + 0x17, 3), game_wr16(GRID_OBJ + 0x1A, 3), game_wr16(GRID_OBJ + 0x1C, 60);
  widget(mp::grid_fn, GRID_OBJ, grid);
  frame();
  ASSERT_TRUE(g_mouse.menu_ptr);
  wheel(-1, false);  // down: the next page
  EXPECT_EQ(g_page_dir.load(), 1);
  widget(mp::grid_fn, GRID_OBJ, grid);
  EXPECT_EQ(fg.widget_bits, fg.page_key[1]) << "the page key code of the game's page button";
  EXPECT_EQ(game_rd16(GRID_OBJ + 0x18), 1);
  wheel(1, false);
  widget(mp::grid_fn, GRID_OBJ, grid);
  EXPECT_EQ(fg.widget_bits, fg.page_key[0]);
  EXPECT_EQ(game_rd16(GRID_OBJ + 0x18), 0);
}

}  // namespace
