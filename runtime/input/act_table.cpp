// The action table (58 game actions with their views, console buttons, default sources and labels), the
// console button names and command bits, the weapon classes, the built-in keyboard-and-mouse defaults,
// and the text form and labels of every input code. Constant data and pure functions, plus the log hook.
#include "input/actions.h"

#include <SDL.h>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "game/game_constants.h"
#include "shell/config.h"

// Holds the fixed facts about actions, buttons and inputs and converts between codes, texts and
// labels. Actions and buttons are plain indexes into these tables, so the order of entries is part
// of their meaning. A default button is looked up for an action, resolved through the dash setting
// and turned into a command bit. Parsing and formatting of inputs share the same name tables, and
// a key's text is tested with the parser before it is written. Apart from the log hook, the
// results depend only on the arguments, SDL's key names and the settings.
static const char *const btn_name[18] = {"A",  "B",    "X",     "Y",     "LStick", "RStick",
                                         "L",  "R",    "ZL",    "ZR",    "Plus",   "Minus",
                                         "Left", "Up", "Right", "Down",  "Dash",   "DashOther"};

// In the order of the button names above, where the D-pad runs left, up, right, down: Up is button
// 13 and its bit is 0x10.
static const uint32_t ew_of_btn[16] = {0x2000, 0x4000, 0x1000, 0x8000, 0x2,  0x4,  0x100, 0x200,
                                       0x400,  0x800,  0x8,    0x1,    0x80, 0x10, 0x20,  0x40};

struct input_name {
  const char *name;
  input_code code;
  const char *label;
};

// Callers pass the length 7 as a number, so it must change with the table. The same goes for the
// 16 pad names.
static const input_name mouse_names[7] = {
    {"left", 0x1001, "Mouse Left"}, {"right", 0x1003, "Mouse Right"},  {"middle", 0x1002, "Mouse Middle"},
    {"x1", 0x1004, "Mouse 4"},      {"x2", 0x1005, "Mouse 5"},         {"wheelup", 0x1010, "Wheel Up"},
    {"wheeldown", 0x1011, "Wheel Down"},
};

// The two triggers sit apart from the buttons, at 0x2040 and 0x2041, but still inside the pad's
// range of 0x80 codes.
static const input_name pad_names[16] = {
    {"south", 0x2000, "Pad South"},   {"east", 0x2001, "Pad East"},     {"west", 0x2002, "Pad West"},
    {"north", 0x2003, "Pad North"},   {"lshoulder", 0x2009, "Pad L1"},  {"rshoulder", 0x200a, "Pad R1"},
    {"ltrigger", 0x2040, "Pad L2"},   {"rtrigger", 0x2041, "Pad R2"},   {"lstick", 0x2007, "Pad L3"},
    {"rstick", 0x2008, "Pad R3"},     {"dpup", 0x200b, "D-pad Up"},     {"dpdown", 0x200c, "D-pad Down"},
    {"dpleft", 0x200d, "D-pad Left"}, {"dpright", 0x200e, "D-pad Right"}, {"start", 0x2006, "Pad Start"},
    {"back", 0x2004, "Pad Back"},
};

static const char *const view_names[3] = {"Hunt", "Menus", "Town"};

static const char *const weapon_names[ACT_CLASSES] = {VORN_WEAPON_NAMES};

// Output button: 0-15, -1 the dash button, -2 the other of R/ZR, -3 none (carried out by the translators).
// Default source: 0-15, 16 Dash, 17 DashOther, -1 none.
struct act_def {
  const char *name;
  int8_t view;
  int8_t output;
  // Command bits sent together with the output button's. Only ChordXA has any: its output is X and
  // this adds A.
  uint32_t extra;
  int8_t source;
  // Action indexes to borrow a binding from, with -1 in unused places. Interact names 3, AttackA.
  int8_t fallbacks[3];
  const char *label;
  const char *shared;
};

