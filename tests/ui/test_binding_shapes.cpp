// The binding diagram's records, input names and reserved keys, its polygon helpers and its two drawings,
// checked against numbers worked by hand from the drawing rules (u, x0, Z, corners, point counts) and
// against properties that must hold at every width.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "ui/binding_view_internal.h"

using namespace bv;

namespace {

std::string name_of(int code, int size = 64) {
  char buf[64];
  memset(buf, 'x', sizeof buf);
  bv_input_name(code, buf, size);
  return buf;
}

TEST(BindingNames, NamesReservedKeysAndColours) {
  struct Row {
    int code;
    const char *name;
  };
  const Row rows[] = {
      {8192, "South button"},      {8193, "East button"},      {8194, "West button"},
      {8195, "North button"},      {8196, "Back"},             {8197, "Pad button"},
      {8198, "Start"},             {8199, "L3 (stick click)"}, {8200, "R3 (stick click)"},
      {8201, "L1 (bumper)"},       {8202, "R1 (bumper)"},      {8203, "D-pad up"},
      {8204, "D-pad down"},        {8205, "D-pad left"},       {8206, "D-pad right"},
      {8207, "Pad button"},        {8256, "L2 (trigger)"},     {8257, "R2 (trigger)"},
      {8264, "Left stick up"},     {8265, "Left stick down"},  {8266, "Left stick left"},
      {8267, "Left stick right"},  {8268, "Right stick up"},   {8269, "Right stick down"},
      {8270, "Right stick left"},  {8271, "Right stick right"}, {8319, "Pad button"},
      {4097, "Mouse left"},        {4098, "Mouse middle"},     {4099, "Mouse right"},
      {4100, "Mouse button 4"},    {4101, "Mouse button 5"},   {4102, "Mouse 6"},
      {4112, "Wheel up"},          {4113, "Wheel down"},       {4096, "Mouse 0"},
      {8320, "Mouse 4224"},        {8191, "Mouse 4095"},
  };
  for (const Row &r : rows) EXPECT_EQ(name_of(r.code), r.name) << r.code;
  // Keyboard codes are SDL2's own names; an empty one reads "Key".
  for (int code : {0, 4, 41, 58, 82, 300, 511, 600, 4095, -5}) {
    const char *sdl = SDL_GetScancodeName((SDL_Scancode)code);
    EXPECT_EQ(name_of(code), sdl && *sdl ? sdl : "Key") << code;
  }
  EXPECT_EQ(name_of(4), "A");
  EXPECT_EQ(name_of(0), "Key");
  // snprintf cutting: size - 1 characters and the terminator.
  EXPECT_EQ(name_of(4097, 5), "Mous");
  EXPECT_EQ(name_of(4102, 5), "Mous");
  EXPECT_EQ(name_of(8264, 1), "");

  struct Kept {
    int scancode;
    const char *role;
  };
  const Kept kept[] = {{41, "Release mouse"}, {58, "Settings"}, {73, "Forge menu"},  {64, "Debug"},
                       {65, "Debug"},         {66, "Debug"},    {67, "Debug"},       {68, "Full screen"},
                       {69, "Screenshot"},    {70, nullptr},    {59, nullptr},       {0, nullptr}};
  for (const Kept &k : kept) {
    const char *role = key_reserved(k.scancode);
    if (k.role) {
      EXPECT_STREQ(role, k.role) << k.scancode;
    } else {
      EXPECT_EQ(role, nullptr) << k.scancode;
    }
  }

  BVColors c = bv_colors_from(0x01020304, 0xFF000000, 0x00FF00FF, 3, 4, 5, 0x80FFFFFF, 0xFFFFFFFF);
  const uint32_t want[8] = {0x01020304, 0xFF000000, 0x00FF00FF, 3, 4, 5, 0x80FFFFFF, 0xFFFFFFFF};
  for (int i = 0; i < 8; i++) EXPECT_EQ(c.c[i], want[i]) << i;

  BVParams p;
  EXPECT_STREQ(p.hint, "Click to give it to the selected action.");
  EXPECT_EQ(p.font_size, 13.0f);
  EXPECT_EQ(p.max_height, 0.0f);
  EXPECT_EQ(p.kind, 0);
  EXPECT_EQ(p.inputs, nullptr);
  EXPECT_EQ(p.colors[7], 0u);
}

// ---- Polygon helpers ----

TEST(BindingShapes, PolygonHelpers) {
  const std::vector<ImVec2> square = {ImVec2(0, 0), ImVec2(100, 0), ImVec2(100, 100), ImVec2(0, 100)};
  // Segments per corner: 4 below k = int(0.9 r') = 1, k + 3 up to 10, 14 from 11; r' is at most half the
  // shorter edge.
  struct RoundCase {
    float r;
    size_t points;
  };
  const RoundCase rounds[] = {{0, 4 * 5}, {1.1f, 4 * 5}, {2, 4 * 5}, {5, 4 * 8}, {12.2f, 4 * 14}, {13, 4 * 15},
                              {500, 4 * 15}};
  for (const RoundCase &c : rounds) EXPECT_EQ(round_poly(square, c.r).size(), c.points) << c.r;
  EXPECT_TRUE(round_poly({}, 4).empty());
  // r' = 50 (half an edge): each corner's curve runs from one edge midpoint to the next.
  std::vector<ImVec2> full = round_poly(square, 500);
  EXPECT_NEAR(full[0].x, 0, 1e-4);
  EXPECT_NEAR(full[0].y, 50, 1e-4);
  EXPECT_NEAR(full[14].x, 50, 1e-4);
  EXPECT_NEAR(full[14].y, 0, 1e-4);
  EXPECT_NEAR(full[7].x, 12.5f, 1e-4);  // t = 1/2: a/4 + o/2 + b/4
  EXPECT_NEAR(full[7].y, 12.5f, 1e-4);

  struct CircleCase {
    float r;
    size_t points;
  };
  const CircleCase circles[] = {{1, 28}, {5.7f, 28}, {5.72f, 28}, {5.8f, 28}, {6, 28}, {10, 34}, {85, 139}, {86, 140},
                                {400, 140}};
  for (const CircleCase &c : circles) {
    std::vector<ImVec2> pts = circle_poly(ImVec2(10, 20), c.r);
    EXPECT_EQ(pts.size(), c.points) << c.r;
    EXPECT_NEAR(pts[0].x, 10 + c.r, 1e-4);
    EXPECT_NEAR(pts[0].y, 20, 1e-4);
  }

  // A rectangle turned by a positive angle: its right end goes down the screen (clockwise). With no
  // rounding every corner is repeated five times (r' = 0 gives four segments of one point).
  std::vector<ImVec2> l2 = rot_rect_poly(ImVec2(262, 50), 214, 56, -11, 0);
  ASSERT_EQ(l2.size(), 20u);
  const float want_l2[4][2] = {{151.6232f, 42.931f}, {361.6915f, 2.0979f}, {372.3768f, 57.069f}, {162.3085f, 97.9021f}};
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(l2[5 * i].x, want_l2[i][0], 1e-3) << i;
    EXPECT_NEAR(l2[5 * i].y, want_l2[i][1], 1e-3) << i;
  }
  std::vector<ImVec2> r2 = rot_rect_poly(ImVec2(738, 50), 214, 56, 11, 0);
  EXPECT_NEAR(r2[0].x, 638.3085f, 1e-3);
  EXPECT_NEAR(r2[0].y, 2.0979f, 1e-3);
  EXPECT_NEAR(r2[5].x, 848.3768f, 1e-3);
  EXPECT_NEAR(r2[5].y, 42.931f, 1e-3);

