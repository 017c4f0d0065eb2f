// The binding diagram's laid-out picture: the device drawn as shapes (one per pointable input) and
// decorations, in pixels from the diagram's top-left corner. Module-internal to the binding view.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/binding_view.h"

struct Shape {
  int code = 0;
  std::vector<ImVec2> outline;  // closed polygon
  bool convex = true;
  bool is_circle = false;
  float radius = 0;
  ImVec2 centre;
  float bbox[4] = {};  // min x, min y, max x, max y
  std::vector<ImVec2> anchors;
  char label[12] = "";  // at most 11 characters
  float label_scale = 1.0f;
  int side = 0;   // 0 left column, 1 right column, 2 above, 3 below
  int glyph = 0;  // 0 none, 1-4 arrows up, down, left, right, 5 three bars, 6 two frames
  bool reserved = false;
  const char *reserved_role = nullptr;
  int group = 0;
  // ImGui 1.86 fills only convex polygons: a concave outline's triangles, made once with the layout.
  std::vector<ImVec2> triangles;
};

struct Decor {
  std::vector<ImVec2> points;
  bool closed = false, filled = false;
  float alpha = 1, width = 1;
  std::vector<ImVec2> triangles;  // of a filled decoration, three points each
};

struct Chip;  // placed by the chips step

struct Layout {
  uint64_t key = 0;
  float width = 0, font_size = 0, height = 0, drawing_width = 0;
  int kind = 0;
  std::vector<Shape> shapes;
  std::vector<Decor> decor;
  std::string off_drawing;
};

struct KeyDef {
  int scancode;
  float x, y, w, h;  // key units
  const char *label;  // the arrow keys' labels are empty strings: they show their glyphs
};

void keyboard_keys(std::vector<KeyDef> &out);
// The layout cache's key: what of the request shapes the layout, for a width.
uint64_t layout_key(const BVParams &p, float width);
std::vector<ImVec2> round_poly(const std::vector<ImVec2> &poly, float r);
std::vector<ImVec2> circle_poly(ImVec2 c, float r);
std::vector<ImVec2> rot_rect_poly(ImVec2 c, float w, float h, float degrees, float r);
void add_bezier(std::vector<ImVec2> &out, int n, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3);
void dedupe(std::vector<ImVec2> &poly);
void anchors_dirs(Shape &shape);
// Ear clipping of a simple polygon (either winding) into triangles, three points each.
std::vector<ImVec2> ear_clip(const std::vector<ImVec2> &poly);
// The bounding box and its centre of a shape's outline.
void shape_bounds(Shape &shape);

// The keyboard and mouse drawing (kind 1) for a diagram `width` wide with text lines of `y` pixels.
void build_keyboard(Layout &l, float y, float width);

// The controller drawing's builder: the layout, the origin and the scale (pixels per design unit).
struct Builder {
  Layout &l;
  float ox, oy, z;
  ImVec2 at(float x, float y) const { return ImVec2(ox + x * z, oy + y * z); }
  Shape &add(int code, std::vector<ImVec2> outline, const char *label, int side, bool convex);
  Shape &circle(int code, float cx, float cy, float r, const char *label, int side, float label_scale, int glyph);
};
// The controller drawing (kind 0); mode 0 chooses the placement by the width, 1 wide, 2 narrow. Returns
// whether it was laid out wide.
bool build_controller(Layout &l, float y, float width, int mode);
// The controller's scale for a width and placement.
float controller_scale(float y, float width, bool wide);
