// The binding diagram's chips, placement, leader lines and cache, its fitting and its drawing as an ImGui
// item under injected mouse input, on a live 1.86 context with the monospace built-in font.
#include <cmath>
#include <cstring>
#include <set>

#include "shell/mainq.h"
#include "ui/bv_fixture.h"

#include <imgui_internal.h>

using namespace bv;

namespace {

using Bind = BvRequest::Bind;

struct Rect {
  float x0, y0, x1, y1;
};
bool overlaps(Rect a, Rect b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }
Rect chip_rect(const Chip &c) { return {c.x, c.y, c.x + c.w, c.y + c.h}; }
Rect drawing_rect(const Layout &L) {
  Rect r{1e30f, 1e30f, -1e30f, -1e30f};
  auto add = [&](float x0, float y0, float x1, float y1) {
    r = {std::min(r.x0, x0), std::min(r.y0, y0), std::max(r.x1, x1), std::max(r.y1, y1)};
  };
  for (const Shape &s : L.shapes) add(s.bbox[0], s.bbox[1], s.bbox[2], s.bbox[3]);
  for (const Decor &d : L.decor)
    for (ImVec2 p : d.points) add(p.x, p.y, p.x, p.y);
  return r;
}
const Shape *find(const Layout &L, int code) {
  for (const Shape &s : L.shapes)
    if (s.code == code) return &s;
  return nullptr;
}
const Chip *chip(const Layout &L, int code) {
  for (const Chip &c : L.chips)
    if (c.code == code) return &c;
  return nullptr;
}

// ProggyClean: 7 px a character at 13 px.
float mono(size_t chars, float size) { return 7.0f * size / 13 * (float)chars; }

TEST_F(BvTest, FitAndChipSizesByHand) {
  ASSERT_FLOAT_EQ(text_width("x", 13), 7);
  ASSERT_FLOAT_EQ(text_width("abcd", 6.5f), 14);
  EXPECT_EQ(fit("Jumping", 13, 49), "Jumping");
  EXPECT_EQ(fit("Jumping", 13, 30), "Ju..");
  EXPECT_EQ(fit("Jumping", 13, 1), "J");  // down to one character: no ".."
  EXPECT_EQ(fit("", 13, -1), "");
  // A step removes a whole UTF-8 character, never half of one.
  EXPECT_EQ(fit("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 13, 30), "\xC3\xA9\xC3\xA9..");

  const float Y = 13, l = 0.95f * Y, p = 0.42f * Y;
  std::string longer(30, 'm');
  BvRequest r(1, {{4, {"Jump"}},
                  {22, {"Open the map now please"}},
                  {7, {longer}},
                  {9, {"Go"}, true},
                  {10, {"One", "Two", "Three"}}});
  Layout &L = layout_for(r.p, 1000);
  const Chip *a = chip(L, 4), *s = chip(L, 22), *d = chip(L, 7), *f = chip(L, 9), *g = chip(L, 10);
  ASSERT_TRUE(a && s && d && f && g);
  // w = max(max(name at n, label at l + 0.5Y), c + name) + 2p, at least 6Y, at most 13.5Y (narrow).
  EXPECT_FLOAT_EQ(a->w, 6 * Y);
  EXPECT_NEAR(a->h, 2 * p + 1.2f * Y * 2 - 0.12f * Y, 1e-4);
  EXPECT_EQ(a->name, "A");
  EXPECT_NEAR(s->w, mono(23, l) + 0.5f * Y + 2 * p, 1e-3);
  EXPECT_FLOAT_EQ(d->w, 13.5f * Y);
  EXPECT_EQ(d->labels[0], std::string(22, 'm') + "..");  // 24 characters of 6.65 px within w - 2p = 164.58
  EXPECT_TRUE(f->conflict);
  EXPECT_FLOAT_EQ(f->w, 6 * Y);
  // Narrow: one line shown, "+2" for the rest; the last shown line leaves room for "+99".
  EXPECT_EQ(g->labels.size(), 1u);
  EXPECT_EQ(g->hidden, 2);
  EXPECT_EQ(g->count, 3);
  EXPECT_EQ(g->targets[0], 0);

  // The controller: wide at 1200 shows two lines and "+1", narrow one line and "+2".
  BvRequest pad(0, {{8192, {"Jump", "Dodge", "Roll"}}});
  Layout &W = layout_for(pad.p, 1200);
  ASSERT_NE(chip(W, 8192), nullptr);
  EXPECT_EQ(chip(W, 8192)->labels.size(), 2u);
  EXPECT_EQ(chip(W, 8192)->hidden, 1);
  EXPECT_NEAR(chip(W, 8192)->h, 2 * p + 1.2f * Y * 3 - 0.12f * Y, 1e-4);
  Layout &N = layout_for(pad.p, 700);
  EXPECT_EQ(chip(N, 8192)->labels.size(), 1u);
  EXPECT_EQ(chip(N, 8192)->hidden, 2);
}

std::vector<Bind> keyboard_binds(int n) {
  const int codes[] = {4, 22, 7, 26, 20, 8, 44, 225, 224, 41, 58, 30, 31, 32, 33, 43, 57, 40, 42, 82, 81, 80, 79,
                       73, 74, 75, 76, 77, 78, 83, 84, 85, 86, 95, 96, 97, 87, 92, 93, 94};
  std::vector<Bind> b;
  for (int i = 0; i < n && i < (int)(sizeof codes / sizeof codes[0]); i++)
    b.push_back({codes[i], {"Action " + std::to_string(i)}, i % 7 == 3, 10 * i});
  b.push_back({4097, {"Attack"}});
  b.push_back({4099, {"Aim", "Zoom"}});
  b.push_back({4112, {"Next item"}});
  return b;
}

std::vector<Bind> pad_binds() {
  const int codes[] = {8256, 8257, 8201, 8202, 8199, 8200, 8264, 8265, 8266, 8267, 8268, 8269,
                       8270, 8271, 8203, 8204, 8205, 8206, 8192, 8193, 8194, 8195, 8196, 8198};
  std::vector<Bind> b;
  int i = 0;
  for (int c : codes) {
    std::vector<std::string> labels = {"Act " + std::to_string(i)};
    if (i % 5 == 0) labels = {"First", "Second", "Third"};
    b.push_back({c, labels, i % 9 == 4, 100 * i});
    i++;
  }
  return b;
}

struct InvariantCase {
  const char *name;
  int kind;
  float W;
  int mode;
  int binds;  // keyboard: how many keys; controller: all 24 inputs
};

TEST_F(BvTest, LayoutInvariants) {
  const InvariantCase cases[] = {
      {"keyboard 1000", 1, 1000, 0, 18}, {"keyboard 600", 1, 600, 0, 12},  {"keyboard 1400", 1, 1400, 0, 24},
      {"controller wide 1200", 0, 1200, 1, 0}, {"controller narrow 900", 0, 900, 2, 0},
      {"controller auto 700", 0, 700, 0, 0},  {"controller wide 1000", 0, 1000, 0, 0},
  };
  const float Y = 13, T = 0.8f * Y, k = 0.5f * Y;
  for (const InvariantCase &c : cases) {
    SCOPED_TRACE(c.name);
    BvRequest r(c.kind, c.kind == 1 ? keyboard_binds(c.binds) : pad_binds());
    Layout L;
    build_layout(L, r.p, c.W, c.mode);
    ASSERT_FALSE(L.chips.empty());
    Rect dr = drawing_rect(L);
    bool wide = c.kind == 0 && (c.mode == 1 || (c.mode == 0 && c.W >= 64 * Y));
    EXPECT_GT(L.height, dr.y1);
    for (size_t i = 0; i < L.chips.size(); i++) {
      const Chip &ch = L.chips[i];
      SCOPED_TRACE(ch.code);
      EXPECT_FALSE(overlaps(chip_rect(ch), dr)) << "chip over the drawing";
      for (size_t j = i + 1; j < L.chips.size(); j++)
        EXPECT_FALSE(overlaps(chip_rect(ch), chip_rect(L.chips[j]))) << "over chip " << L.chips[j].code;
      if (wide && ch.side != 3) {
        EXPECT_GE(ch.y, T);
      }
      EXPECT_LE(ch.y + ch.h, L.height + 1e-3f);
      // The line starts at one of its shape's anchors and ends on the chip's edge, 0.5Y from its corners.
      const Shape &s = L.shapes[ch.shape];
      ASSERT_GE(ch.line.size(), 2u);
      bool at_anchor = false;
      for (ImVec2 a : s.anchors) at_anchor |= a.x == ch.line[0].x && a.y == ch.line[0].y;
      EXPECT_TRUE(at_anchor);
      ImVec2 e = ch.line.back();
      if (ch.side == 2 || ch.side == 3) {
        EXPECT_NEAR(e.y, ch.side == 2 ? ch.y + ch.h : ch.y, 0.5f);
        EXPECT_GE(e.x, ch.x + k - 0.5f);
        EXPECT_LE(e.x, ch.x + ch.w - k + 0.5f);
      } else {
        EXPECT_NEAR(e.x, ch.side == 1 ? ch.x : ch.x + ch.w, 0.5f);
        EXPECT_GE(e.y, ch.y + k - 0.5f);
        EXPECT_LE(e.y, ch.y + ch.h - k + 0.5f);
      }
      float dl = std::hypot(ch.dir.x, ch.dir.y);
      EXPECT_NEAR(dl, 1, 1e-4);
    }
  }
}

TEST_F(BvTest, EightRowsAtMostTheLastRightAligned) {
  // Every key of the 87-key board bound at 600 px: far more chips than eight rows hold.
  std::vector<KeyDef> keys;
  keyboard_keys(keys);
  std::vector<Bind> binds;
  for (const KeyDef &k : keys)
    if (k.x < 19 && k.y >= 3) binds.push_back({k.scancode, {"Long action name"}});
  BvRequest r(1, binds);
  Layout L;
  build_layout(L, r.p, 600, 0);
  const float b = 600 - 0.8f * 13 / 2;
  int most = 0;
  float right7 = -1;
  for (const Chip &c : L.chips) {
    most = std::max(most, c.row);
    if (c.row == 7) right7 = std::max(right7, c.x + c.w);
  }
  EXPECT_EQ(most, 7);
  EXPECT_NEAR(right7, b, 1e-3);
}

TEST_F(BvTest, OffTheDrawing) {
  BvRequest with(0, {{8192, {"Jump"}}, {8197, {"Menu", "Map"}}, {4, {"Chat"}}, {8193, {}}});
  BvRequest without(0, {{8192, {"Jump"}}});
  Layout A, B;
  build_layout(A, with.p, 1000, 0);
  build_layout(B, without.p, 1000, 0);
  EXPECT_EQ(A.off_drawing, "Pad button: Menu...   A: Chat");
  EXPECT_EQ(A.chips.size(), 1u);  // a count of 0 is shown nowhere
  EXPECT_NEAR(A.height - B.height, 1.4f * 13, 1e-3);
  EXPECT_TRUE(B.off_drawing.empty());
}

TEST_F(BvTest, HitsShape) {
  Layout L;
  Shape diamond;
  diamond.outline = {ImVec2(0, 0), ImVec2(10, 10), ImVec2(0, 20), ImVec2(-10, 10)};
  shape_bounds(diamond);
  Router R(L);
  struct Case {
    const char *name;
    ImVec2 p, q;
    bool hit;
  };
  const Case cases[] = {
      {"through", ImVec2(-20, 10), ImVec2(20, 10), true},
      {"inside, crossing nothing", ImVec2(-2, 10), ImVec2(2, 10), true},
      {"outside the box", ImVec2(30, 0), ImVec2(40, 30), false},
      {"box overlaps, parallel to an edge", ImVec2(8, 0), ImVec2(12, 4), false},
      {"touching a vertex only", ImVec2(10, 0), ImVec2(10, 40), false},
      {"ending on an edge", ImVec2(20, 5), ImVec2(5, 5), false},
      {"into it from outside", ImVec2(20, 8), ImVec2(5, 8), true},
      {"through a vertex only", ImVec2(20, 10), ImVec2(10, 10), false},
  };
  for (const Case &c : cases) EXPECT_EQ(R.hits_shape(c.p, c.q, diamond), c.hit) << c.name;

  // A vertical line along a key's left edge and past its rounded corner, down to the key below that
  // shares the edge: it touches both only along edges and at corner points.
  Layout K;
  build_drawing(K, 1, 1000, 13, 0);
  const Shape *grave = find(K, 53), *tab = find(K, 43);
  Router RK(K);
  float x = grave->bbox[0];
  EXPECT_EQ(grave->bbox[0], tab->bbox[0]);
  EXPECT_FALSE(RK.hits_shape(ImVec2(x, grave->bbox[3] - 1), ImVec2(x, tab->bbox[3] + 40), *tab));
  EXPECT_FALSE(RK.hits_shape(ImVec2(x, grave->bbox[3] - 1), ImVec2(x, tab->bbox[3] + 40), *grave));
  EXPECT_TRUE(RK.hits_shape(ImVec2(x + 3, grave->bbox[1] - 5), ImVec2(x + 3, tab->bbox[3] + 5), *tab));
}

TEST_F(BvTest, StickDirectionCrossesItsOwnStickFree) {
  BvRequest r(0, {{BV_LSTICK_RIGHT, {"Turn"}}});
  Layout L;
  build_layout(L, r.p, 1200, 1);
  const Chip &c = L.chips[0];
  ASSERT_EQ(c.side, 0);  // the left column: the line runs back across the stick
  const Shape &ring = L.shapes[c.shape], *click = find(L, 8199);
  Router R(L);
  ImVec2 A = ring.anchors[0];  // the ray to the right: the segment's outer edge
  ImVec2 E(c.x + c.w, std::min(std::max(A.y, c.y + 6.5f), c.y + c.h - 6.5f));
  ASSERT_LT(std::fabs(E.y - A.y), 1.0f);
  std::vector<ImVec2> straight = {A, E};
  EXPECT_TRUE(R.hits_shape(A, E, *click));
  float free_cost = R.cost(c, straight);
  float length = std::hypot(E.x - A.x, E.y - A.y);
  EXPECT_FLOAT_EQ(free_cost, std::fmaf(0.02f, length, 0));
  // Out of its group the click circle and the left segment would cost 1000 each.
  Layout U = L;
  for (Shape &s : U.shapes) s.group = 0;
  Router RU(U);
  straight = {A, E};
  EXPECT_GE(RU.cost(U.chips[0], straight), free_cost + 2000);
}

TEST_F(BvTest, LayoutKeyVectors) {
  // Computed by an independent script from the byte order alone (tests/ui/bv_layout_key.py: FNV-1a from
  // 0x14650FB0739D0383).
  BVParams empty;
  EXPECT_EQ(layout_key(empty, 800.0f), 0x6ad50b803f1ad46cull);
  BvRequest r(1, {{4, {"Jump", "Dodge"}, true, 7}, {8197, {}}, {4097, {"Pause \xC3\xBC"}, false, 998}}, 400.7f);
  r.actions[0][1].target = -3;
  r.p.font_size = 13.5f;
  EXPECT_EQ(layout_key(r.p, 1000.9f), 0x384ef19cd0c58e53ull);
  BvRequest t(0, {{8256, {""}, false, 1}}, -1.5f);
  t.p.font_size = 12.99f;
  EXPECT_EQ(layout_key(t.p, -5.5f), 0x730047a38e65087cull);
  // Highlights, held inputs, time, hint and colours are not part of it.
  uint64_t k = layout_key(r.p, 1000.9f);
  r.p.focus_code = 4;
  r.p.capturing = true;
  r.p.time = 3;
  r.p.hint = nullptr;
  r.p.colors[3] = 1;
  r.actions[0][0].selected = true;
  EXPECT_EQ(layout_key(r.p, 1000.9f), k);
}

TEST_F(BvTest, EqualLengthRoutesDecidedByRounding) {
  // A shape S above a chip below it, and an obstacle where the elbow turns: the elbow costs 1000 more,
  // and the nine stepped routes have one exact length |dx| + |dy| each. Their single-precision lengths
  // differ by rounding alone; the cheapest by fmaf wins, the first of equal ones.
  Layout L;
  L.font_size = 13;
  Shape s;
  s.code = 1;
  s.outline = {ImVec2(0, 0), ImVec2(20, 0), ImVec2(20, 20), ImVec2(0, 20)};
  shape_bounds(s);
  s.anchors = {ImVec2(10.1f, 20)};
  Shape block;
  block.code = 2;
  block.outline = {ImVec2(290, 15), ImVec2(300, 15), ImVec2(300, 25), ImVec2(290, 25)};
  shape_bounds(block);
  L.shapes = {s, block};
  Chip c;
  c.shape = 0;
  c.side = 3;
  c.x = 288.5f;  // the end's x is clamped to x + 0.5Y = 295
  c.y = 120.3f;
  c.w = 100;
  c.h = 40;
  L.chips = {c};
  Router R(L);
  ImVec2 A = s.anchors[0], E(295, c.y);
  std::vector<ImVec2> elbow = {A, ImVec2(E.x, A.y), E};
  float elbow_cost = R.cost(L.chips[0], elbow);
  EXPECT_FLOAT_EQ(elbow_cost, std::fmaf(3, 1, std::fmaf(0.02f, (E.x - A.x) + (E.y - A.y), 2000)));  // both legs cross it
  const float ts[] = {0.12f, 0.22f, 0.32f, 0.42f, 0.52f, 0.62f, 0.72f, 0.82f, 0.9f};
  float best = 1e30f;
  float best_m = 0;
  std::set<float> costs;
  for (float t : ts) {
    float m = A.y + (E.y - A.y) * t;
    // Segment by segment in route order, then penalties + 0.02 length and + 3 (points - 2) by fmaf.
    float length = (m - A.y) + (E.x - A.x);
    length = length + (E.y - m);
    float cost = std::fmaf(3, 2, std::fmaf(0.02f, length, 0));
    std::vector<ImVec2> route = {A, ImVec2(A.x, m), ImVec2(E.x, m), E};
    EXPECT_EQ(R.cost(L.chips[0], route), cost) << t;
    costs.insert(cost);
    if (cost < best) best = cost, best_m = m;
  }
  EXPECT_GT(costs.size(), 1u);  // rounding tells them apart
  R.route(L.chips[0]);
  const Chip &w = L.chips[0];
  ASSERT_EQ(w.line.size(), 6u);  // two corners cut
  EXPECT_FLOAT_EQ(w.line[1].y, best_m - std::min(std::min(best_m - A.y, E.x - A.x) / 2, 0.7f * 13));
  EXPECT_EQ(w.anchor.x, A.x);
  EXPECT_EQ(w.end.y, E.y);
}

TEST_F(BvTest, ARouteBackAcrossItsOwnShapeCosts600) {
  // Leaving the shape is free (the first segment starts on it); a later segment through it is not.
  Layout L;
  L.font_size = 13;
  Shape s;
  s.outline = {ImVec2(0, 0), ImVec2(20, 0), ImVec2(20, 20), ImVec2(0, 20)};
  shape_bounds(s);
  s.anchors = {ImVec2(10.1f, 20)};
  L.shapes = {s};
  Chip c;
  c.shape = 0;
  c.side = 1;
  c.x = -200, c.y = 0, c.w = 100, c.h = 40;
  L.chips = {c};
  Router R(L);
  ImVec2 A = s.anchors[0];
  std::vector<ImVec2> back = {A, ImVec2(A.x, 30), ImVec2(30, 30), ImVec2(30, 10), ImVec2(-10, 10)};
  float length = 0;
  length += 30 - A.y, length += 30 - A.x, length += 20, length += 40;
  EXPECT_EQ(R.cost(L.chips[0], back), std::fmaf(3, 3, std::fmaf(0.02f, length, 600)));
  std::vector<ImVec2> around = {A, ImVec2(A.x, 30), ImVec2(-10, 30), ImVec2(-10, 10)};
  length = 0;
  length += 30 - A.y, length += A.x + 10, length += 20;
  EXPECT_EQ(R.cost(L.chips[0], around), std::fmaf(3, 2, std::fmaf(0.02f, length, 0)));
}

TEST_F(BvTest, ARouteWithNoTwoPointsApartLeavesTheLineEmpty) {
  // A degenerate shape (its centre its only anchor) touching its chip's edge: every candidate collapses
  // to one point, no route is scored, and the chip keeps no line (bv_draw then draws its card only).
  Layout L;
  L.font_size = 13;
  Shape s;
  s.outline = {ImVec2(50, 100), ImVec2(50, 100), ImVec2(50, 100)};
  shape_bounds(s);
  anchors_dirs(s);
  ASSERT_EQ(s.anchors.size(), 1u);
  L.shapes = {s};
  Chip c;
  c.shape = 0;
  c.side = 3;
  c.x = 0, c.y = 100.2f, c.w = 100, c.h = 30;
  L.chips = {c};
  Router R(L);
  R.route(L.chips[0]);
  EXPECT_TRUE(L.chips[0].line.empty());
  EXPECT_EQ(L.chips[0].dir.x, 1);
  EXPECT_EQ(R.routed.size(), 1u);
}

TEST_F(BvTest, FitWidth) {
  BvRequest kb(1, keyboard_binds(10));
  EXPECT_EQ(bv_fit_width(kb.p, 1100), 1100);  // no limit: the whole width
  EXPECT_NEAR(bv_height(kb.p, 1100), layout_for(kb.p, 1100).height, 0);

  // An impossible limit: the width with the lowest height among the tries, never under 24Y.
  BvRequest pad(0, pad_binds(), 1);
  const float avail = 1300, tries[] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
  float lowest = 1e9f, lowest_w = 0;
  for (float f : tries) {
    float w = std::max(f * avail, 24 * 13.0f), h = bv_height(pad.p, w);
    if (h < lowest) lowest = h, lowest_w = w;
  }
  cache_reset();
  EXPECT_EQ(bv_fit_width(pad.p, avail), lowest_w);
  unsigned built = layouts_built();
  EXPECT_EQ(bv_fit_width(pad.p, avail), lowest_w);  // the memo: no layout at all
  EXPECT_EQ(layouts_built(), built);
  cache_reset();
  EXPECT_EQ(bv_fit_width(pad.p, 200), 24 * 13.0f);

  // A reachable limit: the widest drawing among the widths within it.
  BvRequest fits(0, pad_binds(), 700);
  float best_d = -1, best_w = 0;
  for (float f : tries) {
    float w = std::max(f * avail, 24 * 13.0f);
    const Layout &L = layout_for(fits.p, w);
    if (L.height <= 700 && L.drawing_width > best_d) best_d = L.drawing_width, best_w = w;
  }
  ASSERT_GE(best_d, 0);
  cache_reset();
  EXPECT_EQ(bv_fit_width(fits.p, avail), best_w);
  EXPECT_LE(bv_height(fits.p, best_w), 700);
  ImVec2 centre;
  EXPECT_TRUE(bv_input_center(fits.p, best_w, 8192, &centre));
  EXPECT_TRUE(bv_input_center(fits.p, best_w, 8192, nullptr));
  EXPECT_FALSE(bv_input_center(fits.p, best_w, 8197, &centre));
}

// A drawing that no width brings within a short room is drawn at a smaller font until it fits there; one
// that fits, or has no limit, keeps its font. The scale is remembered, and what the caller then draws is
// already laid out.
TEST_F(BvTest, FitScale) {
  BvRequest kb(1, keyboard_binds(24), 0);
  EXPECT_EQ(bv_fit_scale(kb.p, 900), 1.0f);  // no limit
  kb.p.max_height = 5000;
  EXPECT_EQ(bv_fit_scale(kb.p, 900), 1.0f);  // fits as it is
  struct Case {
    int kind;
    float avail;
  };
  for (Case c : {Case{1, 900}, Case{0, 900}, Case{1, 500}}) {
    SCOPED_TRACE(c.kind * 10000 + (int)c.avail);
    BvRequest r(c.kind, c.kind ? keyboard_binds(24) : pad_binds(), 0);
    cache_reset();
    float natural = bv_height(r.p, bv_fit_width(r.p, c.avail));
    r.p.max_height = 0.6f * natural;
    cache_reset();
    float scale = bv_fit_scale(r.p, c.avail);
    EXPECT_LT(scale, 1.0f);
    EXPECT_GE(scale, 0.3f);
    unsigned built = layouts_built();
    EXPECT_EQ(bv_fit_scale(r.p, c.avail), scale);  // remembered
    BVParams drawn = r.p;
    drawn.font_size = r.p.font_size * scale;
    float w = bv_fit_width(drawn, c.avail);
    EXPECT_LE(bv_height(drawn, w), r.p.max_height);
    EXPECT_LE(w, c.avail);
    EXPECT_EQ(layouts_built(), built) << "the scaled drawing was not left laid out";
  }
  // A room nothing fits: the smallest scale.
  BvRequest tiny(1, keyboard_binds(24), 10);
  cache_reset();
  EXPECT_EQ(bv_fit_scale(tiny.p, 900), 0.3f);
}

TEST_F(BvTest, TheCacheTriesBothPlacements) {
  // With a height limit at W >= 40Y the controller is laid out wide and narrow and the better one kept.
  BvRequest pad(0, pad_binds(), 10000);
  Layout A, B;
  build_layout(A, pad.p, 900, 1);
  build_layout(B, pad.p, 900, 2);
  const Layout &C = layout_for(pad.p, 900);
  EXPECT_EQ(C.drawing_width, B.drawing_width > A.drawing_width ? B.drawing_width : A.drawing_width);
  EXPECT_EQ(C.key, layout_key(pad.p, 900));
  unsigned built = layouts_built();
  layout_for(pad.p, 900);
  EXPECT_EQ(layouts_built(), built);  // a hit
  pad.p.max_height = 1;
  const Layout &D = layout_for(pad.p, 900);
  EXPECT_EQ(D.height, std::min(A.height, B.height));
}

TEST_F(BvTest, PointerAndPulse) {
  Layout L;
  for (int i = 0; i < 2; i++) {
    Shape s;
    s.code = 100 + i;
    float o = 10.0f * i;
    s.outline = {ImVec2(o, o), ImVec2(o + 30, o), ImVec2(o + 30, o + 30), ImVec2(o, o + 30)};
    shape_bounds(s);
    L.shapes.push_back(s);
  }
  Chip c;
  c.shape = 0;
  c.x = 100, c.y = 100, c.w = 50, c.h = 20;
  L.chips.push_back(c);
  EXPECT_EQ(shape_under(L, ImVec2(20, 20)), 1);  // both hold it: the later wins
  EXPECT_EQ(shape_under(L, ImVec2(5, 5)), 0);
  EXPECT_EQ(shape_under(L, ImVec2(150, 120)), 0);  // a chip's edge stands for its shape
  EXPECT_EQ(shape_under(L, ImVec2(99, 120)), -1);

  BVParams p;
  EXPECT_EQ(pulse_of(p), 1);
  p.capturing = true;
  float lo = 2, hi = 0;
  for (int i = 0; i <= 2000; i++) {
    p.time = i * 0.001f;
    lo = std::min(lo, pulse_of(p));
    hi = std::max(hi, pulse_of(p));
  }
  EXPECT_NEAR(lo, 0.44f, 1e-4);
  EXPECT_NEAR(hi, 1.0f, 1e-4);
}

struct DrawTest : BvTest {
  BVResult step(const BVParams &p, float w, float h, ImVec2 mouse, bool down) {
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    BVResult r{};
    frame([&] { r = bv_draw("##bv", w, h, p); });
    return r;
  }
  // Bounding box of what the foreground list holds (the tooltip).
  Rect foreground() {
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    Rect r{1e30f, 1e30f, -1e30f, -1e30f};
    for (const ImDrawVert &v : fg->VtxBuffer)
      r = {std::min(r.x0, v.pos.x), std::min(r.y0, v.pos.y), std::max(r.x1, v.pos.x), std::max(r.y1, v.pos.y)};
    return r;
  }
};

TEST_F(DrawTest, HoverClickReservedAndChips) {
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  BvRequest r(1, {{20, {"Jump"}}, {4, {"Left"}}, {41, {"Back"}}});
  const float W = 1000, H = bv_height(r.p, W);
  const Layout &L = layout_for(r.p, W);
  ImVec2 q = find(L, 20)->centre, esc = find(L, 41)->centre, outside(W / 2, H + 50);
  const Chip *a = chip(L, 4);
  ASSERT_NE(a, nullptr);
  ImVec2 on_chip(a->x + a->w / 2, a->y + a->h / 2);

  step(r.p, W, H, outside, false);
  BVResult h = step(r.p, W, H, q, false);
  EXPECT_EQ(h.hovered, 20);
  EXPECT_EQ(h.clicked, 0);
  EXPECT_FALSE(h.hovered_reserved);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
  EXPECT_EQ(step(r.p, W, H, q, true).clicked, 0);
  EXPECT_EQ(step(r.p, W, H, q, false).clicked, 20);  // released over it
  EXPECT_EQ(step(r.p, W, H, q, false).clicked, 0);

  // A reserved key: hovered and reserved, never clicked, the not-allowed pointer.
  step(r.p, W, H, esc, true);
  BVResult e = step(r.p, W, H, esc, false);
  EXPECT_EQ(e.clicked, 0);
  EXPECT_EQ(e.hovered, 41);
  EXPECT_TRUE(e.hovered_reserved);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_NotAllowed);

  // Pressed on the diagram, released outside it.
  step(r.p, W, H, q, true);
  step(r.p, W, H, outside, true);
  BVResult o = step(r.p, W, H, outside, false);
  EXPECT_EQ(o.clicked, 0);
  EXPECT_EQ(o.hovered, 0);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);

  // A chip points as its shape does.
  BVResult c = step(r.p, W, H, on_chip, false);
  EXPECT_EQ(c.hovered, 4);
  step(r.p, W, H, on_chip, true);
  EXPECT_EQ(step(r.p, W, H, on_chip, false).clicked, 4);
}

TEST_F(DrawTest, TooltipAtTheEdges) {
  BvRequest r(1, {{4099, {"Aim", "Zoom"}}});
  const float W = 1000, H = bv_height(r.p, W), Y = 13, pd = 0.6f * Y, fs = 0.95f * Y;
  const Layout &L = layout_for(r.p, W);
  ImVec2 right = find(L, 4099)->centre, mid = find(L, 20)->centre;
  const char *lines[] = {"Mouse right", "  Aim", "  Zoom", "Click to give it to the selected action."};
  float tw = 0;
  for (const char *l : lines) tw = std::max(tw, text_width(l, fs));
  float box_h = 2 * pd + 1.25f * fs * 4;

  // Room on both sides: below and right of the pointer.
  // (Hovering follows the window of the frame before: each case takes two frames.)
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  step(r.p, W, H, right, false);
  step(r.p, W, H, right, false);
  Rect t = foreground();
  EXPECT_NEAR(t.x0, right.x + 1.2f * Y, 2.5f);
  EXPECT_NEAR(t.y0, right.y + 1.2f * Y, 2.5f);
  EXPECT_NEAR(t.x1 - t.x0, tw + 2 * pd, 5);
  // The right edge: the box is moved left; the bottom edge: above the pointer.
  ImGui::GetIO().DisplaySize = ImVec2(1000, right.y + 40);
  step(r.p, W, H, right, false);
  step(r.p, W, H, right, false);
  t = foreground();
  EXPECT_NEAR(t.x0, 1000 - tw - 2 * pd - 4, 2.5f);
  EXPECT_NEAR(t.y0, right.y - box_h - Y, 2.5f);
  // Nothing on it: the line and the hint.
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  step(r.p, W, H, mid, false);
  step(r.p, W, H, mid, false);
  float nothing = text_width("Nothing on it. Click to give it to the selected action.", fs);
  t = foreground();
  EXPECT_NEAR(t.x1 - t.x0, nothing + 2 * pd, 5);
  // No pointer over a shape: no tooltip.
  step(r.p, W, H, ImVec2(W / 2, H + 30), false);
  EXPECT_EQ(ImGui::GetForegroundDrawList()->VtxBuffer.Size, 0);
}

// ---- Ear clipping ----

double shoelace(const std::vector<ImVec2> &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); i++) {
    const ImVec2 &u = p[i], &v = p[(i + 1) % p.size()];
    a += (double)u.x * v.y - (double)v.x * u.y;
  }
  return a / 2;
}

