// The binding diagram's second layout stage: chips for the inputs that carry actions, their placement in
// side columns (wide controller) or in rows above and below the drawing, the leader lines routed around
// shapes, chips and earlier lines, and the two-slot layout cache. Costs are single precision with each
// fused multiply-add written out, and this unit is built with -ffp-contract=off (CMakeLists.txt), so every
// build type routes alike.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <imgui_internal.h>

#include "ui/binding_view_internal.h"

namespace bv {

namespace {

inline float orient(ImVec2 a, ImVec2 b, ImVec2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }
// lo when v < lo, else min(v, hi)
inline float clampv(float v, float lo, float hi) { return v < lo ? lo : std::min(v, hi); }

// All four orientation values non-zero and of opposite signs in pairs.
bool proper_cross(ImVec2 p, ImVec2 q, ImVec2 a, ImVec2 b) {
  float o1 = orient(p, q, a), o2 = orient(p, q, b);
  if (o1 == 0 || o2 == 0 || (o1 > 0) == (o2 > 0)) return false;
  float o3 = orient(a, b, p), o4 = orient(a, b, q);
  return o3 != 0 && o4 != 0 && (o3 > 0) != (o4 > 0);
}

struct Extent {
  float minx = FLT_MAX, miny = FLT_MAX, maxx = -FLT_MAX, maxy = -FLT_MAX;
  void add(float x0, float y0, float x1, float y1) {
    minx = std::min(minx, x0), miny = std::min(miny, y0), maxx = std::max(maxx, x1), maxy = std::max(maxy, y1);
  }
};

Extent drawing_extent(const Layout &L) {
  Extent e;
  for (const Shape &s : L.shapes) e.add(s.bbox[0], s.bbox[1], s.bbox[2], s.bbox[3]);
  for (const Decor &d : L.decor)
    for (ImVec2 p : d.points) e.add(p.x, p.y, p.x, p.y);
  if (e.minx > e.maxx) e = Extent{0, 0, 0, 0};
  return e;
}

unsigned s_built;

}  // namespace

float text_width(const std::string &text, float size) {
  // Inside a frame the current font; a layout asked for between frames measures with the default one.
  ImFont *font = GImGui && GImGui->Font ? GImGui->Font : ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
  if (!font || text.empty()) return 0;
  return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

namespace {

// Characters, counting a UTF-8 lead byte with its continuation bytes as one.
size_t chars(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// One step removes one character, not one byte: a step back to the character boundary, so that ".."
// never follows half of a multi-byte character.
std::string fit(const std::string &text, float size, float max_w) {
  if (text_width(text, size) <= max_w) return text;
  std::string w = text;
  while (chars(w) > 1) {
    size_t cut = w.size() - 1;
    while (cut > 0 && ((unsigned char)w[cut] & 0xC0) == 0x80) cut--;
    w.resize(cut);
    if (chars(w) <= 1) return w;
    std::string tried = w + "..";
    if (text_width(tried, size) <= max_w) return tried;
  }
  return w;
}

void shift_all(Layout &L, float dy) {
  for (Shape &s : L.shapes) {
    for (ImVec2 &p : s.outline) p.y += dy;
    for (ImVec2 &p : s.anchors) p.y += dy;
    for (ImVec2 &p : s.tris) p.y += dy;
    s.centre.y += dy;
    s.bbox[1] += dy;
    s.bbox[3] += dy;
  }
  for (Decor &d : L.decor) {
    for (ImVec2 &p : d.points) p.y += dy;
    for (ImVec2 &p : d.tris) p.y += dy;
  }
  for (Chip &c : L.chips) c.y += dy;
}

std::vector<float> pack_row(Layout &L, std::vector<Chip *> &chips, float W, float margin, float gap, float Y) {
  float a = margin / 2, b = W - margin / 2;
  auto mid = [&](const Chip *c) { return L.shapes[c->shape].centre.x; };
  // Equal centres keep their input order (a stable sort: the order is otherwise left open).
  std::stable_sort(chips.begin(), chips.end(), [&](const Chip *p, const Chip *q) { return mid(p) < mid(q); });
  std::vector<float> heights, ends;
  for (size_t i = 0; i < chips.size(); i++) {
    Chip *c = chips[i];
    float m = mid(c), t = clampv(m - c->w / 2, a, std::max(a, b - c->w));
    int rows = (int)heights.size(), best = -1;
    float best_x = 0, best_cost = 0;
    for (int r = 0; r < std::min(rows + 1, 8); r++) {
      float C = r < rows ? std::max(t, ends[r] + gap) : t;
      if (C + c->w > b) continue;
      float cost = std::fabs(C - t) + 12 * Y * r;
      for (size_t j = 0; j < i; j++) {
        const Chip *E = chips[j];
        if (E->row < r && E->x <= m && m <= E->x + E->w) cost += 400;
        if (E->row > r && mid(E) >= C && mid(E) <= C + c->w) cost += 400;
      }
      if (best < 0 || cost < best_cost) best = r, best_x = C, best_cost = cost;
    }
    if (best < 0) {
      best = std::min(rows, 7);
      best_x = std::max(a, b - c->w);
    }
    c->row = best;
    c->x = best_x;
    if (best >= rows) {
      heights.push_back(0);
      ends.push_back(0);
    }
    ends[best] = c->x + c->w;
    heights[best] = std::max(heights[best], c->h);
  }
  for (size_t r = 0; r < heights.size(); r++) {
    std::vector<Chip *> row;
    for (Chip *c : chips)
      if (c->row == (int)r) row.push_back(c);
    for (size_t k = row.size(); k-- > 0;)
      row[k]->x = k + 1 == row.size() ? std::min(row[k]->x, b - row[k]->w)
                                       : std::min(row[k]->x, row[k + 1]->x - gap - row[k]->w);
    for (size_t k = 0; k < row.size(); k++)
      row[k]->x = k == 0 ? std::max(row[k]->x, a) : std::max(row[k]->x, row[k - 1]->x + row[k - 1]->w + gap);
    std::stable_sort(row.begin(), row.end(), [](const Chip *p, const Chip *q) { return p->x < q->x; });
    float s = 0;
    for (Chip *c : row) s += mid(c) - (c->x + c->w / 2);
    s /= (float)row.size();
    float shift = std::min(b - (row.back()->x + row.back()->w), std::max(s, a - row.front()->x));
    for (Chip *c : row) c->x += shift;
  }
  return heights;
}

bool Router::hits_shape(ImVec2 p, ImVec2 q, const Shape &s) const {
  if (std::max(p.x, q.x) < s.bbox[0] || std::min(p.x, q.x) > s.bbox[2] || std::max(p.y, q.y) < s.bbox[1] ||
      std::min(p.y, q.y) > s.bbox[3])
    return false;
  if (s.outline.empty()) return false;
  size_t n = s.outline.size();
  for (size_t i = 0; i < n; i++)
    if (proper_cross(p, q, s.outline[i], s.outline[(i + 1) % n])) return true;
  return point_in_poly(s.outline, ImVec2((p.x + q.x) / 2, (p.y + q.y) / 2));
}

namespace {

// The chip's rectangle grown by 2: the bounding boxes overlap and an end lies strictly inside, or the
// segment properly crosses an edge.
bool hits_chip(ImVec2 p, ImVec2 q, const Chip &c) {
  float x0 = c.x - 2, y0 = c.y - 2, x1 = c.x + c.w + 2, y1 = c.y + c.h + 2;
  if (std::max(p.x, q.x) < x0 || std::min(p.x, q.x) > x1 || std::max(p.y, q.y) < y0 || std::min(p.y, q.y) > y1)
    return false;
  auto inside = [&](ImVec2 v) { return v.x > x0 && v.x < x1 && v.y > y0 && v.y < y1; };
  if (inside(p) || inside(q)) return true;
  const ImVec2 k[4] = {ImVec2(x0, y0), ImVec2(x1, y0), ImVec2(x1, y1), ImVec2(x0, y1)};
  for (int i = 0; i < 4; i++)
    if (proper_cross(p, q, k[i], k[(i + 1) % 4])) return true;
  return false;
}

// Penalty of one segment against one segment of an earlier line.
float against_line(ImVec2 p, ImVec2 q, ImVec2 a, ImVec2 b) {
  if (proper_cross(p, q, a, b)) return 90;
  bool h1 = std::fabs(q.y - p.y) < 0.5f, h2 = std::fabs(b.y - a.y) < 0.5f;
  if (h1 && h2 && std::fabs(p.y - a.y) < 3 &&
      std::min(std::max(p.x, q.x), std::max(a.x, b.x)) - std::max(std::min(p.x, q.x), std::min(a.x, b.x)) > 1)
    return 500;
  bool v1 = std::fabs(q.x - p.x) < 0.5f, v2 = std::fabs(b.x - a.x) < 0.5f;
  if (v1 && v2 && std::fabs(p.x - a.x) < 3 &&
      std::min(std::max(p.y, q.y), std::max(a.y, b.y)) - std::max(std::min(p.y, q.y), std::min(a.y, b.y)) > 1)
    return 500;
  return 0;
}

}  // namespace

float Router::cost(const Chip &c, std::vector<ImVec2> &cand, float bound) const {
  const Shape &S = L.shapes[c.shape];
  std::vector<ImVec2> &kept = scratch;
  kept.clear();
  for (ImVec2 p : cand)
    if (kept.empty() || len(p - kept.back()) >= 0.5f) kept.push_back(p);
  cand.swap(kept);
  if (cand.size() < 2) return -1;
  // Penalties are whole numbers (exact in any order) and the rest only adds to them: once they reach the
  // bound the route cannot be strictly cheaper, and scoring stops. The same holds for the cost the
  // route would have with no penalty at all.
  float length = 0;
  for (size_t i = 0; i + 1 < cand.size(); i++) length += len(cand[i + 1] - cand[i]);
  int points = (int)cand.size() - 2;
  if (std::fmaf(3.0f, (float)points, std::fmaf(0.02f, length, 0)) >= bound) return bound;
  if (boxes.size() != 4 * L.shapes.size()) {
    boxes.clear();
    for (const Shape &o : L.shapes) boxes.insert(boxes.end(), o.bbox, o.bbox + 4);
  }
  float pen = 0;
  for (size_t i = 0; i + 1 < cand.size(); i++) {
    ImVec2 P = cand[i], Q = cand[i + 1];
    float x0 = std::min(P.x, Q.x), x1 = std::max(P.x, Q.x), y0 = std::min(P.y, Q.y), y1 = std::max(P.y, Q.y);
    for (size_t j = 0; j < L.shapes.size(); j++) {
      const float *b = &boxes[4 * j];
      if (x1 < b[0] || x0 > b[2] || y1 < b[1] || y0 > b[3]) continue;  // hits_shape's own first test
      const Shape &o = L.shapes[j];
      if (&o == &S) {
        if (i > 0 && hits_shape(P, Q, S)) pen += 600;
        continue;
      }
      if (S.group != 0 && o.group == S.group) continue;
      if (hits_shape(P, Q, o)) pen += 1000;
      if (pen >= bound) return pen;
    }
    for (const Chip &o : L.chips)
      if (&o != &c && hits_chip(P, Q, o)) pen += 1000;
    for (const std::vector<ImVec2> &line : routed)
      for (size_t m = 0; m + 1 < line.size(); m++) pen += against_line(P, Q, line[m], line[m + 1]);
    if (pen >= bound) return pen;
  }
  if (cand.size() == 2 && std::fabs(cand[1].x - cand[0].x) > 1 && std::fabs(cand[1].y - cand[0].y) > 1) pen += 250;
  float total = std::fmaf(0.02f, length, pen);
  return std::fmaf(3.0f, (float)points, total);
}

void Router::route(Chip &c) {
  const Shape &S = L.shapes[c.shape];
  const float Y = L.font_size, k = 0.5f * Y;
  bool found = false;
  float best = 0;
  std::vector<ImVec2> win, cand;
  auto score = [&](ImVec2 A, ImVec2 E) {
    float cost = this->cost(c, cand, found ? best : INFINITY);
    if (cost < 0) return;
    if (!found || cost < best) {  // a later candidate must be strictly cheaper
      found = true;
      best = cost;
      win = cand;
      c.anchor = A;
      c.end = E;
    }
  };
  static const float k_v[] = {0.12f, 0.22f, 0.32f, 0.42f, 0.52f, 0.62f, 0.72f, 0.82f, 0.9f};
  static const float k_h[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  for (ImVec2 A : S.anchors) {
    ImVec2 E;
    bool vertical = c.side == 2 || c.side == 3;
    if (c.side == 2) E = ImVec2(clampv(A.x, c.x + k, c.x + c.w - k), c.y + c.h);
    else if (c.side == 3) E = ImVec2(clampv(A.x, c.x + k, c.x + c.w - k), c.y);
    else if (c.side == 1) E = ImVec2(c.x, clampv(A.y, c.y + k, c.y + c.h - k));
    else E = ImVec2(c.x + c.w, clampv(A.y, c.y + k, c.y + c.h - k));
    cand = {A, E};
    score(A, E);
    if (vertical) {
      cand = {A, ImVec2(E.x, A.y), E};
      score(A, E);
      for (float t : k_v) {
        float m = A.y + (E.y - A.y) * t;
        cand = {A, ImVec2(A.x, m), ImVec2(E.x, m), E};
        score(A, E);
      }
    } else {
      cand = {A, ImVec2(A.x, E.y), E};
      score(A, E);
      for (float t : k_h) {
        float m = A.x + (E.x - A.x) * t;
        cand = {A, ImVec2(m, A.y), ImVec2(m, E.y), E};
        score(A, E);
      }
    }
  }
  c.line.clear();
  if (found) {
    if (win.size() >= 3) {
      c.line.push_back(win.front());
      for (size_t i = 1; i + 1 < win.size(); i++) {
        ImVec2 P = win[i], B = win[i - 1], F = win[i + 1];
        float r = std::min(std::min(len(B - P), len(F - P)) / 2, 0.7f * Y);
        c.line.push_back(P + unit(B - P) * r);
        c.line.push_back(P + unit(F - P) * r);
      }
      c.line.push_back(win.back());
    } else {
      c.line = win;
    }
    c.dir = unit(c.line.back() - c.line[c.line.size() - 2]);
  }
  routed.push_back(c.line);
}

namespace {

Chip make_chip(const BVInput &in, int shape_index, const Shape &s, bool wide, float W, float Y) {
  Chip c;
  c.code = in.code;
  c.shape = shape_index;
  c.side = s.side;
  c.count = in.count;
  c.conflict = in.conflict;
  char buf[64];
  bv_input_name(in.code, buf, sizeof buf);
  c.name = buf;
  int shown = std::min(in.count, wide ? 2 : 1);
  c.hidden = in.count - shown;
  for (int i = 0; i < shown; i++) {
    const BVAction *a = in.actions ? &in.actions[i] : nullptr;
    c.labels.push_back(a && a->label ? a->label : "");
    c.targets.push_back(a ? a->target : 0);
  }
  const float n = 0.78f * Y, l = 0.95f * Y, p = 0.42f * Y;
  float m = text_width(c.name, n);
  for (const std::string &lab : c.labels) m = std::max(m, text_width(lab, l) + 0.5f * Y);
  char more[16];
  snprintf(more, sizeof more, "+%d", c.hidden);
  if (c.hidden > 0) m = std::max(m, text_width(c.labels.back(), l) + 0.5f * Y + text_width(more, n) + 0.5f * Y);
  float cw = c.conflict ? 1.3f * Y : 0;
  float w = std::max(m, cw + text_width(c.name, n)) + 2 * p;
  w = std::max(w, 6 * Y);
  w = std::min(w, wide ? std::clamp(0.19f * W, 8 * Y, 13 * Y) : 13.5f * Y);
  c.w = w;
  c.h = 2 * p + 1.2f * Y * (float)(shown + 1) - 0.12f * Y;
  for (size_t i = 0; i < c.labels.size(); i++) {
    bool last = i + 1 == c.labels.size() && c.hidden > 0;
    c.labels[i] = fit(c.labels[i], l, last ? w - 2 * p - (text_width("+99", n) + 0.4f * Y) : w - 2 * p);
  }
  c.name = fit(c.name, n, w - 2 * p - cw);
  return c;
}

// Sorted by vertical centre (stable), then walked down from T with the gap between cards.
void relax_column(std::vector<Chip *> &col, float T, float gap) {
  std::stable_sort(col.begin(), col.end(), [](const Chip *p, const Chip *q) { return p->y + p->h / 2 < q->y + q->h / 2; });
  float b = T;
  for (Chip *c : col) {
    c->y = std::max(c->y, b);
    b = c->y + c->h + gap;
  }
}

float place_wide(Layout &L, float W, float Y, float T, float gap) {
  float lw = 0, rw = 0;
  for (const Chip &c : L.chips) {
    if (c.side == 0) lw = std::max(lw, c.w);
    if (c.side == 1 || c.side == 2) rw = std::max(rw, c.w);
  }
  for (Chip &c : L.chips) {
    if (c.side == 0) c.w = lw;
    if (c.side == 1 || c.side == 2) c.w = rw;
  }
  Extent e = drawing_extent(L);
  float top = FLT_MAX, bottom = -FLT_MAX;
  for (int pass = 0; pass < 2; pass++) {
    std::vector<Chip *> left, right;
    for (Chip &c : L.chips) {
      if (c.side == 3) continue;
      c.x = c.side == 0 ? e.minx - 2.2f * Y - c.w : e.maxx + 2.2f * Y;
      c.y = L.shapes[c.shape].centre.y - c.h / 2;
      (c.side == 0 ? left : right).push_back(&c);
    }
    relax_column(left, T, gap);
    relax_column(right, T, gap);
    top = FLT_MAX, bottom = -FLT_MAX;
    for (std::vector<Chip *> *col : {&left, &right})
      for (Chip *c : *col) top = std::min(top, c->y), bottom = std::max(bottom, c->y + c->h);
    if (pass == 1) break;
    float d = 0;
    if (top <= bottom && bottom - top > e.maxy - e.miny) d = (top + bottom) / 2 - (e.miny + e.maxy) / 2;
    if (std::fabs(d) > 0.5f) {
      shift_all(L, d);
      e.miny += d;
      e.maxy += d;
    }
  }
  float H = T + (top <= bottom ? std::max(e.maxy, bottom) : e.maxy);
  std::vector<Chip *> below;
  for (Chip &c : L.chips)
    if (c.side == 3) below.push_back(&c);
  std::vector<float> rows = pack_row(L, below, W, T, gap, Y);
  for (Chip *c : below) {
    float y = e.maxy + 1.9f * Y;
    for (int r = 0; r < c->row; r++) y += rows[r] + gap;
    c->y = y;
    H = std::max(H, T + y + c->h);
  }
  return H;
}

float place_narrow(Layout &L, float W, float Y, float T, float gap) {
  std::vector<Chip *> upper, lower;
  for (Chip &c : L.chips) (c.side == 2 ? upper : lower).push_back(&c);
  std::vector<float> up = pack_row(L, upper, W, T, gap, Y), low = pack_row(L, lower, W, T, gap, Y);
  auto stack = [&](const std::vector<float> &rows) {
    float s = 0;
    for (float h : rows) s += h + gap;
    return rows.empty() ? 0 : s - gap;
  };
  float U = stack(up), Lo = stack(low);
  Extent e = drawing_extent(L);
  float d = T + (U > 0 ? U + 2.6f * Y : 0) - e.miny;
  shift_all(L, d);
  e.miny += d;
  e.maxy += d;
  for (Chip *c : upper) {
    float y = e.miny - 2.6f * Y - c->h;
    for (int r = 0; r < c->row; r++) y -= up[r] + gap;
    c->y = y;
  }
  for (Chip *c : lower) {
    float y = e.maxy + 2.6f * Y;
    for (int r = 0; r < c->row; r++) y += low[r] + gap;
    c->y = y;
  }
  return T + e.maxy + (Lo > 0 ? 2.6f * Y + Lo : 0);
}

}  // namespace

void build_layout(Layout &L, const BVParams &p, float W, int mode) {
  s_built++;
  L = Layout{};
  const float Y = p.font_size, T = 0.8f * Y, gap = 0.5f * Y;
  L.width = W;
  L.font_size = Y;
  L.kind = p.kind;
  bool wide = build_drawing(L, p.kind == 1 ? 1 : 0, W, Y, mode);
  // Concave outlines and filled decorations are triangulated once here (ImGui 1.86 has no concave fill).
  for (Shape &s : L.shapes)
    if (!s.convex) s.tris = ear_clip(s.outline);
  for (Decor &d : L.decor)
    if (d.filled) d.tris = ear_clip(d.points);
  auto shape_of = [&](int code) {
    int found = -1;
    for (size_t i = 0; i < L.shapes.size(); i++)
      if (L.shapes[i].code == code) found = (int)i;  // a later shape with the code replaces an earlier one
    return found;
  };
  for (int i = 0; i < p.input_count && p.inputs; i++) {
    const BVInput &in = p.inputs[i];
    if (in.count < 1) continue;
    int s = shape_of(in.code);
    if (s < 0) {
      if (!L.off_drawing.empty()) L.off_drawing += "   ";
      char buf[64];
      bv_input_name(in.code, buf, sizeof buf);
      L.off_drawing += buf;
      L.off_drawing += ": ";
      L.off_drawing += in.actions && in.actions[0].label ? in.actions[0].label : "";
      if (in.count > 1) L.off_drawing += "...";
      continue;
    }
    L.chips.push_back(make_chip(in, s, L.shapes[s], wide, W, Y));
  }
  Extent e = drawing_extent(L);
  L.drawing_width = e.maxx - e.minx;
  float H = wide ? place_wide(L, W, Y, T, gap) : place_narrow(L, W, Y, T, gap);
  Router router(L);
  for (Chip &c : L.chips) router.route(c);
  L.height = H + (L.off_drawing.empty() ? 0 : 1.4f * Y);
}

// ---- Cache ----

namespace {

Layout g_cache[2];

struct Fnv {
  uint64_t h = 0x14650FB0739D0383ull;
  void byte(uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  void i32(int32_t v) {
    for (int i = 0; i < 4; i++) byte((uint8_t)((uint32_t)v >> (8 * i)));
  }
};

// Truncation towards zero, kept within int for absurd sizes.
int32_t trunc_int(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

}  // namespace

uint64_t layout_key(const BVParams &p, float W) {
  Fnv f;
  f.i32(p.kind);
  f.i32(trunc_int(W));
  f.i32(trunc_int(10 * p.font_size));
  f.i32(trunc_int(p.max_height));
  for (int i = 0; i < p.input_count && p.inputs; i++) {
    const BVInput &in = p.inputs[i];
    f.i32(in.code);
    f.i32(in.count);
    f.byte(in.conflict ? 1 : 0);
    for (int j = 0; j < in.count && in.actions; j++) {
      f.i32(in.actions[j].target);
      for (const char *s = in.actions[j].label; s && *s; s++) f.byte((uint8_t)*s);
    }
  }
  return f.h;
}

Layout &layout_for(const BVParams &p, float W) {
  Layout &slot = g_cache[p.kind == 1 ? 1 : 0];
  uint64_t key = layout_key(p, W);
  if (slot.key == key && !slot.shapes.empty()) return slot;
  if (p.kind != 1 && p.max_height > 0 && W >= 40 * p.font_size) {
    Layout A, B;
    build_layout(A, p, W, 1);
    build_layout(B, p, W, 2);
    bool a_in = A.height <= p.max_height, b_in = B.height <= p.max_height;
    bool take_b = a_in && b_in ? B.drawing_width > A.drawing_width : a_in != b_in ? b_in : B.height < A.height;
    slot = std::move(take_b ? B : A);
  } else {
    build_layout(slot, p, W, 0);
  }
  slot.key = key;
  return slot;
}

unsigned layouts_built() { return s_built; }

namespace {
// bv_fit_width's one remembered (key, width) pair.
uint64_t s_fit_key;
float s_fit_width;
// bv_fit_scale's, keyed by the unscaled request.
uint64_t s_scale_key;
float s_scale;
}  // namespace

void cache_reset() {
  g_cache[0] = Layout{};
  g_cache[1] = Layout{};
  s_fit_key = 0;
  s_fit_width = 0;
  s_scale_key = 0;
  s_scale = 0;
  draw_cache_reset();
}

}  // namespace bv

using namespace bv;

float bv_fit_width(const BVParams &p, float avail) {
  uint64_t k = layout_key(p, avail);
  if (s_fit_key == k && s_fit_width > 0) return s_fit_width;
  float result = avail;
  if (p.max_height > 0) {
    static const float k_tries[] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
    float lowest_h = 1e9f, lowest_w = 0, widest_d = -1, widest_w = 0;
    // The layouts of both candidates are kept, so that the result goes into the cache without being
    // laid out a seventh time (the build is deterministic: it is the layout that laying out would give).
    Layout lowest, widest;
    for (float f : k_tries) {
      float w = std::max(f * avail, 24 * p.font_size);
      const Layout &L = layout_for(p, w);
      if (L.height < lowest_h) lowest_h = L.height, lowest_w = w, lowest = L;
      if (L.height <= p.max_height && L.drawing_width > widest_d) widest_d = L.drawing_width, widest_w = w, widest = L;
    }
    result = widest_d >= 0 ? widest_w : lowest_w;
    Layout &slot = g_cache[p.kind == 1 ? 1 : 0];
    if (slot.key != layout_key(p, result)) slot = std::move(widest_d >= 0 ? widest : lowest);
  }
  s_fit_key = k;
  s_fit_width = result;
  return result;
}

float bv_height(const BVParams &p, float width) { return layout_for(p, width).height; }

float bv_fit_scale(const BVParams &p, float avail) {
  if (p.max_height <= 0 || p.font_size <= 0) return 1;
  uint64_t k = layout_key(p, avail);
  if (s_scale_key == k && s_scale > 0) return s_scale;
  float scale = 1, lowest_w = bv_fit_width(p, avail);
  if (bv_height(p, lowest_w) > p.max_height) {
    // The chips are sized by the font, so no width alone may bring a crowded drawing within a short room:
    // the whole drawing is then made smaller. A scale passes when one of the widths the fit tries at it
    // brings the drawing within the limit (so the fit then finds one); the tries start from the share of
    // the room that gave the lowest height at the panel's font and stop at the first that passes, and a
    // scale that does not pass gives its lowest height. First in proportion to the overflow until one
    // passes (or the smallest scale is reached), then halving the step between the last too tall and the
    // passing one, three times.
    const float k_smallest = 0.3f;
    static const float k_tries[] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
    float first = lowest_w / avail;
    BVParams q = p;
    auto height_at = [&](float f) {
      q.font_size = p.font_size * f;
      float lowest = 1e9f;
      for (int t = -1; t < 6; t++) {
        if (t >= 0 && k_tries[t] == first) continue;
        float w = std::max((t < 0 ? first : k_tries[t]) * avail, 24 * q.font_size);
        float h = layout_for(q, w).height;
        if (h <= p.max_height) return h;
        lowest = std::min(lowest, h);
      }
      return lowest;
    };
    float too_tall = 1, h = bv_height(p, lowest_w);
    for (int i = 0; i < 12 && h > p.max_height && scale > k_smallest; i++) {
      too_tall = scale;
      scale = std::max(k_smallest, scale * std::min(p.max_height / h, 0.97f));
      h = height_at(scale);
    }
    if (h <= p.max_height)
      for (int i = 0; i < 3; i++) {
        float mid = (scale + too_tall) / 2;
        if (height_at(mid) <= p.max_height) scale = mid;
        else too_tall = mid;
      }
    q.font_size = p.font_size * scale;
    bv_fit_width(q, avail);  // what the caller draws, left in bv_fit_width's memo and the layout cache
  }
  s_scale_key = k;
  s_scale = scale;
  return scale;
}

bool bv_input_center(const BVParams &p, float width, int code, ImVec2 *out) {
  for (const Shape &s : layout_for(p, width).shapes)
    if (s.code == code) {
      if (out) *out = s.centre;
      return true;
    }
  return false;
}
