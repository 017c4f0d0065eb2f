// The log: every area writes single lines to the error stream, each beginning with its tag in square
// brackets ("[plat] ..."); fatal lines begin with "FATAL: ". Formats carry their own line feed.
#pragma once
#include <cstddef>

// One formatted line (or several) written with a single write to the error stream, so that lines of
// concurrent threads do not interleave.
void log_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Guest text made safe for one log line: control bytes, DEL and backslash become \n, \r, \t, \\ or \xNN,
// so a guest can neither start a line of its own nor forge a "FATAL: " line. Writes at most cap-1 bytes and
// a NUL, never cutting an escape in two, and returns the length written. Callers drop the one trailing line
// feed a guest message usually carries before escaping it.
size_t log_escape(char *out, size_t cap, const char *in, size_t len);

// A second copy of every line, to the log file, while the error stream stays on a terminal.
void log_set_tee(int fd);

// Async-signal-safe forms for the crash path: no stdio lock, no allocation.
void log_raw(const char *text);
void log_raw_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Noisy paths: true the first time a call site asks.
#define LOG_FIRST_TIME()                                   \
  ([] {                                                    \
    static bool told_;                                     \
    bool first_ = !__atomic_exchange_n(&told_, true, __ATOMIC_RELAXED); \
    return first_;                                         \
  }())

// A start-up call whose subsystem is not built yet: logs "[main] <name>: not built yet".
void log_standin(const char *name);
