// The action table and input texts: every input the program can bind comes back from its own text (SDL2's
// scancode name table is the oracle), the edge cases of the text forms, the lookups' index rules, the
// views' sizes and the built-in keyboard-and-mouse defaults.
#include <gtest/gtest.h>

#include <SDL.h>
#include <set>
#include <string>
#include <vector>

#include "input/actions.h"
#include "shell/config.h"

namespace {

// Copies the text out of a local buffer, so the result outlives the call. The 128 bytes leave
// ample room: the round-trip test below holds bindable texts to 27 characters.
std::string format(input_code code) {
  char buf[128];
  act_format_input(code, buf, sizeof buf);
  return buf;
}

std::string label(input_code code) {
  char buf[128];
  act_input_label(code, buf, sizeof buf);
  return buf;
}

// Every code a player can bind: the named SDL keys, every other key 1-511 (keys SDL has no usable name
// for can still be pressed and captured), the mouse and pad codes of the tables, and the console codes
// that have the plain "sw:" form.
std::vector<input_code> bindable_codes() {
  std::vector<input_code> codes;
  // Codes 0 and 512 stay out: both are spelled "key:?", a placeholder that does not tell them
  // apart.
  for (input_code c = 1; c <= 511; c++) codes.push_back(c);
  for (input_code c : {0x1001u, 0x1002u, 0x1003u, 0x1004u, 0x1005u, 0x1010u, 0x1011u}) codes.push_back(c);
  // 0x2005 is skipped on purpose. It formats as "pad:#5", and the parser takes the number form for
  // keys but refuses it for pad and mouse, so the code could not come back.
  for (input_code c : {0x2000u, 0x2001u, 0x2002u, 0x2003u, 0x2004u, 0x2006u, 0x2007u, 0x2008u, 0x2009u,
                       0x200au, 0x200bu, 0x200cu, 0x200du, 0x200eu, 0x2040u, 0x2041u})
    codes.push_back(c);
  // This runs from 0x3040 ("sw:A") to 0x3051 ("sw:DashOther"). A higher code such as 0x305f also
  // prints as "sw:Down", but that text parses to 0x304f, so it would fail the round trip.
  for (input_code b = 0; b <= 17; b++) codes.push_back(0x3040 + b);
  return codes;
}

TEST(ActInput, EveryBindableCodeComesBackFromItsText) {
  int named = 0;
  for (input_code code : bindable_codes()) {
    // Nine texts of 27 characters take 243. The six "+" within the chords and the two " | "
    // between them add 12, which makes 255 and just stays below the settings writer's 256.
    std::string text = format(code);
    input_code back = 0;
    ASSERT_TRUE(act_parse_input(text.c_str(), &back)) << code << " " << text;
    EXPECT_EQ(back, code) << text;
    // Short enough that 3 x 3 of them fit the settings writer's 256-byte value.
    EXPECT_LE(text.size(), 27u) << text;
    if (code <= 511) {
      const char *sdl = SDL_GetScancodeName((SDL_Scancode)code);
      // Adds 1 only for a non-empty SDL name; SDL returns an empty string, not null, for a
      // scancode it has no name for.
      named += sdl && *sdl;
    }
  }
  EXPECT_GT(named, 200);  // the SDL table really was consulted
}

TEST(ActInput, SpellingsOfKeysWhoseSdlNameDoesNotSurvive) {
  struct row {
    input_code code;
    const char *text;
  };
  // Characters with a meaning in a binding line are spelled out: "+" joins a chord and "|"
  // separates alternatives, so code 87 is "Keypad Plus". Codes 40 and 158 need different texts or
  // both would parse to the same key. A bare "#" is key 50, while "#" with a number is the form
  // for keys without a usable name.
  const row rows[] = {
      {204, "key:Keypad Hash"}, {54, "key:Comma"},       {51, "key:Semicolon"},  {133, "key:Keypad Comma"},
      {87, "key:Keypad Plus"},  {215, "key:Keypad Plus Minus"}, {201, "key:Keypad Vertical Bar"},
      {202, "key:Keypad Double Bar"}, {158, "key:Return2"}, {40, "key:Return"}, {45, "key:-"},
      {1, "key:#1"},            {100, "key:#100"},       {50, "key:#"},          {0, "key:?"},
      {512, "key:?"},           {0x2005, "pad:#5"},      {0x207f, "pad:#127"},   {0x1006, "mouse:#6"},
      {0x3007, "sw.pad:R"},     {0x3030, "sw.kbm:Dash"}, {0x3051, "sw:DashOther"}, {0x3040, "sw:A"},
      {0x305f, "sw:Down"},      {0x2040, "pad:ltrigger"}, {0x1010, "mouse:wheelup"},
  };
  for (const row &r : rows) EXPECT_EQ(format(r.code), r.text) << r.code;
}

TEST(ActInput, ParseEdgeCases) {
  struct row {
    const char *text;
    input_code code;  // 0: not an input
  };
  // Case, spaces and underscores in the name do not count, and blanks before the prefix are
  // skipped, but a blank between prefix and colon makes the text invalid. Key numbers must lie in
  // 1-511 with nothing after the digits. The "key:" prefix also accepts mouse names, as in
  // "key:Mouse Left".
  const row rows[] = {
      {"key:F8", 65},          {"KEY:f8", 65},           {"key: F8", 65},          {"key :F8", 0},
      {"  key:F8  ", 65},      {"key:f 8", 65},          {"mouse:Wheel_Up", 0x1010}, {"mouse:wheel up", 0x1010},
      {"MOUSE:WHEELUP", 0x1010}, {"mouse:right", 0x1003}, {"mouse:#1", 0},         {"pad:#5", 0},
      {"pad:South", 0x2000},   {"pad:rtrigger", 0x2041}, {"sw:kczr", 0x3051},      {"sw:kcr", 0x3050},
      {"sw:dash", 0x3050},     {"sw:Dash-Other", 0x3051}, {"sw:zr", 0x3049},       {"sw:down", 0x304f},
      {"sw.pad:R", 0},         {"sw.kbm:A", 0},          {"SW:a", 0x3040},         {"key:Keypad #", 204},
      // A name that reduces to nothing is not an input (SDL names 45 "-").
      {"key:", 0},             {"key: ", 0},             {"key:_", 0},             {"key:-", 45},
      {"key:Nope", 0},         {"F8", 0},                {"", 0},                  {"nokey:F8", 0},
      {"key:#0", 0},           {"key:#512", 0},          {"key:#12x", 0},          {"key:#12", 12},
      {"key:Mouse Left", 0x1001}, {"key:Keypad Plus", 87}, {"key:keypad_plus", 87}, {"key:Return", 40},
      {"key:return2", 158},    {"key:Left Shift", 225},  {"key:leftshift", 225},   {"joy:south", 0},
      {"longprefix_over_15:F8", 0}, {"key:F8\r", 65},     {"key:\xff\xfe", 0},
  };
  for (const row &r : rows) {
    // A marker that no row expects, so a failed parse that still wrote to the output shows up.
    input_code code = 0xdead;
    bool ok = act_parse_input(r.text, &code);
    EXPECT_EQ(ok, r.code != 0) << r.text;
    EXPECT_EQ(code, ok ? r.code : 0xdead) << r.text;  // untouched when the text is not an input
  }
  input_code code = 0;
  // The prefix is at most 15 characters: "key" with 13 spaces after it is not "key".
  EXPECT_FALSE(act_parse_input("key             :F8", &code));
  // The name is at most 63 characters: the 64th is cut before the lookup.
  EXPECT_TRUE(act_parse_input(("key:F8" + std::string(61, ' ') + "x").c_str(), &code));
  // "F8" and 61 spaces fill the 63 characters, so the "x" is dropped and the trailing blanks are
  // ignored. Had the "x" counted, the name would have been "F8x".
  EXPECT_EQ(code, 65u);
}

TEST(ActInput, LabelsAndDevices) {
  struct row {
    input_code code;
    const char *label;
    int device;
  };
  // Device 1 is keyboard and mouse, 0 the controller, and -1 a console code, which belongs to
  // neither. A code without a friendly label falls back to its text form. Codes outside the pad
  // and console ranges are treated as mouse codes and numbered from 0x1000: 0x2fff gives 8191 and
  // 0x3060 gives 8288.
  const row rows[] = {
      {26, "W", 1},          {204, "Keypad #", 1},     {100, "key:#100", 1},    {0x1001, "Mouse Left", 1},
      {0x1011, "Wheel Down", 1}, {0x1006, "mouse:#6", 1}, {0x2009, "Pad L1", 0},  {0x2040, "Pad L2", 0},
      {0x200b, "D-pad Up", 0}, {0x2005, "pad:#5", 0},   {0x3040, "sw:A", -1},    {0x305f, "sw:Down", -1},
      {0x3000, "sw.pad:A", -1}, {0x2fff, "mouse:#8191", 1}, {0x3060, "mouse:#8288", 1},
  };
  for (const row &r : rows) {
    EXPECT_EQ(label(r.code), r.label) << r.code;
    EXPECT_EQ(act_input_device(r.code), r.device) << r.code;
  }
}

TEST(ActTable, OrderIsAPermutationAndViewsHoldTheirActions) {
  // The set drops duplicates, so ACT_COUNT distinct values with lowest 0 and highest ACT_COUNT - 1
  // can only be a permutation.
  std::set<int> seen(act_display_order, act_display_order + ACT_COUNT);
  EXPECT_EQ(seen.size(), (size_t)ACT_COUNT);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), ACT_COUNT - 1);
  // The sizes add up to 58, the number of actions. An action added to a view needs its count
  // raised here.
  const int sizes[3] = {26, 16, 16};
  for (int view = 0; view < 3; view++) {
    int out[ACT_COUNT];
    int n = act_order(view, out, ACT_COUNT);
    EXPECT_EQ(n, sizes[view]) << view;
    for (int i = 0; i < n; i++) EXPECT_EQ(act_view_of(out[i]), view);
  }
  int town[16];
  ASSERT_EQ(act_order(2, town, 16), 16);
  // Display order differs from numeric order: 42 comes after 45. Code that lists actions must go
  // through act_order instead of counting up.
  const int want[16] = {38, 39, 40, 41, 43, 45, 42, 44, 46, 47, 48, 49, 50, 51, 52, 53};
  for (int i = 0; i < 16; i++) EXPECT_EQ(town[i], want[i]);
  int few[3];
  // The return value is the number of entries written, not the size of the view: a capacity of 3
  // gives 3 although view 0 holds 26.
  EXPECT_EQ(act_order(0, few, 3), 3);
  EXPECT_EQ(few[0], 2);
  EXPECT_EQ(act_order(0, few, 0), 0);
  EXPECT_EQ(act_order(3, town, 16), 0);
}

