// The settings panel's Display and Graphics & Audio tabs as row lists over working copies: each tab's rows
// with their values, enabled flags and restart marks as the working values, the running upscaler and
// the second monitor make them; the choice callbacks; the screen limits, wallpaper files and playback
// devices through their seams; and the real SDL lists on SDL's dummy video and audio drivers.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <cstring>

#include "shell/mainq.h"
#include "support/child.h"
#include "ui/settings_internal.h"
#include "ui/settings_rows.h"
#include "ui/settings_keys.h"
#include "ui/settings_text.h"

using namespace sp;

namespace {

// The real readers, before a test puts its own in their place.
void (*const real_screens)(int *, int *) = g_read_screens;
void (*const real_playback)(PlaybackList *) = g_read_playback;
uint64_t (*const real_ticks)() = g_panel_ticks;

int g_screen_w, g_screen_h, g_screen_reads;
void fake_screens(int *w, int *h) {
  *w = g_screen_w, *h = g_screen_h;
  g_screen_reads++;
}

PlaybackList g_devices;
void fake_playback(PlaybackList *out) { *out = g_devices; }

uint64_t g_now = 5000;
uint64_t fake_ticks() { return g_now; }

class DisplayTabs : public testing::Test {
 protected:
  Config running;
  void SetUp() override {
    running = g_config;
    state_reset_for_test();
    host_lists_reset_for_test();
    g_read_screens = fake_screens;
    g_read_playback = fake_playback;
    g_panel_ticks = fake_ticks;
    g_screen_w = 3840, g_screen_h = 2160, g_screen_reads = 0;
    g_devices = PlaybackList{};
    g_now = 5000;
    config_set_second_display_available(false);
    s.working = config_defaults();
    s.baseline = s.working;
    g_config.FSR = 0;
    mainq_drain();
  }
  void TearDown() override {
    mainq_drain();
    g_config = running;
    config_set_second_display_available(false);
    host_lists_reset_for_test();
    state_reset_for_test();
  }
};

Row row(int tab_number, const std::string &key) {
  std::vector<Row> rows = tab(tab_number);
  Row *r = find(rows, key);
  EXPECT_TRUE(r) << key;
  return r ? *r : Row{};
}

void step(int tab_number, const std::string &key, int dir) {
  Row r = row(tab_number, key);
  ASSERT_TRUE(r.adjust) << key;
  r.adjust(dir);
}

// Opens a choice row's list and picks item i, as the dropdown does.
void pick(int tab_number, const std::string &key, int i) {
  Row r = row(tab_number, key);
  ASSERT_TRUE(r.activate) << key;
  r.activate();
  ASSERT_TRUE(s.dropdown_open) << key;
  std::function<void(int)> set = s.on_choice;
  s.dropdown_open = false;
  set(i);
}

std::vector<std::string> options(int tab_number, const std::string &key) {
  Row r = row(tab_number, key);
  if (!r.activate) return {};
  r.activate();
  s.dropdown_open = false;
  return s.choice_texts;
}

// ---- Display ----

TEST_F(DisplayTabs, DisplayRows) {
  s.working.Mode = 0;
  s.working.AspectRatio = 0;
  s.working.UIAnchor = 1;
  expect_rows(tab(0), {
                          {"display.mode", "Windowed", true, true},
                          {"display.auto", "Desktop", true, true},
                          {"render.auto", "Auto", true, true},
                          {"aspect.auto", "Auto", true, true},
                          {"fov", "1.00", true, false},
                          {"anchor", "16:9", true, true},
                          {"dual.header", "", false, false},
                          {"dual", "No second monitor", false, false},
                      });
  EXPECT_EQ(g_screen_reads, 0);  // read only once the width rows show
  EXPECT_EQ(row(0, "dual").help, std::string(TEXT_DUAL_HELP) + " " + TEXT_DUAL_HELP_SCREEN);

  // "Custom" stores 1920 x 1080 (16:9 for the ratio) and the size rows follow.
  pick(0, "display.auto", 1);
  pick(0, "render.auto", 1);
  pick(0, "aspect.auto", 1);
  EXPECT_EQ(s.working.Resolution[0], 1920);
  EXPECT_EQ(s.working.Resolution[1], 1080);
  EXPECT_EQ(s.working.RenderResolution[0], 1920);
  EXPECT_EQ(s.working.RenderResolution[1], 1080);
  EXPECT_EQ(s.working.AspectRatio, 16.0f / 9.0f);
  std::vector<Row> rows = tab(0);
  EXPECT_EQ(keys_of(rows),
            (std::vector<std::string>{"display.mode", "display.auto", "display.width", "display.height", "render.auto",
                                      "render.width", "render.height", "aspect.auto", "aspect", "fov", "anchor",
                                      "dual.header", "dual"}));
  EXPECT_EQ(find(rows, "display.auto")->value, "Custom");
  EXPECT_EQ(find(rows, "display.width")->value, "1920");
  EXPECT_EQ(find(rows, "display.width")->label, "Width");
  EXPECT_TRUE(find(rows, "display.width")->restart);
  EXPECT_EQ(find(rows, "aspect")->value, "1.78");
  EXPECT_EQ(g_screen_reads, 1);

  // The width stops at the largest mode; the render size at 16384; both not under their floors.
  s.working.Resolution[0] = 3760;
  step(0, "display.width", 1);
  EXPECT_EQ(s.working.Resolution[0], 3840);
  step(0, "display.width", 1);
  EXPECT_EQ(s.working.Resolution[0], 3840);
  s.working.Resolution[1] = 2150;
  step(0, "display.height", 1);
  EXPECT_EQ(s.working.Resolution[1], 2160);
  s.working.Resolution[0] = 360;
  step(0, "display.width", -1);
  EXPECT_EQ(s.working.Resolution[0], 320);
  s.working.RenderResolution[0] = 16380;
  step(0, "render.width", 1);
  EXPECT_EQ(s.working.RenderResolution[0], 16384);
  EXPECT_EQ(g_screen_reads, 1);  // once per run

  // Back to automatic.
  pick(0, "display.auto", 0);
  step(0, "render.auto", 1);
  step(0, "aspect.auto", -1);
  EXPECT_EQ(s.working.Resolution[0], 0);
  EXPECT_EQ(s.working.Resolution[1], 0);
  EXPECT_EQ(s.working.RenderResolution[0], 0);
  EXPECT_EQ(s.working.AspectRatio, 0.0f);

  // The anchor: stored value - 1, wrapping both ways.
  step(0, "anchor", -1);
  EXPECT_EQ(s.working.UIAnchor, 4);
  EXPECT_EQ(row(0, "anchor").value, "Edges");
  step(0, "anchor", 1);
  EXPECT_EQ(s.working.UIAnchor, 1);
  step(0, "display.mode", -1);
  EXPECT_EQ(s.working.Mode, 2);
  for (int i = 0; i < 50; i++) step(0, "fov", 1);
  EXPECT_FLOAT_EQ(s.working.FOV, 2.0f);
}

TEST_F(DisplayTabs, ScreenLimits) {
  struct Case {
    int found_w, found_h, mw, mh;
  };
  const Case cases[] = {
      {3840, 2160, 3840, 2160}, {0, 0, 16384, 16384},      {1024, 768, 1024, 768},    {320, 180, 320, 180},
      {319, 1080, 16384, 16384}, {1920, 179, 16384, 16384}, {16384, 1080, 16384, 1080}, {1920, 16384, 1920, 16384},
      {20000, 20000, 16384, 16384},
  };
  for (const Case &c : cases) {
    int mw, mh;
    screen_limits(c.found_w, c.found_h, &mw, &mh);
    EXPECT_EQ(mw, c.mw) << c.found_w << "x" << c.found_h;
    EXPECT_EQ(mh, c.mh) << c.found_w << "x" << c.found_h;
  }
  // No displays at all: both rows go up to 16384.
  g_screen_w = g_screen_h = 0;
  s.working.Resolution[0] = 16380, s.working.Resolution[1] = 16380;
  step(0, "display.width", 1);
  step(0, "display.height", 1);
  EXPECT_EQ(s.working.Resolution[0], 16384);
  EXPECT_EQ(s.working.Resolution[1], 16384);
}

// A screen smaller than the custom size: "Custom" starts at the screen's size, so that the first step
// right does not lower the width.
TEST_F(DisplayTabs, CustomSizeOnASmallScreen) {
  g_screen_w = 1024, g_screen_h = 768;
  pick(0, "display.auto", 1);
  EXPECT_EQ(s.working.Resolution[0], 1024);
  EXPECT_EQ(s.working.Resolution[1], 768);
  step(0, "display.width", 1);
  EXPECT_EQ(s.working.Resolution[0], 1024);
  step(0, "display.width", -1);
  EXPECT_EQ(s.working.Resolution[0], 944);
}

TEST_F(DisplayTabs, BottomScreenRows) {
  config_set_second_display_available(true);
  std::vector<Row> rows = tab(0);
  EXPECT_EQ(keys_of(rows).back(), "dual");
  EXPECT_TRUE(rows.back().enabled);
  EXPECT_EQ(rows.back().value, "Off");

  s.working.SecondDisplay = 1;
  s.working.Background = 0;
  snprintf(s.working.Panels, sizeof s.working.Panels, "map@0,0");
  rows = tab(0);
  std::vector<std::string> keys = keys_of(rows);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"dual", "dual.panels", "dual.background", "dual.wallpaper"}));
  for (size_t i = keys.size() - 4; i < keys.size(); i++) EXPECT_FALSE(rows[i].restart) << keys[i];

  // A text of no preset: an eighth choice, which keeps the text.
  std::vector<std::string> panels = options(0, "dual.panels");
  ASSERT_EQ(panels.size(), 8u);
  EXPECT_EQ(panels[0], TEXT_PRESET_HANDHELD);
  EXPECT_EQ(panels[6], TEXT_PRESET_HANDHELD_DEFAULT);
  EXPECT_EQ(panels[7], "Custom (from vornrecomp.ini)");
  EXPECT_EQ(row(0, "dual.panels").value, "Custom (from vornrecomp.ini)");
  pick(0, "dual.panels", 7);
  EXPECT_STREQ(s.working.Panels, "map@0,0");
  step(0, "dual.panels", 1);
  EXPECT_STREQ(s.working.Panels, "itembar@0,0 map@0,1 arts3v@2,0");
  EXPECT_EQ(options(0, "dual.panels").size(), 7u);
  step(0, "dual.panels", -1);
  EXPECT_STREQ(s.working.Panels, "arts3v@0,0 dpad@2,0 target@2,2");
  pick(0, "dual.panels", 3);
  EXPECT_STREQ(s.working.Panels, "arts3h@0,0 map@0,1 itembar@2,1 target@2,2");
  EXPECT_EQ(row(0, "dual.panels").value, "Hunter Arts in a row, map, item bar, target");

  // Dark or Black: no wallpaper row.
  pick(0, "dual.background", 1);
  EXPECT_EQ(s.working.Background, 1);
  EXPECT_EQ(keys_of(tab(0)).back(), "dual.background");
  step(0, "dual.background", 1);
  EXPECT_EQ(row(0, "dual.background").value, "Black (OLED: off)");
  step(0, "dual.background", 1);
  EXPECT_EQ(keys_of(tab(0)).back(), "dual.wallpaper");

  s.working.SecondDisplay = 0;
  EXPECT_EQ(keys_of(tab(0)).back(), "dual");
}

