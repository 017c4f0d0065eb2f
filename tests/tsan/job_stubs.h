// The job queues' neighbours for ThreadSanitizer programs built over shader_jobs.cpp alone: the log to
// stderr and the monotonic clock.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <time.h>

void log_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}
uint64_t plat_now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}