TEST(ActTable, LookupsAndIndexRules) {
  EXPECT_STREQ(act_name(0), "Dodge");
  EXPECT_STREQ(act_name(57), "OpenTalk");
  // An index out of range on either side gives an empty string, not null, so the result can be
  // printed or compared without a check.
  EXPECT_STREQ(act_name(58), "");
  EXPECT_STREQ(act_name(-1), "");
  EXPECT_STREQ(act_label(10), "Left");
  EXPECT_STREQ(act_label(58), "");
  EXPECT_STREQ(act_view_name(1), "Menus");
  EXPECT_STREQ(act_view_name(3), "");
  EXPECT_STREQ(act_view_name(-1), "");
  EXPECT_STREQ(act_weapon_name(15), "");
  EXPECT_STREQ(act_weapon_name(-1), "");
  EXPECT_EQ(act_weapon_find(act_weapon_name(14)), 14);
  EXPECT_EQ(act_weapon_find("nothing"), -1);
  // The view's prefix may be left out: "confirm" and "Menu-Confirm" both find action 6. An empty
  // text must match nothing.
  EXPECT_EQ(act_find("confirm"), 6);
  EXPECT_EQ(act_find("Menu-Confirm"), 6);
  EXPECT_EQ(act_find("cancel"), 7);
  EXPECT_EQ(act_find("hunter_art_2"), 55);
  EXPECT_EQ(act_find("Jump"), -1);
  EXPECT_EQ(act_find(""), -1);
  // Weapon-class names stay apart under the name comparison, as section names must.
  for (int i = 0; i < ACT_CLASSES; i++) {
    EXPECT_STRNE(act_weapon_name(i), "");
    EXPECT_EQ(act_weapon_find(act_weapon_name(i)), i);
    // These characters would break an ini section header such as [Actions.Kbm.Weapon.Class2], or
    // start a comment or a value.
    EXPECT_EQ(std::string(act_weapon_name(i)).find_first_of("[]#;=\n"), std::string::npos);
  }
  EXPECT_TRUE(act_same_name("Wheel_Up", "wheel up"));
  EXPECT_TRUE(act_same_name("WHEELUP", "wheel-up"));
  EXPECT_FALSE(act_same_name("wheelup", "wheeldown"));
  // At most 95 characters of each text count.
  EXPECT_TRUE(act_same_name((std::string(95, 'a') + "b").c_str(), (std::string(95, 'a') + "c").c_str()));
}