TEST_F(DisplayTabs, Wallpapers) {
  temp_dir t;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  config_set_second_display_available(true);
  s.working.SecondDisplay = 1;
  s.working.Background = 0;
  s.working.Wallpaper[0] = 0;

  // No folder: the 30-second change alone.
  EXPECT_EQ(options(0, "dual.wallpaper"), std::vector<std::string>{"Change every 30 seconds"});
  EXPECT_EQ(row(0, "dual.wallpaper").help,
            "Your own pictures: put 24-bit BMP files in the wallpapers folder beside the game. They are scaled to "
            "cover the bottom screen.");

  ASSERT_EQ(mkdir("wallpapers", 0755), 0);
  std::string n63 = std::string(59, 'l') + ".bmp", n64 = std::string(60, 'm') + ".bmp";
  for (std::string name : {"b.bmp", "a.BMP", ".bmp", "readme.txt", "x.bmp", "c.bmp.txt"}) write_file("wallpapers/" + name, "");
  write_file("wallpapers/" + n63, "");
  write_file("wallpapers/" + n64, "");
  g_now += 1000;
  EXPECT_EQ(options(0, "dual.wallpaper"),
            (std::vector<std::string>{"Change every 30 seconds", "a", "b", std::string(59, 'l'), "x"}));

  // Picking stores the whole file name; a stored file that is gone stays listed and chosen.
  pick(0, "dual.wallpaper", 2);
  EXPECT_STREQ(s.working.Wallpaper, "b.bmp");
  EXPECT_EQ(row(0, "dual.wallpaper").value, "b");
  snprintf(s.working.Wallpaper, sizeof s.working.Wallpaper, "gone.bmp");
  EXPECT_EQ(options(0, "dual.wallpaper").back(), "gone");
  EXPECT_EQ(row(0, "dual.wallpaper").value, "gone");
  step(0, "dual.wallpaper", 1);
  EXPECT_STREQ(s.working.Wallpaper, "");  // past the end: the first value
  snprintf(s.working.Wallpaper, sizeof s.working.Wallpaper, "abc");
  EXPECT_EQ(row(0, "dual.wallpaper").value, "abc");  // 4 bytes or fewer show whole

  // A new file shows once a second has passed, not before.
  write_file("wallpapers/new.bmp", "");
  g_now += 999;
  EXPECT_EQ(options(0, "dual.wallpaper").size(), 6u);
  g_now += 1;
  std::vector<std::string> now = options(0, "dual.wallpaper");
  EXPECT_NE(std::find(now.begin(), now.end(), "new"), now.end());

  // A folder untouched for long is not read again; a file added to it changes its time and shows.
  timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "wallpapers", old, 0), 0);
  g_now += 1000;
  size_t before = options(0, "dual.wallpaper").size();
  g_now += 1000;
  EXPECT_EQ(options(0, "dual.wallpaper").size(), before);
  write_file("wallpapers/later.bmp", "");
  g_now += 1000;
  now = options(0, "dual.wallpaper");
  EXPECT_NE(std::find(now.begin(), now.end(), "later"), now.end());
  unlink("wallpapers/later.bmp");
  g_now += 1000;
  now = options(0, "dual.wallpaper");
  EXPECT_EQ(std::find(now.begin(), now.end(), "later"), now.end());
  ASSERT_EQ(chdir(cwd), 0);

  for (const char *name : {"a.bmp", "A.BMP", "x.Bmp", "abcd.bmp"}) EXPECT_TRUE(wallpaper_name(name)) << name;
  for (const char *name : {".bmp", "a.bm", "a.bmpx", "bmp"}) EXPECT_FALSE(wallpaper_name(name)) << name;
  EXPECT_TRUE(wallpaper_name(n63.c_str()));
  EXPECT_FALSE(wallpaper_name(n64.c_str()));
}

