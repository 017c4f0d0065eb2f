// The translation lookups over the generated tables (runtime/ui/texts/), and formatting with a
// translated format.
#include "ui/settings_text.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ui/settings_text_tables.h"

// Atomic, so the hook can be set or cleared while another thread is looking up a text. It starts
// as null, which means misses are not reported.
static std::atomic<void (*)(int, const char *)> s_miss_hook{nullptr};

void settings_text_set_miss_hook(void (*hook)(int, const char *)) { s_miss_hook.store(hook); }

const char *settings_table_scan(const settings_table *t, const char *text) {
  for (int i = 0; i < t->count; i++)
    if (strcmp(t->pairs[i].key, text) == 0) return t->pairs[i].text;
  return nullptr;
}

const char *settings_table_find(const settings_table *t, const char *text) {
  const size_t len = strlen(text);
  // Linear probing from the hash's slot. The mask wraps the step, so the slot count must be a
  // power of two: with 8 slots, slot 7 is followed by (7 + 1) & 7 = 0. A missing text ends the
  // loop at an empty slot, so the index must keep at least one.
  for (uint32_t slot = settings_text_hash(text, len) & t->index_mask;; slot = (slot + 1) & t->index_mask) {
    uint16_t n = t->index[slot];
    if (n == 0) return nullptr;
    // Slot value 1 means pairs[0]. Comparing the lengths first rejects most other keys without
    // touching their bytes.
    const settings_pair &p = t->pairs[n - 1];
    if (p.key_len == len && memcmp(p.key, text, len) == 0) return p.text;
  }
}

const char *settings_table_text(int language, const settings_table *t, const char *text) {
  if (!text) return "";
  const char *r = settings_table_find(t, text);
  if (r && *r) return r;
  // Loaded once into a local, so clearing the hook on another thread can't make it null between
  // the test and the call.
  if (auto hook = s_miss_hook.load()) hook(language, text);
  return text;
}

const char *settings_text_zh(const char *text) { return settings_table_text(2, &g_settings_zh, text); }
const char *settings_text_ko(const char *text) { return settings_table_text(3, &g_settings_ko, text); }

const char *settings_text(int language, const char *text) {
  switch (language) {
    case 1: return settings_table_text(1, &g_settings_es, text);
    case 2: return settings_table_text(2, &g_settings_zh, text);
    case 3: return settings_table_text(3, &g_settings_ko, text);
    default: return text ? text : "";
  }
}

// True when every '%' of `f` starts a conversion of the kinds the program's formats use.
static bool plain_format(const char *f) {
  // For "%5.1f" the steps pass the 5, the point and the 1, then accept the f. In "(%)" the
  // character after the '%' is ')', so the whole text is refused.
  for (const char *p = strchr(f, '%'); p; p = strchr(p, '%')) {
    p++;
    if (*p == '%') {
      p++;
      continue;
    }
    while (*p && strchr("-+ #0", *p)) p++;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') p++;
    }
    if (*p == 'l') p += p[1] == 'l' ? 2 : 1;
    else if (*p == 'z') p++;
    // The end of the text is tested first, because strchr also finds the terminating zero and
    // would accept a lone '%' at the end.
    if (!*p || !strchr("sdiuxXcf", *p)) return false;
  }
  return true;
}

std::string settings_fmt(int language, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = settings_vfmt(language, format, ap);
  va_end(ap);
  return out;
}

std::string settings_vfmt(int language, const char *format, va_list args) {
  const char *f = settings_text(language, format);
  // Room past the 512 bytes, so the cut can see whether the byte at 511 continues a character.
  char buf[512 + 4];
  int n;
  if (plain_format(f)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    n = vsnprintf(buf, sizeof buf, f, args);
#pragma GCC diagnostic pop
    if (n < 0) return std::string();
  } else {
    // The text is copied without looking at the arguments. As with vsnprintf, `n` is the full
    // length even when the copy is shorter, so the cut below serves both branches.
    n = (int)strlen(f);
    size_t c = n < (int)sizeof buf - 1 ? (size_t)n : sizeof buf - 1;
    memcpy(buf, f, c);
    buf[c] = 0;
  }
  if (n <= 511) return std::string(buf, (size_t)n);
  // Steps back over continuation bytes. If a three-byte character starts at 510, byte 511
  // continues it, so the cut moves to 510 and the character is dropped whole.
  size_t cut = 511;
  while (cut > 0 && ((unsigned char)buf[cut] & 0xC0) == 0x80) cut--;
  return std::string(buf, cut);
}