TEST(ActTable, DefaultButtonsAndCommandBits) {
  struct row {
    int action;
    int button, button_zr;
    uint32_t bits, bits_zr;
  };
  // The second button and bits apply when the ZR flag is set, which swaps R and ZR: Dash goes from
  // 0x200 to 0x800 and FieldZR the other way. A chord has no single button, hence -1, but carries
  // both bits, 0x1000 | 0x2000. WeaponR has a button and no command bits.
  const row rows[] = {
      {ACT_DASH, BTN_R, BTN_ZR, 0x200, 0x800},   {ACT_FIELD_ZR, BTN_ZR, BTN_R, 0x800, 0x200},
      {ACT_CHORD_XA, -1, -1, 0x3000, 0x3000},    {ACT_WEAPON_R, BTN_R, BTN_ZR, 0, 0},
      {ACT_HUNTER_ART1, -1, -1, 0, 0},           {ACT_HUNTER_ART3, -1, -1, 0, 0},
      {ACT_DODGE, BTN_B, BTN_B, 0x4000, 0x4000}, {ACT_TOWN_RUN, BTN_R, BTN_ZR, 0x200, 0x800},
      {ACT_OPEN_TALK, BTN_A, BTN_A, 0x2000, 0x2000}, {9, BTN_DOWN, BTN_DOWN, 0x40, 0x40},
  };
  for (const row &r : rows) {
    EXPECT_EQ(act_default_button(r.action, false), r.button) << r.action;
    EXPECT_EQ(act_default_button(r.action, true), r.button_zr) << r.action;
    EXPECT_EQ(act_ew_bits(r.action, false), r.bits) << r.action;
    EXPECT_EQ(act_ew_bits(r.action, true), r.bits_zr) << r.action;
  }
  // 16 matches the offset of "sw:Dash" (0x3050) from 0x3040, so it lies past the sixteen button
  // indices 0-15.
  EXPECT_EQ(act_default_switch(ACT_DASH), 16);
  EXPECT_EQ(act_default_switch(ACT_CHORD_XA), -1);
  // Fallbacks come as a list, and -1 in first place means the action has none, as for Dodge.
  EXPECT_EQ(act_fallbacks(ACT_INTERACT)[0], ACT_ATTACK_A);
  EXPECT_EQ(act_fallbacks(ACT_CROUCH)[0], ACT_DODGE);
  EXPECT_EQ(act_fallbacks(ACT_WEAPON_R)[0], ACT_DASH);
  EXPECT_EQ(act_fallbacks(ACT_DODGE)[0], -1);
  EXPECT_NE(std::string(act_shared_with(ACT_DASH)).find("SplitDashWeaponR=1"), std::string::npos);
  EXPECT_STREQ(act_shared_with(ACT_ATTACK_X), "");
}

