// The binding diagram's records, input names and reserved keys.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "ui/binding_view.h"

namespace {

TEST(BindingView, FreshRecord) {
  BVParams p;
  EXPECT_EQ(p.kind, 0);
  EXPECT_EQ(p.inputs, nullptr);
  EXPECT_STREQ(p.hint, "Click to give it to the selected action.");
  EXPECT_EQ(p.font_size, 13.0f);
  EXPECT_LE(p.max_height, 0);
  for (uint32_t c : p.colors) EXPECT_EQ(c, 0u);
}

TEST(BindingView, InputNames) {
  struct Case {
    int code;
    std::string name;
  };
  const Case cases[] = {
      {8192, "South button"},   {8193, "East button"},       {8194, "West button"},       {8195, "North button"},
      {8196, "Back"},           {8197, "Pad button"},        {8198, "Start"},             {8199, "L3 (stick click)"},
      {8200, "R3 (stick click)"}, {8201, "L1 (bumper)"},     {8202, "R1 (bumper)"},       {8203, "D-pad up"},
      {8204, "D-pad down"},     {8205, "D-pad left"},        {8206, "D-pad right"},       {8207, "Pad button"},
      {8256, "L2 (trigger)"},   {8257, "R2 (trigger)"},      {BV_LSTICK_UP, "Left stick up"},
      {BV_LSTICK_DOWN, "Left stick down"},                   {BV_LSTICK_LEFT, "Left stick left"},
      {BV_LSTICK_RIGHT, "Left stick right"},                 {BV_RSTICK_UP, "Right stick up"},
      {BV_RSTICK_DOWN, "Right stick down"},                  {BV_RSTICK_LEFT, "Right stick left"},
      {BV_RSTICK_RIGHT, "Right stick right"},                {8319, "Pad button"},
      {4097, "Mouse left"},     {4098, "Mouse middle"},      {4099, "Mouse right"},       {4100, "Mouse button 4"},
      {4101, "Mouse button 5"}, {4102, "Mouse 6"},           {4112, "Wheel up"},          {4113, "Wheel down"},
      {4096, "Mouse 0"},        {8320, "Mouse 4224"},
      // Keyboard codes by SDL2's own names; an empty one reads "Key".
      {SDL_SCANCODE_A, SDL_GetScancodeName(SDL_SCANCODE_A)},
      {SDL_SCANCODE_RETURN, SDL_GetScancodeName(SDL_SCANCODE_RETURN)},
      {0, *SDL_GetScancodeName((SDL_Scancode)0) ? SDL_GetScancodeName((SDL_Scancode)0) : "Key"},
      {600, "Key"},             {-5, "Key"},
  };
  for (const Case &c : cases) {
    char buf[64];
    bv_input_name(c.code, buf, sizeof buf);
    EXPECT_EQ(buf, c.name) << c.code;
  }
  char small[5];
  bv_input_name(8192, small, sizeof small);
  EXPECT_STREQ(small, "Sout");
  bv_input_name(4102, small, sizeof small);
  EXPECT_STREQ(small, "Mous");
}

TEST(BindingView, ReservedKeysAndColours) {
  const struct {
    int scancode;
    const char *role;
  } rows[] = {{41, "Release mouse"}, {58, "Settings"}, {73, "Forge menu"}, {64, "Debug"}, {67, "Debug"},
              {68, "Full screen"},   {69, "Screenshot"}, {70, nullptr},   {63, nullptr}, {0, nullptr}};
  for (const auto &r : rows) {
    const char *role = key_reserved(r.scancode);
    if (r.role)
      EXPECT_STREQ(role, r.role) << r.scancode;
    else
      EXPECT_EQ(role, nullptr) << r.scancode;
  }
  BVColors c = bv_colors_from(0x11223344, 0x80FFFFFF, 3, 4, 5, 6, 7, 0xFF000000);
  const uint32_t want[8] = {0x11223344, 0x80FFFFFF, 3, 4, 5, 6, 7, 0xFF000000};
  for (int i = 0; i < 8; i++) EXPECT_EQ(c.c[i], want[i]) << i;
}

}  // namespace

#include <cmath>
#include <set>

#include "ui/binding_layout.h"