// ---- Graphics & Audio ----

TEST_F(DisplayTabs, GraphicsRows) {
  Config &w = s.working;
  w.FSR = 0, w.HDR = 0, w.MSAA = 1, w.FXAA = 1, w.FXAAMode = 0, w.DrawDistance = 0, w.AnisotropicFiltering = 6;
  w.Output = 0, w.Volume = 80, w.FPS = 60, w.ShaderPrewarm = 1;
  std::vector<Want> want = {
      {"audio.header", "", false, false},  {"volume", "80", true, false},       {"mutebg", w.MuteInBackground ? "On" : "Off", true, false},
      {"audio.output", "Stereo", true, false}, {"audio.device", "Default", true, false},
      {"graphics.header", "", false, false}, {"show.fps", w.ShowFPS ? "On" : "Off", true, false},
      {"fps", "60", true, false},         {"vsync", w.VSync ? "On" : "Off", true, false},
      {"prewarm", "On", true, true},       {"msaa", "Off", true, false},        {"fxaa", "On", true, false},
      {"fxaamode", TEXT_FXAA_ORIGINAL, true, false}, {"drawdist", "No limit", true, false},
      {"aniso", "4x", true, false},        {"smooth", w.SmoothGradients ? "On" : "Off", true, false},
      {"kerning", w.FixKerning ? "On" : "Off", true, false}, {"boldtext", w.BoldText ? "On" : "Off", true, false},
      {"fsr", "Off", true, true},          {"hdr.header", "", false, false},    {"hdr", "Off", true, false},
  };
  expect_rows(tab(1), want);
  EXPECT_TRUE(row(1, "fps").arrow);
  EXPECT_FALSE(row(1, "audio.output").help.empty());
  EXPECT_FALSE(row(1, "audio.device").help.empty());

  // Working FSR on: its five rows, each with the restart mark where the table has one.
  w.FSR = 1;
  std::vector<Row> rows = tab(1);
  std::vector<std::string> keys = keys_of(rows);
  auto fsr = std::find(keys.begin(), keys.end(), "fsr");
  ASSERT_NE(fsr, keys.end());
  EXPECT_EQ(std::vector<std::string>(fsr, fsr + 6), (std::vector<std::string>{"fsr", "fsr.quality", "fsr.sharpness",
                                                                             "fsr.motion", "fsr.reactive",
                                                                             "fsr.surfaces"}));
  EXPECT_TRUE(find(rows, "fsr.quality")->restart);
  EXPECT_FALSE(find(rows, "fsr.sharpness")->restart);
  EXPECT_TRUE(find(rows, "fsr.surfaces")->restart);
  EXPECT_TRUE(find(rows, "msaa")->enabled);  // the running program has no upscaler yet

  // Running and working FSR: the anti-aliasing rows are dimmed with "Off (FSR)" and marked.
  g_config.FSR = 1;
  rows = tab(1);
  for (const char *k : {"msaa", "fxaa", "fxaamode"}) {
    EXPECT_FALSE(find(rows, k)->enabled) << k;
    EXPECT_EQ(find(rows, k)->value, "Off (FSR)") << k;
    EXPECT_TRUE(find(rows, k)->restart) << k;
  }
  EXPECT_TRUE(find(rows, "hdr")->restart);
  w.FSR = 0;  // turned off, not yet restarted: usable, still marked
  rows = tab(1);
  for (const char *k : {"msaa", "fxaa", "fxaamode"}) {
    EXPECT_TRUE(find(rows, k)->enabled) << k;
    EXPECT_TRUE(find(rows, k)->restart) << k;
  }
  EXPECT_EQ(find(rows, "msaa")->value, "Off");

  // Working HDR on: "FSR" dimmed with "Off (HDR)", no FSR rows, the HDR rows.
  g_config.FSR = 0;
  w.FSR = 1, w.HDR = 1;
  rows = tab(1);
  EXPECT_FALSE(find(rows, "fsr")->enabled);
  EXPECT_EQ(find(rows, "fsr")->value, "Off (HDR)");
  EXPECT_EQ(find(rows, "fsr.quality"), nullptr);
  keys = keys_of(rows);
  auto hdr = std::find(keys.begin(), keys.end(), "hdr");
  EXPECT_EQ(std::vector<std::string>(hdr, keys.end()),
            (std::vector<std::string>{"hdr", "hdr.peak", "hdr.game", "hdr.ui", "hdr.gamma", "hdr.exposure",
                                      "hdr.highlights", "hdr.shadows", "hdr.contrast", "hdr.saturation", "hdr.hlsat",
                                      "hdr.analysis"}));
  EXPECT_FALSE(find(rows, "hdr")->restart);
  step(1, "hdr.peak", 1);
  EXPECT_FLOAT_EQ(w.PeakBrightness, config_defaults().PeakBrightness + 50);
  pick(1, "hdr.gamma", 2);
  EXPECT_EQ(w.GammaCorrection, 2);
  EXPECT_EQ(row(1, "hdr.gamma").value, "BT.1886");
}

