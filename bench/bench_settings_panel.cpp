// The settings panel's cost inside the overlay's frame: overlay_frame with the panel open on each tab of
// the main view and on its other views, in English and in Korean, beside the same frame with the panel
// closed and the frame counter on (the anchor) and with ImGui's demo window. Each case builds 2,000
// frames and reports their median and 99th percentile in microseconds (p50_us, p99_us); run with
// --benchmark_repetitions=3 for three runs side by side. The renderer is real (lavapipe), so the frames
// upload and publish as in the program; run under an X server (xvfb-run). Last, the panel's input
// adapter beside the overlay's input step. The keybinds and game actions views in both layouts and for both
// devices, and the binding editor view alone.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "input/act_live.h"
#include "shell/config.h"
#include "shell/mainq.h"
#include "nvn/vulkan/renderer.h"
#include "shell/ui.h"
#include "support/child.h"
#include "ui/overlay_internal.h"
#include "ui/overlay_snapshot.h"
#include "ui/settings_fixture.h"
#include "ui/settings_friends.h"
#include "ui/settings_internal.h"
#include "ui/settings_panel.h"
#include "vk/vk_fixture.h"

using namespace sp;

namespace {

constexpr int k_frames = 2000;

// The renderer and the overlay once per process (lavapipe, a hidden 1280x720 window: run under an X
// server), the user folder's settings, and the frame counter as asked.
struct Overlay {
  explicit Overlay(bool fps) {
    static bool made = [] {
      static temp_dir dir;
      std::string ini = "[Display]\nMode = Windowed\nResolution = 1280x720\n[Performance]\nLoadingIndicator = Off\n";
      if (!vk_bench_env(dir)) abort();
      settings_user_folder(dir, ini);
      ui_init();
      backend_init();
      SDL_ShowWindow(ui_window());  // a hidden window presents nothing
      SDL_PumpEvents();
      overlay_init_early();
      ImGui::GetIO().IniFilename = nullptr;
      backend_present(nullptr);  // the renderer starts and learns the picture's size
      return true;
    }();
    (void)made;
    Config c = config_editable();
    c.ShowFPS = fps;
    publish_live(&c, true);
    state_reset_for_test();
  }
  ~Overlay() {
    g_settings_open = false;
    set_open(false);
    overlay_frame(nullptr);
    Config c = config_editable();
    c.ShowFPS = 0;
    publish_live(&c, true);
  }
};

// Times each of 2,000 runs of frame() and reports the median and the 99th percentile.
template <class F>
void timed(benchmark::State &state, F frame) {
  std::vector<double> us;
  us.reserve(k_frames);
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    frame();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Arg 0: the tab (0-8), or 9 + a view: 10 the text entry, 11 the unsaved dialog, 12 the exit dialog,
// 20 the changelog view; arg 1: the language (0 English, 3 Korean).
void BM_PanelOpen(benchmark::State &state) {
  Overlay o(false);
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  s.working.Language = (int)state.range(1);
  int which = (int)state.range(0);
  if (which < 9) s.tab = which;
  else push(which - 9, "dialog.cancel");
  overlay_frame(nullptr);  // the language's font merged
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
}
BENCHMARK(BM_PanelOpen)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 20}, {0, 3}})
    ->Iterations(k_frames)
    ->Unit(benchmark::kMicrosecond);

// The anchor: the panel closed, the frame counter shown.
void BM_PanelClosedFrameCounter(benchmark::State &state) {
  Overlay o(true);
  g_settings_open = false;
  set_open(false);
  overlay_frame(nullptr);
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
}
BENCHMARK(BM_PanelClosedFrameCounter)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

void bench_screens(int *w, int *h) { *w = 3840, *h = 2160; }
void bench_playback(PlaybackList *out) { out->names = {"Speakers", "Headphones", "USB DAC"}; }

