// The missing-files window: shown at start-up while the game's main module is not in the data folder.
// It tells the user where the files go and re-checks after every slice of at most a quarter second.
#include <SDL.h>
#include <SDL_syswm.h>
#include <cstdio>
#include <cstring>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <unistd.h>

#include "core/exit.h"
#include "game/game_constants.h"
#include "shell/log.h"
#include "shell/plat.h"
#include "shell/startup.h"
#include "shell/ui_place.h"

// Draws a window that asks for the game's main file and holds start-up until that file can be
// opened. Each pass of the loop takes the pending events, draws one frame and tries the file
// again, so either the button or the loop's own test can end the wait. One state struct, living on
// the stack of the entry function, carries the paths, fonts and status line into the drawing code.
// Without a window or renderer the same loop goes on testing the file, with no drawing.
static ImU32 rgb(float r, float g, float b) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1)); }
static ImVec4 rgb4(float r, float g, float b) { return ImVec4(r, g, b, 1); }

// State of one showing of the screen. The two paths are borrowed from the caller and must outlive
// the loop; user_dir may be null, and the folder is then worked out from main_path. A null font
// means its file was not readable, and the drawing helpers then keep ImGui's current font.
struct missing_screen {
  const char *main_path;
  const char *user_dir;
  bool files_found;
  char status[1400];
  ImVec4 status_colour;
  ImFont *title, *body, *heading, *small, *mono;
};

