// The bottom-screen HUD panels without a GPU: the Panels text, the classification of HUD draws over
// presented frames, the canvas mapping, the empty picture's pixels and touch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "input/itembar.h"
#include "nvn/vulkan/renderer.h"
#include "ui/bottom_hud.h"
#include "ui/bottom_hud_fixture.h"

namespace {

std::string parse(const char *text, bottom_hud_list *l) {
  testing::internal::CaptureStderr();
  place_panels(text, l);
  return testing::internal::GetCapturedStderr();
}

std::string names(const bottom_hud_list &l) {
  std::string s;
  for (int i = 0; i < l.n; i++) {
    char b[32];
    snprintf(b, sizeof b, "%s%s@%d,%d", i ? " " : "", bottom_hud_kinds[l.placed[i].kind].name, l.placed[i].column,
             l.placed[i].row);
    s += b;
  }
  return s;
}

}  // namespace

TEST(BottomHudPanels, ParsingKeepsTheValidTokensWithTheirLines) {
  struct row {
    const char *text, *placed, *log;
  } rows[] = {
      {"", "itembar@0,0 map@0,1 arts3v@2,0", "[bottom-hud] 3 panels from \"itembar@0,0 map@0,1 arts3v@2,0\"\n"},
      {"arts3v@3,0", "", "[bottom-hud] panel 'arts3v@3,0' does not fit at 3,0\n[bottom-hud] 0 panels from \"arts3v@3,0\"\n"},
      {"arts3v@2,0", "arts3v@2,0", "[bottom-hud] 1 panels from \"arts3v@2,0\"\n"},
      {"map@0,0 itembar@0,0", "itembar@0,0", nullptr},
      {"map@0,0 itembar@2,0", "map@0,0 itembar@2,0", nullptr},
      {"Map@0,0", "", "[bottom-hud] panel 'Map@0,0': not name@column,row\n"},
      {"moon@0,0", "", "[bottom-hud] panel 'moon@0,0': no such panel\n"},
      {"map@-1,0", "", "[bottom-hud] panel 'map@-1,0' does not fit at -1,0\n"},
      {"map@0,2", "", "[bottom-hud] panel 'map@0,2' does not fit at 0,2\n"},
      {"map@0,0x map@0 map@,0 map0,0 @0,0 abcdefghijklmnop@0,0", "", nullptr},
      {"\tmap@0,0 \t target@2,1  ", "map@0,0 target@2,1", nullptr},
      // A later panel removes every earlier one it overlaps, and the others keep their order.
      {"target@0,0 target@2,0 status@0,2 arts3h@0,0", "status@0,2 arts3h@0,0", nullptr},
  };
  for (const row &r : rows) {
    bottom_hud_list l;
    std::string log = parse(r.text, &l);
    EXPECT_EQ(names(l), r.placed) << r.text;
    EXPECT_STREQ(l.from, r.text) << "the setting's own text, so that a change is seen";
    if (r.log) {
      EXPECT_NE(log.find(r.log), std::string::npos) << r.text << "\n" << log;
    }
  }
  // The smallest panels are two cells wide, so the grid holds at most six: the list never reaches its 12.
  bottom_hud_list l;
  std::string many;
  for (int i = 0; i < 14; i++) many += "status@0,0 ";
  parse(many.c_str(), &l);
  EXPECT_EQ(l.n, 1) << "each repeat replaces the one before";
}

TEST(BottomHudPanels, ThePanelsFollowTheSettingWhenItChanges) {
  use_panels("map@0,0");
  EXPECT_EQ(names(*bottom_hud_panels()), "map@0,0");
  use_panels("itembar@2,2");
  EXPECT_EQ(names(*bottom_hud_panels()), "itembar@2,2");
  // Unchanged text: the same list.
  const bottom_hud_list *a = bottom_hud_panels();
  bottom_hud_panels_check();
  EXPECT_EQ(bottom_hud_panels(), a);
}

