// The table of settings: one row per setting (section, key, kind, field, range or choices, restart flag,
// error text), the nine kinds' parse, format, validity and equality rules, name and key matching, the
// built-in defaults and the long-lived copies of the record.
#include "shell/config.h"
#include "shell/config_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Error texts ----

static const char ERR_A[] = "Resolution must be Desktop/Auto or 320x180 to 16384x16384.";
static const char ERR_B[] = "Aspect ratio must be Auto or between 0.5 and 10.";
// Shared by the FOV and MouseSensitivity rows, so it names both ranges; they must be kept in step
// with the bounds given in those two rows.
static const char ERR_C[] = "FOV must be 0.5-2.0 and mouse sensitivity 0.1-10.";
static const char ERR_D[] = "Invalid frame cap, anti-aliasing, controller, HUD or volume setting.";
static const char ERR_E[] = "Invalid On/Off value.";
static const char ERR_F[] = "Invalid FSR quality, sharpness or reactive mask.";
static const char ERR_G[] = "Draw distance must be 0-10 (0: no limit).";
static const char ERR_H[] = "Invalid HDR setting.";
static const char ERR_I[] = "Invalid menu confirmation policy.";
// Shared by the MouseSensitivityY and MouseSmoothing rows. MouseSensitivity itself reports ERR_C,
// so a change to the sensitivity range touches both texts.
static const char ERR_J[] = "Mouse sensitivity must be 0.1-10 and smoothing 0-0.9.";
static const char ERR_K[] = "Invalid keybind.";
// The bans listed here are those config_valid puts on text rows. The save's copy_line takes ';' or
// '#' as the start of a trailing comment, so a value holding one could not be told from the
// comment after it.
static const char ERR_L[] = "Invalid port or Join address list (no newlines, ';' or '#').";
static const char ERR_M[] = "Invalid save folder (one line, no ';' or '#').";
static const char ERR_N[] = "Invalid game files folder (one line, no ';' or '#').";
static const char ERR_O[] = "Invalid bottom screen panel list (one line, no ';' or '#').";
static const char ERR_P[] = "Invalid wallpaper file name (one line, no ';' or '#').";
static const char ERR_Q[] = "Invalid hub server or matchmaking key (no newlines, ';' or '#').";
static const char ERR_R[] = "HP factors must be 0.5-10.";
static const char ERR_S[] = "Invalid village HP or quest override count.";
static const char ERR_T[] = "Invalid emulator crossplay address, name or password (no newlines, ';' or '#').";
static const char ERR_U[] = "Invalid menu language.";
static const char ERR_V[] = "Invalid button icon layout.";
static const char ERR_W[] = "Invalid interface scale.";
static const char ERR_X[] = "Invalid update setting.";
static const char ERR_Y[] = "Backups to keep must be 1-100.";
static const char ERR_Z[] = "Invalid backup folder (one line, no ';' or '#').";

// These four are used by config_validate for the quest overrides, which have no row in the table
// to carry an error text. A const array is private to its file unless declared extern first, so
// the header's declaration has to come before this.
const char CONFIG_QUEST_ID_ERROR[] = "Quest IDs must be greater than zero.";
const char CONFIG_QUEST_DUP_ERROR[] = "Duplicate quest ID.";
const char CONFIG_QUEST_FACTOR_ERROR[] = "Quest HP factors must be 0.5-10.";
// Worded as ERR_S, which the HubHP row reports. config_validate tests the count before it looks at
// a quest, and the error stops the loop from reading past the array.
const char CONFIG_QUEST_COUNT_ERROR[] = "Invalid village HP or quest override count.";

// ---- Stored values of choices whose value is not the choice's index ----

static const int32_t V_SAMPLES[] = {1, 2, 4, 8};
// Matched to the row's choice list by position: "16x" is choice 4 and is stored as 16. The array
// needs one entry for each comma-separated choice, because config_choice_value indexes it without
// a bounds check.
static const int32_t V_ANISO[] = {1, 2, 4, 8, 16};
// Stored values start at 1, so "Center" is 1 and "Edges" is 4. A record holding 0 here matches no
// choice and fails config_valid.
static const int32_t V_ANCHOR[] = {1, 2, 3, 4};

// ---- The rows ----