// The Controls (2), Misc (5) and Menu Options (8) tabs as shown by default, and: 10 Display with custom
// sizes and the bottom-screen rows, 11 Graphics & Audio with FSR on, 12 with HDR on, 55 Misc with 256
// per-quest overrides open (about 1,550 rows); second arg the language. The rows counter and the cost per
// row say what the list's length costs.
void BM_TabFrame(benchmark::State &state) {
  Overlay o(false);
  void (*screens)(int *, int *) = g_read_screens;
  void (*playback)(PlaybackList *) = g_read_playback;
  g_read_screens = bench_screens;
  g_read_playback = bench_playback;
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  int tab = (int)state.range(0);
  s.tab = tab == 55 ? 5 : tab == 10 ? 0 : tab == 11 || tab == 12 ? 1 : tab;
  s.working.Language = (int)state.range(1);
  Config &w = s.working;
  if (tab == 55) {
    w.hp.count = 0;
    for (uint32_t i = 0; i < HP_QUEST_MAX; i++) w.hp.quests[w.hp.count++] = {i + 1, {1, 1, 1, 1}};
    fresh_quest_serials();
    s.quests_open = true;
  }
  if (tab == 10) {
    w.Resolution[0] = w.RenderResolution[0] = 1920, w.Resolution[1] = w.RenderResolution[1] = 1080;
    w.AspectRatio = 1.5f, w.SecondDisplay = 1, w.Background = 0;
    config_set_second_display_available(true);
  }
  if (tab == 11) w.FSR = 1, w.HDR = 0;
  if (tab == 12) w.HDR = 1;
  overlay_frame(nullptr);  // the language's font merged
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
  size_t rows = main_rows(false).size();
  state.counters["rows"] = (double)rows;
  state.counters["us_per_row"] = state.counters["p50_us"] / (double)rows;
  config_set_second_display_available(false);
  mainq_drain();
  host_lists_reset_for_test();
  g_read_screens = screens;
  g_read_playback = playback;
}
BENCHMARK(BM_TabFrame)
    ->ArgsProduct({{10, 11, 12, 2, 5, 55, 8}, {0, 3}})
    ->Iterations(k_frames)
    ->Unit(benchmark::kMicrosecond);

// A multiplayer layer with full lists: 64 friends (every other one offline, or all offline for view 12),
// 8 requests and 8 hunters of the hub, a session code and a friend code.
bool g_all_offline;
LdnFriend bench_friend(int i) {
  LdnFriend f{};
  snprintf(f.code, sizeof f.code, "AAAA-BBBB-CCCC-%04d", i);
  snprintf(f.name, sizeof f.name, "Friend %d", i);
  if (i % 4 == 2) snprintf(f.session, sizeof f.session, "HUB%05d", i);
  f.state = g_all_offline || i % 2 ? 1 : 2 + i % 3;
  return f;
}
const NetCalls k_bench_net = {
    [](const char *, const char *, int *ms, int *hubs) { return *ms = 12, *hubs = 4, 3; },
    [](const char *, const char *) {},
    [](char *out, size_t size) { return snprintf(out, size, "AB12-CD34"), true; },
    [](const char *, const char *) { return true; },
    [](char *out, size_t size) { return snprintf(out, size, "AB12-CD34"), 2; },
    [](char *out, size_t size) { return snprintf(out, size, "ABCD-EFGH-JKMN-PQRS"); },
    [](LdnFriend *out, int max, int *status) {
      if (status) *status = 3;
      for (int i = 0; i < 64 && i < max; i++) out[i] = bench_friend(i);
      return max < 64 ? max : 64;
    },
    [](const char *) -> const char * { return nullptr; },
    [](const char *) {},
    [](ldn_friend_request *out, int max) {
      for (int i = 0; i < 8 && i < max; i++) {
        out[i] = ldn_friend_request{};
        snprintf(out[i].code, sizeof out[i].code, "RRRR-BBBB-CCCC-%04d", i);
        snprintf(out[i].name, sizeof out[i].name, "Asker %d", i);
      }
      return max < 8 ? max : 8;
    },
    [](const char *, int) {},
    [](ldn_hub_hunter *out, int max) {
      for (int i = 0; i < 8 && i < max; i++) {
        out[i] = ldn_hub_hunter{};
        snprintf(out[i].code, sizeof out[i].code, "HHHH-BBBB-CCCC-%04d", i);
        snprintf(out[i].name, sizeof out[i].name, "Hunter %d", i);
        out[i].mark = i % 2;
      }
      return max < 8 ? max : 8;
    },
};