TEST_F(DisplayTabs, LevelChoices) {
  Config &w = s.working;
  struct Case {
    const char *key;
    int32_t Config::*field;
    int stored;
    const char *shown;
  };
  const Case shown[] = {
      {"msaa", &Config::MSAA, 1, "Off"}, {"msaa", &Config::MSAA, 2, "2x"},  {"msaa", &Config::MSAA, 8, "8x"},
      {"msaa", &Config::MSAA, 6, "Off"}, {"aniso", &Config::AnisotropicFiltering, 1, "Off"},
      {"aniso", &Config::AnisotropicFiltering, 3, "2x"}, {"aniso", &Config::AnisotropicFiltering, 6, "4x"},
      {"aniso", &Config::AnisotropicFiltering, 16, "16x"}, {"aniso", &Config::AnisotropicFiltering, 64, "16x"},
  };
  for (const Case &c : shown) {
    w.*c.field = c.stored;
    EXPECT_EQ(row(1, c.key).value, c.shown) << c.key << " " << c.stored;
  }
  w.AnisotropicFiltering = 6;
  pick(1, "aniso", 4);
  EXPECT_EQ(w.AnisotropicFiltering, 16);
  step(1, "aniso", 1);
  EXPECT_EQ(w.AnisotropicFiltering, 1);
  step(1, "aniso", -1);
  EXPECT_EQ(w.AnisotropicFiltering, 16);
  w.MSAA = 8;
  step(1, "msaa", 1);
  EXPECT_EQ(w.MSAA, 1);
  pick(1, "msaa", 2);
  EXPECT_EQ(w.MSAA, 4);
  w.Output = 0;
  step(1, "audio.output", 1);
  EXPECT_EQ(w.Output, 1);
  w.DrawDistance = 0;
  step(1, "drawdist", 1);
  EXPECT_FLOAT_EQ(w.DrawDistance, 0.25f);
  EXPECT_EQ(row(1, "drawdist").value, "0.25");
}