#define OFF(f) (uint32_t) offsetof(Config, f)
// Each action has two 32-bit key slots, eight bytes in all, so KEYS("Plus", 13) points 104 bytes
// into Keybinds. The index also picks the pair in the defaults, so the order there must agree with
// the indexes in the rows.
#define BIND(i) (uint32_t)(offsetof(Config, Keybinds) + 8 * (i))
// The row macros fill setting_def by position: section, key, kind, field offset, second, min, max,
// choices, values, restart, error. A member added or moved in the struct means changing all of
// them together.
#define ONOFF(sec, key, f, rs, err) {sec, key, KIND_ONOFF, OFF(f), 0, 0, 0, nullptr, nullptr, rs, err}
#define INT(sec, key, f, lo, hi, rs, err) {sec, key, KIND_INT, OFF(f), 0, lo, hi, nullptr, nullptr, rs, err}
#define NUM(sec, key, f, lo, hi, rs, err) {sec, key, KIND_NUMBER, OFF(f), 0, lo, hi, nullptr, nullptr, rs, err}
// Takes no restart argument: the flag is fixed at 0, so a changed factor does not make
// config_restart_required answer true.
#define FACTOR(sec, key, f, lo, hi, err) {sec, key, KIND_FACTOR, OFF(f), 0, lo, hi, nullptr, nullptr, 0, err}
#define CHOICE(sec, key, f, list, vals, rs, err) {sec, key, KIND_CHOICE, OFF(f), 0, 0, 0, list, vals, rs, err}
// Here second is the offset of the height, and choices holds the word that stands for a stored 0
// by 0, such as "Desktop|auto".
#define SIZE(sec, key, f, word, rs, err) {sec, key, KIND_SIZE, OFF(f[0]), OFF(f[1]), 0, 0, word, nullptr, rs, err}
// The bounds apply to a set ratio; a stored 0 means Auto and lies outside them.
// config_parse_aspect_text has 0.5 and 10 written out, so new bounds in the row must be repeated
// there.
#define ASPECT(sec, key, f, lo, hi, rs, err) {sec, key, KIND_ASPECT, OFF(f), 0, lo, hi, nullptr, nullptr, rs, err}
// Here second is the size of the field in bytes, terminator included. This holds because the field
// is a char array inside the record; for a pointer, sizeof would give the size of the pointer.
#define TEXT(sec, key, f, rs, err) {sec, key, KIND_TEXT, OFF(f), sizeof(Config::f), 0, 0, nullptr, nullptr, rs, err}
#define KEYS(key, i) {"Keybinds", key, KIND_KEYS, BIND(i), 0, 0, 0, nullptr, nullptr, 0, ERR_K}

