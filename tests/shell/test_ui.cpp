// The main loop under a real X server (Xvfb) with SDL2's X11 driver, each case in its own process:
// window.txt restore rules, requests and their exit codes, pushed events, a real window move, the exit
// handler order, the text prompt, the save folders; and the folder picker with a stand-in dialog.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <atomic>
#include <dlfcn.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/exit.h"
#include "shell/mainq.h"
#include "shell/plat.h"
#include "shell/startup.h"
#include "shell/textinput.h"
#include "shell/ui.h"
#include "support/child.h"
#include "support/xvfb.h"
#include "support/xwin.h"

namespace {
const char WINDOWED[] = "[Display]\nMode = Windowed\nResolution = 400x300\n[Application]\nConfirmExit = Off\n";

#define NEED_DISPLAY() \
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)"

// Runs ui_init in a child process working in `dir`, then `body` (which may enter ui_run).
child_result run_ui(const temp_dir &dir, const std::string &ini, const std::string &place_file,
                    const std::function<int()> &body, const std::vector<std::string> &env = {}) {
  write_file(dir / "vornrecomp.ini", ini);
  if (!place_file.empty()) write_file(dir / "window.txt", place_file);
  return run_child(
      [&] {
        setvbuf(stdout, nullptr, _IONBF, 0);  // some cases end through _exit
        if (chdir(dir.path.c_str()) != 0) return 99;
        unsetenv("VORN_CONFIG");
        unsetenv("VORN_HIDDEN");
        unsetenv("VORN_WINDOW");
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        crash_handler_install();  // as start-up does before ui_init: it arms the exit handlers
        ui_init();
        return body();
      },
      30);
}

// Does `fn` on a helper thread while the child's main thread runs the main loop.
int run_loop_with(std::function<void()> fn) {
  std::thread(fn).detach();
  ui_run();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Moves the main window from outside the program, over a connection of our own to the X server, as a
// window manager or the user would.
bool x11_move_main_window(int x, int y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(ui_window(), &info) || info.subsystem != SDL_SYSWM_X11) return false;
  void *lib = dlopen("libX11.so.6", RTLD_NOW);
  if (!lib) return false;
  auto open_display = (Display * (*)(const char *)) dlsym(lib, "XOpenDisplay");
  auto move = (int (*)(Display *, Window, int, int))dlsym(lib, "XMoveWindow");
  auto sync = (int (*)(Display *, Bool))dlsym(lib, "XSync");
  auto close_display = (int (*)(Display *))dlsym(lib, "XCloseDisplay");
  Display *d = open_display ? open_display(nullptr) : nullptr;
  if (!d || !move || !sync || !close_display) return false;
  move(d, info.info.x11.window, x, y);
  sync(d, False);
  close_display(d);
  return true;
}

int print_window() {
  int w, h;
  SDL_GetWindowSize(ui_window(), &w, &h);
  uint32_t f = SDL_GetWindowFlags(ui_window());
  printf("geometry %dx%d full=%d\n", w, h, (f & SDL_WINDOW_FULLSCREEN) ? 1 : 0);
  return 0;
}
}  // namespace

