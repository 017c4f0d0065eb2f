// The binding diagram's shapes: polygon helpers, and the 104-key keyboard with a mouse beside it, laid out
// for a width and a text size.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/binding_layout.h"

namespace {
// Builds the outlines of the binding diagram, for a keyboard with a mouse and for a controller,
// and appends them to a Layout as shapes and decorations. build_keyboard scales a table of keys
// given in key units, while build_controller places its parts through a Builder that maps design
// units to pixels. Both finish with a pass whose order matters: near-duplicate points go first,
// then bounds and anchors are taken from what is left, and the controller also cuts its concave
// and filled outlines into triangles. Neither clears the layout first, so a used one would keep
// its old shapes.
ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 sub(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
ImVec2 mul(ImVec2 a, float k) { return ImVec2(a.x * k, a.y * k); }
float len(ImVec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// A length near zero gives the zero vector instead of a division by zero, so round_poly can take
// coinciding points.
ImVec2 unit(ImVec2 a) {
  float l = len(a);
  return l <= 1e-6f ? ImVec2(0, 0) : mul(a, 1 / l);
}
float cross(ImVec2 a, ImVec2 b) { return a.x * b.y - a.y * b.x; }

std::vector<ImVec2> rect(float x0, float y0, float x1, float y1) {
  return {ImVec2(x0, y0), ImVec2(x1, y0), ImVec2(x1, y1), ImVec2(x0, y1)};
}
}  // namespace

// Replaces each corner with a quadratic curve that starts on the edge to the previous point, bends
// towards the corner and ends on the edge to the next. The order of the points, and so the
// winding, is kept.
std::vector<ImVec2> round_poly(const std::vector<ImVec2> &poly, float r) {
  std::vector<ImVec2> out;
  size_t n = poly.size();
  for (size_t i = 0; i < n; i++) {
    ImVec2 o = poly[i], p = poly[(i + n - 1) % n], q = poly[(i + 1) % n];
    // Half the shorter edge is the limit, so the curves of two neighbouring corners can meet but
    // not overlap. A 10 by 4 rectangle with r = 3 gets 2.
    float d = std::min(len(sub(p, o)), len(sub(q, o))) / 2, rr = std::min(r, d);
    ImVec2 a = add(o, mul(unit(sub(p, o)), rr)), b = add(o, mul(unit(sub(q, o)), rr));
    int k = (int)(0.9f * rr);
    // Larger corners get more steps, from 4 up to 14; a radius of 2 gives k = 1 and 4 steps, which
    // is 5 points.
    int s = k < 1 ? 4 : k < 11 ? k + 3 : 14;
    for (int j = 0; j <= s; j++) {
      float t = (float)j / s, u = 1 - t;
      out.push_back(ImVec2(u * u * a.x + 2 * u * t * o.x + t * t * b.x, u * u * a.y + 2 * u * t * o.y + t * t * b.y));
    }
  }
  return out;
}

// The number of points grows with the radius, from 28 to 140: r = 9 gives m = 12 and 32 points.
// The first point isn't repeated at the end, as outlines close by themselves.
std::vector<ImVec2> circle_poly(ImVec2 c, float r) {
  int m = (int)(1.4f * r);
  int count = m < 8 ? 28 : m < 120 ? m + 20 : 140;
  std::vector<ImVec2> out;
  for (int i = 0; i < count; i++) {
    float a = 2 * 3.14159265358979f * i / count;
    out.push_back(ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a)));
  }
  return out;
}

// Positive angles turn clockwise on screen (y grows downwards).
std::vector<ImVec2> rot_rect_poly(ImVec2 c, float w, float h, float degrees, float r) {
  float t = degrees * 3.14159265358979f / 180, cs = std::cos(t), sn = std::sin(t);
  const ImVec2 local[4] = {ImVec2(-w / 2, -h / 2), ImVec2(w / 2, -h / 2), ImVec2(w / 2, h / 2), ImVec2(-w / 2, h / 2)};
  std::vector<ImVec2> corners;
  for (ImVec2 p : local) corners.push_back(ImVec2(c.x + p.x * cs - p.y * sn, c.y + p.x * sn + p.y * cs));
  return round_poly(corners, r);
}

