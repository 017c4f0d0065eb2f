// The second display on SDL2's dummy video driver, each case in a child process of its own (the module
// reads its test variable once per run): the monitor logic through a made-up list of monitors, the
// frames SDL saves for each present against the composed picture, the wallpapers folder with an injected
// clock, and the window's events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nvn/vulkan/renderer.h"
#include "shell/config.h"
#include "support/child.h"
#include "ui/bottom_hud.h"
#include "ui/bottom_hud_fixture.h"
#include "ui/second_display.h"

namespace {

std::vector<second_display_monitor> g_monitors;
int g_main = 0;
uint64_t g_now;

int fake_count() { return (int)g_monitors.size(); }
bool fake_get(int i, second_display_monitor *out) {
  if (i < 0 || i >= (int)g_monitors.size()) return false;
  *out = g_monitors[i];
  return true;
}
int fake_main() { return g_main; }
uint64_t fake_clock() { return g_now; }

second_display_monitor monitor(const char *name, int x, int y, int w, int h) {
  second_display_monitor m = {};
  snprintf(m.name, sizeof m.name, "%s", name);
  m.bounds = {x, y, w, h};
  return m;
}

struct touch_call {
  bool down;
  float x, y;
};
std::vector<touch_call> g_touches;
void record_touch(bool down, float x, float y) { g_touches.push_back({down, x, y}); }

// In the child: the dummy driver, the fake monitors and clock, SecondDisplay as given; env entries set.
void start(bool second_display, const std::vector<std::string> &env = {}) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  unsetenv("VORN_BOTTOM_HUD_TEST");
  unsetenv("VORN_SECOND_DISPLAY_WINDOW");
  for (const std::string &e : env) putenv(strdup(e.c_str()));
  SDL_Init(SDL_INIT_VIDEO);
  second_display_monitors = {fake_count, fake_get, fake_main};
  second_display_clock = fake_clock;
  second_display_touch = record_touch;
  bottom_hud_settings s;
  bottom_hud_settings_get(&s);
  s.second_display = second_display;
  bottom_hud_settings_set(s);
}

// One tick a second later.
void tick_later() {
  g_now += 1000;
  second_display_tick();
}

child_result in_child(const std::function<int()> &body) { return run_child(body, 30); }

// The bottom window's id (0 when it is not open).
uint32_t bottom_window() {
  for (uint32_t id = 1; id < 16; id++)
    if (SDL_Window *w = SDL_GetWindowFromID(id))
      if (strcmp(SDL_GetWindowTitle(w), "VORN Recomp bottom screen") == 0) return id;
  return 0;
}

#define CHILD_EXPECT(cond)                                          \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      return 1;                                                     \
    }                                                               \
  } while (0)

const second_display_monitor A = monitor("A", 0, 0, 1920, 1080), B = monitor("B", 1920, 0, 1280, 720),
                             C = monitor("C", -1024, 0, 1024, 768);

}  // namespace

