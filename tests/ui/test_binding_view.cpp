// The binding diagram's records, input names and reserved keys.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "ui/binding_view.h"

namespace {

TEST(BindingView, FreshRecord) {
  BVParams p;
  EXPECT_EQ(p.kind, 0);
  EXPECT_EQ(p.inputs, nullptr);
  EXPECT_STREQ(p.hint, "Click to give it to the selected action.");
  EXPECT_EQ(p.font_size, 13.0f);
  EXPECT_LE(p.max_height, 0);
  for (uint32_t c : p.colors) EXPECT_EQ(c, 0u);
}

TEST(BindingView, InputNames) {
  struct Case {
    int code;
    std::string name;
  };
  const Case cases[] = {
      {8192, "South button"},   {8193, "East button"},       {8194, "West button"},       {8195, "North button"},
      {8196, "Back"},           {8197, "Pad button"},        {8198, "Start"},             {8199, "L3 (stick click)"},
      {8200, "R3 (stick click)"}, {8201, "L1 (bumper)"},     {8202, "R1 (bumper)"},       {8203, "D-pad up"},
      {8204, "D-pad down"},     {8205, "D-pad left"},        {8206, "D-pad right"},       {8207, "Pad button"},
      {8256, "L2 (trigger)"},   {8257, "R2 (trigger)"},      {BV_LSTICK_UP, "Left stick up"},
      {BV_LSTICK_DOWN, "Left stick down"},                   {BV_LSTICK_LEFT, "Left stick left"},
      {BV_LSTICK_RIGHT, "Left stick right"},                 {BV_RSTICK_UP, "Right stick up"},
      {BV_RSTICK_DOWN, "Right stick down"},                  {BV_RSTICK_LEFT, "Right stick left"},
      {BV_RSTICK_RIGHT, "Right stick right"},                {8319, "Pad button"},
      {4097, "Mouse left"},     {4098, "Mouse middle"},      {4099, "Mouse right"},       {4100, "Mouse button 4"},
      {4101, "Mouse button 5"}, {4102, "Mouse 6"},           {4112, "Wheel up"},          {4113, "Wheel down"},
      {4096, "Mouse 0"},        {8320, "Mouse 4224"},
      // Keyboard codes by SDL2's own names; an empty one reads "Key".
      {SDL_SCANCODE_A, SDL_GetScancodeName(SDL_SCANCODE_A)},
      {SDL_SCANCODE_RETURN, SDL_GetScancodeName(SDL_SCANCODE_RETURN)},
      {0, *SDL_GetScancodeName((SDL_Scancode)0) ? SDL_GetScancodeName((SDL_Scancode)0) : "Key"},
      {600, "Key"},             {-5, "Key"},
  };
  for (const Case &c : cases) {
    char buf[64];
    bv_input_name(c.code, buf, sizeof buf);
    EXPECT_EQ(buf, c.name) << c.code;
  }
  char small[5];
  bv_input_name(8192, small, sizeof small);
  EXPECT_STREQ(small, "Sout");
  bv_input_name(4102, small, sizeof small);
  EXPECT_STREQ(small, "Mous");
}

TEST(BindingView, ReservedKeysAndColours) {
  const struct {
    int scancode;
    const char *role;
  } rows[] = {{41, "Release mouse"}, {58, "Settings"}, {73, "Forge menu"}, {64, "Debug"}, {67, "Debug"},
              {68, "Full screen"},   {69, "Screenshot"}, {70, nullptr},   {63, nullptr}, {0, nullptr}};
  for (const auto &r : rows) {
    const char *role = key_reserved(r.scancode);
    if (r.role)
      EXPECT_STREQ(role, r.role) << r.scancode;
    else
      EXPECT_EQ(role, nullptr) << r.scancode;
  }
  BVColors c = bv_colors_from(0x11223344, 0x80FFFFFF, 3, 4, 5, 6, 7, 0xFF000000);
  const uint32_t want[8] = {0x11223344, 0x80FFFFFF, 3, 4, 5, 6, 7, 0xFF000000};
  for (int i = 0; i < 8; i++) EXPECT_EQ(c.c[i], want[i]) << i;
}

}  // namespace