// Adds n points but not p0, which must already be the last point of out. Segments can so be
// chained without double points.
void add_bezier(std::vector<ImVec2> &out, int n, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3) {
  for (int i = 1; i <= n; i++) {
    float t = (float)i / n, u = 1 - t;
    float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push_back(ImVec2(a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y));
  }
}

// Each point is measured against the last one kept, not its direct neighbour, so a run of tiny
// steps is thinned rather than lost: points at 0, 0.5 and 1.0 leave 0 and 1.0. The end is then
// trimmed against the start because outlines close. Two points are left alone by that trim, which
// suits open lines.
void dedupe(std::vector<ImVec2> &poly) {
  if (poly.empty()) return;
  std::vector<ImVec2> kept = {poly[0]};
  for (size_t i = 1; i < poly.size(); i++)
    if (len(sub(poly[i], kept.back())) >= 0.9f) kept.push_back(poly[i]);
  while (kept.size() >= 3 && len(sub(kept.back(), kept.front())) < 0.9f) kept.pop_back();
  poly.swap(kept);
}

// The centre is the middle of the box, not the average of the points. An empty outline leaves the
// old values in place.
void shape_bounds(Shape &s) {
  if (s.outline.empty()) return;
  s.bbox[0] = s.bbox[2] = s.outline[0].x;
  s.bbox[1] = s.bbox[3] = s.outline[0].y;
  for (ImVec2 p : s.outline) {
    s.bbox[0] = std::min(s.bbox[0], p.x), s.bbox[1] = std::min(s.bbox[1], p.y);
    s.bbox[2] = std::max(s.bbox[2], p.x), s.bbox[3] = std::max(s.bbox[3], p.y);
  }
  s.centre = ImVec2((s.bbox[0] + s.bbox[2]) / 2, (s.bbox[1] + s.bbox[3]) / 2);
}

// Sends 16 rays, 22.5 degrees apart, from the average of the points and keeps where each one
// leaves the outline. Run shape_bounds first, since the centre is the fallback; at least one
// anchor results in every case.
void anchors_dirs(Shape &s) {
  s.anchors.clear();
  size_t n = s.outline.size();
  if (n == 0) {
    s.anchors.push_back(s.centre);
    return;
  }
  ImVec2 c(0, 0);
  for (ImVec2 p : s.outline) c = add(c, p);
  c = mul(c, 1.0f / n);
  for (int i = 0; i < 16; i++) {
    float a = i * 2 * 3.14159265358979f / 16;
    ImVec2 d(std::cos(a), std::sin(a));
    float best = -1;
    for (size_t k = 0; k < n; k++) {
      ImVec2 p = s.outline[k], e = sub(s.outline[(k + 1) % n], p);
      float den = cross(d, e);
      if (std::fabs(den) <= 1e-6f * std::max(len(e), 1e-6f)) continue;  // parallel to the ray
      ImVec2 w = sub(p, c);
      // Solves c + t * d = p + u * e. For c = (0, 0), d = (1, 0) and an edge from (2, -1) to (2,
      // 1), den is 2, t is 2 and u is 0.5: a hit two pixels out, halfway along the edge.
      float t = cross(w, e) / den, u = cross(w, d) / den;
      // A ray can cross a concave outline several times; the farthest crossing puts the anchor on
      // the outer side. Both edge ends count, so a ray through a corner is not missed.
      if (t > 0 && u >= 0 && u <= 1 && t > best) best = t;
    }
    if (best > 0) s.anchors.push_back(add(c, mul(d, best)));
  }
  if (s.anchors.empty()) s.anchors.push_back(s.centre);
}