// clang-format off
const setting_def g_settings[] = {
  CHOICE("Display", "Mode", Mode, "Windowed|window,Fullscreen|exclusive|exclusivefullscreen,Borderless|borderless*", nullptr, 1, ERR_A),
  SIZE("Display", "Resolution", Resolution, "Desktop|auto", 1, ERR_A),
  SIZE("Display", "RenderResolution", RenderResolution, "Auto", 1, ERR_A),
  ASPECT("Display", "AspectRatio", AspectRatio, 0.5f, 10, 1, ERR_B),
  NUM("Display", "FOV", FOV, 0.5f, 2, 0, ERR_C),
  CHOICE("Display", "UIAnchor", UIAnchor, "Center|1|16:9,21:9|2,32:9|3,Edges", V_ANCHOR, 1, ERR_D),

  CHOICE("Anti-aliasing", "MSAA", MSAA, "Off|none|0|1|1x,2x|2,4x|4,8x|8", V_SAMPLES, 0, ERR_D),
  ONOFF("Anti-aliasing", "FXAA", FXAA, 0, ERR_E),
  CHOICE("Anti-aliasing", "FXAAMode", FXAAMode, "Original,3_11", nullptr, 0, ERR_D),

  ONOFF("Upscaler", "FSR", FSR, 1, ERR_E),
  CHOICE("Upscaler", "FSRQuality", FSRQuality, "NativeAA|native|aa,Quality,Balanced,Performance,UltraPerformance|ultraperf", nullptr, 1, ERR_F),
  NUM("Upscaler", "Sharpness", Sharpness, 0, 1, 0, ERR_F),
  ONOFF("Upscaler", "ObjectMotion", ObjectMotion, 1, ERR_E),
  NUM("Upscaler", "Reactive", Reactive, 0, 1, 0, ERR_F),
  ONOFF("Upscaler", "AnimSurf", AnimSurf, 1, ERR_E),

  NUM("Graphics", "DrawDistance", DrawDistance, 0, 10, 0, ERR_G),
  CHOICE("Graphics", "AnisotropicFiltering|Anisotropy|AF", AnisotropicFiltering, "Off|none|0|1|1x,2x|2,4x|4,8x|8,16x|16", V_ANISO, 0, ERR_D),
  ONOFF("Graphics", "SmoothGradients", SmoothGradients, 0, ERR_E),
  ONOFF("Graphics", "FixKerning", FixKerning, 0, ERR_E),
  ONOFF("Graphics", "BoldText", BoldText, 0, ERR_E),

  ONOFF("HDR", "HDR", HDR, 0, ERR_E),
  NUM("HDR", "PeakBrightness", PeakBrightness, 80, 10000, 0, ERR_H),
  NUM("HDR", "GameBrightness", GameBrightness, 48, 500, 0, ERR_H),
  NUM("HDR", "UIBrightness", UIBrightness, 48, 500, 0, ERR_H),
  CHOICE("HDR", "ToneMapper", ToneMapper, "Vanilla|sdr,None|off|untonemapped,RenoDRT|reno|neutwo", nullptr, 0, ERR_H),
  CHOICE("HDR", "GammaCorrection", GammaCorrection, "Off|srgb,2.2|22|gamma22,BT.1886|bt1886|2.4|24", nullptr, 0, ERR_H),
  NUM("HDR", "Exposure", Exposure, 0, 2, 0, ERR_H),
  NUM("HDR", "Highlights", Highlights, 0, 100, 0, ERR_H),
  NUM("HDR", "Shadows", Shadows, 0, 100, 0, ERR_H),
  NUM("HDR", "Contrast", Contrast, 0, 100, 0, ERR_H),
  NUM("HDR", "Saturation", Saturation, 0, 100, 0, ERR_H),
  NUM("HDR", "HighlightSaturation", HighlightSaturation, 0, 100, 0, ERR_H),
  NUM("HDR", "Flare", Flare, 0, 100, 0, ERR_H),
  NUM("HDR", "Bloom", Bloom, 0, 100, 0, ERR_H),
  ONOFF("HDR", "UnclampedScene", UnclampedScene, 0, ERR_E),
  ONOFF("HDR", "Analysis", Analysis, 0, ERR_E),
  CHOICE("HDR", "HDRFormat", HDRFormat, "Auto,HDR10|pq,scRGB|fp16", nullptr, 0, ERR_H),

  ONOFF("Performance", "ShowFPS", ShowFPS, 0, ERR_E),
  CHOICE("Performance", "ShowBattery", ShowBattery, "Off,WithFPS,ByItself", nullptr, 0, ERR_D),
  CHOICE("Performance", "ShowTemperature", ShowTemperature, "Off,Celsius|C,Fahrenheit|F", nullptr, 0, ERR_D),
  INT("Performance", "FPS|FrameRate", FPS, 30, 240, 0, ERR_D),
  ONOFF("Performance", "VSync", VSync, 0, ERR_E),
  ONOFF("Performance", "ShaderPrewarm", ShaderPrewarm, 1, ERR_E),
  ONOFF("Performance", "LoadingIndicator", LoadingIndicator, 1, ERR_E),

  CHOICE("Controls", "FaceButtons", FaceButtons, "Position|positional|nintendo,Label|labels|xbox", nullptr, 0, ERR_D),
  CHOICE("Controls", "MenuConfirm", MenuConfirm, "Original,South,East", nullptr, 0, ERR_I),
  ONOFF("Controls", "BackgroundInput", BackgroundInput, 0, ERR_E),
  ONOFF("Controls", "KeyboardPrompts", KeyboardPrompts, 0, ERR_E),
  ONOFF("Controls", "MenuChord", MenuChord, 0, ERR_E),
  ONOFF("Controls", "TitleBackExit", TitleBackExit, 0, ERR_E),
  CHOICE("Controls", "ComboInputWindow", ComboInputWindow, "Lenient,Strict", nullptr, 0, ERR_D),
  TEXT("Controls", "ChatKey", ChatKey, 0, ERR_D),
  TEXT("Controls", "PauseKey", PauseKey, 0, ERR_D),

  NUM("Mouse", "MouseSensitivity", MouseSensitivity, 0.1f, 10, 0, ERR_C),
  NUM("Mouse", "MouseSensitivityY", MouseSensitivityY, 0.1f, 10, 0, ERR_J),
  ONOFF("Mouse", "MouseInvertY", MouseInvertY, 0, ERR_E),
  NUM("Mouse", "MouseSmoothing", MouseSmoothing, 0, 0.9f, 0, ERR_J),
  CHOICE("Mouse", "MouseCapture", MouseCapture, "Click,Hunt", nullptr, 0, ERR_D),
  ONOFF("Mouse", "MenuMouse", MenuMouse, 0, ERR_E),

  KEYS("MoveUp", 0), KEYS("MoveDown", 1), KEYS("MoveLeft", 2), KEYS("MoveRight", 3), KEYS("Walk", 4),
  KEYS("A", 5), KEYS("B", 6), KEYS("X", 7), KEYS("Y", 8), KEYS("L", 9), KEYS("R", 10), KEYS("ZL", 11),
  KEYS("ZR", 12), KEYS("Plus", 13), KEYS("Minus", 14), KEYS("DpadUp", 15), KEYS("DpadDown", 16),
  KEYS("DpadLeft", 17), KEYS("DpadRight", 18), KEYS("LeftStickClick", 19), KEYS("RightStickClick", 20),
  KEYS("ItemLeft", 21), KEYS("ItemRight", 22),

  INT("Multiplayer", "Port", Port, 1, 65535, 0, ERR_L),

  TEXT("Android", "SaveFolder", SaveFolder, 1, ERR_M),
  TEXT("Android", "GameFolder", GameFolder, 1, ERR_N),

  ONOFF("Dual Screen", "SecondDisplay", SecondDisplay, 0, ERR_E),
  TEXT("Dual Screen", "Panels", Panels, 0, ERR_O),
  CHOICE("Dual Screen", "Background", Background, "Wallpaper,Dark,Black", nullptr, 0, ERR_D),
  TEXT("Dual Screen", "Wallpaper", Wallpaper, 0, ERR_P),

  TEXT("Multiplayer", "Join", Join, 0, ERR_L),
  TEXT("Multiplayer", "Server", Server, 0, ERR_Q),
  TEXT("Multiplayer", "Key", Key, 0, ERR_Q),
  ONOFF("Multiplayer", "Direct", Direct, 0, ERR_E),
  ONOFF("Multiplayer", "FriendRequests", FriendRequests, 0, ERR_E),
  ONOFF("Multiplayer", "FriendOnlineNotices", FriendOnlineNotices, 0, ERR_E),
  ONOFF("Multiplayer", "FriendHubNotices", FriendHubNotices, 0, ERR_E),
  ONOFF("Multiplayer", "SyncSmallMonsters", SyncSmallMonsters, 0, ERR_E),
  ONOFF("Multiplayer", "LagCompensation", LagCompensation, 0, ERR_E),
  ONOFF("Multiplayer", "ShareUrgentCredit", ShareUrgentCredit, 0, ERR_E),
  ONOFF("Multiplayer", "ShareDeviantCredit", ShareDeviantCredit, 0, ERR_E),

  FACTOR("Monster HP", "1Player|1Players", hp.players[0], 0.5f, 10, ERR_R),
  FACTOR("Monster HP", "2Players|2Player", hp.players[1], 0.5f, 10, ERR_R),
  FACTOR("Monster HP", "3Players|3Player", hp.players[2], 0.5f, 10, ERR_R),
  FACTOR("Monster HP", "4Players|4Player", hp.players[3], 0.5f, 10, ERR_R),

  ONOFF("Village Quests", "VillageQuestsInHub", VillageQuestsInHub, 0, ERR_E),
  FACTOR("Village Quests", "HubHP", hp.HubHP, 1, 10, ERR_S),

  ONOFF("Quest Rewards", "HoldASend", HoldASend, 0, ERR_E),

  TEXT("Multiplayer", "RyuServers", RyuServers, 1, ERR_T),
  TEXT("Multiplayer", "RyuHost", RyuHost, 1, ERR_T),
  TEXT("Multiplayer", "RyuPassphrase", RyuPassphrase, 1, ERR_T),
  TEXT("Multiplayer", "RoomServer", RoomServer, 1, ERR_T),
  TEXT("Multiplayer", "RoomPassword", RoomPassword, 1, ERR_T),
  TEXT("Multiplayer", "RoomName", RoomName, 1, ERR_T),
  ONOFF("Multiplayer", "RoomHost", RoomHost, 1, ERR_E),
  ONOFF("Multiplayer", "RyuServe", RyuServe, 1, ERR_E),
  INT("Multiplayer", "RyuServePort", RyuServePort, 0, 65535, 1, ERR_L),
  ONOFF("Multiplayer", "RoomServe", RoomServe, 1, ERR_E),
  INT("Multiplayer", "RoomServePort", RoomServePort, 0, 65535, 1, ERR_L),

  ONOFF("Discord", "RichPresence", RichPresence, 0, ERR_E),
  ONOFF("Discord", "ShowHunter", ShowHunter, 0, ERR_E),

  ONOFF("Bonus Content", "BonusContent", BonusContent, 0, ERR_E),

  INT("Audio", "Volume", Volume, 0, 100, 0, ERR_D),
  ONOFF("Audio", "MuteInBackground", MuteInBackground, 0, ERR_E),
  CHOICE("Audio", "Output", Output, "Stereo|2.0,5.1|surround|5.1surround", nullptr, 0, ERR_D),
  TEXT("Audio", "Device", Device, 0, ERR_D),

  ONOFF("Application", "ConfirmExit", ConfirmExit, 0, ERR_E),
  CHOICE("Application", "Language", Language, "English|en,Spanish|es,中文|zh|chinese,한국어|ko|korean", nullptr, 0, ERR_U),
  CHOICE("Application", "ButtonIcons", ButtonIcons, "Xbox,Switch,PlayStation", nullptr, 0, ERR_V),
  CHOICE("Application", "Theme", Theme, "Gold,Blue,Hunter", nullptr, 0, ERR_D),
  INT("Application", "MenuScale", MenuScale, 50, 200, 0, ERR_W),
  CHOICE("Application", "Updates", Updates, "Ask,Auto|automatic,Off|never", nullptr, 0, ERR_X),
  TEXT("Application", "SaveLocation", SaveLocation, 1, ERR_M),

  ONOFF("Save Backups", "Backups", Backups, 0, ERR_E),
  INT("Save Backups", "BackupsKept", BackupsKept, 1, 100, 0, ERR_Y),
  TEXT("Save Backups", "BackupLocation", BackupLocation, 1, ERR_Z),
};
// clang-format on
const int g_nsettings = sizeof g_settings / sizeof g_settings[0];
// Adding or dropping a row stops the build until this count is changed to match, so the table
// cannot grow or shrink unnoticed.
static_assert(sizeof g_settings / sizeof g_settings[0] == 135);

