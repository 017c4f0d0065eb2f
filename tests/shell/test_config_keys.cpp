// Key names and bindings: every code through its name and back (SDL2's own scancode names are the
// oracle), the program's own names and keys, the keys value's parse and format, and plugin overrides.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstring>
#include <string>

#include "shell/config.h"
#include "shell/config_internal.h"

namespace {

// Gives the text the settings file would hold for two codes; pass 0 as b for a single key. The
// result is copied into a string because buf ends with the function.
std::string keys_text(int32_t a, int32_t b) {
  int32_t pair[2] = {a, b};
  char buf[160];
  config_format_keys(pair, buf, sizeof buf);
  return buf;
}

TEST(ConfigKeyNames, EveryKeyboardCodeThroughItsNameAndBack) {
  for (int32_t code = 1; code <= 511; code++) {
    std::string name = config_key_name(code);
    if (name.empty()) continue;
    EXPECT_EQ(config_key_code(name.c_str()), code) << name;
    // A comma parts the two keys of a value, and ';' or '#' starts a comment in the settings file,
    // so a name holding one of them would be cut short when read back.
    EXPECT_EQ(name.find_first_of(",;#"), std::string::npos) << code;
    const char *sdl = SDL_GetScancodeName((SDL_Scancode)code);
    // SDL's names for these four contain a separator (51 is ";", 54 is ","), so the program names
    // them itself and the comparison with SDL has to leave them out.
    bool own = code == 51 || code == 54 || code == 133 || code == 204;
    if (!own) {
      EXPECT_EQ(name, sdl) << code;
    }
    if (config_key_reserved(code)) continue;
    // A bindable key survives the settings file's format and parse.
    int32_t pair[2] = {-1, -1};
    // The pair starts at -1 so that a slot the parser left alone would show: a single name must
    // write both, the code first and 0 for no second key.
    ASSERT_TRUE(config_parse_keys(name.c_str(), pair)) << name;
    EXPECT_EQ(pair[0], code);
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(keys_text(code, 0), name);
  }
}

TEST(ConfigKeyNames, OwnNamesAndUnnamedCodes) {
  struct named {
    int32_t code;
    const char *name;
  };
  // The empty names mark the edges: 512 lies just past the keyboard codes, 4096 and 4102 on either
  // side of the mouse buttons, 4114 just past the wheel. SDL calls 158 "Return" as well, and that
  // name would lead back to 40.
  const named cases[] = {{51, "Semicolon"},   {54, "Comma"},         {133, "Keypad Comma"},
                         {204, "Keypad Hash"}, {4097, "Mouse Left"},  {4098, "Mouse Middle"},
                         {4099, "Mouse Right"}, {4100, "Mouse 4"},    {4101, "Mouse 5"},
                         {4112, "Wheel Up"},   {4113, "Wheel Down"},  {26, "W"},
                         {225, "Left Shift"},  {88, "Keypad Enter"},  {72, "Pause"},
                         {56, "/"},            {40, "Return"},        {42, "Backspace"},
                         // SDL2 names these with a separator or with another key's name.
                         {50, ""},             {158, ""},             {0, ""},
                         {512, ""},            {4096, ""},            {4102, ""},
                         {4114, ""},           {-1, ""}};
  for (const named &c : cases) EXPECT_STREQ(config_key_name(c.code), c.name) << c.code;
  // Lookup ignores case, and ";" still finds 51 although its written name is Semicolon. Other
  // punctuation counts: "Left-Shift" is not found while "left shift" is 225. No match gives 0.
  const named lookups[] = {{51, "semicolon"}, {4097, "MOUSE LEFT"}, {4113, "wheel down"}, {51, ";"},
                           {225, "left shift"}, {40, "return"},     {0, ""},              {0, "Mouse 6"},
                           {0, "#"},            {0, "Left-Shift"},  {0, "nothing"}};
  for (const named &c : lookups) EXPECT_EQ(config_key_code(c.name), c.code) << c.name;
  EXPECT_EQ(config_key_code(nullptr), 0);
}

TEST(ConfigKeyNames, ReservedKeys) {
  struct reserved {
    int32_t code;
    const char *label;
  };
  const reserved cases[] = {{41, "Release mouse"}, {58, "Settings"}, {73, "Forge menu"}, {64, "Debug"},
                            {65, "Debug"},         {66, "Debug"},    {67, "Debug"},      {68, "Full screen"},
                            {69, "Screenshot"}};
  for (const reserved &c : cases) {
    ASSERT_TRUE(config_key_reserved(c.code)) << c.code;
    EXPECT_STREQ(config_key_reserved(c.code), c.label);
    // Both ways in are closed: the parser refuses the name and leaves the 7 in place, and
    // config_keys_valid refuses the code when a record already holds it.
    int32_t pair[2] = {7, 7};
    EXPECT_FALSE(config_parse_keys(config_key_name(c.code), pair)) << c.code;
    EXPECT_EQ(pair[0], 7);
    int32_t stored[2] = {c.code, 0};
    EXPECT_FALSE(config_keys_valid(stored));
  }
  EXPECT_EQ(config_key_reserved(62), nullptr);  // F5 is free
  // Ties the list to the nine cases above: a key reserved later fails here until the test is
  // extended.
  EXPECT_EQ(key_reserved_count, 9);
}

TEST(ConfigKeys, ParseTable) {
  struct keys_case {
    std::string text;
    bool ok;
    int32_t a, b;
    const char *written;
  };
  // A repeated key folds into one, so "W, W" gives 26 and 0, yet "W, S, S" is refused because
  // three parts are too many. Empty text and None both mean no keys, but None cannot stand beside
  // a key. Length alone is no reason to refuse: the row with 300 spaces still gives 26 and 22.
  const keys_case cases[] = {
      {"R, Mouse Middle", true, 21, 4098, "R, Mouse Middle"},
      {"R,Mouse Middle", true, 21, 4098, "R, Mouse Middle"},
      {"  r ,  mouse middle  ", true, 21, 4098, "R, Mouse Middle"},
      {"W, W", true, 26, 0, "W"},
      {"W, S, A", false, 0, 0, nullptr},
      {"W, S, S", false, 0, 0, nullptr},
      {"Escape", false, 0, 0, nullptr},
      {"F1", false, 0, 0, nullptr},
      {"W, F12", false, 0, 0, nullptr},
      {"", true, 0, 0, "None"},
      {"None", true, 0, 0, "None"},
      {"NONE", true, 0, 0, "None"},
      {" n o-n_e ", true, 0, 0, "None"},
      {"W,", false, 0, 0, nullptr},
      {",W", false, 0, 0, nullptr},
      {"W,,S", false, 0, 0, nullptr},
      {"Return, Keypad Enter", true, 40, 88, "Return, Keypad Enter"},
      {"Semicolon, Comma", true, 51, 54, "Semicolon, Comma"},
      {";", true, 51, 0, "Semicolon"},
      {"Keypad Hash", true, 204, 0, "Keypad Hash"},
      {"None, W", false, 0, 0, nullptr},
      {std::string(64, 'W'), false, 0, 0, nullptr},
      {"W, " + std::string(300, ' ') + "S", true, 26, 22, "W, S"},
      {"中文", false, 0, 0, nullptr},
      {"-", true, 45, 0, "-"},  // a key whose name normalises to nothing
      {"-, =", true, 45, 46, "-, ="},
      {"_", false, 0, 0, nullptr},
  };
  for (const keys_case &c : cases) {
    // -5 is no key code, so a refused text that had already written its first key would be caught:
    // in "W, F12" the W is good and must not reach the pair.
    int32_t pair[2] = {-5, -5};
    EXPECT_EQ(config_parse_keys(c.text.c_str(), pair), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(pair[0], -5) << c.text;
      EXPECT_EQ(pair[1], -5) << c.text;
      continue;
    }
    EXPECT_EQ(pair[0], c.a) << c.text;
    EXPECT_EQ(pair[1], c.b) << c.text;
    EXPECT_EQ(keys_text(pair[0], pair[1]), c.written) << c.text;
  }
  EXPECT_FALSE(config_parse_keys(nullptr, nullptr));
}

TEST(ConfigKeys, FormatIntoSmallBuffers) {
  char buf[6];
  int32_t pair[2] = {21, KEY_MOUSE_MIDDLE};
  config_format_keys(pair, buf, sizeof buf);
  // Six bytes hold five characters and the terminator, so "R, Mouse Middle" is cut in the middle
  // of a name; with a size of 1 only the terminator fits.
  EXPECT_STREQ(buf, "R, Mo");
  config_format_keys(pair, buf, 1);
  EXPECT_STREQ(buf, "");
  int32_t none[2] = {0, 0};
  config_format_keys(none, buf, sizeof buf);
  EXPECT_STREQ(buf, "None");
  int32_t unnamed[2] = {158, 50};
  config_format_keys(unnamed, buf, sizeof buf);
  EXPECT_STREQ(buf, "None");
}

TEST(ConfigBindings, RowsOfBindingIndexes) {
  const char *order[] = {"MoveUp", "MoveDown", "MoveLeft", "MoveRight", "Walk", "A", "B", "X",
                         "Y", "L", "R", "ZL", "ZR", "Plus", "Minus", "DpadUp", "DpadDown", "DpadLeft",
                         "DpadRight", "LeftStickClick", "RightStickClick", "ItemLeft", "ItemRight"};
  for (int i = 0; i < CONFIG_BINDINGS; i++) {
    const setting_def *row = config_bind_setting(i);
    ASSERT_TRUE(row) << i;
    EXPECT_STREQ(row->key, order[i]);
    // A binding takes eight bytes, two codes of four, so the row for index 5 must point 40 bytes
    // into Keybinds.
    EXPECT_EQ(row->field, offsetof(Config, Keybinds) + 8u * i);
  }
  EXPECT_EQ(config_bind_setting(-1), nullptr);
  EXPECT_EQ(config_bind_setting(23), nullptr);
  // The defaults, as the settings file writes them.
  const char *defaults[] = {"W", "S", "A", "D", "Left Shift", "Mouse Right", "Space", "Mouse Left",
                            "R, Mouse Middle", "Q", "E", "Tab", "T", "Return, Keypad Enter", "Backspace",
                            "Up", "Down", "Left", "Right", "Left Ctrl, Right Ctrl", "Left Alt, Right Alt",
                            "Wheel Up", "Wheel Down"};
  Config d = config_defaults();
  for (int i = 0; i < CONFIG_BINDINGS; i++) EXPECT_EQ(keys_text(d.Keybinds[i][0], d.Keybinds[i][1]), defaults[i]);
}

TEST(ConfigBindings, PluginOverride) {
  int32_t player[2] = {44, 0};
  // Two layers are at work: the player's published binding and a plugin's override on top.
  // config_live_bind answers from the override while there is one, config_player_bind looks
  // beneath it, and a null pair takes the override away without touching the player's key.
  config_publish_bind(5, player);
  int32_t over[2] = {KEY_MOUSE_RIGHT, 0};
  config_mod_bind(5, over);
  EXPECT_TRUE(config_mod_bound(5));
  EXPECT_EQ(config_live_bind(5, 0), KEY_MOUSE_RIGHT);
  EXPECT_EQ(config_live_bind(5, 1), 0);
  EXPECT_EQ(config_player_bind(5, 0), 44);
  EXPECT_FALSE(config_mod_bound(6));
  config_mod_bind(5, nullptr);
  EXPECT_FALSE(config_mod_bound(5));
  EXPECT_EQ(config_live_bind(5, 0), 44);
  // Out of range: nothing happens, nothing is read out of bounds.
  config_mod_bind(23, over);
  config_mod_bind(-1, over);
  EXPECT_FALSE(config_mod_bound(23));
  EXPECT_EQ(config_live_bind(23, 0), 0);
  EXPECT_EQ(config_player_bind(5, 2), 0);
}

}  // namespace