// Opening for reading is the whole test: the contents are not looked at, so an empty or
// half-copied file counts as found.
static bool can_open(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// Runs from the button inside draw. It only sets the flag and the status line; the loop in
// plat_show_missing_files_screen sees the flag after the frame has been presented.
static void on_check_files(missing_screen *s) {
  if (!s->main_path) return;
  if (can_open(s->main_path)) {
    s->status_colour = rgb4(0.3f, 0.9f, 0.4f);
    snprintf(s->status, sizeof s->status, "Game files verified! Starting game...");
    s->files_found = true;
  } else {
    s->status_colour = rgb4(1, 0.4f, 0.4f);
    snprintf(s->status, sizeof s->status, "'main' not found yet at:\n%s", s->main_path);
  }
}

static ImFont *load_font(const char *file, float size) {
  char path[256];
  snprintf(path, sizeof path, "/usr/share/fonts/truetype/dejavu/%s", file);
  if (access(path, R_OK) != 0) return nullptr;
  // Inclusive pairs ended by 0: ASCII, Latin-1, the bullet used in the file list and the warning
  // sign. The array is static because ImGui keeps the pointer and reads it only when the font
  // atlas is built.
  static const ImWchar ranges[] = {0x20, 0x7E, 0xA0, 0xFF, 0x2022, 0x2022, 0x26A0, 0x26A0, 0};
  return ImGui::GetIO().Fonts->AddFontFromFileTTF(path, size, nullptr, ranges);
}

static bool has_glyph(ImFont *font, unsigned codepoint) {
  if (!font) font = ImGui::GetFont();
  // The range test must come before the cast: with ImGui's default 16-bit ImWchar, 0x1F504 would
  // be cut to 0xF504 and look up a different character.
  if (codepoint > IM_UNICODE_CODEPOINT_MAX || !font) return false;
  return font->FindGlyphNoFallback((ImWchar)codepoint) != nullptr;
}

// The variation selector after the warning sign asks for an emoji picture, which no font here draws.
const char *missing_files_warning(bool sign) {
  return sign ? "\xE2\x9A\xA0  Action Required: Game dump files not found" : "Action Required: Game dump files not found";
}

const char *missing_files_check_label(bool sign) {
  return sign ? "\xF0\x9F\x94\x84  Check Files Again" : "Check Files Again";
}

// Builds the heading and the numbered steps from plain strings, without touching ImGui or the file
// system. main_path must not be null; user_dir and cwd may be. Text too long for a buffer is cut,
// still with its NUL.
void missing_files_texts(const char *user_dir, const char *main_path, const char *cwd, char *heading, size_t heading_size,
                         char *info, size_t info_size) {
  // The window names the folder it really watches: the user folder, or else the one main_path lies in.
  char looking[1200];
  // A relative path is shown in full, so the user can find it: cwd "/opt/v" with
  // "./data/exefs/main" gives "/opt/v/data/exefs/main". With no cwd the path is shown as it came.
  if (main_path[0] != '/' && cwd && cwd[0])
    snprintf(looking, sizeof looking, "%s/%s", cwd, strncmp(main_path, "./", 2) == 0 ? main_path + 2 : main_path);
  else
    snprintf(looking, sizeof looking, "%s", main_path);
  char folder[1200], go_to[1300];
  if (user_dir) {
    snprintf(folder, sizeof folder, "%s", user_dir);
    snprintf(go_to, sizeof go_to, "'%s' -> 'data'", folder);
  } else {
    snprintf(folder, sizeof folder, "%s", looking);
    size_t n = strlen(folder);
    const char tail[] = "/exefs/main";
    // sizeof tail counts the NUL, hence the - 1. For "/opt/v/data/exefs/main" n goes from 22 to
    // 11, leaving "/opt/v/data"; the next test removes "/data" and leaves "/opt/v". n has to
    // shrink along with the string, as that test measures from the end.
    if (n >= sizeof tail - 1 && strcmp(folder + n - (sizeof tail - 1), tail) == 0) folder[n -= sizeof tail - 1] = 0;
    if (n >= 5 && strcmp(folder + n - 5, "/data") == 0) {
      folder[n - 5] = 0;
      // "/data/exefs/main" leaves an empty folder here, which stands for the root and is shown as
      // "/".
      snprintf(go_to, sizeof go_to, "'%s' -> 'data'", folder[0] ? folder : "/");
    } else {
      // The path has no "data" folder at this place, so the step names what is left of it without
      // a "data" part.
      snprintf(go_to, sizeof go_to, "'%s'", folder);
    }
  }
  snprintf(heading, heading_size, "The VORN Recomp folder is ready at %s:", folder[0] ? folder : "/");
  snprintf(info, info_size,
           "1. Open the VORN Recomp folder in your file manager.\n"
           "2. Go to: %s\n"
           "3. Copy your Nintendo Switch v1.4.0 dump files into 'data':\n"
           "     \xE2\x80\xA2 data/exefs/main       (decompiled binary)\n"
           "     \xE2\x80\xA2 data/exefs/main.npdm  (program metadata)\n"
           "     \xE2\x80\xA2 data/exefs/sdk        (if present)\n"
           "     \xE2\x80\xA2 data/romfs/           (all game romfs asset folders)\n"
           "\n"
           "Looking for: %s\n",
           go_to, looking);
}

// x and y are relative to the current ImGui window. wrap is a width, turned into the right edge x
// + wrap that ImGui expects; 0 leaves lines unbroken. The text is passed unformatted, so a percent
// sign in a path is harmless.
static void text_at(ImFont *font, float x, float y, ImVec4 colour, const char *text, float wrap = 0) {
  if (font) ImGui::PushFont(font);
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap > 0) ImGui::PushTextWrapPos(x + wrap);
  ImGui::TextUnformatted(text);
  if (wrap > 0) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

// Draw lists work in screen coordinates, unlike SetCursorPos, so the caller passes the container's
// screen origin to line the box up with text at the same x and y.
static void box(ImVec2 origin, float x, float y, float w, float h, ImU32 fill, ImU32 border, float radius) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  ImVec2 a(origin.x + x, origin.y + y), b(origin.x + x + w, origin.y + y + h);
  dl->AddRectFilled(a, b, fill, radius);
  dl->AddRect(a, b, border, radius, 0, 1);
}

