// UTF-16 to UTF-8 for the keyboards' guest texts: pairs join, a lone surrogate ends the text, and the
// UTF-8 is never cut inside a character.
#include "os/services/swkbd.h"

size_t swkbd_utf16_to_utf8(const uint16_t *units, size_t count, char *out, size_t max_bytes) {
  size_t n = 0;
  for (size_t i = 0; i < count && units[i]; i++) {
    uint32_t cp = units[i];
    if (cp >= 0xDC00 && cp <= 0xDFFF) break;  // a low surrogate with no high one before it
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) break;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    }
    size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (n + len > max_bytes) break;
    if (len == 1) {
      out[n++] = (char)cp;
    } else {
      static const uint8_t lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
      for (size_t k = len - 1; k > 0; k--) out[n + k] = (char)(0x80 | (cp & 0x3F)), cp >>= 6;
      out[n] = (char)(lead[len] | cp);
      n += len;
    }
  }
  out[n] = 0;
  return n;
}
