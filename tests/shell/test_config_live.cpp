// The live values: what each getter answers after a publication, which words a later store changes,
// the FSR rule for the run, the setters' rounding, and whole copies of the locked texts and HP block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/config.h"

namespace {

// A fresh start: the record is stored as loaded (first store publishes everything) and made the
// start-up copy with `effective` published over it.
void start(const Config &saved, const Config &effective) {
  // The order counts: config_runtime_init lays the run's values over what was just stored. The
  // other way round, the store would publish the saved value of each changed field over the
  // override.
  config_store_loaded(&saved);
  config_runtime_init(&effective);
}

TEST(ConfigLive, GettersFollowTheRecord) {
  // Fields are moved off their defaults, FOV from 1 to 1.25 for example, so a getter that kept its
  // old answer or read a neighbouring field would show.
  Config c = config_defaults();
  c.FPS = 144;
  c.FOV = 1.25f;
  c.MouseSensitivity = 2.5f;
  c.MouseSensitivityY = 0.5f;
  c.MouseSmoothing = 0.3f;
  c.MouseInvertY = 1;
  c.MouseCapture = 1;
  c.MenuMouse = 0;
  c.DrawDistance = 3;
  c.VSync = 0;
  c.MenuConfirm = 2;
  c.FaceButtons = 1;
  c.KeyboardPrompts = 0;
  c.BackgroundInput = 0;
  c.ComboInputWindow = 1;
  c.FXAAMode = 1;
  c.SmoothGradients = 1;
  c.FixKerning = 0;
  c.BoldText = 1;
  c.AnisotropicFiltering = 8;
  c.HDR = 1;
  c.HDRFormat = 2;
  c.GammaCorrection = 2;
  c.ToneMapper = 0;
  c.UnclampedScene = 0;
  c.Analysis = 1;
  c.PeakBrightness = 800;
  c.Bloom = 40;
  c.Sharpness = 0.25f;
  c.Reactive = 0.5f;
  c.Port = 40000;
  c.Direct = 0;
  c.FriendHubNotices = 1;
  c.ShareDeviantCredit = 0;
  c.RichPresence = 0;
  c.Language = 3;
  c.Output = 1;
  c.ShowBattery = 2;
  c.ShowTemperature = 1;
  c.TitleBackExit = 0;
  strcpy(c.ChatKey, "T");
  strcpy(c.PauseKey, "");
  strcpy(c.Server, "hub.example");
  strcpy(c.Key, "secret");
  strcpy(c.Join, "10.0.0.1:39500");
  strcpy(c.Device, "Speakers");
  c.hp.players[2] = 1.26f;
  c.hp.HubHP = 2;
  start(c, c);

  struct number {
    const char *name;
    float got, want;
  };
  // Game brightness, exposure, highlight saturation and gain were not set above, so their rows
  // check the defaults; the gain is Volume over 100, and the default 100 gives 1.0.
  const number numbers[] = {
      {"fps", config_live_fps(), 144},          {"fov", config_live_fov(), 1.25f},
      {"sens", config_live_mouse_sensitivity(), 2.5f}, {"sens y", config_live_mouse_sensitivity_y(), 0.5f},
      {"smooth", config_live_mouse_smoothing(), 0.3f}, {"draw", config_live_draw_distance(), 3},
      {"peak", config_live_hdr_peak(), 800},   {"bloom", config_live_hdr_bloom(), 40},
      {"game", config_live_hdr_game(), 203},   {"exposure", config_live_hdr_exposure(), 0.65f},
      {"hsat", config_live_hdr_highlight_saturation(), 82}, {"sharp", config_live_fsr_sharpness(), 0.25f},
      {"reactive", config_live_fsr_reactive(), 0.5f}, {"village hp", config_live_hp_village(), 2},
      {"gain", config_audio_gain(), 1.0f},
  };
  for (const number &n : numbers) EXPECT_FLOAT_EQ(n.got, n.want) << n.name;
  struct flag {
    const char *name;
    int got, want;
  };
  // Some rows are derived: the chat key "T" becomes scancode 23, the empty pause key 0, and
  // bind(8, 1) is the second key of the Y binding, Mouse Middle or 4098. Backups answers the
  // number to keep, 10, not the on/off switch.
  const flag flags[] = {
      {"invert", config_live_mouse_invert_y(), 1}, {"capture", config_live_mouse_capture(), 1},
      {"menu mouse", config_live_menu_mouse(), 0}, {"vsync", config_live_vsync(), 0},
      {"confirm", config_live_menu_confirm(), 2},  {"face", config_live_face_buttons(), 1},
      {"kbm", config_live_kbm_prompts(), 0},       {"bg", config_live_background_input(), 0},
      {"combo", config_live_combo_window(), 1},    {"fxaa mode", config_live_fxaa_mode(), 1},
      {"smooth", config_live_smooth_gradients(), 1}, {"kerning", config_live_fix_kerning(), 0},
      {"bold", config_live_bold_text(), 1},        {"aniso", config_live_aniso(), 8},
      {"hdr", config_live_hdr(), 1},               {"format", config_live_hdr_format(), 2},
      {"gamma", config_live_hdr_gamma(), 2},       {"tonemap", config_live_hdr_tonemap(), 0},
      {"scene", config_live_hdr_scene(), 0},       {"analysis", config_live_hdr_analysis(), 1},
      {"port", config_live_ldn_port(), 40000},     {"direct", config_live_ldn_direct(), 0},
      {"hub notices", config_live_friend_hub_notices(), 1}, {"deviant", config_live_share_deviant(), 0},
      {"urgent", config_live_share_urgent(), 1},   {"discord", config_live_discord(), 0},
      {"hunter", config_live_discord_hunter(), 1}, {"language", config_language(), 3},
      {"output", config_audio_output(), 1},        {"battery", config_show_battery(), 2},
      {"temperature", config_show_temperature(), 1}, {"title back", config_title_back_exit(), 0},
      {"chord", config_menu_chord(), 1},           {"confirm exit", config_confirm_exit(), 1},
      {"show fps", config_show_fps(), 0},          {"chat key", config_live_chat_key(), 23},
      {"pause key", config_live_pause_key(), 0},   {"village", config_live_village_in_hub(), 1},
      {"hold send", config_live_quest_hold_send(), 1}, {"bonus", config_live_bonus_content(), 1},
      {"sync", config_live_sync_small_monsters(), 1}, {"lag", config_live_lag_compensation(), 1},
      {"requests", config_live_friend_requests(), 1}, {"online", config_live_friend_online_notices(), 0},
      {"backups", config_live_save_backups(), 10}, {"bind", config_live_bind(8, 1), 4098},
  };
  for (const flag &f : flags) EXPECT_EQ(f.got, f.want) << f.name;

  char server[256], key[4], join[256], device[256];
  config_live_ldn(server, sizeof server, key, sizeof key);
  EXPECT_STREQ(server, "hub.example");
  EXPECT_STREQ(key, "sec");  // cut to the buffer, always terminated
  // A null buffer of size 0 means the text is not wanted; later tests use this to fetch the server
  // without the key.
  config_live_ldn(nullptr, 0, nullptr, 0);
  config_live_ldn_join(join, sizeof join);
  EXPECT_STREQ(join, "10.0.0.1:39500");
  config_audio_device(device, sizeof device);
  EXPECT_STREQ(device, "Speakers");
  hp_settings hp;
  config_live_hp(&hp);
  EXPECT_EQ(memcmp(&hp, &c.hp, sizeof hp), 0);
}

TEST(ConfigLive, FsrAtStartUpHoldsForTheRun) {
  Config c = config_defaults();
  c.FSR = 1;
  c.MSAA = 4;
  c.FXAA = 1;
  start(c, c);
  // FSR at start-up overrules the other two: MSAA 4 is answered as 1 and FXAA as off, whatever the
  // record holds.
  EXPECT_EQ(config_live_fxaa(), 0);
  EXPECT_EQ(config_live_msaa(), 1);
  Config saved = c;
  // Two stores are needed, since a store publishes only fields that differ from the one before:
  // FXAA goes off first, so that turning it on is a real change the rule has to hold back.
  saved.FXAA = 0;
  config_store_loaded(&saved);
  saved.FXAA = 1;  // saving FXAA On changes nothing the renderer sees
  config_store_loaded(&saved);
  EXPECT_EQ(config_live_fxaa(), 0);
  Config off = config_defaults();
  off.FSR = 0;
  off.MSAA = 4;
  start(off, off);
  EXPECT_EQ(config_live_fxaa(), 1);
  EXPECT_EQ(config_live_msaa(), 4);
}

TEST(ConfigLive, AStorePublishesOnlyWhatChanged) {
  Config file = config_defaults();
  Config effective = file;
  effective.FOV = 1.8f;  // an override for this run
  effective.HDR = 1;
  strcpy(effective.Server, "override");
  start(file, effective);
  EXPECT_FLOAT_EQ(config_live_fov(), 1.8f);

  // Built from the file's record and not from the effective one, whose overrides would otherwise
  // look like changes to be stored.
  Config next = file;
  next.FPS = 75;
  next.Volume = 50;
  // The store compares with the last stored record, not with the live values. FPS and Volume
  // differ and are published, Volume 50 as a gain of 0.5; FOV, HDR and Server are equal in both
  // records, so their overrides are left alone.
  config_store_loaded(&next);
  EXPECT_FLOAT_EQ(config_live_fps(), 75);
  EXPECT_FLOAT_EQ(config_live_fov(), 1.8f);  // not changed in the file: the override stays
  EXPECT_EQ(config_live_hdr(), 1);
  char server[256];
  config_live_ldn(server, sizeof server, nullptr, 0);
  EXPECT_STREQ(server, "override");
  EXPECT_FLOAT_EQ(config_audio_gain(), 0.5f);

  next.FOV = 1.1f;
  strcpy(next.Server, "mine");
  next.Keybinds[0][0] = 20;
  config_store_loaded(&next);
  EXPECT_FLOAT_EQ(config_live_fov(), 1.1f);
  config_live_ldn(server, sizeof server, nullptr, 0);
  EXPECT_STREQ(server, "mine");
  EXPECT_EQ(config_player_bind(0, 0), 20);
}

TEST(ConfigLive, Setters) {
  struct aniso {
    int in, out;
  };
  // Rounds down to 0, 1, 2, 4, 8 or 16, so 7 becomes 4 and 15 becomes 8; values outside are held
  // at the ends, -4 at 0 and 99 at 16.
  const aniso an[] = {{3, 2}, {0, 0}, {1, 1}, {2, 2}, {7, 4}, {8, 8}, {15, 8}, {16, 16}, {99, 16}, {-4, 0}};
  for (const aniso &a : an) {
    config_set_live_aniso(a.in);
    EXPECT_EQ(config_live_aniso(), a.out) << a.in;
  }
  struct fps {
    float in, out;
  };
  // Held between 30 and 240 without rounding, so 90.5 stays. NAN needs its own care: comparisons
  // with it are false, so a plain range check could let it through, and it must come out as 30.
  const fps fp[] = {{10, 30}, {30, 30}, {90.5f, 90.5f}, {240, 240}, {1000, 240}, {NAN, 30}};
  for (const fps &f : fp) {
    config_set_live_fps(f.in);
    EXPECT_FLOAT_EQ(config_live_fps(), f.out) << f.in;
  }
}

TEST(ConfigLive, BackupsAudioAndSecondDisplay) {
  Config c = config_defaults();
  c.Backups = 0;
  c.BackupsKept = 42;
  c.MuteInBackground = 1;
  c.Volume = 80;
  start(c, c);
  // One answer covers two settings: with Backups off it is 0 even though BackupsKept is 42, and
  // switching it on brings the 42 back.
  EXPECT_EQ(config_live_save_backups(), 0);
  c.Backups = 1;
  config_store_loaded(&c);
  EXPECT_EQ(config_live_save_backups(), 42);

  config_window_focus(true);
  EXPECT_FLOAT_EQ(config_audio_gain(), 0.8f);
  config_window_focus(false);
  EXPECT_FLOAT_EQ(config_audio_gain(), 0);
  // Focus is state of the program and not of the record, so it is put back here and not left for
  // the tests that follow.
  config_window_focus(true);

  EXPECT_FALSE(config_second_display_take_request());
  config_second_display_request();
  // Taking a request also clears it, so one request gives one true answer and the second take
  // finds nothing.
  EXPECT_TRUE(config_second_display_take_request());
  EXPECT_FALSE(config_second_display_take_request());
  config_set_second_display_available(true);
  EXPECT_TRUE(config_second_display_available());
  config_set_second_display_available(false);
  EXPECT_FALSE(config_second_display_available());
}

TEST(ConfigLive, ChatAndPauseKeysBySdlName) {
  Config c = config_defaults();
  start(c, c);
  EXPECT_EQ(config_live_chat_key(), 56);   // "/"
  EXPECT_EQ(config_live_pause_key(), 72);  // "Pause"
  strcpy(c.ChatKey, "Semicolon");          // the program's own names are not SDL's
  strcpy(c.PauseKey, "F5");
  config_store_loaded(&c);
  EXPECT_EQ(config_live_chat_key(), 0);
  EXPECT_EQ(config_live_pause_key(), 62);
}

TEST(ConfigLive, FrameRateFromTheEnvironmentAtStartUp) {
  struct rate {
    const char *env;
    float fps;
  };
  // The variable is held to the same 30 to 240 as the setter. Text that is no number ends at 30,
  // while an empty value counts as not set and leaves the record's 60.
  const rate cases[] = {{"500", 240}, {"72.5", 72.5f}, {"10", 30}, {"", 60}, {"junk", 30}};
  for (const rate &r : cases) {
    Config c = config_defaults();
    setenv("VORN_FRAMERATE", r.env, 1);
    start(c, c);
    // Unset before the check: the value is taken at start-up, so the getter must not need the
    // variable any more, and no case leaks into the next.
    unsetenv("VORN_FRAMERATE");
    EXPECT_FLOAT_EQ(config_live_fps(), r.fps) << r.env;
  }
}

}  // namespace