#define NOFB {-1, -1, -1}
// The position is the action's number, used as a bare number in the editor rows, the display order
// and the fallbacks, and as its bit in the held masks. Moving an entry changes all of those.
static const act_def defs[ACT_COUNT] = {
    {"Dodge", 0, BTN_B, 0, BTN_B, NOFB, "Dodge / roll (B)", VORN_DODGE_SHARED_WITH},
    {"Dash", 0, -1, 0, 16, NOFB, "Dash (R)",
     "the weapon R-action (guard, charge, aim) until WeaponR is bound or SplitDashWeaponR=1"},
    {"AttackX", 0, BTN_X, 0, BTN_X, NOFB, "Attack X / draw weapon (X)", ""},
    {"AttackA", 0, BTN_A, 0, BTN_A, NOFB, "Attack A, weapon out (A)", ""},
    {"ItemUse", 0, BTN_Y, 0, BTN_Y, NOFB, "Use item / sheathe (Y)", ""},
    {"ChordXA", 0, BTN_X, 0x2000, -1, NOFB, "X + A together on one input", ""},
    {"MenuConfirm", 1, BTN_A, 0, BTN_A, NOFB, "Confirm (A)", ""},
    {"MenuCancel", 1, BTN_B, 0, BTN_B, NOFB, "Cancel / back (B)", ""},
    {"MenuUp", 1, BTN_UP, 0, BTN_UP, NOFB, "Up", ""},
    {"MenuDown", 1, BTN_DOWN, 0, BTN_DOWN, NOFB, "Down", ""},
    {"MenuLeft", 1, BTN_LEFT, 0, BTN_LEFT, NOFB, "Left", ""},
    {"MenuRight", 1, BTN_RIGHT, 0, BTN_RIGHT, NOFB, "Right", ""},
    {"MenuTabL", 1, BTN_L, 0, BTN_L, NOFB, "Tab left (L)", ""},
    {"MenuTabR", 1, BTN_R, 0, BTN_R, NOFB, "Tab right (R)", ""},
    {"MenuX", 1, BTN_X, 0, BTN_X, NOFB, "Menu action X (X)", ""},
    {"MenuY", 1, BTN_Y, 0, BTN_Y, NOFB, "Menu action Y (Y)", ""},
    {"MenuPageL", 1, BTN_ZL, 0, BTN_ZL, NOFB, "Page left (ZL)", ""},
    {"MenuPageR", 1, BTN_ZR, 0, BTN_ZR, NOFB, "Page right (ZR)", ""},
    {"Interact", 0, BTN_A, 0, BTN_A, {3, -1, -1}, "Gather / open / talk, weapon away (A)", ""},
    {"FieldL", 0, BTN_L, 0, BTN_L, NOFB, "L button: camera, item select (L)", ""},
    {"FieldZL", 0, BTN_ZL, 0, BTN_ZL, NOFB, "ZL button (ZL)", ""},
    {"FieldZR", 0, -2, 0, 17, NOFB, "ZR button (ZR)", ""},
    {"CrossUp", 0, BTN_UP, 0, BTN_UP, NOFB, "D-pad up", ""},
    {"CrossDown", 0, BTN_DOWN, 0, BTN_DOWN, NOFB, "D-pad down", ""},
    {"CrossLeft", 0, BTN_LEFT, 0, BTN_LEFT, NOFB, "D-pad left", ""},
    {"CrossRight", 0, BTN_RIGHT, 0, BTN_RIGHT, NOFB, "D-pad right", ""},
    {"FieldL3", 0, BTN_LSTICK, 0, BTN_LSTICK, NOFB, "Left stick click (L3)", ""},
    {"FieldR3", 0, BTN_RSTICK, 0, BTN_RSTICK, NOFB, "Right stick click (R3)", ""},
    {"Pause", 0, BTN_PLUS, 0, BTN_PLUS, NOFB, "Start menu (+)", ""},
    {"Map", 0, BTN_MINUS, 0, BTN_MINUS, NOFB, "Minus button (-)", ""},
    {"WeaponR", 0, -3, 0, 16, {1, -1, -1}, "Weapon R-action: guard, charge, aim (R)", ""},
    {"Crouch", 0, BTN_B, 0, BTN_B, {0, -1, -1}, "Crouch, standing still (B)", ""},
    {"ItemBarRight", 0, BTN_A, 0, BTN_A, NOFB, "Item bar: next item, L held (A)", ""},
    {"ItemBarLeft", 0, BTN_Y, 0, BTN_Y, NOFB, "Item bar: previous item, L held (Y)", ""},
    {"MenuPlus", 1, BTN_PLUS, 0, BTN_PLUS, NOFB, "Plus in menus (+)", ""},
    {"MenuMinus", 1, BTN_MINUS, 0, BTN_MINUS, NOFB, "Minus in menus (-)", ""},
    {"MenuL3", 1, BTN_LSTICK, 0, BTN_LSTICK, NOFB, "Left stick click in menus (L3)", ""},
    {"MenuR3", 1, BTN_RSTICK, 0, BTN_RSTICK, NOFB, "Right stick click in menus (R3)", ""},
    {"TownInteract", 2, BTN_A, 0, BTN_A, NOFB, "Talk / interact (A)", ""},
    {"TownCancel", 2, BTN_B, 0, BTN_B, NOFB, "B button in town (B)", ""},
    {"TownX", 2, BTN_X, 0, BTN_X, NOFB, "X button in town (X)", ""},
    {"TownY", 2, BTN_Y, 0, BTN_Y, NOFB, "Y button in town (Y)", ""},
    {"TownL", 2, BTN_L, 0, BTN_L, NOFB, "L button in town (L)", ""},
    {"TownRun", 2, -1, 0, 16, NOFB, "Run (R)", ""},
    {"TownZL", 2, BTN_ZL, 0, BTN_ZL, NOFB, "ZL button in town (ZL)", ""},
    {"TownZR", 2, -2, 0, 17, NOFB, "ZR button in town (ZR)", ""},
    {"TownUp", 2, BTN_UP, 0, BTN_UP, NOFB, "D-pad up in town", ""},
    {"TownDown", 2, BTN_DOWN, 0, BTN_DOWN, NOFB, "D-pad down in town", ""},
    {"TownLeft", 2, BTN_LEFT, 0, BTN_LEFT, NOFB, "D-pad left in town", ""},
    {"TownRight", 2, BTN_RIGHT, 0, BTN_RIGHT, NOFB, "D-pad right in town", ""},
    {"TownL3", 2, BTN_LSTICK, 0, BTN_LSTICK, NOFB, "Left stick click in town (L3)", ""},
    {"TownR3", 2, BTN_RSTICK, 0, BTN_RSTICK, NOFB, "Right stick click in town (R3)", ""},
    {"TownPlus", 2, BTN_PLUS, 0, BTN_PLUS, NOFB, "Start menu in town (+)", ""},
    {"TownMinus", 2, BTN_MINUS, 0, BTN_MINUS, NOFB, "Minus button in town (-)", ""},
    {"HunterArt1", 0, -3, 0, -1, NOFB, "Hunter Art 1", ""},
    {"HunterArt2", 0, -3, 0, -1, NOFB, "Hunter Art 2", ""},
    {"HunterArt3", 0, -3, 0, -1, NOFB, "Hunter Art 3", ""},
    {"OpenTalk", 0, BTN_A, 0, BTN_A, NOFB, "Open / talk (default same as gather)", ""},
};
#undef NOFB

