// Host text entry. The editing rules (text_edit) are plain functions over a record; the one open entry
// wraps them under its lock, and the text prompt for guest threads runs them in a small window of its
// own that the main loop feeds.
#include "shell/textinput.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "shell/log.h"
#include "shell/mainq.h"
#include "shell/ui.h"
#include "ui/overlay.h"

static bool is_cont(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

int text_chars(const char *s) {
  int n = 0;
  for (; *s; s++)
    if (!is_cont((unsigned char)*s)) n++;
  return n;
}

void text_copy(char *out, size_t size, const char *s) {
  if (!out || size == 0) return;
  size_t n = strlen(s);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && is_cont((unsigned char)s[n])) n--;  // s[n] would begin the first byte left out
  }
  memcpy(out, s, n);
  out[n] = 0;
}

void text_edit_reset(text_edit *e, const char *initial, int max_chars) {
  text_copy(e->text, TEXT_BUF, initial ? initial : "");
  e->max_chars = max_chars;
  e->event = TEXT_NONE;
}

static void raise_event(text_edit *e, int event) {
  if (event > e->event) e->event = event;
}

void text_edit_type(text_edit *e, const char *utf8) {
  size_t len = strlen(e->text);
  int chars = text_chars(e->text);
  bool appended = false;
  const unsigned char *p = (const unsigned char *)utf8;
  while (*p) {
    unsigned char lead = p[0];
    size_t n = 1;
    if (lead >= 0x80)
      while (is_cont(p[n])) n++;
    // A continuation byte with no lead byte before it is no character; appended, it would glue itself
    // to the character before and slip past the character limit. So is one after a 1-byte character.
    bool skip = lead < 32 || lead == 127 || is_cont(lead);
    if (!skip) {
      if (e->max_chars > 0 && chars >= e->max_chars) break;
      if (len + n > TEXT_TYPED_MAX) break;
      memcpy(e->text + len, p, n);
      len += n;
      e->text[len] = 0;
      chars++;
      appended = true;
    }
    p += n;
  }
  if (appended) raise_event(e, TEXT_CHANGED);
}

void text_edit_key(text_edit *e, int key) {
  if (key == TEXT_KEY_DELETE) {
    size_t len = strlen(e->text);
    if (len == 0) return;
    while (len > 0 && is_cont((unsigned char)e->text[len - 1])) len--;
    if (len > 0) len--;
    e->text[len] = 0;
    raise_event(e, TEXT_CHANGED);
  } else if (key == TEXT_KEY_CONFIRM || key == TEXT_KEY_CANCEL) {
    raise_event(e, key);
  }
}

// What one window-system event means to an open text field.
namespace {
enum { ACT_NONE, ACT_TYPE, ACT_KEY, ACT_PASTE };
struct text_action {
  bool consumed;
  int kind;
  int key;
};
}  // namespace

static text_action map_event(const SDL_Event *ev) {
  switch (ev->type) {
    case SDL_TEXTINPUT: return {true, ACT_TYPE, 0};
    case SDL_KEYUP: return {true, ACT_NONE, 0};
    case SDL_KEYDOWN: {
      SDL_Scancode sc = ev->key.keysym.scancode;
      Uint16 mod = ev->key.keysym.mod;
      bool repeat = ev->key.repeat != 0;
      if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return {false, ACT_NONE, 0};
      if (sc == SDL_SCANCODE_V) return {true, (mod & KMOD_CTRL) ? ACT_PASTE : ACT_NONE, 0};
      if (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) {
        if (mod & KMOD_ALT) return {false, ACT_NONE, 0};
        return {true, repeat ? ACT_NONE : ACT_KEY, TEXT_KEY_CONFIRM};
      }
      if (sc == SDL_SCANCODE_ESCAPE) return {true, repeat ? ACT_NONE : ACT_KEY, TEXT_KEY_CANCEL};
      if (sc == SDL_SCANCODE_BACKSPACE) return {true, ACT_KEY, TEXT_KEY_DELETE};
      return {true, ACT_NONE, 0};
    }
    default: return {false, ACT_NONE, 0};
  }
}