namespace {

float seg_distance(ImVec2 p, ImVec2 a, ImVec2 b) {
  float dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  float t = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0f, 1.0f) : 0;
  float x = a.x + t * dx - p.x, y = a.y + t * dy - p.y;
  return std::sqrt(x * x + y * y);
}

const Shape *find(const Layout &l, int code) {
  for (const Shape &s : l.shapes)
    if (s.code == code) return &s;
  return nullptr;
}

// Numbers worked by hand from the layout's formulas.
TEST(BindingShapes, KeyboardAtThreeWidths) {
  const float Y = 13;
  {
    Layout l;
    build_keyboard(l, Y, 1000);  // u = (1000 - 1.6 Y) / 27.9 = 35.0968 >= 2.5 Y: the number pad stays
    EXPECT_EQ(l.shapes.size(), 104u + 7u);
    const Shape *esc = find(l, 41);
    ASSERT_NE(esc, nullptr);
    EXPECT_NEAR(esc->bbox[0], 12.506f, 2e-3);  // x0 = 10.4, + 0.06 u
    EXPECT_NEAR(esc->bbox[1], 2.106f, 2e-3);
    EXPECT_NEAR(esc->bbox[2], 43.391f, 2e-3);
    EXPECT_NEAR(esc->bbox[3], 32.991f, 2e-3);
    EXPECT_STREQ(esc->label, "Esc");
    EXPECT_EQ(esc->side, 2);
    EXPECT_TRUE(esc->reserved);
    EXPECT_STREQ(esc->reserved_role, "Release mouse");
    EXPECT_EQ(find(l, 44)->side, 3);      // Space, row 5.5: below
    EXPECT_EQ(find(l, 82)->glyph, 1);     // arrow up
    EXPECT_STREQ(find(l, 82)->label, "");
    EXPECT_EQ(find(l, 79)->glyph, 4);
    EXPECT_EQ(find(l, 69)->reserved_role, std::string("Screenshot"));
    // The mouse's left button: mx = x0 + 24.3 u = 863.252.
    const Shape *left = find(l, 4097);
    ASSERT_NE(left, nullptr);
    const float u = 35.0968f, mx = 863.252f;
    EXPECT_NEAR(left->bbox[0], mx + 0.07f * u, 2e-3);  // the outer edge, mx + e
    EXPECT_NEAR(left->bbox[3], 2.64f * u, 2e-3);       // the button line sy = t + 0.4 x 5.6 u
    // The arc ends at mx + R = mx + 1.512 u, a little past the inner edge at mx + 1.5 u, where the
    // rounding of that short step keeps it.
    EXPECT_GT(left->bbox[2], mx + 1.5f * u);
    EXPECT_LE(left->bbox[2], mx + 1.512f * u);
    EXPECT_GE(left->bbox[1], 0.47f * u - 1e-3f);  // t + e
    EXPECT_LT(left->bbox[1], 0.47f * u + 0.05f);
    EXPECT_STREQ(left->label, "L");
    const Shape *right = find(l, 4099);
    EXPECT_NEAR(right->bbox[2], mx + 3.53f * u, 2e-3);  // mx + 3.6 u - e, the mirror
    EXPECT_GE(right->bbox[0], mx + 2.088f * u);
    EXPECT_LT(right->bbox[0], mx + 2.1f * u);
    EXPECT_EQ(find(l, 4113)->side, 3);
    EXPECT_EQ(find(l, 4100)->side, 3);
  }
  {
    Layout l;
    build_keyboard(l, Y, 600);  // u = 20.76 < 2.5 Y: no number pad, u = 579.2 / 23.6 = 24.5424
    EXPECT_EQ(l.shapes.size(), 87u + 7u);
    EXPECT_EQ(find(l, 83), nullptr);
    const Shape *esc = find(l, 41);
    EXPECT_NEAR(esc->bbox[0], 10.4f + 0.06f * 24.5424f, 2e-3);
    // The board ends at x0 + 18.6 u + 0.35 u.
    float maxx = 0;
    for (ImVec2 p : l.decor[0].points) maxx = std::max(maxx, p.x);
    EXPECT_NEAR(maxx, 10.4f + 18.95f * 24.5424f, 2e-3);
  }
  {
    Layout l;
    build_keyboard(l, Y, 5000);  // u stops at 3.6 Y = 46.8, centred
    const Shape *esc = find(l, 41);
    EXPECT_NEAR(esc->bbox[0], (5000 - 27.9f * 46.8f) / 2 + 0.06f * 46.8f, 2e-3);
    EXPECT_NEAR(esc->bbox[2] - esc->bbox[0], 0.88f * 46.8f, 2e-3);
  }
  {
    Layout l;
    build_keyboard(l, Y, 50);  // never below 6 px
    const Shape *esc = find(l, 41);
    EXPECT_NEAR(esc->bbox[2] - esc->bbox[0], 0.88f * 6, 2e-3);
    EXPECT_NEAR(esc->bbox[0], (50 - 23.6f * 6) / 2 + 0.36f, 2e-3);
  }
}

