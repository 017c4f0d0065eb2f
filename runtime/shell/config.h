// The settings: the flat record `Config`, the table `g_settings` that describes every setting once, the
// key names of bindings, the settings file (load, save, validation), the values derived at start and the
// live copies other threads read while the game runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- The record ----

enum { HP_QUEST_MAX = 256, CONFIG_BINDINGS = 23 };

struct hp_quest {
  uint32_t id;
  float factor[4];  // for 1 to 4 hunters
};

// Published and copied as one unit, so it stays contiguous.
struct hp_settings {
  float players[4];  // 1Player .. 4Players
  float HubHP;
  uint32_t count;  // quest overrides in use
  hp_quest quests[HP_QUEST_MAX];
};

// One field per setting, in the order the settings table was designed in. A size is {width, height}, a
// keys setting {first code, second code}. No pointers: copies are memcpy, comparisons are per field.
struct Config {
  int32_t Mode;
  int32_t Resolution[2];
  int32_t RenderResolution[2];
  int32_t FPS;
  int32_t VSync;
  int32_t MSAA;
  int32_t FXAA;
  int32_t FaceButtons;
  int32_t Port;
  char Join[256];
  int32_t SyncSmallMonsters;
  int32_t LagCompensation;
  int32_t BonusContent;
  int32_t VillageQuestsInHub;
  int32_t HoldASend;
  int32_t ShareUrgentCredit;
  int32_t ShareDeviantCredit;
  hp_settings hp;
  float MouseSensitivity;
  float MouseSensitivityY;
  int32_t MouseInvertY;
  float MouseSmoothing;
  int32_t MouseCapture;
  int32_t MenuMouse;
  float AspectRatio;
  float FOV;
  int32_t UIAnchor;
  int32_t BackgroundInput;
  int32_t Volume;
  int32_t ButtonIcons;
  int32_t Language;
  int32_t MenuScale;
  int32_t MenuConfirm;
  int32_t ConfirmExit;
  int32_t FSR;
  int32_t FSRQuality;
  float Sharpness;
  int32_t ObjectMotion;
  float Reactive;
  int32_t AnimSurf;
  int32_t Updates;
  int32_t ShaderPrewarm;
  int32_t LoadingIndicator;
  float DrawDistance;
  int32_t MuteInBackground;
  int32_t Output;
  char Device[256];
  int32_t ComboInputWindow;
  char Server[256];
  char Key[64];
  int32_t Direct;
  int32_t FriendRequests;
  int32_t FriendOnlineNotices;
  int32_t FriendHubNotices;
  char ChatKey[32];
  char PauseKey[32];
  int32_t FXAAMode;
  int32_t AnisotropicFiltering;
  int32_t SmoothGradients;
  int32_t FixKerning;
  int32_t BoldText;
  int32_t HDR;
  float PeakBrightness;
  float GameBrightness;
  float UIBrightness;
  int32_t ToneMapper;
  int32_t GammaCorrection;
  float Exposure;
  float Highlights;
  float Shadows;
  float Contrast;
  float Saturation;
  float HighlightSaturation;
  float Flare;
  float Bloom;
  int32_t UnclampedScene;
  int32_t HDRFormat;
  int32_t Analysis;
  int32_t Keybinds[CONFIG_BINDINGS][2];  // binding index i addresses pair i
  int32_t Theme;
  int32_t RichPresence;
  int32_t ShowHunter;
  int32_t ShowFPS;
  int32_t MenuChord;
  int32_t TitleBackExit;
  int32_t KeyboardPrompts;
  int32_t ShowBattery;
  int32_t ShowTemperature;
  char SaveLocation[256];
  int32_t Backups;
  int32_t BackupsKept;
  char BackupLocation[256];
  char SaveFolder[256];
  char GameFolder[256];
  char RyuServers[256];
  char RyuHost[128];
  char RyuPassphrase[40];
  char RoomServer[128];
  char RoomPassword[64];
  char RoomName[32];
  int32_t RoomHost;
  int32_t RyuServe;
  int32_t RyuServePort;
  int32_t RoomServe;
  int32_t RoomServePort;
  int32_t SecondDisplay;
  char Panels[256];
  int32_t Background;
  char Wallpaper[64];
};
static_assert(std::is_trivially_copyable_v<Config>);
static_assert(std::is_standard_layout_v<Config>);

// Effective settings: the file's values, then environment overrides and derived values.
extern Config g_config;

Config config_defaults();  // the built-in defaults
Config config_editable();  // the saved copy, which the settings panel edits

// ---- The table ----