// 3 the Network tab, 4 the Friends tab with full lists, 12 the offline friends view with 64 friends; second
// arg the language.
void BM_FriendsFrame(benchmark::State &state) {
  Overlay o(false);
  g_net = k_bench_net;
  int which = (int)state.range(0);
  g_all_offline = which == 12;
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  s.tab = which == 12 ? 4 : which;
  s.working.Language = (int)state.range(1);
  if (which == 12) push(VIEW_OFFLINE, "offline.remove");
  overlay_frame(nullptr);  // the language's font merged
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
  state.counters["rows"] = (double)rows_for_view(nullptr).size();
  g_net = k_real_net;
  friends_reset_for_test();
}
BENCHMARK(BM_FriendsFrame)->ArgsProduct({{3, 4, 12}, {0, 3}})->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

// The binding editors: arg 0 the view (9 the keybinds; 10 the game actions in the Simple layout with every
// one of the 38 rows bound, each scanned for the rows it clashes with; 11 the Advanced layout on the Hunt
// tab with a weapon class's table and the general one bound for every action), arg 1 the device (0
// controller, 1 keyboard and mouse), arg 2 the language.
void BM_BindingViews(benchmark::State &state) {
  Overlay o(false);
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  int view = (int)state.range(0), device = (int)state.range(1);
  s.working.Language = (int)state.range(2);
  ActionEditor &e = acts();
  e.device = device;
  e.tab = 0;
  auto one = [device](int i) {
    ActBinding b{};
    b.set = 1;
    b.count = 1;
    b.alt[0].n = 1;
    b.alt[0].codes[0] = device ? (input_code)(4 + i % 40) : (input_code)(IN_PAD + i % 16);
    return b;
  };
  if (view == 10) {
    e.layout = e.edit.Layout = 1;
    for (int i = 0; i < act_row_count(); i++) {
      ActBinding b = one(i);
      act_row_set(&e.edit, device, i, &b);
    }
  } else if (view == 11) {
    e.layout = e.edit.Layout = 2;
    e.table = 3;
    for (int a = 0; a < ACT_COUNT; a++) {
      e.edit.set[device].table[0][a] = one(a);
      e.edit.set[device].table[3][a] = one(a + 7);
    }
    action_touch();
  }
  push(view == 9 ? VIEW_KEYBINDS : VIEW_ACTIONS, "");
  overlay_frame(nullptr);  // the language's font merged
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
  bool open = true;
  state.counters["rows"] = (double)rows_for_view(&open).size();
}
BENCHMARK(BM_BindingViews)
    ->ArgsProduct({{9, 10, 11}, {0, 1}, {0, 3}})
    ->Iterations(k_frames)
    ->Unit(benchmark::kMicrosecond);

// The binding editor view alone (tab strip, chips, diagram, help) in a headless ImGui frame of its own, for
// the Advanced layout's Hunt tab with every action bound (arg: the device): set beside BM_BindingViews/11,
// which draws it within the whole frame, it gives the diagram's share of the game actions view.
void BM_BindViewAlone(benchmark::State &state) {
  ImGuiContext *outer = ImGui::GetCurrentContext();
  ImGuiContext *own = ImGui::CreateContext();
  ImGui::SetCurrentContext(own);
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60;
  unsigned char *pixels;
  int pw, ph;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &pw, &ph);
  state_reset_for_test();
  s.working = config_defaults();
  int device = (int)state.range(0);
  ActionEditor &e = acts();
  act_profile_defaults(&e.edit);
  e.device = device;
  e.layout = e.edit.Layout = 2;
  e.table = 3;
  for (int a = 0; a < ACT_COUNT; a++)
    for (int table : {0, 3}) {
      ActBinding &b = e.edit.set[device].table[table][a];
      b.set = b.count = b.alt[0].n = 1;
      b.alt[0].codes[0] = device ? (input_code)(4 + (a + table) % 40) : (input_code)(IN_PAD + (a + table) % 16);
    }
  s.view = VIEW_ACTIONS;
  s.focus = "act.Dodge";
  g_bv_help = "Help of the focused row.";
  auto one = [] {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(740, 700));
    ImGui::Begin("bench##bind", nullptr, ImGuiWindowFlags_NoSavedSettings);
    draw_bind_view(720, 500, true);
    ImGui::End();
    ImGui::Render();
  };
  one();
  timed(state, one);
  state_reset_for_test();
  ImGui::DestroyContext(own);
  ImGui::SetCurrentContext(outer);
}
BENCHMARK(BM_BindViewAlone)->Arg(0)->Arg(1)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