// Cuts off one corner at a time while its triangle holds no other point. A full run on n points
// gives n - 2 triangles, so 6 points give 12 output points. Fewer than 3 points give none.
std::vector<ImVec2> ear_clip(const std::vector<ImVec2> &poly) {
  std::vector<ImVec2> out;
  size_t n = poly.size();
  if (n < 3) return out;
  double area = 0;
  for (size_t i = 0; i < n; i++) area += (double)poly[i].x * poly[(i + 1) % n].y - (double)poly[(i + 1) % n].x * poly[i].y;
  // The sign of the area tells the winding; multiplying by it lets the tests below serve both
  // directions.
  double wind = area >= 0 ? 1 : -1;
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; i++) idx[i] = i;
  // Twice the signed area of the triangle a, b, c, in double because near-flat corners depend on
  // small differences.
  auto cr = [](ImVec2 a, ImVec2 b, ImVec2 c) {
    return ((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x);
  };
  size_t guard = 0;
  while (idx.size() > 3 && guard < idx.size()) {
    size_t m = idx.size();
    bool clipped = false;
    for (size_t k = 0; k < m && !clipped; k++) {
      ImVec2 a = poly[idx[(k + m - 1) % m]], b = poly[idx[k]], c = poly[idx[(k + 1) % m]];
      if (cr(a, b, c) * wind <= 0) continue;  // reflex or flat: no ear
      bool empty = true;
      for (size_t j = 0; j < m && empty; j++) {
        if (j == k || j == (k + m - 1) % m || j == (k + 1) % m) continue;
        ImVec2 p = poly[idx[j]];
        // Points on the border count as inside, so a repeated point can block an ear. That is why
        // the callers run dedupe beforehand.
        if (cr(a, b, p) * wind >= 0 && cr(b, c, p) * wind >= 0 && cr(c, a, p) * wind >= 0) empty = false;
      }
      if (!empty) continue;
      out.insert(out.end(), {a, b, c});
      // Only the index list shrinks; the scan then starts afresh because the positions after k
      // have moved.
      idx.erase(idx.begin() + (ptrdiff_t)k);
      clipped = true;
    }
    guard = clipped ? 0 : guard + 1;  // no ear in a whole pass: a degenerate rest, left unfilled
  }
  if (idx.size() == 3) out.insert(out.end(), {poly[idx[0]], poly[idx[1]], poly[idx[2]]});
  return out;
}