TEST(BottomHudPanels, ClassificationNeedsTheClockThisFrameOrTheLast) {
  use_panels("");
  g_present_count = 1000;
  EXPECT_EQ(bottom_hud_group(103, 1000, 600), -1) << "no clock seen yet";
  EXPECT_EQ(bottom_hud_group(103.2f, 10, 20), -1) << "the clock is no panel";
  struct row {
    float z, x, y;
    int32_t piece;
  } rows[] = {
      {103, 1000, 600, 0},      // item bar
      {103.4f, 980, 560, 0},    // edges inclusive
      {103, 1280, 720, 0},      {103.6f, 1000, 600, -1}, {102.4f, 1000, 600, -1}, {103, 979, 600, -1},
      {105, 1000, 200, 3},      // map: panel 1
      {100, 700, 580, 6},       {100, 700, 610, 6},      // the first piece holding the point
      {100, 700, 611, 7},       {100, 700, 700, 8},      {100, 700, 716, -1},
      {103, 100, 50, -1},       // status: not placed
  };
  for (uint64_t frame : {1000, 1001}) {
    g_present_count = frame;
    for (const row &r : rows)
      EXPECT_EQ(bottom_hud_group(r.z, r.x, r.y), r.piece) << "frame " << frame << ": " << r.z << " " << r.x << " " << r.y;
  }
  g_present_count = 1002;
  EXPECT_EQ(bottom_hud_group(103, 1000, 600), -1) << "two frames without the clock";
  EXPECT_EQ(bottom_hud_group(103, 59.9f, 69.9f), -1) << "the clock seen again counts from this frame on";
  EXPECT_EQ(bottom_hud_group(103, 1000, 600), 0);
  EXPECT_EQ(bottom_hud_group(103, 60, 20), -1) << "x 60 is no clock, and outside every panel";
}

TEST(BottomHudPanels, CanvasMappingAndItsInverse) {
  struct row {
    uint32_t W, H;
    float k, x0, y0;  // scale, and the pixel of canvas (0, 24)
  } rows[] = {
      {1280, 720, 720.0f / 214, (1280 - 320 * 720.0f / 214) / 2, 0},
      {1024, 768, 3.2f, 0, (768 - 214 * 3.2f) / 2},
      {320, 214, 1, 0, 0},
  };
  for (const row &r : rows) {
    EXPECT_FLOAT_EQ(bottom_hud_scale(r.W, r.H), r.k);
    float px, py;
    bottom_hud_to_pixel(r.W, r.H, 0, 24, &px, &py);
    EXPECT_NEAR(px, r.x0, 1e-3) << r.W;
    EXPECT_NEAR(py, r.y0, 1e-3) << r.W;
    bottom_hud_to_pixel(r.W, r.H, 320, 238, &px, &py);
    EXPECT_NEAR(px, r.W - r.x0, 1e-3) << r.W;
    EXPECT_NEAR(py, r.H - r.y0, 1e-3) << r.W;
    for (float c : {2.0f, 81.0f, 161.5f, 237.0f}) {
      float cx, cy;
      bottom_hud_to_pixel(r.W, r.H, c, c, &px, &py);
      bottom_hud_to_canvas(r.W, r.H, px, py, &cx, &cy);
      EXPECT_NEAR(cx, c, 1e-3);
      EXPECT_NEAR(cy, c, 1e-3);
    }
  }
  // Coverage: left and top edges inside, right and bottom outside. map@0,0 covers canvas [2, 161) x [26, 168),
  // which at 320 x 214 is pixels [2, 161) x [2, 144).
  use_panels("map@0,0");
  struct probe {
    uint32_t x, y;
    bool in;
  } probes[] = {{2, 2, true}, {1, 2, false}, {2, 1, false}, {160, 143, true}, {161, 100, false}, {100, 144, false}};
  for (const probe &p : probes) EXPECT_EQ(bottom_hud_covers(p.x, p.y, 320, 214), p.in) << p.x << "," << p.y;
  // The same panel at 1280 x 720: canvas 2 is pixel 101.7 + 6.73.
  EXPECT_FALSE(bottom_hud_covers(107, 300, 1280, 720));
  EXPECT_TRUE(bottom_hud_covers(109, 300, 1280, 720));
  EXPECT_FALSE(bottom_hud_covers(0, 0, 0, 0));
}