enum {
  KIND_ONOFF = 0,
  KIND_INT = 1,
  KIND_NUMBER = 2,
  KIND_FACTOR = 3,
  KIND_CHOICE = 4,
  KIND_SIZE = 5,
  KIND_ASPECT = 6,
  KIND_TEXT = 7,
  KIND_KEYS = 8,
};

struct setting_def {
  const char *section;  // without brackets
  const char *key;      // written name first, then names also accepted, "|" between them
  uint32_t kind;
  uint32_t field;   // byte offset in Config (a size's width)
  uint32_t second;  // a size's height offset, a text's capacity, else 0
  float min, max;
  const char *choices;    // choices ("," between, "|" between names), a size's special word, or null
  const int32_t *values;  // stored value per choice, or null for the choice's index
  uint32_t restart;
  const char *error;
};

extern const setting_def g_settings[];
extern const int g_nsettings;  // 135

const setting_def *config_setting(const char *name);
bool config_parse(const setting_def *row, const char *text, Config *record);
void config_format(const setting_def *row, const Config *record, char *buffer, size_t capacity);
bool config_valid(const setting_def *row, const Config *record);
bool config_equal(const setting_def *row, const Config *a, const Config *b);
bool config_restart_key(const char *name);
bool config_range(const char *name, float *min, float *max);

// Normalised form of a value or name: at most `limit` characters, white space, "-" and "_" dropped,
// ASCII letters in lower case, other bytes kept.
void config_normalize(const char *text, char *out, size_t limit);
// Index of the first piece of `list` (pieces cut at "|" and ","; a piece ending in "*" matches by
// prefix) that matches `text`; the result is the count of "," before it, or -1.
int config_match_name(const char *list, const char *text);
// Number of choices of a choice row, and the first name of choice i (copied into out).
int config_choice_count(const setting_def *row);
void config_choice_name(const setting_def *row, int choice, char *out, size_t capacity);
int32_t config_choice_value(const setting_def *row, int choice);

// Texts of the quest override list (the row texts are in the table).
extern const char CONFIG_QUEST_ID_ERROR[];
extern const char CONFIG_QUEST_DUP_ERROR[];
extern const char CONFIG_QUEST_FACTOR_ERROR[];
extern const char CONFIG_QUEST_COUNT_ERROR[];

// ---- Key names and bindings ----

enum {
  KEY_MOUSE_LEFT = 4097,
  KEY_MOUSE_MIDDLE = 4098,
  KEY_MOUSE_RIGHT = 4099,
  KEY_MOUSE_4 = 4100,
  KEY_MOUSE_5 = 4101,
  KEY_WHEEL_UP = 4112,
  KEY_WHEEL_DOWN = 4113,
};

// The program's own keys, which no binding may use.
struct key_reserved_def {
  int32_t code;
  const char *label;
};
extern const key_reserved_def key_reserved[];
extern const int key_reserved_count;
const char *config_key_reserved(int32_t code);  // the key's use, or null when it is free

const char *config_key_name(int32_t code);
int32_t config_key_code(const char *name);
bool config_parse_keys(const char *text, int32_t pair[2]);
void config_format_keys(const int32_t pair[2], char *buffer, size_t capacity);
bool config_keys_valid(const int32_t pair[2]);

const setting_def *config_bind_setting(int index);
void config_mod_bind(int index, const int32_t *pair);  // null clears the override
int32_t config_live_bind(int index, int slot);
bool config_mod_bound(int index);
int32_t config_player_bind(int index, int slot);

// ---- The settings file ----

enum { CONFIG_PATH_MAX = 1100 };

// The settings file's path: VORN_CONFIG when set and not empty, else "vornrecomp.ini". False when it
// does not fit (the buffer then holds the empty text).
bool config_path(char *buffer, size_t capacity);
void config_load();
bool config_help(const char *key, char *buffer, size_t capacity);
extern const char DEFAULT_INI[];

bool config_validate(const Config *record, char *buffer, size_t capacity);
bool config_save(const Config *record, char *buffer, size_t capacity);
bool config_restart_required(const Config *record);

// Every writer of the settings file (this module's save, the action profile's save) holds this lock
// for its whole read-modify-rename, so that neither overwrites the other's change.
void config_file_lock();
void config_file_unlock();

// ---- Derived render values (set once by the load; zero until then, which readers take as "not set") ----

