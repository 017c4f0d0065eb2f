// The log helper: formats into a stack buffer and hands the whole text to the error stream in one go.
#include "shell/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Formats log text and sends it to the error stream, plus a second descriptor once one is set. The
// formatted path goes through stdio for stderr, while the raw path writes straight to descriptor
// 2; both test the same tee, where a negative value means none. Escaping is a separate step that
// callers run on text before logging it.
static int s_tee = -1;

void log_set_tee(int fd) { s_tee = fd; }

static void write_all(int fd, const char *text, size_t left) {
  while (left > 0) {
    ssize_t n = write(fd, text, left);
    // An error or a zero return drops the rest of the text.
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

void log_printf(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n < sizeof buf) {
    fwrite(buf, 1, (size_t)n, stderr);
    if (s_tee >= 0) write_all(s_tee, buf, (size_t)n);
    return;
  }
  // The first vsnprintf used up the argument list, so each further pass needs its own va_start.
  va_start(ap, fmt);  // longer than the buffer: let stdio format it
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  if (s_tee >= 0) {
    va_start(ap, fmt);
    vdprintf(s_tee, fmt, ap);
    va_end(ap);
  }
}

void log_raw(const char *text) {
  size_t len = strlen(text);
  write_all(2, text, len);
  if (s_tee >= 0) write_all(s_tee, text, len);
}

void log_raw_printf(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // Longer text is cut to 1023 bytes, because log_raw measures the terminated buffer and ignores
  // n.
  if (n > 0) log_raw(buf);
}

size_t log_escape(char *out, size_t cap, const char *in, size_t len) {
  if (cap == 0) return 0;
  static const char hex[] = "0123456789abcdef";
  size_t o = 0;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)in[i];
    char esc[4];
    size_t n = 0;
    if (c == '\n' || c == '\r' || c == '\t' || c == '\\') {
      esc[0] = '\\';
      esc[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
      n = 2;
    } else if (c < 0x20 || c == 0x7F) {
      esc[0] = '\\', esc[1] = 'x', esc[2] = hex[c >> 4], esc[3] = hex[c & 15];
      n = 4;
    } else {
      esc[0] = (char)c;
      n = 1;
    }
    // With cap 5, "abc" plus a line feed stops here at 3 + 2 > 4 and returns 3.
    if (o + n > cap - 1) break;
    memcpy(out + o, esc, n);
    o += n;
  }
  out[o] = 0;
  return o;
}

void log_standin(const char *name) { log_printf("[main] %s: not built yet\n", name); }