TEST(BottomHudPanels, EmptyPicturePixels) {
  const uint32_t dark = 0xFF292D29, frame = 0xFF7BA9B7, inside = 0xFFC5E3E6, art_frame = 0xFF63858E,
                 art_inside = 0xFF4D686E;
  std::vector<uint32_t> pic(320 * 214);
  use_panels("map@0,0 arts3v@2,0");
  bottom_hud_empty_picture(pic.data(), 320, 214, true);
  auto at = [&](int x, int y) { return pic[(size_t)y * 320 + x]; };
  struct probe {
    int x, y;
    uint32_t want;
    const char *what;
  } probes[] = {
      // map@0,0: pixels [2, 160) x [2, 143) framed (the bottom-right less k), inside from 2 in.
      {0, 0, dark, "background"},       {2, 2, frame, "frame corner"},    {3, 3, frame, "frame"},
      {4, 4, inside, "inside corner"},  {157, 140, inside, "inside"},     {158, 140, frame, "right frame"},
      {159, 100, frame, "right frame"}, {160, 100, dark, "right of it"},  {100, 142, frame, "bottom frame"},
      {100, 143, dark, "below it"},
      // arts3v@2,0 in thirds of its height: part 0 ends before row 71, part 1 begins at row 72.
      {200, 70, art_frame, "part 0"},   {200, 71, dark, "between"},       {200, 72, art_frame, "part 1"},
      {200, 74, art_inside, "part 1"},  {200, 209, art_inside, "part 2"}, {200, 210, art_frame, "part 2"},
  };
  for (const probe &p : probes) EXPECT_EQ(at(p.x, p.y), p.want) << p.x << "," << p.y << ": " << p.what;
  // Without outlines, and in the other backgrounds.
  bottom_hud_empty_picture(pic.data(), 320, 214, false);
  EXPECT_EQ(at(100, 100), dark);
  use_panels("map@0,0", 0);
  bottom_hud_empty_picture(pic.data(), 320, 214, true);
  EXPECT_EQ(at(0, 0), 0x00292D29u) << "Wallpaper: transparent";
  use_panels("map@0,0", 2);
  bottom_hud_empty_picture(pic.data(), 320, 214, true);
  EXPECT_EQ(at(0, 0), 0xFF000000u);
  // At 1280 x 720 the frame is 2k = 6.7 pixels wide.
  std::vector<uint32_t> big(1280 * 720);
  use_panels("map@0,0");
  bottom_hud_empty_picture(big.data(), 1280, 720, true);
  EXPECT_EQ(big[300 * 1280 + 109], frame);
  EXPECT_EQ(big[300 * 1280 + 114], frame);
  EXPECT_EQ(big[300 * 1280 + 116], inside);
  EXPECT_EQ(big[300 * 1280 + 100], dark);
}

namespace {
std::vector<int> g_steps;
void record_step(int dir) { g_steps.push_back(dir); }
}  // namespace