void expect_triangulated(const std::vector<ImVec2> &poly, const std::vector<ImVec2> &tris, const char *what) {
  ASSERT_EQ(tris.size() % 3, 0u) << what;
  EXPECT_EQ(tris.size(), 3 * (poly.size() - 2)) << what;
  double area = shoelace(poly), sum = 0;
  for (size_t i = 0; i < tris.size(); i += 3) {
    std::vector<ImVec2> t = {tris[i], tris[i + 1], tris[i + 2]};
    double a = shoelace(t);
    EXPECT_GE(a * (area > 0 ? 1 : -1), -1e-6) << what << ": a triangle turned the wrong way";
    sum += a;
    ImVec2 c((t[0].x + t[1].x + t[2].x) / 3, (t[0].y + t[1].y + t[2].y) / 3);
    if (std::fabs(a) > 1e-3) {
      EXPECT_TRUE(point_in_poly(poly, c)) << what << ": a triangle outside the outline";
    }
  }
  EXPECT_NEAR(sum, area, 1e-3 * std::max(1.0, std::fabs(area))) << what;
}

TEST_F(BvTest, EarClippingCoversConcaveOutlines) {
  for (float W : {400.0f, 1000.0f, 1600.0f}) {
    BvRequest r(0, {});
    Layout L;
    build_layout(L, r.p, W, 0);
    int rings = 0;
    for (const Shape &s : L.shapes)
      if (!s.convex) {
        expect_triangulated(s.outline, s.tris, "ring segment");
        rings++;
      }
    EXPECT_EQ(rings, 8);
    expect_triangulated(L.decor[0].points, L.decor[0].tris, "body");
  }
  std::vector<ImVec2> l = {ImVec2(0, 0), ImVec2(10, 0), ImVec2(10, 4), ImVec2(4, 4), ImVec2(4, 10), ImVec2(0, 10)};
  expect_triangulated(l, ear_clip(l), "an L");
  std::vector<ImVec2> back(l.rbegin(), l.rend());
  expect_triangulated(back, ear_clip(back), "an L the other way round");
  EXPECT_TRUE(ear_clip({ImVec2(0, 0), ImVec2(1, 1)}).empty());
}

}  // namespace