TEST(BindingShapes, PolygonHelpers) {
  std::vector<ImVec2> square = {ImVec2(0, 0), ImVec2(100, 0), ImVec2(100, 100), ImVec2(0, 100)};
  EXPECT_EQ(round_poly(square, 1).size(), 4u * 5);    // k = 0: 4 segments
  EXPECT_EQ(round_poly(square, 10).size(), 4u * 13);  // k = 9: 12 segments
  EXPECT_EQ(round_poly(square, 20).size(), 4u * 15);  // k = 18: 14 segments
  EXPECT_TRUE(round_poly({}, 5).empty());
  EXPECT_EQ(circle_poly(ImVec2(0, 0), 5).size(), 28u);     // m = 7
  EXPECT_EQ(circle_poly(ImVec2(0, 0), 50).size(), 90u);    // m = 70: m + 20
  EXPECT_EQ(circle_poly(ImVec2(0, 0), 100).size(), 140u);  // m = 140
  std::vector<ImVec2> b;
  add_bezier(b, 0, ImVec2(0, 0), ImVec2(1, 1), ImVec2(2, 2), ImVec2(3, 3));
  EXPECT_TRUE(b.empty());
  add_bezier(b, 3, ImVec2(0, 0), ImVec2(10, 0), ImVec2(20, 0), ImVec2(30, 0));
  ASSERT_EQ(b.size(), 3u);
  EXPECT_NEAR(b[0].x, 10, 1e-4);  // t = 1/3, not t = 0
  EXPECT_NEAR(b[2].x, 30, 1e-4);
  std::vector<ImVec2> closing = {ImVec2(0, 0), ImVec2(0.5f, 0), ImVec2(10, 0), ImVec2(10, 10), ImVec2(0, 0.5f)};
  dedupe(closing);
  ASSERT_EQ(closing.size(), 3u);  // (0.5, 0) too near (0, 0); the closing (0, 0.5) too near the first
  // A positive angle turns clockwise on screen: the top-left corner of a wide rectangle moves up-right.
  std::vector<ImVec2> r = rot_rect_poly(ImVec2(0, 0), 200, 50, 11, 0);
  float th = 11 * 3.14159265f / 180;
  EXPECT_NEAR(r[0].x, -100 * std::cos(th) + 25 * std::sin(th), 1e-3);
  EXPECT_NEAR(r[0].y, -100 * std::sin(th) - 25 * std::cos(th), 1e-3);
  // A degenerate outline: its centre is its only anchor.
  Shape s;
  s.outline = {ImVec2(5, 5), ImVec2(5, 5), ImVec2(5, 5)};
  shape_bounds(s);
  anchors_dirs(s);
  ASSERT_EQ(s.anchors.size(), 1u);
  EXPECT_EQ(s.anchors[0].x, 5);
  // A square's 16 rays all hit it.
  Shape q;
  q.outline = square;
  shape_bounds(q);
  anchors_dirs(q);
  EXPECT_EQ(q.anchors.size(), 16u);
  EXPECT_NEAR(q.anchors[0].x, 100, 1e-3);
  EXPECT_NEAR(q.anchors[0].y, 50, 1e-3);
}