TEST(BottomHudPanels, TouchPressesTheControlsOfEachKind) {
  bottom_hud_scroll_fn = record_step;
  bottom_hud_set_size(320, 214);
  use_panels("");  // itembar@0,0 map@0,1 arts3v@2,0
  // At 320 x 214, canvas (x, y) is pixel (x, y - 24). A point by its fractions in panel i's rectangle:
  auto at = [](int panel, float fx, float fy, float *px, float *py) {
    float r[4];
    bottom_hud_part_rect(*bottom_hud_panels(), panel, -1, r);
    *px = r[0] + fx * (r[2] - r[0]);
    *py = r[1] + fy * (r[3] - r[1]) - 24;
  };
  struct row {
    int panel;
    float fx, fy;
    uint64_t buttons;
    int32_t touched;
  } rows[] = {
      {2, 0.5f, 0.1f, 0x104, 6},  // arts3v: ZL + X in the top third
      {2, 0.5f, 0.5f, 0x101, 7},  // ZL + A in the middle
      {2, 0.5f, 0.9f, 0x102, 8},  // ZL + B at the bottom
      {1, 0.5f, 0.5f, 0x10, 3},   // map: left-stick click
      {0, 0.5f, 0.5f, 0x08, 0},   // item bar between its ends: Y
  };
  for (const row &r : rows) {
    float px, py;
    at(r.panel, r.fx, r.fy, &px, &py);
    bottom_hud_touch(true, px, py);
    uint64_t b = 0;
    int32_t rx = 5, ry = 6;
    bottom_hud_touch_input(&b, &rx, &ry);
    EXPECT_EQ(b, r.buttons) << r.panel << " " << r.fy;
    EXPECT_EQ(bottom_hud_touched(), r.touched);
    EXPECT_EQ(rx, 5) << "no stick from this panel: the controller's stays";
    bottom_hud_touch(false, 0, 0);
  }
  // The item bar's ends scroll once per press.
  g_steps.clear();
  float px, py;
  at(0, 0.1f, 0.5f, &px, &py);
  bottom_hud_touch(true, px, py);
  bottom_hud_touch(true, px + 1, py);
  uint64_t b = 0;
  int32_t rx = 0, ry = 0;
  bottom_hud_touch_input(&b, &rx, &ry);
  EXPECT_EQ(b, 0u);
  bottom_hud_touch(false, 0, 0);
  bottom_hud_touch(true, px, py);
  at(0, 0.9f, 0.5f, &px, &py);
  bottom_hud_touch(false, 0, 0);
  bottom_hud_touch(true, px, py);
  EXPECT_EQ(g_steps, (std::vector<int>{-1, -1, 1}));
  bottom_hud_touch(false, 0, 0);
  // Outside every panel: nothing.
  bottom_hud_touch(true, 1, 1);
  EXPECT_EQ(bottom_hud_touched(), -1);
  // A release clears what the touch held; OR into the controller's buttons.
  at(1, 0.5f, 0.5f, &px, &py);
  bottom_hud_touch(true, px, py);
  b = 0x1;
  bottom_hud_touch_input(&b, &rx, &ry);
  EXPECT_EQ(b, 0x11u);
  bottom_hud_touch(false, px, py);
  b = 0;
  bottom_hud_touch_input(&b, &rx, &ry);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(bottom_hud_touched(), -1);
  // Nothing without a picture size.
  bottom_hud_set_size(0, 0);
  bottom_hud_touch(true, px, py);
  EXPECT_EQ(bottom_hud_touched(), -1);
  bottom_hud_set_size(320, 214);
  bottom_hud_scroll_fn = itembar_scroll;
}

TEST(BottomHudPanels, TheDpadWorksTheRightStick) {
  bottom_hud_set_size(320, 214);
  use_panels("dpad@2,0 target@0,0");
  float r[4];
  bottom_hud_part_rect(*bottom_hud_panels(), 0, -1, r);
  struct row {
    float fx, fy;
    int32_t rx, ry;
  } rows[] = {
      {0.5f, 0.5f, 0, 0},            // the centre: at rest
      {0.52f, 0.51f, 0, 0},          // within 0.05 of it
      {0.999f, 0.5f, 32767, 0},      // full deflection toward the touch
      {0.5f, 0.001f, 0, 32767},      // up is positive
      {0.0f, 0.5f, -32767, 0},
      {1.0f - 0.2f, 0.2f, 23169, 23169},  // 45 degrees: 32767 / sqrt 2
  };
  for (const row &q : rows) {
    bottom_hud_touch(true, r[0] + q.fx * (r[2] - r[0]), r[1] + q.fy * (r[3] - r[1]) - 24);
    uint64_t b = 0;
    int32_t rx = 111, ry = 222;
    bottom_hud_touch_input(&b, &rx, &ry);
    if (q.rx == 0 && q.ry == 0) {
      EXPECT_EQ(rx, 111) << "a stick at rest leaves the controller's";
      EXPECT_EQ(ry, 222);
    } else {
      EXPECT_NEAR(rx, q.rx, 1) << q.fx << "," << q.fy;
      EXPECT_NEAR(ry, q.ry, 1) << q.fx << "," << q.fy;
    }
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(bottom_hud_touched(), 0);
  }
  // target@0,0: right-stick click.
  bottom_hud_part_rect(*bottom_hud_panels(), 1, -1, r);
  bottom_hud_touch(true, r[0] + 5, r[1] + 5 - 24);
  uint64_t b = 0;
  int32_t rx = 0, ry = 0;
  bottom_hud_touch_input(&b, &rx, &ry);
  EXPECT_EQ(b, 0x20u);
  bottom_hud_touch(false, 0, 0);
}

