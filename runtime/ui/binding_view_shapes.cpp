// The binding diagram's drawings: the polygon helpers, the 104-key keyboard with the mouse beside it, and
// the two-stick controller drawn in a 1000-unit design space. Everything is in pixels from the diagram's
// top-left corner; the chips and lines come later (binding_view_layout.cpp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/binding_view_internal.h"

namespace bv {

namespace {

constexpr float k_pi = 3.14159265358979323846f;

// The sign tells which side of a the vector b lies on, and zero means parallel. The ray casting
// and the ear clipping both rest on it.
inline float cross(ImVec2 a, ImVec2 b) { return a.x * b.y - a.y * b.x; }

std::vector<ImVec2> rect(float x0, float y0, float x1, float y1) {
  return {ImVec2(x0, y0), ImVec2(x1, y0), ImVec2(x1, y1), ImVec2(x0, y1)};
}

}  // namespace

// Each corner is replaced by a quadratic curve that starts on one edge, ends on the other and has
// the corner itself as its control point. The outline stays implicitly closed: the first point is
// not repeated at the end.
std::vector<ImVec2> round_poly(const std::vector<ImVec2> &poly, float r) {
  std::vector<ImVec2> out;
  size_t n = poly.size();
  for (size_t i = 0; i < n; i++) {
    ImVec2 o = poly[i], p = poly[(i + n - 1) % n], q = poly[(i + 1) % n];
    float d = std::min(len(p - o), len(q - o)) / 2;
    // At most half of the shorter neighbouring edge is used up, so the curves of two adjacent
    // corners can meet in the middle of an edge but never cross.
    float rr = std::min(r, d);
    ImVec2 a = o + unit(p - o) * rr, b = o + unit(q - o) * rr;
    int k = (int)(0.9f * rr);
    // The number of steps grows with the size of the curve: a radius of 5 gives k = 4 and 7 steps,
    // a radius of 1 gives 4 steps, and large corners stop at 14.
    int s = k < 1 ? 4 : k < 11 ? k + 3 : 14;
    for (int j = 0; j <= s; j++) {
      float t = (float)j / s, u = 1 - t;
      out.push_back(a * (u * u) + o * (2 * u * t) + b * (t * t));
    }
  }
  return out;
}

std::vector<ImVec2> circle_poly(ImVec2 c, float r) {
  int m = (int)(1.4f * r);
  // The point count follows the radius in pixels between 28 and 140: a radius of 10 gives m = 14
  // and 34 points, a radius of 50 gives 90.
  int count = m < 8 ? 28 : m < 120 ? m + 20 : 140;
  std::vector<ImVec2> out;
  out.reserve(count);
  for (int i = 0; i < count; i++) {
    float a = 2 * k_pi * i / count;
    out.push_back(ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a)));
  }
  return out;
}

// The corners are turned about the centre first and rounded afterwards. Turning keeps edge
// lengths, so the rounding comes out the same at any angle.
std::vector<ImVec2> rot_rect_poly(ImVec2 c, float w, float h, float degrees, float r) {
  float th = degrees * k_pi / 180, cs = std::cos(th), sn = std::sin(th);
  std::vector<ImVec2> corners;
  for (ImVec2 l : rect(-w / 2, -h / 2, w / 2, h / 2))  // y grows downwards: positive angles turn clockwise
    corners.push_back(ImVec2(c.x + l.x * cs - l.y * sn, c.y + l.x * sn + l.y * cs));
  return round_poly(corners, r);
}

void add_bezier(std::vector<ImVec2> &out, int n, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3) {
  // Starts at 1, so p0 is not written: the caller must already have put it in the list. Curves can
  // then be chained, each starting on the last point of the one before, without doubled points.
  for (int i = 1; i <= n; i++) {
    float t = (float)i / n, u = 1 - t;
    out.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
  }
}

// Thins a point list so that neighbours are at least 0.9 pixels apart. The first point survives,
// and an empty list is left alone.
void dedupe(std::vector<ImVec2> &poly) {
  if (poly.empty()) return;
  std::vector<ImVec2> kept{poly[0]};
  // The distance is measured from the last point kept, not from the last one looked at, so a run
  // of tiny steps still adds up: of x = 0, 0.5 and 1.0 the middle one goes and the last one stays.
  // The loop after it treats the list as a ring and drops end points too close to the start, but
  // stops at two points, so a plain line such as the one across the mouse keeps both ends.
  for (size_t i = 1; i < poly.size(); i++)
    if (len(poly[i] - kept.back()) >= 0.9f) kept.push_back(poly[i]);
  while (kept.size() >= 3 && len(kept.back() - kept.front()) < 0.9f) kept.pop_back();
  poly.swap(kept);
}