// Over many widths: outlines closed and free of points nearer than 0.9 px, anchors on their outlines,
// keys never overlapping, every key present once.
TEST(BindingShapes, KeyboardProperties) {
  for (float w = 40; w < 2400; w += 37) {
    SCOPED_TRACE(w);
    Layout l;
    build_keyboard(l, 13, w);
    std::set<int> codes;
    std::vector<const Shape *> keys;
    for (const Shape &s : l.shapes) {
      ASSERT_GE(s.outline.size(), 3u);
      for (size_t i = 0; i < s.outline.size(); i++) {
        ImVec2 a = s.outline[i], b = s.outline[(i + 1) % s.outline.size()];
        EXPECT_GE(std::hypot(a.x - b.x, a.y - b.y), 0.9f) << s.code;
      }
      for (ImVec2 p : s.anchors) {
        float d = 1e9f;
        for (size_t i = 0; i < s.outline.size(); i++)
          d = std::min(d, seg_distance(p, s.outline[i], s.outline[(i + 1) % s.outline.size()]));
        EXPECT_LT(d, 1e-3f) << s.code;
      }
      if (s.code < 4096) {
        EXPECT_TRUE(codes.insert(s.code).second) << s.code;
        keys.push_back(&s);
      }
    }
    EXPECT_TRUE(codes.size() == 104 || codes.size() == 87) << codes.size();
    for (size_t i = 0; i < keys.size(); i++)
      for (size_t j = i + 1; j < keys.size(); j++) {
        const float *a = keys[i]->bbox, *b = keys[j]->bbox;
        EXPECT_FALSE(a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]) << keys[i]->code << " " << keys[j]->code;
      }
  }
}

TEST(BindingShapes, KeyTable) {
  std::vector<KeyDef> keys;
  keyboard_keys(keys);
  ASSERT_EQ(keys.size(), 104u);
  EXPECT_EQ(keys[0].scancode, 41);
  // Function keys at (i + 2) + 0.5 floor(i / 4).
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(keys[1 + i].scancode, 58 + i);
    EXPECT_EQ(keys[1 + i].x, (float)(i + 2) + 0.5f * (float)(i / 4));
  }
  int numpad = 0;
  for (const KeyDef &k : keys) numpad += k.x >= 19;
  EXPECT_EQ(numpad, 17);
}

}  // namespace