TEST_F(DisplayTabs, FrameRatePresets) {
  struct Case {
    int fps;
    int focused;  // the item the list opens on
    int marked;   // the item marked as current, -1 none
  };
  const Case cases[] = {{100, 2, -1}, {60, 1, 1}, {25, 0, -1}, {240, 5, 5}, {45, 0, -1}, {30, 0, 0}, {200, 4, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fps);
    s.working.FPS = c.fps;
    Row r = row(1, "fps");
    r.activate();
    ASSERT_TRUE(s.dropdown_open);
    EXPECT_EQ(s.dropdown_owner, "fps");
    EXPECT_EQ(s.choice_texts, (std::vector<std::string>{"30", "60", "90", "120", "150", "240"}));
    EXPECT_EQ(s.focus, "choice." + std::to_string(c.focused));
    int marked = -1;
    std::vector<Row> items = dropdown_rows();
    for (size_t i = 0; i < items.size(); i++)
      if (items[i].marked) marked = (int)i;
    EXPECT_EQ(marked, c.marked);
    s.dropdown_open = false;
  }
  pick(1, "fps", 3);
  EXPECT_EQ(s.working.FPS, 120);
  step(1, "fps", 1);  // left and right still step by one
  EXPECT_EQ(s.working.FPS, 121);
  s.working.FPS = 240;
  step(1, "fps", 1);
  EXPECT_EQ(s.working.FPS, 240);
}

