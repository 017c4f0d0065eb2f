// The live values: copies of the settings that threads other than the settings panel's read while the
// game runs. Numbers and flags are atomic 32-bit words (floats as bit patterns) read without a lock; the
// multiplayer texts, the monster-HP block and the audio device name are copied whole under spin locks.
#include "shell/config.h"
#include "shell/config_internal.h"

#include <SDL.h>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/contract.h"

namespace {

// How a word is taken from its field.
enum word_kind { W_I32, W_F32, W_I2F };

// clang-format off
#define LIVE_WORDS(X)                                                                                   \
  X(FPS, FPS, W_I2F, 0) X(FOV, FOV, W_F32, 0) X(MSENS, MouseSensitivity, W_F32, 0)                      \
  X(MSENS_Y, MouseSensitivityY, W_F32, 0) X(MSMOOTH, MouseSmoothing, W_F32, 0)                          \
  X(MINVERT, MouseInvertY, W_I32, 0) X(MCAPTURE, MouseCapture, W_I32, 0) X(MENU_MOUSE, MenuMouse, W_I32, 0) \
  X(DRAW_DIST, DrawDistance, W_F32, 0) X(FXAA, FXAA, W_I32, 0) X(MSAA, MSAA, W_I32, 0)                   \
  X(VSYNC, VSync, W_I32, 0) X(MENU_CONFIRM, MenuConfirm, W_I32, 0) X(FACE, FaceButtons, W_I32, 0)        \
  X(KBM, KeyboardPrompts, W_I32, 0) X(BG_INPUT, BackgroundInput, W_I32, 0)                              \
  X(COMBO, ComboInputWindow, W_I32, 0) X(FXAA_MODE, FXAAMode, W_I32, 0)                                 \
  X(SMOOTH, SmoothGradients, W_I32, 0) X(KERNING, FixKerning, W_I32, 0) X(BOLD, BoldText, W_I32, 0)      \
  X(ANISO, AnisotropicFiltering, W_I32, 0) X(HDR, HDR, W_I32, 0) X(HDR_FORMAT, HDRFormat, W_I32, 0)      \
  X(HDR_GAMMA, GammaCorrection, W_I32, 0) X(HDR_TONEMAP, ToneMapper, W_I32, 0)                          \
  X(HDR_SCENE, UnclampedScene, W_I32, 0) X(HDR_ANALYSIS, Analysis, W_I32, 0)                            \
  X(HDR_PEAK, PeakBrightness, W_F32, 0) X(HDR_GAME, GameBrightness, W_F32, 0)                           \
  X(HDR_UI, UIBrightness, W_F32, 0) X(HDR_EXPOSURE, Exposure, W_F32, 0)                                 \
  X(HDR_HIGHLIGHTS, Highlights, W_F32, 0) X(HDR_SHADOWS, Shadows, W_F32, 0)                             \
  X(HDR_CONTRAST, Contrast, W_F32, 0) X(HDR_SATURATION, Saturation, W_F32, 0)                           \
  X(HDR_HSAT, HighlightSaturation, W_F32, 0) X(HDR_FLARE, Flare, W_F32, 0) X(HDR_BLOOM, Bloom, W_F32, 0) \
  X(SHARPNESS, Sharpness, W_F32, 0) X(REACTIVE, Reactive, W_F32, 0)                                     \
  X(VILLAGE, VillageQuestsInHub, W_I32, 0) X(HOLD_SEND, HoldASend, W_I32, 0)                            \
  X(BONUS, BonusContent, W_I32, 0) X(PORT, Port, W_I32, 0) X(DIRECT, Direct, W_I32, 0)                   \
  X(SYNC_SMALL, SyncSmallMonsters, W_I32, 0) X(LAGCOMP, LagCompensation, W_I32, 0)                      \
  X(FRIEND_REQ, FriendRequests, W_I32, 0) X(FRIEND_ONLINE, FriendOnlineNotices, W_I32, 0)               \
  X(FRIEND_HUB, FriendHubNotices, W_I32, 0) X(SHARE_URGENT, ShareUrgentCredit, W_I32, 0)                \
  X(SHARE_DEVIANT, ShareDeviantCredit, W_I32, 0) X(DISCORD, RichPresence, W_I32, 0)                     \
  X(DISCORD_HUNTER, ShowHunter, W_I32, 0)                                                               \
  X(LANGUAGE, Language, W_I32, 1) X(VOLUME, Volume, W_I32, 1) X(MUTE_BG, MuteInBackground, W_I32, 1)     \
  X(OUTPUT, Output, W_I32, 1) X(CONFIRM_EXIT, ConfirmExit, W_I32, 1) X(SHOW_FPS, ShowFPS, W_I32, 1)      \
  X(MENU_CHORD, MenuChord, W_I32, 1) X(TITLE_BACK, TitleBackExit, W_I32, 1)                             \
  X(SHOW_BATTERY, ShowBattery, W_I32, 1) X(SHOW_TEMP, ShowTemperature, W_I32, 1)
// clang-format on

#define WORD_ENUM(name, field, kind, always) LW_##name,
// The same LIVE_WORDS list expands here and again in WORDS, so LW_x is the index of its own
// definition in both WORDS and words. A new row in the list keeps the two in step, and LW_COUNT,
// coming last, sizes the arrays.
enum live_word { LIVE_WORDS(WORD_ENUM) LW_COUNT };

// Holds an offset, not a pointer, so that one entry reads the same field from any Config:
// publish_live applies it both to the incoming record and to config_saved.
struct word_def {
  uint32_t offset;
  word_kind kind;
  bool always;  // published on every store, changed or not
};
#define WORD_DEF(name, field, kind, always) {(uint32_t)offsetof(Config, field), kind, always},
const word_def WORDS[LW_COUNT] = {LIVE_WORDS(WORD_DEF)};

// Zero until the first publish, so an early reader gets 0 or 0.0f. Each word stands alone: relaxed
// order means a reader may see one setting's new value beside another's old one.
std::atomic<uint32_t> words[LW_COUNT];
// Kept out of the table because they are worked out from their fields, not copied: two are key
// names turned into scancodes, the third merges two fields.
std::atomic<int32_t> chat_key, pause_key, save_backups;
// window_focused starts at 1 so that MuteInBackground does not silence the sound before
// config_window_focus is first called.
std::atomic<uint32_t> runtime_ready, runtime_fsr, window_focused{1}, second_available, second_request;

// Held only for one copy.
struct spin_lock {
  std::atomic_flag flag = ATOMIC_FLAG_INIT;
  // The inner loop only reads, so waiting threads do not fight over the cache line while the
  // holder works; test_and_set is tried again once the flag looks clear. Not recursive: a thread
  // that locks twice spins forever.
  void lock() {
    while (flag.test_and_set(std::memory_order_acquire))
      while (flag.test(std::memory_order_relaxed)) __builtin_ia32_pause();
  }
  // The release pairs with the acquire in lock, so the next holder sees the whole of the copy made
  // before it.
  void unlock() { flag.clear(std::memory_order_release); }
};

// mp_lock guards live_server, live_key and live_join; hp_lock guards live_hp; device_lock guards
// live_device. No function here holds two at once, so there is no lock order to keep.
spin_lock mp_lock, hp_lock, device_lock;
char live_server[256], live_key[64], live_join[256];
hp_settings live_hp;
char live_device[256];

// `off` must be the offset of a four-byte field. memcpy reads it without breaking the aliasing
// rules, and the compiler turns it into a plain load.
int32_t field_i32(const Config *r, uint32_t off) {
  int32_t v;
  memcpy(&v, (const char *)r + off, 4);
  return v;
}
float field_f32(const Config *r, uint32_t off) {
  float v;
  memcpy(&v, (const char *)r + off, 4);
  return v;
}
uint32_t float_bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}
float bits_float(uint32_t b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}