// Holds each action once, grouped by view. act_order picks one view out of it, so a new action has
// to be added here to be listed.
const int act_display_order[ACT_COUNT] = {2,  3,  5,  0,  31, 4,  18, 57, 1,  30, 21, 19, 32, 33, 20,
                                          22, 23, 24, 25, 26, 27, 28, 29, 54, 55, 56, 6,  7,  14, 15,
                                          8,  9,  10, 11, 12, 13, 16, 17, 34, 35, 36, 37, 38, 39, 40,
                                          41, 43, 45, 42, 44, 46, 47, 48, 49, 50, 51, 52, 53};

// The built-in keyboard-and-mouse defaults: the Hunter Arts on 1, 2 and 3 always; the menus' and the
// town's confirm, cancel and X on the mouse buttons and Space while MenuMouse is on.
#define ONE_INPUT(code) {1, 1, {{1, {code, 0, 0}}, {0, {0, 0, 0}}, {0, {0, 0, 0}}}}
static const ActBinding kbm_art[3] = {ONE_INPUT(30), ONE_INPUT(31), ONE_INPUT(32)};
static const ActBinding kbm_left = ONE_INPUT(IN_MOUSE_LEFT);
static const ActBinding kbm_right = ONE_INPUT(IN_MOUSE_RIGHT);
static const ActBinding kbm_space = ONE_INPUT(44);
#undef ONE_INPUT