// Runs a mapped event against a field through its own type and key functions.
template <class Type, class Key>
static bool apply_event(const SDL_Event *ev, Type type, Key key) {
  text_action a = map_event(ev);
  if (a.kind == ACT_TYPE) type(ev->text.text);
  if (a.kind == ACT_KEY) key(a.key);
  if (a.kind == ACT_PASTE && SDL_HasClipboardText()) {
    char *clip = SDL_GetClipboardText();
    if (clip) type(clip);
    SDL_free(clip);
  }
  return a.consumed;
}

// ---- The one open entry ----
static std::mutex g_lock;
static std::atomic<bool> g_active{false};
static text_edit g_edit;
static bool g_window_on;  // main thread only

void textinput_begin(const char *initial, int max_chars) {
  std::lock_guard<std::mutex> g(g_lock);
  text_edit_reset(&g_edit, initial, max_chars);
  g_active.store(true);
  log_printf("[textinput] text entry (up to %d characters, \"%s\"): type, Enter confirms, Escape cancels\n",
             max_chars, g_edit.text);
}

void textinput_end() {
  std::lock_guard<std::mutex> g(g_lock);
  g_active.store(false);
  g_edit.event = TEXT_NONE;
}

int textinput_poll(char *out, size_t size, int *characters) {
  std::lock_guard<std::mutex> g(g_lock);
  int event = g_edit.event;
  g_edit.event = TEXT_NONE;
  text_copy(out, size, g_edit.text);
  if (characters) *characters = text_chars(g_edit.text);
  return event;
}

void textinput_peek(char *out, size_t size) {
  std::lock_guard<std::mutex> g(g_lock);
  text_copy(out, size, g_edit.text);
}

bool textinput_active() { return g_active.load(); }

void textinput_type(const char *utf8) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_active.load()) text_edit_type(&g_edit, utf8);
}

void textinput_key(int key) {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_active.load()) text_edit_key(&g_edit, key);
}

bool textinput_event(const SDL_Event *event) {
  if (!g_active.load()) return false;
  return apply_event(event, textinput_type, textinput_key);
}

void textinput_update() {
  static int screen_keyboard = 1;
  if (!ui_window()) return;
  bool active = g_active.load();
  int wanted = active || overlay_wants_text();
  if (wanted != screen_keyboard) {
    if (g_window_on) {
      SDL_StopTextInput();
      g_window_on = false;
    }
    // SDL 2.26 has no on-screen keyboard on the desktop; the hint is kept in step all the same.
    if (wanted) SDL_ResetHint("SDL_ENABLE_SCREEN_KEYBOARD");
    else SDL_SetHint("SDL_ENABLE_SCREEN_KEYBOARD", "0");
    screen_keyboard = wanted;
  }
  if (g_window_on != active) {
    if (active) SDL_StartTextInput();
    else SDL_StopTextInput();
    g_window_on = active;
  }
}

// ---- The text prompt for guest threads ----
namespace {
struct prompt_request {
  const char *title, *message, *placeholder, *initial;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false, ok = false;
  char text[TEXT_BUF] = "";
};
}  // namespace

// Main-thread state of the open prompt.
static prompt_request *s_request;
static SDL_Window *s_window;
static SDL_Renderer *s_renderer;
static text_edit s_edit;
static std::atomic<uint32_t> s_window_id{0};

uint32_t text_prompt_window_id() { return s_window_id.load(); }

static void prompt_draw() {
  char title[TEXT_BUF + 600];
  snprintf(title, sizeof title, "%s - %s %s", s_request->title, s_request->message,
           s_edit.text[0] ? s_edit.text : s_request->placeholder);
  SDL_SetWindowTitle(s_window, title);
  if (!s_renderer) return;
  int w, h;
  SDL_GetWindowSize(s_window, &w, &h);
  SDL_SetRenderDrawColor(s_renderer, 36, 38, 46, 255);
  SDL_RenderClear(s_renderer);
  SDL_Rect field = {16, h / 2 - 16, w - 32, 32};
  SDL_SetRenderDrawColor(s_renderer, 230, 230, 235, 255);
  SDL_RenderFillRect(s_renderer, &field);
  // The window system draws the text in the title; the field shows one mark per character and the caret.
  int chars = text_chars(s_edit.text), x = field.x + 6;
  SDL_SetRenderDrawColor(s_renderer, 60, 60, 70, 255);
  for (int i = 0; i < chars && x + 8 < field.x + field.w - 6; i++, x += 10) {
    SDL_Rect mark = {x, field.y + 8, 8, 16};
    SDL_RenderFillRect(s_renderer, &mark);
  }
  SDL_Rect caret = {x, field.y + 6, 2, 20};
  SDL_RenderFillRect(s_renderer, &caret);
  SDL_RenderPresent(s_renderer);
}