TEST(SecondDisplay, TheMonitorCheckChoosesTheTargetAndOpensOrStaysClosed) {
  struct row {
    const char *what;
    std::vector<second_display_monitor> monitors;
    int main;
    bool setting;
    std::vector<std::string> env;
    const char *availability;  // the line, or null for none
    const char *window;        // part of the window line, or null when it stays closed
  } rows[] = {
      {"one monitor", {A}, 0, true, {}, nullptr, nullptr},
      {"two: the other one", {A, B}, 0, true, {}, "a second monitor is there", "window on B (1280x720 at 1920,0, software), picture 1280x720"},
      {"main on the second", {A, B}, 1, true, {}, "a second monitor is there", "window on A (1920x1080 at 0,0, software), picture 1280x720"},
      {"three: the first other", {A, C, B}, 0, true, {}, "a second monitor is there", "window on C (1024x768 at -1024,0, software), picture 1024x768"},
      {"setting off", {A, B}, 0, false, {}, "a second monitor is there", nullptr},
      {"the bottom HUD test", {A, B}, 0, true, {"VORN_BOTTOM_HUD_TEST=64x48"}, "a second monitor is there", nullptr},
      {"no size", {A, monitor("Z", 0, 0, 0, 0)}, 0, true, {}, "a second monitor is there", nullptr},
      {"main window unknown", {A, B}, -1, true, {}, "a second monitor is there", "window on A ("},
      {"test window on the main one", {A}, 0, true, {"VORN_SECOND_DISPLAY_WINDOW=320x214"}, "a second monitor is there", "window on A (320x214 at "},
      {"a bad test variable", {A}, 0, true, {"VORN_SECOND_DISPLAY_WINDOW=320x0"}, nullptr, nullptr},
      {"3840x2160", {A, monitor("U", 1920, 0, 3840, 2160)}, 0, true, {}, "a second monitor is there", "picture 1280x720"},
  };
  for (const row &r : rows) {
    child_result c = in_child([&] {
      g_monitors = r.monitors;
      g_main = r.main;
      start(r.setting, r.env);
      second_display_tick();
      CHILD_EXPECT(second_display_window_open() == (r.window != nullptr));
      CHILD_EXPECT(g_bottom_hud_on.load() == (r.window != nullptr));
      CHILD_EXPECT(config_second_display_available() == (r.availability != nullptr));
      if (r.window) {
        uint32_t w, h, bw, bh;
        const uint32_t *f;
        second_display_picture(&w, &h, &f);
        bottom_hud_size(&bw, &bh);
        CHILD_EXPECT(f && w == bw && h == bh);
      }
      return 0;
    });
    EXPECT_EQ(c.exit_code, 0) << r.what << "\n" << c.output;
    if (r.availability) {
      EXPECT_TRUE(c.has_line(std::string("[second-display] ") + r.availability + "\n")) << r.what << c.output;
    } else {
      EXPECT_FALSE(c.has_line("[second-display] a second monitor")) << r.what << c.output;
    }
    if (r.window) {
      EXPECT_TRUE(c.has_line(r.window)) << r.what << "\n" << c.output;
      EXPECT_TRUE(c.has_line("the panels' HUD parts leave the main screen\n")) << r.what << c.output;
    }
  }
}

TEST(SecondDisplay, UnpluggingClosesAndAnotherMonitorReopensInTheSameCheck) {
  child_result c = in_child([] {
    g_monitors = {A, B};
    start(true);
    second_display_tick();
    CHILD_EXPECT(second_display_window_open());
    // Another monitor in B's place (the indices stay): closed and opened on it in one check.
    g_monitors = {A, C};
    tick_later();
    CHILD_EXPECT(second_display_window_open());
    // Unplugged: closed at the next check, not before.
    g_monitors = {A};
    g_now += 500;
    second_display_tick();
    CHILD_EXPECT(second_display_window_open());
    g_now += 500;
    second_display_tick();
    CHILD_EXPECT(!second_display_window_open() && !g_bottom_hud_on.load());
    // Back, then gone with the disconnect event: closed at the very next tick. The picture keeps the size
    // of the first window.
    g_monitors = {A, B};
    tick_later();
    CHILD_EXPECT(second_display_window_open());
    g_monitors = {A};
    SDL_Event e = {};
    e.type = SDL_DISPLAYEVENT;
    e.display.event = SDL_DISPLAYEVENT_DISCONNECTED;
    CHILD_EXPECT(!second_display_event(&e));  // passed on
    second_display_tick();
    CHILD_EXPECT(!second_display_window_open());
    uint32_t w, h;
    const uint32_t *f;
    second_display_picture(&w, &h, &f);
    CHILD_EXPECT(w == 1280 && h == 720);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("window on C (1024x768 at -1024,0, software), picture 1280x720")) << c.output;
  EXPECT_TRUE(c.has_line("[second-display] no second monitor\n")) << c.output;
  EXPECT_TRUE(c.has_line("[second-display] off: the HUD is all on the main screen\n")) << c.output;
}

namespace {

// The picture a fake bottom_hud_take delivers: a gradient, transparent where the background shows.
uint32_t g_copy[320 * 214];
uint64_t g_copy_seq;
bool fake_take(void (*fn)(const uint32_t *, uint32_t, uint32_t, void *), void *user, uint64_t *last) {
  if (g_copy_seq <= *last) return false;
  fn(g_copy, 320, 214, user);
  *last = g_copy_seq;
  return true;
}

// The frames SDL saved, in order, as RGBA words (alpha set).
std::vector<std::vector<uint32_t>> saved_frames(uint32_t id) {
  std::vector<std::vector<uint32_t>> out;
  for (int n = 0;; n++) {
    char name[64];
    snprintf(name, sizeof name, "SDL_window%u-%8.8d.bmp", id, n);
    SDL_Surface *s = SDL_LoadBMP(name);
    if (!s) {
      if (n == 0) continue;  // SDL counts its frames from 1
      break;
    }
    SDL_Surface *c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    std::vector<uint32_t> px((size_t)c->w * c->h);
    for (int y = 0; y < c->h; y++)
      for (int x = 0; x < c->w; x++)
        px[(size_t)y * c->w + x] = ((const uint32_t *)((const uint8_t *)c->pixels + y * c->pitch))[x] | 0xFF000000u;
    out.push_back(px);
    SDL_FreeSurface(c);
    SDL_FreeSurface(s);
  }
  return out;
}

}  // namespace

// Each presented frame, as the dummy driver saves it, is the composed picture: first the empty one, then
// the game's copy; a frame without a new picture presents nothing.
TEST(SecondDisplay, PresentedFramesAreTheComposedPicture) {
  temp_dir dir;
  child_result c = in_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 2;
    g_monitors = {A};
    start(true, {"VORN_SECOND_DISPLAY_WINDOW=320x214", "SDL_VIDEO_DUMMY_SAVE_FRAMES=1"});
    second_display_take = fake_take;
    use_panels("");
    second_display_tick();
    CHILD_EXPECT(second_display_window_open());
    uint32_t w, h;
    const uint32_t *f;
    second_display_picture(&w, &h, &f);
    std::vector<uint32_t> empty(f, f + 320 * 214);
    CHILD_EXPECT(empty[0] == 0xFF292D29u);
    g_now += 16;
    second_display_tick();  // nothing new: no present
    for (uint32_t i = 0; i < 320 * 214; i++) g_copy[i] = i * 2654435761u & 0x00FFFFFF;
    g_copy_seq = 1;
    g_now += 16;
    second_display_tick();
    std::vector<uint32_t> game(f, f + 320 * 214);
    CHILD_EXPECT(game[5] == (g_copy[5] | 0xFF000000u));
    std::vector<std::vector<uint32_t>> frames = saved_frames(bottom_window());
    fprintf(stderr, "frames saved: %zu\n", frames.size());
    CHILD_EXPECT(frames.size() == 2);
    CHILD_EXPECT(frames[0] == empty);
    CHILD_EXPECT(frames[1] == game);
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("[second-display] test: a 320x214 window\n")) << c.output;
  EXPECT_TRUE(c.has_line("[second-display] showing the game's bottom picture\n")) << c.output;
}