static bool action_ok(int action) { return action >= 0 && action < ACT_COUNT; }

const char *act_name(int action) { return action_ok(action) ? defs[action].name : ""; }
const char *act_label(int action) { return action_ok(action) ? defs[action].label : ""; }
// This and the plain lookups below for view, source and fallbacks index the table directly, so the
// action must be 0 to 57.
const char *act_shared_with(int action) { return defs[action].shared; }
int act_view_of(int action) { return defs[action].view; }
const char *act_view_name(int view) { return view >= 0 && view < 3 ? view_names[view] : ""; }
int act_default_switch(int action) { return defs[action].source; }
const int8_t *act_fallbacks(int action) { return defs[action].fallbacks; }

const char *act_button_name(int button) { return button >= 0 && button < 18 ? btn_name[button] : ""; }

// Turns the two dash placeholders into R or ZR and leaves other values alone. An output of -1
// means the dash button while a source of -1 means none, so a source must be tested for being
// negative before it is passed in.
int act_resolve_button(int button, bool dash_zr) {
  if (button == 16 || button == -1) return dash_zr ? BTN_ZR : BTN_R;
  if (button == 17 || button == -2) return dash_zr ? BTN_R : BTN_ZR;
  return button;
}

// Anything outside 0 to 15 gives 0, so an unresolved placeholder adds no command.
uint32_t act_button_bit(int button) { return button >= 0 && button < 16 ? ew_of_btn[button] : 0; }

// Returns -1 when the action has no default button, which keeps the missing source of the chord
// and the Hunter Arts from being read as the dash button.
int act_default_button(int action, bool dash_zr) {
  if (action == ACT_CHORD_XA || (action >= ACT_HUNTER_ART1 && action <= ACT_HUNTER_ART3)) return -1;
  int source = defs[action].source;
  return source < 0 ? -1 : act_resolve_button(source, dash_zr);
}

// The dash action gives 0x200 through R, or 0x800 through ZR with dash_zr on. ChordXA gives 0x1000
// and 0x2000 together, 0x3000. Output -3 sends nothing.
uint32_t act_ew_bits(int action, bool dash_zr) {
  int out = defs[action].output;
  if (out == -3) return 0;
  return act_button_bit(act_resolve_button(out, dash_zr)) | defs[action].extra;
}

// Writes at most capacity actions and returns how many; with too little room the rest are left out
// without notice.
int act_order(int view, int *out, int capacity) {
  if (capacity < 1 || !out) return 0;
  int n = 0;
  for (int i = 0; i < ACT_COUNT && n < capacity; i++)
    if (defs[act_display_order[i]].view == view) out[n++] = act_display_order[i];
  return n;
}