// The box is stored as left, top, right, bottom, and the centre is the middle of that box, not the
// mean of the points. An empty outline gives zeros.
void shape_bounds(Shape &s) {
  if (s.outline.empty()) {
    std::fill(s.bbox, s.bbox + 4, 0.0f);
  } else {
    s.bbox[0] = s.bbox[2] = s.outline[0].x;
    s.bbox[1] = s.bbox[3] = s.outline[0].y;
    for (ImVec2 p : s.outline) {
      s.bbox[0] = std::min(s.bbox[0], p.x);
      s.bbox[1] = std::min(s.bbox[1], p.y);
      s.bbox[2] = std::max(s.bbox[2], p.x);
      s.bbox[3] = std::max(s.bbox[3], p.y);
    }
  }
  s.centre = ImVec2((s.bbox[0] + s.bbox[2]) / 2, (s.bbox[1] + s.bbox[3]) / 2);
}

// Finds where 16 rays, 22.5 degrees apart, leave the outline. They start to the right and go
// clockwise on the screen. shape_bounds must have run before, because the centre it sets is the
// fallback anchor.
void anchors_dirs(Shape &s) {
  s.anchors.clear();
  size_t n = s.outline.size();
  if (n > 0) {
    // The rays start at the mean of the outline's points, which for a bent shape can lie outside
    // the outline; a ray may then hit nothing and gives no anchor, so there can be fewer than 16.
    ImVec2 c(0, 0);
    for (ImVec2 p : s.outline) c = c + p;
    c = c * (1.0f / n);
    for (int i = 0; i < 16; i++) {
      float th = i * 2 * k_pi / 16;
      ImVec2 d(std::cos(th), std::sin(th));
      bool hit = false;
      float best = 0;
      for (size_t j = 0; j < n; j++) {
        ImVec2 a = s.outline[j], e = s.outline[(j + 1) % n] - a;
        float den = cross(d, e);
        if (std::fabs(den) < 1e-6f) continue;  // parallel to the ray
        ImVec2 ac = a - c;
        // Solves c + d * t = a + e * u: t is the distance along the ray and u the position along
        // the edge, with 0 and 1 at its two corners.
        float t = cross(ac, e) / den, u = cross(ac, d) / den;
        // The farthest crossing wins, so on a concave outline such as a stick's ring segment the
        // anchor sits on the far side and not on the inner arc.
        if (t > 0 && u >= 0 && u <= 1 && (!hit || t > best)) {
          hit = true;
          best = t;
        }
      }
      if (hit) s.anchors.push_back(c + d * best);
    }
  }
  // The list is never left empty, so whoever picks an anchor can count on at least one.
  if (s.anchors.empty()) s.anchors.push_back(s.centre);
}

