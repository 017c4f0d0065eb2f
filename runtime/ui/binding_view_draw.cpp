// The binding diagram drawn as one Dear ImGui item: decorations, leader lines, shapes with their glows and
// tints, anchor dots, chips, the line of inputs not on the drawing and the tooltip of the input under the
// pointer; and the cursor shape the frame asks for, which ImGui 1.86 only records.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "shell/mainq.h"
#include "ui/binding_view_internal.h"

using namespace bv;

namespace {


inline float clamp01(float f) { return f < 0 ? 0 : f > 1 ? 1 : f; }
inline int chan(uint32_t c, int i) { return (int)((c >> (8 * i)) & 0xFF); }
inline uint32_t pack(int r, int g, int b, int a) {
  return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | ((uint32_t)a << 24);
}
// The colour with its alpha times f (0..1), rounded.
uint32_t alpha_x(uint32_t c, float f) { return (c & 0x00FFFFFFu) | ((uint32_t)std::lround(chan(c, 3) * clamp01(f)) << 24); }
uint32_t with_alpha(uint32_t c, int a) { return (c & 0x00FFFFFFu) | ((uint32_t)a << 24); }
// Blends all four channels, alpha included, from c0 at t = 0 to c1 at t = 1. Channels 0 and 200 at
// t = 0.12 give 24.
uint32_t mix(uint32_t c0, uint32_t c1, float t) {
  int ch[4];
  for (int i = 0; i < 4; i++) ch[i] = (int)std::lround((1 - t) * chan(c0, i) + t * chan(c1, i));
  return pack(ch[0], ch[1], ch[2], ch[3]);
}

// The points moved by the origin, into one of two buffers reused from frame to frame (a shape's outline
// and its fill are in use at once).
const std::vector<ImVec2> &offset(const std::vector<ImVec2> &pts, ImVec2 o, int buffer = 0) {
  // The returned reference holds only until the next call with the same buffer number, which
  // overwrites it. Callers that keep an outline in buffer 0 must therefore let fill_shape use
  // buffer 1.
  static std::vector<ImVec2> out[2];
  std::vector<ImVec2> &v = out[buffer];
  v.resize(pts.size());
  for (size_t i = 0; i < pts.size(); i++) v[i] = pts[i] + o;
  return v;
}

// A fill from precomputed triangles, without anti-aliased fringes (they would show the seams).
void fill_tris(ImDrawList *dl, const std::vector<ImVec2> &tris, ImVec2 o, uint32_t col) {
  if (tris.empty() || (col >> 24) == 0) return;
  int n = (int)tris.size();
  dl->PrimReserve(n, n);
  ImVec2 uv = dl->_Data->TexUvWhitePixel;
  for (int i = 0; i < n; i++) {
    // The index must be written first: PrimWriteVtx advances _VtxCurrentIdx, which until then
    // names the vertex about to be written.
    dl->PrimWriteIdx((ImDrawIdx)(dl->_VtxCurrentIdx));
    dl->PrimWriteVtx(tris[i] + o, uv, col);
  }
}

void fill_shape(ImDrawList *dl, const Shape &s, ImVec2 o, uint32_t col) {
  if (s.convex) {
    const std::vector<ImVec2> &pts = offset(s.outline, o, 1);
    dl->AddConvexPolyFilled(pts.data(), (int)pts.size(), col);
  } else {
    fill_tris(dl, s.tris, o, col);
  }
}

// Eight strokes from the widest and faintest to the narrowest and strongest.
void glow(ImDrawList *dl, const std::vector<ImVec2> &pts, uint32_t c, float S, float A) {
  // With A = 1 the first stroke is 1 + S wide at alpha 0.07 and the last is 1 + S/8 wide at about
  // 0.49; the strokes overlap, so the colour builds up towards the outline.
  for (int k = 0; k < 8; k++) {
    float f = k / 8.0f;
    dl->AddPolyline(pts.data(), (int)pts.size(), alpha_x(c, clamp01(A * (0.07f + 0.55f * f * f))), ImDrawFlags_Closed,
                    1 + S * (1 - f));
  }
}

bool in_list(int c, const int *list, int n) {
  for (int i = 0; list && i < n; i++)
    if (list[i] == c) return true;
  return false;
}

void text_at(ImDrawList *dl, float size, ImVec2 pos, uint32_t col, const std::string &s) {
  dl->AddText(ImGui::GetFont(), size, pos, col, s.data(), s.data() + s.size());
}

}  // namespace