// ---- Built-in defaults ----

// clang-format off
static constexpr Config DEFAULTS = {
  .Mode = 2, .Resolution = {0, 0}, .RenderResolution = {0, 0}, .FPS = 60, .VSync = 1, .MSAA = 1, .FXAA = 1,
  .FaceButtons = 0, .Port = 39500, .Join = "", .SyncSmallMonsters = 1, .LagCompensation = 1, .BonusContent = 1,
  .VillageQuestsInHub = 1, .HoldASend = 1, .ShareUrgentCredit = 1, .ShareDeviantCredit = 1,
  .hp = {{1, 1, 1, 1}, 1.5f, 0, {}},
  .MouseSensitivity = 1, .MouseSensitivityY = 1, .MouseInvertY = 0, .MouseSmoothing = 0, .MouseCapture = 0,
  .MenuMouse = 1, .AspectRatio = 0, .FOV = 1, .UIAnchor = 1, .BackgroundInput = 1, .Volume = 100,
  .ButtonIcons = 0, .Language = 0, .MenuScale = 100, .MenuConfirm = 0, .ConfirmExit = 1, .FSR = 0,
  .FSRQuality = 0, .Sharpness = 0.8f, .ObjectMotion = 1, .Reactive = 0.9f, .AnimSurf = 1, .Updates = 0,
  .ShaderPrewarm = 1, .LoadingIndicator = 1, .DrawDistance = 1, .MuteInBackground = 0, .Output = 0,
  .Device = "", .ComboInputWindow = 0, .Server = "", .Key = "", .Direct = 1, .FriendRequests = 1,
  .FriendOnlineNotices = 0, .FriendHubNotices = 0, .ChatKey = "/", .PauseKey = "Pause", .FXAAMode = 0,
  .AnisotropicFiltering = 1, .SmoothGradients = 0, .FixKerning = 1, .BoldText = 0, .HDR = 0,
  .PeakBrightness = 1000, .GameBrightness = 203, .UIBrightness = 203, .ToneMapper = 2, .GammaCorrection = 1,
  .Exposure = 0.65f, .Highlights = 60, .Shadows = 50, .Contrast = 50, .Saturation = 50,
  .HighlightSaturation = 82, .Flare = 0, .Bloom = 100, .UnclampedScene = 1, .HDRFormat = 0, .Analysis = 0,
  // W S A D, Left Shift, Mouse Right, Space, Mouse Left, R + Mouse Middle, Q E Tab T, Return + Keypad
  // Enter, Backspace, the arrows, both Ctrl, both Alt, the wheel.
  .Keybinds = {{26, 0}, {22, 0}, {4, 0}, {7, 0}, {225, 0}, {KEY_MOUSE_RIGHT, 0}, {44, 0},
               {KEY_MOUSE_LEFT, 0}, {21, KEY_MOUSE_MIDDLE}, {20, 0}, {8, 0}, {43, 0}, {23, 0}, {40, 88},
               {42, 0}, {82, 0}, {81, 0}, {80, 0}, {79, 0}, {224, 228}, {226, 230}, {KEY_WHEEL_UP, 0},
               {KEY_WHEEL_DOWN, 0}},
  .Theme = 2, .RichPresence = 1, .ShowHunter = 1, .ShowFPS = 0, .MenuChord = 1, .TitleBackExit = 1,
  .KeyboardPrompts = 1, .ShowBattery = 0, .ShowTemperature = 0, .SaveLocation = "", .Backups = 1,
  .BackupsKept = 10, .BackupLocation = "", .SaveFolder = "", .GameFolder = "", .RyuServers = "",
  .RyuHost = "", .RyuPassphrase = "", .RoomServer = "", .RoomPassword = "", .RoomName = "", .RoomHost = 0,
  .RyuServe = 0, .RyuServePort = 30456, .RoomServe = 0, .RoomServePort = 24872, .SecondDisplay = 0,
  .Panels = "itembar@0,0 map@0,1 arts3v@2,0", .Background = 1, .Wallpaper = "",
};
// clang-format on