TEST_F(DisplayTabs, PlaybackDeviceNames) {
  std::vector<std::string> listed = {"Speakers",   "Head;phones",        "Line\rOut", "Dock\nAudio", "HDMI #2",
                                     std::string(256, 'd'), std::string(255, 'e'), "default", "DEFAULT",
                                     "Default",    "",                   "Speakers",  "USB DAC"};
  EXPECT_EQ(playback_names(listed), (std::vector<std::string>{"Speakers", std::string(255, 'e'), "USB DAC"}));
}

TEST_F(DisplayTabs, PlaybackDevices) {
  g_devices.names = {"Speakers", "default", "USB;DAC", "Headphones"};
  g_devices.default_name = "Speakers";
  // The first build asks the main loop for the list and shows what it has: nothing yet.
  EXPECT_EQ(options(1, "audio.device"), std::vector<std::string>{"Default"});
  EXPECT_EQ(mainq_drain(), 1);
  EXPECT_EQ(options(1, "audio.device"),
            (std::vector<std::string>{"Default (Speakers)", "Speakers", "Headphones"}));
  EXPECT_EQ(mainq_drain(), 0);  // not again within a second
  pick(1, "audio.device", 2);
  EXPECT_STREQ(s.working.Device, "Headphones");
  EXPECT_EQ(row(1, "audio.device").value, "Headphones");

  // Unplugged: kept, marked, and kept through stepping past it and back (it is the saved one).
  snprintf(s.baseline.Device, sizeof s.baseline.Device, "Headphones");
  g_devices.names = {"Speakers"};
  g_now += 1000;
  tab(1);
  EXPECT_EQ(mainq_drain(), 1);
  EXPECT_EQ(options(1, "audio.device"),
            (std::vector<std::string>{"Default (Speakers)", "Speakers", "Headphones (not plugged in)"}));
  EXPECT_EQ(row(1, "audio.device").value, "Headphones (not plugged in)");
  step(1, "audio.device", 1);
  EXPECT_STREQ(s.working.Device, "");
  step(1, "audio.device", -1);
  EXPECT_STREQ(s.working.Device, "Headphones");
  step(1, "audio.device", -1);
  EXPECT_STREQ(s.working.Device, "Speakers");
  step(1, "audio.device", 1);
  EXPECT_STREQ(s.working.Device, "Headphones");
  // One typed in the settings file and unplugged, besides the saved one: both offered, each once.
  snprintf(s.working.Device, sizeof s.working.Device, "Dock");
  EXPECT_EQ(options(1, "audio.device"),
            (std::vector<std::string>{"Default (Speakers)", "Speakers", "Headphones (not plugged in)",
                                      "Dock (not plugged in)"}));
  EXPECT_EQ(row(1, "audio.device").value, "Dock (not plugged in)");
  s.baseline.Device[0] = 0;

  // "Default" in any case is the default; choosing the first item empties the setting.
  snprintf(s.working.Device, sizeof s.working.Device, "DeFault");
  EXPECT_EQ(row(1, "audio.device").value, "Default (Speakers)");
  pick(1, "audio.device", 0);
  EXPECT_STREQ(s.working.Device, "");
  g_devices.default_name.clear();
  g_now += 1000;
  tab(1);
  mainq_drain();
  EXPECT_EQ(row(1, "audio.device").value, "Default");
}

