// The chat box's text rules: how a typed text is cut into the messages the game's chat takes, and the
// position file's one line.
#include <cstdio>
#include <cstring>

#include "game/chat.h"

namespace {

// Bytes of the UTF-8 sequence at p: 1 for a byte that does not begin a whole sequence.
int sequence_length(const unsigned char *p) {
  int n = p[0] < 0x80 ? 1 : p[0] >= 0xC0 && p[0] < 0xE0 ? 2 : p[0] >= 0xE0 && p[0] < 0xF0 ? 3 : p[0] >= 0xF0 && p[0] < 0xF8 ? 4 : 1;
  for (int i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 1;
  return n;
}

const char *skip_spaces(const char *p) {
  while (*p == ' ') p++;
  return p;
}

}  // namespace

const char *chat_split_next(const char *text, char out[CHAT_MSG_MAX + 1]) {
  const char *p = skip_spaces(text);
  size_t length = 0;
  out[0] = 0;
  for (int line = 0; line < CHAT_LINES && *p; line++) {
    const char *q = p, *last_space = nullptr;
    int columns = 0;
    bool cut = false;
    while (*q) {
      int n = sequence_length((const unsigned char *)q);
      int c = n >= 3 ? 2 : 1;
      if (columns + c > CHAT_COLUMNS) {
        cut = true;
        break;
      }
      if (*q == ' ') last_space = q;
      columns += c;
      q += n;
    }
    const char *end = cut && last_space && *q != ' ' ? last_space : q;
    const char *e = end;
    while (e > p && e[-1] == ' ') e--;
    size_t add = (size_t)(e - p) + (line ? 1 : 0);
    if (length + add > CHAT_MSG_MAX) break;
    if (line) out[length++] = '\n';
    memcpy(out + length, p, (size_t)(e - p));
    length += (size_t)(e - p);
    out[length] = 0;
    p = skip_spaces(end);
  }
  return p;
}

bool chat_parse_position(const char *text, float *left, float *bottom) {
  float l, b;
  if (sscanf(text, "%f %f", &l, &b) != 2) return false;
  if (!(l >= 0.0f && l <= 1.0f && b >= 0.0f && b <= 1.0f)) return false;
  *left = l;
  *bottom = b;
  return true;
}

int chat_format_position(char *out, size_t size, float left, float bottom) {
  return snprintf(out, size, "%.4f %.4f\n", (double)left, (double)bottom);
}
