// The host main loop: SDL initialisation, the main window and its placement in window.txt, the request
// word other threads post to, the folder picker, and the per-pass calls of the neighbours.
#include "shell/ui.h"

#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/exit.h"
#include "game/game_constants.h"
#include "input/host_input.h"
#include "mods/cheats.h"
#include "net/ldn.h"
#include "os/kernel/kernel.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/mainq.h"
#include "shell/plat.h"
#include "shell/startup.h"
#include "shell/textinput.h"
#include "shell/ui_place.h"
#include "ui/overlay.h"

extern char **environ;

const char *g_backup_dir;

static SDL_Window *window;
// The placement is written by the main thread and read by save_place, which runs at exit on whichever
// thread ends the process.
static std::mutex s_place_lock;
static ui_place s_place = {WIN_NO_POS, 0, 0, 0, false, false};
static place_settings s_place_settings;
static bool place_kept;
static uint64_t place_dirty;  // SDL_GetTicks64 of the last unsaved change, 0 when all is saved

static std::atomic<int> requested_action{0};
static std::atomic<int> away{0};         // the app is in the background (lifecycle events)
static std::atomic<int> window_away{0};  // the main window is hidden or minimised
static std::atomic<int> action_failed{0};
// picked_ready says a result is there; the lock keeps a second pick from tearing the path being copied.
static std::atomic<int> picked_ready{0};
static std::mutex s_picked_lock;
static char picked_path[UI_PATH];

static const char PLACE_FILE[] = "window.txt";

SDL_Window *ui_window() { return window; }

// ---- Requests ----

static bool is_exit_request(int code) { return code == UI_REQ_EXIT || code == UI_REQ_RESTART || code == UI_REQ_EXIT_MENU; }

// A later request replaces a pending one, except that a folder picker never replaces an exit or a
// restart: those would otherwise be lost.
static void post_request(int code) {
  int pending = requested_action.load();
  do {
    if (is_exit_request(pending) && !is_exit_request(code)) return;
  } while (!requested_action.compare_exchange_weak(pending, code));
}

void ui_request_action(bool restart) { post_request(restart ? UI_REQ_RESTART : UI_REQ_EXIT); }
void ui_request_exit_menu() { post_request(UI_REQ_EXIT_MENU); }
void ui_request_import(int kind) { post_request(kind + 2); }
int ui_take_request() { return requested_action.exchange(0); }

bool ui_action_failed() { return action_failed.exchange(0) != 0; }
bool ui_window_away() { return away.load() != 0 || window_away.load() != 0; }

int ui_take_picked_folder(char *out, size_t size) {
  std::lock_guard<std::mutex> g(s_picked_lock);
  int kind = picked_ready.exchange(0);
  if (kind && out && size) snprintf(out, size, "%s", picked_path);
  return kind;
}

void folder_picked(void *kind, const char *const *files, int) {
  if (!files) {
    log_printf("[ui] folder picker: %s\n", SDL_GetError());
    return;
  }
  if (!files[0]) return;  // cancelled
  std::lock_guard<std::mutex> g(s_picked_lock);
  snprintf(picked_path, sizeof picked_path, "%s", files[0]);
  picked_ready.store((int)(intptr_t)kind);
}