// Floats compare by value, so 0 and -0 count as equal and a NaN always counts as changed. A W_I2F
// field holds an integer in the record and is compared as one; it becomes a float only in
// store_word.
bool word_changed(const word_def &w, const Config *a, const Config *b) {
  if (w.kind == W_F32) return field_f32(a, w.offset) != field_f32(b, w.offset);
  return field_i32(a, w.offset) != field_i32(b, w.offset);
}

// Puts any kind into 32 bits. An FPS of 60 is W_I2F: it becomes 60.0f and is stored as the bits
// 0x42700000, which wf turns back into 60.0f.
void store_word(int i, const Config *r) {
  const word_def &w = WORDS[i];
  uint32_t v;
  if (w.kind == W_F32)
    v = float_bits(field_f32(r, w.offset));
  else if (w.kind == W_I2F)
    v = float_bits((float)field_i32(r, w.offset));
  else
    v = (uint32_t)field_i32(r, w.offset);
  words[i].store(v, std::memory_order_relaxed);
}

// The getter must match the kind in LIVE_WORDS: wi for W_I32, wf for W_F32 and W_I2F. Nothing
// checks this, and wi on a float word would return its bit pattern as a number.
int wi(live_word w) { return (int)words[w].load(std::memory_order_relaxed); }
float wf(live_word w) { return bits_float(words[w].load(std::memory_order_relaxed)); }

