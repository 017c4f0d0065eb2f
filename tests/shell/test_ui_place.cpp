// Window placement rules without a window system: the window.txt line, the restore rules, size and flags
// per mode, the display check, fit, clamp and tracking, against made-up displays.
#include <gtest/gtest.h>

#include <string>

#include "shell/ui_place.h"

// place_parse returns how many leading numbers it could read and stops at the first thing that
// does not fit: a letter, a comma or a second space. So "1  2 3" gives 1, a value too large for an
// int gives 0, and a tenth number or a letter after the ninth leaves the count at 9.
TEST(PlaceParse, ReadsUpToNineNumbers) {
  const struct {
    const char *text;
    int n;
  } cases[] = {
      {"10 20 1 800 600 800 600 0 0\n", 9}, {"10 20 1", 3},       {"10 20 1 800 600 800 600", 7},
      {"-5 -7 0", 3},                        {"", 0},              {"x 1 2", 0},
      {"1  2 3", 1},                         {"1,2,3", 1},         {"99999999999 1 2", 0},
      {"1 2 3 4 5 6 7 8 9 10", 9},           {"1 2 3 4 5 6 7 8 9x", 9},
  };
  for (const auto &c : cases) {
    // Left uninitialized on purpose of the check: only the count is compared in this loop, never
    // the contents.
    int v[PLACE_NUMBERS];
    EXPECT_EQ(place_parse(c.text, v), c.n) << c.text;
  }
  int v[PLACE_NUMBERS];
  // ASSERT rather than EXPECT, because the reads of v below are only meaningful once three numbers
  // have been stored.
  ASSERT_EQ(place_parse("-5 7 1", v), 3);
  EXPECT_EQ(v[0], -5);
  EXPECT_EQ(v[1], 7);
  EXPECT_EQ(v[2], 1);
}

// The numbers stand in the order x, y, maximized, width, height, Resolution width and height, full
// screen, Mode. Each group counts only if the line is long enough, and the size and full screen
// groups also need the saved Resolution or Mode to match the current settings. An unknown position
// drops the whole line: that case holds a 1 for maximized and 640x480, yet nothing of it is taken.
TEST(PlaceRestore, Rules) {
  const place_settings s = {MODE_WINDOWED, 800, 600};
  const struct {
    const char *name, *text;
    ui_place want;
    // The expected return value of place_restore: true where the full screen state was switched by
    // the line, not where only the position or size was.
    bool full_changed;
  } cases[] = {
      {"three numbers: position and maximized only", "100 120 1", {100, 120, 800, 600, true, false}, false},
      {"seven numbers with the same Resolution: the size too", "100 120 0 640 480 800 600", {100, 120, 640, 480, false, false}, false},
      {"another Resolution keeps the size", "100 120 0 640 480 1024 768", {100, 120, 800, 600, false, false}, false},
      {"width 159 is not taken", "100 120 0 159 480 800 600", {100, 120, 800, 600, false, false}, false},
      {"height 89 is not taken", "100 120 0 640 89 800 600", {100, 120, 800, 600, false, false}, false},
      {"width 160 and height 90 are", "100 120 0 160 90 800 600", {100, 120, 160, 90, false, false}, false},
      {"nine numbers, same Mode: full screen taken", "100 120 0 640 480 800 600 1 0", {100, 120, 640, 480, false, true}, true},
      {"nine numbers, another Mode: full screen not taken", "100 120 0 640 480 800 600 1 2", {100, 120, 640, 480, false, false}, false},
      {"no position known", "536805376 0 1 640 480 800 600 0 0", {WIN_NO_POS, 0, 800, 600, false, false}, false},
      {"two numbers: nothing", "100 120", {WIN_NO_POS, 0, 800, 600, false, false}, false},
      {"garbage", "hello", {WIN_NO_POS, 0, 800, 600, false, false}, false},
  };
  for (const auto &c : cases) {
    // Every case starts from the size in the settings, so a size that was refused shows up as
    // 800x600.
    ui_place p = {WIN_NO_POS, 0, 800, 600, false, false};
    int v[PLACE_NUMBERS];
    int n = place_parse(c.text, v);
    // n goes along with v because entries past the parsed count hold no value.
    EXPECT_EQ(place_restore(&p, v, n, s), c.full_changed) << c.name;
    EXPECT_EQ(p.x, c.want.x) << c.name;
    // Without a known position y carries no meaning, so it is compared only when x is a real
    // coordinate.
    if (c.want.x != WIN_NO_POS) {
      EXPECT_EQ(p.y, c.want.y) << c.name;
    }
    EXPECT_EQ(p.w, c.want.w) << c.name;
    EXPECT_EQ(p.h, c.want.h) << c.name;
    EXPECT_EQ(p.max, c.want.max) << c.name;
    EXPECT_EQ(p.full, c.want.full) << c.name;
  }
}