namespace {

void solid_bmp(const std::string &path, int w, int h, uint32_t left, uint32_t right) {
  SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) ((uint32_t *)((uint8_t *)s->pixels + y * s->pitch))[x] = x < w / 2 ? left : right;
  SDL_SaveBMP(s, path.c_str());
  SDL_FreeSurface(s);
}

// A BMP whose header claims w x h: 8 bits a pixel with one palette colour (0x80, 0x40, 0x20) and, when
// `rle`, run-length coded data that ends at once (every pixel that colour), else no pixel data at all; the
// old 12-byte header when `core`. A few dozen bytes for any size.
void claimed_bmp(const std::string &path, int32_t w, int32_t h, bool rle, bool core = false) {
  std::string b;
  auto u16 = [&](uint32_t v) { b += (char)(v & 255), b += (char)(v >> 8 & 255); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  uint32_t header = core ? 12 : 40, palette = core ? 3 : 4;
  b += "BM";
  u32(14 + header + palette + 2);
  u32(0);
  u32(14 + header + palette);
  u32(header);
  if (core) {
    u16((uint32_t)w), u16((uint32_t)h), u16(1), u16(8);
  } else {
    u32((uint32_t)w), u32((uint32_t)h), u16(1), u16(8);
    u32(rle ? 1 : 0);  // BI_RLE8 or BI_RGB
    u32(0), u32(2835), u32(2835), u32(1), u32(0);
  }
  b += std::string("\x20\x40\x80", 3);
  if (!core) b += '\0';
  b += std::string("\0\1", 2);  // end of the picture
  write_file(path, b);
}

}  // namespace

