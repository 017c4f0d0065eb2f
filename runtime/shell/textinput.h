// Host text entry: one entry at a time fed by window-system key and text events on the main thread and
// polled by its owner (the chat box), and a blocking text prompt for guest threads (the software keyboard).
#pragma once
#include <SDL.h>
#include <cstddef>

enum { TEXT_BUF = 2004, TEXT_TYPED_MAX = 2000 };
enum { TEXT_NONE = 0, TEXT_CHANGED = 1, TEXT_CONFIRMED = 2, TEXT_CANCELLED = 3 };
enum { TEXT_KEY_DELETE = 0, TEXT_KEY_CONFIRM = 2, TEXT_KEY_CANCEL = 3 };

// The editing rules shared by the entry and the prompt: UTF-8 text, a character limit (0 or less: none),
// a pending event where a larger event replaces a smaller one.
struct text_edit {
  char text[TEXT_BUF];
  int max_chars;
  int event;
};
void text_edit_reset(text_edit *e, const char *initial, int max_chars);
void text_edit_type(text_edit *e, const char *utf8);
void text_edit_key(text_edit *e, int key);
int text_chars(const char *utf8);
// Copies at most size - 1 bytes, never ending inside a character, and terminates.
void text_copy(char *out, size_t size, const char *utf8);

void textinput_begin(const char *initial, int max_chars);
void textinput_end();
int textinput_poll(char *out, size_t size, int *characters);
void textinput_peek(char *out, size_t size);
bool textinput_active();
void textinput_type(const char *utf8);
void textinput_key(int key);
bool textinput_event(const SDL_Event *event);
void textinput_update();

// Asks the user for one line of text in a small window of our own, run by the main loop; blocks the
// calling thread until the user answers. True with the text in `out` when the user confirmed a non-empty
// text. Never on the main thread, and never holding the kernel lock: the main loop takes it while the
// user types.
bool plat_ios_text_input(const char *title, const char *message, const char *placeholder, const char *initial,
                         int max_chars, char *out, int size);
// The main loop offers every event to the prompt first; true when the prompt took it.
bool text_prompt_event(const SDL_Event *event);
// The prompt window while one is open, else 0 (for tests that type into it).
uint32_t text_prompt_window_id();