static void follow_window_state() {
  window_away.store((SDL_GetWindowFlags(window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) ? 1 : 0);
}

// On the desktop the app goes to the background when its window is hidden or minimised. SDL updates the
// window's flags before it sends the event, and calls the watch on the thread that sends it.
int ios_lifecycle(void *, SDL_Event *event) {
  if (event->type == SDL_APP_WILLENTERBACKGROUND) away.store(1);
  if (event->type == SDL_APP_DIDENTERFOREGROUND) away.store(0);
  if (event->type == SDL_WINDOWEVENT && window && event->window.windowID == SDL_GetWindowID(window)) follow_window_state();
  return 1;
}

void restart_application() { log_printf("[ui] restart: the settings are saved; close and reopen the app for them\n"); }

// ---- Folder picker ----

// Runs a dialog program (argv, never a shell line) and returns its exit status, or -1 with errno when it
// could not be started; its standard output goes into `out`.
static int run_dialog(const char *const argv[], std::string *out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &fa, nullptr, (char *const *)argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    errno = err;
    return -1;
  }
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out->append(buf, (size_t)n);
  }
  close(fds[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

static void picker_thread(int kind, std::string start) {
  const char *title = kind == UI_PICK_SAVE ? "Save location" : "Backup location";
  std::string title_arg = std::string("--title=") + title;
  std::string file_arg = "--filename=" + start + "/";
  const char *zenity[] = {"zenity", "--file-selection", "--directory", title_arg.c_str(),
                          start.empty() ? nullptr : file_arg.c_str(), nullptr};
  const char *kdialog[] = {"kdialog", "--title", title, "--getexistingdirectory", start.empty() ? "." : start.c_str(), nullptr};
  std::string out;
  int status = run_dialog(zenity, &out);
  if (status < 0 && errno == ENOENT) status = run_dialog(kdialog, &out);
  void *k = (void *)(intptr_t)kind;
  if (status < 0) {
    SDL_SetError(errno == ENOENT ? "no folder dialog (zenity or kdialog) is installed" : "the folder dialog did not start: %s",
                 strerror(errno));
    folder_picked(k, nullptr, 0);
    return;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (status == 0 && !out.empty()) {
    const char *files[] = {out.c_str(), nullptr};
    folder_picked(k, files, 0);
  } else if (status == 0 || status == 1) {  // 1: the user cancelled
    const char *none[] = {nullptr};
    folder_picked(k, none, 0);
  } else {
    SDL_SetError("the folder dialog ended with status %d", status);
    folder_picked(k, nullptr, 0);
  }
}

void ui_open_folder_picker(int kind, const char *start) {
  std::thread(picker_thread, kind, std::string(start ? start : "")).detach();
}

// ---- Placement ----

static place_settings current_settings() {
  return {g_config.Mode, g_config.Resolution[0], g_config.Resolution[1]};
}

static void write_place_locked() {
  char line[160];
  place_format(line, sizeof line, &s_place, s_place_settings);
  FILE *f = fopen(PLACE_FILE, "w");
  if (!f) return;
  fputs(line, f);
  fclose(f);
}

void save_place() {
  std::lock_guard<std::mutex> g(s_place_lock);
  if (!place_kept || !place_dirty) return;
  place_dirty = 0;
  write_place_locked();
}

static void mark_dirty_locked() {
  uint64_t now = SDL_GetTicks64();
  place_dirty = now ? now : 1;
}

static int usable_bounds(SDL_Rect *out, int capacity) {
  int n = SDL_GetNumVideoDisplays();
  if (n > capacity) n = capacity;
  int k = 0;
  for (int i = 0; i < n; i++) {
    if (SDL_GetDisplayUsableBounds(i, &out[i]) != 0) out[i] = {0, 0, 0, 0};
    k = i + 1;
  }
  return k;
}

uint32_t ui_toggle_fullscreen() {
  if (!window) return 0;
  bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  std::lock_guard<std::mutex> g(s_place_lock);
  if (SDL_SetWindowFullscreen(window, full ? 0 : ui_fullscreen_flag(s_place_settings.mode)) != 0) {
    log_printf("[ui] full screen %s: %s\n", full ? "off" : "on", SDL_GetError());
  } else if (place_kept) {
    s_place.full = !full;
    mark_dirty_locked();
  }
  return SDL_GetWindowFlags(window);
}

static int place_event_kind(uint8_t e) {
  switch (e) {
    case SDL_WINDOWEVENT_MOVED: return PLACE_MOVED;
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: return PLACE_RESIZED;
    case SDL_WINDOWEVENT_MAXIMIZED: return PLACE_MAXIMIZED;
    case SDL_WINDOWEVENT_RESTORED: return PLACE_RESTORED;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return PLACE_DISPLAY;
    default: return -1;
  }
}

static void track_placement(const SDL_Event *e) {
  if (!place_kept || !window || e->type != SDL_WINDOWEVENT || e->window.windowID != SDL_GetWindowID(window)) return;
  int kind = place_event_kind(e->window.event);
  if (kind < 0) return;
  SDL_Rect now;
  SDL_GetWindowPosition(window, &now.x, &now.y);
  SDL_GetWindowSize(window, &now.w, &now.h);
  SDL_Rect usable[16];
  int n = usable_bounds(usable, 16);
  std::lock_guard<std::mutex> g(s_place_lock);
  if (place_track(&s_place, kind, SDL_GetWindowFlags(window), now, e->window.data1, usable, n)) mark_dirty_locked();
}

static void save_place_when_due() {
  std::lock_guard<std::mutex> g(s_place_lock);
  if (!place_dirty || SDL_GetTicks64() - place_dirty < 1000) return;
  place_dirty = 0;
  write_place_locked();
}

// ---- ui_init ----

static char s_save[UI_PATH], s_backups[UI_PATH];

// Set to anything, as the settings load reads these variables too.
static bool env_set(const char *name) { return getenv(name) != nullptr; }

[[noreturn]] static void fatal_sdl(const char *call) {
  log_printf("FATAL: %s: %s\n", call, SDL_GetError());
  rt_fatal_trace();
}

// The main window is a Vulkan window: when it cannot be made, the Vulkan loader or a driver is usually
// what is missing, and the user must be told what to install, in a box too (a launcher shows no log).
[[noreturn]] static void fail_window() {
  char why[512];
  snprintf(why, sizeof why, "%s", SDL_GetError());
  char box[1100];
  int n = snprintf(box, sizeof box, "FATAL: SDL_CreateWindow: %s", why);
  log_printf("%s\n", box);
  bool vulkan = strstr(why, "ulkan") || SDL_Vulkan_LoadLibrary(nullptr) != 0;
  if (vulkan) {
    const char *hint = "The game draws with Vulkan: install the Vulkan loader (libvulkan1) and a Vulkan driver for your "
                       "GPU (mesa-vulkan-drivers, or your GPU maker's driver).";
    log_printf("[ui] %s\n", hint);
    if (n > 0 && (size_t)n < sizeof box) snprintf(box + n, sizeof box - (size_t)n, "\n\n%s", hint);
  }
  plat_show_error_box(box);
  rt_fatal_trace();
}

static void use_folders() {
  const char *save = g_config.SaveLocation;
  if (save[0]) {
    if (plat_use_folder(save, s_save, sizeof s_save)) {
      g_save_dir = s_save;
      log_printf("[ui] save folder (SaveLocation): %s\n", s_save);
    } else {
      log_printf("[ui] SaveLocation \"%s\" can't be used (made or opened): the save stays in %s\n", save, g_save_dir);
    }
  }
  const char *backups = g_config.BackupLocation;
  if (backups[0]) {
    if (plat_use_folder(backups, s_backups, sizeof s_backups)) {
      g_backup_dir = s_backups;
      log_printf("[ui] save backup folder (BackupLocation): %s\n", s_backups);
    } else {
      log_printf("[ui] BackupLocation \"%s\" can't be used (made or opened): backups go in the save folder\n", backups);
    }
  }
}

static void read_place_file() {
  char line[256] = "";
  FILE *f = fopen(PLACE_FILE, "r");
  if (!f) return;
  if (!fgets(line, sizeof line, f)) line[0] = 0;
  fclose(f);
  int v[PLACE_NUMBERS];
  int n = place_parse(line, v);
  if (place_restore(&s_place, v, n, s_place_settings))
    log_printf("[ui] %s, as the game was closed (%s)\n", s_place.full ? "full screen" : "windowed", PLACE_FILE);
}

void ui_init() {
  mainq_set_main_thread();
  SDL_SetHint("SDL_TOUCH_MOUSE_EVENTS", "0");
  SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeLeft LandscapeRight");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) fatal_sdl("SDL_Init");
  plat_watch_exit_signals();
  SDL_version v;
  SDL_GetVersion(&v);
  const char *driver = SDL_GetCurrentVideoDriver();
  log_printf("[ui] SDL %d.%d.%d; video %s\n", v.major, v.minor, v.patch, driver ? driver : "?");

  config_load();
  use_folders();

  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, g_config.BackgroundInput ? "1" : "0");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) fatal_sdl("SDL_InitSubSystem");

  std::unique_lock<std::mutex> g(s_place_lock);
  s_place_settings = current_settings();
  int mode = s_place_settings.mode;
  SDL_DisplayMode dm = {};
  if (SDL_GetCurrentDisplayMode(0, &dm) != 0 || dm.w <= 0 || dm.h <= 0)
    if (SDL_GetDesktopDisplayMode(0, &dm) != 0) dm = {};
  ui_initial_size(mode, s_place_settings.res_w, s_place_settings.res_h, dm.w, dm.h, &s_place.w, &s_place.h);
  s_place.full = mode != MODE_WINDOWED;

  place_kept = !env_set("VORN_HIDDEN") && !env_set("VORN_WINDOW") && !(driver && !strcmp(driver, "wayland"));
  if (place_kept) {
    place_dirty = SDL_GetTicks64() | 1;  // rewritten a second after start
    atexit(save_place);
    read_place_file();
  }

  SDL_Rect usable[16];
  int n = usable_bounds(usable, 16);
  bool known = s_place.x != WIN_NO_POS;
  int display = known ? ui_pick_display({s_place.x, s_place.y, s_place.w, s_place.h}, usable, n) : -1;
  SDL_Rect bounds = n > 0 ? usable[display >= 0 ? display : 0] : SDL_Rect{0, 0, 0, 0};
  // A full-screen window covers its display whatever its windowed size, and exclusive full screen picks
  // the display mode from the size: only a window that opens as a window is fitted to the desktop.
  if (!s_place.full) {
    int w = s_place.w, h = s_place.h;
    if (ui_fit(bounds, &s_place.w, &s_place.h))
      log_printf("[ui] %dx%d does not fit the desktop: window %dx%d\n", w, h, s_place.w, s_place.h);
  }
  int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
  if (known && display < 0) {
    log_printf("[ui] the monitor of %s's place (%d,%d) is gone: the window opens where the system puts it\n", PLACE_FILE,
               s_place.x, s_place.y);
    s_place.max = false;
  } else if (known) {
    x = s_place.x;
    y = s_place.y;
    // A full-screen window covers its display: the clamp keeps a title bar in reach, which it has none of.
    SDL_Rect whole;
    if (!s_place.full)
      ui_clamp(bounds, s_place.w, &x, &y);
    else if (SDL_GetDisplayBounds(display, &whole) == 0)
      x = whole.x, y = whole.y;
    log_printf("[ui] window at %d,%d%s (%s)\n", x, y, s_place.max ? ", maximized" : "", PLACE_FILE);
  }
  uint32_t flags = ui_window_flags(mode, s_place.full, env_set("VORN_HIDDEN"), s_place.max);
  window = SDL_CreateWindow(VORN_WINDOW_TITLE, x, y, s_place.w, s_place.h, flags);
  if (!window) {
    rt_blame(30);
    fail_window();
  }
  if (place_kept && !known) SDL_GetWindowPosition(window, &s_place.x, &s_place.y);
  g.unlock();
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(window, &wm) && wm.subsystem == SDL_SYSWM_X11) plat_x11_display(wm.info.x11.display);
  follow_window_state();  // a window made hidden sends no event
  SDL_AddEventWatch(ios_lifecycle, nullptr);
  // SDL starts with text input on; the text entry turns it on only while an entry is open.
  SDL_StopTextInput();
}