uint64_t g_bench_now = 1;
uint64_t bench_ticks() { return g_bench_now; }

// A folder of 500 pictures as the working folder's "wallpapers".
struct Wallpapers {
  temp_dir t;
  char cwd[4096];
  Wallpapers() {
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    mkdir((t / "wallpapers").c_str(), 0755);
    for (int i = 0; i < 500; i++) write_file(t / ("wallpapers/picture" + std::to_string(i) + ".bmp"), "");
    if (chdir(t.path.c_str()) != 0) cwd[0] = 0;
  }
  ~Wallpapers() {
    if (cwd[0] && chdir(cwd) != 0) cwd[0] = 0;
  }
};

// The Display tab with the wallpaper row over 500 pictures; arg 1: every frame a second after the last, so
// each one looks at the folder again (read in full while its time is recent, then a stat).
void BM_WallpaperRescanFrame(benchmark::State &state) {
  Wallpapers folder;
  Overlay o(false);
  uint64_t (*ticks)() = g_panel_ticks;
  g_panel_ticks = bench_ticks;
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening
  s.tab = 0;
  s.working.SecondDisplay = 1, s.working.Background = 0;
  config_set_second_display_available(true);
  overlay_frame(nullptr);
  uint64_t step = state.range(0) ? 1000 : 0;
  timed(state, [step] {
    g_bench_now += step;
    overlay_frame(nullptr);
  });
  config_set_second_display_available(false);
  host_lists_reset_for_test();
  g_panel_ticks = ticks;
}
BENCHMARK(BM_WallpaperRescanFrame)->Arg(0)->Arg(1)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

// readdir of the same folder, alone.
void BM_WallpaperReaddir(benchmark::State &state) {
  Wallpapers folder;
  timed(state, [] {
    int n = 0;
    if (DIR *d = opendir("wallpapers")) {
      while (readdir(d)) n++;
      closedir(d);
    }
    benchmark::DoNotOptimize(n);
  });
}
BENCHMARK(BM_WallpaperReaddir)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

// A mods folder of `count` mods of one file each; mods 2k and 2k + 1 change one more file differently, for
// the first `pairs` pairs.
struct ModsFolder {
  temp_dir t;
  std::string old;
  ModsFolder(int count, int pairs) {
    old = getenv("VORN_MODS_DIR") ? getenv("VORN_MODS_DIR") : "";
    for (int i = 0; i < count; i++) {
      std::string mod = t / ("mod" + std::to_string(1000 + i));
      write_file_in(mod + "/romfs/nativeNX/own" + std::to_string(i) + ".txt", "own");
      if (i / 2 < pairs) write_file_in(mod + "/romfs/nativeNX/pair" + std::to_string(i / 2) + ".txt", std::to_string(i));
    }
    setenv("VORN_MODS_DIR", t.path.c_str(), 1);
  }
  ~ModsFolder() { setenv("VORN_MODS_DIR", old.c_str(), 1); }
  static void write_file_in(const std::string &path, const std::string &text) {
    for (size_t i = 1; i < path.size(); i++)
      if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    write_file(path, text);
  }
};