Config g_config = DEFAULTS;
Config config_saved = DEFAULTS;  // what config_editable answers even before the load
bool config_have_saved;
Config config_startup = DEFAULTS;

Config config_defaults() { return DEFAULTS; }
// The caller gets a copy of the whole record, so editing it changes nothing shared until it is
// handed to config_save.
Config config_editable() { return config_saved; }

// ---- Normalising and matching ----

static bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Drops white space, '-' and '_' and lowers ASCII letters, so "Frame_Rate" and "frame rate" both
// become "framerate". The limit leaves out the terminator: out needs limit + 1 bytes, hence 63 for
// a 64-byte buffer. Longer text is cut without notice.
void config_normalize(const char *text, char *out, size_t limit) {
  size_t n = 0;
  for (const unsigned char *p = (const unsigned char *)text; *p && n < limit; p++) {
    unsigned char c = *p;
    if (is_space(c) || c == '-' || c == '_') continue;
    // Plain ASCII arithmetic, independent of the locale. Bytes of 0x80 and above pass through
    // unchanged, which lets a UTF-8 choice such as "中文" match.
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    out[n++] = (char)c;
  }
  out[n] = 0;
}

// In a list, commas part the choices and bars part the spellings of one choice; the result is the
// choice's index, or -1. With "Off|none|0|1|1x,2x|2,4x|4,8x|8" the text "4" gives 2. The text must
// already be normalised, because only the list's side is normalised here.
int config_match_name(const char *list, const char *text) {
  if (!list) return -1;
  int choice = 0;
  const char *p = list;
  for (;;) {
    const char *end = p + strcspn(p, "|,");
    char raw[64], piece[64];
    size_t len = (size_t)(end - p) < 63 ? (size_t)(end - p) : 63;
    memcpy(raw, p, len);
    raw[len] = 0;
    config_normalize(raw, piece, 63);
    size_t plen = strlen(piece);
    // A trailing '*' makes the spelling a prefix: "borderless*" also takes "borderlesswindow".
    // Spellings are tried from left to right and the first match wins, so a prefix must not stand
    // before a longer spelling of another choice.
    if (plen > 0 && piece[plen - 1] == '*') {
      if (strncmp(text, piece, plen - 1) == 0) return choice;
    } else if (strcmp(text, piece) == 0) {
      return choice;
    }
    if (!*end) return -1;
    // A bar leads to another spelling of the same choice, so only a comma moves the index on.
    if (*end == ',') choice++;
    p = end + 1;
  }
}

// Counts commas and adds one, so "Click,Hunt" gives 2. A choice name therefore cannot contain a
// comma, and a trailing comma would count as one more choice.
int config_choice_count(const setting_def *row) {
  if (!row->choices) return 0;
  int n = 1;
  for (const char *p = row->choices; *p; p++) n += *p == ',';
  return n;
}

