// The software keyboard, replaced at the game's calls of nn::swkbd: the keyboard applet (swkbd.cpp) and
// the inline keyboard (inline_kbd.cpp), both answered through the host's blocking text prompt.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/guest_cpu.h"

enum : size_t { SWKBD_UTF8_MAX = 2000, SWKBD_UTF16_MAX = 500 };

// Guest UTF-16 text to UTF-8: a high surrogate followed by a low one is one code point, an unpaired
// surrogate ends the text. Stops at a 0 unit, after `count` units, or where a character would take the
// text past max_bytes. Writes the bytes and a NUL to out (max_bytes + 1 bytes); returns the length.
size_t swkbd_utf16_to_utf8(const uint16_t *units, size_t count, char *out, size_t max_bytes);

// The prompt the keyboards ask with: the platform's text alert; tests put a scripted one in its place.
typedef bool (*swkbd_prompt_fn)(const char *title, const char *message, const char *placeholder, const char *initial,
                                int max_chars, char *out, int size);
extern swkbd_prompt_fn swkbd_prompt;

// The name given without asking: VORN_NAME when it is set and not empty, else null.
const char *swkbd_env_name();

// ---- What the keyboards need of other subsystems ----
// Closes the chat box's text entry when it is open.
void chat_close();

// ---- Replacements (this in r0, arguments from r1) ----
void swkbd_show(guest_cpu *c);
void swkbd_work_size(guest_cpu *c);
void swkbd_string_size(guest_cpu *c);
void swkbd_words_size(guest_cpu *c);
void ik_calc(guest_cpu *c);
void ik_appear(guest_cpu *c);
void ik_disappear(guest_cpu *c);
void ik_input_text(guest_cpu *c);
// Puts the inline keyboard back as the process starts it (no callbacks, starting, nothing pending): for tests.
void ik_reset_for_test();
// The callback argument block: the text (UTF-8, at most 1,999 bytes) and its character count four times.
uint32_t cb_arg(const char *text, int characters);