  std::vector<ImVec2> bez;
  add_bezier(bez, 0, ImVec2(0, 0), ImVec2(1, 1), ImVec2(2, 1), ImVec2(3, 0));
  add_bezier(bez, -3, ImVec2(0, 0), ImVec2(1, 1), ImVec2(2, 1), ImVec2(3, 0));
  EXPECT_TRUE(bez.empty());
  add_bezier(bez, 4, ImVec2(0, 0), ImVec2(0, 8), ImVec2(8, 8), ImVec2(8, 0));
  ASSERT_EQ(bez.size(), 4u);  // t = 1/4 .. 1, never t = 0
  EXPECT_NEAR(bez[0].x, 8 * (3 * 0.75f * 0.0625f + 0.015625f), 1e-5);  // x = 8 (3ut^2 + t^3)
  EXPECT_NEAR(bez[1].y, 6, 1e-5);                                      // y = 8 (3u^2t + 3ut^2) at t = 1/2
  EXPECT_EQ(bez[3].x, 8);
  EXPECT_EQ(bez[3].y, 0);

  struct DedupeCase {
    const char *name;
    std::vector<ImVec2> in;
    size_t out;
  };
  const DedupeCase dedupes[] = {
      {"closing duplicate", {ImVec2(0, 0), ImVec2(10, 0), ImVec2(10, 10), ImVec2(0, 10), ImVec2(0.5f, 0.4f)}, 4},
      {"two near the start", {ImVec2(0, 0), ImVec2(10, 0), ImVec2(0, 10), ImVec2(0.3f, 0), ImVec2(0, 0.8f)}, 3},
      {"0.9 apart is kept", {ImVec2(0, 0), ImVec2(0.9f, 0), ImVec2(1.2f, 0), ImVec2(1.8f, 0)}, 3},
      {"the closing sweep stops at three", {ImVec2(0, 0), ImVec2(5, 0), ImVec2(0.3f, 0.3f)}, 2},
      {"a single point", {ImVec2(1, 1)}, 1},
      {"empty", {}, 0},
  };
  for (const DedupeCase &c : dedupes) {
    std::vector<ImVec2> p = c.in;
    dedupe(p);
    EXPECT_EQ(p.size(), c.out) << c.name;
  }