namespace {

TEST(BindingShapes, ControllerScaleAndPlacement) {
  const float Y = 13;
  EXPECT_NEAR(controller_scale(Y, 1000, true), (1000 - 2 * (169 + 28.6f)) / 1000, 1e-5);  // C = 13 Y, G = 2.2 Y
  EXPECT_NEAR(controller_scale(Y, 600, false), (600 - 20.8f) / 1000, 1e-5);
  EXPECT_NEAR(controller_scale(Y, 5000, false), 0.085f * Y, 1e-5);  // the upper clamp
  EXPECT_NEAR(controller_scale(Y, 50, false), 0.12f, 1e-6);         // the lower clamp
  Layout a, b;
  EXPECT_TRUE(build_controller(a, Y, 64 * Y, 0));
  EXPECT_FALSE(build_controller(b, Y, 64 * Y - 0.1f, 0));
  Layout c;
  EXPECT_FALSE(build_controller(c, Y, 2000, 2));
}

TEST(BindingShapes, ControllerShapes) {
  const float Y = 13, W = 1000;
  Layout l;
  ASSERT_TRUE(build_controller(l, Y, W, 0));
  const float z = (1000 - 2 * (169 + 28.6f)) / 1000, ox = (W - 1000 * z) / 2, oy = 0.8f * Y;
  const int order[] = {8256, 8257, 8201, 8202, 8199, BV_LSTICK_RIGHT, BV_LSTICK_DOWN, BV_LSTICK_LEFT, BV_LSTICK_UP,
                       8200, BV_RSTICK_RIGHT, BV_RSTICK_DOWN, BV_RSTICK_LEFT, BV_RSTICK_UP, 8203, 8204, 8205, 8206,
                       8195, 8194, 8193, 8192, 8196, 8198};
  ASSERT_EQ(l.shapes.size(), sizeof order / sizeof order[0]);
  for (size_t i = 0; i < l.shapes.size(); i++) EXPECT_EQ(l.shapes[i].code, order[i]) << i;
  // A rotated trigger keeps its centre; its label scale and side.
  const Shape &l2 = l.shapes[0];
  EXPECT_NEAR(l2.centre.x, ox + 262 * z, 0.05);
  EXPECT_NEAR(l2.centre.y, oy + 50 * z, 0.05);
  EXPECT_STREQ(l2.label, "L2");
  EXPECT_EQ(l2.label_scale, 0.9f);
  EXPECT_EQ(l.shapes[1].side, 1);
  // The sticks: a click circle of radius 50 and four concave ring segments of 2 (n + 1) points, n = 39
  // (k = int(82 z (pi/2 - 0.14) / 2) = 35), in groups 1 and 2.
  const Shape &l3 = l.shapes[4];
  EXPECT_TRUE(l3.is_circle);
  EXPECT_NEAR(l3.radius, 50 * z, 1e-4);
  EXPECT_NEAR(l3.centre.x, ox + 235 * z, 1e-4);
  EXPECT_EQ(l3.group, 1);
  for (int i = 5; i < 9; i++) {
    EXPECT_FALSE(l.shapes[i].convex);
    EXPECT_EQ(l.shapes[i].outline.size(), 80u) << i;
    EXPECT_EQ(l.shapes[i].group, 1);
  }
  EXPECT_EQ(l.shapes[10].group, 2);
  EXPECT_EQ(l.shapes[14].glyph, 1);
  EXPECT_EQ(l.shapes[22].glyph, 6);  // Back
  EXPECT_EQ(l.shapes[23].glyph, 5);  // Start
  EXPECT_EQ(l.shapes[21].label_scale, 1.15f);
  // The body and its mirror about x = 500, the four circles, then the D-pad's centre.
  ASSERT_EQ(l.decor.size(), 6u);
  float minx = 1e9f, maxx = -1e9f;
  for (ImVec2 p : l.decor[0].points) minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
  EXPECT_NEAR(minx + maxx, 2 * (ox + 500 * z), 0.01);
  EXPECT_NEAR(l.decor[0].alpha, 0.55f, 1e-6);
  EXPECT_TRUE(l.decor[5].filled);
  // Ring segments at the smallest scale: k = 7, n = 11.
  Layout small;
  build_controller(small, Y, 50, 0);
  EXPECT_EQ(small.shapes[5].outline.size(), 24u);
  // Narrow: sides by height, above or below oy + 262 z.
  Layout narrow;
  ASSERT_FALSE(build_controller(narrow, Y, 600, 0));
  EXPECT_EQ(narrow.shapes[0].side, 2);   // the trigger
  EXPECT_EQ(narrow.shapes[21].side, 3);  // the south button at y 318
}

}  // namespace

namespace {

// Over many widths, both placements: outlines closed and free of points nearer than 0.9 px, every anchor on
// its outline, decorations deduplicated too.
TEST(BindingShapes, ControllerProperties) {
  for (int mode : {0, 1, 2})
    for (float w = 40; w < 2400; w += 53) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " width " << w);
      Layout l;
      build_controller(l, 13, w, mode);
      for (const Shape &s : l.shapes) {
        ASSERT_GE(s.outline.size(), 3u);
        for (size_t i = 0; i < s.outline.size(); i++) {
          ImVec2 a = s.outline[i], b = s.outline[(i + 1) % s.outline.size()];
          EXPECT_GE(std::hypot(a.x - b.x, a.y - b.y), 0.9f) << s.code;
        }
        ASSERT_FALSE(s.anchors.empty());
        for (ImVec2 p : s.anchors) {
          float d = 1e9f;
          for (size_t i = 0; i < s.outline.size(); i++)
            d = std::min(d, seg_distance(p, s.outline[i], s.outline[(i + 1) % s.outline.size()]));
          EXPECT_LT(d, 1e-3f) << s.code;
        }
      }
      for (const Decor &d : l.decor)
        for (size_t i = 1; i < d.points.size(); i++)
          EXPECT_GE(std::hypot(d.points[i].x - d.points[i - 1].x, d.points[i].y - d.points[i - 1].y), 0.9f);
    }
}

}  // namespace