TEST(UiInit, WindowTxtRestoreRules) {
  NEED_DISPLAY();
  const struct {
    const char *name, *file;
    const char *line;     // a log line that must appear (or null)
    const char *absent;   // a log line that must not
    const char *geometry;
  } cases[] = {
      {"no file", "", nullptr, "[ui] window at", "geometry 400x300 full=0"},
      {"three numbers: place, not size", "50 60 0\n", "[ui] window at 50,60 (window.txt)", nullptr, "geometry 400x300 full=0"},
      {"three numbers, maximized", "50 60 1\n", "[ui] window at 50,60, maximized (window.txt)", nullptr, nullptr},
      {"seven numbers: size too", "50 60 0 320 200 400 300\n", "[ui] window at 50,60 (window.txt)", nullptr,
       "geometry 320x200 full=0"},
      {"another Resolution keeps the size", "50 60 0 320 200 640 480\n", nullptr, nullptr, "geometry 400x300 full=0"},
      {"width 159 is not taken", "50 60 0 159 200 400 300\n", nullptr, nullptr, "geometry 400x300 full=0"},
      {"nine numbers: full screen as closed", "50 60 0 320 200 400 300 1 0\n",
       "[ui] full screen, as the game was closed (window.txt)", nullptr, "full=1"},
      {"nine numbers, another Mode", "50 60 0 320 200 400 300 1 2\n", nullptr, "as the game was closed",
       "geometry 320x200 full=0"},
      {"monitor gone", "5000 5000 0\n",
       "[ui] the monitor of window.txt's place (5000,5000) is gone: the window opens where the system puts it", nullptr,
       "geometry 400x300 full=0"},
      {"clamped onto the screen", "-350 60 0\n", "[ui] window at -272,60 (window.txt)", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    child_result r = run_ui(dir, WINDOWED, c.file, print_window);
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.output;
    EXPECT_TRUE(r.has_line("[ui] SDL 2.")) << r.output;
    EXPECT_TRUE(!c.line || r.has_line(c.line)) << c.name << "\n" << r.output;
    EXPECT_TRUE(!c.absent || !r.has_line(c.absent)) << c.name << "\n" << r.output;
    EXPECT_TRUE(!c.geometry || r.has_line(c.geometry)) << c.name << "\n" << r.output;
  }
}

TEST(UiInit, ModesOpenTheirWindows) {
  NEED_DISPLAY();
  const struct {
    const char *ini, *geometry;
  } cases[] = {
      {"[Display]\nMode = Windowed\nResolution = 640x400\n", "geometry 640x400 full=0"},
      {"[Display]\nMode = Borderless\nResolution = 640x400\n", "full=1"},
      {"[Display]\nMode = Windowed\nResolution = 9000x3000\n", "does not fit the desktop: window"},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    child_result r = run_ui(dir, c.ini, "", print_window);  // VORN_HIDDEN would make every mode Windowed
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line(c.geometry)) << c.ini << "\n" << r.output;
  }
}

