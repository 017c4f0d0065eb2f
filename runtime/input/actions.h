// The action layer's vocabulary and the player's bindings: input codes, the 58 game actions with their
// views, console buttons and labels, the weapon classes, and the [Actions...] sections of the settings file
// (parse, format, save). Everything here but the log hook is constant data and pure functions.
#pragma once
#include <cstddef>
#include <cstdint>

// One physical or console input: keys 1-511 (SDL scancodes), mouse buttons 0x1001-0x1005 and the wheel
// 0x1010/0x1011, controller buttons 0x2000 + SDL button (triggers 0x2040/0x2041), console buttons
// 0x3000 + b (controller default mapping), 0x3020 + b (keyboard-and-mouse default), 0x3040 + b (either).
typedef uint32_t input_code;

enum {
  ACT_COUNT = 58,
  ACT_TABLES = 16,   // the base table and one per weapon class (class 14 the companion mode)
  ACT_CLASSES = 15,
  ACT_ALTS = 3,      // alternatives of a binding
  ACT_CHORD = 3,     // inputs of one alternative
  ACT_MSG = 400,     // a message is formatted into this many bytes
};

enum : input_code {
  IN_MOUSE = 0x1000,
  IN_MOUSE_LEFT = 0x1001,
  IN_MOUSE_MIDDLE = 0x1002,
  IN_MOUSE_RIGHT = 0x1003,
  IN_MOUSE_X1 = 0x1004,
  IN_MOUSE_X2 = 0x1005,
  IN_WHEEL_UP = 0x1010,
  IN_WHEEL_DOWN = 0x1011,
  IN_PAD = 0x2000,
  IN_PAD_LTRIGGER = 0x2040,
  IN_PAD_RTRIGGER = 0x2041,
  IN_CONSOLE = 0x3000,      // produced by the controller default mapping only
  IN_CONSOLE_KBM = 0x3020,  // by the keyboard-and-mouse default mapping only
  IN_CONSOLE_ANY = 0x3040,  // by either
  IN_CONSOLE_END = 0x3060,
};

// Console buttons in the console's HID bit order; 16 and 17 are the game's adjustable dash button and
// the other of R and ZR.
enum {
  BTN_A, BTN_B, BTN_X, BTN_Y, BTN_LSTICK, BTN_RSTICK, BTN_L, BTN_R, BTN_ZL, BTN_ZR,
  BTN_PLUS, BTN_MINUS, BTN_LEFT, BTN_UP, BTN_RIGHT, BTN_DOWN, BTN_DASH, BTN_DASH_OTHER,
};

enum { VIEW_HUNT, VIEW_MENUS, VIEW_TOWN };

// Action indices the other modules name.
enum {
  ACT_DODGE = 0, ACT_DASH = 1, ACT_ATTACK_X = 2, ACT_ATTACK_A = 3, ACT_ITEM_USE = 4, ACT_CHORD_XA = 5,
  ACT_MENU_CONFIRM = 6, ACT_MENU_CANCEL = 7, ACT_MENU_X = 14, ACT_INTERACT = 18, ACT_FIELD_ZR = 21,
  ACT_WEAPON_R = 30, ACT_CROUCH = 31, ACT_ITEM_BAR_RIGHT = 32, ACT_ITEM_BAR_LEFT = 33,
  ACT_TOWN_INTERACT = 38, ACT_TOWN_CANCEL = 39, ACT_TOWN_X = 40, ACT_TOWN_RUN = 43,
  ACT_HUNTER_ART1 = 54, ACT_HUNTER_ART2 = 55, ACT_HUNTER_ART3 = 56, ACT_OPEN_TALK = 57,
};

// The binding of one action in one table: up to three alternatives, each a chord of up to three inputs.
// set 1 with count 0 is an explicit "None".
struct ActBinding {
  uint32_t set;
  uint32_t count;
  struct {
    uint32_t n;
    input_code codes[ACT_CHORD];
  } alt[ACT_ALTS];
};
static_assert(sizeof(ActBinding) == 56, "ActBinding is 56 bytes");