  // Anchors: 16 rays from the vertex mean; a square's first is its right edge's midpoint.
  Shape sq;
  sq.outline = square;
  shape_bounds(sq);
  anchors_dirs(sq);
  ASSERT_EQ(sq.anchors.size(), 16u);
  EXPECT_NEAR(sq.anchors[0].x, 100, 1e-4);
  EXPECT_NEAR(sq.anchors[0].y, 50, 1e-4);
  EXPECT_NEAR(sq.anchors[4].x, 50, 1e-4);  // straight down
  EXPECT_NEAR(sq.anchors[4].y, 100, 1e-4);
  EXPECT_NEAR(sq.anchors[2].x, 100, 1e-3);  // 45 degrees: the corner
  EXPECT_NEAR(sq.anchors[2].y, 100, 1e-3);
  // A degenerate outline: every ray misses, the centre is the single anchor.
  Shape dot;
  dot.outline = {ImVec2(7, 9), ImVec2(7, 9), ImVec2(7, 9)};
  shape_bounds(dot);
  anchors_dirs(dot);
  ASSERT_EQ(dot.anchors.size(), 1u);
  EXPECT_EQ(dot.anchors[0].x, 7);
  EXPECT_EQ(dot.anchors[0].y, 9);
  Shape none;
  anchors_dirs(none);
  ASSERT_EQ(none.anchors.size(), 1u);
}

// ---- Keyboard and mouse ----

const Shape *find(const Layout &L, int code) {
  for (const Shape &s : L.shapes)
    if (s.code == code) return &s;
  return nullptr;
}

void expect_box(const Shape *s, float x0, float y0, float x1, float y1, float tol = 2e-3f) {
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->bbox[0], x0, tol);
  EXPECT_NEAR(s->bbox[1], y0, tol);
  EXPECT_NEAR(s->bbox[2], x1, tol);
  EXPECT_NEAR(s->bbox[3], y1, tol);
}