// The read-back slots' hand-over, step by step: the reader takes the newest completed copy newer than
// its last, the writer never takes the slot being read, and a slot being written is never read.
TEST(BottomHudSlots, TheWriterAndTheReaderNeverShareASlot) {
  bottom_hud_slots s;
  bottom_hud_slots_reset(s);
  uint64_t got = 0;
  EXPECT_EQ(bottom_hud_slots_begin(s, 100, 0, &got), -1) << "nothing written yet";
  int a = bottom_hud_slots_claim(s);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(bottom_hud_slots_begin(s, 100, 0, &got), -1) << "slot 0 is being written";
  bottom_hud_slots_publish(s, a, 5);
  EXPECT_EQ(bottom_hud_slots_begin(s, 4, 0, &got), -1) << "its submission has not completed";
  int b = bottom_hud_slots_claim(s);
  bottom_hud_slots_publish(s, b, 6);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(bottom_hud_slots_begin(s, 5, 0, &got), 0) << "the newest completed";
  EXPECT_EQ(got, 5u);
  // While slot 0 is read the writer goes round it: 2, then 1, then 2 again, never 0.
  std::vector<int> claimed;
  for (int i = 0; i < 3; i++) {
    int c = bottom_hud_slots_claim(s);
    claimed.push_back(c);
    bottom_hud_slots_publish(s, c, 7 + i);
  }
  EXPECT_EQ(claimed, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(s.seq[0].load(), 5) << "the copy being read keeps its sequence";
  bottom_hud_slots_done(s);
  EXPECT_EQ(bottom_hud_slots_begin(s, 100, 5, &got), 2);
  EXPECT_EQ(got, 9u);
  bottom_hud_slots_done(s);
  EXPECT_EQ(bottom_hud_slots_begin(s, 100, 9, &got), -1) << "nothing newer than the last taken";
}

// A pass keeps its first 256 records; a pass end with records marks the panels as seen, and they are
// stale once 30 presented frames went by without any (here without a picture size, so nothing is drawn).
TEST(BottomHudRecords, AtMost256APassAndStaleAfter30Frames) {
  uint8_t rec[416] = {};
  bottom_hud_discard();
  for (int i = 0; i < 300; i++) {
    rec[0] = (uint8_t)i;
    bottom_hud_record(rec);
  }
  EXPECT_EQ(bottom_hud_recorded(), 256u);
  EXPECT_EQ(*(const uint8_t *)bottom_hud_recorded_at(255), 255);
  EXPECT_EQ(bottom_hud_recorded_at(256), nullptr);
  bottom_hud_discard();
  EXPECT_EQ(bottom_hud_recorded(), 0u);
  bottom_hud_set_size(0, 0);
  g_present_count = 500;
  EXPECT_FALSE(bottom_hud_stale()) << "never seen";
  EXPECT_EQ(bottom_hud_flush(VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, 0, VK_FORMAT_UNDEFINED, 1, 1), 0)
      << "no records: nothing";
  EXPECT_FALSE(bottom_hud_stale());
  bottom_hud_record(rec);
  EXPECT_EQ(bottom_hud_flush(VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, 0, VK_FORMAT_UNDEFINED, 1, 1), 0)
      << "no picture wanted";
  EXPECT_EQ(bottom_hud_recorded(), 0u) << "the flush took the records";
  g_present_count = 530;
  EXPECT_FALSE(bottom_hud_stale());
  g_present_count = 531;
  EXPECT_TRUE(bottom_hud_stale());
}

// The row and column masks say what bottom_hud_covers says, pixel for pixel.
TEST(BottomHudPanels, CoverMasksAgreeWithCoverage) {
  use_panels("");
  for (auto [W, H] : {std::pair<uint32_t, uint32_t>{320, 214}, {1280, 720}, {1024, 768}, {333, 100}}) {
    std::vector<uint16_t> cols(W), rows(H);
    bottom_hud_cover_masks(W, H, cols.data(), rows.data());
    int wrong = 0;
    for (uint32_t y = 0; y < H; y++)
      for (uint32_t x = 0; x < W; x++) wrong += ((cols[x] & rows[y]) != 0) != bottom_hud_covers(x, y, W, H);
    EXPECT_EQ(wrong, 0) << W << "x" << H;
  }
}
