// The log helper: formats into a stack buffer and hands the whole text to the error stream in one go.
#include "shell/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void log_printf(const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if ((size_t)n < sizeof buf) {
    fwrite(buf, 1, (size_t)n, stderr);
    return;
  }
  va_start(ap, fmt);  // longer than the buffer: let stdio format it
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void log_raw(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

void log_raw_printf(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) log_raw(buf);
}