TEST(BindingShapes, KeyboardTable) {
  std::vector<KeyDef> keys;
  keyboard_keys(keys);
  ASSERT_EQ(keys.size(), 104u);
  std::set<int> codes;
  for (const KeyDef &k : keys) codes.insert(k.scancode);
  EXPECT_EQ(codes.size(), 104u);
  EXPECT_EQ(keys[0].scancode, 41);
  EXPECT_STREQ(keys[0].label, "Esc");
  // Function keys at (i + 2) + 0.5 floor(i / 4).
  const float fx[12] = {2, 3, 4, 5, 6.5f, 7.5f, 8.5f, 9.5f, 11, 12, 13, 14};
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(keys[1 + i].scancode, 58 + i);
    EXPECT_EQ(keys[1 + i].x, fx[i]);
    EXPECT_EQ(std::string(keys[1 + i].label), "F" + std::to_string(i + 1));
  }
  EXPECT_EQ(keys[16].scancode, 53);   // "`" opens the digit row
  EXPECT_EQ(keys[26].scancode, 39);   // "0" at 10
  EXPECT_EQ(keys[26].x, 10);
  EXPECT_EQ(keys.back().scancode, 99);
  int numpad = 0;
  for (const KeyDef &k : keys) {
    numpad += k.x >= 19;
    if (k.scancode >= 79 && k.scancode <= 82) {
      EXPECT_STREQ(k.label, "") << k.scancode;  // the arrows show glyphs
    }
  }
  EXPECT_EQ(numpad, 17);
}

struct KeyboardCase {
  float W;
  bool numpad;
  float u, x0;
  float esc[4];
  float board[4];
};

TEST(BindingShapes, KeyboardGeometryByHand) {
  // u = min(3.6Y, (W - 1.6Y) / 27.9); below 2.5Y the number pad goes and u = min(3.6Y, (W - 1.6Y) / 23.6);
  // never under 6 px; x0 = (W - S u) / 2. Worked for Y = 13.
  const KeyboardCase cases[] = {
      {1000, true, 35.09677f, 10.4f, {12.5058f, 2.1058f, 43.391f, 32.991f}, {-1.8839f, -12.2839f, 826.4f, 240.4129f}},
      {600, false, 24.54237f, 10.4f, {11.8725f, 1.4725f, 33.4698f, 23.0698f}, {1.8102f, -8.5898f, 475.478f, 168.1153f}},
      {5000, true, 46.8f, 1847.14f, {1849.948f, 2.808f, 1891.132f, 43.992f}, {1830.76f, -16.38f, 2935.24f, 320.58f}},
      {100, false, 6, -20.8f, {-20.44f, 0.36f, -15.16f, 5.64f}, {-22.9f, -2.1f, 92.9f, 41.1f}},
  };
  for (const KeyboardCase &c : cases) {
    SCOPED_TRACE(c.W);
    Layout L;
    EXPECT_FALSE(build_drawing(L, 1, c.W, 13, 0));
    ASSERT_EQ(L.shapes.size(), (c.numpad ? 104u : 87u) + 7u);
    expect_box(find(L, 41), c.esc[0], c.esc[1], c.esc[2], c.esc[3]);
    Shape board;
    board.outline = L.decor[0].points;
    shape_bounds(board);
    expect_box(&board, c.board[0], c.board[1], c.board[2], c.board[3]);
    EXPECT_TRUE(L.decor[0].closed && L.decor[0].filled);
    EXPECT_FLOAT_EQ(L.decor[0].alpha, 0.32f);
    EXPECT_FLOAT_EQ(L.decor[0].width, 1.2f);
    EXPECT_EQ(find(L, 83) != nullptr, c.numpad);
    // Space: 3.75 to 10 units on the bottom row.
    expect_box(find(L, 44), c.x0 + 3.81f * c.u, 5.56f * c.u, c.x0 + 9.94f * c.u, 6.44f * c.u, 5e-3f);
  }
  // The number pad goes below W = 27.9 * 2.5Y + 1.6Y = 927.55 px for Y = 13.
  for (float W : {927.5f, 927.6f}) {
    Layout L;
    build_drawing(L, 1, W, 13, 0);
    EXPECT_EQ(L.shapes.size(), (W > 927.55f ? 104u : 87u) + 7u) << W;
  }
}