// Even-odd test: counts the edges crossed by a horizontal line going right from p. It works for
// concave outlines and for either winding.
bool point_in_poly(const std::vector<ImVec2> &poly, ImVec2 p) {
  bool in = false;
  size_t n = poly.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    ImVec2 a = poly[i], b = poly[j];
    // The uneven comparison of the two heights counts a corner shared by two edges once and skips
    // horizontal edges, which also keeps the division away from zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Cuts a simple polygon, convex or not, into triangles, returned as a flat list of three points
// each. A square gives one ear plus the remaining triangle, so six points. Fewer than three
// corners give an empty list.
std::vector<ImVec2> ear_clip(const std::vector<ImVec2> &poly) {
  std::vector<ImVec2> tris;
  int n = (int)poly.size();
  if (n < 3) return tris;
  double area = 0;
  for (int i = 0; i < n; i++) area += (double)cross(poly[i], poly[(i + 1) % n]);
  // Multiplying by this sign makes a positive turn mean convex for both windings, so callers need
  // not care about the order of their points.
  float wind = area >= 0 ? 1.0f : -1.0f;  // ears turn the polygon's way
  // The corners left, as a ring, each with whether it turns the polygon's way (only a corner that does
  // not can lie inside a candidate ear).
  std::vector<int> prev(n), next(n);
  // Straight corners turn by zero and count as not convex: they are never cut as ears themselves,
  // but are tested as possible blockers of others.
  std::vector<char> convex(n);
  for (int i = 0; i < n; i++) prev[i] = (i + n - 1) % n, next[i] = (i + 1) % n;
  auto turn = [&](int i) { return wind * cross(poly[i] - poly[prev[i]], poly[next[i]] - poly[i]); };
  for (int i = 0; i < n; i++) convex[i] = turn(i) > 0;
  // A point on the triangle's edge counts as inside, so an ear that merely touches another corner
  // is refused.
  auto inside = [&](ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
    return wind * cross(b - a, p - a) >= 0 && wind * cross(c - b, p - b) >= 0 && wind * cross(a - c, p - c) >= 0;
  };
  int left = n, i = 0, misses = 0;
  while (left > 3) {
    int pi = prev[i], ni = next[i];
    bool ear = convex[i];
    ImVec2 a = poly[pi], b = poly[i], c = poly[ni];
    // Walks the remaining ring from the corner after the ear round to the one before it, so the
    // ear's own three corners are not tested.
    for (int j = next[ni]; ear && j != pi; j = next[j]) {
      if (convex[j]) continue;
      ImVec2 p = poly[j];
      // A second corner at exactly the same place as a or c would count as inside and block the
      // ear, although it does not reach into it.
      if ((p.x == a.x && p.y == a.y) || (p.x == c.x && p.y == c.y)) continue;
      if (inside(p, a, b, c)) ear = false;
    }
    // Counts failures in a row. As long as fewer than all remaining corners have failed, the
    // search just moves on; a full fruitless round leads to the fallback below, which guarantees
    // that the loop ends.
    if (!ear && ++misses < left) {
      i = ni;
      continue;
    }
    if (!ear) {
      // No ear (rounding on a nearly flat corner): drop the flattest corner and go on.
      float least = 1e30f;
      // The walk uses its own index k and counts its steps, because i is moved to the best corner
      // while the walk is still going.
      for (int k = i, s = 0; s < left; k = next[k], s++) {
        float f = std::fabs(turn(k));
        if (f < least) least = f, i = k;
      }
      pi = prev[i], ni = next[i];
    } else {
      tris.insert(tris.end(), {a, b, c});
    }
    // Unlinks the corner from the ring. This changes the turn of its two neighbours and of no
    // other corner, so those two flags are all that has to be worked out again.
    next[pi] = ni;
    prev[ni] = pi;
    left--;
    convex[pi] = turn(pi) > 0;
    convex[ni] = turn(ni) > 0;
    misses = 0;
    i = pi;
  }
  tris.insert(tris.end(), {poly[prev[i]], poly[i], poly[next[i]]});
  return tris;
}

// ---- Keyboard and mouse ----

namespace {

// In the order of the three letter rows: 10, 9 and 7 letters starting at index 0, 10 and 19. row2,
// row3 and row4 hold the scancodes in the same order, so letters and codes must be changed
// together.
const char *const LETTERS[] = {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "A", "S", "D",
                               "F", "G", "H", "J", "K", "L", "Z", "X", "C", "V", "B", "N", "M"};
const char *const DIGITS[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
const char *const FKEYS[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
const int row2[] = {20, 26, 8, 21, 23, 28, 24, 12, 18, 19};
const int row3[] = {4, 22, 7, 9, 10, 11, 13, 14, 15};
const int row4[] = {29, 27, 6, 25, 5, 17, 16};

// The arrow keys' labels are stored as empty strings: they show their glyphs.
const KeyDef k_after_fkeys[] = {{70, 15.5f, 0, 1, 1, "Prt"}, {71, 16.5f, 0, 1, 1, "Scr"}, {72, 17.5f, 0, 1, 1, "Pau"}};
const KeyDef k_row1_tail[] = {{45, 11, 1.5f, 1, 1, "-"}, {46, 12, 1.5f, 1, 1, "="}, {42, 13, 1.5f, 2, 1, "Back"}};
const KeyDef k_row2_tail[] = {{47, 11.5f, 2.5f, 1, 1, "["}, {48, 12.5f, 2.5f, 1, 1, "]"}, {49, 13.5f, 2.5f, 1.5f, 1, "\\"}};
const KeyDef k_row3_tail[] = {{51, 10.75f, 3.5f, 1, 1, ";"}, {52, 11.75f, 3.5f, 1, 1, "'"}, {40, 12.75f, 3.5f, 2.25f, 1, "Enter"}};
const KeyDef k_row4_tail[] = {{54, 9.25f, 4.5f, 1, 1, ","}, {55, 10.25f, 4.5f, 1, 1, "."}, {56, 11.25f, 4.5f, 1, 1, "/"},
                              {229, 12.25f, 4.5f, 2.75f, 1, "Shift"}};
const KeyDef k_row5[] = {{224, 0, 5.5f, 1.25f, 1, "Ctrl"},   {227, 1.25f, 5.5f, 1.25f, 1, "Win"},
                         {226, 2.5f, 5.5f, 1.25f, 1, "Alt"},  {44, 3.75f, 5.5f, 6.25f, 1, "Space"},
                         {230, 10, 5.5f, 1.25f, 1, "Alt"},    {231, 11.25f, 5.5f, 1.25f, 1, "Win"},
                         {101, 12.5f, 5.5f, 1.25f, 1, "Menu"}, {228, 13.75f, 5.5f, 1.25f, 1, "Ctrl"}};
const KeyDef k_nav[] = {{73, 15.5f, 1.5f, 1, 1, "Ins"}, {74, 16.5f, 1.5f, 1, 1, "Home"}, {75, 17.5f, 1.5f, 1, 1, "PgUp"},
                        {76, 15.5f, 2.5f, 1, 1, "Del"}, {77, 16.5f, 2.5f, 1, 1, "End"},  {78, 17.5f, 2.5f, 1, 1, "PgDn"},
                        {82, 16.5f, 4.5f, 1, 1, ""},    {80, 15.5f, 5.5f, 1, 1, ""},     {81, 16.5f, 5.5f, 1, 1, ""},
                        {79, 17.5f, 5.5f, 1, 1, ""}};
// build_keyboard recognises these keys by a left edge of 19 or more when it leaves the pad out, so
// no other key may be placed that far right.
const KeyDef k_numpad[] = {{83, 19, 1.5f, 1, 1, "Num"}, {84, 20, 1.5f, 1, 1, "/"}, {85, 21, 1.5f, 1, 1, "*"},
                           {86, 22, 1.5f, 1, 1, "-"},   {95, 19, 2.5f, 1, 1, "7"}, {96, 20, 2.5f, 1, 1, "8"},
                           {97, 21, 2.5f, 1, 1, "9"},   {87, 22, 2.5f, 1, 2, "+"}, {92, 19, 3.5f, 1, 1, "4"},
                           {93, 20, 3.5f, 1, 1, "5"},   {94, 21, 3.5f, 1, 1, "6"}, {89, 19, 4.5f, 1, 1, "1"},
                           {90, 20, 4.5f, 1, 1, "2"},   {91, 21, 4.5f, 1, 1, "3"}, {88, 22, 4.5f, 1, 2, "Ent"},
                           {98, 19, 5.5f, 2, 1, "0"},   {99, 21, 5.5f, 1, 1, "."}};

template <size_t N>
void append(std::vector<KeyDef> &out, const KeyDef (&keys)[N]) {
  out.insert(out.end(), keys, keys + N);
}

}  // namespace

// Appends the whole 104-key layout to the list without clearing it. Nothing here depends on the
// window; build_keyboard scales the units to pixels.
void keyboard_keys(std::vector<KeyDef> &out) {
  out.push_back({41, 0, 0, 1, 1, "Esc"});
  // The whole-number division i / 4 adds half a key of space after F4 and after F8: F5 (i = 4) has
  // code 62 and stands at 6.5, and F12 stands at 14, flush with the main block.
  for (int i = 0; i < 12; i++) out.push_back({58 + i, (i + 2) + 0.5f * (i / 4), 0, 1, 1, FKEYS[i]});
  append(out, k_after_fkeys);
  out.push_back({53, 0, 1.5f, 1, 1, "`"});
  for (int i = 0; i < 10; i++) out.push_back({30 + i, (float)(i + 1), 1.5f, 1, 1, DIGITS[i]});  // "0" is 39 at 10
  append(out, k_row1_tail);
  out.push_back({43, 0, 2.5f, 1.5f, 1, "Tab"});
  for (int i = 0; i < 10; i++) out.push_back({row2[i], 1.5f + i, 2.5f, 1, 1, LETTERS[i]});
  append(out, k_row2_tail);
  out.push_back({57, 0, 3.5f, 1.75f, 1, "Caps"});
  for (int i = 0; i < 9; i++) out.push_back({row3[i], 1.75f + i, 3.5f, 1, 1, LETTERS[10 + i]});
  append(out, k_row3_tail);
  out.push_back({225, 0, 4.5f, 2.25f, 1, "Shift"});
  for (int i = 0; i < 7; i++) out.push_back({row4[i], 2.25f + i, 4.5f, 1, 1, LETTERS[19 + i]});
  append(out, k_row4_tail);
  append(out, k_row5);
  append(out, k_nav);
  append(out, k_numpad);
}

namespace {

// A label too long for the shape's array is cut, and null counts as empty; the result is
// terminated either way.
void copy_label(Shape &s, const char *label) {
  if (!label) label = "";
  size_t n = std::min(strlen(label), sizeof s.label - 1);
  memcpy(s.label, label, n);
  s.label[n] = 0;
}

// Appends a shape with its bounds but without anchors: the caller runs anchors_dirs, after
// adjusting the centre if it needs to. The reference points into the vector, so it must not be
// used after the next shape is added.
Shape &add_shape(Layout &L, int code, std::vector<ImVec2> outline, const char *label, int side, bool convex) {
  L.shapes.emplace_back();
  Shape &s = L.shapes.back();
  s.code = code;
  s.outline = std::move(outline);
  s.convex = convex;
  copy_label(s, label);
  s.side = side;
  shape_bounds(s);
  return s;
}

// Like add_shape, returns a reference into a growing vector that holds until the next piece is
// added.
Decor &add_decor(Layout &L, std::vector<ImVec2> points, bool closed, bool filled, float alpha, float width) {
  L.decor.push_back(Decor{std::move(points), closed, filled, alpha, width, {}});
  return L.decor.back();
}

// A mouse part: a rounded rectangle with its anchors.
void mouse_part(Layout &L, int code, float x0, float y0, float x1, float y1, float r, int side) {
  anchors_dirs(add_shape(L, code, round_poly(rect(x0, y0, x1, y1), r), "", side, true));
}

}  // namespace

// Lays out the keys in a unit u, the width of one key in pixels, then the mouse to their right. W
// is the width available, and Y scales the margins and the limits on the key size.
bool build_keyboard(Layout &L, float W, float Y) {
  std::vector<KeyDef> keys;
  keyboard_keys(keys);
  // The full drawing is 27.9 units wide: the keyboard's 22.9, a gap of 1.4 and the mouse's 3.6.
  // Without the number pad it is 18.6 + 1.4 + 3.6 = 23.6.
  float u = std::min(3.6f * Y, (W - 1.6f * Y) / 27.9f), B = 22.9f, S = 27.9f;
  // Keys narrower than 2.5 Y are bought back by dropping the pad. With Y = 10 and W = 700, u is
  // 684 / 27.9 = 24.5, below 25, so the pad goes and u becomes 29.
  if (u < 2.5f * Y) {  // the number pad is left out
    u = std::min(3.6f * Y, (W - 1.6f * Y) / 23.6f);
    keys.erase(std::remove_if(keys.begin(), keys.end(), [](const KeyDef &k) { return k.x >= 19; }), keys.end());
    B = 18.6f;
    S = 23.6f;
  }
  // The floor comes last and wins over the fit, so in a very narrow window the drawing is wider
  // than W and x0 turns negative.
  u = std::max(u, 6.0f);
  float x0 = (W - S * u) / 2;
  add_decor(L, round_poly(rect(x0 - 0.35f * u, -0.35f * u, x0 + B * u + 0.35f * u, 6.5f * u + 0.35f * u), 0.4f * u),
            true, true, 0.32f, 1.2f);
  for (const KeyDef &k : keys) {
    // A margin of 0.06 units on all sides leaves 0.12 units between neighbouring keys, 3 pixels at
    // u = 25.
    std::vector<ImVec2> box = rect(x0 + k.x * u + 0.06f * u, k.y * u + 0.06f * u, x0 + (k.x + k.w) * u - 0.06f * u,
                                   (k.y + k.h) * u - 0.06f * u);
    // Side 2 is the top and 3 the bottom: the function, digit and Tab rows go up, the rest down.
    Shape &s = add_shape(L, k.scancode, round_poly(box, 0.18f * u), k.label, k.y < 3 ? 2 : 3, true);
    s.reserved_role = key_reserved(k.scancode);
    s.reserved = s.reserved_role != nullptr;
    // The arrows have empty labels and show a glyph instead: 1 up, 2 down, 3 left, 4 right, the
    // same numbers the D-pad table uses.
    s.glyph = k.scancode == 82 ? 1 : k.scancode == 81 ? 2 : k.scancode == 80 ? 3 : k.scancode == 79 ? 4 : 0;
    anchors_dirs(s);
  }

  // e insets the buttons from the mouse's body, so that a thin rim stays visible; the arcs below
  // share the body's corner centre and use the radius R - e to follow its corner evenly.
  float mx = x0 + (B + 1.4f) * u, t = 0.4f * u, bw = 3.6f * u, bh = 5.6f * u, R = 0.42f * bw, e = 0.07f * u;
  float cx = mx + 1.8f * u, sy = t + 0.4f * bh;
  add_decor(L, round_poly(rect(mx, t, mx + bw, t + bh), R), true, true, 0.4f, 1.4f);
  std::vector<ImVec2> left{ImVec2(mx + e, sy)};
  for (int i = 0; i <= 10; i++) {
    // Runs from 180 to 270 degrees, which with y growing downwards leads from the left side up to
    // the top edge. The right button mirrors it by going from 360 back to 270.
    float a = k_pi + i * (k_pi / 2) / 10;
    left.push_back(ImVec2(mx + R + (R - e) * std::cos(a), t + R + (R - e) * std::sin(a)));
  }
  // The buttons end 0.3 units from the middle and the wheel parts reach 0.23, which leaves a
  // narrow gap on both sides.
  left.push_back(ImVec2(cx - 0.3f * u, t + e));
  left.push_back(ImVec2(cx - 0.3f * u, sy));
  anchors_dirs(add_shape(L, 4097, round_poly(left, 0.1f * u), "L", 2, true));
  std::vector<ImVec2> right{ImVec2(mx + bw - e, sy)};
  for (int j = 0; j <= 10; j++) {
    float a = 2 * k_pi - j * (k_pi / 2) / 10;
    right.push_back(ImVec2(mx + bw - R + (R - e) * std::cos(a), t + R + (R - e) * std::sin(a)));
  }
  right.push_back(ImVec2(cx + 0.3f * u, t + e));
  right.push_back(ImVec2(cx + 0.3f * u, sy));
  anchors_dirs(add_shape(L, 4099, round_poly(right, 0.1f * u), "R", 2, true));
  add_decor(L, {ImVec2(mx + e, sy + 0.08f * u), ImVec2(mx + bw - e, sy + 0.08f * u)}, false, false, 0.3f, 1.0f);
  float wy = t + 0.42f * u, wl = cx - 0.23f * u, wr = cx + 0.23f * u;
  mouse_part(L, 4112, wl, wy, wr, wy + 0.6f * u, 0.12f * u, 2);
  mouse_part(L, 4098, wl, wy + 0.66f * u, wr, wy + 1.2f * u, 0.1f * u, 2);
  mouse_part(L, 4113, wl, wy + 1.26f * u, wr, wy + 1.86f * u, 0.12f * u, 3);
  // The two thumb buttons straddle the body's left edge, sticking out of it by 0.12 units.
  mouse_part(L, 4100, mx - 0.12f * u, t + 2.3f * u, mx + 0.34f * u, t + 3.0f * u, 0.14f * u, 3);
  mouse_part(L, 4101, mx - 0.12f * u, t + 3.15f * u, mx + 0.34f * u, t + 3.85f * u, 0.14f * u, 3);
  return false;
}

// ---- Controller ----

Shape &Builder::add(int code, std::vector<ImVec2> outline, const char *label, int side, bool convex) {
  return add_shape(L, code, std::move(outline), label, side, convex);
}

// Takes centre and radius in design units, whereas add wants an outline already in pixels.
Shape &Builder::circle(int code, float cx, float cy, float r, const char *label, int side, float label_scale,
                       int glyph) {
  ImVec2 c = at(cx, cy);
  Shape &s = add(code, circle_poly(c, r * Z), label, side, true);
  s.is_circle = true;
  s.radius = r * Z;
  // Replaces the centre of the bounding box, which is slightly off when the polygon has an odd
  // number of points. It has to happen before anchors_dirs.
  s.centre = c;
  s.label_scale = label_scale;
  s.glyph = glyph;
  anchors_dirs(s);
  return s;
}

namespace {

struct PadRect {
  int code;
  float cx, cy, w, h, degrees, corner;
  const char *label;
  int side;
};
// Centres and sizes are in design units, and the left and right parts mirror each other about x =
// 500 (262 and 738) with opposite angles. The negative angle lowers the outer end of the left
// ones.
const PadRect k_shoulders[] = {
    {8256, 262, 50, 214, 56, -11, 16, "L2", 0},
    {8257, 738, 50, 214, 56, 11, 16, "R2", 1},
    {8201, 292, 120, 236, 34, -15, 13, "L1", 0},
    {8202, 708, 120, 236, 34, 15, 13, "R1", 1},
};
struct PadBox {
  int code;
  float x0, y0, x1, y1;
  int side, glyph;
};
// Four boxes around the point 355,385. The small square drawn by build_controller fills the space
// between them.
const PadBox k_dpad[] = {
    {8203, 336, 307, 374, 361, 0, 1},
    {8204, 336, 409, 374, 463, 3, 2},
    {8205, 277, 366, 331, 404, 0, 3},
    {8206, 379, 366, 433, 404, 3, 4},
};
struct PadCircle {
  int code;
  float cx, cy, r;
  const char *label;
  int side;
  float scale;
  int glyph;
};
// The four face buttons stand 65 units from the point 765,253 in the four directions.
const PadCircle k_buttons[] = {
    {8195, 765, 188, 33, "N", 1, 1.15f, 0}, {8194, 700, 253, 33, "W", 1, 1.15f, 0},
    {8193, 830, 253, 33, "E", 1, 1.15f, 0}, {8192, 765, 318, 33, "S", 1, 1.15f, 0},
    {8196, 432, 272, 17, "", 3, 1.0f, 6},   {8198, 568, 272, 17, "", 3, 1.0f, 5},
};

// A stick: the click circle and four concave ring segments, all of one group.
void stick(Builder &b, int group, int side, const int dirs[4], int click, const char *label, float cx, float cy) {
  b.circle(click, cx, cy, 50, label, side, 0.95f, 0).group = group;
  ImVec2 c = b.at(cx, cy);
  float ro = 82 * b.Z, ri = 60 * b.Z;
  // right, down, left, up (y grows downwards)
  const int order[4] = {dirs[3], dirs[1], dirs[2], dirs[0]};
  for (int q = 0; q < 4; q++) {
    // Each segment covers 90 degrees around its direction, less 0.07 radians at both ends, which
    // leaves a gap of 0.14 radians between neighbours.
    float a0 = (-45 + 90 * q) * k_pi / 180 + 0.07f, a1 = (45 + 90 * q) * k_pi / 180 - 0.07f, o = a1 - a0;
    int k = (int)(ro * o / 2);
    int n = k < 2 ? 6 : k < 36 ? k + 4 : 40;
    std::vector<ImVec2> ring;
    for (int i = 0; i <= n; i++) {
      float a = a0 + o * i / n;
      ring.push_back(ImVec2(c.x + ro * std::cos(a), c.y + ro * std::sin(a)));
    }
    // The inner arc is walked backwards, so that outer and inner arc join into one closed outline
    // that does not cross itself.
    for (int i = n; i >= 0; i--) {
      float a = a0 + o * i / n;
      ring.push_back(ImVec2(c.x + ri * std::cos(a), c.y + ri * std::sin(a)));
    }
    // Marked as not convex, since the inner arc bends into the shape.
    Shape &s = b.add(order[q], std::move(ring), "", side, false);
    anchors_dirs(s);
    s.group = group;
  }
}

}  // namespace

bool build_controller(Layout &L, float W, float Y, int mode) {
  // Mode 1 forces the wide arrangement, mode 0 lets the width decide, and other values give the
  // narrow one.
  bool wide = mode == 1 || (mode == 0 && controller_wide(W, Y));
  float C = wide ? std::clamp(0.19f * W, 8 * Y, 13 * Y) : 0, G = wide ? 2.2f * Y : 0.8f * Y;
  // The scale is pixels per design unit, after taking C and G off both sides. With Y = 10 and W =
  // 1000 the wide form gives (1000 - 2 * 152) / 1000 = 0.696, the narrow one is held at the cap of
  // 0.85.
  float Z = std::max(0.12f, std::min(0.085f * Y, (W - 2 * (C + G)) / 1000));
  Builder b{L, (W - 1000 * Z) / 2, 0.8f * Y, Z};

  struct Seg {
    float p[4][2];
    int n;
  };
  // Only the right half of the body, from the top middle to the bottom middle. Each curve must
  // start where the one before ended, because add_bezier leaves out the starting point.
  const Seg body[] = {
      {{{500, 112}, {650, 112}, {770, 126}, {842, 172}}, 28},
      {{{842, 172}, {952, 214}, {1004, 420}, {958, 528}}, 34},
      {{{958, 528}, {944, 594}, {868, 598}, {840, 572}}, 16},
      {{{840, 572}, {790, 545}, {760, 497}, {690, 492}}, 22},
      {{{690, 492}, {620, 488}, {560, 502}, {500, 502}}, 20},
  };
  std::vector<ImVec2> outline{b.at(500, 112)};
  for (const Seg &s : body)
    add_bezier(outline, s.n, b.at(s.p[0][0], s.p[0][1]), b.at(s.p[1][0], s.p[1][1]), b.at(s.p[2][0], s.p[2][1]),
               b.at(s.p[3][0], s.p[3][1]));
  float axis2 = 2 * (b.ox + 500 * Z);
  // Mirrors the half about x = 500, walking back from the bottom. The first and last points lie on
  // the axis and are skipped, so 121 points become 240 without doubles.
  for (size_t i = outline.size() - 2; i >= 1; i--) outline.push_back(ImVec2(axis2 - outline[i].x, outline[i].y));
  add_decor(L, std::move(outline), true, true, 0.55f, 1.4f);
  add_decor(L, circle_poly(b.at(235, 255), 92 * Z), true, false, 0.35f, 1.0f);
  add_decor(L, circle_poly(b.at(645, 385), 92 * Z), true, false, 0.35f, 1.0f);
  add_decor(L, circle_poly(b.at(500, 214), 25 * Z), true, false, 0.45f, 1.2f);
  add_decor(L, circle_poly(b.at(500, 214), 13 * Z), true, false, 0.35f, 1.0f);

  for (const PadRect &r : k_shoulders) {
    Shape &s = b.add(r.code, rot_rect_poly(b.at(r.cx, r.cy), r.w * Z, r.h * Z, r.degrees, r.corner * Z), r.label,
                     r.side, true);
    s.label_scale = 0.9f;
    anchors_dirs(s);
  }
  const int left_dirs[4] = {BV_LSTICK_UP, BV_LSTICK_DOWN, BV_LSTICK_LEFT, BV_LSTICK_RIGHT};
  const int right_dirs[4] = {BV_RSTICK_UP, BV_RSTICK_DOWN, BV_RSTICK_LEFT, BV_RSTICK_RIGHT};
  stick(b, 1, 0, left_dirs, 8199, "L3", 235, 255);
  stick(b, 2, 1, right_dirs, 8200, "R3", 645, 385);
  ImVec2 d0 = b.at(335, 365), d1 = b.at(375, 405);
  add_decor(L, round_poly(rect(d0.x, d0.y, d1.x, d1.y), 4 * Z), true, true, 0.35f, 1.0f);
  for (const PadBox &r : k_dpad) {
    ImVec2 p0 = b.at(r.x0, r.y0), p1 = b.at(r.x1, r.y1);
    Shape &s = b.add(r.code, round_poly(rect(p0.x, p0.y, p1.x, p1.y), 8 * Z), "", r.side, true);
    s.glyph = r.glyph;
    anchors_dirs(s);
  }
  for (const PadCircle &c : k_buttons) b.circle(c.code, c.cx, c.cy, c.r, c.label, c.side, c.scale, c.glyph);

  // Without columns at the sides every part is sent up or down by its centre: the North button at
  // 188 goes to the top, the South button at 318 to the bottom.
  if (!wide)
    for (Shape &s : L.shapes) s.side = s.centre.y < b.oy + 262 * Z ? 2 : 3;
  return wide;
}

// Appends shapes and decor to L without clearing it. Kind 1 is the keyboard, anything else the
// controller; the result tells whether the wide arrangement was used, which the keyboard never
// does.
bool build_drawing(Layout &L, int kind, float W, float Y, int mode) {
  bool wide = kind == 1 ? build_keyboard(L, W, Y) : build_controller(L, W, Y, mode);
  // Anchors are cast again on an outline that lost points, so that they lie on the outline drawn and
  // hit-tested (they move by hundredths of a pixel).
  for (Shape &s : L.shapes) {
    size_t n = s.outline.size();
    dedupe(s.outline);
    if (s.outline.size() != n) anchors_dirs(s);
  }
  // Decor has no anchors, so thinning its points is enough.
  for (Decor &d : L.decor) dedupe(d.points);
  return wide;
}

}  // namespace bv