// Writes the first spelling of the choice, which is the one saved to the file; the others are
// merely accepted when read. Choice 1 of "Off|srgb,2.2|22|gamma22" gives "2.2". An index past the
// end of the list leaves an empty string.
void config_choice_name(const setting_def *row, int choice, char *out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = 0;
  const char *p = row->choices;
  if (!p) return;
  for (int i = 0; i < choice; i++) {
    p = strchr(p, ',');
    if (!p) return;
    p++;
  }
  size_t len = strcspn(p, "|,");
  if (len >= capacity) len = capacity - 1;
  memcpy(out, p, len);
  out[len] = 0;
}

// Turns an index into the stored value: choice 3 of MSAA is 8, while a row without values stores
// the index itself. The index must come from config_match_name or lie below config_choice_count.
int32_t config_choice_value(const setting_def *row, int choice) {
  return row->values ? row->values[choice] : choice;
}

// Looks up by key alone, without the section, so a key or its alias must be unique in the whole
// table; of two equal ones the earlier row wins. The result points into g_settings, and find_entry
// subtracts the table's start from it to get the entry's index.
const setting_def *config_setting(const char *name) {
  if (!name) return nullptr;
  char norm[64];
  config_normalize(name, norm, 63);
  for (int i = 0; i < g_nsettings; i++)
    if (config_match_name(g_settings[i].key, norm) >= 0) return &g_settings[i];
  // For find_entry in the save, null is the cue to look among the quest overrides instead.
  return nullptr;
}

bool config_restart_key(const char *name) {
  const setting_def *row = config_setting(name);
  return row && row->restart;
}

// Either pointer may be null. On false neither is written. For an aspect row the answer leaves out
// the 0 that means Auto, so a caller offering a slider has to treat Auto apart.
bool config_range(const char *name, float *min, float *max) {
  const setting_def *row = config_setting(name);
  if (!row) return false;
  if (row->kind != KIND_INT && row->kind != KIND_NUMBER && row->kind != KIND_FACTOR && row->kind != KIND_ASPECT)
    return false;
  if (min) *min = row->min;
  if (max) *max = row->max;
  return true;
}

// ---- Field access ----

static int32_t *i32_at(const setting_def *row, Config *r, uint32_t off) {
  // The offset counts bytes, hence the step through char. It is passed apart from the row because
  // a size row has two integers, one at field and one at second.
  return (int32_t *)((char *)r + off);
}
static const int32_t *i32_at(const setting_def *row, const Config *r, uint32_t off) {
  return (const int32_t *)((const char *)r + off);
}
// Nothing here checks the kind: the caller's switch must have settled that the field is a float,
// which holds for number, factor and aspect rows.
static float *f32_at(const setting_def *row, Config *r) { return (float *)((char *)r + row->field); }
static const float *f32_at(const setting_def *row, const Config *r) {
  return (const float *)((const char *)r + row->field);
}
// Points at the array within the record itself, so the pointer lives no longer than the record
// does.
static char *text_at(const setting_def *row, Config *r) { return (char *)r + row->field; }
static const char *text_at(const setting_def *row, const Config *r) { return (const char *)r + row->field; }

// ---- Numbers ----

// The whole text as one number; false for an empty text or anything after the number.
static bool whole_number(const char *text, double *out) {
  char *end;
  double v = strtod(text, &end);
  // The first test refuses text with no number at the start, the second refuses a tail, as in
  // "60fps". Infinity and NaN do get through strtod, and the callers' range tests turn them away.
  if (end == text || *end) return false;
  *out = v;
  return true;
}

// Decimal digits only, capped so that a long run cannot overflow.
static const char *read_digits(const char *p, int64_t *out) {
  int64_t v = 0;
  const char *start = p;
  while (*p >= '0' && *p <= '9') {
    // Growth stops once the value reaches a million, so the largest result is 9999999, still far
    // outside the size range. The remaining digits are passed over, so the caller sees what
    // follows the number.
    if (v < 1000000) v = v * 10 + (*p - '0');
    p++;
  }
  *out = v;
  // Null means there was no digit at all, which tells "x1080" from a width of 0.
  return p == start ? nullptr : p;
}

static bool size_in_range(int64_t w, int64_t h) { return w >= 320 && w <= 16384 && h >= 180 && h <= 16384; }

// Expects normalised text, so "1920 X 1080" arrives as "1920x1080"; '*' also serves as the
// separator. The outputs are written only when both numbers are in range and nothing follows the
// height, so "1920x1080p" is refused.
bool config_parse_size_text(const char *norm, int32_t *w, int32_t *h) {
  int64_t a, b;
  const char *p = read_digits(norm, &a);
  if (!p || (*p != 'x' && *p != '*')) return false;
  p = read_digits(p + 1, &b);
  if (!p || *p || !size_in_range(a, b)) return false;
  *w = (int32_t)a;
  *h = (int32_t)b;
  return true;
}

// Takes "auto", a plain number or a ratio: "16:9" gives about 1.778 and "21/9" about 2.333. The
// output is untouched on failure.
bool config_parse_aspect_text(const char *norm, float *out) {
  if (strcmp(norm, "auto") == 0) {
    *out = 0;
    return true;
  }
  char *end;
  double a = strtod(norm, &end);
  if (end == norm) return false;
  double v = a;
  if (*end == ':' || *end == '/') {
    const char *q = end + 1;
    double b = strtod(q, &end);
    // Written as !(b > 0) so that a NaN is refused along with zero and negative numbers, before
    // the division.
    if (end == q || !(a > 0) || !(b > 0)) return false;
    v = a / b;
  }
  // After a ratio, end has moved past the second number, so this one test catches a tail in both
  // forms. The range applies to the quotient: "32:3" is about 10.67 and is refused.
  if (*end || !std::isfinite(v) || !(v >= 0.5 && v <= 10)) return false;
  *out = (float)v;
  return true;
}