void wait_for_scan() {
  while (mods.scan && !mods.scan->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The Mods tab: 0 with 3 mods, 1 with 256 mods and 100 counted conflicts, 2 the conflicts view of those;
// the scan finished first. Second arg the language.
void BM_ModsTab(benchmark::State &state) {
  int which = (int)state.range(0);
  Overlay o(false);  // first: its first making points the mods folder at its own
  ModsFolder folder(which == 0 ? 3 : 256, which == 0 ? 1 : 100);
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);  // the opening lists the folder
  s.tab = 6;
  s.working.Language = (int)state.range(1);
  overlay_frame(nullptr);  // the scan starts
  wait_for_scan();
  if (which == 2) push(VIEW_CONFLICTS, "");
  overlay_frame(nullptr);
  uint64_t built = overlay_frames_built();
  timed(state, [] { overlay_frame(nullptr); });
  if (overlay_frames_built() - built != (uint64_t)k_frames) state.SkipWithError("frames were not built");
  std::vector<Row> conflicts;
  conflict_rows(conflicts);
  state.counters["mods"] = (double)mods.edit.size();
  state.counters["conflicts"] = (double)conflicts.size();
}
BENCHMARK(BM_ModsTab)->ArgsProduct({{0, 1, 2}, {0, 3}})->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

// The conflict scan of 256 mods: arg 0 started by the tab, with the tab's frames built 60 times a second
// until it is done (their p99 while it runs reported; between frames the end is watched for every 0.2 ms,
// as the game's own work would fill that time), arg 1 modscan_run called alone on the same names.
void BM_ModScan(benchmark::State &state) {
  Overlay o(false);
  ModsFolder folder(256, 100);
  g_settings_open = true;
  set_open(false);
  overlay_frame(nullptr);
  s.tab = 6;
  std::vector<std::array<char, 128>> names(mods.edit.size());
  for (size_t i = 0; i < names.size(); i++) snprintf(names[i].data(), 128, "%s", mods.edit[i].name);
  std::vector<double> frame_us;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      mods.scan.reset();
      overlay_frame(nullptr);  // the scan starts
      auto next = std::chrono::steady_clock::now();
      while (!mods.scan->done.load()) {
        next += std::chrono::microseconds(16667);
        auto a = std::chrono::steady_clock::now();
        overlay_frame(nullptr);
        frame_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
        while (!mods.scan->done.load() && std::chrono::steady_clock::now() < next)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    } else {
      mod_scan_result r;
      modscan_run((const char(*)[128])names.data(), (int)names.size(), &r);
      modscan_free(&r);
    }
  }
  std::sort(frame_us.begin(), frame_us.end());
  if (!frame_us.empty()) state.counters["frame_p99_us"] = frame_us[frame_us.size() * 99 / 100];
  state.counters["mods"] = (double)names.size();
  wait_for_scan();
}
BENCHMARK(BM_ModScan)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// ImGui's demo window built as the overlay builds a frame and published as its snapshot.
void BM_DemoWindow(benchmark::State &state) {
  Overlay o(false);
  ImGuiIO &io = ImGui::GetIO();
  timed(state, [&] {
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::ShowDemoWindow();
    ImGui::Render();
    snapshot_publish(ImGui::GetDrawData());
  });
}
BENCHMARK(BM_DemoWindow)->Iterations(k_frames)->Unit(benchmark::kMicrosecond);

// The input adapter beside the overlay's own input step: every frame two key events (Down held, Tab
// pressed and released in turn) queued and applied, then, in the second case, the panel's adapter over
// the same state with the panel open. The adapter's cost is the difference.
void input_frame(benchmark::State &state, bool adapter) {
  if (!ImGui::GetCurrentContext()) overlay_init_early();
  state_reset_for_test();
  hooks_reset_for_test();
  g_enabled = true;
  g_settings_open = true;
  g_open = true;
  ImGuiIO &io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60;
  SDL_Event down{};
  down.type = SDL_KEYDOWN;
  down.key.keysym.scancode = SDL_SCANCODE_DOWN;
  down.key.state = SDL_PRESSED;
  bool tab = false;
  for (auto _ : state) {
    SDL_Event e{};
    e.type = tab ? SDL_KEYUP : SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_TAB;
    e.key.state = tab ? SDL_RELEASED : SDL_PRESSED;
    tab = !tab;
    overlay_event(&down);
    overlay_event(&e);
    apply_input(io);
    if (adapter) settings_panel_before_frame(true);
    benchmark::DoNotOptimize(g_panel_input.vertical);
  }
  g_settings_open = false;
  g_open = false;
  hooks_reset_for_test();
}
void BM_InputApplyOnly(benchmark::State &state) { input_frame(state, false); }
void BM_InputApplyAndAdapter(benchmark::State &state) { input_frame(state, true); }
BENCHMARK(BM_InputApplyOnly);
BENCHMARK(BM_InputApplyAndAdapter);

}  // namespace

BENCHMARK_MAIN();