static bool button_at(ImFont *font, float x, float y, float w, float h, ImVec4 bg, ImVec4 fg, const char *label) {
  if (font) ImGui::PushFont(font);
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushStyleColor(ImGuiCol_Button, bg);
  // Hover and press shades are derived from bg: a green of 0.55 becomes 0.66 under the pointer and
  // 0.44 while held.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(bg.x * 1.2f, bg.y * 1.2f, bg.z * 1.2f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(bg.x * 0.8f, bg.y * 0.8f, bg.z * 0.8f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, fg);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
  bool pressed = ImGui::Button(label, ImVec2(w, h));
  ImGui::PopStyleVar();
  // The count must match the four colours pushed above, or the style stack is left unbalanced for
  // whatever is drawn next.
  ImGui::PopStyleColor(4);
  if (font) ImGui::PopFont();
  return pressed;
}

static void draw(missing_screen *s, int width, int height) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2((float)width, (float)height));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb4(0.07f, 0.09f, 0.13f));
  ImGui::Begin("missing", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  // Leaves a margin of 30 on both sides: a width of 1920 gives 1860. At 160 or less the fixed 964
  // is used instead, which keeps the widths derived from cw positive.
  float cw = width > 100 + 60 ? (float)width - 60 : 964;
  ImGui::SetCursorPos(ImVec2(30, 20));
  ImGui::BeginChild("container", ImVec2(cw, 540), false, ImGuiWindowFlags_NoBackground);
  // Taken before anything moves the cursor, so it is the container's top left corner on the
  // screen, the origin for both boxes.
  ImVec2 o = ImGui::GetCursorScreenPos();
  text_at(s->title, 0, 0, rgb4(1, 1, 1), VORN_GAME_TITLE);
  char subtitle[80];
  // The second %s adds the space only when there is an architecture name, which avoids a double
  // blank after "Native".
  snprintf(subtitle, sizeof subtitle, "Native %s%sLinux Port (Switch v1.4.0)", plat_host_arch(), plat_host_arch()[0] ? " " : "");
  text_at(s->body, 0, 38, rgb4(0.6f, 0.65f, 0.75f), subtitle);
  box(o, 0, 72, cw, 48, rgb(0.25f, 0.18f, 0.05f), rgb(0.85f, 0.65f, 0.15f), 8);
  // The signs only where the font can draw them: a missing glyph would show as "?".
  bool warning_sign = has_glyph(s->body, 0x26A0), check_sign = has_glyph(s->body, 0x1F504);
  text_at(s->body, 16, 72 + 14, rgb4(1, 0.85f, 0.4f), missing_files_warning(warning_sign));
  box(o, 0, 130, cw, 240, rgb(0.11f, 0.14f, 0.2f), rgb(0.2f, 0.25f, 0.35f), 10);
  char heading[1300], info[2800];
  char cwd[1024];
  missing_files_texts(s->user_dir, s->main_path ? s->main_path : "data/exefs/main", getcwd(cwd, sizeof cwd) ? cwd : "",
                      heading, sizeof heading, info, sizeof info);
  text_at(s->heading, 20, 130 + 14, rgb4(1, 1, 1), heading, cw - 40);
  text_at(s->mono, 16, 130 + 42, rgb4(0.85f, 0.9f, 0.95f), info, cw - 32);
  // The check runs before the status line is drawn further down, so its result shows in the same
  // frame.
  if (button_at(s->body, 0, 385, 240, 48, rgb4(0.15f, 0.55f, 0.35f), rgb4(1, 1, 1), missing_files_check_label(check_sign)))
    on_check_files(s);
  if (button_at(s->body, 250, 385, 100, 48, rgb4(0.3f, 0.15f, 0.15f), rgb4(1, 0.6f, 0.6f), "Exit")) {
    log_printf("[main] closed while waiting for the game files\n");
    rt_exit(30);
  }
  // Starts right of the Exit button, which ends at 350, and wraps within the rest of the
  // container.
  text_at(s->small, 365, 385 + 6, s->status_colour, s->status, cw - 365);
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor();
}

// A window of at most w x h, shrunk to the primary display's usable bounds (a smaller screen, panels) and
// centred on them, so that all of it, borders included, is on the screen.
static SDL_Window *open_window(int w, int h, uint32_t flags) {
  SDL_Rect usable;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  // If the bounds can't be read, the requested size stays and SDL centres the window itself.
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    ui_fit(usable, &w, &h);
    ui_center(usable, w, h, &x, &y);
  }
  return SDL_CreateWindow(VORN_WINDOW_TITLE, x, y, w, h, flags);
}