// Out-of-range factors are brought to the nearest bound, where the other number kinds refuse them:
// "50" becomes 10 and "0.1" becomes 0.5. One 'x' and then one ',' may follow the number, as in
// "1.5x,".
bool config_parse_factor_text(const char *norm, float lo, float *out) {
  char *end;
  double v = strtod(norm, &end);
  // Infinity is refused here, as the clamp below would otherwise turn it into 10.
  if (end == norm || !std::isfinite(v)) return false;
  if (*end == 'x') end++;
  if (*end == ',') end++;
  if (*end) return false;
  if (v < 0.5) v = 0.5;
  if (v > 10) v = 10;
  // Applied last, so the row's own minimum has the final word: with HubHP's minimum of 1, "0.7" is
  // stored as 1.
  if (v < lo) v = lo;
  *out = (float)v;
  return true;
}

// ---- The kinds ----

bool config_parse(const setting_def *row, const char *text, Config *record) {
  if (!row || !text || !record) return false;
  char norm[256];
  // Any kind whose case below reads norm must come no later than KIND_ASPECT in the enum, or it
  // would read an unset buffer. Text and key rows work from the raw text, since normalising would
  // strip a path's spaces and capitals.
  if (row->kind <= KIND_ASPECT) config_normalize(text, norm, 255);
  switch (row->kind) {
    case KIND_ONOFF: {
      // The "on" words stand first, so a match there is index 0 and is stored as 1.
      int v = config_match_name("1|on|true|yes,0|off|false|no", norm);
      if (v < 0) return false;
      *i32_at(row, record, row->field) = v == 0 ? 1 : 0;
      return true;
    }
    case KIND_INT: {
      double v;
      // The range is tested before the conversion, so the cast cannot overflow. A fraction is
      // accepted and cut off: "59.94" for FPS is stored as 59.
      if (!whole_number(norm, &v) || !(v >= row->min && v <= row->max)) return false;
      *i32_at(row, record, row->field) = (int32_t)v;
      return true;
    }
    case KIND_NUMBER: {
      double v;
      // The bounds are floats (0.9 is 0.89999998), so the value is compared as the float it is stored as.
      if (!whole_number(norm, &v) || !((float)v >= row->min && (float)v <= row->max)) return false;
      *f32_at(row, record) = (float)v;
      return true;
    }
    case KIND_FACTOR:
      return config_parse_factor_text(norm, row->min, f32_at(row, record));
    case KIND_CHOICE: {
      int c = config_match_name(row->choices, norm);
      if (c < 0) return false;
      *i32_at(row, record, row->field) = config_choice_value(row, c);
      return true;
    }
    case KIND_SIZE: {
      int32_t w, h;
      // The row's word, "desktop" or "auto", is tried first and stored as 0 by 0, the one pair
      // outside the size range that config_valid accepts.
      if (config_match_name(row->choices, norm) >= 0) {
        w = h = 0;
      } else if (!config_parse_size_text(norm, &w, &h)) {
        return false;
      }
      *i32_at(row, record, row->field) = w;
      *i32_at(row, record, row->second) = h;
      return true;
    }
    case KIND_ASPECT:
      return config_parse_aspect_text(norm, f32_at(row, record));
    case KIND_TEXT: {
      char *dst = text_at(row, record);
      // A text is not refused here: one that is too long is cut to the field, and forbidden
      // characters are left for config_valid to find. The blank trim must follow the copy, because
      // it compares the two lengths.
      config_copy_text(dst, row->second, text);
      config_trim_cut(dst, text);
      return true;
    }
    case KIND_KEYS:
      return config_parse_keys(text, i32_at(row, record, row->field));
  }
  return false;
}

// Gives the spelling that fill_entries writes to the file, so each form must be one config_parse
// can read back. The buffer is emptied first and stays an empty string when the row or record is
// null.
void config_format(const setting_def *row, const Config *record, char *buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = 0;
  if (!row || !record) return;
  switch (row->kind) {
    case KIND_ONOFF:
      snprintf(buffer, capacity, "%s", *i32_at(row, record, row->field) == 1 ? "On" : "Off");
      return;
    case KIND_INT:
      snprintf(buffer, capacity, "%d", *i32_at(row, record, row->field));
      return;
    case KIND_NUMBER:
    case KIND_FACTOR:
      // Six significant digits hide the rounding of a float: 0.8f is really about 0.80000001 and
      // still comes out as "0.8".
      snprintf(buffer, capacity, "%g", (double)*f32_at(row, record));
      return;
    case KIND_CHOICE: {
      int32_t v = *i32_at(row, record, row->field);
      // A stored value that matches no choice is shown under the first choice's name. A save does
      // not get that far, because config_validate has refused such a record before the entries are
      // filled.
      int n = config_choice_count(row), pick = 0;
      for (int i = 0; i < n; i++)
        if (config_choice_value(row, i) == v) {
          pick = i;
          break;
        }
      config_choice_name(row, pick, buffer, capacity);
      return;
    }
    case KIND_SIZE: {
      int32_t w = *i32_at(row, record, row->field), h = *i32_at(row, record, row->second);
      if (w == 0)
        config_choice_name(row, 0, buffer, capacity);
      else
        snprintf(buffer, capacity, "%dx%d", w, h);
      return;
    }
    case KIND_ASPECT: {
      float v = *f32_at(row, record);
      if (v == 0)
        snprintf(buffer, capacity, "Auto");
      else
        snprintf(buffer, capacity, "%g", (double)v);
      return;
    }
    case KIND_TEXT: {
      const char *t = text_at(row, record);
      // The length is bounded by the field's size, so a field without a terminator is not read
      // past its end.
      size_t len = strnlen(t, row->second);
      if (len >= capacity) len = capacity - 1;
      memcpy(buffer, t, len);
      buffer[len] = 0;
      return;
    }
    case KIND_KEYS:
      config_format_keys(i32_at(row, record, row->field), buffer, capacity);
      return;
  }
}