// Scheme 0 has no built-in bindings, so null sends the caller on to the default console button.
// The result points to constant data and stays valid, which lets the sampling plans keep it.
const ActBinding *act_default_binding(int action, int scheme) {
  if (scheme != 1 || !action_ok(action)) return nullptr;
  if (action >= ACT_HUNTER_ART1 && action <= ACT_HUNTER_ART3) return &kbm_art[action - ACT_HUNTER_ART1];
  // Tested after the Hunter Arts, whose keys work whatever the setting. The sampling rebuilds its
  // plans when this setting changes because the answers below depend on it.
  if (!config_live_menu_mouse()) return nullptr;
  switch (action) {
    case ACT_MENU_CONFIRM:
    case ACT_TOWN_INTERACT: return &kbm_left;
    case ACT_MENU_CANCEL:
    case ACT_TOWN_CANCEL: return &kbm_right;
    case ACT_MENU_X:
    case ACT_TOWN_X: return &kbm_space;
    default: return nullptr;
  }
}

// ---- Names ----

static void reduce_name(const char *s, char out[96]) {
  // Lower case without white space, hyphens or underscores, cut at 95 characters: "Left-Shift" and
  // "left shift" both become "leftshift". A null name becomes the empty text.
  size_t n = 0;
  for (; s && *s && n < 95; s++) {
    unsigned char c = (unsigned char)*s;
    if (isspace(c) || c == '-' || c == '_') continue;
    out[n++] = (char)tolower(c);
  }
  out[n] = 0;
}

// Two names that both reduce to nothing are equal here, so a caller with possibly empty names must
// check for that first.
bool act_same_name(const char *a, const char *b) {
  char ra[96], rb[96];
  reduce_name(a, ra);
  reduce_name(b, rb);
  return strcmp(ra, rb) == 0;
}

// Returns -1 for an unknown name. The two short names are tried last, after the table's own.
int act_find(const char *name) {
  for (int i = 0; i < ACT_COUNT; i++)
    if (act_same_name(name, defs[i].name)) return i;
  if (act_same_name(name, "Confirm")) return ACT_MENU_CONFIRM;
  if (act_same_name(name, "Cancel")) return ACT_MENU_CANCEL;
  return -1;
}

const char *act_weapon_name(int index) { return index >= 0 && index < ACT_CLASSES ? weapon_names[index] : ""; }

int act_weapon_find(const char *name) {
  for (int i = 0; i < ACT_CLASSES; i++)
    if (act_same_name(name, weapon_names[i])) return i;
  return -1;
}

// ---- Input texts ----

// Spellings for keys whose SDL name holds a separator of the binding text ("+" or "|") or is another
// key's name, so that every key the player can bind is written in a form that reads back as itself.
static const struct {
  int32_t code;
  const char *name;
} key_spellings[] = {
    {87, "Keypad Plus"}, {158, "Return2"}, {201, "Keypad Vertical Bar"}, {202, "Keypad Double Bar"},
    {215, "Keypad Plus Minus"},
};

// Returns an empty text, never null, for a code out of range or without a name, so callers can
// test the first character.
static const char *sdl_key_name(int32_t code) {
  if (code < 1 || code > 511) return "";
  const char *name = SDL_GetScancodeName((SDL_Scancode)code);
  return name ? name : "";
}

// Returns 0 when no key fits. The settings' own names come first, then the special spellings, then
// SDL's names, then the number form.
static input_code key_from_name(const char *name) {
  int32_t code = config_key_code(name);
  if (code > 0) return (input_code)code;
  for (const auto &k : key_spellings)
    if (act_same_name(name, k.name)) return (input_code)k.code;
  // A name that reduces to nothing (SDL names 45 "-") is not a key.
  char reduced[96];
  reduce_name(name, reduced);
  // Without this test a name such as "-" would equal any SDL name that also reduces to nothing.
  if (reduced[0]) {
    // When SDL gives two keys the same name, the lower scancode wins. The other key needs a
    // special spelling or its number.
    for (int32_t sc = 1; sc <= 511; sc++) {
      const char *sdl = sdl_key_name(sc);
      if (*sdl && act_same_name(name, sdl)) return (input_code)sc;
    }
  }
  // "#<n>": any key by its scancode, the form for keys SDL has no usable name for.
  if (name[0] == '#' && name[1] >= '0' && name[1] <= '9') {
    char *end;
    long sc = strtol(name + 1, &end, 10);
    // The digits must reach the end of the text: "#45" gives 45, while "#45x" and "#600" are
    // refused.
    if (*end == 0 && sc >= 1 && sc <= 511) return (input_code)sc;
  }
  return 0;
}