static void prompt_finish(bool ok) {
  prompt_request *r = s_request;
  s_request = nullptr;
  s_window_id.store(0);
  if (s_renderer) SDL_DestroyRenderer(s_renderer);
  if (s_window) SDL_DestroyWindow(s_window);
  s_renderer = nullptr;
  s_window = nullptr;
  if (!g_window_on) SDL_StopTextInput();
  std::lock_guard<std::mutex> g(r->lock);
  r->ok = ok;
  if (ok) text_copy(r->text, sizeof r->text, s_edit.text);
  r->done = true;
  r->finished.notify_all();
}

static void prompt_open(void *arg) {
  s_request = (prompt_request *)arg;
  text_edit_reset(&s_edit, s_request->initial, 0);  // like the platform alert, the limit is not enforced
  s_window = SDL_CreateWindow(s_request->title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 480, 96,
                              SDL_WINDOW_ALWAYS_ON_TOP);
  if (!s_window) {
    log_printf("[textinput] text prompt: %s\n", SDL_GetError());
    prompt_finish(false);
    return;
  }
  // The software renderer presents through X's own images: without this SDL would present it through an
  // OpenGL texture, and Mesa's GLX then crashes on a lost display before the X error handler can end us.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  s_renderer = SDL_CreateRenderer(s_window, -1, SDL_RENDERER_SOFTWARE);
  s_window_id.store(SDL_GetWindowID(s_window));
  SDL_RaiseWindow(s_window);
  SDL_StartTextInput();
  prompt_draw();
}

static uint32_t event_window(const SDL_Event *ev) {
  switch (ev->type) {
    case SDL_WINDOWEVENT: return ev->window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return ev->key.windowID;
    case SDL_TEXTINPUT: return ev->text.windowID;
    case SDL_TEXTEDITING: return ev->edit.windowID;
    case SDL_MOUSEMOTION: return ev->motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return ev->button.windowID;
    case SDL_MOUSEWHEEL: return ev->wheel.windowID;
    default: return 0;
  }
}

bool text_prompt_event(const SDL_Event *ev) {
  if (!s_request || event_window(ev) != SDL_GetWindowID(s_window)) return false;
  if (ev->type == SDL_WINDOWEVENT) {
    if (ev->window.event == SDL_WINDOWEVENT_CLOSE) prompt_finish(false);
    else if (ev->window.event == SDL_WINDOWEVENT_EXPOSED) prompt_draw();
    return true;
  }
  apply_event(ev, [](const char *t) { text_edit_type(&s_edit, t); }, [](int k) { text_edit_key(&s_edit, k); });
  int event = s_edit.event;
  s_edit.event = TEXT_NONE;
  if (event == TEXT_CONFIRMED) prompt_finish(true);
  else if (event == TEXT_CANCELLED) prompt_finish(false);
  else if (event == TEXT_CHANGED) prompt_draw();
  return true;
}

static const char *or_default(const char *s, const char *fallback) { return s && s[0] ? s : fallback; }

bool plat_ios_text_input(const char *title, const char *message, const char *placeholder, const char *initial,
                         int max_chars, char *out, int size) {
  if (mainq_on_main_thread()) {
    log_printf("[textinput] text prompt asked on the main thread, which would wait for itself: not shown\n");
    return false;
  }
  if (!ui_window()) return false;  // nothing to show it over
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> serial(one_at_a_time);
  prompt_request r;
  r.title = or_default(title, "Character Name");
  r.message = or_default(message, "Enter character name:");
  r.initial = or_default(initial, "Hunter");
  r.placeholder = or_default(placeholder, "Hunter");
  mainq_post(prompt_open, &r);
  std::unique_lock<std::mutex> g(r.lock);
  r.finished.wait(g, [&] { return r.done; });
  if (!r.ok || !r.text[0] || size <= 0) return false;
  text_copy(out, (size_t)size, r.text);
  return true;
}