// 0 is SDL's unknown scancode, so an empty name and one SDL does not know both come out as no key.
int32_t key_code_of(const char *name) { return name[0] ? (int32_t)SDL_GetScancodeFromName(name) : 0; }

// Skipping a null or zero-sized destination lets a caller of config_live_ldn ask for only one of
// the two texts.
void copy_out(char *dst, size_t capacity, const char *src) {
  if (!dst || capacity == 0) return;
  config_copy_text(dst, capacity, src);
}

// Stops at the terminator, so leftover bytes behind it do not count as a change; `n` bounds the
// read to the field.
bool text_changed(const char *a, const char *b, size_t n) { return strncmp(a, b, n) != 0; }

}  // namespace

// Without `all`, writes only what differs from config_saved, so it must run before config_saved is
// replaced. This lets a live override outlast a save of other settings: with FPS saved as 60 and
// the live word set to 120, storing a record that still says 60 leaves 120, while one that says 90
// publishes 90.
void publish_live(const Config *r, bool all) {
  const Config *old = &config_saved;
  for (int i = 0; i < LW_COUNT; i++)
    if (all || word_changed(WORDS[i], r, old)) store_word(i, r);

  // The name is looked up here, once per change, so that readers load a ready scancode and never
  // touch the text.
  if (all || text_changed(r->ChatKey, old->ChatKey, sizeof r->ChatKey))
    chat_key.store(key_code_of(r->ChatKey), std::memory_order_relaxed);
  if (all || text_changed(r->PauseKey, old->PauseKey, sizeof r->PauseKey))
    pause_key.store(key_code_of(r->PauseKey), std::memory_order_relaxed);
  // Folds switch and count into one word, so a reader cannot pair a new switch with an old count.
  // Backups on with BackupsKept 5 gives 5; switched off it gives 0. A change in either field can
  // alter the result, so both are compared.
  if (all || r->Backups != old->Backups || r->BackupsKept != old->BackupsKept)
    save_backups.store(r->Backups ? r->BackupsKept : 0, std::memory_order_relaxed);

  // Writes the player's words only: a plugin override set with config_mod_bind stays in force and
  // hides the new pair until it is cleared.
  for (int i = 0; i < CONFIG_BINDINGS; i++)
    if (all || r->Keybinds[i][0] != old->Keybinds[i][0] || r->Keybinds[i][1] != old->Keybinds[i][1])
      config_publish_bind(i, r->Keybinds[i]);

  // The comparisons run before the lock is taken, to keep the hold short. All changed texts then
  // go in under a single hold, so that a reader never gets a new server with an old key.
  bool server = all || text_changed(r->Server, old->Server, sizeof r->Server);
  bool key = all || text_changed(r->Key, old->Key, sizeof r->Key);
  bool join = all || text_changed(r->Join, old->Join, sizeof r->Join);
  if (server || key || join) {
    mp_lock.lock();
    if (server) config_copy_text(live_server, sizeof live_server, r->Server);
    if (key) config_copy_text(live_key, sizeof live_key, r->Key);
    if (join) config_copy_text(live_join, sizeof live_join, r->Join);
    mp_lock.unlock();
  }
  // A byte comparison covers the whole block without naming its fields; a difference that means
  // nothing, such as in padding, costs only a needless copy.
  if (all || memcmp(&r->hp, &old->hp, sizeof r->hp) != 0) {
    hp_lock.lock();
    live_hp = r->hp;
    hp_lock.unlock();
  }
}

// The order matters: publish_live compares against the old config_saved, so the record is saved
// only afterwards. On the first call there is nothing to compare with, and everything is
// published.
void config_store_loaded(const Config *record) {
  publish_live(record, !config_have_saved);
  config_saved = *record;
  config_have_saved = true;
  // Brings the rows marked `always` back to the record even where publish_live saw no difference
  // from the last saved values.
  for (int i = 0; i < LW_COUNT; i++)
    if (WORDS[i].always) store_word(i, record);
  // publish_live leaves the device name out, so this is the one place that sets it, on each store
  // and without comparing.
  device_lock.lock();
  config_copy_text(live_device, sizeof live_device, record->Device);
  device_lock.unlock();
}

