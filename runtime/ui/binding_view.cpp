// The binding diagram's records, input names and reserved keys.
#include "ui/binding_view.h"

#include <cstring>

#include "ui/binding_layout.h"

#include <SDL.h>

#include <cstdio>

namespace {
struct PadName {
  int code;
  const char *name;
};
const PadName k_pad_names[] = {
    {8192, "South button"},      {8193, "East button"},       {8194, "West button"},      {8195, "North button"},
    {8196, "Back"},              {8198, "Start"},             {8199, "L3 (stick click)"}, {8200, "R3 (stick click)"},
    {8201, "L1 (bumper)"},       {8202, "R1 (bumper)"},       {8203, "D-pad up"},         {8204, "D-pad down"},
    {8205, "D-pad left"},        {8206, "D-pad right"},       {8256, "L2 (trigger)"},     {8257, "R2 (trigger)"},
    {8264, "Left stick up"},     {8265, "Left stick down"},   {8266, "Left stick left"},  {8267, "Left stick right"},
    {8268, "Right stick up"},    {8269, "Right stick down"},  {8270, "Right stick left"}, {8271, "Right stick right"},
};
struct MouseName {
  int code;
  const char *name;
};
const MouseName k_mouse_names[] = {
    {4097, "Mouse left"},     {4098, "Mouse middle"},   {4099, "Mouse right"}, {4100, "Mouse button 4"},
    {4101, "Mouse button 5"}, {4112, "Wheel up"},       {4113, "Wheel down"},
};
struct Reserved {
  int scancode;
  const char *role;
};
// Several keys may share one role, but each scancode should appear once, since key_reserved
// returns the first match.
const Reserved k_reserved[] = {
    {41, "Release mouse"}, {58, "Settings"}, {73, "Forge menu"}, {64, "Debug"},      {65, "Debug"},
    {66, "Debug"},         {67, "Debug"},    {68, "Full screen"}, {69, "Screenshot"},
};
}  // namespace

BVColors bv_colors_from(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5, uint32_t c6,
                        uint32_t c7) {
  return BVColors{{c0, c1, c2, c3, c4, c5, c6, c7}};
}

void bv_input_name(int code, char *buf, int size) {
  if (!buf || size <= 0) return;
  // The pad range is wider than the table: a code in it without an entry, such as 8197, keeps the
  // fallback text set before the loop.
  if (code >= 8192 && code <= 8319) {
    const char *name = "Pad button";
    for (const PadName &p : k_pad_names)
      if (p.code == code) name = p.name;
    snprintf(buf, (size_t)size, "%s", name);
    return;
  }
  // Codes under 4096 are SDL scancodes. SDL returns an empty string for a scancode it has no name
  // for, so the text is tested as well as the pointer before "Key" stands in.
  if (code < 4096) {
    const char *name = SDL_GetScancodeName((SDL_Scancode)code);
    snprintf(buf, (size_t)size, "%s", name && *name ? name : "Key");
    return;
  }
  for (const MouseName &m : k_mouse_names)
    if (m.code == code) {
      snprintf(buf, (size_t)size, "%s", m.name);
      return;
    }
  // A code without an entry shows its distance from 4096: 4102 becomes "Mouse 6".
  snprintf(buf, (size_t)size, "Mouse %d", code - 4096);
}

const char *key_reserved(int scancode) {
  for (const Reserved &r : k_reserved)
    if (r.scancode == scancode) return r.role;
  return nullptr;
}

// FNV-1a over the fields that shape the layout (selection, highlights, held inputs, time, hint and colours
// only change the drawing), from its own start value.
uint64_t layout_key(const BVParams &p, float width) {
  uint64_t h = 0x14650FB0739D0383ull;
  // XOR comes before the multiply, which is what makes it FNV-1a; the product wraps modulo 2^64.
  auto bytes = [&](const void *data, size_t n) {
    const unsigned char *b = (const unsigned char *)data;
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001B3ull;
  };
  // Feeds a value low byte first, so the key is the same on machines of either byte order.
  auto word = [&](int32_t v) {
    const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
    bytes(b, 4);
  };
  word(p.kind);
  // The cast drops the fraction: widths 800.2 and 800.9 share a key, while the font size below
  // counts in tenths, 13.04 giving 130.
  word((int32_t)width);
  word((int32_t)(10 * p.font_size));
  word((int32_t)p.max_height);
  for (int i = 0; i < p.input_count; i++) {
    const BVInput &in = p.inputs[i];
    word(in.code);
    word(in.count);
    unsigned char conflict = in.conflict ? 1 : 0;
    bytes(&conflict, 1);
    for (int k = 0; k < in.count; k++) {
      word(in.actions[k].target);
      // The label goes in without its terminator, and a null label adds nothing, so null and empty
      // text give the same key.
      if (in.actions[k].label) bytes(in.actions[k].label, strlen(in.actions[k].label));
    }
  }
  return h;
}