// 16 tables of 58 records, then one flag byte per weapon class (byte 15 spare).
struct act_binding_set {
  ActBinding table[ACT_TABLES][ACT_COUNT];
  uint8_t class_on[16];
};

// The whole action configuration. The settings panel copies and compares it as one block, so every
// record of this type is zeroed whole (padding included) before fields are set.
struct action_profile {
  uint8_t Enable;
  uint8_t ManageMenus;
  uint8_t Pointer;
  uint8_t SplitDashWeaponR;
  uint8_t SheathedAttackA;
  uint8_t HunterArtKeys;
  uint64_t ConfirmTargets;
  uint8_t OpenTalkAlsoInteract;
  uint8_t TargetLog;
  int32_t SharedInteractFrames;
  uint8_t Log;
  int32_t Scheme;  // 0 not set, 1 controller, 2 keyboard and mouse
  int32_t Layout;  // 0 not set, 1 simple, 2 advanced
  act_binding_set set[2];  // 0 controller ("Pad"), 1 keyboard and mouse ("Kbm")
};
static_assert(sizeof(action_profile) == 104008, "action_profile is 104,008 bytes");
static_assert(offsetof(action_profile, ManageMenus) == 1 && offsetof(action_profile, Pointer) == 2,
              "the translators read these flags by offset");
static_assert(offsetof(action_profile, Log) == 24, "the translators read Log by offset");
static_assert(offsetof(action_profile, set) == 36, "binding sets follow the settings");

enum : uint64_t { ACT_DEFAULT_TARGETS = 0x22320 };  // categories 5, 8, 9, 13 and 17

// ---- The action table and input texts ----

const char *act_name(int action);
const char *act_label(int action);
const char *act_shared_with(int action);
int act_view_of(int action);
const char *act_view_name(int view);
int act_default_switch(int action);
const int8_t *act_fallbacks(int action);  // three indices, ended by -1
int act_default_button(int action, bool dash_zr);
uint32_t act_ew_bits(int action, bool dash_zr);
int act_order(int view, int *out, int capacity);
const ActBinding *act_default_binding(int action, int scheme);  // null when there is none
int act_find(const char *name);
const char *act_weapon_name(int index);
int act_weapon_find(const char *name);
bool act_parse_input(const char *text, input_code *out);
int act_format_input(input_code code, char *buffer, size_t size);
int act_input_label(input_code code, char *buffer, size_t size);
int act_input_device(input_code code);  // -1 console, 0 controller, 1 keyboard and mouse
void act_set_log(void (*hook)(const char *message));

// Console button name ("A" ... "Down", "Dash", "DashOther"); empty beyond 17.
const char *act_button_name(int button);
// 16/-1 give R (ZR when the game dashes on ZR), 17/-2 the other; every other button as it is.
int act_resolve_button(int button, bool dash_zr);
// The game command bit of a console button 0-15 (0 otherwise).
uint32_t act_button_bit(int button);
// The whole display order (58 indices).
extern const int act_display_order[ACT_COUNT];

// The keys the program keeps for itself are the settings layer's key_reserved (config_key_reserved).

// The name comparison of the action layer: white space, '-' and '_' dropped, case ignored, at most 95
// characters of each text.
bool act_same_name(const char *a, const char *b);
// Formats a message (at most 400 bytes) and hands it to the log hook, else to stderr with a line feed.
void act_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Bindings and the settings file ----

bool act_parse_binding(const char *text, ActBinding *out);
int act_format_binding(const ActBinding *binding, char *buffer, size_t size);
void act_parse(const char *text, action_profile *out);
bool act_load(const char *path, action_profile *out);
// The [Actions...] sections; the length written, at most size - 1 (size - 1 when the text did not fit).
size_t act_format(const action_profile *profile, char *buffer, size_t size);
// The whole length of that text, for sizing a buffer that holds it.
size_t act_format_length(const action_profile *profile);
bool act_save(const char *path, const action_profile *profile);
bool act_parse_targets(const char *text, uint64_t *out);
int act_format_targets(uint64_t targets, char *buffer, size_t size);
// The defaults: zero, then Enable, ManageMenus and ConfirmTargets.
void act_profile_defaults(action_profile *out);