// Expects config_store_loaded to have filled config_saved, which is copied as the start-up record.
// That copy comes before the release store, so a thread that sees config_runtime_ready return true
// also sees a complete config_startup.
void config_runtime_init(const Config *record) {
  config_startup = config_saved;
  runtime_ready.store(1, std::memory_order_release);
  // Written only here, so a later change of the FSR setting does not alter what config_live_fxaa
  // and config_live_msaa answer during this run.
  runtime_fsr.store(record->FSR ? 1 : 0, std::memory_order_relaxed);
  publish_live(record, true);
  // Must follow publish_live, which would overwrite it. atof gives 0 for text that is not a
  // number, and the setter raises that to 30; "144" gives 144 and "1000" gives 240.
  const char *fps = getenv("VORN_FRAMERATE");
  if (fps && *fps) config_set_live_fps((float)atof(fps));
}

bool config_runtime_ready() { return runtime_ready.load(std::memory_order_acquire) != 0; }

// ---- Getters and setters ----

float config_live_fps() { return wf(LW_FPS); }
// Changes the live word alone, not config_saved, so the override is not taken for a saved value.
// The next store that changes FPS replaces it.
void config_set_live_fps(float fps) {
  if (!(fps >= 30)) fps = 30;  // NaN too
  if (fps > 240) fps = 240;
  words[LW_FPS].store(float_bits(fps), std::memory_order_relaxed);
}
float config_live_fov() { return wf(LW_FOV); }
float config_live_mouse_sensitivity() { return wf(LW_MSENS); }
float config_live_mouse_sensitivity_y() { return wf(LW_MSENS_Y); }
float config_live_mouse_smoothing() { return wf(LW_MSMOOTH); }
int config_live_mouse_invert_y() { return wi(LW_MINVERT); }
int config_live_mouse_capture() { return wi(LW_MCAPTURE); }
int config_live_menu_mouse() { return wi(LW_MENU_MOUSE); }
float config_live_draw_distance() { return wf(LW_DRAW_DIST); }
// FSR does the anti-aliasing for the whole run when it was on at start-up.
int config_live_fxaa() { return runtime_fsr.load(std::memory_order_relaxed) ? 0 : wi(LW_FXAA); }
int config_live_msaa() { return runtime_fsr.load(std::memory_order_relaxed) ? 1 : wi(LW_MSAA); }
int config_live_vsync() { return wi(LW_VSYNC); }
int config_live_menu_confirm() { return wi(LW_MENU_CONFIRM); }
int config_live_face_buttons() { return wi(LW_FACE); }
int config_live_kbm_prompts() { return wi(LW_KBM); }
int config_live_background_input() { return wi(LW_BG_INPUT); }
int config_live_combo_window() { return wi(LW_COMBO); }
int config_live_chat_key() { return chat_key.load(std::memory_order_relaxed); }
int config_live_pause_key() { return pause_key.load(std::memory_order_relaxed); }
int config_live_fxaa_mode() { return wi(LW_FXAA_MODE); }
int config_live_smooth_gradients() { return wi(LW_SMOOTH); }
extern "C" int config_live_fix_kerning(void) { return wi(LW_KERNING); }
int config_live_bold_text() { return wi(LW_BOLD); }
int config_live_aniso() { return wi(LW_ANISO); }
// Rounds down to a power of two from 1 to 16, or to 0 below 1: 12 gives 8, 3 gives 2, 100 gives 16
// and -1 gives 0. Like the frame rate setter, it touches only the live word.
void config_set_live_aniso(int n) {
  int v = n >= 16 ? 16 : n >= 8 ? 8 : n >= 4 ? 4 : n >= 2 ? 2 : n >= 1 ? 1 : 0;
  words[LW_ANISO].store((uint32_t)v, std::memory_order_relaxed);
}
int config_live_hdr() { return wi(LW_HDR); }
int config_live_hdr_format() { return wi(LW_HDR_FORMAT); }
int config_live_hdr_gamma() { return wi(LW_HDR_GAMMA); }
int config_live_hdr_tonemap() { return wi(LW_HDR_TONEMAP); }
int config_live_hdr_scene() { return wi(LW_HDR_SCENE); }
int config_live_hdr_analysis() { return wi(LW_HDR_ANALYSIS); }
float config_live_hdr_peak() { return wf(LW_HDR_PEAK); }
float config_live_hdr_game() { return wf(LW_HDR_GAME); }
float config_live_hdr_ui() { return wf(LW_HDR_UI); }
float config_live_hdr_exposure() { return wf(LW_HDR_EXPOSURE); }
float config_live_hdr_highlights() { return wf(LW_HDR_HIGHLIGHTS); }
float config_live_hdr_shadows() { return wf(LW_HDR_SHADOWS); }
float config_live_hdr_contrast() { return wf(LW_HDR_CONTRAST); }
float config_live_hdr_saturation() { return wf(LW_HDR_SATURATION); }
float config_live_hdr_highlight_saturation() { return wf(LW_HDR_HSAT); }
float config_live_hdr_flare() { return wf(LW_HDR_FLARE); }
float config_live_hdr_bloom() { return wf(LW_HDR_BLOOM); }
float config_live_fsr_sharpness() { return wf(LW_SHARPNESS); }
float config_live_fsr_reactive() { return wf(LW_REACTIVE); }
int config_live_village_in_hub() { return wi(LW_VILLAGE); }
int config_live_quest_hold_send() { return wi(LW_HOLD_SEND); }
int config_live_bonus_content() { return wi(LW_BONUS); }
int config_live_ldn_port() { return wi(LW_PORT); }
int config_live_ldn_direct() { return wi(LW_DIRECT); }
int config_live_sync_small_monsters() { return wi(LW_SYNC_SMALL); }
int config_live_lag_compensation() { return wi(LW_LAGCOMP); }
int config_live_friend_requests() { return wi(LW_FRIEND_REQ); }
int config_live_friend_online_notices() { return wi(LW_FRIEND_ONLINE); }
int config_live_friend_hub_notices() { return wi(LW_FRIEND_HUB); }
int config_live_share_urgent() { return wi(LW_SHARE_URGENT); }
int config_live_share_deviant() { return wi(LW_SHARE_DEVIANT); }