int bv::shape_under(const Layout &L, ImVec2 p) {
  // Runs backwards because bv_draw paints the shapes in index order, so the last match is the one
  // on top. The box test comes first and spares the polygon walk for points outside it.
  for (size_t i = L.shapes.size(); i-- > 0;) {
    const Shape &s = L.shapes[i];
    if (p.x >= s.bbox[0] && p.x <= s.bbox[2] && p.y >= s.bbox[1] && p.y <= s.bbox[3] && point_in_poly(s.outline, p))
      return (int)i;
  }
  // Chips are tried only when no shape was hit, and a chip answers with the index of its shape, so
  // pointing at a card counts as pointing at its input.
  for (const Chip &c : L.chips)
    if (p.x >= c.x && p.x <= c.x + c.w && p.y >= c.y && p.y <= c.y + c.h) return c.shape;
  return -1;
}

namespace {

void draw_glyph(ImDrawList *dl, const Shape &s, ImVec2 c, uint32_t col, float lw) {
  float a = 0.22f * std::min(s.bbox[2] - s.bbox[0], s.bbox[3] - s.bbox[1]), r = s.radius;
  switch (s.glyph) {
    case 1: dl->AddTriangleFilled(ImVec2(c.x, c.y - a), ImVec2(c.x - a, c.y + 0.7f * a), ImVec2(c.x + a, c.y + 0.7f * a), col); break;
    case 2: dl->AddTriangleFilled(ImVec2(c.x, c.y + a), ImVec2(c.x + a, c.y - 0.7f * a), ImVec2(c.x - a, c.y - 0.7f * a), col); break;
    case 3: dl->AddTriangleFilled(ImVec2(c.x - a, c.y), ImVec2(c.x + 0.7f * a, c.y + a), ImVec2(c.x + 0.7f * a, c.y - a), col); break;
    case 4: dl->AddTriangleFilled(ImVec2(c.x + a, c.y), ImVec2(c.x - 0.7f * a, c.y - a), ImVec2(c.x - 0.7f * a, c.y + a), col); break;
    case 5:
      for (float dy : {-0.3f * r, 0.0f, 0.3f * r})
        dl->AddLine(ImVec2(c.x - 0.42f * r, c.y + dy), ImVec2(c.x + 0.42f * r, c.y + dy), col, lw);
      break;
    case 6: {
      float e = 0.32f * r;
      dl->AddRect(ImVec2(c.x - 1.5f * e, c.y - 1.1f * e), ImVec2(c.x + 0.3f * e, c.y + 0.7f * e), col, 1, 0, lw);
      dl->AddRect(ImVec2(c.x - 0.3f * e, c.y - 0.7f * e), ImVec2(c.x + 1.5f * e, c.y + 1.1f * e), col, 1, 0, lw);
      break;
    }
  }
}

// ---- The steady parts' geometry, kept from frame to frame ----
//
// Most of a frame's drawing is the same as the last frame's: every decoration, leader line, shape, anchor
// dot and chip that is not lit, focused, held, pointed at or selected looks only at the layout, the origin,
// the colours, the font and the draw list's clip rectangle and flags. Each such piece is tessellated once
// into a list of its own and its vertices and indices copied into the window's list every frame; anything
// else is drawn as it stands. The copy is what drawing the piece straight into the window's list gives.

struct Piece {
  // Ranges are offsets, not pointers, so they stay valid when the cache's buffers grow. A piece
  // that came out empty has vtx at 0 or above with no indices, which keeps it apart from one not
  // made yet.
  int vtx = -1, nvtx = 0, idx = 0, nidx = 0;  // ranges of the cache's buffers; vtx -1: not made yet
  ImDrawIdx base = 0;  // the first vertex's index the kept indices are numbered from (a steady frame's)
};

// What the steady pieces depend on besides the layout's content.
struct PieceKey {
  uint64_t layout;
  float width, height, ox, oy, font_size;
  uint32_t colors[8];
  // ImGui leaves out glyphs beyond the clip rectangle while it builds text, so geometry made under
  // one rectangle can't serve another.
  float clip[4];
  ImTextureID texture;
  const ImDrawListSharedData *shared;
  const ImFont *font;
  int flags;
};

// The vertex and index buffers only grow until pieces_for or draw_cache_reset empties them. lines,
// dots and chips run parallel to the layout's chips, shapes to its shapes.
struct PieceCache {
  PieceKey key;
  bool valid = false;
  std::vector<ImDrawVert> vtx;
  std::vector<ImDrawIdx> idx;
  Piece decor, off_drawing;
  std::vector<Piece> lines, shapes, dots, chips;
};

PieceCache s_pieces;
ImDrawList *s_scratch;
bool s_pieces_on = true;

// One changed byte in the key drops every piece, so scrolling the diagram rebuilds them all.
// Nothing is tessellated here: piece() fills each entry the first time it's drawn.
void pieces_for(const PieceKey &key, const Layout &L) {
  PieceCache &c = s_pieces;
  if (c.valid && memcmp(&c.key, &key, sizeof key) == 0) return;
  c.key = key;
  c.valid = true;
  c.vtx.clear();
  c.idx.clear();
  c.decor = c.off_drawing = Piece{};
  c.lines.assign(L.chips.size(), Piece{});
  c.shapes.assign(L.shapes.size(), Piece{});
  c.dots.assign(L.chips.size(), Piece{});
  c.chips.assign(L.chips.size(), Piece{});
}

// The piece into the window's list: tessellated first (into the scratch list, under the window's clip
// rectangle, texture and flags) when it has not been yet.
template <class F>
void piece(ImDrawList *dl, Piece &pc, F draw) {
  if (!s_pieces_on) {
    draw(dl);
    return;
  }
  PieceCache &c = s_pieces;
  if (pc.vtx < 0) {
    if (!s_scratch || s_scratch->_Data != dl->_Data) {
      delete s_scratch;
      s_scratch = new ImDrawList(dl->_Data);
    }
    ImDrawList *sc = s_scratch;
    // The reset empties the buffers, restarts vertex numbering at 0, which matches the base of a
    // fresh Piece, and puts the flags back to their defaults, so the flags have to be set after
    // it.
    sc->_ResetForNewFrame();
    sc->Flags = dl->Flags & ~ImDrawListFlags_AllowVtxOffset;  // one piece stays within 16-bit indices
    const ImVec4 &clip = dl->_ClipRectStack.back();
    sc->PushClipRect(ImVec2(clip.x, clip.y), ImVec2(clip.z, clip.w), false);
    // AddText asserts that the font's atlas is the current texture, so the scratch list needs the
    // window's texture before draw runs.
    sc->PushTextureID(dl->_TextureIdStack.back());
    draw(sc);
    pc.vtx = (int)c.vtx.size();
    pc.idx = (int)c.idx.size();
    pc.nvtx = sc->VtxBuffer.Size;
    pc.nidx = sc->IdxBuffer.Size;
    c.vtx.insert(c.vtx.end(), sc->VtxBuffer.begin(), sc->VtxBuffer.end());
    c.idx.insert(c.idx.end(), sc->IdxBuffer.begin(), sc->IdxBuffer.end());
  }
  if (pc.nidx == 0) return;
  // PrimReserve may begin a new vertex offset when 16-bit indices would run out, and that restarts
  // _VtxCurrentIdx, so the base is read only after it.
  dl->PrimReserve(pc.nidx, pc.nvtx);
  // In a steady frame the piece lands where it did the last time, and its indices are copied as kept.
  ImDrawIdx base = (ImDrawIdx)dl->_VtxCurrentIdx;
  ImDrawIdx *kept = c.idx.data() + pc.idx;
  // Moves the kept indices to the new base in place. A piece numbered from 120 that now lands at
  // 100 gets a shift of -20, which wraps in the unsigned type and still turns 122 into 102.
  if (base != pc.base) {
    ImDrawIdx shift = (ImDrawIdx)(base - pc.base);
    for (int i = 0; i < pc.nidx; i++) kept[i] = (ImDrawIdx)(kept[i] + shift);
    pc.base = base;
  }
  memcpy(dl->_VtxWritePtr, c.vtx.data() + pc.vtx, (size_t)pc.nvtx * sizeof(ImDrawVert));
  memcpy(dl->_IdxWritePtr, kept, (size_t)pc.nidx * sizeof(ImDrawIdx));
  // memcpy bypasses the PrimWrite calls, so the write pointers and vertex count have to be moved
  // on by hand or the next primitive would overwrite this piece.
  dl->_VtxWritePtr += pc.nvtx;
  dl->_IdxWritePtr += pc.nidx;
  dl->_VtxCurrentIdx += (unsigned)pc.nvtx;
}

}  // namespace