namespace {

TEST(BvCursor, TheWishReachesTheMainThreadOncePerChange) {
  mainq_set_main_thread();
  mainq_drain();
  bv_cursor_publish(ImGuiMouseCursor_Hand);
  bv_cursor_publish(ImGuiMouseCursor_NotAllowed);  // the one posted task applies the latest wish
  EXPECT_EQ(mainq_drain(), 1);
  bv_cursor_publish(ImGuiMouseCursor_NotAllowed);  // already set: nothing to do
  EXPECT_EQ(mainq_drain(), 0);
  bv_cursor_publish(ImGuiMouseCursor_Arrow);
  EXPECT_EQ(mainq_drain(), 1);
  bv_cursor_publish(ImGuiMouseCursor_None);  // hiding is the menu state's: the arrow stays
  EXPECT_EQ(mainq_drain(), 0);
}

}  // namespace

namespace {

// Random requests (a fixed seed): any codes, counts, labels, widths, text sizes and height limits are
// laid out, fitted and drawn without a fault, and what comes out is finite.
TEST_F(DrawTest, RandomRequestsStaySound) {
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const int pool[] = {0, 4, 20, 41, 44, 82, 99, 224, 600, -7, 4097, 4099, 4113, 4200, 8192, 8197, 8199, 8256,
                      8264, 8271, 8300, 12352, 70000};
  const float sizes[] = {13, 13, 13, 6, 9.5f, 20, 31, 0.5f};
  for (int round = 0; round < 150; round++) {
    SCOPED_TRACE(round);
    std::vector<Bind> binds;
    int n = (int)rnd(30);
    for (int i = 0; i < n; i++) {
      Bind b{pool[rnd(sizeof pool / sizeof pool[0])], {}, rnd(3) == 0, (int)rnd(1000)};
      int lines = (int)rnd(5);
      for (int j = 0; j < lines; j++) b.labels.push_back(std::string(rnd(40), (char)('a' + rnd(26))) + "\xC3\xA9");
      binds.push_back(b);
    }
    BvRequest r((int)rnd(3) == 0 ? 0 : (int)rnd(2), binds, rnd(3) == 0 ? 0 : (float)rnd(900));
    r.p.font_size = sizes[rnd(sizeof sizes / sizeof sizes[0])];
    r.p.focus_code = binds.empty() ? 0 : binds[0].code;
    r.p.capturing = rnd(2);
    r.p.time = (float)rnd(100) / 7;
    if (rnd(4) == 0) r.p.hint = nullptr;
    float avail = (float)rnd(3000);
    float w = bv_fit_width(r.p, avail), h = bv_height(r.p, w);
    ASSERT_TRUE(std::isfinite(w) && std::isfinite(h));
    EXPECT_GE(w, std::min(avail, 24 * r.p.font_size) - 1e-3f);
    const Layout &L = layout_for(r.p, w);
    for (const Chip &c : L.chips) {
      ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.w) && std::isfinite(c.h));
      EXPECT_LE(c.row, 7);
      for (ImVec2 p : c.line) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    ImVec2 at = L.shapes.empty() ? ImVec2(0, 0) : L.shapes[rnd((uint32_t)L.shapes.size())].centre;
    step(r.p, w, h, at, rnd(2));
    step(r.p, w, h, at, false);
  }
}

}  // namespace