// A wallpaper whose header claims more than 64 MiB decoded is refused with its line before it is decoded
// (a claim costs nothing to make); 4096 x 4096 is at the bound and loads.
TEST(SecondDisplay, AWallpaperTooLargeIsRefusedBeforeItIsDecoded) {
  temp_dir dir;
  child_result c = in_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 2;
    start(true);
    use_panels("", 0);
    mkdir("wallpapers", 0755);
    struct row {
      const char *name;
      int32_t w, h;
      bool rle, core, loads;
    } rows[] = {
        {"edge.bmp", 4096, 4096, true, false, true},
        {"wide.bmp", 4097, 4096, true, false, false},
        {"huge.bmp", 30000, 30000, true, false, false},
        {"topdown.bmp", 8192, -8193, false, false, false},
        {"lowest.bmp", 64, INT32_MIN, false, false, false},
        {"core.bmp", 20000, 20000, false, true, false},
    };
    bottom_hud_settings s;
    bottom_hud_settings_get(&s);
    for (const row &r : rows) {
      claimed_bmp(std::string("wallpapers/") + r.name, r.w, r.h, r.rle, r.core);
      snprintf(s.wallpaper, sizeof s.wallpaper, "%s", r.name);
      bottom_hud_settings_set(s);
      bool changed;
      const uint32_t *p = second_display_wallpaper(320, 214, &changed);
      if ((p != nullptr) != r.loads || (p && p[0] != 0xFF204080u)) {
        fprintf(stderr, "%s: %s\n", r.name, p ? "loaded" : "not loaded");
        return 1;
      }
    }
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("[second-display] wallpaper wallpapers/edge.bmp 4096x4096\n")) << c.output;
  for (const char *line : {"(wallpapers/wide.bmp): 4097x4096 is larger than 64 MiB decoded\n",
                           "(wallpapers/huge.bmp): 30000x30000 is larger than 64 MiB decoded\n",
                           "(wallpapers/topdown.bmp): 8192x8193 is larger than 64 MiB decoded\n",
                           "(wallpapers/lowest.bmp): 64x2147483647 is larger than 64 MiB decoded\n",
                           "(wallpapers/core.bmp): 20000x20000 is larger than 64 MiB decoded\n"})
    EXPECT_EQ(c.times(std::string("[second-display] no wallpaper ") + line), 1u) << line << c.output;
}

// The folder: names in byte order, a corrupt file skipped with its line, ".BMP" taken, a name of four
// characters not; each picture scaled to cover and centred; every 30 s the next with a one-second blend.
TEST(SecondDisplay, WallpapersLoadInNameOrderAndChangeEvery30Seconds) {
  temp_dir dir;
  child_result c = in_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 2;
    start(true);
    use_panels("", 0);
    bottom_hud_settings none;
    bottom_hud_settings_get(&none);
    bool changed;
    CHILD_EXPECT(second_display_wallpaper(320, 214, &changed) == nullptr && changed);
    mkdir("wallpapers", 0755);
    const uint32_t red = 0xFF0000FF, blue = 0xFFFF0000, green = 0xFF00FF00, grey = 0xFF808080, white = 0xFFFFFFFF;
    solid_bmp("wallpapers/c_three.bmp", 8, 8, white, white);
    solid_bmp("wallpapers/a_one.bmp", 64, 32, red, blue);
    solid_bmp("wallpapers/b_two.bmp", 8, 8, green, green);
    solid_bmp("wallpapers/D.BMP", 8, 8, grey, grey);
    solid_bmp("wallpapers/.bmp", 8, 8, red, red);
    write_file("wallpapers/bad.bmp", "BM this is no picture");
    write_file("wallpapers/notes.txt", "not a picture");
    // A new name makes it load again (the folder, since the name is empty again after this one).
    snprintf(none.wallpaper, sizeof none.wallpaper, "%s", "b_two.bmp");
    bottom_hud_settings_set(none);
    const uint32_t *p = second_display_wallpaper(320, 214, &changed);
    CHILD_EXPECT(p && changed && p[0] == green);
    none.wallpaper[0] = 0;
    bottom_hud_settings_set(none);
    g_now = 1000;
    p = second_display_wallpaper(320, 214, &changed);
    CHILD_EXPECT(p && changed && p[0] == grey);  // "D.BMP" first in byte order
    // Covered and centred: 64 x 32 scaled by 6.6875 is 428 wide, 54 cut on each side; column 160 is
    // source column 32 (the blue half), 159 source column 31.
    struct at {
      uint64_t ms;
      bool changed;
      int x;
      uint32_t want;
    } steps[] = {
        {30999, false, 0, grey},
        {31000, true, 0, grey},                       // the fade starts: d = 0
        {31500, true, 0, 0xFF4040BF},                 // d = 128: red (0x80 * 128 + 0xFF * 128) / 256
        {31999, true, 0, 0xFF0000FE},                 // d = 255
        {32000, true, 0, red},                        // the fade is over
        {32001, false, 159, red},
        {32002, false, 160, blue},
        {61000, true, 0, red},                        // b_two fades in from a_one
        {62000, true, 0, green},
        {92000, true, 0, green},                      // c_three fades in
        {93000, true, 0, white},
        {123000, true, 0, white},
        {124000, true, 0, grey},                      // and round to D.BMP
    };
    for (const at &s : steps) {
      g_now = s.ms;
      p = second_display_wallpaper(320, 214, &changed);
      if (!p || changed != s.changed || p[s.x] != s.want) {
        fprintf(stderr, "at %llu ms: changed %d, pixel %08x, not %d %08x\n", (unsigned long long)s.ms, changed,
                p ? p[s.x] : 0, s.changed, s.want);
        return 1;
      }
    }
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("[second-display] no wallpapers folder: No such file or directory\n")) << c.output;
  size_t d = c.output.find("wallpaper wallpapers/D.BMP 8x8\n"), a = c.output.find("wallpaper wallpapers/a_one.bmp 64x32\n"),
         b = c.output.find("wallpaper wallpapers/b_two.bmp 8x8\n", a), bad = c.output.find("no wallpaper (wallpapers/bad.bmp): "),
         three = c.output.find("wallpaper wallpapers/c_three.bmp 8x8\n");
  EXPECT_TRUE(d < a && a < b && b < bad && bad < three && three != std::string::npos) << c.output;
  EXPECT_FALSE(c.has_line("wallpapers/.bmp")) << c.output;
  EXPECT_FALSE(c.has_line("notes.txt")) << c.output;
}