// Both texts are copied under one hold, matching the single hold in publish_live, so server and
// key belong to the same state of the settings.
void config_live_ldn(char *server, size_t server_capacity, char *key, size_t key_capacity) {
  mp_lock.lock();
  copy_out(server, server_capacity, live_server);
  copy_out(key, key_capacity, live_key);
  mp_lock.unlock();
}

void config_live_ldn_join(char *buffer, size_t capacity) {
  mp_lock.lock();
  copy_out(buffer, capacity, live_join);
  mp_lock.unlock();
}

// Copies the whole block under the lock, so its fields come from one publish and are never a mix
// of two.
void config_live_hp(hp_settings *destination) {
  if (!destination) return;
  hp_lock.lock();
  *destination = live_hp;
  hp_lock.unlock();
}

// Reads the one field under the same lock, sparing the caller a copy of the block.
float config_live_hp_village() {
  hp_lock.lock();
  float v = live_hp.HubHP;
  hp_lock.unlock();
  return v;
}

int config_live_save_backups() { return save_backups.load(std::memory_order_relaxed); }
int config_live_discord() { return wi(LW_DISCORD); }
int config_live_discord_hunter() { return wi(LW_DISCORD_HUNTER); }
int config_language() { return wi(LW_LANGUAGE); }

// Volume is a percentage: 80 gives a gain of 0.8. Muting leaves the Volume word alone, so the old
// level returns as soon as the window has focus again.
float config_audio_gain() {
  if (wi(LW_MUTE_BG) && !window_focused.load(std::memory_order_relaxed)) return 0;
  return (float)wi(LW_VOLUME) / 100.0f;
}
int config_audio_output() { return wi(LW_OUTPUT); }
void config_audio_device(char *buffer, size_t capacity) {
  device_lock.lock();
  copy_out(buffer, capacity, live_device);
  device_lock.unlock();
}
void config_window_focus(bool focused) { window_focused.store(focused ? 1 : 0, std::memory_order_relaxed); }

int config_confirm_exit() { return wi(LW_CONFIRM_EXIT); }
int config_menu_chord() { return wi(LW_MENU_CHORD); }
int config_title_back_exit() { return wi(LW_TITLE_BACK); }
int config_show_fps() { return wi(LW_SHOW_FPS); }
int config_show_battery() { return wi(LW_SHOW_BATTERY); }
int config_show_temperature() { return wi(LW_SHOW_TEMP); }

bool config_second_display_available() { return second_available.load(std::memory_order_acquire) != 0; }
// The release pairs with the acquire in config_second_display_available: whatever the caller wrote
// before setting the flag is visible to a thread that sees it set.
void config_set_second_display_available(bool flag) {
  second_available.store(flag ? 1 : 0, std::memory_order_release);
}
void config_second_display_request() { second_request.store(1, std::memory_order_release); }
// Reads and clears in one step, so a request is handed to just one caller and one arriving
// meanwhile is not lost. It is a flag, not a count: three requests before a take come out as one.
bool config_second_display_take_request() { return second_request.exchange(0, std::memory_order_acq_rel) != 0; }