extern float g_render_aspect;
extern uint32_t g_render_host[2];
extern float g_rscale[2];
extern float g_fov_scale;
extern float g_ui_anchor_aspect;
extern uint32_t g_fsr_output[2];
extern float g_fsr_lod_bias;
// Read by the generated code, so their names and layout are fixed.
extern "C" {
extern uint32_t g_gpu_pool_size;
extern uint32_t g_render_size[2];
extern uint32_t g_ui_size[2];
}

struct config_derived {
  float render_aspect;
  uint32_t render_host[2];
  uint32_t render_size[2];
  float rscale[2];
  uint32_t gpu_pool_size;
  float fov_scale;
  float ui_anchor_aspect;
  uint32_t ui_size[2];
  uint32_t fsr_output[2];
  float fsr_lod_bias;
};

// The environment the derivation reads: VORN_FSR_LODBIAS (null when unset) and VORN_NO_RSCALE.
struct config_derive_env {
  const char *fsr_lod_bias;
  bool no_rscale;
};

// The derived values of an effective record on a desktop of the given size. Also applies the
// derivation's changes to the record (MSAA and FXAA off under FSR, RenderResolution = the 3D picture)
// and logs what it changed. No global is read or written.
config_derived config_derive(Config *cfg, int desktop_w, int desktop_h, const config_derive_env &env);
void config_set_derived(const config_derived &d);  // stores the globals above

// Environment overrides of single settings for this run, in their fixed order. `get` is getenv in the
// load; tests pass their own.
void config_apply_env(Config *cfg, const char *(*get)(const char *name));
// Menu language (0 English, 1 Spanish, 2 Chinese, 3 Korean) from locale names in order of preference.
int config_guess_language(const char *const *candidates, int count);

// ---- Camera values for patched game code ----

extern "C" {
float camera_aspect(float aspect);
float camera_fovy(float fovy, float aspect);
float npc_fade_dist2(float fade_distance_squared);
}

// ---- Live values ----

void config_store_loaded(const Config *record);
void publish_live(const Config *record, bool all);
void config_runtime_init(const Config *record);

float config_live_fps();
void config_set_live_fps(float fps);
float config_live_fov();
float config_live_mouse_sensitivity();
float config_live_mouse_sensitivity_y();
float config_live_mouse_smoothing();
int config_live_mouse_invert_y();
int config_live_mouse_capture();
int config_live_menu_mouse();
float config_live_draw_distance();
int config_live_fxaa();
int config_live_msaa();
int config_live_vsync();
int config_live_menu_confirm();
int config_live_face_buttons();
int config_live_kbm_prompts();
int config_live_background_input();
int config_live_combo_window();
int config_live_chat_key();
int config_live_pause_key();
int config_live_fxaa_mode();
int config_live_smooth_gradients();
extern "C" int config_live_fix_kerning(void);
int config_live_bold_text();
int config_live_aniso();
void config_set_live_aniso(int n);
int config_live_hdr();
int config_live_hdr_format();
int config_live_hdr_gamma();
int config_live_hdr_tonemap();
int config_live_hdr_scene();
int config_live_hdr_analysis();
float config_live_hdr_peak();
float config_live_hdr_game();
float config_live_hdr_ui();
float config_live_hdr_exposure();
float config_live_hdr_highlights();
float config_live_hdr_shadows();
float config_live_hdr_contrast();
float config_live_hdr_saturation();
float config_live_hdr_highlight_saturation();
float config_live_hdr_flare();
float config_live_hdr_bloom();
float config_live_fsr_sharpness();
float config_live_fsr_reactive();
int config_live_village_in_hub();
int config_live_quest_hold_send();
int config_live_bonus_content();
int config_live_ldn_port();
int config_live_ldn_direct();
int config_live_sync_small_monsters();
int config_live_lag_compensation();
int config_live_friend_requests();
int config_live_friend_online_notices();
int config_live_friend_hub_notices();
int config_live_share_urgent();
int config_live_share_deviant();
void config_live_ldn(char *server, size_t server_capacity, char *key, size_t key_capacity);
void config_live_ldn_join(char *buffer, size_t capacity);
void config_live_hp(hp_settings *destination);
float config_live_hp_village();
int config_live_save_backups();
int config_live_discord();
int config_live_discord_hunter();
int config_language();
float config_audio_gain();
int config_audio_output();
void config_audio_device(char *buffer, size_t capacity);
void config_window_focus(bool focused);
int config_confirm_exit();
int config_menu_chord();
int config_title_back_exit();
int config_show_fps();
int config_show_battery();
int config_show_temperature();
bool config_second_display_available();
void config_set_second_display_available(bool flag);
void config_second_display_request();
bool config_second_display_take_request();
