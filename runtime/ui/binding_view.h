// The binding diagram: a keyboard with a mouse beside it, or a game controller, with a card (chip) on each
// input that carries game actions. What the settings panel's binding editor hands it each frame, the names
// shown for input codes and the keys the program keeps for itself.
#pragma once
#include <cstdint>

// Stick directions the controller drawing adds to the input codes: left stick up, down, left, right, then
// the right stick's.
enum : int { BV_LSTICK_UP = 8264, BV_LSTICK_DOWN, BV_LSTICK_LEFT, BV_LSTICK_RIGHT,
             BV_RSTICK_UP, BV_RSTICK_DOWN, BV_RSTICK_LEFT, BV_RSTICK_RIGHT };

// One action line of a chip.
struct BVAction {
  int target;         // the caller's id of what the line names
  const char *label;  // shown as is
  bool selected;      // names the target that has the editor's focus
};
static_assert(sizeof(BVAction) == 24, "an action line is 24 bytes");

// One input that carries actions (a count below 1 is ignored).
struct BVInput {
  int code;
  const BVAction *actions;
  int count;
  bool conflict;
};
static_assert(sizeof(BVInput) == 24, "an input is 24 bytes");

// The colour set, packed as ImGui packs colours: surface, line, bound, text, focus, accent, conflict, held.
struct BVColors {
  uint32_t c[8];
};

struct BVParams {
  int kind = 0;  // 0 controller, 1 keyboard and mouse
  const BVInput *inputs = nullptr;
  int input_count = 0;
  int focus_code = 0;
  const int *focused = nullptr;
  int focused_count = 0;
  int hover_code = 0;
  const int *hovered = nullptr;
  int hovered_count = 0;
  bool capturing = false;
  const int *held = nullptr;
  int held_count = 0;
  float time = 0;
  const char *hint = "Click to give it to the selected action.";
  uint32_t colors[8] = {};
  float font_size = 13.0f;
  float max_height = 0;  // 0 or less: no limit
};

BVColors bv_colors_from(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5, uint32_t c6,
                        uint32_t c7);
// The display name of an input code (snprintf's rules: cut to size - 1 characters).
void bv_input_name(int code, char *buf, int size);
// The role of a keyboard key the program keeps for itself, null for every other key.
const char *key_reserved(int scancode);