// Events of the window: touches reach the panels at picture pixels, a second finger and touch-made mouse
// events change nothing, events of other windows and key events pass, a close keeps the window shut until
// the next settings request.
TEST(SecondDisplay, TouchesClicksAndTheCloseRequest) {
  child_result c = in_child([] {
    g_monitors = {A};
    start(true, {"VORN_SECOND_DISPLAY_WINDOW=320x214"});
    second_display_tick();
    CHILD_EXPECT(second_display_window_open());
    uint32_t id = bottom_window();
    CHILD_EXPECT(id);
    SDL_SetWindowSize(SDL_GetWindowFromID(id), 640, 428);  // the picture stays 320 x 214: positions are halved
    auto finger = [&](uint32_t type, SDL_FingerID f, float x, float y) {
      SDL_Event e = {};
      e.type = type;
      e.tfinger.fingerId = f;
      e.tfinger.windowID = id;
      e.tfinger.x = x, e.tfinger.y = y;
      return second_display_event(&e);
    };
    auto mouse = [&](uint32_t type, uint32_t which, int x, int y) {
      SDL_Event e = {};
      e.type = type;
      if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = id, e.motion.which = which, e.motion.x = x, e.motion.y = y;
      } else {
        e.button.windowID = id, e.button.which = which, e.button.button = SDL_BUTTON_LEFT, e.button.x = x, e.button.y = y;
      }
      return second_display_event(&e);
    };
    g_touches.clear();
    CHILD_EXPECT(finger(SDL_FINGERDOWN, 0, 0.5f, 0.5f));  // finger id 0 is a finger like any other
    CHILD_EXPECT(finger(SDL_FINGERDOWN, 7, 0.1f, 0.1f));  // a second finger
    CHILD_EXPECT(finger(SDL_FINGERMOTION, 7, 0.2f, 0.2f));
    CHILD_EXPECT(finger(SDL_FINGERUP, 7, 0.2f, 0.2f));
    CHILD_EXPECT(finger(SDL_FINGERMOTION, 0, 0.25f, 0.5f));
    CHILD_EXPECT(finger(SDL_FINGERUP, 0, 0.25f, 0.5f));
    CHILD_EXPECT(mouse(SDL_MOUSEBUTTONDOWN, SDL_TOUCH_MOUSEID, 100, 100));  // made from a touch: ignored
    CHILD_EXPECT(mouse(SDL_MOUSEMOTION, 0, 50, 50));                         // no button held
    CHILD_EXPECT(mouse(SDL_MOUSEBUTTONDOWN, 0, 20, 40));
    CHILD_EXPECT(mouse(SDL_MOUSEMOTION, SDL_TOUCH_MOUSEID, 70, 70));
    CHILD_EXPECT(mouse(SDL_MOUSEMOTION, 0, 60, 80));
    CHILD_EXPECT(mouse(SDL_MOUSEBUTTONUP, 0, 60, 80));
    std::vector<touch_call> want = {{true, 160, 107}, {true, 80, 107}, {false, 0, 0},
                                    {true, 10, 20},   {true, 30, 40},  {false, 30, 40}};
    CHILD_EXPECT(g_touches.size() == want.size());
    for (size_t i = 0; i < want.size(); i++)
      CHILD_EXPECT(g_touches[i].down == want[i].down && g_touches[i].x == want[i].x && g_touches[i].y == want[i].y);
    // Another window's events are not ours.
    SDL_Event other = {};
    other.type = SDL_MOUSEBUTTONDOWN;
    other.button.windowID = id + 100;
    CHILD_EXPECT(!second_display_event(&other));
    // Keys aimed at the bottom window (it took the keyboard focus) go on to the main window's handling.
    for (uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
      SDL_Event k = {};
      k.type = type;
      k.key.windowID = id;
      k.key.keysym.scancode = SDL_SCANCODE_PAUSE;
      CHILD_EXPECT(!second_display_event(&k));
    }
    // The close request: shut, and still shut a check later, until the settings ask again.
    SDL_Event close = {};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = id;
    CHILD_EXPECT(second_display_event(&close));
    CHILD_EXPECT(!second_display_window_open());
    CHILD_EXPECT(!g_touches.back().down);
    tick_later();
    tick_later();
    CHILD_EXPECT(!second_display_window_open());
    second_display_apply();
    second_display_tick();
    CHILD_EXPECT(second_display_window_open());
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
}

// The composition: the game's picture inside the placed panels over the wallpaper outside them, the last
// picture kept while the panels are seen, and the wallpaper alone once they are stale.
TEST(SecondDisplay, ComposeKeepsThePictureUntilThePanelsAreStale) {
  temp_dir dir;
  child_result c = in_child([&] {
    if (chdir(dir.path.c_str()) != 0) return 2;
    start(true);
    mkdir("wallpapers", 0755);
    solid_bmp("wallpapers/one.bmp", 4, 4, 0xFF102030, 0xFF102030);
    use_panels("map@0,0", 0);
    second_display_take = fake_take;
    for (uint32_t i = 0; i < 320 * 214; i++) g_copy[i] = 0x00ABCDEF;
    std::vector<uint32_t> f(320 * 214);
    second_display_state st = {};
    CHILD_EXPECT(second_display_compose(f.data(), 320, 214, &st));  // the empty picture: the wallpaper
    CHILD_EXPECT(f[0] == 0xFF102030 && f[50 * 320 + 50] == 0xFF102030 && st.empty);
    CHILD_EXPECT(!second_display_compose(f.data(), 320, 214, &st));
    g_copy_seq = 1;
    CHILD_EXPECT(second_display_compose(f.data(), 320, 214, &st));
    // map@0,0 covers pixels [2, 161) x [2, 144): the picture there, opaque; the wallpaper elsewhere.
    CHILD_EXPECT(f[50 * 320 + 50] == 0xFFABCDEF && f[2 * 320 + 2] == 0xFFABCDEF && f[143 * 320 + 160] == 0xFFABCDEF);
    CHILD_EXPECT(f[0] == 0xFF102030 && f[50 * 320 + 161] == 0xFF102030 && f[144 * 320 + 50] == 0xFF102030);
    // No new copy, the panels seen lately: nothing changes.
    uint8_t rec[416] = {};
    bottom_hud_set_size(0, 0);
    g_present_count = 100;
    bottom_hud_record(rec);
    bottom_hud_flush(VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, 0, VK_FORMAT_UNDEFINED, 1, 1);
    CHILD_EXPECT(!second_display_compose(f.data(), 320, 214, &st));
    g_present_count = 131;
    CHILD_EXPECT(second_display_compose(f.data(), 320, 214, &st));
    CHILD_EXPECT(f[50 * 320 + 50] == 0xFF102030 && st.empty);
    CHILD_EXPECT(!second_display_compose(f.data(), 320, 214, &st));
    return 0;
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.has_line("[second-display] showing the game's bottom picture\n")) << c.output;
}
