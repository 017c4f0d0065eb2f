// The log helper: formats into a stack buffer and hands the whole text to the error stream in one go.
#include "shell/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static int s_tee = -1;

void log_set_tee(int fd) { s_tee = fd; }

static void write_all(int fd, const char *text, size_t left) {
  while (left > 0) {
    ssize_t n = write(fd, text, left);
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
  if (n > 0) log_raw(buf);
}

void log_standin(const char *name) { log_printf("[main] %s: not built yet\n", name); }