void bv::draw_cache_reset() { s_pieces = PieceCache{}; }
void bv::draw_pieces(bool on) { s_pieces_on = on; }

// Takes the layout, claims one item, finds the shape under the pointer, then paints from bottom to
// top: decorations, unlit lines, lit lines, shapes, dots, chips, the off-drawing text and the
// tooltip. The steps before the tooltip are lambdas that take their draw list as a parameter, so
// the same code can write to the window or, through piece(), to the scratch list.
BVResult bv_draw(const char *id, float width, float height, const BVParams &p) {
  BVResult res{0, 0, false};
  const Layout &L = layout_for(p, width);
  const float Y = p.font_size, lw = std::max(0.105f * Y, 1.25f);
  const uint32_t *col = p.colors;
  ImVec2 cur = ImGui::GetCursorScreenPos();
  // Spare height is split above and below: 500 given for a layout of 440 moves the drawing down
  // 30. When the layout is taller it starts at the cursor.
  ImVec2 o(cur.x, cur.y + std::max((height - L.height) / 2, 0.0f));
  ImDrawList *dl = ImGui::GetWindowDrawList();

  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  // ImGui asserts on an invisible button with a zero side, hence the minimum of one pixel.
  ImGui::InvisibleButton(id, ImVec2(std::max(width, 1.0f), std::max(height, 1.0f)));
  ImGui::PopItemFlag();
  // A click is a press that began on the item and ends over it. The code reported is that of the
  // shape under the pointer at release.
  bool hovered = ImGui::IsItemHovered(), released = ImGui::IsItemDeactivated() && hovered;

  int pointed = -1;
  if (hovered) {
    pointed = shape_under(L, ImGui::GetIO().MousePos - o);
    if (pointed >= 0) {
      const Shape &s = L.shapes[pointed];
      res.hovered = s.code;
      res.hovered_reserved = s.reserved;
      if (released && !s.reserved) res.clicked = s.code;
      ImGui::SetMouseCursor(s.reserved ? ImGuiMouseCursor_NotAllowed : ImGuiMouseCursor_Hand);
    }
  }
  // Lines and chips compare codes, while the shape loop compares the index, so of two shapes with
  // one code only the one under the pointer gets the pointed tint.
  int pointed_code = pointed >= 0 ? L.shapes[pointed].code : 0;

  // Collects targets, not inputs, so an action selected on one input is marked on every chip that
  // carries the same target.
  std::set<int> selected;
  for (int i = 0; p.inputs && i < p.input_count; i++)
    for (int j = 0; p.inputs[i].actions && j < p.inputs[i].count; j++)
      if (p.inputs[i].actions[j].selected) selected.insert(p.inputs[i].actions[j].target);
  std::map<int, const Chip *> chip_of;
  for (const Chip &c : L.chips)
    if (!chip_of.count(c.code)) chip_of[c.code] = &c;

  float pulse = pulse_of(p);
  uint32_t c4 = col[BV_FOCUS];
  // Weighs the channels by how bright they look to choose the text colour on a focused shape:
  // white on a dark focus colour, otherwise the surface colour at half strength, where a channel
  // of 31 becomes 16.
  float lum = (0.2126f * chan(c4, 0) + 0.7152f * chan(c4, 1) + 0.0722f * chan(c4, 2)) / 255;
  uint32_t contrast = lum < 0.55f ? 0xFFFFFFFFu
                                  : pack((chan(col[0], 0) + 1) / 2, (chan(col[0], 1) + 1) / 2, (chan(col[0], 2) + 1) / 2, 255);  // halves, rounded

  auto focused = [&](int c) { return (c != 0 && c == p.focus_code) || in_list(c, p.focused, p.focused_count); };
  auto listed = [&](int c) { return (c != 0 && c == p.hover_code) || in_list(c, p.hovered, p.hovered_count); };
  auto held = [&](int c) { return in_list(c, p.held, p.held_count); };
  auto lit = [&](int c) { return focused(c) || listed(c) || (c != 0 && c == pointed_code) || held(c); };

  PieceKey key;
  memset(&key, 0, sizeof key);  // (the padding too: keys are compared as bytes)
  key.layout = L.key;
  key.width = width, key.height = height, key.ox = o.x, key.oy = o.y, key.font_size = Y;
  memcpy(key.colors, col, sizeof key.colors);
  const ImVec4 &clip = dl->_ClipRectStack.back();
  key.clip[0] = clip.x, key.clip[1] = clip.y, key.clip[2] = clip.z, key.clip[3] = clip.w;
  key.texture = dl->_TextureIdStack.back();
  key.shared = dl->_Data;
  key.font = ImGui::GetFont();
  key.flags = dl->Flags;
  pieces_for(key, L);
  PieceCache &pc = s_pieces;

  piece(dl, pc.decor, [&](ImDrawList *dl) {
    for (const Decor &d : L.decor) {
      if (d.filled) fill_tris(dl, d.tris, o, alpha_x(mix(col[0], col[1], 0.12f), clamp01(0.9f * d.alpha)));
      if (d.points.size() >= 2) {
        const std::vector<ImVec2> &pts = offset(d.points, o);
        dl->AddPolyline(pts.data(), (int)pts.size(), alpha_x(col[1], clamp01(d.alpha)),
                        d.closed ? ImDrawFlags_Closed : 0, lw * d.width);
      }
    }
  });

  // A chip whose route came out empty draws its card only: no line, arrowhead or anchor dot.
  for (int pass = 0; pass < 2; pass++)
    for (size_t ci = 0; ci < L.chips.size(); ci++) {
      const Chip &c = L.chips[ci];
      bool l = lit(c.code);
      // Pass 0 takes the unlit lines and pass 1 the lit ones, so a lit line lies over the unlit
      // lines it crosses.
      if (l != (pass == 1) || c.line.size() < 2) continue;
      auto line = [&](ImDrawList *dl) {
        uint32_t lc = focused(c.code) ? col[5] : c.conflict ? col[6] : l ? col[4] : col[3];
        const std::vector<ImVec2> &pts = offset(c.line, o);
        if (l) dl->AddPolyline(pts.data(), (int)pts.size(), alpha_x(lc, clamp01(0.22f * pulse)), 0, 4.2f * lw);
        dl->AddPolyline(pts.data(), (int)pts.size(), alpha_x(lc, l ? 1 : 0.62f), 0, lw * (l ? 1.6f : 1.05f));
        float s = Y * (l ? 0.62f : 0.5f);
        // The route's last point is the arrow's tip; d is the way it faces and n, d turned a
        // quarter, spreads the base to both sides.
        ImVec2 tip = pts.back(), d = c.dir, n(-d.y, d.x);
        dl->AddTriangleFilled(tip, tip - d * s + n * (s / 2), tip - d * s - n * (s / 2), alpha_x(lc, l ? 1 : 0.62f));
      };
      if (l) line(dl);
      else piece(dl, pc.lines[ci], line);
    }

  for (size_t i = 0; i < L.shapes.size(); i++) {
    const Shape &s = L.shapes[i];
    int c = s.code;
    bool f = focused(c), li = listed(c), h = held(c), pt = (int)i == pointed;
    auto it = chip_of.find(c);
    const Chip *chip = it == chip_of.end() ? nullptr : it->second;
    bool conflict = chip && chip->conflict;
    auto draw_shape = [&](ImDrawList *dl) {
      const std::vector<ImVec2> &pts = offset(s.outline, o);
      if (h) glow(dl, pts, col[7], 1.4f * Y, 0.8f);
      if (f)
        glow(dl, pts, col[4], 3.4f * Y, pulse);
      else if (li)
        glow(dl, pts, col[5], 1.4f * Y, 0.55f + 0.25f * std::sin(5 * p.time));
      else if (pt && !s.reserved)
        glow(dl, pts, col[4], Y, 0.55f);
      // This opaque fill hides the part of the glow inside the outline, so the halo shows only
      // outside; the tints then stack on it.
      fill_shape(dl, s, o, with_alpha(mix(col[0], col[1], 0.13f), 255));
      if (chip) fill_shape(dl, s, o, conflict ? alpha_x(col[6], 0.2f) : alpha_x(col[2], 0.09f));
      if (h) fill_shape(dl, s, o, alpha_x(col[7], 0.62f));
      if (pt && !s.reserved) fill_shape(dl, s, o, alpha_x(col[4], 0.26f));
      if (li) fill_shape(dl, s, o, alpha_x(col[5], 0.22f));
      if (f) fill_shape(dl, s, o, alpha_x(col[4], std::min((0.88f + 0.12f * pulse) * 0.93f, 1.0f)));
      bool accent = f || li || pt;
      uint32_t oc = accent ? col[5] : conflict ? col[6] : chip ? col[2] : col[1];
      float oa = conflict ? 1 : s.reserved ? 0.28f : chip ? 0.88f : 0.55f;
      dl->AddPolyline(pts.data(), (int)pts.size(), alpha_x(oc, oa), ImDrawFlags_Closed, accent ? 1.5f * lw : lw);
      // The focus fill is near opaque, alpha 0.93 at pulse 1, so its text needs the contrast
      // colour rather than the usual ones.
      uint32_t tc = f ? contrast : s.reserved ? alpha_x(col[3], 0.5f) : chip ? col[2] : col[3];
      float bw = s.bbox[2] - s.bbox[0], bh = s.bbox[3] - s.bbox[1];
      ImVec2 centre = s.centre + o;
      if (s.label[0]) {
        float size = s.label_scale * Y * (s.label_scale > 1 ? 1.25f : 0.95f);
        size = std::min(size, bh / 2);
        if (s.is_circle) size = std::min(size, 0.95f * s.radius);
        size = std::min(size, 1.4f * Y);
        std::string t = fit(s.label, size, bw - 4);
        ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, t.c_str());
        if (ts.x < bw - 2 && ts.y < bh) text_at(dl, size, ImVec2(centre.x - ts.x / 2, centre.y - ts.y / 2), tc, t);
      }
      draw_glyph(dl, s, centre, tc, lw);
    };
    // Only a shape in none of these states may be cached, since their look depends on time and
    // input, which PieceKey doesn't hold. Anything new that draw_shape reads must be in the key,
    // in the layout or in this test.
    if (f || li || h || pt) draw_shape(dl);
    else piece(dl, pc.shapes[i], draw_shape);
  }

  for (size_t ci = 0; ci < L.chips.size(); ci++) {
    const Chip &c = L.chips[ci];
    if (c.line.empty()) continue;
    bool l = lit(c.code), f = focused(c.code);
    auto dot = [&](ImDrawList *dl) {
      float r = Y * (l ? 0.26f : 0.2f);
      ImVec2 at = c.anchor + o;
      dl->AddCircleFilled(at, lw + r, with_alpha(col[0], 0xCC), 16);
      uint32_t dc = l || f ? (c.conflict ? col[6] : col[5]) : alpha_x(c.conflict ? col[6] : col[2], 0.95f);
      dl->AddCircleFilled(at, r, dc, 16);
    };
    if (l || f) dot(dl);
    else piece(dl, pc.dots[ci], dot);
  }

  const float q = 0.38f * Y;
  for (size_t ci = 0; ci < L.chips.size(); ci++) {
    const Chip &c = L.chips[ci];
    bool l = lit(c.code), f = focused(c.code), any_selected = false;
    // Selection isn't part of the key, so a chip with a selected target has to bypass the cache.
    for (int t : c.targets) any_selected |= selected.count(t) > 0;
    auto card = [&](ImDrawList *dl) {
      ImVec2 a = ImVec2(c.x, c.y) + o, b = a + ImVec2(c.w, c.h);
      dl->AddRectFilled(a, b, alpha_x(mix(with_alpha(col[0], 255), col[1], 0.16f), 0.96f), q);
      if (f) {
        std::vector<ImVec2> rr = round_poly({a, ImVec2(b.x, a.y), b, ImVec2(a.x, b.y)}, q);
        glow(dl, rr, col[4], 1.2f * Y, 0.55f * pulse);
        dl->AddRectFilled(a, b, alpha_x(col[4], 0.16f), q);
      }
      uint32_t bc = c.conflict ? col[6] : f ? col[5] : l ? col[4] : alpha_x(col[1], 0.85f);
      dl->AddRect(a, b, bc, q, 0, lw * (l ? 1.5f : 1));
      text_at(dl, 0.78f * Y, ImVec2(a.x + 0.42f * Y, a.y + 0.589f * Y), col[3], c.name);
      // Rows start 1.48 font heights below the card's top and step by 1.2; at Y = 13 that's 19.24,
      // then 34.84.
      float t = a.y + 1.48f * Y;
      for (size_t i = 0; i < c.labels.size(); i++, t += 1.2f * Y) {
        bool sel = selected.count(c.targets[i]) > 0;
        if (sel)
          dl->AddRectFilled(ImVec2(a.x + 0.2f * Y, t + 0.144f * Y), ImVec2(a.x + 0.32f * Y, t + 1.056f * Y), col[5], 1);
        text_at(dl, 0.95f * Y, ImVec2(a.x + 0.52f * Y, t + 0.1f * Y), sel ? col[5] : col[2], c.labels[i]);
      }
      if (c.hidden > 0) {
        char more[16];
        snprintf(more, sizeof more, "+%d", c.hidden);
        float last_top = a.y + 1.48f * Y + 1.2f * Y * (float)(c.labels.size() - 1);
        text_at(dl, 0.78f * Y, ImVec2(b.x - 0.42f * Y - text_width(more, 0.78f * Y), last_top + 0.168f * Y), col[3],
                more);
      }
      if (c.conflict) {
        ImVec2 bc2(b.x - 0.57f * Y, a.y + 0.82f * Y);
        dl->AddCircleFilled(bc2, 0.5f * Y, col[6], 20);
        char n[16];
        snprintf(n, sizeof n, "%d", c.count);
        ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(0.8f * Y, FLT_MAX, 0, n);
        text_at(dl, 0.8f * Y, ImVec2(bc2.x - ts.x / 2, bc2.y - ts.y / 2), 0xFFFFFFFFu, n);
      }
    };
    if (l || f || any_selected) card(dl);
    else piece(dl, pc.chips[ci], card);
  }

  if (!L.off_drawing.empty())
    piece(dl, pc.off_drawing, [&](ImDrawList *dl) {
      text_at(dl, 0.85f * Y, ImVec2(cur.x + Y, cur.y + L.height - 1.5f * Y), col[3],
              fit("Not on the drawing: " + L.off_drawing, 0.85f * Y, width - 2 * Y));
    });

  if (pointed >= 0) {
    const Shape &s = L.shapes[pointed];
    std::vector<std::string> lines;
    char name[64];
    bv_input_name(s.code, name, sizeof name);
    lines.push_back(name);
    if (s.reserved) {
      lines.push_back(std::string("Kept by the recomp: ") + (s.reserved_role ? s.reserved_role : ""));
    } else if (chip_of.count(s.code)) {
      // Reads the caller's records instead of the chip, so the tooltip also lists actions the card
      // folds into its "+N", from every record with this code.
      for (int i = 0; p.inputs && i < p.input_count; i++) {
        const BVInput &in = p.inputs[i];
        if (in.code != s.code || in.count <= 0) continue;
        for (int j = 0; in.actions && j < in.count; j++)
          lines.push_back(std::string("  ") + (in.actions[j].label ? in.actions[j].label : ""));
      }
      if (p.hint) lines.push_back(p.hint);
    } else {
      lines.push_back(p.hint ? std::string("Nothing on it. ") + p.hint : "Nothing on it.");
    }
    float fs = 0.95f * Y, pd = 0.6f * Y, tw = 0;
    for (const std::string &l : lines) tw = std::max(tw, text_width(l, fs));
    ImVec2 box(tw + 2 * pd, 2 * pd + 1.25f * fs * (float)lines.size());
    ImVec2 m = ImGui::GetIO().MousePos, disp = ImGui::GetIO().DisplaySize;
    ImVec2 pos = m + ImVec2(1.2f * Y, 1.2f * Y);
    // At the right edge the box slides left to end 4 pixels short; at the bottom it flips above
    // the pointer: pointer at 700, box 60 high, Y = 13 puts it at 627.
    if (pos.x + box.x > disp.x) pos.x = disp.x - tw - 2 * pd - 4;
    if (pos.y + box.y > disp.y) pos.y = m.y - box.y - Y;
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled(pos, pos + box, alpha_x(mix(with_alpha(col[0], 255), col[1], 0.22f), 0.98f), 0.4f * Y);
    fg->AddRect(pos, pos + box, col[4], 0.4f * Y, 0, lw);
    for (size_t k = 0; k < lines.size(); k++)
      text_at(fg, fs, ImVec2(pos.x + pd, pos.y + pd + 1.25f * fs * (float)k), k == 0 ? col[5] : col[2], lines[k]);
  }
  return res;
}