// Leaves out untouched when the name is not in the table.
static bool parse_named(const input_name *table, int count, const char *name, input_code *out) {
  for (int i = 0; i < count; i++)
    if (act_same_name(name, table[i].name)) {
      *out = table[i].code;
      return true;
    }
  return false;
}

// Reads "prefix:name" and returns false, without writing out, when any part is unknown. White
// space before the prefix and after the name is dropped.
bool act_parse_input(const char *text, input_code *out) {
  if (!text || !out) return false;
  while (isspace((unsigned char)*text)) text++;
  // Splits at the first colon, so a later one belongs to the name.
  const char *colon = strchr(text, ':');
  if (!colon) return false;
  char prefix[16], name[64];
  size_t pn = (size_t)(colon - text);
  // An overlong prefix is cut to fit the buffer; cut to 15 characters it can't equal any of the
  // short prefixes below.
  if (pn > 15) pn = 15;
  memcpy(prefix, text, pn);
  prefix[pn] = 0;
  size_t nn = strlen(colon + 1);
  if (nn > 63) nn = 63;
  memcpy(name, colon + 1, nn);
  while (nn > 0 && isspace((unsigned char)name[nn - 1])) nn--;
  name[nn] = 0;

  if (strcasecmp(prefix, "key") == 0) {
    input_code code = key_from_name(name);
    if (!code) return false;
    *out = code;
    return true;
  }
  if (strcasecmp(prefix, "mouse") == 0) return parse_named(mouse_names, 7, name, out);
  if (strcasecmp(prefix, "pad") == 0) return parse_named(pad_names, 16, name, out);
  if (strcasecmp(prefix, "sw") == 0) {
    // The dash buttons come first because the loop below covers only the 16 real buttons. The
    // result is in the group that accepts either scheme.
    if (act_same_name(name, "dash") || act_same_name(name, "kcr")) {
      *out = IN_CONSOLE_ANY + (input_code)BTN_DASH;
      return true;
    }
    if (act_same_name(name, "dashother") || act_same_name(name, "kczr")) {
      *out = IN_CONSOLE_ANY + (input_code)BTN_DASH_OTHER;
      return true;
    }
    for (int b = 0; b < 16; b++)
      if (act_same_name(name, btn_name[b])) {
        *out = IN_CONSOLE_ANY + (input_code)b;
        return true;
      }
  }
  return false;
}

// Returns null when the code has no entry, which lets the callers fall back to another form.
static const char *table_name(const input_name *table, int count, input_code code, bool label) {
  for (int i = 0; i < count; i++)
    if (table[i].code == code) return label ? table[i].label : table[i].name;
  return nullptr;
}

// Whether "key:<name>" reads back as the code inside a binding value of the settings file: no "+" or "|"
// (the value's separators), no "#" or ";" after white space (a comment), and the parser finds the code.
static bool key_name_survives(const char *name, int32_t code) {
  if (!*name || strpbrk(name, "+|")) return false;
  // Starts at the second character because each step looks at the one before it. A "#" directly
  // after a letter does no harm and is let through.
  for (const char *p = name + 1; *p; p++)
    if ((*p == '#' || *p == ';') && isspace((unsigned char)p[-1])) return false;
  // The parser trims the end of a name, so white space at either edge would not come back as
  // written.
  if (isspace((unsigned char)name[0]) || isspace((unsigned char)name[strlen(name) - 1])) return false;
  // Catches a name that another key answers to: the text would be well formed but would load as
  // the wrong key.
  return key_from_name(name) == (input_code)code;
}

