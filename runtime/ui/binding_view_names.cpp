// The binding diagram's names of input codes, the keys the program keeps for itself and the colour set.
#include <SDL.h>

#include <cstdio>

#include "ui/binding_view.h"

BVColors bv_colors_from(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, uint32_t c5, uint32_t c6,
                        uint32_t c7) {
  return BVColors{{c0, c1, c2, c3, c4, c5, c6, c7}};
}

namespace {

struct PadName {
  int code;
  const char *name;
};
// The search in bv_input_name runs through the whole table, so the order of rows is free. Codes of
// the pad range without a row, such as 8197, get the general name "Pad button".
const PadName k_pad_names[] = {
    {8192, "South button"},     {8193, "East button"},     {8194, "West button"},      {8195, "North button"},
    {8196, "Back"},             {8198, "Start"},           {8199, "L3 (stick click)"}, {8200, "R3 (stick click)"},
    {8201, "L1 (bumper)"},      {8202, "R1 (bumper)"},     {8203, "D-pad up"},         {8204, "D-pad down"},
    {8205, "D-pad left"},       {8206, "D-pad right"},     {8256, "L2 (trigger)"},     {8257, "R2 (trigger)"},
    {8264, "Left stick up"},    {8265, "Left stick down"}, {8266, "Left stick left"},  {8267, "Left stick right"},
    {8268, "Right stick up"},   {8269, "Right stick down"}, {8270, "Right stick left"}, {8271, "Right stick right"},
};

struct Reserved {
  int scancode;
  const char *role;
};
// The scancodes are those keyboard_keys hands out: 41 is Esc, 58 is F1, 64 to 67 are F7 to F10,
// and 73 is Ins.
const Reserved k_reserved[] = {
    {41, "Release mouse"}, {58, "Settings"}, {73, "Forge menu"}, {64, "Debug"},      {65, "Debug"},
    {66, "Debug"},         {67, "Debug"},    {68, "Full screen"}, {69, "Screenshot"},
};

const char *mouse_name(int code) {
  switch (code) {
    case 4097: return "Mouse left";
    case 4098: return "Mouse middle";
    case 4099: return "Mouse right";
    case 4100: return "Mouse button 4";
    case 4101: return "Mouse button 5";
    case 4112: return "Wheel up";
    case 4113: return "Wheel down";
  }
  return nullptr;
}

}  // namespace

void bv_input_name(int code, char *buf, int size) {
  // With no room for even the terminator nothing is written; otherwise snprintf cuts a long name
  // to size and terminates it.
  if (!buf || size < 1) return;
  const char *name = nullptr;
  if (code >= 8192 && code <= 8319) {
    name = "Pad button";
    for (const PadName &p : k_pad_names)
      if (p.code == code) name = p.name;
  } else if (code < 4096) {
    // SDL2 answers "" for scancodes without a name and for codes outside its table.
    name = SDL_GetScancodeName((SDL_Scancode)code);
    if (!name || !*name) name = "Key";
  } else {
    // Codes from 4096 up that lie outside the pad range land here. One without a name is numbered
    // from 4096, so 4105 becomes "Mouse 9".
    name = mouse_name(code);
    if (!name) {
      snprintf(buf, (size_t)size, "Mouse %d", code - 4096);
      return;
    }
  }
  snprintf(buf, (size_t)size, "%s", name);
}

// The result points at a string literal, so build_keyboard can store the pointer in a shape
// without copying it; null means the key is free.
const char *key_reserved(int scancode) {
  for (const Reserved &r : k_reserved)
    if (r.scancode == scancode) return r.role;
  return nullptr;
}