// Positions are in key units, with x to the right, y downwards and the top row at 0. The rows of
// the main block fill x from 0 to 15 without gaps from the second row on, so a changed width means
// moving the keys after it. The number pad must stay at x = 19 or more, because build_keyboard
// drops it by that limit.
void keyboard_keys(std::vector<KeyDef> &out) {
  static const char *const FKEYS[12] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  static const char *const DIGITS[10] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
  static const char *const LETTERS[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                          "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  static const int row2[10] = {20, 26, 8, 21, 23, 28, 24, 12, 18, 19};  // Q W E R T Y U I O P
  static const int row3[9] = {4, 22, 7, 9, 10, 11, 13, 14, 15};         // A S D F G H J K L
  static const int row4[7] = {29, 27, 6, 25, 5, 17, 16};                // Z X C V B N M
  auto key = [&](int sc, float x, float y, const char *label, float w = 1, float h = 1) {
    out.push_back({sc, x, y, w, h, label});
  };
  // Valid for codes 4 to 29 only: 20 gives index 16, which is "Q".
  auto letter = [&](int sc) { return LETTERS[sc - 4]; };
  key(41, 0, 0, "Esc");
  // The whole-number division adds half a key of space after every four keys: F4 stands at 5, F5
  // at 6.5 and F9 at 11.
  for (int i = 0; i < 12; i++) key(58 + i, (float)(i + 2) + 0.5f * (float)(i / 4), 0, FKEYS[i]);
  key(70, 15.5f, 0, "Prt");
  key(71, 16.5f, 0, "Scr");
  key(72, 17.5f, 0, "Pau");
  key(53, 0, 1.5f, "`");
  // The codes run from 1 to 9 and then 0, hence the order of DIGITS.
  for (int i = 0; i < 10; i++) key(30 + i, (float)(i + 1), 1.5f, DIGITS[i]);
  key(45, 11, 1.5f, "-");
  key(46, 12, 1.5f, "=");
  key(42, 13, 1.5f, "Back", 2);
  key(43, 0, 2.5f, "Tab", 1.5f);
  for (int i = 0; i < 10; i++) key(row2[i], 1.5f + i, 2.5f, letter(row2[i]));
  key(47, 11.5f, 2.5f, "[");
  key(48, 12.5f, 2.5f, "]");
  key(49, 13.5f, 2.5f, "\\", 1.5f);
  key(57, 0, 3.5f, "Caps", 1.75f);
  for (int i = 0; i < 9; i++) key(row3[i], 1.75f + i, 3.5f, letter(row3[i]));
  key(51, 10.75f, 3.5f, ";");
  key(52, 11.75f, 3.5f, "'");
  key(40, 12.75f, 3.5f, "Enter", 2.25f);
  key(225, 0, 4.5f, "Shift", 2.25f);
  for (int i = 0; i < 7; i++) key(row4[i], 2.25f + i, 4.5f, letter(row4[i]));
  key(54, 9.25f, 4.5f, ",");
  key(55, 10.25f, 4.5f, ".");
  key(56, 11.25f, 4.5f, "/");
  key(229, 12.25f, 4.5f, "Shift", 2.75f);
  key(224, 0, 5.5f, "Ctrl", 1.25f);
  key(227, 1.25f, 5.5f, "Win", 1.25f);
  key(226, 2.5f, 5.5f, "Alt", 1.25f);
  key(44, 3.75f, 5.5f, "Space", 6.25f);
  key(230, 10, 5.5f, "Alt", 1.25f);
  key(231, 11.25f, 5.5f, "Win", 1.25f);
  key(101, 12.5f, 5.5f, "Menu", 1.25f);
  key(228, 13.75f, 5.5f, "Ctrl", 1.25f);
  key(73, 15.5f, 1.5f, "Ins");
  key(74, 16.5f, 1.5f, "Home");
  key(75, 17.5f, 1.5f, "PgUp");
  key(76, 15.5f, 2.5f, "Del");
  key(77, 16.5f, 2.5f, "End");
  key(78, 17.5f, 2.5f, "PgDn");
  // The arrow keys carry no text; build_keyboard gives them a glyph by their codes.
  key(82, 16.5f, 4.5f, "");
  key(80, 15.5f, 5.5f, "");
  key(81, 16.5f, 5.5f, "");
  key(79, 17.5f, 5.5f, "");
  key(83, 19, 1.5f, "Num");
  key(84, 20, 1.5f, "/");
  key(85, 21, 1.5f, "*");
  key(86, 22, 1.5f, "-");
  key(95, 19, 2.5f, "7");
  key(96, 20, 2.5f, "8");
  key(97, 21, 2.5f, "9");
  // Two units high, down to 4.5, where the "Ent" key starts and fills the rest down to 6.5.
  key(87, 22, 2.5f, "+", 1, 2);
  key(92, 19, 3.5f, "4");
  key(93, 20, 3.5f, "5");
  key(94, 21, 3.5f, "6");
  key(89, 19, 4.5f, "1");
  key(90, 20, 4.5f, "2");
  key(91, 21, 4.5f, "3");
  key(88, 22, 4.5f, "Ent", 1, 2);
  key(98, 19, 5.5f, "0", 2);
  key(99, 21, 5.5f, ".");
}

// The reference points into l.shapes and holds only until the next shape is added, since the
// vector may move its contents.
static Shape &add_shape(Layout &l, int code, std::vector<ImVec2> outline, const char *label, int side) {
  l.shapes.emplace_back();
  Shape &s = l.shapes.back();
  s.code = code;
  s.outline = std::move(outline);
  snprintf(s.label, sizeof s.label, "%s", label ? label : "");  // cut to 11 characters
  s.side = side;
  shape_bounds(s);
  return s;
}

void build_keyboard(Layout &l, float y, float width) {
  std::vector<KeyDef> keys;
  keyboard_keys(keys);
  // u is the number of pixels per key unit, held to 3.6 text lines. The span of 27.9 is the
  // board's 22.9, a gap of 1.4 and the mouse's 3.6; 0.8 of a line stays free on each side.
  float u = std::min(3.6f * y, (width - 1.6f * y) / 27.9f), board = 22.9f, span = 27.9f;
  // With y = 16 the limit is 40 pixels. A width of 1200 gives 42.1 and keeps the number pad; 1000
  // gives 34.9, so the pad goes and u rises to 41.3 on the shorter span of 23.6.
  if (u < 2.5f * y) {  // no room for the number pad
    u = std::min(3.6f * y, (width - 1.6f * y) / 23.6f);
    std::vector<KeyDef> kept;
    for (const KeyDef &k : keys)
      if (k.x < 19) kept.push_back(k);
    keys.swap(kept);
    board = 18.6f;
    span = 23.6f;
  }
  // Below this floor the drawing no longer shrinks, so in a very narrow space it is wider than
  // width and x0 turns negative.
  u = std::max(u, 6.0f);
  float x0 = (width - span * u) / 2;
  Decor outline;
  outline.points = round_poly(rect(x0 - 0.35f * u, -0.35f * u, x0 + board * u + 0.35f * u, 6.5f * u + 0.35f * u), 0.4f * u);
  outline.closed = outline.filled = true;
  outline.alpha = 0.32f;
  outline.width = 1.2f;
  l.decor.push_back(outline);
  for (const KeyDef &k : keys) {
    // Each key is drawn smaller by this much on every side, which leaves 0.12 units between
    // neighbours.
    float e = 0.06f * u;
    // Keys that start above 3 units get side 2 and the others side 3. The start decides, so the
    // tall "+" key belongs to the upper group.
    Shape &s = add_shape(l, k.scancode,
                         round_poly(rect(x0 + k.x * u + e, k.y * u + e, x0 + (k.x + k.w) * u - e, (k.y + k.h) * u - e), 0.18f * u),
                         k.label, k.y < 3 ? 2 : 3);
    s.reserved_role = key_reserved(k.scancode);
    s.reserved = s.reserved_role != nullptr;
    s.glyph = k.scancode == 82 ? 1 : k.scancode == 81 ? 2 : k.scancode == 80 ? 3 : k.scancode == 79 ? 4 : 0;
  }
  // The mouse beside the board.
  float mx = x0 + (board + 1.4f) * u, t = 0.4f * u, bw = 3.6f * u, bh = 5.6f * u, R = 0.42f * bw, e = 0.07f * u;
  // cx is the middle of the body, half of its 3.6 units, and sy the lower edge of both buttons.
  float cx = mx + 1.8f * u, sy = t + 0.4f * bh;
  Decor body;
  body.points = round_poly(rect(mx, t, mx + bw, t + bh), R);
  body.closed = body.filled = true;
  body.alpha = 0.4f;
  body.width = 1.4f;
  l.decor.push_back(body);
  // A button: up the outer edge from the button line, round the body's corner (11 points of its arc,
  // radius R - e), along the top to the centre line and down it. The right one mirrors the left.
  const float pi = 3.14159265358979f;
  auto button = [&](int code, const char *label, float outer, float arc_x, float a0, float turn, float inner) {
    std::vector<ImVec2> p = {ImVec2(outer, sy)};
    for (int i = 0; i <= 10; i++) {
      // The left button runs from pi to 1.5 pi, from the leftmost point of the arc to its top, as
      // y grows downwards. The right one runs from 2 pi back to 1.5 pi.
      float a = a0 + turn * i * (pi / 2) / 10;
      p.push_back(ImVec2(arc_x + (R - e) * std::cos(a), t + R + (R - e) * std::sin(a)));
    }
    p.push_back(ImVec2(inner, t + e));
    p.push_back(ImVec2(inner, sy));
    add_shape(l, code, round_poly(p, 0.1f * u), label, 2);
  };
  // The inner edges stop 0.3 units from the centre line on both sides, leaving a strip 0.6 wide
  // for the three shapes stacked between the buttons.
  button(4097, "L", mx + e, mx + R, pi, 1, cx - 0.3f * u);
  button(4099, "R", mx + bw - e, mx + bw - R, 2 * pi, -1, cx + 0.3f * u);
  Decor line;
  line.points = {ImVec2(mx + e, sy + 0.08f * u), ImVec2(mx + bw - e, sy + 0.08f * u)};
  line.alpha = 0.3f;
  line.width = 1.0f;
  l.decor.push_back(line);
  // The stack is 0.46 units wide and has gaps of 0.06. It ends at t + 2.28 units, just above the
  // dividing line at t + 2.32.
  float wy = t + 0.42f * u, wl = cx - 0.23f * u, wr = cx + 0.23f * u;
  add_shape(l, 4112, round_poly(rect(wl, wy, wr, wy + 0.6f * u), 0.12f * u), "", 2);
  add_shape(l, 4098, round_poly(rect(wl, wy + 0.66f * u, wr, wy + 1.2f * u), 0.1f * u), "", 2);
  add_shape(l, 4113, round_poly(rect(wl, wy + 1.26f * u, wr, wy + 1.86f * u), 0.12f * u), "", 3);
  // This shape and the next reach 0.12 units past the left edge of the body, so they stand out
  // from it.
  add_shape(l, 4100, round_poly(rect(mx - 0.12f * u, t + 2.3f * u, mx + 0.34f * u, t + 3.0f * u), 0.14f * u), "", 3);
  add_shape(l, 4101, round_poly(rect(mx - 0.12f * u, t + 3.15f * u, mx + 0.34f * u, t + 3.85f * u), 0.14f * u), "", 3);
  // Every outline without points nearer than 0.9 px, then bounds and anchors.
  for (Decor &d : l.decor) dedupe(d.points);
  // No triangles are needed here: every filled outline in this drawing is convex, and the shapes
  // keep the default of Shape::convex.
  for (Shape &s : l.shapes) {
    dedupe(s.outline);
    shape_bounds(s);
    anchors_dirs(s);
  }
}

// ---- The controller, in a 1000-unit design space ----

Shape &Builder::add(int code, std::vector<ImVec2> outline, const char *label, int side, bool convex) {
  Shape &s = add_shape(l, code, std::move(outline), label, side);
  // A false value makes build_controller cut the outline into triangles in its last pass.
  s.convex = convex;
  return s;
}

Shape &Builder::circle(int code, float cx, float cy, float r, const char *label, int side, float label_scale, int glyph) {
  Shape &s = add(code, circle_poly(at(cx, cy), r * z), label, side, true);
  s.is_circle = true;
  s.radius = r * z;
  s.centre = at(cx, cy);
  s.label_scale = label_scale;
  s.glyph = glyph;
  return s;
}

// Wide placement keeps a column of 8 to 13 text lines free on each side, plus a gap. With y = 16
// and a width of 1200 the column is 208 and the gap 35.2, so the scale is 0.71; narrow placement
// has only a gap of 12.8 and gets 1.17. The result stays between 0.12 and 0.085 * y, and the floor
// wins if they conflict.
float controller_scale(float y, float width, bool wide) {
  float c = wide ? std::clamp(0.19f * width, 8 * y, 13 * y) : 0, g = wide ? 2.2f * y : 0.8f * y;
  return std::max(0.12f, std::min(0.085f * y, (width - 2 * (c + g)) / 1000));
}

bool build_controller(Layout &l, float y, float width, int mode) {
  // Mode 0 turns wide at 64 text lines, which is 1024 pixels for y = 16.
  bool wide = mode == 1 || (mode == 0 && width >= 64 * y);
  float z = controller_scale(y, width, wide);
  Builder b{l, (width - 1000 * z) / 2, 0.8f * y, z};
  auto decor = [&](std::vector<ImVec2> pts, bool filled, float alpha, float w) {
    Decor d;
    d.points = std::move(pts);
    d.closed = true;
    d.filled = filled;
    d.alpha = alpha;
    d.width = w;
    l.decor.push_back(std::move(d));
  };
  // The body: the right half in five Bézier segments, then its mirror about x = 500.
  std::vector<ImVec2> body = {b.at(500, 112)};
  // Each row holds a start, two control points and an end. A row must start where the one before
  // it ended, because add_bezier leaves out the start point.
  const float seg[5][8] = {{500, 112, 650, 112, 770, 126, 842, 172},
                           {842, 172, 952, 214, 1004, 420, 958, 528},
                           {958, 528, 944, 594, 868, 598, 840, 572},
                           {840, 572, 790, 545, 760, 497, 690, 492},
                           {690, 492, 620, 488, 560, 502, 500, 502}};
  const int counts[5] = {28, 34, 16, 22, 20};
  for (int i = 0; i < 5; i++)
    add_bezier(body, counts[i], b.at(seg[i][0], seg[i][1]), b.at(seg[i][2], seg[i][3]), b.at(seg[i][4], seg[i][5]),
               b.at(seg[i][6], seg[i][7]));
  // Twice the x of the middle axis, so mirror - x is the reflected position.
  float mirror = 2 * (b.ox + 500 * z);
  // Walks back from the last point but one to the second, so the two points on the axis aren't
  // doubled: 121 points become 240. The start index is read once, before the list grows.
  for (size_t i = body.size() - 2; i >= 1; i--) body.push_back(ImVec2(mirror - body[i].x, body[i].y));
  decor(body, true, 0.55f, 1.4f);
  decor(circle_poly(b.at(235, 255), 92 * z), false, 0.35f, 1.0f);
  decor(circle_poly(b.at(645, 385), 92 * z), false, 0.35f, 1.0f);
  decor(circle_poly(b.at(500, 214), 25 * z), false, 0.45f, 1.2f);
  decor(circle_poly(b.at(500, 214), 13 * z), false, 0.35f, 1.0f);
  // Triggers and bumpers.
  struct Bar {
    int code;
    float cx, cy, w, h, deg, corner;
    const char *label;
    int side;
  };
  // The left and right bars mirror each other about x = 500, with opposite tilts: 262 and 738, 292
  // and 708.
  const Bar bars[] = {{8256, 262, 50, 214, 56, -11, 16, "L2", 0}, {8257, 738, 50, 214, 56, 11, 16, "R2", 1},
                      {8201, 292, 120, 236, 34, -15, 13, "L1", 0}, {8202, 708, 120, 236, 34, 15, 13, "R1", 1}};
  for (const Bar &r : bars)
    b.add(r.code, rot_rect_poly(b.at(r.cx, r.cy), r.w * z, r.h * z, r.deg, r.corner * z), r.label, r.side, true).label_scale = 0.9f;
  // The sticks: a click circle and four concave ring segments each.
  int group = 0;
  // The click circle and its four segments share one group number, counted from 1, as 0 is the
  // default for shapes outside a group. dirs must follow the order of from.
  auto stick = [&](int side, const int dirs[4], int click, const char *label, float cx, float cy) {
    int g = ++group;
    b.circle(click, cx, cy, 50, label, side, 0.95f, 0).group = g;
    const float deg = 3.14159265358979f / 180;
    const float from[4] = {-45, 45, 135, 225};  // right, down, left, up
    for (int k = 0; k < 4; k++) {
      // Trimming 0.07 radians at both ends leaves a gap of 0.14 between neighbouring segments.
      float a0 = from[k] * deg + 0.07f, a1 = (from[k] + 90) * deg - 0.07f, span = a1 - a0;
      int kk = (int)(82 * z * span / 2);
      // About one step for every 2 pixels of the outer arc, from 6 to 40: a scale of 0.5 gives kk
      // = 29 and 33 steps.
      int n = kk < 2 ? 6 : kk < 36 ? kk + 4 : 40;
      std::vector<ImVec2> ring;
      ImVec2 c = b.at(cx, cy);
      for (int i = 0; i <= n; i++) {
        float a = a0 + span * i / n;
        ring.push_back(ImVec2(c.x + 82 * z * std::cos(a), c.y + 82 * z * std::sin(a)));
      }
      // The inner arc is walked backwards so that the outline closes without crossing itself. Its
      // radius of 60 leaves 10 units around the click circle.
      for (int i = n; i >= 0; i--) {
        float a = a0 + span * i / n;
        ring.push_back(ImVec2(c.x + 60 * z * std::cos(a), c.y + 60 * z * std::sin(a)));
      }
      b.add(dirs[k], std::move(ring), "", side, false).group = g;
    }
  };
  const int left_dirs[4] = {BV_LSTICK_RIGHT, BV_LSTICK_DOWN, BV_LSTICK_LEFT, BV_LSTICK_UP};
  const int right_dirs[4] = {BV_RSTICK_RIGHT, BV_RSTICK_DOWN, BV_RSTICK_LEFT, BV_RSTICK_UP};
  stick(0, left_dirs, 8199, "L3", 235, 255);
  stick(1, right_dirs, 8200, "R3", 645, 385);
  decor(round_poly(rect(b.at(335, 365).x, b.at(335, 365).y, b.at(375, 405).x, b.at(375, 405).y), 4 * z), true, 0.35f, 1.0f);
  struct Arm {
    int code;
    float x0, y0, x1, y1;
    int side, glyph;
  };
  // The arms stop 4 units short of the square between them: the upper one ends at y = 361 and the
  // square starts at 365.
  const Arm arms[] = {{8203, 336, 307, 374, 361, 0, 1}, {8204, 336, 409, 374, 463, 3, 2},
                      {8205, 277, 366, 331, 404, 0, 3}, {8206, 379, 366, 433, 404, 3, 4}};
  for (const Arm &a : arms)
    b.add(a.code, round_poly(rect(b.at(a.x0, a.y0).x, b.at(a.x0, a.y0).y, b.at(a.x1, a.y1).x, b.at(a.x1, a.y1).y), 8 * z), "",
          a.side, true)
        .glyph = a.glyph;
  // The four circles sit 65 units from a common centre at (765, 253).
  b.circle(8195, 765, 188, 33, "N", 1, 1.15f, 0);
  b.circle(8194, 700, 253, 33, "W", 1, 1.15f, 0);
  b.circle(8193, 830, 253, 33, "E", 1, 1.15f, 0);
  b.circle(8192, 765, 318, 33, "S", 1, 1.15f, 0);
  b.circle(8196, 432, 272, 17, "", 3, 1, 6);
  b.circle(8198, 568, 272, 17, "", 3, 1, 5);
  for (Decor &d : l.decor) {
    dedupe(d.points);
    // Triangles come from the thinned points, so this must follow dedupe.
    if (d.filled) d.triangles = ear_clip(d.points);
  }
  for (Shape &s : l.shapes) {
    dedupe(s.outline);
    if (!s.convex) s.triangles = ear_clip(s.outline);
    // shape_bounds would replace the exact centre of a circle with the middle of its sampled
    // points, so it is kept and put back.
    ImVec2 exact = s.centre;
    shape_bounds(s);
    if (s.is_circle) s.centre = exact;
    anchors_dirs(s);
    // Narrow placement has no side columns, so the sides given above are replaced: a centre higher
    // than 262 design units goes above, any other below. The "N" circle at 188 goes above and "S"
    // at 318 below.
    if (!wide) s.side = s.centre.y < b.oy + 262 * z ? 2 : 3;
  }
  return wide;
}