// Blocks until path can be opened, then takes the window down and returns. Closing the window or
// pressing Exit goes to rt_exit with code 30 instead. A failure to set up video is logged but does
// not end the wait.
void plat_show_missing_files_screen(const char *path, const char *user_dir) {
  log_printf("[main] waiting for %s\n", path);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log_printf("[main] no window for the missing-files screen: %s\n", SDL_GetError());
  }
  SDL_Window *win = open_window(1920, 1080, SDL_WINDOW_ALLOW_HIGHDPI);
  // Second try with a smaller size and without the high-DPI flag.
  if (!win) win = open_window(1280, 720, 0);
  if (win) {
    int x, y, w, h;
    SDL_GetWindowPosition(win, &x, &y);
    SDL_GetWindowSize(win, &w, &h);
    SDL_SysWMinfo wm;
    // SDL checks this version to know the struct's layout, so it must be filled in before the call
    // below.
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(win, &wm) && wm.subsystem == SDL_SYSWM_X11) plat_x11_display(wm.info.x11.display);
    // Said once a lost display ends the program with its own code.
    log_printf("[main] missing-files window %dx%d at %d,%d\n", w, h, x, y);
  }
  // The software renderer presents through X's own images: without this SDL would present it through an
  // OpenGL texture, and Mesa's GLX then crashes on a lost display before the X error handler can end us.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A null renderer is the sign for the rest of the function to skip ImGui and drawing.
  SDL_Renderer *ren = win ? SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  missing_screen s = {};
  s.main_path = path;
  s.user_dir = user_dir;
  s.status_colour = rgb4(0.7f, 0.75f, 0.85f);
  snprintf(s.status, sizeof s.status, "Waiting for game files... (auto-checks every 2 seconds)");
  if (ren) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Keeps ImGui from writing its settings file into the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    // Fonts have to be added before the first frame, when the renderer backend builds the atlas
    // texture.
    s.title = load_font("DejaVuSans-Bold.ttf", 26);
    s.body = load_font("DejaVuSans-Bold.ttf", 16);
    s.heading = load_font("DejaVuSans-Bold.ttf", 17);
    s.small = load_font("DejaVuSans.ttf", 14);
    s.mono = load_font("DejaVuSansMono.ttf", 13);
    ImGui_ImplSDL2_InitForSDLRenderer(win);
    ImGui_ImplSDLRenderer_Init(ren);
  }
  while (!s.files_found) {
    SDL_Event e;
    bool any = false;
    // Empties the queue before drawing; any remembers whether something came in, which decides
    // below whether to wait.
    while (SDL_PollEvent(&e)) {
      any = true;
      if (e.type == SDL_QUIT) {
        log_printf("[main] closed while waiting for the game files\n");
        rt_exit(30);
      }
      if (ren) ImGui_ImplSDL2_ProcessEvent(&e);
    }
    if (ren) {
      ImGui_ImplSDLRenderer_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      int w, h;
      SDL_GetRendererOutputSize(ren, &w, &h);
      draw(&s, w, h);
      ImGui::Render();
      SDL_SetRenderDrawColor(ren, 18, 23, 33, 255);
      SDL_RenderClear(ren);
      ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
      SDL_RenderPresent(ren);
    }
    // Reached after the present, so the "verified" line set by the button has been shown once
    // before the window closes.
    if (s.files_found) break;
    if (!any) {
      // Wakes early on input. The null pointer leaves the event queued, so the poll at the top of
      // the next pass still gets it. After a pass with events there is no wait, and the next frame
      // follows at once.
      if (ren) SDL_WaitEventTimeout(nullptr, 250);
      else SDL_Delay(250);  // no window to wait on: keep checking every quarter second
    }
    if (can_open(path)) s.files_found = true;
  }
  if (ren) {
    // Backends go first because they still use the ImGui context and the renderer; the renderer in
    // turn goes before its window.
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(ren);
  }
  if (win) SDL_DestroyWindow(win);
  log_printf("[main] found %s\n", path);
}
