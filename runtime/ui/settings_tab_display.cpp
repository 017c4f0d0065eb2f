// The settings panel's Display tab: the window and picture settings, the largest screen size the
// display rows may ask for (read once, on the main thread), and the bottom screen on a second monitor
// with its panel presets and the wallpaper files of the "wallpapers" folder.
#include <SDL.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <cstring>

#include "shell/mainq.h"
#include "ui/settings_internal.h"
#include "ui/settings_keys.h"

namespace sp {

// ---- Host lists ----

static uint64_t sdl_ticks() { return SDL_GetTicks64(); }
uint64_t (*g_panel_ticks)() = sdl_ticks;

// SDL2's X11 driver asks the X server over the connection the main loop's event pump uses: the modes are
// read there.
static void sdl_screens_on_main(void *out) {
  int *found = (int *)out;
  int n = SDL_GetNumVideoDisplays();
  for (int d = 0; d < n; d++) {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(d, &m) == 0) found[0] = std::max(found[0], m.w), found[1] = std::max(found[1], m.h);
    int modes = SDL_GetNumDisplayModes(d);
    for (int i = 0; i < modes; i++)
      if (SDL_GetDisplayMode(d, i, &m) == 0) found[0] = std::max(found[0], m.w), found[1] = std::max(found[1], m.h);
  }
}

static void sdl_screens(int *w, int *h) {
  int found[2] = {0, 0};
  mainq_call(sdl_screens_on_main, found);
  *w = found[0], *h = found[1];
}
void (*g_read_screens)(int *w, int *h) = sdl_screens;

void screen_limits(int found_w, int found_h, int *mw, int *mh) {
  *mw = found_w >= 320 && found_w < 16384 && found_h > 179 ? found_w : 16384;
  *mh = found_h >= 180 && found_h < 16384 && found_w > 319 ? found_h : 16384;
}

static int s_mw, s_mh;

// The limits of the display width and height rows, taken on their first showing and kept for the run.
static void screen_max(int *mw, int *mh) {
  if (!s_mw) {
    int w = 0, h = 0;
    g_read_screens(&w, &h);
    screen_limits(w, h, &s_mw, &s_mh);
  }
  *mw = s_mw, *mh = s_mh;
}

static std::vector<std::string> s_wallpapers;
static uint64_t s_wallpapers_when;
static struct stat s_wallpapers_folder;  // as last read; st_ino 0 before a read that found the folder
static time_t s_wallpapers_read_at;

bool wallpaper_name(const char *name) {
  size_t n = strlen(name);
  return n >= 5 && n <= 63 && strcasecmp(name + n - 4, ".bmp") == 0;
}