// Judges the stored value and changes nothing, so a factor of 12 set directly in a record is
// refused here although the same number read from text would be clamped to 10.
bool config_valid(const setting_def *row, const Config *record) {
  if (!row || !record) return false;
  switch (row->kind) {
    case KIND_ONOFF: {
      int32_t v = *i32_at(row, record, row->field);
      return v == 0 || v == 1;
    }
    case KIND_INT: {
      int32_t v = *i32_at(row, record, row->field);
      // The integer is compared as a float because the bounds are floats. The table's integer
      // bounds go no higher than 65535, which a float holds exactly.
      return row->min <= (float)v && (float)v <= row->max;
    }
    case KIND_NUMBER:
    case KIND_FACTOR: {
      float v = *f32_at(row, record);
      return std::isfinite(v) && v >= row->min && v <= row->max;
    }
    case KIND_CHOICE: {
      int32_t v = *i32_at(row, record, row->field);
      int n = config_choice_count(row);
      for (int i = 0; i < n; i++)
        if (config_choice_value(row, i) == v) return true;
      return false;
    }
    case KIND_SIZE: {
      int32_t w = *i32_at(row, record, row->field), h = *i32_at(row, record, row->second);
      // Both numbers must be zero or both in range; 0 by 1080 is invalid.
      return (w == 0 && h == 0) || size_in_range(w, h);
    }
    case KIND_ASPECT: {
      float v = *f32_at(row, record);
      return std::isfinite(v) && (v == 0 || (v >= row->min && v <= row->max));
    }
    case KIND_TEXT: {
      const char *t = text_at(row, record);
      size_t len = strnlen(t, row->second);
      // A length equal to the field's size means no terminator was found. A line break would split
      // the entry in two when saved, and ';' or '#' would turn the rest of the value into a
      // comment.
      return len < row->second && !memchr(t, '\r', len) && !memchr(t, '\n', len) && !memchr(t, ';', len) &&
             !memchr(t, '#', len);
    }
    case KIND_KEYS:
      return config_keys_valid(i32_at(row, record, row->field));
  }
  return false;
}

// Compares stored values and ignores spelling. The save relies on this to keep a line such as "FOV
// = 1.0" when the value is still 1, and config_restart_required uses it against the startup
// record.
bool config_equal(const setting_def *row, const Config *a, const Config *b) {
  if (!row || !a || !b) return false;
  switch (row->kind) {
    case KIND_ONOFF:
    case KIND_INT:
    case KIND_CHOICE:
      return *i32_at(row, a, row->field) == *i32_at(row, b, row->field);
    case KIND_NUMBER:
    case KIND_FACTOR:
    case KIND_ASPECT:
      return *f32_at(row, a) == *f32_at(row, b);
    case KIND_SIZE:
      return *i32_at(row, a, row->field) == *i32_at(row, b, row->field) &&
             *i32_at(row, a, row->second) == *i32_at(row, b, row->second);
    case KIND_TEXT:
      // Stops at the terminator, so bytes left over from an earlier, longer text do not make two
      // fields differ.
      return strncmp(text_at(row, a), text_at(row, b), row->second) == 0;
    case KIND_KEYS:
      // Eight bytes are the two key slots of one action. Their order counts: {40, 88} and {88, 40}
      // are unequal.
      return memcmp(i32_at(row, a, row->field), i32_at(row, b, row->field), 8) == 0;
  }
  return false;
}

// ---- Texts ----

void config_trim_cut(char *cut, const char *whole) {
  // Expects cut to be a copy of the start of whole, so whole[n] is the first character left out.
  // If that is the terminator nothing was cut, and the text keeps its trailing blanks.
  size_t n = strlen(cut);
  if (!whole[n]) return;
  while (n > 0 && (cut[n - 1] == ' ' || (cut[n - 1] >= '\t' && cut[n - 1] <= '\r'))) cut[--n] = 0;
}

void config_copy_text(char *dst, size_t capacity, const char *src) {
  if (capacity == 0) return;
  // One byte is held back for the terminator, so src[len] is either the end of the text or the
  // first byte that does not fit.
  size_t len = strnlen(src, capacity - 1);
  // A cut never splits a multi-byte character: drop the lead byte and continuation bytes of a
  // character that does not fit whole.
  if (src[len]) {
    size_t keep = len;
    while (keep > 0 && ((unsigned char)src[keep] & 0xC0) == 0x80) keep--;
    // With a capacity of 5, "ab中文" is first cut at 4 bytes, inside "中". Stepping back over its
    // continuation bytes stops at its lead byte, index 2, and "ab" is kept. If the first byte left
    // out starts a character, nothing more is dropped.
    len = keep;
  }
  memcpy(dst, src, len);
  dst[len] = 0;
}
