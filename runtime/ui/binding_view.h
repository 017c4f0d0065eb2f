// The binding diagram: a keyboard with a mouse beside it, or a game controller, with a label card (chip)
// hung on every input that carries actions. The binding editor fills a BVParams every frame and calls
// bv_fit_width, bv_height and bv_draw in that order; the diagram never changes the records it is given.
#pragma once
#include <imgui.h>

#include <cstdint>

// One action line of a chip.
struct BVAction {
  int target;         // the caller's id of what the line names (opaque here)
  const char *label;  // shown as is: already translated and shortened
  bool selected;      // names the target that has the editor's focus
};
static_assert(sizeof(BVAction) == 24, "BVAction is 24 bytes");

// One input that carries actions.
struct BVInput {
  int code;  // input code (keyboard scancode, 4096 + mouse, 8192 + pad button, triggers, stick directions)
  const BVAction *actions;
  int count;  // action lines; below 1 the input is ignored
  bool conflict;
};
static_assert(sizeof(BVInput) == 24, "BVInput is 24 bytes");

// The diagram's own stick-direction codes (the controller drawing's ring segments).
enum {
  BV_LSTICK_UP = 8264,
  BV_LSTICK_DOWN,
  BV_LSTICK_LEFT,
  BV_LSTICK_RIGHT,
  BV_RSTICK_UP,
  BV_RSTICK_DOWN,
  BV_RSTICK_LEFT,
  BV_RSTICK_RIGHT,
};

// Colour roles of the eight slots (packed as ImGui packs colours: red in the low byte, alpha high).
enum { BV_SURFACE, BV_LINE, BV_BOUND, BV_TEXT, BV_FOCUS, BV_ACCENT, BV_CONFLICT, BV_HELD };
struct BVColors {
  uint32_t c[8];
};

// The whole request; a fresh record carries the defaults.
struct BVParams {
  int kind = 0;  // 0 controller, 1 keyboard and mouse
  const BVInput *inputs = nullptr;
  int input_count = 0;
  int focus_code = 0;  // one more input drawn as focused
  const int *focused = nullptr;
  int focused_count = 0;
  int hover_code = 0;  // one more input drawn as hovered
  const int *hovered = nullptr;
  int hovered_count = 0;
  bool capturing = false;  // waiting for an input: the focus glow pulses
  const int *held = nullptr;
  int held_count = 0;
  float time = 0;  // UI clock, seconds
  const char *hint = "Click to give it to the selected action.";
  uint32_t colors[8] = {};
  float font_size = 13.0f;  // one text line in pixels, the unit of every measure
  float max_height = 0;     // 0 or less: no limit
};

// What bv_draw reports.
struct BVResult {
  int clicked;  // input code clicked this frame, 0 for none
  int hovered;  // input under the pointer, 0 for none
  bool hovered_reserved;
};

BVColors bv_colors_from(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5, uint32_t c6,
                        uint32_t c7);
// The display name of an input code, snprintf-style (at most size - 1 bytes and a NUL).
void bv_input_name(int code, char *buf, int size);
// The role of a keyboard key the program keeps for itself, null for every other key.
const char *key_reserved(int scancode);

// The width at which the diagram best fits the height limit, within the available width.
float bv_fit_width(const BVParams &params, float available_width);
float bv_height(const BVParams &params, float width);
// The factor for font_size at which the drawing at its best width keeps within max_height: 1 when it
// does at its own size (or there is no limit), else below 1 (never below 0.3).
float bv_fit_scale(const BVParams &params, float available_width);
// Draws the diagram as one item at the cursor of the current window.
BVResult bv_draw(const char *id, float width, float height, const BVParams &params);
// The centre of the first shape with the code, relative to the diagram's top-left corner.
bool bv_input_center(const BVParams &params, float width, int code, ImVec2 *out);

// ImGui 1.86 only records the cursor shape a frame asks for: the overlay hands the frame's wish to this
// after Render, and the SDL system cursor is set on the main thread when the wish changes.
void bv_cursor_publish(ImGuiMouseCursor cursor);