TEST(BindingShapes, KeysAndMouseAt1000) {
  Layout L;
  build_drawing(L, 1, 1000, 13, 0);
  const Shape *esc = find(L, 41), *f1 = find(L, 58), *q = find(L, 20), *up = find(L, 82), *ins = find(L, 73);
  ASSERT_TRUE(esc && f1 && q && up && ins);
  EXPECT_STREQ(esc->label, "Esc");
  EXPECT_EQ(esc->side, 2);  // y < 3: above
  EXPECT_EQ(q->side, 2);
  EXPECT_EQ(find(L, 4)->side, 3);  // A, row 3.5: below
  EXPECT_TRUE(esc->reserved);
  EXPECT_STREQ(esc->reserved_role, "Release mouse");
  EXPECT_TRUE(ins->reserved);
  EXPECT_FALSE(q->reserved);
  EXPECT_EQ(q->reserved_role, nullptr);
  EXPECT_EQ(up->glyph, 1);
  EXPECT_EQ(find(L, 81)->glyph, 2);
  EXPECT_EQ(find(L, 80)->glyph, 3);
  EXPECT_EQ(find(L, 79)->glyph, 4);
  EXPECT_STREQ(up->label, "");
  EXPECT_EQ(esc->anchors.size(), 16u);
  EXPECT_TRUE(esc->convex);
  EXPECT_NEAR(esc->centre.x, (12.5058f + 43.391f) / 2, 1e-4);

  // The mouse: mx = x0 + 24.3u, t = 0.4u, R = 1.512u, e = 0.07u, cx = mx + 1.8u, sy = t + 2.24u. The
  // buttons' arcs end at mx + R, 0.012u past the inner edge cx - 0.3u: after rounding with r' = 0.006u the
  // inner extreme is 916.2128 (and 936.6388 on the right), not the edge's 915.8968.
  expect_box(find(L, 4097), 865.7084f, 16.4955f, 916.2128f, 92.6555f);
  expect_box(find(L, 4099), 936.6388f, 16.4955f, 987.1432f, 92.6555f);
  expect_box(find(L, 4112), 918.3535f, 28.7794f, 934.4981f, 49.8374f);
  expect_box(find(L, 4100), 859.04f, 94.7613f, 875.1845f, 119.329f);
  EXPECT_STREQ(find(L, 4097)->label, "L");
  EXPECT_STREQ(find(L, 4099)->label, "R");
  EXPECT_STREQ(find(L, 4098)->label, "");
  const int mouse_codes[7] = {4097, 4099, 4112, 4098, 4113, 4100, 4101};
  const int mouse_sides[7] = {2, 2, 2, 2, 3, 3, 3};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(L.shapes[104 + i].code, mouse_codes[i]);
    EXPECT_EQ(L.shapes[104 + i].side, mouse_sides[i]) << mouse_codes[i];
  }
  // Board, body, button line.
  ASSERT_EQ(L.decor.size(), 3u);
  EXPECT_FLOAT_EQ(L.decor[1].alpha, 0.4f);
  EXPECT_FALSE(L.decor[2].closed);
  EXPECT_FALSE(L.decor[2].filled);
  EXPECT_EQ(L.decor[2].points.size(), 2u);
}

// ---- Controller ----

struct PadCase {
  float W;
  int mode;
  bool wide;
  float Z, ox;
  size_t ring_points;  // one ring segment before dedupe: 2 (n + 1)
};

TEST(BindingShapes, ControllerGeometryByHand) {
  // Z = max(0.12, min(0.085Y, (W - 2(C + G)) / 1000)); wide at W >= 64Y = 832 with C = clamp(0.19W, 8Y, 13Y),
  // G = 2.2Y; narrow C = 0, G = 0.8Y. Ring segments: k = int(82Z (pi/2 - 0.14) / 2), n = 6, k + 4 or 40.
  const PadCase cases[] = {
      {832, 0, true, 0.45864f, 186.68f, 62},   {831.9f, 0, false, 0.8111f, 10.4f, 82},
      {100, 0, false, 0.12f, -10, 24},         {5000, 0, true, 1.105f, 1947.5f, 82},
      {1000, 0, true, 0.6048f, 197.6f, 80},    {1000, 2, false, 0.9792f, 10.4f, 82},
      {600, 1, true, 0.3148f, 142.6f, 46},
  };
  for (const PadCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + " mode " + std::to_string(c.mode));
    Layout raw;
    EXPECT_EQ(build_controller(raw, c.W, 13, c.mode), c.wide);
    const Shape *north = find(raw, 8195);
    ASSERT_NE(north, nullptr);
    EXPECT_NEAR(north->radius, 33 * c.Z, 1e-3);
    EXPECT_NEAR(north->centre.x, c.ox + 765 * c.Z, 2e-3);
    EXPECT_NEAR(north->centre.y, 0.8f * 13 + 188 * c.Z, 2e-3);
    EXPECT_EQ(find(raw, BV_LSTICK_RIGHT)->outline.size(), c.ring_points);
  }
  // The 64Y threshold itself and both clamps.
  EXPECT_TRUE(controller_wide(832, 13));
  EXPECT_FALSE(controller_wide(831.99f, 13));
}