// Every text of the two tabs, with every row shown, has an entry in the Korean table but the product
// names that stay as written.
std::vector<std::string> g_missed;
void record_miss(int, const char *text) { g_missed.push_back(text); }

TEST_F(DisplayTabs, EveryTextTranslated) {
  config_set_second_display_available(true);
  Config &w = s.working;
  w.Resolution[0] = 1920, w.Resolution[1] = 1080, w.RenderResolution[0] = 1920, w.RenderResolution[1] = 1080;
  w.AspectRatio = 1.5f, w.SecondDisplay = 1, w.Background = 0, w.DrawDistance = 0;
  snprintf(w.Device, sizeof w.Device, "gone");
  w.Language = 3;
  g_devices.names = {"Speakers"};
  g_devices.default_name = "Speakers";
  tab(1);
  mainq_drain();
  g_missed.clear();
  settings_text_set_miss_hook(record_miss);
  for (int variant = 0; variant < 3; variant++) {
    w.FSR = variant == 1, w.HDR = variant == 2;
    g_config.FSR = variant == 1;
    snprintf(w.Panels, sizeof w.Panels, variant ? "map@0,0" : "itembar@0,0 map@0,1 arts3v@2,0");
    for (int n : {0, 1}) tab(n);
  }
  settings_text_set_miss_hook(nullptr);
  std::sort(g_missed.begin(), g_missed.end());
  g_missed.erase(std::unique(g_missed.begin(), g_missed.end()), g_missed.end());
  EXPECT_EQ(g_missed, (std::vector<std::string>{"FSR", "FXAA", "MSAA"}));
}

// ---- The real lists on SDL's dummy drivers: one display of 1024 x 768, one playback device ----

TEST_F(DisplayTabs, DummyDrivers) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
  mainq_set_main_thread();  // the lists are read on the main thread: this one
  g_read_screens = real_screens;
  g_read_playback = real_playback;
  g_panel_ticks = real_ticks;
  pick(0, "display.auto", 1);
  EXPECT_EQ(s.working.Resolution[0], 1024);
  EXPECT_EQ(s.working.Resolution[1], 768);
  s.working.Resolution[0] = 1000;
  step(0, "display.width", 1);
  EXPECT_EQ(s.working.Resolution[0], 1024);
  step(0, "display.width", 1);
  EXPECT_EQ(s.working.Resolution[0], 1024);
  s.working.Resolution[1] = 760;
  step(0, "display.height", 1);
  EXPECT_EQ(s.working.Resolution[1], 768);

  tab(1);
  EXPECT_EQ(mainq_drain(), 1);
  std::vector<std::string> devices = options(1, "audio.device");
  EXPECT_EQ(devices.size(), 2u) << testing::PrintToString(devices);
  EXPECT_EQ(devices[0].rfind("Default", 0), 0u);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_AUDIO);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