TEST(PlaceFormat, NineNumbersThatReadBack) {
  ui_place p = {-20, 35, 1280, 720, true, false};
  place_settings s = {MODE_BORDERLESS, 1920, 1080};
  char line[128];
  place_format(line, sizeof line, &p, s);
  EXPECT_STREQ(line, "-20 35 1 1280 720 1920 1080 0 2\n");
  int v[PLACE_NUMBERS];
  ASSERT_EQ(place_parse(line, v), 9);
  // Starts with a different x, width, maximized and full screen state from p, so equality below
  // can only come from the line. The settings are the ones it was written with, which lets the
  // size and full screen be taken.
  ui_place q = {WIN_NO_POS, 0, 1920, 1080, false, true};
  // True because full screen goes from on to off.
  EXPECT_TRUE(place_restore(&q, v, 9, s));
  EXPECT_EQ(q.x, p.x);
  EXPECT_EQ(q.w, p.w);
  EXPECT_EQ(q.max, p.max);
  EXPECT_EQ(q.full, p.full);
}

TEST(WindowMode, SizeAndFlags) {
  const struct {
    int mode;
    bool full;
    int want_w, want_h;
    uint32_t full_flag;
  } cases[] = {
      {MODE_WINDOWED, false, 1280, 720, 0},
      {MODE_WINDOWED, true, 1280, 720, SDL_WINDOW_FULLSCREEN_DESKTOP},  // full screen remembered in window.txt
      {MODE_FULLSCREEN, true, 1280, 720, SDL_WINDOW_FULLSCREEN},
      {MODE_BORDERLESS, true, 2560, 1080, SDL_WINDOW_FULLSCREEN_DESKTOP},
      {MODE_BORDERLESS, false, 2560, 1080, 0},
  };
  for (const auto &c : cases) {
    int w, h;
    // Only borderless takes the display's 2560x1080; the other modes keep the configured 1280x720,
    // even when full screen is on.
    ui_initial_size(c.mode, 1280, 720, 2560, 1080, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.mode;
    EXPECT_EQ(h, c.want_h) << c.mode;
    uint32_t f = ui_window_flags(c.mode, c.full, false, false);
    // SDL_WINDOW_FULLSCREEN_DESKTOP includes the SDL_WINDOW_FULLSCREEN bit, so a plain bit test
    // could not tell the two apart. Masking with both and comparing for equality does.
    EXPECT_EQ(f & (SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_FULLSCREEN), c.full_flag) << c.mode;
    EXPECT_TRUE(f & SDL_WINDOW_VULKAN);
    EXPECT_TRUE(f & SDL_WINDOW_RESIZABLE);
    EXPECT_FALSE(f & SDL_WINDOW_HIDDEN);
  }
  int w, h;
  // A display size of 0x0 falls back to the configured size instead of making an empty window.
  ui_initial_size(MODE_BORDERLESS, 1280, 720, 0, 0, &w, &h);  // no display mode known
  EXPECT_EQ(w, 1280);
  uint32_t f = ui_window_flags(MODE_WINDOWED, false, true, true);
  EXPECT_TRUE(f & SDL_WINDOW_HIDDEN);
  EXPECT_TRUE(f & SDL_WINDOW_MAXIMIZED);
}

// The display with the larger overlap wins. A window at x 1700 has 220 of its 800 columns on the
// first display and 580 on the second, giving 1; at x 1500 it is 420 against 380, giving 0.
TEST(DisplayCheck, ExplicitIntersection) {
  const SDL_Rect two[] = {{0, 0, 1920, 1040}, {1920, 0, 2560, 1400}};
  const struct {
    SDL_Rect r;
    int want;
  } cases[] = {
      {{100, 100, 800, 600}, 0},
      {{2000, 100, 800, 600}, 1},
      {{1700, 100, 800, 600}, 1},     // more of it on the second
      {{1500, 100, 800, 600}, 0},
      {{5000, 5000, 800, 600}, -1},   // entirely off-screen: no display
      {{-900, 0, 800, 600}, -1},
  };
  for (const auto &c : cases) EXPECT_EQ(ui_pick_display(c.r, two, 2), c.want) << c.r.x << "," << c.r.y;
  // With a count of zero the array does not matter, although this rectangle lies on its first
  // entry.
  EXPECT_EQ(ui_pick_display({0, 0, 10, 10}, two, 0), -1);
}

// The borders take 16 from the width and 40 from the height. ui_fit only shrinks, and rounds down:
// 3840x2160 becomes 1904x1071, then 1904 * 1000 / 1071 gives 1777x1000. It returns whether the
// size changed.
TEST(Fit, KeepsShapeWithinBorders) {
  const SDL_Rect usable = {0, 0, 1920, 1040};  // available 1904 x 1000
  const struct {
    int w, h, want_w, want_h;
    bool changed;
  } cases[] = {
      {1280, 720, 1280, 720, false},
      {1904, 1000, 1904, 1000, false},
      {3840, 2160, 1777, 1000, true},   // width first (1904 x 1071), then height
      {3840, 1080, 1904, 535, true},
      {1000, 2000, 500, 1000, true},
  };
  for (const auto &c : cases) {
    int w = c.w, h = c.h;
    EXPECT_EQ(ui_fit(usable, &w, &h), c.changed) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

// The missing-files window: fitted, then centred, it lies with its borders on the usable bounds.
TEST(Center, AFittedWindowWithItsBordersIsOnTheUsableBounds) {
  // The borders are 8 left, right and below, and 32 above. In the first case 1264x711 leaves 984 -
  // 711 = 273 rows, half of which is 136, so y is 32 + 136 = 168. The origin of the usable bounds
  // is added, which matters for panels and second displays.
  const struct {
    SDL_Rect usable;
    int w, h, want_w, want_h, want_x, want_y;
  } cases[] = {
      {{0, 0, 1280, 1024}, 1920, 1080, 1264, 711, 8, 168},  // a smaller screen
      {{0, 28, 1280, 996}, 1920, 1080, 1264, 711, 8, 28 + 32 + (956 - 711) / 2},  // a top panel
      {{100, 50, 1920, 1040}, 1280, 720, 1280, 720, 100 + 8 + (1904 - 1280) / 2, 50 + 32 + (1000 - 720) / 2},
      {{1920, 0, 1920, 1080}, 1920, 1080, 1848, 1040, 1920 + 8 + (1904 - 1848) / 2, 32},  // a second display
  };
  for (const auto &c : cases) {
    int w = c.w, h = c.h, x, y;
    ui_fit(c.usable, &w, &h);
    ui_center(c.usable, w, h, &x, &y);
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
    EXPECT_EQ(x, c.want_x);
    EXPECT_EQ(y, c.want_y);
    // These four checks cover the outer frame, borders included, independently of the expected
    // numbers above.
    EXPECT_GE(x - 8, c.usable.x);
    EXPECT_GE(y - 32, c.usable.y);
    EXPECT_LE(x + w + 8, c.usable.x + c.usable.w);
    EXPECT_LE(y + h + 8, c.usable.y + c.usable.h);
  }
}

// At least 128 columns stay visible at the left or right edge: with a width of 800 the lowest x is
// 100 - 800 + 128 = -572. The top limit is 16 below the usable top, and the bottom limit leaves 64
// rows.
TEST(Clamp, KeepsAGrabbableStripOnScreen) {
  const SDL_Rect usable = {100, 50, 1920, 1040};
  const struct {
    int x, y, want_x, want_y;
  } cases[] = {
      {300, 300, 300, 300},
      {-5000, -5000, 100 - 800 + 128, 66},
      {5000, 5000, 100 + 1920 - 128, 50 + 1040 - 64},
  };
  for (const auto &c : cases) {
    int x = c.x, y = c.y;
    ui_clamp(usable, 800, &x, &y);
    EXPECT_EQ(x, c.want_x);
    EXPECT_EQ(y, c.want_y);
  }
}

// The stored rectangle is the windowed one, so maximized, minimized and full screen geometry must
// not overwrite it. The return value tells whether the place changed; a move to the same spot
// gives false.
TEST(PlaceTrack, WindowEvents) {
  const SDL_Rect two[] = {{0, 0, 1920, 1040}, {1920, 0, 2560, 1400}};
  const struct {
    const char *name;
    int kind;
    uint32_t flags;
    SDL_Rect now;
    int display;
    bool changed;
    ui_place want;
  } cases[] = {
      {"move", PLACE_MOVED, 0, {150, 160, 800, 600}, 0, true, {150, 160, 800, 600, false, false}},
      {"same place", PLACE_MOVED, 0, {100, 100, 800, 600}, 0, false, {100, 100, 800, 600, false, false}},
      {"resize", PLACE_RESIZED, 0, {100, 100, 1024, 700}, 0, true, {100, 100, 1024, 700, false, false}},
      {"maximize keeps the windowed rectangle", PLACE_MAXIMIZED, SDL_WINDOW_MAXIMIZED, {0, 0, 1920, 1040}, 0, true,
       {100, 100, 800, 600, true, false}},
      {"minimized is ignored", PLACE_MOVED, SDL_WINDOW_MINIMIZED, {-32000, -32000, 160, 30}, 0, false,
       {100, 100, 800, 600, false, false}},
      {"full screen moved to the other display re-centres", PLACE_DISPLAY, SDL_WINDOW_FULLSCREEN_DESKTOP,
       {1920, 0, 2560, 1400}, 1, true, {1920 + 880, 400, 800, 600, false, false}},
      {"full screen on its own display", PLACE_DISPLAY, SDL_WINDOW_FULLSCREEN_DESKTOP, {0, 0, 1920, 1080}, 0, false,
       {100, 100, 800, 600, false, false}},
      {"full screen resize is not the windowed size", PLACE_RESIZED, SDL_WINDOW_FULLSCREEN, {0, 0, 1920, 1080}, 0, false,
       {100, 100, 800, 600, false, false}},
  };
  for (const auto &c : cases) {
    // Lies on display 0, so a display event naming 0 changes nothing while one naming 1 moves it.
    ui_place p = {100, 100, 800, 600, false, false};
    EXPECT_EQ(place_track(&p, c.kind, c.flags, c.now, c.display, two, 2), c.changed) << c.name;
    EXPECT_EQ(p.x, c.want.x) << c.name;
    EXPECT_EQ(p.y, c.want.y) << c.name;
    EXPECT_EQ(p.w, c.want.w) << c.name;
    EXPECT_EQ(p.h, c.want.h) << c.name;
    EXPECT_EQ(p.max, c.want.max) << c.name;
  }
  ui_place p = {100, 100, 800, 600, true, false};  // maximized window moved to the other display
  EXPECT_TRUE(place_track(&p, PLACE_DISPLAY, SDL_WINDOW_MAXIMIZED, {1920, 0, 2560, 1400}, 1, two, 2));
  // Centred on the second display with the windowed width, not the maximized one: (2560 - 800) / 2
  // = 880 from its left edge at 1920.
  EXPECT_EQ(p.x, 1920 + 880);
}