TEST(BindingShapes, ControllerShapes) {
  Layout L;
  ASSERT_TRUE(build_drawing(L, 0, 1000, 13, 0));
  const float Z = 0.6048f, ox = 197.6f, oy = 10.4f;
  const int order[] = {8256, 8257, 8201, 8202, 8199, 8267, 8265, 8266, 8264, 8200, 8271, 8269, 8270, 8268,
                       8203, 8204, 8205, 8206, 8195, 8194, 8193, 8192, 8196, 8198};
  ASSERT_EQ(L.shapes.size(), sizeof order / sizeof order[0]);
  for (size_t i = 0; i < L.shapes.size(); i++) EXPECT_EQ(L.shapes[i].code, order[i]) << i;
  const int wide_sides[] = {0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 3, 0, 3, 1, 1, 1, 1, 3, 3};
  for (size_t i = 0; i < L.shapes.size(); i++) EXPECT_EQ(L.shapes[i].side, wide_sides[i]) << L.shapes[i].code;
  const Shape *l2 = find(L, 8256), *l3 = find(L, 8199), *ring = find(L, 8264), *start = find(L, 8198);
  EXPECT_STREQ(l2->label, "L2");
  EXPECT_FLOAT_EQ(l2->label_scale, 0.9f);
  EXPECT_TRUE(l2->convex);
  EXPECT_STREQ(l3->label, "L3");
  EXPECT_TRUE(l3->is_circle);
  EXPECT_NEAR(l3->radius, 50 * Z, 1e-4);
  EXPECT_EQ(l3->group, 1);
  EXPECT_FALSE(ring->convex);
  EXPECT_EQ(ring->group, 1);
  EXPECT_EQ(find(L, 8268)->group, 2);
  EXPECT_EQ(find(L, 8203)->group, 0);
  EXPECT_EQ(start->glyph, 5);
  EXPECT_EQ(find(L, 8196)->glyph, 6);
  EXPECT_EQ(find(L, 8205)->glyph, 3);
  EXPECT_FLOAT_EQ(find(L, 8192)->label_scale, 1.15f);
  // The up ring segment lies above the stick's centre, between radii 60Z and 82Z.
  EXPECT_LT(ring->bbox[3], oy + 255 * Z - 60 * Z * 0.7f);
  EXPECT_NEAR(ring->bbox[1], oy + 255 * Z - 82 * Z, 1e-2);
  // D-pad up: (336, 307)-(374, 361).
  expect_box(find(L, 8203), ox + 336 * Z, oy + 307 * Z, ox + 374 * Z, oy + 361 * Z);
  // Body, four circles, the D-pad centre last.
  ASSERT_EQ(L.decor.size(), 6u);
  const Decor &body = L.decor[0];
  EXPECT_TRUE(body.closed && body.filled);
  EXPECT_FLOAT_EQ(body.alpha, 0.55f);
  float axis = ox + 500 * Z, minx = 1e9f, maxx = -1e9f;
  for (ImVec2 p : body.points) minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
  EXPECT_NEAR(axis - minx, maxx - axis, 1e-3);  // mirrored about x = 500
  EXPECT_FALSE(L.decor[1].filled);
  EXPECT_FLOAT_EQ(L.decor[3].alpha, 0.45f);
  EXPECT_TRUE(L.decor[5].filled);
  EXPECT_FLOAT_EQ(L.decor[5].alpha, 0.35f);

  // The raw body: 1 + 28 + 34 + 16 + 22 + 20 points and their 119 mirror images.
  Layout raw;
  build_controller(raw, 1000, 13, 0);
  EXPECT_EQ(raw.decor[0].points.size(), 240u);

  // Narrow: every side is 2 above oy + 262Z, else 3.
  Layout N;
  ASSERT_FALSE(build_drawing(N, 0, 600, 13, 0));
  float Zn = (600 - 20.8f) / 1000;
  for (const Shape &s : N.shapes) EXPECT_EQ(s.side, s.centre.y < 10.4f + 262 * Zn ? 2 : 3) << s.code;
  EXPECT_EQ(find(N, 8256)->side, 2);
  EXPECT_EQ(find(N, 8192)->side, 3);
}