// Takes the first name that reads back as this key: the settings' name, the special spelling, then
// SDL's. Failing all three, a key from 1 to 511 is written by number, such as "key:#45".
static int format_key(int32_t code, char *buffer, size_t size) {
  const char *spelling = nullptr;
  for (const auto &k : key_spellings)
    if (k.code == code) spelling = k.name;
  const char *candidates[3] = {config_key_name(code), spelling ? spelling : "", sdl_key_name(code)};
  for (const char *c : candidates)
    if (key_name_survives(c, code)) return snprintf(buffer, size, "key:%s", c);
  if (code >= 1 && code <= 511) return snprintf(buffer, size, "key:#%d", code);
  return snprintf(buffer, size, "key:?");
}

// Returns what snprintf returns: the full length, which is size or more when the text was cut.
int act_format_input(input_code code, char *buffer, size_t size) {
  if (code >= IN_CONSOLE && code < IN_CONSOLE_END) {
    // The bounds are tested in ascending order, so each group needs only its upper end.
    const char *kind = code < IN_CONSOLE_KBM ? ".pad" : code < IN_CONSOLE_ANY ? ".kbm" : "";
    uint32_t low = code & 31;
    const char *name = low == 16 ? "Dash" : low == 17 ? "DashOther" : btn_name[low & 15];
    return snprintf(buffer, size, "sw%s:%s", kind, name);
  }
  if (code >= IN_PAD && code < IN_PAD + 0x80) {
    const char *name = table_name(pad_names, 16, code, false);
    if (name) return snprintf(buffer, size, "pad:%s", name);
    // A pad code without a name is written as its distance from the start of the pad range: 0x2005
    // gives "pad:#5".
    return snprintf(buffer, size, "pad:#%u", code - 8192);
  }
  // Keys lie below 4096. What is left after this point is written as a mouse input, counted from
  // there.
  if (code < 4096) return format_key((int32_t)code, buffer, size);
  const char *name = table_name(mouse_names, 7, code, false);
  if (name) return snprintf(buffer, size, "mouse:%s", name);
  return snprintf(buffer, size, "mouse:#%u", code - 4096);
}

// Text for display only. SDL's name is used even when two keys share it, so a label can't be
// parsed back reliably. An input without a label shows its text form.
int act_input_label(input_code code, char *buffer, size_t size) {
  if (code >= 1 && code <= 511) {
    const char *sdl = sdl_key_name((int32_t)code);
    if (*sdl) return snprintf(buffer, size, "%s", sdl);
  }
  const char *label = table_name(mouse_names, 7, code, true);
  if (!label) label = table_name(pad_names, 16, code, true);
  if (label) return snprintf(buffer, size, "%s", label);
  return act_format_input(code, buffer, size);
}

// Gives 0 for the pad and 1 for keyboard and mouse, the same numbers as the schemes. Console codes
// give -1, since they stand for a button and not for a device's input.
int act_input_device(input_code code) {
  if (code >= IN_CONSOLE && code < IN_CONSOLE_END) return -1;
  if (code >= IN_PAD && code < IN_PAD + 0x80) return 0;
  return 1;
}

// ---- Messages ----

static std::atomic<void (*)(const char *)> log_hook{nullptr};

// A null hook sends messages to stderr again. The store is atomic, so the hook can be changed
// while other threads log.
void act_set_log(void (*hook)(const char *message)) { log_hook.store(hook); }

void act_log(const char *format, ...) {
  char message[ACT_MSG];
  va_list args;
  va_start(args, format);
  // Messages longer than the buffer are cut, never written past its end.
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The hook is loaded once and kept, so a change between the test and the call can't leave a null
  // pointer to call.
  if (void (*hook)(const char *) = log_hook.load()) {
    hook(message);
    return;
  }
  fprintf(stderr, "%s\n", message);
}