// The pictures of the "wallpapers" folder, looked at again when a second has passed since the last look.
// A folder whose change time is the one read last, and older than the read by a margin the coarsest file
// times leave, holds the same names: then it is not read again.
static const std::vector<std::string> &wallpaper_files() {
  uint64_t now = g_panel_ticks();
  if (s_wallpapers_when != 0 && now - s_wallpapers_when < 1000) return s_wallpapers;
  s_wallpapers_when = now ? now : 1;
  struct stat st;
  bool found = stat("wallpapers", &st) == 0;
  const struct stat &last = s_wallpapers_folder;
  if (found && last.st_ino != 0 && st.st_ino == last.st_ino && st.st_dev == last.st_dev &&
      st.st_mtim.tv_sec == last.st_mtim.tv_sec && st.st_mtim.tv_nsec == last.st_mtim.tv_nsec &&
      st.st_mtim.tv_sec + 2 < s_wallpapers_read_at)
    return s_wallpapers;
  s_wallpapers.clear();
  s_wallpapers_folder = {};
  s_wallpapers_read_at = time(nullptr);
  if (found) s_wallpapers_folder = st;
  if (DIR *d = opendir("wallpapers")) {
    while (dirent *e = readdir(d))
      if (wallpaper_name(e->d_name)) s_wallpapers.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(s_wallpapers.begin(), s_wallpapers.end());
  return s_wallpapers;
}

void host_lists_reset_for_test() {
  s_mw = s_mh = 0;
  s_wallpapers.clear();
  s_wallpapers_when = 0;
  s_wallpapers_folder = {};
  playback_reset_for_test();
}

// ---- Bottom screen ----

struct BottomLayout {
  const char *label;
  const char *panels;
};
static const BottomLayout bottom_layouts[7] = {
    {TEXT_PRESET_HANDHELD, "itembar@0,0 map@0,1 arts3v@2,0"},
    {"Map, target camera, Hunter Arts right", "map@0,0 target@0,2 arts3v@2,0"},
    {"Hunter Arts left, map, target camera", "arts3v@0,0 map@2,0 target@2,2"},
    {"Hunter Arts in a row, map, item bar, target", "arts3h@0,0 map@0,1 itembar@2,1 target@2,2"},
    {"Status, item bar, target, map", "status@0,0 itembar@0,1 target@0,2 map@2,1"},
    {"Status, Hunter Arts in a row, item bar, target", "status@0,0 arts3h@0,1 itembar@0,2 target@2,2"},
    {TEXT_PRESET_HANDHELD_DEFAULT, "arts3v@0,0 dpad@2,0 target@2,2"},
};

template <size_t N>
static void put_text(char (&field)[N], const std::string &text) {
  size_t n = std::min(text.size(), N - 1);
  memcpy(field, text.data(), n);
  memset(field + n, 0, N - n);
}

static void dual_screen_rows(std::vector<Row> &rows) {
  Config &w = s.working;
  add_bool(rows, "dual", "Bottom screen (second monitor)", &w.SecondDisplay, "SecondDisplay");
  rows.back().help = std::string(tr(TEXT_DUAL_HELP)) + " " + tr(TEXT_DUAL_HELP_SCREEN);
  // Decision: without a second monitor the row cannot be used, and nothing follows it.
  if (!config_second_display_available()) {
    rows.back().enabled = 0;
    rows.back().value = tr("No second monitor");
    return;
  }
  if (!w.SecondDisplay) return;

  std::vector<std::string> layouts;
  int current = -1;
  for (int i = 0; i < 7; i++) {
    layouts.push_back(tr(bottom_layouts[i].label));
    if (strncmp(w.Panels, bottom_layouts[i].panels, sizeof w.Panels) == 0) current = i;
  }
  if (current < 0) {
    layouts.push_back(tr("Custom (from vornrecomp.ini)"));
    current = 7;
  }
  add_choice(rows, "dual.panels", "Bottom screen panels", current, std::move(layouts),
             [](int i) {
               if (i >= 0 && i < 7) put_text(s.working.Panels, bottom_layouts[i].panels);
             },
             "Panels");
  add_choice(rows, "dual.background", "Bottom screen background", w.Background,
             {tr("Wallpaper"), tr("Dark"), tr("Black (OLED: off)")}, [](int i) { s.working.Background = i; },
             "Background");
  if (w.Background != 0) return;

  std::vector<std::string> values = {""};
  const std::vector<std::string> &files = wallpaper_files();
  values.insert(values.end(), files.begin(), files.end());
  std::string stored(w.Wallpaper, strnlen(w.Wallpaper, sizeof w.Wallpaper));
  auto at = std::find(values.begin(), values.end(), stored);
  if (at == values.end()) at = values.insert(values.end(), stored);
  int chosen = (int)(at - values.begin());
  std::vector<std::string> options;
  for (const std::string &v : values)
    options.push_back(v.empty() ? tr("Change every 30 seconds") : v.size() > 4 ? v.substr(0, v.size() - 4) : v);
  add_choice(rows, "dual.wallpaper", "Bottom screen wallpaper", chosen, std::move(options),
             [values = std::move(values)](int i) {
               if (i >= 0 && i < (int)values.size()) put_text(s.working.Wallpaper, values[(size_t)i]);
             },
             "Wallpaper");
  rows.back().help = tr("Your own pictures: put 24-bit BMP files in the wallpapers folder beside the game. They are "
                        "scaled to cover the bottom screen.");
}

// ---- The tab ----

// Decision: "Custom" starts at 1920 x 1080, but never above the largest screen, where the width and
// height rows would clamp it down at the first step right.
static void custom_screen() {
  int mw, mh;
  screen_max(&mw, &mh);
  s.working.Resolution[0] = std::min(1920, mw);
  s.working.Resolution[1] = std::min(1080, mh);
}

void display_rows(std::vector<Row> &rows) {
  Config &w = s.working;
  add_choice(rows, "display.mode", "Window mode", w.Mode, {tr("Windowed"), tr("Fullscreen"), tr("Borderless")},
             [](int i) { s.working.Mode = i; }, "Mode");
  add_choice(rows, "display.auto", "Screen resolution", w.Resolution[0] != 0 ? 1 : 0, {tr("Desktop"), tr("Custom")},
             [](int i) {
               if (i == 0) s.working.Resolution[0] = s.working.Resolution[1] = 0;
               else custom_screen();
             },
             "Resolution");
  if (w.Resolution[0] != 0) {
    int mw, mh;
    screen_max(&mw, &mh);
    number(rows, "display.width", "Width", &w.Resolution[0], 320, mw, 80, "Resolution");
    number(rows, "display.height", "Height", &w.Resolution[1], 180, mh, 45, "Resolution");
  }
  add_choice(rows, "render.auto", "Render resolution", w.RenderResolution[0] != 0 ? 1 : 0, {tr("Auto"), tr("Custom")},
             [](int i) {
               s.working.RenderResolution[0] = i == 0 ? 0 : 1920;
               s.working.RenderResolution[1] = i == 0 ? 0 : 1080;
             },
             "RenderResolution");
  if (w.RenderResolution[0] != 0) {
    number(rows, "render.width", "Width", &w.RenderResolution[0], 320, 16384, 80, "RenderResolution");
    number(rows, "render.height", "Height", &w.RenderResolution[1], 180, 16384, 45, "RenderResolution");
  }
  add_choice(rows, "aspect.auto", "Automatic aspect ratio", w.AspectRatio != 0 ? 1 : 0, {tr("Auto"), tr("Custom")},
             [](int i) { s.working.AspectRatio = i == 0 ? 0.0f : 16.0f / 9.0f; }, "AspectRatio");
  if (w.AspectRatio != 0) ranged(rows, "aspect", "Aspect ratio", &w.AspectRatio, 0.05f, "AspectRatio");
  ranged(rows, "fov", "Field of view", &w.FOV, 0.05f, "FOV");
  add_choice(rows, "anchor", "HUD anchor", w.UIAnchor - 1, {"16:9", "21:9", "32:9", tr("Edges")},
             [](int i) { s.working.UIAnchor = i + 1; }, "UIAnchor");
  header(rows, "dual.header", tr("Dual screen"));
  dual_screen_rows(rows);
}

}  // namespace sp