namespace {

// Every triangle the diagram's window list holds, its three vertices in drawing order, with the texture and
// clip rectangle of its command: two frames that draw the same show the same list.
std::vector<uint32_t> triangles(const char *window) {
  std::vector<uint32_t> out;
  ImDrawList *dl = ImGui::FindWindowByName(window)->DrawList;
  auto bits = [&](float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    out.push_back(u);
  };
  for (const ImDrawCmd &cmd : dl->CmdBuffer) {
    if (cmd.UserCallback) continue;
    for (unsigned e = 0; e < cmd.ElemCount; e++) {
      const ImDrawVert &v = dl->VtxBuffer[(int)(cmd.VtxOffset + dl->IdxBuffer[(int)(cmd.IdxOffset + e)])];
      for (float f : {v.pos.x, v.pos.y, v.uv.x, v.uv.y, cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w})
        bits(f);
      out.push_back(v.col);
      out.push_back((uint32_t)(uintptr_t)cmd.TextureId);
    }
  }
  return out;
}

}  // namespace

// The steady parts' geometry is kept from frame to frame and copied into the window's list: whatever is
// lit, focused, held, pointed at or selected, whatever sits before the diagram in the list, and when the
// diagram moves, the list holds exactly what drawing every part straight into it gives, on the frame that
// keeps the parts and on the frames that copy them.
TEST_F(DrawTest, KeptPartsDrawAsDrawnStraight) {
  struct State {
    const char *name;
    int focus;  // index into the binds, -1 none
    int listed, held, pointed, selected;
    bool capturing;
    float before;  // vertices put into the list ahead of the diagram (a rectangle's worth when > 0)
    float at_y;    // where the diagram starts
  };
  const State states[] = {
      {"plain", -1, -1, -1, -1, -1, false, 0, 0},
      {"everything lit", 0, 1, 2, 3, 4, true, 0, 0},
      {"others lit", 5, 6, 7, 8, 9, false, 0, 0},
      {"plain again", -1, -1, -1, -1, -1, false, 0, 0},
      {"after other vertices", 2, -1, -1, -1, -1, false, 1, 0},
      {"moved", -1, 3, -1, -1, -1, false, 0, 37},
  };
  for (int kind : {1, 0}) {
    std::vector<Bind> binds = kind ? keyboard_binds(24) : pad_binds();
    binds.push_back({600, {"Nowhere"}});
    BvRequest r(kind, binds);
    const float W = 1100, H = bv_height(r.p, W);
    const Layout &L = layout_for(r.p, W);
    ASSERT_FALSE(L.off_drawing.empty());
    for (const State &st : states) {
      SCOPED_TRACE(std::string(kind ? "keyboard, " : "controller, ") + st.name);
      BvRequest q(kind, binds);
      auto code = [&](int i) { return i < 0 ? 0 : binds[(size_t)i].code; };
      int focused[1] = {code(st.focus)}, listed[1] = {code(st.listed)}, held[1] = {code(st.held)};
      q.p.focused = focused, q.p.focused_count = st.focus >= 0;
      q.p.hovered = listed, q.p.hovered_count = st.listed >= 0;
      q.p.held = held, q.p.held_count = st.held >= 0;
      q.p.capturing = st.capturing;
      q.p.time = 1.25f;
      if (st.selected >= 0) q.actions[(size_t)st.selected][0].selected = true;
      ImVec2 mouse(-100, -100);
      if (st.pointed >= 0)
        for (const Shape &s : L.shapes)
          if (s.code == code(st.pointed)) mouse = ImVec2(s.centre.x, s.centre.y + st.at_y);
      ImGui::GetIO().MousePos = mouse;
      auto one = [&] {
        frame([&] {
          if (st.before > 0) ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(1, 1), ImVec2(9, 9), 0xFF00FF00, 3);
          ImGui::SetCursorScreenPos(ImVec2(0, st.at_y));
          bv_draw("##bv", W, H, q.p);
        });
        return triangles("diagram");
      };
      draw_pieces(false);
      std::vector<uint32_t> straight = one();
      draw_pieces(true);
      ASSERT_GT(straight.size(), 1000u);
      EXPECT_TRUE(one() == straight) << "the frame that keeps the parts";
      EXPECT_TRUE(one() == straight) << "a frame that copies them";
    }
  }
}