namespace {

double shoelace(const std::vector<ImVec2> &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); i++) a += (double)p[i].x * p[(i + 1) % p.size()].y - (double)p[(i + 1) % p.size()].x * p[i].y;
  return std::fabs(a) / 2;
}
bool inside(const std::vector<ImVec2> &poly, ImVec2 q) {  // even-odd
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
    if ((poly[i].y > q.y) != (poly[j].y > q.y) &&
        q.x < (poly[j].x - poly[i].x) * (q.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  return in;
}

// Ear clipping of the concave outlines (the sticks' ring segments, the mirrored body): the triangles cover
// the outline's area and none lies outside it.
TEST(BindingShapes, EarClipping) {
  for (float w : {50.0f, 600.0f, 1000.0f, 2000.0f}) {
    SCOPED_TRACE(w);
    Layout l;
    build_controller(l, 13, w, 0);
    std::vector<std::pair<const std::vector<ImVec2> *, const std::vector<ImVec2> *>> polys;
    for (const Shape &s : l.shapes)
      if (!s.convex) polys.push_back({&s.outline, &s.triangles});
    polys.push_back({&l.decor[0].points, &l.decor[0].triangles});  // the body
    ASSERT_EQ(polys.size(), 9u);
    for (auto [outline, tris] : polys) {
      ASSERT_EQ(tris->size() % 3, 0u);
      EXPECT_EQ(tris->size() / 3, outline->size() - 2);
      double sum = 0;
      for (size_t t = 0; t < tris->size(); t += 3) {
        std::vector<ImVec2> tri(tris->begin() + t, tris->begin() + t + 3);
        double a = shoelace(tri);
        sum += a;
        ImVec2 c((tri[0].x + tri[1].x + tri[2].x) / 3, (tri[0].y + tri[1].y + tri[2].y) / 3);
        if (a > 1e-4) {
          EXPECT_TRUE(inside(*outline, c)) << "triangle " << t / 3;
        }
      }
      double area = shoelace(*outline);
      EXPECT_NEAR(sum, area, 1e-3 * std::max(1.0, area));
    }
  }
  // A concave L: four triangles, its area 3.
  std::vector<ImVec2> ell = {ImVec2(0, 0), ImVec2(2, 0), ImVec2(2, 1), ImVec2(1, 1), ImVec2(1, 2), ImVec2(0, 2)};
  std::vector<ImVec2> t = ear_clip(ell);
  EXPECT_EQ(t.size(), 12u);
  double sum = 0;
  for (size_t i = 0; i < t.size(); i += 3) sum += shoelace({t[i], t[i + 1], t[i + 2]});
  EXPECT_NEAR(sum, 3, 1e-9);
}

}  // namespace

#include <cstdio>

namespace {

// The cache key against an independent FNV-1a written in Python from the byte order alone.
TEST(BindingView, LayoutKeyAgainstPython) {
  const char *script =
      "import struct\n"
      "def fnv(data):\n"
      "  h = 0x14650FB0739D0383\n"
      "  for b in data: h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF\n"
      "  return h\n"
      "def w(v): return struct.pack('<i', v)\n"
      "a = w(1) + w(1200) + w(130) + w(0)\n"
      "a += w(41) + w(2) + bytes([0]) + w(7) + b'Jump' + w(8) + b'\\xe8\\xb7\\xb3'\n"
      "a += w(4097) + w(0) + bytes([1])\n"
      "b = w(0) + w(-3) + w(125) + w(400)\n"
      "print('%016x %016x %016x' % (fnv(a), fnv(b), fnv(w(0) + w(0) + w(130) + w(0))))\n";
  std::string path = testing::TempDir() + "layout_key.py";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(script, f);
  fclose(f);
  FILE *p = popen(("/usr/bin/python3 " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[128] = "";
  ASSERT_NE(fgets(out, sizeof out, p), nullptr);
  pclose(p);
  BVAction lines[2] = {{7, "Jump", true}, {8, "\xe8\xb7\xb3", false}};  // selection is not part of the key
  BVInput inputs[2] = {{41, lines, 2, false}, {4097, nullptr, 0, true}};
  BVParams a;
  a.kind = 1;
  a.inputs = inputs;
  a.input_count = 2;
  a.time = 5;
  a.hint = nullptr;
  BVParams b;
  b.font_size = 12.59f;  // 125.9 truncates to 125
  b.max_height = 400.7f;
  BVParams c;
  char want[128];
  snprintf(want, sizeof want, "%016llx %016llx %016llx\n", (unsigned long long)layout_key(a, 1200.9f),
           (unsigned long long)layout_key(b, -3.5f), (unsigned long long)layout_key(c, 0));
  EXPECT_STREQ(out, want);
}

}  // namespace