// ---- ui_run ----

static bool exit_needs_confirmation() { return config_confirm_exit() || overlay_settings_dirty(); }

static void handle_event(SDL_Event *e) {
  if (text_prompt_event(e)) return;
  if (second_display_event(e)) return;
  bool close_main = e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE && window &&
                    e->window.windowID == SDL_GetWindowID(window);
  // With another window of ours open SDL sends no quit when the main window is closed.
  if (e->type == SDL_QUIT || (close_main && (second_display_window_open() || text_prompt_window_id()))) {
    plat_exit_ask_seen();
    ldn_log_state();
    kernel_dump_threads("window closed", true);
    if (exit_needs_confirmation()) {
      overlay_request_close();
      return;
    }
    log_printf("window closed\n");
    rt_exit(0);
  }
  track_placement(e);
  host_input_event(e);
}

static void serve_request(int code) {
  switch (code) {
    case UI_REQ_EXIT: rt_exit(0);
    case UI_REQ_RESTART:
      restart_application();
      rt_exit(31);
    case UI_REQ_PICK_SAVE: ui_open_folder_picker(UI_PICK_SAVE, g_config.SaveLocation); break;
    case UI_REQ_PICK_BACKUP: ui_open_folder_picker(UI_PICK_BACKUP, g_config.BackupLocation); break;
    case UI_REQ_EXIT_MENU:
      if (exit_needs_confirmation()) {
        overlay_request_close();
        break;
      }
      log_printf("exit from the title screen\n");
      rt_exit(0);
    default: break;
  }
}

void ui_run() {
  // Exit handlers run in the reverse order of registration, and the renderer's handler, registered
  // during start-up after ui_init, ends the process itself: registered again here, after all of
  // start-up, save_place runs before it.
  if (place_kept) atexit(save_place);
  int background = g_config.BackgroundInput != 0;
  for (;;) {
    int now_background = config_live_background_input() != 0;
    if (now_background != background) {
      SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, now_background ? "1" : "0");
      background = now_background;
    }
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 4)) {
      do handle_event(&e);
      while (SDL_PollEvent(&e));
    }
    mainq_drain();
    save_place_when_due();
    serve_request(ui_take_request());
    host_input_update();
    cheats_frame();
    second_display_tick();
  }
}
