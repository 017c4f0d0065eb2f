// The settings panel's translation lookups (English text in, translated text out), as the panel and the
// other subsystems use them for their messages. Languages: 0 English, 1 Spanish, 2 Simplified Chinese,
// 3 Korean; any other value is English.
#pragma once
#include <cstdarg>
#include <string>

// The translation of `text`, or `text` itself (the same pointer) for English, another language value, a
// text without an entry or an empty translation; "" for a null text. Exact byte comparison.
const char *settings_text(int language, const char *text);
const char *settings_text_zh(const char *text);
const char *settings_text_ko(const char *text);

// printf with the translation of `format` as the format, into 512 bytes: a longer result is cut to at most
// 511 bytes at the start of a UTF-8 character. A format whose '%' are not all conversions this program
// passes (%s, %d, %u, %x, %c, %f, %%, with flags, width, precision and l/ll/z) is shown as written, never
// used as a format: the folder texts' "%APPDATA%" and the "(%)" of a label are text.
std::string settings_fmt(int language, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string settings_vfmt(int language, const char *format, va_list args);

// Test hook: called with each text a lookup in languages 1-3 finds no translation for; null turns it off.
void settings_text_set_miss_hook(void (*hook)(int language, const char *text));