TEST(ActTable, BuiltInKeyboardAndMouseDefaults) {
  Config c = config_defaults();
  for (int menu_mouse : {0, 1}) {
    c.MenuMouse = menu_mouse;
    // The default bindings follow the live config, so each MenuMouse value must be published
    // before the lookups. Changing the local copy alone has no effect.
    publish_live(&c, true);
    for (int a = 0; a < ACT_COUNT; a++) {
      EXPECT_EQ(act_default_binding(a, 0), nullptr) << a;  // none in the controller scheme
      const ActBinding *b = act_default_binding(a, 1);
      input_code want = 0;
      // The three hunter arts take scancodes 30, 31 and 32, the keys 1, 2 and 3, whatever
      // MenuMouse says.
      if (a >= ACT_HUNTER_ART1 && a <= ACT_HUNTER_ART3) want = 30 + (input_code)(a - ACT_HUNTER_ART1);
      if (menu_mouse) {
        if (a == ACT_MENU_CONFIRM || a == ACT_TOWN_INTERACT) want = IN_MOUSE_LEFT;
        if (a == ACT_MENU_CANCEL || a == ACT_TOWN_CANCEL) want = IN_MOUSE_RIGHT;
        // 44 is the scancode of the space bar.
        if (a == ACT_MENU_X || a == ACT_TOWN_X) want = 44;
      }
      if (!want) {
        EXPECT_EQ(b, nullptr) << a;
        continue;
      }
      // Stops the test here on null, because the next checks dereference the binding.
      ASSERT_NE(b, nullptr) << a;
      EXPECT_EQ(b->count, 1u);
      EXPECT_EQ(b->alt[0].n, 1u);
      EXPECT_EQ(b->alt[0].codes[0], want) << a;
    }
  }
  EXPECT_EQ(act_default_binding(58, 1), nullptr);
}

TEST(ActLog, HookOrStandardError) {
  // Static because the hook is a plain function pointer, and a lambda that captured a local could
  // not convert to one. The clear below keeps a repeated run from seeing old messages.
  static std::vector<std::string> got;
  got.clear();
  act_set_log([](const char *m) { got.push_back(m); });
  act_log("[actions] %s", std::string(1000, 'x').c_str());
  // Removes the hook before the first assertion, so a failure cannot leave it installed for later
  // tests. From here on act_log writes to standard error.
  act_set_log(nullptr);
  ASSERT_EQ(got.size(), 1u);
  // The full message would be 1010 characters, 10 of prefix and 1000 of "x". The buffer keeps 399
  // and the terminator.
  EXPECT_EQ(got[0].size(), 399u);  // formatted into 400 bytes
  testing::internal::CaptureStderr();
  act_log("[actions] line %d", 3);
  // The format has no line end, so the newline comes from the standard error path.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[actions] line 3\n");
}

}  // namespace