// ---- Cursor shape ----

namespace {

// -2 is no cursor value, ImGuiMouseCursor_None being -1, so the first wish always counts as a
// change.
std::atomic<int> s_cursor_wish{ImGuiMouseCursor_Arrow}, s_cursor_set{-2};
std::atomic<bool> s_cursor_posted;

void apply_cursor_shape(void *) {
  // Cleared before the wish is read: a publish that comes later posts a new job, and an earlier
  // one is seen by the load. In the other order a wish stored in between could be lost.
  s_cursor_posted.store(false);
  int want = s_cursor_wish.load();
  if (want == s_cursor_set.load()) return;
  static SDL_Cursor *made[ImGuiMouseCursor_COUNT];
  SDL_SystemCursor sys = SDL_SYSTEM_CURSOR_ARROW;
  switch (want) {
    case ImGuiMouseCursor_TextInput: sys = SDL_SYSTEM_CURSOR_IBEAM; break;
    case ImGuiMouseCursor_ResizeAll: sys = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case ImGuiMouseCursor_ResizeNS: sys = SDL_SYSTEM_CURSOR_SIZENS; break;
    case ImGuiMouseCursor_ResizeEW: sys = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case ImGuiMouseCursor_ResizeNESW: sys = SDL_SYSTEM_CURSOR_SIZENESW; break;
    case ImGuiMouseCursor_ResizeNWSE: sys = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    case ImGuiMouseCursor_Hand: sys = SDL_SYSTEM_CURSOR_HAND; break;
    case ImGuiMouseCursor_NotAllowed: sys = SDL_SYSTEM_CURSOR_NO; break;
  }
  int slot = want >= 0 && want < ImGuiMouseCursor_COUNT ? want : 0;
  if (!made[slot]) made[slot] = SDL_CreateSystemCursor(sys);
  if (made[slot]) SDL_SetCursor(made[slot]);
  s_cursor_set.store(want);
}

}  // namespace

void bv_cursor_publish(ImGuiMouseCursor cursor) {
  if (cursor == ImGuiMouseCursor_None) cursor = ImGuiMouseCursor_Arrow;  // hiding is the menu state's
  s_cursor_wish.store(cursor);
  // The first test keeps a steady shape from posting anything, and the exchange lets at most one
  // job wait at a time, which reads the newest wish when it runs.
  if (cursor != s_cursor_set.load() && !s_cursor_posted.exchange(true)) mainq_post(apply_cursor_shape, nullptr);
}