TEST(UiInit, SaveAndBackupLocations) {
  NEED_DISPLAY();
  temp_dir dir;
  write_file(dir / "a_file", "x");
  std::string ini = std::string(WINDOWED) + "SaveLocation = " + dir.path + "/my saves\n[Save Backups]\nBackupLocation = " +
                    dir.path + "/a_file\n";
  child_result r = run_ui(dir, ini, "", [] {
    printf("save=%s backup=%s\n", g_save_dir, g_backup_dir ? g_backup_dir : "(none)");
    return 0;
  }, {"VORN_HIDDEN=1"});
  EXPECT_TRUE(r.has_line("[ui] save folder (SaveLocation): " + dir.path + "/my saves\n")) << r.output;
  EXPECT_TRUE(r.has_line("[ui] BackupLocation \"" + dir.path +
                         "/a_file\" can't be used (made or opened): backups go in the save folder\n")) << r.output;
  EXPECT_TRUE(r.has_line("save=" + dir.path + "/my saves backup=(none)")) << r.output;
  struct stat st;
  EXPECT_EQ(stat((dir.path + "/my saves").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(UiRun, RequestsEndTheProcessWithTheirCodes) {
  NEED_DISPLAY();
  const struct {
    const char *name;
    const char *ini;
    std::function<void()> post;
    int code;
    const char *line, *absent;
  } cases[] = {
      {"exit", WINDOWED, [] { ui_request_action(false); }, 0, "[exit] code 0", nullptr},
      {"restart", WINDOWED, [] { ui_request_action(true); }, 31,
       "[ui] restart: the settings are saved; close and reopen the app for them\n", nullptr},
      {"title-screen exit", WINDOWED, [] { ui_request_exit_menu(); }, 0, "exit from the title screen\n", nullptr},
      {"title-screen exit asks first when ConfirmExit is on", "[Display]\nMode = Windowed\nResolution = 400x300\n",
       [] {
         ui_request_exit_menu();
         sleep_ms(200);
         ui_request_action(false);
       },
       0, "[exit] code 0", "exit from the title screen"},
      {"a picker does not replace a pending exit", WINDOWED,
       [] {
         ui_request_action(false);
         ui_request_import(UI_PICK_SAVE);
       },
       0, "[exit] code 0", nullptr},
      {"the later of two exits", WINDOWED,
       [] {
         ui_request_action(false);
         ui_request_action(true);
       },
       31, "[exit] code 31", nullptr},
      {"an unknown code is ignored", WINDOWED,
       [] {
         ui_request_import(40);
         sleep_ms(100);
         ui_request_action(false);
       },
       0, "[exit] code 0", nullptr},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    write_file(dir / "zenity", "#!/bin/sh\ntouch picker_ran\n");  // a picker must not open
    chmod((dir / "zenity").c_str(), 0755);
    // Posted before the loop's first pass: both requests meet the same pass.
    child_result r = run_ui(dir, c.ini, "", [&]() -> int {
      c.post();
      ui_run();
    }, {"VORN_HIDDEN=1", "PATH=" + dir.path});
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.output;
    EXPECT_TRUE(r.has_line(c.line)) << c.name << "\n" << r.output;
    EXPECT_TRUE(!c.absent || !r.has_line(c.absent)) << c.name << "\n" << r.output;
    EXPECT_NE(access((dir / "picker_ran").c_str(), F_OK), 0) << c.name;
  }
}

TEST(UiRun, QuitEventsPushedFromAnotherThread) {
  NEED_DISPLAY();
  temp_dir dir;
  child_result r = run_ui(dir, WINDOWED, "", [] {
    return run_loop_with([] {
      SDL_Event e = {};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
    });
  }, {"VORN_HIDDEN=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("window closed\n[exit] code 0")) << r.output;

  // ConfirmExit on: the overlay asks the settings panel, whose exit dialog waits for an overlay frame.
  // None comes here (no renderer runs frames), so a second close ends the program with the exit
  // request's code 0.
  temp_dir dir2;
  r = run_ui(dir2, "[Display]\nMode = Windowed\nResolution = 400x300\n", "", [] {
    return run_loop_with([] {
      SDL_Event e = {};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
      sleep_ms(300);
      SDL_PushEvent(&e);
    });
  }, {"VORN_HIDDEN=1"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("[settings] a second close request came before the exit dialog could show: exiting\n"))
      << r.output;
  EXPECT_FALSE(r.has_line("\nwindow closed\n")) << r.output;
}

// A real move through the X server reaches the loop as a window event; window.txt follows a second later.
TEST(UiRun, RealWindowMoveRewritesWindowTxt) {
  NEED_DISPLAY();
  temp_dir dir;
  child_result r = run_ui(dir, WINDOWED, "40 50 0\n", [] {
    return run_loop_with([] {
      sleep_ms(1300);  // the start-up rewrite is done by now
      std::string before = read_file("window.txt");
      printf("before: %s", before.c_str());
      if (!x11_move_main_window(210, 160)) printf("no X11 move\n");
      uint64_t moved = plat_now_ns();
      std::string after = before;
      while (after.rfind("210 160 ", 0) != 0 && plat_now_ns() - moved < 5000000000ull) {
        sleep_ms(20);
        after = read_file("window.txt");
      }
      printf("after %llu ms: %s", (unsigned long long)((plat_now_ns() - moved) / 1000000), after.c_str());
      ui_request_action(false);
    });
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("before: 40 50 0 400 300 400 300 0 0\n")) << r.output;
  EXPECT_TRUE(r.has_line(": 210 160 0 400 300 400 300 0 0\n")) << r.output;
  unsigned long long ms = 0;
  size_t at = r.output.find("after ");
  ASSERT_NE(at, std::string::npos) << r.output;
  sscanf(r.output.c_str() + at, "after %llu ms", &ms);
  EXPECT_GE(ms, 900u) << "window.txt is rewritten once a second has passed since the last change";
}

// Exit handlers run newest first, and the renderer's handler ends the process itself; the placement is
// saved all the same. F11's switch is saved with it.
TEST(UiRun, PlacementSavedBeforeARendererStyleExitHandler) {
  NEED_DISPLAY();
  temp_dir dir;
  child_result r = run_ui(dir, WINDOWED, "70 80 0\n", [] {
    atexit([] { _exit(rt_exit_status()); });  // what the renderer registers after ui_init
    return run_loop_with([] {
      uint32_t flags = 0;
      mainq_call([](void *f) { *(uint32_t *)f = ui_toggle_fullscreen(); }, &flags);
      printf("toggled full=%d\n", (flags & SDL_WINDOW_FULLSCREEN) ? 1 : 0);
      ui_request_action(false);
    });
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("toggled full=1")) << r.output;
  EXPECT_EQ(read_file(dir / "window.txt"), "70 80 0 400 300 400 300 1 0\n");
}

// Full screen, the default: the first start saves the place the window had (0,0), and the second start
// puts it there again, covering the whole screen rather than clamped below a title bar it does not have.
// The X server's own picture of the screen shows it.
TEST(UiInit, FullScreenSecondStartCoversTheScreen) {
  own_xvfb x("1920x1080x24");
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  temp_dir dir;
  const char ini[] = "[Application]\nConfirmExit = Off\n";  // Mode: Borderless by default
  child_result first = run_ui(dir, ini, "", [] {
    return run_loop_with([] {
      sleep_ms(1300);  // the start-up rewrite of window.txt
      ui_request_action(false);
    });
  }, {"DISPLAY=" + x.display});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  std::string saved = read_file(dir / "window.txt");
  ASSERT_EQ(saved.rfind("0 0 0 ", 0), 0u) << saved;
  // The picture is taken by the program itself, once it has filled its window, over an X connection of
  // its own.
  std::string display = x.display;
  child_result second = run_ui(dir, ini, "", [display] {
    for (int i = 0; i < 20; i++) {
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
      }
      SDL_Surface *surface = SDL_GetWindowSurface(ui_window());
      if (!surface) {
        printf("no surface: %s\n", SDL_GetError());
        return 1;
      }
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 250, 20, 10));
      SDL_UpdateWindowSurface(ui_window());
      sleep_ms(50);
    }
    x_rect rect;
    unsigned long win = x_find_window(display, "VORN Recomp");
    if (!win || !x_window_rect(display, win, &rect)) {
      printf("no window on the X server\n");
      return 1;
    }
    printf("window %d,%d %dx%d\n", rect.x, rect.y, rect.w, rect.h);
    std::vector<uint32_t> shot = x_screenshot(display, {0, 0, 1920, 1080});
    size_t off = 0;
    for (uint32_t p : shot) off += p != 0xFA140A;
    printf("screenshot %zu pixels, %zu not the window's (first %06x, last %06x)\n", shot.size(), off,
           shot.empty() ? 0 : shot.front(), shot.empty() ? 0 : shot.back());
    return 0;
  }, {"DISPLAY=" + x.display});
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(second.has_line("[ui] window at 0,0 (window.txt)\n")) << second.output;
  EXPECT_TRUE(second.has_line("window 0,0 1920x1080\n")) << second.output;
  EXPECT_TRUE(second.has_line("screenshot 2073600 pixels, 0 not the window's")) << second.output;
}

TEST(TextPrompt, TypedIntoItsOwnWindow) {
  NEED_DISPLAY();
  struct step {
    const char *name;
    std::vector<SDL_Event> events;
    const char *answer;
  };
  auto text = [](const char *t) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "%s", t);
    return e;
  };
  auto key = [](SDL_Scancode sc) {
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    return e;
  };
  std::vector<SDL_Event> erase(6, key(SDL_SCANCODE_BACKSPACE));
  erase.push_back(key(SDL_SCANCODE_RETURN));
  SDL_Event close = {};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  const step steps[] = {
      {"its window closed", {text("x"), close}, "answer 0"},
      {"typed and confirmed", {key(SDL_SCANCODE_BACKSPACE), text("\xc3\xa9"), text("s"), key(SDL_SCANCODE_RETURN)},
       "answer 1 Hunte\xc3\xa9s"},
      {"cancelled", {text("x"), key(SDL_SCANCODE_ESCAPE)}, "answer 0"},
      {"confirmed empty", erase, "answer 0"},
  };
  for (const step &s : steps) {
    temp_dir dir;
    child_result r = run_ui(dir, WINDOWED, "", [&] {
      std::thread([&] {
        while (!text_prompt_window_id()) sleep_ms(5);
        for (SDL_Event e : s.events) {
          if (e.type == SDL_TEXTINPUT) e.text.windowID = text_prompt_window_id();
          else if (e.type == SDL_WINDOWEVENT) e.window.windowID = text_prompt_window_id();
          else e.key.windowID = text_prompt_window_id();
          SDL_PushEvent(&e);
        }
      }).detach();
      return run_loop_with([] {
        char out[256] = "";
        bool ok = plat_ios_text_input(nullptr, nullptr, nullptr, nullptr, 16, out, sizeof out);
        printf("answer %d %s\n", ok ? 1 : 0, ok ? out : "");
        ui_request_action(false);
      });
    }, {"VORN_HIDDEN=1"});
    EXPECT_EQ(r.exit_code, 0) << s.name << "\n" << r.output;
    EXPECT_TRUE(r.has_line(s.answer)) << s.name << "\n" << r.output;
  }
}

TEST(TextPrompt, NotOnTheMainThreadNorWithoutAWindow) {
  char out[16] = "unchanged";
  mainq_set_main_thread();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(plat_ios_text_input("t", "m", "p", "i", 8, out, sizeof out));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("on the main thread"), std::string::npos);
  bool answered = true;
  std::thread([&] { answered = plat_ios_text_input("t", "m", "p", "i", 8, out, sizeof out); }).join();
  EXPECT_FALSE(answered);  // no main window to show it over
  EXPECT_STREQ(out, "unchanged");
}

// The picker runs a dialog program with an argument vector: a folder name with shell syntax in it
// reaches the program as one argument, and its answer comes back once.
TEST(FolderPicker, AnswersThroughADialogProgram) {
  temp_dir dir;
  const std::string start = dir.path + "/odd $(touch pwned); name";
  const struct {
    const char *name, *script;
    int kind;
    const char *picked;  // null: nothing ready
    const char *line;    // expected log line, or null
  } cases[] = {
      {"chosen", "printf '%s\\n' \"$@\" > args; echo /chosen/folder\n", UI_PICK_SAVE, "/chosen/folder", nullptr},
      {"cancelled", "printf '%s\\n' \"$@\" > args; exit 1\n", UI_PICK_BACKUP, nullptr, nullptr},
      {"failed", "printf '%s\\n' \"$@\" > args; exit 5\n", UI_PICK_SAVE, nullptr,
       "[ui] folder picker: the folder dialog ended with status 5\n"},
  };
  for (const auto &c : cases) {
    write_file(dir / "zenity", std::string("#!/bin/sh\ncd \"$(dirname \"$0\")\"\n") + c.script);
    chmod((dir / "zenity").c_str(), 0755);
    unlink((dir / "args").c_str());
    child_result r = run_child([&] {
      setenv("PATH", (dir.path + ":/usr/bin:/bin").c_str(), 1);
      ui_open_folder_picker(c.kind, start.c_str());
      char out[UI_PATH];
      for (int i = 0; i < 300; i++) {
        int kind = ui_take_picked_folder(out, sizeof out);
        if (kind) {
          printf("picked %d %s\n", kind, out);
          return 0;
        }
        sleep_ms(10);
      }
      return 0;
    });
    if (c.picked) {
      EXPECT_TRUE(r.has_line("picked " + std::to_string(c.kind) + " " + c.picked + "\n")) << c.name << r.output;
    } else {
      EXPECT_FALSE(r.has_line("picked")) << c.name << r.output;
    }
    EXPECT_TRUE(!c.line || r.has_line(c.line)) << c.name << r.output;
    EXPECT_EQ(read_file(dir / "args"), "--file-selection\n--directory\n--title=" +
                                           std::string(c.kind == UI_PICK_SAVE ? "Save location" : "Backup location") +
                                           "\n--filename=" + start + "/\n")
        << c.name;
    EXPECT_NE(access((dir / "pwned").c_str(), F_OK), 0);
  }
  temp_dir empty;
  child_result r = run_child([&] {
    setenv("PATH", empty.path.c_str(), 1);
    ui_open_folder_picker(UI_PICK_SAVE, "");
    sleep_ms(300);
    return 0;
  });
  EXPECT_TRUE(r.has_line("[ui] folder picker: no folder dialog (zenity or kdialog) is installed\n")) << r.output;
}

// What the user gets when SDL or the window cannot be had: the fatal line and the blamed code.
TEST(UiInit, FatalWithoutVideoOrWindow) {
  const struct {
    const char *env;
    int code;
    const char *line;
  } cases[] = {
      {"SDL_VIDEODRIVER=no_such_driver", 20, "FATAL: SDL_Init: "},
      {"SDL_VIDEODRIVER=dummy", 30, "FATAL: SDL_CreateWindow: "},  // no Vulkan windows on the dummy driver
  };
  for (const auto &c : cases) {
    temp_dir dir;
    child_result r = run_ui(dir, WINDOWED, "", [] { return 0; }, {c.env});
    EXPECT_EQ(r.exit_code, c.code) << c.env << "\n" << r.output;
    EXPECT_TRUE(r.has_line(c.line)) << c.env << "\n" << r.output;
    EXPECT_TRUE(r.has_line("[exit] code " + std::to_string(c.code))) << r.output;
  }
}

// SDL's text input is on exactly while an entry is open.
TEST(TextInput, UpdateFollowsTheEntry) {
  NEED_DISPLAY();
  temp_dir dir;
  child_result r = run_ui(dir, WINDOWED, "", [] {
    textinput_update();
    printf("closed %d\n", SDL_IsTextInputActive() ? 1 : 0);
    textinput_begin("", 0);
    textinput_update();
    printf("open %d\n", SDL_IsTextInputActive() ? 1 : 0);
    textinput_end();
    textinput_update();
    printf("ended %d\n", SDL_IsTextInputActive() ? 1 : 0);
    return 0;
  }, {"VORN_HIDDEN=1"});
  EXPECT_TRUE(r.has_line("closed 0\n")) << r.output;
  EXPECT_TRUE(r.has_line("open 1\n")) << r.output;
  EXPECT_TRUE(r.has_line("ended 0\n")) << r.output;
}

// A hidden or minimised window is an app in the background. Minimising needs a window manager, which
// bare Xvfb lacks; hiding is the same rule.
TEST(UiWindow, AwayWhileHidden) {
  NEED_DISPLAY();
  temp_dir dir;
  child_result r = run_ui(dir, WINDOWED, "", [] {
    auto settle = [] {
      for (int i = 0; i < 10; i++) {
        SDL_PumpEvents();
        sleep_ms(10);
      }
    };
    printf("shown %d\n", ui_window_away());
    SDL_HideWindow(ui_window());
    settle();
    printf("hidden %d\n", ui_window_away());
    SDL_ShowWindow(ui_window());
    settle();
    printf("shown again %d\n", ui_window_away());
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.has_line("shown 0\nhidden 1\nshown again 0\n")) << r.output;
  temp_dir hidden;
  child_result h = run_ui(hidden, WINDOWED, "", [] {
    printf("made hidden %d\n", ui_window_away());
    return 0;
  }, {"VORN_HIDDEN=1"});
  EXPECT_TRUE(h.has_line("made hidden 1\n")) << h.output;
}

// The X server goes away under a running main loop while another thread waits, as guest threads do:
// the program ends with the runtime's code instead of hanging in Xlib's exit.
TEST(UiRun, LostDisplayEndsTheProcess) {
  NEED_DISPLAY();
  own_xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  pid_t server = x.pid;
  temp_dir dir;
  child_result r = run_ui(dir, WINDOWED, "", [server]() -> int {
    std::thread([] {
      static std::mutex m;
      static std::condition_variable cv;
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [] { return false; });
    }).detach();
    std::thread([server] {
      sleep_ms(300);
      kill(server, SIGTERM);
    }).detach();
    ui_run();
  }, {"DISPLAY=" + x.display});
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 20) << r.output;
  EXPECT_TRUE(r.has_line("FATAL: the connection to the X display was lost\n")) << r.output;
  // Not a crash of the program: labelled for what it is, with no backtrace.
  EXPECT_TRUE(r.has_line("[exit] code 20 (the connection to the display was lost)\n")) << r.output;
  EXPECT_FALSE(r.has_line("host backtrace")) << r.output;
}

// The child of this test whose box helper is up (0 after 10 s without one): the helper's arguments name
// the program it belongs to.
pid_t wait_for_box_program() {
  for (int i = 0; i < 200; i++) {
    for (pid_t mine : processes_with("", getpid()))
      if (!processes_with("--recomp-error-box " + std::to_string(mine) + " ", mine).empty()) return mine;
    sleep_ms(50);
  }
  return 0;
}

// Every box of a run with VORN_NO_BOX only goes to the log: the fatal paths end without waiting for a click.
TEST(Boxes, NoBoxOnlyLogs) {
  NEED_DISPLAY();
  temp_dir dir;
  child_result r = run_ui(dir, WINDOWED, "", []() -> int {
    fprintf(stderr, "[test] program %d\n", (int)getpid());
    plat_error_box("first");
    g_own_log = true;
    rt_fatal_trace();
  }, {"VORN_NO_BOX=1", "VORN_HIDDEN=1"});
  EXPECT_FALSE(r.timed_out) << r.output;
  EXPECT_EQ(r.exit_code, 20) << r.output;
  EXPECT_TRUE(r.has_line("\n*** first\n")) << r.output;
  EXPECT_TRUE(r.has_line("\n*** The game stopped because of an error. Check log.txt in ")) << r.output;
  // Only this program's helpers count: other tests of the suite may have boxes open at the same time.
  size_t at = r.output.find("[test] program ");
  ASSERT_NE(at, std::string::npos) << r.output;
  std::string program = std::to_string(atoi(r.output.c_str() + at + 15));
  EXPECT_TRUE(processes_with("--recomp-error-box " + program + " ").empty());
}

// The fatal notice's box stays open past the crash watchdog's deadline (5 s) while the user reads it, and
// it is gone as soon as the program is, even when the program is killed.
TEST(Boxes, FatalBoxOutlivesTheWatchdogButNotTheProgram) {
  NEED_DISPLAY();
  temp_dir dir;
  std::string box_text = "The game stopped because of an error. Check log.txt in " + dir.path + "/VORNRecomp.";
  child_result r;
  std::thread prog([&] {
    r = run_ui(dir, WINDOWED, "", [&]() -> int {
      unsetenv("VORN_NO_BOX");  // the test runner keeps boxes away; this case wants one
      setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
      g_own_log = true;
      rt_fatal_trace();
    }, {"VORN_HIDDEN=1"});
  });
  pid_t program = wait_for_box_program();
  if (!program) {
    prog.join();
    FAIL() << "no box helper appeared\n" << r.output;
  }
  EXPECT_EQ(processes_with("--recomp-error-box", program).size(), 1u);
  sleep_ms(5500);
  EXPECT_EQ(kill(program, 0), 0) << "the program ended while its box was open";
  EXPECT_FALSE(processes_with(box_text).empty()) << "the box closed by itself";
  kill(program, SIGKILL);
  prog.join();
  std::vector<pid_t> left;
  for (int i = 0; i < 100; i++) {
    left = processes_with(box_text);
    if (left.empty()) break;
    sleep_ms(50);
  }
  EXPECT_TRUE(left.empty()) << "a box process outlived the program";
  EXPECT_TRUE(r.has_line("\n*** " + box_text + "\n")) << r.output;
  EXPECT_FALSE(r.has_line("crash report took too long")) << r.output;
}

// SIGINT and SIGTERM reach a program whose fatal box is open (SDL's own handlers would only queue a quit
// that nobody reads): the box goes, and the program ends with the fatal's code, as after a click.
TEST(Boxes, SignalsEndAProgramWithItsBoxOpen) {
  NEED_DISPLAY();
  for (int sig : {SIGTERM, SIGINT}) {
    temp_dir dir;
    child_result r;
    std::thread prog([&] {
      r = run_ui(dir, WINDOWED, "", [&]() -> int {
        unsetenv("VORN_NO_BOX");
        setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
        g_own_log = true;
        rt_blame(21);
        rt_fatal_trace();
      }, {"VORN_HIDDEN=1"});
    });
    pid_t program = wait_for_box_program();
    if (program) kill(program, sig);
    prog.join();
    ASSERT_NE(program, 0) << "no box helper appeared\n" << r.output;
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(r.exit_code, 21) << r.output;
    EXPECT_TRUE(r.has_line(sig == SIGTERM ? "[plat] SIGTERM: the error box is closed and the program ends\n"
                                          : "[plat] SIGINT: the error box is closed and the program ends\n"))
        << r.output;
    EXPECT_TRUE(processes_with("--recomp-error-box " + std::to_string(program) + " ").empty());
  }
}