TEST(BindingShapes, LabelsAreCutTo11) {
  Layout L;
  Builder b{L, 0, 0, 1};
  Shape &s = b.add(5, {ImVec2(0, 0), ImVec2(10, 0), ImVec2(10, 10)}, "Twelve chars", 1, true);
  EXPECT_STREQ(s.label, "Twelve char");
  EXPECT_EQ(s.side, 1);
  EXPECT_EQ(s.bbox[2], 10);
  EXPECT_EQ(s.centre.x, 5);
  EXPECT_EQ(s.centre.y, 5);
  Shape &c = b.circle(6, 100, 50, 10, nullptr, 2, 1.5f, 4);
  EXPECT_STREQ(c.label, "");
  EXPECT_TRUE(c.is_circle);
  EXPECT_EQ(c.centre.x, 100);
  EXPECT_EQ(c.anchors.size(), 16u);
  EXPECT_EQ(c.glyph, 4);
}

// ---- Properties over many widths ----

float seg_dist(ImVec2 p, ImVec2 a, ImVec2 b) {
  float dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  float t = l2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / l2 : 0;
  t = std::max(0.0f, std::min(1.0f, t));
  float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

float outline_dist(const std::vector<ImVec2> &o, ImVec2 p) {
  float best = 1e30f;
  for (size_t i = 0; i < o.size(); i++) best = std::min(best, seg_dist(p, o[i], o[(i + 1) % o.size()]));
  return best;
}

void expect_clean(const std::vector<ImVec2> &pts, bool closed, const char *what, int code) {
  for (size_t i = 1; i < pts.size(); i++) {
    float d = std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    if (d < 0.9f) {
      ADD_FAILURE() << what << " " << code << ": points " << i - 1 << " and " << i << " are " << d << " apart";
      return;
    }
  }
  if (closed && pts.size() >= 3) {
    EXPECT_GE(std::hypot(pts.back().x - pts[0].x, pts.back().y - pts[0].y), 0.9f) << what << " " << code;
  }
}

TEST(BindingShapes, PropertiesOverWidths) {
  struct Drawing {
    int kind, mode;
  };
  for (Drawing d : {Drawing{1, 0}, Drawing{0, 1}, Drawing{0, 2}}) {
    for (float W = 60; W <= 3200; W *= 1.17f) {
      SCOPED_TRACE("kind " + std::to_string(d.kind) + " mode " + std::to_string(d.mode) + " W " + std::to_string(W));
      Layout L;
      build_drawing(L, d.kind, W, 13, d.mode);
      for (const Shape &s : L.shapes) {
        expect_clean(s.outline, true, "shape", s.code);
        ASSERT_FALSE(s.anchors.empty());
        for (ImVec2 a : s.anchors) EXPECT_LT(outline_dist(s.outline, a), 1e-3f) << s.code;
      }
      for (const Decor &dc : L.decor) expect_clean(dc.points, dc.closed, "decor", 0);
      if (d.kind != 1) continue;
      std::map<int, int> seen;
      for (const Shape &s : L.shapes) seen[s.code]++;
      float u = std::min(3.6f * 13, (W - 1.6f * 13) / 27.9f);
      size_t keys = u < 2.5f * 13 ? 87 : 104;
      EXPECT_EQ(seen.size(), keys + 7);
      for (auto &kv : seen) EXPECT_EQ(kv.second, 1) << kv.first;
      for (size_t i = 0; i < L.shapes.size(); i++)
        for (size_t j = i + 1; j < L.shapes.size(); j++) {
          const float *a = L.shapes[i].bbox, *b = L.shapes[j].bbox;
          bool overlap = a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
          EXPECT_FALSE(overlap) << L.shapes[i].code << " and " << L.shapes[j].code;
        }
    }
  }
}

}  // namespace
