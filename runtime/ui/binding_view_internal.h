// The binding diagram's layout, shared by its units: the drawn shapes (keyboard and mouse, controller),
// the chips and leader lines, the layout cache and the polygon helpers. Tests reach them here.
#pragma once
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/binding_view.h"

namespace bv {

// Vector arithmetic of the diagram's units (ImGui 1.86 keeps its own operators internal).
inline ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
inline ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
inline ImVec2 operator*(ImVec2 a, float s) { return ImVec2(a.x * s, a.y * s); }
inline float len(ImVec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// A vector of length at most 1e-6 has no direction.
inline ImVec2 unit(ImVec2 a) {
  float l = len(a);
  return l > 1e-6f ? a * (1.0f / l) : ImVec2(0, 0);
}

// One pointable input of the drawing.
struct Shape {
  int code = 0;
  std::vector<ImVec2> outline;  // closed polygon, pixels
  bool convex = true;
  bool is_circle = false;
  float radius = 0;
  ImVec2 centre;  // bounding-box centre, or the exact centre of a circle
  float bbox[4] = {};  // min x, min y, max x, max y
  std::vector<ImVec2> anchors;  // where leader lines may start
  char label[12] = {};          // at most 11 characters
  float label_scale = 1.0f;
  int side = 0;  // chip: 0 left column, 1 right column, 2 above, 3 below
  int glyph = 0;  // 1-4 arrows up, down, left, right, 5 three bars, 6 two frames
  bool reserved = false;
  const char *reserved_role = nullptr;
  int group = 0;  // the parts of one stick share a non-zero group
  std::vector<ImVec2> tris;  // concave outlines: the fill's triangles (three points each), made once per layout
};

// A decoration: drawn under everything, carries no input.
struct Decor {
  std::vector<ImVec2> points;
  bool closed = false;
  bool filled = false;
  float alpha = 1;  // multiplies the colour's alpha
  float width = 1;  // multiplies the line unit
  std::vector<ImVec2> tris;  // filled decorations: the fill's triangles
};

// One key of the keyboard table, in key units.
struct KeyDef {
  int scancode;
  float x, y, w, h;
  const char *label;
};

// One chip: the card of an input that carries actions.
struct Chip {
  int code = 0;
  int shape = -1;
  int side = 0;
  std::string name;
  std::vector<std::string> labels;
  std::vector<int> targets;
  int hidden = 0;
  int count = 0;
  int row = 0;
  bool conflict = false;
  float x = 0, y = 0, w = 0, h = 0;
  std::vector<ImVec2> line;  // leader line, from the shape to the card
  ImVec2 anchor, end;        // first and last point of the route before its corners were cut
  ImVec2 dir = ImVec2(1, 0);
};

struct Layout {
  uint64_t key = 0;
  float width = 0;
  float font_size = 0;
  float height = 0;
  float drawing_width = 0;
  int kind = 0;
  std::vector<Shape> shapes;
  std::vector<Decor> decor;
  std::vector<Chip> chips;
  std::string off_drawing;
};

// ---- Polygon helpers ----
std::vector<ImVec2> round_poly(const std::vector<ImVec2> &poly, float r);
std::vector<ImVec2> circle_poly(ImVec2 c, float r);
std::vector<ImVec2> rot_rect_poly(ImVec2 c, float w, float h, float degrees, float r);
void add_bezier(std::vector<ImVec2> &out, int n, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3);
void dedupe(std::vector<ImVec2> &poly);
void anchors_dirs(Shape &shape);
// Bounding box and its centre from the outline.
void shape_bounds(Shape &shape);
// Even-odd rule.
bool point_in_poly(const std::vector<ImVec2> &poly, ImVec2 p);
// Ear clipping of a simple polygon of either winding: three points per triangle.
std::vector<ImVec2> ear_clip(const std::vector<ImVec2> &poly);

// ---- The drawings ----
void keyboard_keys(std::vector<KeyDef> &out);

// The controller's builder: the layout, the origin and the scale (pixels per design unit).
struct Builder {
  Layout &L;
  float ox, oy, Z;
  ImVec2 at(float x, float y) const { return ImVec2(ox + x * Z, oy + y * Z); }
  Shape &add(int code, std::vector<ImVec2> outline, const char *label, int side, bool convex);
  Shape &circle(int code, float cx, float cy, float r, const char *label, int side, float label_scale, int glyph);
};

// The first stage of build_layout: the device's shapes and decorations. Returns whether the placement
// is wide (the keyboard never is). mode: 0 automatic, 1 wide, 2 narrow.
bool build_keyboard(Layout &L, float W, float Y);
bool build_controller(Layout &L, float W, float Y, int mode);
// The controller is wide at this width in automatic mode.
inline bool controller_wide(float W, float Y) { return W >= 64 * Y; }
// Either drawing by kind, then every outline and decoration without its near-duplicate points.
bool build_drawing(Layout &L, int kind, float W, float Y, int mode);

// ---- Chips, placement, leader lines, cache ----
void build_layout(Layout &L, const BVParams &p, float W, int mode);
uint64_t layout_key(const BVParams &p, float W);
Layout &layout_for(const BVParams &p, float W);
std::string fit(const std::string &text, float size, float max_w);
std::vector<float> pack_row(Layout &L, std::vector<Chip *> &chips, float W, float margin, float gap, float Y);
void shift_all(Layout &L, float dy);
// Text width at a font size with the current ImGui font.
float text_width(const std::string &text, float size);

struct Router {
  explicit Router(const Layout &layout) : L(layout) {}
  const Layout &L;
  std::vector<std::vector<ImVec2>> routed;  // cut lines of the chips routed so far
  mutable std::vector<float> boxes;         // the shapes' bounding boxes, packed for the cost loop
  mutable std::vector<ImVec2> scratch;
  bool hits_shape(ImVec2 p, ImVec2 q, const Shape &s) const;
  // A candidate route's cost against the layout and the lines routed so far; the route loses its points
  // closer than 0.5 to the previous one first. Negative when fewer than two points remain; at least
  // `bound` (not the exact cost) once the route cannot be cheaper than it.
  float cost(const Chip &c, std::vector<ImVec2> &route, float bound = INFINITY) const;
  void route(Chip &c);
};

// The input under a point (relative to the diagram): the index of the last shape whose box and outline
// hold it, else the shape of the first chip that holds it; -1 for none.
int shape_under(const Layout &L, ImVec2 p);
// Forgets the steady parts' geometry bv_draw keeps from frame to frame; tests: off, every part is drawn
// straight into the window's list.
void draw_cache_reset();
void draw_pieces(bool on);
// The focus strength: 0.72 + 0.28 sin(6.5 t) while capturing, else 1.
inline float pulse_of(const BVParams &p) { return p.capturing ? 0.72f + 0.28f * std::sin(6.5f * p.time) : 1; }

// Forgets both cached layouts and the fit memo (tests).
void cache_reset();
// Layouts built since start (tests and benchmarks count rebuilds).
unsigned layouts_built();

}  // namespace bv
